# Waits for a machine timer or external interrupt that a platform raises through a net, then
# exits with the low byte of mcause (7: timer, 11: external). The handler masks every interrupt,
# so the level that stays on the net is not taken again.
    .option arch, +zicsr
    .globl _start
_start:
    la   t0, handler
    csrw mtvec, t0
    li   t0, 0x880              # MTIE | MEIE
    csrw mie, t0
    csrsi mstatus, 8            # MIE
    la   t2, cause
wait:
    wfi
    lw   t1, 0(t2)
    beqz t1, wait
    andi a0, t1, 0xff
    li   a7, 93
    ecall

    .align 2
handler:
    csrr t1, mcause
    csrw mie, zero
    sw   t1, 0(t2)
    mret

    .data
cause: .word 0
