# Traps for the reports of traps without a handler. TRAP selects the instruction: 1 ebreak, 2 an illegal instruction, 3 a
# floating-point instruction. With HANDLER, a handler skips each trapping instruction and the
# program runs two of them before it exits with 0; without, mtvec stays 0.
#if TRAP == 1
#define TRAPPING ebreak
#elif TRAP == 2
#define TRAPPING unimp
#else
#define TRAPPING .word 0x003100d3 /* fadd.s f1, f2, f3 */
#endif
    .option norvc
    .text
    .globl _start
_start:
#ifdef HANDLER
    la      t0, handler
    csrw    mtvec, t0
#endif
    nop
    .globl  trapping
trapping:
    TRAPPING
    TRAPPING
    li      a0, 0
    li      a7, 93
    ecall
1:  j       1b

#ifdef HANDLER
    .balign 4
handler:
    csrr    t0, mepc
    addi    t0, t0, 4
    csrw    mepc, t0
    mret
#endif
