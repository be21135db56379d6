/* Conditional branches, taken and not taken, forwards and backwards. */
#include "test.h"

TEST_BEGIN
    TEST_BR2_TAKEN(2, beq, 0, 0)
    TEST_BR2_TAKEN(3, beq, -1, -1)
    TEST_BR2_NOTTAKEN(4, beq, 0, 1)
    TEST_BR2_NOTTAKEN(5, beq, 0x0000000000000100, 0)
    TEST_BR2_TAKEN(6, bne, 0, 1)
    TEST_BR2_TAKEN(7, bne, 1, -1)
    TEST_BR2_NOTTAKEN(8, bne, 5, 5)
    TEST_BR2_TAKEN(9, blt, 0, 1)
    TEST_BR2_TAKEN(10, blt, -1, 1)
    TEST_BR2_TAKEN(11, blt, -2, -1)
    TEST_BR2_NOTTAKEN(12, blt, 1, 0)
    TEST_BR2_NOTTAKEN(13, blt, 1, -1)
    TEST_BR2_NOTTAKEN(14, blt, 3, 3)
    TEST_BR2_TAKEN(15, bge, 0, 0)
    TEST_BR2_TAKEN(16, bge, 1, -1)
    TEST_BR2_NOTTAKEN(17, bge, -1, 1)
    TEST_BR2_NOTTAKEN(18, bge, 0xffffffff80000000, 0x7fffffff)
    TEST_BR2_TAKEN(19, bltu, 0, 1)
    TEST_BR2_TAKEN(20, bltu, 1, -1)
    TEST_BR2_NOTTAKEN(21, bltu, -1, 1)
    TEST_BR2_NOTTAKEN(22, bltu, 7, 7)
    TEST_BR2_TAKEN(23, bgeu, 7, 7)
    TEST_BR2_TAKEN(24, bgeu, -1, 0)
    TEST_BR2_NOTTAKEN(25, bgeu, 0, -1)
    TEST_BR2_NOTTAKEN(26, bgeu, 0x7fffffff, 0xffffffff80000000)

    /* A counted loop with a backward branch, and the instructions after a taken branch. */
    test_27:
    li TESTNUM, 27
    li a0, 0
    li a1, 100
1:  add a0, a0, a1
    addi a1, a1, -1
    bnez a1, 1b
    li t2, 5050
    bne a0, t2, fail

    test_28:
    li TESTNUM, 28
    li a0, 1
    beqz x0, 2f
    li a0, 2
    li a0, 3
2:  li t2, 1
    bne a0, t2, fail

    /* A branch to itself that is not taken, and branches that compare a register with itself. */
    test_29:
    li TESTNUM, 29
    li a1, 1
3:  beqz a1, 3b
    bne a1, a1, fail
    blt a1, a1, fail
    bltu a1, a1, fail
    bge a1, a1, 4f
    j fail
4:  bgeu x0, x0, 5f
    j fail
5:
TEST_END
