// Lane dispatch: flag rules, exception delivery and the model's configuration callbacks.
#include "fp_test_support.h"

namespace {

// Operands are written as binary32 bit patterns so that NaN payloads and signs can be compared
// exactly.
const uint32_t ONE = 0x3F800000, TWO = 0x40000000, THREE = 0x40400000, ZERO = 0;
// Bit 22 (0x00400000) is the quiet bit: set in QNAN, clear in SNAN, whose fraction is still
// nonzero. MIN_SUB is 2^-149, the smallest subnormal.
const uint32_t QNAN = 0x7FC00000, SNAN = 0x7FA00000, MIN_SUB = 0x00000001;

// Callbacks are plain function pointers, so their lambdas cannot capture and leave what they saw
// here instead. Nothing resets the record between tests, so a test should read only the fields its
// own callback has written. The initial 99 in intermediate is neither 0 nor 1, which shows whether
// the callback ran.
struct Calls {
    int count = 0;
    uint32_t width = 0, intermediate = 99, nanCount = 0;
    bool isSigned = false;
    vmiFPOperand operand{};
} calls;

} // namespace

using Dispatch = FPTest;

TEST_F(Dispatch, PerLaneFlagsOfFourLanesLandAfterTheFlagsOfAll) {
    proc.config.perLaneFlags = 1;
    uint32_t a[4] = {ONE, ONE, ZERO, TWO}, b[4] = {THREE, ZERO, ZERO, ONE}, r[4] = {};
    // Seeded with 0xEE so that a byte the dispatcher fails to write stands out.
    uint8_t flags[5] = {0xEE, 0xEE, 0xEE, 0xEE, 0xEE};
    ASSERT_EQ(pcFBinopSimdRRR(h(), binop(FT_F32, OP_FDIV, 4), r, a, b, flags), 0);
    EXPECT_EQ(r[0], 0x3EAAAAABu);
    EXPECT_EQ(r[1], 0x7F800000u);
    EXPECT_EQ(r[2], 0xFFC00000u);
    EXPECT_EQ(r[3], TWO);
    // Lane 0 is 1/3, inexact (0x20); lane 1 is 1/0, divide by zero (0x04); lane 2 is 0/0, invalid
    // (0x01); lane 3 is 2/1, exact (0). Byte 0 is their OR: 0x20 | 0x04 | 0x01 = 0x25.
    const uint8_t want[5] = {0x25, 0x20, 0x04, 0x01, 0x00};
    for (int i = 0; i < 5; i++) {
        EXPECT_EQ(flags[i], want[i]) << "flags byte " << i;
    }
}

TEST_F(Dispatch, CompoundAndStickyFlagsAccumulate) {
    // Lane 0 raises 0x20 and lane 1 raises 0x04, so the combined flags are 0x24.
    uint32_t a[2] = {ONE, ONE}, b[2] = {THREE, ZERO}, r[2];
    struct Case {
        bool perLane, sticky, compound;
        uint8_t want[3];
    } cases[] = {
        {true, false, true, {0x40, 0x60, 0x44}},   // byte 0 left alone, lanes ORed
        {false, false, true, {0x64, 0x40, 0x40}},  // all ORed into byte 0
        {false, true, false, {0x64, 0x40, 0x40}},  // sticky: ORed
        {false, false, false, {0x24, 0x40, 0x40}}, // overwritten
        {true, false, false, {0x24, 0x20, 0x04}},  // lanes overwritten
    };
    proc.fpcsr = 0x3E; // invalid unmasked: still nothing delivered without a callback
    for (const Case &c : cases) {
        proc.config.perLaneFlags = c.perLane;
        proc.config.stickyFlags = c.sticky;
        // No lane raises 0x40, so its presence afterwards tells ORing from overwriting: 0x40 |
        // 0x24 = 0x64 when flags accumulate, 0x24 when they replace. Without per-lane flags, bytes
        // 1 and 2 must keep the seed.
        uint8_t flags[3] = {0x40, 0x40, 0x40};
        pcFBinopSimdRRR(h(), binop(FT_F32, OP_FDIV, 2, nullptr, FPR_CURRENT, c.compound), r, a, b,
                        flags);
        for (int i = 0; i < 3; i++) {
            EXPECT_EQ(flags[i], c.want[i]) << c.perLane << c.sticky << c.compound << " byte " << i;
        }
    }
    EXPECT_EQ(proc.exceptionCalls, 0);
}

