// Conversions of single and double values to small or unsigned integers, called from translated
// code. On entry xmm14 holds the value already rounded to an integral value (with the precision
// exception suppressed) and xmm15 the value before rounding; the result is returned in EAX (8-,
// 16- and 32-bit signed destinations) or RAX. A NaN or a value outside the destination's range
// goes to the indeterminate helper of the destination width, which raises invalid (so that the
// translated code takes its slow path, where the emulation gives the model's value) and returns
// the integer indefinite. An in-range value raises denormal for a subnormal source and inexact
// exactly when the source was not integral. Only xmm14, xmm15, RAX and the host flags change.

    .section .rodata
    .p2align 3
// Range limits: the smallest and largest integral value each destination accepts.
cvtLimits32:
    .float  -128.0, 127.0               // 0  INT8
    .float  0.0, 255.0                  // 8  UNS8
    .float  -32768.0, 32767.0           // 16 INT16
    .float  0.0, 65535.0                // 24 UNS16
    .long   0xcf000000, 0x4effffff      // 32 INT32: -2^31, largest single below 2^31
    .long   0x00000000, 0x4f7fffff      // 40 UNS32: largest single below 2^32
    .long   0xdf000000, 0x5effffff      // 48 INT64: -2^63, largest single below 2^63
    .long   0x00000000, 0x5f7fffff      // 56 UNS64: largest single below 2^64
    .long   0x5f000000                  // 64 2^63
    .long   0x3f000000                  // 68 0.5
    .long   0x7f800001                  // 72 a signalling NaN
    .p2align 3
cvtLimits64:
    .double -128.0, 127.0               // 0
    .double 0.0, 255.0                  // 16
    .double -32768.0, 32767.0           // 32
    .double 0.0, 65535.0                // 48
    .double -2147483648.0, 2147483647.0 // 64
    .double 0.0, 4294967295.0           // 80
    .quad   0xc3e0000000000000, 0x43dfffffffffffff // 96  INT64
    .quad   0x0000000000000000, 0x43efffffffffffff // 112 UNS64
    .quad   0x43e0000000000000          // 128 2^63
    .quad   0x3fe0000000000000          // 136 0.5

    .text

// The indeterminate results: COMISS with a signalling NaN raises invalid whatever xmm15 holds.
.macro INDETERMINATE name, value, reg
    .globl  \name
    .hidden \name
    .type   \name, @function
    .p2align 4
\name:
    comiss  cvtLimits32+72(%rip), %xmm15
    mov     \value, \reg
    ret
    .size   \name, .-\name
.endm

INDETERMINATE i86CvtXMMIndeterminate8ASM, $0x80, %eax
INDETERMINATE i86CvtXMMIndeterminate16ASM, $0x8000, %eax
INDETERMINATE i86CvtXMMIndeterminate32ASM, $0x80000000, %eax
INDETERMINATE i86CvtXMMIndeterminate64ASM, $0x8000000000000000, %rax

// name, compare, round, convert, limits table, offset of the limit pair (the largest follows the
// smallest by one element), destination register, indeterminate helper.
.macro CVT name, comis, round, cvt, table, lo, hi, dst, indet
    .globl  \name
    .hidden \name
    .type   \name, @function
    .p2align 4
\name:
    \comis  \table+\lo(%rip), %xmm14
    jb      \indet                      // below the range, or unordered
    \comis  \table+\hi(%rip), %xmm14
    ja      \indet
    \comis  %xmm15, %xmm15              // denormal for a subnormal source
    \round  $3, %xmm15, %xmm15          // inexact unless the source was integral
    \cvt    %xmm14, \dst
    ret
    .size   \name, .-\name
.endm

