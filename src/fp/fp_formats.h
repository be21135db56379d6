// The value formats of the emulation as the wrappers compute with them: each binds a soft-float
// type to its library operations. bfloat16 computes in its 32-bit form; the x87 single and
// double formats compute in extended precision and round to their own format.
#pragma once

#include "fp/fp_internal.h"

// Gives generic code one static interface to several floating-point formats, so that the library
// routine is chosen at compile time. A value enters through get, passes through the arithmetic,
// compare or bit-level calls, and leaves through put. FmtBits holds the bit handling that the 16-,
// 32- and 64-bit formats share; bfloat16 builds on single precision, and the x87 formats wrap
// single and double. The library keeps its rounding mode and exception flags in global state, so
// the mode must be set before an operation and the flags collected after it.
enum Fm { FM_F16, FM_F32, FM_F64, FM_F80, FM_BF16, FM_X32, FM_X64 };

// Declared without a body, so a format that has no specialisation fails to compile.
template <Fm F> struct Fmt;

// Shared part of the 16-, 32- and 64-bit formats (and bfloat16 in 32-bit form).
template <int W, typename T> struct FmtBits {
    using V = T;
    using U = typename FPBits<W>::U;
    // Width of the form computed in, so bfloat16 reports 32 here.
    static constexpr int BITS = W;
    static V get(const pcFPValue &v) {
        V r;
        // The cast drops everything above the format's width, so a sign-extended record and a
        // zero-extended one read the same.
        r.v = (U)v.lo;
        return r;
    }
    // Zero-extends the value and clears the high word, so nothing of an earlier result stays in
    // the record.
    static void put(pcFPValue *r, V x) { *r = pcFPValue{x.v, 0}; }
    static bool isNaN(V a) { return fpIsNaN<W>(a.v); }
    static bool isSNaN(V a) { return fpIsSNaN<W>(a.v); }
    // Keeps sign and payload: 0x7F800001 becomes 0x7FC00001. Call it for NaNs, because on a number
    // it would alter the fraction.
    static V quiet(V a) {
        a.v |= FPBits<W>::QUIET;
        return a;
    }
    // Works on the bits alone, so it raises no flag and treats zeros, infinities and NaNs like
    // other values.
    static V setSign(V a, int how) { // 0 clear, 1 flip
        a.v = how ? (U)(a.v ^ FPBits<W>::SIGN) : (U)(a.v & ~FPBits<W>::SIGN);
        return a;
    }
    static bool sign(V a) { return a.v & FPBits<W>::SIGN; }
    // Removing the sign accepts both infinities, and the exact match keeps out NaNs, whose
    // fraction is nonzero.
    static bool isInf(V a) { return (a.v & ~FPBits<W>::SIGN) == FPBits<W>::EXP; }
    // True for +0 and -0; a subnormal still has fraction bits and fails the test.
    static bool isZero(V a) { return !(a.v & ~FPBits<W>::SIGN); }
    static V make(U u) {
        V r;
        r.v = u;
        return r;
    }
    // Exponent field and its replacement, for the scale routine.
    static constexpr int SHIFT = W == 16 ? 10 : W == 32 ? 23 : 52;
    // The field is returned with its bias: single 1.0 is 0x3F800000, and 0x3F800000 >> 23 gives
    // 127.
    static int expOf(V a) { return (int)((a.v & FPBits<W>::EXP) >> SHIFT); }
    // The exponent is biased and must already fit its field, since nothing masks it and a larger
    // one would run into the sign. Putting 128 into 0x3F800000 gives 0x40000000, which is 2.0.
    static V withExp(V a, int e) { return make((U)((a.v & ~FPBits<W>::EXP) | ((U)e << SHIFT))); }
};