TEST_F(Dispatch, EnabledExceptionsAreOfferedOnceAfterAllLanes) {
    proc.fpcsr = 0x3E; // invalid unmasked
    // The lambda records nothing; the counts checked below are read from proc. Its presence is
    // what allows delivery, as the preceding test shows by leaving it out.
    proc.config.exceptionCB = [](vmiProcessorP, Uns8 *) -> Uns32 { return 0; };
    uint32_t a[2] = {ZERO, ZERO}, b[2] = {ZERO, ZERO}, r[2] = {5, 5};
    uint8_t flags[1] = {0x40};
    EXPECT_EQ(pcFBinopSimdRRR(h(), binop(FT_F32, OP_FDIV, 2), r, a, b, flags), 0);
    // Both lanes compute 0/0, yet there is one call, because the flags of all lanes are gathered
    // before anything is offered.
    EXPECT_EQ(proc.exceptionCalls, 1);
    EXPECT_EQ(proc.exceptionFlags, 0x01u);
    EXPECT_EQ(proc.exceptionEnabled, 0x01u);
    EXPECT_EQ(r[0], 0xFFC00000u);
    EXPECT_EQ(flags[0], 0x01);

    // The model's handling sets the PC: results and flags keep their old contents.
    proc.pcSetOnException = true;
    // The first run stored its results, so the sentinels are set again. For them to survive,
    // storing has to wait until the exception has been delivered.
    r[0] = r[1] = 5;
    flags[0] = 0x40;
    // A nonzero return tells the caller that the PC was set and that nothing was stored.
    EXPECT_NE(pcFBinopSimdRRR(h(), binop(FT_F32, OP_FDIV, 2), r, a, b, flags), 0);
    EXPECT_EQ(r[0], 5u);
    EXPECT_EQ(r[1], 5u);
    EXPECT_EQ(flags[0], 0x40);
    EXPECT_EQ(proc.exceptionCalls, 2);

    // Inside a compound operation nothing is delivered.
    proc.pcSet = false;
    pcFBinopSimdRRR(h(), binop(FT_F32, OP_FDIV, 2, nullptr, FPR_CURRENT, true), r, a, b, flags);
    EXPECT_EQ(proc.exceptionCalls, 2);
}

TEST_F(Dispatch, SuppressedFlagsVanishButTheDenormalFlagOfAnOperandStays) {
    // Adding 2^-149 to 1.0 raises inexact (0x20) and, for the subnormal operand, denormal (0x02).
    // Masking out 0x20 leaves 0x02; the later mask 0x22 removes both.
    proc.config.suppressFlags = 0x20;
    uint8_t flags;
    run32(OP_FADD, ONE, MIN_SUB, &flags);
    EXPECT_EQ(flags, 0x02);
    proc.config.suppressFlags = 0x22;
    run32(OP_FADD, ONE, MIN_SUB, &flags);
    EXPECT_EQ(flags, 0x00);
}

TEST_F(Dispatch, QuietNegationOfASignallingNaNRaisesNothing) {
    uint32_t v = SNAN, r = 0;
    // All flags start set, so a result of 0 proves that an operation raising nothing still writes
    // the byte.
    uint8_t flags[1] = {0x3F};
    pcFUnopSimdRR(h(), pcGetFUnopDesc(h(), FT_F32, 1, 4, nullptr, 0, 0), &r, &v, flags);
    // Code 4 flips only the sign bit, giving 0xFFA00000. Code 3 below also sets the quiet bit,
    // giving 0xFFE00000.
    EXPECT_EQ(r, SNAN | 0x80000000u);
    EXPECT_EQ(flags[0], 0);
    // The value negation quiets it and raises invalid.
    pcFUnopSimdRR(h(), pcGetFUnopDesc(h(), FT_F32, 1, 3, nullptr, 0, 0), &r, &v, flags);
    EXPECT_EQ(r, 0xFFE00000u);
    EXPECT_EQ(flags[0], 0x01);
}

