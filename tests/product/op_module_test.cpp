// A module model loaded by path into a host that exports the platform interface as the product
// does (the same version script): the module builds a bus, a memory and the built-in RISC-V
// processor through op entries and runs programs/opmodule.S, and every operation the test asks of
// it goes through the op entries it bound when it was loaded.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "builtin_images.h"
#include "module/op_module_state.h"
#include "session/op_session.h"

namespace {

const std::string program = std::string(ZLK_PRODUCT_PROGRAMS) + "/opmodule.elf";

struct ModuleModel : ::testing::Test {
    static nlModuleP root;
    static nlModuleP module;
    static opModuleState *state;

    static void SetUpTestSuite() {
        opSessionInit2(NL_OP_VERSION, zlkBuiltinImages);
        root = opRootModuleNew(nullptr, "top", nullptr);
        nlParamP params = opParamStringSet(nullptr, "program", program.c_str());
        module = opModuleNew(root, ZLK_OP_MODULE, "sub", nullptr, params);
        ASSERT_TRUE(module);
        state = static_cast<opModuleState *>(opModuleObject(module));
        ASSERT_TRUE(state && state->cpu && state->bus && state->memory);
        opRootModulePreSimulate(root);
    }
    static void TearDownTestSuite() { opSessionTerminate(); }
};
nlModuleP ModuleModel::root;
nlModuleP ModuleModel::module;
opModuleState *ModuleModel::state;

uint32_t word(const uint8_t *bytes) {
    uint32_t value;
    memcpy(&value, bytes, 4);
    return value;
}

TEST_F(ModuleModel, BuildsThePlatformThroughTheInterface) {
    EXPECT_STREQ(opObjectName(module), "sub");
    EXPECT_EQ(opObjectModule(state->bus), module);
    EXPECT_EQ(opObjectModule(state->memory), module);
    EXPECT_EQ(opProcessorNext(module, nullptr), state->cpu);
}

// Register descriptions by name and by debugger index name the same registers.
TEST_F(ModuleModel, FindsRegistersByNameAndIndex) {
    uint32_t bits = 0, index = 0;
    ASSERT_STREQ(state->regName(state, "a0", &bits, &index), "a0");
    EXPECT_EQ(bits, 32u);
    EXPECT_STREQ(state->regNameByIndex(state, index), "a0");
    ASSERT_STREQ(state->regName(state, "pc", &bits, &index), "pc");
    EXPECT_STREQ(state->regNameByIndex(state, index), "pc");
    EXPECT_EQ(state->regName(state, "nosuchregister", &bits, &index), nullptr);
}

// The run: the bus monitor sees the load, the memory monitor the store, the fetch monitor each
// instruction; the program's result is in memory afterwards.
TEST_F(ModuleModel, MonitorsSeeTheProgramsAccesses) {
    state->accessCount = 0;
    state->run(state);

    bool sawLoad = false, sawStore = false;
    uint32_t fetches = 0;
    for (uint32_t i = 0; i < state->accessCount; i++) {
        const opModuleAccess &a = state->accesses[i];
        EXPECT_TRUE(a.byCpu) << a.kind << " at " << a.address;
        if (a.kind == 'r' && a.address == OP_MODULE_VALUE) {
            sawLoad = true;
            EXPECT_EQ(a.value, 0x11223344u);
            EXPECT_EQ(a.bytes, 4u);
        } else if (a.kind == 'w' && a.address == OP_MODULE_RESULT) {
            sawStore = true;
            EXPECT_EQ(a.value, 0x11223349u);
        } else if (a.kind == 'f') {
            EXPECT_GE(a.address, 0x1000u);
            EXPECT_LE(a.address, OP_MODULE_CODE_END);
            fetches++;
        }
    }
    EXPECT_TRUE(sawLoad);
    EXPECT_TRUE(sawStore);
    EXPECT_GE(fetches, 9u);

    uint8_t result[4];
    ASSERT_TRUE(state->memoryRead(state, OP_MODULE_RESULT, result, 4));
    EXPECT_EQ(word(result), 0x11223349u);

    // Deleted monitors see nothing more.
    state->stopMonitoring(state);
    state->accessCount = 0;
    ASSERT_TRUE(state->busRead(state, OP_MODULE_VALUE, result, 4));
    EXPECT_EQ(state->accessCount, 0u);
}

// After the run: the program's data word read through the bus, the memory object and the
// processor agree, a write through one is seen through the others, and the processor converts
// byte order per object.
TEST_F(ModuleModel, ReadsAndWritesMemoryThroughBusMemoryAndProcessor) {
    uint8_t viaBus[4], viaMemory[4], viaProcessor[4];
    ASSERT_TRUE(state->busRead(state, OP_MODULE_VALUE, viaBus, 4));
    ASSERT_TRUE(state->memoryRead(state, OP_MODULE_VALUE, viaMemory, 4));
    ASSERT_TRUE(state->processorRead(state, OP_MODULE_VALUE, viaProcessor, 4, 1,
                                     NL_HOSTENDIAN_TARGET));
    EXPECT_EQ(word(viaBus), 0x11223344u);
    EXPECT_EQ(word(viaMemory), 0x11223344u);
    EXPECT_EQ(word(viaProcessor), 0x11223344u);

    // Two 2-byte objects in big-endian order: each object reversed, the objects in address order.
    uint8_t big[4];
    ASSERT_TRUE(state->processorRead(state, OP_MODULE_VALUE, big, 2, 2, NL_HOSTENDIAN_BIG));
    const uint8_t expected[] = {0x33, 0x44, 0x11, 0x22};
    EXPECT_EQ(memcmp(big, expected, 4), 0);

    const uint32_t scratch = 0xcafef00d;
    ASSERT_TRUE(state->busWrite(state, 0x2000, &scratch, 4));
    ASSERT_TRUE(state->memoryRead(state, 0x2000, viaMemory, 4));
    EXPECT_EQ(word(viaMemory), scratch);
    const uint8_t bigWord[] = {0x01, 0x02, 0x03, 0x04};
    ASSERT_TRUE(state->processorWrite(state, 0x2004, bigWord, 4, 1, NL_HOSTENDIAN_BIG));
    ASSERT_TRUE(state->busRead(state, 0x2004, viaBus, 4));
    EXPECT_EQ(word(viaBus), 0x01020304u);
    // The caller's buffer is left as it was.
    EXPECT_EQ(bigWord[0], 0x01);

    // Out of the memory's range the bus has nothing: the access fails.
    EXPECT_FALSE(state->busRead(state, 0x200000, viaBus, 4));
    // A 16-byte object cannot change order; without conversion it is accepted.
    uint8_t wide[16];
    EXPECT_FALSE(state->processorRead(state, OP_MODULE_VALUE, wide, 16, 1, NL_HOSTENDIAN_BIG));
    EXPECT_TRUE(state->processorRead(state, OP_MODULE_VALUE, wide, 16, 1, NL_HOSTENDIAN_TARGET));
}

} // namespace

