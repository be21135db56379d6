/* A supervisor trap vector on a 4 KB page that the translation does not map (Sv39 on RV64,
   Sv32 on RV32). A trap taken in supervisor or user mode goes to stvec, whose fetch then takes
   an instruction page fault; fetch page faults are not delegated, so machine mode takes it,
   with mepc and mtval the vector address, MPP supervisor, and scause and sepc as the first trap
   left them. Machine mode either resumes supervisor code elsewhere or maps the vector page on
   demand and returns to the vector, which then runs. Unmapping the page again (with a fence)
   faults again; a vector on a page without execute permission or on a user page faults too.
   Last, user code rewritten through the supervisor's mapping of its physical page runs anew,
   and runs at a second virtual address of the same physical page with the pcs of that one. */
#include "trap.h"

    .option norelax

#define PTE_V 0x1
#define PTE_R 0x2
#define PTE_W 0x4
#define PTE_X 0x8
#define PTE_U 0x10
#define PTE_G 0x20
#define PTE_A 0x40
#define PTE_D 0x80

#define USER_VA 0x40000000
#define UCODE_INDEX 0
#define TVEC_INDEX 4
#define TVEC_VA (USER_VA + TVEC_INDEX * 0x1000)
#define ALIAS_INDEX 5
#define ALIAS_VA (USER_VA + ALIAS_INDEX * 0x1000)

#if XLEN == 64
#define PTESIZE 8
#define SPTE sd
#define SATP_MODE (8 << 60)
#define ASID_SHIFT 44
#define KERNEL_INDEX 2 /* 0x80000000 >> 30 */
#define USER_INDEX 1   /* 0x40000000 >> 30 */
#else
#define PTESIZE 4
#define SPTE sw
#define SATP_MODE (1 << 31)
#define ASID_SHIFT 22
#define KERNEL_INDEX 0x200 /* 0x80000000 >> 22 */
#define USER_INDEX 0x100   /* 0x40000000 >> 22 */
#endif

#define MAKE_PTE(reg, flags) \
    srli reg, reg, 12;       \
    slli reg, reg, 10;       \
    ori reg, reg, flags;

/* Leaf index of the 4 KB pages at USER_VA := label with flags (clobbers t0, t1). */
#define MAP_PAGE(index, label, flags) \
    la t0, label;                     \
    MAKE_PTE(t0, flags)               \
    la t1, leaf;                      \
    SPTE t0, (index * PTESIZE)(t1);

#define UNMAP_PAGE(index)             \
    la t1, leaf;                      \
    SPTE zero, (index * PTESIZE)(t1);

/* The machine record: what the machine handler saw, and what it does next. */
#define M_CAUSE 0
#define M_EPC (1 * REGBYTES)
#define M_TVAL (2 * REGBYTES)
#define M_STATUS (3 * REGBYTES)
#define M_SCAUSE (4 * REGBYTES)
#define M_SEPC (5 * REGBYTES)
#define M_COUNT (6 * REGBYTES)
#define M_ACTION (7 * REGBYTES) /* 0 resume in S, 1 map the vector page, 2 resume in M */
#define M_RESUME (8 * REGBYTES)

/* The supervisor record, written by the handler on the vector page. */
#define S_CAUSE 0
#define S_EPC (1 * REGBYTES)
#define S_STATUS (2 * REGBYTES)
#define S_COUNT (3 * REGBYTES)
#define S_RESUME (4 * REGBYTES)

#define CLEAR_RECORDS(action, resume) \
    la t0, mRecord;                   \
    SREG zero, M_CAUSE(t0);           \
    SREG zero, M_EPC(t0);             \
    SREG zero, M_TVAL(t0);            \
    SREG zero, M_STATUS(t0);          \
    SREG zero, M_SCAUSE(t0);          \
    SREG zero, M_SEPC(t0);            \
    SREG zero, M_COUNT(t0);           \
    li t1, action;                    \
    SREG t1, M_ACTION(t0);            \
    la t1, resume;                    \
    SREG t1, M_RESUME(t0);            \
    la t0, sRecord;                   \
    SREG zero, S_CAUSE(t0);           \
    SREG zero, S_EPC(t0);             \
    SREG zero, S_STATUS(t0);          \
    SREG zero, S_COUNT(t0);           \
    la t1, resume;                    \
    SREG t1, S_RESUME(t0);

