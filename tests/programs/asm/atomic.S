/* The A extension: load-reserved/store-conditional and the atomic memory operations, word and
   (on RV64) doubleword, with the word results sign-extended. */
#include "test.h"

#if XLEN == 64
#define SEXTW(r) addiw r, r, 0
#else
#define SEXTW(r) mv r, r
#endif

#define AMO_CASE(n, op, result, memAfter, init, operand) \
    TEST_CASE(n, a0, result, la a1, amodata; li a2, MASK_XLEN(init); SREG a2, 0(a1); \
              li a3, MASK_XLEN(operand); op a0, a3, (a1); LREG a4, 0(a1); li t2, MASK_XLEN(memAfter); bne a4, t2, fail)

#define AMOW_CASE(n, op, result, memAfter, init, operand) \
    TEST_CASE(n, a0, result, la a1, amodata; li a2, init; sw a2, 0(a1); li a2, 0x55555555; sw a2, 4(a1); \
              li a3, MASK_XLEN(operand); op a0, a3, (a1); lw a4, 0(a1); li t2, MASK_XLEN(memAfter); bne a4, t2, fail; \
              lw a4, 4(a1); li t2, 0x55555555; bne a4, t2, fail)

TEST_BEGIN
    AMOW_CASE(2, amoswap.w, 0xffffffff80000000, 0xfffffffffffff800, 0x80000000, 0xfffffffffffff800)
    AMOW_CASE(3, amoadd.w, 0xffffffff80000000, 0x000000007ffff800, 0x80000000, 0xfffffffffffff800)
    AMOW_CASE(4, amoxor.w, 0xffffffff80000000, 0x000000007ffff800, 0x80000000, 0xfffffffffffff800)
    AMOW_CASE(5, amoand.w, 0xffffffff80000000, 0xffffffff80000000, 0x80000000, 0xfffffffffffff800)
    AMOW_CASE(6, amoor.w, 0xffffffff80000000, 0xfffffffffffff800, 0x80000000, 0xfffffffffffff800)
    AMOW_CASE(7, amomin.w, 0xffffffff80000000, 0xffffffff80000000, 0x80000000, 0xfffffffffffff800)
    AMOW_CASE(8, amomax.w, 0xffffffff80000000, 0xfffffffffffff800, 0x80000000, 0xfffffffffffff800)
    AMOW_CASE(9, amominu.w, 0xffffffff80000000, 0xffffffff80000000, 0x80000000, 0xfffffffffffff800)
    AMOW_CASE(10, amomaxu.w, 0xffffffff80000000, 0xfffffffffffff800, 0x80000000, 0xfffffffffffff800)
    AMOW_CASE(11, amomin.w, 0x0000000000000005, 0xfffffffffffffffe, 0x00000005, 0xfffffffffffffffe)
    AMOW_CASE(12, amominu.w, 0x0000000000000005, 0x0000000000000005, 0x00000005, 0xfffffffffffffffe)
    AMOW_CASE(13, amomax.w, 0x0000000000000005, 0x0000000000000005, 0x00000005, 0xfffffffffffffffe)
    AMOW_CASE(14, amomaxu.w, 0x0000000000000005, 0xfffffffffffffffe, 0x00000005, 0xfffffffffffffffe)
    AMOW_CASE(15, amoadd.w, 0x000000007fffffff, 0xffffffff80000000, 0x7fffffff, 1)
    /* rd = x0 still updates memory; rd equal to the address or the operand register. */
    TEST_CASE(16, a4, 9, la a1, amodata; li a2, 4; sw a2, 0(a1); li a3, 5; amoadd.w x0, a3, (a1); lw a4, 0(a1))
    TEST_CASE(17, a3, 4, la a1, amodata; li a2, 4; sw a2, 0(a1); li a3, 5; amoadd.w a3, a3, (a1); lw a4, 0(a1); li t2, 9; bne a4, t2, fail)
    TEST_CASE(18, a4, 0x11, la a1, amodata; li a2, 0x11; sw a2, 0(a1); mv a5, a1; amoswap.w a1, a1, (a1); mv a4, a1; lw a2, 0(a5); SEXTW(a5); bne a2, a5, fail)

    /* Load-reserved and store-conditional: success writes and gives 0, a store-conditional
       without a reservation fails with a non-zero result and leaves memory alone. */
    TEST_CASE(20, a0, 0, la a1, amodata; li a2, 100; sw a2, 0(a1); lr.w a3, (a1); addi a3, a3, 1; sc.w a0, a3, (a1); lw a4, 0(a1); li t2, 101; bne a4, t2, fail)
    TEST_CASE(21, a4, 101, la a1, amodata; lr.w a3, (a1); sc.w a0, a3, (a1); li a3, 7; sc.w a0, a3, (a1); beqz a0, fail; lw a4, 0(a1))
    TEST_CASE(22, a3, 0xffffffff80000000, la a1, amodata; li a2, 0x80000000; sw a2, 0(a1); lr.w a3, (a1); sc.w a0, a3, (a1); bnez a0, fail)
    /* A counted loop of increments through lr/sc, as a lock would do. */
    TEST_CASE(23, a4, 1000, la a1, amodata; sw x0, 0(a1); li a5, 1000; 1: lr.w a3, (a1); addi a3, a3, 1; sc.w a0, a3, (a1); bnez a0, 1b; addi a5, a5, -1; bnez a5, 1b; lw a4, 0(a1))

#if XLEN == 64
    AMO_CASE(30, amoswap.d, 0xffffffff80000000, 0xfffffffffffff800, 0xffffffff80000000, 0xfffffffffffff800)
    AMO_CASE(31, amoadd.d, 0xffffffff80000000, 0xffffffff7ffff800, 0xffffffff80000000, 0xfffffffffffff800)
    AMO_CASE(32, amoxor.d, 0x0123456789abcdef, 0x0123456776543210, 0x0123456789abcdef, 0x00000000ffffffff)
    AMO_CASE(33, amoand.d, 0x0123456789abcdef, 0x0000000089abcdef, 0x0123456789abcdef, 0x00000000ffffffff)
    AMO_CASE(34, amoor.d, 0x0123456789abcdef, 0x01234567ffffffff, 0x0123456789abcdef, 0x00000000ffffffff)
    AMO_CASE(35, amomin.d, 0x8000000000000000, 0x8000000000000000, 0x8000000000000000, 1)
    AMO_CASE(36, amomax.d, 0x8000000000000000, 0x0000000000000001, 0x8000000000000000, 1)
    AMO_CASE(37, amominu.d, 0x8000000000000000, 0x0000000000000001, 0x8000000000000000, 1)
    AMO_CASE(38, amomaxu.d, 0x8000000000000000, 0x8000000000000000, 0x8000000000000000, 1)
    TEST_CASE(39, a0, 0, la a1, amodata; li a2, 0x123456789; sd a2, 0(a1); lr.d a3, (a1); addi a3, a3, 1; sc.d a0, a3, (a1); ld a4, 0(a1); li t2, 0x12345678a; bne a4, t2, fail)
    TEST_CASE(40, a4, 0x12345678a, la a1, amodata; li a3, 7; sc.d a0, a3, (a1); beqz a0, fail; ld a4, 0(a1))
#endif
TEST_END

    .data
    .balign 16
amodata: .fill 16, 1, 0
