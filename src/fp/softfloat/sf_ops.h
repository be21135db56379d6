// Arithmetic of the IEEE-layout formats (half, single, double and bfloat16 in its 32-bit form),
// written once over a format description.
#pragma once

#include "fp/softfloat/sf_generic.h"

namespace softfloat_detail {

// The 80-bit format at the current rounding precision.
Fmt x80Fmt();

// A format stored in an N-bit word; bfloat16 is read as single precision (its 32-bit form) and
// rounded to 8 bits, then written back in its 32-bit form.
template <int N, const Fmt &In, const Fmt &Out>
struct IEEE {
    static constexpr int kBits = N;
    static constexpr uint64_t kSignBit = uint64_t(1) << (N - 1);
    static constexpr uint64_t kQuiet = uint64_t(1) << (In.prec - 2);
    static Unp unpack(uint64_t ui) { return unpackIEEE<N>(In, ui); }
    static uint64_t pack(const Rounded &r) {
        if constexpr (&In == &Out) {
            return packIEEE<N>(Out, r);
        } else {
            // bfloat16: pack as a 16-bit word and move it to the upper half.
            return packIEEE<16>(Out, r) << 16;
        }
    }
    static uint64_t defaultNaN() {
        if constexpr (N == 16) return defaultNaNF16UI;
        else if constexpr (N == 32) return defaultNaNF32UI;
        else return defaultNaNF64UI;
    }
    static uint64_t propagate(uint64_t a, uint64_t b) {
        if constexpr (N == 16) return softfloat_propagateNaNF16UI(a, b);
        else if constexpr (N == 32) return softfloat_propagateNaNF32UI(a, b);
        else return softfloat_propagateNaNF64UI(a, b);
    }
    static bool isSigNaN(uint64_t a) {
        if constexpr (N == 16) return softfloat_isSigNaNF16UI(a);
        else if constexpr (N == 32) return softfloat_isSigNaNF32UI(a);
        else return softfloat_isSigNaNF64UI(a);
    }
    static uint64_t zero(bool sign) { return sign ? kSignBit : 0; }
    static uint64_t inf(bool sign) {
        Rounded r{sign, true, 0, 0};
        return pack(r);
    }
    static uint64_t round(bool sign, const Wide &w) { return pack(roundPack(Out, sign, w.exp, w.sig)); }
    // Exact re-encoding of an unpacked finite value (also narrows bfloat16 inputs, which are exact).
    static uint64_t repack(const Unp &u) {
        if (u.cls == kZero) return zero(u.sign);
        if (u.cls == kInf) return inf(u.sign);
        return round(u.sign, Wide{u.exp, u.sig});
    }
};

using TF16 = IEEE<16, kF16, kF16>;
using TF32 = IEEE<32, kF32, kF32>;
using TF64 = IEEE<64, kF64, kF64>;
using TBF16 = IEEE<32, kF32, kBF16>;

inline uint64_t exactZero(uint64_t signBit) {
    return softfloat_roundingMode == softfloat_round_min ? signBit : 0;
}

// a + (b with its sign inverted when negB). NaNs propagate with b's raw pattern.
template <class T>
uint64_t addOp(uint64_t uiA, uint64_t uiB, bool negB) {
    Unp a = T::unpack(uiA), b = T::unpack(uiB);
    if (a.cls == kNaN || b.cls == kNaN) return T::propagate(uiA, uiB);
    b.sign ^= negB;
    if (a.cls == kInf) {
        if (b.cls == kInf && a.sign != b.sign) {
            softfloat_raiseFlags(softfloat_flag_invalid);
            return T::defaultNaN();
        }
        return T::inf(a.sign);
    }
    if (b.cls == kInf) return T::inf(b.sign);
    if (a.cls == kZero && b.cls == kZero) {
        if (a.sign == b.sign) return T::zero(a.sign);
        return exactZero(T::kSignBit);
    }
    if (a.cls == kZero) return T::repack(b);
    if (b.cls == kZero) return T::repack(a);
    bool sign;
    Wide w = addFinite(a.sign, a.exp, a.sig, b.sign, b.exp, b.sig, sign);
    if (!w.sig) return exactZero(T::kSignBit);
    return T::round(sign, w);
}

template <class T>
uint64_t mulOp(uint64_t uiA, uint64_t uiB) {
    Unp a = T::unpack(uiA), b = T::unpack(uiB);
    if (a.cls == kNaN || b.cls == kNaN) return T::propagate(uiA, uiB);
    bool sign = a.sign ^ b.sign;
    if (a.cls == kInf || b.cls == kInf) {
        if (a.cls == kZero || b.cls == kZero) {
            softfloat_raiseFlags(softfloat_flag_invalid);
            return T::defaultNaN();
        }
        return T::inf(sign);
    }
    if (a.cls == kZero || b.cls == kZero) return T::zero(sign);
    return T::round(sign, mulFinite(a, b));
}

template <class T>
uint64_t divOp(uint64_t uiA, uint64_t uiB) {
    Unp a = T::unpack(uiA), b = T::unpack(uiB);
    if (a.cls == kNaN || b.cls == kNaN) return T::propagate(uiA, uiB);
    bool sign = a.sign ^ b.sign;
    if (a.cls == kInf) {
        if (b.cls == kInf) {
            softfloat_raiseFlags(softfloat_flag_invalid);
            return T::defaultNaN();
        }
        return T::inf(sign);
    }
    if (b.cls == kInf) return T::zero(sign);
    if (b.cls == kZero) {
        if (a.cls == kZero) {
            softfloat_raiseFlags(softfloat_flag_invalid);
            return T::defaultNaN();
        }
        softfloat_raiseFlags(softfloat_flag_infinite);
        return T::inf(sign);
    }
    if (a.cls == kZero) return T::zero(sign);
    return T::round(sign, divFinite(a, b, false));
}

template <class T>
uint64_t sqrtOp(uint64_t uiA) {
    Unp a = T::unpack(uiA);
    if (a.cls == kNaN) return T::propagate(uiA, 0);
    if (a.cls == kZero) return T::zero(a.sign);
    if (a.sign) {
        softfloat_raiseFlags(softfloat_flag_invalid);
        return T::defaultNaN();
    }
    if (a.cls == kInf) return T::inf(false);
    return T::round(false, sqrtFinite(a));
}

// Fused multiply-add with the operation code: 0x1 negates c, 0x2 negates the product (b's sign
// is inverted first, also for NaN propagation), 0x4 halves the result before its one rounding.
template <class T>
uint64_t mulAddOp(uint64_t uiA, uint64_t uiB, uint64_t uiC, uint_fast8_t op) {
    if (op & softfloat_mulAdd_subProd) uiB ^= T::kSignBit;
    Unp a = T::unpack(uiA), b = T::unpack(uiB), c = T::unpack(uiC);
    if (a.cls == kNaN || b.cls == kNaN) return T::propagate(T::propagate(uiA, uiB), uiC);
    bool signP = a.sign ^ b.sign;
    bool signC = c.sign ^ bool(op & softfloat_mulAdd_subC);
    if (a.cls == kInf || b.cls == kInf) {
        if (a.cls == kZero || b.cls == kZero) {
            softfloat_raiseFlags(softfloat_flag_invalid);
            return T::propagate(T::defaultNaN(), uiC);
        }
        if (c.cls == kNaN) return T::propagate(0, uiC);
        if (c.cls == kInf && signC != signP) {
            softfloat_raiseFlags(softfloat_flag_invalid);
            return T::defaultNaN();
        }
        return T::inf(signP);
    }
    if (c.cls == kNaN) return T::propagate(0, uiC);
    if (c.cls == kInf) return T::inf(signC);
    int halve = (op & softfloat_mulAdd_half) ? 1 : 0;
    if (a.cls == kZero || b.cls == kZero) {
        if (c.cls == kZero) {
            if (signC == signP) return T::zero(signC);
            return exactZero(T::kSignBit);
        }
        return T::round(signC, Wide{c.exp - halve, c.sig});
    }
    // Product of at most 2 x 56 significant bits, kept exact.
    Wide p{a.exp + b.exp + 16, u128(a.sig >> 8) * (b.sig >> 8)};
    if (c.cls == kZero) return T::round(signP, Wide{p.exp - halve, p.sig});
    bool sign;
    Wide w = addFinite(signP, p.exp, p.sig, signC, c.exp, c.sig, sign);
    if (!w.sig) return exactZero(T::kSignBit);
    return T::round(sign, Wide{w.exp - halve, w.sig});
}

// The integral magnitude of a finite value below 2^64, rounded in the given mode; inexact is
// raised only when exact is set.
inline uint64_t roundMagToInt(const Unp &a, uint_fast8_t mode, bool exact) {
    uint64_t m;
    bool half, sticky;
    if (a.exp <= -65) {
        m = 0;
        half = false;
        sticky = true;
    } else if (a.exp == -64) {
        m = 0;
        half = a.sig >> 63;
        sticky = (a.sig << 1) != 0;
    } else {
        int s = -a.exp;
        m = a.sig >> s;
        uint64_t rest = a.sig << (64 - s);
        half = rest >> 63;
        sticky = (rest << 1) != 0;
    }
    bool inexact = half || sticky;
    if (roundUp(mode, a.sign, m, half, sticky)) ++m;
    if (mode == softfloat_round_odd && inexact) m |= 1;
    if (inexact && exact) softfloat_raiseFlags(softfloat_flag_inexact);
    return m;
}

// Round to an integral value in the given mode; inexact only when exact is set.
template <class T>
uint64_t roundToIntOp(uint64_t uiA, uint_fast8_t mode, bool exact) {
    Unp a = T::unpack(uiA);
    if (a.cls == kNaN) return T::propagate(uiA, 0);
    if (a.cls != kFinite) return uiA;
    if (a.exp >= 0) return uiA;  // already integral
    uint64_t m = roundMagToInt(a, mode, exact);
    if (!m) return T::zero(a.sign);
    // An integer of at most 64 bits that the format holds exactly: no flags from this rounding.
    uint_fast8_t saved = softfloat_exceptionFlags;
    uint64_t z = T::round(a.sign, Wide{0, m});
    softfloat_exceptionFlags = saved;
    return z;
}

// Half precision, honouring the alternative format (exponent 31 an ordinary binade).
Unp unpackF16(uint16_t ui);

template <class T>
bool isNaNUI(uint64_t ui) {
    return T::unpack(ui).cls == kNaN;
}

// Ordered comparison of non-NaN patterns: -1, 0, 1.
template <class T>
int cmpBits(uint64_t a, uint64_t b) {
    const uint64_t mag = T::kSignBit - 1;
    bool sa = a & T::kSignBit, sb = b & T::kSignBit;
    if (!((a | b) & mag)) return 0;  // +0 == -0
    if (sa != sb) return sa ? -1 : 1;
    if ((a & mag) == (b & mag)) return 0;
    bool less = (a & mag) < (b & mag);
    if (sa) less = !less;
    return less ? -1 : 1;
}

// quiet: invalid only for signalling NaNs.
template <class T>
bool eqOp(uint64_t a, uint64_t b, bool quiet) {
    if (isNaNUI<T>(a) || isNaNUI<T>(b)) {
        if (!quiet || T::isSigNaN(a) || T::isSigNaN(b)) softfloat_raiseFlags(softfloat_flag_invalid);
        return false;
    }
    return cmpBits<T>(a, b) == 0;
}
template <class T>
bool leOp(uint64_t a, uint64_t b, bool quiet) {
    if (isNaNUI<T>(a) || isNaNUI<T>(b)) {
        if (!quiet || T::isSigNaN(a) || T::isSigNaN(b)) softfloat_raiseFlags(softfloat_flag_invalid);
        return false;
    }
    return cmpBits<T>(a, b) <= 0;
}
template <class T>
bool ltOp(uint64_t a, uint64_t b, bool quiet) {
    if (isNaNUI<T>(a) || isNaNUI<T>(b)) {
        if (!quiet || T::isSigNaN(a) || T::isSigNaN(b)) softfloat_raiseFlags(softfloat_flag_invalid);
        return false;
    }
    return cmpBits<T>(a, b) < 0;
}

// ---- Conversions ----

// Float (unpacked) to integer in the given mode. Bits: 32 or 64; an invalid result raises invalid
// alone and returns the 8086 value.
template <bool Signed, int Bits>
uint64_t toIntOp(const Unp &a, uint_fast8_t mode, bool exact) {
    const uint64_t invalidValue =
        Signed ? (uint64_t(1) << (Bits - 1)) : (Bits == 64 ? ~uint64_t(0) : 0xFFFFFFFFu);
    if (a.cls == kNaN || a.cls == kInf) {
        softfloat_raiseFlags(softfloat_flag_invalid);
        return invalidValue;
    }
    if (a.cls == kZero) return 0;
    if (a.exp > 0) {  // |a| >= 2^64: out of any range
        softfloat_raiseFlags(softfloat_flag_invalid);
        return invalidValue;
    }
    uint64_t m;
    bool half, sticky;
    if (a.exp == 0) {
        m = a.sig;
        half = sticky = false;
    } else if (a.exp <= -65) {
        m = 0;
        half = false;
        sticky = true;
    } else if (a.exp == -64) {
        m = 0;
        half = a.sig >> 63;
        sticky = (a.sig << 1) != 0;
    } else {
        int s = -a.exp;
        m = a.sig >> s;
        uint64_t rest = a.sig << (64 - s);
        half = rest >> 63;
        sticky = (rest << 1) != 0;
    }
    bool inexact = half || sticky;
    bool carry = false;
    if (roundUp(mode, a.sign, m, half, sticky)) {
        ++m;
        carry = m == 0;
    }
    if (mode == softfloat_round_odd && inexact) m |= 1;
    bool ok;
    if (carry) {
        ok = false;
    } else if (Signed) {
        uint64_t lim = uint64_t(1) << (Bits - 1);
        ok = a.sign ? m <= lim : m < lim;
    } else {
        ok = a.sign ? m == 0 : (Bits == 64 || m <= 0xFFFFFFFFu);
    }
    if (!ok) {
        softfloat_raiseFlags(softfloat_flag_invalid);
        return invalidValue;
    }
    if (inexact && exact) softfloat_raiseFlags(softfloat_flag_inexact);
    uint64_t z = a.sign ? uint64_t(0) - m : m;
    if (Bits == 32) z &= 0xFFFFFFFFu;
    return z;
}

// Integer magnitude to a format.
template <class T>
uint64_t fromIntOp(bool sign, uint64_t mag) {
    if (!mag) return 0;
    return T::round(sign, Wide{0, mag});
}

}  // namespace softfloat_detail
