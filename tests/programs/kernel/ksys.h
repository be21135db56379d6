/*
 * The test services of the small supervisor (kernel.h), as system calls of the user programs
 * that need them. Numbers beyond Linux's: such programs run only under the supervisor.
 */
#ifndef KSYS_H
#define KSYS_H

#define KSYS_MAP_SUPER 0x4b00 /* va, level (1 mega, 2 giga), which (0 or 1), fence: 0 - result */
#define KSYS_PTE 0x4b01       /* va: the leaf's flag bits, or -1 when none */
#define KSYS_CLEAR_AD 0x4b02  /* va: clears A and D of the leaf and fences the page */
#define KSYS_PROT 0x4b03      /* va, PROT_* bits: the leaf's new rights, page fenced */
#define KSYS_KREAD 0x4b04     /* va, how (KREAD_*), out: 0 and *out, or the fault's cause */
#define KSYS_MXR 0x4b05       /* on: MXR for the user's own loads */
#define KSYS_ONFAULT 0x4b06   /* pc: the next fault of the user resumes at pc (a0 cause, a1 tval,
                                 a2 the faulting pc) */
#define KSYS_MPRV 0x4b07      /* va, how (MPRV_*), out: machine-mode load through MPRV */
#define KSYS_SHARED 0x4b08    /* index, value: maps SHARED_VA page index to a new page holding
                                 value (0: unmaps it) by a store into the table that shares its
                                 page with the code storing it */

/* Rights of KSYS_PROT (the PTE's bits). */
#define PROT_R 0x2
#define PROT_W 0x4
#define PROT_X 0x8

/* Fences after a remapping by KSYS_MAP_SUPER. */
#define FENCE_ALL 1        /* sfence.vma zero, zero */
#define FENCE_VA 2         /* sfence.vma va, zero */
#define FENCE_VA_ASID 3    /* sfence.vma va, asid */
#define FENCE_ASID 4       /* sfence.vma zero, asid */

/* How KSYS_KREAD reads: the supervisor's own load with or without SUM and MXR. */
#define KREAD_NOSUM 0
#define KREAD_SUM 1
#define KREAD_SUM_MXR 2

/* How KSYS_MPRV reads: MPP = U at the user address, MPP = S at it with SUM clear or set, and
   MPP = S at a word of the supervisor's image (the address is ignored). */
#define MPRV_USER 0
#define MPRV_SUPER_NOSUM 1
#define MPRV_SUPER_SUM 2
#define MPRV_KERNEL_WORD 3

#if __riscv_xlen == 64
#define KERNEL_WORD 0x4b65726e656c5721ul
#define MEGA_VA 0x1000200000ul
#define GIGA_VA 0x2000000000ul
#define SHARED_VA 0x3000000000ul
#define MEGA_SIZE 0x200000ul
#else
#define KERNEL_WORD 0x4b726e21ul
#define MEGA_VA 0x40000000ul
#define SHARED_VA 0x50000000ul
#define MEGA_SIZE 0x400000ul
#endif
#define GIGA_SIZE 0x40000000ul

#endif /* KSYS_H */
