/*
 * A small supervisor for virtual-memory tests, laid out as an operating system's kernel is.
 * Machine mode starts, builds page tables and drops to supervisor mode, which runs from a high
 * megapage (KERNEL_VA onto KERNEL_PA), not from an identity map. The supervisor starts the user
 * program linked into its image (an ELF file), pages it in on demand from its page-fault
 * handler, serves its system calls (write, exit and brk, as Linux numbers them, and a few
 * services of its own for the tests) and ends the run through machine mode's
 * terminate(status), which the exit library watches (--finishonterminate). Output goes through
 * the custom-0 character instruction (--customcontrol).
 *
 * Machine mode's code lies at BOOT_PA, where no user program runs: the exit library ends the run
 * wherever the pc reaches terminate().
 *
 * Address spaces (RV64, Sv39 / RV32, Sv32):
 *   KERNEL_VA   the kernel image: one global megapage onto KERNEL_PA;
 *   DIRECT_VA   every physical page of the kernel's memory (KERNEL_PA up): global gigapage /
 *               megapages, through which the kernel reaches page tables and user pages;
 *   KERNEL_PA   identity mapping of the same memory, only in the start-up address space;
 *   user        below USER_TOP: the ELF segments, the stack under STACK_TOP, and the ranges
 *               the test services map (ASID 1, not global).
 */
#ifndef KERNEL_H
#define KERNEL_H

#define PAGE_SIZE 4096

#define PTE_V 0x1
#define PTE_R 0x2
#define PTE_W 0x4
#define PTE_X 0x8
#define PTE_U 0x10
#define PTE_G 0x20
#define PTE_A 0x40
#define PTE_D 0x80

#define SSTATUS_SPP (1 << 8)
#define SSTATUS_SPIE (1 << 5)
#define SSTATUS_SUM (1 << 18)
#define SSTATUS_MXR (1 << 19)
#define MSTATUS_MPP (3 << 11)
#define MSTATUS_MPRV (1 << 17)
#define MSTATUS_FS_INITIAL (1 << 13)

#define CAUSE_FETCH_PAGE_FAULT 12
#define CAUSE_LOAD_PAGE_FAULT 13
#define CAUSE_STORE_PAGE_FAULT 15
#define CAUSE_USER_ECALL 8
#define CAUSE_SUPERVISOR_ECALL 9

#define KERNEL_PA 0x80000000
/* Machine mode's code (see kernel.ld). */
#define BOOT_PA 0x7fff0000
/* Physical memory the kernel hands out (page tables, user pages), from the end of its image, and
   the regions the test services map as superpages, beyond it. */
#define POOL_END 0xb0000000
#define SUPER_PA 0xb0000000

#if __riscv_xlen == 64
#define REGBYTES 8
#define LREG ld
#define SREG sd
#define PTE_LOG 3
#define LEVELS 3
#define VPN_BITS 9
#define SATP_MODE (8ul << 60)
#define SATP_ASID_SHIFT 44
#define SATP_PPN ((1ul << 44) - 1)
#define KERNEL_VA 0xffffffffffe00000
#define DIRECT_VA 0xffffffff80000000
#define DIRECT_SIZE 0x40000000
#define GIGA_PA0 0xc0000000
#define GIGA_PA1 0x40000000
#define USER_TOP 0x4000000000
#define STACK_TOP 0x3ffffff000
#else
#define REGBYTES 4
#define LREG lw
#define SREG sw
#define PTE_LOG 2
#define LEVELS 2
#define VPN_BITS 10
#define SATP_MODE (1ul << 31)
#define SATP_ASID_SHIFT 22
#define SATP_PPN ((1ul << 22) - 1)
#define KERNEL_VA 0xffc00000
#define DIRECT_VA 0xc0000000
#define DIRECT_SIZE 0x30000000
#define USER_TOP 0xc0000000
#define STACK_TOP 0x7ffff000
#endif
#define STACK_SIZE 0x100000
#define USER_ASID 1

/* The trap frame: x0-x31, sepc, sstatus, two words of padding (16-byte aligned). */
#define FRAME_SEPC 32
#define FRAME_SSTATUS 33
#define FRAME_SIZE (36 * REGBYTES)
#define KERNEL_STACK_SIZE 16384

/* Calls from the supervisor to machine mode (ecall, number in a7). */
#define MCALL_SHUTDOWN 0 /* a0: status; does not return */
#define MCALL_MPRV_LOAD 1 /* a0: address, a1: MPP (0 U, 1 S), a2: SUM; a0 = 0 or the cause, a1 = value */

/* The page of the supervisor's image that holds both a page table (its lower half) and code. */
#define SHARED_TABLE_BYTES 2048

#endif /* KERNEL_H */
