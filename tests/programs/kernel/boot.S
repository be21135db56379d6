/*
 * Machine mode of the small supervisor: start-up at the physical load address, the start-up
 * page tables, the drop to supervisor mode at KERNEL_VA, and the calls the supervisor makes
 * (shutdown, loads through MPRV). Everything here runs untranslated, at physical addresses.
 */
#include "kernel.h"

/* reg := leaf or pointer PTE for the physical address in reg. */
#define MAKE_PTE(reg, flags) \
    srli reg, reg, 12;       \
    slli reg, reg, 10;       \
    ori reg, reg, flags;

#define KERNEL_LEAF (PTE_V | PTE_R | PTE_W | PTE_X | PTE_G | PTE_A | PTE_D)

/* Stores the PTE in t0 at entry index of table. */
#define STORE_PTE(table, index) \
    la t1, table;               \
    li t2, (index) << PTE_LOG;  \
    add t1, t1, t2;             \
    SREG t0, 0(t1);

/* Stores the PTE for physical address pa with flags at entry index of table. */
#define SET_PTE(table, index, pa, flags) \
    li t0, pa;                           \
    MAKE_PTE(t0, flags)                  \
    STORE_PTE(table, index)

/* Every synchronous exception of user and supervisor mode goes to the supervisor, except its
   own ecall, which is a call of machine mode. */
#define DELEGATED ((1 << 0) | (1 << 1) | (1 << 2) | (1 << 3) | (1 << 4) | (1 << 5) | (1 << 6) | \
                   (1 << 7) | (1 << 8) | (1 << 12) | (1 << 13) | (1 << 15))

    .section .text.boot, "ax"
    .option norelax
    .globl _start
_start:
    la t0, machineTrap
    csrw mtvec, t0
    li t0, DELEGATED
    csrw medeleg, t0
    csrw mideleg, zero
    csrw mie, zero
    li t0, MSTATUS_FS_INITIAL
    csrs mstatus, t0
    li t0, -1
    csrw mcounteren, t0

#if __riscv_xlen == 64
    /* Identity gigapage, the direct map's gigapage, the kernel's megapage. */
    SET_PTE(bootRoot, KERNEL_PA >> 30, KERNEL_PA, KERNEL_LEAF)
    SET_PTE(bootRoot, (DIRECT_VA >> 30) & 511, KERNEL_PA, KERNEL_LEAF)
    la t0, bootMid
    MAKE_PTE(t0, PTE_V)
    STORE_PTE(bootRoot, (KERNEL_VA >> 30) & 511)
    SET_PTE(bootMid, (KERNEL_VA >> 21) & 511, KERNEL_PA, KERNEL_LEAF)
#else
    SET_PTE(bootRoot, KERNEL_PA >> 22, KERNEL_PA, KERNEL_LEAF)
    .set megapage, 0
    .rept DIRECT_SIZE >> 22
    SET_PTE(bootRoot, (DIRECT_VA >> 22) + megapage, KERNEL_PA + (megapage << 22), KERNEL_LEAF)
    .set megapage, megapage + 1
    .endr
    SET_PTE(bootRoot, KERNEL_VA >> 22, KERNEL_PA, KERNEL_LEAF)
#endif
    la t0, bootRoot
    srli t0, t0, 12
    li t1, SATP_MODE
    or t0, t0, t1
    csrw satp, t0
    sfence.vma

    li t0, MSTATUS_MPP
    csrc mstatus, t0
    li t0, 1 << 11
    csrs mstatus, t0
    la t0, kernelEntryAddress
    LREG t0, 0(t0)
    csrw mepc, t0
    mret

/* Machine-mode traps: the supervisor's calls, and a fault of the load made through MPRV. The
   calls clobber t0-t4 besides their results. */
    .balign 4
machineTrap:
    csrr t0, mcause
    li t1, CAUSE_SUPERVISOR_ECALL
    beq t0, t1, machineCall
    csrr t1, mepc
    la t2, mprvProbe
    bne t1, t2, machinePanic
    /* The probe faulted; mepc and mstatus of the call are in t3 and t4. */
    mv a0, t0
    li a1, 0
    j mprvDone

machineCall:
    li t1, MCALL_SHUTDOWN
    beq a7, t1, terminate
    li t1, MCALL_MPRV_LOAD
    beq a7, t1, mprvLoad
    li a0, -1
    j machineReturn

mprvLoad:
    csrr t3, mepc
    csrr t4, mstatus
    li t1, MSTATUS_MPP | SSTATUS_SUM
    csrc mstatus, t1
    slli t1, a1, 11
    csrs mstatus, t1
    slli t1, a2, 18
    csrs mstatus, t1
    li t1, MSTATUS_MPRV
    csrs mstatus, t1
mprvProbe:
    LREG a1, 0(a0)
    li a0, 0
mprvDone:
    csrw mstatus, t4
    csrw mepc, t3
machineReturn:
    csrr t1, mepc
    addi t1, t1, 4
    csrw mepc, t1
    mret

/* An unexpected trap of machine mode ends the run with status 254. */
machinePanic:
    li a0, 254

/* The end of every run, status in a0; the exit library finishes the run here. */
    .globl terminate
terminate:
    j terminate

    .balign REGBYTES
kernelEntryAddress:
#if __riscv_xlen == 64
    .dword kernelEntry
#else
    .word kernelEntry
#endif

    .section .data.boot, "aw"
    .balign 4096
    .globl bootRoot
bootRoot:
    .fill 4096, 1, 0
#if __riscv_xlen == 64
bootMid:
    .fill 4096, 1, 0
#endif