TEST_F(Dispatch, InvalidIntegerConversionsGiveTheIndeterminateValue) {
    uint8_t flags;
    EXPECT_EQ((cvt<uint32_t, uint32_t>(FT_I32, FT_F32, QNAN, &flags)), 0x80000000u);
    EXPECT_EQ(flags, 0x01);
    // The unsigned conversion uses the same default as the signed one, not all ones.
    EXPECT_EQ((cvt<uint32_t, uint32_t>(FT_U32, FT_F32, QNAN, &flags)), 0x80000000u);
    // 300 does not fit in 8 bits, so the 8-bit default 0x80 is stored instead of a truncated 44.
    EXPECT_EQ((cvt<uint8_t, uint32_t>(FT_U8, FT_F32, bitsOf(300.0f), &flags)), 0x80);
    proc.config.indeterminate32 = 0x12345678;
    EXPECT_EQ((cvt<uint32_t, uint32_t>(FT_I32, FT_F32, QNAN, &flags)), 0x12345678u);
    // indeterminate32 is still set at this point, so getting 77 shows that the callback takes
    // precedence over the configured value.
    proc.config.indeterminateCB32 = [](vmiProcessorP, Bool isSigned, vmiFPOperand op) -> Uns32 {
        calls.isSigned = isSigned;
        calls.operand = op;
        return 77;
    };
    EXPECT_EQ((cvt<uint32_t, uint32_t>(FT_U32, FT_F32, bitsOf(-1.0f), &flags)), 77u);
    EXPECT_FALSE(calls.isSigned);
    EXPECT_EQ(calls.operand.type, (uint32_t)FT_F32);
    // The callback receives the source operand in its original format, not the failed integer
    // result.
    EXPECT_EQ(calls.operand.value[0], bitsOf(-1.0f));
    EXPECT_EQ((cvt<uint32_t, uint32_t>(FT_I32, FT_F32, QNAN, &flags)), 77u);
    EXPECT_TRUE(calls.isSigned);
    // A value in range is not replaced.
    EXPECT_EQ((cvt<uint32_t, uint32_t>(FT_I32, FT_F32, bitsOf(-7.0f), &flags)), (uint32_t)-7);
    EXPECT_EQ(flags, 0);
}

TEST_F(Dispatch, RelationComparesMapToTheDescriptorsValues) {
    // The four values stand for unordered, equal, less and greater, in that order. The first has
    // bit 31 set to show that it is zero-extended into the 64-bit result element.
    const pcFPOpDesc *d = pcGetFCompareDesc(h(), 64, FT_F32, 3, 1, 0xF0000001, 2, 4, 8, nullptr, 0);
    uint32_t a[3] = {ONE, ONE, TWO}, b[3] = {QNAN, TWO, ONE};
    uint64_t r[3] = {};
    uint8_t flags[1];
    pcFCompareSimdRRC(h(), d, r, a, b, flags);
    EXPECT_EQ(r[0], 0xF0000001ull);
    EXPECT_EQ(r[1], 4u);
    EXPECT_EQ(r[2], 8u);
    EXPECT_EQ(flags[0], 0); // quiet: a quiet NaN raises nothing
    // The 0 in place of the earlier 1 requests a signalling compare, so the same quiet NaN now
    // raises invalid. Results are 8-bit elements here.
    const pcFPOpDesc *s = pcGetFCompareDesc(h(), 8, FT_F32, 3, 0, 1, 2, 4, 8, nullptr, 0);
    uint8_t r8[3];
    pcFCompareSimdRRC(h(), s, r8, a, b, flags);
    EXPECT_EQ(r8[0], 1);
    EXPECT_EQ(flags[0], 0x01);
}

