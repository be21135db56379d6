/* Loops built of a jump back to their test, whose body's block goes on through the jump into
   the test: a counted sum, and a loop whose body rewrites an instruction of the test it jumps
   back to (self-modifying code in the range after the jump, while that block runs). The code
   is rewritten without fence.i: the simulator, like qemu's user mode, sees a write to code at
   once. */
#include "test.h"

    .option norelax

TEST_BEGIN
    /* Case 2: the sum of 3i + 1 for i < 20, the loop entered at its test. */
    li TESTNUM, 2
    li a2, 0
    li a3, 20
    li a0, 0
    li t0, 1
1:  beq a2, a3, 2f
    add a0, a0, t0
    addi t0, t0, 3
    addi a2, a2, 1
    j 1b
2:  li t2, 590
    bne a0, t2, fail

    /* Case 3: the body turns the test's `addi a4, a4, 1` into `addi a4, a4, 100`; of its six
       runs only the first is the old instruction. */
    li TESTNUM, 3
    call smcLoop
    li t2, 501
    bne a4, t2, fail

    /* Case 4: the same again, now that translations of the rewritten code exist: the body writes
       the old instruction back on its first iteration. */
    li TESTNUM, 4
    la t0, smcOld
    lw t4, 0(t0)
    la t5, smcPatched
    sw t4, 0(t5)
    call smcLoop
    li t2, 501
    bne a4, t2, fail
TEST_END

    .pushsection .smc, "awx", @progbits
    .balign 4
    .option push
    .option norvc
smcLoop:
    la t5, smcPatched
    lw t4, smcNew
    li a4, 0
    li a5, 5
smcPatched:
    addi a4, a4, 1
    beqz a5, 1f
    sw t4, 0(t5)
    addi a5, a5, -1
    j smcPatched
1:  ret
smcOld:
    addi a4, a4, 1
smcNew:
    addi a4, a4, 100
    .option pop
    .popsection
