// A debugger's reads of virtual memory while a supervisor task runs under Sv32 (RV32) and Sv39
// (RV64), on a platform built in this process with the whole engine and the built-in RISC-V
// model, with and without simulated exceptions (programs/vm_debug.S). A debugger's read is
// translated by the page tables but must leave the hart as it was: no trap, no A or D bit
// written, and no mapping that would let a later access of the program skip the A bit it must
// set.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "builtin_images.h"
#include "common/test_support.h"
#include "core/pc_core.h"
#include "core/pc_registers.h"
#include "memory/watchpoint.h"
#include "platform/op.h"
#include "session/debug_watch.h"
#include "session/op_session.h"
#include "session/runtime_control.h"
#include "vmi/ext/gdb_target_extern.h"

namespace {

// Where vm_debug.S puts its tables, pages and flag (data starts at 0x10000).
constexpr uint64_t L0_TABLE = 0x11000;
constexpr uint64_t FLAG = 0x14000;
constexpr uint64_t VA_A = 0x400000, VA_B = 0x401000, VA_NONE = 0x402000;
constexpr uint32_t PTE_A = 0x40;

struct Sv32Simulated {
    static constexpr const char *arch = "rv32", *variant = "RV32I";
    static constexpr bool simulate = true;
};
struct Sv32Unsimulated {
    static constexpr const char *arch = "rv32", *variant = "RV32I";
    static constexpr bool simulate = false;
};
struct Sv39Simulated {
    static constexpr const char *arch = "rv64", *variant = "RV64I";
    static constexpr bool simulate = true;
};
struct Sv39Unsimulated {
    static constexpr const char *arch = "rv64", *variant = "RV64I";
    static constexpr bool simulate = false;
};

bool stopAfterWrite(nlProcessorP, nlWatchpointP, uint64_t, uint64_t, uint32_t, void *, void *) {
    return false;
}

template <class Config> struct DebugVM : ::testing::Test {
    static nlModuleP root;
    static nlProcessorP cpu;

    static uint64_t pageBPte() { return L0_TABLE + (Config::arch[2] == '6' ? 8 : 4); }

    static void SetUpTestSuite() {
        opSessionInit2(NL_OP_VERSION, zlkBuiltinImages);
        root = opRootModuleNew(nullptr, "top", nullptr);
        nlBusP bus = opBusNew(root, "bus", 32, nullptr, nullptr);
        const opBusConnection cpuBuses[] = {
            {bus, "INSTRUCTION", 0, 0, 0, 0}, {bus, "DATA", 0, 0, 0, 0}, {}};
        const opConnections cpuConnections = {cpuBuses, nullptr, nullptr, nullptr};
        nlParamP params = opParamEnumSet(nullptr, "variant", Config::variant);
        params = opParamBoolSet(params, "simulateexceptions", Config::simulate);
        const char *model = opVLNVString(nullptr, "partner.zlk.org", nullptr, "riscv", "1.0",
                                         MDL_PROCESSOR, 0, NL_VLNV_PRINT);
        ASSERT_TRUE(model);
        cpu = opProcessorNew(root, model, "cpu", &cpuConnections, params);
        ASSERT_TRUE(cpu);
        const opBusConnection ramBuses[] = {{bus, "sp1", 0, 0xffffffff, 1, 0}, {}};
        const opConnections ramConnections = {ramBuses, nullptr, nullptr, nullptr};
        opMemoryNew(root, "ram", 7, 0xffffffff, &ramConnections, nullptr);
        std::string program = std::string(ZLK_PRODUCT_PROGRAMS) + "/vm_debug." + Config::arch +
                              ".elf";
        ASSERT_TRUE(opProcessorApplicationLoad(cpu, program.c_str(),
                                               NL_LDR_FAIL_IS_ERROR | NL_LDR_SET_START, 0));
        opRootModulePreSimulate(root);
        ASSERT_TRUE(opBusWriteWatchpointNew(bus, FLAG, FLAG + 3, nullptr, stopAfterWrite));
    }
    static void TearDownTestSuite() { opSessionTerminate(); }

    static vmiProcessorP hart() { return opiProcessorData(cpu); }

    // 0 when the read failed, else the word read.
    static bool debugRead(uint64_t address, uint32_t *word) {
        *word = 0;
        return gdbtExtReadProcessorMemory(hart(), address, word, 4, false, true) == 4;
    }

    // The registers a trap or a walk would change.
    static std::vector<uint64_t> hartState() {
        std::vector<uint64_t> state;
        for (const char *name : {"pc", "mcause", "mepc", "mtval", "scause", "sepc", "stval",
                                 "mstatus"}) {
            vmiRegInfoCP reg = pcGetRegDescByName(hart(), name, 0);
            EXPECT_TRUE(reg) << name;
            uint64_t value = 0;
            if (reg) {
                pcReadReg(hart(), reg, &value);
            }
            state.push_back(value);
        }
        return state;
    }
};
template <class Config> nlModuleP DebugVM<Config>::root;
template <class Config> nlProcessorP DebugVM<Config>::cpu;

using Configs = ::testing::Types<Sv32Simulated, Sv32Unsimulated, Sv39Simulated, Sv39Unsimulated>;
TYPED_TEST_SUITE(DebugVM, Configs);

TYPED_TEST(DebugVM, ReadsFollowThePageTablesWithoutChangingTheHart) {
    using T = DebugVM<TypeParam>;
    // First stop: supervisor mode has stored 1 to flag and touched nothing at 0x400000.
    ASSERT_EQ(opRootModuleSimulate(T::root), T::cpu);
    uint32_t word;
    ASSERT_TRUE(T::debugRead(FLAG, &word));
    ASSERT_EQ(word, 1u);
    std::vector<uint64_t> before = T::hartState();
    uint32_t pteB;
    ASSERT_TRUE(T::debugRead(T::pageBPte(), &pteB));
    ASSERT_EQ(pteB & PTE_A, 0u);

    // A page whose PTE records an access reads through the tables, and so does one never
    // accessed, without its A bit being written.
    ASSERT_TRUE(T::debugRead(VA_A, &word));
    EXPECT_EQ(word, 0x600df00du);
    ASSERT_TRUE(T::debugRead(VA_B, &word));
    EXPECT_EQ(word, 0xc0ffee00u);
    ASSERT_TRUE(T::debugRead(VA_B, &word));
    EXPECT_EQ(word, 0xc0ffee00u);
    // No PTE maps 0x402000.
    EXPECT_FALSE(T::debugRead(VA_NONE, &word));
    EXPECT_FALSE(T::debugRead(VA_NONE + 0xffc, &word));
    // A read across into an unmapped page fails as a whole.
    uint32_t pair[2];
    EXPECT_EQ(gdbtExtReadProcessorMemory(T::hart(), VA_B + 0xffc, pair, 8, false, true), 0u);

    // No trap was taken, no register moved and the A bit is still clear.
    EXPECT_EQ(T::hartState(), before);
    uint32_t pteAfter;
    ASSERT_TRUE(T::debugRead(T::pageBPte(), &pteAfter));
    EXPECT_EQ(pteAfter, pteB);

    // The task's own load of page_b walks and sets A: the debugger's reads mapped nothing that
    // let it skip the walk.
    ASSERT_EQ(opRootModuleSimulate(T::root), T::cpu);
    ASSERT_TRUE(T::debugRead(FLAG, &word));
    ASSERT_EQ(word, 2u);
    ASSERT_TRUE(T::debugRead(T::pageBPte(), &pteAfter));
    EXPECT_EQ(pteAfter, pteB | PTE_A);
    ASSERT_TRUE(T::debugRead(VA_B, &word));
    EXPECT_EQ(word, 0xc0ffee00u);
}

} // namespace
