/* Every F and D conversion on values at the edges: each integer limit and the values just
   inside and outside it, halves for every rounding mode, negative values to unsigned, signed
   zeros, subnormals, infinities and NaNs (which saturate). Each conversion runs in the five
   static rounding modes and then dynamically under each value of frm; the result bits and the
   flags it raised are printed. */
#include <stdint.h>
#include <stdio.h>
#include <string.h>

/* Returns the flags raised since the previous call: fflags is sticky, so it is read and then
   cleared. The macros call this once before their first conversion, to drop what earlier printing
   or arithmetic raised, and again after each conversion, so no flag is charged to the wrong one. */
static unsigned flags(void) {
    unsigned f;
    __asm__ volatile("frflags %0" : "=r"(f));
    __asm__ volatile("fsflags zero");
    return f;
}

/* Sets the rounding mode that instructions without a mode of their own use: 0 to 4 are rne, rtz,
   rdn, rup and rmm. The macros put 0 back when done, so that printf and later arithmetic round to
   nearest again. */
static void setFrm(unsigned m) { __asm__ volatile("fsrm %0" : : "r"(m)); }

/* One conversion in every mode: r[0..4] static rne rtz rdn rup rmm, r[5..9] dyn with frm 0..4.
   OUT and IN are the asm constraints of the result and the operand. */
#define ALL_MODES(insn, OUT, IN, r, f, v)                                                      \
    do {                                                                                       \
        flags();                                                                               \
        __asm__ volatile(insn " %0, %1, rne" : OUT(r[0]) : IN(v));                             \
        f[0] = flags();                                                                        \
        __asm__ volatile(insn " %0, %1, rtz" : OUT(r[1]) : IN(v));                             \
        f[1] = flags();                                                                        \
        __asm__ volatile(insn " %0, %1, rdn" : OUT(r[2]) : IN(v));                             \
        f[2] = flags();                                                                        \
        __asm__ volatile(insn " %0, %1, rup" : OUT(r[3]) : IN(v));                             \
        f[3] = flags();                                                                        \
        __asm__ volatile(insn " %0, %1, rmm" : OUT(r[4]) : IN(v));                             \
        f[4] = flags();                                                                        \
        for (unsigned m = 0; m < 5; m++) {                                                     \
            setFrm(m);                                                                         \
            __asm__ volatile(insn " %0, %1" : OUT(r[5 + m]) : IN(v));                          \
            f[5 + m] = flags();                                                                \
        }                                                                                      \
        setFrm(0);                                                                             \
    } while (0)

/* Exact conversions take no rounding mode: each frm in turn, twice over. */
#define EXACT_MODES(insn, OUT, IN, r, f, v)                                                    \
    do {                                                                                       \
        flags();                                                                               \
        for (unsigned m = 0; m < 10; m++) {                                                    \
            setFrm(m % 5);                                                                     \
            __asm__ volatile(insn " %0, %1" : OUT(r[m]) : IN(v));                              \
            f[m] = flags();                                                                    \
        }                                                                                      \
        setFrm(0);                                                                             \
    } while (0)

/* These build the asm operands for the mode macros, which receive the macro's name and apply it to
   a variable: OUT(r[0]) becomes "=r"(r[0]) for an integer register or "=f"(r[0]) for a
   floating-point one. The choice must match the instruction's register file. */
#define OUT_INT(x) "=r"(x)
#define OUT_FP(x) "=f"(x)
#define IN_INT(x) "r"(x)
#define IN_FP(x) "f"(x)

/* Prints one row: the instruction, the operand's bits and ten result/flags pairs. Both arrays must
   hold ten entries. Entries i and i + 5 come from the same rounding mode, so the two halves of a
   row should match. */
static void show(const char *insn, uint64_t in, const uint64_t *r, const unsigned *f) {
    printf("%-10s %016llx", insn, (unsigned long long)in);
    for (unsigned i = 0; i < 10; i++) {
        printf(" %llx/%02x", (unsigned long long)r[i], f[i]);
    }
    printf("\n");
}

/* Copies the bits without converting the value, so the sign of a zero and the payload of a NaN
   stay visible where a decimal print would lose them. */
static uint64_t bitsD(double d) {
    uint64_t u;
    memcpy(&u, &d, 8);
    return u;
}
static uint32_t bitsS(float s) {
    uint32_t u;
    memcpy(&u, &s, 4);
    return u;
}
/* The reverse copy lets the tables name operands by bit pattern, such as a NaN or a subnormal. */
static double fromBitsD(uint64_t u) {
    double d;
    memcpy(&d, &u, 8);
    return d;
}
static float fromBitsS(uint32_t u) {
    float s;
    memcpy(&s, &u, 4);
    return s;
}

