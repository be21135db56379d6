/* Multiplication and division at the edges: the high-half products of every signedness, the
   most negative number divided by -1 and division by zero (which give fixed results, no trap),
   for XLEN-wide and, on RV64, 32-bit operations whose results are sign-extended. */
#include <inttypes.h>
#include <stdio.h>

typedef unsigned long ureg;

#define OP(name)                                                        \
    static ureg op_##name(ureg a, ureg b) {                             \
        ureg r;                                                         \
        __asm__ volatile(#name " %0, %1, %2" : "=r"(r) : "r"(a), "r"(b)); \
        return r;                                                       \
    }
OP(mul)
OP(mulh)
OP(mulhsu)
OP(mulhu)
OP(div)
OP(divu)
OP(rem)
OP(remu)
#if __riscv_xlen == 64
OP(mulw)
OP(divw)
OP(divuw)
OP(remw)
OP(remuw)
#endif

static const struct {
    const char *name;
    ureg (*fn)(ureg, ureg);
} ops[] = {
    {"mul", op_mul},   {"mulh", op_mulh}, {"mulhsu", op_mulhsu}, {"mulhu", op_mulhu},
    {"div", op_div},   {"divu", op_divu}, {"rem", op_rem},       {"remu", op_remu},
#if __riscv_xlen == 64
    {"mulw", op_mulw}, {"divw", op_divw}, {"divuw", op_divuw},   {"remw", op_remw},
    {"remuw", op_remuw},
#endif
};

#define HEX (int)(2 * sizeof(ureg))

/* Rotates and adds, so that no result cancels another. */
static ureg mix(ureg h, ureg v) { return (h << 7 | h >> (8 * sizeof(ureg) - 7)) + v; }

int main(void) {
    const ureg min = (ureg)1 << (8 * sizeof(ureg) - 1);
    static ureg values[16];
    unsigned n = 0;
    values[n++] = 0;
    values[n++] = 1;
    values[n++] = 2;
    values[n++] = 3;
    values[n++] = (ureg)-1;
    values[n++] = (ureg)-2;
    values[n++] = (ureg)-7;
    values[n++] = min;
    values[n++] = min - 1;
    values[n++] = min + 1;
    values[n++] = 0x80000000ul;
    values[n++] = 0x7ffffffful;
    values[n++] = (ureg)0xffffffff80000000ull;
    values[n++] = 0xfffffffful;
    values[n++] = (ureg)0x123456789abcdef1ull;
    values[n++] = (ureg)0xfedcba9876543211ull;
    for (unsigned o = 0; o < sizeof ops / sizeof ops[0]; o++) {
        ureg sum = 0;
        printf("%s:", ops[o].name);
        for (unsigned i = 0; i < n; i++)
            for (unsigned j = 0; j < n; j++) {
                ureg r = ops[o].fn(values[i], values[j]);
                sum = sum * 31 + r;
                /* The cases worth seeing one by one. */
                if (values[j] == 0 || (values[i] == min && values[j] == (ureg)-1) ||
                    (values[i] == 0x80000000ul && values[j] == (ureg)-1) ||
                    (i == n - 1 && j == n - 2))
                    printf(" %0*lx", HEX, r);
            }
        printf("\n  sum %0*lx\n", HEX, sum);
    }
    /* Divisions in the block of a loop, with the divisor cycling through -1, 0, 1 and 2 and the
       dividend through the most negative value, operands held in host registers. */
    ureg loop[4] = {0, 0, 0, 0};
    for (ureg i = 0; i < 64; i++) {
        ureg d = (i & 3) - 1, x = min + (i & 4) * 0x1234567;
        ureg q, r, uq, ur;
        __asm__ volatile("div %0, %4, %5\n\trem %1, %4, %5\n\tdivu %2, %4, %5\n\tremu %3, %4, %5"
                         : "=&r"(q), "=&r"(r), "=&r"(uq), "=&r"(ur)
                         : "r"(x), "r"(d));
        loop[0] = mix(loop[0], q);
        loop[1] = mix(loop[1], r);
        loop[2] = mix(loop[2], uq);
        loop[3] = mix(loop[3], ur);
#if __riscv_xlen == 64
        /* The word forms see only the low half of a divisor whose upper half changes. */
        ureg dw = d ^ (i << 32), xw = (ureg)(long)(int)0x80000000 + (i & 4) * 0x1234567;
        __asm__ volatile("divw %0, %4, %5\n\tremw %1, %4, %5\n\tdivuw %2, %4, %5\n\tremuw %3, %4, %5"
                         : "=&r"(q), "=&r"(r), "=&r"(uq), "=&r"(ur)
                         : "r"(xw), "r"(dw));
        loop[0] = mix(loop[0], q);
        loop[1] = mix(loop[1], r);
        loop[2] = mix(loop[2], uq);
        loop[3] = mix(loop[3], ur);
#endif
    }
    printf("loop %0*lx %0*lx %0*lx %0*lx\n", HEX, loop[0], HEX, loop[1], HEX, loop[2], HEX,
           loop[3]);
    /* The compiler's own forms: division by constants through multiplication, and 64-bit
       arithmetic in pairs of registers on RV32. */
    volatile int32_t a = INT32_MIN, m1 = -1, z = 0;
    volatile int64_t b = INT64_MIN, big = 0x7654321076543210ll;
    uint64_t h = 0;
    for (int64_t i = -1000; i < 1000; i += 7) {
        h = h * 131 + (uint64_t)(i / 3) + (uint64_t)(i % 10) + (uint64_t)(big / (i | 1));
        h ^= (uint64_t)((uint32_t)i / 7u) << 20;
    }
    printf("int32 %d %d int64 %" PRId64 " %" PRId64 " consts %016" PRIx64 "\n", (int)(a % m1),
           (int)z, b, big % 1000003, h);
    return 0;
}
