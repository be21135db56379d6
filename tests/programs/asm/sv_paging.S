/* Address translation, Sv39 on RV64 and Sv32 on RV32. Machine mode builds page tables that map
   the program 1:1 with one global superpage (supervisor only) and, at 0x40000000, a user code
   page and a user data page that live elsewhere; supervisor mode then checks SUM, the A and D
   bits the walk sets, a user task that takes a load page fault its handler repairs by mapping
   the page, a store page fault on its read-only code page, a fetch page fault with stval, a
   remapping made visible by SFENCE.VMA, two address spaces whose code at the same virtual
   address differs (ASIDs 1 and 2, switched back and forth without a fence), MXR, a misaligned
   superpage, a non-canonical Sv39 address, and machine mode's MPRV loads through the user
   mappings. */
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
#define UCODE_VA (USER_VA)
#define UDATA_VA (USER_VA + 0x1000)
#define FAULT_VA (USER_VA + 0x2000)
#define NOCODE_VA (USER_VA + 0x5000)
#define XONLY_VA (USER_VA + 0x3000)
#define HIGH_VA 0xc0000000

#if XLEN == 64
#define PTESIZE 8
#define LPTE ld
#define SPTE sd
#define SATP_MODE (8 << 60)
#define ASID_SHIFT 44
#define KERNEL_INDEX 2   /* 0x80000000 >> 30 */
#define USER_INDEX 1     /* 0x40000000 >> 30 */
#define HIGH_INDEX 3     /* 0xc0000000 >> 30 */
#define L0_SHIFT 12
#define L0_MASK 0x1ff
#else
#define PTESIZE 4
#define LPTE lw
#define SPTE sw
#define SATP_MODE (1 << 31)
#define ASID_SHIFT 22
#define KERNEL_INDEX 0x200 /* 0x80000000 >> 22 */
#define USER_INDEX 0x100   /* 0x40000000 >> 22 */
#define HIGH_INDEX 0x300   /* 0xc0000000 >> 22 */
#define L0_SHIFT 12
#define L0_MASK 0x3ff
#endif

/* reg := the PTE of a leaf at the physical address in reg with flags. */
#define MAKE_PTE(reg, flags) \
    srli reg, reg, 12;       \
    slli reg, reg, 10;       \
    ori reg, reg, flags;

/* Stores a leaf PTE for the user page index (of USER_VA) into table l0, mapping label. */
#define MAP_USER(l0, index, label, flags) \
    la t0, label;                       \
    MAKE_PTE(t0, flags)                 \
    la t1, l0;                          \
    SPTE t0, (index * PTESIZE)(t1);

/* Loads the PTE of the user page index of table l0 into reg. */
#define USER_PTE(reg, l0, index) \
    la reg, l0;                  \
    LPTE reg, (index * PTESIZE)(reg);

/* Fails unless the bits of mask in reg equal value. */
#define CHECK_BITS(reg, mask, value) \
    andi reg, reg, mask;             \
    li t2, value;                    \
    bne reg, t2, fail;

/* The supervisor handler's record. */
#define S_CAUSE 0
#define S_EPC (1 * REGBYTES)
#define S_TVAL (2 * REGBYTES)
#define S_COUNT (3 * REGBYTES)
#define S_RESUME (4 * REGBYTES)
#define S_CAUSES (5 * REGBYTES) /* one bit per cause taken */

#define S_CLEAR              \
    la t0, svRecord;         \
    SREG zero, S_CAUSE(t0);  \
    SREG zero, S_EPC(t0);    \
    SREG zero, S_TVAL(t0);   \
    SREG zero, S_COUNT(t0);  \
    SREG zero, S_CAUSES(t0);

#define S_CHECK(field, value) \
    la t1, svRecord;          \
    LREG t1, field(t1);       \
    li t2, MASK_XLEN(value);  \
    bne t1, t2, fail;

/* satp for the tables at label with an ASID. */
#define SET_SATP(label, asid)            \
    la t0, label;                        \
    srli t0, t0, 12;                     \
    li t1, SATP_MODE | (asid << ASID_SHIFT); \
    or t0, t0, t1;                       \
    csrw satp, t0;