#define CHECK(record, field, value) \
    la t1, record;                  \
    LREG t1, field(t1);             \
    li t2, MASK_XLEN(value);        \
    bne t1, t2, fail;

#define CHECK_LABEL(record, field, label) \
    la t1, record;                        \
    LREG t1, field(t1);                   \
    la t2, label;                         \
    bne t1, t2, fail;

#define CHECK_MPP_S                 \
    la t1, mRecord;                 \
    LREG t1, M_STATUS(t1);          \
    li t2, MSTATUS_MPP;             \
    and t1, t1, t2;                 \
    li t2, (1 << 11);               \
    bne t1, t2, fail;

TEST_BEGIN
    la t0, mTrap
    csrw mtvec, t0
    /* The vector address is not mapped yet. */
    li t0, TVEC_VA
    csrw stvec, t0
    la t0, sRecord
    csrw sscratch, t0
    /* Breakpoints and data page faults go to supervisor mode; fetch page faults
       stay in machine mode. */
#ifdef TVEC_LOOP
    li t0, (1 << 3) | (1 << 12) | (1 << 13) | (1 << 15)
#else
    li t0, (1 << 3) | (1 << 13) | (1 << 15)
#endif
    csrw medeleg, t0

    /* The program 1:1 as one global supervisor superpage; 4 KB pages at USER_VA through one
       leaf table, holding only the user code page. */
    li t0, 0x80000000
    MAKE_PTE(t0, PTE_V | PTE_R | PTE_W | PTE_X | PTE_G | PTE_A | PTE_D)
    li t2, KERNEL_INDEX * PTESIZE
    la t1, root
    add t1, t1, t2
    SPTE t0, 0(t1)
#if XLEN == 64
    la t0, mid
    MAKE_PTE(t0, PTE_V)
    la t1, root
    SPTE t0, (USER_INDEX * PTESIZE)(t1)
    la t0, leaf
    MAKE_PTE(t0, PTE_V)
    la t1, mid
    SPTE t0, 0(t1)
#else
    la t0, leaf
    MAKE_PTE(t0, PTE_V)
    la t1, root
    SPTE t0, (USER_INDEX * PTESIZE)(t1)
#endif
    MAP_PAGE(UCODE_INDEX, userCode, PTE_V | PTE_R | PTE_X | PTE_U | PTE_A)

    la t0, root
    srli t0, t0, 12
    li t1, SATP_MODE | (1 << ASID_SHIFT)
    or t0, t0, t1
    csrw satp, t0

    /* Into supervisor mode. */
    li t0, MSTATUS_MPP
    csrc mstatus, t0
    li t0, (1 << 11)
    csrs mstatus, t0
    la t0, supervisorStart
    csrw mepc, t0
    mret

supervisorStart:
    /* A breakpoint in S: the vector faults, machine mode sees the fault at the vector with
       the breakpoint's cause and pc already in scause and sepc. */
    test_2:
    li TESTNUM, 2
    CLEAR_RECORDS(0, after2)
break2:
    ebreak
    j fail
after2:
    CHECK(mRecord, M_COUNT, 1)
    CHECK(mRecord, M_CAUSE, 12)
    CHECK(mRecord, M_EPC, TVEC_VA)
    CHECK(mRecord, M_TVAL, TVEC_VA)
    CHECK_MPP_S
    CHECK(mRecord, M_SCAUSE, 3)
    CHECK_LABEL(mRecord, M_SEPC, break2)
    CHECK(sRecord, S_COUNT, 0)
    /* The same again: nothing of the failed fetch was kept. */
    test_3:
    li TESTNUM, 3
    CLEAR_RECORDS(0, after3)
    ebreak
    j fail
after3:
    CHECK(mRecord, M_COUNT, 1)
    CHECK(mRecord, M_CAUSE, 12)
    CHECK(mRecord, M_EPC, TVEC_VA)

    /* Machine mode maps the vector page on demand and returns to the vector: the supervisor
       handler runs with the breakpoint's cause and pc. */
    test_4:
    li TESTNUM, 4
    CLEAR_RECORDS(1, after4)
