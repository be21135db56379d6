/* Runs the kernel of this program and prints its checksum line. */
#include "bench.h"

/* The kernel runs once to completion before its line is built in a stack buffer and written in one
   call. */
static volatile uint32_t seed = 0x2545f491u, zero;

uint32_t benchSeed(void) { return seed; }
uint32_t benchZero(void) { return zero; }

static uint32_t append(char *out, uint32_t at, const char *text) {
    while (*text)
        out[at++] = *text++;
    return at;
}

int main(void) {
    uint64_t checksum = benchRun(BENCH_SCALE);
    char line[96];
    uint32_t n = append(line, 0, benchName);
    n = append(line, n, " checksum 0x");
    /* Sixteen digits from the top nibble down, leading zeros included; shift is signed so that it
       can fall to -4 and end the loop. */
    for (int shift = 60; shift >= 0; shift -= 4)
        line[n++] = "0123456789abcdef"[(checksum >> shift) & 0xf];
    line[n++] = '\n';
    benchWrite(line, n);
    return 0;
}
