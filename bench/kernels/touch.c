/* First touch: a large zeroed array (256 KB per unit of scale) that the start-up code clears
   once, byte by byte, with the rest of .bss; each round then writes one word per 64 bytes of its
   own 256 KB stretch and reads them back once. Measures the cost of memory that appears on first
   access (on the simulators, mapping guest memory as it is reached), not of memory in use. */
#include "bench.h"

#define STRETCH (256u * 1024u)
#define STRIDE 64u

const char benchName[] = "touch";

static uint32_t area[(uint64_t)BENCH_SCALE * STRETCH / sizeof(uint32_t)];

uint64_t benchRun(uint32_t scale) {
    uint64_t sum = 0;
    uint32_t state = benchSeed();
    for (uint32_t round = 0; round < scale && round < BENCH_SCALE; round++) {
        uint32_t *base = area + (uint64_t)round * (STRETCH / sizeof(uint32_t));
        for (uint32_t i = 0; i < STRETCH / sizeof(uint32_t); i += STRIDE / sizeof(uint32_t))
            base[i] = benchNext(&state) ^ i;
        for (uint32_t i = 0; i < STRETCH / sizeof(uint32_t); i += STRIDE / sizeof(uint32_t))
            sum = sum * 31u + base[i] + base[i + 1];
    }
    return sum + benchZero();
}
