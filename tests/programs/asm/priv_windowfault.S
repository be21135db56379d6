/* Faulting accesses of a loop whose three accesses go through one base register: the loop walks a
   table of record pointers, loads two words of each record and stores the third. After good
   records whose accesses the translation serves through one host pointer, a record that is
   misaligned traps at its first load and (on RV64) a record whose last word lies beyond the bus
   traps at the store, after both loads. The handler resumes at a label; the registers must show
   the exact state at the faulting instruction (the records done, the sums of the words loaded
   before it, the destination of a faulting load unchanged), mepc the access and mtval its
   address, and the stores before the fault must have reached memory. */
#include "trap.h"

    .option norelax

#define GOOD 25

/* rec[i] = {3 * i + 1, i, 0} and table[i] = &rec[i] for i < GOOD. */
#define FILL                      \
    la a0, records;               \
    la a1, table;                 \
    li a2, 0;                     \
    8 : slli a5, a2, 1;           \
    add a5, a5, a2;               \
    addi a5, a5, 1;               \
    sw a5, 0(a0);                 \
    sw a2, 4(a0);                 \
    sw zero, 8(a0);               \
    SREG a0, 0(a1);               \
    addi a0, a0, 12;              \
    addi a1, a1, REGBYTES;        \
    addi a2, a2, 1;               \
    li t2, GOOD;                  \
    bne a2, t2, 8b;

/* Runs the loop with table entry GOOD set to bad; 3: is the first load, 4: the store. */
#define WINDOW_LOOP(n, bad)                 \
    test_##n:                               \
    li TESTNUM, n;                          \
    call trapClear;                         \
    FILL;                                   \
    la a1, table;                           \
    SREG bad, GOOD * REGBYTES(a1);          \
    la s0, table;                           \
    li s1, 0;                               \
    li a3, 0;                               \
    li a4, 0;                               \
    li a2, 0x77;                            \
    li a5, 0x66;                            \
    RESUME_AT(2f);                          \
1:  LREG a1, 0(s0);                         \
    addi a3, a3, 1;                         \
    3 : lw a2, 0(a1);                       \
    add s1, s1, a2;                         \
    lw a5, 4(a1);                           \
    xor a4, a4, a5;                         \
    4 : sw a3, 8(a1);                       \
    addi s0, s0, REGBYTES;                  \
    j 1b;                                   \
2:

/* The state every fault shares: GOOD records done and the faulting one begun, their stores in
   memory. */
#define CHECK_COMMON                        \
    li t2, GOOD + 1;                        \
    bne a3, t2, fail;                       \
    la t2, table + GOOD * REGBYTES;         \
    bne s0, t2, fail;                       \
    la a0, records;                         \
    lw t2, 8(a0);                           \
    li t1, 1;                               \
    bne t2, t1, fail;                       \
    lw t2, (GOOD - 1) * 12 + 8(a0);         \
    li t1, GOOD;                            \
    bne t2, t1, fail;

#define CHECK_TVAL(value)                   \
    la t1, machineRecord;                   \
    LREG t1, REC_TVAL(t1);                  \
    bne t1, value, fail;

TEST_BEGIN
    TRAP_INIT
    /* A misaligned record: the first load traps, nothing of the record is loaded. */
    la s2, records + 2
    WINDOW_LOOP(2, s2)
    CHECK_RECORD(machineRecord, REC_COUNT, 1)
    CHECK_RECORD(machineRecord, REC_CAUSE, 4)
    CHECK_RECORD_LABEL(machineRecord, REC_EPC, 3b)
    CHECK_TVAL(s2)
    CHECK_COMMON
    li t2, 925                  /* sum of 3 * i + 1 */
    bne s1, t2, fail
    li t2, 24                   /* xor of 0 .. 24 */
    bne a4, t2, fail
    li t2, 3 * (GOOD - 1) + 1
    bne a2, t2, fail
    li t2, GOOD - 1
    bne a5, t2, fail
#if XLEN == 64
    /* A record at the top of the 32-bit bus: both loads are memory, the store beyond the bus is
       an access fault and changes nothing. */
    li s2, 0xfffffff8
    li t2, 0x11
    sw t2, 0(s2)
    li t2, 0x22
    sw t2, 4(s2)
    WINDOW_LOOP(3, s2)
    CHECK_RECORD(machineRecord, REC_COUNT, 1)
    CHECK_RECORD(machineRecord, REC_CAUSE, 7)
    CHECK_RECORD_LABEL(machineRecord, REC_EPC, 4b)
    addi s3, s2, 8
    CHECK_TVAL(s3)
    CHECK_COMMON
    li t2, 925 + 0x11
    bne s1, t2, fail
    li t2, 24 ^ 0x22
    bne a4, t2, fail
    li t2, 0x11
    bne a2, t2, fail
    li t2, 0x22
    bne a5, t2, fail
    lw t2, 0(s2)
    li t1, 0x11
    bne t2, t1, fail
#endif
TEST_END
TRAP_HANDLERS

    .data
    .balign 16
records: .fill 3 * (GOOD + 4), 4, 0
    .balign 16
table: .fill GOOD + 4, REGBYTES, 0
