// Arithmetic, rounding to integral values and comparisons of the 80-bit extended format.
#include "fp/softfloat/sf_ops.h"

using namespace softfloat_detail;

namespace softfloat_detail {

// Only the number of significant bits shrinks to 24 or 53; the exponent range stays that of the
// extended format. A result too large for single precision therefore does not overflow at
// precision 32. Any setting other than 32 or 64 means full precision.
Fmt x80Fmt() {
    switch (extF80_roundingPrecision) {
    case 32: return Fmt{24, kX80.emin, kX80.emax, kX80.biasValue};
    case 64: return Fmt{53, kX80.emin, kX80.emax, kX80.biasValue};
    default: return kX80;
    }
}

}  // namespace softfloat_detail

namespace {

extFloat80_t x80Zero(bool sign) { return extFloat80_t{0, uint16_t(sign ? 0x8000 : 0)}; }
extFloat80_t x80Inf(bool sign) {
    return extFloat80_t{UINT64_C(0x8000000000000000), uint16_t(sign ? 0xFFFF : 0x7FFF)};
}
extFloat80_t x80DefaultNaN() { return extFloat80_t{defaultNaNExtF80UI0, defaultNaNExtF80UI64}; }
// The zero left by exact cancellation is positive except when rounding toward minus infinity.
extFloat80_t x80ExactZero() { return x80Zero(softfloat_roundingMode == softfloat_round_min); }
extFloat80_t x80Round(bool sign, const Wide &w) {
    // The format is looked up on each call, so a change of extF80_roundingPrecision takes effect
    // with the next operation.
    Fmt f = x80Fmt();
    return packX80(f, roundPack(f, sign, w.exp, w.sig));
}
Unp unp(const extFloat80_t &a) { return unpackX80(a.signExp, a.signif); }
extFloat80_t propagate(const extFloat80_t &a, const extFloat80_t &b) {
    return softfloat_propagateNaNExtF80UI(a.signExp, a.signif, b.signExp, b.signif);
}
extFloat80_t propagate1(const extFloat80_t &a) {
    // The zero second operand is not a NaN, so the result comes from a.
    return softfloat_propagateNaNExtF80UI(a.signExp, a.signif, 0, 0);
}

extFloat80_t addX80(extFloat80_t ra, extFloat80_t rb, bool negB) {
    Unp a = unp(ra), b = unp(rb);
    // NaNs leave before b's sign is flipped, and the raw operands are passed on, so subtraction
    // does not alter a NaN's sign.
    if (a.cls == kNaN || b.cls == kNaN) return propagate(ra, rb);
    b.sign ^= negB;
    if (a.cls == kInf) {
        if (b.cls == kInf && a.sign != b.sign) {
            softfloat_raiseFlags(softfloat_flag_invalid);
            return x80DefaultNaN();
        }
        return x80Inf(a.sign);
    }
    if (b.cls == kInf) return x80Inf(b.sign);
    if (a.cls == kZero && b.cls == kZero) return a.sign == b.sign ? x80Zero(a.sign) : x80ExactZero();
    // Adding zero still rounds, because the other operand may hold more bits than the current
    // precision: at precision 32, 0 + (1 + 2^-40) gives 1 in round to nearest.
    if (a.cls == kZero) return x80Round(b.sign, Wide{b.exp, b.sig});
    if (b.cls == kZero) return x80Round(a.sign, Wide{a.exp, a.sig});
    bool sign;
    Wide w = addFinite(a.sign, a.exp, a.sig, b.sign, b.exp, b.sig, sign);
    // Full cancellation leaves no leading one to round, and the zero's sign comes from the
    // rounding mode instead of addFinite.
    if (!w.sig) return x80ExactZero();
    return x80Round(sign, w);
}

// Total order key of a non-NaN value's magnitude.
u128 magKey(const extFloat80_t &a) { return (u128(a.signExp & 0x7FFF) << 64) | a.signif; }

// Neither operand may be a NaN; the callers test unordered first.
int cmpX80(const extFloat80_t &a, const extFloat80_t &b) {
    u128 ka = magKey(a), kb = magKey(b);
    bool sa = a.signExp >> 15, sb = b.signExp >> 15;
    // Must precede the sign test, or -0 would compare below +0.
    if (!ka && !kb) return 0;
    if (sa != sb) return sa ? -1 : 1;
    if (ka == kb) return 0;
    bool less = ka < kb;
    // Among negatives the larger magnitude is the smaller number: for -2 and -1, less starts false
    // and is flipped, giving -1.
    if (sa) less = !less;
    return less ? -1 : 1;
}

bool isNaNX80(const extFloat80_t &a) {
    // The shift discards the explicit integer bit, so 0x8000000000000000 counts as infinity and
    // 0xC000000000000000 as a NaN.
    return (a.signExp & 0x7FFF) == 0x7FFF && (a.signif << 1);
}

// Returns true when the comparison is unordered (after raising what it must).
bool unordered(const extFloat80_t &a, const extFloat80_t &b, bool quiet) {
    if (!isNaNX80(a) && !isNaNX80(b)) return false;
    // Signalling compares raise invalid for any NaN, quiet ones only for a signalling NaN.
    if (!quiet || extF80_isSignalingNaN(a) || extF80_isSignalingNaN(b))
        softfloat_raiseFlags(softfloat_flag_invalid);
    return true;
}

}  // namespace

