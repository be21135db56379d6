# A program placed at 4 GiB: it exits with 42 when it runs at its full address.
    .option norvc
    .text
    .globl _start
_start:
    auipc   a0, 0
    srli    a0, a0, 32
    addi    a0, a0, 41
    li      a7, 93
    ecall
