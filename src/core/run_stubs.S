// The assembly side of the processor core: the entry into translated code, the return stubs
// through which it leaves, the dispatch stubs through which it asks the core for the next block,
// the indirect-jump lookup, and the thunks that give engine routines called from translated code
// the simulator's own floating-point environment.
//
// Translated code runs with the processor handle in RBP and RSP at the bottom of a 256-byte
// frame, 32-byte aligned; the word below the frame is the live resume slot, so a stub called
// from the frame bottom finds its return address there. Stubs that call C keep the stack 16-byte
// aligned for the call. Guest floating-point state never reaches C: before any C routine runs,
// and on every way out of translated code, the simulator's MXCSR and x87 control word are loaded
// back when translated code changed them (core flag PC_CF_FP_ENV_CHANGED).

#include "core/core_offsets.h"
#include "dict/dict_offsets.h"

#define SR_WATCHPOINT_PRE 6
#define FRAME_BYTES 256

    .hidden pcFPEnv
    .hidden pcGetNativeCode
    .hidden pcResolveJump
    .hidden pcResolveJumpCond
    .hidden pcNoWriteBack
    .hidden pcMorphIndirect
    .hidden pcMorphPairBlock
    .hidden pcSwitchPairBlockFeature
    .hidden pcMorphPolymorphicBlock
    .hidden pcStubHandleFPException
    .hidden pcStubTraceCall
    .hidden pcStubTraceReturn
    .hidden pcJumpCache
    .hidden pcJumpCacheOff

    .text

// The simulator's FP environment, when translated code changed the host's. Keeps every register
// but the status flags.
.macro ENGINE_FP_ENV
    testb   $PC_ASM_CF_FP_ENV_CHANGED, PC_OFF_FLAGS(%rbp)
    jz      90f
    call    engineFPEnvASM
90:
.endm

// Leaves translated code: the own resume slot becomes the resume slot again, and the return
// address and the frame are dropped, returning into pcProcessorRunIASASM.
.macro FINISH
    lea     PC_OFF_OWN_RESUME(%rbp), %rax
    mov     %rax, PC_OFF_LIVE_RESUME(%rbp)
    add     $(FRAME_BYTES + 8), %rsp
    ret
.endm

// The block that owns the return address at (%rsp), through the block map whose words lie RDX
// bytes above the code: the nearest map word at or below it with bit 0 set. Result in RDI.
.macro OWNER_BLOCK
    mov     (%rsp), %rdi
    and     $-8, %rdi
    add     %rdx, %rdi
91:
    mov     (%rdi), %rcx
    test    $1, %cl
    jnz     92f
    sub     $8, %rdi
    jmp     91b
92:
    lea     -1(%rcx), %rdi
.endm

// Calls a C routine from a stub entered by a call from the frame bottom.
.macro CALL_C routine
    ENGINE_FP_ENV
    sub     $8, %rsp
    call    \routine
    add     $8, %rsp
.endm

.macro FUNCTION name
    .globl  \name
    .type   \name, @function
\name:
.endm

// The body of ENGINE_FP_ENV, out of line (the FP-safe thunks have 32 bytes each): flags that
// translated code left to accrue in MXCSR go to their register first. Keeps every register but
// the status flags.
engineFPEnvASM:
    cmpb    $0, PC_OFF_FP_PENDING_MASK(%rbp)
    je      1f
    push    %rax
    push    %rcx
    stmxcsr -4(%rsp)
    movzbl  -4(%rsp), %eax
    andb    PC_OFF_FP_PENDING_MASK(%rbp), %al
    movzwl  PC_OFF_FP_PENDING_OFFSET(%rbp), %ecx
    orb     %al, (%rbp,%rcx)
    movb    $0, PC_OFF_FP_PENDING_MASK(%rbp)
    pop     %rcx
    pop     %rax
