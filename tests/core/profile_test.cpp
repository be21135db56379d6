// The self-profiler's report without the timer: execution counts entered by hand (the counting
// mode, period 0), the ranking of the hot list and the per-instruction units. Sampling itself is
// shown on the product (tests/product/profile_test.cpp).
#include <gtest/gtest.h>

#include "common/test_support.h"
#include "core/profile.h"

namespace {

const std::string SEPARATOR(68, '-');

const char *names(const void *key, void *) { return static_cast<const char *>(key); }

std::string report(prfContext *context) {
    return captureStdout([&] { prfProfilePrint(context, names, nullptr); });
}

TEST(Profile, CountsWithoutSamplingRankAndNameEveryNodeWithACount) {
    static const char cpu0[] = "cpu0", cpu1[] = "cpu1";
    prfContext *c = prfNewContext("(unallocated)", 10, true);
    EXPECT_EQ(prfGetDefaultNode(c), *prfGetCurrentNodeHandle(c));
    prfNode *add0 = prfGetNode(c, "add", cpu0, true);
    prfNode *add1 = prfGetNode(c, "add", cpu1, true);
    EXPECT_NE(add0, add1) << "one name, two keys";
    EXPECT_EQ(prfGetNode(c, "add", cpu0, false), add0);
    prfGetNode(c, "never", cpu0, true); // no count: never listed
    prfEnterContext(add0, 1234567);
    prfEnterContext(add1, 5);
    prfEnterContext(prfGetNode(c, "(JIT translation)", nullptr, false), 7); // not counted
    EXPECT_EQ(*prfGetCurrentNodeHandle(c), prfGetNode(c, "(JIT translation)", nullptr, false));
    prfEnterContext(nullptr, 3); // ignored
    EXPECT_EQ(*prfGetNodeSampleP(add0), 1234567u);

    // The total's count column is two narrower than the entries'.
    EXPECT_EQ(report(c), "\n" + SEPARATOR + "\nPROFILE REPORT\n" + SEPARATOR +
                             "\n"
                             "    add                         1,234,567  (cpu0)\n"
                             "    (JIT translation)                   7\n"
                             "    add                                 5  (cpu1)\n"
                             "    TOTAL                     1,234,572\n" +
                             SEPARATOR + "\n");
    prfFreeContext(c);
}

TEST(Profile, TheHotCountLimitsTheListAndTimeOnlyReportsEndWithTotalTime) {
    prfContext *c = prfNewContext("(unallocated)", 1, true);
    prfEnterContext(prfGetNode(c, "a", nullptr, true), 1);
    prfEnterContext(prfGetNode(c, "b", nullptr, true), 2);
    std::string text = report(c);
    EXPECT_NE(text.find("    b                                   2\n    TOTAL"), std::string::npos)
        << text;
    EXPECT_EQ(text.find("    a "), std::string::npos) << text;
    prfFreeContext(c);

    // Without counting nothing has samples or counts: the list is empty.
    prfContext *t = prfNewContext("(unallocated)", 5, false);
    prfEnterContext(prfGetNode(t, "a", nullptr, true), 9);
    prfProfileOn(t, 0); // records no period, starts nothing
    EXPECT_EQ(prfGetPeriodNS(t), 0u);
    prfProfileOff(t);
    EXPECT_EQ(report(t), "\n" + SEPARATOR + "\nPROFILE REPORT\n" + SEPARATOR +
                             "\n    TOTAL TIME            0.00s\n" + SEPARATOR + "\n");
    prfFreeContext(t);
}

TEST(Profile, TimePerInstructionUsesTheLargestUnitOfAtLeastOne) {
    const struct {
        double seconds;
        const char *text;
    } cases[] = {
        {4e-3, "  4.0ms/instruction"},  {5e-9, "  5.0ns/instruction"},
        {2.5, "  2.5s/instruction"},    {0.2e-12, "  0.2ps/instruction"},
        {5e-6, "5000.0ns/instruction"}, {1e-12, "  1.0ps/instruction"},
    };
    for (const auto &c : cases) {
        char buffer[64];
        EXPECT_STREQ(prfPerInstruction(c.seconds, buffer, sizeof buffer), c.text) << c.seconds;
    }
}

} // namespace