/* Runs the user task at USER_VA; it ends with ebreak, which resumes at label in S mode. */
#define RUN_USER(label)         \
    la t0, label;               \
    la t1, svRecord;            \
    SREG t0, S_RESUME(t1);      \
    li t0, MSTATUS_SPP;         \
    csrc sstatus, t0;           \
    li t0, UCODE_VA;            \
    csrw sepc, t0;              \
    sret;

#define SSTATUS_SUM (1 << 18)
#define SSTATUS_MXR (1 << 19)
#define MSTATUS_MPRV (1 << 17)

TEST_BEGIN
    TRAP_INIT
    la t0, svTrap
    csrw stvec, t0
    /* Breakpoints and page faults go to supervisor mode. */
    li t0, (1 << 3) | (1 << 12) | (1 << 13) | (1 << 15)
    csrw medeleg, t0

    /* Tables of address space 1: the program 1:1 as one global supervisor superpage, user code
       at USER_VA, user data at UDATA_VA, nothing at FAULT_VA yet. The superpage and the user
       leaves start without A and D. */
    li t0, 0x80000000
    MAKE_PTE(t0, PTE_V | PTE_R | PTE_W | PTE_X | PTE_G)
    li t2, KERNEL_INDEX * PTESIZE
    la t1, root1
    add t1, t1, t2
    SPTE t0, 0(t1)
    la t1, root2
    add t1, t1, t2
    SPTE t0, 0(t1)
#if XLEN == 64
    la t0, mid1
    MAKE_PTE(t0, PTE_V)
    la t1, root1
    SPTE t0, (USER_INDEX * PTESIZE)(t1)
    la t0, leaf1
    MAKE_PTE(t0, PTE_V)
    la t1, mid1
    SPTE t0, 0(t1)
    la t0, mid2
    MAKE_PTE(t0, PTE_V)
    la t1, root2
    SPTE t0, (USER_INDEX * PTESIZE)(t1)
    la t0, leaf2
    MAKE_PTE(t0, PTE_V)
    la t1, mid2
    SPTE t0, 0(t1)
#else
    la t0, leaf1
    MAKE_PTE(t0, PTE_V)
    la t1, root1
    SPTE t0, (USER_INDEX * PTESIZE)(t1)
    la t0, leaf2
    MAKE_PTE(t0, PTE_V)
    la t1, root2
    SPTE t0, (USER_INDEX * PTESIZE)(t1)
#endif
    MAP_USER(leaf1, 0, userCode1, PTE_V | PTE_R | PTE_X | PTE_U)
    MAP_USER(leaf1, 1, userData1, PTE_V | PTE_R | PTE_W | PTE_U)
    MAP_USER(leaf2, 0, userCode2, PTE_V | PTE_R | PTE_X | PTE_U | PTE_A)
    MAP_USER(leaf2, 1, userData1, PTE_V | PTE_R | PTE_W | PTE_U | PTE_A | PTE_D)

    /* satp keeps what it is given. */
    SET_SATP(root1, 1)
    csrr t1, satp
    TEST_CASE(2, t1, 0, sub t1, t1, t0)

    /* Into supervisor mode. */
    li t0, MSTATUS_MPP
    csrc mstatus, t0
    li t0, (1 << 11)
    csrs mstatus, t0
    la t0, supervisorStart
    csrw mepc, t0
    mret

