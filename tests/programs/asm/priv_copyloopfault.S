/* A host loop that runs a check-free copy of its body where its entry finds every load of the
   run within bounds: two loads step through a row (4 bytes) and a column (256 bytes) and the
   loop leaves where the row pointer meets its end. Many passes over data in RAM run the copy and
   cross the ends of time slices. After runs over a column in the top rows of the bus, on RV64 a
   run whose column starts three rows below the top traps at the fourth load of the column with
   the state of the three iterations before it (the entry finds the run's last load beyond the
   bound, and the checked body runs); on RV32 the column wraps from the top of the address space
   to its bottom. A loop with a long body (six loads and some twenty operations) runs its copy
   and must give what the same body with a store, which has no copy, gives: the copy put after
   the loop's end in line put the block's exit too far from its end (an internal abort). */
#include "trap.h"

    .option norelax

#define N 16
#define LONGPASSES 500
#define PASSES 3000
#define STRIDE 256

/* a3 += row[k] + column[k * STRIDE] while a1 steps from the row's start to a5. */
#define DOT(after)            \
1:  lw a4, 0(a1);             \
2:  lw t3, 0(a2);             \
    addi a1, a1, 4;           \
    addi a2, a2, STRIDE;      \
    add t3, t3, a4;           \
    add a3, a3, t3;           \
    bne a1, a5, 1b;           \
after:

/* Six loads through the row and the column, mixed by operations into a3, a6 and a7. extra goes
   in the body (a store there leaves the loop without its copy). */
#define LONGBODY(extra...)    \
1:  lw a4, 0(a1);             \
    lw t3, 0(a2);             \
    lhu t4, 0(a1);            \
    lbu t5, 0(a2);            \
    lh t6, 2(a1);             \
    lb t0, 1(a2);             \
    extra;                    \
    addi a1, a1, 4;           \
    addi a2, a2, STRIDE;      \
    add t3, t3, a4;           \
    xor t4, t4, t5;           \
    slli t1, t3, 3;           \
    add a3, a3, t1;           \
    srli t2, a3, 5;           \
    xor a6, a6, t2;           \
    mul t1, t4, t3;           \
    add a6, a6, t1;           \
    or t2, t6, t0;            \
    and t1, a3, t2;           \
    sub a7, a7, t1;           \
    sra t2, a6, t0;           \
    add a7, a7, t2;           \
    slli t1, a7, 1;           \
    xor a3, a3, t1;           \
    srai t2, t3, 2;           \
    add a6, a6, t2;           \
    addi a7, a7, 7;           \
    add a3, a3, t4;           \
    bne a1, a5, 1b

TEST_BEGIN
    TRAP_INIT

    /* row[k] = k + 1, column[k] = 2k + 1. */
    li TESTNUM, 2
    la t0, row
    la t1, column
    li t2, 0
8:  addi t4, t2, 1
    sw t4, 0(t0)
    slli t4, t2, 1
    addi t4, t4, 1
    sw t4, 0(t1)
    addi t0, t0, 4
    addi t1, t1, STRIDE
    addi t2, t2, 1
    li t4, N
    bne t2, t4, 8b
    li s3, PASSES
    li a3, 0
7:  la a1, row
    la a2, column
    la a5, row + 4 * N
    DOT(3)
    addi s3, s3, -1
    bnez s3, 7b
    li t2, PASSES * (N * (N + 1) / 2 + N * N)
    bne a3, t2, fail
    la t2, row + 4 * N
    bne a1, t2, fail
    la t2, column + STRIDE * N
    bne a2, t2, fail
    li t2, N
    bne a4, t2, fail
    li t2, 2 * N - 1 + N
    bne t3, t2, fail

    /* A run that ends before the row's end: the end is met at the fifth step. */
    li TESTNUM, 3
    la a1, row
    la a2, column
    la a5, row + 20
    li a3, 0
    DOT(4)
    li t2, 15 + 25
    bne a3, t2, fail
    la t2, column + 5 * STRIDE
    bne a2, t2, fail

#if XLEN == 32
    li t0, 100
    sw t0, 0(zero)
    li t0, 200
    sw t0, STRIDE(zero)
#endif
    /* A column in the top N rows of the address space (on RV64, of the bus), column[k] = 2k + 1:
       runs over it run the copy, with the range entry filled for the region at the top. */
    li TESTNUM, 4
    li s2, -N * STRIDE
#if XLEN == 64
    li t0, 1
    slli t0, t0, 32
    add s2, s2, t0
#endif
    mv t1, s2
    li t2, 0
8:  slli t4, t2, 1
    addi t4, t4, 1
    sw t4, 0(t1)
    addi t1, t1, STRIDE
    addi t2, t2, 1
    li t4, N
    bne t2, t4, 8b
    /* The last run over it, from the same code, starts three rows below the top: its last
       rows lie beyond the top. */
    li TESTNUM, 5
    call trapClear
    li t0, (N - 3) * STRIDE
    add s4, s2, t0
#if XLEN == 64
    RESUME_AT(5f)
    la s5, row + 4 * N
#else
    la s5, row + 20
#endif
    li s3, PASSES / 10 + 1
    li a3, 0
7:  la a1, row
    mv a2, s2
    la a5, row + 4 * N
    li t0, 1
    bne s3, t0, 6f
    mv a2, s4
    mv a5, s5
6:  DOT(3)
    addi s3, s3, -1
    bnez s3, 7b
#if XLEN == 64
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
    li t2, PASSES / 10 * (N * (N + 1) / 2 + N * N) + 1 + 2 + 3 + 27 + 29 + 31
    bne a3, t2, fail
    la t2, row + 12
    bne a1, t2, fail
    li t2, 4
    bne a4, t2, fail
    li t2, 3 + 31
    bne t3, t2, fail
#else
    /* The column wrapped to the bottom of the address space. */
    li t2, PASSES / 10 * (N * (N + 1) / 2 + N * N) + 1 + 2 + 3 + 4 + 5 + 27 + 29 + 31 + 100 + 200
    bne a3, t2, fail
    li t2, 2 * STRIDE
    bne a2, t2, fail
#endif

    li TESTNUM, 6
    call trapClear
    la s9, scratch
    li s3, LONGPASSES
    li a3, 0
    li a6, 0
    li a7, 0
7:  la a1, row
    la a2, column
    la a5, row + 4 * N
    LONGBODY(nop)
    addi s3, s3, -1
    bnez s3, 7b
    mv s6, a3
    mv s7, a6
    mv s8, a7
    li s3, LONGPASSES
    li a3, 0
    li a6, 0
    li a7, 0
7:  la a1, row
    la a2, column
    la a5, row + 4 * N
    LONGBODY(sw zero, 0(s9))
    addi s3, s3, -1
    bnez s3, 7b
    bne a3, s6, fail
    bne a6, s7, fail
    bne a7, s8, fail
    beqz a3, fail
TEST_END
TRAP_HANDLERS

    .data
    .balign 64
row: .fill N, 4, 0
scratch: .word 0
    .balign 256
column: .fill N * STRIDE / 4, 4, 0
