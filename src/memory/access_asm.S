// Register routines that generated memory stubs and page checks call with a convention of their
// own: the processor in RBP, the call site's region-cache slot in R14. Stubs keep using R12, R14
// and RBX after a call and may hold values in any other register, so each routine keeps every
// general and XMM register apart from its outputs (the status flags are not kept). The work is
// done by C functions; the stack may arrive with any alignment and is aligned for them here.

#include "memory/mem_offsets.h"

// Saves the registers a C call may change: RAX (unless it carries the result), RCX, RDX, RSI,
// RDI, R8-R11 and XMM0-15. R12 holds the stack pointer to return to; C code preserves it.
.macro SAVE_CALLER_REGS save_rax=1
    .if \save_rax
    push    %rax
    .endif
    push    %rcx
    push    %rdx
    push    %rsi
    push    %rdi
    push    %r8
    push    %r9
    push    %r10
    push    %r11
    push    %r12
    mov     %rsp, %r12
    sub     $256, %rsp
    and     $-16, %rsp
    movaps  %xmm0, 0(%rsp)
    movaps  %xmm1, 16(%rsp)
    movaps  %xmm2, 32(%rsp)
    movaps  %xmm3, 48(%rsp)
    movaps  %xmm4, 64(%rsp)
    movaps  %xmm5, 80(%rsp)
    movaps  %xmm6, 96(%rsp)
    movaps  %xmm7, 112(%rsp)
    movaps  %xmm8, 128(%rsp)
    movaps  %xmm9, 144(%rsp)
    movaps  %xmm10, 160(%rsp)
    movaps  %xmm11, 176(%rsp)
    movaps  %xmm12, 192(%rsp)
    movaps  %xmm13, 208(%rsp)
    movaps  %xmm14, 224(%rsp)
    movaps  %xmm15, 240(%rsp)
.endm

.macro RESTORE_CALLER_REGS save_rax=1
    movaps  0(%rsp), %xmm0
    movaps  16(%rsp), %xmm1
    movaps  32(%rsp), %xmm2
    movaps  48(%rsp), %xmm3
    movaps  64(%rsp), %xmm4
    movaps  80(%rsp), %xmm5
    movaps  96(%rsp), %xmm6
    movaps  112(%rsp), %xmm7
    movaps  128(%rsp), %xmm8
    movaps  144(%rsp), %xmm9
    movaps  160(%rsp), %xmm10
    movaps  176(%rsp), %xmm11
    movaps  192(%rsp), %xmm12
    movaps  208(%rsp), %xmm13
    movaps  224(%rsp), %xmm14
    movaps  240(%rsp), %xmm15
    mov     %r12, %rsp
    pop     %r12
    pop     %r11
    pop     %r10
    pop     %r9
    pop     %r8
    pop     %rdi
    pop     %rsi
    pop     %rdx
    pop     %rcx
    .if \save_rax
    pop     %rax
    .endif
.endm

.macro ROUTINE name
    .globl  \name
    .type   \name, @function
    .p2align 4
\name:
.endm

    .text

// In RBX the address; out R13 the region serving it for the slot in R14. The slot's region and
// the domain's quick table are tried first with three scratch registers, as memLookupRegion would
// answer (same slot, hint, counter and address adjustment); the C path runs for the rest.
ROUTINE memLookupRegionASM
    push    %rax
    push    %rcx
    push    %rdx
    mov     (%r14), %rax
    mov     MEM_OFF_REGION_DOMAIN(%rax), %rcx
    cmpb    $0, MEM_OFF_DOMAIN_TBI_BIT(%rcx)
    jne     .Llookup_slow
    mov     %rbx, %rdx
    and     MEM_OFF_DOMAIN_ADDRESS_MASK(%rcx), %rdx
    mov     %rax, %r13
    cmp     MEM_OFF_REGION_LOW(%rax), %rdx
    jb      .Llookup_quick
    cmp     MEM_OFF_REGION_HIGH(%rax), %rdx
    jbe     .Llookup_done
