/* jal and jalr: targets, link values, offsets, bit 0 of the target cleared, and rd = rs1. */
#include "test.h"

TEST_BEGIN
    test_2:
    li TESTNUM, 2
    li ra, 0
    jal ra, 1f
2:  j fail
1:  la a0, 2b
    bne ra, a0, fail

    test_3:
    li TESTNUM, 3
    la a1, 1f
    jalr a0, a1, 0
3:  j fail
1:  la a2, 3b
    bne a0, a2, fail

    /* An offset, and a target whose lowest bit is set. */
    test_4:
    li TESTNUM, 4
    la a1, 1f
    addi a1, a1, -8
    jalr a0, a1, 8
    j fail
1:  la a1, 2f
    addi a1, a1, 1
    jalr x0, a1, 0
    j fail
2:

    /* rd equal to rs1: the target is read before the link is written. */
    test_5:
    li TESTNUM, 5
    la a1, 1f
    jalr a1, a1, 0
5:  j fail
1:  la a2, 5b
    bne a1, a2, fail

    /* jal with x0 and with a backward target; call and ret through a function. */
    test_6:
    li TESTNUM, 6
    j 2f
1:  li a0, 66
    j 3f
2:  jal x0, 1b
    j fail
3:  li t2, 66
    bne a0, t2, fail

    test_7:
    li TESTNUM, 7
    li a0, 5
    call double
    call double
    li t2, 20
    bne a0, t2, fail

    /* A jump table. */
    test_8:
    li TESTNUM, 8
    li a0, 0
    li a1, 0
1:  la a2, table
    slli a3, a1, 2
    add a2, a2, a3
    jalr x0, a2, 0
    .option push
    .option norvc
table:
    j 10f
    j 11f
    j 12f
    j 13f
    .option pop
10: addi a0, a0, 1
    j 14f
11: addi a0, a0, 10
    j 14f
12: addi a0, a0, 100
    j 14f
13: addi a0, a0, 1000
14: addi a1, a1, 1
    li a3, 4
    bne a1, a3, 1b
    li t2, 1111
    bne a0, t2, fail
TEST_END

double:
    add a0, a0, a0
    ret
