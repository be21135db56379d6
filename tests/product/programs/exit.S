# Ends with the status given by STATUS, through the test processor's ecall.
    .globl _start
_start:
    addi a0, zero, STATUS
    ecall
