// Peripheral programs on the whole engine: a peripheral made by the platform's constructor runs
// its program on the tests' small peripheral-program model (tiny_pse_model.cpp); the program
// stops at main until the simulation is about to start, runs threads that wait for simulated
// time and for events, is called back from the host, and a fault in it ends the simulation with
// a message naming the peripheral.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "builtin_images.h"
#include "common/strings.h"
#include "common/test_support.h"
#include "core/pc_core.h"
#include "core/pc_query.h"
#include "core/pc_stop.h"
#include "memory/memory.h"
#include "objfile/objfile.h"
#include "platform/nl_object.h"
#include "platform/op.h"
#include "pse/pse.h"
#include "session/op_session.h"
#include "session/runtime_control.h"
#include "vmi/model_attrs.h"
#include "tiny_pse_model.h"

namespace {

const std::string programs = ZLK_PSE_PROGRAMS;

// The built-in models with the tests' peripheral-program model in front.
const vfsImage *images() {
    static std::vector<vfsImage> rows;
    if (rows.empty()) {
        // The tests' model first: a search takes the first row of a name.
        for (const vfsImage *i = tinyPseImages; i->name; i++) {
            rows.push_back(*i);
        }
        for (const vfsImage *i = zlkBuiltinImages; i->name; i++) {
            rows.push_back(*i);
        }
        rows.push_back({});
    }
    return rows.data();
}

struct Peripherals : ::testing::Test {
    nlModuleP root = nullptr;

    void SetUp() override {
        opSessionInit2(NL_OP_VERSION, images());
        root = opRootModuleNew(nullptr, "top", nullptr);
    }
    void TearDown() override { opSessionTerminate(); }

