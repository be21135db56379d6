/* Call-heavy recursion: Fibonacci numbers by the naive recursion and Ackermann's function,
   both nothing but calls, returns, compares and adds. */
#include "bench.h"

const char benchName[] = "calls";

static uint32_t fib(uint32_t n) { return n < 2 ? n : fib(n - 1) + fib(n - 2); }

static uint32_t ackermann(uint32_t m, uint32_t n) {
    if (m == 0)
        return n + 1;
    if (n == 0)
        return ackermann(m - 1, 1);
    return ackermann(m - 1, ackermann(m, n - 1));
}

uint64_t benchRun(uint32_t scale) {
    // A depth from the seed that is always the same, so the compiler cannot fold the calls.
    uint32_t base = 20 + benchZero();
    uint64_t sum = 0;
    for (uint32_t round = 0; round < scale * 28; round++) {
        sum = sum * 7 + fib(base + (round & 1));
        sum = sum * 7 + ackermann(2, 200 + (round & 63));
        if (round % 8 == 0)
            sum = sum * 7 + ackermann(3, 5);
    }
    return sum;
}
