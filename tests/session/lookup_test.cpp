// Looking entries up: overrides by name, targets, numbers, VLNV mapping and unused entries.
#include <gtest/gtest.h>

#include "common/test_support.h"
#include "session/control_file.h"
#include "session_fixture.h"

namespace {

// Object and parameter name are matched together as one path, and the first matching entry in
// command line order wins: "top/cpu0/mips" fits both mips patterns and gets 50, not 60. '*' also
// crosses '/', so "top/cpu*" covers "top/cpu0/core1", while '?' stands for exactly one character
// and rejects "top/bus10". The leading '/' of the second pattern makes no difference.
TEST_F(Session, OverridesMatchByGlob) {
    ASSERT_TRUE(parse({"-O", "top/cpu*/mips=50", "-O", "/top/*/mips=60", "-O", "variant=X", "-O",
                       "top/bus?/nooverlapcheck=1", "-O", "top/cpu0/trace*=on"}));
    const struct {
        const char *object;
        const char *formal;
        const char *value; // NULL: no override
    } cases[] = {
        {"top/cpu0", "mips", "50"},
        {"top/uart", "mips", "60"},
        {"top", "mips", nullptr},
        {"top/cpu0/core1", "mips", "50"},
        {"top/bus1", "nooverlapcheck", "1"},
        {"top/bus10", "nooverlapcheck", nullptr},
        {"top/cpu0", "tracechange", "on"},
        {"cpu", "variant", nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.object) + " " + c.formal);
        EXPECT_EQ(str(cfStringOverride(c.object, c.formal)), str(c.value));
    }
    std::vector<cfEntryP> e = entries();
    // The lookups above are what marked these entries, so the checks have to come after the loop.
    EXPECT_TRUE(cfUsed(e[0]));
    EXPECT_TRUE(cfUsed(e[1]));
    EXPECT_FALSE(cfUsed(e[2])) << "a target without '/' never matches by name";
    uint64_t u = 0;
    EXPECT_TRUE(cfUns64Override("top/cpu0", "mips", &u));
    EXPECT_EQ(u, 50u);
    bool b = false;
    // The text is converted by the method that asks for it: "on" is true as a bool, but as an
    // integer it is refused with a message, and the lookup returns false despite the match.
    EXPECT_TRUE(cfBoolOverride("top/cpu0", "tracemode", &b));
    EXPECT_TRUE(b);
    double d = 0;
    // False without a conversion, since no pattern matches "top/mips".
    EXPECT_FALSE(cfDoubleOverride("top", "mips", &d));
    int64_t i = 0;
    std::string out =
        captureStdout([&] { EXPECT_FALSE(cfInt64Override("top/cpu0", "tracewrite", &i)); });
    EXPECT_EQ(out, "Error (CF_NAN64) Illegal number 'on' \n");
}

// Finds entries by kind and target. For cpu1 both --finishafter entries would do, and the earlier
// one gives 100; cpu0 fits just the one without target and gets 200. Swapping the two flags would
// therefore risk changing the answer for cpu1.
TEST_F(Session, FindingEntriesByTarget) {
    ASSERT_TRUE(parse({"--finishafter", "cpu1=100", "--finishafter", "200", "--trace", "cpu0",
                       "--quantum", "top=0.5", "--nosimulation", "other", "--tracefile", "t.log"}));
    uint64_t n = 0;
    EXPECT_TRUE(cfFindProcUns64(CFC_FINISH_INS, "cpu1", &n));
    EXPECT_EQ(n, 100u);
    EXPECT_TRUE(cfFindProcUns64(CFC_FINISH_INS, "cpu0", &n));
    EXPECT_EQ(n, 200u) << "an entry without target matches any processor";
    EXPECT_TRUE(cfFindProcBool(CFC_TRACE, "cpu0"));
    EXPECT_FALSE(cfFindProcBool(CFC_TRACE, "cpu1"));
    // A switch that was not given reads as false, the same result as for one given for another
    // processor.
    EXPECT_FALSE(cfFindProcBool(CFC_TRACE_CHANGE, "cpu0"));
    double q = 0;
    EXPECT_TRUE(cfFindPlatformDouble(CFC_QUANTUM, "top", &q));
    EXPECT_EQ(q, 0.5);
    EXPECT_FALSE(cfFindPlatformDouble(CFC_QUANTUM, "other", &q));
    // Here the caller passes no name, so the entry for "other" is accepted; asking for "top" is
    // refused.
    EXPECT_TRUE(cfFindPlatformBool(CFC_NO_SIMULATION, nullptr)) << "any entry without a name";
    EXPECT_FALSE(cfFindPlatformBool(CFC_NO_SIMULATION, "top"));
    EXPECT_STREQ(cfFindPlatformString(CFC_TRACE_FILE, "top"), "t.log");
    // A successful search counts as a use. Both --finishafter entries were returned once above, so
    // neither may show up as unused.
    for (cfEntryP e : entries()) {
        if (cfTypeOfEntry(e) == CFC_FINISH_INS || cfTypeOfEntry(e) == CFC_QUANTUM) {
            EXPECT_TRUE(cfUsed(e)) << cfFlagType(e);
        }
    }
}