TEST_F(Dispatch, AModelWithTheInvertedNaNConventionSeesItsOwnNaNs) {
    proc.config.quietNaN32 = 0x7FBFFFFF; // quiet bit clear: a clear quiet bit marks quiet NaNs
    uint8_t flags;
    // The model's signalling NaN 0x7FC00000 has exactly the quiet bit as fraction.
    EXPECT_EQ(run32(OP_FADD, 0xFFC00000, ONE, &flags), 0xFFBFFFFFu);
    EXPECT_EQ(flags, 0x01);
    // The model's quiet NaN with a payload propagates quietly, in the model's convention.
    EXPECT_EQ(run32(OP_FADD, 0x7F800123, ONE, &flags), 0x7F800123u);
    EXPECT_EQ(flags, 0x00);
    // A default NaN becomes the configured one.
    EXPECT_EQ(run32(OP_FSUB, 0x7F800000, 0x7F800000, &flags), 0x7FBFFFFFu);
    EXPECT_EQ(flags, 0x01);
}

TEST_F(Dispatch, ConfiguredQuietNaNReplacesOnlyThePositiveDefault) {
    proc.config.quietNaN32 = 0x7FC00000;
    uint8_t flags;
    // Infinity minus infinity generates a NaN with the sign bit set, and that one is kept even
    // though quietNaN32 is positive.
    EXPECT_EQ(run32(OP_FSUB, 0x7F800000, 0x7F800000, &flags), 0xFFC00000u);
    EXPECT_EQ(run32(OP_FADD, 0x7FC00000, ONE, &flags), 0x7FC00000u);
}

TEST_F(Dispatch, ANaNResultCallbackThatReturnsANumberWithdrawsInvalid) {
    proc.config.nanResultCB32 = [](vmiProcessorP, Uns32, Uns32 nanCount, vmiFPOperandP nans,
                                   Uns32 argCount, vmiFPOperandP) -> Uns32 {
        calls.nanCount = nanCount;
        EXPECT_EQ(argCount, 2u);
        if (nanCount) {
            // nans lists only the NaN operands, so the second operand, SNAN, is found at index 0,
            // while argCount still counts both.
            EXPECT_EQ(nans[0].value[0], SNAN);
        }
        return 0x3F800000;
    };
    uint8_t flags;
    EXPECT_EQ(run32(OP_FADD, ONE, SNAN, &flags), ONE);
    EXPECT_EQ(calls.nanCount, 1u);
    EXPECT_EQ(flags, 0x00);
}

TEST_F(Dispatch, TinyResultsUnderflowAndFlushAsConfigured) {
    uint8_t flags;
    // An exact subnormal sum: underflow only when unmasked.
    run32(OP_FSUB, 0x00800001, 0x00800000, &flags);
    EXPECT_EQ(flags, 0x00);
    // Bit 4 is clear, which unmasks underflow. With no exception callback configured, the only
    // visible effect is the flag 0x10.
    proc.fpcsr = 0x2F;
    run32(OP_FSUB, 0x00800001, 0x00800000, &flags);
    EXPECT_EQ(flags, 0x10);
    // A minimum with a subnormal result never underflows.
    run32(OP_FMIN, 0x00000005, 0x00000007, &flags);
    // 0x02 comes from the subnormal operands; underflow is still unmasked here and must not
    // appear.
    EXPECT_EQ(flags, 0x02);

    // Flush to zero: a tiny product becomes a signed zero with inexact...
    proc.fpcsr = 0x3F | FPCSR_FTZ;
    // -2^-126 times 0.5 is -2^-127, below the normal range. It flushes to -0 with underflow and
    // inexact: 0x10 | 0x20 = 0x30.
    EXPECT_EQ(run32(OP_FMUL, 0x80800000, 0x3F000000, &flags), 0x80000000u);
    EXPECT_EQ(flags, 0x30);
    // ...or without it, when the configuration says so.
    proc.config.flushClearsInexact = 1;
    EXPECT_EQ(run32(OP_FMUL, 0x00800000, 0x3F000000, &flags), 0u);
    EXPECT_EQ(flags, 0x10);
    proc.config.flushToZeroCB = [](vmiProcessorP, vmiFP80 v, Uns32 width, Bool intermediate,
                                   Uns8 *) -> vmiFP80 {
        calls.width = width;
        calls.intermediate = intermediate;
        EXPECT_EQ(v.significand, 0x8000000000000000ull);
        // The callback sees the value before flushing, normalised in 80-bit form: 2^-127 has the
        // biased exponent 16383 - 127 = 16382 - 126.
        EXPECT_EQ(v.signExp, 16382 - 126);
        return vmiFP80{0x8000000000000000ull, 16383 - 126}; // the smallest normal
    };
    EXPECT_EQ(run32(OP_FMUL, 0x00800000, 0x3F000000, &flags), 0x00800000u);
    EXPECT_EQ(calls.width, 32u);
    EXPECT_EQ(calls.intermediate, 0u);
}

