/* Floating point over arrays: add, subtract, multiply, divide and square root, minimum and
   maximum, conversions between double, single and integers, and compares, in double and single
   precision. Built like nbody (no contraction), and every value stays positive and normal (a
   minimum or maximum never sees a NaN or two zeros), so that RV32, RV64 and x86-64 compute the
   same bits. */
#include "bench.h"

#define N 256u

/* The cross compiler makes calls of fmin and fmax (there is no C library here); the instructions
   themselves are what the kernel is after. */
#if defined(__riscv)
#define MINMAX(name, insn, type)                                                                  \
    static inline type name(type a, type b) {                                                    \
        type r;                                                                                   \
        __asm__(insn " %0, %1, %2" : "=f"(r) : "f"(a), "f"(b));                                   \
        return r;                                                                                 \
    }
MINMAX(dmin, "fmin.d", double)
MINMAX(dmax, "fmax.d", double)
MINMAX(smin, "fmin.s", float)
MINMAX(smax, "fmax.s", float)
#else
#define dmin __builtin_fmin
#define dmax __builtin_fmax
#define smin __builtin_fminf
#define smax __builtin_fmaxf
#endif

const char benchName[] = "fpmix";

static double a[N], b[N];
static float c[N];

static uint64_t bits(double d) {
    union {
        double d;
        uint64_t u;
    } v = {d};
    return v.u;
}

static uint32_t round_(uint32_t r) {
    uint32_t count = 0;
    double t = (double)(r & 31) * 0.015625;
    for (uint32_t i = 0; i < N; i++) {
        double x = a[i], y = b[i];
        double h = __builtin_sqrt(x * x + y * y);
        double lo = dmin(x, y), hi = dmax(x, y);
        double q = (hi - lo) / (h + 1.0);
        int32_t k = (int32_t)(h * 8.0);
        count += (x < y) + (q <= 0.25) + (x == y);
        float fx = (float)x, fy = c[i];
        float fs = smin(fx * fy, fx + fy) / (fy + 2.0f);
        float fm = smax(fs, fy * 0.5f) + __builtin_sqrtf(fx) * 0.125f;
        count += (fs < fm) + (fy >= fx);
        a[i] = q * 3.0 + (double)(k & 7) * 0.25 + (double)fs + 0.0625;
        b[i] = y * 0.75 + lo * 0.125 + t + (double)(uint32_t)(fm * 4.0f) * 0.03125;
        c[i] = fm * 0.5f + (float)(h * 0.0625) + 0.25f;
    }
    return count;
}

uint64_t benchRun(uint32_t scale) {
    uint32_t state = benchSeed();
    for (uint32_t i = 0; i < N; i++) {
        a[i] = (double)(benchNext(&state) >> 12) / 1048576.0 * 4.0 + 0.5;
        b[i] = (double)(benchNext(&state) >> 12) / 1048576.0 * 4.0 + 0.25;
        c[i] = (float)(benchNext(&state) >> 16) / 65536.0f * 2.0f + 0.125f;
    }
    uint64_t sum = 0;
    for (uint32_t r = 0; r < scale * 50; r++) {
        sum = sum * 31 + round_(r);
        if ((r & 63) == 0)
            for (uint32_t i = 0; i < N; i += 17)
                sum = sum * 31 + bits(a[i]) + bits(b[i]) + bits((double)c[i]);
    }
    for (uint32_t i = 0; i < N; i++)
        sum = sum * 31 + bits(a[i]) + bits(b[i]);
    return sum;
}
