// Per-thread state, bit-level primitives and the NaN conventions (8086-SSE) of the library.
#include "fp/softfloat/sf_generic.h"

extern "C" {

// Holds the thread-local controls and sticky flags that the rounding code reads and updates,
// together with bit helpers and the NaN rules. A new thread starts with the defaults below,
// whatever modes its creator had set. NaNs change format by way of commonNaN: a UIToCommonNaN
// function left-aligns the payload and reports signalling inputs, then a commonNaNTo function
// builds a quiet NaN in the target layout. Operations that stay in one format use the propagateNaN
// functions instead, which choose an operand, quiet it and raise invalid if either input was
// signalling.
thread_local uint_fast8_t softfloat_detectTininess = softfloat_tininess_afterRounding;
thread_local uint_fast8_t softfloat_roundingMode = softfloat_round_near_even;
thread_local uint_fast8_t softfloat_exceptionFlags = 0;
thread_local uint_fast8_t extF80_roundingPrecision = 80;
thread_local uint_fast8_t softfloat_ahp = 0;

// Flags only accumulate here. Code that needs a silent step has to save and restore
// softfloat_exceptionFlags around it, as roundToIntOp does.
void softfloat_raiseFlags(uint_fast8_t flags) { softfloat_exceptionFlags |= flags; }

// ---- Primitives ----

uint_fast8_t softfloat_countLeadingZeros16(uint16_t a) { return a ? __builtin_clz(a) - 16 : 16; }
// The builtin is undefined for zero, so zero is answered separately with the full width.
uint_fast8_t softfloat_countLeadingZeros32(uint32_t a) { return a ? __builtin_clz(a) : 32; }
uint_fast8_t softfloat_countLeadingZeros64(uint64_t a) { return a ? __builtin_clzll(a) : 64; }

// Bits shifted out are ORed into bit 0, so later rounding still sees that the value was inexact:
// 20 shifted by 3 is 2 with a remainder, giving 3. From 31 up the result can only be 0 or 1, and
// distance 0 must return early because a left shift by 32 is undefined.
uint32_t softfloat_shiftRightJam32(uint32_t a, uint_fast16_t dist) {
    if (dist >= 31) return a != 0;
    if (!dist) return a;
    return (a >> dist) | ((a << (32 - dist)) != 0);
}

uint64_t softfloat_shiftRightJam64(uint64_t a, uint_fast32_t dist) {
    if (dist >= 63) return a != 0;
    if (!dist) return a;
    return (a >> dist) | ((a << (64 - dist)) != 0);
}

// Expects bit 31 of a to be set. For a = 0x80000000 the quotient is 0xFFFFFFFF; a numerator of
// 2^63 would give 2^32 and wrap to 0.
uint32_t softfloat_approxRecip32_1(uint32_t a) {
    // Exact floor of (2^63 - 1) / a: below the true reciprocal by less than one unit.
    return uint32_t((UINT64_C(0x7FFFFFFFFFFFFFFF)) / a);
}

// Digit-by-digit floor square root, one result bit per power of four. For n = 10, bit starts at 4,
// res becomes 4 and n 6; then bit is 1, 6 >= 5 holds, and res ends as 3. Zero runs bit down to 0
// and returns 0.
static uint64_t isqrt64(uint64_t n) {
    uint64_t res = 0, bit = UINT64_C(1) << 62;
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

uint32_t softfloat_approxRecipSqrt32_1(unsigned int oddExpA, uint32_t a) {
    // 2^32 / sqrt(x) with x = a / 2^31 (odd) or a / 2^30 (even), i.e. sqrt(2^95 / a) or
    // sqrt(2^94 / a); both floors keep the result at or below the true value.
    unsigned __int128 num = (unsigned __int128)1 << ((oddExpA & 1) ? 95 : 94);
    unsigned __int128 q = num / a;
    // With bit 31 of a set, q needs more than 64 bits only for an odd exponent and a = 0x80000000,
    // where it is 2^64. Its root 2^32 does not fit the result, so the next line saturates it.
    uint64_t r = q >> 64 ? (UINT64_C(1) << 32) : isqrt64(uint64_t(q));
    return r > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(r);
}

// Moves the leading one of a nonzero subnormal fraction to the implicit-bit position, bit 10 here,
// and lowers the biased exponent to match. For sig = 1 the shift is 10, giving sig 0x400 and
// exponent -9.
struct exp8_sig16 softfloat_normSubnormalF16Sig(uint_fast16_t sig) {
    int shift = softfloat_countLeadingZeros16(uint16_t(sig)) - 5;
    return exp8_sig16{int_fast8_t(1 - shift), uint_fast16_t(sig << shift)};
}
struct exp16_sig32 softfloat_normSubnormalF32Sig(uint_fast32_t sig) {
    int shift = softfloat_countLeadingZeros32(uint32_t(sig)) - 8;
    return exp16_sig32{int_fast16_t(1 - shift), uint_fast32_t(sig << shift)};
}
struct exp16_sig64 softfloat_normSubnormalF64Sig(uint_fast64_t sig) {
    int shift = softfloat_countLeadingZeros64(sig) - 11;
    return exp16_sig64{int_fast16_t(1 - shift), uint_fast64_t(sig << shift)};
}
// The leading one goes to the explicit integer bit 63, and the exponent is plain -shift, without
// the 1 the narrower versions add. sig must be nonzero, as zero would ask for a shift by 64.
struct exp32_sig64 softfloat_normSubnormalExtF80Sig(uint64_t sig) {
    int shift = softfloat_countLeadingZeros64(sig);
    return exp32_sig64{-shift, sig << shift};
}

// ---- NaNs ----

bool softfloat_isSigNaNF16UI(uint_fast16_t ui) {
    // The mask spans the exponent and the quiet bit, so equality means exponent all ones and quiet
    // bit clear. The second test excludes infinity: 0x7C01 is signalling, 0x7C00 is infinity and
    // 0x7E00 is quiet.
    return (ui & 0x7E00) == 0x7C00 && (ui & 0x01FF);
}
bool softfloat_isSigNaNF32UI(uint_fast32_t ui) {
    return (ui & 0x7FC00000) == 0x7F800000 && (ui & 0x003FFFFF);
}
bool softfloat_isSigNaNF64UI(uint_fast64_t ui) {
    return (ui & UINT64_C(0x7FF8000000000000)) == UINT64_C(0x7FF0000000000000) &&
           (ui & UINT64_C(0x0007FFFFFFFFFFFF));
}
bool softfloat_isSigNaNExtF80UI(uint_fast16_t ui64, uint_fast64_t ui0) {
    // Bit 62 is the quiet bit. The integer bit 63 is not examined.
    return (ui64 & 0x7FFF) == 0x7FFF && !(ui0 & UINT64_C(0x4000000000000000)) &&
           (ui0 & UINT64_C(0x3FFFFFFFFFFFFFFF));
}

bool f16_isSignalingNaN(float16_t a) { return softfloat_isSigNaNF16UI(a.v); }
bool f32_isSignalingNaN(float32_t a) { return softfloat_isSigNaNF32UI(a.v); }
bool f64_isSignalingNaN(float64_t a) { return softfloat_isSigNaNF64UI(a.v); }
bool extF80_isSignalingNaN(extFloat80_t a) { return softfloat_isSigNaNExtF80UI(a.signExp, a.signif); }
bool extF80M_isSignalingNaN(const extFloat80_t *aPtr) { return extF80_isSignalingNaN(*aPtr); }

void softfloat_f16UIToCommonNaN(uint_fast16_t uiA, struct commonNaN *zPtr) {
    if (softfloat_isSigNaNF16UI(uiA)) softfloat_raiseFlags(softfloat_flag_invalid);
    zPtr->sign = (uiA >> 15) & 1;
    // The shift pushes out sign and exponent and leaves the quiet bit at bit 63, the alignment
    // shared by all formats. 0x7E01 becomes 0x8040000000000000, which converts to single precision
    // as 0x7FC02000.
    zPtr->v64 = uint64_t(uiA) << 54;
    zPtr->v0 = 0;
}
void softfloat_f32UIToCommonNaN(uint_fast32_t uiA, struct commonNaN *zPtr) {
    if (softfloat_isSigNaNF32UI(uiA)) softfloat_raiseFlags(softfloat_flag_invalid);
    zPtr->sign = (uiA >> 31) & 1;
    zPtr->v64 = uint64_t(uiA) << 41;
    zPtr->v0 = 0;
}
void softfloat_f64UIToCommonNaN(uint_fast64_t uiA, struct commonNaN *zPtr) {
    if (softfloat_isSigNaNF64UI(uiA)) softfloat_raiseFlags(softfloat_flag_invalid);
    zPtr->sign = (uiA >> 63) & 1;
    zPtr->v64 = uiA << 12;
    zPtr->v0 = 0;
}
void softfloat_extF80UIToCommonNaN(uint_fast16_t uiA64, uint_fast64_t uiA0,
                                   struct commonNaN *zPtr) {
    if (softfloat_isSigNaNExtF80UI(uiA64, uiA0)) softfloat_raiseFlags(softfloat_flag_invalid);
    zPtr->sign = (uiA64 >> 15) & 1;
    // Drops the explicit integer bit so that the quiet bit lands at bit 63 here too.
    zPtr->v64 = uiA0 << 1;
    zPtr->v0 = 0;
}

uint_fast16_t softfloat_commonNaNToF16UI(const struct commonNaN *aPtr) {
    // Narrowing discards low payload bits. Forcing the quiet bit keeps the fraction nonzero, so
    // the result cannot turn into infinity.
    return uint_fast16_t((aPtr->sign ? 0x8000 : 0) | 0x7E00 | (aPtr->v64 >> 54));
}
uint_fast32_t softfloat_commonNaNToF32UI(const struct commonNaN *aPtr) {
    return (aPtr->sign ? 0x80000000u : 0) | 0x7FC00000u | uint32_t(aPtr->v64 >> 41);
}
uint_fast64_t softfloat_commonNaNToF64UI(const struct commonNaN *aPtr) {
    return (uint64_t(aPtr->sign) << 63) | UINT64_C(0x7FF8000000000000) | (aPtr->v64 >> 12);
}
extFloat80_t softfloat_commonNaNToExtF80(const struct commonNaN *aPtr) {
    extFloat80_t z;
    z.signExp = uint16_t((aPtr->sign ? 0x8000 : 0) | 0x7FFF);
    z.signif = UINT64_C(0xC000000000000000) | (aPtr->v64 >> 1);
    return z;
}

static bool isNaNF16UI(uint_fast16_t ui) { return (ui & 0x7C00) == 0x7C00 && (ui & 0x03FF); }
static bool isNaNF32UI(uint_fast32_t ui) {
    return (ui & 0x7F800000) == 0x7F800000 && (ui & 0x007FFFFF);
}
static bool isNaNF64UI(uint_fast64_t ui) {
    return (ui & UINT64_C(0x7FF0000000000000)) == UINT64_C(0x7FF0000000000000) &&
           (ui & UINT64_C(0x000FFFFFFFFFFFFF));
}
static bool isNaNExtF80UI(uint_fast16_t ui64, uint_fast64_t ui0) {
    return (ui64 & 0x7FFF) == 0x7FFF && (ui0 & UINT64_C(0x7FFFFFFFFFFFFFFF));
}

// Operand a wins whenever it is a NaN, even if only b is signalling. Otherwise b is taken without
// a check, so at least one operand must be a NaN; callers with a single NaN pass 0 for the other.
uint_fast16_t softfloat_propagateNaNF16UI(uint_fast16_t uiA, uint_fast16_t uiB) {
    if (softfloat_isSigNaNF16UI(uiA) || softfloat_isSigNaNF16UI(uiB))
        softfloat_raiseFlags(softfloat_flag_invalid);
    return uint_fast16_t((isNaNF16UI(uiA) ? uiA : uiB) | 0x0200);
}
uint_fast32_t softfloat_propagateNaNF32UI(uint_fast32_t uiA, uint_fast32_t uiB) {
    if (softfloat_isSigNaNF32UI(uiA) || softfloat_isSigNaNF32UI(uiB))
        softfloat_raiseFlags(softfloat_flag_invalid);
    return (isNaNF32UI(uiA) ? uiA : uiB) | 0x00400000;
}
uint_fast64_t softfloat_propagateNaNF64UI(uint_fast64_t uiA, uint_fast64_t uiB) {
    if (softfloat_isSigNaNF64UI(uiA) || softfloat_isSigNaNF64UI(uiB))
        softfloat_raiseFlags(softfloat_flag_invalid);
    return (isNaNF64UI(uiA) ? uiA : uiB) | UINT64_C(0x0008000000000000);
}

extFloat80_t softfloat_propagateNaNExtF80UI(uint_fast16_t uiA64, uint_fast64_t uiA0,
                                            uint_fast16_t uiB64, uint_fast64_t uiB0) {
    bool sigA = softfloat_isSigNaNExtF80UI(uiA64, uiA0);
    bool sigB = softfloat_isSigNaNExtF80UI(uiB64, uiB0);
    bool nanA = isNaNExtF80UI(uiA64, uiA0), nanB = isNaNExtF80UI(uiB64, uiB0);
    bool pickA;
    if (sigA || sigB) softfloat_raiseFlags(softfloat_flag_invalid);
    if (!nanB) {
        pickA = true;
    } else if (!nanA) {
        pickA = false;
    } else if (sigA != sigB) {
        // Unlike the narrower formats, a signalling a loses to a quiet b here.
        pickA = sigB;  // the quiet one
    } else {
        // Same kind: the larger significand; on a tie the positive one, else b.
        uint64_t magA = (uiA0 & UINT64_C(0x7FFFFFFFFFFFFFFF)) | UINT64_C(0x4000000000000000);
        uint64_t magB = (uiB0 & UINT64_C(0x7FFFFFFFFFFFFFFF)) | UINT64_C(0x4000000000000000);
        if (magA != magB) pickA = magA > magB;
        else pickA = (uiA64 & 0x8000) < (uiB64 & 0x8000);
    }
    extFloat80_t z;
    z.signExp = uint16_t(pickA ? uiA64 : uiB64);
    // Sets the integer bit as well as the quiet bit, whichever operand was chosen.
    z.signif = (pickA ? uiA0 : uiB0) | UINT64_C(0xC000000000000000);
    return z;
}

}  // extern "C"
