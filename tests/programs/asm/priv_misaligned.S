/* Misaligned accesses with simulated exceptions: loads trap with cause 4, stores and atomics
   with cause 6, each with the address in mtval; a jump to an address that is not 4-byte
   aligned while C is off traps with cause 0. */
#include "trap.h"

    /* While C is off the handler runs too: the whole test is made of 4-byte instructions, and
       their alignment must not change when the linker relaxes calls. */
    .option norelax
    .option norvc

TEST_BEGIN
    TRAP_INIT
    la s0, buffer
    TEST_MTRAP(2, 4, 1: lh a0, 1(s0))
    CHECK_RECORD_LABEL(machineRecord, REC_EPC, 1b)
    CHECK_RECORD_LABEL(machineRecord, REC_TVAL, buffer + 1)
    TEST_MTRAP(3, 4, lw a0, 2(s0))
    CHECK_RECORD_LABEL(machineRecord, REC_TVAL, buffer + 2)
    TEST_MTRAP(4, 4, lhu a0, 3(s0))
    TEST_MTRAP(5, 6, sh a0, 1(s0))
    CHECK_RECORD_LABEL(machineRecord, REC_TVAL, buffer + 1)
    TEST_MTRAP(6, 6, sw a0, 6(s0))
    /* Atomics are store/AMO faults, load-reserved a load fault. */
    TEST_MTRAP(7, 6, addi a1, s0, 2; amoadd.w a0, a0, (a1))
    TEST_MTRAP(8, 4, addi a1, s0, 2; lr.w a0, (a1))
    TEST_MTRAP(9, 6, addi a1, s0, 2; sc.w a0, a0, (a1))
    /* The destination of a trapping load keeps its value. */
    TEST_CASE(10, a0, 77, li a0, 77; lw a0, 1(s0))
    /* A write before a trapping load is visible where the handler resumes, although the
       instruction after the load overwrites it. */
    test_15:
    li TESTNUM, 15
    call trapClear
    RESUME_AT(1f)
    li a0, 77
    lw a1, 1(s0)
    li a0, 5
1:  li t2, 77
    bne a0, t2, fail
    CHECK_RECORD(machineRecord, REC_COUNT, 1)
    CHECK_RECORD(machineRecord, REC_CAUSE, 4)
    /* Aligned accesses of every width work. */
    TEST_CASE(11, a0, 0x5a, li a0, 0x5a; sw a0, 4(s0); lw a0, 4(s0))
#if XLEN == 64
    TEST_MTRAP(12, 4, ld a0, 4(s0))
    TEST_MTRAP(13, 6, sd a0, 4(s0))
    TEST_MTRAP(14, 6, addi a1, s0, 4; amoswap.d a0, a0, (a1))
#endif

    /* With C off, a jump to a 2-byte aligned address is an instruction-address-misaligned
       exception at the jump, with the target in mtval. */
    test_20:
    li TESTNUM, 20
    call trapClear
    li a1, 1 << ('C' - 'A')
    csrc misa, a1
    la a2, target + 2
    RESUME_AT(1f)
2:  jalr x0, 0(a2)
    j fail
1:  li a1, 1 << ('C' - 'A')
    csrs misa, a1
    CHECK_RECORD(machineRecord, REC_COUNT, 1)
    CHECK_RECORD(machineRecord, REC_CAUSE, 0)
    CHECK_RECORD_LABEL(machineRecord, REC_EPC, 2b)
    CHECK_RECORD_LABEL(machineRecord, REC_TVAL, target + 2)
    /* With C on the same jump is fine. */
    test_21:
    li TESTNUM, 21
    call trapClear
    la a2, target + 2
    jalr ra, 0(a2)
    CHECK_RECORD(machineRecord, REC_COUNT, 0)
TEST_END
TRAP_HANDLERS

    .option push
    .option rvc
    .balign 4
target:
    c.nop
    c.jr ra
    .option pop
    .data
    .balign 16
buffer: .fill 32, 1, 0