TEST_F(Dispatch, SubnormalInputsAreFlushedOrReported) {
    uint8_t flags;
    EXPECT_EQ(run32(OP_FADD, MIN_SUB, ZERO, &flags), MIN_SUB);
    EXPECT_EQ(flags, 0x02);
    proc.fpcsr = 0x3F | FPCSR_DAZ;
    EXPECT_EQ(run32(OP_FADD, MIN_SUB | 0x80000000, ZERO, &flags), 0u); // -0 + +0
    EXPECT_EQ(flags, 0x00);
    proc.config.subnormalInputCB = [](vmiProcessorP, vmiFP80 v, Uns8 *laneFlags) -> vmiFP80 {
        // MIN_SUB also arrives normalised: 2^-149 gives the exponent 16383 - 149 = 16234.
        EXPECT_EQ(v.significand, 0x8000000000000000ull);
        EXPECT_EQ(v.signExp, 16234);
        *laneFlags |= 0x02;
        return vmiFP80{0x8000000000000000ull, 16383}; // 1.0
    };
    // The callback turned the subnormal into 1.0, so the sum is 2.0. DAZ is still set and raised
    // no flag above, so the 0x02 is the callback's own.
    EXPECT_EQ(run32(OP_FADD, MIN_SUB, ONE, &flags), TWO);
    EXPECT_EQ(flags, 0x02);

    // 16-bit inputs follow the half options before the control word.
    proc.fpcsr = 0x3F;
    proc.config.subnormalInputCB = nullptr;
    // The field starting at bit 4 of halfOptions decides first: 2 flushes the input although the
    // control word has no DAZ bit set.
    proc.config.halfOptions = 2 << 4;
    uint16_t a = 0x0001, b = 0, r;
    uint8_t f[1];
    pcFBinopSimdRRR(h(), binop(FT_F16, OP_FADD), &r, &a, &b, f);
    EXPECT_EQ(r, 0);
    EXPECT_EQ(f[0], 0);
    // The value 1 keeps the subnormal input and reports it, although DAZ16 asks for flushing.
    proc.config.halfOptions = 1 << 4;
    proc.fpcsr = 0x3F | FPCSR_DAZ16;
    pcFBinopSimdRRR(h(), binop(FT_F16, OP_FADD), &r, &a, &b, f);
    EXPECT_EQ(r, 1);
    EXPECT_EQ(f[0], 0x02);
}

TEST_F(Dispatch, ModelDefinedOperationsTakeTheResultCallback) {
    proc.config.resultCB32 = [](vmiProcessorP, Uns32 result, Uns32 argCount, vmiFPOperandP ops,
                                Uns8 *laneFlags) -> Uns32 {
        EXPECT_EQ(argCount, 2u);
        *laneFlags |= 0x08;
        // The operands arrive as raw bits and are added as integers. Since result is part of the
        // sum, the expected values also require it to come in as 0. Lane 0 gives 0x3F800000 +
        // 0x00800000 = 0x40000000.
        return (uint32_t)(ops[0].value[0] + ops[1].value[0] + result);
    };
    uint32_t a[2] = {ONE, TWO}, b[2] = {0x00800000, 0x00900000}, r[2];
    uint8_t flags[1];
    pcFBinopSimdRRR(h(), binop(FT_F32, OP_FBINUD, 2), r, a, b, flags);
    EXPECT_EQ(r[0], ONE + 0x00800000);
    EXPECT_EQ(r[1], TWO + 0x00900000);
    EXPECT_EQ(flags[0], 0x08);
}
