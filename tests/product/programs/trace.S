# A short sequence whose trace is known: register changes, one store and one load, then exit
# through the proxy kernel.
    .globl _start
_start:
    li   t0, 5
    addi t1, t0, 3
    la   t2, value
    sw   t1, 0(t2)
    lw   t3, 0(t2)
    li   a0, 0
    li   a7, 93
    ecall
    .data
value: .word 0x11223344
