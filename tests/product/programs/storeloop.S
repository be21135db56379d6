# A loop of two blocks that stores: it copies words from a source table to a destination while
# they are at least LIMIT (a branch out of the loop's middle), and sums and counts the odd ones
# (a branch inside the loop skips the even ones); the back edge is in the second block. The
# source holds 3i + LIMIT at word i; the destination ends at the end of memory, so that the
# store of word DSTWORDS goes past it.
#define LIMIT 100
#define DSTWORDS 50
    .globl _start
_start:
    lui  a1, 0x2          # 0x1000  the source table at 0x2000
    li   a3, N            # 0x1004
    li   a2, 0            # 0x1008
fill:
    slli t0, a2, 1        # 0x100c
    add  t0, t0, a2       # 0x1010
    addi t0, t0, LIMIT    # 0x1014
    slli t1, a2, 2        # 0x1018
    add  t1, t1, a1       # 0x101c
    sw   t0, 0(t1)        # 0x1020
    addi a2, a2, 1        # 0x1024
    bne  a2, a3, fill     # 0x1028
    li   a6, LIMIT        # 0x102c
    lui  a4, 0x100        # 0x1030  the destination: DSTWORDS words before the end of memory
    addi a4, a4, -4 * DSTWORDS # 0x1034
    li   a0, 0            # 0x1038
    li   t2, 0            # 0x103c
loop:
    lw   t0, 0(a1)        # 0x1040
    bltu t0, a6, out      # 0x1044  leaves the loop
    sw   t0, 0(a4)        # 0x1048  faults past the end of memory
    addi a1, a1, 4        # 0x104c
    andi t1, t0, 1        # 0x1050
    beqz t1, skip         # 0x1054  skips inside the loop
    add  a0, a0, t0       # 0x1058
    addi t2, t2, 1        # 0x105c
skip:
    addi a4, a4, 4        # 0x1060
    addi a3, a3, -1       # 0x1064
    bnez a3, loop         # 0x1068
out:
    mv   s0, a0           # 0x106c
    li   a0, 0            # 0x1070
    li   a7, 93           # 0x1074
    ecall                 # 0x1078
