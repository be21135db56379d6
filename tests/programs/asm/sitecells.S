/* Indirect jumps and calls whose sites have seen several targets, so that each site keeps
   more than its last one: an interpreter's dispatch over three handlers and over five (more
   than a site keeps), and a call through a table of three functions. Partway through each run
   a handler or callee is rewritten (after fence.i) while sites still hold it, mostly not as
   their last target; every later jump must run the new code. Each run is compared with a
   reference that makes the same change in a register instead. */
#include "test.h"

TEST_BEGIN
    /* Three handlers, the second rewritten at step 1000. */
    test_2:
    li TESTNUM, 2
    la a2, prog3
    li a3, 1000
    call interp
    mv s3, a1
    la a2, prog3
    li a3, 1000
    call reference
    bne s3, a1, fail
    beqz a1, fail

    /* Five handlers: every site misses now and then. */
    test_3:
    li TESTNUM, 3
    la a2, prog5
    li a3, 700
    call interp
    mv s3, a1
    la a2, prog5
    li a3, 700
    call reference
    bne s3, a1, fail

    /* Rewritten at the first step, before any site has seen it; then never. */
    test_4:
    li TESTNUM, 4
    la a2, prog3
    li a3, 0
    call interp
    mv s3, a1
    la a2, prog3
    li a3, 0
    call reference
    bne s3, a1, fail
    la a2, prog3
    li a3, -1
    call interp
    mv s3, a1
    la a2, prog3
    li a3, -1
    call reference
    bne s3, a1, fail

    /* Calls through a table of three functions, the second rewritten at step 900. */
    test_5:
    li TESTNUM, 5
    li a3, 900
    call caller
    mv s3, a1
    li a3, 900
    call callerReference
    bne s3, a1, fail
    beqz a1, fail
TEST_END

/* The code that is rewritten lives in a writable and executable section. */
    .pushsection .smc, "awx", @progbits
    .option push
    .option norvc
    .balign 4
/* 2000 steps of the program at a2 (16 opcodes, handler numbers); at step a3 handler 1 takes a
   new first instruction. Returns the sum in a1; handler 1 gets its old instruction back. */
interp:
    la a4, itable
    la a5, interp
    li a1, 0
    li s0, 0
    li a0, 2000
i_next:
    bgeu s0, a0, i_out
    bne s0, a3, 1f
    la t0, patchWords
    lw t1, 4(t0)
    la t0, i_h1
    sw t1, 0(t0)
    fence.i
1:  andi t1, s0, 15
    add t1, t1, a2
    lbu t1, 0(t1)
    slli t1, t1, 2
    add t1, t1, a4
    lw t1, 0(t1)
    add t1, t1, a5
    addi s0, s0, 1
    jr t1
i_h0:
    addi a1, a1, 1
    j i_next
i_h1:
    addi a1, a1, 10
    j i_next
i_h2:
    addi a1, a1, 100
    j i_next
i_h3:
    slli a1, a1, 1
    j i_next
i_h4:
    xori a1, a1, 0x555
    j i_next
i_out:
    la t0, patchWords
    lw t1, 0(t0)
    la t0, i_h1
    sw t1, 0(t0)
    fence.i
    ret

/* 2000 calls through ftable (function k at step s is s*5/3 mod 3, a sequence without a short
   period); at step a3 function 1 takes a new first instruction. Returns the sum in a1. */
caller:
    mv s2, ra
    la a4, ftable
    la a5, caller
    li a1, 0
    li s0, 0
    li a0, 2000
c_next:
    bgeu s0, a0, c_out
    bne s0, a3, 1f
    la t0, patchWords
    lw t1, 12(t0)
    la t0, f1
    sw t1, 0(t0)
    fence.i
1:  slli t1, s0, 2
    add t1, t1, s0
    li t2, 3
    divu t1, t1, t2
    remu t1, t1, t2
    slli t1, t1, 2
    add t1, t1, a4
    lw t1, 0(t1)
    add t1, t1, a5
    addi s0, s0, 1
    jalr ra, 0(t1)
    j c_next
c_out:
    la t0, patchWords
    lw t1, 8(t0)
    la t0, f1
    sw t1, 0(t0)
    fence.i
    mv ra, s2
    ret
f0:
    addi a1, a1, 3
    ret
f1:
    addi a1, a1, 30
    ret
f2:
    slli a1, a1, 1
    ret

    .balign 4
patchWords:
    addi a1, a1, 10
    addi a1, a1, 1000
    addi a1, a1, 30
    addi a1, a1, 2000
    .option pop
    .popsection

    .text
    .balign 4
/* The same runs with handler 1's and function 1's increment in s1, changed at step a3. */
reference:
    la a4, rtable
    la a5, reference
    li a1, 0
    li s0, 0
    li a0, 2000
    li s1, 10
r_next:
    bgeu s0, a0, r_out
    bne s0, a3, 1f
    li s1, 1000
1:  andi t1, s0, 15
    add t1, t1, a2
    lbu t1, 0(t1)
    slli t1, t1, 2
    add t1, t1, a4
    lw t1, 0(t1)
    add t1, t1, a5
    addi s0, s0, 1
    jr t1
r_h0:
    addi a1, a1, 1
    j r_next
r_h1:
    add a1, a1, s1
    j r_next
r_h2:
    addi a1, a1, 100
    j r_next
r_h3:
    slli a1, a1, 1
    j r_next
r_h4:
    xori a1, a1, 0x555
    j r_next
r_out:
    ret

callerReference:
    li a1, 0
    li s0, 0
    li a0, 2000
    li s1, 30
g_next:
    bgeu s0, a0, g_out
    bne s0, a3, 1f
    li s1, 2000
1:  slli t1, s0, 2
    add t1, t1, s0
    li t2, 3
    divu t1, t1, t2
    remu t1, t1, t2
    addi s0, s0, 1
    beqz t1, g0
    li t2, 1
    beq t1, t2, g1
    slli a1, a1, 1
    j g_next
g0: addi a1, a1, 3
    j g_next
g1: add a1, a1, s1
    j g_next
g_out:
    ret

    .section .rodata
    .balign 4
/* Handler and function offsets from their function's start. */
itable:
    .word i_h0 - interp, i_h1 - interp, i_h2 - interp, i_h3 - interp, i_h4 - interp
rtable:
    .word r_h0 - reference, r_h1 - reference, r_h2 - reference, r_h3 - reference
    .word r_h4 - reference
ftable:
    .word f0 - caller, f1 - caller, f2 - caller
/* Programs of handler numbers: each handler is followed by each other one somewhere. */
prog3:
    .byte 0, 1, 2, 1, 0, 2, 2, 0, 1, 1, 2, 0, 0, 1, 0, 2
prog5:
    .byte 0, 1, 2, 3, 4, 1, 3, 0, 2, 4, 4, 1, 0, 3, 2, 1
