// The peripheral-program models on the real engine, with a stand-in for the peripheral engine:
// the models are found through the built-in images by vendor, library, name and version, a
// peripheral program built with the kit is loaded on one, its interface calls are intercepted by
// a package of fake handlers that record what they are given, and the test calls the program's
// functions through the model's call operations as the peripheral engine does.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "builtin_images.h"
#include "common/pool.h"
#include "common/test_support.h"
#include "core/pc_core.h"
#include "core/pc_intercept.h"
#include "core/pc_sched.h"
#include "core/pc_stop.h"
#include "dict/dict.h"
#include "elf_image.h"
#include "memory/memory.h"
#include "objfile/objfile.h"
#include "vmi/doc.h"
#include "vmi/harness.h"
#include "vmi/model_loader.h"
#include "vmi/vfs.h"
#include "vmi/vlnv.h"
#include "vmi/vmi_processor_attrs.h"
#include "vmi/vmi_pse_attrs.h"
#include "vmi/vmi_stubs.h"

namespace {

// ---------------------------------------------------------------------------------------------
// The fake peripheral engine: what the intercepted calls were given.

struct Call {
    std::string name;
    std::vector<uint64_t> values;       // numbers and addresses, in argument order
    std::vector<std::string> strings;   // the 's' arguments, in order
};
std::vector<Call> calls;
std::string printed;

vmiProcessorP running;

std::string text(uint64_t address) {
    const char *s = vmiStubs.getString(pcGetDataDomain(running), address);
    return s ? s : "(unreadable)";
}
double asDouble(uint64_t bits) {
    double d;
    memcpy(&d, &bits, sizeof d);
    return d;
}
Call &record(const char *name) {
    calls.push_back({name, {}, {}});
    return calls.back();
}

// Handlers as the engine declares them: the instance, the function's name, then one host
// argument per letter ('a', 's' and '8' as 64-bit values, '4', 'b' and 'k' as 32-bit ones, and
// 'd' as the 64 bits of the double, since translated code passes register arguments in integer
// registers).
void fakeMain(vmiProcessorP p) { record("main"); }
void fakePrintf(vmiProcessorP p, uint64_t s) { printed += text(s); }
void fakeMessage(vmiProcessorP p, uint64_t severity, uint64_t id, uint64_t s) {
    record("bhmMessageBuffer").strings = {text(severity), text(id), text(s)};
}
uint32_t fakeOpenSlave(vmiProcessorP, const char *fn, uint64_t port, uint64_t local,
                       uint64_t size) {
    Call &c = record(fn);
    c.strings = {text(port)};
    c.values = {local, size};
    return 0x02000001;
}
uint32_t fakeCreateRegister(vmiProcessorP, const char *fn, uint64_t name, uint64_t description,
                            uint64_t base, uint32_t offset, uint32_t width, uint64_t readCB,
                            uint64_t writeCB, uint64_t viewCB, uint64_t user, uint32_t isVolatile) {
    Call &c = record(fn);
    c.strings = {text(name), text(description)};
    c.values = {base, offset, width, readCB, writeCB, viewCB, user, isVolatile};
    return 0x07000000 + uint32_t(calls.size());
}
uint32_t fakeCreateNByteRegister(vmiProcessorP, const char *fn, uint64_t name, uint64_t description,
                                 uint64_t base, uint32_t offset, uint32_t width, uint64_t readCB,
                                 uint64_t writeCB, uint64_t viewCB, uint64_t storage,
                                 uint64_t user, uint32_t isVolatile, uint32_t readable,
                                 uint32_t writable, uint32_t byteReversed) {
    Call &c = record(fn);
    c.strings = {text(name), text(description)};
    c.values = {base,    offset, width,      readCB,   writeCB,  viewCB,
                storage, user,   isVolatile, readable, writable, byteReversed};
    return 0x07000042;
}
void fakeCreateField(vmiProcessorP, uint32_t reg, uint64_t name, uint64_t description,
                     uint32_t offset, uint32_t width, uint32_t readable, uint32_t writable) {
    Call &c = record("ppmCreateRegisterField");
    c.strings = {text(name), text(description)};
    c.values = {reg, offset, width, readable, writable};
}
uint32_t fakeDynamicBridge(vmiProcessorP, const char *fn, uint64_t slave, uint64_t slaveLow,
                           uint64_t size, uint64_t master, uint64_t masterLow) {
    Call &c = record(fn);
    c.strings = {text(slave), text(master)};
    c.values = {slaveLow, size, masterLow};
    return 1;
}
uint32_t fakeOpenNet(vmiProcessorP, const char *fn, uint64_t name) {
    record(fn).strings = {text(name)};
    return 0x5;
}
void fakeWriteNet(vmiProcessorP, uint32_t handle, uint64_t value) {
    record("ppmWriteNet").values = {handle, value};
}
uint64_t fakeReadNet(vmiProcessorP, uint32_t handle) {
    record("ppmReadNet").values = {handle};
    return 0x0123456789abcdefull;
}
uint32_t fakeCreateEvent(vmiProcessorP) {
    record("bhmCreateEvent");
    return 0x01000001;
}
uint32_t fakeCreateThread(vmiProcessorP, const char *fn, uint64_t start, uint64_t user,
                          uint64_t name, uint64_t stack) {
    Call &c = record(fn);
    c.strings = {text(name)};
    c.values = {start, user, stack};
    return 1;
}
uint32_t fakeTrigger(vmiProcessorP, const char *fn, uint32_t event) {
    record(fn).values = {event};
    return 1;
}
uint32_t fakeTriggerAfter(vmiProcessorP, const char *fn, uint32_t event, uint64_t delay) {
    Call &c = record(fn);
    c.values = {event};
    c.strings = {std::to_string(asDouble(delay))};
    return 1;
}
// The blocking calls give up the processor, as the engine's do.
uint32_t fakeWaitEvent(vmiProcessorP p, const char *fn, uint32_t event) {
    record(fn).values = {event};
    pcYieldNext(p);
    return 0;
}
uint32_t fakeWaitDelay(vmiProcessorP p, const char *fn, uint64_t delay) {
    record(fn).strings = {std::to_string(asDouble(delay))};
    pcYieldNext(p);
    return 1;
}
double fakeCurrentTime(vmiProcessorP, const char *fn) {
    record(fn);
    return 1.75;
}

uint32_t fakeStackArgs(vmiProcessorP, const char *fn, uint32_t a, uint32_t b, uint32_t c,
                       uint32_t d, uint32_t e, uint32_t f, uint32_t g, uint32_t h, uint32_t i,
                       uint64_t j) {
    record(fn).values = {a, b, c, d, e, f, g, h, i, j};
    return 100;
}
uint32_t fakeSplitArgs(vmiProcessorP, const char *fn, uint32_t a, uint32_t b, uint32_t c,
                       uint32_t d, uint32_t e, uint32_t f, uint32_t g, uint64_t h) {
    record(fn).values = {a, b, c, d, e, f, g, h};
    return 20;
}

template <typename F> const void *fn(F f) { return reinterpret_cast<const void *>(f); }
constexpr uint32_t REPLACE = ITC_TYPE_OPAQUE | ITC_TYPE_INTERCEPT;
const itcCallDesc package[] = {
    {0, "bhmFuncExit", nullptr, reinterpret_cast<const void *>(ITC_CALL_EXIT), REPLACE},
    {0, "main", "p", fn(fakeMain), 5},
    {0, "bhmPrintfBuffer", "ps", fn(fakePrintf), REPLACE},
    {0, "bhmMessageBuffer", "psss", fn(fakeMessage), REPLACE},
    {'k', "ppmOpenSlaveBusPort", "pcsa8", fn(fakeOpenSlave), REPLACE},
    {'k', "ppmCreateRegister", "pcssa44aaaab", fn(fakeCreateRegister), REPLACE},
    {'k', "ppmCreateNByteRegister", "pcssa44aaaaabbb4", fn(fakeCreateNByteRegister), REPLACE},
    {0, "ppmCreateRegisterField", "pkss44bb", fn(fakeCreateField), REPLACE},
    {'b', "ppmCreateDynamicBridge", "pcs88s8", fn(fakeDynamicBridge), REPLACE},
    {'k', "ppmOpenNetPort", "pcs", fn(fakeOpenNet), REPLACE},
    {0, "ppmWriteNet", "pk8", fn(fakeWriteNet), REPLACE},
    {'8', "ppmReadNet", "pk", fn(fakeReadNet), REPLACE},
    {'4', "bhmCreateEvent", "p", fn(fakeCreateEvent), REPLACE},
    {'4', "bhmCreateThread", "pcaasa", fn(fakeCreateThread), REPLACE},
    {'b', "bhmTriggerEvent", "pc4", fn(fakeTrigger), REPLACE},
    {'b', "bhmTriggerAfter", "pc4d", fn(fakeTriggerAfter), REPLACE},
    {'4', "bhmWaitEvent", "pc4", fn(fakeWaitEvent), REPLACE},
    {'b', "bhmWaitDelay", "pcd", fn(fakeWaitDelay), REPLACE},
    {'d', "bhmGetCurrentTime", "pc", fn(fakeCurrentTime), REPLACE},
    {'4', "probeStackArgs", "pc4444444448", fn(fakeStackArgs), REPLACE},
    {'4', "probeSplitArgs", "pc44444448", fn(fakeSplitArgs), REPLACE},
    {},
};

const Call *find(const std::string &name, size_t nth = 0) {
    for (const Call &c : calls)
        if (c.name == name && nth-- == 0)
            return &c;
    return nullptr;
}

// ---------------------------------------------------------------------------------------------

struct Variant {
    unsigned xlen;
    const char *model;
};

class PseModel : public testing::TestWithParam<Variant> {
  protected:
    static void SetUpTestSuite() {
        static bool up = false;
        if (!up) {
            memoryPoolP pool = memoryPoolCreate("pse model test", 0);
            memoryPoolSetBucket(pool, 1024);
            harConfigureVmiStubs(&vmiStubs);
            docInit(memoryAccountCreate(pool, "documentation"));
            ASSERT_TRUE(harInit(pool));
            pcInstallSignalHandlersSession();
            vfsAdd(zlkBuiltinImages);
            up = true;
        }
    }

