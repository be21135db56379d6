/*
 * Supervisor entry points: the first instruction at KERNEL_VA after machine mode's mret, the
 * trap entry and return, the probes whose faults the trap handler turns into results, and the
 * page whose lower half is a page table while its upper half is the code that writes it.
 */
#include "kernel.h"

    .option norelax
    .text
    .globl kernelEntry
kernelEntry:
    la sp, kernelStack + KERNEL_STACK_SIZE - FRAME_SIZE
    la t0, trapEntry
    csrw stvec, t0
    csrw sscratch, zero
    la t0, __bss_start
    la t1, __bss_end
1:  bgeu t0, t1, 2f
    SREG zero, 0(t0)
    addi t0, t0, REGBYTES
    j 1b
2:  call kernelMain
3:  j 3b

/* From user mode sscratch holds the kernel stack's top and sp the user's; from supervisor mode
   sscratch is 0 and sp already the kernel's. */
    .balign 4
trapEntry:
    csrrw sp, sscratch, sp
    bnez sp, 1f
    csrrw sp, sscratch, sp
1:  addi sp, sp, -FRAME_SIZE
    .irp n, 1, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31
    SREG x\n, (\n * REGBYTES)(sp)
    .endr
    csrr t0, sscratch
    bnez t0, 2f
    addi t0, sp, FRAME_SIZE
2:  SREG t0, (2 * REGBYTES)(sp)
    csrw sscratch, zero
    csrr t0, sepc
    SREG t0, (FRAME_SEPC * REGBYTES)(sp)
    csrr t0, sstatus
    SREG t0, (FRAME_SSTATUS * REGBYTES)(sp)
    mv a0, sp
    csrr a1, scause
    csrr a2, stval
    call trapHandler
    mv a0, sp

/* Resumes the frame at a0: back to user mode (whose next trap finds the kernel stack's top in
   sscratch) or to the supervisor code that trapped. */
    .globl trapReturn
trapReturn:
    mv sp, a0
    LREG t0, (FRAME_SEPC * REGBYTES)(sp)
    csrw sepc, t0
    LREG t0, (FRAME_SSTATUS * REGBYTES)(sp)
    csrw sstatus, t0
    andi t0, t0, SSTATUS_SPP
    bnez t0, 3f
    addi t0, sp, FRAME_SIZE
    csrw sscratch, t0
3:
    .irp n, 1, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31
    LREG x\n, (\n * REGBYTES)(sp)
    .endr
    LREG sp, (2 * REGBYTES)(sp)
    sret

/* ulong probeLoad(ulong address, ulong *value): 0 with the word at address in *value, or the
   cause of the fault the load took. */
    .globl probeLoad
probeLoad:
    la t0, 1f
    la t1, kernelFixup
    SREG t0, 0(t1)
    LREG t2, 0(a0)
    SREG zero, 0(t1)
    SREG t2, 0(a1)
    li a0, 0
    ret
1:  ret

/* ulong probeCall(ulong target, ulong argument): calls target(argument) and returns what it
   returns, or, when the call faults, the cause with probeFaulted set. */
    .globl probeCall
probeCall:
    addi sp, sp, -16
    SREG ra, 0(sp)
    la t0, 1f
    la t1, kernelFixup
    SREG t0, 0(t1)
    mv t0, a0
    mv a0, a1
    jalr t0
    la t1, kernelFixup
    SREG zero, 0(t1)
    LREG ra, 0(sp)
    addi sp, sp, 16
    ret
1:  li t0, 1
    la t1, probeFaulted
    SREG t0, 0(t1)
    LREG ra, 0(sp)
    addi sp, sp, 16
    ret

/* The shared page: entries of a page table below SHARED_TABLE_BYTES, code above. */
    .section .text.shared, "ax"
    .balign 4096
    .globl sharedTable
sharedTable:
    .fill SHARED_TABLE_BYTES, 1, 0

/* ulong sharedSetPte(ulong index, ulong pte): stores the entry through this image's mapping of
   the page it runs in, fences, and returns 0x5a when the entry reads back as stored. */
    .globl sharedSetPte
sharedSetPte:
    la t0, sharedTable
    slli t1, a0, PTE_LOG
    add t0, t0, t1
    SREG a1, 0(t0)
    sfence.vma
    LREG t2, 0(t0)
    xor a0, t2, a1
    addi a0, a0, 0x5a
    ret

/* ulong sharedSetPteAt(ulong *entry, ulong pte): the same through another mapping of the page
   (the direct map), fencing the one address given in a2. */
    .globl sharedSetPteAt
sharedSetPteAt:
    SREG a1, 0(a0)
    sfence.vma a2
    LREG t2, 0(a0)
    xor a0, t2, a1
    addi a0, a0, 0x5a
    ret
    .balign 4096

    .bss
    .balign 16
    .globl kernelStack
kernelStack:
    .space KERNEL_STACK_SIZE
