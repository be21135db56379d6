/*
 * The frame of every benchmark kernel. A kernel defines benchName and benchRun; main runs it
 * at the build's scale and prints one line, "<name> checksum 0x<16 hex digits>", which the
 * runner compares between the simulator, qemu and the native build. Kernels use fixed-width
 * unsigned arithmetic only, so that RV32, RV64 and x86-64 compute the same checksum.
 */
#ifndef BENCH_H
#define BENCH_H

#include <stdint.h>

#ifndef BENCH_SCALE
#define BENCH_SCALE 100
#endif

extern const char benchName[];
/* Runs the kernel scale times over and returns its checksum. */
uint64_t benchRun(uint32_t scale);

/* Where a kernel's pseudo-random streams start. Read through a volatile so that no compiler
   folds a kernel into its result. */
uint32_t benchSeed(void);
/* Zero, unknown to the compiler where a kernel is compiled. */
uint32_t benchZero(void);

/* A small linear congruential generator: the same sequence on every target. */
static inline uint32_t benchNext(uint32_t *state) {
    *state = *state * 1664525u + 1013904223u;
    return *state;
}

/* Platform layer: writes bytes to standard output. */
void benchWrite(const char *text, uint32_t length);

#endif /* BENCH_H */
