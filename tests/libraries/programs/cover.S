# A known set of instructions between cover_start and cover_end: add twice, sub, xor, mul and
# amoadd.w (with its ordering bits) once each; the set-up before and the exit after lie outside
# the covered range.
    .option norvc
    .text
    .globl _start
_start:
    li      a1, 3
cover_start:
    add     a2, a1, a1
    add     a2, a2, a1
    sub     a3, a2, a1
    xor     a5, a3, a1
    mul     a4, a3, a1
    amoadd.w.aqrl a6, a1, (sp)
cover_end:
    li      a0, 0
    li      a7, 93
    ecall
