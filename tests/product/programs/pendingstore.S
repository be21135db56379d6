# A loop that reads and writes a table through one memory window on a1 and, between those
# accesses, stores through a2: every other iteration a2 is a1 itself, so that the store changes
# a word the window has read and reads again. Register updates stand on both sides of that store. Then exit 0
# with the sum in s0.
    .globl _start
_start:
    lui  a1, 0x2          # 0x1000  the table at 0x2000
    li   a3, N            # 0x1004
    li   t0, 1            # 0x1008
    li   t1, 0            # 0x100c
    li   a0, 0            # 0x1010
loop:
    add  a2, a1, t1       # 0x1014  a1, or 1 KB past it
    lw   a4, 0(a1)        # 0x1018
    lw   a5, 4(a1)        # 0x101c
    add  a4, a4, t0       # 0x1020
    sw   a4, 0(a1)        # 0x1024
    addi t0, t0, 3        # 0x1028
    sw   t0, 4(a2)        # 0x102c  4(a1) when a2 is a1
    add  a0, a0, t0       # 0x1030
    lw   a6, 4(a1)        # 0x1034  what the store left there
    add  a0, a0, a5       # 0x1038
    add  a0, a0, a6       # 0x103c
    xori t1, t1, 0x400    # 0x1040
    addi a1, a1, 4        # 0x1044
    addi a3, a3, -1       # 0x1048
    bnez a3, loop         # 0x104c
    mv   s0, a0           # 0x1050
    li   a0, 0            # 0x1054
    li   a7, 93           # 0x1058
    ecall                 # 0x105c
