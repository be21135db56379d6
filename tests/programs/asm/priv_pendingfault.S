/* Faulting accesses between two accesses through one base register that the translation checks
   once for both: the loop loads pairs of words through s0 and, between them, loads or stores
   through a pointer made from a table of word offsets. When the table's entry is misaligned (or,
   on RV64, beyond the bus) the access between traps with simulated exceptions. The registers must
   show the exact state at the faulting instruction (iterations done, sums of the pairs before
   it, the first word of the pair just loaded, the faulting load's destination unchanged), mepc
   at the access and mtval its address, and the stores before the fault must have reached
   memory. */
#include "trap.h"

    .option norelax

#define GOOD 200

/* offsets[i] = 4i for i <= GOOD, words[i] = i + 7, pairs[2i] = i, pairs[2i + 1] = 2i. */
#define FILL                      \
    la a0, words;                 \
    la a1, offsets;               \
    la t0, pairs;                 \
    li a2, 0;                     \
    8 : addi t1, a2, 7;           \
    sw t1, 0(a0);                 \
    slli t1, a2, 2;               \
    sw t1, 0(a1);                 \
    sw a2, 0(t0);                 \
    slli t1, a2, 1;               \
    sw t1, 4(t0);                 \
    addi a0, a0, 4;               \
    addi a1, a1, 4;               \
    addi t0, t0, 8;               \
    addi a2, a2, 1;               \
    li t2, GOOD + 1;              \
    bne a2, t2, 8b;

/* The loop's state at the fault in iteration GOOD + 1; the pair sums are
   3 * (0 + ... + 199) = 59700. */
#define CHECK_STATE(cause, bad)                   \
    CHECK_RECORD(machineRecord, REC_COUNT, 1)     \
    CHECK_RECORD(machineRecord, REC_CAUSE, cause) \
    CHECK_RECORD_LABEL(machineRecord, REC_EPC, 3b) \
    la t1, machineRecord;                         \
    LREG t1, REC_TVAL(t1);                        \
    la t2, words;                                 \
    li t0, bad;                                   \
    add t2, t2, t0;                               \
    bne t1, t2, fail;                             \
    li t2, GOOD + 1;                              \
    bne a3, t2, fail;                             \
    li t2, 59700;                                 \
    bne s1, t2, fail;                             \
    li t2, GOOD;                                  \
    bne t3, t2, fail;                             \
    la t2, pairs + GOOD * 8;                      \
    bne s0, t2, fail;                             \
    la t2, offsets + GOOD * 4;                    \
    bne s2, t2, fail;

/* Pointer of iteration i: words + offsets[i] (sign-extended). */
#define LOOP_START(bad)                     \
    call trapClear;                         \
    FILL;                                   \
    la a1, offsets;                         \
    li t0, bad;                             \
    sw t0, GOOD * 4(a1);                    \
    la s0, pairs;                           \
    la s2, offsets;                         \
    la s6, words;                           \
    li s1, 0;                               \
    li a3, 0;                               \
    li s5, -1;                              \
    RESUME_AT(2f);

#define LOAD_LOOP(n, cause, bad)            \
    test_##n:                               \
    li TESTNUM, n;                          \
    LOOP_START(bad)                         \
    li a2, 0x77;                            \
    li a4, 0;                               \
1:  lw a1, 0(s2);                           \
    add a1, a1, s6;                         \
    beq a3, s5, fail;                       \
    lw t3, 0(s0);                           \
    addi a3, a3, 1;                         \
    3 : lw a2, 0(a1);                       \
    lw t4, 4(s0);                           \
    add s1, s1, t3;                         \
    add s1, s1, t4;                         \
    add a4, a4, a2;                         \
    addi s0, s0, 8;                         \
    addi s2, s2, 4;                         \
    bne a3, s5, 1b;                         \
2:  CHECK_STATE(cause, bad)                 \
    li t2, GOOD - 1 + 7;                    \
    bne a2, t2, fail;                       \
    li t2, (GOOD - 1) * GOOD / 2 + 7 * GOOD; \
    bne a4, t2, fail;

#define STORE_LOOP(n, cause, bad)           \
    test_##n:                               \
    li TESTNUM, n;                          \
    LOOP_START(bad)                         \
1:  lw a1, 0(s2);                           \
    add a1, a1, s6;                         \
    beq a3, s5, fail;                       \
    lw t3, 0(s0);                           \
    addi a3, a3, 1;                         \
    3 : sw a3, 0(a1);                       \
    lw t4, 4(s0);                           \
    add s1, s1, t3;                         \
    add s1, s1, t4;                         \
    addi s0, s0, 8;                         \
    addi s2, s2, 4;                         \
    bne a3, s5, 1b;                         \
2:  CHECK_STATE(cause, bad)                 \
    la a0, words;                           \
    lw t2, 0(a0);                           \
    li a5, 1;                               \
    bne t2, a5, fail;                       \
    lw t2, (GOOD - 1) * 4(a0);              \
    li a5, GOOD;                            \
    bne t2, a5, fail;                       \
    lw t2, GOOD * 4(a0);                    \
    li a5, GOOD + 7;                        \
    bne t2, a5, fail;

TEST_BEGIN
    TRAP_INIT
    LOAD_LOOP(2, 4, 1)
    STORE_LOOP(3, 6, 2)
#if XLEN == 64
    /* Beyond the 32-bit bus: the access fails the region bounds rather than the alignment. */
    LOAD_LOOP(4, 5, 0x7ffffff0)
    STORE_LOOP(5, 7, 0x7ffffff0)
#endif
TEST_END
TRAP_HANDLERS

    .data
    .balign 16
words: .fill GOOD + 4, 4, 0
    .balign 16
offsets: .fill GOOD + 4, 4, 0
    .balign 16
pairs: .fill 2 * (GOOD + 4), 4, 0
