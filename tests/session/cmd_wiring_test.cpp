// The platform's command-line parser with the real standard flags and control files behind it.
#include <gtest/gtest.h>

#include "common/test_support.h"
#include "platform/nl_cmd.h"
#include "platform/nl_formal.h"
#include "platform/nl_param.h"
#include "platform/nl_root.h"
#include "session/control_file.h"

namespace {

// Runs the real command-line parser and checks what it leaves behind: entries from a control file,
// a listing that ends the process, and an override that changes a formal's value. The entries are
// looked up without naming a parser, so they outlive the one that made them. That is why the first
// and last tests delete their parser and then also call cfDestruct, which keeps their entries from
// reaching the next test.
TEST(CmdWiring, ControlFilesNamedOnTheCommandLineAreReadByTheSameParser) {
    TempDir dir;
    std::string file = dir.file("run.cf");
    writeFile(file, "# settings\n--finishafter 100\n--program hello.elf\n");
    argParserP parser = opiCmdParserNew("riscvZLKsim", NL_AC_SIM);
    bool verbose = false;
    opiCmdParserAdd(parser, "verbosity", nullptr, nullptr, "platform", NL_FT_BOOLVAL, &verbose,
                    "a platform flag", NL_AC_BASIC, 0, false);
    const char *args[] = {"riscvZLKsim", "--controlfile", file.c_str(), "-verbosity"};
    ASSERT_TRUE(opiCmdParseArgs(parser, 4, args));
    EXPECT_TRUE(verbose);
    EXPECT_STREQ(opiCmdDefaultApplication(), "hello.elf");
    EXPECT_NE(cfNextEntryOfType(nullptr, CFC_FINISH_INS), nullptr);
    opiCmdParserDelete(parser);
    cfDestruct();
}

TEST(CmdWiring, ListingFlagsEndTheParse) {
    argParserP parser = opiCmdParserNew("riscvZLKsim", NL_AC_SIM | NL_AC_LIB);
    const char *args[] = {"riscvZLKsim", "--showlibraryvendors"};
    // The parse exits, so it runs in a child process; the parser here has parsed nothing when it
    // is deleted below.
    EXPECT_EXIT(
        {
            stdoutToStderr();
            opiCmdParseArgs(parser, 2, args);
        },
        testing::ExitedWithCode(0), "");
    opiCmdParserDelete(parser);
}

TEST(CmdWiring, OverridesOnTheCommandLineGiveFormalsTheirValues) {
    nlModuleP root = nlModuleNewObject();
    root->rootModule = root;
    root->rootData = new nlRootData{};
    nlObjectFormalUns32New(root, "size", "", nullptr, 7, 0, 0, true);
    // The value is looked up at each call, so the same query gives the default 7 before the parse
    // and 1 after it.
    EXPECT_EQ(opiObjectParamUns32Value(root, "size", nullptr), 7u);
    argParserP parser = opiCmdParserNew("riscvZLKsim", NL_AC_SIM);
    const char *args[] = {"riscvZLKsim", "--override", "size=1"};
    ASSERT_TRUE(opiCmdParseArgs(parser, 3, args));
    EXPECT_EQ(opiObjectParamUns32Value(root, "size", nullptr), 1u);
    opiCmdParserDelete(parser);
    cfDestruct();
}

} // namespace
