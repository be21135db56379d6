/*
 * Start of the freestanding test programs: the loader leaves sp at argc, followed by the
 * argument pointers, a null, the environment pointers and a null. main(argc, argv, envp) runs
 * with .bss cleared, and its result is the exit status.
 */
#include "sys.h"

/* The C entry: main for freestanding programs, the picolibc shim's start for the others. */
#ifndef START_ENTRY
#define START_ENTRY main
#endif

#if __riscv_xlen == 64
#define LREG ld
#define PTRLOG 3
#else
#define LREG lw
#define PTRLOG 2
#endif

    .section .text.init, "ax"
    .globl _start
_start:
    .option push
    .option norelax
    la gp, __global_pointer$
    .option pop
    la t0, __bss_start
    la t1, __bss_end
1:  bgeu t0, t1, 2f
    sb zero, 0(t0)
    addi t0, t0, 1
    j 1b
2:  LREG a0, 0(sp)
    addi a1, sp, 1 << PTRLOG
    slli t0, a0, PTRLOG
    add a2, a1, t0
    addi a2, a2, 1 << PTRLOG
    call START_ENTRY
    SYS_EXIT_A0