break4:
    ebreak
    j fail
after4:
    CHECK(mRecord, M_COUNT, 1)
    CHECK(mRecord, M_CAUSE, 12)
    CHECK(mRecord, M_TVAL, TVEC_VA)
    CHECK(sRecord, S_COUNT, 1)
    CHECK(sRecord, S_CAUSE, 3)
    CHECK_LABEL(sRecord, S_EPC, break4)
    /* Mapped now: the next trap reaches the handler without machine mode. */
    test_5:
    li TESTNUM, 5
    CLEAR_RECORDS(0, after5)
break5:
    ebreak
    j fail
after5:
    CHECK(mRecord, M_COUNT, 0)
    CHECK(sRecord, S_COUNT, 1)
    CHECK(sRecord, S_CAUSE, 3)
    CHECK_LABEL(sRecord, S_EPC, break5)

    /* Unmapped again and fenced: the vector faults again. */
    test_6:
    li TESTNUM, 6
    UNMAP_PAGE(TVEC_INDEX)
    li t0, TVEC_VA
    sfence.vma t0, zero
    CLEAR_RECORDS(0, after6)
    ebreak
    j fail
after6:
    CHECK(mRecord, M_COUNT, 1)
    CHECK(mRecord, M_CAUSE, 12)
    CHECK(mRecord, M_EPC, TVEC_VA)
    CHECK(sRecord, S_COUNT, 0)

    /* A breakpoint in user mode: the vector faults in supervisor mode with the user's
       breakpoint in scause and sepc, and SPP says user. */
    test_7:
    li TESTNUM, 7
    CLEAR_RECORDS(0, after7)
    li t0, MSTATUS_SPP
    csrc sstatus, t0
    li t0, USER_VA
    csrw sepc, t0
    sret
after7:
    CHECK(mRecord, M_COUNT, 1)
    CHECK(mRecord, M_CAUSE, 12)
    CHECK(mRecord, M_TVAL, TVEC_VA)
    CHECK_MPP_S
    CHECK(mRecord, M_SCAUSE, 3)
    CHECK(mRecord, M_SEPC, USER_VA)
    csrr t1, sstatus
    andi t1, t1, MSTATUS_SPP
    bnez t1, fail

    /* The vector on a mapped page without execute permission, then on a user page. */
    test_8:
    li TESTNUM, 8
    MAP_PAGE(TVEC_INDEX, tvecPage, PTE_V | PTE_R | PTE_W | PTE_A | PTE_D)
    li t0, TVEC_VA
    sfence.vma t0, zero
    CLEAR_RECORDS(0, after8)
    ebreak
    j fail
after8:
    CHECK(mRecord, M_COUNT, 1)
    CHECK(mRecord, M_CAUSE, 12)
    CHECK(mRecord, M_TVAL, TVEC_VA)
    test_9:
    li TESTNUM, 9
    MAP_PAGE(TVEC_INDEX, tvecPage, PTE_V | PTE_R | PTE_X | PTE_U | PTE_A)
    li t0, TVEC_VA
    sfence.vma t0, zero
    CLEAR_RECORDS(0, after9)
    ebreak
    j fail
after9:
    CHECK(mRecord, M_COUNT, 1)
    CHECK(mRecord, M_CAUSE, 12)
    CHECK(mRecord, M_TVAL, TVEC_VA)
    CHECK(sRecord, S_COUNT, 0)
    /* Executable supervisor page again: the handler runs. */
    test_10:
    li TESTNUM, 10
    MAP_PAGE(TVEC_INDEX, tvecPage, PTE_V | PTE_R | PTE_X | PTE_A)
    li t0, TVEC_VA
    sfence.vma t0, zero
    CLEAR_RECORDS(0, after10)
    ebreak
    j fail
after10:
    CHECK(mRecord, M_COUNT, 0)
    CHECK(sRecord, S_COUNT, 1)
    CHECK(sRecord, S_CAUSE, 3)

    /* Code rewritten through another mapping of its physical page: the user page runs the
       new instructions after FENCE.I. */
    test_12:
    li TESTNUM, 12
    li a0, 0
    CLEAR_RECORDS(0, after12)
    la t0, userCode
    li t1, 0x00700513 /* addi a0, zero, 7 */
    sw t1, 0(t0)
    li t1, 0x00100073 /* ebreak */
    sw t1, 4(t0)
    fence.i
    li t0, MSTATUS_SPP
    csrc sstatus, t0
    li t0, USER_VA
    csrw sepc, t0
    sret