/* Floating to integer: the results widened to 64 bits as the registers hold them. */
#define FTOI(insn, ftype, itype, v)                                                            \
    do {                                                                                       \
        itype r[10];                                                                           \
        uint64_t w[10];                                                                        \
        unsigned f[10];                                                                        \
        ftype x = (v);                                                                         \
        ALL_MODES(insn, OUT_INT, IN_FP, r, f, x);                                              \
        for (unsigned i = 0; i < 10; i++)                                                      \
            w[i] = (uint64_t)(int64_t)r[i];                                                    \
        show(insn, sizeof(ftype) == 8 ? bitsD((double)x) : bitsS((float)x), w, f);             \
    } while (0)

/* Integer to floating: the result's bits. */
#define ITOF(insn, ftype, itype, v, MODES)                                                     \
    do {                                                                                       \
        ftype r[10];                                                                           \
        uint64_t w[10];                                                                        \
        unsigned f[10];                                                                        \
        itype x = (itype)(v);                                                                  \
        MODES(insn, OUT_FP, IN_INT, r, f, x);                                              \
        for (unsigned i = 0; i < 10; i++)                                                      \
            w[i] = sizeof(ftype) == 8 ? bitsD((double)r[i]) : bitsS((float)r[i]);              \
        show(insn, (uint64_t)x, w, f);                                                         \
    } while (0)

/* Doubles just under 2^63 are 1024 apart, so the largest one below it is 2^63 - 1024. The next one
   below -2^63 lies 2048 further down, and the largest below 2^64 is 2^64 - 2048. */
static const uint64_t doubleBits[] = {
    0x0000000000000000ull, 0x8000000000000000ull, /* +-0 */
    0x7ff0000000000000ull, 0xfff0000000000000ull, /* +-inf */
    0x7ff8000000000000ull, 0xfff8000000000000ull, /* quiet NaNs */
    0x7ff4000000000000ull,                        /* signalling NaN */
    0x0000000000000001ull, 0x800fffffffffffffull, /* subnormals */
    0x43dfffffffffffffull, 0x43e0000000000000ull, /* below 2^63, 2^63 */
    0xc3e0000000000000ull, 0xc3e0000000000001ull, /* -2^63 and below */
    0x43efffffffffffffull, 0x43f0000000000000ull, /* below 2^64, 2^64 */
};

/* The halves beside the 32-bit limits make range depend on rounding: 2147483647.5 to a signed word
   is 2147483647 and inexact under rtz, but rne rounds it to 2147483648, which saturates and raises
   invalid. 9007199254740993.0 is 2^53 + 1, which a double can't hold, so the literal itself
   becomes 2^53; 4503599627370495.5 is the largest double with a half. */
static const double doubles[] = {
    0.5, -0.5, 1.5, -1.5, 2.5, -2.5, 3.5, 0.25, -0.25, -0.75, 0.7, -0.7, 1.0, -1.0,
    127.5, -128.5, 255.5, 2147483647.0, 2147483647.5, 2147483648.0, -2147483648.0,
    -2147483648.5, -2147483649.0, 4294967295.0, 4294967295.5, 4294967296.0, -4294967296.0,
    9007199254740993.0, 4503599627370495.5, 1e19, 1e300, -1e300, 2.2250738585072014e-308,
};

/* Floats are coarser than doubles near the limits: the largest one below 2^31 is 2^31 - 128, and
   the largest below 2^32 is 2^32 - 256. The first two rows hold the zeros, infinities, quiet NaNs,
   a signalling NaN and two subnormals. */
static const uint32_t floatBits[] = {
    0x00000000u, 0x80000000u, 0x7f800000u, 0xff800000u, 0x7fc00000u, 0xffc00000u,
    0x7fa00000u, 0x00000001u, 0x807fffffu,
    0x4effffffu, 0x4f000000u, 0xcf000000u, 0xcf000001u, /* around +-2^31 */
    0x4f7fffffu, 0x4f800000u,                           /* around 2^32 */
    0x5effffffu, 0x5f000000u, 0xdf000000u, 0xdf000001u, /* around +-2^63 */
    0x5f7fffffu, 0x5f800000u,                           /* around 2^64 */
};

/* 8388607.5 is the largest float with a fraction, and 1e38 lies beyond the range of the 64-bit
   integers too. */
static const float floats[] = {0.5f, -0.5f, 1.5f, 2.5f, -2.5f, 3.5f, -0.25f, -0.75f, 0.7f,
                               -1.0f, 8388607.5f, 16777215.0f, 1e38f, -1e38f};

