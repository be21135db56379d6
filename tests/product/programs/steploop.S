# Two loops whose accesses step up by the same amount in every iteration (blocks that loop inside
# their host code), each run in several passes from the start addresses at STARTS, so that the
# later passes enter the loop with its accesses' range entries filled. The first loads words 8
# bytes apart (the step in a register) and stores the running sum into words 4 bytes apart: its
# third pass runs past the end of memory at 1 MB, where each store traps to a handler that counts
# the trap in s1 and resumes after the store. The second, after the patch area at PATCH has run
# once, stores "addi s3, s3, 1" into sixteen words, below that page in its first pass and on
# into the patch area's eight "addi s3, s3, 0" in its second; the patch area then runs again and
# leaves 8 in s3. Exit 0.
#define LOADS 0x4000
#define STARTS 0x5000
#define PATCH 0x3000
    .globl _start
_start:
    lui  t0, %hi(handler)     # 0x1000
    addi t0, t0, %lo(handler) # 0x1004
    csrw mtvec, t0            # 0x1008
    lui  s6, %hi(STARTS)      # 0x100c
    addi s7, zero, 3          # 0x1010  passes of the first loop
    addi a0, zero, 0          # 0x1014
    addi s1, zero, 0          # 0x1018
    addi s5, zero, 8          # 0x101c  the loads' step
pass:
    lw   a1, 0(s6)            # 0x1020
    lui  a3, %hi(LOADS)       # 0x1024
    addi a2, zero, N          # 0x1028
loop:
    lw   a4, 0(a3)            # 0x102c
    add  a0, a0, a4           # 0x1030
    sw   a0, 0(a1)            # 0x1034
    addi a1, a1, 4            # 0x1038
    add  a3, a3, s5           # 0x103c
    addi a2, a2, -1           # 0x1040
    bnez a2, loop             # 0x1044
    addi s6, s6, 4            # 0x1048
    addi s7, s7, -1           # 0x104c
    bnez s7, pass             # 0x1050
    jal  ra, patch            # 0x1054
    lui  t1, 0x199            # 0x1058
    addi t1, t1, -1645        # 0x105c  0x00198993: addi s3, s3, 1
    addi s7, zero, 2          # 0x1060  passes of the second loop
fillpass:
    lw   a1, 0(s6)            # 0x1064
    addi a2, zero, 16         # 0x1068
fill:
    sw   t1, 0(a1)            # 0x106c
    addi a1, a1, 4            # 0x1070
    addi a2, a2, -1           # 0x1074
    bnez a2, fill             # 0x1078
    addi s6, s6, 4            # 0x107c
    addi s7, s7, -1           # 0x1080
    bnez s7, fillpass         # 0x1084
    addi s3, zero, 0          # 0x1088
    jal  ra, patch            # 0x108c
    addi a0, zero, 0          # 0x1090
    addi a7, zero, 93         # 0x1094
    ecall                     # 0x1098
handler:
    csrr t3, mepc             # 0x109c
    addi t3, t3, 4            # 0x10a0
    csrw mepc, t3             # 0x10a4
    addi s1, s1, 1            # 0x10a8
    mret                      # 0x10ac

    .org PATCH - 0x1000
patch:
    .rept 8
    addi s3, s3, 0
    .endr
    jalr zero, 0(ra)          # 0x3020

    .org LOADS - 0x1000
    .set i, 0
    .rept 2 * N
    .word 5 * i + 3
    .set i, i + 1
    .endr

    .org STARTS - 0x1000
    .word 0xff000, 0xff100, 0x100000 - 4 * 8, PATCH - 0x100, PATCH - 32
