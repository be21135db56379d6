/* Flags that FP operations leave to accrue in the host, read and cleared by a machine-mode
   trap handler that an illegal instruction enters from the block that raised them. */
#include "test.h"

#define FS_FROM(f, v) li t0, v; fmv.w.x f, t0
#define CLEAR_FLAGS fsflags x0
#define ILLEGAL csrr a0, 0x7c0

TEST_BEGIN
    la t0, handler
    csrw mtvec, t0
    li t6, 0
    FS_FROM(fa0, 0x3f800000) /* 1.0 */
    FS_FROM(fa1, 0x40400000) /* 3.0 */
    /* The handler reads inexact and clears the flags; an exact run after the return adds none. */
    TEST_CASE(2, t5, 0x01, CLEAR_FLAGS; li t5, -1; fdiv.s fa2, fa0, fa1; ILLEGAL)
    TEST_CASE(3, a0, 0, fadd.s fa3, fa1, fa1; j 1f; 1: frflags a0)
    /* A trap after a block boundary, with an exact run in the new block before it. */
    TEST_CASE(4, t5, 0x01, li t5, -1; fdiv.s fa2, fa0, fa1; j 1f; 1: fadd.s fa3, fa1, fa1; ILLEGAL)
    /* Flags the handler raises itself reach the program after the return. */
    TEST_CASE(5, a0, 0x04, li t5, -1; li t6, 1; ILLEGAL; frflags a0)
    TEST_CASE(6, t5, 0, CLEAR_FLAGS; li t6, 0; ILLEGAL)
TEST_END

    .balign 4
/* Reads and clears the flags into t5; with t6 set, raises overflow and inexact after that and
   then clears inexact. */
handler:
    csrrw t5, fflags, x0
    beqz t6, 1f
    li t4, 0x7f7fffff
    fmv.w.x ft0, t4
    fmul.s ft0, ft0, ft0
    csrci fflags, 0x01
1:  csrr t4, mepc
    addi t4, t4, 4
    csrw mepc, t4
    mret
