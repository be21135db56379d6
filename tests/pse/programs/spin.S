# A RISC-V program that never ends by itself.
    .globl _start
_start:
    j _start