    // The model as the peripheral builder finds and loads it.
    const pcIASAttrs *findModel() {
        const char *path = vlnvStringType(nullptr, "corvane.com", "builtin", GetParam().model,
                                          "1.0", MDL_PROCESSOR, false, true, false);
        if (!path)
            return nullptr;
        return static_cast<const pcIASAttrs *>(
            mdlLoadFile(path, nullptr, MDL_PROCESSOR, "7.48.0", false));
    }

    // A peripheral core running the kit-built program: stopped at the program's entry, with the
    // model's default stack and the page at 0 inaccessible, as the peripheral engine starts it.
    void start(const std::string &program) {
        calls.clear();
        printed.clear();
        model = findModel();
        ASSERT_NE(model, nullptr);
        ops = model->pseAttrs;
        ASSERT_NE(ops, nullptr);
        root = pcSchedRootNew(nullptr, nullptr, nullptr);
        pcSchedRootSetAttrs(root, "pse", 0, 0, false, 16, false, false, false, false, false, 0);
        pcCreateAttrs attrs = {};
        attrs.modelAttrs = model;
        attrs.extraHeaderSize = 128;
        attrs.addressBits = 32;
        attrs.isPSE = 1;
        cpu = pcCreate(program.c_str(), pcSchedRootGetGroup(root), &attrs, true);
        running = cpu;
        std::string path = std::string(ZLK_PSE_PROGRAMS_DIR) + "/" + program +
                           std::to_string(GetParam().xlen) + "/pse.pse";
        std::string error;
        ASSERT_TRUE(elf.read(path, error)) << error;
        ASSERT_EQ(elf.is64, GetParam().xlen == 64);
        ofdObjDescP desc = ofdReadObjectFile(nullptr, cpu, path.c_str(), program.c_str(),
                                             "peripheral model", 0, nullptr, 0, nullptr, true,
                                             false);
        ASSERT_NE(desc, nullptr);
        pcSetPC(cpu, ofdGetObjDescEntry(desc));
        ops->setSP(cpu, ops->defaultStackTop);
        ASSERT_TRUE(memProtectMemory(pcGetDataDomain(cpu), 0, 0xffff, 0, MEM_PROTECT_SET, "PSE"));
        pcSetPackageIntercepts(cpu, package);
        exitAddress = symbol("bhmFuncExit");
    }

