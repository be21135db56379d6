/* Addresses beyond the bus with simulated exceptions, on the default 32-bit bus of an RV64
   processor: a load, load-reserved or fetch there is an access fault (cause 5 or 1), a store,
   store-conditional or atomic one with cause 7, each with the full address in mtval; none
   reaches the memory at the address cut to 32 bits. The top of the bus is still memory. */
#include "trap.h"

    .option norelax

/* Checks that mtval holds the register's value. */
#define CHECK_TVAL(reg)          \
    la t1, machineRecord;        \
    LREG t1, REC_TVAL(t1);       \
    bne t1, reg, fail;

TEST_BEGIN
    TRAP_INIT
    la s0, buffer
    li s1, 1
    slli s1, s1, 32
    add s1, s1, s0              /* buffer + 4 GiB */
    li a0, 0x5a
    sd a0, 0(s0)

    TEST_MTRAP(2, 5, ld a0, 0(s1))
    CHECK_TVAL(s1)
    TEST_MTRAP(3, 5, lbu a0, 0(s1))
    TEST_MTRAP(4, 7, li a0, 0x77; sw a0, 0(s1))
    CHECK_TVAL(s1)
    TEST_MTRAP(5, 7, li a0, 0x77; sd a0, 0(s1))
    TEST_MTRAP(6, 7, amoadd.d a0, a0, (s1))
    CHECK_TVAL(s1)
    TEST_MTRAP(7, 5, lr.d a0, (s1))
    TEST_MTRAP(8, 7, sc.d a0, a0, (s1))
    /* None of them reached the low copy of the address. */
    TEST_CASE(9, a0, 0x5a, ld a0, 0(s0))
    /* The offset makes the address: a base below the bus plus an offset that crosses it. */
    li s2, 0xfffffff8
    TEST_MTRAP(10, 5, lw a0, 8(s2))
    addi s3, s2, 8
    CHECK_TVAL(s3)
    /* The last bytes of the bus are memory. */
    TEST_CASE(11, a0, 0x1234, li a0, 0x1234; sd a0, 0(s2); ld a0, 0(s2))

    /* A jump beyond the bus: the jump is taken and the fetch faults at the full address. */
    test_12:
    li TESTNUM, 12
    call trapClear
    la s4, target
    li s5, 1
    slli s5, s5, 32
    add s4, s4, s5
    RESUME_AT(1f)
    jalr ra, 0(s4)
    j fail
1:  CHECK_RECORD(machineRecord, REC_COUNT, 1)
    CHECK_RECORD(machineRecord, REC_CAUSE, 1)
    CHECK_TVAL(s4)
    la t1, machineRecord
    LREG t1, REC_EPC(t1)
    bne t1, s4, fail

    /* The same with the target's register as the link: the target is read before the link is
       written, and the link holds the return address when the fetch faults. */
    test_13:
    li TESTNUM, 13
    call trapClear
    mv s6, s4
    RESUME_AT(1f)
    jalr s4, 4(s4)
2:  j fail
1:  CHECK_RECORD(machineRecord, REC_COUNT, 1)
    CHECK_RECORD(machineRecord, REC_CAUSE, 1)
    addi s6, s6, 4
    CHECK_TVAL(s6)
    la t1, 2b
    bne s4, t1, fail
TEST_END
TRAP_HANDLERS

    .balign 4
target:
    li TESTNUM, 99
    j fail
    .data
    .balign 16
buffer: .fill 32, 1, 0