// ---------------------------------------------------------------------------------------------
// The product's dynamic symbols: every op entry, and nothing but the interface.

#include <cstdio>
#include <set>

#include "product/op_exports.h"

namespace {

std::set<std::string> productExports() {
    std::set<std::string> names;
    std::string command = std::string("nm -D --defined-only ") + ZLK_PRODUCT + " | c++filt";
    FILE *pipe = popen(command.c_str(), "r");
    char line[4096];
    while (pipe && fgets(line, sizeof line, pipe)) {
        std::string text(line);
        // "<address> <type> <name>[(parameters)]"
        size_t start = text.find(' ', text.find(' ') + 1) + 1;
        std::string name = text.substr(start, text.find_first_of("(\n", start) - start);
        names.insert(name);
    }
    if (pipe) {
        pclose(pipe);
    }
    return names;
}

TEST(ProductExports, EveryOpEntryAndNothingButTheInterface) {
    std::set<std::string> names = productExports();
    ASSERT_FALSE(names.empty());
    for (const exportedEntry *e = exportedEntries; e->name; e++) {
        EXPECT_TRUE(names.count(e->name)) << e->name;
    }
    // A sample of the opi and nl functions.
    for (const char *name : {"opiBusRead", "opiProcessorRegByName", "opiObjectByName",
                             "nlObjectHierName", "nlProcessorParamUns32"}) {
        EXPECT_TRUE(names.count(name)) << name;
    }
    for (const std::string &name : names) {
        bool interface = name.rfind("op", 0) == 0 || name.rfind("nl", 0) == 0;
        EXPECT_TRUE(interface) << name;
        EXPECT_EQ(name.rfind("opEntryContext", 0), std::string::npos) << name;
    }
    for (const char *internal : {"main", "pcCreate", "memDefineMemory", "iMessage",
                                 "currentOpEntry", "exportedEntries"}) {
        EXPECT_FALSE(names.count(internal)) << internal;
    }
}

} // namespace
