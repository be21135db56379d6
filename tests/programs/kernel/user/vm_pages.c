/*
 * A plain user program whose pages the supervisor maps one by one as it touches them: a large
 * zero-initialised array, initialised data over several pages, a deep stack, a heap grown with
 * brk, functions on pages of their own called through a table and, on RV64, code and data at
 * 4 GiB and above that call back into the code below. It prints checksums, which qemu's user
 * mode prints alike.
 */
#include "sys.h"

typedef unsigned long ulong;

static void putLine(const char *name, ulong value) {
    char line[64];
    ulong n = 0;
    while (*name)
        line[n++] = *name++;
    line[n++] = ' ';
    for (int shift = 60; shift >= 0; shift -= 4)
        line[n++] = "0123456789abcdef"[((unsigned long long)value >> shift) & 15];
    line[n++] = '\n';
    sysWrite(1, line, n);
}

#define BIG (96 * 1024)
static unsigned char big[BIG];
static unsigned data[3000] = {[0] = 1, [1000] = 0x1234, [1999] = 0xabcd, [2999] = 9};

#define PAGE_FN __attribute__((noinline, aligned(4096)))
static PAGE_FN ulong stepA(ulong x) { return x * 3 + 1; }
static PAGE_FN ulong stepB(ulong x) { return x ^ (x >> 3); }
static PAGE_FN ulong stepC(ulong x) { return x + 0x9e3779b9u; }
static ulong (*const steps[])(ulong) = {stepA, stepB, stepC};

static __attribute__((noinline)) ulong descend(ulong depth, ulong x) {
    volatile unsigned char pad[480];
    pad[0] = (unsigned char)x;
    pad[479] = (unsigned char)(x >> 8);
    if (!depth)
        return x;
    return descend(depth - 1, x * 7 + pad[0] + pad[479]) ^ depth;
}

#if __riscv_xlen == 64
/* At 4 GiB and above (the build places these sections there). */
__attribute__((section(".highdata"))) ulong highData[1024] = {[0] = 5, [1023] = 11};
__attribute__((section(".high"), noinline)) ulong highCall(ulong (*back)(ulong), ulong x) {
    for (int i = 0; i < 1024; i += 64)
        highData[i] += back(x + (ulong)i);
    return highData[0] + highData[1023] + (ulong)&highData[512];
}
/* Out of reach of a pc-relative call from below: called through an absolute address. */
static ulong (*const volatile high)(ulong (*)(ulong), ulong) = highCall;
#endif

int main(void) {
    ulong sum = 0;
    for (int round = 0; round < 3; round++)
        for (ulong i = 0; i < BIG; i += 61) {
            big[i] = (unsigned char)(big[i] + i * 131 + (ulong)round);
            sum = sum * 31 + big[(i * 7) % BIG];
        }
    putLine("bss", sum);

    sum = 0;
    for (int i = 0; i < 3000; i++)
        sum += data[i] * (ulong)(i + 1);
    data[2999] = (unsigned)sum;
    putLine("data", sum);

    ulong x = 1;
    for (int i = 0; i < 3000; i++)
        x = steps[(x >> 5) % 3](x) & 0xffffffffffull;
    putLine("calls", x);

    putLine("stack", descend(64, 3));

    /* 40 KB of heap, which starts zeroed, written every 100 bytes and summed. */
    long start = sysCall(SYS_brk, 0, 0, 0, 0);
    long end = start + 40 * 1024;
    if (sysCall(SYS_brk, end, 0, 0, 0) == end) {
        volatile unsigned char *heap = (volatile unsigned char *)start;
        sum = 0;
        for (long i = 0; i < end - start; i += 100) {
            sum += heap[i];
            heap[i] = (unsigned char)i;
        }
        for (long i = 0; i < end - start; i += 100)
            sum = sum * 7 + heap[i];
        putLine("heap", sum);
    } else {
        putLine("no heap", (ulong)start);
    }

#if __riscv_xlen == 64
    ulong h = 0;
    for (int i = 0; i < 20; i++)
        h += high(steps[i % 3], h);
    putLine("high", h);
#endif
    return 0;
}
