// Arithmetic, rounding to integral values and comparisons of half, single and double precision.
#include "fp/softfloat/sf_ops.h"

using namespace softfloat_detail;

// Generates the C entry points of the three formats from one macro, so they differ only in trait
// class, wrapper type and word width. A call takes the raw bits from v, runs the matching template
// from sf_ops.h on them as uint64_t, and narrows an arithmetic result through UI. Rounding mode
// and exception flags pass through the thread-local state, except that roundToInt takes its mode
// and its inexact switch as arguments.
#define SF_IEEE_OPS(P, T, TY, UI)                                                                 \
    TY P##_add(TY a, TY b) { return TY{UI(addOp<T>(a.v, b.v, false))}; }                         \
    TY P##_sub(TY a, TY b) { return TY{UI(addOp<T>(a.v, b.v, true))}; }                          \
    TY P##_mul(TY a, TY b) { return TY{UI(mulOp<T>(a.v, b.v))}; }                                \
    TY P##_div(TY a, TY b) { return TY{UI(divOp<T>(a.v, b.v))}; }                                \
    TY P##_sqrt(TY a) { return TY{UI(sqrtOp<T>(a.v))}; }                                         \
    TY P##_mulAdd(TY a, TY b, TY c, uint_fast8_t op) {                                           \
        return TY{UI(mulAddOp<T>(a.v, b.v, c.v, op))};                                           \
    }                                                                                            \
    TY P##_roundToInt(TY a, uint_fast8_t mode, bool exact) {                                     \
        return TY{UI(roundToIntOp<T>(a.v, mode, exact))};                                        \
    }                                                                                            \
    bool P##_eq(TY a, TY b) { return eqOp<T>(a.v, b.v, true); }                                  \
    bool P##_le(TY a, TY b) { return leOp<T>(a.v, b.v, false); }                                 \
    bool P##_lt(TY a, TY b) { return ltOp<T>(a.v, b.v, false); }                                 \
    bool P##_eq_signaling(TY a, TY b) { return eqOp<T>(a.v, b.v, false); }                       \
    bool P##_le_quiet(TY a, TY b) { return leOp<T>(a.v, b.v, true); }                            \
    bool P##_lt_quiet(TY a, TY b) { return ltOp<T>(a.v, b.v, true); }

extern "C" {
// T, TY and UI must describe the same width. The final flag of the comparisons is quiet: eq,
// le_quiet and lt_quiet raise invalid only for signalling NaNs, while le, lt and eq_signaling
// raise it for any NaN.
SF_IEEE_OPS(f16, TF16, float16_t, uint16_t)
SF_IEEE_OPS(f32, TF32, float32_t, uint32_t)
SF_IEEE_OPS(f64, TF64, float64_t, uint64_t)
}
