/* Interrupts: pending and enabled, globally enabled per mode, delegated, vectored; WFI. The
   supervisor interrupts are raised by writing mip, as machine software does. */
#include "trap.h"

#define SSIP (1 << 1)
#define STIP (1 << 5)

TEST_BEGIN
    TRAP_INIT

    /* Pending and enabled in mie, but MIE clear: nothing happens, and WFI completes. */
    test_2:
    li TESTNUM, 2
    call trapClear
    li t0, SSIP
    csrs mie, t0
    csrs mip, t0
    wfi
    nop
    CHECK_RECORD(machineRecord, REC_COUNT, 0)
    /* Setting MIE takes the interrupt at once, with mepc at the next instruction. */
    test_3:
    li TESTNUM, 3
    li t0, MSTATUS_MIE
    csrs mstatus, t0
1:  nop
    CHECK_RECORD(machineRecord, REC_COUNT, 1)
    CHECK_RECORD(machineRecord, REC_CAUSE, CAUSE_INTERRUPT | 1)
    CHECK_RECORD_LABEL(machineRecord, REC_EPC, 1b)
    /* The handler cleared SSIP; MIE came back through MPIE. */
    csrr a0, mip
    andi a0, a0, SSIP
    bnez a0, fail
    csrr a0, mstatus
    andi a0, a0, MSTATUS_MIE
    beqz a0, fail
    /* Raising it again with MIE set: taken after the write to mip. */
    test_4:
    li TESTNUM, 4
    call trapClear
    li t0, STIP | SSIP
    csrs mie, t0
    li t0, STIP
    csrs mip, t0
1:  nop
    CHECK_RECORD(machineRecord, REC_COUNT, 1)
    CHECK_RECORD(machineRecord, REC_CAUSE, CAUSE_INTERRUPT | 5)
    CHECK_RECORD_LABEL(machineRecord, REC_EPC, 1b)
    /* Both pending: the software interrupt has priority over the timer. */
    test_5:
    li TESTNUM, 5
    li t0, MSTATUS_MIE
    csrc mstatus, t0
    call trapClear
    li t0, STIP | SSIP
    csrs mip, t0
    li t0, MSTATUS_MIE
    csrs mstatus, t0
    nop
    CHECK_RECORD(machineRecord, REC_COUNT, 1)
    CHECK_RECORD(machineRecord, REC_CAUSE, CAUSE_INTERRUPT | 1)
    li t0, MSTATUS_MIE
    csrc mstatus, t0

    /* Vectored mode: interrupt n enters at base + 4n; exceptions at base. */
    test_6:
    li TESTNUM, 6
    call trapClear
    la t0, vectors
    ori t0, t0, 1
    csrw mtvec, t0
    li t0, STIP
    csrs mip, t0
    li t0, MSTATUS_MIE
    csrs mstatus, t0
    nop
    la t1, vectorSlot
    LREG t1, 0(t1)
    li t2, 5
    bne t1, t2, fail
    li t0, MSTATUS_MIE
    csrc mstatus, t0
    la t0, machineTrap
    csrw mtvec, t0

    /* Delegated: a delegated interrupt is not taken in machine mode even with MIE. */
    test_7:
    li TESTNUM, 7
    call trapClear
    li t0, SSIP
    csrw mideleg, t0
    csrs mip, t0
    li t0, MSTATUS_MIE
    csrs mstatus, t0
    nop
    CHECK_RECORD(machineRecord, REC_COUNT, 0)
    li t0, MSTATUS_MIE
    csrc mstatus, t0
    /* In supervisor mode with SIE clear it waits; with SIE set it goes to the supervisor
       handler. */
    li t0, MSTATUS_MPP
    csrc mstatus, t0
    li t0, 1 << 11
    csrs mstatus, t0
    la t0, 1f
    csrw mepc, t0
    mret
1:  nop
    la t1, supervisorRecord
    LREG t1, REC_COUNT(t1)
    bnez t1, 9f
    li t0, MSTATUS_SIE
    csrs sstatus, t0
2:  nop
    la t1, supervisorRecord
    LREG t2, REC_COUNT(t1)
    li t0, 1
    bne t2, t0, 9f
    LREG t2, REC_CAUSE(t1)
    li t0, CAUSE_INTERRUPT | 1
    bne t2, t0, 9f
    LREG t2, REC_EPC(t1)
    la t0, 2b
    bne t2, t0, 9f
    RESUME_AT(3f)
    ebreak
9:  RESUME_AT(fail)
    ebreak
3:  /* In user mode a delegated interrupt is taken whatever SIE says. */
    test_8:
    li TESTNUM, 8
    call trapClear
    li t0, SSIP
    csrs mip, t0
    li t0, MSTATUS_SIE
    csrc mstatus, t0
    li t0, MSTATUS_MPP
    csrc mstatus, t0
    la t0, 1f
    csrw mepc, t0
    mret
1:  nop
    RESUME_AT(2f)
    ebreak
2:  CHECK_RECORD(supervisorRecord, REC_COUNT, 1)
    CHECK_RECORD(supervisorRecord, REC_CAUSE, CAUSE_INTERRUPT | 1)
    CHECK_RECORD_LABEL(supervisorRecord, REC_EPC, 1b)
    csrw mideleg, x0
    csrw mie, x0
TEST_END
TRAP_HANDLERS

    .option push
    .option norvc
    .balign 64
vectors:
    .rept 16
    jal t1, vectorCommon
    .endr
vectorCommon:
    la t0, vectors + 4
    sub t1, t1, t0
    srli t1, t1, 2
    la t0, vectorSlot
    SREG t1, 0(t0)
    li t1, 0x222
    csrc mip, t1
    mret
    .option pop
    .data
    .balign 8
vectorSlot: .fill 1, 8, 0
