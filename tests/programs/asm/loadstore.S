/* Loads and stores of every width and sign, offsets either side of the base, little-endian
   byte order, and stores followed by loads of other widths. */
#include "test.h"

#if XLEN == 64
#define LWU lwu
#else
#define LWU lw
#endif

TEST_BEGIN
    TEST_LOAD(2, lb, 0xffffffffffffffff, 0, bytes)
    TEST_LOAD(3, lb, 0x0000000000000000, 1, bytes)
    TEST_LOAD(4, lb, 0xfffffffffffffff0, 2, bytes)
    TEST_LOAD(5, lb, 0x000000000000000f, 3, bytes)
    TEST_LOAD(6, lbu, 0x00000000000000ff, 0, bytes)
    TEST_LOAD(7, lbu, 0x00000000000000f0, 2, bytes)
    TEST_LOAD(8, lb, 0xffffffffffffffff, -3, bytes + 3)
    TEST_LOAD(9, lbu, 0x000000000000000f, -1, bytes + 4)
    TEST_LOAD(10, lh, 0x00000000000000ff, 0, halves)
    TEST_LOAD(11, lh, 0xffffffffffffff00, 2, halves)
    TEST_LOAD(12, lh, 0x0000000000000ff0, 4, halves)
    TEST_LOAD(13, lh, 0xfffffffffffff00f, 6, halves)
    TEST_LOAD(14, lhu, 0x000000000000ff00, 2, halves)
    TEST_LOAD(15, lhu, 0x000000000000f00f, -2, halves + 8)
    TEST_LOAD(16, lw, 0x0000000000ff00ff, 0, words)
    TEST_LOAD(17, lw, 0xffffffffff00ff00, 4, words)
    TEST_LOAD(18, lw, 0x000000000ff00ff0, 8, words)
    TEST_LOAD(19, lw, 0xfffffffff00ff00f, -4, words + 16)
    /* Byte order: the least significant byte is at the lowest address. */
    TEST_LOAD(20, lbu, 0x0000000000000078, 0, order)
    TEST_LOAD(21, lbu, 0x0000000000000012, 3, order)
    TEST_LOAD(22, lhu, 0x0000000000001234, 2, order)

    TEST_STORE_LOAD(23, lb, sb, 0xffffffffffffffaa, 0, scratch)
    TEST_STORE_LOAD(24, lb, sb, 0x0000000000000000, 1, scratch)
    TEST_STORE_LOAD(25, lh, sh, 0xffffffffffffaa00, 2, scratch)
    TEST_STORE_LOAD(26, lh, sh, 0x000000000000000a, 6, scratch)
    TEST_STORE_LOAD(27, lw, sw, 0xffffffffaa00aa00, 8, scratch)
    TEST_STORE_LOAD(28, lw, sw, 0x000000000aa00aa0, -4, scratch + 16)
    /* A narrow store writes only its own bytes. */
    TEST_CASE(29, a0, 0x00000000aabb1122,
              la a1, scratch; li a2, 0xaabbccdd; sw a2, 0(a1); li a2, 0x1122; sh a2, 0(a1); LWU a0, 0(a1))
    TEST_CASE(30, a0, 0x0000000000000077,
              la a1, scratch; li a2, 0x12345677; sw a2, 0(a1); lbu a0, 0(a1))
    /* A store of x0, and a load into the base register. */
    TEST_CASE(31, a0, 0, la a1, scratch; li a0, -1; sw a0, 0(a1); sw x0, 0(a1); lw a0, 0(a1))
    TEST_CASE(32, a1, 0x0000000000ff00ff, la a1, words; lw a1, 0(a1))
    /* A load into x0 reads memory but changes nothing. */
    TEST_CASE(33, x0, 0, la a1, words; lw x0, 0(a1))

#if XLEN == 64
    TEST_LOAD(40, lwu, 0x00000000ff00ff00, 4, words)
    TEST_LOAD(41, lwu, 0x00000000f00ff00f, 12, words)
    TEST_LOAD(42, ld, 0x00ff00ff00ff00ff, 0, doubles)
    TEST_LOAD(43, ld, 0xff00ff00ff00ff00, 8, doubles)
    TEST_LOAD(44, ld, 0xf00ff00ff00ff00f, -8, doubles + 32)
    TEST_LOAD(45, ld, 0x1234567812345678, 0, order)
    TEST_STORE_LOAD(46, ld, sd, 0x00aa00aa00aa00aa, 0, scratch)
    TEST_STORE_LOAD(47, ld, sd, 0xaa00aa00aa00aa00, 8, scratch)
    TEST_STORE_LOAD(48, ld, sd, 0x0aa00aa00aa00aa0, -8, scratch + 24)
    TEST_CASE(49, a0, 0xffffffffaa00aa00,
              la a1, scratch; li a2, 0x12345678aa00aa00; sd a2, 0(a1); lw a0, 0(a1))
    TEST_CASE(50, a0, 0x0000000012345678,
              la a1, scratch; li a2, 0x12345678aa00aa00; sd a2, 0(a1); lwu a0, 4(a1))
#endif
TEST_END

    .data
    .balign 8
bytes:  .byte 0xff, 0x00, 0xf0, 0x0f
    .balign 8
halves: .half 0x00ff, 0xff00, 0x0ff0, 0xf00f
    .balign 8
words:  .word 0x00ff00ff, 0xff00ff00, 0x0ff00ff0, 0xf00ff00f
    .balign 8
doubles: .dword 0x00ff00ff00ff00ff, 0xff00ff00ff00ff00, 0x0ff00ff00ff00ff0, 0xf00ff00ff00ff00f
order:  .word 0x12345678, 0x12345678
    .balign 8
scratch: .fill 32, 1, 0