    void TearDown() override {
        if (cpu) {
            pcDelete(cpu);
            amDictionaryDeleteAll(root);
            memDomainDeleteAll(root);
            pcSchedRootFree(root);
        }
    }

    uint64_t symbol(const std::string &name) {
        auto s = elf.symbols.find(name);
        EXPECT_NE(s, elf.symbols.end()) << name;
        return s == elf.symbols.end() ? 0 : s->second;
    }

    // Runs the instance until it ends, yields or stops, as the peripheral engine's run does.
    pcStopReason run() {
        pcSetStopReason(cpu, PC_SR_RUN);
        pcRunProcessor(cpu, 100000000);
        return pcGetStopReason(cpu);
    }

    // Calls a function of the program, its arguments pushed by push, until it returns.
    void call(const std::string &function, const std::function<void(vmipseCallP)> &push) {
        pcSetPC(cpu, symbol(function));
        vmipseCallP c = ops->callBegin(cpu, VMIPSE_KEEP_SP, uint32_t(exitAddress));
        push(c);
        ops->callStart(c);
        ASSERT_EQ(run(), PC_SR_EXIT) << function << " returns into bhmFuncExit";
        EXPECT_EQ(pcGetPC(cpu, nullptr), exitAddress);
    }

    uint32_t read32(uint64_t address) {
        uint32_t v = 0;
        memReadNByteDomain(pcGetDataDomain(cpu), address, &v, 4, nullptr, address, MEM_AA_ARTEFACT);
        return v;
    }

