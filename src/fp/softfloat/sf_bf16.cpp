// bfloat16 arithmetic and conversions to bfloat16. Values travel in their 32-bit form and are
// computed like single precision with the one final rounding done to eight significant bits.
#include "fp/softfloat/sf_ops.h"

using namespace softfloat_detail;

namespace {

// Keeps the sign, the exponent and the top seven fraction bits of a single-precision pattern. The
// quiet bit, bit 22, lies in the kept half, so cutting a quiet NaN leaves it a NaN.
uint32_t upperHalf(uint_fast32_t ui) { return uint32_t(ui) & 0xFFFF0000u; }

// The caller must have dealt with NaNs, since only zero and infinity are singled out before the
// value goes to TBF16::round.
template <class T>
uint32_t bf16FromUnp(const Unp &u) {
    if (u.cls == kZero) return u.sign ? 0x80000000u : 0;
    if (u.cls == kInf) return u.sign ? 0xFF800000u : 0x7F800000u;
    return uint32_t(TBF16::round(u.sign, Wide{u.exp, u.sig}));
}

}  // namespace

extern "C" {

// Expects the leading one of sig at bit 30, the seven fraction bits below it and 23 rounding bits
// at the bottom. The exponent passed is one less than the biased one, because the leading one is
// added into the exponent field at the end. For 1.0, sig 0x40000000 and exp 126 give 0x3F000000 +
// 0x800000 = 0x3F800000.
uint_fast32_t softfloat_roundPackToBF16(bool sign, int_fast16_t exp, uint_fast32_t sig) {
    const uint_fast8_t mode = softfloat_roundingMode;
    uint32_t m = uint32_t(sig);
    int32_t e = int32_t(exp);
    uint32_t inc = 0;
    // Half a unit for the nearest modes, just under a whole unit when rounding away from zero, and
    // nothing for truncation or round to odd.
    if (mode == softfloat_round_near_even || mode == softfloat_round_near_maxMag) inc = 0x400000;
    else if ((mode == softfloat_round_min && sign) || (mode == softfloat_round_max && !sign))
        inc = 0x7FFFFF;
    uint32_t r = m & 0x7FFFFF;
    uint32_t s = sign ? 0x80000000u : 0;
    // The unsigned compare sends negative exponents here along with those near overflow.
    if (uint32_t(e) > 252) {
        if (e < 0) {
            // At e == -1 a rounding carry into bit 31 reaches the smallest normal number, which is
            // not tiny when tininess is judged after rounding.
            bool tiny = softfloat_detectTininess == softfloat_tininess_beforeRounding || e < -1 ||
                        uint64_t(m) + inc < 0x80000000u;
            m = softfloat_shiftRightJam32(m, uint_fast16_t(-e));
            e = 0;
            // The shift moved new bits into the rounding part, so it is read again; underflow is
            // raised only if it is nonzero.
            r = m & 0x7FFFFF;
            if (tiny && r) softfloat_raiseFlags(softfloat_flag_underflow);
        } else if (e > 253 || uint64_t(m) + inc >= 0x80000000u) {
            softfloat_raiseFlags(softfloat_flag_overflow | softfloat_flag_inexact);
            // Modes with a zero increment stop at the largest finite value instead of infinity.
            return s | (inc ? 0x7F800000u : 0x7F7F0000u);
        }
    }
    uint32_t q = ((m + inc) >> 23) << 16;
    if (r) {
        softfloat_raiseFlags(softfloat_flag_inexact);
        // Round to odd records the lost bits in the lowest kept bit. On an exact tie the increment
        // has rounded up, and clearing that bit gives the even neighbour: 0x40400000 becomes 0x81,
        // then 0x80.
        if (mode == softfloat_round_odd) q |= 0x10000;
        else if (mode == softfloat_round_near_even && r == 0x400000) q &= ~uint32_t(0x10000);
    }
    // A zero significand must drop the exponent too, or it would come out as a power of two.
    return s | ((q ? uint32_t(e) << 23 : 0) + q);
}

uint_fast32_t softfloat_normRoundPackToBF16(bool sign, int_fast16_t exp, uint_fast32_t sig) {
    uint32_t m = uint32_t(sig);
    int d = int(softfloat_countLeadingZeros32(m)) - 1;
    int32_t e = int32_t(exp) - d;
    // A shift of 23 or more leaves the rounding bits empty, so the result is exact and is packed
    // directly. With sig 0x80 and exp 149, d is 23 and e is 126, which gives 0x3F800000.
    if (d >= 23 && uint32_t(e) <= 252) {
        return (sign ? 0x80000000u : 0) + (m ? uint32_t(e) << 23 : 0) + (m << (d - 7));
    }
    return softfloat_roundPackToBF16(sign, int_fast16_t(e), m << d);
}

uint_fast32_t softfloat_addMagsBF16(uint_fast32_t uiA, uint_fast32_t uiB) {
    // Flipping B when the signs differ makes them agree, so the magnitudes add.
    bool negB = ((uiA ^ uiB) >> 31) & 1;
    return uint32_t(addOp<TBF16>(uiA, uiB, negB));
}

uint_fast32_t softfloat_subMagsBF16(uint_fast32_t uiA, uint_fast32_t uiB) {
    // The opposite choice: B is flipped when the signs agree, so the magnitudes subtract.
    bool negB = !(((uiA ^ uiB) >> 31) & 1);
    return uint32_t(addOp<TBF16>(uiA, uiB, negB));
}

uint_fast32_t softfloat_mulAddBF16(uint_fast32_t uiA, uint_fast32_t uiB, uint_fast32_t uiC,
                                   uint_fast8_t op) {
    return uint32_t(mulAddOp<TBF16>(uiA, uiB, uiC, uint_fast8_t(op & 0xFF)));
}

bfloat16_t bf16_add(bfloat16_t a, bfloat16_t b) { return bfloat16_t{uint32_t(addOp<TBF16>(a.v, b.v, false))}; }
bfloat16_t bf16_sub(bfloat16_t a, bfloat16_t b) { return bfloat16_t{uint32_t(addOp<TBF16>(a.v, b.v, true))}; }
bfloat16_t bf16_mul(bfloat16_t a, bfloat16_t b) { return bfloat16_t{uint32_t(mulOp<TBF16>(a.v, b.v))}; }
bfloat16_t bf16_div(bfloat16_t a, bfloat16_t b) { return bfloat16_t{uint32_t(divOp<TBF16>(a.v, b.v))}; }
bfloat16_t bf16_sqrt(bfloat16_t a) { return bfloat16_t{uint32_t(sqrtOp<TBF16>(a.v))}; }
bfloat16_t bf16_mulAdd(bfloat16_t a, bfloat16_t b, bfloat16_t c, uint_fast8_t op) {
    return bfloat16_t{uint32_t(softfloat_mulAddBF16(a.v, b.v, c.v, op))};
}

// Half precision has eleven significant bits, so this conversion can round although the exponent
// range grows.
bfloat16_t f16_to_bf16(float16_t a) {
    Unp u = unpackF16(a.v);
    if (u.cls == kNaN) {
        commonNaN n;
        softfloat_f16UIToCommonNaN(a.v, &n);
        return bfloat16_t{upperHalf(softfloat_commonNaNToF32UI(&n))};
    }
    return bfloat16_t{bf16FromUnp<TBF16>(u)};
}
bfloat16_t f32_to_bf16(float32_t a) {
    Unp u = TF32::unpack(a.v);
    if (u.cls == kNaN) {
        commonNaN n;
        softfloat_f32UIToCommonNaN(a.v, &n);
        return bfloat16_t{upperHalf(softfloat_commonNaNToF32UI(&n))};
    }
    return bfloat16_t{bf16FromUnp<TBF16>(u)};
}
// Rounds straight from the double's significand; a detour through single precision would round
// twice.
bfloat16_t f64_to_bf16(float64_t a) {
    Unp u = TF64::unpack(a.v);
    if (u.cls == kNaN) {
        commonNaN n;
        softfloat_f64UIToCommonNaN(a.v, &n);
        return bfloat16_t{upperHalf(softfloat_commonNaNToF32UI(&n))};
    }
    return bfloat16_t{bf16FromUnp<TBF16>(u)};
}
bfloat16_t extF80_to_bf16(extFloat80_t a) {
    Unp u = unpackX80(a.signExp, a.signif);
    if (u.cls == kNaN) {
        commonNaN n;
        softfloat_extF80UIToCommonNaN(a.signExp, a.signif, &n);
        return bfloat16_t{upperHalf(softfloat_commonNaNToF32UI(&n))};
    }
    return bfloat16_t{bf16FromUnp<TBF16>(u)};
}
bfloat16_t extF80M_to_bf16(const extFloat80_t *aPtr) { return extF80_to_bf16(*aPtr); }

bfloat16_t i32_to_bf16(int32_t a) {
    // Widening before negating gives INT32_MIN the magnitude 2^31 without signed overflow.
    return bfloat16_t{uint32_t(fromIntOp<TBF16>(a < 0, a < 0 ? 0 - uint64_t(int64_t(a)) : uint64_t(a)))};
}
bfloat16_t i64_to_bf16(int64_t a) {
    return bfloat16_t{uint32_t(fromIntOp<TBF16>(a < 0, a < 0 ? 0 - uint64_t(a) : uint64_t(a)))};
}
bfloat16_t ui32_to_bf16(uint32_t a) { return bfloat16_t{uint32_t(fromIntOp<TBF16>(false, a))}; }
bfloat16_t ui64_to_bf16(uint64_t a) { return bfloat16_t{uint32_t(fromIntOp<TBF16>(false, a))}; }

}  // extern "C"
