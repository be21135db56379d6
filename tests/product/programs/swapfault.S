# The swap step of a partition loop as one block that is no loop: a store through a1 (the block
# reads a1's next word after it, so that both accesses share one memory window), between them a
# store through a2 and word updates, then back through a register. a2 = s0 + 4 * a5 lies past the
# RAM's end (0x3fff) while a5 > 31: that store traps, and the handler counts the trap in s1 and
# resumes after it. N steps; the sum of the words read ends in s0. Exit 0.
    .option norelax
    .globl _start
_start:
    lui  t0, %hi(handler)     # 0x1000
    addi t0, t0, %lo(handler) # 0x1004
    csrw mtvec, t0            # 0x1008
    lui  a1, 0x2              # 0x100c  the table at 0x2000
    lui  s0, 0x4              # 0x1010
    addi s0, s0, -128         # 0x1014  0x3f80
    li   a5, N                # 0x1018
    li   a3, N                # 0x101c
    li   t1, 7                # 0x1020
    li   a4, 3                # 0x1024
    li   t3, 0                # 0x1028
    li   a0, 0                # 0x102c
    lui  s2, %hi(swap)        # 0x1030
    addi s2, s2, %lo(swap)    # 0x1034
    slli t2, a5, 2            # 0x1038
    add  a2, s0, t2           # 0x103c
swap:
    sw   a4, 0(a1)            # 0x1040  through the window on a1
    addi a5, a5, -1           # 0x1044
    sw   t1, 0(a2)            # 0x1048  through a2, inside the window
    slli t2, a5, 2            # 0x104c
    addi a1, a1, 4            # 0x1050
    addi t3, t3, 1            # 0x1054
    lw   t1, 0(a1)            # 0x1058  the window's next word
    add  a2, s0, t2           # 0x105c
    add  a0, a0, t1           # 0x1060
    addi a4, a4, 5            # 0x1064
    addi a3, a3, -1           # 0x1068
    beqz a3, done             # 0x106c
    jr   s2                   # 0x1070  back through a register: no loop is made of the block
done:
    mv   s0, a0               # 0x1074
    li   a0, 0                # 0x1078
    li   a7, 93               # 0x107c
    ecall                     # 0x1080
handler:
    addi s1, s1, 1            # 0x1084
    csrr t4, mepc             # 0x1088
    addi t4, t4, 4            # 0x108c
    csrw mepc, t4             # 0x1090
    mret                      # 0x1094

# The table: 1 + 17 * i at word i.
    .section .table, "aw"     # 0x2000
    .set v, 1
    .rept N + 1
    .word v
    .set v, v + 17
    .endr