    const pcIASAttrs *model = nullptr;
    const vmipseAttrs *ops = nullptr;
    pcSchedRoot *root = nullptr;
    vmiProcessorP cpu = nullptr;
    ElfImage elf;
    uint64_t exitAddress = 0;
};

// What the probe's functions compute from their arguments (the program's own hash).
uint64_t mix(uint64_t h, uint64_t v) { return (h ^ v) * 0x100000001b3ull + 7; }
uint32_t fold(uint64_t x) { return uint32_t(x ^ (x >> 32)); }

TEST_P(PseModel, FoundByItsNameAmongTheBuiltInModels) {
    const pcIASAttrs *attrs = findModel();
    ASSERT_NE(attrs, nullptr);
    EXPECT_STREQ(attrs->versionString, "7.48.0");
    EXPECT_EQ(attrs->modelType, 0u);
    ASSERT_NE(attrs->pseAttrs, nullptr);
    EXPECT_EQ(attrs->pseAttrs->ptrSize, GetParam().xlen / 8);
    EXPECT_EQ(attrs->pseAttrs->defaultStackTop % 0x100000, 0u) << "slices of a megabyte below it";
    EXPECT_GE(attrs->pseAttrs->defaultStackTop, 0x10000000u);
    for (auto *op : {(const void *)attrs->pseAttrs->callBegin, (const void *)attrs->pseAttrs->callStart,
                     (const void *)attrs->pseAttrs->result32, (const void *)attrs->pseAttrs->restart,
                     (const void *)attrs->pseAttrs->resultAddress, (const void *)attrs->pseAttrs->getSP,
                     (const void *)attrs->pseAttrs->setSP, (const void *)attrs->pseAttrs->pushUns32,
                     (const void *)attrs->pseAttrs->pushUns64, (const void *)attrs->pseAttrs->pushAddress,
                     (const void *)attrs->pseAttrs->reserve})
        EXPECT_NE(op, nullptr);
    ASSERT_NE(attrs->procInfoCB, nullptr);
}

// The timer's start-up: main runs to its end through the interface calls, whose arguments arrive
// in order (ten for each register, two of them on the stack) with the program's strings.
TEST_P(PseModel, TimerStartsUpThroughItsInterfaceCalls) {
    start("timer");
    ASSERT_EQ(run(), PC_SR_EXIT) << "main returns and the start-up code ends in bhmFuncExit";
    EXPECT_EQ(printed, "timer: period 10 us\n");
    ASSERT_NE(find("main"), nullptr);
    const Call *slave = find("ppmOpenSlaveBusPort");
    ASSERT_NE(slave, nullptr);
    EXPECT_EQ(slave->strings[0], "bport1");
    uint64_t window = symbol("window");
    EXPECT_EQ(slave->values, (std::vector<uint64_t>{window, 16}));
    const char *names[] = {"CTRL", "LOAD", "COUNT", "STATUS"};
    uint64_t regs = symbol("regs");
    for (unsigned i = 0; i < 4; i++) {
        const Call *r = find("ppmCreateRegister", i);
        ASSERT_NE(r, nullptr) << i;
        EXPECT_EQ(r->strings, (std::vector<std::string>{names[i], "timer register"}));
        EXPECT_EQ(r->values[0], window);
        EXPECT_EQ(r->values[1], 4 * i) << "offset";
        EXPECT_EQ(r->values[2], 4u) << "width";
        EXPECT_EQ(r->values[3], symbol("readReg"));
        EXPECT_EQ(r->values[4], i == 2 ? 0 : symbol("writeReg"));
        EXPECT_EQ(r->values[5], 0u) << "no view callback";
        EXPECT_EQ(r->values[6], regs + 4 * i) << "user data: the 9th argument, on the stack";
        EXPECT_EQ(r->values[7], i >= 2 ? 1u : 0u) << "volatile: the 10th, on the stack";
    }
    ASSERT_NE(find("ppmOpenNetPort"), nullptr);
    EXPECT_EQ(find("ppmOpenNetPort")->strings[0], "irq");
    const Call *thread = find("bhmCreateThread");
    ASSERT_NE(thread, nullptr);
    EXPECT_EQ(thread->strings[0], "counter");
    EXPECT_EQ(thread->values, (std::vector<uint64_t>{symbol("count"), 0, 0}));
    // Results reach the program: the handle of the net and of the event.
    EXPECT_EQ(read32(symbol("irq")), 0x5u);
    EXPECT_EQ(read32(symbol("started")), 0x01000001u);
}

// The engine's side of the timer: bus callbacks called with their four or five arguments, the
// read's result, and the counting thread, which blocks and is resumed.
TEST_P(PseModel, TimerCallbacksAndItsThreadRunThroughTheCallOperations) {
    start("timer");
    ASSERT_EQ(run(), PC_SR_EXIT);
    uint64_t regs = symbol("regs"), window = symbol("window");
    uint32_t top = ops->getSP(cpu);
    auto write = [&](unsigned reg, uint32_t value) {
        call("writeReg", [&](vmipseCallP c) {
            ops->pushAddress(c, window + 4 * reg);
            ops->pushUns32(c, 4);
            ops->pushAddress(c, regs + 4 * reg);
            ops->pushUns32(c, value);
            ops->pushUns32(c, 0);
        });
    };
    auto read = [&](unsigned reg) {
        call("readReg", [&](vmipseCallP c) {
            ops->pushAddress(c, window + 4 * reg);
            ops->pushUns32(c, 4);
            ops->pushAddress(c, regs + 4 * reg);
            ops->pushUns32(c, 1);
        });
        return ops->result32(cpu);
    };
    write(1, 2);      // LOAD
    EXPECT_EQ(read(2), 2u) << "COUNT follows LOAD";
    write(0, 3);      // CTRL: count, with interrupts
    ASSERT_NE(find("bhmTriggerEvent"), nullptr);
    EXPECT_EQ(find("bhmTriggerEvent")->values[0], 0x01000001u);
    EXPECT_EQ(ops->getSP(cpu), top) << "each callback returns with the stack it was given";

    // The thread starts with its user data and waits for the first period.
    pcSetPC(cpu, symbol("count"));
    ops->setSP(cpu, top - 0x100000);
    vmipseCallP c = ops->callBegin(cpu, VMIPSE_KEEP_SP, uint32_t(exitAddress));
    ops->pushAddress(c, 0);
    ops->callStart(c);
    calls.clear();
    ASSERT_EQ(run(), PC_SR_YIELD_DELTA);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].name, "bhmWaitDelay");
    EXPECT_EQ(calls[0].strings[0], std::to_string(10.0)) << "the period as a double";
    // Two periods: the count expires, reloads and raises the interrupt.
    ops->restart(cpu, VMIPSE_RESUMED);
    ASSERT_EQ(run(), PC_SR_YIELD_DELTA);
    ops->restart(cpu, VMIPSE_RESUMED);
    ASSERT_EQ(run(), PC_SR_YIELD_DELTA);
    const Call *irq = find("ppmWriteNet");
    ASSERT_NE(irq, nullptr);
    EXPECT_EQ(irq->values, (std::vector<uint64_t>{5, 1}));
    EXPECT_EQ(read32(regs + 12), 1u) << "STATUS";
    EXPECT_EQ(read32(regs + 8), 2u) << "COUNT reloaded";
}

