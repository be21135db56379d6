# Never ends by itself.
    .globl _start
_start:
    jal zero, _start
