// Stand-ins for the processor core's entry into translated code and for the routines translated
// code leaves through. Each way out records why and where in testExit and returns to the C++
// caller of testEnterASM; the resolvers and the indirect-jump lookup ask C++ test code and go on.

#include "core/core_offsets.h"

#define FRAME_BYTES 256

    .text

// testEnterASM(processor, code): runs translated code at code with the processor in RBP, RSP at
// the bottom of a 256-byte frame (16-byte aligned) and the live resume slot just below it.
    .globl  testEnterASM
    .type   testEnterASM, @function
testEnterASM:
    push    %rbx
    push    %rbp
    push    %r12
    push    %r13
    push    %r14
    push    %r15
    mov     %rsp, testSavedRsp(%rip)
    mov     %rdi, %rbp
    sub     $(FRAME_BYTES + 8), %rsp
    lea     -8(%rsp), %rax
    mov     %rax, PC_OFF_LIVE_RESUME(%rbp)
    jmp     *%rsi

testLeave:
    mov     testSavedRsp(%rip), %rsp
    pop     %r15
    pop     %r14
    pop     %r13
    pop     %r12
    pop     %rbp
    pop     %rbx
    ret

// testExit: kind, RAX, return address, RDX, RBX.
.macro EXIT name, kind
    .globl  \name
    .type   \name, @function
\name:
    mov     %rax, testExit+8(%rip)
    mov     (%rsp), %rax
    mov     %rax, testExit+16(%rip)
    mov     %rdx, testExit+24(%rip)
    mov     %rbx, testExit+32(%rip)
    movl    $\kind, testExit(%rip)
    jmp     testLeave
.endm

EXIT fakeReturnImmD0ASM, 1
EXIT fakeReturnImmDNASM, 2
EXIT fakeFeatureDisabledASM, 3
EXIT fakeReturn1ASM, 4
EXIT fakeReturnNASM, 5
EXIT fakeSelectPolymorphicASM, 6
EXIT fakeNoWriteBackASM, 7
EXIT fakeUnexpectedASM, 8
// Reached with a jump (not a call) when C++ test code found no block to go to.
EXIT fakeExitMissASM, 9
// Reached from a call of a C++ test function that ends the run.
EXIT fakeExitCallASM, 10

// Resolvers, entered by a jump from the per-root resolver stub called at the jump site:
// testResolveJump(site, mode, taken) returns where translated code goes on.
    .globl  fakeResolveJumpASM
fakeResolveJumpASM:
    mov     (%rsp), %rdi
    sub     $5, %rdi
    xor     %esi, %esi
    xor     %edx, %edx
    jmp     resolveCommon

    .globl  fakeResolveJumpCondIASM
fakeResolveJumpCondIASM:
    mov     (%rsp), %rdi
    sub     $7, %rdi
    mov     $1, %esi
    xor     %edx, %edx
    jmp     resolveCommon

    .globl  fakeResolveJumpCondASM
fakeResolveJumpCondASM:
    mov     (%rsp), %rdi
    sub     $5, %rdi
    mov     $2, %esi
    movzbl  %bl, %edx
resolveCommon:
    sub     $8, %rsp
    call    testResolveJump
    add     $8, %rsp
    mov     %rax, (%rsp)
    ret

// Indirect-jump lookup: RBX the target, R11 the cache cell; the native code comes back in RAX.
    .globl  fakeJumpIndirectIntASM
fakeJumpIndirectIntASM:
    mov     %rbx, %rdi
    mov     %r11, %rsi
    sub     $8, %rsp
    call    testJumpIndirect
    add     $8, %rsp
    ret

    .globl  fakeRestoreFPEnvASM
fakeRestoreFPEnvASM:
    ret

// The mapping routine of page checks: RBX becomes physical with testMapOffset added.
    .globl  fakeMapVAToPAASM
fakeMapVAToPAASM:
    add     testMapOffset(%rip), %rbx
    incl    testMapCalls(%rip)
    ret

// Records the stack pointer's offset from a 16-byte boundary at entry (8 in a System V callee).
    .globl  fakeRecordRspASM
fakeRecordRspASM:
    mov     %rsp, %rax
    and     $15, %eax
    mov     %eax, testRspMod(%rip)
    ret

    .bss
    .balign 8
testSavedRsp:
    .quad   0
    .globl  testExit
testExit:
    .zero   40

    .data
    .balign 4
    .globl  testRspMod
testRspMod:
    .long   -1
    .globl  testMapCalls
testMapCalls:
    .long   0
    .balign 8
    .globl  testMapOffset
testMapOffset:
    .quad   0

    .section .note.GNU-stack, "", @progbits