1:
    ldmxcsr pcFPEnv(%rip)
    fldcw   pcFPEnv+4(%rip)
    andb    $(0xff ^ (PC_ASM_CF_FP_ENV_CHANGED | PC_ASM_CF_FP_READY)), PC_OFF_FLAGS(%rbp)
    ret

// ---------------------------------------------------------------------------------------------
// Entry.

FUNCTION pcProcessorRunIASASM
    push    %rbx
    push    %rbp
    push    %r12
    push    %r13
    push    %r14
    push    %r15
    mov     %rdi, %rbp
    lea     -16(%rsp), %rax
    and     $-32, %rax
    add     $8, %rax
    mov     %rsp, (%rax)
    mov     %rax, %rsp
    call    runIntASM
    ENGINE_FP_ENV
    mov     (%rsp), %rsp
    pop     %r15
    pop     %r14
    pop     %r13
    pop     %r12
    pop     %rbp
    pop     %rbx
    ret
    .size   pcProcessorRunIASASM, .-pcProcessorRunIASASM

// Opens the frame, publishes the live resume slot and returns into the resume address.
runIntASM:
    sub     $FRAME_BYTES, %rsp
    pushq   PC_OFF_OWN_RESUME(%rbp)
    mov     %rsp, PC_OFF_LIVE_RESUME(%rbp)
    ret

// ---------------------------------------------------------------------------------------------
// Return stubs. RAX carries the bytes from the return address back to the resume address.

FUNCTION pcProcessorReturnImmD0ASM
    ENGINE_FP_ENV
    mov     (%rsp), %rax
    mov     %rax, PC_OFF_OWN_RESUME(%rbp)
    FINISH

FUNCTION pcProcessorReturnImmDNASM
    ENGINE_FP_ENV
    mov     (%rsp), %rcx
    sub     %rax, %rcx
    mov     %rcx, PC_OFF_OWN_RESUME(%rbp)
    FINISH

// An instruction was counted but not executed.
FUNCTION pcProcessorReturn1ASM
    addl    $1, PC_OFF_COUNTDOWN(%rbp)
    jz      returnCommon
    movl    $0, PC_OFF_COUNTDOWN(%rbp)
    addl    $1, PC_OFF_DEFERRED_COUNTDOWN(%rbp)
returnCommon:
    ENGINE_FP_ENV
    cmpb    $SR_WATCHPOINT_PRE, PC_OFF_DEFERRED_STOP_REASON(%rbp)
    je      1f
    mov     (%rsp), %rcx
    sub     %rax, %rcx
    mov     %rcx, PC_OFF_OWN_RESUME(%rbp)
1:
    FINISH

// The countdown is shorter than the block: resume at the counting node when it is used up,
// otherwise continue in the block's alternative translation. RDX holds the map distance.
FUNCTION pcProcessorReturnNASM
    cmpl    $0, PC_OFF_COUNTDOWN(%rbp)
    je      returnCommon
    OWNER_BLOCK
    mov     BLOCK_OFF_RING_NEXT(%rdi), %rax
    testb   $BLOCK_FLAG_PAIR, BLOCK_OFF_FLAGS(%rax)
    jnz     1f
    CALL_C  pcMorphPairBlock
1:
    mov     BLOCK_OFF_NATIVE_CODE(%rax), %rax
    mov     %rax, (%rsp)
    ret

FUNCTION pcFeatureDisabledASM
    OWNER_BLOCK
    mov     BLOCK_OFF_RING_NEXT(%rdi), %rax
    testb   $BLOCK_FLAG_PAIR, BLOCK_OFF_FLAGS(%rax)
    jz      1f
    mov     BLOCK_OFF_NATIVE_CODE(%rax), %rax
    mov     %rax, (%rsp)
    ret
1:
    CALL_C  pcSwitchPairBlockFeature
    ret

// AX holds the polymorphic key the block wants.
FUNCTION pcSelectPolymorphicASM
    OWNER_BLOCK
    mov     %rdi, %rcx
