/* Register values a block sets and later code of the same block tests: the NaN-boxing of a
   single-precision operand whose upper half a result earlier in the block set (or a wider write
   since made other than all ones), before and after FMIN/FMAX, whose expansions join at labels;
   a register given 0 on one way through a store-conditional and 1 on the other, then ORed and
   ANDed with constants after the two ways join; a single boxed before a loop that the loop's
   body unboxes on every way back; operands the block boxed read while the other operand's test
   stays, in and out of loops; FMIN and FMAX whose result register is an operand. */
#include "test.h"

#define FS_FROM(f, v) li t0, v; fmv.w.x f, t0
/* An unboxed 64-bit pattern in f (its upper half not all ones). */
#define FLOAD64(f, hi, lo) li t0, lo; sw t0, 0(s1); li t0, hi; sw t0, 4(s1); fld f, 0(s1)

TEST_BEGIN
    la s1, scratch
    /* A single result of the block read as an operand, twice. */
    TEST_CASE(2, a0, 0x41100000, FS_FROM(fa0, 0x3f800000); FS_FROM(fa1, 0x40000000); fadd.s fa2, fa0, fa1; fmul.s fa3, fa2, fa2; fmv.x.w a0, fa3)
    /* Operands a block before boxed. */
    TEST_CASE(3, a0, 0x41200000, fadd.s fa4, fa3, fa0; fmv.x.w a0, fa4)
    /* Not boxed: the canonical NaN, also after a boxed result of the same register in the block
       was overwritten by a double result, a load and a move from an integer register. */
    TEST_CASE(4, a0, 0x7fc00000, FLOAD64(fa5, 0x12345678, 0x40400000); fadd.s fa6, fa5, fa0; fmv.x.w a0, fa6)
    TEST_CASE(5, a0, 0x7fc00000, fadd.s fa5, fa0, fa0; fadd.d fa5, fa1, fa1; fadd.s fa6, fa5, fa0; fmv.x.w a0, fa6)
    TEST_CASE(6, a0, 0x7fc00000, fadd.s fa5, fa0, fa0; fld fa5, 0(s1); fadd.s fa6, fa5, fa0; fmv.x.w a0, fa6)
    TEST_CASE(7, a0, 0x40000000, fadd.s fa5, fa0, fa0; fsd fa5, 8(s1); fmv.s fa7, fa5; fadd.s fa6, fa7, fa0; fsub.s fa6, fa6, fa0; fmv.x.w a0, fa6)
    TEST_CASE(8, a0, 0x7fc00000, fcvt.s.d fa5, fa1; fcvt.d.s fa5, fa5; fmul.s fa6, fa5, fa0; fmv.x.w a0, fa6)
    /* Singles boxed in the block through FMIN and FMAX, and one that is not: it reads as NaN,
       so that FMIN and FMAX give the other operand, before and after the other expansions. */
    TEST_CASE(9, a0, 0x40400000, fadd.s fa2, fa0, fa1; fmin.s fa3, fa2, fa0; fmax.s fa4, fa3, fa1; fadd.s fa5, fa4, fa3; fmv.x.w a0, fa5)
    TEST_CASE(10, a0, 0x40400000, FLOAD64(fa6, 0x00000000, 0x3f000000); fadd.s fa2, fa0, fa1; fmin.s fa3, fa6, fa2; fmax.s fa4, fa2, fa6; fmin.s fa7, fa6, fa6; fadd.s fa5, fa4, fa7; fmv.x.w a0, fa3)
    TEST_CASE(11, a0, 0x40400000, fmv.x.w a0, fa4)
    TEST_CASE(12, a0, 0x7fc00000, fmv.x.w a0, fa7)
    TEST_CASE(13, a0, 0x7fc00000, fmv.x.w a0, fa5)
    TEST_CASE(14, a0, 0x3f800000, FLOAD64(fa6, 0xfffffffe, 0x3f000000); fmax.s fa2, fa6, fa0; fmv.x.w a0, fa2)
    /* A single compared and converted after a double write to it in the block. */
    TEST_CASE(15, a0, 0, fadd.s fa5, fa0, fa0; fadd.d fa5, fa1, fa1; feq.s a0, fa5, fa5)
    TEST_CASE(16, a0, 1, fadd.s fa5, fa0, fa0; feq.s a0, fa5, fa5)
    TEST_CASE(17, a0, 1, fadd.s fa5, fa0, fa0; fadd.d fa5, fa1, fa1; fcvt.w.s a0, fa5, rtz; addi a0, a0, 1; srli a0, a0, 31)
    /* Store-conditional: 1 where it fails, 0 where it stores, then the ways join. */
    TEST_CASE(18, a0, 1, sc.w a0, t0, (s1); andi a0, a0, 1)
    TEST_CASE(19, a0, 1, lr.w t1, (s1); sc.w a0, t0, (s1); ori a0, a0, 1)
    TEST_CASE(20, a0, 0, sc.w a0, t0, (s1); andi a0, a0, 0)
    TEST_CASE(21, a0, 3, lr.w t1, (s1); sc.w a0, t0, (s1); andi a0, a0, 1; ori a0, a0, 2; ori a0, a0, 1)
    TEST_CASE(22, a0, 2, sc.w a0, t0, (s1); ori a0, a0, 2; andi a0, a0, 2)
    /* Boxed on the way into a loop, unboxed by a load at the end of each pass. */
    TEST_CASE(23, a0, 0x13fc00000, FLOAD64(fa7, 0x00000001, 0x3f800000); li t1, 3; li a0, 0; fadd.s fa5, fa0, fa0; 1: fadd.s fa6, fa5, fa0; fmv.x.w t0, fa6; add a0, a0, t0; fld fa5, 0(s1); addi t1, t1, -1; bnez t1, 1b)
    /* Boxed on the way in, unboxed in the loop's body after its use. */
    TEST_CASE(24, a0, 0x7fc00000, fadd.s fa5, fa0, fa0; li t1, 3; 1: fmv.x.w a0, fa6; fadd.s fa6, fa5, fa0; fadd.d fa5, fa1, fa1; addi t1, t1, -1; bnez t1, 1b; fmv.x.w a0, fa6)
    /* An operand the block boxed read from its register while the other operand, from outside
       the block, is still tested (fs2 boxed, fs3 not: the canonical NaN); in a division, so
       that the operands' order shows. */
    TEST_CASE(25, a0, 0x40000000, FS_FROM(fs2, 0x40000000); FLOAD64(fs3, 0x00000000, 0x40000000); fmv.x.w a0, fs2)
    TEST_CASE(26, a0, 0x3fc00000, fadd.s fa2, fa0, fa1; fdiv.s fa3, fa2, fs2; fmv.x.w a0, fa3)
    TEST_CASE(27, a0, 0x7fc00000, fadd.s fa2, fa0, fa1; fdiv.s fa3, fa2, fs3; fmv.x.w a0, fa3)
    TEST_CASE(28, a0, 0x7fc00000, fadd.s fa2, fa0, fa1; fdiv.s fa3, fs3, fa2; fmv.x.w a0, fa3)
    TEST_CASE(29, a0, 0x7fc00000, fdiv.s fa3, fs2, fs3; fmv.x.w a0, fa3)
    TEST_CASE(30, a0, 0x3f800000, fdiv.s fa3, fs2, fs2; fmv.x.w a0, fa3)
    /* The same in loops: the divisor boxed before the loop and kept, unboxed by a load at the end
       of the first pass, and unboxed before the loop and boxed at the end of the first pass. */
    TEST_CASE(31, a0, 0xbf400000, li t1, 3; li a0, 0; 1: fadd.s fa2, fa0, fa1; fdiv.s fa3, fa2, fs2; fmv.x.w t0, fa3; add a0, a0, t0; addi t1, t1, -1; bnez t1, 1b)
    TEST_CASE(32, a0, 0x13f400000, fmv.s fs4, fs2; li t1, 3; li a0, 0; 1: fadd.s fa2, fa0, fa1; fdiv.s fa3, fa2, fs4; fmv.x.w t0, fa3; add a0, a0, t0; fld fs4, 0(s1); addi t1, t1, -1; bnez t1, 1b)
    TEST_CASE(33, a0, 0xff400000, fmv.d fs5, fs3; li t1, 3; li a0, 0; 1: fadd.s fa2, fa0, fa1; fdiv.s fa3, fa2, fs5; fmv.x.w t0, fa3; add a0, a0, t0; fmv.s fs5, fs2; addi t1, t1, -1; bnez t1, 1b)
    /* FMIN and FMAX whose result register is also an operand, on each of their ways: singles
       (read from their copies, so the ways write the result register itself) and doubles
       (through a temporary); ordered operands, a NaN, zeros of both signs, an unboxed single. */
    TEST_CASE(34, a0, 0x40000000, FS_FROM(fa2, 0x7fc00001); FS_FROM(fa1, 0x40000000); fmin.s fa2, fa2, fa1; fmv.x.w a0, fa2)
    TEST_CASE(35, a0, 0xffffffff80000000, FS_FROM(fa2, 0); FS_FROM(fa1, 0x80000000); fmin.s fa2, fa2, fa1; fmv.x.w a0, fa2)
    TEST_CASE(36, a0, 0, FS_FROM(fa1, 0); FS_FROM(fa2, 0x80000000); fmax.s fa1, fa2, fa1; fmv.x.w a0, fa1)
    TEST_CASE(37, a0, 0x3f800000, FS_FROM(fa2, 0x3f800000); FS_FROM(fa1, 0x40000000); fmin.s fa2, fa2, fa1; fmv.x.w a0, fa2)
    TEST_CASE(38, a0, 0x7fc00000, FLOAD64(fa2, 0, 0x3f800000); fmax.s fa2, fa2, fa2; fmv.x.w a0, fa2)
    TEST_CASE(39, a0, 0xffffffffffffffff, fsd fa2, 8(s1); lw a0, 12(s1))
    TEST_CASE(40, a0, 0x3ff00000, FLOAD64(fa2, 0x7ff00000, 1); FLOAD64(fa1, 0x3ff00000, 0); fmin.d fa2, fa2, fa1; fsd fa2, 8(s1); lw a0, 12(s1))
    TEST_CASE(41, a0, 0x3ff00000, FLOAD64(fa2, 0x3fe00000, 0); fmax.d fa1, fa2, fa1; fsd fa1, 8(s1); lw a0, 12(s1))
    TEST_CASE(42, a0, 0x3fe00000, fmin.d fa1, fa2, fa1; fsd fa1, 8(s1); lw a0, 12(s1))
    TEST_CASE(43, a0, 0x3fe00000, FLOAD64(fa1, 0x7ff80000, 0); fmin.d fa2, fa2, fa1; fsd fa2, 8(s1); lw a0, 12(s1))
    TEST_CASE(44, a0, 0x3fe00000, FLOAD64(fa2, 0x7ff80000, 0); FLOAD64(fa1, 0x3fe00000, 0); fmax.d fa1, fa2, fa1; fsd fa1, 8(s1); lw a0, 12(s1))
TEST_END

    .data
    .balign 8
scratch:
    .space 16
