// The platform of the tests that stop inside loops: built in this process with the whole engine
// and the built-in RISC-V model (RV32I unless another variant is asked for, with semihosting, one
// RAM over the whole bus), running one program; and what those tests read of it.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <map>
#include <string>
#include <type_traits>
#include <vector>

#include "builtin_images.h"
#include "core/pc_core.h"
#include "core/pc_registers.h"
#include "core/pc_stop.h"
#include "dict/dict.h"
#include "memory/watchpoint.h"
#include "platform/op.h"
#include "session/debug_control.h"
#include "session/debug_watch.h"
#include "session/op_session.h"
#include "session/runtime_control.h"
#include "vmi/model_attrs.h"

namespace loopPlatform {

inline const char *const names[32] = {"zero", "ra", "sp",  "gp",  "tp", "t0", "t1", "t2",
                                      "s0",   "s1", "a0",  "a1",  "a2", "a3", "a4", "a5",
                                      "a6",   "a7", "s2",  "s3",  "s4", "s5", "s6", "s7",
                                      "s8",   "s9", "s10", "s11", "t3", "t4", "t5", "t6"};

// Builds the platform, loads the program and readies it to run. With simulateExceptions the
// program's own handler takes its traps; ramEnd is the last address of the RAM. A split makes the
// RAM two memories, the second from that address. The variant names the instruction set.
inline void build(const std::string &program, nlModuleP &root, nlProcessorP &cpu,
                  nlParamP rootParams = nullptr, bool simulateExceptions = false,
                  uint32_t ramEnd = 0xffffffff, uint32_t split = 0, const char *variant = "RV32I") {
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

// The values a write watchpoint saw stored, in order.
inline std::vector<uint32_t> stored;
inline bool recordStore(nlProcessorP, nlWatchpointP, uint64_t, uint64_t, uint32_t bytes, void *,
                        void *value) {
    uint32_t v = 0;
    memcpy(&v, value, bytes < 4 ? bytes : 4);
    stored.push_back(v);
    return false;
}

inline pcStopReason stopReason(nlProcessorP cpu) { return pcGetStopReason(opiProcessorData(cpu)); }

inline void setReg(nlProcessorP cpu, unsigned r, uint32_t value) {
    uint64_t v = value;
    EXPECT_TRUE(opProcessorRegWriteByName(cpu, names[r], &v)) << names[r];
}

// Whether a block that starts between from and to (instruction addresses) holds every one of the
// given instructions.
inline bool blockHolds(nlProcessorP cpu, uint32_t from, uint32_t to,
                       std::initializer_list<uint32_t> instructions) {
    amDict *dict = pcGetCurrentDict(opiProcessorData(cpu));
    for (uint32_t start = from; start <= to; start += 4) {
        amBlock *block = amGetCodeBlockForSimLowAddressNoDS(dict, start);
        if (!block)
            continue;
        unsigned found = 0;
        for (uint32_t want : instructions)
            for (uint32_t k = 0; k < amGetCodeBlockMapCount(block); k++)
                if (amGetCodeBlockMapAddress(block, k) == want) {
                    found++;
                    break;
                }
        if (found == instructions.size())
            return true;
    }
    return false;
}

// n single steps, then the given lengths.
inline std::vector<unsigned> singleSteps(size_t n, std::initializer_list<unsigned> then = {}) {
    std::vector<unsigned> steps(n, 1);
    steps.insert(steps.end(), then);
    return steps;
}

// What a reference run of a program from 0x1000 keeps: its PC, registers, instruction count, the
// words it stored and its trap registers. Program is the reference itself, with its step().
template <typename Program> struct Reference {
    uint32_t pc = 0x1000;
    uint32_t x[32] = {};
    std::map<uint32_t, uint32_t> memory;
    uint64_t icount = 0;
    uint32_t mepc = 0, mcause = 0, mtval = 0;
    uint32_t last = 0; // the PC of the instruction stepped last by stepUntil

    void run(uint64_t n) {
        for (uint64_t i = 0; i < n; i++)
            self().step();
    }
    // Steps at least once, until done() holds (or the reference has failed).
    template <typename Done> void stepUntil(Done done) {
        do {
            last = pc;
            self().step();
        } while (!done() && !testing::Test::HasFatalFailure());
    }
    // Steps at least once, until the next instruction is at.
    void stepTo(uint32_t at) {
        stepUntil([&] { return pc == at; });
    }
    // The trap handler that several programs share at handler: it counts the trap in s1 and
    // returns past the trapping instruction through t3. False where pc is not one of its
    // instructions.
    bool skipHandler(uint32_t handler, uint32_t &next) {
        constexpr unsigned S1 = 9, T3 = 28;
        // clang-format off
        switch (pc - handler) {
        case 0:  x[T3] = mepc; return true;
        case 4:  x[T3] += 4; return true;
        case 8:  mepc = x[T3]; return true;
        case 12: x[S1] += 1; return true;
        case 16: next = mepc; return true;
        }
        // clang-format on
        return false;
    }
    // Enters the handler with a trap of the instruction at pc; true, so that a step can return it.
    bool trapTo(uint32_t handler, uint32_t cause, uint32_t value) {
        mepc = pc;
        mcause = cause;
        mtval = value;
        pc = handler;
        return true;
    }

  private:
    Program &self() { return static_cast<Program &>(*this); }
};

// How a suite's platform is built (see build).
struct Options {
    const char *program; // the name of an ELF among the product's test programs
    bool simulateExceptions = false;
    uint32_t ramEnd = 0xffffffff;
    uint32_t split = 0;
    const char *variant = "RV32I";
};

// The fixture of a suite that runs one program on its own platform, built before the suite's first
// test, and stops it: Suite says how it is built (static Options options()) and which registers
// each stop compares (static constexpr unsigned checked[]), and gives the test its name.
template <typename Suite> struct LoopSuite : ::testing::Test {
    static inline nlModuleP root;
    static inline nlProcessorP cpu;

    static void SetUpTestSuite() {
        const Options o = Suite::options();
        build(std::string(ZLK_PRODUCT_PROGRAMS) + "/" + o.program + ".elf", root, cpu, nullptr,
              o.simulateExceptions, o.ramEnd, o.split, o.variant);
    }
    static void TearDownTestSuite() { opSessionTerminate(); }

    // The processor's PC, instruction count and the checked registers against the reference's.
    template <typename Ref> static void expectState(const Ref &ref) {
        EXPECT_EQ(opProcessorPC(cpu), ref.pc);
        EXPECT_EQ(opiProcessorICount(cpu), ref.icount);
        for (unsigned r : Suite::checked)
            EXPECT_EQ(reg(cpu, r), ref.x[r]) << names[r] << " at icount " << ref.icount;
    }

    // The given registers against the reference's, PC and count aside.
    template <typename Ref, typename Regs>
    static void expectRegs(const Ref &ref, const Regs &regs) {
        for (unsigned r : regs)
            EXPECT_EQ(reg(cpu, r), ref.x[r]) << names[r];
    }
    template <typename Ref> static void expectRegs(const Ref &ref) {
        expectRegs(ref, Suite::checked);
    }

    // Instruction-count stops of the given lengths, each showing the reference run's state that
    // many instructions on; after each stop, then(). Where the platform sees a fault on the way,
    // it stops the run first: resolve(), given, does what the program's handler would and must
    // bring the reference past the same fault.
    template <typename Ref, typename Then = void (*)(), typename Resolve = std::nullptr_t>
    static void countStops(
        Ref &ref, const std::vector<unsigned> &steps, Then then = [] {},
        Resolve resolve = nullptr) {
        for (unsigned step : steps) {
            SCOPED_TRACE(testing::Message() << "count stop of " << step << " at " << ref.icount);
            uint64_t target = ref.icount + step;
            if constexpr (std::is_same_v<Resolve, std::nullptr_t>) {
                opProcessorBreakpointICountSet(cpu, step);
                EXPECT_EQ(opRootModuleSimulate(root), cpu);
                EXPECT_EQ(stopReason(cpu), PC_SR_BP_ICOUNT);
            } else {
                for (;;) {
                    opProcessorBreakpointICountSet(cpu, target - opiProcessorICount(cpu));
                    EXPECT_EQ(opRootModuleSimulate(root), cpu);
                    if (stopReason(cpu) == PC_SR_BP_ICOUNT)
                        break;
                    resolve();
                    ASSERT_LE(ref.icount, target);
                    if (ref.icount == target)
                        break;
                }
            }
            ref.run(target - ref.icount);
            expectState(ref);
            then();
        }
    }

    // An address breakpoint at pc: the run stops before the instruction there, which the
    // reference steps to; the breakpoint is cleared.
    template <typename Ref> static void breakpointStop(Ref &ref, uint32_t pc) {
        opProcessorBreakpointAddrSet(cpu, pc);
        EXPECT_EQ(opRootModuleSimulate(root), cpu);
        EXPECT_EQ(stopReason(cpu), PC_SR_BP_ADDRESS);
        ref.stepTo(pc);
        expectState(ref);
        EXPECT_TRUE(opProcessorBreakpointAddrClear(cpu, pc));
    }

    // One counted instruction on.
    template <typename Ref> static void stepOne(Ref &ref) {
        opProcessorBreakpointICountSet(cpu, 1);
        EXPECT_EQ(opRootModuleSimulate(root), cpu);
        ref.step();
        expectState(ref);
    }

    // An address breakpoint at pc, times over: each stop comes before the instruction at pc, and
    // the run goes on past it by one counted instruction with the breakpoint cleared.
    template <typename Ref> static void breakpointStops(Ref &ref, uint32_t pc, int times) {
        for (int i = 0; i < times; i++) {
            SCOPED_TRACE(testing::Message() << "breakpoint stop " << i);
            breakpointStop(ref, pc);
            stepOne(ref);
        }
    }

    // Runs to the next stop at the trap handler, which the reference reaches through a trap of
    // the given cause at the given instruction, then one instruction past the handler's first, so
    // that the next stop is the next trap.
    template <typename Ref>
    static void trapStop(Ref &ref, uint32_t handler, uint32_t cause, uint32_t at) {
        SCOPED_TRACE(testing::Message() << "trap of cause " << cause << " at 0x" << std::hex << at);
        breakpointStop(ref, handler);
        EXPECT_EQ(ref.mcause, cause);
        EXPECT_EQ(ref.mepc, at);
        EXPECT_EQ(csr(cpu, "mcause"), ref.mcause);
        EXPECT_EQ(csr(cpu, "mepc"), ref.mepc);
        EXPECT_EQ(csr(cpu, "mtval"), ref.mtval);
        stepOne(ref);
    }

    // A watchpoint made by make (the processor's read or write watchpoint) on the word at word,
    // stopping the run times over: at each stop the reference steps until done(i) holds, the
    // state is the reference's, and the watchpoint has seen one more value, value(i).
    template <typename Ref, typename Done, typename Value>
    static void
    watchStops(Ref &ref, uint32_t word, int times, Done done, Value value,
               decltype(&opiProcessorWriteWatchpointNew) make = opiProcessorWriteWatchpointNew) {
        stored.clear();
        nlWatchpointP watch = make(cpu, false, word, word + 3, nullptr, recordStore);
        ASSERT_TRUE(watch);
        for (int i = 0; i < times; i++) {
            SCOPED_TRACE(testing::Message() << "watchpoint stop " << i);
            EXPECT_EQ(opRootModuleSimulate(root), cpu);
            ref.stepUntil([&] { return done(i); });
            expectState(ref);
            ASSERT_EQ(stored.size(), size_t(i + 1));
            EXPECT_EQ(stored.back(), value(i));
            opiWatchpointReset(watch);
        }
        opiWatchpointDelete(watch);
    }

    // A fault the platform sees, without the program's handler: the run stops at the faulting
    // instruction, counted, with the given reason and every register as it was before it; the
    // reference steps until faulted() holds, and does not run that instruction.
    template <typename Ref, typename Faulted>
    static void faultStop(Ref &ref, pcStopReason reason, Faulted faulted) {
        EXPECT_EQ(opRootModuleSimulate(root), cpu);
        EXPECT_EQ(stopReason(cpu), reason);
        while (!faulted() && !testing::Test::HasFatalFailure())
            ref.step();
        ref.icount++;
    }

    // Without stops the program runs to its end; the reference steps to exitPc.
    template <typename Ref> static void runToEnd(Ref &ref, uint32_t exitPc) {
        opRootModuleSimulate(root);
        while (ref.pc != exitPc && !testing::Test::HasFatalFailure())
            ref.step();
    }
};

} // namespace loopPlatform
