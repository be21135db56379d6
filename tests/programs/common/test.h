/*
 * Macros of the self-checking assembly tests. A test is a list of numbered cases; each loads
 * its operands, runs the instruction under test and compares the result with the expected
 * value. The number of the running case is kept in gp, and the program ends with status 0 when
 * every case passed, else with the number of the first case that failed. Only x0-x15 are used,
 * so that the same tests run on RV32E. Values are written as 64-bit numbers; on RV32 they are
 * cut to 32 bits.
 */
#ifndef TEST_H
#define TEST_H

#include "sys.h"

#if __riscv_xlen == 64
#define XLEN 64
#define REGBYTES 8
#define LREG ld
#define SREG sd
#define MASK_XLEN(x) (x)
#else
#define XLEN 32
#define REGBYTES 4
#define LREG lw
#define SREG sw
#define MASK_XLEN(x) ((x) & 0xffffffff)
#endif

#define TESTNUM gp

#define TEST_BEGIN             \
    .section .text.init, "ax"; \
    .globl _start;             \
    _start:                    \
    li TESTNUM, 0;

#define TEST_END         \
    pass:                \
    li a0, 0;            \
    SYS_EXIT_A0;         \
    fail:                \
    mv a0, TESTNUM;      \
    bnez a0, 1f;         \
    li a0, 255;          \
    1 : SYS_EXIT_A0;

/* Runs `code`, then checks that `reg` holds `correct`. */
#define TEST_CASE(n, reg, correct, code...) \
    test_##n:                               \
    li TESTNUM, n;                          \
    code;                                   \
    li t2, MASK_XLEN(correct);              \
    bne reg, t2, fail;

#define TEST_RR_OP(n, inst, result, v1, v2) \
    TEST_CASE(n, a0, result, li a1, MASK_XLEN(v1); li a2, MASK_XLEN(v2); inst a0, a1, a2)

#define TEST_IMM_OP(n, inst, result, v1, imm) \
    TEST_CASE(n, a0, result, li a1, MASK_XLEN(v1); inst a0, a1, imm)

/* The destination is also a source. */
#define TEST_RR_SRC1_EQ_DEST(n, inst, result, v1, v2) \
    TEST_CASE(n, a1, result, li a1, MASK_XLEN(v1); li a2, MASK_XLEN(v2); inst a1, a1, a2)
#define TEST_RR_SRC2_EQ_DEST(n, inst, result, v1, v2) \
    TEST_CASE(n, a2, result, li a1, MASK_XLEN(v1); li a2, MASK_XLEN(v2); inst a2, a1, a2)
#define TEST_RR_SRC12_EQ_DEST(n, inst, result, v1) \
    TEST_CASE(n, a1, result, li a1, MASK_XLEN(v1); inst a1, a1, a1)
#define TEST_IMM_SRC1_EQ_DEST(n, inst, result, v1, imm) \
    TEST_CASE(n, a1, result, li a1, MASK_XLEN(v1); inst a1, a1, imm)

/* x0 as a source reads 0; as a destination it stays 0. */
#define TEST_RR_ZEROSRC1(n, inst, result, v2) \
    TEST_CASE(n, a0, result, li a2, MASK_XLEN(v2); inst a0, x0, a2)
#define TEST_RR_ZEROSRC2(n, inst, result, v1) \
    TEST_CASE(n, a0, result, li a1, MASK_XLEN(v1); inst a0, a1, x0)
#define TEST_RR_ZERODEST(n, inst, v1, v2) \
    TEST_CASE(n, x0, 0, li a1, MASK_XLEN(v1); li a2, MASK_XLEN(v2); inst x0, a1, a2)
#define TEST_IMM_ZERODEST(n, inst, v1, imm) \
    TEST_CASE(n, x0, 0, li a1, MASK_XLEN(v1); inst x0, a1, imm)

/* Branches: the taken form must reach its target, the other must fall through. */
#define TEST_BR2_TAKEN(n, inst, v1, v2) \
    test_##n:                           \
    li TESTNUM, n;                      \
    li a1, MASK_XLEN(v1);               \
    li a2, MASK_XLEN(v2);               \
    inst a1, a2, 2f;                    \
    j fail;                             \
    2:

#define TEST_BR2_NOTTAKEN(n, inst, v1, v2) \
    test_##n:                              \
    li TESTNUM, n;                         \
    li a1, MASK_XLEN(v1);                  \
    li a2, MASK_XLEN(v2);                  \
    inst a1, a2, fail;

/* A load of `width` from `base` + `offset`; a store of `value` before it when `store` is given. */
#define TEST_LOAD(n, load, result, offset, base) \
    TEST_CASE(n, a0, result, la a1, base; load a0, offset(a1))

#define TEST_STORE_LOAD(n, load, store, result, offset, base) \
    TEST_CASE(n, a0, result, la a1, base; li a2, MASK_XLEN(result); store a2, offset(a1); load a0, offset(a1))

#define TEST_PASSFAIL \
    bnez TESTNUM, pass; \
    j fail;

#endif /* TEST_H */
