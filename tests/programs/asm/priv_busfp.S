/* FP loads and stores beyond the bus with simulated exceptions, on the default 32-bit bus of an
   RV64 processor: like the integer ones, they make the full address (an access fault, cause 5 or
   7, with that address in mtval) and never reach the memory at the address cut to 32 bits. */
#include "trap.h"

    .option norelax

/* Checks that mtval holds the register's value. */
#define CHECK_TVAL(reg)          \
    la t1, machineRecord;        \
    LREG t1, REC_TVAL(t1);       \
    bne t1, reg, fail;

TEST_BEGIN
    TRAP_INIT
    li t0, 0x2000               /* mstatus.FS: initial */
    csrs mstatus, t0
    la s0, buffer
    li s1, 1
    slli s1, s1, 32
    add s1, s1, s0              /* buffer + 4 GiB */
    li a0, 0x5a
    sd a0, 0(s0)
    fmv.d.x fa0, a0

    TEST_MTRAP(2, 5, fld fa1, 0(s1))
    CHECK_TVAL(s1)
    TEST_MTRAP(3, 5, flw fa1, 0(s1))
    CHECK_TVAL(s1)
    TEST_MTRAP(4, 7, fsd fa0, 0(s1))
    CHECK_TVAL(s1)
    TEST_MTRAP(5, 7, fsw fa0, 0(s1))
    CHECK_TVAL(s1)
    /* None of them reached the low copy of the address. */
    TEST_CASE(6, a0, 0x5a, ld a0, 0(s0))
    /* An offset that crosses the top of the bus. */
    li s2, 0xfffffff8
    TEST_MTRAP(7, 7, fsd fa0, 8(s2))
    addi s3, s2, 8
    CHECK_TVAL(s3)
    /* The last bytes of the bus are memory. */
    TEST_CASE(8, a0, 0x5a, fsd fa0, 0(s2); fld fa1, 0(s2); fmv.x.d a0, fa1)
TEST_END
TRAP_HANDLERS

    .data
    .balign 16
buffer: .fill 32, 1, 0
