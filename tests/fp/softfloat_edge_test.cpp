// Fixed cases of the soft-float library: the system's encodings and 8086-SSE conventions (default
// NaNs, NaN choice, integer overflow values), the multiply-add codes, the alternative half
// precision, bfloat16 and its rounding internals, the support routines, and per-thread state.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <thread>

#include "fp/softfloat/softfloat_internals.h"
#include "fp/softfloat_ref.h"

namespace {

// Checks the soft-float routines against fixed bit patterns and, for rounding and reciprocals,
// against a second computation over random inputs with fixed seeds. The library takes its rounding
// mode, tininess rule and half format from per-thread globals and accumulates exception flags in
// another. A State sets them for a scope, and its destructor puts back zeros rather than the
// earlier values. Within a scope flags pile up, so a test clears them by hand wherever the next
// check must cover just the calls after it.
struct State {
    State(int mode, int tininess = 0, bool ahp = false) {
        softfloat_roundingMode = uint_fast8_t(mode);
        softfloat_detectTininess = uint_fast8_t(tininess);
        softfloat_ahp = ahp;
        softfloat_exceptionFlags = 0;
    }
    ~State() {
        softfloat_roundingMode = 0;
        softfloat_detectTininess = 0;
        softfloat_ahp = 0;
        softfloat_exceptionFlags = 0;
    }
};

// Builds a value from raw bits. It also serves bfloat16, whose 16 bits are carried in the upper
// half of a single: 0x3F81 is written 0x3F810000.
float32_t F(uint32_t v) { return float32_t{v}; }
uint8_t flags() { return uint8_t(softfloat_exceptionFlags); }

TEST(SoftfloatEdge, EncodingsAndInitialState) {
    // A new thread shows the initial values, whatever earlier tests did to the globals of this
    // one.
    std::thread([] {
        EXPECT_EQ(softfloat_roundingMode, 0u);
        EXPECT_EQ(softfloat_detectTininess, 0u);  // after rounding
        EXPECT_EQ(softfloat_exceptionFlags, 0u);
        EXPECT_EQ(extF80_roundingPrecision, 80u);
        EXPECT_EQ(softfloat_ahp, 0u);
    }).join();
    // The tests pass these modes as plain numbers, so the values matter: State(5) means rounding
    // to odd.
    EXPECT_EQ(softfloat_round_min, 1);
    EXPECT_EQ(softfloat_round_max, 2);
    EXPECT_EQ(softfloat_round_minMag, 3);
    EXPECT_EQ(softfloat_round_near_maxMag, 4);
    EXPECT_EQ(softfloat_round_odd, 5);
    EXPECT_EQ(softfloat_flag_infinite, 0x04);
    EXPECT_EQ(softfloat_tininess_beforeRounding, 1);
}

TEST(SoftfloatEdge, StateIsPerThread) {
    State s(3);
    softfloat_raiseFlags(softfloat_flag_inexact);
    std::thread([] {
        EXPECT_EQ(softfloat_roundingMode, 0u);
        EXPECT_EQ(softfloat_exceptionFlags, 0u);
        softfloat_roundingMode = 2;
        // 1 / 0 raises the divide-by-zero flag in this thread alone.
        f32_div(F(0x3F800000), F(0));
        EXPECT_EQ(softfloat_exceptionFlags, softfloat_flag_infinite);
    }).join();
    // The other thread wrote both the mode and the flags; neither write may show here.
    EXPECT_EQ(softfloat_roundingMode, 3u);
    EXPECT_EQ(softfloat_exceptionFlags, softfloat_flag_inexact);
}

TEST(SoftfloatEdge, DefaultNaNsOfInvalidOperations) {
    State s(0);
    // Infinity minus infinity. The default NaN has the sign and the quiet bit set and no payload,
    // in each format below.
    EXPECT_EQ(f16_add(float16_t{0x7C00}, float16_t{0xFC00}).v, 0xFE00);
    EXPECT_EQ(f32_mul(F(0x7F800000), F(0)).v, 0xFFC00000u);
    EXPECT_EQ(f64_div(float64_t{0}, float64_t{0}).v, 0xFFF8000000000000ull);
    extFloat80_t z = extF80_sqrt(extFloat80_t{0x8000000000000000ull, 0xBFFF});  // sqrt(-1)
    EXPECT_EQ(z.signExp, 0xFFFF);
    EXPECT_EQ(z.signif, 0xC000000000000000ull);
    EXPECT_EQ(bf16_sqrt(F(0xBF800000)).v, 0xFFC00000u);
    // Gathered over all five calls: invalid and nothing else.
    EXPECT_EQ(flags(), softfloat_flag_invalid);
}

TEST(SoftfloatEdge, NaNChoiceIsTheFirstNaNOperandQuieted) {
    State s(0);
    // IEEE formats: the first NaN operand wins, quieted with its payload; a signalling one raises
    // invalid wherever it is.
    EXPECT_EQ(f32_add(F(0x7FC00001), F(0x7F800002)).v, 0x7FC00001u);
    EXPECT_EQ(flags(), softfloat_flag_invalid);
    softfloat_exceptionFlags = 0;
    // The number in front does not matter: the NaN is returned with its sign and payload, and
    // setting 0x00400000 turns 0xFF800005 into 0xFFC00005.
    EXPECT_EQ(f32_mul(F(0x3F800000), F(0xFF800005)).v, 0xFFC00005u);
    EXPECT_EQ(flags(), softfloat_flag_invalid);
    softfloat_exceptionFlags = 0;
    // Here the signalling NaN comes first, so it is the one returned, quieted, although the second
    // is already quiet.
    EXPECT_EQ(f64_sub(float64_t{0x7FF0000000000001ull}, float64_t{0x7FF8000000000002ull}).v,
              0x7FF8000000000001ull);
    EXPECT_EQ(f16_div(float16_t{0x7E01}, float16_t{0x3C00}).v, 0x7E01);
    // 80-bit: a quiet NaN beats a signalling one; two of a kind give the larger significand.
    softfloat_exceptionFlags = 0;
    extFloat80_t snanBig{0xBFFFFFFFFFFFFFFFull, 0x7FFF}, qnanSmall{0xC000000000000001ull, 0xFFFF};
    // snanBig has the larger significand and still loses because it is signalling, yet it raises
    // invalid.
    extFloat80_t z = extF80_add(snanBig, qnanSmall);
    EXPECT_EQ(z.signExp, 0xFFFF);
    EXPECT_EQ(z.signif, 0xC000000000000001ull);
    EXPECT_EQ(flags(), softfloat_flag_invalid);
    // Both are quiet, so the larger significand decides, and the result takes the sign of that
    // operand.
    z = extF80_mul(extFloat80_t{0xC000000000000001ull, 0x7FFF}, extFloat80_t{0xC000000000000002ull, 0xFFFF});
    EXPECT_EQ(z.signif, 0xC000000000000002ull);
    EXPECT_EQ(z.signExp, 0xFFFF);
}

TEST(SoftfloatEdge, CommonNaNConversionsKeepSignAndPayload) {
    State s(0);
    // 0x212345 is the fraction of the source. It moves up by 52 - 23 = 29 bits so that it stays at
    // the top of the wider fraction, and the quiet bit is added.
    EXPECT_EQ(f32_to_f64(F(0xFFA12345)).v, 0xFFF8000000000000ull | (uint64_t(0x212345) << 29));
    EXPECT_EQ(flags(), softfloat_flag_invalid);
    softfloat_exceptionFlags = 0;
    EXPECT_EQ(f64_to_f32(float64_t{0x7FF8000000000000ull | (uint64_t(0x1234) << 29)}).v, 0x7FC01234u);
    EXPECT_EQ(flags(), 0);
    // The fraction 0x40A000 shifted right by 23 - 10 = 13 is 0x205: the quiet bit and payload 5.
    EXPECT_EQ(f32_to_f16(F(0xFFC0A000)).v, 0xFE05);
    // 0x7D55 is signalling with payload 0x155. Payloads are aligned at the top, so it moves by 63
    // - 10 = 53 bits here and ends 52 - 10 = 42 bits up in the double.
    extFloat80_t x = f16_to_extF80(float16_t{0x7D55});
    EXPECT_EQ(x.signExp, 0x7FFF);
    EXPECT_EQ(x.signif, 0xC000000000000000ull | (uint64_t(0x155) << 53));
    EXPECT_EQ(extF80_to_f64(x).v, 0x7FF8000000000000ull | (uint64_t(0x155) << 42));
    // Seven fraction bits survive. 0xFF81 becomes 0xFFC1 by quieting, and the low half 0x2345 is
    // dropped.
    EXPECT_EQ(f32_to_bf16(F(0xFF812345)).v, 0xFFC10000u);
}

TEST(SoftfloatEdge, IntegerConversionOverflowValues) {
    State s(0);
    struct Case {
        int_fast64_t got;
        int_fast64_t want;
        uint8_t flags;
    };
    // Clears the flags before the call, so the returned pair describes this conversion alone.
    // Values are widened to a signed 64-bit integer, which is why unsigned results are cast back
    // before they are compared.
    auto run = [](auto fn) {
        softfloat_exceptionFlags = 0;
        int_fast64_t v = int_fast64_t(fn());
        return std::pair<int_fast64_t, uint8_t>(v, uint8_t(softfloat_exceptionFlags));
    };
    // A NaN and a positive overflow both give INT32_MIN, not the nearest limit.
    auto [v1, f1] = run([] { return f32_to_i32(F(0x7FC00000), 0, true); });
    EXPECT_EQ(v1, INT32_MIN);
    EXPECT_EQ(f1, softfloat_flag_invalid);
    auto [v2, f2] = run([] { return f32_to_i32(F(0x4F32D05E), 0, true); });  // 3e9
    EXPECT_EQ(v2, INT32_MIN);
    EXPECT_EQ(f2, softfloat_flag_invalid);
    // For unsigned results the overflow value is all ones, for negative input as well.
    auto [v3, f3] = run([] { return f32_to_ui32(F(0xBF800000), 0, true); });  // -1
    EXPECT_EQ(uint32_t(v3), 0xFFFFFFFFu);
    EXPECT_EQ(f3, softfloat_flag_invalid);
    // The range is judged after rounding, so this negative input is inexact and not invalid.
    auto [v4, f4] = run([] { return f32_to_ui32(F(0xBECCCCCD), 0, true); });  // -0.4 rounds to 0
    EXPECT_EQ(v4, 0);
    EXPECT_EQ(f4, softfloat_flag_inexact);
    auto [v5, f5] = run([] { return f64_to_i64(float64_t{0x43E0000000000000ull}, 3, true); });  // 2^63
    EXPECT_EQ(v5, INT64_MIN);
    EXPECT_EQ(f5, softfloat_flag_invalid);
    auto [v6, f6] = run([] { return f64_to_ui64(float64_t{0xFFF0000000000000ull}, 3, true); });
    EXPECT_EQ(uint64_t(v6), ~uint64_t(0));
    EXPECT_EQ(f6, softfloat_flag_invalid);
    // Truncation toward zero gives -2^31, which still fits, so the flag is inexact and the value
    // is a true result, though it equals the overflow value.
    auto [v7, f7] = run([] { return f64_to_i32(float64_t{0xC1E0000000033333ull}, 3, true); });  // -2^31 - 0.1
    EXPECT_EQ(v7, INT32_MIN);
    EXPECT_EQ(f7, softfloat_flag_inexact);
    // 0.75 lies between 0 and 1, and rounding to odd takes the 1. The false argument keeps inexact
    // from being raised.
    auto [v8, f8] = run([] { return f64_to_i32(float64_t{0x3FE8000000000000ull}, 5, false); });  // 0.75, odd
    EXPECT_EQ(v8, 1);
    EXPECT_EQ(f8, 0);
    // The significand 1.5 with exponent 1 is exactly 3, so the rounding mode has no effect.
    auto [v9, f9] = run([] { return extF80_to_i32(extFloat80_t{0xC000000000000000ull, 0x4000}, 4, true); });  // 3
    EXPECT_EQ(v9, 3);
    EXPECT_EQ(f9, 0);
    auto [v10, f10] = run([] { return f16_to_i32(float16_t{0x4100}, 4, true); });  // 2.5 ties away
    EXPECT_EQ(v10, 3);
    EXPECT_EQ(f10, softfloat_flag_inexact);
}

TEST(SoftfloatEdge, RoundToIntOddAndTiesAway) {
    State s(0);
    EXPECT_EQ(f32_roundToInt(F(0x40200000), 4, true).v, 0x40400000u);  // 2.5 -> 3
    EXPECT_EQ(f32_roundToInt(F(0x40200000), 0, true).v, 0x40000000u);  // 2.5 -> 2
    EXPECT_EQ(f32_roundToInt(F(0x40200000), 5, true).v, 0x40400000u);  // 2.5 -> 3 (odd)
    // Rounding to odd picks the odd neighbour in either direction: 3.5 goes down to 3, and -0.25
    // goes outward to -1.
    EXPECT_EQ(f32_roundToInt(F(0x40600000), 5, true).v, 0x40400000u);  // 3.5 -> 3 (odd)
    EXPECT_EQ(f32_roundToInt(F(0xBE800000), 5, true).v, 0xBF800000u);  // -0.25 -> -1 (odd)
    EXPECT_EQ(f32_roundToInt(F(0xBE800000), 0, true).v, 0x80000000u);  // -0.25 -> -0
    EXPECT_EQ(flags(), softfloat_flag_inexact);
    softfloat_exceptionFlags = 0;
    // Mode 2 rounds up, so 1.5 becomes 2.
    EXPECT_EQ(f64_roundToInt(float64_t{0x3FF8000000000000ull}, 2, false).v, 0x4000000000000000ull);
    EXPECT_EQ(flags(), 0);  // not exact: no inexact
}

TEST(SoftfloatEdge, MulAddOperationCodes) {
    State s(0);
    const uint32_t one = 0x3F800000, two = 0x40000000, three = 0x40400000;
    EXPECT_EQ(f32_mulAdd(F(three), F(one), F(one), 0).v, 0x40800000u);  // 4
    EXPECT_EQ(f32_mulAdd(F(three), F(one), F(one), 1).v, two);          // 3 - 1
    EXPECT_EQ(f32_mulAdd(F(three), F(one), F(one), 2).v, 0xC0000000u);  // -3 + 1
    EXPECT_EQ(f32_mulAdd(F(three), F(one), F(one), 3).v, 0xC0800000u);  // -3 - 1
    EXPECT_EQ(f32_mulAdd(F(three), F(one), F(one), 4).v, two);          // (3 + 1) / 2
    EXPECT_EQ(f32_mulAdd(F(three), F(one), F(one), 5).v, one);          // (3 - 1) / 2
    EXPECT_EQ(f32_mulAdd(F(three), F(one), F(one), 6).v, 0xBF800000u);  // (1 - 3) / 2
    // All results are small whole numbers, halved or not, so nothing was rounded.
    EXPECT_EQ(flags(), 0);
    // Halving happens before the one rounding: the smallest subnormal times 1 plus 0, halved,
    // is a tie at zero.
    EXPECT_EQ(f32_mulAdd(F(1), F(one), F(0), 4).v, 0u);
    // The halved value is 2^-150, midway between 0 and the smallest subnormal 2^-149; the even
    // choice is 0, which loses the value and so raises both flags.
    EXPECT_EQ(flags(), softfloat_flag_underflow | softfloat_flag_inexact);
    softfloat_exceptionFlags = 0;
    // A zero product with a zero addend of the other sign: +0, or -0 rounding down.
    EXPECT_EQ(f64_mulAdd(float64_t{0}, float64_t{0x3FF0000000000000ull}, float64_t{0x8000000000000000ull}, 0).v, 0u);
    // The product's negation inverts b first, also for a NaN b.
    EXPECT_EQ(f32_mulAdd(F(one), F(0x7FA00000), F(one), 2).v, 0xFFE00000u);
    // 0x7FA00000 is signalling. Flipping its sign gives 0xFFA00000 and quieting that gives
    // 0xFFE00000.
    EXPECT_EQ(flags(), softfloat_flag_invalid);
    softfloat_exceptionFlags = 0;
    // Infinity times zero is invalid even with a quiet NaN addend, and gives the default NaN.
    EXPECT_EQ(f32_mulAdd(F(0x7F800000), F(0), F(0x7FC00001), 0).v, 0xFFC00000u);
    EXPECT_EQ(flags(), softfloat_flag_invalid);
    // Overrides the mode of s for the rest of the block. 1 * 1 - 1 is an exact zero, and its sign
    // depends on this mode.
    State down(1);
    EXPECT_EQ(f32_mulAdd(F(one), F(one), F(0xBF800000), 0).v, 0x80000000u);  // exact zero rounding down
}

TEST(SoftfloatEdge, AlternativeHalfPrecision) {
    {
        // With the alternative format on, exponent field 31 holds numbers: 0x7C00 is 2^16, 0x7E00
        // is 1.5 * 2^16, and 0xFFFF is -(2 - 2^-10) * 2^16 = -131008.
        State s(0, 0, true);
        EXPECT_EQ(f16_to_f32(float16_t{0x7C00}).v, 0x47800000u);  // 65536
        EXPECT_EQ(f16_to_f32(float16_t{0x7E00}).v, 0x47C00000u);  // 98304
        EXPECT_EQ(f16_to_f64(float16_t{0xFFFF}).v, 0xC0FFFC0000000000ull);  // -131008
        EXPECT_EQ(f16_to_bf16(float16_t{0x7C00}).v, 0x47800000u);
        EXPECT_EQ(flags(), 0);
        // Infinity and numbers that are too large both saturate to the largest magnitude of their
        // sign. This raises invalid, not overflow with inexact as in the IEEE format.
        EXPECT_EQ(f32_to_f16(F(0x7F800000)).v, 0x7FFF);
        EXPECT_EQ(flags(), softfloat_flag_invalid);
        softfloat_exceptionFlags = 0;
        EXPECT_EQ(f64_to_f16(float64_t{0xC12E848000000000ull}).v, 0xFFFF);  // -1e6
        EXPECT_EQ(flags(), softfloat_flag_invalid);
        softfloat_exceptionFlags = 0;
        EXPECT_EQ(f32_to_f16(F(0xFFC00001)).v, 0x8000);  // NaN -> zero of its sign
        EXPECT_EQ(flags(), softfloat_flag_invalid);
        softfloat_exceptionFlags = 0;
        // The largest number converts exactly to the same bits a saturated value has, so the clear
        // flags are what show the difference.
        EXPECT_EQ(f32_to_f16(F(0x47FFE000)).v, 0x7FFF);  // 131008 exactly
        EXPECT_EQ(f32_to_f16(F(0x47800000)).v, 0x7C00);  // 65536
        EXPECT_EQ(flags(), 0);
    }
    // Back to the IEEE format: 0x7C00 is infinity again, and 65536 is beyond the largest half,
    // 65504.
    State s(0);
    EXPECT_EQ(f16_to_f32(float16_t{0x7C00}).v, 0x7F800000u);
    EXPECT_EQ(f32_to_f16(F(0x47800000)).v, 0x7C00);
    EXPECT_EQ(flags(), softfloat_flag_overflow | softfloat_flag_inexact);
}

TEST(SoftfloatEdge, BFloat16Cases) {
    {
        State s(0);
        EXPECT_EQ(bf16_add(F(0x3F800000), F(0x3B800000)).v, 0x3F800000u);  // tie to even
        EXPECT_EQ(bf16_sub(F(0x40400000), F(0x40400000)).v, 0u);
        // Twice the largest finite bfloat16 overflows to infinity.
        EXPECT_EQ(bf16_mul(F(0x7F7F0000), F(0x40000000)).v, 0x7F800000u);
        EXPECT_EQ(f32_to_bf16(F(0x3F808000)).v, 0x3F800000u);
        softfloat_exceptionFlags = 0;
        // 257 needs nine significant bits, so it rounds to 256. 255 below needs exactly eight and
        // stays exact, as does the power of two INT32_MIN.
        EXPECT_EQ(i32_to_bf16(257).v, 0x43800000u);
        EXPECT_EQ(flags(), softfloat_flag_inexact);
        softfloat_exceptionFlags = 0;
        EXPECT_EQ(i64_to_bf16(255).v, 0x437F0000u);
        EXPECT_EQ(i32_to_bf16(INT32_MIN).v, 0xCF000000u);
        EXPECT_EQ(flags(), 0);
        EXPECT_EQ(bf16_mulAdd(F(0x40400000), F(0x3F800000), F(0x3F800000), 4).v, 0x40000000u);
        EXPECT_EQ(bf16_mulAdd(F(0), F(0x40A00000), F(0x40400000), 4).v, 0x3FC00000u);  // c * 0.5
        // The square root of -0 is -0 and raises nothing, unlike that of other negative values.
        EXPECT_EQ(bf16_sqrt(F(0x80000000)).v, 0x80000000u);
        EXPECT_EQ(flags(), 0);
        EXPECT_EQ(f16_to_bf16(float16_t{0x7C00}).v, 0x7F800000u);
    }
    {
        // The sum that was a tie to even in mode 0 now goes up, as it also does under rounding to
        // odd in the next block.
        State s(2);
        EXPECT_EQ(bf16_add(F(0x3F800000), F(0x3B800000)).v, 0x3F810000u);
    }
    {
        State s(5);
        EXPECT_EQ(bf16_add(F(0x3F800000), F(0x3B800000)).v, 0x3F810000u);
        EXPECT_EQ(flags(), softfloat_flag_inexact);
    }
    {
        // Toward zero an overflow stops at the largest finite value, with the same flags as one
        // that reaches infinity.
        State s(3);
        EXPECT_EQ(bf16_mul(F(0x7F7F0000), F(0x40000000)).v, 0x7F7F0000u);
        EXPECT_EQ(flags(), softfloat_flag_overflow | softfloat_flag_inexact);
    }
    {
        // An exact zero difference is -0 when rounding down; the same subtraction gave +0 in mode
        // 0.
        State s(1);
        EXPECT_EQ(bf16_sub(F(0x40400000), F(0x40400000)).v, 0x80000000u);
    }
    {
        State s(4);
        EXPECT_EQ(f32_to_bf16(F(0x3F808000)).v, 0x3F810000u);
    }
    // 1.75 * 2^-127 * 1.140625 = 1.11111111b * 2^-127: tiny before rounding, rounds up to the
    // smallest normal: underflow only when tininess is detected before rounding.
    {
        State s(0, 1);
        EXPECT_EQ(bf16_mul(F(0x3FE00000), F(0x00490000)).v, 0x00800000u);
        EXPECT_EQ(flags(), softfloat_flag_underflow | softfloat_flag_inexact);
    }
    {
        State s(0, 0);
        EXPECT_EQ(bf16_mul(F(0x3FE00000), F(0x00490000)).v, 0x00800000u);
        EXPECT_EQ(flags(), softfloat_flag_inexact);
    }
    {
        State s(0);
        EXPECT_EQ(bf16_sqrt(F(0xBF800000)).v, 0xFFC00000u);
        EXPECT_EQ(flags(), softfloat_flag_invalid);
    }
}

// The bfloat16 rounding internals agree with the library's general rounding (reached through
// f64_to_bf16 of the same exact value) in every mode and tininess mode.
TEST(SoftfloatEdge, BFloat16RoundPackMatchesGeneralRounding) {
    std::mt19937_64 rng(77);
    int failures = 0;
    for (int i = 0; i < 400000 && failures < 10; ++i) {
        // The divisors nest: six rounding modes, then two tininess rules, then the two functions,
        // so any 24 iterations in a row cover each combination.
        int mode = i % 6, tin = (i / 6) % 2;
        bool sign = rng() & 1;
        // -30 to 269 reaches below the subnormal range at one end and past the largest exponent at
        // the other.
        int exp = int(rng() % 300) - 30;
        bool norm = (i / 12) % 2;
        uint32_t sig = uint32_t(rng());
        // For the normalizing function the leading one may be anywhere, and sig may even be zero.
        // The plain one gets a sig with bit 30 set.
        sig >>= (norm ? 1 + rng() % 31 : 1);  // below 2^31, as the rounding form has it
        if (!norm) sig |= 0x40000000u;
        // value = sig * 2^(exp - 126 - 30) (e is one less than the biased exponent field)
        double v = std::ldexp(double(sig), exp - 156);
        // sig has at most 31 bits and the scale is never below 2^-186, so v is exact in a double
        // and f64_to_bf16 does the only rounding.
        if (sign) v = -v;
        uint64_t bits;
        std::memcpy(&bits, &v, 8);
        State s(mode, tin);
        uint32_t want = f64_to_bf16(float64_t{bits}).v;
        uint8_t wantFlags = flags();
        // The globals hold the reference call's flags, already saved in wantFlags; clearing them
        // keeps the second call's flags apart.
        softfloat_exceptionFlags = 0;
        uint32_t got = norm ? softfloat_normRoundPackToBF16(sign, int_fast16_t(exp), sig)
                            : softfloat_roundPackToBF16(sign, int_fast16_t(exp), sig);
        if (got != want || flags() != wantFlags) {
            // The loop ends after ten mismatches, which keeps a broken build from flooding the
            // log.
            ++failures;
            ADD_FAILURE() << (norm ? "norm" : "") << "roundPackToBF16(" << sign << ", " << exp << ", 0x"
                          << std::hex << sig << ") mode " << mode << " tininess " << tin << ": got 0x" << got
                          << " flags 0x" << int(flags()) << ", want 0x" << want << " flags 0x" << int(wantFlags);
        }
    }
}

TEST(SoftfloatEdge, BFloat16MagnitudeInternals) {
    State s(0);
    EXPECT_EQ(softfloat_addMagsBF16(0xC0000000u, 0x3F800000u), 0xC0400000u);  // sign of a: -(2 + 1)
    // Magnitudes are subtracted whatever sign b carries: 2 and -1 give 2 - 1. When b is the
    // larger, the sign of a is flipped.
    EXPECT_EQ(softfloat_subMagsBF16(0x40000000u, 0xBF800000u), 0x3F800000u);  // 2 - 1
    EXPECT_EQ(softfloat_subMagsBF16(0x3F800000u, 0x40000000u), 0xBF800000u);  // 1 - 2
    EXPECT_EQ(softfloat_mulAddBF16(0x40400000u, 0x3F800000u, 0x3F800000u, 4), 0x40000000u);
}

TEST(SoftfloatEdge, SupportRoutines) {
    EXPECT_EQ(softfloat_countLeadingZeros32(0), 32u);
    EXPECT_EQ(softfloat_countLeadingZeros32(1), 31u);
    EXPECT_EQ(softfloat_countLeadingZeros64(0x8000000000000000ull), 0u);
    EXPECT_EQ(softfloat_countLeadingZeros16(0x00FF), 8u);
    // Bits shifted out are collected into the lowest bit, so a later rounding still sees that
    // something was lost: 0x80000001 >> 1 leaves 0x40000000 and the lost one sets bit 0.
    EXPECT_EQ(softfloat_shiftRightJam32(0x80000001u, 1), 0x40000001u);
    // A distance beyond the width leaves just the collected bit.
    EXPECT_EQ(softfloat_shiftRightJam32(0x80000000u, 40), 1u);
    EXPECT_EQ(softfloat_shiftRightJam32(0x10u, 0), 0x10u);
    EXPECT_EQ(softfloat_shiftRightJam64(0x100ull, 8), 1ull);
    // Bit 0 is already set after the shift, so collecting the lost bit changes nothing.
    EXPECT_EQ(softfloat_shiftRightJam64(0x101ull, 8), 1ull);
    EXPECT_EQ(softfloat_shiftRightJam64(0x300ull, 9), 1ull);
    // The lone bit 0 moves up 23 places to the implicit-one position 0x00800000, and the exponent
    // drops from 1 to 1 - 23 = -22.
    exp16_sig32 n = softfloat_normSubnormalF32Sig(1);
    EXPECT_EQ(n.sig, 0x00800000u);
    EXPECT_EQ(n.exp, -22);
    // Reciprocal approximations: never above the true value, within two units.
    std::mt19937_64 rng(5);
    for (int i = 0; i < 200000; ++i) {
        // The approximations take a value with its top bit set. The first two rounds force both
        // ends of that range, which random numbers would hardly hit.
        uint32_t a = uint32_t(rng()) | 0x80000000u;
        if (i == 0) a = 0x80000000u;
        if (i == 1) a = 0xFFFFFFFFu;
        unsigned __int128 r = softfloat_approxRecip32_1(a);
        // The true reciprocal is 2^63 / a. Multiplying back by a keeps the comparison exact in 128
        // bits, with no division.
        unsigned __int128 t = (unsigned __int128)1 << 63;
        ASSERT_LE(r * a, t) << a;
        // For a = 2^31 the true value is 2^32, which does not fit in 32 bits, so the lower bound
        // is not asked for.
        if (a != 0x80000000u) {
            ASSERT_GT((r + 2) * a, t) << a;
        }
        for (unsigned odd = 0; odd < 2; ++odd) {
            unsigned __int128 q = softfloat_approxRecipSqrt32_1(odd, a);
            // The true value is the root of lim / a. Squaring q instead keeps the check exact, and
            // the products stay well within 128 bits.
            unsigned __int128 lim = (unsigned __int128)1 << (odd ? 95 : 94);
            ASSERT_LE(q * q * a, lim) << a << " odd " << odd;
            // The one case whose true value, the root of 2^95 / 2^31, is again 2^32.
            if (!(odd && a == 0x80000000u)) {
                ASSERT_GT((q + 2) * (q + 2) * a, lim) << a << " odd " << odd;
            }
        }
    }
}

TEST(SoftfloatEdge, SignalingNaNTests) {
    EXPECT_TRUE(f16_isSignalingNaN(float16_t{0x7C01}));
    EXPECT_FALSE(f16_isSignalingNaN(float16_t{0x7E00}));
    EXPECT_TRUE(f32_isSignalingNaN(F(0xFF800001)));
    // Infinity has the same exponent field but a zero fraction, so it is not a NaN.
    EXPECT_FALSE(f32_isSignalingNaN(F(0x7F800000)));
    EXPECT_TRUE(f64_isSignalingNaN(float64_t{0x7FF0000000000001ull}));
    // The integer bit 63 is set, the quiet bit 62 is clear and the payload is not zero. With the
    // integer bit alone, as in the last check, the value is infinity.
    extFloat80_t s{0x8000000000000001ull, 0x7FFF};
    EXPECT_TRUE(extF80_isSignalingNaN(s));
    EXPECT_TRUE(extF80M_isSignalingNaN(&s));
    EXPECT_FALSE(extF80_isSignalingNaN(extFloat80_t{0x8000000000000000ull, 0x7FFF}));
}

TEST(SoftfloatEdge, ExtendedRoundingPrecision) {
    State s(0);
    extFloat80_t one{0x8000000000000000ull, 0x3FFF}, three{0xC000000000000000ull, 0x4000};
    // Setting 64 rounds the significand to 53 bits, so its low 11 bits are zero, and 32 rounds it
    // to 24 bits. The extended format and its exponent stay.
    extF80_roundingPrecision = 64;
    extFloat80_t z = extF80_div(one, three);
    extF80_roundingPrecision = 32;
    extFloat80_t y = extF80_div(one, three);
    // State does not cover this setting, so it is put back by hand, before the full-precision
    // division that needs it.
    extF80_roundingPrecision = 80;
    extFloat80_t x = extF80_div(one, three);
    // 1/3 is 1.333 * 2^-2, and 0x3FFF - 2 = 0x3FFD.
    EXPECT_EQ(z.signExp, 0x3FFD);
    EXPECT_EQ(z.signif, 0xAAAAAAAAAAAAA800ull);
    EXPECT_EQ(y.signif, 0xAAAAAB0000000000ull);
    EXPECT_EQ(x.signif, 0xAAAAAAAAAAAAAAABull);
}

}  // namespace
