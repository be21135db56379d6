# Drives the register block of the bus peripheral from a RISC-V processor: each result is stored
# in "results" for the test to read; a load access fault is caught and recorded.
    .option norelax                 # no gp-relative addressing: gp is not set up
    .section .text
    .globl _start
_start:
    la      t0, trap
    csrw    mtvec, t0
    li      s0, 0x10000000
    la      s1, results

    li      t0, 0x12345678          # SCRATCH written and read back
    sw      t0, 4(s0)
    lw      t1, 4(s0)
    sw      t1, 0(s1)

    lw      t1, 8(s0)               # SLOW: the peripheral answers after 500 us
    sw      t1, 4(s1)
    lw      t1, 12(s0)              # NOW: the peripheral's time after that read
    sw      t1, 8(s1)

    lw      t1, 16(s0)              # SELF: its callback reads its own register
    sw      t1, 12(s1)

    li      t0, 0x44332211          # BE: bytes reversed into storage
    sw      t0, 0x18(s0)
    lw      t1, 0x18(s0)
    sw      t1, 16(s1)

    li      t0, -1                  # NB: an 8-byte register behind read and write masks
    sw      t0, 0x20(s0)
    sw      t0, 0x24(s0)
    lw      t1, 0x20(s0)
    sw      t1, 20(s1)
    lw      t1, 0x24(s0)
    sw      t1, 24(s1)
    sh      zero, 0x22(s0)          # a field that is not writable
    lhu     t1, 0x22(s0)
    sw      t1, 28(s1)

    .globl  abortLoad
abortLoad:
    lw      t1, 0(s0)               # ABORT: the read raises a bus abort
afterAbort:

    la      t0, faultMode
    lw      t0, 0(t0)
    beqz    t0, done
    lw      t1, 0x14(s0)            # FAULT: the read callback faults
done:
    li      t0, 1
    sw      t0, 40(s1)
1:  j       1b

trap:
    csrr    t2, mcause
    sw      t2, 32(s1)
    csrr    t2, mtval
    sw      t2, 36(s1)
    csrr    t2, mepc
    sw      t2, 44(s1)
    la      t2, afterAbort
    csrw    mepc, t2
    mret

    .section .data
    .globl results, faultMode
    .balign 4
results:
    .space  64
faultMode:
    .word   0
