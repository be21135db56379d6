/* Returns (jumps through ra that link nothing) that do not go back to where a call came from:
   before any call, more of them than calls, to another place than the call's, with an offset
   and the target's lowest bit set, and in compressed form. */
#include "test.h"

TEST_BEGIN
    /* The first return of the program: no call has run. */
    test_2:
    li TESTNUM, 2
    la ra, 1f
    jalr x0, 0(ra)
    j fail
1:

    test_3:
    li TESTNUM, 3
    la ra, 1f
    c.jr ra
    j fail
1:

    /* Far more returns than calls, so that every return hint is used. */
    test_4:
    li TESTNUM, 4
    li a1, 100
2:  la ra, 1f
    ret
    j fail
1:  addi a1, a1, -1
    bnez a1, 2b

    /* The callee returns elsewhere, then a call returns normally. */
    test_5:
    li TESTNUM, 5
    li a0, 0
    call 3f
    j fail
3:  la ra, 1f
    ret
    j fail
1:  call 4f
    addi a0, a0, 1
    li t2, 11
    bne a0, t2, fail
    j 5f
4:  li a0, 10
    ret
5:

    /* An offset, and bit 0 of the target cleared. */
    test_6:
    li TESTNUM, 6
    la ra, 1f
    addi ra, ra, 3
    jalr x0, -2(ra)
    j fail
1:

    /* Returns in a loop, each to the next iteration's start, with calls between. */
    test_7:
    li TESTNUM, 7
    li a1, 50
    li a0, 0
2:  call 6f
    la ra, 1f
    ret
    j fail
1:  addi a1, a1, -1
    bnez a1, 2b
    li t2, 50
    bne a0, t2, fail
    j 7f
6:  addi a0, a0, 1
    ret
7:
    j pass
TEST_END
