/* A return in machine mode that pops the return hint a user-mode call pushed, to the same
   address: the block found there was translated for user mode, where the instruction at that
   address (a read of mscratch) is illegal, and must not run in machine mode. */
#include "trap.h"

/* Enters user mode at label with mret. */
#define ENTER_USER(label)        \
    li t0, MSTATUS_MPP;          \
    csrc mstatus, t0;            \
    la t0, label;                \
    csrw mepc, t0;               \
    mret;

TEST_BEGIN
    TRAP_INIT

    test_2:
    li TESTNUM, 2
    li t0, 0x1234
    csrw mscratch, t0
    li s1, 0
    li s2, 0
    li s3, 0
    li s4, 0
    ENTER_USER(uloop)
    /* Three rounds in user mode: f returns to R, whose read of mscratch traps and is skipped.
       In the fourth, f leaves for machine mode, which returns to R through ra. */
uloop:
    call f
R:  csrr s2, mscratch
    bnez s4, machineDone
    addi s1, s1, 1
    li t2, 3
    bltu s1, t2, uloop
    li s3, 1
    j uloop
machineDone:
    li t2, 0x1234
    bne s2, t2, fail
    CHECK_RECORD(machineRecord, REC_COUNT, 4)
TEST_END

f:
    bnez s3, 1f
    ret
1:  RESUME_AT(machineSide)
    .half 0
    j fail
machineSide:
    li s4, 1
    ret

TRAP_HANDLERS
