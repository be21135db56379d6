# Calls f, which calls g, three times, then exits 0.
    .globl _start
_start:
    li   s0, 3
again:
    call f
    addi s0, s0, -1
    bnez s0, again
    li   a0, 0
    li   a7, 93
    ecall
f:
    addi sp, sp, -16
    sw   ra, 12(sp)
    call g
    lw   ra, 12(sp)
    addi sp, sp, 16
    ret
g:
    ret
