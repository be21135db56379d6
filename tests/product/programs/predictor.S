# Calls and returns for the return-address predictor: f is called twice and calls g; then h is
# called from just before a block that has already run, and returns elsewhere. The first way to
# that block is a branch, so that it starts a block of its own (a plain jump would carry the
# block before it on into it).
    .globl _start
_start:
    call f
    call f
    beqz zero, tail
back:
    call h
tail:
    bnez s1, out
    li   s1, 1
    j    back
out:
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
h:
    la   ra, out
    ret
