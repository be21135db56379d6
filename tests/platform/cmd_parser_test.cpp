// The platform interface's command-line parser layer.
#include <gtest/gtest.h>

#include "fake_platform_ext.h"
#include "platform/nl_cmd.h"
#include "platform_fixture.h"

namespace {

TEST(CmdParser, UsageClassesMapOntoTheParserMask) {
    // The expected masks all hold 0x40, the whole result for NL_AC_NONE. Each extended class
    // brings in the lower ones: NL_AC_EXT1 gives 0x40 | 0x3, NL_AC_EXT2 gives 0x40 | 0x7 and
    // NL_AC_SIM gives 0x40 | 0xf. Bit 31 passes through unchanged.
    const struct {
        uint32_t classes;
        uint32_t mask;
    } cases[] = {
        {NL_AC_SIM, 0x4f},
        {NL_AC_NONE, 0x40},
        {NL_AC_BASIC | NL_AC_LIB, 0x51},
        {NL_AC_EXT1, 0x43},
        {NL_AC_EXT2 | NL_AC_BASIC, 0x47},
        {NL_AC_EXT1 | NL_AC_ENG | 0x80000000u, 0x80000063u},
        {NL_AC_SIM | NL_AC_EXT1, 0x4f},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(opiCmdClassMask(c.classes), c.mask) << c.classes;
    }
}

// The parser takes a plain function as callback, so the value is handed back through this
// variable.
uint32_t seen;
void record(uint32_t value, uint32_t, uint32_t) { seen = value; }

TEST(CmdParser, ParsingRunsTheControlFileStepAfterASuccess) {
    // The counts below are exact, so they must start from zero.
    fakeReset();
    argParserP parser = opiCmdParserNew("plat", NL_AC_SIM);
    EXPECT_EQ(fakeStandardFlagsAdded, 1);
    opiCmdParserAdd(parser, "size", nullptr, "integer", "platform", NL_FT_FC_UNS32, record,
                    "a size", NL_AC_BASIC, 0, false);
    const char *args[] = {"plat", "-size", "12"};
    EXPECT_TRUE(opiCmdParseArgs(parser, 3, args));
    EXPECT_EQ(seen, 12u);
    EXPECT_EQ(opiCmdArgUsed(parser, "size"), 1u);
    EXPECT_EQ(fakeControlFileReads, 1);
    EXPECT_EQ(fakeActions, 1);

    // The arguments are as good as before, so the false result comes from the control file step
    // alone.
    fakeControlFilesGood = false;
    EXPECT_FALSE(opiCmdParseArgs(parser, 3, args));
    EXPECT_EQ(fakeActions, 1) << "no actions after a control file failed";

    fakeDefaultApplication = "prog.elf";
    EXPECT_STREQ(opiCmdDefaultApplication(), "prog.elf");
    opiCmdParserDelete(parser);
}

TEST(CmdParser, AFailedStandardParseEndsTheProcess) {
    fakeReset();
    const char *args[] = {"plat", "-nosuchflag"};
    // A bad flag does not come back as a result: the call exits with status 1, so it needs a child
    // process.
    EXPECT_EXIT(
        {
            stdoutToStderr();
            opiCmdParseStd("plat", NL_AC_SIM, 2, args);
        },
        testing::ExitedWithCode(1), "nosuchflag");
    EXPECT_EQ(fakeControlFileReads, 0);
}

} // namespace