// The prefix chooses the base: "0x10" is 16 and "010" is octal, so 8. Trailing characters refuse
// the whole text instead of yielding the leading 12. The last integer is beyond the 64-bit limit
// of 18446744073709551615, and only then does the system's error text follow the number; otherwise
// the message ends in a space.
TEST(Numbers, ReadersReportWhatTheyRefuse) {
    uint64_t u = 0;
    EXPECT_TRUE(cfGetUns64("0x10", &u));
    EXPECT_EQ(u, 16u);
    EXPECT_TRUE(cfGetUns64("010", &u));
    EXPECT_EQ(u, 8u);
    std::string out = captureStdout([&] { EXPECT_FALSE(cfGetUns64("12abc", &u)); });
    EXPECT_EQ(out, "Error (CF_NAN64) Illegal number '12abc' \n");
    out = captureStdout([&] { EXPECT_FALSE(cfGetUns64("99999999999999999999", &u)); });
    EXPECT_EQ(out, "Error (CF_NAN64) Illegal number '99999999999999999999' Numerical result out "
                   "of range\n");
    double d = 0;
    EXPECT_TRUE(cfGetDouble("1e-3", &d));
    EXPECT_EQ(d, 0.001);
    out = captureStdout([&] { EXPECT_FALSE(cfGetDouble("fast", &d)); });
    EXPECT_EQ(out, "Error (CF_NAND) Illegal number 'fast' \n");
}

TEST(Numbers, LargeValues) {
    // Left uninitialised on purpose of the checks below: the zeros in bytes 1 to 15 must have been
    // written by the call.
    uint8_t buffer[16];
    ASSERT_TRUE(cfGetLargeValue("0x1", buffer, 16));
    EXPECT_EQ(buffer[0], 1);
    for (int i = 1; i < 16; i++) {
        EXPECT_EQ(buffer[i], 0);
    }
    // The lowest byte comes first and an odd digit count is allowed: "A0b0c" is read as 0A 0b 0c
    // and stored as 0c, 0b, 0a, with the fourth byte zero. Letter case does not matter.
    ASSERT_TRUE(cfGetLargeValue("0xA0b0c", buffer, 4));
    EXPECT_EQ(buffer[0], 0x0c);
    EXPECT_EQ(buffer[1], 0x0b);
    EXPECT_EQ(buffer[2], 0x0a);
    EXPECT_EQ(buffer[3], 0x00);
    EXPECT_FALSE(cfGetLargeValue("12", buffer, 16)) << "the 0x prefix is required";
    EXPECT_FALSE(cfGetLargeValue("0x1g", buffer, 16));
    EXPECT_FALSE(cfGetLargeValue("0x123", buffer, 1)) << "three digits do not fit a byte";
    // The prefix alone is refused, not read as zero.
    EXPECT_FALSE(cfGetLargeValue("0x", buffer, 1));
}

// A mapping has a pattern on the left and a replacement on the right. '*' on the left accepts a
// field whatever it holds, and on the right leaves it alone. The four pointers are both input and
// output, and a null one means the field was not requested.
TEST_F(Session, VlnvMapping) {
    ASSERT_TRUE(
        parse({"--vlnvmap", "acme/*/riscv/*=other/*/rv/2.0", "--vlnvmap", "uart=*/*/serial/1.0"}));
    const char *v = "acme", *l = "processor", *n = "riscv", *ver = "1.0";
    // The last argument asks for the message that shows the mapping and both names.
    std::string out = captureStdout([&] { cfRemapVlnv(&v, &l, &n, &ver, true); });
    EXPECT_STREQ(v, "other");
    EXPECT_STREQ(l, "processor") << "'*' keeps the requested field";
    EXPECT_STREQ(n, "rv");
    EXPECT_STREQ(ver, "2.0");
    EXPECT_EQ(out, "Info (CF_VRM) (acme/*/riscv/*=other/*/rv/2.0) mapped "
                   "acme/processor/riscv/1.0 to other/processor/rv/2.0\n");
    const char *v2 = "acme", *l2 = nullptr, *n2 = "uart", *ver2 = nullptr;
    cfRemapVlnv(&v2, &l2, &n2, &ver2, false);
    EXPECT_STREQ(v2, "acme") << "an absent pattern does not match a present field";
    EXPECT_STREQ(n2, "uart");
    // With the vendor absent as well, the "uart" pattern matches. '*' keeps the vendor null, while
    // name and version are filled in from the replacement.
    const char *v3 = nullptr, *l3 = nullptr, *n3 = "uart", *ver3 = nullptr;
    cfRemapVlnv(&v3, &l3, &n3, &ver3, false);
    EXPECT_EQ(v3, nullptr);
    EXPECT_STREQ(n3, "serial");
    EXPECT_STREQ(ver3, "1.0");
    std::vector<cfEntryP> e = entries();
    EXPECT_TRUE(cfUsed(e[0]));
    EXPECT_TRUE(cfUsed(e[1]));
}

