/* Returns that the calls before them did not announce: a callee that changes its own return
   address on the stack, a callee two levels down that changes its caller's saved return address
   (an unwind past one frame, so that calls and returns stop pairing up), and a return into code
   that the callee has rewritten (after fence.i) since the call was made. Each is repeated so that
   the second and later rounds run translated code that remembers the earlier ones. */
#include "test.h"

TEST_BEGIN
    /* The callee replaces its saved return address with another place. */
    test_2:
    li TESTNUM, 2
    li s0, 20
    li a0, 0
2:  call redirect
    j fail
1:  addi a0, a0, 1
    addi s0, s0, -1
    bnez s0, 2b
    li t2, 20
    bne a0, t2, fail
    /* Calls and returns pair up again afterwards. */
    call plain
    li t2, 21
    bne a0, t2, fail
    j 3f

redirect:
    addi sp, sp, -16
    SREG ra, 0(sp)
    la t0, 1b
    SREG t0, 0(sp)
    LREG ra, 0(sp)
    addi sp, sp, 16
    ret

plain:
    addi a0, a0, 1
    ret
3:

    /* Two levels: the inner callee makes the outer one return to an escape point past its own
       caller's continuation. */
    test_3:
    li TESTNUM, 3
    li s0, 30
    li a0, 0
2:  call outer
    j fail
1:  addi s0, s0, -1
    bnez s0, 2b
    li t2, 60
    bne a0, t2, fail
    call plain
    li t2, 61
    bne a0, t2, fail
    j 3f

outer:
    addi sp, sp, -16
    SREG ra, 0(sp)
    call inner
    addi a0, a0, 1
    LREG ra, 0(sp)
    addi sp, sp, 16
    ret

inner:
    la t0, 1b
    SREG t0, 0(sp) /* the outer frame's saved return address */
    addi a0, a0, 1
    ret
3:

    /* The callee rewrites the instruction its return lands on. */
    test_4:
    li TESTNUM, 4
    li a2, 1
    la a1, patcher
2:  li a0, 100
    call rewritten
    addi t2, a2, 100
    bne a0, t2, fail
    addi a2, a2, 1
    li t2, 25
    bne a2, t2, 2b
    j 3f

/* Writes a2 into the immediate of the addi at the return site, then returns to it. */
patcher:
    la t0, patchSite
    lw t1, 0(t0)
    li t2, 0xfffff
    and t1, t1, t2
    slli t2, a2, 20
    or t1, t1, t2
    sw t1, 0(t0)
    fence.i
    ret
3:
    j pass
TEST_END

    .pushsection .smc, "awx", @progbits
    .option push
    .option norvc
    .balign 4
rewritten:
    addi sp, sp, -16
    SREG ra, 0(sp)
    jalr ra, 0(a1)
patchSite:
    addi a0, a0, 1
    LREG ra, 0(sp)
    addi sp, sp, 16
    ret
    .option pop
    .popsection
