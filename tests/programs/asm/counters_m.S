/* Machine-mode counter writes: minstret and mcycle take the written value for the next
   instruction. */
#include "test.h"

TEST_BEGIN
    TEST_CASE(2, a0, 1000, li a1, 1000; csrw minstret, a1; csrr a0, minstret)
    TEST_CASE(3, a0, 1001, li a1, 1000; csrw minstret, a1; nop; csrr a0, minstret)
    TEST_CASE(4, a0, 5000, li a1, 5000; csrw mcycle, a1; csrr a0, mcycle)
    TEST_CASE(5, a0, 5002, li a1, 5000; csrw mcycle, a1; nop; nop; rdcycle a0)
#if XLEN == 32
    TEST_CASE(6, a0, 7, li a1, 7; csrw minstreth, a1; csrr a0, minstreth)
#endif
TEST_END
