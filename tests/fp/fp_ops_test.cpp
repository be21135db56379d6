// Per-lane operations through the dispatchers: conversions at the integer limits and with
// NaNs, minimum and maximum, scaling, compares, multiply-add forms and x87 functions.
#include <cmath>

#include "fp_test_support.h"

using Ops = FPTest;

// Drives lanes through the convert, binary, ternary, unary and compare dispatchers and checks the
// result bits and the flag byte. Each test has a fresh fake processor, and tests that need another
// control word or configuration change proc before the call they mean to affect. Flag bytes follow
// the SSE layout: 0x01 invalid, 0x02 denormal operand, 0x04 divide by zero, 0x08 overflow, 0x10
// underflow, 0x20 inexact. The helpers cvt, run32 and run64 pass in cleared flags, so an expected
// flag belongs to that one call.
TEST_F(Ops, ConversionsToIntegersAtTheirLimits) {
    uint8_t f;
    EXPECT_EQ((cvt<uint16_t, float>(FT_I16, FT_F32, -32768.0f, &f)), 0x8000);
    EXPECT_EQ(f, 0x00);
    // One below the minimum gives the same bits as the minimum itself, so the invalid flag is what
    // tells the two apart.
    EXPECT_EQ((cvt<uint16_t, float>(FT_I16, FT_F32, -32769.0f, &f)), 0x8000);
    EXPECT_EQ(f, 0x01);
    // Out of range gives the top bit alone at the destination's width, for unsigned types too:
    // 0x80 here, 1 << 63 for FT_U64 below.
    EXPECT_EQ((cvt<uint8_t, double>(FT_U8, FT_F64, 300.0, &f)), 0x80);
    EXPECT_EQ(f, 0x01);
    // The range is judged after rounding: 255.4 becomes 255, which fits, so the result is merely
    // inexact.
    EXPECT_EQ((cvt<uint8_t, double>(FT_U8, FT_F64, 255.4, &f)), 255);
    EXPECT_EQ(f, 0x20);
    EXPECT_EQ((cvt<uint16_t, int32_t>(FT_I16, FT_I32, 32768, &f)), 0x8000);
    EXPECT_EQ(f, 0x01);
    // The source is sign-extended by its own type: 0xFFFF as FT_I16 is -1.
    EXPECT_EQ((cvt<uint32_t, uint16_t>(FT_I32, FT_I16, 0xFFFF, &f)), 0xFFFFFFFFu);
    EXPECT_EQ(f, 0x00);
    EXPECT_EQ((cvt<uint64_t, uint64_t>(FT_I64, FT_U64, 1ull << 63, &f)), 1ull << 63);
    EXPECT_EQ(f, 0x01);
    EXPECT_EQ((cvt<uint64_t, uint64_t>(FT_U64, FT_U64, ~0ull, &f)), ~0ull);
    EXPECT_EQ(f, 0x00);
    // 2147483520 is 2^31 - 128, the largest single below 2^31; the next one up no longer fits. For
    // FT_U32 the last one that fits is 2^32 - 256.
    EXPECT_EQ((cvt<int32_t, float>(FT_I32, FT_F32, 2147483520.0f, &f)), 2147483520);
    EXPECT_EQ((cvt<uint32_t, float>(FT_I32, FT_F32, 2147483648.0f, &f)), 0x80000000u);
    EXPECT_EQ(f, 0x01);
    EXPECT_EQ((cvt<uint32_t, float>(FT_U32, FT_F32, 4294967040.0f, &f)), 4294967040u);
    EXPECT_EQ(f, 0x00);
    EXPECT_EQ((cvt<uint64_t, double>(FT_I64, FT_F64, -9223372036854775808.0, &f)), 1ull << 63);
    EXPECT_EQ(f, 0x00);
    EXPECT_EQ((cvt<uint64_t, double>(FT_U64, FT_F64, NAN, &f)), 1ull << 63);
    EXPECT_EQ(f, 0x01);
    // The rounding of the descriptor, not of the control word.
    EXPECT_EQ((cvt<int32_t, float>(FT_I32, FT_F32, -2.5f, &f, FPR_NEAREST)), -2);
    // Away takes the tie -2.5 outward to -3, while rounding toward +infinity gives -2, the same as
    // nearest-even.
    EXPECT_EQ((cvt<int32_t, float>(FT_I32, FT_F32, -2.5f, &f, FPR_AWAY)), -3);
    EXPECT_EQ((cvt<int32_t, float>(FT_I32, FT_F32, -2.5f, &f, FPR_POS_INF)), -2);
    EXPECT_EQ(f, 0x20);
}

