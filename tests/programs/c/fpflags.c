/* The RISC-V FP state seen from C: fflags after operations that raise each flag, rounding
   modes through fesetround and the instructions' own modes, and conversions at the integer
   limits, of infinities and of NaN (which saturate). */
#include <fenv.h>
#include <stdint.h>
#include <stdio.h>

/* Volatile operands keep the compiler from folding the arithmetic, so the instructions run and
   raise their flags. big is the largest finite double and tiny the smallest normal one. */
static volatile double zero = 0.0, one = 1.0, three = 3.0, big = 1.7976931348623157e308,
                       tiny = 2.2250738585072014e-308;
static volatile float fone = 1.0f, fthree = 3.0f;

/* Reads the sticky flags and clears them, so a call reports only what came after the one before. */
static unsigned flags(void) {
    unsigned f;
    __asm__ volatile("frflags %0" : "=r"(f));
    __asm__ volatile("fsflags zero");
    return f;
}

/* Flags are cleared just before the expression and read just after it; the volatile result forces
   the work to happen in between. The bits are 01 inexact, 02 underflow, 04 overflow, 08 divide by
   zero and 10 invalid, so big * 2.0 shows 05. */
#define SHOW(label, expr)                                                                        \
    do {                                                                                       \
        flags();                                                                               \
        volatile double r = (expr);                                                            \
        unsigned f = flags();                                                                  \
        printf("%-10s %-24a flags %02x\n", label, (double)r, f);                               \
    } while (0)

/* The rounding mode is joined to the instruction text, so both must be string literals and frm
   plays no part. */
#define CVT(insn, rm, type, fmt, value)                                                        \
    do {                                                                                       \
        type r;                                                                                \
        double v = (value);                                                                    \
        flags();                                                                               \
        __asm__ volatile(insn " %0, %1, " rm : "=r"(r) : "f"(v));                              \
        printf("%-10s %-6s %-24a -> " fmt " flags %02x\n", insn, rm, v, (long)r, flags());     \
    } while (0)

int main(void) {
    SHOW("inexact", one / three);
    SHOW("divzero", one / zero);
    SHOW("invalid", zero / zero);
    SHOW("overflow", big * 2.0);
    /* The result is subnormal and rounded, so both underflow and inexact appear: 03. */
    SHOW("underflow", tiny * 1e-10);
    SHOW("exact", one + one);
    /* The division rounds in single precision; widening the quotient is exact and adds no flag. */
    SHOW("single", (double)(fone / fthree));

    static const int modes[] = {FE_TONEAREST, FE_TOWARDZERO, FE_DOWNWARD, FE_UPWARD};
    static const char *const names[] = {"nearest", "zero", "down", "up"};
    /* The order follows frm 0 to 3. The negated quotient tells the directed modes from truncation:
       down moves it away from zero, up towards it. */
    for (int i = 0; i < 4; i++) {
        fesetround(modes[i]);
        volatile double q = one / three, n = -one / three;
        volatile float fq = fone / fthree;
        unsigned frm;
        __asm__ volatile("frrm %0" : "=r"(frm));
        printf("%-8s frm %u %a %a %a %d\n", names[i], frm, (double)q, (double)n, (double)fq,
               fegetround() == modes[i]);
    }
    /* Without this, later arithmetic would keep the loop's last mode, upward. */
    fesetround(FE_TONEAREST);

    /* 9.3e18 is above 2^63 but below 2^64, so it saturates as signed and fits as unsigned; 1.9e19
       is too large for both. */
    static const double values[] = {2.5, -2.5, 3.5, -0.5, 2147483647.5, -2147483648.5,
                                    4294967296.0, 9.3e18, -9.3e18, 1.9e19, 1e300, -1e300};
    for (unsigned i = 0; i < sizeof values / sizeof values[0]; i++) {
        double x = values[i];
        CVT("fcvt.w.d", "rne", int32_t, "%ld", x);
        /* Under rtz -0.5 becomes 0 and is merely inexact, while -2.5 is out of range: it gives 0
           and raises invalid. */
        CVT("fcvt.wu.d", "rtz", int32_t, "%ld", x);
#if __riscv_xlen == 64
        CVT("fcvt.l.d", "rdn", long, "%ld", x);
        CVT("fcvt.lu.d", "rup", long, "%ld", x);
#endif
    }
    /* A NaN of either sign converts to the largest integer, as +infinity does. For the unsigned
       forms that is all ones, printed as -1 through the signed result type. */
    double specials[] = {__builtin_inf(), -__builtin_inf(), __builtin_nan(""), -__builtin_nan("")};
    for (unsigned i = 0; i < 4; i++) {
        CVT("fcvt.w.d", "rmm", int32_t, "%ld", specials[i]);
        CVT("fcvt.wu.d", "rmm", int32_t, "%ld", specials[i]);
#if __riscv_xlen == 64
        CVT("fcvt.l.d", "rmm", long, "%ld", specials[i]);
        CVT("fcvt.lu.d", "rmm", long, "%ld", specials[i]);
#endif
    }
    /* Halves go away from zero under rmm, giving 3 and -3, where rne would give 2 and -2. */
    CVT("fcvt.w.d", "rmm", int32_t, "%ld", 2.5);
    CVT("fcvt.w.d", "rmm", int32_t, "%ld", -2.5);
    return 0;
}
