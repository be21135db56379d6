// Per-lane operations: each computes one lane from the context's working values into the result
// slot. Most are one soft-float call; the rest (sign operations with NaN rules, minimum and
// maximum, scaling, compares, reciprocals, multiply-add forms, sine, cosine, logarithm) are here.
#pragma once

#include "fp/fp_formats.h"

namespace fpw {

template <Fm F> using V = typename Fmt<F>::V;
template <Fm F> V<F> arg(const pcFPOpContext *c, int k) { return Fmt<F>::get(c->work[k]); }
template <Fm F> void put(pcFPValue *r, V<F> v) { Fmt<F>::put(r, v); }

// Copy and sign operations that raise nothing.
inline void wrapMov(pcFPOpContext *c, pcFPValue *r) { *r = c->work[0]; }
template <int SIGNBIT, bool FLIP> void wrapQuietSign(pcFPOpContext *c, pcFPValue *r) {
    *r = c->work[0];
    uint64_t &word = SIGNBIT == 79 ? r->hi : r->lo;
    uint64_t bit = 1ull << (SIGNBIT == 79 ? 15 : SIGNBIT);
    word = FLIP ? word ^ bit : word & ~bit;
}

// Absolute value and negation: a signalling NaN raises invalid and is quieted first.
template <Fm F, bool NEG> void wrapSign(pcFPOpContext *c, pcFPValue *r) {
    V<F> a = arg<F>(c, 0);
    if (Fmt<F>::isSNaN(a)) {
        c->libFlags |= FPF_INVALID;
        a = Fmt<F>::quiet(a);
    }
    put<F>(r, Fmt<F>::setSign(a, NEG));
}

inline void wrapF32SNaN(pcFPOpContext *c, pcFPValue *r) {
    uint32_t a = (uint32_t)c->work[0].lo;
    if (fpIsSNaN<32>(a)) {
        c->libFlags |= FPF_INVALID;
        a |= FPBits<32>::QUIET;
    }
    *r = pcFPValue{a, 0};
}

enum BinOp { OP_ADD, OP_SUB, OP_MUL, OP_DIV };
template <Fm F, BinOp OP> void wrapArith(pcFPOpContext *c, pcFPValue *r) {
    V<F> a = arg<F>(c, 0), b = arg<F>(c, 1);
    using T = Fmt<F>;
    put<F>(r, OP == OP_ADD ? T::add(a, b) : OP == OP_SUB ? T::sub(a, b) : OP == OP_MUL ? T::mul(a, b) : T::div(a, b));
}

template <Fm F> void wrapSqrt(pcFPOpContext *c, pcFPValue *r) { put<F>(r, Fmt<F>::sqrt(arg<F>(c, 0))); }
template <Fm F> void wrapRecip(pcFPOpContext *c, pcFPValue *r) {
    put<F>(r, Fmt<F>::div(Fmt<F>::one(), arg<F>(c, 0)));
}
template <Fm F> void wrapRSqrt(pcFPOpContext *c, pcFPValue *r) {
    extFloat80_t root = extF80_sqrt(Fmt<F>::toExt(arg<F>(c, 0)));
    extFloat80_t q = extF80_div(Fmt<FM_F80>::one(), root);
    put<F>(r, Fmt<F>::fromExt(q));
}
template <Fm F> void wrapRoundToInt(pcFPOpContext *c, pcFPValue *r) {
    put<F>(r, Fmt<F>::roundToInt(arg<F>(c, 0)));
}

// Sine, cosine and base-2 logarithm run on the host x87 unit, all exceptions masked, extended
// precision, rounding toward zero; its status bits become the lane's flags.
enum X87Op { X87_SIN, X87_COS, X87_LOG2 };
template <X87Op OP> extFloat80_t x87Apply(extFloat80_t in, uint8_t *flags) {
    uint16_t cw = 0x0F3F, saved, sw;
    long double v = 0;
    memcpy(&v, &in, 10);
    __asm__ volatile("fnclex\n\tfnstcw %0\n\tfldcw %1" : "=m"(saved) : "m"(cw));
    if constexpr (OP == X87_SIN) {
        __asm__ volatile("fsin" : "+t"(v));
    } else if constexpr (OP == X87_COS) {
        __asm__ volatile("fcos" : "+t"(v));
    } else {
        __asm__ volatile("fld1\n\tfxch\n\tfyl2x" : "+t"(v) : : "st(1)");
    }
    __asm__ volatile("fnstsw %0\n\tfnclex\n\tfldcw %1" : "=m"(sw) : "m"(saved));
    *flags |= (uint8_t)(sw & 0x3F);
    extFloat80_t out;
    memcpy(&out, &v, 10);
    return out;
}
template <Fm F, X87Op OP> void wrapX87(pcFPOpContext *c, pcFPValue *r) {
    extFloat80_t e = x87Apply<OP>(Fmt<F>::toExt(arg<F>(c, 0)), &c->libFlags);
    put<F>(r, Fmt<F>::fromExt(e));
}

// NaN choice of minimum, maximum and scale.
template <Fm F> V<F> propagate(pcFPOpContext *c, V<F> a, V<F> b) {
    if constexpr (F == FM_F80) {
        return toExt(propagateNaN80x2(c->operands[0].type, &c->libFlags, fromExt(a), fromExt(b)));
    } else {
        return Fmt<F>::make(Fmt<F>::propagate(c->operands[0].type, &c->libFlags, a, b));
    }
}

// Minimum and maximum: equal operands (+0 and -0 included) give the second operand.
template <Fm F, bool MAX> void wrapMinMax(pcFPOpContext *c, pcFPValue *r) {
    V<F> a = arg<F>(c, 0), b = arg<F>(c, 1);
    bool le = MAX ? Fmt<F>::le(a, b) : Fmt<F>::le(b, a);
    if (softfloat_exceptionFlags & softfloat_flag_invalid) {
        softfloat_exceptionFlags = 0;
        put<F>(r, propagate<F>(c, a, b));
        return;
    }
    put<F>(r, le ? b : a);
}

// x * 2^n with at most two multiplications by exact powers of two, so that rounding, underflow
// and overflow happen once.
template <Fm F> V<F> pow2(int k) {
    using T = Fmt<F>;
    if constexpr (F == FM_F80) {
        return T::make(0x8000000000000000ull, (uint16_t)(k + T::BIAS));
    } else {
        return T::withExp(T::make(0), k + T::BIAS);
    }
}
template <Fm F> V<F> scaleMul(pcFPOpContext *c, V<F> x, int k) {
    using T = Fmt<F>;
    V<F> r = T::mul(x, pow2<F>(k));
    if (T::isZero(r)) {
        c->libFlags |= FPF_UNDERFLOW | FPF_INEXACT;
    } else if (T::isInf(r)) {
        c->libFlags |= FPF_INEXACT;
    }
    return r;
}
template <Fm F> V<F> scale(pcFPOpContext *c, V<F> x, int64_t n) {
    using T = Fmt<F>;
    const int64_t B = T::BIAS;
    int64_t e = T::expOf(x);
    if (n < 0) {
        if (e) {
            int64_t m = n > 1 - e ? n : 1 - e;
            x = T::withExp(x, (int)(e + m));
            int64_t rest = n - m;
            if (!rest) {
                return x;
            }
            return scaleMul<F>(c, x, (int)(rest < 1 - B ? 1 - B : rest));
        }
        return scaleMul<F>(c, x, (int)(n > 1 - B ? n : 1 - B));
    }
    if (!e) {
        int64_t k = n < B ? n : B;
        x = scaleMul<F>(c, x, (int)k);
        n -= k;
        e = T::expOf(x);
        if (!e) {
            return x; // still subnormal: nothing more to scale
        }
    }
    int64_t d = T::EMAX - e < n ? T::EMAX - e : n;
    x = T::withExp(x, (int)(e + d));
    int64_t rest = n - d;
    if (!rest) {
        return x;
    }
    return scaleMul<F>(c, x, (int)(rest > B ? B : rest));
}

template <Fm F, typename N> void wrapScaleI(pcFPOpContext *c, pcFPValue *r) {
    using T = Fmt<F>;
    V<F> x = arg<F>(c, 0);
    int64_t n = (N)c->work[1].lo;
    if (T::isNaN(x)) {
        if (T::isSNaN(x)) {
            c->libFlags |= FPF_INVALID;
        }
        put<F>(r, T::quiet(x));
    } else if (T::isInf(x) || T::isZero(x) || !n) {
        put<F>(r, x);
    } else {
        put<F>(r, scale<F>(c, x, n));
    }
}

template <Fm F> void wrapScaleF(pcFPOpContext *c, pcFPValue *r) {
    using T = Fmt<F>;
    V<F> x = arg<F>(c, 0), y = arg<F>(c, 1);
    if (T::isNaN(x) || T::isNaN(y)) {
        put<F>(r, propagate<F>(c, x, y));
        return;
    }
    bool yInf = T::isInf(y), ySign = T::sign(y);
    if ((yInf && !ySign && T::isZero(x)) || (yInf && ySign && T::isInf(x))) {
        c->libFlags |= FPF_INVALID;
        put<F>(r, T::defaultNaN());
        return;
    }
    if (!T::isInf(x) && !T::isZero(x) && !T::isZero(y)) {
        if (yInf) {
            // An infinite factor: an infinity or a zero with x's sign.
            if constexpr (F == FM_F80) {
                put<F>(r, ySign ? T::make(0, (uint16_t)(x.signExp & 0x8000))
                                : T::make(0x8000000000000000ull, (uint16_t)((x.signExp & 0x8000) | 0x7FFF)));
            } else {
                using U = typename FPBits<T::BITS>::U;
                U s = x.v & FPBits<T::BITS>::SIGN;
                put<F>(r, T::make(ySign ? s : (U)(s | FPBits<T::BITS>::EXP)));
            }
            return;
        }
        // The factor truncated toward zero; the library answers out-of-range values with the
        // most negative integer whatever their sign, so the bound follows y's sign instead.
        uint_fast8_t saved = softfloat_exceptionFlags;
        softfloat_exceptionFlags = 0;
        int32_t n = T::toI32Trunc(y);
        if (softfloat_exceptionFlags & softfloat_flag_invalid) {
            n = ySign ? INT32_MIN : INT32_MAX;
        }
        softfloat_exceptionFlags = saved;
        put<F>(r, scale<F>(c, x, n));
        return;
    }
    put<F>(r, x);
}

// Compare predicates: code 0-11 within the quiet or signalling group.
template <Fm F, bool SIGNALLING, int P> void wrapPredicate(pcFPOpContext *c, pcFPValue *r) {
    using T = Fmt<F>;
    V<F> a = arg<F>(c, 0), b = arg<F>(c, 1);
    bool holds = false;
    switch (P / 2) {
    case 0: holds = SIGNALLING ? T::eqS(a, b) : T::eq(a, b); break;
    case 1: holds = SIGNALLING ? T::lt(a, b) : T::ltQ(a, b); break;
    case 2: holds = SIGNALLING ? T::le(a, b) : T::leQ(a, b); break;
    case 3: holds = SIGNALLING ? T::lt(b, a) : T::ltQ(b, a); break;
    case 4: holds = SIGNALLING ? T::le(b, a) : T::leQ(b, a); break;
    default: {
        bool anyNaN = T::isNaN(a) || T::isNaN(b);
        if (SIGNALLING ? anyNaN : (T::isSNaN(a) || T::isSNaN(b))) {
            c->libFlags |= FPF_INVALID;
        }
        holds = !anyNaN;
    }
    }
    if (P & 1) {
        holds = !holds;
    }
    *r = pcFPValue{holds ? ~0ull : 0, 0};
}

// Three-way compare: 0 unordered, 1 equal, 2 less, 3 greater.
template <Fm F> void wrapCompare(pcFPOpContext *c, pcFPValue *r) {
    using T = Fmt<F>;
    V<F> a = arg<F>(c, 0), b = arg<F>(c, 1);
    bool eq = c->desc->quiet ? T::eq(a, b) : T::eqS(a, b);
    uint32_t rel;
    if (eq) {
        rel = 1;
    } else if (T::isNaN(a) || T::isNaN(b)) {
        rel = 0;
    } else {
        LibFlagsSaver keep;
        rel = T::ltQ(a, b) ? 2 : 3;
    }
    *r = pcFPValue{rel, 0};
}

// Multiply-add forms by ternary operation code.
enum TernOp { T_FMADD, T_FMSUB, T_FNMADD, T_FNMSUB, T_FMSUBR, T_FMADDH, T_FMSUBH, T_FMSUBRH };

// Fused: one library multiply-add with one rounding.
template <Fm F, TernOp OP> void wrapFused(pcFPOpContext *c, pcFPValue *r) {
    static constexpr uint8_t code[] = {0, 1, 3, 2, 2, 4, 5, 6};
    put<F>(r, Fmt<F>::mulAdd(arg<F>(c, 0), arg<F>(c, 1), arg<F>(c, 2), code[OP]));
}

// x87: separate extended multiply and add, each rounded.
template <Fm F, TernOp OP> void wrapX87MulAdd(pcFPOpContext *c, pcFPValue *r) {
    using E = Fmt<FM_F80>;
    extFloat80_t a = Fmt<F>::toExt(arg<F>(c, 0)), b = Fmt<F>::toExt(arg<F>(c, 1)),
                 cc = Fmt<F>::toExt(arg<F>(c, 2));
    constexpr TernOp op = OP == T_FMSUBR ? T_FNMSUB : OP;
    if (op == T_FNMADD || op == T_FNMSUB || op == T_FMSUBRH) {
        b = E::setSign(b, 1);
    }
    extFloat80_t p = extF80_mul(a, b);
    extFloat80_t s = (op == T_FMSUB || op == T_FNMADD || op == T_FMSUBH) ? extF80_sub(p, cc)
                                                                          : extF80_add(p, cc);
    if (op == T_FMADDH || op == T_FMSUBH || op == T_FMSUBRH) {
        s = extF80_mul(s, E::half());
    }
    put<F>(r, Fmt<F>::fromExt(s));
}

// Unfused: every step rounded to the format and passed through the step handler.
template <Fm F, TernOp OP> void wrapUnfused(pcFPOpContext *c, pcFPValue *r) {
    using T = Fmt<F>;
    V<F> a = arg<F>(c, 0), b = arg<F>(c, 1), cc = arg<F>(c, 2);
    auto step = [&](V<F> v, uint32_t more) { return T::make(T::unfused(c, v, more)); };
    V<F> t = step(T::mul(a, b), 1);
    V<F> s;
    switch (OP) {
    case T_FMADD: s = T::add(t, cc); break;
    case T_FMSUB: s = T::sub(t, cc); break;
    case T_FNMADD:
    case T_FNMSUB:
        s = OP == T_FNMADD ? T::add(t, cc) : T::sub(t, cc);
        if (!T::isNaN(s)) {
            s = T::setSign(s, 1);
        }
        break;
    case T_FMSUBR: s = T::sub(cc, t); break;
    default: {
        V<F> u = step(OP == T_FMADDH ? T::add(t, cc) : OP == T_FMSUBH ? T::sub(t, cc) : T::sub(cc, t), 1);
        s = T::mul(u, T::half());
    }
    }
    put<F>(r, step(s, 0));
}

// Model-defined conversion: the model's result callback supplies the value; operand record 1
// tells it the requested rounding.
inline void wrapUserCvt(pcFPOpContext *c, pcFPValue *r) {
    c->operands[1].type = FT_U32;
    c->operands[1].value[0] = c->desc->rounding;
    c->operands[1].value[1] = 0;
    *r = pcFPValue{0, 0};
}

} // namespace fpw