// The timer's description as the engine reads it from the program's memory: the record at the
// offsets of the program's pointer size, and its iterators called with the previous record as a
// 32-bit argument and giving the next as a 32-bit result.
TEST_P(PseModel, ModelInformationIsReadAtTheOffsetsOfThePointerSize) {
    start("timer");
    ASSERT_EQ(run(), PC_SR_EXIT);
    bool is64 = GetParam().xlen == 64;
    unsigned ptr = is64 ? 8 : 4;
    uint64_t attrs = symbol("modelAttrs");
    auto pointer = [&](uint64_t address) {
        uint64_t v = 0;
        memReadNByteDomain(pcGetDataDomain(cpu), address, &v, ptr, nullptr, address,
                           MEM_AA_ARTEFACT);
        return v;
    };
    EXPECT_EQ(text(pointer(attrs)), "2.5");
    EXPECT_EQ(read32(attrs + (is64 ? 8 : 4)), 4u) << "model type: peripheral";
    EXPECT_EQ(text(pointer(attrs + (is64 ? 96 : 56))), "zlk.org");
    EXPECT_EQ(text(pointer(attrs + (is64 ? 112 : 64))), "timer");
    EXPECT_EQ(text(pointer(attrs + (is64 ? 120 : 68))), "1.0");
    EXPECT_EQ(pointer(attrs + (is64 ? 128 : 72)), 0u) << "no semihost library";

    uint32_t top = ops->getSP(cpu);
    auto next = [&](uint64_t iterator, uint32_t previous) {
        ops->setSP(cpu, top);
        pcSetPC(cpu, iterator);
        vmipseCallP c = ops->callBegin(cpu, VMIPSE_KEEP_SP, uint32_t(exitAddress));
        ops->pushUns32(c, previous);
        ops->callStart(c);
        EXPECT_EQ(run(), PC_SR_EXIT);
        return ops->result32(cpu);
    };
    uint64_t busIterator = pointer(attrs + (is64 ? 24 : 20));
    EXPECT_EQ(busIterator, symbol("nextBusPort"));
    uint32_t port = next(busIterator, 0);
    EXPECT_EQ(port, symbol("busPorts"));
    uint64_t high = 0;
    memReadNByteDomain(pcGetDataDomain(cpu), port, &high, 8, nullptr, port, MEM_AA_ARTEFACT);
    EXPECT_EQ(high, 15u);
    EXPECT_EQ(text(pointer(port + 8)), "bport1");
    EXPECT_EQ(read32(port + (is64 ? 16 : 12)), 1u) << "slave";
    uint32_t second = next(busIterator, port);
    EXPECT_EQ(second, port + (is64 ? 56 : 40));
    EXPECT_EQ(pointer(second + 8), 0u) << "the list ends at a record without name";

    uint32_t parameter = next(pointer(attrs + (is64 ? 64 : 40)), 0);
    EXPECT_EQ(text(pointer(parameter)), "period");
    EXPECT_EQ(read32(parameter + ptr), 4u) << "Uns32";
    EXPECT_EQ(read32(parameter + (is64 ? 32 : 16)), 10u) << "default";
    EXPECT_EQ(read32(parameter + (is64 ? 36 : 20)), 1u) << "minimum";
    EXPECT_EQ(read32(parameter + (is64 ? 40 : 24)), 1000000u) << "maximum";
    EXPECT_EQ(pointer(parameter + (is64 ? 56 : 40)), symbol("period")) << "its variable";
}

