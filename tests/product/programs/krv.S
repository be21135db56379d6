# Calls the program-callable intercepts through stubs of their names and prints one letter:
# 'A' plus the processor id plus the first word after the exchange ('C' when intercepted: id 0,
# the words 1 and 2 swapped; 'V' when the stubs ran: 20 and 1).
    .option norelax
    .globl _start
_start:
    call _krvProcessorId
    mv   s0, a0
    la   a0, first
    la   a1, second
    call _krvExchange
    call _krvReport
    la   t0, first
    lw   t1, 0(t0)
    add  t1, t1, s0
    addi t1, t1, 'A'
    la   a1, letter
    sb   t1, 0(a1)
    li   a0, 1
    li   a2, 2
    li   a7, 64
    ecall
    li   a0, 0
    li   a7, 93
    ecall

    .globl _krvProcessorId, _krvExchange, _krvReport
_krvProcessorId:
    li   a0, 20
    ret
_krvExchange:
    li   a0, 0
    ret
_krvReport:
    ret

    .data
first:  .word 1
second: .word 2
letter: .byte 0, 10
