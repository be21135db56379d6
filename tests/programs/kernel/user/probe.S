/* Loads and stores of the user programs that may fault: the supervisor resumes a faulting one at
   the label given by KSYS_ONFAULT with the cause in a0. */
#include "ksys.h"

#if __riscv_xlen == 64
#define LREG ld
#define SREG sd
#else
#define LREG lw
#define SREG sw
#endif

    .text
    .globl tryLoad
tryLoad:
    mv t0, a0
    mv t2, a1
    la a0, 1f
    li a7, KSYS_ONFAULT
    ecall
    LREG t1, 0(t0)
    SREG t1, 0(t2)
    li a0, 0
    li a7, KSYS_ONFAULT
    ecall
    li a0, 0
1:  ret

    .globl tryStore
tryStore:
    mv t0, a0
    mv t1, a1
    la a0, 1f
    li a7, KSYS_ONFAULT
    ecall
    SREG t1, 0(t0)
    li a0, 0
    li a7, KSYS_ONFAULT
    ecall
    li a0, 0
1:  ret
