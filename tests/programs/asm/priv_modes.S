/* Supervisor and user mode: entering them with mret and sret, what each may access, the trap
   bits TSR, TW and TVM, the counter enables, and exceptions delegated to supervisor mode. */
#include "trap.h"

/* Enters mode (0 U, 1 S) at label with mret. */
#define ENTER(mode, label)       \
    li t0, MSTATUS_MPP;          \
    csrc mstatus, t0;            \
    li t0, (mode) << 11;         \
    csrs mstatus, t0;            \
    la t0, label;                \
    csrw mepc, t0;               \
    mret;

/* Leaves a lower mode for machine mode at label: an illegal instruction traps to machine mode,
   whose handler continues at label. */
#define ESCAPE_TO(label) \
    RESUME_AT(label)     \
    .half 0;
/* The same through a breakpoint, while illegal instructions are delegated. */
#define ESCAPE_BREAK_TO(label) \
    RESUME_AT(label)           \
    ebreak;

TEST_BEGIN
    TRAP_INIT

    /* Supervisor mode may use sstatus but not mstatus; the trap from it has MPP = S. */
    test_2:
    li TESTNUM, 2
    ENTER(1, 1f)
1:  csrr a0, sstatus
    RESUME_AT(2f)
    csrr a0, mstatus
    j fail
2:  CHECK_RECORD(machineRecord, REC_CAUSE, 2)
    la t1, machineRecord
    LREG t1, REC_STATUS(t1)
    li t2, MSTATUS_MPP
    and t1, t1, t2
    li t2, 1 << 11
    bne t1, t2, fail

    /* User mode may not use sstatus; the trap from it has MPP = U. */
    test_3:
    li TESTNUM, 3
    call trapClear
    ENTER(0, 1f)
1:  RESUME_AT(2f)
    csrr a0, sstatus
    j fail
2:  CHECK_RECORD(machineRecord, REC_CAUSE, 2)
    CHECK_RECORD(machineRecord, REC_COUNT, 1)
    la t1, machineRecord
    LREG t1, REC_STATUS(t1)
    li t2, MSTATUS_MPP
    and t1, t1, t2
    bnez t1, fail

    /* mret and sret in user mode, mret in supervisor mode: illegal. */
    test_4:
    li TESTNUM, 4
    call trapClear
    ENTER(0, 1f)
1:  RESUME_AT(2f)
    mret
    j fail
2:  CHECK_RECORD(machineRecord, REC_CAUSE, 2)
    call trapClear
    ENTER(0, 1f)
1:  RESUME_AT(2f)
    sret
    j fail
2:  CHECK_RECORD(machineRecord, REC_CAUSE, 2)
    call trapClear
    ENTER(1, 1f)
1:  RESUME_AT(2f)
    mret
    j fail
2:  CHECK_RECORD(machineRecord, REC_CAUSE, 2)

    /* sret from supervisor to user mode (SPP = 0): user mode then cannot read sstatus. */
    test_5:
    li TESTNUM, 5
    call trapClear
    ENTER(1, 1f)
1:  li t0, MSTATUS_SPP
    csrc sstatus, t0
    la t0, 2f
    csrw sepc, t0
    sret
    j fail
2:  RESUME_AT(3f)
    csrr a0, sstatus
    j fail
3:  CHECK_RECORD(machineRecord, REC_CAUSE, 2)
    la t1, machineRecord
    LREG t1, REC_STATUS(t1)
    li t2, MSTATUS_MPP
    and t1, t1, t2
    bnez t1, fail

    /* TSR makes sret illegal in supervisor mode; TW makes wfi illegal there; TVM makes satp
       and sfence.vma illegal there. */
    test_6:
    li TESTNUM, 6
    li t0, 1 << 22
    csrs mstatus, t0
    call trapClear
    ENTER(1, 1f)
1:  RESUME_AT(2f)
    sret
    j fail
2:  CHECK_RECORD(machineRecord, REC_CAUSE, 2)
    li t0, 1 << 22
    csrc mstatus, t0
    test_7:
    li TESTNUM, 7
    li t0, 1 << 21
    csrs mstatus, t0
    call trapClear
    ENTER(1, 1f)
1:  RESUME_AT(2f)
    wfi
    j fail
2:  CHECK_RECORD(machineRecord, REC_CAUSE, 2)
    li t0, 1 << 21
    csrc mstatus, t0
    /* Without TW, wfi completes in supervisor mode (no interrupt can arrive). */
    call trapClear
    ENTER(1, 1f)
1:  wfi
    ESCAPE_TO(2f)
