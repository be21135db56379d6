/* Runs of accesses through one base register with simulated exceptions, whose ninth slot lies at
   TOP, the first address past the memory that serves the run (the product's options make it the
   top of the memory, or the start of a read-only page), reached in the middle of the run after
   three stores. The run's store there is an access fault (cause 7) and its load there goes
   through or, past the memory, is one (cause 5). Each fault must be exact: mepc the faulting
   access, mtval TOP, the earlier stores in memory and none of the later ones, the count of
   stores before it in s1 and a faulting load's destination unchanged. TOP - 8 slots and above
   are also stored to when the run goes through, which checks the memory below TOP still
   serves a run. */
#include "trap.h"

    .option norelax

#define TOP 0x80201000
#define MARK 0x5a5a
#define BEFORE 0x77

/* The run: stores of the count so far (s1) into slots 0 to 2 (base s2; the trap handler uses t0
   and t1), then `cross`, then stores into slots 3 to 7. The fault resumes at 2:. */
#define RUN(cross...)                         \
    li s1, 0;                                \
    li a4, BEFORE;                           \
    addi s1, s1, 1;                          \
    SREG s1, 0 * REGBYTES(s2);               \
    addi s1, s1, 1;                          \
    SREG s1, 1 * REGBYTES(s2);               \
    addi s1, s1, 1;                          \
    SREG s1, 2 * REGBYTES(s2);               \
    cross;                                   \
    addi s1, s1, 1;                          \
    SREG s1, 3 * REGBYTES(s2);               \
    addi s1, s1, 1;                          \
    SREG s1, 4 * REGBYTES(s2);               \
    addi s1, s1, 1;                          \
    SREG s1, 5 * REGBYTES(s2);               \
    addi s1, s1, 1;                          \
    SREG s1, 6 * REGBYTES(s2);               \
    addi s1, s1, 1;                          \
    SREG s1, 7 * REGBYTES(s2);

/* Slots 3 to 7 still hold MARK and slots 0 to 2 the counts. */
#define CHECK_SLOTS_AFTER_FAULT              \
    li t1, TOP - 8 * REGBYTES;               \
    LREG t2, 0 * REGBYTES(t1);               \
    li a0, 1;                                \
    bne t2, a0, fail;                        \
    LREG t2, 2 * REGBYTES(t1);               \
    li a0, 3;                                \
    bne t2, a0, fail;                        \
    li a0, MARK;                             \
    LREG t2, 3 * REGBYTES(t1);               \
    bne t2, a0, fail;                        \
    LREG t2, 7 * REGBYTES(t1);               \
    bne t2, a0, fail;

#define CHECK_TVAL                           \
    la t1, machineRecord;                    \
    LREG t1, REC_TVAL(t1);                   \
    li t2, TOP;                              \
    bne t1, t2, fail;

TEST_BEGIN
    TRAP_INIT

    /* A store at TOP in the middle of the run. */
    li TESTNUM, 2
    call trapClear
    call fillMarks
    RESUME_AT(2f)
    li s2, TOP - 8 * REGBYTES
    RUN(addi s1, s1, 1; 1: SREG s1, 8 * REGBYTES(s2))
2:  CHECK_RECORD(machineRecord, REC_COUNT, 1)
    CHECK_RECORD(machineRecord, REC_CAUSE, 7)
    CHECK_RECORD_LABEL(machineRecord, REC_EPC, 1b)
    CHECK_TVAL
    li t2, 4
    bne s1, t2, fail
    CHECK_SLOTS_AFTER_FAULT

    /* A load at TOP in the middle of the run: through on a read-only page, a fault past the
       memory. */
    li TESTNUM, 3
    call trapClear
    call fillMarks
    RESUME_AT(2f)
    li s2, TOP - 8 * REGBYTES
    RUN(1: LREG a4, 8 * REGBYTES(s2))
    li s0, 0
    j 3f
2:  li s0, 1
3:  la t1, machineRecord
    LREG t1, REC_COUNT(t1)
    bne t1, s0, fail
    beqz s0, 4f
    CHECK_RECORD(machineRecord, REC_CAUSE, 5)
    CHECK_RECORD_LABEL(machineRecord, REC_EPC, 1b)
    CHECK_TVAL
    li t2, 3
    bne s1, t2, fail
    li t2, BEFORE
    bne a4, t2, fail
    CHECK_SLOTS_AFTER_FAULT
    j 5f
4:  li t2, 8
    bne s1, t2, fail
    li t1, TOP - 8 * REGBYTES
    LREG t2, 7 * REGBYTES(t1)
    bne t2, s1, fail
5:
    /* The run below TOP alone goes through. */
    li TESTNUM, 4
    call trapClear
    call fillMarks
    li s2, TOP - 8 * REGBYTES
    RUN(nop)
    CHECK_RECORD(machineRecord, REC_COUNT, 0)
    li t1, TOP - 8 * REGBYTES
    LREG t2, 7 * REGBYTES(t1)
    li a0, 8
    bne t2, a0, fail
TEST_END

fillMarks:
    li t1, TOP - 8 * REGBYTES
    li t2, MARK
    SREG t2, 0 * REGBYTES(t1)
    SREG t2, 1 * REGBYTES(t1)
    SREG t2, 2 * REGBYTES(t1)
    SREG t2, 3 * REGBYTES(t1)
    SREG t2, 4 * REGBYTES(t1)
    SREG t2, 5 * REGBYTES(t1)
    SREG t2, 6 * REGBYTES(t1)
    SREG t2, 7 * REGBYTES(t1)
    ret

TRAP_HANDLERS
