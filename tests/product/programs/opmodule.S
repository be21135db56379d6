# Loads a word, adds 5 and stores the sum beside it, then exits through the proxy kernel. The
# data words sit at fixed addresses so that the test module can watch them.
    .globl _start
_start:
    li   t0, 5
    li   t2, 0x1040
    lw   t1, 0(t2)
    add  t1, t1, t0
    sw   t1, 4(t2)
    li   a0, 0
    li   a7, 93
    ecall
    .org 0x40
value:  .word 0x11223344
result: .word 0
