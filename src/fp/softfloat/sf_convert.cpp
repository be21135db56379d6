// Conversions between the formats and to and from 32- and 64-bit integers, including the
// alternative half-precision mode of the 16-bit side.
#include "fp/softfloat/sf_ops.h"

using namespace softfloat_detail;

namespace softfloat_detail {

// Unpack a half-precision pattern, honouring the alternative format.
Unp unpackF16(uint16_t ui) {
    // In the alternative format exponent 31 is an ordinary binade instead of infinities and NaNs,
    // so 0x7C00 is 65536 and 0x7FFF is 131008.
    if (softfloat_ahp && ((ui >> 10) & 0x1F) == 0x1F) {
        Unp u;
        u.sign = ui >> 15;
        u.cls = kFinite;
        // Moves the implicit one from bit 10 to bit 63.
        u.sig = uint64_t((ui & 0x3FF) | 0x400) << 53;
        // The exponent is the weight of the lowest bit of sig. The leading one at bit 63 therefore
        // stands for 2^(63 - 47) = 2^16.
        u.exp = 16 - 10 - 53;
        return u;
    }
    return TF16::unpack(ui);
}

// Reached only after unpackF16 has reported a NaN, so never for an exponent-31 pattern in the
// alternative format.
commonNaN toCommonNaN16(uint16_t ui) {
    commonNaN n;
    softfloat_f16UIToCommonNaN(ui, &n);
    return n;
}

}  // namespace softfloat_detail

namespace {

Unp unpackX80(const extFloat80_t &a) { return softfloat_detail::unpackX80(a.signExp, a.signif); }

// Commons: a NaN source to the common form (invalid for a signalling one).
commonNaN nanOf(const Unp &, uint64_t ui, int bits) {
    // The width must match the pattern in ui, since anything other than 16 or 32 is read as double
    // precision.
    commonNaN n;
    if (bits == 16) softfloat_f16UIToCommonNaN(ui, &n);
    else if (bits == 32) softfloat_f32UIToCommonNaN(ui, &n);
    else softfloat_f64UIToCommonNaN(ui, &n);
    return n;
}

template <class T>
uint64_t fromCommon(const commonNaN &n) {
    if constexpr (T::kBits == 16) return softfloat_commonNaNToF16UI(&n);
    else if constexpr (T::kBits == 32) return softfloat_commonNaNToF32UI(&n);
    else return softfloat_commonNaNToF64UI(&n);
}

// Unpacked value (not a NaN) to an IEEE format.
template <class T>
uint64_t toIEEE(const Unp &u) {
    // Zeros and infinities keep their sign and skip rounding, so only finite nonzero values can
    // become inexact, overflow or underflow here.
    if (u.cls == kZero) return T::zero(u.sign);
    if (u.cls == kInf) return T::inf(u.sign);
    return T::round(u.sign, Wide{u.exp, u.sig});
}

// Unpacked value (NaN given as its common form) to half precision, honouring the alternative
// format: no infinities or NaNs there, and values beyond its range saturate with invalid alone.
uint16_t toF16(const Unp &u, const commonNaN *nan) {
    if (!softfloat_ahp) {
        if (nan) return uint16_t(softfloat_commonNaNToF16UI(nan));
        return uint16_t(toIEEE<TF16>(u));
    }
    uint16_t s = u.sign ? 0x8000 : 0;
    // With no NaN encoding available the result is a zero with the NaN's sign, and invalid is
    // raised even for a quiet NaN.
    if (nan) {
        softfloat_exceptionFlags |= softfloat_flag_invalid;
        return s;
    }
    if (u.cls == kZero) return s;
    // Infinity becomes the largest magnitude, 131008, with its sign kept.
    if (u.cls == kInf) {
        softfloat_raiseFlags(softfloat_flag_invalid);
        return s | 0x7FFF;
    }
    // The flags are sticky, so they are set aside and cleared first. Otherwise an overflow left by
    // an earlier operation would be taken for one from this rounding.
    uint_fast8_t saved = softfloat_exceptionFlags;
    softfloat_exceptionFlags = 0;
    Rounded r = roundPack(kAHP, u.sign, u.exp, u.sig);
    if (softfloat_exceptionFlags & softfloat_flag_overflow) {
        // Restoring the saved flags drops the overflow and inexact just raised and leaves invalid
        // as the only new one.
        softfloat_exceptionFlags = saved | softfloat_flag_invalid;
        return s | 0x7FFF;
    }
    // Without overflow, whatever the rounding raised joins the earlier flags.
    softfloat_exceptionFlags |= saved;
    return uint16_t(packIEEE<16>(kAHP, r));
}

extFloat80_t toX80(const Unp &u) {
    if (u.cls == kZero) return extFloat80_t{0, uint16_t(u.sign ? 0x8000 : 0)};
    // The integer bit is explicit in this format, so infinity carries significand
    // 0x8000000000000000 and not zero.
    if (u.cls == kInf) return extFloat80_t{UINT64_C(0x8000000000000000), uint16_t(u.sign ? 0xFFFF : 0x7FFF)};
    // Widening is exact; narrower sources never need the rounding precision.
    Fmt f = kX80;
    return packX80(f, roundPack(f, u.sign, u.exp, u.sig));
}

}  // namespace

