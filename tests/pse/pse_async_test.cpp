// Asynchronous intercepts of a peripheral built with the kit (programs/async_peripheral.c): an
// intercept library loaded by path (model/async_host.cpp) serves some of the program's functions
// asynchronously. In a parallel run
// translated code hands each to a host thread of its own while the simulation goes on; the
// thread that made the call runs again only once that work has ended (at once for a delay,
// at a later quantum for a quantum wait); deleting the thread cancels its host work. In a
// serial run the same intercepts are plain calls on the simulation thread.
//
// Each run happens in a child process (a process holds one session, and a hang must not stop
// the suite) and reports what the library saw through a pipe.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <pthread.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "builtin_images.h"
#include "core/pc_core.h"
#include "core/pc_query.h"
#include "memory/memory.h"
#include "objfile/objfile.h"
#include "model/async_host.h"
#include "platform/nl_construct.h"
#include "platform/nl_object.h"
#include "platform/op.h"
#include "session/op_session.h"
#include "vmi/model_attrs.h"

namespace {

const std::string peripherals = ZLK_PSE_PERIPHERALS;
const std::string spin = ZLK_PSE_SPIN;
const std::string hostLibrary = ZLK_PSE_ASYNC_HOST;
constexpr auto GIVE_UP = std::chrono::seconds(20);

enum Work { SLEEP, UNTIL_TICKS, FOREVER, WORKS };
const char *const workNames[WORKS] = {"hostSleep", "hostUntilTicks", "hostForever"};

// What one run reports.
struct Report {
    bool called[WORKS];
    bool otherThread[WORKS]; // not the thread that ran the peripheral's probes
    uint64_t pc[WORKS], symbol[WORKS];
    char name[WORKS][32];
    uint32_t atOpaque[WORKS];
    int32_t delayedSawSleepDone; // -1: not probed
    int32_t quantumSawUntilDone;
    uint32_t ticksAtRelease, ticksAtProbe;
    bool untilGaveUp;
    bool foreverCancelled;
    uint32_t deleted, foreverEnded, quantumResumed;
};

// The library's state in the child.
Report report;
bool serialRun;
pthread_t probeThread;
std::atomic<uint32_t> ticks{0};
std::atomic<bool> sleepDone{false}, untilDone{false}, foreverCancelled{false};

void note(Work w, Addr pc, const char *name, Bool atOpaque) {
    report.called[w] = true;
    report.pc[w] = pc;
    snprintf(report.name[w], sizeof report.name[w], "%s", name ? name : "");
    report.atOpaque[w] = atOpaque;
}
pthread_t workThread[WORKS];

void hostSleep(vmiProcessorP, vmiosObjectP, Addr pc, const char *name, void *, Bool atOpaque) {
    note(SLEEP, pc, name, atOpaque);
    workThread[SLEEP] = pthread_self();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    sleepDone = true;
}

// Ends once the peripheral's ticker has run five times: the simulation must go on meanwhile.
void hostUntilTicks(vmiProcessorP, vmiosObjectP, Addr pc, const char *name, void *,
                    Bool atOpaque) {
    note(UNTIL_TICKS, pc, name, atOpaque);
    workThread[UNTIL_TICKS] = pthread_self();
    auto end = std::chrono::steady_clock::now() + GIVE_UP;
    while (!serialRun && ticks < 5) {
        if (std::chrono::steady_clock::now() > end) {
            report.untilGaveUp = true;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    report.ticksAtRelease = ticks;
    untilDone = true;
}

// Runs until cancelled; the guard notes an unwinding by cancellation.
void hostForever(vmiProcessorP, vmiosObjectP, Addr pc, const char *name, void *, Bool atOpaque) {
    note(FOREVER, pc, name, atOpaque);
    workThread[FOREVER] = pthread_self();
    struct Guard {
        bool returned = false;
        ~Guard() {
            if (!returned) {
                foreverCancelled = true;
            }
        }
    } guard;
    auto end = std::chrono::steady_clock::now() + GIVE_UP;
    while (!serialRun && std::chrono::steady_clock::now() < end) {
        usleep(1000);
    }
    guard.returned = true;
}

// At the fifth tick the simulation waits for the quantum's host work to see it: on a loaded
// host the work's thread may not run at all before the simulation reaches its stop time.
void hostTick(vmiProcessorP, vmiosObjectP, Addr, const char *, void *, Bool) {
    probeThread = pthread_self();
    if (++ticks == 5 && !serialRun) {
        auto end = std::chrono::steady_clock::now() + GIVE_UP;
        while (!untilDone && std::chrono::steady_clock::now() < end) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
}
void hostProbeDelayed(vmiProcessorP, vmiosObjectP, Addr, const char *, void *, Bool) {
    probeThread = pthread_self();
    report.delayedSawSleepDone = sleepDone;
}
void hostProbeQuantum(vmiProcessorP, vmiosObjectP, Addr, const char *, void *, Bool) {
    probeThread = pthread_self();
    report.quantumSawUntilDone = untilDone;
    report.ticksAtProbe = ticks;
}

// Fills the hooks of the library loaded by path.
void setHooks() {
    void *handle = dlopen(hostLibrary.c_str(), RTLD_NOW | RTLD_GLOBAL);
    auto *hooks = handle ? static_cast<asyncHostHooks *>(dlsym(handle, ASYNC_HOST_HOOKS_SYMBOL))
                         : nullptr;
    if (!hooks) {
        fprintf(stderr, "cannot bind %s\n", hostLibrary.c_str());
        _exit(4);
    }
    hooks->hook[ASYNC_HOST_SLEEP] = hostSleep;
    hooks->hook[ASYNC_HOST_UNTIL_TICKS] = hostUntilTicks;
    hooks->hook[ASYNC_HOST_FOREVER] = hostForever;
    hooks->hook[ASYNC_HOST_TICK] = hostTick;
    hooks->hook[ASYNC_HOST_PROBE_DELAYED] = hostProbeDelayed;
    hooks->hook[ASYNC_HOST_PROBE_QUANTUM] = hostProbeQuantum;
}

uint64_t symbol(vmiProcessorP p, const char *name) {
    labSimLabelP label = ofdGetSymbolByName(pcNextSymbolFile(p, nullptr), name);
    return label ? ofdGetLabelAddr(label) : 0;
}
uint32_t word(vmiProcessorP p, const char *name) {
    uint32_t value = 0;
    uint64_t address = symbol(p, name);
    memReadNByteDomain(pcGetDataDomain(p), address, &value, 4, nullptr, address, 0);
    return value;
}

[[noreturn]] void runChild(uint32_t threads, int resultFd) {
    alarm(60);
    serialRun = threads == 0;
    report.delayedSawSleepDone = report.quantumSawUntilDone = -1;
    opSessionInit2(NL_OP_VERSION, zlkBuiltinImages);
    nlParamP rootParams = threads ? opParamUns32Set(nullptr, "parallelthreads", threads) : nullptr;
    nlModuleP root = opRootModuleNew(nullptr, "top", rootParams);
    nlBusP bus = opBusNew(root, "bus", 32, nullptr, nullptr);
    const opBusConnection ram[] = {{bus, "sp1", 0, 0xfffff, 1, 0}, {}};
    const opConnections ramConnections = {ram, nullptr, nullptr, nullptr};
    opMemoryNew(root, "ram", 7, 0xfffff, &ramConnections, nullptr);
    const char *model = opVLNVString(nullptr, "partner.zlk.org", nullptr, "riscv", "1.0",
                                     MDL_PROCESSOR, 0, NL_VLNV_PRINT);
    // Two processors, so that a parallel run really runs them on host threads.
    for (const char *name : {"cpu0", "cpu1"}) {
        const opBusConnection buses[] = {
            {bus, "INSTRUCTION", 0, 0, 0, 0}, {bus, "DATA", 0, 0, 0, 0}, {}};
        const opConnections connections = {buses, nullptr, nullptr, nullptr};
        nlProcessorP cpu = opProcessorNew(root, model, name, &connections,
                                          opParamEnumSet(nullptr, "variant", "RV32I"));
        opProcessorApplicationLoad(cpu, spin.c_str(), NL_LDR_FAIL_IS_ERROR | NL_LDR_SET_START, 0);
    }
    nlPeripheralP periph =
        opPeripheralNew(root, (peripherals + "/asyncperiph").c_str(), "async", nullptr, nullptr);
    auto pse = static_cast<vmiProcessorP>(periph->vmiProc);
    setHooks();
    if (!opiPeripheralExtensionNew(periph, hostLibrary.c_str(), "host", nullptr)) {
        _exit(5);
    }

    opRootModuleSetSimulationStopTime(root, 0.005);
    opRootModulePreSimulate(root);
    opRootModuleSimulate(root);

    // A cancelled thread unwinds at its next cancellation point.
    for (int i = 0; i < 2000 && report.called[FOREVER] && !serialRun && !foreverCancelled; i++) {
        usleep(1000);
    }
    report.foreverCancelled = foreverCancelled;
    for (int w = 0; w < WORKS; w++) {
        report.symbol[w] = symbol(pse, workNames[w]);
        report.otherThread[w] = report.called[w] && !pthread_equal(workThread[w], probeThread);
    }
    report.deleted = word(pse, "deleted");
    report.foreverEnded = word(pse, "foreverEnded");
    report.quantumResumed = word(pse, "quantumResumed");
    fflush(stdout);
    if (write(resultFd, &report, sizeof report) != (ssize_t)sizeof report) {
        _exit(3);
    }
    opSessionTerminate();
    fflush(stdout);
    _exit(0);
}

std::string drain(int fd) {
    std::string text;
    char buffer[4096];
    for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) {
        text.append(buffer, (size_t)n);
    }
    return text;
}

bool run(uint32_t threads, Report &out, std::string &output) {
    int results[2], text[2];
    EXPECT_EQ(pipe(results), 0);
    EXPECT_EQ(pipe(text), 0);
    fflush(stdout);
    pid_t child = fork();
    if (child == 0) {
        close(results[0]);
        close(text[0]);
        dup2(text[1], 1);
        dup2(text[1], 2);
        runChild(threads, results[1]);
    }
    close(results[1]);
    close(text[1]);
    output = drain(text[0]);
    std::string bytes = drain(results[0]);
    close(results[0]);
    close(text[0]);
    int status = 0;
    waitpid(child, &status, 0);
    if (bytes.size() != sizeof out || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        return false;
    }
    memcpy(&out, bytes.data(), sizeof out);
    return true;
}

TEST(AsynchronousIntercepts, RunOnHostThreadsBesideTheSimulationInAParallelRun) {
    Report r = {};
    std::string output;
    ASSERT_TRUE(run(2, r, output)) << output;
    for (int w = 0; w < WORKS; w++) {
        SCOPED_TRACE(workNames[w]);
        ASSERT_TRUE(r.called[w]) << output;
        EXPECT_TRUE(r.otherThread[w]);
        EXPECT_EQ(r.pc[w], r.symbol[w]) << "the intercepted address";
        EXPECT_STREQ(r.name[w], workNames[w]);
        EXPECT_EQ(r.atOpaque[w], 1u) << "an intercept return follows";
    }
    // A delay ends only once the thread's host work has: the loop waited for it.
    EXPECT_EQ(r.delayedSawSleepDone, 1);

    // A quantum wait is deferred while the host work runs, and the simulation goes on: the
    // work ended because the peripheral's ticker ran, not by giving up.
    EXPECT_FALSE(r.untilGaveUp);
    EXPECT_GE(r.ticksAtRelease, 5u);
    EXPECT_EQ(r.quantumResumed, 1u);
    EXPECT_EQ(r.quantumSawUntilDone, 1);
    EXPECT_GE(r.ticksAtProbe, r.ticksAtRelease);

    // Deleting a thread cancels its host work; the thread ends without running on.
    EXPECT_EQ(r.deleted, 1u);
    EXPECT_TRUE(r.foreverCancelled);
    EXPECT_EQ(r.foreverEnded, 0u);
}

TEST(AsynchronousIntercepts, AreOrdinaryCallsInASerialRun) {
    Report r = {};
    std::string output;
    ASSERT_TRUE(run(0, r, output)) << output;
    for (int w = 0; w < WORKS; w++) {
        SCOPED_TRACE(workNames[w]);
        ASSERT_TRUE(r.called[w]) << output;
        EXPECT_FALSE(r.otherThread[w]) << "called on the simulation thread";
        EXPECT_EQ(r.pc[w], r.symbol[w]);
        EXPECT_STREQ(r.name[w], workNames[w]);
    }
    EXPECT_EQ(r.delayedSawSleepDone, 1);
    EXPECT_EQ(r.quantumSawUntilDone, 1);
    EXPECT_EQ(r.quantumResumed, 1u);
    EXPECT_EQ(r.deleted, 1u);
    EXPECT_FALSE(r.foreverCancelled) << "its work had ended long before";
    EXPECT_EQ(r.foreverEnded, 0u);
}

} // namespace
