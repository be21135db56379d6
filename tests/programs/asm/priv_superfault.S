/* Faulting loads in a loop built of a jump back to its test, whose body's block goes on through
   the jump into the test (the test's fall-through is the body): the loop walks a list of nodes
   {next, value}, summing the values, and the last node's next pointer is bad. The fault comes
   either in the body (the value's load at a misaligned node, or on RV64 beyond the bus) or in
   the test after the jump (the next pointer's load from a misaligned node). The handler resumes
   at a label; the registers must show the exact state at the faulting instruction: the
   iterations done, the sum of the values loaded before it, the destination of the faulting load
   unchanged, mepc at the access and mtval its address. */
#include "trap.h"

    .option norelax

#define GOOD 25
#define NODE (2 * REGBYTES)

/* node[i] = {&node[i + 1], 3 * i + 1} for i < GOOD, and node[GOOD - 1].next = bad; head.next
   = &node[0]. */
#define FILL_LIST(bad)                \
    la a0, nodes;                     \
    la a1, head;                      \
    SREG a0, 0(a1);                   \
    li a2, 0;                         \
    li a5, 1;                         \
    8 : addi a1, a0, NODE;            \
    SREG a1, 0(a0);                   \
    sw a5, REGBYTES(a0);              \
    addi a5, a5, 3;                   \
    mv a0, a1;                        \
    addi a2, a2, 1;                   \
    li t2, GOOD;                      \
    bne a2, t2, 8b;                   \
    SREG bad, -NODE(a0);

/* The loop: `load` reads the value. Fault at `site` with `cause` and mtval `tval`; a2 must hold
   `last` (the value loaded before, or the byte read at the bad node) and s1 `sum`. */
#define LIST_LOOP(n, load, bad, site, cause, tval, last, sum) \
    test_##n:                               \
    li TESTNUM, n;                          \
    call trapClear;                         \
    FILL_LIST(bad);                         \
    la s0, head;                            \
    li s1, 0;                               \
    li a3, 0;                               \
    li a2, 0x77;                            \
    RESUME_AT(2f);                          \
1:  LREG s0, 0(s0);                         \
    beqz s0, fail;                          \
    addi a3, a3, 1;                         \
3:  load a2, REGBYTES(s0);                  \
    add s1, s1, a2;                         \
    j 1b;                                   \
2:  CHECK_RECORD(machineRecord, REC_COUNT, 1) \
    CHECK_RECORD(machineRecord, REC_CAUSE, cause) \
    CHECK_RECORD_LABEL(machineRecord, REC_EPC, site) \
    la t1, machineRecord;                   \
    LREG t1, REC_TVAL(t1);                  \
    mv t2, tval;                            \
    bne t1, t2, fail;                       \
    li t2, GOOD + 1;                        \
    bne a3, t2, fail;                       \
    li t2, sum;                             \
    bne s1, t2, fail;                       \
    li t2, last;                            \
    bne a2, t2, fail;                       \
    bne s0, bad, fail;

TEST_BEGIN
    TRAP_INIT
    /* In the body: the value's word at a node two bytes off. The sum is that of all GOOD nodes
       (925) and a2 the last node's value (3 * 24 + 1). */
    la s2, nodes + 2
    addi s3, s2, REGBYTES
    LIST_LOOP(2, lw, s2, 3b, 4, s3, 73, 925)
    /* After the jump: the byte at the odd node is read (0, the high byte of node 0's value),
       then the next pointer's load from that node faults in the loop test. */
    la s2, nodes + 1
    LIST_LOOP(3, lbu, s2, 1b, 4, s2, 0, 925)
#if XLEN == 64
    /* Beyond the 32-bit bus: the value's load fails the region bounds. */
    la s2, nodes
    li t2, 1
    slli t2, t2, 32
    add s2, s2, t2
    addi s3, s2, REGBYTES
    LIST_LOOP(4, lw, s2, 3b, 5, s3, 73, 925)
#endif
TEST_END
TRAP_HANDLERS

    .data
    .balign 16
head: .fill 2, REGBYTES, 0
nodes: .fill 2 * (GOOD + 2), REGBYTES, 0