extern "C" {

// ---- Integer to floating point ----

#define SF_FROM_INT(P, T, TY, UI)                                                                \
    TY ui32_to_##P(uint32_t a) { return TY{UI(fromIntOp<T>(false, a))}; }                       \
    TY ui64_to_##P(uint64_t a) { return TY{UI(fromIntOp<T>(false, a))}; }                       \
    TY i32_to_##P(int32_t a) { return TY{UI(fromIntOp<T>(a < 0, a < 0 ? 0 - uint64_t(int64_t(a)) : uint64_t(a)))}; } \
    TY i64_to_##P(int64_t a) { return TY{UI(fromIntOp<T>(a < 0, a < 0 ? 0 - uint64_t(a) : uint64_t(a)))}; }

// Each use defines four functions for one target format. Negative inputs are negated as unsigned
// 64-bit numbers, so INT64_MIN yields the magnitude 2^63 without signed overflow.
SF_FROM_INT(f16, TF16, float16_t, uint16_t)
SF_FROM_INT(f32, TF32, float32_t, uint32_t)
SF_FROM_INT(f64, TF64, float64_t, uint64_t)

static extFloat80_t x80FromInt(bool sign, uint64_t mag) {
    // Zero has no leading one to normalise, and __builtin_clzll is undefined for it.
    if (!mag) return extFloat80_t{0, 0};
    int lz = __builtin_clzll(mag);
    // Every 64-bit magnitude fits the significand, so nothing is rounded and no flag is raised.
    // For 5, lz is 61, the significand is 0xA000000000000000 and the exponent is 16383 + 2.
    return extFloat80_t{mag << lz, uint16_t((sign ? 0x8000 : 0) | (16383 + 63 - lz))};
}
extFloat80_t ui32_to_extF80(uint32_t a) { return x80FromInt(false, a); }
extFloat80_t ui64_to_extF80(uint64_t a) { return x80FromInt(false, a); }
extFloat80_t i32_to_extF80(int32_t a) {
    return x80FromInt(a < 0, a < 0 ? 0 - uint64_t(int64_t(a)) : uint64_t(a));
}
extFloat80_t i64_to_extF80(int64_t a) { return x80FromInt(a < 0, a < 0 ? 0 - uint64_t(a) : uint64_t(a)); }

// ---- Floating point to integer ----

#define SF_TO_INT(P, TY, UNPACK)                                                                 \
    uint_fast32_t P##_to_ui32(TY a, uint_fast8_t mode, bool exact) {                            \
        return uint_fast32_t(toIntOp<false, 32>(UNPACK, mode, exact));                          \
    }                                                                                            \
    uint_fast64_t P##_to_ui64(TY a, uint_fast8_t mode, bool exact) {                            \
        return uint_fast64_t(toIntOp<false, 64>(UNPACK, mode, exact));                          \
    }                                                                                            \
    int_fast32_t P##_to_i32(TY a, uint_fast8_t mode, bool exact) {                              \
        return int_fast32_t(int32_t(uint32_t(toIntOp<true, 32>(UNPACK, mode, exact))));         \
    }                                                                                            \
    int_fast64_t P##_to_i64(TY a, uint_fast8_t mode, bool exact) {                              \
        return int_fast64_t(toIntOp<true, 64>(UNPACK, mode, exact));                            \
    }

// Rounding follows the mode argument instead of softfloat_roundingMode. The signed 32-bit forms
// pass through int32_t so that a negative result is sign-extended if int_fast32_t is wider.
// Half-precision sources use TF16::unpack here, so softfloat_ahp is not consulted by this
// unpacking choice.
SF_TO_INT(f16, float16_t, TF16::unpack(a.v))
SF_TO_INT(f32, float32_t, TF32::unpack(a.v))
SF_TO_INT(f64, float64_t, TF64::unpack(a.v))
SF_TO_INT(extF80, extFloat80_t, unpackX80(a))

// ---- Floating point to floating point ----

