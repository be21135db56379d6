/* The counters count retired instructions exactly: instret advances by the instructions
   between two reads; a write sets the value the next instruction reads. */
#include "test.h"

TEST_BEGIN
    test_2:
    li TESTNUM, 2
    rdinstret a1
    nop
    nop
    rdinstret a2
    sub a0, a2, a1
    li t2, 3
    bne a0, t2, fail
    test_3:
    li TESTNUM, 3
    rdcycle a1
    nop
    rdcycle a2
    sub a0, a2, a1
    li t2, 2
    bne a0, t2, fail
    /* A loop of 100 iterations of 3 instructions. */
    test_4:
    li TESTNUM, 4
    li a3, 100
    rdinstret a1
1:  addi a3, a3, -1
    nop
    bnez a3, 1b
    rdinstret a2
    sub a0, a2, a1
    li t2, 301
    bne a0, t2, fail
    /* Reads inside a loop of 6 instructions that ends in its own back edge: every read after the
       first is 6 past the one before it, so the deltas add up to 1 + 999 * 6. */
    test_5:
    li TESTNUM, 5
    li a3, 1000
    li s0, 0
    rdinstret s1
1:  rdinstret a4
    sub a5, a4, s1
    mv s1, a4
    add s0, s0, a5
    addi a3, a3, -1
    bnez a3, 1b
    li t2, 5995
    bne s0, t2, fail
    test_6:
    li TESTNUM, 6
    li a3, 1000
    li s0, 0
    rdcycle s1
1:  rdcycle a4
    sub a5, a4, s1
    mv s1, a4
    add s0, s0, a5
    addi a3, a3, -1
    bnez a3, 1b
    li t2, 5995
    bne s0, t2, fail
TEST_END
