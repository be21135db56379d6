/* Host loops whose body branches inside itself: a scan counts the zero bytes of an array and
   keeps the index of the last one, as a sieve's counting pass does. Its load steps up by one in
   every iteration before the branch, and the path that skips the counting gives back part of the
   block's instruction count. Many passes cross the ends of time slices; on RV64 a scan that runs
   off the top of the 32-bit bus traps at the exact instruction with the state of the iterations
   before it; on RV32 a scan wraps from the top of the address space to its bottom. */
#include "trap.h"

    .option norelax

#define LEN 700
#define PASSES 40
#define TOP 0xfffffff0

/* Zeros at bytes a1[i] for i < a2, from index a5 on: count in a3, last index in a0. */
#define SCAN(after)           \
1:  lbu a4, 0(a1);            \
    addi a1, a1, 1;           \
    bnez a4, 2f;              \
    addi a3, a3, 1;           \
    mv a0, a5;                \
2:  addi a5, a5, 1;           \
    bne a2, a5, 1b;           \
after:

/* Sixteen bytes at s2: zero at even offsets, one at odd ones. */
#define FILL16                \
    li t0, 0;                 \
8:  andi t1, t0, 1;           \
    add t2, s2, t0;           \
    sb t1, 0(t2);             \
    addi t0, t0, 1;           \
    li t1, 16;                \
    bne t0, t1, 8b;

TEST_BEGIN
    TRAP_INIT

    /* flags[i] = 0 where i is a multiple of 7, else 1. */
    li TESTNUM, 2
    la a1, flags
    li a5, 0
    li t1, 0
8:  snez t2, t1
    sb t2, 0(a1)
    addi a1, a1, 1
    addi t1, t1, 1
    li t2, 7
    bne t1, t2, 9f
    li t1, 0
9:  addi a5, a5, 1
    li t2, LEN
    bne a5, t2, 8b
    li s3, PASSES
    li a3, 0
    li a0, -1
7:  la a1, flags
    li a5, 0
    li a2, LEN
    SCAN(3)
    addi s3, s3, -1
    bnez s3, 7b
    li t2, PASSES * ((LEN + 6) / 7)
    bne a3, t2, fail
    li t2, (LEN - 1) / 7 * 7
    bne a0, t2, fail
    la t2, flags + LEN
    bne a1, t2, fail
    li t2, LEN
    bne a5, t2, fail
    li t2, 1
    bne a4, t2, fail

    li TESTNUM, 3
    call trapClear
    li s2, TOP
    FILL16
#if XLEN == 64
    /* The load at 4 GiB is beyond the bus. */
    RESUME_AT(4f)
    li a1, TOP
    li a5, 0
    li a2, 1000
    li a3, 0
    li a0, -1
    li a4, 0x55
5:  SCAN(6)
    j fail
4:  CHECK_RECORD(machineRecord, REC_COUNT, 1)
    CHECK_RECORD(machineRecord, REC_CAUSE, 5)
    CHECK_RECORD_LABEL(machineRecord, REC_EPC, 5b)
    la t1, machineRecord
    LREG t1, REC_TVAL(t1)
    li t2, 1
    slli t2, t2, 32
    bne t1, t2, fail
    bne a1, t2, fail
    li t2, 8
    bne a3, t2, fail
    li t2, 14
    bne a0, t2, fail
    li t2, 16
    bne a5, t2, fail
    li t2, 1
    bne a4, t2, fail
#else
    /* The addresses wrap to the bottom of the address space. */
    li s2, 0
    FILL16
    li t0, 1
    sb t0, 0(zero)
    sb t0, 2(zero)
    li a1, TOP
    li a5, 0
    li a2, 32
    li a3, 0
    li a0, -1
    SCAN(4)
    li t2, 14
    bne a3, t2, fail
    li t2, 30
    bne a0, t2, fail
    li t2, 16
    bne a1, t2, fail
#endif
TEST_END
TRAP_HANDLERS

    .data
    .balign 16
flags: .fill LEN + 16, 1, 0x55
