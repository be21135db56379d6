/* Loops that rewrite their own code while they run in the host code of their block: the loop's
   first instruction is an addi whose immediate the loop's own store raises every eighth
   iteration (and stores back unchanged in the others), so that a run must take the new
   instruction from the iteration after the store on. A second loop in registers computes the
   sums that the rewritten loop must reach. */
#include "test.h"

TEST_BEGIN
    test_2:
    li TESTNUM, 2
    li a0, 200
    call selfLoop
    /* The reference: imm starts at 1 and grows by one after every iteration whose count of
       iterations left (200 down to 1) is a multiple of 8. */
    li a2, 200
    li a3, 1
    li a4, 0
1:  add a4, a4, a3
    andi t2, a2, 7
    seqz t2, t2
    add a3, a3, t2
    addi a2, a2, -1
    bnez a2, 1b
    bne a1, a4, fail
    /* The last immediate stays in the code: a second run starts from it. */
    test_3:
    li TESTNUM, 3
    li a0, 16
    call selfLoop
    /* 26 once, 27 eight times, 28 seven times. */
    li t2, 26 + 27 * 8 + 28 * 7
    bne a1, t2, fail
TEST_END

/* a0 iterations; returns the sum in a1. Lives in a writable and executable section. */
    .pushsection .smc, "awx", @progbits
    .option push
    .option norvc
    .balign 4
selfLoop:
    li a1, 0
    la t0, patch
patch:
    addi a1, a1, 1
    lw t1, 0(t0)
    andi t2, a0, 7
    seqz t2, t2
    slli t2, t2, 20
    add t1, t1, t2
    sw t1, 0(t0)
    addi a0, a0, -1
    bnez a0, patch
    ret
    .option pop
    .popsection
