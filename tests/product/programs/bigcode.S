# REPS store, load and add triplets in one straight line: a lot of code translated once, then exit 0.
    .globl _start
_start:
    la   sp, stack_top
    .rept REPS
    sw   a0, 0(sp)
    lw   a1, 4(sp)
    add  a0, a0, a1
    .endr
    li   a0, 0
    li   a7, 93
    ecall
    .bss
    .space 64
stack_top:
    .space 64
