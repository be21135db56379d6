# A word fill run PASSES times over the same W words: from its second run on, the loop's entry
# finds every store of the run within bounds and runs the check-free copy of its body. Word k of
# the pass with s0 = p holds p + k.
#define W 16
    .globl _start
_start:
    li   s0, PASSES       # 0x1000
outer:
    lui  a1, 0x2          # 0x1004  the words at 0x2000
    addi a5, a1, 4 * W    # 0x1008
    mv   t0, s0           # 0x100c
fill:
    sw   t0, 0(a1)        # 0x1010
    addi t0, t0, 1        # 0x1014
    addi a1, a1, 4        # 0x1018
    bne  a1, a5, fill     # 0x101c
    addi s0, s0, -1       # 0x1020
    bnez s0, outer        # 0x1024
    li   a0, 0            # 0x1028
    li   a7, 93           # 0x102c
    ecall                 # 0x1030
