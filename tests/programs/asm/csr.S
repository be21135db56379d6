/* Zicsr at user level: the counters, and the floating-point control and status registers with
   their field widths, through every form of CSR instruction. */
#include "test.h"

TEST_BEGIN
    /* Counters never go backwards. (That instret counts exactly is checked by counters.S,
       which needs a simulator that counts instructions.) */
    test_2:
    li TESTNUM, 2
    rdinstret a1
    nop
    rdinstret a2
    bltu a2, a1, fail
    test_3:
    li TESTNUM, 3
    rdcycle a1
    nop
    rdcycle a2
    bltu a2, a1, fail
    test_4:
    li TESTNUM, 4
    rdtime a1
    li a3, 2000
1:  addi a3, a3, -1
    bnez a3, 1b
    rdtime a2
    bltu a2, a1, fail

    /* fcsr holds frm in bits 5-7 and fflags in bits 0-4; the rest reads as 0. */
    TEST_CASE(5, a0, 0, li a1, 0; csrrw a0, fcsr, a1; csrr a0, fcsr)
    TEST_CASE(6, a0, 0xff, li a1, -1; csrw fcsr, a1; csrr a0, fcsr)
    TEST_CASE(7, a0, 0x1f, csrr a0, fflags)
    TEST_CASE(8, a0, 0x7, csrr a0, frm)
    TEST_CASE(9, a0, 0x1f, li a1, 0x3f; csrw fcsr, x0; csrw fflags, a1; csrr a0, fcsr)
    TEST_CASE(10, a0, 0x60, csrw fcsr, x0; csrwi frm, 3; csrr a0, fcsr)
    TEST_CASE(11, a0, 0x60, csrr a0, fcsr)
    TEST_CASE(12, a0, 0x61, csrsi fflags, 1; csrr a0, fcsr)
    TEST_CASE(13, a0, 0x60, csrci fflags, 0x1f; csrr a0, fcsr)
    TEST_CASE(14, a0, 0x60, li a1, 0x80; csrrs a0, fcsr, a1; csrrc x0, fcsr, a1)
    TEST_CASE(15, a0, 0x60, csrrsi a0, fcsr, 0x4)
    TEST_CASE(16, a0, 0x64, csrrci a0, fcsr, 0x4)
    TEST_CASE(17, a0, 0x60, csrrwi a0, fcsr, 0x15)
    TEST_CASE(18, a0, 0x15, csrr a0, fcsr)
    TEST_CASE(19, a0, 0x15, csrrs a0, fcsr, x0)
    TEST_CASE(20, a0, 0x15, csrwi frm, 5; csrrw a1, frm, x0; li t2, 5; bne a1, t2, fail; csrr a0, fcsr)
    /* rd = rs1: the old value goes to rd, the register's value to the CSR. */
    TEST_CASE(21, a0, 0x15, li a0, 0x9; csrrw a0, fcsr, a0; csrr a1, fcsr; li t2, 0x9; bne a1, t2, fail)
#if XLEN == 32
    test_30:
    li TESTNUM, 30
1:  rdcycleh a1
    rdcycle a2
    rdcycleh a3
    bne a1, a3, 1b
    rdinstreth a4
    rdtimeh a5
#endif
TEST_END