CVT i86CvtXMM32toInt8ASM, comiss, roundss, cvtss2si, cvtLimits32, 0, 4, %eax, i86CvtXMMIndeterminate8ASM
CVT i86CvtXMM64toInt8ASM, comisd, roundsd, cvtsd2si, cvtLimits64, 0, 8, %eax, i86CvtXMMIndeterminate8ASM
CVT i86CvtXMM32toUns8ASM, comiss, roundss, cvtss2si, cvtLimits32, 8, 12, %eax, i86CvtXMMIndeterminate8ASM
CVT i86CvtXMM64toUns8ASM, comisd, roundsd, cvtsd2si, cvtLimits64, 16, 24, %eax, i86CvtXMMIndeterminate8ASM
CVT i86CvtXMM32toInt16ASM, comiss, roundss, cvtss2si, cvtLimits32, 16, 20, %eax, i86CvtXMMIndeterminate16ASM
CVT i86CvtXMM64toInt16ASM, comisd, roundsd, cvtsd2si, cvtLimits64, 32, 40, %eax, i86CvtXMMIndeterminate16ASM
CVT i86CvtXMM32toUns16ASM, comiss, roundss, cvtss2si, cvtLimits32, 24, 28, %eax, i86CvtXMMIndeterminate16ASM
CVT i86CvtXMM64toUns16ASM, comisd, roundsd, cvtsd2si, cvtLimits64, 48, 56, %eax, i86CvtXMMIndeterminate16ASM
CVT i86CvtXMM32toInt32ASM, comiss, roundss, cvtss2si, cvtLimits32, 32, 36, %eax, i86CvtXMMIndeterminate32ASM
CVT i86CvtXMM64toInt32ASM, comisd, roundsd, cvtsd2si, cvtLimits64, 64, 72, %eax, i86CvtXMMIndeterminate32ASM
CVT i86CvtXMM32toUns32ASM, comiss, roundss, cvtss2si, cvtLimits32, 40, 44, %rax, i86CvtXMMIndeterminate32ASM
CVT i86CvtXMM64toUns32ASM, comisd, roundsd, cvtsd2si, cvtLimits64, 80, 88, %rax, i86CvtXMMIndeterminate32ASM
CVT i86CvtXMM32toInt64ASM, comiss, roundss, cvtss2si, cvtLimits32, 48, 52, %rax, i86CvtXMMIndeterminate64ASM
CVT i86CvtXMM64toInt64ASM, comisd, roundsd, cvtsd2si, cvtLimits64, 96, 104, %rax, i86CvtXMMIndeterminate64ASM

// Unsigned 64-bit: an integral value from 2^63 up is even (its last place is far above 1), so
// half of it converts exactly and doubles back.
.macro CVTU64 name, comis, round, cvt, mul, table, lo, hi, two63, half
    .globl  \name
    .hidden \name
    .type   \name, @function
    .p2align 4
\name:
    \comis  \table+\lo(%rip), %xmm14
    jb      i86CvtXMMIndeterminate64ASM
    \comis  \table+\hi(%rip), %xmm14
    ja      i86CvtXMMIndeterminate64ASM
    \comis  %xmm15, %xmm15
    \round  $3, %xmm15, %xmm15
    \comis  \table+\two63(%rip), %xmm14
    jae     1f
    \cvt    %xmm14, %rax
    ret
1:  \mul    \table+\half(%rip), %xmm14
    \cvt    %xmm14, %rax
    add     %rax, %rax
    ret
    .size   \name, .-\name
.endm

CVTU64 i86CvtXMM32toUns64ASM, comiss, roundss, cvtss2si, mulss, cvtLimits32, 56, 60, 64, 68
CVTU64 i86CvtXMM64toUns64ASM, comisd, roundsd, cvtsd2si, mulsd, cvtLimits64, 112, 120, 128, 136

// i86CallWithProcessorASM(routine, processor, a, b): routine(processor, a, b) with RBP the
// processor, as the FP-safe thunks of engine routines expect; for C code (which keeps no
// processor in RBP) that calls such a routine.
    .text
    .globl  i86CallWithProcessorASM
    .hidden i86CallWithProcessorASM
    .type   i86CallWithProcessorASM, @function
    .p2align 4
i86CallWithProcessorASM:
    push    %rbp
    mov     %rsi, %rbp
    mov     %rdi, %rax
    mov     %rsi, %rdi
    mov     %rdx, %rsi
    mov     %rcx, %rdx
    call    *%rax
    pop     %rbp
    ret
    .size   i86CallWithProcessorASM, .-i86CallWithProcessorASM

    .section .note.GNU-stack,"",@progbits
