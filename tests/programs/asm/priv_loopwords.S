/* Word sums carried by host loops that run a check-free copy of their body: lw, mulw, addw as
   in a dot product of words, whose results wrap past 2^31 and 2^32. The copy extends a word
   result only where it leaves when the body reads no more of its register than the low word, so
   every way out must leave the register sign-extended: the loop's end, the ends of time slices
   inside a run of passes, and a fault of the checked body after runs of the copy. A body that
   reads a word sum whole (a 64-bit add) must extend it in every iteration. Expected values come
   from a model of the same arithmetic outside the product. */
#include "trap.h"

    .option norelax

#define N 16
#define PASSES 3000
#define LONGPASSES 500
#define STRIDE 256

/* a3 += row[k] * column[k] in words while a1 steps from the row's start to a5. */
#define WDOT(after)           \
1:  lw a4, 0(a1);             \
2:  lw t3, 0(a2);             \
    addi a1, a1, 4;           \
    addi a2, a2, STRIDE;      \
    mulw t3, t3, a4;          \
    addw a3, a3, t3;          \
    bne a1, a5, 1b;           \
after:

/* The same with a shifted product subtracted from a7 and the word sum added whole to a6. */
#define WMIX                  \
1:  lw a4, 0(a1);             \
    lw t3, 0(a2);             \
    addi a1, a1, 4;           \
    addi a2, a2, STRIDE;      \
    mulw t3, t3, a4;          \
    slliw t1, t3, 3;          \
    addw a3, a3, t3;          \
    subw a7, a7, t1;          \
    add a6, a6, a3;           \
    bne a1, a5, 1b

#define EXPECT(reg, value)    \
    li t2, value;             \
    bne reg, t2, fail

TEST_BEGIN
    TRAP_INIT

    /* Many passes, the sum carried from one to the next: time slices end inside runs. */
    li TESTNUM, 2
    li s3, PASSES
    li a3, 0x40000000
7:  la a1, row
    la a2, column
    la a5, row + 4 * N
    WDOT(3)
    addi s3, s3, -1
    bnez s3, 7b
    EXPECT(a3, -1301218656)
    EXPECT(t3, -1773651112)
    EXPECT(a4, 0xffffffffe49ae0f7)
    la t2, row + 4 * N
    bne a1, t2, fail
    la t2, column + STRIDE * N
    bne a2, t2, fail

    /* A body that reads its word sum whole. */
    li TESTNUM, 3
    li s3, LONGPASSES
    li a3, 0
    li a6, 0
    li a7, 0
7:  la a1, row
    la a2, column
    la a5, row + 4 * N
    WMIX
    addi s3, s3, -1
    bnez s3, 7b
    EXPECT(a3, -1827482512)
    EXPECT(a6, -8676250048)
    EXPECT(a7, 1734958208)
    EXPECT(t3, -1773651112)
    EXPECT(t1, -1304307008)

    /* One run that ends at the fifth step, the sum wrapping past 2^31. */
    li TESTNUM, 4
    la a1, row
    la a2, column
    la a5, row + 20
    li a3, 0x7ffffff0
    WDOT(4)
    EXPECT(a3, 1320377468)
    EXPECT(t3, -1889149784)

    /* The column again in the top N rows of the bus: runs over it run the copy. */
    li TESTNUM, 5
    li s2, -N * STRIDE
    li t0, 1
    slli t0, t0, 32
    add s2, s2, t0
    mv t1, s2
    la t0, column
    li t2, 0
8:  lw t4, 0(t0)
    sw t4, 0(t1)
    addi t0, t0, STRIDE
    addi t1, t1, STRIDE
    addi t2, t2, 1
    li t4, N
    bne t2, t4, 8b
    /* The last run starts three rows below the top and traps at its fourth column load, the
       word sum negative. */
    call trapClear
    li t0, (N - 3) * STRIDE
    add s4, s2, t0
    RESUME_AT(5f)
    li s3, PASSES / 10 + 1
    li a3, 0x40000000
7:  la a1, row
    mv a2, s2
    li t0, 1
    bne s3, t0, 6f
    mv a2, s4
6:  la a5, row + 4 * N
    WDOT(3)
    addi s3, s3, -1
    bnez s3, 7b
    j fail
5:  CHECK_RECORD(machineRecord, REC_COUNT, 1)
    CHECK_RECORD(machineRecord, REC_CAUSE, 5)
    CHECK_RECORD_LABEL(machineRecord, REC_EPC, 2b)
    la t1, machineRecord
    LREG t1, REC_TVAL(t1)
    li t2, 1
    slli t2, t2, 32
    bne t1, t2, fail
    bne a2, t2, fail
    EXPECT(a3, -1642731965)
    EXPECT(t3, -356819632)
    EXPECT(a4, 2046897227)
    la t2, row + 12
    bne a1, t2, fail
TEST_END
TRAP_HANDLERS

    .data
    .balign 64
row:
    .word 0x9f5abf20, 0x3d9238d9, 0xdbc9b292, 0x7a012c4b, 0x1838a604, 0xb6701fbd, 0x54a79976, 0xf2df132f, 0x91168ce8, 0x2f4e06a1, 0xcd85805a, 0x6bbcfa13, 0x9f473cc, 0xa82bed85, 0x4663673e, 0xe49ae0f7
    .balign 256
column:
    .word 0x7f4a7c15
    .fill STRIDE / 4 - 1, 4, 0
    .word 0x864a871a
    .fill STRIDE / 4 - 1, 4, 0
    .word 0x8d4a921f
    .fill STRIDE / 4 - 1, 4, 0
    .word 0x944a9d24
    .fill STRIDE / 4 - 1, 4, 0
    .word 0x9b4aa82a
    .fill STRIDE / 4 - 1, 4, 0
    .word 0xa24ab32e
    .fill STRIDE / 4 - 1, 4, 0
    .word 0xa94abe33
    .fill STRIDE / 4 - 1, 4, 0
    .word 0xb04ac938
    .fill STRIDE / 4 - 1, 4, 0
    .word 0xb74ad43d
    .fill STRIDE / 4 - 1, 4, 0
    .word 0xbe4adf42
    .fill STRIDE / 4 - 1, 4, 0
    .word 0xc54aea47
    .fill STRIDE / 4 - 1, 4, 0
    .word 0xcc4af54c
    .fill STRIDE / 4 - 1, 4, 0
    .word 0xd34b0051
    .fill STRIDE / 4 - 1, 4, 0
    .word 0xda4b0b56
    .fill STRIDE / 4 - 1, 4, 0
    .word 0xe14b165b
    .fill STRIDE / 4 - 1, 4, 0
    .word 0xe84b2168
    .fill STRIDE / 4 - 1, 4, 0