float32_t f16_to_f32(float16_t a) {
    // Widening keeps every finite value, including the exponent-31 values of the alternative
    // format. The same holds for the double and extended targets below.
    Unp u = unpackF16(a.v);
    if (u.cls == kNaN) {
        commonNaN n = toCommonNaN16(a.v);
        return float32_t{uint32_t(softfloat_commonNaNToF32UI(&n))};
    }
    return float32_t{uint32_t(toIEEE<TF32>(u))};
}
float64_t f16_to_f64(float16_t a) {
    Unp u = unpackF16(a.v);
    if (u.cls == kNaN) {
        commonNaN n = toCommonNaN16(a.v);
        return float64_t{softfloat_commonNaNToF64UI(&n)};
    }
    return float64_t{toIEEE<TF64>(u)};
}
extFloat80_t f16_to_extF80(float16_t a) {
    Unp u = unpackF16(a.v);
    if (u.cls == kNaN) {
        commonNaN n = toCommonNaN16(a.v);
        return softfloat_commonNaNToExtF80(&n);
    }
    return toX80(u);
}

float16_t f32_to_f16(float32_t a) {
    Unp u = TF32::unpack(a.v);
    if (u.cls == kNaN) {
        // The NaN travels in its common form, while u still supplies the sign that the alternative
        // format's zero needs.
        commonNaN n = nanOf(u, a.v, 32);
        return float16_t{toF16(u, &n)};
    }
    // The null pointer tells toF16 that the value is not a NaN. Depending on softfloat_ahp, a
    // value out of range then overflows normally or saturates at 0x7FFF.
    return float16_t{toF16(u, nullptr)};
}
float64_t f32_to_f64(float32_t a) {
    Unp u = TF32::unpack(a.v);
    if (u.cls == kNaN) return float64_t{fromCommon<TF64>(nanOf(u, a.v, 32))};
    return float64_t{toIEEE<TF64>(u)};
}
extFloat80_t f32_to_extF80(float32_t a) {
    Unp u = TF32::unpack(a.v);
    if (u.cls == kNaN) {
        commonNaN n = nanOf(u, a.v, 32);
        return softfloat_commonNaNToExtF80(&n);
    }
    return toX80(u);
}

// Goes directly from 53 significant bits to 11 with one rounding; passing through single precision
// could round a near-tie the wrong way.
float16_t f64_to_f16(float64_t a) {
    Unp u = TF64::unpack(a.v);
    if (u.cls == kNaN) {
        commonNaN n = nanOf(u, a.v, 64);
        return float16_t{toF16(u, &n)};
    }
    return float16_t{toF16(u, nullptr)};
}
float32_t f64_to_f32(float64_t a) {
    Unp u = TF64::unpack(a.v);
    // NaNs bypass toIEEE, which has no case for them.
    if (u.cls == kNaN) return float32_t{uint32_t(fromCommon<TF32>(nanOf(u, a.v, 64)))};
    return float32_t{uint32_t(toIEEE<TF32>(u))};
}
extFloat80_t f64_to_extF80(float64_t a) {
    Unp u = TF64::unpack(a.v);
    if (u.cls == kNaN) {
        commonNaN n = nanOf(u, a.v, 64);
        return softfloat_commonNaNToExtF80(&n);
    }
    return toX80(u);
}

// The extended pattern does not fit the single 64-bit word that nanOf takes, so sign with exponent
// and significand are passed separately.
static commonNaN nanOfX80(const extFloat80_t &a) {
    commonNaN n;
    softfloat_extF80UIToCommonNaN(a.signExp, a.signif, &n);
    return n;
}

float16_t extF80_to_f16(extFloat80_t a) {
    Unp u = unpackX80(a);
    if (u.cls == kNaN) {
        commonNaN n = nanOfX80(a);
        return float16_t{toF16(u, &n)};
    }
    return float16_t{toF16(u, nullptr)};
}
// Can round, as 64 significant bits shrink to 24: 16777217 is a tie and becomes 16777216 under
// round to nearest even.
float32_t extF80_to_f32(extFloat80_t a) {
    Unp u = unpackX80(a);
    if (u.cls == kNaN) return float32_t{uint32_t(fromCommon<TF32>(nanOfX80(a)))};
    return float32_t{uint32_t(toIEEE<TF32>(u))};
}
// Drops eleven significant bits in one rounding, so 2^53 + 1 becomes 2^53 under round to nearest
// even.
float64_t extF80_to_f64(extFloat80_t a) {
    Unp u = unpackX80(a);
    if (u.cls == kNaN) return float64_t{fromCommon<TF64>(nanOfX80(a))};
    return float64_t{toIEEE<TF64>(u)};
}
// The pointer forms dereference their argument at once, so it must not be null.
float16_t extF80M_to_f16(const extFloat80_t *aPtr) { return extF80_to_f16(*aPtr); }
float32_t extF80M_to_f32(const extFloat80_t *aPtr) { return extF80_to_f32(*aPtr); }
float64_t extF80M_to_f64(const extFloat80_t *aPtr) { return extF80_to_f64(*aPtr); }

}  // extern "C"
