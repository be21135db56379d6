# A loop whose head goes through a branch that is never taken, then ends at a branch with a short
# fall-through: the fall-through adds the word it
# read into a sum, loads the table word the value points at, stores the sum and goes into a small
# inner loop (a branch back, which ends the path); the taken side steps on. Both sides then add a5
# into s1: the taken side's a5 was set before the branch and the fall-through overwrites it. Where
# the loop reaches SMCAT it rewrites the fall-through's first instruction (add into xor). The table
# holds ((i & 15) << 2) | ((i >> 1) & 1) at word i, and 2 at word FAULTAT: that value takes the
# loaded address off alignment, and the load traps to `handler`, which exits 1.
#define SMCAT 40
#define FAULTAT 56
    .globl _start
_start:
    lui  a1, 0x2          # 0x1000  the word table at 0x2000
    li   a3, N            # 0x1004
    li   a2, 0            # 0x1008
fill:
    andi t0, a2, 15       # 0x100c
    slli t0, t0, 2        # 0x1010
    srli t1, a2, 1        # 0x1014
    andi t1, t1, 1        # 0x1018
    or   t0, t0, t1       # 0x101c
    slli t1, a2, 2        # 0x1020
    add  t1, t1, a1       # 0x1024
    sw   t0, 0(t1)        # 0x1028
    addi a2, a2, 1        # 0x102c
    bne  a2, a3, fill     # 0x1030
    li   t0, 2            # 0x1034
    sw   t0, 4*FAULTAT(a1) # 0x1038
    li   s3, SMCAT        # 0x103c
    lui  s4, 0x1          # 0x1040
    addi s4, s4, 0x80     # 0x1044  s4: cont
    lui  s2, 0x554        # 0x1048
    addi s2, s2, 0x533    # 0x104c  s2: xor a0,a0,t0
    lui  t0, 0x1          # 0x1050
    addi t0, t0, 0xb8     # 0x1054  handler
    .word 0x30529073      # 0x1058  csrw mtvec, t0
    mv   t1, a1           # 0x105c
    li   a0, 0            # 0x1060
    li   a2, 0            # 0x1064
    li   t2, 0            # 0x1068
head:
    lw   t0, 0(t1)        # 0x106c
    bltz t1, odd          # 0x1070  never taken
    andi a5, t0, 1        # 0x1074  the taken side shows it, the fall-through overwrites it
    neg  t3, a5           # 0x1078
    bnez t3, odd          # 0x107c
cont:
    add  a0, a0, t0       # 0x1080  rewritten into xor a0,a0,t0 at SMCAT
    add  a5, a1, t0       # 0x1084
    lw   a5, 0(a5)        # 0x1088  misaligned at FAULTAT
    sw   a0, 0x200(t1)    # 0x108c
    add  t2, t2, a5       # 0x1090
    li   t4, 3            # 0x1094
spin:
    addi t4, t4, -1       # 0x1098
    bnez t4, spin         # 0x109c
odd:
    add  s1, s1, a5       # 0x10a0
    addi a2, a2, 1        # 0x10a4
    addi t1, t1, 4        # 0x10a8
    bne  a2, s3, nopatch  # 0x10ac
    sw   s2, 0(s4)        # 0x10b0
nopatch:
    bne  a2, a3, head     # 0x10b4
handler:
    li   a0, 1            # 0x10b8  (also the end: a2 reaches N only past FAULTAT)
    li   a7, 93           # 0x10bc
    ecall                 # 0x10c0
