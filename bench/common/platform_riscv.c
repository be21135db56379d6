/*
 * The platform layer of the RISC-V builds: freestanding, over the write system call that the
 * simulator's semihosting library and qemu's user mode both serve. The compiler may call
 * memset and memcpy for array and structure copies, so they are here too.
 */
#include <stddef.h>

#include "bench.h"
#include "sys.h"

void benchWrite(const char *text, uint32_t length) {
    while (length) {
        long n = sysWrite(1, text, length);
        if (n <= 0)
            return;
        text += n;
        length -= (uint32_t)n;
    }
}

/* Not recognised as themselves: the compiler would turn the loops into calls of memset. */
#define NO_PATTERNS __attribute__((optimize("no-tree-loop-distribute-patterns")))

NO_PATTERNS void *memset(void *destination, int value, size_t bytes) {
    unsigned char *d = destination;
    while (bytes--)
        *d++ = (unsigned char)value;
    return destination;
}

NO_PATTERNS void *memcpy(void *destination, const void *source, size_t bytes) {
    unsigned char *d = destination;
    const unsigned char *s = source;
    while (bytes--)
        *d++ = *s++;
    return destination;
}
