# Code that runs straight into a loop: the block that starts at _start goes round the loop from
# `loop`, an instruction after its own start, with the registers the code before it set. It fills
# a table of N words (3 * i + 1) and stores the running sum to `out` on every iteration. Then exit
# 0 with the sum in s0.
    .globl _start
_start:
    lui  a1, 0x2          # 0x1000  the table at 0x2000
    li   a3, N            # 0x1004
    li   t0, 1            # 0x1008
    li   a2, 0            # 0x100c
    li   a0, 0            # 0x1010
    lui  a5, 0x3          # 0x1014  out at 0x3000
loop:
    sw   t0, 0(a1)        # 0x1018
    add  a0, a0, t0       # 0x101c
    sw   a0, 0(a5)        # 0x1020
    addi t0, t0, 3        # 0x1024
    addi a1, a1, 4        # 0x1028
    addi a2, a2, 1        # 0x102c
    bne  a2, a3, loop     # 0x1030
    mv   s0, a0           # 0x1034
    li   a0, 0            # 0x1038
    li   a7, 93           # 0x103c
    ecall                 # 0x1040