// Calls of ten and eight arguments: register pairs, 8-byte stack slots and a value split between
// a7 and the stack on RV32, sign-extended 32-bit values on RV64.
TEST_P(PseModel, ArgumentsOfEveryWidthReachTheCallee) {
    start("probe");
    ASSERT_EQ(run(), PC_SR_EXIT);
    uint32_t top = ops->getSP(cpu);
    const uint64_t b = 0x1111222233334444ull, e = 0x5555666677778888ull,
                   h = 0x99990000aaaabbbbull, j = 0xccccddddeeeeffffull;
    const uint64_t address = 0x12345678;
    call("probeMix", [&](vmipseCallP c) {
        ops->pushUns32(c, 0x80000001u);
        ops->pushUns64(c, b);
        ops->pushAddress(c, address);
        ops->pushUns32(c, 4);
        ops->pushUns64(c, e);
        ops->pushUns32(c, 6);
        ops->pushUns32(c, 0xfffffff7u);
        ops->pushUns64(c, h);
        ops->pushUns32(c, 9);
        ops->pushUns64(c, j);
    });
    uint64_t x = 1;
    for (uint64_t v : {uint64_t(0x80000001u), b, address, uint64_t(4), e, uint64_t(6),
                       uint64_t(0xfffffff7u), h, uint64_t(9), j})
        x = mix(x, v);
    EXPECT_EQ(ops->result32(cpu), fold(x));

    ops->setSP(cpu, top);
    call("probeSplit", [&](vmipseCallP c) {
        for (uint32_t k = 1; k <= 7; k++)
            ops->pushUns32(c, k * 0x01010101u);
        ops->pushUns64(c, h);
    });
    x = 1;
    for (uint32_t k = 1; k <= 7; k++)
        x = mix(x, k * 0x01010101u);
    x = mix(x, h);
    EXPECT_EQ(ops->result32(cpu), fold(x));

    ops->setSP(cpu, top);
    call("probeHigh", [&](vmipseCallP c) { ops->pushUns32(c, 5); });
    EXPECT_EQ(ops->result32(cpu), 0x80000005u);
}

