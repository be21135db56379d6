/* Machine-mode exceptions: illegal instructions of every kind, breakpoints, and what the trap
   leaves in mcause, mepc, mtval and mstatus. */
#include "trap.h"

#if XLEN == 64
#define RV64_ONLY_INSN 0x00c5853b /* addw a0,a1,a2 */
#else
#define RV64_ONLY_INSN 0x00c5853b
#endif

TEST_BEGIN
    TRAP_INIT

    /* The all-zeros (a reserved 16-bit encoding) and all-ones encodings. */
    TEST_MTRAP(2, 2, 1: .half 0)
    CHECK_RECORD_LABEL(machineRecord, REC_EPC, 1b)
    CHECK_RECORD(machineRecord, REC_TVAL, 0)
    TEST_MTRAP(3, 2, 1: .word 0xffffffff)
    CHECK_RECORD_LABEL(machineRecord, REC_EPC, 1b)
    CHECK_RECORD(machineRecord, REC_TVAL, 0xffffffff)
    /* A compressed encoding that is reserved: mtval holds its 16 bits. */
    TEST_MTRAP(4, 2, 1: .half 0x6001; nop)
    CHECK_RECORD(machineRecord, REC_TVAL, 0x6001)
    CHECK_RECORD_LABEL(machineRecord, REC_EPC, 1b)
    /* A CSR that does not exist, and a write to a read-only one. */
    TEST_MTRAP(5, 2, 1: csrr a0, 0x7c0)
    CHECK_RECORD(machineRecord, REC_TVAL, 0x7c002573)
    TEST_MTRAP(6, 2, csrw mvendorid, a0)
    TEST_MTRAP(7, 2, csrrsi a0, mhartid, 1)
    /* Reading a read-only CSR is fine. */
    TEST_CASE(8, a0, 0, csrr a0, mvendorid)
    TEST_CASE(9, a0, 0, csrrs a0, mhartid, x0)
    /* A floating-point load is illegal while mstatus.FS is Off (fp_state.S tests the rest). */
    li t0, 3 << 13
    csrc mstatus, t0
    TEST_MTRAP(10, 2, .word 0x0005a007)
#if XLEN == 32
    TEST_MTRAP(11, 2, .word RV64_ONLY_INSN)
