/* fence and fence.i: code written by the program runs after fence.i, also when the old code
   has run before (so that a translation of it exists). */
#include "test.h"

#define ADDI_A0(imm) (0x00050513 | ((imm) << 20))

TEST_BEGIN
    TEST_CASE(2, a0, 1, fence; fence rw, rw; fence.i; li a0, 1)

    /* Run the patch area once as it is: a0 += 1. */
    test_3:
    li TESTNUM, 3
    li a0, 0
    call patch
    li t2, 1
    bne a0, t2, fail

    /* Rewrite its first instruction to a0 += 100 and run it again. */
    test_4:
    li TESTNUM, 4
    la a1, patch
    li a2, ADDI_A0(100)
    sw a2, 0(a1)
    fence.i
    li a0, 0
    call patch
    li t2, 100
    bne a0, t2, fail

    /* Rewrite inside a loop: each iteration patches the instruction it will run next. */
    test_5:
    li TESTNUM, 5
    li a0, 0
    li a3, 1
1:  la a1, patch
    li a2, ADDI_A0(0)
    slli a4, a3, 20
    or a2, a2, a4
    sw a2, 0(a1)
    fence.i
    call patch
    addi a3, a3, 1
    li a4, 11
    bne a3, a4, 1b
    li t2, 55
    bne a0, t2, fail
TEST_END

    /* Data that is also code: under qemu's user mode the text segment is not writable. */
    .section .smc, "awx", @progbits
    .option push
    .option norvc
    .balign 4
patch:
    addi a0, a0, 1
    ret
    .option pop