extern "C" {

extFloat80_t extF80_add(extFloat80_t a, extFloat80_t b) { return addX80(a, b, false); }
extFloat80_t extF80_sub(extFloat80_t a, extFloat80_t b) { return addX80(a, b, true); }

extFloat80_t extF80_mul(extFloat80_t ra, extFloat80_t rb) {
    Unp a = unp(ra), b = unp(rb);
    if (a.cls == kNaN || b.cls == kNaN) return propagate(ra, rb);
    bool sign = a.sign ^ b.sign;
    if (a.cls == kInf || b.cls == kInf) {
        // Infinity times zero has no meaningful value, so this check comes before the plain
        // infinity result.
        if (a.cls == kZero || b.cls == kZero) {
            softfloat_raiseFlags(softfloat_flag_invalid);
            return x80DefaultNaN();
        }
        return x80Inf(sign);
    }
    if (a.cls == kZero || b.cls == kZero) return x80Zero(sign);
    return x80Round(sign, mulFinite(a, b));
}

extFloat80_t extF80_div(extFloat80_t ra, extFloat80_t rb) {
    Unp a = unp(ra), b = unp(rb);
    if (a.cls == kNaN || b.cls == kNaN) return propagate(ra, rb);
    bool sign = a.sign ^ b.sign;
    if (a.cls == kInf) {
        if (b.cls == kInf) {
            softfloat_raiseFlags(softfloat_flag_invalid);
            return x80DefaultNaN();
        }
        return x80Inf(sign);
    }
    if (b.cls == kInf) return x80Zero(sign);
    // An infinite dividend has already returned, so infinity / 0 raises no flag. Of the rest, 0 /
    // 0 is invalid and a finite nonzero dividend raises the divide-by-zero flag.
    if (b.cls == kZero) {
        if (a.cls == kZero) {
            softfloat_raiseFlags(softfloat_flag_invalid);
            return x80DefaultNaN();
        }
        softfloat_raiseFlags(softfloat_flag_infinite);
        return x80Inf(sign);
    }
    if (a.cls == kZero) return x80Zero(sign);
    return x80Round(sign, divFinite(a, b, true));
}

extFloat80_t extF80_sqrt(extFloat80_t ra) {
    Unp a = unp(ra);
    if (a.cls == kNaN) return propagate1(ra);
    // Zero comes before the sign test so that the root of -0 is -0 and not an invalid operation.
    if (a.cls == kZero) return x80Zero(a.sign);
    if (a.sign) {
        softfloat_raiseFlags(softfloat_flag_invalid);
        return x80DefaultNaN();
    }
    // Negative infinity was rejected above, so only the positive one arrives here.
    if (a.cls == kInf) return x80Inf(false);
    return x80Round(false, sqrtFinite(a));
}

extFloat80_t extF80_roundToInt(extFloat80_t ra, uint_fast8_t mode, bool exact) {
    Unp a = unp(ra);
    if (a.cls == kNaN) return propagate1(ra);
    if (a.cls == kInf) return x80Inf(a.sign);
    if (a.cls == kZero) return x80Zero(a.sign);
    // The exponent is the weight of the lowest significand bit, so from zero upward the value is
    // already integral.
    if (a.exp >= 0) return ra;
    uint64_t m = roundMagToInt(a, mode, exact);
    // A value rounded away to nothing keeps its sign: -0.3 truncates to -0.
    if (!m) return x80Zero(a.sign);
    int lz = __builtin_clzll(m);
    // Renormalises the integer and packs it without consulting the rounding precision. For 2.5
    // rounded to even, m is 2 and lz is 62, giving significand 0x8000000000000000 and exponent
    // 16384.
    return extFloat80_t{m << lz, uint16_t((a.sign ? 0x8000 : 0) | (16383 + 63 - lz))};
}

// In each predicate unordered runs first, to raise its flag and to keep NaNs out of cmpX80, so any
// NaN makes the answer false. Plain equality is quiet, while le and lt signal; the variants below
// reverse that choice.
bool extF80_eq(extFloat80_t a, extFloat80_t b) { return !unordered(a, b, true) && cmpX80(a, b) == 0; }
bool extF80_le(extFloat80_t a, extFloat80_t b) { return !unordered(a, b, false) && cmpX80(a, b) <= 0; }
bool extF80_lt(extFloat80_t a, extFloat80_t b) { return !unordered(a, b, false) && cmpX80(a, b) < 0; }
bool extF80_eq_signaling(extFloat80_t a, extFloat80_t b) {
    return !unordered(a, b, false) && cmpX80(a, b) == 0;
}
bool extF80_le_quiet(extFloat80_t a, extFloat80_t b) {
    return !unordered(a, b, true) && cmpX80(a, b) <= 0;
}
bool extF80_lt_quiet(extFloat80_t a, extFloat80_t b) {
    return !unordered(a, b, true) && cmpX80(a, b) < 0;
}

}  // extern "C"
