// The multiprocessor-debug layer over fake processors, view objects and a fake GDB driver:
// records and short names, console routing, code locations with and without GDB, expressions
// with view-object references, frames, symbol files, processor states and running one
// processor alone while GDB evaluates a call.
#include <gtest/gtest.h>

#include <cstring>

#include "common/test_support.h"
#include "core/pc_sched.h"
#include "debug/fake_mp_debug_ext.h"
#include "debug/gdb_pool.h"
#include "debug/mp_debug.h"

using mpfake::world;

namespace {

// One message as the callback set in make() received it. The text is copied into a string of its
// own, so it can be compared after the callback has returned. The record is null for a message
// that belongs to no processor, such as a failed view-object reference.
struct ConsoleLine {
    qdxProcessorP record;
    std::string text;
    bool isError;
};

class MpDebug : public ::testing::Test {
  protected:
    // The platform is freed before the fake world it was made from is emptied. platform and
    // console keep their old contents, so a test that calls this itself has to call make() before
    // it uses a record again.
    void TearDown() override {
        qdxFreePlatform();
        mpfake::reset();
    }
    // Makes the platform and sends its console here.
    void make() {
        platform = qdxMakePlatform();
        // The callback is a plain function pointer and can capture nothing, so the fixture travels
        // as the user pointer.
        qdxSetConsoleCallback(
            platform,
            [](void *user, qdxProcessorP record, const char *text, bool isError) {
                static_cast<MpDebug *>(user)->console.push_back({record, text, isError});
            },
            this);
    }
    // Walks from the first record, index steps on. There is no check for the end: with two
    // processors index 2 gives null, and index 3 passes that null back in and so starts again at
    // the first record.
    qdxProcessorP record(uint32_t index) {
        qdxProcessorP r = qdxGetNextProcessor(platform, nullptr);
        while (index--) {
            r = qdxGetNextProcessor(platform, r);
        }
        return r;
    }
    std::string consoleText() const {
        std::string all;
        for (const ConsoleLine &line : console) {
            all += line.text + "\n";
        }
        return all;
    }
    qdxPlatformP platform = nullptr;
    // Messages pile up over a whole test. Those that check for exactly one message clear this
    // before the call in question.
    std::vector<ConsoleLine> console;
};

// A processor without GDB whose program has main.c and foo.c.
mpfake::Proc &asmProcessor(const std::string &name) {
    // The reference goes to the processor inside the fake world, so a test can still change it
    // after the platform has been made.
    mpfake::Proc &p = world().add(name);
    p.basic = true;
    // This address lies in main and has a line entry below, which makes src/main.c the current
    // file for a location that is only a line number.
    p.pc = 0x1010;
    p.symbols = {{"main", 0x1000}, {"_foo", 0x1100}, {"bar", 0x1200}};
    p.functions = {{0x1000, "main"}, {0x1100, "_foo"}, {0x1200, "bar"}};
    // The second entry is at 0x1103 and not 0x1104: a caller's frame with return address 0x1104
    // finds it only when one is subtracted before the lookup.
    p.lines = {{0x1010, {"src/main.c", 10}}, {0x1103, {"src/foo.c", 4}}};
    // Line 12 has no code: the nearest line with code is 13.
    p.code = {{{"src/main.c", 12}, {13, {0x1020, 0x1080}}},
              {{"main.c", 12}, {13, {0x1020}}},
              {{"src/main.c", 3}, {3, {0x1004}}}};
    return p;
}

TEST_F(MpDebug, RecordsFollowSchedulingOrderAndShortNamesDropTheCommonPrefix) {
    world().add("top/cluster0/cpu0");
    world().add("top/cluster1/cpu0");
    mpfake::Proc &pse = world().add("top/uart0");
    pse.pse = true;
    mpfake::Proc &thread = world().add("top/uart0/thread");
    thread.pse = true;
    // A thread is a PSE that is not its own base and points at the processor it belongs to. The
    // record must turn that link into basePSE, the record of uart0.
    thread.pseBase = false;
    thread.pseRoot = &pse;
    make();
    EXPECT_EQ(qdxMakePlatform(), platform) << "made once";
    // All four names share only "top/", so that much is dropped and the parts that tell the
    // processors apart remain.
    const char *expected[] = {"cluster0/cpu0", "cluster1/cpu0", "uart0", "uart0/thread"};
    uint32_t i = 0;
    for (qdxProcessorP r = qdxGetNextProcessor(platform, nullptr); r;
         r = qdxGetNextProcessor(platform, r), i++) {
        // Stops the test before an extra record would index past the end of expected and procs.
        // The check after the loop catches a walk that ends too early.
        ASSERT_LT(i, 4u);
        EXPECT_STREQ(qdxGetShortName(r), expected[i]);
        EXPECT_EQ(qdxGetProcessorByModel(platform, world().procs[i]->handle()), r);
    }
    EXPECT_EQ(i, 4u);
    EXPECT_FALSE(record(0)->isPSE);
    EXPECT_TRUE(record(2)->isPSE && !record(2)->isPSEThread);
    EXPECT_TRUE(record(3)->isPSEThread);
    EXPECT_EQ(record(3)->basePSE, record(2));
}

// With one processor the whole name is common to all, and dropping it would leave nothing to
// print. The last part of the path is kept instead.
TEST_F(MpDebug, OneProcessorKeepsItsLeafAsShortName) {
    world().add("top/cpu");
    make();
    EXPECT_STREQ(qdxGetShortName(record(0)), "cpu");
}

TEST_F(MpDebug, ConsoleGoesToTheCallbackOrToStandardOutputWithTheShortName) {
    world().add("top/cpu0");
    world().add("top/cpu1");
    // Made directly and not through make(), so no callback is set and the text reaches standard
    // output, where captureStdout can collect it.
    platform = qdxMakePlatform();
    std::string out = captureStdout([&] {
        qdxConsolePrintf(platform, record(1), false, "pc=%d", 5);
        qdxConsolePrintf(platform, nullptr, false, "%s", "");
        qdxConsoleOutput(record(0), "from gdb", false);
        qdxConsoleOutput(record(0), "gdb error", true);
        qdxConsoleOutput(nullptr, "no owner", false);
    });
    EXPECT_NE(out.find("cpu1: pc=5\n"), std::string::npos) << out;
    EXPECT_NE(out.find("cpu0: from gdb\n"), std::string::npos) << out;
    // The newline in front of the text is part of the check: it shows that nothing, and so no
    // short name, precedes the error on its line.
    EXPECT_NE(out.find("\ngdb error\n"), std::string::npos) << "errors without the name\n" << out;
    EXPECT_NE(out.find("GDBW_CI"), std::string::npos) << out;
    EXPECT_NE(out.find("no owner"), std::string::npos) << out;
    platform->consoleQuiet = true;
    out = captureStdout([&] { qdxConsoleOutput(record(0), "dropped", false); });
    EXPECT_EQ(out, "");
}

TEST_F(MpDebug, CodeLocationsWithoutGdbComeFromTheSymbolTables) {
    asmProcessor("top/cpu0");
    make();
    struct Case {
        // After a star comes a number with the prefixes of C or a symbol: *010 is octal and gives
        // 8, *4096 gives 0x1000 and *main the address of main. Blanks around the text do not
        // count.
        const char *location;
        // The fixture lists src/main.c and main.c separately, with two addresses and one, so the
        // count shows which name was looked up. Two backslashes find the same entry as a slash,
        // while the full name keeps them as typed.
        std::vector<uint64_t> addresses;
        uint32_t line;
        const char *file, *full;
    } cases[] = {
        {"*0x1000", {0x1000}, 0, "", ""},
        {"  *010  ", {8}, 0, "", ""},
        {"*4096", {0x1000}, 0, "", ""},
        {"src/main.c:12", {0x1020, 0x1080}, 13, "main.c", "src/main.c"},
        {"src\\\\main.c:12", {0x1020, 0x1080}, 13, "main.c", "src\\\\main.c"},
        {"main.c:12", {0x1020}, 13, "main.c", "main.c"},
        {"3", {0x1004}, 3, "src/main.c", "src/main.c"}, // the current frame's file
        {"main", {0x1000}, 0, "", ""},
        {"foo", {0x1100}, 0, "", ""}, // only _foo exists
        {"src/foo.c:bar", {0x1200}, 0, "", ""},
        {"*main", {0x1000}, 0, "", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.location);
        uint64_t addresses[4] = {};
        stringVar file = svNew(16), full = svNew(16), function = svNew(16);
        // The old text here and the 99 below must be overwritten even when a location has no
        // source line; otherwise a caller would show the position of an earlier lookup.
        svReplaceS(file, "stale");
        uint32_t line = 99;
        uint32_t n = qdxEvaluateCodeLocations(record(0), c.location, nullptr, addresses, 4, file,
                                              full, function, &line, false);
        ASSERT_EQ(n, c.addresses.size());
        for (uint32_t i = 0; i < n; i++) {
            EXPECT_EQ(addresses[i], c.addresses[i]);
        }
        EXPECT_EQ(line, c.line);
        EXPECT_STREQ(svString(file), c.file);
        // Without a line only the short file name is checked to be empty; the full name is left
        // open.
        if (c.line) {
            EXPECT_STREQ(svString(full), c.full);
        }
        svOld(file);
        svOld(full);
        svOld(function);
    }
    EXPECT_TRUE(console.empty()) << consoleText();
    EXPECT_TRUE(world().callsStarting("create").empty()) << "no GDB for a basic processor";
}

TEST_F(MpDebug, AnUnresolvableCodeLocationIsAConsoleError) {
    asmProcessor("top/cpu0");
    make();
    // Four ways to fail: an unknown symbol, a line with no entry in the code table, a number
    // followed by other letters, and a bare line number that the current file has no code for.
    for (const char *location : {"nothing", "src/main.c:99", "*0x10zz", "42"}) {
        SCOPED_TRACE(location);
        console.clear();
        uint64_t address = 0;
        uint32_t line = 0;
        // The three strings are null here, as a caller may want only the addresses and the line.
        EXPECT_EQ(qdxEvaluateCodeLocations(record(0), location, nullptr, &address, 1, nullptr,
                                           nullptr, nullptr, &line, false),
                  0u);
        ASSERT_EQ(console.size(), 1u);
        EXPECT_EQ(console[0].text, "Code location '" + std::string(location) +
                                       "' cannot be resolved.");
        EXPECT_TRUE(console[0].isError);
    }
}

TEST_F(MpDebug, CodeLocationsWithGdbAskItAndPreferTheInterceptedAddress) {
    mpfake::Proc &p = world().add("top/cpu0");
    p.symbols = {{"_exit", 0x3000}};
    // GDB puts exit at 0x3004, but the symbol table has _exit at 0x3000 and that address is
    // intercepted. The intercepted address must win over GDB's answer.
    p.intercepted = {0x3000};
    world().gdbLocations = {{"main.c:5", {0x2000, 0x2010}}, {"exit", {0x3004}}};
    make();
    uint64_t addresses[4] = {};
    stringVar file = svNew(16);
    uint32_t line = 0;
    EXPECT_EQ(qdxEvaluateCodeLocations(record(0), "main.c:5", nullptr, addresses, 4, file, nullptr,
                                       nullptr, &line, false),
              2u);
    EXPECT_EQ(addresses[1], 0x2010u);
    EXPECT_EQ(line, 7u);
    EXPECT_STREQ(svString(file), "from-gdb.c");
    EXPECT_EQ(qdxEvaluateCodeLocations(record(0), "exit", nullptr, addresses, 4, file, nullptr,
                                       nullptr, &line, false),
              1u);
    EXPECT_EQ(addresses[0], 0x3000u) << "the intercepted _exit";

    // While the processor's own GDB runs the target a temporary GDB answers.
    world().gdb(record(0)->mainGdb)->running = true;
    EXPECT_EQ(qdxEvaluateCodeLocations(record(0), "main.c:5", nullptr, addresses, 4, file, nullptr,
                                       nullptr, &line, false),
              2u);
    // The number is that of the GDB asked. The processor's own is 1, so exactly one question went
    // to the second, temporary one.
    EXPECT_EQ(world().callsStarting("locate 2").size(), 1u);
    EXPECT_NE(record(0)->tempGdb, nullptr);
    // The temporary GDB is not given back after the answer: the record still points at it and the
    // pool still holds it locked.
    EXPECT_TRUE(qdxIsLockedPoolGdb(platform->pool, record(0)->tempGdb));
    svOld(file);
}

TEST_F(MpDebug, ViewObjectReferencesAreReplacedByTheirValues) {
    world().add("top/cpu0");
    // Each path maps to the values of the objects it matches. Two values make the path ambiguous,
    // and a single empty string is an object that exists but has no value.
    world().views = {{"top/uart0/status", {"5"}},
                     {"top/*/status", {"5", "6"}},
                     {"top/uart0/empty", {""}},
                     {"top/uart0/rx", {"0x10"}}};
    // The keys are the exact texts GDB must receive. A value is inserted as it stands, so 0x10
    // stays hexadecimal and the surrounding blanks are kept.
    world().gdbValues = {{"5 + 1", "6"}, {"5 + 0x10", "21"}};
    make();
    EXPECT_STREQ(qdxEvaluateExpressionGDBOnly(record(0), "{{top/uart0/status}} + 1", false), "6");
    EXPECT_EQ(world().lastExpression, "5 + 1");
    EXPECT_STREQ(
        qdxEvaluateExpressionGDBOnly(record(0), "{{top/uart0/status}} + {{top/uart0/rx}}", false),
        "21");
    EXPECT_STREQ(qdxExpandViewObjects(platform, "no references"), "no references");
    EXPECT_TRUE(console.empty()) << consoleText();

    struct Case {
        // For a missing end and for a nested reference the message quotes everything after the
        // first opening brackets up to the end of the text, which is why the nested case shows all
        // four closing braces.
        const char *text, *error;
    } errors[] = {
        {"{{top/*/status}} + 1",
         "Object path 'top/*/status' matches more than one object. Please use a unique path."},
        {"{{top/none}}", "No view objects match path 'top/none'"},
        {"1 + {{top/uart0/status", "Missing closing brackets for view object reference: "
                                   "'top/uart0/status'"},
        {"{{a{{b}}}}", "Nested view object reference not permitted: 'a{{b}}}}'"},
        {"{{top/uart0/empty}}", "No value for view object 'top/uart0/empty'"},
    };
    for (const Case &c : errors) {
        SCOPED_TRACE(c.text);
        console.clear();
        // Earlier evaluations are still in the call list, so the count is taken before the call
        // and compared after it.
        size_t evaluations = world().callsStarting("eval").size();
        EXPECT_EQ(qdxEvaluateExpressionGDBOnly(record(0), c.text, false), nullptr);
        ASSERT_EQ(console.size(), 1u);
        EXPECT_EQ(console[0].text, c.error);
        EXPECT_TRUE(console[0].isError);
        // References are expanded for the platform and not for one processor, so the message has
        // no owner.
        EXPECT_EQ(console[0].record, nullptr);
        EXPECT_EQ(world().callsStarting("eval").size(), evaluations) << "GDB is not asked";
    }
}

TEST_F(MpDebug, ExpressionsNeedAGdbAndRefreshADirtyOne) {
    asmProcessor("top/asm");
    world().add("top/cpu1");
    world().gdbValues = {{"x", "3"}};
    make();
    EXPECT_EQ(qdxEvaluateExpressionGDBOnly(record(0), "x", false), nullptr);
    EXPECT_EQ(record(0)->gdbState, QDX_GDB_NONE);

    EXPECT_STREQ(qdxEvaluateExpressionGDBOnly(record(1), "x", false), "3");
    EXPECT_EQ(record(1)->gdbState, QDX_GDB_AVAILABLE);
    EXPECT_TRUE(world().callsStarting("refresh").empty());
    // The mark only asks for a refresh. The next evaluation does it once, before it answers, and
    // clears the mark.
    qdxMarkGdbDirty(record(1));
    EXPECT_STREQ(qdxEvaluateExpressionGDBOnly(record(1), "x", false), "3");
    EXPECT_EQ(world().callsStarting("refresh").size(), 1u);
    EXPECT_FALSE(record(1)->gdbDirty);
    EXPECT_EQ(qdxEvaluateExpressionGDBOnly(record(1), "unknown", true), nullptr);
}

TEST_F(MpDebug, FramesWithoutGdbComeFromTheStackAndTheLineTables) {
    mpfake::Proc &p = asmProcessor("top/cpu0");
    make();
    gdbwFrameInfoS frames[4];
    ASSERT_EQ(qdxFrameInfo(record(0), frames, 4), 1u) << "the PC alone";
    EXPECT_EQ(frames[0].address, 0x1010u);
    EXPECT_STREQ(frames[0].function, "main");
    EXPECT_STREQ(frames[0].file, "src/main.c");
    EXPECT_EQ(frames[0].line, 10u);

    // A caller's line is that of its return address less one.
    p.stack = {0x1010, 0x1104, 0x9000};
    ASSERT_EQ(qdxFrameInfo(record(0), frames, 4), 3u);
    EXPECT_EQ(frames[1].level, 1u);
    EXPECT_STREQ(frames[1].function, "_foo");
    EXPECT_STREQ(frames[1].fullName, "src/foo.c");
    EXPECT_EQ(frames[1].line, 4u);
    EXPECT_STREQ(frames[2].file, "");
    EXPECT_EQ(frames[2].line, 0u);
    // Three addresses are on the stack but there is room for two frames, and the result counts the
    // frames written.
    EXPECT_EQ(qdxFrameInfo(record(0), frames, 2), 2u);

    // With a GDB, GDB reports the frame.
    TearDown();
    // The world was emptied, so this processor becomes record 0 of a new platform. p belongs to
    // the old world and is not used from here on.
    world().add("top/cpu1");
    make();
    ASSERT_EQ(qdxFrameInfo(record(0), frames, 4), 1u);
    EXPECT_STREQ(frames[0].function, "gdbframe");
}

TEST_F(MpDebug, SymbolFilesAreLoadedOrRecordedWhileGdbRuns) {
    asmProcessor("top/asm");
    world().add("top/cpu1");
    make();
    TempDir dir;
    std::string lib = dir.file("lib.elf");
    writeFile(lib, "x");

    EXPECT_FALSE(qdxAddSymbolFile(record(0), lib.c_str(), "0x0", nullptr));
    ASSERT_EQ(console.size(), 1u);
    EXPECT_EQ(console[0].text,
              "\nUnable to load symbols as GDB is not enabled for this processor.\n"
              "Type \"help assembler-debug\" for more information.\n");

    console.clear();
    EXPECT_TRUE(qdxAddSymbolFile(record(1), lib.c_str(), "0x1000", nullptr));
    EXPECT_EQ(world().callsStarting("add-symbol-file 1").size(), 1u);
    ASSERT_EQ(console.size(), 1u);
    EXPECT_EQ(console[0].text, "add symbol table from file '" + lib + "' with offset 0x1000");
    EXPECT_FALSE(qdxAddSymbolFile(record(1), "/bad/file.elf", "0", nullptr)) << "GDB refuses";

    // While its GDB runs the target the file is recorded, checked and echoed.
    world().gdb(record(1)->mainGdb)->running = true;
    console.clear();
    // The section arguments are stored with the file, and the echo shows each on a line of its own
    // without the -s.
    EXPECT_TRUE(qdxAddSymbolFile(record(1), lib.c_str(), "0x2000", "-s .data 0x10 -s .bss 0x20"));
    EXPECT_TRUE(record(1)->symbolFilesPending);
    // The two calls are the load at 0x1000 and the one GDB refused; the recorded file adds none.
    EXPECT_EQ(world().callsStarting("add-symbol-file").size(), 2u) << "not loaded now";
    ASSERT_EQ(console.size(), 1u);
    EXPECT_EQ(console[0].text, "add symbol table from file '" + lib +
                                   "' with offset 0x2000 at  \n .data 0x10  \n .bss 0x20\n");
    // The complaint about a missing file is looked for on standard output, not among the messages
    // of the callback.
    std::string out = captureStdout(
        [&] { EXPECT_FALSE(qdxAddSymbolFile(record(1), "/no/such.elf", "0", nullptr)); });
    EXPECT_NE(out.find("Failed to find file '/no/such.elf'"), std::string::npos) << out;

    // Every GDB later given to the processor loads both files.
    ASSERT_EQ(record(1)->symbolFiles.size(), 2u);
    world().gdb(record(1)->mainGdb)->running = false;
    qdxFreePoolGdb(platform->pool, record(1)->mainGdb, record(1));
    // Cleared so that the counts below see only the loads made when the processor is given a GDB
    // again. That GDB is number 1 once more, the one just handed back.
    world().calls.clear();
    qdxGetGdb(record(1));
    EXPECT_EQ(world().callsStarting("add-symbol-file 1 " + lib + " 0x1000").size(), 1u);
    EXPECT_EQ(world().callsStarting("add-symbol-file 1 " + lib + " 0x2000 -s .data").size(), 1u);
}

TEST_F(MpDebug, StopReasonsGiveTheProcessorState) {
    mpfake::Proc &p = world().add("top/cpu0");
    make();
    // Being frozen turns a schedulable processor into a frozen one. Breakpoints and halts leave it
    // runnable, exit and finish end it, and an access or arithmetic fault counts as an exception.
    struct Case {
        uint32_t reason;
        bool frozen;
        uint32_t state;
    } cases[] = {
        {PC_SR_SCHED, false, QDX_PS_RUNNABLE},      {PC_SR_SCHED, true, QDX_PS_FROZEN},
        {PC_SR_FREEZE, true, QDX_PS_FROZEN},        {PC_SR_BP_ADDRESS, false, QDX_PS_RUNNABLE},
        {PC_SR_HALT, false, QDX_PS_RUNNABLE},       {PC_SR_EXIT, false, QDX_PS_FINISHED},
        {PC_SR_FINISH, false, QDX_PS_FINISHED},     {PC_SR_RD_PRIV, false, QDX_PS_EXCEPTION},
        {PC_SR_FE_ABORT, false, QDX_PS_EXCEPTION},  {PC_SR_RESTART_SLICE, false, QDX_PS_RUNNABLE},
        {PC_SR_LAST, false, QDX_PS_UNKNOWN},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.reason);
        // One processor serves all the cases, so the state must be worked out from its present
        // values at each call and not remembered.
        p.stopReason = c.reason;
        p.frozen = c.frozen;
        EXPECT_EQ(qdxGetProcessorState(record(0)), c.state);
        EXPECT_EQ(qdxIsRunnable(record(0)), c.state == QDX_PS_RUNNABLE);
    }
    EXPECT_EQ(qdxStopStateToStopType(1), 0u);
    EXPECT_EQ(qdxStopStateToStopType(2), 13u);
}

