/* A loop whose accesses go through one base register (two loads and a store per record) walks
   records in memory and then one at the top of the 32-bit bus of RV64: both its loads are
   memory, its store (at 4 GiB) is beyond the bus. Without simulated exceptions the run stops
   there: at the store, with its address, after the same instructions whatever path the accesses
   took. */
#include "test.h"

    .option norelax

#define GOOD 25

TEST_BEGIN
    /* rec[i] = {3 * i + 1, i, 0} and table[i] = &rec[i]. */
    la a0, records
    la a1, table
    li a2, 0
8:  slli a5, a2, 1
    add a5, a5, a2
    addi a5, a5, 1
    sw a5, 0(a0)
    sw a2, 4(a0)
    SREG a0, 0(a1)
    addi a0, a0, 12
    addi a1, a1, REGBYTES
    addi a2, a2, 1
    li t2, GOOD
    bne a2, t2, 8b
    /* The last record: its first word at the top of the bus. */
    li s2, 0xfffffff8
    li t2, 0x11
    sw t2, 0(s2)
    SREG s2, 0(a1)
    la s0, table
    li s1, 0
    li a3, 0
    /* Never ends but by the fault. */
1:  LREG a1, 0(s0)
    addi a3, a3, 1
    lw a2, 0(a1)
    add s1, s1, a2
    lw a5, 4(a1)
    xor a4, a4, a5
faultingStore:
    sw a3, 8(a1)
    addi s0, s0, REGBYTES
    j 1b
TEST_END
    .data
    .balign 16
records: .fill 3 * (GOOD + 4), 4, 0
    .balign 16
table: .fill GOOD + 4, REGBYTES, 0
