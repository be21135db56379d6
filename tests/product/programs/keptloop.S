# A loop whose store steps up by 4 in every iteration (a block that loops inside its host code),
# run in four passes of sixteen words from the start addresses at STARTS, each pass followed by a
# call of the patch area at PATCH with s3 cleared. The first pass fills the store's range entry;
# the second starts far below that range, 16 bytes before the patch area, so that it writes
# "addi s3, s3, 1" over the first twelve of the patch area's sixteen "addi s3, s3, 0", which then
# runs as rewritten and leaves 12 in s3; the third starts inside the range of the first, above
# it; the fourth starts 32 bytes before the end of memory at 1 MB, and each of its last eight
# stores traps to a handler that counts the trap in s1 and resumes after the store. Exit 0.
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
pass:
    lw   a1, 0(s6)            # 0x1020
    addi a2, zero, 16         # 0x1024
fill:
    sw   t1, 0(a1)            # 0x1028
    addi a1, a1, 4            # 0x102c
    addi a2, a2, -1           # 0x1030
    bnez a2, fill             # 0x1034
    addi s6, s6, 4            # 0x1038
    addi s7, s7, -1           # 0x103c
    addi s3, zero, 0          # 0x1040
    jal  ra, patch            # 0x1044
    bnez s7, pass             # 0x1048
    addi a0, zero, 0          # 0x104c
    addi a7, zero, 93         # 0x1050
    ecall                     # 0x1054
handler:
    csrr t3, mepc             # 0x1058
    addi t3, t3, 4            # 0x105c
    csrw mepc, t3             # 0x1060
    addi s1, s1, 1            # 0x1064
    mret                      # 0x1068

    .org PATCH - 0x1000
patch:
    .rept 16
    addi s3, s3, 0
    .endr
    jalr zero, 0(ra)          # 0x3040

    .org STARTS - 0x1000
    .word 0x48000, PATCH - 16, 0x48100, 0x100000 - 32
