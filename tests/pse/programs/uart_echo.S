# Echoes what arrives at the UART on the bus, byte by byte, polling its status register, until
# it has echoed a line feed; then exits through the proxy kernel with the count in "echoed".
    .option norelax                 # no gp-relative addressing: gp is not set up
    .section .text
    .globl _start
_start:
    li      s0, 0x10000000          # the UART: DATA at 0, STATUS at 4
    la      s1, echoed
    li      s2, '\n'
wait:
    lw      t0, 4(s0)
    andi    t0, t0, 1
    beqz    t0, wait
    lw      t1, 0(s0)
    sw      t1, 0(s0)
    lw      t2, 0(s1)
    addi    t2, t2, 1
    sw      t2, 0(s1)
    bne     t1, s2, wait
    li      a0, 0
    li      a7, 93                  # exit
    ecall
1:  j       1b

    .section .data
    .globl  echoed
    .balign 4
echoed:
    .word   0
