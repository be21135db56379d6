/* WFI waits for an interrupt when one can arrive: the test bench raises the machine external
   interrupt net while the hart waits. The handler records the cause and disables the
   interrupt, whose net stays high; the program exits with status 0 when it arrived. */
#include "test.h"

TEST_BEGIN
    la t0, handler
    csrw mtvec, t0
    test_2:
    li TESTNUM, 2
    li s0, 0
    li t0, 1 << 11
    csrs mie, t0
    li t0, 1 << 3
    csrs mstatus, t0
    wfi
    nop
    li t2, (1 << (XLEN - 1)) | 11
    bne s0, t2, fail
TEST_END

    .balign 4
handler:
    csrr s0, mcause
    li t0, 1 << 11
    csrc mie, t0
    mret
