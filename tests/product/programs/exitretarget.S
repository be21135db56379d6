# A loop whose block goes through a forward branch into its short fall-through: the branch's
# taken side (odd values of a2) leaves the block from its middle for `odd`, and so does the branch
# to `patch`, taken once, where a2 reaches SMCAT. There the loop rewrites odd's first instruction
# (addi s1,s1,1 into addi s1,s1,16), which frees the block at odd while the loop's block stays:
# the loop's exit to odd then leads to the block made again from the rewritten code.
#define SMCAT 20
    .globl _start
_start:
    li   a2, 0            # 0x1000
    li   a3, N            # 0x1004
    li   s0, 0            # 0x1008
    li   s1, 0            # 0x100c
    li   s3, SMCAT        # 0x1010
    lui  s4, 0x1          # 0x1014
    addi s4, s4, 0x48     # 0x1018  s4: odd
    lui  s2, 0x1048       # 0x101c
    addi s2, s2, 0x493    # 0x1020  s2: addi s1,s1,16 (0x01048493)
head:
    andi t0, a2, 1        # 0x1024
    bnez t0, odd          # 0x1028  the exit from the middle of the loop's block
    addi s0, s0, 3        # 0x102c
    add  s0, s0, a2       # 0x1030
step:
    addi a2, a2, 1        # 0x1034
    beq  a2, s3, patch    # 0x1038
    bne  a2, a3, head     # 0x103c
    li   a7, 93           # 0x1040
    ecall                 # 0x1044
odd:
    addi s1, s1, 1        # 0x1048  rewritten into addi s1,s1,16 at SMCAT
    add  s1, s1, a2       # 0x104c
    j    step             # 0x1050
patch:
    sw   s2, 0(s4)        # 0x1054
    j    head             # 0x1058
