/* 64-bit arithmetic, which RV32 carries out in pairs of registers and library helpers. */
#include <inttypes.h>
#include <stdio.h>

/* Both multipliers are odd and each xor-shift can be undone, so distinct inputs give distinct
   results; 0 stays 0. */
static uint64_t mix(uint64_t x) {
    x ^= x >> 33;
    x *= 0xff51afd7ed558ccdull;
    x ^= x >> 33;
    x *= 0xc4ceb9fe1a85ec53ull;
    return x ^ (x >> 33);
}

int main(void) {
    /* Volatile operands are read at run time, so the compiler cannot fold the arithmetic below
       into constants. */
    volatile uint64_t a = 0x123456789abcdef0ull, b = 0x0fedcba987654321ull;
    volatile int64_t s = -0x7edcba9876543210ll, t = 12345;
    /* The low halves carry into the high ones: the sum is 2222222222222211. */
    printf("add %016" PRIx64 " sub %016" PRIx64 "\n", a + b, a - b);
    printf("mul %016" PRIx64 " div %" PRIu64 " rem %" PRIu64 "\n", a * b, a / 12345, a % 12345);
    printf("sdiv %" PRId64 " srem %" PRId64 "\n", s / t, s % t);
    printf("shl %016" PRIx64 " shr %016" PRIx64 " sar %" PRId64 "\n", a << 37, a >> 41, s >> 50);
    /* The cast makes the negative s a huge unsigned value, so the last comparison gives 1. */
    printf("cmp %d %d %d\n", a > b, s < t, (uint64_t)s > a);
    uint64_t h = 0;
    for (int i = 0; i < 100; i++)
        h = mix(h + (uint64_t)i);
    printf("hash %016" PRIx64 "\n", h);
    printf("min %" PRId64 " max %" PRIu64 "\n", INT64_MIN, UINT64_MAX);
    return 0;
}
