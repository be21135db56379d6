/* Integer matrix multiplication: strided loads and multiply-accumulate in 32-bit words. */
#include "bench.h"

#define N 64u

const char benchName[] = "matmul";

static uint32_t a[N][N], b[N][N], c[N][N];

static void multiply(void) {
    for (uint32_t i = 0; i < N; i++)
        for (uint32_t j = 0; j < N; j++) {
            uint32_t s = 0;
            for (uint32_t k = 0; k < N; k++)
                s += a[i][k] * b[k][j];
            c[i][j] = s;
        }
}

uint64_t benchRun(uint32_t scale) {
    uint32_t state = benchSeed();
    for (uint32_t i = 0; i < N; i++)
        for (uint32_t j = 0; j < N; j++) {
            a[i][j] = benchNext(&state) >> 20;
            b[i][j] = benchNext(&state) >> 20;
        }
    uint64_t sum = 0;
    for (uint32_t round = 0; round < scale * 24; round++) {
        multiply();
        // The product feeds the next round, so no round can be skipped.
        for (uint32_t i = 0; i < N; i++)
            for (uint32_t j = 0; j < N; j++) {
                sum += c[i][j];
                a[i][j] = (c[i][j] >> 12) & 0xfff;
            }
    }
    return sum;
}
