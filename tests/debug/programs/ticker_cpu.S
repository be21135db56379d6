# Reads the ticker peripheral's count register for ever, a little apart.
    .option norelax
    .globl _start
_start:
    li      s0, 0x10000000
read:
    lw      t1, 0(s0)
    li      t0, 200
pause:
    addi    t0, t0, -1
    bnez    t0, pause
    j       read
