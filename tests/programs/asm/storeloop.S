/* Loops of several blocks that store. An insertion sort whose inner loop moves words up (a
   store in the loop's first part, a conditional exit from its middle, the back edge in a later
   block); a loop whose first part rewrites an instruction of its second part; and a loop whose
   block runs into its own start through a jump back, whose last instruction is the store that
   rewrites the loop's jump into its exit. Code is rewritten without fence.i: the simulator, like
   qemu's user mode, sees a write to code at once. */
#include "test.h"

    .option norelax

#define WORDS 40

TEST_BEGIN
    /* Case 2: WORDS words of a linear congruential sequence (top bits, signed), sorted in
       place; the words must come out in order with their sum kept. */
    li TESTNUM, 2
    la s0, words
    li s1, WORDS
    li t0, 12345
    li t1, 1103515245
    li a0, 0
    li s2, 0
1:  mul t0, t0, t1
    addi t0, t0, 1013
    srai t2, t0, 8
    slli t3, a0, 2
    add t3, t3, s0
    sw t2, 0(t3)
    lw t2, 0(t3)
    add s2, s2, t2
    addi a0, a0, 1
    bne a0, s1, 1b
    call insertionSort
    li a0, 0
    li s3, 0
    lw t0, 0(s0)
2:  slli t3, a0, 2
    add t3, t3, s0
    lw t2, 0(t3)
    blt t2, t0, fail
    mv t0, t2
    add s3, s3, t2
    addi a0, a0, 1
    bne a0, s1, 2b
    bne s2, s3, fail

    /* Case 3: a sorted array stays as it is (the inner loop exits at once), and a reversed one
       moves every word the most (the inner loop leaves through j < 0 each time). */
    li TESTNUM, 3
    call insertionSort
    li a0, 0
    li s3, 0
    lw t0, 0(s0)
3:  slli t3, a0, 2
    add t3, t3, s0
    lw t2, 0(t3)
    blt t2, t0, fail
    mv t0, t2
    add s3, s3, t2
    addi a0, a0, 1
    bne a0, s1, 3b
    bne s2, s3, fail
    li a0, 0
4:  slli t3, a0, 2
    add t3, t3, s0
    sub t2, s1, a0
    sw t2, 0(t3)
    addi a0, a0, 1
    bne a0, s1, 4b
    call insertionSort
    li a0, 0
5:  slli t3, a0, 2
    add t3, t3, s0
    lw t2, 0(t3)
    addi a0, a0, 1
    bne t2, a0, fail
    bne a0, s1, 5b

    /* Case 4: eight iterations; in the fourth the loop's first part rewrites `addi a1, a1, 1`
       of its second part into `addi a1, a1, 100`: 3 + 5 * 100. */
    li TESTNUM, 4
    li a0, 8
    call smcForward
    li t2, 503
    bne a1, t2, fail

    /* Case 5: the same again, now that translations of the rewritten code exist. */
    li TESTNUM, 5
    li a0, 8
    call smcForward
    li t2, 503
    bne a1, t2, fail

    /* Case 6: the loop that runs into its own start leaves when its store turns the jump back
       into a jump out: a1 = 1 + 2 + ... + 10, a2 = 11. */
    li TESTNUM, 6
    li a0, 10
    call smcWrap
    li t2, 55
    bne a1, t2, fail
    li t2, 11
    bne a2, t2, fail

    /* Case 7: the same again, from the jump put back. */
    li TESTNUM, 7
    li a0, 3
    call smcWrap
    li t2, 6
    bne a1, t2, fail
    li t2, 4
    bne a2, t2, fail
TEST_END

/* Sorts the WORDS signed words at s0, in the shape a compiler gives the inner loop. */
insertionSort:
    li a0, 1
1:  slli t0, a0, 2
    add a6, s0, t0
    lw a2, 0(a6)
    addi a4, a0, -1
    addi a5, a6, -4
    li a1, -1
    j 3f
2:  sw a3, 4(a5)
    addi a4, a4, -1
    addi a5, a5, -4
    beq a4, a1, 4f
3:  lw a3, 0(a5)
    blt a2, a3, 2b
4:  sw a2, 4(a5)
    addi a0, a0, 1
    bne a0, s1, 1b
    ret

    .pushsection .smc, "awx", @progbits
    .balign 4
    .option push
    .option norvc
/* a0 iterations; returns the sum in a1. Every iteration stores the instruction at fwdPatched:
   the old one before the fourth, the new one from it on. The branch after the store, never
   taken, ends qemu's translation there (qemu's user mode sees a write into the code it is
   running only from its next translation on); the simulator's block goes on through it. */
smcForward:
    la t5, fwdPatched
    lw t0, fwdOld
    lw t6, fwdNew
    sw t0, 0(t5)
    sub t6, t6, t0
    li a1, 0
    li a2, 0
    li t3, 3
1:  addi a2, a2, 1
    blt a0, a2, 2f
    slt t1, t3, a2
    mul t1, t1, t6
    add t2, t0, t1
    sw t2, 0(t5)
    bltz a2, 2f
fwdPatched:
    addi a1, a1, 1
    j 1b
2:  ret
fwdOld:
    addi a1, a1, 1
fwdNew:
    addi a1, a1, 100

/* Runs until a2 passes a0 (a2 counts the runs of `top`); returns the sum of a2 over the runs of
   `mid` in a1. The block made at `top` goes on through the jump back into `mid` and ends where
   `mid` runs into `top`; the store that ends it writes the jump at wrapJump: the jump back while
   a2 < a0, the jump out once a2 reaches a0. */
smcWrap:
    la t5, wrapJump
    lw t0, wrapLoopJump
    lw t6, wrapExitJump
    sw t0, 0(t5)
    sub t6, t6, t0
    li a1, 0
    li a2, 0
    j top
    /* `top` starts a page, where qemu ends its translation: qemu's user mode sees a write into
       the code it is running only from its next translation on. */
    .balign 4096
    .skip 4096 - 24
mid:
    add a1, a1, a2
    slt t1, a2, a0
    xori t1, t1, 1
    mul t1, t1, t6
    add t2, t0, t1
    sw t2, 0(t5)
top:
    addi a2, a2, 1
wrapJump:
    j mid
    ret
/* Never run: the two forms of the jump at wrapJump, each placed at the same distance from its
   target as wrapJump is (mid is 28 bytes before wrapJump). */
wrapLoopJump:
    j wrapLoopJump - 28
wrapExitJump:
    j wrapExitJump + 4
    .option pop
    .popsection

    .data
    .balign 4
words: .fill WORDS, 4, 0
