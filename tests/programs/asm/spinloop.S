/* Waits for ever in a loop that only tests a register; run with an instruction limit. */
    .globl _start
_start:
    li t0, 1
1:  bnez t0, 1b