// Checks which kinds of entry are reported when nothing read them. --argv and --monitornets are
// left out, and the unused command has its own check with its own message. Reports follow command
// line order, and a second call prints nothing.
TEST_F(Session, UnusedEntriesAreErrorsAtTheStart) {
    ASSERT_TRUE(parse({"--trace", "cpux", "--finishafter", "10", "--override", "x/y=1", "--argv",
                       "a", "--extlib", "cpu=lib", "--callcommand", "cpu/cmd 1", "--monitornets",
                       "n*", "--program", "p.elf"}));
    // Reading the value marks the --program entry as used, which keeps it out of the list below.
    cfProcValue(cfNextEntryOfType(nullptr, CFC_OBJFILE_E));
    std::string out = captureStdout([] { cfCheckUsed(); });
    EXPECT_EQ(out, "Error (CF_UE) '--trace cpux' did not match anything in the platform\n"
                   "Error (CF_UE) '--finishafter 10' did not match anything in the platform\n"
                   "Error (CF_UE) '--override x/y=1' did not match anything in the platform\n"
                   "Error (CF_UE) '--extlib cpu=lib' did not match anything in the platform\n");
    EXPECT_EQ(captureStdout([] { cfCheckUsed(); }), "") << "reported once";
    // The message names the path "cpu/cmd" without its argument "1".
    out = captureStdout([] { cfCheckCallsUsed(); });
    EXPECT_EQ(out, "Error (CMD_NF) Unable to call command 'cpu/cmd', suggest '--showcommands' "
                   "for a list of valid commands\n");
    EXPECT_EQ(captureStdout([] { cfCheckCallsUsed(); }), "");
}

// A lone switch reads back as "1", but the report has to show what was typed, so that "1" must not
// appear.
TEST_F(Session, SwitchWithoutValueIsReportedWithoutOne) {
    ASSERT_TRUE(parse({"--tracechange"}));
    EXPECT_EQ(captureStdout([] { cfCheckUsed(); }),
              "Error (CF_UE) '--tracechange' did not match anything in the platform\n");
}

TEST_F(Session, TheDefaultProgram) {
    EXPECT_EQ(cfDefaultObjectFile(), nullptr);
    ASSERT_TRUE(parse({"--program", "cpu=hello.elf@offset:4"}));
    // Target and options are stripped, leaving the bare path.
    EXPECT_STREQ(cfDefaultObjectFile(), "hello.elf");
    EXPECT_EQ(cfNextObjectFile(cfNextEntry(nullptr)), nullptr);
    // This adds to the earlier --program entry instead of replacing it. Two program entries now
    // exist, and the different flag name does not hide the second, so picking a default is fatal.
    ASSERT_TRUE(parse({"--objfilenoentry", "two.elf"}));
    EXPECT_EXIT(
        {
            stdoutToStderr();
            cfDefaultObjectFile();
        },
        testing::ExitedWithCode(1),
        "Fatal \\(CF_DP1\\) Only one --objfile can be used to generate a default platform");
}

TEST_F(Session, ReportingAnEntry) {
    ASSERT_TRUE(parse({"--override", "a/b=1"}));
    cfEntryP e = cfNextEntry(nullptr);
    std::string out = captureStdout([&] { cfReportEntry(e, "Accepted:"); });
    // The number is read from the entry instead of being written out, so the test does not depend
    // on how many flags were parsed before.
    EXPECT_EQ(out, "Info (CF_PMM_R)     Accepted:   " + std::to_string(cfEntryNumber(e)) +
                       " --override a/b=1\n");
    EXPECT_EXIT(
        {
            stdoutToStderr();
            cfCallArgs(e, nullptr);
        },
        testing::ExitedWithCode(1), "cfCallArgs called in wrong context");
}

} // namespace
