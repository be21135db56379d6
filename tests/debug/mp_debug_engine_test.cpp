// The multiprocessor-debug layer on the whole engine: a platform of two built-in RISC-V
// processors, each on its own bus and memory, running a program built with -g. Each scenario
// runs in a child process (a process holds one session); the child reports every check that
// failed on standard error and exits with status 1 then.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

#include <unistd.h>

#include "builtin_images.h"
#include "core/pc_sched.h"
#include "core/pc_trace.h"
#include "core/pc_core.h"
#include "core/pc_query.h"
#include "debug/gdb_pool.h"
#include "debug/mp_debug.h"
#include "platform/op.h"
#include "session/op_session.h"
#include "vmi/ext/mp_debug_extern.h"
#include "vmi/model_attrs.h"

namespace {

// Builds a fresh two-processor platform for each scenario, then drives it through the debug layer:
// looking up code locations, running one processor at a time, and evaluating expressions through
// pooled GDB processes. Each TEST hands a scenario to runChild() inside a death test; the scenario
// calls build(), records failed checks in the shared failures string and leaves through finish(),
// which turns that string into the exit status. Expected addresses and line numbers are read from
// the program and its source at run time, so they follow a rebuilt program. Scenarios built with
// GDB sit behind a fixture that skips them when none is installed.
const std::string debuggee = std::string(ZLK_DEBUGGEES) + "/debuggee.rv32.elf";

// Checks inside the child: failures are collected and decide its exit status.
std::string failures;
// A failed check adds to failures and execution goes on, so one run can report several. Code that
// would dereference a result just checked must therefore test failures itself and call finish(),
// as build() does. The message arguments are evaluated only on failure, and snprintf cuts the text
// to fit the buffer.
#define CHECK(cond, ...)                                                                           \
    do {                                                                                           \
        if (!(cond)) {                                                                             \
            char text_[9000];                                                                      \
            snprintf(text_, sizeof text_, __VA_ARGS__);                                         \
            failures += std::string(__FILE__ ":") + std::to_string(__LINE__) + ": " #cond ": " +    \
                        text_ + "\n";                                                              \
        }                                                                                          \
    } while (0)

// The address of a symbol of the program, from the cross toolchain's nm.
uint64_t nmAddress(const char *symbol) {
    // Reads nm's output line by line and keeps lines of the form "address kind name". An undefined
    // symbol has no address, so its line fails the three-field match. The name must match in full,
    // and the result is 0 when the symbol is absent or nm cannot be started.
    std::string command = std::string(ZLK_RISCV_NM) + " " + debuggee;
    FILE *pipe = popen(command.c_str(), "r");
    char line[512];
    uint64_t address = 0;
    while (pipe && fgets(line, sizeof line, pipe)) {
        char kind, name[256];
        unsigned long long value;
        // The width 255 leaves room in name for the terminating zero.
        if (sscanf(line, "%llx %c %255s", &value, &kind, name) == 3 && !strcmp(name, symbol)) {
            address = value;
        }
    }
    if (pipe) {
        pclose(pipe);
    }
    return address;
}

// The number of the first line of the program's source that holds the text.
uint32_t sourceLine(const char *text) {
    // Counts from 1, as debug information does, and returns 0 when the text is not found or the
    // file cannot be opened. The text is matched as a substring, so it must not occur earlier in
    // the source than the line that is meant.
    FILE *file = fopen(ZLK_DEBUGGEE_SOURCE, "r");
    char line[512];
    for (uint32_t n = 1; file && fgets(line, sizeof line, file); n++) {
        if (strstr(line, text)) {
            fclose(file);
            return n;
        }
    }
    if (file) {
        fclose(file);
    }
    return 0;
}

// Ends the child and never returns. The debug platform is freed before the session it was built
// on. _exit() skips the flushing of stdio buffers, hence the explicit flushes, and it also skips
// exit handlers and static destructors. The failures go to standard error, which a death test
// shows when its expectation is not met.
[[noreturn]] void finish() {
    qdxFreePlatform();
    opSessionTerminate();
    fflush(stdout);
    fprintf(stderr, "%s", failures.c_str());
    fflush(stderr);
    _exit(failures.empty() ? 0 : 1);
}

// One platform under test. cpu is indexed by the digit in the processor's name, so cpu[1] is the
// record of "cpu1" whatever order the debug layer lists them in.
struct Platform {
    nlModuleP root;
    qdxPlatformP debug;
    qdxProcessorP cpu[2];
};

// Two processors, cpu0 and cpu1, each with its own bus and memory and a copy of the program.
Platform build(bool withGdb) {
    // Creates the session, the hardware and then the debug layer, and returns only when both
    // records were found. withGdb is passed on inverted as the model's debugbasic parameter, so
    // false gives processors for which qdxProbeGdb() reports no GDB.
    opSessionInit2(NL_OP_VERSION, zlkBuiltinImages);
    Platform p;
    p.root = opRootModuleNew(nullptr, "top", nullptr);
    const char *model = opVLNVString(nullptr, "partner.zlk.org", nullptr, "riscv", "1.0",
                                     MDL_PROCESSOR, 0, NL_VLNV_PRINT);
    for (int i = 0; i < 2; i++) {
        std::string index = std::to_string(i);
        nlBusP bus = opBusNew(p.root, ("bus" + index).c_str(), 32, nullptr, nullptr);
        // The memory covers the whole 32-bit range of its own bus. As the two buses are not
        // connected, both processors can load the same program at the same addresses without
        // sharing data. The empty last entry ends the list.
        const opBusConnection ramBuses[] = {{bus, "sp1", 0, 0xffffffff, 1, 0}, {}};
        const opConnections ramConnections = {ramBuses, nullptr, nullptr, nullptr};
        opMemoryNew(p.root, ("ram" + index).c_str(), 7, 0xffffffff, &ramConnections, nullptr);
        const opBusConnection cpuBuses[] = {
            {bus, "INSTRUCTION", 0, 0, 0, 0}, {bus, "DATA", 0, 0, 0, 0}, {}};
        const opConnections cpuConnections = {cpuBuses, nullptr, nullptr, nullptr};
        nlParamP params = opParamEnumSet(nullptr, "variant", "RV32IMAC");
        params = opParamBoolSet(params, "defaultsemihost", true);
        params = opParamBoolSet(params, "debugbasic", !withGdb);
        nlProcessorP cpu =
            opProcessorNew(p.root, model, ("cpu" + index).c_str(), &cpuConnections, params);
        opProcessorApplicationLoad(cpu, debuggee.c_str(), NL_LDR_FAIL_IS_ERROR | NL_LDR_SET_START,
                                   0);
    }
    opRootModulePreSimulate(p.root);
    // The call takes no root module, and the loop below expects a record for each processor, so it
    // comes after both have been created and loaded.
    p.debug = qdxMakePlatform();
    // Records follow the scheduling order, which need not be the order of creation.
    p.cpu[0] = p.cpu[1] = nullptr;
    uint32_t count = 0;
    for (qdxProcessorP r = qdxGetNextProcessor(p.debug, nullptr); r;
         r = qdxGetNextProcessor(p.debug, r), count++) {
        const char *name = qdxGetShortName(r);
        if (!strcmp(name, "cpu0") || !strcmp(name, "cpu1")) {
            // The digit is the fourth character: "cpu1"[3] - '0' is 1. The name comparison above
            // keeps the index within 0 and 1.
            p.cpu[name[3] - '0'] = r;
        }
    }
    CHECK(count == 2 && p.cpu[0] && p.cpu[1], "%u records, short names cpu0 and cpu1", count);
    // The scenarios dereference both records at once, so a missing one has to end the child here.
    if (!failures.empty()) {
        finish();
    }
    return p;
}


uint64_t pcOf(qdxProcessorP record) { return pcGetFullPC(record->processor); }

uint32_t locate(qdxProcessorP record, const char *location, uint64_t *address, uint32_t *line,
                std::string *file = nullptr) {
    // Asks for at most one match and returns the number found, so 1 means resolved and 0
    // unresolved. The file name is copied into the caller's string before the temporary string
    // variables are released; the full name and the function are discarded.
    stringVar fileName = svNew(32), fullName = svNew(32), function = svNew(32);
    uint32_t n = qdxEvaluateCodeLocations(record, location, nullptr, address, 1, fileName,
                                          fullName, function, line, false);
    if (file) {
        *file = svString(fileName);
    }
    svOld(fileName);
    svOld(fullName);
    svOld(function);
    return n;
}

void recordsAndCodeLocationsWithoutGdb() {
    Platform p = build(false);
    CHECK(std::string(p.cpu[0]->name).find("cpu0") != std::string::npos, "%s",
          p.cpu[0]->name.c_str());
    CHECK(qdxProbeGdb(p.cpu[0]) == QDX_GDB_NONE, "assembler-level only");

    uint64_t address = 0;
    uint32_t line = 0;
    std::string file;
    // Without GDB a function name resolves to the symbol's own address. With GDB the same location
    // lies after the prologue, which expressionsAndLocationsThroughGdb() checks.
    CHECK(locate(p.cpu[0], "add", &address, &line) == 1 && address == nmAddress("add"),
          "add at 0x%lx", (unsigned long)address);
    CHECK(locate(p.cpu[0], "*0x80000010", &address, &line) == 1 && address == 0x80000010,
          "0x%lx", (unsigned long)address);
    uint32_t addLine = sourceLine("int add(int a, int b)");
    std::string location = "debuggee.c:" + std::to_string(addLine);
    CHECK(locate(p.cpu[1], location.c_str(), &address, &line, &file) == 1, "%s", location.c_str());
    // The range check relies on main following add in the program. The line may be up to two after
    // the one asked for, since the code found need not belong to the opening line itself.
    CHECK(address >= nmAddress("add") && address < nmAddress("main"), "0x%lx",
          (unsigned long)address);
    CHECK(line >= addLine && line <= addLine + 2, "line %u", line);
    CHECK(file == "debuggee.c", "%s", file.c_str());
    CHECK(locate(p.cpu[1], "no_such_function", &address, &line) == 0, "unresolved");

    gdbwFrameInfoS frame;
    // Nothing has run yet, so the only position to report is the entry point.
    CHECK(qdxFrameInfo(p.cpu[0], &frame, 1) == 1 && frame.address == nmAddress("_start") &&
              !strcmp(frame.function, "_start"),
          "0x%lx %s", (unsigned long)frame.address, frame.function);
    finish();
}

void eachProcessorStopsAndResumesOnItsOwn() {
    Platform p = build(false);
    qdxProcessorP cpu0 = p.cpu[0], cpu1 = p.cpu[1];
    uint64_t start = nmAddress("_start"), add = nmAddress("add"), main = nmAddress("main");
    CHECK(pcOf(cpu0) == start && pcOf(cpu1) == start, "both at _start");
    CHECK(qdxIsRunnable(cpu0) && qdxIsRunnable(cpu1), "both runnable");

    // cpu0 runs alone to add; cpu1 stays where it is.
    pcSetProcessorBreakpoint(cpu0->processor, add);
    // Returns once cpu0 has stopped, which allows the position of both processors to be compared
    // right after it.
    qdxExtPmRunSingleProcessor(cpu0->processor);
    CHECK(pcOf(cpu0) == add, "cpu0 at 0x%lx", (unsigned long)pcOf(cpu0));
    CHECK(pcOf(cpu1) == start, "cpu1 at 0x%lx", (unsigned long)pcOf(cpu1));
    // A breakpoint leaves the processor runnable, unlike the end of its program, which gives
    // QDX_PS_FINISHED further down.
    CHECK(qdxGetProcessorState(cpu0) == QDX_PS_RUNNABLE, "stopped at a breakpoint");
    gdbwFrameInfoS frame;
    CHECK(qdxFrameInfo(cpu0, &frame, 1) == 1 && !strcmp(frame.function, "add") &&
              strEndsWith("/debuggee.c", frame.file) &&
              frame.line == sourceLine("int add(int a, int b)"),
          "%s %s:%u", frame.function, frame.file, frame.line);

    // cpu1 runs alone to main; cpu0 stays in add.
    pcSetProcessorBreakpoint(cpu1->processor, main);
    qdxExtPmRunSingleProcessor(cpu1->processor);
    CHECK(pcOf(cpu1) == main, "cpu1 at 0x%lx", (unsigned long)pcOf(cpu1));
    CHECK(pcOf(cpu0) == add, "cpu0 at 0x%lx", (unsigned long)pcOf(cpu0));

    // cpu0 resumes to its end; cpu1 is still runnable in main.
    pcClearProcessorBreakpoint(cpu0->processor, add);
    qdxExtPmRunSingleProcessor(cpu0->processor);
    CHECK(qdxGetProcessorState(cpu0) == QDX_PS_FINISHED, "cpu0 state %u",
          qdxGetProcessorState(cpu0));
    CHECK(qdxIsRunnable(cpu1) && pcOf(cpu1) == main, "cpu1 untouched");
    finish();
}

// The scenarios below drive gdb-multiarch through the GDB driver; the processors use the GDB
// that the model names.

void expressionsAndLocationsThroughGdb() {
    Platform p = build(true);
    qdxProcessorP cpu0 = p.cpu[0], cpu1 = p.cpu[1];
    uint64_t add = nmAddress("add"), main = nmAddress("main");
    CHECK(qdxProbeGdb(cpu0) == QDX_GDB_AVAILABLE, "a GDB for cpu0");
    const char *value = qdxEvaluateExpressionGDBOnly(cpu0, "counter + 41", false);
    // The program has not started, so counter still holds 0 and 0 + 41 gives "41".
    CHECK(value && !strcmp(value, "41"), "%s", value ? value : "(null)");
    CHECK(qdxEvaluateExpressionGDBOnly(cpu0, "no_such_variable", true) == nullptr, "unknown");

    // A call into the program runs cpu0 alone while GDB waits; GDB puts cpu0 back where it was
    // and cpu1 does not move.
    uint64_t start = nmAddress("_start");
    // Taken before the call so that an unchanged reason afterwards shows that cpu1 was not run.
    uint32_t reason1 = qdxExtPmGetStopReason(cpu1->processor);
    const char *sum = qdxEvaluateExpressionGDBOnly(cpu0, "add(4, 5)", true);
    CHECK(sum && !strcmp(sum, "9"), "add(4, 5) = %s", sum ? sum : "(null)");
    CHECK(qdxExtPmGetStopReason(cpu0->processor) == PC_SR_BP_ADDRESS,
          "cpu0 ran to GDB's breakpoint at the end of the call: %u",
          qdxExtPmGetStopReason(cpu0->processor));
    CHECK(qdxExtPmGetStopReason(cpu1->processor) == reason1, "cpu1 did not run");
    CHECK(pcOf(cpu0) == start && pcOf(cpu1) == start, "0x%lx 0x%lx", (unsigned long)pcOf(cpu0),
          (unsigned long)pcOf(cpu1));
    CHECK(!qdxExtGdbIsRunning(cpu0->mainGdb), "GDB has its answer");
    CHECK(!qdxIsLockedPoolGdb(p.debug->pool, cpu0->mainGdb), "unlocked after the call");

    // GDB places a breakpoint on a function after its prologue.
    uint64_t address = 0;
    uint32_t line = 0;
    std::string file;
    CHECK(locate(cpu1, "add", &address, &line, &file) == 1, "add");
    CHECK(address > add && address < main, "0x%lx", (unsigned long)address);
    CHECK(line == sourceLine("int sum = a + b;"), "line %u", line);
    CHECK(strEndsWith("/debuggee.c", file.c_str()), "%s", file.c_str());
    std::string location = "debuggee.c:" + std::to_string(sourceLine("counter = total;"));
    CHECK(locate(cpu1, location.c_str(), &address, &line) == 1 && address > main, "0x%lx",
          (unsigned long)address);

    // Frames come from GDB too, after the processor has moved.
    pcSetProcessorBreakpoint(cpu1->processor, add);
    qdxExtPmRunSingleProcessor(cpu1->processor);
    // The processor was run directly and not by its GDB, so what GDB knows of its state is out of
    // date. Marking it makes the frame and the $pc comparison below reflect the stop in add.
    qdxMarkGdbDirty(cpu1);
    gdbwFrameInfoS frame;
    CHECK(qdxFrameInfo(cpu1, &frame, 1) == 1 && !strcmp(frame.function, "add") &&
              frame.address == add,
          "%s 0x%lx", frame.function, (unsigned long)frame.address);
    value = qdxEvaluateExpressionGDBOnly(cpu1, "$pc == add", false);
    CHECK(value && !strcmp(value, "1"), "%s", value ? value : "(null)");
    finish();
}

void poolMovesAGdbAtItsLimit() {
    // Set before build() so that the limit is in place when the debug layer is created.
    setenv("CORVANE_QDX_MAX_POOL", "1", 1);
    Platform p = build(true);
    qdxProcessorP cpu0 = p.cpu[0], cpu1 = p.cpu[1];
    uint64_t add = nmAddress("add");
    pcSetProcessorBreakpoint(cpu1->processor, add);
    // Only cpu1 moves to add while cpu0 stays at its entry. The same expression, $pc == add, then
    // gives "1" for cpu1 and "0" for cpu0, so the answer reveals which processor the shared GDB is
    // reading.
    qdxExtPmRunSingleProcessor(cpu1->processor);

    gdbwProcessP gdb = qdxGetGdb(cpu0);
    CHECK(gdb != nullptr, "a GDB for cpu0");
    int pid = gdb ? qdxExtGetPID(gdb) : 0;
    const char *value = qdxEvaluateExpressionGDBOnly(cpu0, "$pc == add", false);
    CHECK(value && !strcmp(value, "0"), "cpu0 is not in add: %s", value ? value : "(null)");
    // The one GDB moves to cpu1 and reads cpu1's state.
    value = qdxEvaluateExpressionGDBOnly(cpu1, "$pc == add", false);
    CHECK(value && !strcmp(value, "1"), "cpu1 is in add: %s", value ? value : "(null)");
    CHECK(cpu1->mainGdb == gdb && cpu0->mainGdb == nullptr, "moved");
    // The process ID is compared as well as the pointer, because a GDB restarted behind the same
    // handle would keep the pointer equal.
    CHECK(qdxExtGetPID(cpu1->mainGdb) == pid, "the same process");
    // And back.
    value = qdxEvaluateExpressionGDBOnly(cpu0, "$pc == add", false);
    CHECK(value && !strcmp(value, "0"), "%s", value ? value : "(null)");
    CHECK(cpu0->mainGdb == gdb && cpu1->mainGdb == nullptr, "moved back");
    finish();
}

void poolLendsATemporaryGdbAndTakesItBack() {
    Platform p = build(true);
    qdxProcessorP cpu0 = p.cpu[0], cpu1 = p.cpu[1];
    gdbwProcessP main = qdxGetGdb(cpu0);
    gdbwProcessP temp = qdxGetTemporaryPoolGdb(cpu0);
    CHECK(main && temp && main != temp, "a second GDB");
    // Both handles are used below, so the child ends here if either is missing or they are the
    // same.
    if (!failures.empty()) {
        finish();
    }
    CHECK(qdxExtGetPID(main) != qdxExtGetPID(temp), "two processes");
    stringVar value = svNew(16);
    // The answer 4, the size of counter, shows that the second GDB knows the program's types and
    // not merely that it was started.
    CHECK(qdxExtGdbEvaluateExpression(temp, "sizeof(counter)", value, false) &&
              !strcmp(svString(value), "4"),
          "%s", svString(value));
    // Noted before the GDB goes back to the pool, to be compared when cpu1 receives it.
    int tempPid = qdxExtGetPID(temp);
    qdxFreePoolGdb(p.debug->pool, temp, cpu0);
    CHECK(cpu0->tempGdb == nullptr && cpu0->mainGdb == main, "taken back");
    // The free GDB serves cpu1 without a new process.
    gdbwProcessP reused = qdxGetGdb(cpu1);
    CHECK(reused == temp && qdxExtGetPID(reused) == tempPid, "reused");
    svOld(value);
    finish();
}

// GDB dies under the driver: the run ends with a message, never waits for it.
void aGdbThatDiesIsReported() {
    Platform p = build(true);
    gdbwProcessP gdb = qdxGetGdb(p.cpu[0]);
    CHECK(gdb != nullptr, "a GDB");
    if (!failures.empty()) {
        finish();
    }
    // The message is looked for on standard error.
    dup2(2, 1);
    kill(qdxExtGetPID(gdb), SIGKILL);
    // Gives the killed process time to go before the driver next talks to it.
    usleep(100000);
    qdxEvaluateExpressionGDBOnly(p.cpu[0], "counter", false);
    // Reached only if the evaluation comes back instead of ending the run. The added text then
    // appears in the child's output and names the reason.
    failures += "the evaluation returned\n";
    finish();
}

// Scenarios normally end in finish() themselves; the call here covers one that returns, since a
// death test requires its statement to exit.
void runChild(const std::function<void()> &scenario) {
    scenario();
    finish();
}

// The empty pattern accepts whatever is on standard error, so the exit status alone decides.
TEST(MpDebugEngine, RecordsAndCodeLocationsWithoutGdb) {
    EXPECT_EXIT(runChild(recordsAndCodeLocationsWithoutGdb), ::testing::ExitedWithCode(0), "");
}

TEST(MpDebugEngine, EachProcessorStopsAndResumesOnItsOwn) {
    EXPECT_EXIT(runChild(eachProcessorStopsAndResumesOnItsOwn), ::testing::ExitedWithCode(0), "");
}


class MpDebugGdb : public ::testing::Test {
  protected:
    // Skipping in SetUp() keeps the test body from running, so no child is started when ZLK_GDB is
    // empty.
    void SetUp() override {
        if (!*ZLK_GDB) {
            GTEST_SKIP() << "gdb-multiarch is not installed";
        }
    }
};

TEST_F(MpDebugGdb, ExpressionsLocationsAndFrames) {
    EXPECT_EXIT(runChild(expressionsAndLocationsThroughGdb), ::testing::ExitedWithCode(0), "");
}

TEST_F(MpDebugGdb, AtThePoolLimitOneGdbMovesBetweenTheProcessors) {
    EXPECT_EXIT(runChild(poolMovesAGdbAtItsLimit), ::testing::ExitedWithCode(0), "");
}

TEST_F(MpDebugGdb, ATemporarySecondGdbIsLentAndTakenBack) {
    EXPECT_EXIT(runChild(poolLendsATemporaryGdbAndTakesItBack), ::testing::ExitedWithCode(0), "");
}

TEST_F(MpDebugGdb, AGdbThatDiesEndsTheRunWithAMessage) {
    // A failed check also exits with status 1, so the pattern is needed to show that the lost GDB
    // was reported.
    EXPECT_EXIT(runChild(aGdbThatDiesIsReported), ::testing::ExitedWithCode(1),
                "closed unexpectedly");
}

} // namespace