template <> struct Fmt<FM_F16> : FmtBits<16, float16_t> {
    // EMAX is the highest biased exponent of a finite value; field 31, all ones, belongs to
    // infinities and NaNs.
    static constexpr int BIAS = 15, EMAX = 30;
    static V add(V a, V b) { return f16_add(a, b); }
    static V sub(V a, V b) { return f16_sub(a, b); }
    static V mul(V a, V b) { return f16_mul(a, b); }
    static V div(V a, V b) { return f16_div(a, b); }
    static V sqrt(V a) { return f16_sqrt(a); }
    static V mulAdd(V a, V b, V c, uint8_t op) { return f16_mulAdd(a, b, c, op); }
    // Follows the library's current rounding mode; the last argument asks for the inexact flag
    // when the value changes.
    static V roundToInt(V a) { return f16_roundToInt(a, softfloat_roundingMode, true); }
    // In the library, eq raises invalid for signalling NaNs alone, while le and lt raise it for
    // quiet ones too. The S form of eq and the Q forms of le and lt reverse that, so the choice of
    // call decides which flags appear.
    static bool eq(V a, V b) { return f16_eq(a, b); }
    static bool le(V a, V b) { return f16_le(a, b); }
    static bool lt(V a, V b) { return f16_lt(a, b); }
    static bool eqS(V a, V b) { return f16_eq_signaling(a, b); }
    static bool leQ(V a, V b) { return f16_le_quiet(a, b); }
    static bool ltQ(V a, V b) { return f16_lt_quiet(a, b); }
    static extFloat80_t toExt(V a) { return f16_to_extF80(a); }
    // Narrowing rounds in the current mode and can raise library flags, whereas widening a number
    // with toExt is exact.
    static V fromExt(const extFloat80_t &e) { return extF80M_to_f16(&e); }
    // Rounds toward zero whatever the current mode, and the false argument keeps the inexact flag
    // from being raised.
    static int32_t toI32Trunc(V a) { return f16_to_i32(a, softfloat_round_minMag, false); }
    // An exponent field equal to the bias with an empty fraction: 15 << 10 is 0x3C00. One half
    // uses field 14, hence 0x3800.
    static V one() { return make(0x3C00); }
    static V half() { return make(0x3800); }
    static V defaultNaN() { return make(defaultNaNF16UI); }
    // Hands the raw bits to the NaN choice of this width; t is the type code whose class digit
    // selects the rule, and f collects the invalid flag.
    static uint16_t propagate(uint32_t t, uint8_t *f, V a, V b) {
        return propagateNaN16x2(t, f, a.v, b.v);
    }
    static uint16_t unfused(pcFPOpContext *c, V v, uint32_t more) {
        return handleUnfusedIntermediate16(c, v.v, more);
    }
};

template <> struct Fmt<FM_F32> : FmtBits<32, float32_t> {
    // Field 255 is taken by infinities and NaNs, so finite values end at 254.
    static constexpr int BIAS = 127, EMAX = 254;
    static V add(V a, V b) { return f32_add(a, b); }
    static V sub(V a, V b) { return f32_sub(a, b); }
    static V mul(V a, V b) { return f32_mul(a, b); }
    static V div(V a, V b) { return f32_div(a, b); }
    static V sqrt(V a) { return f32_sqrt(a); }
    static V mulAdd(V a, V b, V c, uint8_t op) { return f32_mulAdd(a, b, c, op); }
    static V roundToInt(V a) { return f32_roundToInt(a, softfloat_roundingMode, true); }
    static bool eq(V a, V b) { return f32_eq(a, b); }
    static bool le(V a, V b) { return f32_le(a, b); }
    static bool lt(V a, V b) { return f32_lt(a, b); }
    static bool eqS(V a, V b) { return f32_eq_signaling(a, b); }
    static bool leQ(V a, V b) { return f32_le_quiet(a, b); }
    static bool ltQ(V a, V b) { return f32_lt_quiet(a, b); }
    static extFloat80_t toExt(V a) { return f32_to_extF80(a); }
    static V fromExt(const extFloat80_t &e) { return extF80M_to_f32(&e); }
    static int32_t toI32Trunc(V a) { return f32_to_i32(a, softfloat_round_minMag, false); }
    // 127 << 23 is 0x3F800000; lowering the field to 126 halves the value and gives 0x3F000000.
    static V one() { return make(0x3F800000); }
    static V half() { return make(0x3F000000); }
    static V defaultNaN() { return make(defaultNaNF32UI); }
    static uint32_t propagate(uint32_t t, uint8_t *f, V a, V b) {
        return propagateNaN32x2(t, f, a.v, b.v);
    }
    static uint32_t unfused(pcFPOpContext *c, V v, uint32_t more) {
        return handleUnfusedIntermediate32(c, v.v, more);
    }
};