    nlPeripheralP peripheral(const char *name, const std::string &file) {
        return opPeripheralNew(root, file.c_str(), name, nullptr, nullptr);
    }
    static vmiProcessorP core(nlPeripheralP p) { return static_cast<vmiProcessorP>(p->vmiProc); }
    static uint64_t symbol(nlPeripheralP p, const char *name) {
        labSimLabelP label = ofdGetSymbolByName(pcNextSymbolFile(core(p), nullptr), name);
        EXPECT_TRUE(label) << name;
        return label ? ofdGetLabelAddr(label) : 0;
    }
    static uint32_t word(nlPeripheralP p, const char *name, uint32_t index = 0) {
        uint32_t value = 0;
        uint64_t address = symbol(p, name) + 4 * index;
        memReadNByteDomain(pcGetDataDomain(core(p)), address, &value, 4, nullptr, address, 0);
        return value;
    }
    static double time(nlPeripheralP p, const char *name, uint32_t index = 0) {
        uint64_t bits = word(p, name, 2 * index) | uint64_t(word(p, name, 2 * index + 1)) << 32;
        double d;
        memcpy(&d, &bits, sizeof d);
        return d;
    }
};

// Start-up stops the program at main; pre-simulation lets main run, which starts two threads.
// One waits three times for 1000 us, the other for an event that main triggers after 2500 us;
// each records the simulated time (in microseconds) it woke at.
TEST_F(Peripherals, ThreadsWaitForSimulatedTimeAndEvents) {
    nlPeripheralP timer = peripheral("timer", programs + "/timer.elf");
    ASSERT_TRUE(timer);
    vmiProcessorP base = core(timer);
    ASSERT_TRUE(base);
    EXPECT_TRUE(pcIsPSE(base));
    EXPECT_EQ(pcGetPC(base, nullptr), symbol(timer, "main")) << "waiting at main";
    EXPECT_EQ(word(timer, "started"), 0u);

    std::string out = captureStdout([&] { opRootModulePreSimulate(root); });
    EXPECT_NE(out.find("timer: started"), std::string::npos) << out;
    EXPECT_EQ(word(timer, "started"), 1u);
    EXPECT_EQ(word(timer, "tickData"), 7u) << "the thread's user data";
    EXPECT_EQ(word(timer, "event"), 0x01000004u) << "the first event after the system events";
    EXPECT_EQ(word(timer, "count"), 0u) << "no time has passed";

    // Threads made one after the other, before either ran, and a callback while both wait, each
    // get a megabyte of stack of their own below the program's.
    EXPECT_EQ(word(timer, "tickSP"), TINY_PSE_STACK_TOP);
    EXPECT_EQ(word(timer, "waiterSP"), TINY_PSE_STACK_TOP - 0x100000);
    EXPECT_EQ(pseInvokeUserFunction(base, uint32_t(symbol(timer, "stackPointer")), nullptr, 0),
              TINY_PSE_STACK_TOP - 0x200000);

    opRootModuleSimulate(root);
    ASSERT_EQ(word(timer, "count"), 24u) << "three waits recorded";
    EXPECT_DOUBLE_EQ(time(timer, "times", 0), 1000.0);
    EXPECT_DOUBLE_EQ(time(timer, "times", 1), 2000.0);
    EXPECT_DOUBLE_EQ(time(timer, "times", 2), 3000.0);
    EXPECT_DOUBLE_EQ(time(timer, "woken"), 2500.0);
}

// A peripheral beside a RISC-V processor on one bus: the processor runs its program while the
// peripheral's threads wake at their simulated times.
TEST_F(Peripherals, RunBesideAProcessor) {
    nlBusP bus = opBusNew(root, "bus", 32, nullptr, nullptr);
    const opBusConnection buses[] = {{bus, "INSTRUCTION", 0, 0, 0, 0}, {bus, "DATA", 0, 0, 0, 0}, {}};
    const opConnections connections = {buses, nullptr, nullptr, nullptr};
    const char *model = opVLNVString(nullptr, "partner.zlk.org", nullptr, "riscv", "1.0",
                                     MDL_PROCESSOR, 0, NL_VLNV_PRINT);
    nlProcessorP cpu = opProcessorNew(root, model, "cpu", &connections,
                                      opParamEnumSet(nullptr, "variant", "RV32I"));
    ASSERT_TRUE(cpu);
    const opBusConnection ram[] = {{bus, "sp1", 0, 0xffffffff, 1, 0}, {}};
    const opConnections ramConnections = {ram, nullptr, nullptr, nullptr};
    opMemoryNew(root, "ram", 7, 0xffffffff, &ramConnections, nullptr);
    ASSERT_TRUE(opProcessorApplicationLoad(cpu, (programs + "/spin.elf").c_str(),
                                           NL_LDR_FAIL_IS_ERROR | NL_LDR_SET_START, 0));
    nlPeripheralP timer = peripheral("timer", programs + "/timer.elf");
    captureStdout([&] {
        opRootModuleSetSimulationStopTime(root, 0.004);
        opRootModulePreSimulate(root);
        opRootModuleSimulate(root);
    });
    ASSERT_EQ(word(timer, "count"), 24u);
    EXPECT_DOUBLE_EQ(time(timer, "times", 2), 3000.0);
    EXPECT_DOUBLE_EQ(time(timer, "woken"), 2500.0);
    EXPECT_GT(opiProcessorICount(cpu), 100000u) << "the processor ran all along";
}

// Edge cases of threads, events and time, each recorded by the program (events.S).
TEST_F(Peripherals, EventsAndDelaysFollowTheirRules) {
    nlPeripheralP p = peripheral("events", programs + "/events.elf");
    std::string out = captureStdout([&] {
        opRootModulePreSimulate(root);
        opRootModuleSimulate(root);
    });
    EXPECT_EQ(word(p, "sleeperHandle"), 0x00000001u) << "the first handle of the thread table";
    EXPECT_EQ(word(p, "delaysHandle"), 0x00000002u) << "bhmThisThread";
    EXPECT_EQ(word(p, "evA"), 0x01000004u) << "after the three system events";
    EXPECT_EQ(word(p, "negResult"), 0u) << "a negative delay is refused";
    EXPECT_NE(out.find("Warning (PP_NEGD) PSE top/events: bhmWaitDelay negative delay -2 ignored"),
              std::string::npos)
        << out;
    EXPECT_DOUBLE_EQ(time(p, "quantumTime"), 1000.0) << "-1 waits for the next quantum";
    EXPECT_DOUBLE_EQ(time(p, "zeroTime"), 1000.0) << "0 runs again at the same time";
    EXPECT_EQ(word(p, "deleteResult"), 1u);
    EXPECT_EQ(word(p, "deleteAgain"), 0u) << "a deleted handle is no event";
    EXPECT_EQ(word(p, "sleeperCode"), 1u) << "a waiter of a deleted event resumes with run code 1";
    EXPECT_DOUBLE_EQ(time(p, "bTime"), 1300.0) << "the later trigger replaces the earlier";
    EXPECT_EQ(word(p, "cancelResult"), 1u);
    EXPECT_EQ(word(p, "systemTrigger"), 0u) << "programs cannot trigger system events";
}

// The host calls functions of the program on callback instances, which get their own stack
// below the program's and end with the call.
TEST_F(Peripherals, HostCallsIntoTheProgram) {
    nlPeripheralP timer = peripheral("timer", programs + "/timer.elf");
    vmiProcessorP base = core(timer);
    const uint32_t values[] = {40, 2};
    EXPECT_EQ(pseInvokeUserFunction(base, uint32_t(symbol(timer, "add2")), values, 2), 42u);
    EXPECT_EQ(pseInvokeUserFunction(base, uint32_t(symbol(timer, "add2")), values, 2), 42u)
        << "a second call reuses the ended instance";
    EXPECT_EQ(pcGetPC(base, nullptr), symbol(timer, "main")) << "the base is untouched";
    stringVar name = svNew(8);
    EXPECT_EQ(pseDisplayName(base, name), 0u) << "the thread of the base is main";
    EXPECT_STREQ(svString(name), "top/timer");
    svOld(name);

    // A wait inside a callback that no processor caused is refused with a warning.
    std::string out = captureStdout([&] {
        EXPECT_EQ(pseInvokeUserFunction(base, uint32_t(symbol(timer, "waitInCallback")), nullptr,
                                        0),
                  0u);
    });
    EXPECT_NE(out.find("Warning (PP_NAPA) PSE top/timer: bhmWaitDelay delay for non-processor "
                       "access ignored"),
              std::string::npos)
        << out;
}

// A program that reads a guarded address stops the simulation; the report names the peripheral.
TEST_F(Peripherals, AFaultingProgramEndsTheSimulationNamingThePeripheral) {
    nlPeripheralP timer = peripheral("timer", programs + "/timer.elf");
    vmiProcessorP base = core(timer);
    std::string out = captureStdout(
        [&] { pseInvokeUserFunction(base, uint32_t(symbol(timer, "fault")), nullptr, 0); });
    EXPECT_NE(out.find("PSE 'top/timer'"), std::string::npos) << out;
    EXPECT_TRUE(pcSchedRootSimulationFinished(pcGetSchedRoot(base)));
}

// Misbehaving programs end the run with a message naming the peripheral: a thread name used
// twice while the first thread lives, and callbacks that keep causing callbacks (a diagnostic
// callback that installs itself again), stopped at the seventeenth with every frame listed.
TEST_F(Peripherals, MisusedThreadNamesAndRunawayCallbacksAreFatal) {
    nlPeripheralP timer = peripheral("timer", programs + "/timer.elf");
    vmiProcessorP base = core(timer);
    EXPECT_EXIT(
        {
            stdoutToStderr();
            pseInvokeUserFunction(base, uint32_t(symbol(timer, "twice")), nullptr, 0);
        },
        testing::ExitedWithCode(1),
        "Fatal \\(PP_TNU\\) PSE top/timer: thread name 'tick' already in use");
    pseSetDiagnostics(base, 1);
    EXPECT_EXIT(
        {
            stdoutToStderr();
            pseInvokeUserFunction(base, uint32_t(symbol(timer, "recurse")), nullptr, 0);
        },
        testing::ExitedWithCode(1),
        "Error \\(PP_RR1\\) PSE top/timer: Possible runaway recursion in read/write callbacks:\n"
        "Info \\(PP_RRI\\)     0x[0-9a-f]+: '\\[callback\\]' is interrupt =0\n"
        "(Info \\(PP_RRI\\)[^\n]*\n){15}"
        "Info \\(PP_RRI\\)     0x[0-9a-f]+: '\\[callback\\]' is view object callback\n"
        "Fatal \\(PP_RR2\\) Cannot continue");
}

// The builder's errors: a directory without "pse.pse", and a program for no peripheral-program
// model (machine 0x8765 with 64-bit class matches no row).
TEST_F(Peripherals, ProgramsThatCannotBeLoadedAreFatal) {
    char home[] = "/tmp/pse_home_XXXXXX";
    ASSERT_TRUE(mkdtemp(home));
    ScopedEnv library("CORVANE_HOME", home);
    std::string elf = readFile(programs + "/wide.elf");
    ASSERT_GT(elf.size(), 20u);
    elf[18] = char(0x65);
    elf[19] = char(0x87);
    const std::string wide = std::string(home) + "/wide.elf";
    writeFile(wide, elf);
    EXPECT_EXIT(
        {
            stdoutToStderr();
            peripheral("none", programs);
        },
        testing::ExitedWithCode(1),
                "Fatal \\(PSE_FTL\\) failed to load PSE 'top/none' with file '.*/pse.pse'");
    EXPECT_EXIT(
        {
            stdoutToStderr();
            peripheral("wide", wide);
        },
        testing::ExitedWithCode(1),
                "Fatal \\(PSE_VPE\\) failed to load PSE 'top/wide'");
    unlink(wide.c_str());
    rmdir(home);
}

} // namespace
