/*
 * The trap framework of the privileged tests (machine mode at start). The machine handler
 * records mcause, mepc, mtval and mstatus in machineRecord and counts the trap; then it either
 * continues in machine mode at the address a test left in machineResume, or skips the trapping
 * instruction (2 or 4 bytes) and returns to where it was; interrupts clear the supervisor
 * interrupt bits of mip and return. The supervisor handler does the same with the supervisor
 * CSRs in supervisorRecord. Handlers clobber t0 and t1 only.
 */
#ifndef TRAP_H
#define TRAP_H

#include "test.h"

#define REC_CAUSE 0
#define REC_EPC (1 * REGBYTES)
#define REC_TVAL (2 * REGBYTES)
#define REC_STATUS (3 * REGBYTES)
#define REC_COUNT (4 * REGBYTES)
#define REC_RESUME (5 * REGBYTES)

#define MSTATUS_MPP (3 << 11)
#define MSTATUS_SPP (1 << 8)
#define MSTATUS_MIE (1 << 3)
#define MSTATUS_SIE (1 << 1)
#define MSTATUS_MPIE (1 << 7)
#define MSTATUS_SPIE (1 << 5)
#define CAUSE_INTERRUPT (1 << (XLEN - 1))

/* Installs both handlers and clears the records. */
#define TRAP_INIT                \
    la t0, machineTrap;          \
    csrw mtvec, t0;              \
    la t0, supervisorTrap;       \
    csrw stvec, t0;              \
    call trapClear;

/* Continue at label (in machine mode) after the next machine trap. */
#define RESUME_AT(label) \
    la t0, label;        \
    la t1, machineRecord; \
    SREG t0, REC_RESUME(t1);

/* Checks a record field against a value: a mismatch fails the current test. */
#define CHECK_RECORD(record, field, value) \
    la t1, record;                         \
    LREG t1, field(t1);                    \
    li t2, MASK_XLEN(value);               \
    bne t1, t2, fail;

#define CHECK_RECORD_LABEL(record, field, label) \
    la t1, record;                               \
    LREG t1, field(t1);                          \
    la t2, label;                                \
    bne t1, t2, fail;

/* Runs code, which must trap to machine mode exactly once with the cause. */
#define TEST_MTRAP(n, cause, code...) \
    test_##n:                         \
    li TESTNUM, n;                    \
    call trapClear;                   \
    code;                             \
    CHECK_RECORD(machineRecord, REC_COUNT, 1) \
    CHECK_RECORD(machineRecord, REC_CAUSE, cause)

/* The handlers and records; place once, after TEST_END. */
#define TRAP_HANDLERS                        \
    .balign 4;                               \
    machineTrap:                             \
    la t0, machineRecord;                    \
    csrr t1, mcause;                         \
    SREG t1, REC_CAUSE(t0);                  \
    csrr t1, mepc;                           \
    SREG t1, REC_EPC(t0);                    \
    csrr t1, mtval;                          \
    SREG t1, REC_TVAL(t0);                   \
    csrr t1, mstatus;                        \
    SREG t1, REC_STATUS(t0);                 \
    LREG t1, REC_COUNT(t0);                  \
    addi t1, t1, 1;                          \
    SREG t1, REC_COUNT(t0);                  \
    LREG t1, REC_RESUME(t0);                 \
    beqz t1, 1f;                             \
    SREG zero, REC_RESUME(t0);               \
    csrw mepc, t1;                           \
    li t1, MSTATUS_MPP;                      \
    csrs mstatus, t1;                        \
    mret;                                    \
    1 : csrr t1, mcause;                     \
    bltz t1, 3f;                             \
    csrr t1, mepc;                           \
    lhu t0, 0(t1);                           \
    andi t0, t0, 3;                          \
    addi t1, t1, 2;                          \
    xori t0, t0, 3;                          \
    bnez t0, 2f;                             \
    addi t1, t1, 2;                          \
    2 : csrw mepc, t1;                       \
    mret;                                    \
    3 : li t1, 0x222;                        \
    csrc mip, t1;                            \
    mret;                                    \
    .balign 4;                               \
    supervisorTrap:                          \
    la t0, supervisorRecord;                 \
    csrr t1, scause;                         \
    SREG t1, REC_CAUSE(t0);                  \
    csrr t1, sepc;                           \
    SREG t1, REC_EPC(t0);                    \
    csrr t1, stval;                          \
    SREG t1, REC_TVAL(t0);                   \
    csrr t1, sstatus;                        \
    SREG t1, REC_STATUS(t0);                 \
    LREG t1, REC_COUNT(t0);                  \
    addi t1, t1, 1;                          \
    SREG t1, REC_COUNT(t0);                  \
    csrr t1, scause;                         \
    bltz t1, 5f;                             \
    csrr t1, sepc;                           \
    lhu t0, 0(t1);                           \
    andi t0, t0, 3;                          \
    addi t1, t1, 2;                          \
    xori t0, t0, 3;                          \
    bnez t0, 4f;                             \
    addi t1, t1, 2;                          \
    4 : csrw sepc, t1;                       \
    sret;                                    \
    5 : li t1, 0x2;                          \
    csrc sip, t1;                            \
    sret;                                    \
    trapClear:                               \
    la t0, machineRecord;                    \
    addi t1, t0, 12 * REGBYTES;              \
    6 : SREG zero, 0(t0);                    \
    addi t0, t0, REGBYTES;                   \
    bne t0, t1, 6b;                          \
    ret;                                     \
    .data;                                   \
    .balign 8;                               \
    machineRecord : .fill 6, REGBYTES, 0;    \
    supervisorRecord : .fill 6, REGBYTES, 0; \
    .text;

#endif /* TRAP_H */
