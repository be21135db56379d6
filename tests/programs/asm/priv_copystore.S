/* Loops that store through a stepping base, run many times so that their entry finds the run's
   stores within bounds and runs the check-free copy of the body, then once more where that does
   not hold. TOP is the first address past the memory that serves the stores (the product's
   options make it the top of the memory, or the start of a read-only page). A word fill and a
   byte clear whose last runs cross TOP fault at the store there with the state of the stores
   before it (mepc the store, mtval TOP, the earlier stores in memory, the later ones not made).
   A word copy fills a buffer many times and then, once the buffer has run as code, fills it with
   other instructions that must run when called. A word copy that lives in writable code copies
   its own code over itself with the instruction after the loop changed: the new one must run.
   On RV64 a word sum stored whole in each iteration must be stored sign-extended. */
#include "trap.h"

    .option norelax
    .option norvc

#define TOP 0x80201000
#define WORDS 64
#define PASSES 2000
#define LI_A0(n) (0x00000513 | ((n) << 20))
#define RET 0x00008067

TEST_BEGIN
    TRAP_INIT

    /* Word k of the last pass holds PASSES + k. */
    li TESTNUM, 2
    li s4, PASSES
    li s3, 0
7:  li a1, TOP - 4 * WORDS
    li a5, TOP
    mv a3, s3
    call fillWords
    addi s3, s3, 1
    addi s4, s4, -1
    bnez s4, 7b
    li t2, TOP
    bne a1, t2, fail
    li t2, PASSES - 1 + WORDS
    bne a3, t2, fail
    li a0, TOP - 4 * WORDS
    lw t2, 0(a0)
    li t3, PASSES
    bne t2, t3, fail
    lw t2, 4 * (WORDS - 1)(a0)
    li t3, PASSES + WORDS - 1
    bne t2, t3, fail

    /* The same loop from eight words below TOP to eight past it: the ninth store faults. */
    li TESTNUM, 3
    call trapClear
    RESUME_AT(2f)
    li a1, TOP - 32
    li a5, TOP + 32
    li a3, 1000
    call fillWords
    j fail
2:  CHECK_RECORD(machineRecord, REC_COUNT, 1)
    CHECK_RECORD(machineRecord, REC_CAUSE, 7)
    CHECK_RECORD_LABEL(machineRecord, REC_EPC, fillStore)
    la t1, machineRecord
    LREG t1, REC_TVAL(t1)
    li t2, TOP
    bne t1, t2, fail
    bne a1, t2, fail
    li t3, 1009
    bne a3, t3, fail
    lw t3, -4(t2)
    li a0, 1008
    bne t3, a0, fail
    lw t3, -32(t2)
    li a0, 1001
    bne t3, a0, fail
    lw t3, -36(t2)
    li a0, PASSES + WORDS - 9
    bne t3, a0, fail

    /* Bytes cleared many times below TOP, then from five bytes below it to three past it. */
    li TESTNUM, 4
    call trapClear
    li s4, PASSES
7:  li a1, TOP - 4 * WORDS
    li t2, 0x5a
    sb t2, 0(a1)
    sb t2, 4 * WORDS - 1(a1)
    li a5, TOP
    call clearBytes
    addi s4, s4, -1
    bnez s4, 7b
    li a0, TOP - 4 * WORDS
    lbu t2, 0(a0)
    bnez t2, fail
    lbu t2, 4 * WORDS - 1(a0)
    bnez t2, fail
    li a0, TOP - 6
    li t2, 0x5a
    sb t2, 0(a0)
    sb t2, 1(a0)
    sb t2, 5(a0)
    RESUME_AT(2f)
    li a1, TOP - 5
    li a5, TOP + 3
    call clearBytes
    j fail
2:  CHECK_RECORD(machineRecord, REC_COUNT, 1)
    CHECK_RECORD(machineRecord, REC_CAUSE, 7)
    CHECK_RECORD_LABEL(machineRecord, REC_EPC, clearStore)
    la t1, machineRecord
    LREG t1, REC_TVAL(t1)
    li t2, TOP
    bne t1, t2, fail
    bne a1, t2, fail
    lbu t3, -6(t2)
    li a0, 0x5a
    bne t3, a0, fail
    lbu t3, -5(t2)
    bnez t3, fail
    lbu t3, -1(t2)
    bnez t3, fail

    /* A buffer filled many times as data, then run as code, then filled with new code. */
    li TESTNUM, 5
    li s4, PASSES
