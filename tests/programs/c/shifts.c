/* Shifts by register amounts at and beyond the edges (the hardware uses the low bits of the
   amount), and 32-bit arithmetic on RV64, whose results are sign-extended to 64 bits. */
#include <inttypes.h>
#include <stdio.h>

typedef unsigned long ureg;

#define OP(name)                                                        \
    static ureg op_##name(ureg a, ureg b) {                             \
        ureg r;                                                         \
        __asm__ volatile(#name " %0, %1, %2" : "=r"(r) : "r"(a), "r"(b)); \
        return r;                                                       \
    }
OP(sll)
OP(srl)
OP(sra)
OP(add)
OP(sub)
OP(slt)
OP(sltu)
#if __riscv_xlen == 64
OP(sllw)
OP(srlw)
OP(sraw)
OP(addw)
OP(subw)
#endif

static const struct {
    const char *name;
    ureg (*fn)(ureg, ureg);
} ops[] = {
    {"sll", op_sll},   {"srl", op_srl},   {"sra", op_sra},   {"add", op_add},
    {"sub", op_sub},   {"slt", op_slt},   {"sltu", op_sltu},
#if __riscv_xlen == 64
    {"sllw", op_sllw}, {"srlw", op_srlw}, {"sraw", op_sraw}, {"addw", op_addw},
    {"subw", op_subw},
#endif
};

#define HEX (int)(2 * sizeof(ureg))

/* The compiler's view of 32-bit values on a 64-bit machine: conversions, overflowing int
   arithmetic done in unsigned, and comparisons of sign-extended values. */
static uint64_t mixed32(int n) {
    uint64_t h = 0;
    volatile uint32_t u = 0x7fffffff;
    volatile int32_t s = -5;
    for (int i = 0; i < n; i++) {
        uint32_t x = u + (uint32_t)i * 0x10001u;
        int32_t y = (int32_t)x >> (i & 31);
        uint32_t z = x >> (i & 31);
        int64_t w = (int64_t)(int32_t)(x << (i & 7));
        h = h * 33 + (uint64_t)y + z + (uint64_t)w + (uint64_t)(int64_t)(s * i);
        h += (x > 0x80000000u) + ((int32_t)x < s) * 2 + (uint64_t)(uint32_t)((int32_t)x / (s | 1));
    }
    return h;
}

int main(void) {
    static const ureg values[] = {0, 1, 0x80, 0x80000000ul, 0x7ffffffful, (ureg)-1,
                                  (ureg)0x8000000000000001ull, (ureg)0x00000000fedcba98ull,
                                  (ureg)0xfedcba9876543210ull};
    static const ureg amounts[] = {0, 1, 7, 15, 31, 32, 33, 63, 64, 65, 127, 128, (ureg)-1,
                                   (ureg)-32, 0x1f | 0x100};
    for (unsigned o = 0; o < sizeof ops / sizeof ops[0]; o++) {
        printf("%s", ops[o].name);
        for (unsigned i = 0; i < sizeof values / sizeof values[0]; i++) {
            ureg sum = 0;
            for (unsigned j = 0; j < sizeof amounts / sizeof amounts[0]; j++)
                sum = sum * 37 + ops[o].fn(values[i], amounts[j]);
            printf(" %0*lx", HEX, sum);
        }
        printf("\n");
    }
    /* One of each by hand, to read. */
    volatile ureg all = (ureg)-1, amt = 8 * sizeof(ureg) - 1, amt2 = 8 * sizeof(ureg);
    printf("sll %0*lx srl %0*lx sra %0*lx wrap %0*lx\n", HEX, op_sll(all, amt), HEX,
           op_srl(all, amt), HEX, op_sra((ureg)1 << amt, amt), HEX, op_sll(all, amt2));
    printf("mixed32 %016" PRIx64 "\n", mixed32(5000));
    return 0;
}