TEST_F(MpDebug, RunningOneProcessorForAGdbCallStopsGdbByHowTheRunEnded) {
    mpfake::Proc &cpu0 = world().add("top/cpu0");
    mpfake::Proc &cpu1 = world().add("top/cpu1");
    make();
    gdbwProcessP gdb = qdxGetGdb(record(0));
    mpfake::Gdb *fake = world().gdb(gdb);
    struct Case {
        // The reason each successive run ends with. A watchpoint reason does not stop GDB here:
        // the processor is run again and the next reason decides, giving two runs but one stop.
        std::vector<uint32_t> reasons;
        std::vector<uint32_t> stops;
        // How many stops GDB answers by resuming the target. With 1, the breakpoint sends stop 0,
        // GDB goes on, and the exit of the second run sends 13.
        uint32_t stopsBeforeIdle;
        const char *said;
    } cases[] = {
        {{PC_SR_BP_ADDRESS}, {0}, 0, nullptr},
        {{PC_SR_WATCHPOINT_PRE, PC_SR_BP_ICOUNT}, {0}, 0, nullptr},
        {{PC_SR_HALT}, {13}, 0, "\nExecution interrupted"},
        {{PC_SR_YIELD_CONTROL}, {13}, 0, "\nPlatform has executed olmYield()."},
        {{PC_SR_FINISH}, {13}, 0, "\nExecution finished by intercepted call on processor cpu0"},
        {{PC_SR_RD_PRIV}, {13}, 0, "Processor exception encountered during eval"},
        // GDB resumes the target after the first stop: the processor runs again.
        {{PC_SR_BP_ADDRESS, PC_SR_EXIT}, {0, 13}, 1, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.reasons.size());
        // Makes the processor runnable again whatever the case before left behind; otherwise it
        // would be refused without a single run.
        cpu0.stopReason = PC_SR_SCHED;
        cpu0.runReasons.assign(c.reasons.begin(), c.reasons.end());
        cpu0.runs = 0;
        fake->running = true;
        fake->stopsBeforeIdle = c.stopsBeforeIdle;
        fake->stopTypes.clear();
        console.clear();
        std::string out = captureStdout([&] { qdxRunStandaloneProcessor(gdb, record(0)); });
        EXPECT_EQ(fake->stopTypes, c.stops);
        EXPECT_EQ(cpu0.runs, c.reasons.size());
        EXPECT_EQ(cpu1.runs, 0u) << "the other processor stays where it is";
        EXPECT_FALSE(qdxIsLockedPoolGdb(platform->pool, gdb)) << "unlocked afterwards";
        if (c.said) {
            ASSERT_EQ(console.size(), 1u);
            EXPECT_EQ(console[0].text, c.said);
        } else {
            EXPECT_TRUE(console.empty()) << consoleText();
        }
        if (c.reasons[0] == PC_SR_WATCHPOINT_PRE) {
            EXPECT_NE(out.find("Unexpected stop reason"), std::string::npos) << out;
        }
    }

    // A processor that cannot run, or that is the one executing the caller, stops GDB quietly
    // at once.
    for (bool executing : {false, true}) {
        // The first pass has a processor that has exited, the second one that could run but is
        // executing the caller. Both must be refused before any run.
        cpu0.stopReason = executing ? PC_SR_SCHED : PC_SR_EXIT;
        cpu0.executing = executing;
        cpu0.runs = 0;
        fake->running = true;
        console.clear();
        qdxRunStandaloneProcessor(gdb, record(0));
        EXPECT_EQ(cpu0.runs, 0u);
        EXPECT_EQ(world().calls.back(), "stop 1 13 quiet");
        ASSERT_EQ(console.size(), 1u);
        EXPECT_EQ(console[0].text, "Unable to run application function on processor cpu0");
    }
    cpu0.executing = false;

    // Without support for running one processor GDB is stopped rather than waited for.
    cpu0.stopReason = PC_SR_SCHED;
    cpu0.runSupported = false;
    fake->running = true;
    console.clear();
    qdxRunStandaloneProcessor(gdb, record(0));
    // The call has to come back with GDB stopped. No run can end here to stop it, so waiting for
    // one would hang the test.
    EXPECT_FALSE(fake->running);
    ASSERT_EQ(console.size(), 1u);
    EXPECT_EQ(console[0].text, "Running one processor is not supported");
}

using MpDebugDeath = MpDebug;

TEST_F(MpDebugDeath, APeripheralProgramWithoutItsGdbEndsTheRun) {
    mpfake::Proc &pse = world().add("top/uart0");
    pse.pse = true;
    // A processor marked basic simply goes without GDB, but a peripheral that has no GDB path ends
    // the program. Making the platform still succeeds; the probe is what exits.
    pse.gdbPath = nullptr;
    make();
    // The statement runs in a child process, and only its standard error is matched against the
    // text. The child therefore sends its standard output there first.
    EXPECT_EXIT(
        {
            stdoutToStderr();
            qdxProbeGdb(record(0));
        },
        ::testing::ExitedWithCode(1),
        "Please check your installation - part of the PSE Debugger is missing");
}

} // namespace