#endif
    /* Breakpoints: mtval is the address of the instruction. */
    TEST_MTRAP(12, 3, 1: ebreak)
    CHECK_RECORD_LABEL(machineRecord, REC_TVAL, 1b)
    CHECK_RECORD_LABEL(machineRecord, REC_EPC, 1b)
    TEST_MTRAP(13, 3, 1: c.ebreak)
    CHECK_RECORD_LABEL(machineRecord, REC_EPC, 1b)
    /* A trap from machine mode: MPP = 3, MPIE = old MIE (0), MIE = 0. */
    TEST_MTRAP(14, 2, .half 0)
    la t1, machineRecord
    LREG a0, REC_STATUS(t1)
    li t2, MSTATUS_MPP | MSTATUS_MIE | MSTATUS_MPIE
    and a0, a0, t2
    li t2, MSTATUS_MPP
    bne a0, t2, fail
    /* After mret: MIE from MPIE (0), MPIE set. */
    test_15:
    li TESTNUM, 15
    csrr a0, mstatus
    li t2, MSTATUS_MIE | MSTATUS_MPIE
    and a0, a0, t2
    li t2, MSTATUS_MPIE
    bne a0, t2, fail

    /* mscratch and the trap CSRs hold what is written; mepc keeps its bit 0 clear. */
    TEST_CASE(16, a0, 0x1234, li a1, 0x1234; csrw mscratch, a1; csrr a0, mscratch)
    TEST_CASE(17, a0, 0x80001234, li a1, 0x80001235; csrrw a2, mepc, a1; csrr a0, mepc)
    TEST_CASE(18, a0, 0x55, li a1, 0x55; csrw mtval, a1; csrr a0, mtval)
    /* mtvec keeps modes 0 and 1 only: a reserved mode keeps the old mode. */
    TEST_CASE(19, a0, 0x80000101, csrr a3, mtvec; li a1, 0x80000101; csrw mtvec, a1; csrr a0, mtvec; csrw mtvec, a3)
    TEST_CASE(20, a0, 0x80000200, csrr a3, mtvec; li a1, 0x80000100; csrw mtvec, a1; li a1, 0x80000202; csrw mtvec, a1; csrr a0, mtvec; csrw mtvec, a3)
    /* MPP is WARL: the reserved mode 2 leaves it unchanged. */
    test_21:
    li TESTNUM, 21
    li a1, MSTATUS_MPP
    csrc mstatus, a1
    li a1, 1 << 11
    csrs mstatus, a1
    li a1, MSTATUS_MPP
    csrc mstatus, a1
    li a1, 2 << 11
    csrs mstatus, a1
    csrr a0, mstatus
    li a1, MSTATUS_MPP
    and a0, a0, a1
    bnez a0, fail
    /* FS and SD: SD is set exactly when FS is 3 (Dirty); writing fcsr makes FS Dirty. */
    test_22:
    li TESTNUM, 22
    li a1, 3 << 13
    csrc mstatus, a1
    li a1, 1 << 13
    csrs mstatus, a1
    csrr a0, mstatus
    bltz a0, fail
    csrwi fflags, 1
    csrr a0, mstatus
    bgez a0, fail
    srli a1, a0, 13
    andi a1, a1, 3
    li t2, 3
    bne a1, t2, fail
    /* With FS Off the floating-point CSRs are illegal. */
    li a1, 3 << 13
    csrc mstatus, a1
    TEST_MTRAP(23, 2, csrr a0, fcsr)
    TEST_MTRAP(24, 2, csrwi frm, 1)
    /* misa: MXL and the letters of the variant (this test runs on a GC variant). */
    test_25:
    li TESTNUM, 25
    csrr a0, misa
    li a1, (1 << ('I' - 'A')) | (1 << ('M' - 'A')) | (1 << ('A' - 'A')) | (1 << ('C' - 'A')) | (1 << ('S' - 'A')) | (1 << ('U' - 'A'))
    and a2, a0, a1
    bne a2, a1, fail
    srli a2, a0, XLEN - 2
    li t2, XLEN / 32
    bne a2, t2, fail
    /* medeleg and mideleg: machine ecall is never delegated, only supervisor interrupts. */
    TEST_CASE(26, a0, 0xb3ff, li a1, -1; csrw medeleg, a1; csrr a0, medeleg; csrw medeleg, x0)
    TEST_CASE(27, a0, 0x222, li a1, -1; csrw mideleg, a1; csrr a0, mideleg; csrw mideleg, x0)
    /* mie holds the implemented interrupt enables. */
    TEST_CASE(28, a0, 0xaaa, li a1, -1; csrw mie, a1; csrr a0, mie; csrw mie, x0)
#if XLEN == 64
    /* satp: a mode Sv39 does not have (15) leaves it as it was. */
    TEST_CASE(29, a0, 0, li a1, -1; csrw satp, a1; csrr a0, satp)
#else
    /* satp: with mode Bare the ASID and PPN fields keep what is written. */
    TEST_CASE(29, a0, 0x7fffffff, li a1, 0x7fffffff; csrw satp, a1; csrr a0, satp; csrw satp, x0)
#endif
    /* mret in machine mode with MPP = M returns to mepc in machine mode. */
    test_30:
    li TESTNUM, 30
    la a1, 1f
    csrw mepc, a1
    li a1, MSTATUS_MPP
    csrs mstatus, a1
    mret
    j fail
1:  csrr a0, mstatus
    li a1, MSTATUS_MPP
    and a0, a0, a1
    bnez a0, fail  /* MPP becomes U after mret */
TEST_END
TRAP_HANDLERS
