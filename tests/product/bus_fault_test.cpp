// The bus-fault nets of the RISC-V processor's mandatory extension, wired by a platform built in
// this process with the whole engine: while a net is high the processor's loads (DataBusFault)
// or fetches (InstructionBusFault) fault, as RISC-V access faults with simulated exceptions and
// as a stop of the run without them; when the data net falls the same loads succeed again.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "builtin_images.h"
#include "common/test_support.h"
#include "core/pc_query.h"
#include "objfile/objfile.h"
#include "platform/op.h"
#include "session/debug_control.h"
#include "session/op_net.h"
#include "session/op_session.h"
#include "session/runtime_control.h"
#include "vmi/model_attrs.h"

namespace {

const std::string program = std::string(ZLK_PRODUCT_PROGRAMS) + "/busfault.elf";

struct BusFault : ::testing::Test {
    static nlModuleP root;
    static nlProcessorP trapping, stopping;
    static nlNetP dataFault, fetchFault, otherDataFault;

    // A processor on a bus of its own with memory everywhere, its fault nets on the nets given.
    static nlProcessorP processor(const char *name, bool exceptions, nlNetP data, nlNetP fetch) {
        nlBusP bus = opBusNew(root, (std::string(name) + "bus").c_str(), 32, nullptr, nullptr);
        const opBusConnection buses[] = {
            {bus, "INSTRUCTION", 0, 0, 0, 0}, {bus, "DATA", 0, 0, 0, 0}, {}};
        opNetConnection nets[] = {{data, "DataBusFault"}, {fetch, "InstructionBusFault"}, {}};
        if (!fetch) {
            nets[1] = {};
        }
        const opConnections connections = {buses, nets, nullptr, nullptr};
        nlParamP params = opParamEnumSet(nullptr, "variant", "RV32I");
        params = opParamBoolSet(params, "simulateexceptions", exceptions);
        const char *model = opVLNVString(nullptr, "partner.zlk.org", nullptr, "riscv", "1.0",
                                         MDL_PROCESSOR, 0, NL_VLNV_PRINT);
        nlProcessorP cpu = opProcessorNew(root, model, name, &connections, params);
        const opBusConnection ram[] = {{bus, "sp1", 0, 0xffffffff, 1, 0}, {}};
        const opConnections ramConnections = {ram, nullptr, nullptr, nullptr};
        opMemoryNew(root, (std::string(name) + "ram").c_str(), 7, 0xffffffff, &ramConnections,
                    nullptr);
        return cpu;
    }

    static void SetUpTestSuite() {
        opSessionInit2(NL_OP_VERSION, zlkBuiltinImages);
        root = opRootModuleNew(nullptr, "top", nullptr);
        dataFault = opNetNew(root, "dataFault", nullptr, nullptr);
        fetchFault = opNetNew(root, "fetchFault", nullptr, nullptr);
        otherDataFault = opNetNew(root, "otherDataFault", nullptr, nullptr);
        trapping = processor("trapping", true, dataFault, fetchFault);
        stopping = processor("stopping", false, otherDataFault, nullptr);
        for (nlProcessorP cpu : {trapping, stopping}) {
            ASSERT_TRUE(cpu);
            ASSERT_TRUE(opProcessorApplicationLoad(cpu, program.c_str(),
                                                   NL_LDR_FAIL_IS_ERROR | NL_LDR_SET_START, 0));
        }
        opRootModulePreSimulate(root);
    }
    static void TearDownTestSuite() { opSessionTerminate(); }