TEST_F(Ops, ConversionsBetweenFormats) {
    uint8_t f;
    // 2^24 + 1 needs 25 significant bits and a single has 24, so the tie goes to the even
    // neighbour 2^24.
    EXPECT_EQ((cvt<float, int64_t>(FT_F32, FT_I64, (1ll << 24) + 1, &f)), 16777216.0f);
    EXPECT_EQ(f, 0x20);
    // Even a conversion to the same format quiets a signalling NaN: bit 0x00400000 is set and the
    // payload stays.
    EXPECT_EQ((cvt<uint32_t, uint32_t>(FT_F32, FT_F32, 0x7FA00001, &f)), 0x7FE00001u);
    EXPECT_EQ(f, 0x01);
    EXPECT_EQ((cvt<uint32_t, uint32_t>(FT_F32, FT_F32, 0x00000003, &f)), 3u);
    EXPECT_EQ((cvt<double, float>(FT_F64, FT_F32, 0.1f, &f)), (double)0.1f);
    EXPECT_EQ((cvt<float, double>(FT_F32, FT_F64, 1e300, &f)), INFINITY);
    EXPECT_EQ(f, 0x28);
    EXPECT_EQ((cvt<uint64_t, uint64_t>(FT_F64, FT_F64, 0xFFF4000000000001ull, &f)), 0xFFFC000000000001ull);
    // bfloat16: to single only quiets signalling NaNs; from single it rounds.
    EXPECT_EQ((cvt<uint32_t, uint16_t>(FT_F32, FT_BF16, 0x3F81, &f)), 0x3F810000u);
    EXPECT_EQ(f, 0x00);
    EXPECT_EQ((cvt<uint32_t, uint16_t>(FT_F32, FT_BF16, 0x7FA0, &f)), 0x7FE00000u);
    EXPECT_EQ(f, 0x01);
    // 0x3F808000 lies halfway between 0x3F80 and 0x3F81. Nearest takes the even one, away the
    // larger.
    EXPECT_EQ((cvt<uint16_t, uint32_t>(FT_BF16, FT_F32, 0x3F808000, &f)), 0x3F80);
    EXPECT_EQ((cvt<uint16_t, uint32_t>(FT_BF16, FT_F32, 0x3F808000, &f, FPR_AWAY)), 0x3F81);
    EXPECT_EQ(f, 0x20);
    // 257 needs nine significant bits and bfloat16 has eight, so the tie between 256 and 258 goes
    // to 256, which is 0x4380.
    EXPECT_EQ((cvt<uint16_t, int32_t>(FT_BF16, FT_I32, 257, &f)), 0x4380);
    // Half precision in the alternative format: no infinities.
    proc.config.halfOptions = 2;
    // With no encoding for infinity, the largest number stands in for it and invalid is raised.
    EXPECT_EQ((cvt<uint16_t, float>(FT_F16, FT_F32, INFINITY, &f)), 0x7FFF);
    EXPECT_EQ(f, 0x01);
    // Exponent field 31 is an ordinary exponent in this format, so 0x7C00 is 2^16.
    EXPECT_EQ((cvt<float, uint16_t>(FT_F32, FT_F16, 0x7C00, &f)), 65536.0f);
    proc.config.halfOptions = 1;
    EXPECT_EQ((cvt<uint16_t, float>(FT_F16, FT_F32, INFINITY, &f)), 0x7C00);
}

