// A module model loaded by path into a host that exports the platform interface as the product
// does (the same version script): the module builds a bus, a memory and the built-in RISC-V
// processor through op entries and runs programs/opmodule.S, and every operation the test asks of
// it goes through the op entries it bound when it was loaded.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "builtin_images.h"
#include "common/test_support.h"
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

// One run of the program: stopped by an instruction-count breakpoint and then by an address
// breakpoint, with registers read by name and by index and one written while it is stopped, then
// to its end, where the monitors have seen its accesses. The steps depend on each other, and a
// test may run in a process of its own, so they are one test; it comes first because the run
// must start before the other tests report errors.
TEST_F(ModuleModel, RunsTheProgramThroughBreakpointsToItsEnd) {
    // addi t0; lui t2; addi t2: three instructions.
    state->breakAfter(state, 3);
    EXPECT_EQ(state->run(state), state->cpu);
    EXPECT_EQ(state->pc(state), 0x100cu);
    uint32_t value = 0, bits = 0, index = 0;
    ASSERT_TRUE(state->regRead(state, "t2", &value));
    EXPECT_EQ(value, OP_MODULE_VALUE);
    ASSERT_TRUE(state->regName(state, "t2", &bits, &index));
    value = 0;
    ASSERT_TRUE(state->regReadByIndex(state, index, &value));
    EXPECT_EQ(value, OP_MODULE_VALUE);
    EXPECT_FALSE(state->regRead(state, "nosuchregister", &value));
    // The program adds t0 to the loaded word: 7 in place of 5.
    ASSERT_TRUE(state->regWrite(state, "t0", 7));

    // Stopped before the store, with the sum in t1.
    state->breakAt(state, 0x1014, true);
    EXPECT_EQ(state->run(state), state->cpu);
    EXPECT_EQ(state->pc(state), 0x1014u);
    ASSERT_TRUE(state->regRead(state, "t1", &value));
    EXPECT_EQ(value, 0x1122334bu);
    state->breakAt(state, 0x1014, false);

    // To the end: the bus monitor saw the load, the memory monitor the store, the fetch monitor
    // each instruction; the result is in memory afterwards.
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
            EXPECT_EQ(a.value, 0x1122334bu);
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
    EXPECT_EQ(word(result), 0x1122334bu);

    // Deleted monitors see nothing more.
    state->stopMonitoring(state);
    state->accessCount = 0;
    ASSERT_TRUE(state->busRead(state, OP_MODULE_VALUE, result, 4));
    EXPECT_EQ(state->accessCount, 0u);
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

// The host's own view of the interface on the same platform: register descriptions and their
// texts, what the model tells of itself, and the edges of the memory interface.
TEST_F(ModuleModel, DescribesRegistersAndTheModel) {
    nlProcessorP cpu = state->cpu;
    vmiRegInfoCP pc = opProcessorRegByUsage(cpu, NL_REG_PC);
    ASSERT_TRUE(pc);
    EXPECT_STREQ(opRegName(pc), "pc");
    EXPECT_STREQ(opRegUsageString(pc), "program counter");
    EXPECT_EQ(opRegUsageEnum(pc), uint32_t(NL_REG_PC));
    vmiRegInfoCP a0 = opProcessorRegByName(cpu, "a0");
    ASSERT_TRUE(a0);
    EXPECT_STREQ(opRegUsageString(a0), "general");
    EXPECT_STREQ(opRegAccessString(a0), "read-write");
    EXPECT_FALSE(opRegReadOnly(a0));
    EXPECT_EQ(opProcessorRegByIndex(cpu, opRegIndex(a0)), a0);
    ASSERT_TRUE(opRegGroup(a0));
    EXPECT_TRUE(opRegGroupName(opRegGroup(a0)));
    // Every register of a0's group is found by the group iterator, a0 among them.
    bool found = false;
    for (vmiRegInfoCP r = opRegGroupRegNext(cpu, opRegGroup(a0), nullptr); r;
         r = opRegGroupRegNext(cpu, opRegGroup(a0), r)) {
        EXPECT_EQ(opRegGroup(r), opRegGroup(a0));
        found = found || r == a0;
    }
    EXPECT_TRUE(found);

    EXPECT_EQ(opProcessorParent(cpu), nullptr);
    EXPECT_TRUE(opProcessorIsLeaf(cpu));
    EXPECT_EQ(opProcessorEndian(cpu, true), uint32_t(NL_ENDIAN_LITTLE));
    EXPECT_STREQ(opObjectVLNV(cpu)->name, "riscv");
    EXPECT_STREQ(opObjectVLNV(module)->name, "opmodule");
    EXPECT_TRUE(opProcessorModeCurrent(cpu));
    EXPECT_TRUE(opModeName(opProcessorModeCurrent(cpu)));

    // The ELF codes: all are counted, only as many as fit are stored.
    uint32_t codes[4] = {};
    uint32_t count = opProcessorElfCodes(cpu, codes, 4, nullptr);
    ASSERT_GE(count, 1u);
    EXPECT_EQ(codes[0], 243u);
    uint32_t one[2] = {0, 0xdead};
    EXPECT_EQ(opProcessorElfCodes(cpu, one, 1, nullptr), count);
    EXPECT_EQ(one[0], 243u);
    EXPECT_EQ(one[1], 0xdeadu);
}

nlProcessorP abortingProcessor;
void abortRead(nlProcessorP processor, uint64_t address, uint32_t, const void *, void *,
               uint64_t) {
    abortingProcessor = processor;
    opProcessorReadAbort(processor, address);
}

TEST_F(ModuleModel, AMonitorThatAbortsMakesTheAccessFail) {
    uint8_t buffer[4];
    opBusReadMonitorAdd(state->bus, nullptr, 0x3000, 0x3003, abortRead, nullptr);
    EXPECT_FALSE(opBusRead(state->bus, nullptr, 0x3000, buffer, 4));
    EXPECT_EQ(abortingProcessor, nullptr);
    // Outside the watched range, and once the monitor is gone, accesses succeed again.
    EXPECT_TRUE(opBusRead(state->bus, nullptr, 0x3004, buffer, 4));
    opBusReadMonitorDelete(state->bus, nullptr, 0x3000, 0x3003, abortRead, nullptr);
    EXPECT_TRUE(opBusRead(state->bus, nullptr, 0x3000, buffer, 4));
}

TEST_F(ModuleModel, ObjectsUpTo32768BytesCanBeRead) {
    std::vector<uint8_t> buffer(0x8001);
    EXPECT_TRUE(opProcessorRead(state->cpu, 0, buffer.data(), 0x8000, 1, false,
                                NL_HOSTENDIAN_TARGET));
    // The entry names itself in the message.
    std::string said = captureStdout([&] {
        EXPECT_FALSE(opProcessorRead(state->cpu, 0, buffer.data(), 0x8001, 1, false,
                                     NL_HOSTENDIAN_TARGET));
    });
    EXPECT_NE(said.find("Error (OP_ESS) opProcessorRead: object size 32769 is larger than the "
                        "maximum of 32768"),
              std::string::npos)
        << said;
    // A conversion of zero objects does nothing and says so.
    EXPECT_FALSE(opProcessorRead(state->cpu, 0, buffer.data(), 4, 0, false, NL_HOSTENDIAN_BIG));
}

TEST_F(ModuleModel, HostMemoryMappedOnTheBusAtRunTime) {
    uint32_t host[4] = {0x01234567, 0x89abcdef, 0, 0};
    ASSERT_TRUE(opMemoryNativeDynamic(state->bus, 0x200000, 0x20000f, host, 7));
    uint32_t value = 0;
    ASSERT_TRUE(opBusRead(state->bus, nullptr, 0x200004, &value, 4));
    EXPECT_EQ(value, 0x89abcdefu);
    value = 0x55aa55aa;
    ASSERT_TRUE(opBusWrite(state->bus, nullptr, 0x200008, &value, 4));
    EXPECT_EQ(host[2], 0x55aa55aau);

    // The mapped ranges of the bus, searched from the bottom, reach the host buffer.
    bool sawHost = false;
    uint64_t low = 0, high = 0xffffffff;
    while (opBusMappedRangeNext(state->bus, &low, &high)) {
        sawHost = sawHost || (low <= 0x200000 && high >= 0x200000);
        if (high >= 0xffffffff) {
            break;
        }
        low = high + 1;
        high = 0xffffffff;
    }
    EXPECT_TRUE(sawHost);
}

} // namespace

