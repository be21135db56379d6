# Loads a word again and again while a platform raises and lowers the bus-fault nets of the
# processor's mandatory extension. Registers only, since memory cannot be reached while the data
# bus faults: s2 counts the loads that completed, s3 the traps, s4 and s5 keep the last trap's
# mcause and mtval. A faulting load is skipped with its count; after an instruction fetch fault
# the loop starts again.
    .option arch, +zicsr
    .globl _start
_start:
    la   t0, handler
    csrw mtvec, t0
    la   s0, value
loop:
    lw   t1, 0(s0)
    addi s2, s2, 1
    j    loop

    .align 2
handler:
    csrr s4, mcause
    csrr s5, mtval
    addi s3, s3, 1
    li   t0, 1
    beq  s4, t0, fetch
    csrr t0, mepc
    addi t0, t0, 8
    csrw mepc, t0
    mret
fetch:
    la   t0, loop
    csrw mepc, t0
    mret

    .data
value: .word 0x600d
