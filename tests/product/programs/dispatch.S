# An interpreter's dispatch: every handler jumps back to `next`, which counts a step, takes the
# step's opcode (the count's low two bits), checks the count against its limit and jumps through
# the table of handlers. Blocks of the handlers go on through that check into the table jump, each
# with a jump of its own. Two handlers end at a forward branch whose fall-through does not make
# that jump: op2's jumps back directly, op3's runs too long. After N steps exit 0 with the sum in
# s0.
    .globl _start
_start:
    lui  s2, 0x3          # the table at 0x3000
    lui  a5, 0x4          # out at 0x4000
    li   s3, N
    li   s1, 0
    li   a0, 0
    li   t0, 1
    la   t1, op0
    sw   t1, 0(s2)
    la   t1, op1
    sw   t1, 4(s2)
    la   t1, op2
    sw   t1, 8(s2)
    la   t1, op3
    sw   t1, 12(s2)
next:
    addi s1, s1, 1
    andi t2, s1, 3
    bgeu s1, s3, done
    slli t1, t2, 2
    add  t1, t1, s2
    lw   t1, 0(t1)
    jr   t1
op0:
    add  a0, a0, t0
    j    next
op1:
    sw   a0, 0(a5)
    j    next
op2:
    addi t0, t0, 3
    addi a2, a2, 1
    andi t3, a2, 1
    bnez t3, 1f
    addi a3, a3, 1
    j    next
1:  j    next
op3:
    addi a4, a4, 1
    addi a4, a4, 1
    andi t3, s1, 4
    beqz t3, 2f
    addi a6, a6, 1
    addi a6, a6, 1
    addi a6, a6, 1
    addi a6, a6, 1
    addi a6, a6, 1
    addi a6, a6, 1
    addi a6, a6, 1
    addi a6, a6, 1
    addi a6, a6, 1
2:  j    next
done:
    add  s0, a0, a4
    add  s0, s0, a6
    li   a0, 0
    li   a7, 93
    ecall