supervisorStart:
    /* User pages are out of supervisor reach without SUM: a load page fault with the address. */
    test_3:
    li TESTNUM, 3
    S_CLEAR
    li a1, UDATA_VA
    LREG a0, 0(a1)
    S_CHECK(S_COUNT, 1)
    S_CHECK(S_CAUSE, 13)
    S_CHECK(S_TVAL, UDATA_VA)
    /* With SUM it reads the user data; the walk set A, not D. */
    li t0, SSTATUS_SUM
    csrs sstatus, t0
    TEST_CASE(4, a0, 0x1111, li a1, UDATA_VA; LREG a0, 0(a1))
    USER_PTE(a0, leaf1, 1)
    TEST_CASE(5, a0, PTE_A, andi a0, a0, PTE_A | PTE_D)
    /* A store sets D and reaches the physical page. */
    li a1, UDATA_VA
    li a0, 0x5555
    SREG a0, REGBYTES(a1)
    USER_PTE(a0, leaf1, 1)
    TEST_CASE(6, a0, PTE_A | PTE_D, andi a0, a0, PTE_A | PTE_D)
    la a1, userData1
    TEST_CASE(7, a0, 0x5555, LREG a0, REGBYTES(a1))
    li t0, SSTATUS_SUM
    csrc sstatus, t0
    /* The superpage the supervisor runs in and writes through has A and D. */
    la a0, root1
    li t2, KERNEL_INDEX * PTESIZE
    add a0, a0, t2
    LPTE a0, 0(a0)
    TEST_CASE(8, a0, PTE_A | PTE_D, andi a0, a0, PTE_A | PTE_D)

    /* The user task: reads its data, takes a load page fault at FAULT_VA that the handler
       repairs, takes a store page fault on its code page, and ends with ebreak. */
    test_9:
    li TESTNUM, 9
    S_CLEAR
    li a2, 0
    li a3, 0
    RUN_USER(afterUser1)
afterUser1:
    S_CHECK(S_CAUSE, 3)
    S_CHECK(S_COUNT, 3)
    S_CHECK(S_CAUSES, (1 << 3) | (1 << 13) | (1 << 15))
    TEST_CASE(10, a2, 0x1111, )
    TEST_CASE(11, a3, 0x2222, )
    TEST_CASE(14, a0, 1, )
    /* The code page was fetched (A) and never written (no D). */
    USER_PTE(a0, leaf1, 0)
    TEST_CASE(15, a0, PTE_A, andi a0, a0, PTE_A | PTE_D)
    /* The repaired page came without A: the retried load set it. */
    USER_PTE(a0, leaf1, 2)
    TEST_CASE(16, a0, PTE_A, andi a0, a0, PTE_A | PTE_D)

    /* A remapping becomes visible after SFENCE.VMA of the address. */
    MAP_USER(leaf1, 1, userData2, PTE_V | PTE_R | PTE_W | PTE_U | PTE_A | PTE_D)
    li a1, UDATA_VA
    sfence.vma a1, zero
    li t0, SSTATUS_SUM
    csrs sstatus, t0
    TEST_CASE(17, a0, 0x2222, li a1, UDATA_VA; LREG a0, 0(a1))
    li t0, SSTATUS_SUM
    csrc sstatus, t0

    /* Address space 2 has other code at the same virtual address. */
    SET_SATP(root2, 2)
    test_18:
    li TESTNUM, 18
    RUN_USER(afterUser2)
afterUser2:
    TEST_CASE(19, a0, 2, )
    /* Back to address space 1 with no fence: its own code runs again. */
    SET_SATP(root1, 1)
    test_20:
    li TESTNUM, 20
    RUN_USER(afterUser3)
afterUser3:
    TEST_CASE(21, a0, 1, )
    SET_SATP(root2, 2)
    test_22:
    li TESTNUM, 22
    RUN_USER(afterUser4)
afterUser4:
    TEST_CASE(23, a0, 2, )
    SET_SATP(root1, 1)

    /* A fetch from an unmapped user page: instruction page fault, sepc and stval the target. */
    test_24:
    li TESTNUM, 24
    S_CLEAR
    la t0, afterFetchFault
    la t1, svRecord
    SREG t0, S_RESUME(t1)
    li t0, MSTATUS_SPP
    csrc sstatus, t0
    li t0, NOCODE_VA
    csrw sepc, t0
    sret
