# Prints through customControl's custom-0 instruction: each character goes out from rs1.
# Without the library the instruction is illegal: the trap handler exits with status 2.
    .text
    .globl _start
_start:
    la      t0, trap
    csrw    mtvec, t0
    la      s0, message
1:  lbu     a0, 0(s0)
    beqz    a0, 2f
    .insn r CUSTOM_0, 0, 0, x0, a0, x0
    addi    s0, s0, 1
    j       1b
2:  li      a0, 0
    li      a7, 93
    ecall
3:  j       3b

    .balign 4
trap:
    li      a0, 2
    li      a7, 93
    ecall
4:  j       4b

    .data
message:
    .asciz  "Hello from custom-0\n"
