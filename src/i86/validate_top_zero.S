// i86ValidateTopZeroASM: generated code pushes a 64-bit value and calls this to check that its
// upper half is zero. Every register and the host flags are kept; a failure ends the run.

    .text
    .globl  i86ValidateTopZeroASM
    .type   i86ValidateTopZeroASM, @function
    .p2align 4
i86ValidateTopZeroASM:
    pushfq
    cmpl    $0, 20(%rsp)            // upper half of the value above the return address
    jne     1f
    popfq
    ret
1:  movq    16(%rsp), %rdi
    andq    $-16, %rsp
    call    i86TopZeroFailed
    .size   i86ValidateTopZeroASM, .-i86ValidateTopZeroASM

    .section .note.GNU-stack,"",@progbits
