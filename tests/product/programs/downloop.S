# A loop whose store and load step down by 4 in every iteration (a block that loops inside its
# host code), run in four passes of sixteen words from the start addresses at STARTS (the highest
# word of each pass), each pass followed by a call of the patch area at PATCH with s3 cleared. The
# loop stores t1 at a1 and adds the word above a1 to s4. The first pass crosses from the upper of
# two memories into the lower one; the second starts below it, 0x2c bytes into the patch area, so
# that it writes "addi s3, s3, 1" over the first twelve of the patch area's sixteen
# "addi s3, s3, 0", which then runs as rewritten and leaves 12 in s3; the third starts above the
# first; the fourth starts 0x1c bytes above address 0, where memory starts, so that its base
# steps below it and wraps: each of its last eight stores and last seven loads traps to a handler
# that counts the trap in s1 and resumes after the access (the load at the first wrapped base
# reads address 0). Exit 0.
#define STARTS 0x5000
#define PATCH 0x3000
    .globl _start
_start:
    lui  t0, %hi(handler)     # 0x1000
    addi t0, t0, %lo(handler) # 0x1004
    csrw mtvec, t0            # 0x1008
    lui  s6, %hi(STARTS)      # 0x100c
    addi s7, zero, 4          # 0x1010  passes
    addi s1, zero, 0          # 0x1014
    lui  t1, 0x199            # 0x1018
    addi t1, t1, -1645        # 0x101c  0x00198993: addi s3, s3, 1
    addi s4, zero, 0          # 0x1020
pass:
    lw   a1, 0(s6)            # 0x1024
    addi a2, zero, 16         # 0x1028
fill:
    sw   t1, 0(a1)            # 0x102c
    lw   t4, 4(a1)            # 0x1030
    add  s4, s4, t4           # 0x1034
    addi a1, a1, -4           # 0x1038
    addi a2, a2, -1           # 0x103c
    bnez a2, fill             # 0x1040
    addi s6, s6, 4            # 0x1044
    addi s7, s7, -1           # 0x1048
    addi s3, zero, 0          # 0x104c
    jal  ra, patch            # 0x1050
    bnez s7, pass             # 0x1054
    addi a0, zero, 0          # 0x1058
    addi a7, zero, 93         # 0x105c
    ecall                     # 0x1060
handler:
    csrr t3, mepc             # 0x1064
    addi t3, t3, 4            # 0x1068
    csrw mepc, t3             # 0x106c
    addi s1, s1, 1            # 0x1070
    mret                      # 0x1074

    .org PATCH - 0x1000
patch:
    .rept 16
    addi s3, s3, 0
    .endr
    jalr zero, 0(ra)          # 0x3040

    .org STARTS - 0x1000
    .word 0x4803c, PATCH + 0x2c, 0x4813c, 0x1c
