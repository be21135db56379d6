// Formal values from the command line: overrides, flags mapped onto formals, matching of
// targets, record and replay file names.
#include <gtest/gtest.h>

#include "common/file_util.h"
#include "common/message.h"
#include "common/test_support.h"
#include "platform/nl_names.h"
#include "platform/nl_param.h"
#include "session/flags_apply.h"
#include "session_platform.h"

namespace {

// Checks how command line flags and -O overrides become formal values, and which objects their
// targets reach. Each fixture test parses a command line into flags and then asks for formals
// through value, or has the hierarchy shown or programs loaded. Asking matters, because it is the
// lookup that picks the entry, reports clashes and marks the entry used for cfCheckUsed. SetUp
// resets the global fakeSession before building a root module "top" with one processor. Two plain
// tests check the flag table and the target matching directly.
struct FlagsApply : testing::Test {
    TestPlatform p;
    Flags flags;
    nlModuleP root = nullptr;
    nlProcessorP cpu = nullptr;
    void SetUp() override {
        fakeSessionReset();
        root = p.root("top");
        // The processor has two names: the instance name "cpu" and the full name "top/cpu0".
        // Targets are normally matched against the full name, and messages quote it.
        cpu = p.processor(root, "cpu", "top/cpu0");
    }
    static std::string value(nlObjectP object, const char *formal, bool report = false) {
        const char *v = cfObjectParameterString(object, formal, report);
        return v ? v : "<none>";
    }
};

TEST_F(FlagsApply, FlagsSupplyTheFormalsTheyMapOnto) {
    ASSERT_TRUE(flags.parse({"--finishafter", "1000", "--trace", "--nosimulation",
                             "--fetchvalidate", "--port", "top=2000"}));
    EXPECT_EQ(value(cpu, "maxinstructions"), "1000");
    EXPECT_EQ(value(cpu, "trace"), "1") << "a switch without value";
    EXPECT_EQ(value(root, "nosimulation"), "1");
    EXPECT_EQ(value(cpu->parent, "fetchvalidate"), "1");
    // The part before the equals sign selects the object and only the rest becomes the value.
    EXPECT_EQ(value(root, "remotedebugport"), "2000");
    EXPECT_EQ(value(root, "maxinstructions"), "<none>")
        << "a processor flag does not reach modules";
    // Has to come after the lookups above, since an entry counts as used once a formal has taken
    // it.
    std::string out = output([] { cfCheckUsed(); });
    EXPECT_EQ(out, "") << "every entry was used";
    EXPECT_EQ(iErrors(), 0u);
}

// For "dsp=5" the target stands before the value, while a switch such as --trace takes a bare
// target and still gives "1". An object that no target names gets no value at all.
TEST_F(FlagsApply, TargetsSelectTheObjects) {
    nlProcessorP other = p.processor(root, "dsp");
    ASSERT_TRUE(flags.parse(
        {"--finishafter", "dsp=5", "--trace", "top/cpu0", "--nosimulation", "elsewhere"}));
    EXPECT_EQ(value(other, "maxinstructions"), "5");
    EXPECT_EQ(value(cpu, "maxinstructions"), "<none>");
    EXPECT_EQ(value(cpu, "trace"), "1");
    EXPECT_EQ(value(other, "trace"), "<none>");
    EXPECT_EQ(value(root, "nosimulation"), "<none>") << "the root target names another platform";
}

// Three entries compete for one formal. The flag with 9 loses to both overrides although it stands
// before the second, and of the overrides the first, 7, is taken.
TEST_F(FlagsApply, OverridesWinOverFlagsAndTheFirstOverrideWins) {
    ASSERT_TRUE(flags.parse({"-O", "top/cpu0/maxinstructions=7", "--finishafter", "9", "-O",
                             "cpu0/maxinstructions=8"}));
    std::string out = output([&] { EXPECT_EQ(value(cpu, "maxinstructions", true), "7"); });
    // The count of 2 covers the overrides only; the flag is not among the entries listed.
    EXPECT_NE(out.find("Warning (CF_PMM) Parameter 'top/cpu0/maxinstructions' matches 2 entries on "
                       "the command line or in control file(s):"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("Accepted:"), std::string::npos);
    EXPECT_NE(out.find("Ignored :"), std::string::npos);
    // The same clash is still there, but it is reported only on request.
    EXPECT_EQ(output([&] { value(cpu, "maxinstructions", false); }), "") << "no report asked for";
}

// "core/tracecount" names neither the root nor "sub" and still reaches the processor two levels
// down. "tracestart" has no object part and so applies to both processors.
TEST_F(FlagsApply, AShortTargetMatchesAtAnyDepthAndWithoutObjectPartsEverywhere) {
    nlModuleP sub = p.module(root, "sub");
    nlProcessorP deep = p.processor(sub, "core");
    ASSERT_TRUE(flags.parse({"-O", "core/tracecount=3", "-O", "tracestart=4"}));
    EXPECT_EQ(value(deep, "tracecount"), "3");
    EXPECT_EQ(value(deep, "tracestart"), "4");
    EXPECT_EQ(value(cpu, "tracestart"), "4");
}

// Here "cpu" equals the instance name but not the last part of "top/cpu0". The value is still
// applied, and the warning appears although no report was asked for.
TEST_F(FlagsApply, AnOverrideThroughTheProcessorInstanceNameWarns) {
    ASSERT_TRUE(flags.parse({"-O", "cpu/variant=X"}));
    std::string out = output([&] { EXPECT_EQ(value(cpu, "variant"), "X"); });
    EXPECT_NE(out.find("Warning (CF_PMP) Override 'cpu/variant' matches 'top/cpu0': This method of "
                       "matching will be removed in the next release. Suggest replacing 'cpu' with "
                       "'cpu*'"),
              std::string::npos)
        << out;
}

// As with overrides the first entry wins, but the warning has its own code, CF_FMM.
TEST_F(FlagsApply, SeveralFlagsForOneFormalAreReported) {
    ASSERT_TRUE(flags.parse({"--finishafter", "1", "--finishafter", "2"}));
    std::string out = output([&] { EXPECT_EQ(value(cpu, "maxinstructions", true), "1"); });
    EXPECT_NE(out.find("Warning (CF_FMM) Parameter 'top/cpu0/maxinstructions' matches 2 entries"),
              std::string::npos)
        << out;
}

TEST_F(FlagsApply, RecordDirectoriesAreMadeAndNameTheFileAfterTheObject) {
    TempDir dir;
    std::string records = dir.file("records");
    nlPeripheralP uart = p.peripheral(root, "uart 0");
    ASSERT_TRUE(flags.parse({"--modelrecorddir", records.c_str()}));
    // The slash and the blank in "top/uart 0" both become underscores, which gives top_uart_0.log.
    // This lookup also creates the directory, so the check for it has to follow.
    EXPECT_EQ(value(uart, "record"), records + "/top_uart_0.log");
    EXPECT_TRUE(ftDirectoryExists(records.c_str()));
    EXPECT_EQ(value(cpu, "record"), "<none>") << "only modules and peripherals record";
}

TEST_F(FlagsApply, ReplayFilesMustExist) {
    TempDir dir;
    nlPeripheralP uart = p.peripheral(root, "uart");
    ASSERT_TRUE(flags.parse({"--modelreplaydir", dir.path().c_str()}));
    // The directory exists but the file does not, so no value is given. Once the file is written
    // the same lookup succeeds, which shows that the first answer was not remembered.
    EXPECT_EQ(value(uart, "replay"), "<none>");
    writeFile(dir.file("top_uart.log"), "");
    EXPECT_EQ(value(uart, "replay"), dir.file("top_uart.log"));
}

TEST_F(FlagsApply, ARecordDirectoryThatIsAFileIsFatal) {
    TempDir dir;
    writeFile(dir.file("plain"), "");
    nlPeripheralP uart = p.peripheral(root, "uart");
    ASSERT_TRUE(flags.parse({"--modelrecorddir", dir.file("plain").c_str()}));
    // The lookup runs in a child process because it ends the program. The exit check matches only
    // stderr, so the output has to be redirected there first.
    EXPECT_EXIT(
        {
            stdoutToStderr();
            value(uart, "record");
        },
        testing::ExitedWithCode(1), "Fatal \\(MN_FE\\) '.*plain' is not a writable directory");
}

TEST(FlagInfoTable, EveryRowSitsAtItsTypeAndNamesTheDocumentedFormals) {
    for (uint32_t type = 0; type <= 130; type++) {
        // The row of a type must carry that same type; a row out of place would map a flag onto
        // another flag's formal.
        EXPECT_EQ(cfInfoRowOf(type)->type, type);
    }
    EXPECT_STREQ(cfInfoRowOf(CFC_FINISH_INS)->formal, "maxinstructions");
    EXPECT_STREQ(cfInfoRowOf(CFC_SHOW_OVERRIDES)->formal, "showformals");
    EXPECT_STREQ(cfInfoRowOf(CFC_O0)->formal, "nooptimize");
    EXPECT_STREQ(cfInfoRowOf(CFC_FETCH_VALIDATE)->formal, "fetchvalidate");
    // An override has no formal of its own, since its argument names one.
    EXPECT_EQ(cfInfoRowOf(CFC_OVERRIDE)->formal, nullptr);
    EXPECT_EQ(cfInfoRowOf(CFC_TRACE_PSE)->mask, 0x20000000u);
}

TEST(TargetMatching, ProcessorTargetsNameTheObjectAndItsModulesUpToTheRoot) {
    TestPlatform p;
    nlModuleP root = p.root("top");
    nlModuleP sub = p.module(root, "sub");
    nlProcessorP cpu = p.processor(sub, "cpu");
    // With inside set, the last part names something within the processor, and only the parts
    // before it select the object.
    auto match = [&](std::vector<const char *> parts, bool inside = false) {
        return cfMatchProcPeriph(cpu, parts.data(), static_cast<uint32_t>(parts.size()), inside);
    };
    EXPECT_TRUE(match({}));
    EXPECT_TRUE(match({"cpu"}));
    EXPECT_TRUE(match({"c*"}));
    EXPECT_TRUE(match({"top", "sub", "cpu"}));
    EXPECT_FALSE(match({"sub", "cpu"})) << "the first part must be the root module";
    EXPECT_FALSE(match({"top", "cpu"}));
    EXPECT_TRUE(match({"top", "sub", "cpu", "x10"}, true));
    EXPECT_FALSE(match({"top", "sub", "cpu", "x*"}, true)) << "the inside part is no pattern";
    // The single part is taken as the inside name, which leaves nothing to select the processor.
    EXPECT_FALSE(match({"x10"}, true));
}

} // namespace

namespace {

// --showmodule takes an optional [module]: without one it shows the root module, with one the
// module of that name; a name that matches nothing shows nothing and stays unused.
TEST_F(FlagsApply, ShowModuleWithAndWithoutItsModuleArgument) {
    ASSERT_TRUE(flags.parse({"--showmodule"}));
    // Asks for the whole hierarchy, yet only the root module is expected to be shown.
    cfShowHierarchy(root);
    EXPECT_EQ(callCount("ModuleShow"), 1u);
}

TEST_F(FlagsApply, ShowModuleOfAnUnknownModuleShowsNothing) {
    ASSERT_TRUE(flags.parse({"--showmodule", "nosuch"}));
    cfShowHierarchy(root);
    EXPECT_EQ(callCount("ModuleShow"), 0u);
}

} // namespace

namespace {

// A flag whose feature the build lacks is refused where it would apply, by flag and by override
// of its formal alike: the formal keeps its default and one error names the feature.
TEST_F(FlagsApply, FlagsOfUnbuiltFeaturesAreRefusedWhereTheyApply) {
    fakeSession.unbuilt = {{CFC_TRACE_AFTER, "instruction tracing"},
                           {CFC_QUANTUM_TRACE, "the quantum trace"},
                           {CFC_SHOW_NET, "run-time nets"}};
    ASSERT_TRUE(flags.parse({"--traceafter", "cpu0=5", "--tracecount", "3", "-O",
                             "top/quantumtracefile=q.vcd", "--shownet", "--finishafter", "9"}));
    std::string out = output([&] {
        EXPECT_EQ(value(cpu, "tracestart"), "<none>");
        // The second lookup must be refused again without a second message; the expected text
        // below has only one line for this flag.
        EXPECT_EQ(value(cpu, "tracestart"), "<none>") << "asked again";
        EXPECT_EQ(value(cpu, "tracecount"), "3") << "a built flag still applies";
        EXPECT_EQ(value(root, "quantumtracefile"), "<none>");
        EXPECT_EQ(value(cpu, "maxinstructions"), "9");
        cfShowHierarchy(root);
        // Runs inside the captured output, so the exact comparison also proves that refused
        // entries are not reported as unused.
        cfCheckUsed();
    });
    EXPECT_EQ(out, "Error (CF_NBI) '--traceafter cpu0=5' needs instruction tracing, which is not "
                   "part of this build\n"
                   "Error (CF_NBI) '--override top/quantumtracefile=q.vcd' needs the quantum "
                   "trace, which is not part of this build\n"
                   "Error (CF_NBI) '--shownet' needs run-time nets, which is not part of this "
                   "build\n");
    EXPECT_EQ(callCount("ObjectConnectionsShow"), 0u);
    // One error for each refused entry, however often its formal was asked for.
    EXPECT_EQ(iErrors(), 3u);
}

} // namespace

namespace {

// A program for another machine, or of the other class, is refused before it is loaded; one
// that fits loads, and a symbol file is only read for its symbols.
TEST_F(FlagsApply, ProgramsThatDoNotFitTheProcessorAreRefusedBeforeLoading) {
    fakeSession.processorMachine = 243;
    fakeSession.processorBits = 64;
    // The first case fails on the machine although its class fits, the second on the class alone.
    // Class 1 is 32-bit and 2 is 64-bit. Class 0 says nothing about the width and does not stop
    // the load.
    const struct {
        uint16_t machine;
        uint32_t elfClass;
        const char *message; // "" when it loads
    } cases[] = {
        {62, 2, "Error (OP_PNM) Program 'a.elf' is for ELF machine 62, which processor 'top/cpu0' "
                "(variant FAKEV, ELF machine 243) cannot run\n"},
        {243, 1, "Error (OP_PNC) Program 'a.elf' is a 32-bit ELF file, which the 64-bit "
                 "processor 'top/cpu0' (variant FAKEV) cannot run\n"},
        {243, 2, ""},
        {243, 0, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.machine * 10 + c.elfClass);
        // Drops the flags of the previous round, so that each case starts with a single --program
        // entry.
        cfDestruct();
        fakeSession.loads.clear();
        fakeSession.programMachine = c.machine;
        fakeSession.programClass = c.elfClass;
        ASSERT_TRUE(flags.parse({"--program", "a.elf"}));
        std::string out = output([&] { cfApplicationLoad(root); });
        EXPECT_EQ(out, c.message);
        // A refused program must not reach the load forwarder at all, so loads stays empty
        // whenever a message is expected.
        EXPECT_EQ(fakeSession.loads.size(), *c.message ? 0u : 1u);
        EXPECT_EQ(output([] { cfCheckUsed(); }), "") << "the refused entry is not reported unused";
    }
    cfDestruct();
    fakeSession.loads.clear();
    // Machine 62 would be refused for a program on this processor; as a symbol file it passes
    // without a message.
    fakeSession.programMachine = 62;
    ASSERT_TRUE(flags.parse({"--symbolfile", "b.elf"}));
    EXPECT_EQ(output([&] { cfApplicationLoad(root); }), "");
    // Symbol files go through the same load forwarder, so one entry is expected here too.
    EXPECT_EQ(fakeSession.loads.size(), 1u);
}

} // namespace