TEST_F(Ops, ModelDefinedConversionsAskTheResultCallback) {
    proc.config.resultCB32 = [](vmiProcessorP, Uns32, Uns32, vmiFPOperandP ops, Uns8 *) -> Uns32 {
        EXPECT_EQ(ops[1].type, (uint32_t)FT_U32);
        // Operand 0 is the source value and operand 1 the low digit of the rounding code: 4 * 10 +
        // 3 = 43 for code 0x13, and 7 * 10 + 6 = 76 for 0x16.
        return (uint32_t)(ops[0].value[0] * 10 + ops[1].value[0]);
    };
    uint8_t f;
    EXPECT_EQ((cvt<uint32_t, uint32_t>(FT_I32, FT_I32, 4, &f, 0x13)), 43u);
    EXPECT_EQ((cvt<uint32_t, uint64_t>(FT_F32, FT_F64, 7, &f, 0x16)), 76u);
}

TEST_F(Ops, MinimumAndMaximum) {
    uint8_t f;
    const uint32_t P0 = 0, N0 = 0x80000000, ONE = 0x3F800000;
    // Zeros compare equal whatever their signs, and the second operand is then returned, so
    // swapping them changes the sign of the result.
    EXPECT_EQ(run32(OP_FMAX, P0, N0, &f), N0);
    EXPECT_EQ(run32(OP_FMAX, N0, P0, &f), P0);
    EXPECT_EQ(run32(OP_FMIN, P0, N0, &f), N0);
    // A NaN wins over a number from either side. A quiet one passes unchanged and without a flag;
    // a signalling one is quieted and raises invalid.
    EXPECT_EQ(run32(OP_FMAX, 0x7FC00001, ONE, &f), 0x7FC00001u);
    EXPECT_EQ(f, 0x00);
    EXPECT_EQ(run32(OP_FMAX, ONE, 0x7F800001, &f), 0x7FC00001u);
    EXPECT_EQ(f, 0x01);
    EXPECT_EQ(run32(OP_FMIN, bitsOf(2.0f), ONE, &f), ONE);
    // x87 single: the second of two quiet NaNs, the quiet one against a signalling one.
    EXPECT_EQ(run32(OP_FMAX, 0x7FC00001, 0x7FC00002, &f, FT_X32), 0x7FC00002u);
    EXPECT_EQ(run32(OP_FMAX, 0x7F800001, 0x7FC00002, &f, FT_X32), 0x7FC00002u);
    EXPECT_EQ(run32(OP_FMAX, 0x7FC00001, 0x7F800002, &f, FT_X32), 0x7FC00001u);
    // The same two NaNs as in the first FT_X32 case, but plain single keeps the first one.
    EXPECT_EQ(run32(OP_FMAX, 0x7FC00001, 0x7FC00002, &f), 0x7FC00001u);
}

