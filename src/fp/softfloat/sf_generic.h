// Format-independent core of the soft-float library.
//
// Every format is unpacked into a sign, a class and a finite value sig * 2^exp with the
// significand's leading one at bit 63. Operations compute their result exactly, or exactly up to a
// sticky bit in bit 0 of a 128-bit significand, and one rounding routine rounds it to any format
// (precision, exponent range) in any of the six modes with the library's flag and tininess rules.
#pragma once

#include <cstdint>

#include "fp/softfloat/softfloat_internals.h"

namespace softfloat_detail {

using u128 = unsigned __int128;

// Shape of a binary format: significand precision (with the leading bit) and the unbiased
// exponents of the smallest and largest normal binades.
struct Fmt {
    int prec;
    int emin;
    int emax;
    int biasValue;
    constexpr int bias() const { return biasValue; }
};
inline constexpr Fmt kF16{11, -14, 15, 15};
// Alternative half precision: the all-ones exponent field is an ordinary binade.
inline constexpr Fmt kAHP{11, -14, 16, 15};
inline constexpr Fmt kF32{24, -126, 127, 127};
inline constexpr Fmt kF64{53, -1022, 1023, 1023};
inline constexpr Fmt kBF16{8, -126, 127, 127};
inline constexpr Fmt kX80{64, -16382, 16383, 16383};

enum Cls : uint8_t { kZero, kFinite, kInf, kNaN };

struct Unp {
    bool sign;
    Cls cls;
    int32_t exp;   // value = sig * 2^exp for kFinite
    uint64_t sig;  // leading one at bit 63 for kFinite
};

// A rounded finite result: value = m * 2^(q) where q is the exponent of m's bit 0; either
// m == 0, or a normal with m's bit prec-1 set and biased exponent bexp (>= 1), or a subnormal
// (bexp == 0). inf marks an overflow to infinity.
struct Rounded {
    bool sign;
    bool inf;
    int32_t bexp;
    uint64_t m;
};

inline void raise(uint_fast8_t f) { softfloat_exceptionFlags |= f; }

inline int clz64(uint64_t a) { return a ? __builtin_clzll(a) : 64; }
inline int clz128(u128 a) {
    uint64_t hi = uint64_t(a >> 64);
    return hi ? __builtin_clzll(hi) : 64 + clz64(uint64_t(a));
}
inline u128 shiftRightJam128(u128 a, int dist) {
    if (dist <= 0) return a;
    if (dist >= 128) return a != 0;
    return (a >> dist) | ((a << (128 - dist)) != 0);
}

// Whether rounding a value with the given low bits (half = the bit just below the kept ones,
// sticky = anything below that) increments the kept integer m.
inline bool roundUp(uint_fast8_t mode, bool sign, uint64_t m, bool half, bool sticky) {
    switch (mode) {
    case softfloat_round_near_even: return half && (sticky || (m & 1));
    case softfloat_round_near_maxMag: return half;
    case softfloat_round_min: return sign && (half || sticky);
    case softfloat_round_max: return !sign && (half || sticky);
    default: return false;  // toward zero, odd
    }
}

// Rounds sign * sig * 2^exp (sig != 0, bit 0 possibly sticky) to format f in the current mode,
// raising inexact, underflow and overflow.
inline Rounded roundPack(const Fmt &f, bool sign, int32_t exp, u128 sig) {
    const uint_fast8_t mode = softfloat_roundingMode;
    int lz = clz128(sig);
    sig <<= lz;
    int32_t E = exp + 127 - lz;  // unbiased exponent of the leading bit
    int keep = f.prec;
    bool tinyBefore = E < f.emin;
    if (tinyBefore) keep = f.prec - (f.emin - E);
    u128 m;  // wide enough to carry out of a 64-bit precision
    bool half, sticky;
    if (keep > 0) {
        m = sig >> (128 - keep);
        u128 rest = sig << keep;
        half = (rest >> 127) != 0;
        sticky = (rest << 1) != 0;
    } else {
        m = 0;
        half = keep == 0;
        sticky = keep == 0 ? (sig << 1) != 0 : true;
    }
    bool inexact = half || sticky;
    int32_t q = tinyBefore ? f.emin - f.prec + 1 : E - f.prec + 1;
    if (roundUp(mode, sign, uint64_t(m), half, sticky)) ++m;
    if (mode == softfloat_round_odd && inexact) m |= 1;
    if (m >> f.prec) {  // carried out of the precision: exactly 2^prec
        m >>= 1;
        ++q;
    }
    Rounded r{sign, false, 0, uint64_t(m)};
    if (m == 0) {
        // fall through to flags
    } else if (m >> (f.prec - 1)) {  // normal
        int32_t Er = q + f.prec - 1;
        if (Er > f.emax) {
            raise(softfloat_flag_overflow | softfloat_flag_inexact);
            bool toInf = mode == softfloat_round_near_even || mode == softfloat_round_near_maxMag ||
                         (mode == softfloat_round_min && sign) ||
                         (mode == softfloat_round_max && !sign);
            if (toInf) {
                r.inf = true;
            } else {
                r.bexp = f.emax + f.bias();
                r.m = uint64_t((u128(1) << f.prec) - 1);
            }
            return r;
        }
        r.bexp = Er + f.bias();
    }
    if (inexact) {
        if (tinyBefore) {
            bool tiny = true;
            if (softfloat_detectTininess == softfloat_tininess_afterRounding && E == f.emin - 1) {
                // Rounded to full precision with an unbounded exponent, does it reach 2^emin?
                uint64_t mf = uint64_t(sig >> (128 - f.prec));
                u128 rest = sig << f.prec;
                bool h = (rest >> 127) != 0, s = (rest << 1) != 0;
                if (roundUp(mode, sign, mf, h, s) && ((u128(mf) + 1) >> f.prec)) tiny = false;
            }
            if (tiny) raise(softfloat_flag_underflow);
        }
        raise(softfloat_flag_inexact);
    }
    return r;
}

// Pack a rounded value into an IEEE interchange format with fracBits = prec - 1.
template <int N>
inline uint64_t packIEEE(const Fmt &f, const Rounded &r) {
    const int fracBits = f.prec - 1;
    const int expBits = N - 1 - fracBits;
    uint64_t s = uint64_t(r.sign) << (N - 1);
    uint64_t expMax = (uint64_t(1) << expBits) - 1;
    if (r.inf) return s | (expMax << fracBits);
    uint64_t frac = r.m & ((uint64_t(1) << fracBits) - 1);
    return s | (uint64_t(r.bexp) << fracBits) | frac;
}

inline extFloat80_t packX80(const Fmt &f, const Rounded &r) {
    extFloat80_t z;
    if (r.inf) {
        z.signExp = uint16_t((r.sign ? 0x8000 : 0) | 0x7FFF);
        z.signif = uint64_t(1) << 63;
        return z;
    }
    // The significand is left-aligned whatever the rounding precision; a subnormal keeps the
    // place of its quantum, which is the same shift.
    z.signExp = uint16_t((r.sign ? 0x8000 : 0) | r.bexp);
    z.signif = r.m << (64 - f.prec);
    return z;
}

// IEEE formats: unpack raw bits of an N-bit format with precision f.prec.
template <int N>
inline Unp unpackIEEE(const Fmt &f, uint64_t ui) {
    const int fracBits = f.prec - 1;
    const int expBits = N - 1 - fracBits;
    Unp u;
    u.sign = (ui >> (N - 1)) & 1;
    uint64_t bexp = (ui >> fracBits) & ((uint64_t(1) << expBits) - 1);
    uint64_t frac = ui & ((uint64_t(1) << fracBits) - 1);
    u.exp = 0;
    u.sig = 0;
    if (bexp == (uint64_t(1) << expBits) - 1) {
        u.cls = frac ? kNaN : kInf;
        u.sig = frac;
        return u;
    }
    if (bexp == 0) {
        if (!frac) {
            u.cls = kZero;
            return u;
        }
        int lz = clz64(frac);
        u.cls = kFinite;
        u.sig = frac << lz;
        u.exp = f.emin - fracBits - lz;
        return u;
    }
    u.cls = kFinite;
    uint64_t sig = frac | (uint64_t(1) << fracBits);
    u.sig = sig << (63 - fracBits);
    u.exp = int32_t(bexp) - f.bias() - fracBits - (63 - fracBits);
    return u;
}

inline Unp unpackX80(uint16_t se, uint64_t sig) {
    Unp u;
    u.sign = se >> 15;
    int32_t bexp = se & 0x7FFF;
    u.exp = 0;
    u.sig = sig;
    if (bexp == 0x7FFF) {
        u.cls = (sig << 1) ? kNaN : kInf;
        return u;
    }
    if (sig == 0) {
        u.cls = kZero;
        return u;
    }
    if (bexp == 0) bexp = 1;
    int lz = clz64(sig);
    u.cls = kFinite;
    u.sig = sig << lz;
    u.exp = bexp - 16383 - 63 - lz;
    return u;
}

// ---- Exact operations on finite nonzero operands: produce (exp, sig128) for roundPack. ----

struct Wide {
    int32_t exp;
    u128 sig;
};

inline Wide mulFinite(const Unp &a, const Unp &b) {
    return Wide{a.exp + b.exp, u128(a.sig) * b.sig};
}

// Sum of two finite nonzero signed values; returns sig == 0 for an exact zero. sign set to the
// result's sign.
inline Wide addFinite(bool sa, int32_t ea, u128 A, bool sb, int32_t eb, u128 B, bool &sign) {
    // Both significands have at most 126 bits: align them with their leading ones at bit 125.
    int la = clz128(A), lb = clz128(B);
    A <<= (la - 2);
    ea -= (la - 2);
    B <<= (lb - 2);
    eb -= (lb - 2);
    int32_t e;
    if (ea >= eb) {
        int64_t d = int64_t(ea) - eb;
        B = shiftRightJam128(B, d > 200 ? 200 : int(d));
        e = ea;
    } else {
        int64_t d = int64_t(eb) - ea;
        A = shiftRightJam128(A, d > 200 ? 200 : int(d));
        e = eb;
    }
    if (sa == sb) {
        sign = sa;
        return Wide{e, A + B};
    }
    if (A >= B) {
        sign = sa;
        return Wide{e, A - B};
    }
    sign = sb;
    return Wide{e, B - A};
}

inline Wide divFinite(const Unp &a, const Unp &b, bool wide) {
    u128 n = u128(a.sig) << 64;
    u128 q = n / b.sig;
    uint64_t r = uint64_t(n - q * b.sig);
    if (!wide) return Wide{a.exp - b.exp - 65, (q << 1) | (r != 0)};
    u128 n2 = u128(r) << 64;
    u128 q2 = n2 / b.sig;  // < 2^64
    uint64_t r2 = uint64_t(n2 - q2 * b.sig);
    u128 s = (q << 62) | (q2 >> 2) | (((q2 & 3) != 0) | (r2 != 0));
    return Wide{a.exp - b.exp - 64 - 62, s};
}

inline uint64_t isqrt64(uint64_t n) {
    uint64_t res = 0, bit = uint64_t(1) << 62;
    while (bit > n) bit >>= 2;
    while (bit) {
        if (n >= res + bit) {
            n -= res + bit;
            res = (res >> 1) + bit;
        } else {
            res >>= 1;
        }
        bit >>= 2;
    }
    return res;
}

// floor(sqrt(n)) for n >= 2^126, and the remainder. Integer only: independent of the host FP
// environment. The root of the high word gives 32 bits, one Newton step the rest, and the last
// unit is settled exactly.
inline uint64_t isqrt128(u128 n, u128 &rem) {
    uint64_t s = isqrt64(uint64_t(n >> 64));
    u128 r0 = u128(s) << 32;
    u128 r = (r0 + n / r0) >> 1;
    if (r > ~uint64_t(0)) r = ~uint64_t(0);
    while (r * r > n) --r;
    while (r < ~uint64_t(0) && (r + 1) * (r + 1) <= n) ++r;
    rem = n - r * r;
    return uint64_t(r);
}

inline Wide sqrtFinite(const Unp &a) {
    // Make the exponent even, take a 64-bit root of a 127/128-bit radicand, and encode where the
    // remainder puts the discarded fraction (no exact halves exist for square roots).
    u128 n;
    int32_t e;
    if (a.exp & 1) {
        n = u128(a.sig) << 63;
        e = a.exp - 63;
    } else {
        n = u128(a.sig) << 64;
        e = a.exp - 64;
    }
    u128 rem;
    uint64_t r = isqrt128(n, rem);
    unsigned low = rem == 0 ? 0 : (rem > r ? 3 : 1);
    return Wide{e / 2 - 2, (u128(r) << 2) | low};
}

}  // namespace softfloat_detail
