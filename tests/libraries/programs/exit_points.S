# The points where exitControl can end a run, in the order the program reaches them: an
# address (marker), a marker opcode, terminate() and write_tohost(). A run that passes them all
# exits through pk with status 1, so a condition that did not fire fails the run.
    .option norvc
    .text
    .globl _start
_start:
    li      s0, 0
    addi    s0, s0, 1
    .globl  marker
marker:
    addi    s0, s0, 1
    .globl  opcode
opcode:
    addi    x0, x0, 0x123       # a hint: a no-op whose encoding (0x12300013) marks the place
    call    terminate
    call    write_tohost
    li      a0, 1
    li      a7, 93
    ecall
1:  j       1b

    .globl  terminate
terminate:
    addi    s0, s0, 1
    ret

    .globl  write_tohost
write_tohost:
    addi    s0, s0, 1
    ret