TEST_F(Ops, Scaling) {
    uint8_t f;
    // The factor is truncated toward zero: -1.5 becomes -1 and gives 0.5, where rounding down to
    // -2 would give 0.25.
    EXPECT_EQ(run64(OP_FSCALEF, bitsOf(1.0), bitsOf(-1.5), &f), bitsOf(0.5));
    // Zero times 2^infinity has no value, so the default NaN, with its sign bit set, comes back
    // with invalid.
    EXPECT_EQ(run64(OP_FSCALEF, bitsOf(0.0), bitsOf((double)INFINITY), &f), 0xFFF8000000000000ull);
    EXPECT_EQ(f, 0x01);
    // A factor beyond the 32-bit range saturates toward its sign.
    EXPECT_EQ(run64(OP_FSCALEF, bitsOf(1.0), bitsOf(1e10), &f), bitsOf((double)INFINITY));
    EXPECT_EQ(f, 0x28);
    EXPECT_EQ(run64(OP_FSCALEF, bitsOf(1.0), bitsOf(-1e10), &f), 0u);
    EXPECT_EQ(f, 0x30);
    // A factor of -infinity gives a zero that keeps the sign of the operand.
    EXPECT_EQ(run64(OP_FSCALEF, bitsOf(-3.0), bitsOf(-(double)INFINITY), &f), bitsOf(-0.0));
    EXPECT_EQ(run32(OP_FSCALEI, 0x3F800000, 300, &f), 0x7F800000u);
    EXPECT_EQ(f, 0x28);
    // Doubling the largest subnormal is exact, so the denormal-operand flag stands alone.
    EXPECT_EQ(run32(OP_FSCALEI, 0x007FFFFF, 1, &f), 0x00FFFFFEu);
    EXPECT_EQ(f, 0x02);
    EXPECT_EQ(run32(OP_FSCALEI, 0x3F800000, (uint32_t)-149, &f), 0x00000001u);
    // The value is three quarters of the smallest subnormal 2^-149 and rounds up to it, hence both
    // underflow and inexact.
    EXPECT_EQ(run32(OP_FSCALEI, 0x3FC00000, (uint32_t)-150, &f), 0x00000001u); // 1.5*2^-150
    EXPECT_EQ(f, 0x30);
    // 2^-149 * 2^276 = 2^127: a factor larger than the exponent range of normal numbers must not
    // be cut short when the operand is subnormal.
    EXPECT_EQ(run32(OP_FSCALEI, 0x00000001, 149 + 127, &f), 0x7F000000u);
    EXPECT_EQ(run32(OP_FSCALEI, 0x7F800001, 3, &f), 0x7FC00001u);
    EXPECT_EQ(f, 0x01);
    // The extended format: an infinity stays.
    const pcFPOpDesc *d = binop(FT_X80, OP_FSCALEI);
    alignas(16) uint8_t x[16] = {}, r[16] = {};
    uint64_t sig = 0x8000000000000000ull, n = 5;
    uint16_t se = 0x7FFF;
    memcpy(x, &sig, 8);
    memcpy(x + 8, &se, 2);
    pcFBinopSimdRRR(h(), d, r, x, &n, nullptr);
    // An extended value has ten bytes, eight of significand and two of sign and exponent; the
    // other six are padding.
    EXPECT_EQ(memcmp(r, x, 10), 0);
    // Scaling an extended zero by +infinity gives the default NaN (a real NaN, not a pseudo-NaN).
    alignas(16) uint8_t zero[16] = {};
    uint8_t f80[1];
    // x still holds the +infinity from above and serves as the factor here.
    pcFBinopSimdRRR(h(), binop(FT_X80, OP_FSCALEF), r, zero, x, f80);
    memcpy(&sig, r, 8);
    memcpy(&se, r + 8, 2);
    EXPECT_EQ(sig, 0xC000000000000000ull);
    EXPECT_EQ(se, 0xFFFF);
    EXPECT_EQ(f80[0], 0x01);
}

TEST_F(Ops, ComparePredicates) {
    uint8_t f;
    const uint64_t QN = 0x7FF8000000000000ull, ONE = bitsOf(1.0);
    // With a quiet NaN the quiet predicate raises nothing and the signalling one raises invalid;
    // both answer false.
    EXPECT_EQ(run64(OP_FQCMPLT, QN, ONE, &f), 0u);
    EXPECT_EQ(f, 0x00);
    EXPECT_EQ(run64(OP_FSCMPLT, QN, ONE, &f), 0u);
    EXPECT_EQ(f, 0x01);
    // Not-less-than is the negation of less-than, so an unordered pair makes it true.
    EXPECT_EQ(run64(OP_FQCMPNLT, QN, ONE, &f), ~0ull);
    EXPECT_EQ(run64(OP_FQCMPLT, ONE, bitsOf(2.0), &f), ~0ull);
    // Each row holds the two operands and the expected answer. The descriptor's values 0, 1, 2 and
    // 3 come back for unordered, equal, less and greater, and +0 equals -0.
    const uint64_t cases[][3] = {{bitsOf(0.0), bitsOf(-0.0), 1}, {ONE, bitsOf(2.0), 2},
                                 {bitsOf(2.0), ONE, 3}, {ONE, QN, 0}};
    for (auto &c : cases) {
        const pcFPOpDesc *d = pcGetFCompareDesc(h(), 8, FT_F64, 1, 1, 0, 1, 2, 3, nullptr, 0);
        uint8_t r;
        pcFCompareSimdRRC(h(), d, &r, &c[0], &c[1], nullptr);
        EXPECT_EQ(r, c[2]);
    }
    // bfloat16 predicates give 16-bit lanes.
    uint16_t a = 0x3F80, b = 0x4000, r = 0;
    pcFBinopSimdRRR(h(), binop(FT_BF16, OP_FQCMPLT), &r, &a, &b, nullptr);
    EXPECT_EQ(r, 0xFFFF);
}

