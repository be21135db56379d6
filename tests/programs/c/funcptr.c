/* Indirect calls: tables of function pointers, callbacks and a small state machine. */
#include <stdio.h>

typedef long (*binop)(long, long);

static long add(long a, long b) { return a + b; }
static long sub(long a, long b) { return a - b; }
static long mul(long a, long b) { return a * b; }
/* A zero divisor yields 0 instead of dividing, here and in rem. Division truncates towards zero:
   -17 and 5 give -3, remainder -2. */
static long quo(long a, long b) { return b ? a / b : 0; }
static long rem(long a, long b) { return b ? a % b : 0; }

static const struct {
    const char *name;
    binop fn;
} ops[] = {{"add", add}, {"sub", sub}, {"mul", mul}, {"div", quo}, {"rem", rem}};

/* Applies fn from left to right, with the running result as its first argument; with no elements
   it returns start. */
static long fold(const long *v, int n, binop fn, long start) {
    long acc = start;
    for (int i = 0; i < n; i++)
        acc = fn(acc, v[i]);
    return acc;
}

/* A state handles one character and returns the index of the next state in main's machine table. */
typedef int (*state)(char c, int *count);
static int inWord(char c, int *count);
/* Counting only on the step from space into a word counts a word once, however long. */
static int inSpace(char c, int *count) {
    if (c != ' ') {
        (*count)++;
        return 1;
    }
    return 0;
}
static int inWord(char c, int *count) {
    (void)count;
    return c == ' ' ? 0 : 1;
}

int main(void) {
    for (unsigned i = 0; i < sizeof ops / sizeof ops[0]; i++)
        printf("%s(-17, 5) = %ld\n", ops[i].name, ops[i].fn(-17, 5));
    long v[] = {3, -4, 5, 7};
    printf("fold add %ld, fold mul %ld\n", fold(v, 4, add, 0), fold(v, 4, mul, 1));
    /* The order must match the returned indexes: 0 for inSpace, 1 for inWord. */
    static const state machine[] = {inSpace, inWord};
    const char *text = "  the quick   brown fox jumps  ";
    int s = 0, words = 0;
    for (const char *p = text; *p; p++)
        s = machine[s](*p, &words);
    printf("words: %d\n", words);
    return 0;
}
