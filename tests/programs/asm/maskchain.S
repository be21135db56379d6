/* Blocks made only of 4-byte instructions between blocks with compressed ones, run with C on
   and off in turn: the 4-byte blocks run the same either way, the compressed ones only with C on.
   A path through the 4-byte blocks into a compressed block while C is off traps there as an
   illegal instruction, also after the same path ran it with C on. */
#include "trap.h"

    .option norelax
    .option norvc

TEST_BEGIN
    TRAP_INIT
    li s3, 1 << ('C' - 'A')
    li a5, 1
    li s1, 20
    li s2, 0
round:
    /* C on: a compressed block, the 4-byte chain and its compressed tail. */
    csrs misa, s3
    li s4, 1
    call mixed
    /* C off: the chain alone, returning in 4 bytes. */
    csrc misa, s3
    li s4, 0
    call chain
    addi s1, s1, -1
    bnez s1, round
    csrs misa, s3
    li TESTNUM, 2
    li t0, 20 * (1 + 5 + 7 + 2 + 5 + 7)
    bne s2, t0, fail

    /* With C on once more, then off: the chain told to end in its compressed tail. */
    test_3:
    li TESTNUM, 3
    call trapClear
    li s4, 1
    call chain
    csrc misa, s3
    RESUME_AT(1f)
    call chain
    j fail
1:  csrs misa, s3
    CHECK_RECORD(machineRecord, REC_COUNT, 1)
    CHECK_RECORD(machineRecord, REC_CAUSE, 2)
    CHECK_RECORD_LABEL(machineRecord, REC_EPC, tail)
    li TESTNUM, 4
    li t0, 20 * (1 + 5 + 7 + 2 + 5 + 7) + 5 + 7 + 2 + 5 + 7
    bne s2, t0, fail
TEST_END
TRAP_HANDLERS

    /* The 4-byte blocks first, each at a 4-byte boundary; the compressed ones after them. */
    .text
    .balign 4
chain:
    addi s2, s2, 5
    bne a5, zero, chain2
    j fail
chain2:
    addi s2, s2, 7
    bne s4, zero, tail
    ret

    .option push
    .option rvc
tail:
    c.addi s2, 2
    c.jr ra
mixed:
    c.addi s2, 1
    c.bnez a5, chain
    c.j mixed
    .option pop