template <> struct Fmt<FM_F64> : FmtBits<64, float64_t> {
    static constexpr int BIAS = 1023, EMAX = 2046;
    static V add(V a, V b) { return f64_add(a, b); }
    static V sub(V a, V b) { return f64_sub(a, b); }
    static V mul(V a, V b) { return f64_mul(a, b); }
    static V div(V a, V b) { return f64_div(a, b); }
    static V sqrt(V a) { return f64_sqrt(a); }
    static V mulAdd(V a, V b, V c, uint8_t op) { return f64_mulAdd(a, b, c, op); }
    static V roundToInt(V a) { return f64_roundToInt(a, softfloat_roundingMode, true); }
    static bool eq(V a, V b) { return f64_eq(a, b); }
    static bool le(V a, V b) { return f64_le(a, b); }
    static bool lt(V a, V b) { return f64_lt(a, b); }
    static bool eqS(V a, V b) { return f64_eq_signaling(a, b); }
    static bool leQ(V a, V b) { return f64_le_quiet(a, b); }
    static bool ltQ(V a, V b) { return f64_lt_quiet(a, b); }
    static extFloat80_t toExt(V a) { return f64_to_extF80(a); }
    static V fromExt(const extFloat80_t &e) { return extF80M_to_f64(&e); }
    static int32_t toI32Trunc(V a) { return f64_to_i32(a, softfloat_round_minMag, false); }
    // Bias 1023 shifted to bit 52; one half below has field 1022.
    static V one() { return make(0x3FF0000000000000); }
    static V half() { return make(0x3FE0000000000000); }
    static V defaultNaN() { return make(defaultNaNF64UI); }
    static uint64_t propagate(uint32_t t, uint8_t *f, V a, V b) {
        return propagateNaN64x2(t, f, a.v, b.v);
    }
    static uint64_t unfused(pcFPOpContext *c, V v, uint32_t more) {
        return handleUnfusedIntermediate64(c, v.v, more);
    }
};

// bfloat16 in its 32-bit form: arithmetic rounds straight to bfloat16; compares, rounding to an
// integral value and the NaN rules are those of the single-precision form.
template <> struct Fmt<FM_BF16> : Fmt<FM_F32> {
    // These hide the inherited functions by name and are not virtual, so the call must be made
    // through Fmt<FM_BF16>; through the base it would round to single precision.
    static V add(V a, V b) { return bf16_add(a, b); }
    static V sub(V a, V b) { return bf16_sub(a, b); }
    static V mul(V a, V b) { return bf16_mul(a, b); }
    static V div(V a, V b) { return bf16_div(a, b); }
    static V sqrt(V a) { return bf16_sqrt(a); }
    static V mulAdd(V a, V b, V c, uint8_t op) { return bf16_mulAdd(a, b, c, op); }
    // Rounds to bfloat16, while toExt stays inherited because the operands are already in 32-bit
    // form.
    static V fromExt(const extFloat80_t &e) { return extF80M_to_bf16(&e); }
};

// The x87 single and double formats: each operation runs in extended precision and its result
// is rounded again to the format.
template <Fm BASE> struct FmtX87 : Fmt<BASE> {
    using B = Fmt<BASE>;
    using V = typename B::V;
    // Rounds twice, once in the extended operation and once in fromExt. For double the extended
    // significand is too short to make the second rounding harmless, so a result can differ from
    // that of a direct 64-bit operation.
    template <typename Op> static V viaExt(V a, V b, Op op) {
        extFloat80_t r = op(B::toExt(a), B::toExt(b));
        return B::fromExt(r);
    }
    // Add, subtract, multiply and divide take the way through viaExt; square root, mulAdd and the
    // compares are inherited from the base format.
    static V add(V a, V b) { return viaExt(a, b, extF80_add); }
    static V sub(V a, V b) { return viaExt(a, b, extF80_sub); }
    static V mul(V a, V b) { return viaExt(a, b, extF80_mul); }
    static V div(V a, V b) { return viaExt(a, b, extF80_div); }
};
template <> struct Fmt<FM_X32> : FmtX87<FM_F32> {};
template <> struct Fmt<FM_X64> : FmtX87<FM_F64> {};

