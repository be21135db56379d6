# Reads the saving peripheral's registers from a RISC-V processor: SLOW holds the processor for
# 300 us each time; each answer and the ticks read after it go to "results", with a count of
# the rounds in "rounds".
    .option norelax                 # no gp-relative addressing: gp is not set up
    .section .text
    .globl _start
_start:
    li      s0, 0x10000000
    la      s1, results
    la      s2, rounds
    li      s3, 8                   # rounds
loop:
    lw      t1, 4(s0)               # SLOW: the peripheral answers after 300 us
    sw      t1, 0(s1)
    lw      t1, 0(s0)               # TICKS
    sw      t1, 4(s1)
    addi    s1, s1, 8
    lw      t0, 0(s2)
    addi    t0, t0, 1
    sw      t0, 0(s2)
    li      t2, 5000                # a while of instructions between the reads
1:  addi    t2, t2, -1
    bnez    t2, 1b
    addi    s3, s3, -1
    bnez    s3, loop
2:  j       2b

    .section .data
    .globl results, rounds
    .balign 4
rounds:
    .word   0
results:
    .space  64