// A buffer reserved on the call's stack is passed as an argument, survives the call and comes
// back as the pointer-sized result.
TEST_P(PseModel, ReservedBufferIsPassedAndReadBack) {
    start("probe");
    ASSERT_EQ(run(), PC_SR_EXIT);
    uint32_t top = ops->getSP(cpu);
    Addr buffer = 0;
    call("probeFill", [&](vmipseCallP c) {
        buffer = ops->reserve(c, 20);
        ops->pushUns32(c, 20);
        ops->pushUns32(c, 0x40);
    });
    EXPECT_LT(buffer, top);
    EXPECT_GE(buffer + 20, top - 32);
    EXPECT_EQ(buffer % 16, 0u);
    EXPECT_EQ(ops->resultAddress(cpu), buffer);
    uint8_t bytes[20];
    memReadNByteDomain(pcGetDataDomain(cpu), buffer, bytes, 20, nullptr, buffer, MEM_AA_ARTEFACT);
    for (unsigned k = 0; k < 20; k++)
        EXPECT_EQ(bytes[k], 0x40 + k);
}

// The program's calls of the interface: fourteen arguments, 64-bit ones, a double, and results
// of 64 bits and of a double; a wait that ends because its event was deleted returns 1.
TEST_P(PseModel, InterfaceCallsPassArgumentsAndResultsOfEveryKind) {
    start("probe");
    ASSERT_EQ(run(), PC_SR_EXIT);
    EXPECT_EQ(printed, "probe -42 7 0x0000beef ok !    ab|3   |\n");
    calls.clear();
    pcSetPC(cpu, symbol("probeCalls"));
    vmipseCallP c = ops->callBegin(cpu, VMIPSE_KEEP_SP, uint32_t(exitAddress));
    ops->callStart(c);
    ASSERT_EQ(run(), PC_SR_YIELD_DELTA) << "blocked in bhmWaitEvent";

    const Call *wide = find("ppmCreateNByteRegister");
    ASSERT_NE(wide, nullptr);
    EXPECT_EQ(wide->strings, (std::vector<std::string>{"wide", "an 8-byte register"}));
    EXPECT_EQ(wide->values, (std::vector<uint64_t>{0x20000, 0x10, 8, 0, 0, 0,
                                                   symbol("probeStorage"), 0x1234, 1, 1, 0, 3}));
    const Call *field = find("ppmCreateRegisterField");
    ASSERT_NE(field, nullptr);
    EXPECT_EQ(field->values, (std::vector<uint64_t>{0x07000042, 0, 32, 1, 0}));
    const Call *bridge = find("ppmCreateDynamicBridge");
    ASSERT_NE(bridge, nullptr);
    EXPECT_EQ(bridge->strings, (std::vector<std::string>{"sp", "mp"}));
    EXPECT_EQ(bridge->values,
              (std::vector<uint64_t>{0x1122334455667788ull, 0x1000, 0x99aabbccddeeff00ull}));
    const Call *after = find("bhmTriggerAfter");
    ASSERT_NE(after, nullptr);
    EXPECT_EQ(after->values[0], 0x01000001u);
    EXPECT_EQ(after->strings[0], std::to_string(2.5));
    EXPECT_EQ(find("ppmReadNet")->values[0], 7u);
    const Call *message = find("bhmMessageBuffer");
    ASSERT_NE(message, nullptr);
    EXPECT_EQ(message->strings, (std::vector<std::string>{
                                    "I", "PROBE_M", "event 0x1000001 time 7 net 0x123456789abcdef"}));

    ops->restart(cpu, VMIPSE_EVENT_DELETED);
    ASSERT_EQ(run(), PC_SR_EXIT);
    EXPECT_EQ(ops->result32(cpu), 1u) << "bhmWaitEvent after its event was deleted";
}

