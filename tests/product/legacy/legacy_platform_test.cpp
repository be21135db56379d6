// The legacy platform interface with the whole engine and the built-in RISC-V model. A platform
// built as a shared object against the olx operations binds them from this executable, which
// exports them as the product does; it runs a C program to its end and reports the same
// registers, memory and status as the same platform written on the current interface. The
// adapter's own rules (the implicit root module, the version check, the construction phase,
// implicit objects, notifiers and triggers) and its errors are tested on the operations directly.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "builtin_images.h"
#include "common/test_support.h"
#include "legacy/platform_result.h"
#include "session/olx.h"
#include "vmi/model_attrs.h"

namespace {

// Compares a platform written on the legacy olx operations with the same one written on the
// current op operations, then exercises the legacy adapter by itself. For the comparison, the
// current platform runs in a forked child and the legacy one is loaded as a shared object into
// this process; both fill a platformResult that is compared field by field. The remaining tests
// mostly build a platform with legacyStart and must end it with olxTerminate before the next one
// starts. Cases that are expected to end the process run as death tests in a child of their own.
const std::string exitcode = std::string(ZLK_PROGRAMS) + "/exitcode.rv64.elf";
const char *const VARIANT = "RV64GC";

// ---------------------------------------------------------------------------------------------
// The same platform on the current interface.

void onWrite(nlProcessorP, uint64_t, uint32_t, const void *, void *userData, uint64_t) {
    static_cast<platformResult *>(userData)->processorWrites++;
}

// Object names, widths, address ranges and the variant match those of the legacy platform, because
// the two results are compared for equality, down to instruction counts. A change to one platform
// has to be made in the other too. Unlike the legacy code, the connections are described first and
// handed over when each object is made.
bool currentPlatformRun(const char *program, const char *variant, platformResult *result) {
    opSessionInit2(NL_OP_VERSION, zlkBuiltinImages);
    nlModuleP root = opRootModuleNew(nullptr, "top", nullptr);
    nlBusP bus = opBusNew(root, "bus", 64, nullptr, nullptr);
    // The empty last element ends the connection list; the same holds for the processor's list
    // below.
    const opBusConnection ramBuses[] = {{bus, "sp1", 0, ~uint64_t(0), 1, 0}, {}};
    const opConnections ramConnections = {ramBuses, nullptr, nullptr, nullptr};
    nlMemoryP ram = opMemoryNew(root, "ram", 7, ~uint64_t(0), &ramConnections, nullptr);
    const opBusConnection cpuBuses[] = {
        {bus, "INSTRUCTION", 0, 0, 0, 0}, {bus, "DATA", 0, 0, 0, 0}, {}};
    const opConnections cpuConnections = {cpuBuses, nullptr, nullptr, nullptr};
    nlParamP params = opParamEnumSet(nullptr, "variant", variant);
    // This is the counterpart of OLX_PROC_DEFAULT_SEMIHOST in the legacy platform. Without it the
    // two runs would treat the program's exit differently.
    params = opParamBoolSet(params, "defaultsemihost", true);
    const char *model = opVLNVString(nullptr, "partner.zlk.org", nullptr, "riscv", "1.0",
                                     MDL_PROCESSOR, 0, NL_VLNV_PRINT);
    nlProcessorP cpu = opProcessorNew(root, model, "cpu", &cpuConnections, params);
    // A missing processor gives a null application, so the one check below covers both failures.
    nlApplicationP application =
        cpu ? opProcessorApplicationLoad(cpu, program, NL_LDR_SET_START, 0) : nullptr;
    if (!application) {
        return false;
    }
    result->entry = opApplicationEntry(application);
    opProcessorWriteMonitorAdd(cpu, 0, ~uint64_t(0), onWrite, result);

    opRootModuleSimulate(root);

    result->status = opModuleFinishStatus(root);
    result->stopReason = opProcessorStopReason(cpu);
    result->pc = opProcessorPC(cpu);
    result->icount = opProcessorICount(cpu);
    for (vmiRegInfoCP reg = opProcessorRegNext(cpu, nullptr);
         reg && result->regCount < PLATFORM_MAX_REGS; reg = opProcessorRegNext(cpu, reg)) {
        // The width limit, the cap on the count and the order of the walk are those of the legacy
        // reader. If they differed, the register lists would not line up even for equal machines.
        uint8_t buffer[64] = {};
        if (opRegBits(reg) > 64 || !opProcessorRegRead(cpu, reg, buffer)) {
            continue;
        }
        platformRegister &r = result->regs[result->regCount++];
        strncpy(r.name, opRegName(reg), sizeof r.name - 1);
        memcpy(&r.value, buffer, 8);
    }
    opProcessorRead(cpu, result->entry, result->viaProcessor, 1, PLATFORM_BYTES, false,
                    NL_HOSTENDIAN_TARGET);
    opBusRead(bus, nullptr, result->entry, result->viaBus, PLATFORM_BYTES);
    opMemoryRead(ram, result->entry, result->viaMemory, PLATFORM_BYTES);
    opSessionTerminate();
    return true;
}

// A session runs once per process: the current platform runs in a child, which leaves its
// result in memory shared with this process.
bool currentPlatformRunInChild(const char *program, const char *variant, platformResult *result) {
    // The mapping must be shared: with a private one the child's writes would go to its own copy
    // and the parent would read zeros.
    void *shared = mmap(nullptr, sizeof(platformResult), PROT_READ | PROT_WRITE,
                        MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (shared == MAP_FAILED) {
        return false;
    }
    // Text still buffered at the fork would be copied into the child and printed twice.
    fflush(stdout);
    pid_t child = fork();
    if (child == 0) {
        // The record is constructed inside the mapping, with its counters at zero before the
        // callbacks add to them.
        platformResult *r = new (shared) platformResult{};
        bool ran = currentPlatformRun(program, variant, r);
        // _exit does not flush stdio, so the child does it here. It uses _exit and not return or
        // exit so that the parent's test runner and exit handlers do not run a second time in the
        // child.
        fflush(stdout);
        _exit(ran ? 0 : 1);
    }
    int status = 0;
    // The test for child > 0 comes first because fork gives -1 on failure, and waitpid(-1) would
    // wait for any child. A child killed by a signal fails WIFEXITED and counts as a failed run.
    bool ran = child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) &&
               WEXITSTATUS(status) == 0;
    if (ran) {
        // The copy has to come before munmap. After a failed run the caller's record is left as it
        // was.
        memcpy(result, shared, sizeof(platformResult));
    }
    munmap(shared, sizeof(platformResult));
    return ran;
}

// Turns the register list into text, one name=value line each, so that a failed comparison shows
// which register differs. A register a0 holding 255 becomes "a0=ff".
std::string registerText(const platformResult &r) {
    std::string text;
    for (uint32_t i = 0; i < r.regCount; i++) {
        char line[80];
        snprintf(line, sizeof line, "%s=%llx\n", r.regs[i].name,
                 (unsigned long long)r.regs[i].value);
        text += line;
    }
    return text;
}

TEST(LegacyPlatform, RunsAProgramAsTheSamePlatformOnTheCurrentInterface) {
    platformResult current = {};
    ASSERT_TRUE(currentPlatformRunInChild(exitcode.c_str(), VARIANT, &current));

    // RTLD_NOW resolves every function at load time, so an olx operation that this executable does
    // not export fails here with a message from dlerror and not in the middle of the run.
    void *library = dlopen(ZLK_LEGACY_PLATFORM, RTLD_NOW | RTLD_LOCAL);
    ASSERT_TRUE(library) << dlerror();
    // The entry point has C linkage, which is why its plain name can be looked up.
    auto run = reinterpret_cast<legacyPlatformRunFn>(dlsym(library, "legacyPlatformRun"));
    ASSERT_TRUE(run);
    platformResult legacy = {};
    // The legacy platform starts its session itself, with nothing started here first: the
    // session finds the built-in RISC-V model among the images this program carries.
    ASSERT_TRUE(run(exitcode.c_str(), VARIANT, &legacy));

    // The program returned 3 from main through the proxy kernel's exit.
    EXPECT_EQ(current.status, 3);
    EXPECT_EQ(legacy.status, 3);
    EXPECT_EQ(legacy.stopReason, current.stopReason);
    EXPECT_EQ(legacy.pc, current.pc);
    // Two runs that did nothing would also be equal, so the count must show that the program
    // really executed. The lower bounds on registers and on processor writes serve the same end.
    EXPECT_GT(current.icount, 100u);
    EXPECT_EQ(legacy.icount, current.icount);
    EXPECT_EQ(legacy.entry, current.entry);
    ASSERT_GT(current.regCount, 32u);
    EXPECT_EQ(registerText(legacy), registerText(current));
    EXPECT_EQ(memcmp(legacy.viaProcessor, current.viaProcessor, PLATFORM_BYTES), 0);
    EXPECT_EQ(memcmp(legacy.viaBus, current.viaBus, PLATFORM_BYTES), 0);
    EXPECT_EQ(memcmp(legacy.viaMemory, current.viaMemory, PLATFORM_BYTES), 0);
    // The memory sits at address 0 of the bus, so an address means the same byte by either route.
    // With the comparisons above, this ties the processor and memory views of both platforms
    // together.
    EXPECT_EQ(memcmp(legacy.viaProcessor, legacy.viaMemory, PLATFORM_BYTES), 0);
    EXPECT_GT(current.processorWrites, 0u);
    EXPECT_EQ(legacy.processorWrites, current.processorWrites);
    // The legacy notifiers given before the platform existed were installed with it.
    EXPECT_EQ(legacy.starts, 1u);
    EXPECT_GT(legacy.afterProcessor, 0u);
}

// ---------------------------------------------------------------------------------------------
// The adapter's rules, on the operations directly.

struct legacyPlatform {
    nlModuleP root;
    nlBusP bus;
    nlMemoryP ram;
    nlProcessorP cpu;
};

// The implicit platform with a 1 MiB memory and the RISC-V processor, not yet connected.
legacyPlatform legacyStart(uint32_t attributes = 0,
                           uint32_t processorAttributes = OLX_PROC_DEFAULT_SEMIHOST) {
    // Each call opens a fresh session, so an earlier platform in the same process must have been
    // ended with olxTerminate; a second platform on top of a live one ends the run.
    opSessionInit2(NL_OP_VERSION, zlkBuiltinImages);
    legacyPlatform p = {};
    p.root = olxInitPlatform("2.5.0", attributes, nullptr, 0, "top");
    p.bus = olxNewBus("bus", 64);
    // The last argument is the highest address, not a size: 0xfffff gives 0x100000 bytes.
    p.ram = olxNewMemory("ram", 7, 0xfffff);
    olxConnectMemoryToBus(p.bus, "sp1", p.ram, 0);
    nlParamP attrs = olxAddStringAttr(olxNewAttrList(), "variant", VARIANT);
    const char *model =
        olxGetVlnvString(nullptr, "partner.zlk.org", "processor", "riscv", "1.0", "model");
    p.cpu = olxNewProcessor("cpu", model, 0, processorAttributes, 0, 0, nullptr, attrs);
    return p;
}

// Runs fn in a child that reports on standard error, as death tests need.
#define EXPECT_FATAL(statement, pattern)                                                           \
    EXPECT_EXIT(                                                                                   \
        {                                                                                          \
            stdoutToStderr();                                                                      \
            statement;                                                                             \
        },                                                                                         \
        ::testing::ExitedWithCode(1), pattern)

// The list covers an older minor version, a missing release number, a newer major version and
// "2.50.0", which begins with the same characters as 2.5 but is another minor version.
TEST(LegacyAdapterDeathTest, AcceptsOnlyInterfaceVersionsOfTheSameMajorAndMinor) {
    for (const char *version : {"2.4.0", "2.5", "3.0.0", "2.50.0"}) {
        SCOPED_TRACE(version);
        // The session is opened inside the statement, so it lives and dies in the child and each
        // version starts afresh.
        EXPECT_FATAL(
            {
                opSessionInit2(NL_OP_VERSION, zlkBuiltinImages);
                olxInitPlatform(version, 0, nullptr, 0, "top");
            },
            "OLM_CHK.*Product OLM interface version is 2\\.5\\.0, platform compiled with OLM "
            "interface version " +
                std::string(version) + ", - please recompile Platform");
    }
}

// Only the release number differs from 2.5.0 here, the one part that is allowed to.
TEST(LegacyAdapter, AcceptsALaterReleaseOfTheSameVersion) {
    opSessionInit2(NL_OP_VERSION, zlkBuiltinImages);
    nlModuleP root = olxInitPlatform("2.5.7", 0, nullptr, 0, "top");
    ASSERT_TRUE(root);
    EXPECT_STREQ(olxGetPlatformName(), "top");
    // The platform is marked as built through the legacy interface.
    bool set = false;
    EXPECT_TRUE(opObjectParamBoolValue(root, "olmmode", &set));
    olxTerminate();
}

TEST(LegacyAdapterDeathTest, PlatformOperationsNeedTheImplicitPlatform) {
    struct operation {
        const char *name;
        // The lambdas below capture nothing, so they convert to plain function pointers and can
        // sit in a table.
        void (*call)();
    };
    // Null arguments are enough, because the check for a platform is expected to end the run
    // before they matter. To cover another operation, add its name and a call; the name becomes
    // part of the expected message.
    const operation operations[] = {
        {"olxNewBus", [] { olxNewBus("bus", 32); }},
        {"olxGetStatus", [] { olxGetStatus(); }},
        {"olxSimulatePlatform", [] { olxSimulatePlatform(); }},
        {"olxNewAttrList", [] { olxNewAttrList(); }},
        {"olxTriggerAfter", [] { olxTriggerAfter(nullptr, nullptr, 1); }},
        {"olxMapNativeMemory", [] { olxMapNativeMemory(nullptr, 7, 0, 0xfff, nullptr); }},
        {"olxCallCommand", [] { olxCallCommand("cpu", nullptr, "isync", 0, nullptr); }},
    };
    for (const operation &o : operations) {
        SCOPED_TRACE(o.name);
        // A session is opened but no platform is made, so what is missing is the platform and not
        // the session.
        EXPECT_FATAL(
            {
                opSessionInit2(NL_OP_VERSION, zlkBuiltinImages);
                o.call();
            },
            "OLM_ABRT.*called " + std::string(o.name) + " before calling olmInitPlatform\\(\\)");
    }
}

TEST(LegacyAdapterDeathTest, OnePlatformAtATime) {
    EXPECT_FATAL(
        {
            legacyStart();
            olxInitPlatform("2.5.0", 0, nullptr, 0, "again");
        },
        "OLM_MCI.*Re-calling olmInitPlatform\\(\\) without olmTerminate\\(\\)");
}

TEST(LegacyAdapter, ANewPlatformAfterTerminate) {
    legacyStart();
    olxTerminate();
    // The session ended with the platform; a new one starts both.
    opSessionInit2(NL_OP_VERSION, zlkBuiltinImages);
    ASSERT_TRUE(olxInitPlatform("2.5.0", 0, nullptr, 0, "second"));
    EXPECT_STREQ(olxGetPlatformName(), "second");
    olxTerminate();
}

TEST(LegacyAdapterDeathTest, BuildingOperationsOnlyDuringConstruction) {
    // olxSimulationStarting ends construction without running any instruction, which is enough for
    // the operation after it to be refused.
    EXPECT_FATAL(
        {
            legacyStart();
            olxSimulationStarting();
            olxNewBus("late", 32);
        },
        "OLM_CMIL.*Function olxNewBus cannot be called in phase pre-simulation in compatibility "
        "mode");
    // Attribute lists follow the same rule as objects: adding to one after construction is
    // refused, even when the list is null.
    EXPECT_FATAL(
        {
            legacyStart();
            olxSimulationStarting();
            olxAddBoolAttr(nullptr, "verbose", true);
        },
        "OLM_CMIL.*Function olxAddBoolAttr cannot be called in phase pre-simulation");
}

TEST(LegacyAdapterDeathTest, SimulatesOnlyProcessors) {
    // The cast gets a bus past the compiler, so the adapter must look at the object's type at run
    // time. The message carries the type number; a null object is reported as type 0.
    EXPECT_FATAL(
        {
            legacyPlatform p = legacyStart();
            olxSimulate(reinterpret_cast<nlProcessorP>(p.bus), 10);
        },
        "OLM_ABRT.*Unexpected object type " + std::to_string(NL_OBJ_BUS));
    EXPECT_FATAL(
        {
            legacyStart();
            olxSimulate(nullptr, 10);
        },
        "OLM_ABRT.*Unexpected object type 0");
}

TEST(LegacyAdapterDeathTest, OperationsNotImplementedEndTheRun) {
    // Neither call is preceded by a session or a platform, so the message must not depend on
    // having one.
    EXPECT_FATAL(olxSetDebugMode(1), "Function olxSetDebugMode is not implemented yet");
    EXPECT_FATAL(olxPrintAllPacketnetConnections(),
                 "Function olxPrintAllPacketnetConnections is not implemented yet");
}

TEST(LegacyAdapter, BadNamesAndArgumentsAreErrorsNotCrashes) {
    legacyPlatform p = legacyStart();
    olxConnectProcessorBusses(p.cpu, p.bus, p.bus);

    std::string said = captureStdout([&] {
        // Parts of the reference passed as null act as wildcards and appear as * in the message.
        EXPECT_EQ(olxGetVlnvString(nullptr, nullptr, nullptr, "riscv", nullptr, "foo"), nullptr);
    });
    EXPECT_NE(said.find("Error (VLNV_MV) VLNV reference (*/*/riscv/*/foo) found 0 matches."),
              std::string::npos)
        << said;
    // The Try form gives the same null result but prints nothing, so the whole captured text must
    // be empty.
    said = captureStdout([&] {
        EXPECT_EQ(olxTryVlnvString(nullptr, nullptr, nullptr, "riscv", nullptr, "foo"), nullptr);
    });
    EXPECT_EQ(said, "");

    said = captureStdout([&] { EXPECT_FALSE(olxAddPortMapCB(p.cpu, "NOPORT", nullptr, nullptr)); });
    EXPECT_NE(said.find("Error (OP_BPCNF) Unable to find port 'NOPORT' on '"), std::string::npos)
        << said;

    said = captureStdout(
        [&] { EXPECT_EQ(olxCallCommand("cpu", nullptr, "nosuch", 0, nullptr), nullptr); });
    EXPECT_NE(said.find("Error (CMD_NF) Unable to call command 'cpu/nosuch', suggest "
                        "'--showcommands' for a list of valid commands"),
              std::string::npos)
        << said;
    // With an extension given, the path in the message gains a middle part: cpu/noext/nosuch in
    // place of cpu/nosuch.
    said = captureStdout(
        [&] { EXPECT_EQ(olxCallCommand("cpu", "noext", "nosuch", 0, nullptr), nullptr); });
    EXPECT_NE(said.find("Error (CMD_NF) Unable to call command 'cpu/noext/nosuch'"),
              std::string::npos)
        << said;

    // Names and indices that are not there, and addresses outside the 1 MiB memory.
    uint8_t buffer[16] = {};
    EXPECT_EQ(olxGetRegByIndex(p.cpu, 100000), nullptr);
    EXPECT_EQ(olxGetRegByName(p.cpu, "nosuch"), nullptr);
    EXPECT_FALSE(olxReadReg(p.cpu, "nosuch", buffer));
    EXPECT_EQ(olxFindProcessorByName("nosuch"), nullptr);
    // This read ends exactly at the edge: 0xffff0 + 16 = 0x100000, so its last byte is at 0xfffff,
    // the highest address, and it must succeed.
    EXPECT_TRUE(olxReadMemory(p.ram, 0xffff0, buffer, 16));
    // Nothing is mapped at 0x200000 on this bus, so the read reports failure through its result
    // and the run goes on.
    EXPECT_FALSE(olxReadBus(nullptr, p.bus, 0x200000, buffer, 4));
    olxTerminate();
}

TEST(LegacyAdapter, InitialisationAttributesBecomeParameters) {
    legacyPlatform p = legacyStart(OLX_ATTR_ENABLE_INTERCEPTS | OLX_ATTR_VERBOSE);
    bool set = false;
    EXPECT_TRUE(opObjectParamBoolValue(p.root, "verbose", &set));
    EXPECT_TRUE(set);
    EXPECT_TRUE(opObjectParamBoolValue(p.root, "enablecorvaneintercepts", &set));
    // Every processor made afterwards enables intercepts.
    set = false;
    EXPECT_TRUE(opObjectParamBoolValue(p.cpu, "enablecorvaneintercepts", &set));
    EXPECT_TRUE(set);
    // The processor attribute bits reach the processor.
    EXPECT_TRUE(opObjectParamBoolValue(p.cpu, "defaultsemihost", &set));
    olxTerminate();

    legacyPlatform plain = legacyStart(0);
    // The flag starts at the opposite of the expected value, so the check passes only if the
    // lookup writes false into it. The processor's check below does the same.
    set = true;
    opObjectParamBoolValue(plain.root, "verbose", &set);
    EXPECT_FALSE(set);
    set = true;
    opObjectParamBoolValue(plain.cpu, "enablecorvaneintercepts", &set);
    EXPECT_FALSE(set);
    olxTerminate();
}

TEST(LegacyAdapter, ConnectsOnlyProcessorPortsNotConnectedYet) {
    legacyPlatform p = legacyStart();
    nlBusP other = olxNewBus("other", 64);
    EXPECT_EQ(olxGetProcessorDataBus(p.cpu), nullptr);
    EXPECT_EQ(olxGetProcessorInstructionBus(p.cpu), nullptr);
    // The instruction port goes to a different bus from the one used later, so that a later call
    // replacing this connection would show.
    nlBusPortConnP instruction = olxConnectProcessorBusByName(p.cpu, other, "INSTRUCTION");
    ASSERT_TRUE(instruction);
    // Asking again gives the same connection.
    EXPECT_EQ(olxConnectProcessorBusByName(p.cpu, p.bus, "INSTRUCTION"), instruction);
    // Both ports are asked for, but only the data port is still free. The instruction port must
    // stay on the other bus, which the two bus queries below confirm.
    nlBusPortConnP data = olxConnectProcessorBusses(p.cpu, p.bus, p.bus);
    ASSERT_TRUE(data);
    EXPECT_NE(data, instruction);
    EXPECT_EQ(olxGetProcessorInstructionBus(p.cpu), other);
    EXPECT_EQ(olxGetProcessorDataBus(p.cpu), p.bus);
    olxTerminate();
}

TEST(LegacyAdapter, ImplicitBridgesAndNativeMemoriesShareOneCounter) {
    legacyPlatform p = legacyStart();
    olxConnectProcessorBusses(p.cpu, p.bus, p.bus);
    nlBusP far = olxNewBus("far", 64);
    nlMemoryP farRam = olxNewMemory("farram", 7, 0xffff);
    olxConnectMemoryToBus(far, "sp1", farRam, 0);
    // The platform uses this array directly as memory, so it must stay in place while mapped;
    // static storage ensures that. Its 1024 words fill the window of 0x1000 bytes from 0x300000 to
    // 0x300fff.
    static uint32_t host[1024];
    host[1] = 0x12345678;
    ASSERT_TRUE(olxBridgeBuses(p.bus, far, 0x100000, 0x100fff, 0));
    // The last argument is where the window starts on the far bus. An access to 0x200010 is 0x10
    // into the window and so lands at 0x1000 + 0x10 = 0x1010.
    ASSERT_TRUE(olxBridgeBuses(p.bus, far, 0x200000, 0x200fff, 0x1000));
    ASSERT_TRUE(olxMapNativeMemory(p.bus, 7, 0x300000, 0x300fff, host));
    // Bridges and native memories draw their numbers from one sequence, so two bridges take 0 and
    // 1 and the native memory takes 2, not 0.
    EXPECT_TRUE(opObjectByName(p.root, "_bridge0", NL_OBJ_BRIDGE));
    EXPECT_TRUE(opObjectByName(p.root, "_bridge1", NL_OBJ_BRIDGE));
    EXPECT_TRUE(opObjectByName(p.root, "_native2", NL_OBJ_MEMORY));
    olxSimulationStarting();

    // Through the second bridge to the far memory, and into the host's memory.
    uint32_t value = 0xa5a5a5a5;
    ASSERT_TRUE(olxWriteBus(nullptr, p.bus, 0x200010, &value, 4));
    uint32_t back = 0;
    ASSERT_TRUE(olxReadMemory(farRam, 0x1010, &back, 4));
    EXPECT_EQ(back, value);
    // Offset 4 in the window is the second 32-bit word of the array, host[1].
    ASSERT_TRUE(olxReadBus(nullptr, p.bus, 0x300004, &back, 4));
    EXPECT_EQ(back, 0x12345678u);

    // After construction the same operations remap at once.
    static uint32_t late[256];
    late[0] = 0xfeedface;
    // The window of 0x400 bytes matches the 256 words of the array. The read that follows at once
    // shows that the mapping is already in force.
    ASSERT_TRUE(olxMapNativeMemory(p.bus, 7, 0x400000, 0x4003ff, late));
    ASSERT_TRUE(olxReadBus(nullptr, p.bus, 0x400000, &back, 4));
    EXPECT_EQ(back, 0xfeedfaceu);
    ASSERT_TRUE(olxBridgeBuses(p.bus, far, 0x500000, 0x500fff, 0x2000));
    value = 0x0badcafe;
    // Here the data goes in at the far end and is read through the bridge: 0x500010 maps to 0x2000
    // + 0x10 = 0x2010.
    ASSERT_TRUE(olxWriteMemory(farRam, 0x2010, &value, 4));
    ASSERT_TRUE(olxReadBus(nullptr, p.bus, 0x500010, &back, 4));
    EXPECT_EQ(back, value);
    // No further implicit objects were made.
    EXPECT_FALSE(opObjectByName(p.root, "_bridge3", NL_OBJ_BRIDGE));
    olxTerminate();
}

TEST(LegacyAdapter, HandlesAreKeptButNotThoseOfFifos) {
    opSessionInit2(NL_OP_VERSION, zlkBuiltinImages);
    olxInitPlatform("2.5.0", 0, nullptr, 0, "top");
    // Only the addresses of these variables are used, as distinct tags to be handed back; their
    // values are never set or read.
    int busHandle, memoryHandle, fifoHandle, processorHandle;
    nlBusP bus = olxNewBusWithHandle(&busHandle, "bus", 32);
    const char *model =
        olxGetVlnvString(nullptr, "partner.zlk.org", "processor", "riscv", "1.0", "model");
    nlProcessorP cpu =
        olxNewProcessorWithHandle(&processorHandle, "cpu", model, 0, 0, 0, 0, nullptr, nullptr);
    EXPECT_EQ(olxGetProcessorHandle(cpu), &processorHandle);
    // In binary the privilege word 0x17 is 1 0111, so dropping everything above the low four bits
    // leaves 7.
    nlMemoryP ram = olxNewMemoryWithHandle(&memoryHandle, "ram", 0x17, 0xfff);
    nlFIFOP fifo = olxNewFifoWithHandle(&fifoHandle, "fifo", 4);
    EXPECT_EQ(olxGetBusHandle(bus), &busHandle);
    EXPECT_EQ(olxGetMemoryHandle(ram), &memoryHandle);
    EXPECT_EQ(olxGetFifoHandle(fifo), nullptr);
    // The privilege word keeps only its low four bits.
    EXPECT_EQ(opMemoryPriv(ram), 7u);
    olxTerminate();
}

TEST(LegacyAdapter, DocumentationNodesOfTheRootModule) {
    opSessionInit2(NL_OP_VERSION, zlkBuiltinImages);
    olxInitPlatform("2.5.0", 0, nullptr, 0, "top");
    // A null parent stands for the root module, both when adding a node and when asking for the
    // first child below.
    void *section = olxDocSectionAdd(nullptr, "Description");
    ASSERT_TRUE(section);
    void *text = olxDocTextAdd(section, "A legacy platform");
    EXPECT_EQ(olxDocChildNode(nullptr), section);
    EXPECT_FALSE(olxDocIsText(section));
    EXPECT_EQ(olxDocChildNode(section), text);
    EXPECT_TRUE(olxDocIsText(text));
    EXPECT_STREQ(olxDocText(text), "A legacy platform");
    // The section was given a single text, so the walk along its children ends after it.
    EXPECT_EQ(olxDocNextNode(text), nullptr);
    olxTerminate();
}

// The counter is shared by the callback and the test, and its address doubles as the user data,
// which lets the callback check that it received what was registered. It is not reset between the
// steps, so the test expects running totals.
uint32_t fired;
long double firedAt;
void onTrigger(void *userData, long double time) {
    fired++;
    firedAt = time;
    EXPECT_EQ(userData, &fired);
}

TEST(LegacyAdapter, TriggersFireOnceAfterTheirDelay) {
    // The second argument clears the processor attributes, so default semihosting is not requested
    // for this bare loop.
    legacyPlatform p = legacyStart(0, 0);
    olxConnectProcessorBusses(p.cpu, p.bus, p.bus);
    // A loop on itself at the reset address keeps the processor busy.
    const uint32_t loop = 0x0000006f; // jal zero, 0
    // The instruction must be in memory before time advances, since the processor starts fetching
    // at address 0.
    ASSERT_TRUE(olxWriteMemory(p.ram, 0, &loop, 4));
    olxSimulationStarting();
    olxSetPC(p.cpu, 0);
    ASSERT_TRUE(olxTriggerAfter(onTrigger, &fired, 0.001));
    // Half the delay of 0.001 has passed, so nothing may fire yet; the next advance goes beyond
    // it.
    ASSERT_TRUE(olxAdvanceTime(0.0005));
    EXPECT_EQ(fired, 0u);
    ASSERT_TRUE(olxAdvanceTime(0.005));
    EXPECT_EQ(fired, 1u);
    // Only a lower bound is checked: the trigger may not come early, but its exact time is left
    // open.
    EXPECT_GE(firedAt, 0.001L);
    // Time moves on with no new trigger registered, which shows that the first does not repeat.
    ASSERT_TRUE(olxAdvanceTime(0.01));
    EXPECT_EQ(fired, 1u);
    // The next trigger takes the record the first gave back.
    ASSERT_TRUE(olxTriggerAfter(onTrigger, &fired, 0.001));
    ASSERT_TRUE(olxAdvanceTime(0.02));
    EXPECT_EQ(fired, 2u);
    olxTerminate();
}

TEST(LegacyAdapter, DeprecatedInitialisationWarnsAndBuildsThePlatform) {
    opSessionInit2(NL_OP_VERSION, zlkBuiltinImages);
    std::string said = captureStdout([] { EXPECT_TRUE(olxInitInternal("2.5.0", 0, nullptr, 0)); });
    EXPECT_NE(said.find("Warning (OLM_DEPR) olmInit() has been deprecated, please use "
                        "olmInitPlatform()"),
              std::string::npos)
        << said;
    // Making a bus without a platform would end the run, so success here proves that the
    // deprecated call built one.
    EXPECT_TRUE(olxNewBus("bus", 32));
    olxTerminate();
}

// Called once for each command. It joins the parts with bars and writes "-" for a null module or
// extension, as in top|cpu|-|isync|help. Of the help text only its presence is kept, so rewording
// it does not break the test.
void listCommand(const char *module, const char *owner, const char *extension, const char *command,
                 const char *help, void *userData) {
    std::string line = std::string(module ? module : "-") + "|" + owner + "|" +
                       (extension ? extension : "-") + "|" + command + "|" + (help ? "help" : "");
    static_cast<std::vector<std::string> *>(userData)->push_back(line);
}

TEST(LegacyAdapter, ModelCommandsOfTheProcessor) {
    legacyPlatform p = legacyStart();
    olxConnectProcessorBusses(p.cpu, p.bus, p.bus);
    std::vector<std::string> ofProcessor, ofPlatform;
    olxGetAllProcessorCommands(p.cpu, listCommand, &ofProcessor);
    olxGetAllPlatformCommands(listCommand, &ofPlatform);
    EXPECT_NE(std::find(ofProcessor.begin(), ofProcessor.end(), "top|cpu|-|isync|help"),
              ofProcessor.end())
        << ::testing::PrintToString(ofProcessor);
    // The platform has one processor, so listing the whole platform must give the same commands in
    // the same order.
    EXPECT_EQ(ofPlatform, ofProcessor);

    // A call by the processor's hierarchical name reaches the command.
    const char *argv[] = {"isync", "-addresslo", "0x1000", "-addresshi", "0x1fff"};
    // The count of 5 includes the command's own name at argv[0]. Only the absence of the not-found
    // error is checked, not the command's result.
    std::string said = captureStdout([&] { olxCallCommand("top/cpu", nullptr, "isync", 5, argv); });
    EXPECT_EQ(said.find("CMD_NF"), std::string::npos) << said;
    olxTerminate();
}

TEST(LegacyAdapter, ConvertsTypesToTheLegacyNumbering) {
    legacyPlatform p = legacyStart();
    olxConnectProcessorBusses(p.cpu, p.bus, p.bus);
    // Parameter types count from 0 for bool: the variant is an enumeration (7).
    bool sawVariant = false;
    // A null argument starts the walk and a null result ends it; each step passes the previous
    // formal back.
    for (nlFormalP f = olxGetNextProcessorParamInfo(p.cpu, nullptr); f;
         f = olxGetNextProcessorParamInfo(p.cpu, f)) {
        // The current numbering is one higher throughout, so an enumeration, 7 here, is 8 there.
        EXPECT_EQ(olxGetParamType(f), opFormalType(f) - 1) << olxGetParamName(f);
        if (std::string(olxGetParamName(f)) == "variant") {
            sawVariant = true;
            EXPECT_EQ(olxGetParamType(f), 7u);
        }
    }
    EXPECT_TRUE(sawVariant);
    // Bus port domain types 0 and 1 trade places; the size of a port is one past its top.
    nlBusPortP port = olxGetNextProcessorBusPortInfo(p.cpu, nullptr);
    ASSERT_TRUE(port);
    // Indexed by the current domain type, the table gives the legacy one: 0 becomes 1, 1 becomes 0
    // and 2 stays.
    const uint32_t swapped[] = {1, 0, 2};
    // This must be an assertion that stops the test, because the type is used as an index into the
    // three entries just after.
    ASSERT_LT(opBusPortDomainType(port), 3u);
    EXPECT_EQ(olxGetBusPortDomainType(port), swapped[opBusPortDomainType(port)]);
    // For example, a port whose highest address is 0xfffff has 0x100000 bytes.
    EXPECT_EQ(olxGetBusPortBytes(port), opBusPortAddrHi(port) + 1);
    EXPECT_EQ(olxGetProcessorEndian(p.cpu), uint32_t(NL_ENDIAN_LITTLE));
    olxTerminate();
}

// Printing and messages may be a legacy program's first calls: they start the session.
TEST(LegacyAdapter, PrintingMayComeFirst) {
    // No session is opened beforehand, unlike in the other adapter tests, because starting one is
    // what these two calls are expected to do.
    std::string said = captureStdout([] {
        olxPrintf("legacy %d\n", 25);
        olxMessage("I", "LEG_HI", "platform %s", "starting");
    });
    EXPECT_NE(said.find("legacy 25\n"), std::string::npos) << said;
    EXPECT_NE(said.find("Info (LEG_HI) platform starting"), std::string::npos) << said;
    // The platform is then made on the session that the printing started, which shows that an
    // early print does not get in the way of normal initialisation.
    ASSERT_TRUE(olxInitPlatform("2.5.0", 0, nullptr, 0, "top"));
    olxTerminate();
}

} // namespace
