# A list walked node by node, as a linked-list traversal compiles: each step loads a node's
# value, stores it back increased by the round, and loads the next node's address over the
# pointer it came through. The nodes lie in two areas 768 KB apart and alternate between them.
# Three lists a round: the first ends in a misaligned pointer and the second in one outside
# memory; the handler counts the trap in s1 and resumes the walk at the next list (s2, then s3).
# ROUNDS rounds, each adding one more; the sum ends in s0. Exit 0.
    .option norelax
    .globl _start
_start:
    lui  t0, %hi(handler)     # 0x1000
    addi t0, t0, %lo(handler) # 0x1004
    csrw mtvec, t0            # 0x1008
    li   s1, 0                # 0x100c
    li   a3, ROUNDS           # 0x1010
    li   t3, 1                # 0x1014
    li   a0, 0                # 0x1018
round:
    lui  a4, %hi(A0)          # 0x101c  the first list
    lui  s2, %hi(C0)          # 0x1020  the second
    lui  s3, %hi(D0)          # 0x1024  the third
    li   a2, 0                # 0x1028
loop:
    lw   a5, 4(a4)            # 0x102c  value
    add  t1, a5, t3           # 0x1030
    sw   t1, 4(a4)            # 0x1034
    xor  a5, a5, a2           # 0x1038
    lw   a4, 0(a4)            # 0x103c  next
    add  a0, a0, a5           # 0x1040
    addi a2, a2, 1            # 0x1044
    bnez a4, loop             # 0x1048
    addi t3, t3, 1            # 0x104c
    addi a3, a3, -1           # 0x1050
    bnez a3, round            # 0x1054
    mv   s0, a0               # 0x1058
    li   a0, 0                # 0x105c
    li   a7, 93               # 0x1060
    ecall                     # 0x1064
handler:
    addi s1, s1, 1            # 0x1068
    mv   a4, s2               # 0x106c
    mv   s2, s3               # 0x1070
    lui  t4, %hi(loop)        # 0x1074
    addi t4, t4, %lo(loop)    # 0x1078
    csrw mepc, t4             # 0x107c
    mret                      # 0x1080

# Nodes: the next node's address, then the value.
    .section .near, "aw"      # 0x3000
A0: .word B3, 11
A1: .word B2, 12
A2: .word B6, 13
A3: .word B5, 14
A4: .word A6, 15
A5: .word B0, 16
A6: .word B7, 17
A7: .word B1 + 2, 18          # misaligned
    .org 0x1000
C0: .word B1, 21              # 0x4000
    .org 0x2000
D0: .word B4, 31              # 0x5000

    .section .far, "aw"       # 0xc0000
B0: .word A2, 41
B1: .word A3, 42
B2: .word 0x200000, 43        # outside memory
B3: .word A5, 44
B4: .word A4, 45
B5: .word A1, 46
B6: .word A7, 47
B7: .word 0, 48
