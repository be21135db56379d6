/* An interpreter's dispatch (a bounds check, a table load, the jump) whose table load rewrites
   itself while it runs: at step 149 a handler rewrites the instruction that adds the table's
   base, so that from the next step on the dispatch reads a second table that orders the handlers
   differently. Blocks of the handlers hold the dispatch after their jump back to it; each must
   take the rewritten instruction from the next step on. A reference without the rewrite switches
   the table's base in a register at the same step instead. */
#include "test.h"

TEST_BEGIN
    test_2:
    li TESTNUM, 2
    li a0, 400
    call interp
    mv s1, a1
    li a0, 400
    call reference
    bne s1, a1, fail
    /* The rewritten instruction is put back at the end: a second run rewrites it again. */
    test_3:
    li TESTNUM, 3
    li a0, 1000
    call interp
    mv s1, a1
    li a0, 1000
    call reference
    bne s1, a1, fail
TEST_END

#define HANDLERS(prefix)                                                                       \
prefix##op0:                                                                                   \
    add a1, a1, a3;                                                                            \
    j prefix##next;                                                                            \
prefix##op2:                                                                                   \
    addi a3, a3, 3;                                                                            \
    j prefix##next;                                                                            \
prefix##op3:                                                                                   \
    slli a1, a1, 1;                                                                            \
    add a1, a1, s0;                                                                            \
    j prefix##next;

/* a0 steps; returns the sum in a1. Lives in a writable and executable section. */
    .pushsection .smc, "awx", @progbits
    .option push
    .option norvc
    .balign 4
interp:
    la a2, itable
    addi a5, a2, 16
    la a4, interp
    li a1, 0
    li a3, 1
    li s0, 0
i_next:
    addi s0, s0, 1
    andi t2, s0, 3
    bgeu s0, a0, i_out
    slli t1, t2, 2
site:
    add t1, t1, a2
    lw t1, 0(t1)
    add t1, t1, a4
    jr t1
i_op1:
    xor a1, a1, s0
    li t0, 149
    bne s0, t0, 1f
    la t0, patchWords
    lw t1, 4(t0)
    la t0, site
    sw t1, 0(t0)
    fence.i
1:  j i_next
    HANDLERS(i_)
i_out:
    la t0, patchWords
    lw t1, 0(t0)
    la t0, site
    sw t1, 0(t0)
    fence.i
    ret
    .balign 4
patchWords:
    add t1, t1, a2
    add t1, t1, a5
    .option pop
    .popsection

    .text
    .balign 4
reference:
    la a2, rtable
    addi a5, a2, 16
    la a4, reference
    li a1, 0
    li a3, 1
    li s0, 0
r_next:
    addi s0, s0, 1
    andi t2, s0, 3
    bgeu s0, a0, r_out
    slli t1, t2, 2
    add t1, t1, a2
    lw t1, 0(t1)
    add t1, t1, a4
    jr t1
r_op1:
    xor a1, a1, s0
    li t0, 149
    bne s0, t0, 1f
    mv a2, a5
1:  j r_next
    HANDLERS(r_)
r_out:
    ret

    .section .rodata
    .balign 4
/* Handler offsets from their function's start: ops 0-3, then the second order 2, 0, 3, 1. */
itable:
    .word i_op0 - interp, i_op1 - interp, i_op2 - interp, i_op3 - interp
    .word i_op2 - interp, i_op0 - interp, i_op3 - interp, i_op1 - interp
rtable:
    .word r_op0 - reference, r_op1 - reference, r_op2 - reference, r_op3 - reference
    .word r_op2 - reference, r_op0 - reference, r_op3 - reference, r_op1 - reference
