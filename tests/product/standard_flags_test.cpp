// Standard flags on the real product and model with the hello program: register settings that
// no register takes, the library listings, the verbose options the help offers and the debug
// mask.
#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "product_runner.h"

namespace {

using args = std::vector<std::string>;

const std::string hello = ZLK_HELLO;
constexpr int RUN_SECONDS = 60;

bool contains(const std::string &text, const std::string &part) {
    return text.find(part) != std::string::npos;
}

productRun runHello(const args &more, const scratchDir &dir) {
    args arguments = {"--variant", "RV64GC", "--program", hello};
    arguments.insert(arguments.end(), more.begin(), more.end());
    return runProductFor(arguments, dir.path(), RUN_SECONDS);
}

// A register setting that no register takes is reported as unused when the simulation starts;
// one that a register takes writes it.
TEST(StandardFlags, RegisterSettingsThatNoRegisterTakesAreReported) {
    scratchDir dir;
    for (const char *setting : {"nosuch=1", "cpu/nosuch=1", "other/a0=1"}) {
        productRun run = runHello({"--registerset", setting}, dir);
        EXPECT_EQ(run.status, 1) << setting << "\n" << run.output;
        EXPECT_TRUE(contains(run.output, "Error (CF_UE) '--registerset " + std::string(setting)))
            << run.output;
        EXPECT_FALSE(contains(run.output, "Internal Abort")) << run.output;
    }
    productRun bad = runHello({"--registerset", "cpu/a0=12x"}, dir);
    EXPECT_EQ(bad.status, 1) << bad.output;
    EXPECT_TRUE(contains(bad.output, "Error (OP_RVA)")) << bad.output;
    EXPECT_FALSE(contains(bad.output, "CF_UE")) << "a register took it\n" << bad.output;

    productRun good = runHello({"--registerset", "cpu/t3=0x1234"}, dir);
    EXPECT_EQ(good.status, 0) << good.output;
    EXPECT_TRUE(contains(good.output, "Hello from RISC-V")) << good.output;
}

// The listings of the model libraries end the run with status 0 and no reminder to terminate the
// session.
TEST(StandardFlags, LibraryListingsEndWithoutAWarning) {
    scratchDir dir;
    const std::vector<std::string> env = {"CORVANE_HOME=" + dir.path()};
    for (const char *flag : {"--showlibraryprocessors", "--showlibrary", "--showlibraryvendors"}) {
        productRun run = runProduct({flag, "--vlnvroot", ZLK_PRODUCT_LIBRARY}, dir.path(), env);
        EXPECT_EQ(run.status, 0) << flag << "\n" << run.output;
        EXPECT_FALSE(contains(run.output, "OP_TNC")) << flag << "\n" << run.output;
        EXPECT_TRUE(contains(run.output, "test.zlk.org")) << flag << "\n" << run.output;
    }
}

// Every option the help text offers for --verbose is taken, and so is the session's own word for
// the commands.
TEST(StandardFlags, EveryVerboseOptionTheHelpOffersIsTaken) {
    scratchDir dir;
    productRun help = runProduct({"--helpall"}, dir.path());
    // The help may wrap the description: its words, one blank apart.
    std::string words;
    for (size_t i = 0; i < help.output.size(); i++) {
        bool blank = isspace(static_cast<unsigned char>(help.output[i]));
        if (!blank || (!words.empty() && words.back() != ' ')) {
            words += blank ? ' ' : help.output[i];
        }
    }
    const std::string offer = "Options are: ";
    size_t at = words.find(offer);
    ASSERT_NE(at, std::string::npos) << help.output;
    std::string list = words.substr(at + offer.size());
    list = list.substr(0, list.find(" (with"));
    args options;
    for (size_t start = 0; start < list.size();) {
        size_t end = list.find(',', start);
        std::string option = list.substr(start, end == std::string::npos ? end : end - start);
        options.push_back(option.substr(option.find_first_not_of(' ')));
        start = end == std::string::npos ? list.size() : end + 1;
    }
    EXPECT_EQ(options, (args{"commands", "debugger", "network", "program", "stats"}));
    options.push_back("command");
    for (const std::string &option : options) {
        productRun run = runHello({"--verbose", option}, dir);
        EXPECT_EQ(run.status, 0) << option << "\n" << run.output;
        EXPECT_FALSE(contains(run.output, "CMD_VOP")) << option << "\n" << run.output;
        EXPECT_TRUE(contains(run.output, "Hello from RISC-V")) << option << "\n" << run.output;
    }
    productRun wrong = runHello({"--verbose", "comands"}, dir);
    EXPECT_EQ(wrong.status, 1) << wrong.output;
    EXPECT_TRUE(contains(wrong.output, "Fatal (CMD_VOP) -verbose comands is not recognised"))
        << wrong.output;
}

// The debug mask is a 32-bit value: bit 31 may be set, written as an unsigned or a negative
// number; a longer number keeps its low 32 bits.
TEST(StandardFlags, TheDebugMaskTakesAll32Bits) {
    scratchDir dir;
    for (const char *mask : {"0x80000000", "0xffffffff", "-1", "-2147483648", "0x10"}) {
        productRun run = runHello({"-d", mask, "--nobanner"}, dir);
        EXPECT_EQ(run.status, 0) << mask << "\n" << run.output;
        EXPECT_FALSE(contains(run.output, "CM_NAN")) << mask << "\n" << run.output;
        EXPECT_TRUE(contains(run.output, "Hello from RISC-V")) << mask << "\n" << run.output;
    }
    for (const char *mask : {"0x100000010", "-2147483649"}) {
        productRun run = runHello({"-d", mask, "--nobanner"}, dir);
        EXPECT_EQ(run.status, 0) << mask << "\n" << run.output;
        EXPECT_TRUE(contains(run.output, "Hello from RISC-V")) << mask << "\n" << run.output;
    }
    for (const char *mask : {"0x10000000000000000", "12abc"}) {
        productRun run = runHello({"-d", mask}, dir);
        EXPECT_EQ(run.status, 1) << mask << "\n" << run.output;
        EXPECT_TRUE(contains(run.output, "Error (CM_NAN) '-d' given illegal number '" +
                                             std::string(mask) + "'"))
            << mask << "\n"
            << run.output;
        EXPECT_FALSE(contains(run.output, "Hello from RISC-V")) << mask << "\n" << run.output;
    }
}

} // namespace
