# A loop whose accesses share one base register, so that its block reads and writes them through
# one memory window: it adds 3i + 1 to word i of a zeroed table, adds that to a running sum and
# the running sum to word i + 1. Then exit 0 with the sum in s0.
    .globl _start
_start:
    lui  a1, 0x2          # 0x1000  the table at 0x2000
    li   a3, N            # 0x1004
    li   t0, 1            # 0x1008
    li   a0, 0            # 0x100c
loop:
    lw   a4, 0(a1)        # 0x1010
    add  a4, a4, t0       # 0x1014
    sw   a4, 0(a1)        # 0x1018
    lw   a5, 4(a1)        # 0x101c
    add  a0, a0, a4       # 0x1020
    add  a5, a5, a0       # 0x1024
    sw   a5, 4(a1)        # 0x1028
    addi t0, t0, 3        # 0x102c
    addi a1, a1, 4        # 0x1030
    addi a3, a3, -1       # 0x1034
    bnez a3, loop         # 0x1038
    mv   s0, a0           # 0x103c
    li   a0, 0            # 0x1040
    li   a7, 93           # 0x1044
    ecall                 # 0x1048