    static uint64_t reg(nlProcessorP cpu, const char *name) {
        uint64_t value = 0;
        EXPECT_TRUE(opProcessorRegReadByName(cpu, name, &value)) << name;
        return uint32_t(value);
    }
    static uint64_t symbol(const char *name) {
        auto core = static_cast<vmiProcessorP>(trapping->vmiProc);
        labSimLabelP label = ofdGetSymbolByName(pcNextSymbolFile(core, nullptr), name);
        EXPECT_TRUE(label) << name;
        return label ? ofdGetLabelAddr(label) : 0;
    }
};
nlModuleP BusFault::root;
nlProcessorP BusFault::trapping;
nlProcessorP BusFault::stopping;
nlNetP BusFault::dataFault;
nlNetP BusFault::fetchFault;
nlNetP BusFault::otherDataFault;

// The extension's nets are ports of the processor like the model's own.
TEST_F(BusFault, TheExtensionsNetsArePortsOfTheProcessor) {
    std::string names;
    for (nlNetPortP port = opObjectNetPortNext(reinterpret_cast<nlObjectP>(trapping), nullptr);
         port; port = opObjectNetPortNext(reinterpret_cast<nlObjectP>(trapping), port)) {
        names += std::string(opObjectName(reinterpret_cast<nlObjectP>(port))) + " ";
    }
    EXPECT_NE(names.find("MExternalInterrupt "), std::string::npos) << names;
    EXPECT_NE(names.find("InstructionBusFault DataBusFault "), std::string::npos) << names;
    EXPECT_EQ(names.find("DataBusFault DataBusFault"), std::string::npos) << "listed once";
}

// A run of a given number of instructions may end between a load and its count, or inside the
// handler: the counts may go on by one after the net changed.
TEST_F(BusFault, LoadsAndFetchesFaultWhileTheirNetIsHigh) {
    uint64_t value = symbol("value");
    ASSERT_NE(value, 0u);

    EXPECT_EQ(opiProcessorSimulate(trapping, 300), uint32_t(NL_SR_SCHED));
    uint64_t loads = reg(trapping, "s2");
    EXPECT_GT(loads, 50u);
    EXPECT_EQ(reg(trapping, "s3"), 0u) << "no fault while the nets are low";
    EXPECT_EQ(reg(trapping, "t1"), 0x600du);

    // Data bus fault: every load traps as a load access fault at the value's address.
    ASSERT_TRUE(opNetWrite(dataFault, 1));
    EXPECT_EQ(opiProcessorSimulate(trapping, 300), uint32_t(NL_SR_SCHED));
    EXPECT_LE(reg(trapping, "s2"), loads + 1) << "no load completes";
    uint64_t traps = reg(trapping, "s3");
    EXPECT_GT(traps, 10u);
    EXPECT_EQ(reg(trapping, "s4"), 5u) << "load access fault";
    EXPECT_EQ(reg(trapping, "s5"), value);

    ASSERT_TRUE(opNetWrite(dataFault, 0));
    EXPECT_EQ(opiProcessorSimulate(trapping, 300), uint32_t(NL_SR_SCHED));
    EXPECT_GT(reg(trapping, "s2"), loads + 50) << "the same load succeeds again";
    EXPECT_LE(reg(trapping, "s3"), traps + 1);
    traps = reg(trapping, "s3");
    loads = reg(trapping, "s2");

    // Instruction bus fault: the next fetch faults, and so does the fetch of its handler, so the
    // processor cannot go on: the model ends the run with its report.
    ASSERT_TRUE(opNetWrite(fetchFault, 1));
    char pc[32];
    snprintf(pc, sizeof pc, "0x%lx", (unsigned long)opProcessorPC(trapping));
    uint32_t reason = 0;
    std::string out = captureStdout([&] { reason = opiProcessorSimulate(trapping, 50); });
    EXPECT_EQ(reason, uint32_t(NL_SR_EXIT)) << out;
    EXPECT_EQ(reg(trapping, "mcause"), 1u) << "instruction access fault";
    EXPECT_NE(out.find(std::string("InstructionAccessFault (No access permission for fetch; "
                                   "cause 1, tval ") +
                       pc),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("the handler traps itself: the run stops"), std::string::npos) << out;
    EXPECT_EQ(reg(trapping, "s3"), traps) << "no handler ran";
}

// Without simulated exceptions a load on a faulting bus stops the run: no RISC-V trap is taken.
TEST_F(BusFault, WithoutSimulatedExceptionsAFaultStopsTheRun) {
    EXPECT_EQ(opiProcessorSimulate(stopping, 100), uint32_t(NL_SR_SCHED));
    ASSERT_TRUE(opNetWrite(otherDataFault, 1));
    EXPECT_EQ(opiProcessorSimulate(stopping, 100), uint32_t(NL_SR_RD_PRIV));
    EXPECT_EQ(reg(stopping, "s3"), 0u) << "no RISC-V trap";
    EXPECT_EQ(opProcessorPC(stopping), symbol("loop")) << "stopped at the load";
}

} // namespace