afterFetchFault:
    S_CHECK(S_CAUSE, 12)
    S_CHECK(S_EPC, NOCODE_VA)
    S_CHECK(S_TVAL, NOCODE_VA)

    /* Supervisor code cannot run a user page: instruction page fault. */
    test_25:
    li TESTNUM, 25
    S_CLEAR
    la t0, afterSupervisorFetch
    la t1, svRecord
    SREG t0, S_RESUME(t1)
    li t0, UCODE_VA
    jr t0
afterSupervisorFetch:
    S_CHECK(S_CAUSE, 12)
    S_CHECK(S_TVAL, UCODE_VA)

    /* MXR: with SUM, an execute-only user page reads only while MXR is set. */
    MAP_USER(leaf1, 3, userCode2, PTE_V | PTE_X | PTE_U | PTE_A)
    li t0, SSTATUS_SUM
    csrs sstatus, t0
    test_30:
    li TESTNUM, 30
    S_CLEAR
    li a1, XONLY_VA
    lw a0, 0(a1)
    S_CHECK(S_CAUSE, 13)
    S_CHECK(S_TVAL, XONLY_VA)
    /* (the handler left SUM clear) */
    li t0, SSTATUS_SUM | SSTATUS_MXR
    csrs sstatus, t0
    la a2, userCode2
    lw a2, 0(a2)
    TEST_CASE(31, a0, 0, li a1, XONLY_VA; lw a0, 0(a1); sub a0, a0, a2)
    li t0, SSTATUS_SUM | SSTATUS_MXR
    csrc sstatus, t0

    /* A superpage leaf whose PPN is not aligned to its size: load page fault. */
    li t0, 0x80001000
    MAKE_PTE(t0, PTE_V | PTE_R | PTE_W | PTE_A | PTE_D)
    la t1, root1
    li t2, HIGH_INDEX * PTESIZE
    add t1, t1, t2
    SPTE t0, 0(t1)
    test_32:
    li TESTNUM, 32
    S_CLEAR
    li a1, HIGH_VA
    LREG a0, 0(a1)
    S_CHECK(S_CAUSE, 13)
    S_CHECK(S_TVAL, HIGH_VA)
#if XLEN == 64
    /* Sv39: an address whose bits 63-39 are not all equal to bit 38 faults. */
    test_33:
    li TESTNUM, 33
    S_CLEAR
    li a1, 0x0000008000000000
    LREG a0, 0(a1)
    S_CHECK(S_CAUSE, 13)
    S_CHECK(S_TVAL, 0x0000008000000000)
#endif

    /* Fences of a piece of the supervisor superpage (data, then the running code) and of
       everything: execution and data go on through the same translation. */
    test_34:
    li TESTNUM, 34
    la t0, svRecord
    sfence.vma t0, zero
    li a0, 0x77
    la a1, svRecord
    SREG a0, S_RESUME(a1)
    LREG a0, S_RESUME(a1)
    SREG zero, S_RESUME(a1)
    li t2, 0x77
    bne a0, t2, fail
    test_35:
    li TESTNUM, 35
    auipc t0, 0
    sfence.vma t0, zero
    li a0, 0x35
    li t2, 0x35
    bne a0, t2, fail
    test_36:
    li TESTNUM, 36
    sfence.vma
    la a1, userData1
    TEST_CASE(37, a0, 0x1111, LREG a0, 0(a1))
    /* A trap right after a fence of everything reaches the handler. */
    test_38:
    li TESTNUM, 38
    S_CLEAR
    sfence.vma
    la t0, afterBreak
    la t1, svRecord
    SREG t0, S_RESUME(t1)
    ebreak
    j fail
afterBreak:
    S_CHECK(S_CAUSE, 3)
    S_CHECK(S_COUNT, 1)

    /* Back to machine mode through an illegal instruction (not delegated). */
    test_26:
    li TESTNUM, 26
    RESUME_AT(machineAgain)
    .word 0
