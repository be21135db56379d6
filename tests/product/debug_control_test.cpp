// The debug interface's control of processors on a platform built in this process with the whole
// engine and the built-in RISC-V model and proxy kernel, running programs/trace.S: address and
// instruction-count breakpoints stop the run where they are set, a frozen processor does not
// run, and register and program-counter accesses reach the model's state.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "builtin_images.h"
#include "common/test_support.h"
#include "core/pc_registers.h"
#include "core/pc_stop.h"
#include "platform/op.h"
#include "session/debug_control.h"
#include "session/op_session.h"
#include "session/runtime_control.h"
#include "vmi/model_attrs.h"

namespace {

const std::string program = std::string(ZLK_PRODUCT_PROGRAMS) + "/trace.elf";

// trace.S:
//   0x1000 li t0,5      0x1004 addi t1,t0,3   0x1008/0x100c la t2,value
//   0x1010 sw t1,0(t2)  0x1014 lw t3,0(t2)    0x1018 li a0,0   0x101c li a7,93   0x1020 ecall
constexpr uint64_t STORE = 0x1010;

struct DebugControl : ::testing::Test {
    static nlModuleP root;
    static nlProcessorP cpu;

    static void SetUpTestSuite() {
        opSessionInit2(NL_OP_VERSION, zlkBuiltinImages);
        root = opRootModuleNew(nullptr, "top", nullptr);
        nlBusP bus = opBusNew(root, "bus", 32, nullptr, nullptr);
        const opBusConnection cpuBuses[] = {
            {bus, "INSTRUCTION", 0, 0, 0, 0}, {bus, "DATA", 0, 0, 0, 0}, {}};
        const opConnections cpuConnections = {cpuBuses, nullptr, nullptr, nullptr};
        nlParamP params = opParamEnumSet(nullptr, "variant", "RV32I");
        params = opParamBoolSet(params, "defaultsemihost", true);
        const char *model = opVLNVString(nullptr, "partner.zlk.org", nullptr, "riscv", "1.0",
                                         MDL_PROCESSOR, 0, NL_VLNV_PRINT);
        ASSERT_TRUE(model);
        cpu = opProcessorNew(root, model, "cpu", &cpuConnections, params);
        ASSERT_TRUE(cpu);
        const opBusConnection ramBuses[] = {{bus, "sp1", 0, 0xffffffff, 1, 0}, {}};
        const opConnections ramConnections = {ramBuses, nullptr, nullptr, nullptr};
        opMemoryNew(root, "ram", 7, 0xffffffff, &ramConnections, nullptr);
        ASSERT_TRUE(opProcessorApplicationLoad(cpu, program.c_str(),
                                               NL_LDR_FAIL_IS_ERROR | NL_LDR_SET_START, 0));
        opRootModulePreSimulate(root);
    }
    static void TearDownTestSuite() { opSessionTerminate(); }
};
nlModuleP DebugControl::root;
nlProcessorP DebugControl::cpu;

uint32_t reg32(nlProcessorP cpu, const char *name) {
    uint64_t value = 0;
    EXPECT_TRUE(opProcessorRegReadByName(cpu, name, &value)) << name;
    return uint32_t(value);
}

pcStopReason stopReason(nlProcessorP cpu) { return pcGetStopReason(opiProcessorData(cpu)); }

// One run of trace.S taken from stop to stop.
TEST_F(DebugControl, BreakpointsFreezingAndRegistersControlTheRun) {
    // Freezing is one flag.
    opProcessorFreeze(cpu);
    opProcessorFreeze(cpu);
    EXPECT_TRUE(opProcessorFrozen(cpu));
    opProcessorUnfreeze(cpu);
    EXPECT_FALSE(opProcessorFrozen(cpu));

    // A frozen processor does not run: the simulation returns with nothing executed.
    opProcessorFreeze(cpu);
    opRootModuleSimulate(root);
    EXPECT_EQ(opiProcessorICount(cpu), 0u);
    EXPECT_EQ(opProcessorPC(cpu), 0x1000u);
    opProcessorUnfreeze(cpu);

    // An address breakpoint stops before the instruction at its address.
    opProcessorBreakpointAddrSet(cpu, STORE);
    EXPECT_EQ(opRootModuleSimulate(root), cpu);
    EXPECT_EQ(stopReason(cpu), PC_SR_BP_ADDRESS);
    EXPECT_EQ(opProcessorPC(cpu), STORE);
    EXPECT_EQ(opiProcessorICount(cpu), 4u);
    bool inDelaySlot = true;
    EXPECT_EQ(opProcessorPCDS(cpu, &inDelaySlot), STORE);
    EXPECT_FALSE(inDelaySlot);
    EXPECT_FALSE(opProcessorPCInDS(cpu));
    EXPECT_EQ(opProcessorPCNext(cpu, STORE), STORE + 4);
    EXPECT_TRUE(opProcessorBreakpointAddrClear(cpu, STORE));
    EXPECT_FALSE(opProcessorBreakpointAddrClear(cpu, STORE));

    // Registers by name and by description: t1 holds 5 + 3; a value written to it is the one
    // the store writes and the load reads back.
    EXPECT_EQ(reg32(cpu, "t0"), 5u);
    EXPECT_EQ(reg32(cpu, "T1"), 8u);
    uint64_t unused = 0;
    EXPECT_FALSE(opProcessorRegReadByName(cpu, "nosuch", &unused));
    EXPECT_FALSE(opProcessorRegWriteByName(cpu, "nosuch", &unused));
    uint32_t value = 0x5a5a1234;
    EXPECT_TRUE(opProcessorRegWriteByName(cpu, "t1", &value));
    vmiRegInfoCP t3 = pcGetRegDescByName(opiProcessorData(cpu), "t3", VMI_REGLIST_ALL);
    ASSERT_TRUE(t3);
    // The same register through its index.
    vmiRegInfoCP byIndex =
        pcGetIndexedRegInfo(opiProcessorData(cpu), pcGetRegIndex(t3), VMI_REGLIST_ALL);
    EXPECT_EQ(byIndex, t3);

    // An instruction-count breakpoint counts from now: after the store and the load.
    opProcessorBreakpointICountSet(cpu, 2);
    EXPECT_EQ(opRootModuleSimulate(root), cpu);
    EXPECT_EQ(stopReason(cpu), PC_SR_BP_ICOUNT);
    EXPECT_EQ(opProcessorPC(cpu), STORE + 8);
    EXPECT_EQ(opiProcessorICount(cpu), 6u);
    uint32_t loaded = 0;
    EXPECT_TRUE(opProcessorRegRead(cpu, byIndex, &loaded));
    EXPECT_EQ(loaded, value);
    uint32_t other = 0x77;
    EXPECT_TRUE(opProcessorRegWrite(cpu, byIndex, &other));
    EXPECT_EQ(reg32(cpu, "t3"), 0x77u);

    // Disassembly: an unknown form is the normal one.
    std::string normal = opProcessorDisassemble(cpu, 0x1000, NL_DSA_NORMAL);
    EXPECT_NE(normal.find("li"), std::string::npos) << normal;
    EXPECT_EQ(opProcessorDisassemble(cpu, 0x1000, 7), normal);

    // A new program counter: the run goes on from there, so t0 is set to 5 again after one
    // instruction.
    uint32_t zero = 0;
    EXPECT_TRUE(opProcessorRegWriteByName(cpu, "t0", &zero));
    opProcessorPCSet(cpu, 0x1000);
    EXPECT_EQ(opProcessorPC(cpu), 0x1000u);
    opProcessorBreakpointICountSet(cpu, 1);
    EXPECT_EQ(opRootModuleSimulate(root), cpu);
    EXPECT_EQ(opProcessorPC(cpu), 0x1004u);
    EXPECT_EQ(reg32(cpu, "t0"), 5u);

    // A cleared count breakpoint does not stop the run: the program runs to its exit, where
    // the proxy kernel finishes the simulation.
    opProcessorBreakpointICountSet(cpu, 1);
    opProcessorBreakpointICountClear(cpu);
    opRootModuleSimulate(root);
    EXPECT_EQ(stopReason(cpu), PC_SR_FINISH);
    EXPECT_EQ(opProcessorPC(cpu), 0x1024u);
}

} // namespace
