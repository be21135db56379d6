/* First touch of fresh memory: allocates 256 MB (2.56 MB per unit of scale) from the system
   (brk on the simulators, malloc natively) and writes every word of it once, a 64-byte line at a
   time, then reads back one word per 4 KB. Nearly all of the native time is the host's page
   faults; on a simulator it is the cost of guest memory that appears when first written. */
#include "bench.h"

#define AREA (((uint64_t)BENCH_SCALE * 256u * 1024u * 1024u / 100u) & ~(uint64_t)63)
#define LINE_WORDS 8u
#define PAGE_WORDS (4096u / sizeof(uint64_t))

const char benchName[] = "firsttouch";

#if defined(__riscv)
#include "sys.h"

static uint64_t *allocate(uint64_t bytes) {
    long start = sysCall(SYS_brk, 0, 0, 0, 0);
    long end = start + (long)bytes;
    if (sysCall(SYS_brk, end, 0, 0, 0) != end)
        return 0;
    return (uint64_t *)start;
}
#else
#include <stdlib.h>

/* The area is the program's until it ends (kept where a leak checker sees it). */
static void *volatile kept;
static uint64_t *allocate(uint64_t bytes) { return kept = malloc(bytes); }
#endif

uint64_t benchRun(uint32_t scale) {
    (void)scale;
    uint64_t words = AREA / sizeof(uint64_t);
    uint64_t *area = allocate(AREA + 64);
    if (!area)
        return 0;
    /* 64-byte aligned lines: the same stores on every target */
    area = (uint64_t *)(((uintptr_t)area + 63) & ~(uintptr_t)63);
    uint64_t value = benchSeed();
    for (uint64_t i = 0; i < words; i += LINE_WORDS) {
        uint64_t *line = area + i;
        line[0] = value;
        line[1] = value + 1;
        line[2] = value + 2;
        line[3] = value + 3;
        line[4] = value + 4;
        line[5] = value + 5;
        line[6] = value + 6;
        line[7] = value + 7;
        value += 0x9e3779b97f4a7c15ull;
    }
    uint64_t sum = 0;
    for (uint64_t i = 0; i < words; i += PAGE_WORDS)
        sum = sum * 31u + area[i] + area[i + 5];
    return sum + benchZero();
}