// Intercepted calls with 64-bit arguments on the stack: after a 32-bit stack argument they are
// 8-byte aligned on RV32; with only a7 left they are split between a7 and the stack.
TEST_P(PseModel, InterceptedCallsTakeStackArgumentsWhereTheCompilerPutsThem) {
    start("probe");
    ASSERT_EQ(run(), PC_SR_EXIT);
    calls.clear();
    call("probeStackCalls", [](vmipseCallP) {});
    EXPECT_EQ(ops->result32(cpu), 120u);
    const Call *stack = find("probeStackArgs");
    ASSERT_NE(stack, nullptr);
    EXPECT_EQ(stack->values,
              (std::vector<uint64_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 0x1020304050607080ull}));
    const Call *split = find("probeSplitArgs");
    ASSERT_NE(split, nullptr);
    EXPECT_EQ(split->values,
              (std::vector<uint64_t>{11, 12, 13, 14, 15, 16, 17, 0xa0b0c0d0e0f01020ull}));
}

// Faults of the program end the run with a report naming the peripheral's core; none of them is
// taken as a trap of the program.
TEST_P(PseModel, IllegalInstructionAndEcallEndTheRunWithAReport) {
    for (const char *function : {"probeIllegal", "probeEcall"}) {
        start("probe");
        ASSERT_EQ(run(), PC_SR_EXIT);
        pcSetPC(cpu, symbol(function));
        vmipseCallP c = ops->callBegin(cpu, VMIPSE_KEEP_SP, uint32_t(exitAddress));
        ops->callStart(c);
        pcStopReason reason = PC_SR_RUN;
        std::string out = captureStdout([&] { reason = run(); });
        EXPECT_EQ(reason, PC_SR_FINISH) << function;
        EXPECT_NE(out.find("RISCV_PSEF"), std::string::npos) << out;
        EXPECT_NE(out.find("Peripheral program on 'probe'"), std::string::npos) << out;
        EXPECT_NE(out.find(std::string(function) == "probeEcall" ? "EnvironmentCallFromUMode"
                                                                  : "IllegalInstruction"),
                  std::string::npos)
            << out;
        TearDown();
        cpu = nullptr;
    }
}

TEST_P(PseModel, LoadFromTheInaccessiblePageStopsTheCore) {
    start("probe");
    ASSERT_EQ(run(), PC_SR_EXIT);
    pcSetPC(cpu, symbol("probeBadLoad"));
    vmipseCallP c = ops->callBegin(cpu, VMIPSE_KEEP_SP, uint32_t(exitAddress));
    ops->callStart(c);
    pcStopReason reason = PC_SR_RUN;
    captureStdout([&] { reason = run(); });
    EXPECT_EQ(reason, PC_SR_RD_PRIV);
}

INSTANTIATE_TEST_SUITE_P(Widths, PseModel,
                         testing::Values(Variant{32, "pse_RV32"}, Variant{64, "pse_RV64"}),
                         [](const testing::TestParamInfo<Variant> &info) {
                             return std::string("RV") + std::to_string(info.param.xlen);
                         });

} // namespace