template <> struct Fmt<FM_F80> {
    using V = extFloat80_t;
    static constexpr int BITS = 80, BIAS = 16383, EMAX = 32766;
    // The leading :: is needed, since the plain name would find this struct's own toExt, which
    // takes a V.
    static V get(const pcFPValue &v) { return ::toExt(v); }
    static void put(pcFPValue *r, V x) { *r = ::fromExt(x); }
    static bool isNaN(V a) { return ext80IsNaN(a.signif, a.signExp); }
    static bool isSNaN(V a) { return ext80IsSNaN(a.signif, a.signExp); }
    static V quiet(V a) {
        // The quiet bit is bit 62, because bit 63 holds the explicit integer bit of this format.
        a.signif |= 0x4000000000000000ull;
        return a;
    }
    static V setSign(V a, int how) {
        a.signExp = how ? (uint16_t)(a.signExp ^ 0x8000) : (uint16_t)(a.signExp & 0x7FFF);
        return a;
    }
    static bool sign(V a) { return a.signExp & 0x8000; }
    static bool isInf(V a) {
        // The integer bit is masked out, so a pattern with that bit clear counts as infinity too.
        return (a.signExp & 0x7FFF) == 0x7FFF && !(a.signif & 0x7FFFFFFFFFFFFFFFull);
    }
    // Both parts must be zero; a zero exponent with significand bits set is a tiny value.
    static bool isZero(V a) { return !(a.signExp & 0x7FFF) && !a.signif; }
    static V make(uint64_t sig, uint16_t se) {
        V r;
        r.signif = sig;
        r.signExp = se;
        return r;
    }
    static int expOf(V a) { return a.signExp & 0x7FFF; }
    // Keeps sign and significand. The exponent must lie in 0 to 0x7FFF, as a higher bit would
    // reach the sign.
    static V withExp(V a, int e) { return make(a.signif, (uint16_t)((a.signExp & 0x8000) | e)); }
    // This format has no mulAdd, propagate or unfused, so a template shared with the other formats
    // must branch at compile time before naming them.
    static V add(V a, V b) { return extF80_add(a, b); }
    static V sub(V a, V b) { return extF80_sub(a, b); }
    static V mul(V a, V b) { return extF80_mul(a, b); }
    static V div(V a, V b) { return extF80_div(a, b); }
    static V sqrt(V a) { return extF80_sqrt(a); }
    static V roundToInt(V a) { return extF80_roundToInt(a, softfloat_roundingMode, true); }
    static bool eq(V a, V b) { return extF80_eq(a, b); }
    static bool le(V a, V b) { return extF80_le(a, b); }
    static bool lt(V a, V b) { return extF80_lt(a, b); }
    static bool eqS(V a, V b) { return extF80_eq_signaling(a, b); }
    static bool leQ(V a, V b) { return extF80_le_quiet(a, b); }
    static bool ltQ(V a, V b) { return extF80_lt_quiet(a, b); }
    // Values are already extended, so both conversions return their argument and generic code
    // needs no special case.
    static extFloat80_t toExt(V a) { return a; }
    static V fromExt(const extFloat80_t &e) { return e; }
    static int32_t toI32Trunc(V a) { return extF80_to_i32(a, softfloat_round_minMag, false); }
    // With an explicit integer bit, 1.0 is significand 2^63 with exponent 16383; exponent 16382
    // makes it one half.
    static V one() { return make(0x8000000000000000ull, 16383); }
    static V half() { return make(0x8000000000000000ull, 16382); }
    // The library's default NaN; an integer bit of zero would make a pseudo-NaN, which the x87
    // rejects as an operand.
    static V defaultNaN() { return make(defaultNaNExtF80UI0, defaultNaNExtF80UI64); }
};
