/*
 * Start of a peripheral program. The simulator has set the stack pointer; it stops the program
 * at main until the simulation starts. When main returns, the instance ends.
 */
    .section .text.start, "ax", @progbits
    .globl _start
_start:
    .option push
    .option norelax
    la      gp, __global_pointer$
    .option pop
    la      t0, __bss_start
    la      t1, _end
1:  bgeu    t0, t1, 2f
    sb      zero, 0(t0)
    addi    t0, t0, 1
    j       1b
2:  call    main
    call    bhmFuncExit
3:  j       3b
