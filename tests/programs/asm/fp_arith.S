/* Edge cases of the FP operations: canonical NaN results (whatever the NaN operands), a
   single that is not NaN-boxed read as the canonical NaN by an arithmetic operation,
   saturating conversions with invalid, fused multiply-add in one rounding, FEQ quiet and FLT
   signalling, and the rounding modes of the instruction and of frm (RMM ties away). */
#include "test.h"

#define FS_FROM(f, v) li t0, v; fmv.w.x f, t0
#define FLOAD64(f, hi, lo) li t0, lo; sw t0, 0(s1); li t0, hi; sw t0, 4(s1); fld f, 0(s1)
#define FHIGH(r, f) fsd f, 0(s1); lw r, 4(s1)
#define FLOW(r, f) fsd f, 0(s1); lw r, 0(s1)
#define CLEAR_FLAGS fsflags x0

TEST_BEGIN
    la s1, scratch
    /* NaN results are canonical: 0/0, inf-inf, and a NaN operand with a payload. */
    TEST_CASE(2, a0, 0x7fc00000, CLEAR_FLAGS; fmv.w.x fa0, x0; fdiv.s fa1, fa0, fa0; fmv.x.w a0, fa1)
    TEST_CASE(3, a0, 0x10, frflags a0)
    TEST_CASE(4, a0, 0x7fc00000, CLEAR_FLAGS; FS_FROM(fa0, 0xffc12345); FS_FROM(fa1, 0x3f800000); fadd.s fa2, fa0, fa1; fmv.x.w a0, fa2)
    TEST_CASE(5, a0, 0, frflags a0)
    TEST_CASE(6, a0, 0x7fc00000, FS_FROM(fa0, 0x7f800001); fmul.s fa2, fa0, fa1; fmv.x.w a0, fa2)
    TEST_CASE(7, a0, 0x10, frflags a0)
    TEST_CASE(8, a0, 0x7ff80000, FLOAD64(fa0, 0xfff00000, 0); FLOAD64(fa1, 0x7ff00000, 0); fadd.d fa2, fa0, fa1; FHIGH(a0, fa2))
    TEST_CASE(9, a0, 0, FLOW(a0, fa2))
    TEST_CASE(10, a0, 0x7ff80000, FLOAD64(fa0, 0x7ff00000, 5); fsqrt.d fa2, fa0; FHIGH(a0, fa2))
    TEST_CASE(11, a0, 0x7fc00000, CLEAR_FLAGS; FS_FROM(fa0, 0xbf800000); fsqrt.s fa2, fa0; fmv.x.w a0, fa2)
    TEST_CASE(12, a0, 0x10, frflags a0)
    /* A double read by a single operation is the canonical NaN; the result is boxed. */
    TEST_CASE(13, a0, 0x7fc00000, CLEAR_FLAGS; FLOAD64(fa0, 0x3ff00000, 0); FS_FROM(fa1, 0x3f800000); fadd.s fa2, fa0, fa1; fmv.x.w a0, fa2)
    TEST_CASE(14, a0, 0, frflags a0)
    TEST_CASE(15, a0, 0xffffffffffffffff, FS_FROM(fa0, 0x3f800000); fadd.s fa2, fa0, fa1; FHIGH(a0, fa2))
    TEST_CASE(16, a0, 0x40000000, FLOW(a0, fa2))
    /* Conversions saturate and raise invalid. */
    TEST_CASE(17, a0, 0x7fffffff, CLEAR_FLAGS; FS_FROM(fa0, 0x7fc00000); fcvt.w.s a0, fa0, rtz)
    TEST_CASE(18, a0, 0x10, frflags a0)
    TEST_CASE(19, a0, 0xffffffff80000000, FS_FROM(fa0, 0xff800000); fcvt.w.s a0, fa0, rtz)
    TEST_CASE(20, a0, 0x7fffffff, FS_FROM(fa0, 0x4f000000); fcvt.w.s a0, fa0, rtz)
    TEST_CASE(21, a0, 0, FS_FROM(fa0, 0xbf800000); fcvt.wu.s a0, fa0, rtz)
    TEST_CASE(22, a0, 0xffffffffffffffff, FS_FROM(fa0, 0x7fc00000); fcvt.wu.s a0, fa0, rtz)
    TEST_CASE(23, a0, 0xffffffffffffffff, FS_FROM(fa0, 0x4f800000); fcvt.wu.s a0, fa0, rtz)
    /* -0.5 to unsigned rounds to 0: inexact, not invalid. */
    TEST_CASE(24, a0, 0, CLEAR_FLAGS; FS_FROM(fa0, 0xbf000000); fcvt.wu.s a0, fa0, rtz)
    TEST_CASE(25, a0, 0x01, frflags a0)
#if XLEN == 64
    TEST_CASE(26, a0, 0x7fffffffffffffff, FLOAD64(fa0, 0x7ff80000, 0); fcvt.l.d a0, fa0, rtz)
    TEST_CASE(27, a0, 0x8000000000000000, FLOAD64(fa0, 0xc3e00000, 1); fcvt.l.d a0, fa0, rtz)
    TEST_CASE(28, a0, 0, FLOAD64(fa0, 0xbff00000, 0); fcvt.lu.d a0, fa0, rtz)
    TEST_CASE(29, a0, 0xffffffffffffffff, FLOAD64(fa0, 0x7ff00000, 0); fcvt.lu.d a0, fa0, rtz)