// ---------------------------------------------------------------------------------------------
// The product's dynamic symbols: every op entry, and nothing but the interface.

#include <cstdio>
#include <filesystem>
#include <regex>
#include <sstream>
#include <set>

#include "product/op_exports.h"

namespace {

// The names the product exports, as the dynamic symbol table holds them (not demangled): a
// module model binds to these names, so a C++ name would not serve it.
std::set<std::string> productExports() {
    std::set<std::string> names;
    std::string command = std::string("nm -D --defined-only ") + ZLK_PRODUCT;
    FILE *pipe = popen(command.c_str(), "r");
    char line[4096];
    while (pipe && fgets(line, sizeof line, pipe)) {
        // "<address> <type> <name>[@version]"
        std::istringstream fields(line);
        std::string address, type, name;
        if (fields >> address >> type >> name) {
            names.insert(name.substr(0, name.find('@')));
        }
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
    // A sample of the opi and nl functions the product itself calls.
    for (const char *name : {"opiBusRead", "opiProcessorRegByName", "opiObjectByName",
                             "nlObjectHierName", "nlProcessorParamUns32", "olxInitPlatform"}) {
        EXPECT_TRUE(names.count(name)) << name;
    }
    for (const std::string &name : names) {
        // A sanitizer build also exports the sanitizer runtime's own options.
        if (name.rfind("__asan", 0) == 0 || name.rfind("__ubsan", 0) == 0 ||
            name.rfind("__lsan", 0) == 0 || name.rfind("__sanitizer", 0) == 0) {
            continue;
        }
        bool interface = name.rfind("op", 0) == 0 || name.rfind("nl", 0) == 0 ||
                         name.rfind("olx", 0) == 0;
        EXPECT_TRUE(interface) << name;
        EXPECT_NE(name.rfind("_Z", 0), 0u) << name << " is exported with C++ linkage";
    }
    for (const char *internal : {"main", "pcCreate", "memDefineMemory", "iMessage",
                                 "currentOpEntry", "exportedEntries"}) {
        EXPECT_FALSE(names.count(internal)) << internal;
    }
}

// Every op, opi and nl function of the engine's libraries has C linkage, so that the product can
// export it under its own name. The symbols are read as the libraries hold them: a C++ name of a
// free function is "_Z", the length of its name and the name. Only the forwarders of the
// platform's builder (nlExt..., wiring inside the engine) and templates keep C++ names.
TEST(ProductExports, EveryInterfaceFunctionOfTheEngineHasCLinkage) {
    static const std::regex cxxName("_Z([0-9]+)((op|nl|olx)[A-Z0-9][A-Za-z0-9_]*)");
    std::vector<std::string> cxx;
    for (const auto &file : std::filesystem::directory_iterator(ZLK_LIBRARY_DIR)) {
        if (file.path().extension() != ".a") {
            continue;
        }
        std::string command = "nm --defined-only '" + file.path().string() + "' 2>/dev/null";
        FILE *pipe = popen(command.c_str(), "r");
        char line[4096];
        while (pipe && fgets(line, sizeof line, pipe)) {
            std::istringstream fields(line);
            std::string address, type, symbol;
            std::smatch m;
            if (!(fields >> address >> type >> symbol) || (type != "T" && type != "W") ||
                !std::regex_search(symbol, m, cxxName) || m.position(0) != 0) {
                continue;
            }
            size_t length = std::stoul(m[1]);
            std::string name = m[2].str().substr(0, length);
            size_t after = m[1].length() + 2 + length;
            bool templated = after < symbol.size() && symbol[after] == 'I';
            if (name.size() == length && name.rfind("nlExt", 0) != 0 && !templated) {
                cxx.push_back(name + " in " + file.path().filename().string());
            }
        }
        if (pipe) {
            pclose(pipe);
        }
    }
    EXPECT_TRUE(cxx.empty()) << cxx.size() << " with C++ linkage, the first " << cxx.front();
}

} // namespace
