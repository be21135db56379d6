/* Loops of several blocks: a conditional branch in the middle of the body ends a block and the
   back edge is in a later block, so that the loop runs as one block only where that block goes
   on through the branch. A byte sum that skips zero bytes (a branch inside the loop) and leaves
   at a marker byte (a branch out of the loop's middle); a linear probe whose head leaves at an
   empty slot and whose second part leaves at the key, both ways; and a loop whose second part
   is rewritten between two of its iterations (without fence.i: the simulator, like qemu's user
   mode, sees a write to code at once). */
#include "test.h"

    .option norelax

#define BYTES 60
#define MARKER 50
#define SLOTS 32

TEST_BEGIN
    /* Case 2: bytes[i] = (i & 3) * 5, the marker 0xff at MARKER. The loop sums the bytes before
       the marker (12 groups of 0 + 5 + 10 + 15, then 0 and 5) and counts the nonzero ones. */
    li TESTNUM, 2
    la a1, bytes
    li a3, BYTES
    li a2, 0
1:  andi t0, a2, 3
    slli t1, t0, 2
    add t0, t0, t1
    add t1, a1, a2
    sb t0, 0(t1)
    addi a2, a2, 1
    bne a2, a3, 1b
    li t0, 0xff
    sb t0, MARKER(a1)
    li t3, 0xff
    li a0, 0
    li t1, 0
    li a2, 0
2:  lbu t0, 0(a1)
    beq t0, t3, 4f
    addi a1, a1, 1
    beqz t0, 3f
    add a0, a0, t0
    addi t1, t1, 1
3:  addi a2, a2, 1
    bne a2, a3, 2b
    j fail
4:  li t2, 365
    bne a0, t2, fail
    li t2, 37
    bne t1, t2, fail
    li t2, MARKER
    bne a2, t2, fail

    /* Case 3: words[i] = i + 100 with slot 20 empty. Key 117 from slot 5 is found at slot 17
       after 13 probes; key 999 from slot 25 is missing: 27 probes up to the empty slot. */
    li TESTNUM, 3
    la a1, words
    li a2, 0
    li a3, SLOTS
1:  addi t0, a2, 100
    slli t1, a2, 2
    add t1, t1, a1
    sw t0, 0(t1)
    addi a2, a2, 1
    bne a2, a3, 1b
    sw zero, 80(a1)
    li a5, 117
    li s1, 5
    call probe
    li t2, 1
    bne a0, t2, fail
    li t2, 17
    bne s1, t2, fail
    li t2, 13
    bne a4, t2, fail
    li a5, 999
    li s1, 25
    call probe
    bnez a0, fail
    li t2, 20
    bne s1, t2, fail
    li t2, 27
    bne a4, t2, fail

    /* Case 4: six iterations; after the third, code outside the loop rewrites `addi a1, a1, 1`
       of the loop's second part into `addi a1, a1, 100`: 3 + 3 * 100. */
    li TESTNUM, 4
    li a0, 6
    call smcLoop
    li t2, 303
    bne a1, t2, fail

    /* Case 5: the same again, now that translations of the rewritten code exist: the code is
       put back first. */
    li TESTNUM, 5
    la t0, smcOld
    lw t4, 0(t0)
    la t5, smcPatched
    sw t4, 0(t5)
    li a0, 6
    call smcLoop
    li t2, 303
    bne a1, t2, fail
TEST_END

/* Looks for the key a5 from slot s1 of words: a0 1 when found (s1 its slot), 0 at an empty
   slot (s1 that slot); a4 the nonzero slots probed. */
probe:
    la a1, words
    li a4, 0
1:  slli t1, s1, 2
    add t1, t1, a1
    lw t0, 0(t1)
    beqz t0, 2f
    addi a4, a4, 1
    beq t0, a5, 3f
    addi s1, s1, 1
    andi s1, s1, SLOTS - 1
    j 1b
2:  li a0, 0
    ret
3:  li a0, 1
    ret

/* a0 iterations; returns the sum in a1. Lives in a writable and executable section. */
    .pushsection .smc, "awx", @progbits
    .balign 4
    .option push
    .option norvc
smcLoop:
    li a1, 0
    li a2, 0
    li t3, 3
    la t5, smcPatched
    lw t4, smcNew
1:  addi a2, a2, 1
    blt a0, a2, 3f
smcPatched:
    addi a1, a1, 1
    bne a2, t3, 1b
    sw t4, 0(t5)
    j 1b
3:  ret
smcOld:
    addi a1, a1, 1
smcNew:
    addi a1, a1, 100
    .option pop
    .popsection

    .data
    .balign 16
bytes: .fill BYTES, 1, 0
    .balign 4
words: .fill SLOTS, 4, 0