/* Several values fall halfway between two neighbours of the target type. 16777217 is 2^24 + 1: as
   a float it becomes 16777216 under rne, and 16777218 under rup and rmm. 16777219 goes up to
   16777220 under rne, the neighbour with the even significand. 2^53 + 1 and 2^53 + 3 do the same
   for doubles. */
static const uint64_t ints[] = {
    0, 1, 0xffffffffffffffffull, 0x7fffffff, 0x80000000ull, 0xffffffffull, 16777217, 16777219,
    0xfffffffeffffff80ull, 0x7fffffffffffffffull, 0x8000000000000000ull, 0x8000000000000001ull,
    0x20000000000001ull, 0x20000000000003ull, 0xfffffffffffff401ull, 12345678901234567ull,
    0x7fffff7fffffffffull,
};

#define COUNT(a) (sizeof(a) / sizeof((a)[0]))

static void fromDouble(double d) {
    FTOI("fcvt.w.d", double, int32_t, d);
    /* The unsigned word is held as int32_t because RV64 registers keep it sign-extended:
       4294967295.0 is shown as ffffffffffffffff. */
    FTOI("fcvt.wu.d", double, int32_t, d);
#if __riscv_xlen == 64
    /* Conversions to and from 64-bit integers exist only on RV64. */
    FTOI("fcvt.l.d", double, int64_t, d);
    FTOI("fcvt.lu.d", double, int64_t, d);
#endif
    {
        float r[10];
        uint64_t w[10];
        unsigned f[10];
        /* Narrowing rounds, so all modes matter: 1e300 overflows to infinity under rne, rup and
           rmm, but to the largest finite float under rtz and rdn. The result stays in a
           floating-point register, which FTOI doesn't handle. */
        ALL_MODES("fcvt.s.d", OUT_FP, IN_FP, r, f, d);
        for (unsigned i = 0; i < 10; i++)
            w[i] = bitsS(r[i]);
        show("fcvt.s.d", bitsD(d), w, f);
    }
}

static void fromFloat(float s) {
    FTOI("fcvt.w.s", float, int32_t, s);
    FTOI("fcvt.wu.s", float, int32_t, s);
#if __riscv_xlen == 64
    FTOI("fcvt.l.s", float, int64_t, s);
    FTOI("fcvt.lu.s", float, int64_t, s);
#endif
    {
        double r[10];
        uint64_t w[10];
        unsigned f[10];
        /* A double holds any float value exactly, so frm must not change the result. The
           signalling NaN still raises invalid and becomes the quiet canonical NaN. */
        EXACT_MODES("fcvt.d.s", OUT_FP, IN_FP, r, f, s);
        for (unsigned i = 0; i < 10; i++)
            w[i] = bitsD(r[i]);
        show("fcvt.d.s", bitsS(s), w, f);
    }
}

int main(void) {
    /* Bit patterns go first, then ordinary literals; the output is in table order. */
    for (unsigned i = 0; i < COUNT(doubleBits); i++)
        fromDouble(fromBitsD(doubleBits[i]));
    for (unsigned i = 0; i < COUNT(doubles); i++)
        fromDouble(doubles[i]);
    for (unsigned i = 0; i < COUNT(floatBits); i++)
        fromFloat(fromBitsS(floatBits[i]));
    for (unsigned i = 0; i < COUNT(floats); i++)
        fromFloat(floats[i]);
    for (unsigned i = 0; i < COUNT(ints); i++) {
        /* ITOF casts the entry to the operand type, so the word forms see its low 32 bits:
           0xffffffffffffffff is -1 here and 4294967295 for fcvt.s.wu. The operand column shows
           signed values sign-extended to 64 bits. */
        ITOF("fcvt.s.w", float, int32_t, ints[i], ALL_MODES);
        ITOF("fcvt.s.wu", float, uint32_t, ints[i], ALL_MODES);
        /* A 32-bit integer fits a double's 53-bit significand, so nothing is rounded. */
        ITOF("fcvt.d.w", double, int32_t, ints[i], EXACT_MODES);
        ITOF("fcvt.d.wu", double, uint32_t, ints[i], EXACT_MODES);
#if __riscv_xlen == 64
        ITOF("fcvt.s.l", float, int64_t, ints[i], ALL_MODES);
        ITOF("fcvt.s.lu", float, uint64_t, ints[i], ALL_MODES);
        /* A 64-bit integer may need more than 53 bits, so here, unlike from a word, the rounding
           mode counts. */
        ITOF("fcvt.d.l", double, int64_t, ints[i], ALL_MODES);
        ITOF("fcvt.d.lu", double, uint64_t, ints[i], ALL_MODES);
#endif
    }
    return 0;
}
