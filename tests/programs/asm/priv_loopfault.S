/* Faulting accesses in the middle of loops whose values live in host registers: the loop sums
   the words a table points at, and an entry that is misaligned (or, on RV64, beyond the bus)
   traps with simulated exceptions. The handler resumes at a label; the registers must show the
   exact state at the faulting instruction: the iterations done, the sums of the words loaded
   before it, the destination of the faulting load unchanged, mepc at the access and mtval its
   address. The same for a store, where the stores before the fault have reached memory. */
#include "trap.h"

    .option norelax

#define GOOD 25

/* words[i] = 3 * i + 1 and table[i] = &words[i] for i < GOOD. */
#define FILL_TABLE                \
    la a0, words;                 \
    la a1, table;                 \
    li a2, 0;                     \
    li a5, 1;                     \
    8 : sw a5, 0(a0);             \
    SREG a0, 0(a1);               \
    addi a5, a5, 3;               \
    addi a0, a0, 4;               \
    addi a1, a1, REGBYTES;        \
    addi a2, a2, 1;               \
    li t2, GOOD;                  \
    bne a2, t2, 8b;

/* Runs the load loop over the table with entry GOOD set to bad; checks the state at the trap. */
#define LOAD_LOOP(n, cause, bad)            \
    test_##n:                               \
    li TESTNUM, n;                          \
    call trapClear;                         \
    FILL_TABLE;                             \
    la a1, table;                           \
    SREG bad, GOOD * REGBYTES(a1);          \
    la s0, table;                           \
    li s1, 0;                               \
    li a3, 0;                               \
    li a4, 0;                               \
    li a2, 0x77;                            \
    RESUME_AT(2f);                          \
1:  LREG a1, 0(s0);                         \
    addi a3, a3, 1;                         \
    3 : lw a2, 0(a1);                       \
    add s1, s1, a2;                         \
    xor a4, a4, a2;                         \
    addi s0, s0, REGBYTES;                  \
    j 1b;                                   \
2:  CHECK_RECORD(machineRecord, REC_COUNT, 1) \
    CHECK_RECORD(machineRecord, REC_CAUSE, cause) \
    CHECK_RECORD_LABEL(machineRecord, REC_EPC, 3b) \
    la t1, machineRecord;                   \
    LREG t1, REC_TVAL(t1);                  \
    bne t1, bad, fail;                      \
    li t2, GOOD + 1;                        \
    bne a3, t2, fail;                       \
    li t2, 925;                             \
    bne s1, t2, fail;                       \
    li t2, 25;                              \
    bne a4, t2, fail;                       \
    li t2, 3 * (GOOD - 1) + 1;              \
    bne a2, t2, fail;                       \
    la t2, table + GOOD * REGBYTES;         \
    bne s0, t2, fail;

/* The store loop: words[i] = i + 100 through the table; the bad entry traps. */
#define STORE_LOOP(n, cause, bad)           \
    test_##n:                               \
    li TESTNUM, n;                          \
    call trapClear;                         \
    FILL_TABLE;                             \
    la a1, table;                           \
    SREG bad, GOOD * REGBYTES(a1);          \
    la s0, table;                           \
    li a3, 100;                             \
    RESUME_AT(2f);                          \
1:  LREG a1, 0(s0);                         \
    addi a3, a3, 1;                         \
    3 : sw a3, 0(a1);                       \
    addi s0, s0, REGBYTES;                  \
    j 1b;                                   \
2:  CHECK_RECORD(machineRecord, REC_COUNT, 1) \
    CHECK_RECORD(machineRecord, REC_CAUSE, cause) \
    CHECK_RECORD_LABEL(machineRecord, REC_EPC, 3b) \
    li t2, 100 + GOOD + 1;                  \
    bne a3, t2, fail;                       \
    la t2, table + GOOD * REGBYTES;         \
    bne s0, t2, fail;                       \
    la a0, words;                           \
    lw t2, 0(a0);                           \
    li a5, 101;                             \
    bne t2, a5, fail;                       \
    lw t2, (GOOD - 1) * 4(a0);              \
    li a5, 100 + GOOD;                      \
    bne t2, a5, fail;

TEST_BEGIN
    TRAP_INIT
    la s2, words + 1
    LOAD_LOOP(2, 4, s2)
    la s2, words + 2
    STORE_LOOP(3, 6, s2)
#if XLEN == 64
    /* Beyond the 32-bit bus: the access fails the region bounds rather than the alignment. */
    la s2, words
    li t2, 1
    slli t2, t2, 32
    add s2, s2, t2
    LOAD_LOOP(4, 5, s2)
    STORE_LOOP(5, 7, s2)
#endif
TEST_END
TRAP_HANDLERS

    .data
    .balign 16
words: .fill GOOD + 4, 4, 0
    .balign 16
table: .fill GOOD + 4, REGBYTES, 0
