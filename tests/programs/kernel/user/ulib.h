/*
 * Helpers of the user programs of the small supervisor: output through write, numbered checks,
 * and loads and stores that report the fault they take (through KSYS_ONFAULT).
 */
#ifndef ULIB_H
#define ULIB_H

#include "ksys.h"
#include "sys.h"

typedef unsigned long ulong;

static inline void putText(const char *s) {
    ulong n = 0;
    while (s[n])
        n++;
    sysWrite(1, s, n);
}

static inline void putLine(const char *name, ulong value) {
    char line[96];
    ulong n = 0;
    while (*name)
        line[n++] = *name++;
    line[n++] = ' ';
    line[n++] = '0';
    line[n++] = 'x';
    for (int shift = __riscv_xlen - 4; shift >= 0; shift -= 4)
        line[n++] = "0123456789abcdef"[(value >> shift) & 15];
    line[n++] = '\n';
    sysWrite(1, line, n);
}

static inline long ksys(long number, long a0, long a1, long a2, long a3) {
    return sysCall(number, a0, a1, a2, a3);
}

/* 0 and the word at address in *value, or the cause of the fault the load took. */
ulong tryLoad(ulong address, ulong *value);
/* 0, or the cause of the fault the store of value took. */
ulong tryStore(ulong address, ulong value);

/* Counts failures; each prints what differed. */
extern int failures;
static inline void expect(const char *what, ulong got, ulong wanted) {
    if (got != wanted) {
        failures++;
        putText("FAIL ");
        putLine(what, got);
        putLine("  expected", wanted);
    }
}

#endif /* ULIB_H */
