/* Atomic memory operations: every AMO with its ordering bits, compare-and-swap and fetch-add
   built from LR/SC loops, and a store-conditional that must fail because its reservation was
   lost to another store-conditional. */
#include <inttypes.h>
#include <stdint.h>
#include <stdio.h>

/* The mnemonic is pasted together from string literals: the function's own name, the suffix and
   the operands, as in "amoadd" "." "w" ".aq". The memory clobber keeps the compiler from holding
   memory values in registers across the instruction. */
#define AMO(name, type, suffix)                                                            \
    static type name(volatile type *p, type v) {                                           \
        type r;                                                                            \
        __asm__ volatile(#name suffix " %0, %2, (%1)" : "=r"(r) : "r"(p), "r"(v) : "memory"); \
        return r;                                                                          \
    }
#define AMOS(type, w, name)                                                                \
    AMO(name##swap, type, "." w) AMO(name##add, type, "." w ".aq")                         \
    AMO(name##xor, type, "." w ".rl") AMO(name##and, type, "." w ".aqrl")                  \
    AMO(name##or, type, "." w) AMO(name##min, type, "." w) AMO(name##max, type, "." w)     \
    AMO(name##minu, type, "." w ".aq") AMO(name##maxu, type, "." w ".rl")

#define amo
/* The argument amo is only ever an operand of ##, so it is not macro-expanded and the empty define
   does not matter: the functions come out as amoswap, amoadd and so on. */
AMOS(int32_t, "w", amo)
#if __riscv_xlen == 64
static int64_t amoaddD(volatile int64_t *p, int64_t v) {
    int64_t r;
    __asm__ volatile("amoadd.d %0, %2, (%1)" : "=r"(r) : "r"(p), "r"(v) : "memory");
    return r;
}
#endif

/* Returns the value loaded, so the swap took place exactly when the result equals expected. A
   mismatch leaves through label 2 without storing; a failed sc goes back to a fresh lr, since the
   old reservation is gone. */
static int32_t casW(volatile int32_t *p, int32_t expected, int32_t desired) {
    int32_t old, fail;
    /* The outputs are early-clobber because they are written while p, expected and desired are
       still needed for a retry. */
    __asm__ volatile("1: lr.w.aq %0, (%2)\n"
                     "   bne %0, %3, 2f\n"
                     "   sc.w.rl %1, %4, (%2)\n"
                     "   bnez %1, 1b\n"
                     "2:"
                     : "=&r"(old), "=&r"(fail)
                     : "r"(p), "r"(expected), "r"(desired)
                     : "memory");
    return old;
}

/* The first sc puts back the value just loaded, so memory changes only if the second one wrongly
   stores 77. With b at 0 and any nonzero failure code in c, the result is 0 * 10 + 1 = 1. */
static long lostReservation(volatile long *p) {
    long a, b, c;
    /* The second sc has no reservation left: it fails and leaves memory alone. */
    __asm__ volatile(
#if __riscv_xlen == 64
        "lr.d %0, (%3)\n sc.d %1, %0, (%3)\n li %0, 77\n sc.d %2, %0, (%3)\n"
#else
        "lr.w %0, (%3)\n sc.w %1, %0, (%3)\n li %0, 77\n sc.w %2, %0, (%3)\n"
#endif
        : "=&r"(a), "=&r"(b), "=&r"(c)
        : "r"(p)
        : "memory");
    return b * 10 + (c != 0);
}

typedef int32_t (*amoFn)(volatile int32_t *, int32_t);
static const struct {
    const char *name;
    amoFn fn;
} amos[] = {{"swap", amoswap}, {"add", amoadd}, {"xor", amoxor},   {"and", amoand},
            {"or", amoor},     {"min", amomin}, {"max", amomax},   {"minu", amominu},
            {"maxu", amomaxu}};

int main(void) {
    static const int32_t values[] = {0, 1, -1, INT32_MIN, INT32_MAX, 0x1234, -0x5678};
    volatile int32_t cell;
    for (unsigned o = 0; o < sizeof amos / sizeof amos[0]; o++) {
        printf("%s", amos[o].name);
        for (unsigned i = 0; i < 7; i++)
            for (unsigned j = 0; j < 7; j++) {
                /* The cell is set afresh for each pair, so no result depends on the operation
                   before it. */
                cell = values[i];
                int32_t old = amos[o].fn(&cell, values[j]);
                if (old != values[i])
                    printf(" old?");
                /* The old value is checked for all 49 pairs, but only two results per row are
                   printed. For i = 2 these include -1 with 0x1234, where min leaves ffffffff and
                   minu 1234. */
                if (j == i || j == (i + 3) % 7)
                    printf(" %" PRIx32, (uint32_t)cell);
            }
        printf("\n");
    }
#if __riscv_xlen == 64
    /* Adding 1 to the largest signed value wraps to 8000000000000000. */
    volatile int64_t wide = 0x7fffffffffffffffll;
    int64_t before = amoaddD(&wide, 1);
    printf("amoadd.d %" PRIx64 " -> %" PRIx64 "\n", (uint64_t)before, (uint64_t)wide);
    /* A word AMO on RV64 sign-extends the old value it returns. */
    volatile int32_t w = INT32_MIN;
    long r;
    __asm__ volatile("amoor.w %0, zero, (%1)" : "=r"(r) : "r"(&w) : "memory");
    printf("amoor.w sign %lx\n", (unsigned long)r);
#endif
    volatile int32_t counter = 0;
    for (int i = 0; i < 10000; i++) {
        int32_t old;
        /* Adds 0 to 9999 in turn, rereading the counter whenever the swap reports another value;
           the total is 49995000. */
        do
            old = counter;
        while (casW(&counter, old, old + i) != old);
    }
    /* The counter is not 1, so this swap stores nothing and both numbers are the same, whichever
       argument is evaluated first. */
    printf("cas %" PRId32 " failed %" PRId32 "\n", counter, casW(&counter, 1, 2));
    volatile long target = 5;
    printf("reservation %ld memory %ld\n", lostReservation(&target), target);
    /* The compiler's atomics. */
    static volatile uint32_t flags = 0;
    /* Sets bits 0, 3, up to 30, which makes 49249249. */
    for (unsigned i = 0; i < 32; i += 3)
        __atomic_fetch_or(&flags, 1u << i, __ATOMIC_SEQ_CST);
    uint32_t expected = flags;
    /* Expected was just read from flags, so the exchange succeeds: it returns 1, leaves expected
       alone and sets flags to 42. */
    int swapped = __atomic_compare_exchange_n(&flags, &expected, 42u, 0, __ATOMIC_ACQ_REL,
                                              __ATOMIC_ACQUIRE);
    printf("builtin %08" PRIx32 " %d %" PRIu32 "\n", expected, swapped, flags);
    return 0;
}
