/*
 * Computes expected results and exception flags with MPFR, runs the same operations through the
 * soft-float library, and generates the operands for both. A reference function decodes bit
 * patterns into Parts, settles NaNs, infinities and zeros by rule, and computes the rest in a
 * 256-bit number, which roundTo() rounds once to the target format while it derives the flags.
 * Inexact results pass through makeOdd() first, so that this second rounding is right. The lib
 * wrappers share the library's global state: setEnv() must run before the call and done() after
 * it, to collect the flags.
 */
#include "fp/softfloat_ref.h"

#include <cstdio>
#include <vector>

#include <gmp.h>

namespace sfref {

namespace {

// The exact product of two 64-bit significands needs 128 bits and fits here, so inexact results
// come from quotients, roots and sums of operands far apart.
constexpr mpfr_prec_t kP = 256;  // working precision: round-to-odd here keeps later roundings exact

// The numbers are bits, prec, emin, emax, bias and expBits. prec counts the leading bit, also
// where it is implicit. BF16 has 8 bits of precision but 32 bits of width, because its values sit
// in the upper half of a single-precision word, with the sign at bit 31.
const Fmt kFmts[] = {
    {Kind::F16, "f16", 16, 11, -14, 15, 15, 5},
    {Kind::BF16, "bf16", 32, 8, -126, 127, 127, 8},
    {Kind::F32, "f32", 32, 24, -126, 127, 127, 8},
    {Kind::F64, "f64", 64, 53, -1022, 1023, 1023, 11},
    {Kind::X80, "extF80", 80, 64, -16382, 16383, 16383, 15},
};

// The alternative half-precision format used for results.
const Fmt kAHPFmt{Kind::F16, "ahp", 16, 11, -14, 16, 15, 5};

// MPFR and GMP numbers with RAII, recycled through per-thread pools: the streams create millions.
// The pools give their numbers back to MPFR and GMP when the thread ends.
struct NumPool : std::vector<__mpfr_struct> {
    ~NumPool() {
        for (__mpfr_struct &n : *this) mpfr_clear(&n);
        mpfr_free_cache();
    }
};
struct ZPool : std::vector<__mpz_struct> {
    ~ZPool() {
        for (__mpz_struct &z : *this) mpz_clear(&z);
    }
};
// Each thread has its own pools, so taking and returning a number needs no lock.
thread_local NumPool numPool;
thread_local ZPool zPool;

struct Num {
    mpfr_t x;
    explicit Num(mpfr_prec_t p = kP) {
        if (p == kP && !numPool.empty()) {
            // Copying the struct hands over the pointer to the significand, and the pop that
            // follows leaves one owner. The number keeps its old value, so a Num must be set
            // before it is read.
            x[0] = numPool.back();
            numPool.pop_back();
        } else {
            mpfr_init2(x, p);
        }
    }
    ~Num() {
        // The pool holds numbers of precision kP alone, because the constructor hands them out
        // without checking; other precisions are freed.
        if (mpfr_get_prec(x) == kP) numPool.push_back(x[0]);
        else mpfr_clear(x);
    }
    // A copy would share the significand pointer, and both destructors would then return or free
    // the same memory.
    Num(const Num &) = delete;
    Num &operator=(const Num &) = delete;
};

struct Z {
    mpz_t z;
    Z() {
        if (!zPool.empty()) {
            z[0] = zPool.back();
            zPool.pop_back();
            // Unlike a Num, a recycled Z starts at zero. toInt() relies on this when it builds its
            // limit by setting a single bit.
            mpz_set_ui(z, 0);
        } else {
            mpz_init(z);
        }
    }
    ~Z() { zPool.push_back(z[0]); }
    Z(const Z &) = delete;
    Z &operator=(const Z &) = delete;
};

// Layout used to read a pattern of format f: bfloat16 operands are single-precision words.
const Fmt &inLayout(const Fmt &f) { return f.kind == Kind::BF16 ? fmt(Kind::F32) : f; }

// A finite value is m * 2^q with the given sign. decode() fills m and q for kFinite and payload
// for the all-ones exponent; fields that do not apply stay zero.
struct Parts {
    bool sign;
    Cls cls;
    uint64_t m;   // integer significand (finite)
    long q;       // exponent of m's bit 0
    uint64_t payload;  // NaN payload left-aligned (fraction below the quiet bit included)
};

// Splits a pattern into sign, class and an exact integer significand with its exponent. With ahp
// an F16 pattern has no infinities or NaNs. For example F16 0x3C00 has biased exponent 15, so m =
// 1024 and q = 15 - 15 - 10 = -10, which is 1.
Parts decode(const Fmt &f0, const Val &v, bool ahp = false) {
    const Fmt &f = inLayout(f0);
    Parts p{};
    if (f.kind == Kind::X80) {
        p.sign = v.hi >> 15;
        int be = v.hi & 0x7FFF;
        if (be == 0x7FFF) {
            // The shift drops the explicit integer bit, so that bit plays no part in telling
            // infinity from NaN.
            p.cls = (v.lo << 1) ? kNaN : kInf;
            p.payload = v.lo << 1;
            return p;
        }
        if (v.lo == 0) {
            p.cls = kZero;
            return p;
        }
        p.cls = kFinite;
        p.m = v.lo;
        // Biased exponent 0 has the same scale as 1. The 63 turns the significand into an integer:
        // 1.0 has be = 16383 and m = 2^63, so q = -63.
        p.q = (be ? be : 1) - 16383 - 63;
        return p;
    }
    int fracBits = f.prec - 1;
    p.sign = (v.lo >> (f.bits - 1)) & 1;
    uint64_t be = (v.lo >> fracBits) & ((1u << f.expBits) - 1);
    uint64_t frac = v.lo & ((uint64_t(1) << fracBits) - 1);
    bool top = be == (uint64_t(1) << f.expBits) - 1;
    // With ahp the top exponent falls through to the normal case: 0x7FFF gives m = 2047 and q = 31
    // - 15 - 10 = 6, which is 131008.
    if (top && !(ahp && f.kind == Kind::F16)) {
        p.cls = frac ? kNaN : kInf;
        p.payload = frac << (64 - fracBits);
        return p;
    }
    if (be == 0) {
        if (!frac) {
            p.cls = kZero;
            return p;
        }
        p.cls = kFinite;
        p.m = frac;
        // Subnormals have no implicit bit and share the smallest quantum, for F16 2^(-14 - 10) =
        // 2^-24.
        p.q = f.emin - fracBits;
        return p;
    }
    p.cls = kFinite;
    p.m = frac | (uint64_t(1) << fracBits);
    p.q = long(be) - f.bias - fracBits;
    return p;
}

// Exact, since a 64-bit m fits the working precision; the rounding argument has no effect.
void toMpfr(mpfr_t x, const Parts &p) {
    mpfr_set_uj_2exp(x, p.m, p.q, MPFR_RNDN);
    if (p.sign) mpfr_neg(x, x, MPFR_RNDN);
}

Val encInf(const Fmt &f, bool sign) {
    Val v;
    if (f.kind == Kind::X80) {
        v.hi = uint16_t((sign ? 0x8000 : 0) | 0x7FFF);
        // The 80-bit format stores its integer bit, which is set for infinity.
        v.lo = uint64_t(1) << 63;
    } else if (f.kind == Kind::BF16) {
        v.lo = (sign ? 0xFF800000u : 0x7F800000u);
    } else {
        v.lo = (uint64_t(sign) << (f.bits - 1)) | (((uint64_t(1) << f.expBits) - 1) << (f.prec - 1));
    }
    return v;
}

Val encZero(const Fmt &f, bool sign) {
    Val v;
    if (f.kind == Kind::X80) v.hi = sign ? 0x8000 : 0;
    else v.lo = uint64_t(sign) << (f.bits - 1);
    return v;
}

// Finite value sign * m * 2^q with m < 2^prec, either normal (m >= 2^(prec-1)) or a subnormal at
// the smallest quantum.
Val encFinite(const Fmt &f, bool sign, uint64_t m, long q) {
    if (m == 0) return encZero(f, sign);
    // A clear top bit means a subnormal. Its biased exponent is 0 and q is not looked at, so the
    // caller must already have m in units of 2^(emin - prec + 1).
    bool normal = (m >> (f.prec - 1)) != 0;
    // For F32 1.0 is m = 2^23 with q = -23, and -23 + 24 - 1 + 127 gives 127.
    long be = normal ? q + f.prec - 1 + f.bias : 0;
    Val v;
    if (f.kind == Kind::X80) {
        v.hi = uint16_t((sign ? 0x8000 : 0) | be);
        v.lo = m << (64 - f.prec);
        return v;
    }
    uint64_t frac = m & ((uint64_t(1) << (f.prec - 1)) - 1);
    if (f.kind == Kind::BF16) {
        // Assembled as a 16-bit value and then moved to the upper half of the word.
        v.lo = ((uint64_t(sign) << 15) | (uint64_t(be) << 7) | frac) << 16;
        return v;
    }
    v.lo = (uint64_t(sign) << (f.bits - 1)) | (uint64_t(be) << (f.prec - 1)) | frac;
    return v;
}

// The NaN an invalid operation returns: sign set, quiet bit set and the rest of the payload zero,
// for X80 with the integer bit as well.
Val defaultNaN(const Fmt &f) {
    Val v;
    switch (f.kind) {
    case Kind::F16: v.lo = 0xFE00; break;
    case Kind::BF16:
    case Kind::F32: v.lo = 0xFFC00000u; break;
    case Kind::F64: v.lo = 0xFFF8000000000000ull; break;
    case Kind::X80: v.hi = 0xFFFF; v.lo = 0xC000000000000000ull; break;
    }
    return v;
}

Val quiet(const Fmt &f0, Val v) {
    const Fmt &f = inLayout(f0);
    if (f.kind == Kind::X80) v.lo |= 0xC000000000000000ull;
    else v.lo |= uint64_t(1) << (f.prec - 2);
    return v;
}

// NaN of format dst carrying the sign and leading payload bits of a NaN of format src.
Val convertNaN(const Fmt &dst, const Parts &p) {
    Val v;
    if (dst.kind == Kind::X80) {
        v.hi = uint16_t((p.sign ? 0x8000 : 0) | 0x7FFF);
        // The payload is left-aligned at bit 63, so one step right puts its top bit in the quiet
        // position, bit 62, below the integer bit.
        v.lo = 0xC000000000000000ull | (p.payload >> 1);
        return v;
    }
    const Fmt &l = inLayout(dst);
    int fracBits = l.prec - 1;
    // Payload bits that do not fit are cut off at the low end, and the quiet bit is set whatever
    // the source had. F64 to F32 keeps the upper 23 of 52 bits.
    uint64_t frac = (uint64_t(1) << (fracBits - 1)) | (p.payload >> (64 - fracBits));
    v.lo = (uint64_t(p.sign) << (l.bits - 1)) | (((uint64_t(1) << l.expBits) - 1) << fracBits) | frac;
    // BF16 was built in the single-precision layout, so the payload bits in the lower half have to
    // go.
    if (dst.kind == Kind::BF16) v.lo &= 0xFFFF0000u;
    return v;
}

// Round-to-odd completion of an MPFR result computed toward zero.
void makeOdd(mpfr_t x, int ternary) {
    // A zero ternary value means that MPFR's result is exact, and setting a bit would then spoil
    // it.
    if (!ternary || mpfr_zero_p(x)) return;
    Z m;
    mpfr_exp_t e = mpfr_get_z_2exp(m.z, x);
    // mpz_setbit treats a negative number as two's complement, where setting bit 0 would turn -4
    // into -3. Working on the magnitude changes 4 to 5 and leaves the truncated upper bits alone.
    bool neg = mpz_sgn(m.z) < 0;
    mpz_abs(m.z, m.z);
    mpz_setbit(m.z, 0);
    if (neg) mpz_neg(m.z, m.z);
    mpfr_set_z_2exp(x, m.z, e, MPFR_RNDN);
}

// Round |y| (y >= 0) to an integer in mode for a value of the given sign; returns inexactness.
bool roundInteger(mpz_t out, const mpfr_t y, int mode, bool sign) {
    // With the precision of y both the integer part and the fraction are held exactly.
    Num t(mpfr_get_prec(y)), frac(mpfr_get_prec(y));
    mpfr_trunc(t.x, y);
    mpfr_sub(frac.x, y, t.x, MPFR_RNDN);  // exact
    mpfr_get_z(out, t.x, MPFR_RNDZ);
    if (mpfr_zero_p(frac.x)) return false;
    // c tells whether the fraction is below, at or above one half. Mode 0 rounds ties to even and
    // mode 4 away from zero, so 2.5 gives 2 and 3. Modes 1 and 2 round toward minus and plus
    // infinity; since out is a magnitude, they add 1 for negative and for positive values.
    int c = mpfr_cmp_d(frac.x, 0.5);
    bool up = false;
    switch (mode) {
    case 0: up = c > 0 || (c == 0 && mpz_odd_p(out)); break;
    case 4: up = c >= 0; break;
    case 1: up = sign; break;
    case 2: up = !sign; break;
    default: break;
    }
    if (up) mpz_add_ui(out, out, 1);
    // Mode 5 makes an inexact result odd: 2.25 becomes 3 and 3.75 stays 3.
    if (mode == 5) mpz_setbit(out, 0);
    return true;
}

// z must fit 64 bits, because mpz_export writes as many words as the number needs. For zero it
// writes nothing and r keeps its 0. The sign is ignored.
uint64_t zToU64(const mpz_t z) {
    uint64_t r = 0;
    mpz_export(&r, nullptr, -1, sizeof r, 0, 0, z);
    return r;
}

// Round the nonzero finite x to format f; 'inexactIn' marks an x that is already known to be
// inexact (never needed when x is exact or rounded to odd).
Result roundTo(const Fmt &f, const Env &e, const mpfr_t x) {
    Result r;
    bool sign = mpfr_signbit(x);
    // MPFR keeps its significand in [0.5, 1), so its exponent is one above that of the leading
    // bit.
    long ex = long(mpfr_get_exp(x)) - 1;  // exponent of the leading bit
    // The unit of the last place in the result. Below emin it stops shrinking, which gives
    // subnormals fewer bits: in F32 2^-140 has q = -126 - 24 + 1 = -149.
    long q = (ex < f.emin ? f.emin : ex) - f.prec + 1;
    Num y;
    mpfr_abs(y.x, x, MPFR_RNDN);
    mpfr_mul_2si(y.x, y.x, -q, MPFR_RNDN);
    Z m;
    bool inexact = roundInteger(m.z, y.x, e.mode, sign);
    // Rounding up all ones carries into one more bit. That result is 2^prec, so halving it loses
    // nothing: in F16 2047.5 goes to 2048 and is stored as 1024 with q one higher.
    if (mpz_sizeinbase(m.z, 2) > size_t(f.prec) && mpz_sgn(m.z)) {
        mpz_fdiv_q_2exp(m.z, m.z, 1);
        ++q;
    }
    uint64_t mm = zToU64(m.z);
    // Overflow is judged after rounding. F16 65520 in mode 0 becomes 1024 * 2^6, whose leading
    // exponent 16 is above 15. The first test keeps subnormals out.
    if (mm >> (f.prec - 1) && q + f.prec - 1 > f.emax) {
        r.flags = softfloat_flag_overflow | softfloat_flag_inexact;
        // The nearest modes go to infinity and the directed ones do so on their own side;
        // truncation and mode 5 stop at the largest finite value.
        bool toInf = e.mode == 0 || e.mode == 4 || (e.mode == 1 && sign) || (e.mode == 2 && !sign);
        // A shift by 64 is undefined in C++, so the 64-bit precision has its own case.
        uint64_t maxM = f.prec == 64 ? ~uint64_t(0) : (uint64_t(1) << f.prec) - 1;
        r.v = toInf ? encInf(f, sign) : encFinite(f, sign, maxM, f.emax - f.prec + 1);
        return r;
    }
    r.v = encFinite(f, sign, mm, q);
    if (inexact) {
        r.flags |= softfloat_flag_inexact;
        // Tininess before rounding. With e.tininess 0 the value is judged again after rounding,
        // and an exact subnormal sets no flag at all.
        bool tiny = ex < f.emin;
        if (tiny && e.tininess == 0) {
            // Rounded with an unbounded exponent: below 2^emin?
            long q2 = ex - f.prec + 1;
            // Rounds the original x again at full precision, not the result above. For F32 x =
            // 2^-126 * (1 - 2^-26) has q2 = -150 and scales to 2^24 - 0.25; mode 0 gives 2^24, so
            // the value is 2^-126 and no longer tiny.
            Num y2;
            mpfr_abs(y2.x, x, MPFR_RNDN);
            mpfr_mul_2si(y2.x, y2.x, -q2, MPFR_RNDN);
            Z m2;
            roundInteger(m2.z, y2.x, e.mode, sign);
            // value m2 * 2^q2 >= 2^emin  <=>  m2 >= 2^(emin - q2)
            if (long(mpz_sizeinbase(m2.z, 2)) - 1 + q2 >= f.emin) tiny = false;
        }
        if (tiny) r.flags |= softfloat_flag_underflow;
    }
    return r;
}

// A sum that cancels exactly is +0, except when rounding toward minus infinity, where it is -0.
Val exactZero(const Fmt &f, const Env &e) { return encZero(f, e.mode == 1); }

// Picks the NaN result of two operands, of which at least one must be a NaN. A signalling NaN on
// either side raises invalid, even when the other operand is returned.
Result propagate2(const Fmt &f, Val a, Val b) {
    Result r;
    Parts pa = decode(f, a), pb = decode(f, b);
    bool sa = pa.cls == kNaN && isSNaN(f, a), sb = pb.cls == kNaN && isSNaN(f, b);
    if (sa || sb) r.flags = softfloat_flag_invalid;
    if (f.kind != Kind::X80) {
        // The first operand wins if it is a NaN, whether the second one is signalling or not.
        r.v = quiet(f, pa.cls == kNaN ? a : b);
        return r;
    }
    // x87: a quiet NaN beats a signalling one; otherwise the larger significand.
    Val pick;
    if (pa.cls != kNaN) pick = b;
    else if (pb.cls != kNaN) pick = a;
    else if (sa != sb) pick = sa ? b : a;
    else {
        // The comparison leaves out the integer bit and forces the quiet bit on both sides. On a
        // tie a positive NaN beats a negative one.
        uint64_t ma = (a.lo | 0x4000000000000000ull) & 0x7FFFFFFFFFFFFFFFull;
        uint64_t mb = (b.lo | 0x4000000000000000ull) & 0x7FFFFFFFFFFFFFFFull;
        if (ma != mb) pick = ma > mb ? a : b;
        else pick = (a.hi >> 15) < (b.hi >> 15) ? a : b;
    }
    r.v = quiet(f, pick);
    return r;
}

Result invalidNaN(const Fmt &f) {
    Result r;
    r.v = defaultNaN(f);
    r.flags = softfloat_flag_invalid;
    return r;
}

// x must have been computed toward zero, with ternary from that same call, or makeOdd() would mark
// the wrong neighbour. A zero here comes from exact cancellation and takes its sign from the mode,
// because roundTo() needs a nonzero value.
Result finish(const Fmt &f, const Env &e, mpfr_t x, int ternary) {
    makeOdd(x, ternary);
    if (mpfr_zero_p(x)) return Result{exactZero(f, e), 0};
    return roundTo(f, e, x);
}

Val negate(const Fmt &f, Val v) {
    if (f.kind == Kind::X80) v.hi ^= 0x8000;
    else v.lo ^= uint64_t(1) << (f.bits - 1);
    return v;
}

}  // namespace

// The result refers to the static table, so callers may keep the reference.
const Fmt &fmt(Kind k) {
    for (const Fmt &f : kFmts)
        if (f.kind == k) return f;
    return kFmts[0];
}

std::string show(const Fmt &f, const Val &v) {
    char buf[64];
    if (f.kind == Kind::X80) std::snprintf(buf, sizeof buf, "%04x:%016llx", v.hi, (unsigned long long)v.lo);
    else std::snprintf(buf, sizeof buf, "0x%llx", (unsigned long long)v.lo);
    return buf;
}

Cls classify(const Fmt &f, const Val &v) { return decode(f, v).cls; }

// A NaN is signalling when the top fraction bit is clear; for X80 that is bit 62, below the
// integer bit.
bool isSNaN(const Fmt &f0, const Val &v) {
    const Fmt &f = inLayout(f0);
    if (decode(f, v).cls != kNaN) return false;
    if (f.kind == Kind::X80) return !(v.lo & 0x4000000000000000ull);
    return !(v.lo & (uint64_t(1) << (f.prec - 2)));
}

bool signOf(const Fmt &f, const Val &v) { return decode(f, v).sign; }

Result add(const Fmt &f, const Env &e, Val a, Val b, bool sub) {
    Parts pa = decode(f, a), pb = decode(f, b);
    if (pa.cls == kNaN || pb.cls == kNaN) return propagate2(f, a, b);
    // Subtraction flips the sign of b after the NaN check, so a NaN operand is passed on with its
    // own sign.
    bool sb = pb.sign ^ sub;
    if (pa.cls == kInf && pb.cls == kInf && pa.sign != sb) return invalidNaN(f);
    if (pa.cls == kInf) return Result{encInf(f, pa.sign), 0};
    if (pb.cls == kInf) return Result{encInf(f, sb), 0};
    if (pa.cls == kZero && pb.cls == kZero)
        return Result{pa.sign == sb ? encZero(f, sb) : exactZero(f, e), 0};
    Num x, xa, xb;
    if (pa.cls == kFinite) toMpfr(xa.x, pa);
    else mpfr_set_zero(xa.x, pa.sign ? -1 : 1);
    pb.sign = sb;
    if (pb.cls == kFinite) toMpfr(xb.x, pb);
    else mpfr_set_zero(xb.x, sb ? -1 : 1);
    // A lone nonzero operand is still rounded: bfloat16 operands are read as single-precision
    // words and can hold more than 8 significant bits.
    if (pa.cls == kZero) return roundTo(f, e, xb.x);
    if (pb.cls == kZero) return roundTo(f, e, xa.x);
    int t = mpfr_add(x.x, xa.x, xb.x, MPFR_RNDZ);
    return finish(f, e, x.x, t);
}

Result mul(const Fmt &f, const Env &e, Val a, Val b) {
    Parts pa = decode(f, a), pb = decode(f, b);
    if (pa.cls == kNaN || pb.cls == kNaN) return propagate2(f, a, b);
    bool s = pa.sign ^ pb.sign;
    // Must come before the next two tests, which would give infinity or zero for infinity times
    // zero.
    if ((pa.cls == kInf && pb.cls == kZero) || (pa.cls == kZero && pb.cls == kInf)) return invalidNaN(f);
    if (pa.cls == kInf || pb.cls == kInf) return Result{encInf(f, s), 0};
    if (pa.cls == kZero || pb.cls == kZero) return Result{encZero(f, s), 0};
    Num x, xa, xb;
    toMpfr(xa.x, pa);
    toMpfr(xb.x, pb);
    int t = mpfr_mul(x.x, xa.x, xb.x, MPFR_RNDZ);
    return finish(f, e, x.x, t);
}

Result div(const Fmt &f, const Env &e, Val a, Val b) {
    Parts pa = decode(f, a), pb = decode(f, b);
    if (pa.cls == kNaN || pb.cls == kNaN) return propagate2(f, a, b);
    bool s = pa.sign ^ pb.sign;
    if ((pa.cls == kInf && pb.cls == kInf) || (pa.cls == kZero && pb.cls == kZero)) return invalidNaN(f);
    if (pa.cls == kInf) return Result{encInf(f, s), 0};
    if (pb.cls == kInf) return Result{encZero(f, s), 0};
    // Infinite and NaN dividends and 0 / 0 have returned by now, so this is a nonzero finite
    // number over zero, an exact infinity with its own flag.
    if (pb.cls == kZero) return Result{encInf(f, s), softfloat_flag_infinite};
    if (pa.cls == kZero) return Result{encZero(f, s), 0};
    Num x, xa, xb;
    toMpfr(xa.x, pa);
    toMpfr(xb.x, pb);
    int t = mpfr_div(x.x, xa.x, xb.x, MPFR_RNDZ);
    return finish(f, e, x.x, t);
}

Result sqrt(const Fmt &f, const Env &e, Val a) {
    Parts pa = decode(f, a);
    if (pa.cls == kNaN) return propagate2(f, a, encZero(f, false));
    // Tested before the sign, so that the root of -0 is -0 and not invalid. Minus infinity does
    // reach the invalid case.
    if (pa.cls == kZero) return Result{encZero(f, pa.sign), 0};
    if (pa.sign) return invalidNaN(f);
    if (pa.cls == kInf) return Result{encInf(f, false), 0};
    Num x, xa;
    toMpfr(xa.x, pa);
    int t = mpfr_sqrt(x.x, xa.x, MPFR_RNDZ);
    return finish(f, e, x.x, t);
}

// Computes a * b + c with one rounding. Bit 0 of op negates c, bit 1 negates the product and bit 2
// halves the sum before it is rounded.
Result mulAdd(const Fmt &f, const Env &e, Val a, Val b, Val c, int op) {
    // The negation is applied to b before NaNs are looked at, so a NaN in b is passed on with its
    // sign flipped. The negation of c does not touch a NaN.
    if (op & 2) b = negate(f, b);
    Parts pa = decode(f, a), pb = decode(f, b), pc = decode(f, c);
    if (pa.cls == kNaN || pb.cls == kNaN) {
        Result r1 = propagate2(f, a, b);
        Result r2 = propagate2(f, r1.v, c);
        // r1.v is already quiet, so the second step cannot see that a or b was signalling; the
        // flag has to be carried over.
        r2.flags |= r1.flags;
        return r2;
    }
    bool sp = pa.sign ^ pb.sign;
    bool sc = pc.sign ^ bool(op & 1);
    if (pa.cls == kInf || pb.cls == kInf) {
        // Infinity times zero is invalid and gives the default NaN even when c is a NaN.
        if (pa.cls == kZero || pb.cls == kZero) {
            Result r = invalidNaN(f);
            if (pc.cls == kNaN && isSNaN(f, c)) r.flags |= softfloat_flag_invalid;
            return r;
        }
        // The product is no NaN here, so a zero takes its place and c is the one NaN to pass on.
        if (pc.cls == kNaN) return propagate2(f, encZero(f, false), c);
        if (pc.cls == kInf && sc != sp) return invalidNaN(f);
        return Result{encInf(f, sp), 0};
    }
    if (pc.cls == kNaN) return propagate2(f, encZero(f, false), c);
    if (pc.cls == kInf) return Result{encInf(f, sc), 0};
    Num x, xa, xb, xc;
    if (pc.cls == kFinite) {
        toMpfr(xc.x, pc);
        if (op & 1) mpfr_neg(xc.x, xc.x, MPFR_RNDN);
    }
    if (pa.cls == kZero || pb.cls == kZero) {
        if (pc.cls == kZero) return Result{sc == sp ? encZero(f, sc) : exactZero(f, e), 0};
        if (op & 4) mpfr_mul_2si(xc.x, xc.x, -1, MPFR_RNDN);
        return roundTo(f, e, xc.x);
    }
    toMpfr(xa.x, pa);
    toMpfr(xb.x, pb);
    int t;
    if (pc.cls == kZero) t = mpfr_mul(x.x, xa.x, xb.x, MPFR_RNDZ);
    else t = mpfr_fma(x.x, xa.x, xb.x, xc.x, MPFR_RNDZ);
    // Scaling by 2^-1 changes just the exponent and leaves ternary valid. It has to precede the
    // rounding, since a halved result may become subnormal and lose bits.
    if (op & 4) mpfr_mul_2si(x.x, x.x, -1, MPFR_RNDN);
    return finish(f, e, x.x, t);
}

Result roundToInt(const Fmt &f, int mode, bool exact, Val a) {
    Parts pa = decode(f, a);
    if (pa.cls == kNaN) return propagate2(f, a, encZero(f, false));
    if (pa.cls != kFinite) return Result{a, 0};
    Num y;
    toMpfr(y.x, pa);
    mpfr_abs(y.x, y.x, MPFR_RNDN);
    // From 2^(prec-1) up, 2^23 for F32, the format has no fraction bits and the operand is
    // returned as it is.
    if (mpfr_cmp_ui_2exp(y.x, 1, f.prec - 1) >= 0) return Result{a, 0};
    Z m;
    Result r;
    if (roundInteger(m.z, y.x, mode, pa.sign) && exact) r.flags = softfloat_flag_inexact;
    uint64_t mm = zToU64(m.z);
    // A magnitude that rounds to 0 keeps its sign, so -0.25 gives -0 in mode 0. The return also
    // keeps zero away from __builtin_clzll, which is undefined for it.
    if (!mm) {
        r.v = encZero(f, pa.sign);
        return r;
    }
    // Shifts the leading bit up to bit prec - 1, as encFinite() needs for a normal number. In F32
    // 3 has lead = 1, so m = 3 * 2^22 and q = -22.
    int lead = 63 - __builtin_clzll(mm);
    r.v = encFinite(f, pa.sign, mm << (f.prec - 1 - lead), lead - (f.prec - 1));
    return r;
}

Result convert(const Fmt &src, const Fmt &dst, const Env &e, Val a) {
    Parts p = decode(src, a, e.ahp);
    bool ahpOut = e.ahp && dst.kind == Kind::F16;
    if (p.cls == kNaN) {
        Result r;
        if (isSNaN(src, a)) r.flags = softfloat_flag_invalid;
        // The alternative half format has no NaN, so the result is a signed zero with invalid.
        if (ahpOut) return Result{encZero(dst, p.sign), softfloat_flag_invalid};
        r.v = convertNaN(dst, p);
        return r;
    }
    if (p.cls == kInf) {
        // It has no infinity either; the largest magnitude stands in, with invalid.
        if (ahpOut) return Result{Val{uint64_t(p.sign ? 0xFFFF : 0x7FFF), 0}, softfloat_flag_invalid};
        return Result{encInf(dst, p.sign), 0};
    }
    if (p.cls == kZero) return Result{encZero(dst, p.sign), 0};
    Num x;
    toMpfr(x.x, p);
    if (ahpOut) {
        Result r = roundTo(kAHPFmt, e, x.x);
        // Values too large for the alternative format get the same answer, and invalid replaces
        // both overflow and inexact. 131072 becomes 0x7FFF.
        if (r.flags & softfloat_flag_overflow)
            return Result{Val{uint64_t(p.sign ? 0xFFFF : 0x7FFF), 0}, softfloat_flag_invalid};
        return r;
    }
    return roundTo(dst, e, x.x);
}

Result toInt(const Fmt &f, Val a, bool isSigned, int bits, int mode, bool exact) {
    Result r;
    // The value for NaN, infinity and out-of-range input: the minimum for signed types,
    // sign-extended to 64 bits for i32, and all ones of the width for unsigned types.
    uint64_t bad = isSigned ? (bits == 32 ? 0xFFFFFFFF80000000ull : 0x8000000000000000ull)
                            : (bits == 32 ? 0xFFFFFFFFull : ~0ull);
    Parts p = decode(f, a);
    if (p.cls == kNaN || p.cls == kInf) return Result{Val{bad, 0}, softfloat_flag_invalid};
    if (p.cls == kZero) return r;
    Num y;
    toMpfr(y.x, p);
    mpfr_abs(y.x, y.x, MPFR_RNDN);
    Z m;
    bool inexact = roundInteger(m.z, y.x, mode, p.sign);
    Z lim;
    bool ok;
    // The range is checked on the rounded magnitude. For i32 the limit is 2^31, which a negative
    // value may reach and a positive one may not. An unsigned type takes a negative value if it
    // rounds to 0: in mode 0 -0.25 is fine and -0.75 is invalid.
    if (isSigned) {
        mpz_setbit(lim.z, bits - 1);
        int c = mpz_cmp(m.z, lim.z);
        ok = p.sign ? c <= 0 : c < 0;
    } else {
        mpz_setbit(lim.z, bits);
        ok = p.sign ? mpz_sgn(m.z) == 0 : mpz_cmp(m.z, lim.z) < 0;
    }
    // Out-of-range input reports invalid alone, so this return comes before inexact is set.
    if (!ok) return Result{Val{bad, 0}, softfloat_flag_invalid};
    if (inexact && exact) r.flags = softfloat_flag_inexact;
    uint64_t mm = zToU64(m.z);
    uint64_t v = p.sign ? 0 - mm : mm;
    // Widened in the same way as in libToInt(), since the checker compares all 64 bits.
    if (bits == 32) v = isSigned ? uint64_t(int64_t(int32_t(uint32_t(v)))) : (v & 0xFFFFFFFFu);
    r.v.lo = v;
    return r;
}

Result fromInt(const Fmt &dst, const Env &e, uint64_t v, bool isSigned, int bits) {
    // The 32-bit types use the low word of v, sign-extended or cut, so callers may pass any 64-bit
    // value.
    if (bits == 32) v = isSigned ? uint64_t(int64_t(int32_t(uint32_t(v)))) : (v & 0xFFFFFFFFu);
    if (!v) return Result{encZero(dst, false), 0};
    Num x;
    if (isSigned) mpfr_set_sj(x.x, int64_t(v), MPFR_RNDN);
    else mpfr_set_uj(x.x, v, MPFR_RNDN);
    return roundTo(dst, e, x.x);
}

Result compare(const Fmt &f, Val a, Val b, int which, bool signalling) {
    Parts pa = decode(f, a), pb = decode(f, b);
    Result r;
    if (pa.cls == kNaN || pb.cls == kNaN) {
        // An unordered comparison is false in each relation. A quiet NaN raises invalid in the
        // signalling form, a signalling NaN in both.
        if (signalling || isSNaN(f, a) || isSNaN(f, b)) r.flags = softfloat_flag_invalid;
        return r;
    }
    Num xa, xb;
    auto set = [](mpfr_t x, const Parts &p) {
        if (p.cls == kFinite) toMpfr(x, p);
        else if (p.cls == kZero) mpfr_set_zero(x, 1);
        else mpfr_set_inf(x, p.sign ? -1 : 1);
    };
    set(xa.x, pa);
    set(xb.x, pb);
    int c = mpfr_cmp(xa.x, xb.x);
    // which is 0 for equal, 1 for less or equal and 2 for less.
    r.v.lo = which == 0 ? c == 0 : which == 1 ? c <= 0 : c < 0;
    return r;
}

// ---- The library under test ----

namespace {

// The library reads its modes from globals and its flags accumulate, so they are cleared before
// each call.
void setEnv(const Env &e) {
    softfloat_roundingMode = uint_fast8_t(e.mode);
    softfloat_detectTininess = uint_fast8_t(e.tininess);
    softfloat_ahp = e.ahp;
    softfloat_exceptionFlags = 0;
}
// The library call is evaluated as the argument, so its flags are in place when the body reads
// them. ahp is reset here so that it does not leak into a later call.
Result done(Val v) {
    Result r{v, uint8_t(softfloat_exceptionFlags)};
    softfloat_ahp = 0;
    return r;
}
extFloat80_t x(Val v) { return extFloat80_t{v.lo, v.hi}; }
Val V(extFloat80_t z) { return Val{z.signif, z.signExp}; }
Val V(uint64_t lo) { return Val{lo, 0}; }

}  // namespace

// Uses f, a and b of the enclosing function, and each case returns. The name of the library
// function is pasted from the format prefix and OP.
#define SF_DISPATCH2(OP)                                                                         \
    switch (f.kind) {                                                                            \
    case Kind::F16: return done(V(f16_##OP(float16_t{uint16_t(a.lo)}, float16_t{uint16_t(b.lo)}).v)); \
    case Kind::BF16: return done(V(bf16_##OP(float32_t{uint32_t(a.lo)}, float32_t{uint32_t(b.lo)}).v)); \
    case Kind::F32: return done(V(f32_##OP(float32_t{uint32_t(a.lo)}, float32_t{uint32_t(b.lo)}).v)); \
    case Kind::F64: return done(V(f64_##OP(float64_t{a.lo}, float64_t{b.lo}).v));             \
    case Kind::X80: return done(V(extF80_##OP(x(a), x(b))));                                   \
    }                                                                                            \
    return Result{};

Result libAdd(const Fmt &f, const Env &e, Val a, Val b, bool sub) {
    setEnv(e);
    if (sub) {
        SF_DISPATCH2(sub)
    }
    SF_DISPATCH2(add)
}
Result libMul(const Fmt &f, const Env &e, Val a, Val b) {
    setEnv(e);
    SF_DISPATCH2(mul)
}
Result libDiv(const Fmt &f, const Env &e, Val a, Val b) {
    setEnv(e);
    SF_DISPATCH2(div)
}
Result libSqrt(const Fmt &f, const Env &e, Val a) {
    setEnv(e);
    switch (f.kind) {
    case Kind::F16: return done(V(f16_sqrt(float16_t{uint16_t(a.lo)}).v));
    case Kind::BF16: return done(V(bf16_sqrt(float32_t{uint32_t(a.lo)}).v));
    case Kind::F32: return done(V(f32_sqrt(float32_t{uint32_t(a.lo)}).v));
    case Kind::F64: return done(V(f64_sqrt(float64_t{a.lo}).v));
    case Kind::X80: return done(V(extF80_sqrt(x(a))));
    }
    return Result{};
}
Result libMulAdd(const Fmt &f, const Env &e, Val a, Val b, Val c, int op) {
    setEnv(e);
    uint_fast8_t o = uint_fast8_t(op);
    switch (f.kind) {
    case Kind::F16:
        return done(V(f16_mulAdd(float16_t{uint16_t(a.lo)}, float16_t{uint16_t(b.lo)}, float16_t{uint16_t(c.lo)}, o).v));
    case Kind::BF16:
        return done(V(bf16_mulAdd(float32_t{uint32_t(a.lo)}, float32_t{uint32_t(b.lo)}, float32_t{uint32_t(c.lo)}, o).v));
    case Kind::F32:
        return done(V(f32_mulAdd(float32_t{uint32_t(a.lo)}, float32_t{uint32_t(b.lo)}, float32_t{uint32_t(c.lo)}, o).v));
    case Kind::F64: return done(V(f64_mulAdd(float64_t{a.lo}, float64_t{b.lo}, float64_t{c.lo}, o).v));
    case Kind::X80: break;
    }
    return Result{};
}
Result libRoundToInt(const Fmt &f, int mode, bool exact, Val a) {
    // The rounding mode goes in as an argument, so the default environment serves to clear the
    // flags.
    setEnv(Env{});
    uint_fast8_t m = uint_fast8_t(mode);
    switch (f.kind) {
    case Kind::F16: return done(V(f16_roundToInt(float16_t{uint16_t(a.lo)}, m, exact).v));
    case Kind::BF16:
    case Kind::F32: return done(V(f32_roundToInt(float32_t{uint32_t(a.lo)}, m, exact).v));
    case Kind::F64: return done(V(f64_roundToInt(float64_t{a.lo}, m, exact).v));
    case Kind::X80: return done(V(extF80_roundToInt(x(a), m, exact)));
    }
    return Result{};
}

// The library's conversions between formats, one row per pair (an 80-bit source also through
// its memory-operand form).
namespace {
float16_t h16(Val a) { return float16_t{uint16_t(a.lo)}; }
float32_t s32(Val a) { return float32_t{uint32_t(a.lo)}; }
float64_t d64(Val a) { return float64_t{a.lo}; }
template <typename T> Val bitsV(T z) { return V(uint64_t(z.v)); }

// The destination comes first. Rows without an 80-bit source ignore viaMemory.
struct ConvertRow {
    Kind dst, src;
    Val (*fn)(Val a, bool viaMemory);
};
const ConvertRow kConverts[] = {
    {Kind::F16, Kind::F32, [](Val a, bool) { return bitsV(f32_to_f16(s32(a))); }},
    {Kind::F16, Kind::F64, [](Val a, bool) { return bitsV(f64_to_f16(d64(a))); }},
    {Kind::F16, Kind::X80,
     [](Val a, bool m) { extFloat80_t xa = x(a); return bitsV(m ? extF80M_to_f16(&xa) : extF80_to_f16(xa)); }},
    {Kind::BF16, Kind::F16, [](Val a, bool) { return bitsV(f16_to_bf16(h16(a))); }},
    {Kind::BF16, Kind::F32, [](Val a, bool) { return bitsV(f32_to_bf16(s32(a))); }},
    {Kind::BF16, Kind::F64, [](Val a, bool) { return bitsV(f64_to_bf16(d64(a))); }},
    {Kind::BF16, Kind::X80,
     [](Val a, bool m) { extFloat80_t xa = x(a); return bitsV(m ? extF80M_to_bf16(&xa) : extF80_to_bf16(xa)); }},
    {Kind::F32, Kind::F16, [](Val a, bool) { return bitsV(f16_to_f32(h16(a))); }},
    {Kind::F32, Kind::F64, [](Val a, bool) { return bitsV(f64_to_f32(d64(a))); }},
    {Kind::F32, Kind::X80,
     [](Val a, bool m) { extFloat80_t xa = x(a); return bitsV(m ? extF80M_to_f32(&xa) : extF80_to_f32(xa)); }},
    {Kind::F64, Kind::F16, [](Val a, bool) { return bitsV(f16_to_f64(h16(a))); }},
    {Kind::F64, Kind::F32, [](Val a, bool) { return bitsV(f32_to_f64(s32(a))); }},
    {Kind::F64, Kind::X80,
     [](Val a, bool m) { extFloat80_t xa = x(a); return bitsV(m ? extF80M_to_f64(&xa) : extF80_to_f64(xa)); }},
    {Kind::X80, Kind::F16, [](Val a, bool) { return V(f16_to_extF80(h16(a))); }},
    {Kind::X80, Kind::F32, [](Val a, bool) { return V(f32_to_extF80(s32(a))); }},
    {Kind::X80, Kind::F64, [](Val a, bool) { return V(f64_to_extF80(d64(a))); }},
};
}  // namespace

Result libConvert(const Fmt &src, const Fmt &dst, const Env &e, Val a, bool viaMemory) {
    setEnv(e);
    for (const ConvertRow &r : kConverts) {
        if (r.dst == dst.kind && r.src == src.kind) return done(r.fn(a, viaMemory));
    }
    // No row matched, so done() has not run and the mode must be reset here.
    softfloat_ahp = 0;
    return Result{};
}

Result libToInt(const Fmt &f, Val a, bool isSigned, int bits, int mode, bool exact) {
    setEnv(Env{});
    uint_fast8_t m = uint_fast8_t(mode);
    float16_t h{uint16_t(a.lo)};
    float32_t s{uint32_t(a.lo)};
    float64_t d{a.lo};
    extFloat80_t xa = x(a);
    uint64_t v = 0;
// Signed results are sign-extended and ui32 is zero-extended to 64 bits, the form toInt() returns.
#define SF_TOI(P, ARG)                                                                           \
    if (isSigned && bits == 32) v = uint64_t(int64_t(P##_to_i32(ARG, m, exact)));               \
    else if (isSigned) v = uint64_t(P##_to_i64(ARG, m, exact));                                  \
    else if (bits == 32) v = uint64_t(P##_to_ui32(ARG, m, exact));                               \
    else v = uint64_t(P##_to_ui64(ARG, m, exact));
    switch (f.kind) {
    case Kind::F16: SF_TOI(f16, h) break;
    case Kind::BF16:
    case Kind::F32: SF_TOI(f32, s) break;
    case Kind::F64: SF_TOI(f64, d) break;
    case Kind::X80: SF_TOI(extF80, xa) break;
    }
#undef SF_TOI
    return done(V(v));
}

Result libFromInt(const Fmt &dst, const Env &e, uint64_t v, bool isSigned, int bits) {
    setEnv(e);
#define SF_FROMI(P, GET)                                                                         \
    if (isSigned && bits == 32) return done(GET(i32_to_##P(int32_t(uint32_t(v)))));            \
    if (isSigned) return done(GET(i64_to_##P(int64_t(v))));                                      \
    if (bits == 32) return done(GET(ui32_to_##P(uint32_t(v))));                                  \
    return done(GET(ui64_to_##P(v)));
// The 80-bit result is a struct with two members and the others wrap a single v, hence two ways to
// read it.
#define SF_GETV(z) V(uint64_t((z).v))
#define SF_GETX(z) V(z)
    switch (dst.kind) {
    case Kind::F16: SF_FROMI(f16, SF_GETV)
    case Kind::BF16: SF_FROMI(bf16, SF_GETV)
    case Kind::F32: SF_FROMI(f32, SF_GETV)
    case Kind::F64: SF_FROMI(f64, SF_GETV)
    case Kind::X80: SF_FROMI(extF80, SF_GETX)
    }
    return Result{};
}

Result libCompare(const Fmt &f, Val a, Val b, int which, bool signalling) {
    setEnv(Env{});
    bool r = false;
// The plain eq is the quiet form, while the plain le and lt are the signalling ones, so the two
// sides of the choice swap between the lines.
#define SF_CMP(P, A, B)                                                                          \
    if (which == 0) r = signalling ? P##_eq_signaling(A, B) : P##_eq(A, B);                     \
    else if (which == 1) r = signalling ? P##_le(A, B) : P##_le_quiet(A, B);                    \
    else r = signalling ? P##_lt(A, B) : P##_lt_quiet(A, B);
    switch (f.kind) {
    case Kind::F16: SF_CMP(f16, float16_t{uint16_t(a.lo)}, float16_t{uint16_t(b.lo)}) break;
    case Kind::BF16:
    case Kind::F32: SF_CMP(f32, float32_t{uint32_t(a.lo)}, float32_t{uint32_t(b.lo)}) break;
    case Kind::F64: SF_CMP(f64, float64_t{a.lo}, float64_t{b.lo}) break;
    case Kind::X80: SF_CMP(extF80, x(a), x(b)) break;
    }
#undef SF_CMP
    return done(V(uint64_t(r)));
}

// ---- Operand generation ----

Val Gen::make(bool sign, int bexp, uint64_t frac) {
    const Fmt &f = f_;
    int maxE = (1 << f.expBits) - 1;
    // An exponent beyond the format drops to the largest finite one, while maxE itself passes and
    // makes an infinity or NaN. F16 with bias + 30 = 45 becomes 30.
    if (bexp > maxE) bexp = maxE - 1;
    Val v;
    if (f.kind == Kind::X80) {
        v.hi = uint16_t((sign ? 0x8000 : 0) | bexp);
        // The integer bit follows the exponent, set for nonzero and clear for zero, so no 80-bit
        // pattern with a mismatched integer bit is made.
        v.lo = bexp ? (frac | (uint64_t(1) << 63)) : (frac & ~(uint64_t(1) << 63));
        return v;
    }
    int fracBits = f.prec - 1;
    frac &= (uint64_t(1) << fracBits) - 1;
    if (f.kind == Kind::BF16) {
        v.lo = ((uint64_t(sign) << 15) | (uint64_t(bexp) << 7) | frac) << 16;
        return v;
    }
    v.lo = (uint64_t(sign) << (f.bits - 1)) | (uint64_t(bexp) << fracBits) | frac;
    return v;
}

// Returns 64 bits of mixed shapes. make() keeps the low fraction bits of them, so in narrow
// formats a sparse pattern often ends up as a zero fraction.
uint64_t Gen::sig() {
    switch (below(6)) {
    case 0: {  // a few bits set: ties and exact results
        uint64_t s = 0;
        for (unsigned i = 0, n = 1 + below(3); i < n; ++i) s |= uint64_t(1) << below(64);
        return s;
    }
    case 1: {  // all ones with a few holes
        uint64_t s = ~uint64_t(0);
        for (unsigned i = 0, n = below(3); i < n; ++i) s &= ~(uint64_t(1) << below(64));
        return s;
    }
    case 2: return u64() >> below(64);
    case 3: return ~(u64() >> below(64));
    default: return u64();
    }
}

Val Gen::any() {
    const Fmt &f = f_;
    int maxE = (1 << f.expBits) - 1;
    bool sign = u64() & 1;
    unsigned k = below(100);
    if (k < 4) {  // specials
        switch (below(4)) {
        case 0: return make(sign, 0, 0);
        case 1: return make(sign, maxE, 0);
        case 2: {  // quiet NaN with payload
            uint64_t q = f.kind == Kind::X80 ? (uint64_t(1) << 62) : (uint64_t(1) << (f.prec - 2));
            return make(sign, maxE, q | (sig() & (q - 1)));
        }
        default: {  // signalling NaN
            uint64_t q = f.kind == Kind::X80 ? (uint64_t(1) << 62) : (uint64_t(1) << (f.prec - 2));
            uint64_t p = sig() & (q - 1);
            // A signalling NaN with an empty payload would be an infinity, so 0 is replaced by 1.
            return make(sign, maxE, p ? p : 1);
        }
        }
    }
    // Shares of the draws are 16% near the bottom of the range, 15% near the top, 25% around 1 and
    // 40% over all normal exponents. For F16 the third range is 2 to 27, that is 2^-13 to 2^12.
    int be;
    if (k < 20) be = int(below(unsigned(f.prec) + 3));            // subnormal and smallest normals
    else if (k < 35) be = maxE - 1 - int(below(unsigned(f.prec) + 2));  // largest binades
    else if (k < 60) be = f.bias - f.prec - 2 + int(below(unsigned(2 * f.prec) + 4));  // around 1
    else be = 1 + int(below(unsigned(maxE - 1)));
    if (be < 0) be = 0;
    if (be > maxE - 1) be = maxE - 1;
    return make(sign, be, sig());
}

Val Gen::near(const Val &a) {
    const Fmt &f = f_;
    int maxE = (1 << f.expBits) - 1;
    const Fmt &l = inLayout(f);
    int be;
    if (f.kind == Kind::X80) be = a.hi & 0x7FFF;
    else if (f.kind == Kind::BF16) be = int((a.lo >> 23) & 0xFF);
    else be = int((a.lo >> (l.prec - 1)) & uint64_t(maxE));
    be += int(below(7)) - 3;
    // One draw in four moves up to about prec binades further, where the smaller operand of a sum
    // matters just for rounding.
    if (below(4) == 0) be += int(below(unsigned(f.prec) * 2 + 2)) - f.prec - 1;
    if (be < 0) be = 0;
    if (be >= maxE) be = maxE - 1;
    uint64_t frac;
    if (below(2)) {
        // a's significand with a few low bits changed
        frac = f.kind == Kind::X80 ? a.lo : f.kind == Kind::BF16 ? (a.lo >> 16) : a.lo;
        // Flips random bits in the lowest 1 to prec / 2 + 1 places, for F32 at most 13, so a
        // difference cancels most of the leading bits.
        frac ^= u64() >> (64 - 1 - below(unsigned(f.prec) / 2 + 1));
    } else {
        frac = sig();
    }
    return make(u64() & 1, be, frac);
}

// Picks an operand whose product with a, or a divided by it, has an exponent within about 2 of
// targetExp. In F32 with a = 2^10 and target 127 the product needs biased exponent 127 - 10 + 127
// = 244 and the quotient 10 - 127 + 127 = 10.
Val Gen::scaledFor(const Val &a, int targetExp, bool quotient) {
    const Fmt &f = f_;
    int maxE = (1 << f.expBits) - 1;
    const Fmt &l = inLayout(f);
    int be;
    if (f.kind == Kind::X80) be = a.hi & 0x7FFF;
    else if (f.kind == Kind::BF16) be = int((a.lo >> 23) & 0xFF);
    else be = int((a.lo >> (l.prec - 1)) & uint64_t(maxE));
    // product: (be - bias) + (x - bias) = targetExp; quotient: (be - bias) - (x - bias) = targetExp
    int x = (quotient ? (be - f.bias) - targetExp : targetExp - (be - f.bias)) + f.bias +
            int(below(5)) - 2;
    // Targets out of reach are clamped to the zero or the largest finite exponent, so the operand
    // stays finite.
    if (x < 0) x = 0;
    if (x >= maxE) x = maxE - 1;
    return make(u64() & 1, x, sig());
}

std::vector<Val> edgeValues(const Fmt &f) {
    // make() draws no random numbers, so the seed does not matter and the list is the same on each
    // call.
    Gen g(f, 1);
    int maxE = (1 << f.expBits) - 1;
    uint64_t fracAll = f.kind == Kind::X80 ? 0x7FFFFFFFFFFFFFFFull : (uint64_t(1) << (f.prec - 1)) - 1;
    uint64_t qbit = f.kind == Kind::X80 ? (uint64_t(1) << 62) : (uint64_t(1) << (f.prec - 2));
    std::vector<Val> v;
    // Both signs of 24 patterns give 48 values. In F16 the entries from 2^30 up are clamped by
    // make() and repeat values of the largest binade.
    for (int s = 0; s < 2; ++s) {
        v.push_back(g.make(s, 0, 0));                 // zero
        v.push_back(g.make(s, 0, 1));                 // smallest subnormal
        v.push_back(g.make(s, 0, fracAll));           // largest subnormal
        v.push_back(g.make(s, 0, qbit));              // half the smallest normal
        v.push_back(g.make(s, 1, 0));                 // smallest normal
        v.push_back(g.make(s, 1, 1));
        v.push_back(g.make(s, f.bias, 0));            // one
        v.push_back(g.make(s, f.bias, 1));            // one plus an ulp
        v.push_back(g.make(s, f.bias - 1, fracAll));  // one minus half an ulp... below one
        v.push_back(g.make(s, f.bias + 1, qbit));     // 3
        v.push_back(g.make(s, f.bias - 1, 0));        // 0.5
        v.push_back(g.make(s, f.bias + f.prec - 1, fracAll));  // largest odd integer of the precision
        v.push_back(g.make(s, f.bias + 30, fracAll));  // near 2^31
        v.push_back(g.make(s, f.bias + 31, 0));        // 2^31
        v.push_back(g.make(s, f.bias + 62, fracAll));  // near 2^63
        v.push_back(g.make(s, f.bias + 63, 0));        // 2^63
        v.push_back(g.make(s, f.bias + 64, 0));        // 2^64
        v.push_back(g.make(s, maxE - 1, fracAll));    // largest finite
        v.push_back(g.make(s, maxE - 1, 0));
        v.push_back(g.make(s, maxE, 0));              // infinity
        v.push_back(g.make(s, maxE, qbit));           // default-like quiet NaN
        v.push_back(g.make(s, maxE, qbit | 0x5));     // quiet NaN with payload
        v.push_back(g.make(s, maxE, 1));              // signalling NaN
        v.push_back(g.make(s, maxE, qbit - 1));       // signalling NaN, full payload
    }
    return v;
}

}  // namespace sfref
