/* A loop whose accesses go through one base register (two loads and a store per record) walks
   records in data and then one whose stored word is the first instruction of a function the
   program has already run: the store must reach that code, so that the function returns what
   the new instruction says. */
#include "test.h"

    .option norelax

#define GOOD 25
#define LI_A0_7 0x00700513 /* addi a0, zero, 7 */

TEST_BEGIN
    test_2:
    li TESTNUM, 2
    call getValue
    li t2, 5
    bne a0, t2, fail
    /* rec[i] = {3 * i + 1, i, 0} and table[i] = &rec[i]; table[GOOD] = the record before
       getValue, whose first word is the instruction to store. */
    la a0, records
    la a1, table
    li a2, 0
8:  slli a5, a2, 1
    add a5, a5, a2
    addi a5, a5, 1
    sw a5, 0(a0)
    sw a2, 4(a0)
    sw zero, 8(a0)
    SREG a0, 0(a1)
    addi a0, a0, 12
    addi a1, a1, REGBYTES
    addi a2, a2, 1
    li t2, GOOD
    bne a2, t2, 8b
    la a0, codeRecord
    SREG a0, 0(a1)
    /* Every record's third word takes its first. */
    la s0, table
    li s1, 0
    li a4, 0
    li a6, GOOD + 1
1:  LREG a1, 0(s0)
    lw a2, 0(a1)
    add s1, s1, a2
    lw a5, 4(a1)
    xor a4, a4, a5
    sw a2, 8(a1)
    addi s0, s0, REGBYTES
    addi a6, a6, -1
    bnez a6, 1b
    fence.i
    test_3:
    li TESTNUM, 3
    call getValue
    li t2, 7
    bne a0, t2, fail
    test_4:
    li TESTNUM, 4
    li t2, 925 + LI_A0_7        /* sum of 3 * i + 1, and the instruction */
    bne s1, t2, fail
    li t2, 24 ^ 0x5a            /* xor of 0 .. 24, and the code record's second word */
    bne a4, t2, fail
    la a0, records
    lw t2, 8(a0)
    li t1, 1
    bne t2, t1, fail
    lw t2, (GOOD - 1) * 12 + 8(a0)
    li t1, 3 * (GOOD - 1) + 1
    bne t2, t1, fail
TEST_END

/* The code record and the function its store rewrites, in a writable and executable section. */
    .pushsection .smc, "awx", @progbits
    .option push
    .option norvc
    .balign 4
codeRecord:
    .word LI_A0_7
    .word 0x5a
getValue:
    li a0, 5
    ret
    .option pop
    .popsection

    .data
    .balign 16
records: .fill 3 * GOOD, 4, 0
    .balign 16
table: .fill GOOD + 1, REGBYTES, 0
