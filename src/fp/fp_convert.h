// Conversion wrappers: one lane from working value 0 to the destination format. Integer results
// that raise invalid get the indeterminate value from the dispatcher.
#pragma once

#include "fp/fp_formats.h"

namespace fpc {

// Converts one value from a source format to a destination format, with both chosen at compile
// time, so each instantiation of convert keeps just one path. Integer destinations go through
// fpToInt, integer sources through intSource, and the remaining floating-point pairs use a direct
// SoftFloat routine or pass through the extended format. Input comes from work[0] of the context
// and output goes to r. Rounding mode and exception flags are SoftFloat's globals, so the caller
// must set them up before the call and collect the flags afterwards, along with libFlags.
enum Cv { CV_F16, CV_F32, CV_F64, CV_F80, CV_BF16, CV_I8, CV_I16, CV_I32, CV_I64, CV_U8, CV_U16,
          CV_U32, CV_U64 };

// Relies on the enum order: all floating-point formats come first, then the signed integers, then
// the unsigned ones. A new format must keep to this grouping.
constexpr bool isInt(Cv c) { return c >= CV_I8; }
constexpr bool isSigned(Cv c) { return c >= CV_I8 && c <= CV_I64; }
// Meaningful for integer formats only; anything not named here, floating-point formats included,
// yields 64.
constexpr int intBits(Cv c) {
    return c == CV_I8 || c == CV_U8 ? 8 : c == CV_I16 || c == CV_U16 ? 16 : c == CV_I32 || c == CV_U32 ? 32 : 64;
}

// An integer source, sign-extended when signed.
template <Cv S> int64_t intSource(const pcFPOpContext *c) {
    // Only the low bits of the source width count: a low byte of 0xff gives -1 for CV_I8 and 255
    // for CV_U8. A 64-bit unsigned value comes back as the same bits in a signed type, so callers
    // cast it back.
    uint64_t v = c->work[0].lo;
    switch (intBits(S)) {
    case 8: return isSigned(S) ? (int64_t)(int8_t)v : (int64_t)(uint8_t)v;
    case 16: return isSigned(S) ? (int64_t)(int16_t)v : (int64_t)(uint16_t)v;
    case 32: return isSigned(S) ? (int64_t)(int32_t)v : (int64_t)(uint32_t)v;
    default: return (int64_t)v;
    }
}

// An integer source exactly in the extended format.
template <Cv S> extFloat80_t intToExt(const pcFPOpContext *c) {
    int64_t v = intSource<S>(c);
    if constexpr (intBits(S) < 64) {
        return isSigned(S) ? i32_to_extF80((int32_t)v) : ui32_to_extF80((uint32_t)v);
    } else {
        return isSigned(S) ? i64_to_extF80(v) : ui64_to_extF80((uint64_t)v);
    }
}

// Floating-point source to a 32- or 64-bit integer with the current rounding mode.
template <Cv S, bool SIGNED, int BITS> uint64_t fpToInt(const pcFPOpContext *c) {
    // The true argument in the calls below asks SoftFloat to raise inexact when a fraction is
    // lost. Signed 32-bit results pass through uint32_t, so -1 is returned as 0xffffffff with the
    // upper half zero.
    uint_fast8_t m = softfloat_roundingMode;
    if constexpr (S == CV_F16) {
        float16_t a = Fmt<FM_F16>::get(c->work[0]);
        if constexpr (BITS == 32) return SIGNED ? (uint32_t)f16_to_i32(a, m, true) : (uint32_t)f16_to_ui32(a, m, true);
        else return SIGNED ? (uint64_t)f16_to_i64(a, m, true) : f16_to_ui64(a, m, true);
    } else if constexpr (S == CV_F32 || S == CV_BF16) {
        float32_t a = Fmt<FM_F32>::get(c->work[0]);
        if constexpr (BITS == 32) return SIGNED ? (uint32_t)f32_to_i32(a, m, true) : (uint32_t)f32_to_ui32(a, m, true);
        else return SIGNED ? (uint64_t)f32_to_i64(a, m, true) : f32_to_ui64(a, m, true);
    } else if constexpr (S == CV_F64) {
        float64_t a = Fmt<FM_F64>::get(c->work[0]);
        if constexpr (BITS == 32) return SIGNED ? (uint32_t)f64_to_i32(a, m, true) : (uint32_t)f64_to_ui32(a, m, true);
        else return SIGNED ? (uint64_t)f64_to_i64(a, m, true) : f64_to_ui64(a, m, true);
    } else {
        // Integer sources also land here. Their step into the extended format is exact, so
        // rounding and range errors can arise only in the second conversion.
        extFloat80_t a = S == CV_F80 ? toExt(c->work[0]) : intToExt<S>(c);
        if constexpr (BITS == 32) return SIGNED ? (uint32_t)extF80_to_i32(a, m, true) : (uint32_t)extF80_to_ui32(a, m, true);
        else return SIGNED ? (uint64_t)extF80_to_i64(a, m, true) : extF80_to_ui64(a, m, true);
    }
}

// A floating-point source in its format (bfloat16 as single precision).
template <Cv S> extFloat80_t fpToExt(const pcFPOpContext *c) {
    if constexpr (S == CV_F16) return f16_to_extF80(Fmt<FM_F16>::get(c->work[0]));
    else if constexpr (S == CV_F32 || S == CV_BF16) return f32_to_extF80(Fmt<FM_F32>::get(c->work[0]));
    else if constexpr (S == CV_F64) return f64_to_extF80(Fmt<FM_F64>::get(c->work[0]));
    else return toExt(c->work[0]);
}

// Clears r before reading the source, so r must not point at work[0].
template <Cv S, Cv D> void convert(pcFPOpContext *c, pcFPValue *r) {
    *r = pcFPValue{0, 0};
    if constexpr (isInt(D)) {
        constexpr bool SIGNED = isSigned(D);
        constexpr int BITS = intBits(D);
        uint64_t v;
        if constexpr (BITS >= 32) {
            v = fpToInt<S, SIGNED, BITS>(c);
        } else {
            // There is no direct conversion to 8 or 16 bits, so the value goes to 32 bits first
            // and the narrow range is checked afterwards.
            int64_t w = SIGNED ? (int64_t)(int32_t)fpToInt<S, true, 32>(c)
                               : (int64_t)(uint32_t)fpToInt<S, false, 32>(c);
            int64_t lo = SIGNED ? -(1ll << (BITS - 1)) : 0;
            int64_t hi = SIGNED ? (1ll << (BITS - 1)) - 1 : (1ll << BITS) - 1;
            // For CV_I8 the range is -128 to 127, so 200.5 becomes an in-range 32-bit integer but
            // fails here. Invalid then replaces the inexact flag that the first step raised. If
            // that step already raised invalid, nothing needs adding; an invalid flag left over
            // from earlier work would skip this check.
            if (!(softfloat_exceptionFlags & softfloat_flag_invalid) && (w < lo || w > hi)) {
                c->libFlags |= FPF_INVALID;
                softfloat_exceptionFlags = 0;
            }
            v = (uint64_t)w;
        }
        // Trims the sign extension, so -5 as CV_I8 is stored as 0xfb. The 64-bit case is kept
        // apart because shifting by 64 is undefined.
        r->lo = BITS == 64 ? v : v & ((1ull << BITS) - 1);
    } else if constexpr (isInt(S)) {
        int64_t v = intSource<S>(c);
        // Sources below 64 bits fit the 32-bit routines. Each conversion goes straight to the
        // destination format, so the value is rounded at most once.
        constexpr bool WIDE = intBits(S) == 64, SIGNED = isSigned(S);
        auto i32 = (int32_t)v;
        auto u32 = (uint32_t)v;
        auto u64 = (uint64_t)v;
        if constexpr (D == CV_F16) r->lo = WIDE ? (SIGNED ? i64_to_f16(v) : ui64_to_f16(u64)).v : (SIGNED ? i32_to_f16(i32) : ui32_to_f16(u32)).v;
        else if constexpr (D == CV_F32) r->lo = WIDE ? (SIGNED ? i64_to_f32(v) : ui64_to_f32(u64)).v : (SIGNED ? i32_to_f32(i32) : ui32_to_f32(u32)).v;
        else if constexpr (D == CV_F64) r->lo = WIDE ? (SIGNED ? i64_to_f64(v) : ui64_to_f64(u64)).v : (SIGNED ? i32_to_f64(i32) : ui32_to_f64(u32)).v;
        else if constexpr (D == CV_BF16) r->lo = WIDE ? (SIGNED ? i64_to_bf16(v) : ui64_to_bf16(u64)).v : (SIGNED ? i32_to_bf16(i32) : ui32_to_bf16(u32)).v;
        else *r = fromExt(WIDE ? (SIGNED ? i64_to_extF80(v) : ui64_to_extF80(u64)) : (SIGNED ? i32_to_extF80(i32) : ui32_to_extF80(u32)));
    } else if constexpr (S == CV_F80 && D == CV_F80) {
        *r = c->work[0];
    } else if constexpr (D == CV_BF16) {
        // Each source converts directly to bfloat16; going through single precision first could
        // round a wider value twice.
        if constexpr (S == CV_F16) r->lo = f16_to_bf16(Fmt<FM_F16>::get(c->work[0])).v;
        else if constexpr (S == CV_F32 || S == CV_BF16) r->lo = f32_to_bf16(Fmt<FM_F32>::get(c->work[0])).v;
        else if constexpr (S == CV_F64) r->lo = f64_to_bf16(Fmt<FM_F64>::get(c->work[0])).v;
        else r->lo = extF80_to_bf16(toExt(c->work[0])).v;
    } else if constexpr (S == CV_F16 && D == CV_F32) r->lo = f16_to_f32(Fmt<FM_F16>::get(c->work[0])).v;
    else if constexpr (S == CV_F16 && D == CV_F64) r->lo = f16_to_f64(Fmt<FM_F16>::get(c->work[0])).v;
    else if constexpr (S == CV_F32 && D == CV_F16) r->lo = f32_to_f16(Fmt<FM_F32>::get(c->work[0])).v;
    else if constexpr (S == CV_F32 && D == CV_F64) r->lo = f32_to_f64(Fmt<FM_F32>::get(c->work[0])).v;
    else if constexpr (S == CV_F64 && D == CV_F16) r->lo = f64_to_f16(Fmt<FM_F64>::get(c->work[0])).v;
    else if constexpr (S == CV_F64 && D == CV_F32) r->lo = f64_to_f32(Fmt<FM_F64>::get(c->work[0])).v;
    else {
        // Same format (widened and converted back, which quiets signalling NaNs), to or from
        // the extended format.
        extFloat80_t e = fpToExt<S>(c);
        if constexpr (D == CV_F16) r->lo = extF80_to_f16(e).v;
        else if constexpr (D == CV_F32) r->lo = extF80_to_f32(e).v;
        else if constexpr (D == CV_F64) r->lo = extF80_to_f64(e).v;
        else *r = fromExt(e);
    }
}

} // namespace fpc
