/* Pointer chasing in loops hot enough to run inside their block's host code, with the node's
   fields read and written through the address register that the next node's address replaces.
   Case 2: the next address loaded last, over the register (the loads chain straight through it).
   Case 3: the next address loaded first, over the register, while a copy of the old address reads
   and writes the node's value after it. Case 4: the next address loaded into another register and
   moved over the address register after the node's update. Case 5: the list relinked between
   two walks of case 2's loop, which must follow the new links. */
#include "test.h"

    .option norelax

#if XLEN == 64
#define PTR .dword
#else
#define PTR .word
#endif
#define NODE (2 * REGBYTES)
#define NODES 8
#define ROUNDS 700
/* The values 1, 4, 7, ... 22 of the eight nodes add up to 92. */
#define SUM 92

TEST_BEGIN
    /* Case 2: a circular walk of ROUNDS rounds adds every value ROUNDS times. */
    li TESTNUM, 2
    la a4, nodes
    li a0, 0
    li a3, ROUNDS * NODES
1:  lw a5, REGBYTES(a4)
    add a0, a0, a5
    addi a3, a3, -1
    LREG a4, 0(a4)
    bnez a3, 1b
    li t2, ROUNDS * SUM
    bne a0, t2, fail
    la t2, nodes
    bne a4, t2, fail

    /* Case 3: each step adds the value and then increases it by one, so that round r (from 0)
       adds SUM + r * NODES. */
    li TESTNUM, 3
    la a4, nodes
    li a0, 0
    li a3, ROUNDS * NODES
2:  mv t0, a4
    LREG a4, 0(a4)
    lw a5, REGBYTES(t0)
    add a0, a0, a5
    addi a5, a5, 1
    sw a5, REGBYTES(t0)
    addi a3, a3, -1
    bnez a3, 2b
    li t2, ROUNDS * SUM + NODES * ROUNDS * (ROUNDS - 1) / 2
    bne a0, t2, fail
    la t2, nodes
    bne a4, t2, fail

    /* Case 4: the same, each value one higher again, with the next address in t0 moved over
       a4 after the update: round r adds SUM + (ROUNDS + r) * NODES. */
    li TESTNUM, 4
    la a4, nodes
    li a0, 0
    li a3, ROUNDS * NODES
3:  LREG t0, 0(a4)
    lw a5, REGBYTES(a4)
    add a0, a0, a5
    addi a5, a5, 1
    sw a5, REGBYTES(a4)
    mv a4, t0
    addi a3, a3, -1
    bnez a3, 3b
    li t2, ROUNDS * SUM + NODES * ROUNDS * ROUNDS + NODES * ROUNDS * (ROUNDS - 1) / 2
    bne a0, t2, fail

    /* Case 5: node 0 relinked past node 5 (its next) to node 2, then a walk of case 2's loop
       over 7 nodes a round: a walk that kept the old link would add node 5's value. */
    li TESTNUM, 5
    la a4, nodes
    LREG t0, 0(a4)
    LREG t0, 0(t0)
    SREG t0, 0(a4)
    call sumWalk
    /* Every value is now 2 * ROUNDS above its start: the walk adds SUM less node 5's start (16)
       plus 7 * 2 * ROUNDS, ROUNDS times. */
    li t2, ROUNDS * (SUM - 16 + 7 * 2 * ROUNDS)
    bne a0, t2, fail
    /* Relinked back: the full walk again. */
    la a4, nodes
    la t0, nodes + 5 * NODE
    SREG t0, 0(a4)
    call sumWalkFull
    li t2, ROUNDS * (SUM + 8 * 2 * ROUNDS)
    bne a0, t2, fail

    TEST_PASSFAIL
TEST_END

/* Case 2's loop over 7 nodes a round, ROUNDS rounds, from nodes. */
sumWalk:
    li a3, ROUNDS * (NODES - 1)
    j 4f
sumWalkFull:
    li a3, ROUNDS * NODES
4:  la a4, nodes
    li a0, 0
5:  lw a5, REGBYTES(a4)
    add a0, a0, a5
    addi a3, a3, -1
    LREG a4, 0(a4)
    bnez a3, 5b
    ret

    .data
    .balign 16
/* Node i at nodes + i * NODE, value 3 * i + 1; the ring 0 5 2 7 1 4 6 3. */
nodes:
    PTR nodes + 5 * NODE
    .word 1
    .balign NODE
    PTR nodes + 4 * NODE
    .word 4
    .balign NODE
    PTR nodes + 7 * NODE
    .word 7
    .balign NODE
    PTR nodes + 0 * NODE
    .word 10
    .balign NODE
    PTR nodes + 6 * NODE
    .word 13
    .balign NODE
    PTR nodes + 2 * NODE
    .word 16
    .balign NODE
    PTR nodes + 3 * NODE
    .word 19
    .balign NODE
    PTR nodes + 1 * NODE
    .word 22
    .balign NODE