7:  la a1, image1
    la a2, codeBuffer
    addi a5, a2, 8
    call copyWords
    addi s4, s4, -1
    bnez s4, 7b
    fence.i
    la t2, codeBuffer
    jalr t2
    li t2, 1
    bne a0, t2, fail
    la a1, image2
    la a2, codeBuffer
    addi a5, a2, 8
    call copyWords
    fence.i
    la t2, codeBuffer
    jalr t2
    li t2, 2
    bne a0, t2, fail

    /* A loop that copies its own code over itself, the instruction after it changed. */
    li TESTNUM, 6
    li s4, PASSES
7:  la a1, image1
    la a2, scratch
    addi a5, a2, 8
    call selfCopy
    addi s4, s4, -1
    bnez s4, 7b
    li t2, 1
    bne a0, t2, fail
    la a1, selfCopy
    la a2, selfImage
    la a5, selfEnd
    la t2, selfCopy
    sub a5, a5, t2
    add a5, a5, a2
    call copyWords
    la a1, selfPatch
    la t2, selfCopy
    sub a1, a1, t2
    la t2, selfImage
    add a1, a1, t2
    li t2, LI_A0(2)
    sw t2, 0(a1)
    la a1, selfImage
    la a2, selfCopy
    la a5, selfEnd
    call selfCopy
    li t2, 2
    bne a0, t2, fail
    la t2, selfEnd
    bne a2, t2, fail

#if XLEN == 64
    /* A word sum stored whole in every iteration: each store holds the sum sign-extended. */
    li TESTNUM, 7
    li s4, PASSES
7:  la a1, sums
    addi a5, a1, 64
    li a3, 0x7ffffff0
    li a4, 5
    call sumStore
    addi s4, s4, -1
    bnez s4, 7b
    la a1, sums
    ld t2, 0(a1)
    li t3, 0x7ffffff5
    bne t2, t3, fail
    ld t2, 56(a1)
    li t3, -0x7fffffe8
    bne t2, t3, fail
    bne a3, t3, fail
#endif
TEST_END

/* Stores a3 + 1, a3 + 2, ... from a1 up to a5 (a3 and a1 step). */
fillWords:
1:  addi a3, a3, 1
fillStore:
    sw a3, 0(a1)
    addi a1, a1, 4
    bne a1, a5, 1b
    ret

#if XLEN == 64
/* a3 += a4 as a word, stored whole from a1 up to a5. */
sumStore:
1:  addw a3, a3, a4
    sd a3, 0(a1)
    addi a1, a1, 8
    bne a1, a5, 1b
    ret
#endif

/* Clears the bytes from a1 up to a5. */
clearBytes:
clearStore:
    sb zero, 0(a1)
    addi a1, a1, 1
    bne a1, a5, clearStore
    ret

/* Copies the words from a1 to a2 up to a5. */
copyWords:
1:  lw a4, 0(a1)
    sw a4, 0(a2)
    addi a1, a1, 4
    addi a2, a2, 4
    bne a2, a5, 1b
    ret

TRAP_HANDLERS

    .data
    .balign 4
image1: .word LI_A0(1), RET
image2: .word LI_A0(2), RET
scratch: .word 0, 0
    .balign 4
selfImage: .fill 16, 4, 0
    .balign 8
sums: .fill 8, 8, 0

    .pushsection .smc, "awx", @progbits
    .balign 64
codeBuffer: .word 0, 0
    .balign 64
/* copyWords with li a0, 1 after its loop. */
selfCopy:
1:  lw a4, 0(a1)
    sw a4, 0(a2)
    addi a1, a1, 4
    addi a2, a2, 4
    bne a2, a5, 1b
selfPatch:
    li a0, 1
    ret
selfEnd:
    .popsection
