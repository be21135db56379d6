/* FP operations that translated code keeps in host registers, in short runs inside one block,
   where the rest of the run must find the state the simulated program left: an operation the
   host cannot compute (ties-away as the current mode) reading an integer or FP operand that only a
   host register held, or one that nothing reads afterwards; a NaN result between two sign
   injections that share a constant; flags cleared between two operations of a block; FMIN and
   FMAX with signalling NaNs, equal zeros and NaN operands in the middle of a run of operations
   whose flags accrue; unsigned conversions in a run; flags left in the host at the end of a
   block; operations right after one another under a current mode the host cannot compute, and
   after a NaN result. */
#include "test.h"

#define FS_FROM(f, v) li t0, v; fmv.w.x f, t0
#define FLOAD64(f, hi, lo) li t0, lo; sw t0, 0(s1); li t0, hi; sw t0, 4(s1); fld f, 0(s1)
#define FHIGH(r, f) fsd f, 0(s1); lw r, 4(s1)
#define FLOW(r, f) fsd f, 0(s1); lw r, 0(s1)
#define CLEAR_FLAGS fsflags x0

TEST_BEGIN
    la s1, scratch
    /* Ties-away current: the conversion reads t1, which is overwritten next. */
    TEST_CASE(2, a0, 0x40000000, fsrmi 4; li t1, 2; fcvt.d.wu fa4, t1; li t1, -319861612; fcvt.s.w fa5, t1, rup; FHIGH(a0, fa4))
    TEST_CASE(3, a0, 0, FLOW(a0, fa4))
    /* Ties-away current: the division reads the single just loaded (a NaN as a double). */
    TEST_CASE(4, a0, 0xffffffffffffffff, li t0, 0xbf3fffff; sw t0, 8(s1); flw fa4, 8(s1); fdiv.d fa6, fa4, fa0; FHIGH(a0, fa4))
    TEST_CASE(5, a0, 0xffffffffbf3fffff, fsrmi 0; FLOW(a0, fa4))
    /* Ties-away current: FMAX then FMIN of a signalling NaN and a small number. */
    TEST_CASE(6, a0, 0xffffffff817fffff, FLOAD64(fa1, 0x7ff00000, 1); FLOAD64(fa2, 0, 0x817fffff); fsrmi 4; CLEAR_FLAGS; fmax.d fa5, fa2, fa1; fmin.d fa6, fa1, fa5; FLOW(a0, fa6))
    TEST_CASE(7, a0, 0x10, fsrmi 0; frflags a0)
    /* 0/0 between two sign injections: the second takes the sign of fa0. */
    TEST_CASE(8, a0, 0xffffffff80000000, FLOAD64(fa0, 0xd5bfffff, 0xffffffff); fcvt.d.w fa3, x0; fcvt.d.w fa4, x0; fsgnjx.d fa2, fa4, fa1; fdiv.d fa7, fa4, fa3, rtz; fsgnj.d fa1, fa3, fa0; fcvt.d.s fa3, fa5; FHIGH(a0, fa1))
    /* Flags cleared between two operations: the second is exact. */
    TEST_CASE(9, a0, 0, FS_FROM(fa0, 0x3f800000); FS_FROM(fa1, 0x40400000); CLEAR_FLAGS; fdiv.s fa2, fa0, fa1; fsflags x0; fadd.s fa3, fa1, fa1; fadd.s fa4, fa3, fa1; frflags a0)
    TEST_CASE(10, a0, 0x01, fdiv.s fa2, fa0, fa1; fadd.s fa3, fa1, fa1; frflags a0)
    /* A canonical NaN made under ties-away: unordered as a double and as a single. */
    TEST_CASE(11, a0, 0, fsrmi 4; fcvt.d.w fa5, x0; fsub.s fa5, fa5, fa6; feq.d a0, fa5, fa5)
    TEST_CASE(12, a0, 0, feq.s a0, fa5, fa5)
    TEST_CASE(13, a0, 0x7fc00000, fsrmi 0; fmv.x.w a0, fa5)
    /* A signalling NaN to FMIN/FMAX: the other operand, and invalid. */
    TEST_CASE(14, a0, 0x3ff00000, CLEAR_FLAGS; FLOAD64(fa0, 0x7ff00000, 1); FLOAD64(fa1, 0x3ff00000, 0); fmin.d fa2, fa0, fa1; FHIGH(a0, fa2))
    TEST_CASE(15, a0, 0x10, frflags a0)
    TEST_CASE(16, a0, 0x3ff00000, CLEAR_FLAGS; fmax.d fa2, fa1, fa0; FHIGH(a0, fa2))
    TEST_CASE(17, a0, 0x10, frflags a0)
    /* Ordered operands: the smaller and the larger, no flag; equal zeros by sign. */
    TEST_CASE(18, a0, 0xffffffffbff00000, CLEAR_FLAGS; FLOAD64(fa0, 0xbff00000, 0); fmin.d fa2, fa1, fa0; FHIGH(a0, fa2))
    TEST_CASE(19, a0, 0x3ff00000, fmax.d fa2, fa0, fa1; FHIGH(a0, fa2))
    TEST_CASE(20, a0, 0, frflags a0)
    TEST_CASE(21, a0, 0xffffffff80000000, FLOAD64(fa0, 0x80000000, 0); FLOAD64(fa1, 0, 0); fmin.d fa2, fa1, fa0; FHIGH(a0, fa2))
    TEST_CASE(22, a0, 0, fmax.d fa2, fa0, fa1; FHIGH(a0, fa2))
    TEST_CASE(23, a0, 0, fmax.d fa2, fa1, fa0; FHIGH(a0, fa2))
    /* FMIN/FMAX between inexact operations: the run's flags survive the NaN and zero cases. */
    TEST_CASE(24, a0, 0x3fd55555, FLOAD64(fa0, 0x3ff00000, 0); FLOAD64(fa1, 0x40080000, 0); FLOAD64(fa5, 0x7ff00000, 1); CLEAR_FLAGS; fdiv.d fa3, fa0, fa1; fmin.d fa4, fa5, fa3; fmax.d fa6, fa4, fa5; fadd.d fa7, fa3, fa6; FHIGH(a0, fa4))
    TEST_CASE(25, a0, 0x11, frflags a0)
    TEST_CASE(26, a0, 0x3fd55555, FHIGH(a0, fa6))
    TEST_CASE(27, a0, 0x01, FLOAD64(fa5, 0x7ff80000, 0); CLEAR_FLAGS; fdiv.d fa3, fa0, fa1; fmax.d fa4, fa3, fa5; fmin.d fa6, fa5, fa5; fmul.d fa7, fa4, fa3; frflags a0)
    TEST_CASE(28, a0, 0x7ff80000, FHIGH(a0, fa6))
    TEST_CASE(29, a0, 0xffffffff80000000, FS_FROM(fa0, 0x80000000); FS_FROM(fa1, 0); FS_FROM(fa2, 0x3f800000); FS_FROM(fa3, 0x40400000); CLEAR_FLAGS; fdiv.s fa4, fa2, fa3; fmin.s fa5, fa1, fa0; fmax.s fa6, fa0, fa1; fadd.s fa7, fa4, fa5; fmv.x.w a0, fa5)
    TEST_CASE(30, a0, 0, fmv.x.w a0, fa6)
    TEST_CASE(31, a0, 0x01, frflags a0)
    /* A single that is not NaN-boxed reads as the canonical NaN: the other operand, no flag. */
    TEST_CASE(32, a0, 0x3f800000, FLOAD64(fa0, 0x3ff00000, 0); CLEAR_FLAGS; fdiv.s fa4, fa2, fa3; fmin.s fa5, fa0, fa2; fmax.s fa6, fa0, fa0; fmul.s fa7, fa4, fa5; fmv.x.w a0, fa5)
    TEST_CASE(33, a0, 0x7fc00000, fmv.x.w a0, fa6)
    TEST_CASE(34, a0, 0x01, frflags a0)
    /* Unsigned conversions in a run: only values that round into range stay on the host. */
    TEST_CASE(35, a0, 3, FS_FROM(fa0, 0x406ccccd); CLEAR_FLAGS; fadd.s fa1, fa0, fa0; fcvt.wu.s a0, fa0, rtz)
    TEST_CASE(36, a0, 0x01, frflags a0)
    TEST_CASE(37, a0, 0, FS_FROM(fa0, 0xbf000000); CLEAR_FLAGS; fadd.s fa1, fa0, fa0; fcvt.wu.s a0, fa0, rtz)
    TEST_CASE(38, a0, 0x01, frflags a0)
    TEST_CASE(39, a0, 0, FS_FROM(fa0, 0xbf000000); CLEAR_FLAGS; fadd.s fa1, fa0, fa0; fcvt.wu.s a0, fa0, rdn)
    TEST_CASE(40, a0, 0x10, frflags a0)
    TEST_CASE(41, a0, -1, FS_FROM(fa0, 0x4f800000); FS_FROM(fa2, 0x3eaaaaab); CLEAR_FLAGS; fmul.s fa1, fa2, fa2; fcvt.wu.s a0, fa0, rtz)
    TEST_CASE(42, a0, 0x11, frflags a0)
    TEST_CASE(43, a0, -256, FS_FROM(fa0, 0x4f7fffff); CLEAR_FLAGS; fcvt.wu.s a0, fa0; frflags a1; add a0, a0, a1)
    TEST_CASE(44, a0, -1, FLOAD64(fa0, 0x41efffff, 0xffe00000); CLEAR_FLAGS; fcvt.wu.d a0, fa0, rup; frflags a1; add a0, a0, a1)
    TEST_CASE(45, a0, 0x10, FLOAD64(fa0, 0x41efffff, 0xfff00000); CLEAR_FLAGS; fcvt.wu.d a0, fa0, rup; frflags a0)
    TEST_CASE(46, a0, 0x01, CLEAR_FLAGS; fcvt.wu.d a0, fa0, rtz; frflags a0)
    TEST_CASE(47, a0, -1, FLOAD64(fa0, 0x7ff00000, 1); CLEAR_FLAGS; fcvt.wu.d a0, fa0, rtz)
    TEST_CASE(48, a0, 0x10, frflags a0)
    /* Flags left in the host after the last operation of a block are not handed over again. */
    TEST_CASE(49, a0, 0, FS_FROM(fa0, 0x3f800000); FS_FROM(fa1, 0x40400000); CLEAR_FLAGS; fdiv.s fa2, fa0, fa1; j 1f; 1: fsflags x0; fadd.s fa3, fa1, fa1; j 2f; 2: fadd.s fa4, fa3, fa1; frflags a0)
    TEST_CASE(50, a0, 0x01, fdiv.s fa2, fa0, fa1; j 1f; 1: frflags a0)
    TEST_CASE(51, a0, 0, fsflags x0; fmul.s fa4, fa1, fa1; j 1f; 1: csrr a0, fcsr; fadd.s fa4, fa4, fa1; frflags a0)
    /* Operations right after one another in a run, 1 + 2^-53 a tie: under ties-away as the
       current mode every one of them goes to the emulation, the second and third too. */
    TEST_CASE(52, a0, 1, FLOAD64(fa0, 0x3ff00000, 0); FLOAD64(fa1, 0x3ca00000, 0); fsrmi 4; CLEAR_FLAGS; fadd.d fa2, fa0, fa1; fadd.d fa3, fa0, fa1; fadd.d fa4, fa3, fa1; fsrmi 0; FLOW(a0, fa3))
    TEST_CASE(53, a0, 2, FLOW(a0, fa4))
    TEST_CASE(54, a0, 0x01, frflags a0)
    /* The same run with the host's modes: a NaN result in the middle, then a tie to even. */
    TEST_CASE(55, a0, 0, fcvt.d.w fa5, x0; CLEAR_FLAGS; fadd.d fa2, fa0, fa1, rup; fdiv.d fa6, fa5, fa5; fadd.d fa3, fa0, fa1; fadd.d fa4, fa3, fa1, rup; FLOW(a0, fa3))
    TEST_CASE(56, a0, 0x7ff80000, FHIGH(a0, fa6))
    TEST_CASE(57, a0, 1, FLOW(a0, fa4))
    TEST_CASE(58, a0, 0x11, frflags a0)
    /* Ties-away in a loop of such operations, its flags read after the loop. */
    TEST_CASE(59, a0, 3, fsrmi 4; CLEAR_FLAGS; fmv.d fa3, fa0; li t1, 3; 1: fadd.d fa2, fa3, fa1; fadd.d fa3, fa3, fa1; fmul.d fa4, fa2, fa0; addi t1, t1, -1; bnez t1, 1b; fsrmi 0; FLOW(a0, fa3))
    TEST_CASE(60, a0, 0x01, frflags a0)
TEST_END

    .data
    .balign 8
scratch:
    .space 16
