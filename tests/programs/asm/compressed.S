/* The C extension, each compressed instruction written out explicitly, so that what runs is
   the 16-bit form and its expansion is what is checked. */
#include "test.h"

    .option rvc

TEST_BEGIN
    TEST_CASE(2, a0, 0x1f, li a0, 0; c.addi a0, 31)
    TEST_CASE(3, a0, -32, li a0, 0; c.addi a0, -32)
    TEST_CASE(4, a0, -5, c.li a0, -5)
    TEST_CASE(5, a0, 31, c.li a0, 31)
    TEST_CASE(6, a0, 0x1f000, c.lui a0, 0x1f)
    TEST_CASE(7, a0, 0xfffffffffffe0000, c.lui a0, 0xfffe0)
    TEST_CASE(8, a0, 0, mv a1, sp; c.addi16sp sp, 496; c.addi16sp sp, -512; c.addi16sp sp, 16; sub a0, sp, a1)
    TEST_CASE(9, a0, 1020, c.addi4spn a0, sp, 1020; sub a0, a0, sp)
    TEST_CASE(10, a0, 4, c.addi4spn a0, sp, 4; sub a0, a0, sp)
    TEST_CASE(11, a0, 0x3c0, li a0, 0xf; c.slli a0, 6)
    TEST_CASE(12, a0, 0x1, li a0, 0x80; c.srli a0, 7)
    TEST_CASE(13, a0, -1, li a0, -128; c.srai a0, 7)
    TEST_CASE(14, a0, 0x1f, li a0, -1; c.andi a0, 31)
    TEST_CASE(15, a0, -32, li a0, -1; c.andi a0, -32)
    TEST_CASE(16, a0, 77, li a1, 77; c.mv a0, a1)
    TEST_CASE(17, a0, 10, li a0, 3; li a1, 7; c.add a0, a1)
    TEST_CASE(18, a0, -4, li a0, 3; li a1, 7; c.sub a0, a1)
    TEST_CASE(19, a0, 0xff0, li a0, 0xf0f; li a1, 0x0ff; c.xor a0, a1)
    TEST_CASE(20, a0, 0xfff, li a0, 0xf0f; li a1, 0x0ff; c.or a0, a1)
    TEST_CASE(21, a0, 0x00f, li a0, 0xf0f; li a1, 0x0ff; c.and a0, a1)
    TEST_CASE(22, a0, 0x12345678, la a1, cdata; c.lw a0, 0(a1))
    TEST_CASE(23, a0, 0xffffffff9abcdef0, la a1, cdata; c.lw a0, 4(a1))
    TEST_CASE(24, a0, 0x55aa55aa, la a1, cscratch; li a2, 0x55aa55aa; c.sw a2, 124(a1); c.lw a0, 124(a1))
    TEST_CASE(25, a0, 0x13579bdf, addi sp, sp, -256; li a1, 0x13579bdf; c.swsp a1, 252(sp); c.lwsp a0, 252(sp); addi sp, sp, 256)
    TEST_CASE(26, a0, 42, la a1, 1f; li a0, 0; c.jr a1; li a0, 1; 1: addi a0, a0, 42)
    TEST_CASE(27, a0, 0, la a1, 1f; c.jalr a1; 2: j fail; 1: la a2, 2b; sub a0, ra, a2)
    TEST_CASE(28, a0, 5, li a0, 5; c.j 1f; li a0, 6; 1: nop)
    TEST_CASE(29, a0, 0, li a1, 0; li a0, 0; c.beqz a1, 1f; li a0, 1; 1: nop)
    TEST_CASE(30, a0, 1, li a1, 3; li a0, 0; c.beqz a1, 1f; li a0, 1; 1: nop)
    TEST_CASE(31, a0, 0, li a1, 3; li a0, 0; c.bnez a1, 1f; li a0, 1; 1: nop)
    TEST_CASE(32, a0, 1, li a1, 0; li a0, 0; c.bnez a1, 1f; li a0, 1; 1: nop)
    TEST_CASE(33, a0, 7, li a0, 7; c.nop; c.addi a0, 0)
    /* A backward compressed branch: a loop of compressed instructions. */
    TEST_CASE(34, a0, 55, li a0, 0; li a1, 10; 1: c.add a0, a1; c.addi a1, -1; c.bnez a1, 1b)
    /* Instructions of 2 and 4 bytes mixed, so that 4-byte ones start at odd halfwords. */
    TEST_CASE(35, a0, 0x12345, c.li a0, 0; lui a1, 0x12; c.add a0, a1; addi a0, a0, 0x345)

#if XLEN == 64
    TEST_CASE(40, a0, 0xffffffff80000000, li a0, 0x7fffffff; c.addiw a0, 1)
    TEST_CASE(41, a0, 0x0000000000000001, li a0, 0x0000000100000001; c.addiw a0, 0)
    TEST_CASE(42, a0, 0xffffffff80000000, li a0, 0x7fffffff; li a1, 1; c.addw a0, a1)
    TEST_CASE(43, a0, 0x000000007fffffff, li a0, 0xffffffff80000000; li a1, 1; c.subw a0, a1)
    TEST_CASE(44, a0, 0x9abcdef012345678, la a1, cdata; c.ld a0, 0(a1))
    TEST_CASE(45, a0, 0x0123456789abcdef, la a1, cscratch; li a2, 0x0123456789abcdef; c.sd a2, 248(a1); c.ld a0, 248(a1))
    TEST_CASE(46, a0, 0xfedcba9876543210, addi sp, sp, -512; li a1, 0xfedcba9876543210; c.sdsp a1, 504(sp); c.ldsp a0, 504(sp); addi sp, sp, 512)
    TEST_CASE(47, a0, 0x8000000000000000, li a0, 1; c.slli a0, 63)
    TEST_CASE(48, a0, 0x1, li a0, 0x8000000000000000; c.srli a0, 63)
    TEST_CASE(49, a0, 0xffffffffffffffff, li a0, 0x8000000000000000; c.srai a0, 63)
#else
    TEST_CASE(40, a0, 0, la a1, 1f; c.jal 1f; 2: j fail; 1: la a2, 2b; sub a0, ra, a2)
#endif
TEST_END

    .data
    .balign 8
cdata:  .word 0x12345678, 0x9abcdef0
    .balign 8
cscratch: .fill 256, 1, 0
