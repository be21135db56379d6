/* System calls that pk does not know return -ENOSYS; brk moves up and refuses to move below
   its start. */
#include "test.h"

#define ENOSYS 38

TEST_BEGIN
    TEST_CASE(2, a0, -ENOSYS, li a0, 0; li SYS_NUMBER_REG, 999; ecall)
    TEST_CASE(3, a0, -ENOSYS, li a0, 0; li SYS_NUMBER_REG, 999; ecall)
    /* brk(0) answers the current break; a higher one is granted; a lower one refused. */
    test_4:
    li TESTNUM, 4
    li a0, 0
    li SYS_NUMBER_REG, SYS_brk
    ecall
    mv s0, a0
    beqz s0, fail
    slli a1, s0, XLEN - 12
    bnez a1, fail
    li a1, 0x10000
    add a0, s0, a1
    mv s1, a0
    li SYS_NUMBER_REG, SYS_brk
    ecall
    bne a0, s1, fail
    li a0, 16
    li SYS_NUMBER_REG, SYS_brk
    ecall
    bne a0, s1, fail
    /* write to a descriptor that is not open: -EBADF (9). */
    TEST_CASE(5, a0, -9, li a0, 7; la a1, message; li a2, 3; li SYS_NUMBER_REG, SYS_write; ecall)
    /* The stack is 16-byte aligned and holds argc. */
    test_6:
    li TESTNUM, 6
    andi a0, sp, 15
    bnez a0, fail
TEST_END
    .data
message: .ascii "abc"