#endif
    /* Rounding of 2.5 and -2.5 in each mode, by the instruction and by frm. */
    TEST_CASE(30, a0, 2, FS_FROM(fa0, 0x40200000); fcvt.w.s a0, fa0, rne)
    TEST_CASE(31, a0, 3, fcvt.w.s a0, fa0, rmm)
    TEST_CASE(32, a0, 2, fcvt.w.s a0, fa0, rdn)
    TEST_CASE(33, a0, 3, fcvt.w.s a0, fa0, rup)
    TEST_CASE(34, a0, 0xfffffffffffffffd, FS_FROM(fa0, 0xc0200000); fcvt.w.s a0, fa0, rmm)
    TEST_CASE(35, a0, 0xfffffffffffffffd, fcvt.w.s a0, fa0, rdn)
    TEST_CASE(36, a0, 0xfffffffffffffffe, fcvt.w.s a0, fa0, rtz)
    TEST_CASE(37, a0, 0xfffffffffffffffd, fsrmi 4; fcvt.w.s a0, fa0)
    TEST_CASE(38, a0, 0xfffffffffffffffe, fsrmi 3; fcvt.w.s a0, fa0)
    TEST_CASE(39, a0, 0xfffffffffffffffe, fsrmi 0; fcvt.w.s a0, fa0)
    /* 1/3 rounds differently up and down. */
    TEST_CASE(40, a0, 0x3eaaaaab, FS_FROM(fa0, 0x3f800000); FS_FROM(fa1, 0x40400000); fsrmi 3; fdiv.s fa2, fa0, fa1; fmv.x.w a0, fa2)
    TEST_CASE(41, a0, 0x3eaaaaaa, fsrmi 2; fdiv.s fa2, fa0, fa1; fmv.x.w a0, fa2)
    TEST_CASE(42, a0, 0x3eaaaaaa, fdiv.s fa2, fa0, fa1, rtz; fmv.x.w a0, fa2)
    TEST_CASE(43, a0, 0x3eaaaaab, fsrmi 0; fdiv.s fa2, fa0, fa1; fmv.x.w a0, fa2)
    /* Fused multiply-add: (1+2^-23)(1-2^-23) - 1 = -2^-46 exactly. */
    TEST_CASE(44, a0, 0xffffffffa8800000, FS_FROM(fa0, 0x3f800001); FS_FROM(fa1, 0x3f7ffffe); FS_FROM(fa2, 0x3f800000); fmsub.s fa3, fa0, fa1, fa2; fmv.x.w a0, fa3)
    TEST_CASE(45, a0, 0x28800000, FS_FROM(fa4, 0xbf800000); fnmadd.s fa3, fa0, fa1, fa4; fmv.x.w a0, fa3)
    TEST_CASE(46, a0, 0x28800000, fnmsub.s fa3, fa0, fa1, fa2; fmv.x.w a0, fa3)
    /* FEQ is quiet, FLT and FLE signal on any NaN. */
    TEST_CASE(47, a0, 0, CLEAR_FLAGS; FS_FROM(fa0, 0x7fc00000); feq.s a0, fa0, fa0)
    TEST_CASE(48, a0, 0, frflags a0)
    TEST_CASE(49, a0, 0, flt.s a0, fa0, fa1)
    TEST_CASE(50, a0, 0x10, frflags a0)
    TEST_CASE(51, a0, 1, CLEAR_FLAGS; FS_FROM(fa0, 0x80000000); fmv.w.x fa1, x0; fle.s a0, fa0, fa1)
    TEST_CASE(52, a0, 0, flt.s a0, fa0, fa1)
    TEST_CASE(53, a0, 1, feq.s a0, fa0, fa1)
    /* fcvt.s.d rounds (and overflows to infinity); fcvt.d.s is exact. */
    TEST_CASE(54, a0, 0x7f800000, CLEAR_FLAGS; FLOAD64(fa0, 0x47f00000, 0); fcvt.s.d fa1, fa0; fmv.x.w a0, fa1)
    TEST_CASE(55, a0, 0x05, frflags a0)
    TEST_CASE(56, a0, 0x3ff00000, FS_FROM(fa0, 0x3f800000); fcvt.d.s fa1, fa0; FHIGH(a0, fa1))
    TEST_CASE(57, a0, 0x7ff80000, FLOAD64(fa0, 0x7ff00000, 1); fcvt.s.d fa1, fa0; fcvt.d.s fa2, fa1; FHIGH(a0, fa2))
    TEST_CASE(58, a0, 0x4f000000, li a1, 0x7fffffff; fcvt.s.w fa0, a1; fmv.x.w a0, fa0)
    TEST_CASE(59, a0, 0x4f800000, li a1, -1; fcvt.s.wu fa0, a1; fmv.x.w a0, fa0)
    /* Underflow after rounding: the smallest normal from a tiny product that rounds up. */
    TEST_CASE(60, a0, 0x03, CLEAR_FLAGS; FS_FROM(fa0, 0x00800001); FS_FROM(fa1, 0x3f000000); fmul.s fa2, fa0, fa1; frflags a0)
TEST_END

    .data
    .balign 8
scratch:
    .space 16