.Llookup_quick:
    mov     %rdx, %r13
    shr     $MEM_ASM_QUICK_SHIFT, %r13
    and     $MEM_ASM_QUICK_MASK, %r13d
    mov     MEM_OFF_DOMAIN_QUICK_REGIONS(%rcx,%r13,8), %r13
    test    %r13, %r13
    je      .Llookup_slow
    cmp     MEM_OFF_REGION_LOW(%r13), %rdx
    jb      .Llookup_slow
    cmp     MEM_OFF_REGION_HIGH(%r13), %rdx
    ja      .Llookup_slow
    testl   $MEM_ASM_MAPPED, MEM_OFF_REGION_ATTRS(%r13)
    je      .Llookup_slow
    testl   $MEM_ASM_INACTIVE_BIT, MEM_OFF_REGION_ATTRS(%r13)
    jne     .Llookup_slow
    push    %rdx
    mov     MEM_OFF_REGION_ATTRS(%r13), %edx
    xor     MEM_OFF_REGION_ATTRS(%rax), %edx
    test    $MEM_ASM_CLASS_MASK, %edx
    pop     %rdx
    jne     .Llookup_slow
    mov     %r13, (%r14)
    incq    MEM_OFF_DOMAIN_FAST_LOOKUPS(%rcx)
    push    %rdx
    lea     MEM_OFF_DOMAIN_EMPTY_REGION(%rcx), %rdx
    cmp     %rdx, %rax
    pop     %rdx
    je      .Llookup_done
    mov     %r13, MEM_OFF_REGION_HINT(%rax)
.Llookup_done:
    mov     %rbx, %rax
    sub     %rdx, %rax
    mov     %rax, MEM_OFF_DOMAIN_ADDRESS_ADJUST(%rcx)
    pop     %rdx
    pop     %rcx
    pop     %rax
    ret
.Llookup_slow:
    pop     %rdx
    pop     %rcx
    pop     %rax
    SAVE_CALLER_REGS
    mov     %rbx, %rdi
    mov     %r14, %rsi
    call    memLookupRegion@PLT
    mov     %rax, %r13
    RESTORE_CALLER_REGS
    ret
    .size   memLookupRegionASM, . - memLookupRegionASM

// In R13 a region: makes the processor's ASID current in the region's domain.
ROUTINE memRefreshASIDASM
    SAVE_CALLER_REGS
    mov     %r13, %rdi
    mov     %rbp, %rsi
    call    memRefreshASIDInt@PLT
    RESTORE_CALLER_REGS
    ret
    .size   memRefreshASIDASM, . - memRefreshASIDASM

// In R13 a region, RBX an address: maps the region's domain from the address to its top as one
// region, stores it in the slot and returns it in RAX.
ROUTINE memRefreshStackASM
    SAVE_CALLER_REGS 0
    mov     %r13, %rdi
    mov     %rbx, %rsi
    mov     %r14, %rdx
    call    memRefreshStackInt@PLT
    RESTORE_CALLER_REGS 0
    ret
    .size   memRefreshStackASM, . - memRefreshStackASM

// In RBX a virtual address: selects the processor's dictionary and page window for it and
// returns the physical address in RBX (unchanged when the page is not mapped straight through).
ROUTINE memMapVAToPAASM
    SAVE_CALLER_REGS
    mov     %rbp, %rdi
    mov     %r14, %rsi
    mov     %rbx, %rdx
    call    memMapVAToPAInt@PLT
    mov     %rax, %rbx
    RESTORE_CALLER_REGS
    ret
    .size   memMapVAToPAASM, . - memMapVAToPAASM

// The attribute bits these routines and the stubs rely on, checked by memInit.
    .section .rodata
    .globl  memAsmPrivXBit
    .globl  memAsmInactiveBit
    .p2align 2
memAsmPrivXBit:
    .long   MEM_ASM_PRIV_X_BIT
memAsmInactiveBit:
    .long   MEM_ASM_INACTIVE_BIT

    .section .note.GNU-stack, "", @progbits