machineAgain:
    /* MPRV with MPP = U: machine-mode loads see the user mappings. */
    li t0, MSTATUS_MPP
    csrc mstatus, t0
    li t0, MSTATUS_MPRV
    csrs mstatus, t0
    li a1, UDATA_VA
    LREG a0, 0(a1)
    li t0, MSTATUS_MPRV
    csrc mstatus, t0
    TEST_CASE(27, a0, 0x2222, )
    /* Without MPRV machine mode sees physical memory. */
    la a1, userData1
    TEST_CASE(28, a0, 0x1111, LREG a0, 0(a1))
    /* MPRV loads fault like user loads: a load page fault taken in machine mode (the handler
       runs untranslated, as MPP is then M; returning sets MPP to U, so MPRV goes at once). */
    test_29:
    li TESTNUM, 29
    call trapClear
    li a1, NOCODE_VA
    li t0, MSTATUS_MPRV
    csrs mstatus, t0
    LREG a0, 0(a1)
    li t0, MSTATUS_MPRV
    csrc mstatus, t0
    CHECK_RECORD(machineRecord, REC_COUNT, 1)
    CHECK_RECORD(machineRecord, REC_CAUSE, 13)
    CHECK_RECORD(machineRecord, REC_TVAL, NOCODE_VA)
    csrw satp, zero
    j pass

/* The supervisor handler: a load page fault at FAULT_VA is repaired by mapping userData2 there
   (without A) and fencing that address, and the load is retried; other load and store page
   faults are recorded and skipped; any other trap continues at the resume address in
   supervisor mode when one is set, else it is skipped too. Clobbers t0, t1. */
    .balign 4
svTrap:
    csrr t0, scause
    li t1, 1
    sll t1, t1, t0
    la t0, svRecord
    LREG t0, S_CAUSES(t0)
    or t1, t1, t0
    la t0, svRecord
    SREG t1, S_CAUSES(t0)
    csrr t1, scause
    SREG t1, S_CAUSE(t0)
    csrr t1, sepc
    SREG t1, S_EPC(t0)
    csrr t1, stval
    SREG t1, S_TVAL(t0)
    LREG t1, S_COUNT(t0)
    addi t1, t1, 1
    SREG t1, S_COUNT(t0)
    csrr t1, scause
    addi t1, t1, -13
    bnez t1, 0f
    csrr t1, stval
    li t0, FAULT_VA
    bne t1, t0, 2f
    MAP_USER(leaf1, 2, userData2, PTE_V | PTE_R | PTE_W | PTE_U)
    li t0, FAULT_VA
    sfence.vma t0, zero
    sret
0:  csrr t1, scause
    addi t1, t1, -15
    beqz t1, 2f
    la t0, svRecord
    LREG t1, S_RESUME(t0)
    beqz t1, 2f
    SREG zero, S_RESUME(t0)
    jr t1
    /* The instruction may be on a user page: read it with SUM. */
2:  li t0, SSTATUS_SUM
    csrs sstatus, t0
    csrr t1, sepc
    lhu t0, 0(t1)
    andi t0, t0, 3
    addi t1, t1, 2
    xori t0, t0, 3
    bnez t0, 3f
    addi t1, t1, 2
3:  csrw sepc, t1
    li t0, SSTATUS_SUM
    csrc sstatus, t0
    sret

TEST_END
TRAP_HANDLERS

/* The user tasks, each on a page of its own; they run at USER_VA. */
    .text
    .balign 4096
userCode1:
    li a1, UDATA_VA
    LREG a2, 0(a1)
    li a1, FAULT_VA
    LREG a3, 0(a1)
    li a1, UCODE_VA
    SREG a1, 0(a1)
    li a0, 1
    ebreak
    .balign 4096
userCode2:
    li a0, 2
    ebreak
    .balign 4096

    .data
    .balign 4096
userData1:
    .dword 0x1111, 0
    .balign 4096
userData2:
    .dword 0x2222, 0
    .balign 4096
root1:
    .fill 4096 / 8, 8, 0
root2:
    .fill 4096 / 8, 8, 0
mid1:
    .fill 4096 / 8, 8, 0
mid2:
    .fill 4096 / 8, 8, 0
leaf1:
    .fill 4096 / 8, 8, 0
leaf2:
    .fill 4096 / 8, 8, 0
svRecord:
    .fill 6, 8, 0