1:
    mov     BLOCK_OFF_RING_NEXT(%rcx), %rcx
    cmp     %rdi, %rcx
    je      2f
    cmp     BLOCK_OFF_KEY(%rcx), %ax
    jne     1b
    mov     BLOCK_OFF_NATIVE_CODE(%rcx), %rax
    mov     %rax, (%rsp)
    ret
2:
    mov     %ax, PC_OFF_POLY_KEY(%rbp)
    CALL_C  pcMorphPolymorphicBlock
    ret

// ---------------------------------------------------------------------------------------------
// Dispatch stubs. The null native address calls the core for the block of the PC; the call's
// return address is the remorph native address, the jump to the native code in RAX.

FUNCTION pcJumpSimAddressASM
    ENGINE_FP_ENV
    call    pcGetNativeCode
FUNCTION pcInJumpSimAddressASM
    jmp     *%rax

// Resolvers of direct jumps, entered through the per-root resolver stubs called from the site.
FUNCTION pcResolveJumpASM
    mov     $-5, %edi
    CALL_C  pcResolveJump
    ret

FUNCTION pcResolveJumpCondIASM
    mov     $-7, %edi
    CALL_C  pcResolveJump
    ret

FUNCTION pcResolveJumpCondASM
    movzbl  %bl, %edx
    mov     $-5, %esi
    mov     $1, %edi
    CALL_C  pcResolveJumpCond
    ret

FUNCTION pcNoWriteBackASM
    CALL_C  pcNoWriteBack
    ud2

// ---------------------------------------------------------------------------------------------
// Indirect-jump lookup: RBX the simulated target, R11 the caller's cache cell. The fix entries
// are the native code of the empty block, reached by a jump; the word below the frame then
// serves as the return address.

FUNCTION pcFixJumpIndirect32ASM
    sub     $8, %rsp
    jmp     pcJumpIndirect32IntASM

FUNCTION pcFixJumpIndirect64ASM
    sub     $8, %rsp
    jmp     pcJumpIndirect64IntASM

// The index of the target's jump-cache entry in RCX.
.macro JUMP_CACHE_INDEX
    mov     %ebx, %ecx
    shr     $1, %ecx
    and     $PC_ASM_JUMP_CACHE_MASK, %ecx
.endm

FUNCTION pcJumpIndirect32IntASM
    mov     %ebx, %ebx
FUNCTION pcJumpIndirect64IntASM
    mov     PC_OFF_DICT(%rbp), %rax
    addq    $1, DICT_OFF_MISPREDICTED(%rax)
// A cached block is the one the index search below would find: it is in this dictionary's index
// with this start (leaving the index forgets it), so only the entry tests remain.
    JUMP_CACHE_INDEX
    lea     pcJumpCache(%rip), %rdx
    mov     (%rdx,%rcx,8), %rsi
    test    %rsi, %rsi
    jz      search
    cmp     %rbx, BLOCK_OFF_START(%rsi)
    jne     search
    cmp     %rax, BLOCK_OFF_DICT(%rsi)
    jne     search
    testb   $BLOCK_ATTRS_NOT_ENTERED, BLOCK_OFF_ATTRS(%rsi)
    jnz     lookupMiss
    movzbl  BLOCK_OFF_SLOT_DELTA(%rsi), %edx
    cmp     PC_OFF_DELAY_BYTE(%rbp), %dl
    jne     lookupMiss
    mov     %rsi, (%r11)
    mov     BLOCK_OFF_NATIVE_CODE(%rsi), %rax
    ret
search:
    mov     DICT_OFF_INDEX_ROOT(%rax), %rsi
    mov     $(DICT_INDEX_TOP_SHIFT_32), %ecx
    cmpb    $32, DICT_OFF_IBUS_BITS(%rax)
    jbe     walk
    mov     $(DICT_INDEX_TOP_SHIFT_64), %ecx
