/* Non-local exits: longjmp out of deep recursion, again and again, so that returns and calls
   stop pairing up; calls and returns then go on as usual. */
#include <setjmp.h>
#include <stdio.h>

static jmp_buf escape;
static unsigned long visited;

static unsigned long dive(unsigned depth, unsigned limit) {
    visited += depth;
    if (depth >= limit)
        longjmp(escape, (int)depth + 1);
    if (depth > 1000)
        return 0;
    return dive(depth + 1, limit) + depth;
}

static unsigned long fib(unsigned n) { return n < 2 ? n : fib(n - 1) + fib(n - 2); }

int main(void) {
    unsigned long sum = 0;
    for (unsigned i = 0; i < 2000; i++) {
        volatile unsigned limit = i % 97;
        int value = setjmp(escape);
        if (value == 0)
            dive(0, limit);
        sum = sum * 3 + (unsigned long)value + fib(i % 15);
    }
    printf("sum %lx visited %lu fib %lu\n", sum, visited, fib(24));
    return 0;
}
