/* F and D without arithmetic: NaN boxing of singles in D registers, loads and stores (also
   compressed), moves between the register files, sign injection, FMIN/FMAX (minimumNumber and
   maximumNumber: -0 below +0, a signalling NaN raises invalid) and FCLASS. */
#include "test.h"

/* Loads a 64-bit pattern into FP register f from memory. */
#define FLOAD64(f, hi, lo) li t0, lo; sw t0, 0(s1); li t0, hi; sw t0, 4(s1); fld f, 0(s1)
/* The upper and lower halves of FP register f, through memory. */
#define FHIGH(r, f) fsd f, 0(s1); lw r, 4(s1)
#define FLOW(r, f) fsd f, 0(s1); lw r, 0(s1)
#define FS_FROM(f, v) li t0, v; fmv.w.x f, t0
#define CLEAR_FLAGS fsflags x0

TEST_BEGIN
    la s1, scratch
    /* A single written by fmv.w.x or flw is NaN-boxed. */
    TEST_CASE(2, a0, 0xffffffffffffffff, FS_FROM(fa0, 0x3f800000); FHIGH(a0, fa0))
    TEST_CASE(3, a0, 0x3f800000, FLOW(a0, fa0))
    TEST_CASE(4, a0, 0xffffffffffffffff, li t0, 0x12345678; sw t0, 8(s1); flw fa1, 8(s1); FHIGH(a0, fa1))
    /* A double read as a single is the canonical NaN: by sign injection, FMIN and FCLASS. */
    TEST_CASE(5, a0, 0x7fc00000, FLOAD64(fa2, 0x3ff00000, 0); fmv.s fa3, fa2; fmv.x.w a0, fa3)
    TEST_CASE(6, a0, 0xffffffffffc00000, fneg.s fa3, fa2; fmv.x.w a0, fa3)
    TEST_CASE(7, a0, 0x200, fclass.s a0, fa2)
    TEST_CASE(8, a0, 0x3f800000, FS_FROM(fa4, 0x3f800000); fmin.s fa3, fa2, fa4; fmv.x.w a0, fa3)
    /* fmv.x.w copies the low half whatever the upper, sign-extended. */
    TEST_CASE(9, a0, 0x0, fmv.x.w a0, fa2)
    TEST_CASE(10, a0, 0xffffffff80000000, FS_FROM(fa0, 0x80000000); fmv.x.w a0, fa0)
    /* fsw stores the low half as it is. */
    TEST_CASE(11, a0, 0x55667788, FLOAD64(fa5, 0x11223344, 0x55667788); fsw fa5, 8(s1); lw a0, 8(s1))
    TEST_CASE(12, a0, 0x11223344, fsd fa5, 8(s1); lw a0, 12(s1))
    /* Sign injection passes NaN payloads and raises nothing. */
    TEST_CASE(13, a0, 0xffffffffff800001, CLEAR_FLAGS; FS_FROM(fa0, 0x7f800001); fneg.s fa1, fa0; fmv.x.w a0, fa1)
    TEST_CASE(14, a0, 0, frflags a0)
    TEST_CASE(15, a0, 0x7f800001, FS_FROM(fa2, 0x80000000); fsgnjx.s fa3, fa1, fa2; fmv.x.w a0, fa3)
    TEST_CASE(16, a0, 0x3f800000, FS_FROM(fa2, 0xbf800000); FS_FROM(fa4, 0x00000001); fsgnj.s fa3, fa2, fa4; fmv.x.w a0, fa3)
    TEST_CASE(17, a0, 0xffffffffbf800000, fsgnjn.s fa3, fa3, fa4; fmv.x.w a0, fa3)
    TEST_CASE(18, a0, 0x3ff00000, FLOAD64(fa0, 0xbff00000, 0); fabs.d fa1, fa0; FHIGH(a0, fa1))
    /* FMIN/FMAX: -0 < +0 in either order; a quiet NaN yields the other operand without a flag. */
    TEST_CASE(19, a0, 0xffffffff80000000, FS_FROM(fa0, 0x80000000); FS_FROM(fa1, 0); fmin.s fa2, fa1, fa0; fmv.x.w a0, fa2)
    TEST_CASE(20, a0, 0, fmax.s fa2, fa0, fa1; fmv.x.w a0, fa2)
    TEST_CASE(21, a0, 0xffffffff80000000, fmin.s fa2, fa0, fa1; fmv.x.w a0, fa2)
    TEST_CASE(22, a0, 0x40000000, CLEAR_FLAGS; FS_FROM(fa0, 0x7fc00001); FS_FROM(fa1, 0x40000000); fmax.s fa2, fa0, fa1; fmv.x.w a0, fa2)
    TEST_CASE(23, a0, 0, frflags a0)
    /* A signalling NaN operand: the other operand, and invalid. */
    TEST_CASE(24, a0, 0x40000000, FS_FROM(fa0, 0x7f800001); fmin.s fa2, fa1, fa0; fmv.x.w a0, fa2)
    TEST_CASE(25, a0, 0x10, frflags a0)
    /* Two NaNs: the canonical NaN. */
    TEST_CASE(26, a0, 0x7fc00000, FS_FROM(fa1, 0xffc00005); fmax.s fa2, fa1, fa0; fmv.x.w a0, fa2)
    TEST_CASE(27, a0, 0x7ff80000, FLOAD64(fa0, 0x7ff00000, 1); fmin.d fa2, fa0, fa0; FHIGH(a0, fa2))
    TEST_CASE(28, a0, 0xffffffff80000000, FLOAD64(fa0, 0x80000000, 0); FLOAD64(fa1, 0, 0); fmin.d fa2, fa1, fa0; FHIGH(a0, fa2))
    TEST_CASE(29, a0, 0xffffffffc0000000, FLOAD64(fa0, 0xc0000000, 0); FLOAD64(fa1, 0xbff00000, 0); fmin.d fa2, fa1, fa0; FHIGH(a0, fa2))
    TEST_CASE(30, a0, 0xffffffffbff00000, fmax.d fa2, fa1, fa0; FHIGH(a0, fa2))
    /* FCLASS of each class, single and double. */
    TEST_CASE(31, a0, 0x001, FS_FROM(fa0, 0xff800000); fclass.s a0, fa0)
    TEST_CASE(32, a0, 0x002, FS_FROM(fa0, 0xbf800000); fclass.s a0, fa0)
    TEST_CASE(33, a0, 0x004, FS_FROM(fa0, 0x80000001); fclass.s a0, fa0)
    TEST_CASE(34, a0, 0x008, FS_FROM(fa0, 0x80000000); fclass.s a0, fa0)
    TEST_CASE(35, a0, 0x010, FS_FROM(fa0, 0x00000000); fclass.s a0, fa0)
    TEST_CASE(36, a0, 0x020, FS_FROM(fa0, 0x007fffff); fclass.s a0, fa0)
    TEST_CASE(37, a0, 0x040, FS_FROM(fa0, 0x3f800000); fclass.s a0, fa0)
    TEST_CASE(38, a0, 0x080, FS_FROM(fa0, 0x7f800000); fclass.s a0, fa0)
    TEST_CASE(39, a0, 0x100, FS_FROM(fa0, 0x7f800001); fclass.s a0, fa0)
    TEST_CASE(40, a0, 0x200, FS_FROM(fa0, 0x7fc00000); fclass.s a0, fa0)
    TEST_CASE(41, a0, 0x100, FLOAD64(fa0, 0x7ff40000, 0); fclass.d a0, fa0)
    TEST_CASE(42, a0, 0x004, FLOAD64(fa0, 0x80000000, 1); fclass.d a0, fa0)
    TEST_CASE(43, a0, 0x001, FLOAD64(fa0, 0xfff00000, 0); fclass.d a0, fa0)
    /* Compressed FP loads and stores through sp. */
    TEST_CASE(44, a0, 0x3ff00000, addi sp, sp, -16; FLOAD64(fs0, 0x3ff00000, 0); c.fsdsp fs0, 8(sp); c.fldsp fs1, 8(sp); addi sp, sp, 16; FHIGH(a0, fs1))
    TEST_CASE(45, a0, 0x7, mv a1, s1; FLOAD64(fs0, 0x7, 0x5); c.fsd fs0, 16(a1); c.fld fa5, 16(a1); FHIGH(a0, fa5))
#if XLEN == 32
    TEST_CASE(46, a0, 0xffffffffffffffff, li t0, 0x3f800000; sw t0, 8(s1); mv a1, s1; c.flw fa4, 8(a1); FHIGH(a0, fa4))
    TEST_CASE(47, a0, 0x3f800000, c.fsw fa4, 24(a1); lw a0, 24(a1))
#else
    TEST_CASE(46, a0, 0x123456789abcdef0, li a1, 0x123456789abcdef0; fmv.d.x fa0, a1; fmv.x.d a0, fa0)
    TEST_CASE(47, a0, 0, fmv.d.x fa0, x0; fmv.x.d a0, fa0)
#endif
    /* frm and fflags through fcsr. */
    TEST_CASE(48, a0, 0x10, csrr a0, fflags)
    TEST_CASE(49, a0, 0x90, fsrmi 4; frcsr a0)
    TEST_CASE(50, a0, 0, fscsr x0; frcsr a0)
TEST_END

    .data
    .balign 8
scratch:
    .space 32
