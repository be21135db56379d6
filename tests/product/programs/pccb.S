# A loop and a straight run for PC callbacks: the loop head at _start+4 runs three times, the
# instruction at _start+0x14 once.
    .globl _start
_start:
    li   t0, 3
loop:
    addi t0, t0, -1
    bnez t0, loop
    li   t1, 1
    li   t2, 2
    nop
    li   a0, 0
    li   a7, 93
    ecall