2:  CHECK_RECORD(machineRecord, REC_COUNT, 1)
    test_8:
    li TESTNUM, 8
    li t0, 1 << 20
    csrs mstatus, t0
    call trapClear
    ENTER(1, 1f)
1:  RESUME_AT(2f)
    csrr a0, satp
    j fail
2:  CHECK_RECORD(machineRecord, REC_CAUSE, 2)
    call trapClear
    ENTER(1, 1f)
1:  RESUME_AT(2f)
    sfence.vma
    j fail
2:  CHECK_RECORD(machineRecord, REC_CAUSE, 2)
    li t0, 1 << 20
    csrc mstatus, t0
    call trapClear
    ENTER(1, 1f)
1:  csrr a0, satp
    sfence.vma
    ESCAPE_TO(2f)
2:  CHECK_RECORD(machineRecord, REC_COUNT, 1)
    /* wfi in user mode is illegal. */
    test_9:
    li TESTNUM, 9
    call trapClear
    ENTER(0, 1f)
1:  RESUME_AT(2f)
    wfi
    j fail
2:  CHECK_RECORD(machineRecord, REC_CAUSE, 2)

    /* The counters in lower modes need their enable bits: mcounteren for supervisor mode,
       both for user mode. */
    test_10:
    li TESTNUM, 10
    csrw mcounteren, x0
    csrw scounteren, x0
    call trapClear
    ENTER(1, 1f)
1:  RESUME_AT(2f)
    rdcycle a0
    j fail
2:  CHECK_RECORD(machineRecord, REC_CAUSE, 2)
    csrwi mcounteren, 7
    call trapClear
    ENTER(1, 1f)
1:  rdcycle a0
    rdtime a0
    rdinstret a0
    ESCAPE_TO(2f)
2:  CHECK_RECORD(machineRecord, REC_COUNT, 1)
    call trapClear
    ENTER(0, 1f)
1:  RESUME_AT(2f)
    rdinstret a0
    j fail
2:  CHECK_RECORD(machineRecord, REC_CAUSE, 2)
    csrwi scounteren, 4
    call trapClear
    ENTER(0, 1f)
1:  rdinstret a0
    RESUME_AT(2f)
    rdtime a0
    j fail
2:  CHECK_RECORD(machineRecord, REC_CAUSE, 2)
    CHECK_RECORD(machineRecord, REC_COUNT, 1)
    TEST_CASE(11, a0, 7, csrr a0, mcounteren)
    TEST_CASE(12, a0, 4, csrr a0, scounteren)

    /* Delegation: an illegal instruction in user mode goes to the supervisor handler. */
    test_13:
    li TESTNUM, 13
    csrwi medeleg, 1 << 2
    call trapClear
    ENTER(0, 1f)
1:
3:  .half 0
    ESCAPE_BREAK_TO(2f)
2:  CHECK_RECORD(supervisorRecord, REC_COUNT, 1)
    CHECK_RECORD(supervisorRecord, REC_CAUSE, 2)
    CHECK_RECORD_LABEL(supervisorRecord, REC_EPC, 3b)
    CHECK_RECORD(supervisorRecord, REC_TVAL, 0)
    /* SPP recorded 0 (from user mode). */
    la t1, supervisorRecord
    LREG t1, REC_STATUS(t1)
    andi t1, t1, MSTATUS_SPP
    bnez t1, fail
    /* Only the escape, a breakpoint, went to machine mode. */
    CHECK_RECORD(machineRecord, REC_COUNT, 1)
    CHECK_RECORD(machineRecord, REC_CAUSE, 3)
    csrw medeleg, x0

    /* A delegated exception in supervisor mode: SPP = 1. Breakpoints delegated. */
    test_14:
    li TESTNUM, 14
    csrwi medeleg, 1 << 3
    call trapClear
    ENTER(1, 1f)
1:  ebreak
    ESCAPE_TO(2f)
2:  CHECK_RECORD(supervisorRecord, REC_COUNT, 1)
    CHECK_RECORD(supervisorRecord, REC_CAUSE, 3)
    CHECK_RECORD(machineRecord, REC_COUNT, 1)
    la t1, supervisorRecord
    LREG t1, REC_STATUS(t1)
    andi t1, t1, MSTATUS_SPP
    beqz t1, fail
    /* In machine mode delegation does not apply. */
    TEST_MTRAP(15, 3, ebreak)
    CHECK_RECORD(supervisorRecord, REC_COUNT, 0)
    csrw medeleg, x0
TEST_END
TRAP_HANDLERS
