// Code-generator set-up: settings from the environment, host feature masks and report, callback
// slots and the primitive library.
#include "i86/i86_init.h"
#include "i86/statics.h"

#include "i86_test_util.h"

#include "common/pool.h"

#include <gtest/gtest.h>

namespace {

// Starting from a word with every bit set makes each mask visible: what is missing from the result
// is exactly what the three switches removed.
TEST(Setup, FeatureMasks) {
    const uint64_t all = ~0ull;
    // The noSSE41 switch takes out these six features together, not SSE4.1 alone. AVX and FMA are
    // among them, so in the last case, where YMM state is not saved either, only F16C is left to
    // add to the cleared set.
    const uint64_t sse41Family = I86_FEAT_PCLMULQDQ | I86_FEAT_FMA | I86_FEAT_SSE4_1 |
                                 I86_FEAT_SSE4_2 | I86_FEAT_AES | I86_FEAT_AVX;
    struct Case {
        bool osSavesYMM, noSSE41, noAVX;
        uint64_t cleared;
    } cases[] = {
        {true, false, false, 0},
        {false, false, false, I86_FEAT_AVX | I86_FEAT_FMA | I86_FEAT_F16C},
        {true, true, false, sse41Family},
        {true, false, true, I86_FEAT_AVX},
        {false, true, true, sse41Family | I86_FEAT_F16C},
    };
    for (const Case &c : cases)
        EXPECT_EQ(i86MaskFeatures(all, c.osSavesYMM, c.noSSE41, c.noAVX), all & ~c.cleared);
    // What the host lacks stays absent.
    EXPECT_EQ(i86MaskFeatures(I86_FEAT_SSE | I86_FEAT_SSE2, true, false, false),
              I86_FEAT_SSE | I86_FEAT_SSE2);
}

TEST(Setup, HostFeatureWord) {
    uint64_t f = i86FeatureSupport();
    // SSE and SSE2 are architectural on x86-64.
    EXPECT_TRUE(f & I86_FEAT_SSE);
    EXPECT_TRUE(f & I86_FEAT_SSE2);
    // Without OSXSAVE the operating system has not enabled XGETBV, so saved YMM state cannot be
    // reported. With the bit set the answer depends on the system, and nothing is asserted.
    if (!(f & I86_FEAT_OSXSAVE)) {
        EXPECT_FALSE(i86HostSavesYMM());
    }
}

// The report is printed during i86Init and must describe the host, while the masked result goes to
// i86Statics.features. With AVX disabled, an AVX host still prints Y although the feature bit ends
// up clear.
TEST(Setup, ReportShowsHostFeaturesWhileMasksApply) {
    ScopedEnv report("CORVANE_DBG_FEATURE_SUPPORT", "1");
    ScopedEnv noAvx("CORVANE_DBG_NO_AVX", "1");
    std::string out = captureStdout([] { i86Init(memoryPoolCreate("setup test", 0), nullptr); });
    uint64_t host = i86FeatureSupport();
    std::string expected =
        "----------------------\nNATIVE FEATURE SUPPORT\n----------------------\n";
    // The expected letter is computed from the host's own feature word, so the test holds on hosts
    // with and without the feature.
    expected += std::string("SSE      : ") + ((host & I86_FEAT_SSE) ? 'Y' : '-') + "\n";
    EXPECT_EQ(out.substr(0, expected.size()), expected);
    EXPECT_NE(out.find(std::string("AVX      : ") + ((host & I86_FEAT_AVX) ? 'Y' : '-') + "\n"),
              std::string::npos);
    EXPECT_NE(out.find("AESNI    : "), std::string::npos);
    EXPECT_FALSE(i86Statics.features & I86_FEAT_AVX);
}

TEST(Setup, Settings) {
    {
        ScopedEnv level("CORVANE_DBG_OPT_LEVEL", nullptr);
        ScopedEnv fma("CORVANE_ENABLE_FMA", nullptr);
        ScopedEnv ymm("CORVANE_DBG_NO_YMM", nullptr);
        i86Init(nullptr, nullptr);
        EXPECT_EQ(i86Statics.optLevel, 2);
        EXPECT_TRUE(i86Statics.fmaAllowed);
        EXPECT_TRUE(i86Statics.ymmAllowed);
        EXPECT_EQ(i86Statics.optAfter, 0u);
    }
    {
        ScopedEnv level("CORVANE_DBG_OPT_LEVEL", "0");
        ScopedEnv fma("CORVANE_ENABLE_FMA", "0");
        ScopedEnv ymm("CORVANE_DBG_NO_YMM", "1");
        ScopedEnv after("CORVANE_DBG_OPT_AFTER", "1000");
        ScopedEnv indirect("CORVANE_DBG_INDIRECT_TARGET", "1");
        // Settings are read again on each call, so this one must come while the overrides above
        // are in scope.
        i86Init(nullptr, nullptr);
        EXPECT_EQ(i86Statics.optLevel, 0);
        EXPECT_FALSE(i86Statics.fmaAllowed);
        EXPECT_FALSE(i86Statics.ymmAllowed);
        EXPECT_EQ(i86Statics.optAfter, 1000u);
        EXPECT_TRUE(i86Statics.forceIndirectTarget);
    }
    // Runs after the overrides' scope has closed; otherwise optimisation level 0 and the other
    // values would stay in i86Statics for later tests.
    i86Init(nullptr, nullptr);
}

// Only the address of this function is compared; the test never calls it.
uint64_t fakeRead4(uint64_t address, uint32_t) { return address + 4; }

TEST(Setup, CallbackSlotsAndPlaceholders) {
    i86Callbacks cb{};
    cb.memRead_B4_AL1 = reinterpret_cast<void *>(&fakeRead4);
    i86Init(nullptr, &cb);
    EXPECT_EQ(i86GetCallback(7), reinterpret_cast<void *>(&fakeRead4));
    // A null 1-byte read leaves both of its slots at the same placeholder.
    EXPECT_EQ(i86GetCallback(2), i86GetCallback(3));
    EXPECT_NE(i86GetCallback(4), i86GetCallback(5));
    using Fn = void (*)();
    // A slot is an untyped pointer, so it is cast to a plain function type to be called. The
    // placeholder must abort with its own name, which tells which callback was left null.
    I86_EXPECT_DEATH(reinterpret_cast<Fn>(i86GetCallback(3))(),
                     "Abort reached. read1Default: callback undefined");
    I86_EXPECT_DEATH(reinterpret_cast<Fn>(i86GetCallback(33))(),
                     "Abort reached. tryRead128AlignedDefault: callback undefined");
    I86_EXPECT_DEATH(reinterpret_cast<Fn>(i86GetCallback(88))(),
                     "Abort reached. traceBlockDefault: callback undefined");
    I86_EXPECT_DEATH(reinterpret_cast<Fn>(i86GetCallback(65))(),
                     "Abort reached. fltResultUBF16Default: callback undefined");
    i86Init(nullptr, nullptr);
}

TEST(Setup, PrimitiveLibrary) {
    i86PrimLibFunctions f{};
    // Treats the structure as an array of 24 consecutive pointers, so its fields must keep their
    // order and size.
    void **slots = reinterpret_cast<void **>(&f);
    // Each element gives one slot a distinct address, so a getter that returns &targets[10] must
    // have read slot 10. Being static, the addresses stay valid after the test, when the library
    // table is still installed.
    static char targets[24];
    for (unsigned i = 0; i < 24; i++)
        slots[i] = &targets[i];
    i86InitPrimLib(&f);
    EXPECT_EQ(i86GetPrimLibFn(23), &targets[23]);
    EXPECT_EQ(i86GetNullNatPC(), &targets[5]);
    EXPECT_EQ(i86GetRemorphNatPC(), &targets[6]);
    EXPECT_EQ(i86GetFixJumpIndirect32(), &targets[10]);
    EXPECT_EQ(i86GetFixJumpIndirect64(), &targets[11]);
    EXPECT_EQ(i86GetPrimLibFn(16), f.memMapVAToPAASM);
}

} // namespace
