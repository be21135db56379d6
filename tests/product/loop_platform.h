// The platform of the tests that stop inside loops: built in this process with the whole engine
// and the built-in RISC-V model (RV32I unless another variant is asked for, with semihosting, one
// RAM over the whole bus), running one program; and what those tests read of it.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "builtin_images.h"
#include "core/pc_registers.h"
#include "core/pc_stop.h"
#include "platform/op.h"
#include "session/op_session.h"
#include "vmi/model_attrs.h"

namespace loopPlatform {

inline const char *const names[32] = {"zero", "ra", "sp", "gp", "tp", "t0", "t1",  "t2",
                                      "s0",   "s1", "a0", "a1", "a2", "a3", "a4",  "a5",
                                      "a6",   "a7", "s2", "s3", "s4", "s5", "s6",  "s7",
                                      "s8",   "s9", "s10", "s11", "t3", "t4", "t5", "t6"};

// Builds the platform, loads the program and readies it to run. With simulateExceptions the
// program's own handler takes its traps; ramEnd is the last address of the RAM. A split makes the
// RAM two memories, the second from that address. The variant names the instruction set.
inline void build(const std::string &program, nlModuleP &root, nlProcessorP &cpu,
                  nlParamP rootParams = nullptr, bool simulateExceptions = false,
                  uint32_t ramEnd = 0xffffffff, uint32_t split = 0,
                  const char *variant = "RV32I") {
    opSessionInit2(NL_OP_VERSION, zlkBuiltinImages);
    root = opRootModuleNew(nullptr, "top", rootParams);
    nlBusP bus = opBusNew(root, "bus", 32, nullptr, nullptr);
    const opBusConnection cpuBuses[] = {
        {bus, "INSTRUCTION", 0, 0, 0, 0}, {bus, "DATA", 0, 0, 0, 0}, {}};
    const opConnections cpuConnections = {cpuBuses, nullptr, nullptr, nullptr};
    nlParamP params = opParamEnumSet(nullptr, "variant", variant);
    params = opParamBoolSet(params, "defaultsemihost", true);
    if (simulateExceptions)
        params = opParamBoolSet(params, "simulateexceptions", true);
    const char *model = opVLNVString(nullptr, "partner.zlk.org", nullptr, "riscv", "1.0",
                                     MDL_PROCESSOR, 0, NL_VLNV_PRINT);
    ASSERT_TRUE(model);
    cpu = opProcessorNew(root, model, "cpu", &cpuConnections, params);
    ASSERT_TRUE(cpu);
    uint32_t firstEnd = split ? split - 1 : ramEnd;
    const opBusConnection ramBuses[] = {{bus, "sp1", 0, firstEnd, 1, 0}, {}};
    const opConnections ramConnections = {ramBuses, nullptr, nullptr, nullptr};
    opMemoryNew(root, "ram", 7, firstEnd, &ramConnections, nullptr);
    if (split) {
        const opBusConnection highBuses[] = {{bus, "sp1", split, ramEnd, 1, 0}, {}};
        const opConnections highConnections = {highBuses, nullptr, nullptr, nullptr};
        opMemoryNew(root, "ramhigh", 7, ramEnd - split, &highConnections, nullptr);
    }
    ASSERT_TRUE(opProcessorApplicationLoad(cpu, program.c_str(),
                                           NL_LDR_FAIL_IS_ERROR | NL_LDR_SET_START, 0));
    opRootModulePreSimulate(root);
}

inline uint32_t reg(nlProcessorP cpu, unsigned r) {
    uint64_t value = 0;
    EXPECT_TRUE(opProcessorRegReadByName(cpu, names[r], &value)) << names[r];
    return uint32_t(value);
}

// A control and status register by name.
inline uint32_t csr(nlProcessorP cpu, const char *name) {
    uint64_t value = 0;
    EXPECT_TRUE(opProcessorRegReadByName(cpu, name, &value)) << name;
    return uint32_t(value);
}

// The processor's PC, instruction count and the checked registers against a reference run's.
template <typename Reference, size_t K>
void expectState(nlProcessorP cpu, const Reference &ref, const unsigned (&checked)[K]) {
    EXPECT_EQ(opProcessorPC(cpu), ref.pc);
    EXPECT_EQ(opiProcessorICount(cpu), ref.icount);
    for (unsigned r : checked)
        EXPECT_EQ(reg(cpu, r), ref.x[r]) << names[r] << " at icount " << ref.icount;
}

inline pcStopReason stopReason(nlProcessorP cpu) { return pcGetStopReason(opiProcessorData(cpu)); }

// Instruction-count stops of the given lengths, each showing the reference run's state that many
// instructions on.
template <typename Reference, size_t K>
void countStops(nlModuleP root, nlProcessorP cpu, Reference &ref,
                std::initializer_list<unsigned> steps, const unsigned (&checked)[K]) {
    for (unsigned step : steps) {
        SCOPED_TRACE(testing::Message() << "count stop of " << step << " at " << ref.icount);
        opProcessorBreakpointICountSet(cpu, step);
        EXPECT_EQ(opRootModuleSimulate(root), cpu);
        EXPECT_EQ(stopReason(cpu), PC_SR_BP_ICOUNT);
        ref.run(step);
        expectState(cpu, ref, checked);
    }
}

// An address breakpoint at pc, times over: each stop comes before the instruction at pc, and the
// run goes on past it by one counted instruction with the breakpoint cleared.
template <typename Reference, size_t K>
void breakpointStops(nlModuleP root, nlProcessorP cpu, Reference &ref, uint32_t pc, int times,
                     const unsigned (&checked)[K]) {
    for (int i = 0; i < times; i++) {
        SCOPED_TRACE(testing::Message() << "breakpoint stop " << i);
        opProcessorBreakpointAddrSet(cpu, pc);
        EXPECT_EQ(opRootModuleSimulate(root), cpu);
        EXPECT_EQ(stopReason(cpu), PC_SR_BP_ADDRESS);
        do {
            ref.step();
        } while (ref.pc != pc);
        expectState(cpu, ref, checked);
        EXPECT_TRUE(opProcessorBreakpointAddrClear(cpu, pc));
        opProcessorBreakpointICountSet(cpu, 1);
        EXPECT_EQ(opRootModuleSimulate(root), cpu);
        ref.step();
        expectState(cpu, ref, checked);
    }
}

// Runs to the next stop at the trap handler, which the reference reaches through a trap of the
// given cause at the given instruction, then one instruction past the handler's first, so that
// the next stop is the next trap.
template <typename Reference, size_t K>
void trapStop(nlModuleP root, nlProcessorP cpu, Reference &ref, uint32_t handler, uint32_t cause,
              uint32_t at, const unsigned (&checked)[K]) {
    SCOPED_TRACE(testing::Message() << "trap of cause " << cause << " at 0x" << std::hex << at);
    opProcessorBreakpointAddrSet(cpu, handler);
    EXPECT_EQ(opRootModuleSimulate(root), cpu);
    EXPECT_EQ(stopReason(cpu), PC_SR_BP_ADDRESS);
    do {
        ref.step();
    } while (ref.pc != handler);
    expectState(cpu, ref, checked);
    EXPECT_EQ(ref.mcause, cause);
    EXPECT_EQ(ref.mepc, at);
    EXPECT_EQ(csr(cpu, "mcause"), ref.mcause);
    EXPECT_EQ(csr(cpu, "mepc"), ref.mepc);
    EXPECT_EQ(csr(cpu, "mtval"), ref.mtval);
    EXPECT_TRUE(opProcessorBreakpointAddrClear(cpu, handler));
    opProcessorBreakpointICountSet(cpu, 1);
    EXPECT_EQ(opRootModuleSimulate(root), cpu);
    ref.step();
    expectState(cpu, ref, checked);
}

// The values a write watchpoint saw stored, in order.
inline std::vector<uint32_t> stored;
inline bool recordStore(nlProcessorP, nlWatchpointP, uint64_t, uint64_t, uint32_t bytes, void *,
                        void *value) {
    uint32_t v = 0;
    memcpy(&v, value, bytes < 4 ? bytes : 4);
    stored.push_back(v);
    return false;
}

} // namespace loopPlatform