TEST_F(Ops, MultiplyAddForms) {
    float a = 3, b = 1, c = 1, r;
    uint8_t f[1];
    // Captures the operands by reference, so later cases change a, b and c by assignment and call
    // it again.
    auto tern = [&](uint32_t op, bool unfused) {
        pcFTernopSimdRRRR(h(), pcGetFTernopDesc(h(), FT_F32, 1, op, nullptr, FPR_CURRENT, unfused, 0),
                          &r, &a, &b, &c, f);
        return r;
    };
    EXPECT_EQ(tern(5, false), 2.0f); // (a*b + c) / 2
    EXPECT_EQ(tern(0, false), 4.0f);
    EXPECT_EQ(tern(1, false), 2.0f);
    EXPECT_EQ(tern(2, false), -4.0f);
    EXPECT_EQ(tern(3, false), -2.0f);
    EXPECT_EQ(tern(4, false), -2.0f);
    EXPECT_EQ(tern(7, false), -1.0f);
    EXPECT_EQ(tern(4, true), -2.0f);
    EXPECT_EQ(tern(5, true), 2.0f);
    // An unfused negated sum of +0 gives -0; fused rounding differs from unfused.
    a = 0; c = 0;
    EXPECT_TRUE(std::signbit(tern(2, true)));
    // a*b is 1 + 2^-11 + 2^-24. Fused, adding c leaves 2^-24. Unfused, the product is first
    // rounded to 24 bits, where 2^-24 is a tie that goes to even and is lost, so the sum is 0.
    a = 1.0f + 0x1p-12f; b = a; c = -(1.0f + 0x1p-11f);
    EXPECT_EQ(tern(0, false), 0x1p-24f);
    EXPECT_EQ(tern(0, true), 0.0f);
    EXPECT_EQ(f[0], 0x20);
}

TEST_F(Ops, UnfusedStepsFlushTheirTinyIntermediates) {
    proc.fpcsr = 0x3F | FPCSR_FTZ | FPCSR_DAZ;
    // The callback captures nothing, so its count lives in a static that has to be cleared at each
    // run.
    static int markers;
    markers = 0;
    proc.config.flushToZeroCB = [](vmiProcessorP, vmiFP80 v, Uns32, Bool intermediate, Uns8 *) -> vmiFP80 {
        // An intermediate flush counts 1 and a final one 100, so a total of 1 means exactly one
        // flush, of the product.
        markers += intermediate ? 1 : 100;
        // Bit 15 of signExp is the sign, so the value becomes a zero of its own sign.
        return vmiFP80{0, (uint16_t)(v.signExp & 0x8000)};
    };
    float a = 0x1p-70f, b = 0x1p-70f, c = 1.0f, r;
    uint8_t f[1];
    pcFTernopSimdRRRR(h(), pcGetFTernopDesc(h(), FT_F32, 1, 0, nullptr, FPR_CURRENT, 1, 0), &r, &a, &b, &c, f);
    // The product 2^-140 lies below the smallest normal single 2^-126 and is flushed, leaving 0 +
    // 1. The flush itself reports underflow and inexact.
    EXPECT_EQ(r, 1.0f);
    EXPECT_EQ(markers, 1);
    EXPECT_EQ(f[0], 0x30);
}

