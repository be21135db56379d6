/* Control flow that crosses many translated blocks: dense switch tables, computed gotos,
   deep direct and indirect recursion, mutually recursive calls through pointers, and a long
   loop whose body branches in many ways. */
#include <inttypes.h>
#include <stdio.h>

/* The sum wraps modulo 2^32 before the remainder is taken, and default serves only remainder 22.
   From state 1 and input 0, case 1 gives 0x5a5b. */
static unsigned step(unsigned state, unsigned input) {
    switch ((state + input) % 23) {
    case 0: return state * 3 + 1;
    case 1: return state ^ 0x5a5a;
    case 2: return state >> 1;
    case 3: return state + input;
    case 4: return state - 7;
    case 5: return state << 2;
    case 6: return ~state;
    case 7: return state * 17;
    case 8: return state | 0x100;
    case 9: return state & 0xfff0;
    case 10: return state + 1000;
    case 11: return state / 3;
    case 12: return state % 1000 + 5;
    case 13: return state * state;
    case 14: return state ^ input;
    case 15: return state + (input << 4);
    case 16: return state - input;
    case 17: return state >> 3 | 1;
    case 18: return state * 5 + 3;
    case 19: return state ^ (state >> 7);
    case 20: return state + 0x12345;
    case 21: return state ^ 0xffff0000;
    default: return state + 11;
    }
}

/* Each handler ends at next, which advances pc and jumps through the label table again until n
   bytes are used. The check before the first jump keeps an empty program from reading code[0]; it
   returns 1. */
static unsigned threaded(const unsigned char *code, unsigned n) {
    static void *const labels[] = {&&op_inc, &&op_dbl, &&op_xor, &&op_sub, &&op_rot};
    unsigned acc = 1, pc = 0;
    if (pc >= n)
        return acc;
    goto *labels[code[pc] % 5];
op_inc:
    acc += 3;
    goto next;
op_dbl:
    acc *= 2;
    goto next;
op_xor:
    acc ^= 0xa5a5a5a5u;
    goto next;
op_sub:
    /* Subtracts the whole byte, not its remainder modulo 5 that chose this handler. */
    acc -= code[pc];
    goto next;
op_rot:
    acc = acc << 5 | acc >> 27;
next:
    if (++pc < n)
        goto *labels[code[pc] % 5];
    return acc;
}

/* Each frame reads its pad byte back after the deeper call has returned, so a damaged stack frame
   changes the sum. Volatile keeps that store and load in place. */
static unsigned long depth(unsigned long n) {
    volatile char pad[24];
    pad[n % 24] = (char)n;
    return n == 0 ? 0 : depth(n - 1) + (unsigned long)pad[n % 24] + 1;
}

typedef long (*fn)(long, int);
static long even(long n, int k);
static long odd(long n, int k);
static const fn table[2] = {even, odd};
/* The index is the parity of the argument passed on, so after the first call even gets even
   numbers and odd gets odd ones, whatever main started with. Both of main's chains therefore end
   in even with n at 0. */
static long even(long n, int k) { return n == 0 ? k : table[(n - 1) & 1](n - 1, k + 2); }
static long odd(long n, int k) { return n == 0 ? -k : table[(n - 1) & 1](n - 1, k * 3 % 1001); }

static unsigned ackermann(unsigned m, unsigned n) {
    if (m == 0)
        return n + 1;
    if (n == 0)
        return ackermann(m - 1, 1);
    return ackermann(m - 1, ackermann(m, n - 1));
}

/* Both tests on the low bits of i hold only for odd i and never together, since 9 & 7 is 1. The
   later tests depend on the values computed so far, so their branches follow no simple period. */
static uint32_t longLoop(uint32_t n) {
    uint32_t a = 1, b = 2, c = 3;
    for (uint32_t i = 0; i < n; i++) {
        if (i & 1)
            a += b;
        else
            b ^= a;
        if ((i & 7) == 3)
            c = c * 7 + a;
        else if ((i & 15) == 9)
            c -= b;
        if (a > b)
            a -= b >> 3;
        if (c & 0x80000)
            c ^= i;
    }
    return a ^ b ^ c;
}

int main(void) {
    unsigned s = 1;
    for (unsigned i = 0; i < 200000; i++)
        s = step(s, i);
    printf("switch %08x\n", s);
    unsigned char code[4096];
    /* Without the i >> 3 term the bytes would repeat every 256 entries. */
    for (unsigned i = 0; i < sizeof code; i++)
        code[i] = (unsigned char)(i * 7 + (i >> 3));
    printf("threaded %08x\n", threaded(code, sizeof code));
    printf("depth %lu\n", depth(20000));
    printf("mutual %ld %ld\n", even(30001, 1), odd(30000, 1));
    /* The two calls give 2 * 300 + 3 = 603 and 2^8 - 3 = 253, so 856 is printed. */
    printf("ackermann %u\n", ackermann(2, 300) + ackermann(3, 5));
    printf("loop %08" PRIx32 "\n", longLoop(3000000));
    return 0;
}
