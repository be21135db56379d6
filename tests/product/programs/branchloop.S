# A loop of two blocks: its head loads a byte of a table and leaves at the marker byte (a branch
# out of the loop's middle); the rest skips zero bytes (a branch inside the loop), sums the
# others, counts them and moves a word pointer on by each, then adds the word it points at. The
# table holds (i & 3) * 4 at byte i, the marker 0xff at byte MARKER and 2 at byte ODDAT: that
# takes the word pointer off alignment, and the word's load traps to `handler`, which exits 1.
#define ODD 2
#define ODDAT 40
#define MARKER 50
    .globl _start
_start:
    lui  a1, 0x2          # 0x1000  the byte table at 0x2000
    li   a3, N            # 0x1004
    li   a2, 0            # 0x1008
fill:
    andi t0, a2, 3        # 0x100c
    slli t0, t0, 2        # 0x1010
    add  t1, a1, a2       # 0x1014
    sb   t0, 0(t1)        # 0x1018
    addi a2, a2, 1        # 0x101c
    bne  a2, a3, fill     # 0x1020
    li   t0, 0xff         # 0x1024
    sb   t0, MARKER(a1)   # 0x1028
    li   t0, ODD          # 0x102c
    sb   t0, ODDAT(a1)    # 0x1030
    lui  t0, 0x1          # 0x1034
    addi t0, t0, 0x94     # 0x1038  handler
    .word 0x30529073      # 0x103c  csrw mtvec, t0
    li   a6, 0xff         # 0x1040
    lui  a4, 0x2          # 0x1044  the word pointer, at the table
    li   a0, 0            # 0x1048
    li   t1, 0            # 0x104c
    li   a2, 0            # 0x1050
    li   t2, 0            # 0x1054
loop:
    lbu  t0, 0(a1)        # 0x1058
    beq  t0, a6, out      # 0x105c  leaves the loop
    addi a1, a1, 1        # 0x1060
    beqz t0, skip         # 0x1064  skips inside the loop
    add  a0, a0, t0       # 0x1068
    addi t1, t1, 1        # 0x106c
    add  a4, a4, t0       # 0x1070
    lw   a5, 0(a4)        # 0x1074  traps where a4 is odd
    add  t2, t2, a5       # 0x1078
skip:
    addi a2, a2, 1        # 0x107c
    bne  a2, a3, loop     # 0x1080
out:
    mv   s0, a0           # 0x1084
    li   a0, 0            # 0x1088
    li   a7, 93           # 0x108c
    ecall                 # 0x1090
handler:
    li   a0, 1            # 0x1094
    li   a7, 93           # 0x1098
    ecall                 # 0x109c
