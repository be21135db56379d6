/* Chains of calls and returns: recursion far deeper than the return hints reach and back up, a
   callee that rewrites the block in which its callers' calls lie (freeing the code those calls
   return through) and returns into them, an unwind out of nested calls straight to an outer
   continuation, calls linked through t0 and returns through it, and tail calls. Each is repeated
   so that later rounds run translated code that remembers the earlier ones. */
#include "test.h"

TEST_BEGIN
    /* 1000 levels down and back: a0 = 1000 + 999 + ... + 1. */
    test_2:
    li TESTNUM, 2
    li s0, 3
1:  li a1, 1000
    li a0, 0
    call sumdown
    li t2, 500500
    bne a0, t2, fail
    addi s0, s0, -1
    bnez s0, 1b
    j 3f

sumdown:
    beqz a1, 2f
    addi sp, sp, -16
    SREG ra, 0(sp)
    SREG a1, REGBYTES(sp)
    addi a1, a1, -1
    call sumdown
    LREG a1, REGBYTES(sp)
    add a0, a0, a1
    LREG ra, 0(sp)
    addi sp, sp, 16
2:  ret
3:

    /* Eight levels run the block that holds patchAdd and their call of the next level; the
       deepest rewrites patchAdd's immediate while that block runs, so that the code its callers
       return to after their calls is freed under them. Each round adds eight times the
       immediate of the round before, and one for each return. */
    test_3:
    li TESTNUM, 3
    li s0, 3
    li s1, 0
1:  fence.i
    li a1, 8
    li a0, 0
    call patchdown
    slli t2, s1, 3
    addi t2, t2, 8
    bne a0, t2, fail
    mv s1, s0
    addi s0, s0, -1
    bnez s0, 1b
    j 3f
3:

    /* Twenty levels down, the deepest returns straight to a continuation of the outermost
       caller (through ra, then through t0); calls and returns pair again afterwards. */
    test_4:
    li TESTNUM, 4
    li s0, 4
1:  mv s1, sp
    li a1, 20
    li a0, 0
    andi t0, s0, 1
    call dive
    j fail
unwound:
    mv sp, s1
    li t2, 20
    bne a0, t2, fail
    call plusone
    li t2, 21
    bne a0, t2, fail
    addi s0, s0, -1
    bnez s0, 1b
    j 3f

/* a0 += 1 per level; at the bottom, to unwound through ra when t0 is 0, else through t0. */
dive:
    addi a0, a0, 1
    addi a1, a1, -1
    beqz a1, 2f
    addi sp, sp, -16
    SREG ra, 0(sp)
    call dive
    j fail
2:  la ra, unwound
    bnez t0, 4f
    ret
4:  mv t0, ra
    jr t0

plusone:
    addi a0, a0, 1
    ret
3:

    /* A call through t0 returning through it, and a tail call whose callee returns to the
       caller of the function that made it. */
    test_5:
    li TESTNUM, 5
    li s0, 10
    li a0, 0
1:  jal t0, viat0
    call tailcaller
    addi s0, s0, -1
    bnez s0, 1b
    li t2, 10 * (1 + 2 + 4)
    bne a0, t2, fail
    j 3f

viat0:
    addi a0, a0, 1
    jr t0

tailcaller:
    addi a0, a0, 2
    tail tailee

tailee:
    addi a0, a0, 4
    ret
3:
    j pass
TEST_END

    .pushsection .smc, "awx", @progbits
    .option push
    .option norvc
    .balign 4
/* Down a1 levels; each adds patchAdd's immediate, and one after its call returns. The deepest
   level writes s0 into that immediate, the others write the same word to patchScratch. */
patchdown:
    beqz a1, 2f
    addi sp, sp, -16
    SREG ra, 0(sp)
patchAdd:
    addi a0, a0, 0
    addi t1, a1, -1
    seqz t1, t1
    neg t1, t1
    la t0, patchAdd
    la t2, patchScratch
    xor t0, t0, t2
    and t0, t0, t1
    xor t0, t0, t2
    slli t1, s0, 20
    li t2, 0x00050513 /* addi a0, a0, 0 */
    or t1, t1, t2
    sw t1, 0(t0)
    addi a1, a1, -1
    call patchdown
    addi a0, a0, 1
    LREG ra, 0(sp)
    addi sp, sp, 16
2:  ret
    .option pop
    .balign 4
patchScratch:
    .word 0
    .popsection
