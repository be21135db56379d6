# A RISC-V program that waits for the machine external interrupt: its handler records the cause
# and the number of interrupts, and masks the interrupt, whose net stays high.
    .globl _start
_start:
    la t0, handler
    csrw mtvec, t0
    li t0, 1 << 11
    csrs mie, t0
    li t0, 1 << 3
    csrs mstatus, t0
1:  j 1b

    .balign 4
handler:
    csrr t0, mcause
    la t1, cause
    sw t0, 0(t1)
    la t1, interrupts
    lw t2, 0(t1)
    addi t2, t2, 1
    sw t2, 0(t1)
    li t0, 1 << 11
    csrc mie, t0
    mret

    .data
    .globl cause, interrupts
cause:      .word 0
interrupts: .word 0
