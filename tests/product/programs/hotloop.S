# A loop whose body is mostly xor: ITER iterations of 8 xor, an addi and a branch, then exit 0.
    .globl _start
_start:
    li   t0, ITER
loop:
    xor  a1, a1, a2
    xor  a2, a2, a1
    xor  a3, a3, a1
    xor  a4, a4, a2
    xor  a1, a1, a3
    xor  a2, a2, a4
    xor  a3, a3, a2
    xor  a4, a4, a1
    addi t0, t0, -1
    bnez t0, loop
    li   a0, 0
    li   a7, 93
    ecall