after12:
    CHECK(sRecord, S_COUNT, 1)
    CHECK(sRecord, S_CAUSE, 3)
    CHECK(sRecord, S_EPC, USER_VA + 4)
    li t2, 7
    bne a0, t2, fail
    /* The same physical code at a second virtual address: it runs there with its own pcs. */
    test_13:
    li TESTNUM, 13
    li a0, 0
    MAP_PAGE(ALIAS_INDEX, userCode, PTE_V | PTE_R | PTE_X | PTE_U | PTE_A)
    CLEAR_RECORDS(0, after13)
    li t0, MSTATUS_SPP
    csrc sstatus, t0
    li t0, ALIAS_VA
    csrw sepc, t0
    sret
after13:
    CHECK(sRecord, S_COUNT, 1)
    CHECK(sRecord, S_CAUSE, 3)
    CHECK(sRecord, S_EPC, ALIAS_VA + 4)
    li t2, 7
    bne a0, t2, fail

    /* Back to machine mode through an illegal instruction (not delegated). */
    test_11:
    li TESTNUM, 11
    CLEAR_RECORDS(2, machineAgain)
    .word 0
    j fail
machineAgain:
    CHECK(mRecord, M_CAUSE, 2)
    csrw satp, zero
    j pass

/* The machine handler records the trap and the supervisor trap state, then does what the
   record's action asks. Clobbers t0, t1. */
    .balign 4
mTrap:
    la t0, mRecord
    csrr t1, mcause
    SREG t1, M_CAUSE(t0)
    csrr t1, mepc
    SREG t1, M_EPC(t0)
    csrr t1, mtval
    SREG t1, M_TVAL(t0)
    csrr t1, mstatus
    SREG t1, M_STATUS(t0)
    csrr t1, scause
    SREG t1, M_SCAUSE(t0)
    csrr t1, sepc
    SREG t1, M_SEPC(t0)
    LREG t1, M_COUNT(t0)
    addi t1, t1, 1
    SREG t1, M_COUNT(t0)
    LREG t1, M_ACTION(t0)
    beqz t1, 1f
    addi t1, t1, -1
    beqz t1, 2f
    /* Resume in machine mode. */
    LREG t1, M_RESUME(t0)
    csrw mepc, t1
    li t1, MSTATUS_MPP
    csrs mstatus, t1
    mret
    /* Resume in supervisor mode. */
1:  LREG t1, M_RESUME(t0)
    csrw mepc, t1
    li t1, MSTATUS_MPP
    csrc mstatus, t1
    li t1, (1 << 11)
    csrs mstatus, t1
    mret
    /* Map the vector page and return to the vector. */
2:  MAP_PAGE(TVEC_INDEX, tvecPage, PTE_V | PTE_R | PTE_X | PTE_A)
    sfence.vma
    mret

TEST_END

/* The supervisor handler, run at TVEC_VA: position independent, its record in sscratch. It
   records the trap and continues at the record's resume address in supervisor mode. */
    .text
    .balign 4096
tvecPage:
    csrr t0, sscratch
    csrr t1, scause
    SREG t1, S_CAUSE(t0)
    csrr t1, sepc
    SREG t1, S_EPC(t0)
    csrr t1, sstatus
    SREG t1, S_STATUS(t0)
    LREG t1, S_COUNT(t0)
    addi t1, t1, 1
    SREG t1, S_COUNT(t0)
    LREG t1, S_RESUME(t0)
    csrw sepc, t1
    li t1, MSTATUS_SPP
    csrs sstatus, t1
    sret
    .balign 4096
/* The user task, run at USER_VA. */
userCode:
    ebreak
    j userCode
    .balign 4096

    .data
    .balign 4096
root:
    .fill 4096 / 8, 8, 0
mid:
    .fill 4096 / 8, 8, 0
leaf:
    .fill 4096 / 8, 8, 0
    .balign 8
mRecord:
    .fill 9, 8, 0
sRecord:
    .fill 5, 8, 0