TEST_F(Ops, ExtendedAndHostFunctions) {
    double v = 0, r = 1;
    uint8_t f[1];
    pcFUnopSimdRR(h(), pcGetFUnopDesc(h(), FT_F64, 1, 14, nullptr, FPR_CURRENT, 0), &r, &v, f);
    // Compared as bits, because -0 would equal 0 as a double.
    EXPECT_EQ(bitsOf(r), 0u);
    EXPECT_EQ(f[0], 0);
    v = 8;
    pcFUnopSimdRR(h(), pcGetFUnopDesc(h(), FT_F64, 1, 16, nullptr, FPR_CURRENT, 0), &r, &v, f);
    EXPECT_EQ(r, 3.0);
    v = 4;
    pcFUnopSimdRR(h(), pcGetFUnopDesc(h(), FT_F64, 1, 7, nullptr, FPR_CURRENT, 0), &r, &v, f);
    EXPECT_EQ(r, 0.5);
    // x87 double: add in extended precision, then rounded to double.
    double a = 1.0, b = 0x1p-60;
    EXPECT_EQ(bitsOf(a + b), bitsOf(1.0));
    // 1 + 2^-60 fits the 64-bit significand exactly, so the inexact flag comes from the later
    // rounding to double.
    pcFBinopSimdRRR(h(), binop(FT_X64, OP_FADD), &r, &a, &b, f);
    EXPECT_EQ(r, 1.0);
    EXPECT_EQ(f[0], 0x20);
    // The quiet move of an extended -1.0 keeps sign and exponent.
    alignas(16) uint8_t x[16] = {}, out[16] = {};
    uint64_t sig = 0x8000000000000000ull;
    uint16_t se = 0xBFFF;
    memcpy(x, &sig, 8);
    memcpy(x + 8, &se, 2);
    pcFUnopSimdRR(h(), pcGetFUnopDesc(h(), FT_X80, 1, 0, nullptr, 0, 0), out, x, f);
    EXPECT_EQ(memcmp(out, x, 10), 0);
}

TEST_F(Ops, Bfloat16LanesRoundOnceToBfloat16) {
    uint16_t a = 0x3F80, b = 0x3B80, r = 0; // 1 + 2^-8: a tie
    uint8_t f[1];
    // One unit in the last place at 1.0 is 2^-7, so adding 2^-8 lands midway. Nearest picks the
    // even 0x3F80; rounding to odd picks 0x3F81 because its last bit is set.
    struct {
        uint8_t mode;
        uint16_t want;
    } cases[] = {{FPR_NEAREST, 0x3F80}, {FPR_POS_INF, 0x3F81}, {FPR_ODD, 0x3F81}, {FPR_AWAY, 0x3F81}};
    for (auto &c : cases) {
        pcFBinopSimdRRR(h(), binop(FT_BF16, OP_FADD, 1, nullptr, c.mode), &r, &a, &b, f);
        EXPECT_EQ(r, c.want) << (int)c.mode;
        EXPECT_EQ(f[0], 0x20);
    }
    // A model-defined bfloat16 operation: a 32-bit answer with a low half is rounded.
    proc.config.resultCB32 = [](vmiProcessorP, Uns32, Uns32, vmiFPOperandP, Uns8 *) -> Uns32 {
        // Just above the midpoint 0x3F808000, so nearest has to go up; dropping the low half would
        // give 0x3F80.
        return 0x3F808001;
    };
    pcFBinopSimdRRR(h(), binop(FT_BF16, OP_FBINUD, 1, nullptr, FPR_NEAREST), &r, &a, &b, f);
    EXPECT_EQ(r, 0x3F81);
    EXPECT_EQ(f[0], 0x20);
    // In the alternative half-precision format 0x7C01 is a number.
    proc.config.resultCB32 = nullptr;
    proc.config.halfOptions = 2;
    // (1 + 1/1024) * 65536 = 65600. In the IEEE format the same bits are a signalling NaN.
    EXPECT_EQ((cvt<float, uint16_t>(FT_F32, FT_F16, 0x7C01, f)), 65600.0f);
    EXPECT_EQ(f[0], 0x00);
}
