/* Flags that FP operations raise and leave to accrue in the host from one block to the next,
   read after a block boundary, a taken branch, a system call, a change of the rounding mode,
   a write of fflags and the end of many time slices: every read sees exactly the flags raised
   since the last write, and the rounding mode written last. */
#include "test.h"

#define FS_FROM(f, v) li t0, v; fmv.w.x f, t0
#define FLOAD64(f, hi, lo) li t0, lo; sw t0, 0(s1); li t0, hi; sw t0, 4(s1); fld f, 0(s1)
#define CLEAR_FLAGS fsflags x0

TEST_BEGIN
    la s1, scratch
    FS_FROM(fa0, 0x3f800000) /* 1.0 */
    FS_FROM(fa1, 0x40400000) /* 3.0 */
    FLOAD64(fs0, 0x7fe00000, 0) /* 2^1023 */
    /* Inexact, then a block boundary. */
    TEST_CASE(2, a0, 0x01, CLEAR_FLAGS; fdiv.s fa2, fa0, fa1; j 1f; 1: frflags a0)
    /* Across a taken branch into a block whose exact operations go on with the run. */
    TEST_CASE(3, a0, 0x01, CLEAR_FLAGS; fdiv.s fa2, fa0, fa1; li t0, 1; bnez t0, 1f; fdiv.s fa2, fa0, fa0; 1: fadd.s fa3, fa1, fa1; j 2f; 2: fadd.s fa3, fa3, fa1; frflags a0)
    /* Overflow and inexact in a later block add to inexact of an earlier one. */
    TEST_CASE(4, a0, 0x05, CLEAR_FLAGS; fdiv.s fa2, fa0, fa1; j 1f; 1: fmul.d fs1, fs0, fs0; j 2f; 2: frflags a0)
    /* Invalid (a NaN result, computed again by the emulation) after a pending inexact. */
    TEST_CASE(5, a0, 0x11, CLEAR_FLAGS; fdiv.s fa2, fa0, fa1; j 1f; 1: fneg.s fa4, fa0; fsqrt.s fa4, fa4; j 2f; 2: frflags a0)
    /* A system call between the operation and the read. */
    TEST_CASE(6, a0, 0x01, CLEAR_FLAGS; fdiv.s fa2, fa0, fa1; li a0, 1; mv a1, s1; li a2, 0; li SYS_NUMBER_REG, SYS_write; ecall; frflags a0)
    /* fcsr reads the pending flags too. */
    TEST_CASE(7, a0, 0x01, CLEAR_FLAGS; fdiv.s fa2, fa0, fa1; j 1f; 1: csrr a0, fcsr)
    /* The rounding mode changes between blocks: the next block divides toward zero. */
    TEST_CASE(8, a0, 0x3eaaaaaa, CLEAR_FLAGS; fdiv.s fa2, fa0, fa1; j 1f; 1: fsrmi 1; j 2f; 2: fdiv.s fa2, fa0, fa1; fmv.x.w a0, fa2)
    TEST_CASE(9, a0, 0x21, fsrmi 0; frflags a1; csrr a0, fcsr; slli a1, a1, 5; or a0, a0, a1)
    TEST_CASE(10, a0, 0x3eaaaaab, CLEAR_FLAGS; fdiv.s fa2, fa0, fa1; fmv.x.w a0, fa2)
    /* Up and back in one block, then an exact run in the next: nothing new. */
    TEST_CASE(11, a0, 0x3eaaaaab, fsrmi 3; fsrmi 0; j 1f; 1: fdiv.s fa2, fa0, fa1; fmv.x.w a0, fa2)
    /* Flags cleared between blocks: a later exact run adds nothing. */
    TEST_CASE(12, a0, 0, CLEAR_FLAGS; fdiv.s fa2, fa0, fa1; j 1f; 1: fsflags x0; j 2f; 2: fadd.s fa3, fa1, fa1; j 3f; 3: fadd.s fa3, fa3, fa1; frflags a0)
    /* Flags written with a value: the old ones come back, the new ones stay. */
    TEST_CASE(13, a0, 0x01, CLEAR_FLAGS; fdiv.s fa2, fa0, fa1; j 1f; 1: li t0, 0x10; fsflags a0, t0)
    TEST_CASE(14, a0, 0x10, j 1f; 1: fadd.s fa3, fa1, fa1; j 2f; 2: frflags a0)
    TEST_CASE(15, a0, 0x11, fdiv.s fa2, fa0, fa1; j 1f; 1: frflags a0)
    /* Many time slices of exact operations after an inexact one, then of inexact ones after a
       clear. */
    TEST_CASE(16, a0, 0x01, CLEAR_FLAGS; fdiv.s fa2, fa0, fa1; li t1, 400000; 1: fadd.s fa3, fa1, fa1; fmul.s fa3, fa3, fa0; addi t1, t1, -1; bnez t1, 1b; frflags a0)
    TEST_CASE(17, a0, 0, CLEAR_FLAGS; li t1, 400000; 1: fadd.s fa3, fa1, fa1; fmul.s fa3, fa3, fa0; addi t1, t1, -1; bnez t1, 1b; frflags a0)
    TEST_CASE(18, a0, 0x01, li t1, 400000; 1: fdiv.s fa3, fa0, fa1; fsflags x0; fdiv.s fa3, fa0, fa1; addi t1, t1, -1; bnez t1, 1b; frflags a0)
    /* Doubles and singles in turn across blocks, each block ending with FP work. */
    TEST_CASE(19, a0, 0x01, CLEAR_FLAGS; li t1, 1000; 1: fadd.d fs2, fs0, fs0; fsub.d fs2, fs2, fs0; fsflags x0; j 2f; 2: fdiv.s fa2, fa0, fa1; addi t1, t1, -1; bnez t1, 1b; frflags a0)
TEST_END

    .data
    .balign 8
scratch:
    .space 16