// One page level per byte of the target, from the top down to bits 15-8; the last level's
// entry heads the chain of blocks in ascending start order.
walk:
    test    %rsi, %rsi
    jz      lookupMiss
    mov     %rbx, %rdx
    shr     %cl, %rdx
    movzbl  %dl, %edx
    mov     (%rsi,%rdx,8), %rsi
    sub     $8, %ecx
    cmp     $8, %ecx
    jae     walk
chain:
    test    %rsi, %rsi
    jz      lookupMiss
    cmp     %rbx, BLOCK_OFF_START(%rsi)
    jae     1f
    mov     BLOCK_OFF_CHAIN_NEXT(%rsi), %rsi
    jmp     chain
1:
    jne     lookupMiss
    testb   $BLOCK_ATTRS_NOT_ENTERED, BLOCK_OFF_ATTRS(%rsi)
    jnz     lookupMiss
    movzbl  BLOCK_OFF_SLOT_DELTA(%rsi), %edx
    cmp     PC_OFF_DELAY_BYTE(%rbp), %dl
    jne     lookupMiss
    cmpb    $0, pcJumpCacheOff(%rip)
    jne     2f
    JUMP_CACHE_INDEX
    lea     pcJumpCache(%rip), %rdx
    mov     %rsi, (%rdx,%rcx,8)
2:
    mov     %rsi, (%r11)
    mov     BLOCK_OFF_NATIVE_CODE(%rsi), %rax
    ret
lookupMiss:
    mov     %rbx, %rdi
    CALL_C  pcMorphIndirect
    ret

// ---------------------------------------------------------------------------------------------
// Floating point and tracing; these may be called from any stack depth and keep every register
// their callers do not expect to change.

// RSI the FP configuration, RAX the raised flags; the flags to record come back in RAX.
FUNCTION pcHandleFPExceptionASM
    ENGINE_FP_ENV
    push    %r12
    mov     %rsp, %r12
    and     $-16, %rsp
    mov     %rbp, %rdi
    mov     %eax, %edx
    call    pcStubHandleFPException
    mov     %r12, %rsp
    pop     %r12
    ret

FUNCTION pcRestoreFPEnvCurrentASM
    ENGINE_FP_ENV
    ret

.macro TRACE_STUB name, routine, setup
FUNCTION \name
    push    %rax
    push    %rbx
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
    and     $-16, %rsp
    ENGINE_FP_ENV
    \setup
    call    \routine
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
    pop     %rbx
    pop     %rax
    ret
.endm

.macro TRACE_CALL_ARGS
    mov     %rbp, %rdi
    mov     %r13, %rsi
.endm
.macro TRACE_RETURN_ARGS
    mov     %rbx, %rdx
    mov     %rax, %rsi
    mov     %rbp, %rdi
.endm
TRACE_STUB pcTraceCallASM, pcStubTraceCall, TRACE_CALL_ARGS
TRACE_STUB pcTraceReturnASM, pcStubTraceReturn, TRACE_RETURN_ARGS

// ---------------------------------------------------------------------------------------------
// Thunks for engine routines that translated code calls directly: each loads the simulator's FP
// environment when needed and jumps to its routine, keeping every argument register.

#define PC_FP_SAFE_THUNKS 96

    .altmacro
.macro FP_SAFE_THUNK index
    .balign 32
    ENGINE_FP_ENV
    jmp     *(pcFPSafeTargets + 8 * index)(%rip)
.endm

    .balign 32
    .globl  pcFPSafeThunks
    .hidden pcFPSafeThunks
pcFPSafeThunks:
    .set    thunkIndex, 0
    .rept   PC_FP_SAFE_THUNKS
    FP_SAFE_THUNK %thunkIndex
    .set    thunkIndex, thunkIndex + 1
    .endr
    .noaltmacro

    .bss
    .balign 8
    .globl  pcFPSafeTargets
    .hidden pcFPSafeTargets
pcFPSafeTargets:
    .zero   8 * PC_FP_SAFE_THUNKS

    .section .note.GNU-stack, "", @progbits
