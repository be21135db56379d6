// Memory-model components on a platform built through the op entries with the whole engine and
// the built-in RISC-V model: three processors run programs/mmc.S, each on its own buses. The
// first reaches its memory directly; the second through a transparent component that records
// every access; the third through one that also charges each access five cycles. The test
// component is model/mmc_observer.cpp, loaded by path.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "builtin_images.h"
#include "common/test_support.h"
#include "model/mmc_observer.h"
#include "platform/nl_object.h"
#include "platform/op.h"
#include "session/runtime_control.h"
#include "session/commands.h"
#include "session/debug_control.h"
#include "session/op_session.h"
#include "session/save_restore.h"
#include "vmi/model_attrs.h"

namespace {

const std::string program = std::string(ZLK_PRODUCT_PROGRAMS) + "/mmc.elf";

constexpr uint64_t VALUES = 0x1100, SUMS = 0x1120, DONE = 0x1038;
constexpr uint32_t DELAY = 5;

struct PlatformComponents : ::testing::Test {
    static nlModuleP root;
    static nlProcessorP cpu[3];
    static nlMemoryP ram[3];
    static nlMMCP mmc[3]; // none for the first

    static void SetUpTestSuite() {
        opSessionInit2(NL_OP_VERSION, zlkBuiltinImages);
        root = opRootModuleNew(nullptr, "top", nullptr);
        const char *model = opVLNVString(nullptr, "partner.zlk.org", nullptr, "riscv", "1.0",
                                         MDL_PROCESSOR, 0, NL_VLNV_PRINT);
        ASSERT_TRUE(model);
        for (int i = 0; i < 3; i++) {
            std::string n = std::to_string(i);
            nlBusP cpuBus = opBusNew(root, ("cpubus" + n).c_str(), 32, nullptr, nullptr);
            nlBusP ramBus = cpuBus;
            if (i) {
                ramBus = opBusNew(root, ("rambus" + n).c_str(), 32, nullptr, nullptr);
                const opBusConnection ports[] = {
                    {cpuBus, "sp", 0, 0, 0, 0}, {ramBus, "mp", 0, 0, 0, 0}, {}};
                const opConnections connections = {ports, nullptr, nullptr, nullptr};
                nlParamP params = opParamBoolSet(nullptr, "transparent", true);
                if (i == 2) {
                    params = opParamUns32Set(params, "delay", DELAY);
                }
                mmc[i] = opMMCNew(root, ZLK_MMC_OBSERVER, ("observer" + n).c_str(),
                                  &connections, params);
                ASSERT_TRUE(mmc[i]);
            }
            const opBusConnection ramBuses[] = {{ramBus, "sp1", 0, 0xffffffff, 1, 0}, {}};
            const opConnections ramConnections = {ramBuses, nullptr, nullptr, nullptr};
            ram[i] = opMemoryNew(root, ("ram" + n).c_str(), 7, 0xffffffff, &ramConnections,
                                 nullptr);
            ASSERT_TRUE(ram[i]);
            const opBusConnection cpuBuses[] = {
                {cpuBus, "INSTRUCTION", 0, 0, 0, 0}, {cpuBus, "DATA", 0, 0, 0, 0}, {}};
            const opConnections cpuConnections = {cpuBuses, nullptr, nullptr, nullptr};
            nlParamP params = opParamEnumSet(nullptr, "variant", "RV32I");
            cpu[i] = opProcessorNew(root, model, ("cpu" + n).c_str(), &cpuConnections, params);
            ASSERT_TRUE(cpu[i]);
            ASSERT_TRUE(opProcessorApplicationLoad(cpu[i], program.c_str(),
                                                   NL_LDR_FAIL_IS_ERROR | NL_LDR_SET_START, 0));
        }
        opRootModulePreSimulate(root);
    }
    static void TearDownTestSuite() { opSessionTerminate(); }

    static mmcObserver *observer(int i) {
        return reinterpret_cast<mmcObserver *>(mmc[i]->vmimmc);
    }

    // What one run of the program took: the processor's cycles and its simulated time.
    struct run {
        uint64_t cycles;
        long double seconds;
    };
    static run runs[3];

    // Runs one processor to the end of the program, the others frozen.
    static run runToDone(int which) {
        if (opProcessorPC(cpu[which]) == DONE) {
            return runs[which];
        }
        uint64_t cycles = opProcessorCycleCount(cpu[which]);
        long double seconds = opProcessorTime(cpu[which]);
        for (int i = 0; i < 3; i++) {
            if (i == which) {
                opProcessorUnfreeze(cpu[i]);
            } else {
                opProcessorFreeze(cpu[i]);
            }
        }
        opProcessorBreakpointAddrSet(cpu[which], DONE);
        EXPECT_EQ(opRootModuleSimulate(root), cpu[which]);
        opProcessorBreakpointAddrClear(cpu[which], DONE);
        EXPECT_EQ(opProcessorPC(cpu[which]), DONE);
        runs[which] = {opProcessorCycleCount(cpu[which]) - cycles,
                       opProcessorTime(cpu[which]) - seconds};
        return runs[which];
    }
};
nlModuleP PlatformComponents::root;
nlProcessorP PlatformComponents::cpu[3];
nlMemoryP PlatformComponents::ram[3];
nlMMCP PlatformComponents::mmc[3];
PlatformComponents::run PlatformComponents::runs[3];

uint32_t reg32(nlProcessorP cpu, const char *name) {
    uint64_t value = 0;
    EXPECT_TRUE(opProcessorRegReadByName(cpu, name, &value)) << name;
    return uint32_t(value);
}

uint32_t word(nlMemoryP ram, uint64_t address) {
    uint32_t value = 0;
    EXPECT_TRUE(opMemoryRead(ram, address, &value, 4));
    return value;
}

// The program's results are the same behind the transparent component as without it, and the
// component saw each load and store of the program, with its value, and the fetch of every
// instruction.
TEST_F(PlatformComponents, ATransparentComponentSeesEveryAccessAndChangesNoResult) {
    runToDone(0);
    runToDone(1);
    EXPECT_EQ(reg32(cpu[1], "s0"), 36u);
    for (const char *r : {"s0", "t0", "t1", "t2", "t3", "t4"}) {
        EXPECT_EQ(reg32(cpu[1], r), reg32(cpu[0], r)) << r;
    }
    EXPECT_EQ(opProcessorICount(cpu[1]), opProcessorICount(cpu[0]));
    for (uint64_t a = SUMS; a < SUMS + 32; a += 4) {
        EXPECT_EQ(word(ram[1], a), word(ram[0], a)) << a;
    }
    EXPECT_EQ(word(ram[1], SUMS + 28), 36u);

    mmcObserver *o = observer(1);
    ASSERT_LE(o->count, MMC_OBSERVER_MAX);
    std::vector<std::pair<uint64_t, uint64_t>> loads, stores;
    std::set<uint64_t> fetched;
    for (uint32_t i = 0; i < o->count; i++) {
        const mmcObserverAccess &a = o->accesses[i];
        EXPECT_STREQ(a.port, "sp");
        if (!a.byProcessor) {
            continue; // the program loader's writes
        }
        if (a.kind == 'w') {
            stores.push_back({a.address, a.value & 0xffffffff});
        } else if (a.address >= VALUES) {
            loads.push_back({a.address, a.value & 0xffffffff});
        } else {
            for (uint64_t b = a.address; b < a.address + a.bytes; b++) {
                fetched.insert(b);
            }
        }
    }
    std::vector<std::pair<uint64_t, uint64_t>> expectedLoads, expectedStores;
    uint64_t sum = 0;
    for (uint64_t k = 0; k < 8; k++) {
        sum += k + 1;
        expectedLoads.push_back({VALUES + 4 * k, k + 1});
        expectedStores.push_back({SUMS + 4 * k, sum});
    }
    EXPECT_EQ(loads, expectedLoads);
    EXPECT_EQ(stores, expectedStores);
    for (uint64_t b = 0x1000; b < DONE; b++) {
        EXPECT_TRUE(fetched.count(b)) << "byte " << b << " of the code was not fetched";
    }
    // Callbacks were installed and the post-initialisation callback called once.
    EXPECT_EQ(o->initialised, 1u);
    EXPECT_TRUE(o->transparent);
    EXPECT_EQ(o->delay, 0u);
}

// Each access the delaying component sees costs its processor five cycles more: the processor
// ends the program with the same results and instruction count, but 5 x accesses cycles and the
// matching simulated time later.
TEST_F(PlatformComponents, ADelayingComponentChargesEveryAccessToTheSimulatedTime) {
    run plain = runToDone(0);
    run delayed = runToDone(2);
    EXPECT_EQ(reg32(cpu[2], "s0"), 36u);
    EXPECT_EQ(word(ram[2], SUMS + 28), 36u);
    EXPECT_EQ(opProcessorICount(cpu[2]), opProcessorICount(cpu[0]));
    EXPECT_EQ(plain.cycles, opProcessorICount(cpu[0]));

    // Every access the program made was charged; the engine's own (the loader's) were not.
    mmcObserver *o = observer(2);
    EXPECT_EQ(o->delay, DELAY);
    ASSERT_LE(o->count, MMC_OBSERVER_MAX);
    uint32_t byProcessor = 0;
    for (uint32_t i = 0; i < o->count; i++) {
        byProcessor += o->accesses[i].byProcessor;
    }
    ASSERT_GT(byProcessor, 16u); // at least the loads and stores
    EXPECT_EQ(o->charged, byProcessor);
    uint64_t charged = uint64_t(DELAY) * byProcessor;
    EXPECT_EQ(opProcessorSkipCycles(cpu[2], 2), charged);
    EXPECT_EQ(opProcessorSkipCycles(cpu[2], 1), 0u); // none left pending
    EXPECT_EQ(opProcessorSkipCycles(cpu[0], 2), 0u);
    EXPECT_EQ(delayed.cycles, plain.cycles + charged);
    // Simulated time grows with the cycles at the processor's one rate.
    ASSERT_GT(plain.seconds, 0.0L);
    EXPECT_NEAR(double(delayed.seconds / plain.seconds),
                double(delayed.cycles) / double(plain.cycles), 1e-9);
}

// What the platform tells of a component: its model, port list, mode and command.
TEST_F(PlatformComponents, ComponentsAreObjectsOfThePlatform) {
    EXPECT_EQ(opMMCNext(root, nullptr), mmc[1]);
    EXPECT_EQ(opMMCNext(root, mmc[1]), mmc[2]);
    EXPECT_STREQ(opMMCPath(mmc[1]), ZLK_MMC_OBSERVER);
    EXPECT_TRUE(opMMCTransparent(mmc[1]));
    EXPECT_STREQ(opObjectVLNV(mmc[1])->name, "observer");
    EXPECT_STREQ(observer(2)->name, "top/observer2");

    // A component's parameters, as its model reads them by name.
    bool set = false;
    EXPECT_EQ(nlMMCUns32Attribute(nullptr, mmc[2], "delay", &set), DELAY);
    EXPECT_TRUE(set);
    EXPECT_EQ(nlMMCUns32Attribute(nullptr, mmc[1], "delay", &set), 0u);
    EXPECT_FALSE(set);
    EXPECT_TRUE(nlMMCBoolAttribute(nullptr, mmc[1], "transparent", &set));
    EXPECT_TRUE(set);

    nlCommandP count = nullptr;
    for (nlCommandP c = opObjectCommandNext(mmc[2], nullptr); c;
         c = opObjectCommandNext(mmc[2], c)) {
        if (std::string(opObjectName(c)) == "count") {
            count = c;
        }
    }
    ASSERT_TRUE(count);
    const char *argv[] = {"count"};
    const char *answer = opiCommandCall(count, 1, argv);
    ASSERT_TRUE(answer);
    EXPECT_EQ(std::string(answer), "top/observer2 " + std::to_string(observer(2)->count));
}

bool writeBytes(const void *data, uint32_t count, void *handle) {
    static_cast<std::string *>(handle)->append(static_cast<const char *>(data), count ? count : 1);
    return true;
}

struct reader {
    std::string bytes;
    size_t at = 0;
};
bool readBytes(void *buffer, uint32_t count, void *handle) {
    auto *r = static_cast<reader *>(handle);
    uint32_t n = count ? count : 1;
    if (r->at + n > r->bytes.size()) {
        return false;
    }
    r->bytes.copy(static_cast<char *>(buffer), n, r->at);
    r->at += n;
    return true;
}

// A component's state is saved under its name with the model's version, alone or as part of
// the whole platform, and restored from either form of the stream.
TEST_F(PlatformComponents, AComponentIsSavedAndRestoredWithItsOwnState) {
    TempDir dir;
    mmcObserver *o = observer(2);
    uint32_t count = o->count;
    std::string file = dir.file("observer.state");
    ASSERT_EQ(opMMCStateSaveFile(mmc[2], file.c_str()), NL_SAVE_OK);
    std::string text = readFile(file);
    EXPECT_EQ(text.rfind("START_MMC\ntop/observer2\nMODEL_VERSION\n00000003\ncount\n", 0), 0u)
        << text;
    o->count = count + 100;
    ASSERT_EQ(opMMCStateRestoreFile(mmc[2], file.c_str()), NL_SAVE_OK);
    EXPECT_EQ(o->count, count);
    EXPECT_EQ(o->restoredVersion, 3u);

    std::string saved;
    ASSERT_EQ(opMMCStateSave(mmc[2], writeBytes, &saved), NL_SAVE_OK);
    o->count = 0;
    reader back{saved};
    ASSERT_EQ(opMMCStateRestore(mmc[2], readBytes, &back), NL_SAVE_OK);
    EXPECT_EQ(back.at, saved.size());
    EXPECT_EQ(o->count, count);

    // The whole platform carries both components, in the order they were made.
    std::string platform;
    ASSERT_EQ(opRootModuleStateSave(root, writeBytes, &platform), NL_SAVE_OK);
    size_t first = platform.find("START_MMC");
    ASSERT_NE(first, std::string::npos);
    // Texts come through the callback one character at a time, each ended by its zero.
    EXPECT_EQ(platform.substr(first, 23), std::string("START_MMC\0top/observer1", 23));
    EXPECT_NE(platform.find("top/observer2", first), std::string::npos);
}

// A component without a loadable model is not made, and its connections are not attempted.
TEST_F(PlatformComponents, AComponentWhoseModelCannotBeLoadedIsNotMade) {
    std::string output = captureStdout([] {
        const opConnections none = {nullptr, nullptr, nullptr, nullptr};
        EXPECT_EQ(opMMCNew(root, "/no/such/component/model.so", "missing", &none, nullptr),
                  nullptr);
    });
    EXPECT_NE(output.find("/no/such/component/model.so"), std::string::npos) << output;
}

} // namespace
