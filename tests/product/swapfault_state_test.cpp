// Stops in a block that is no loop (programs/swapfault.S) whose store through one register stands
// between a store and a load through a memory window on another, as a partition loop's swap
// compiles, on a platform built in this process with the whole engine and the built-in RISC-V
// model: instruction-count stops of every length, faults of that store past the RAM's end (which
// the platform sees: with the program's handler the block would open no window), an address
// breakpoint just after it and a write watchpoint on a word it changes each show the state that a
// reference run of the same instructions gives there.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "common/test_support.h"
#include "session/debug_control.h"
#include "session/debug_watch.h"
#include "session/runtime_control.h"

#include "loop_platform.h"

namespace {

using loopPlatform::reg;

constexpr uint32_t N = 40; // swapfault.S built with -DN=40
constexpr uint32_t RAM_END = 0x3fff;
// The RAM is two memories from here: the store through a2 steps down from one into the other in
// the third step after the faults, so that its range entry misses there and its out-of-line path
// calls out and comes back to the block.
constexpr uint32_t SPLIT = 0x3ff8;
constexpr uint32_t SWAP = 0x1040;
constexpr uint32_t STORE = 0x1048; // sw t1,0(a2)
constexpr uint32_t AFTER = 0x104c;
constexpr uint32_t EXIT_PC = 0x1080;
constexpr uint32_t HANDLER = 0x1084; // the program's handler, which this platform leaves unused
constexpr uint32_t SCRATCH = 0x2800; // where a faulting store goes once the test has seen it (a
                                     // page of its own, apart from the one the store steps into)

enum : unsigned { T0 = 5, T1, T2, S0, S1, A0, A1, A2, A3, A4, A5, A7 = 17, S2, T3 = 28, T4 };

// swapfault.S, one instruction at a time. A store through a2 past the RAM's end counts, stays
// where it is and leaves what the test does at its fault: a trap counted in s1, and a2 pointing at
// a scratch word, so that the store is made there next.
struct Reference : loopPlatform::Reference<Reference> {
    unsigned faults = 0;
    uint32_t faultAddress = 0;

    Reference() {
        for (uint32_t i = 0; i <= N; i++)
            memory[0x2000 + 4 * i] = 1 + 17 * i;
    }
    void step() {
        uint32_t next = pc + 4;
        // clang-format off
        switch (pc) {
        case 0x1000: x[T0] = 0x1000; break;
        case 0x1004: x[T0] = HANDLER; break;
        case 0x1008: break;
        case 0x100c: x[A1] = 0x2000; break;
        case 0x1010: x[S0] = 0x4000; break;
        case 0x1014: x[S0] -= 128; break;
        case 0x1018: x[A5] = N; break;
        case 0x101c: x[A3] = N; break;
        case 0x1020: x[T1] = 7; break;
        case 0x1024: x[A4] = 3; break;
        case 0x1028: x[T3] = 0; break;
        case 0x102c: x[A0] = 0; break;
        case 0x1030: x[S2] = 0x1000; break;
        case 0x1034: x[S2] = SWAP; break;
        case 0x1038: x[T2] = x[A5] << 2; break;
        case 0x103c: x[A2] = x[S0] + x[T2]; break;
        case SWAP:   memory[x[A1]] = x[A4]; break;
        case 0x1044: x[A5] -= 1; break;
        case STORE:
            if (x[A2] > RAM_END - 3) {
                faults++;
                faultAddress = x[A2];
                x[S1]++;
                x[A2] = SCRATCH;
                next = pc;
            } else {
                memory[x[A2]] = x[T1];
            }
            break;
        case AFTER:  x[T2] = x[A5] << 2; break;
        case 0x1050: x[A1] += 4; break;
        case 0x1054: x[T3] += 1; break;
        case 0x1058: x[T1] = memory[x[A1]]; break;
        case 0x105c: x[A2] = x[S0] + x[T2]; break;
        case 0x1060: x[A0] += x[T1]; break;
        case 0x1064: x[A4] += 5; break;
        case 0x1068: x[A3] -= 1; break;
        case 0x106c: next = x[A3] == 0 ? 0x1074 : next; break;
        case 0x1070: next = x[S2]; break;
        case 0x1074: x[S0] = x[A0]; break;
        case 0x1078: x[A0] = 0; break;
        case 0x107c: x[A7] = 93; break;
        default: FAIL() << "reference ran off the program at 0x" << std::hex << pc; return;
        }
        // clang-format on
        pc = next;
        icount++;
    }
};

struct SwapFaultState : loopPlatform::LoopSuite<SwapFaultState> {
    static loopPlatform::Options options() { return {"swapfault", false, RAM_END, SPLIT}; }
    static constexpr unsigned checked[] = {T1, T2, S0, S1, A0, A1, A2, A3, A4, A5, S2, T3, T4};

    // A fault of the store through a2: the processor stopped at the store, counted; the test does
    // what the reference does there, and the state is the reference's after the same fault.
    static void resolveFault(Reference &ref) {
        unsigned faults = ref.faults;
        while (ref.faults == faults && !testing::Test::HasFatalFailure())
            ref.step();
        EXPECT_EQ(loopPlatform::stopReason(cpu), PC_SR_WR_PRIV);
        EXPECT_EQ(opProcessorPC(cpu), STORE);
        EXPECT_EQ(reg(cpu, A2), ref.faultAddress);
        loopPlatform::setReg(cpu, S1, reg(cpu, S1) + 1);
        loopPlatform::setReg(cpu, A2, SCRATCH);
        expectState(ref);
    }

    // Instruction-count stops of the given lengths; faults on the way stop the run first and are
    // resolved as the reference does.
    static void countStops(Reference &ref, std::initializer_list<unsigned> steps) {
        LoopSuite::countStops(
            ref, steps, [] {}, [&] { resolveFault(ref); });
    }
};

// One run of swapfault.S from stop to stop.
TEST_F(SwapFaultState, StopsAroundAStoreBetweenTheAccessesOfAMemoryWindowShowTheExactState) {
    Reference ref;

    // Into the block, then single steps through a step whose store faults (every place of the
    // block), then stops of other lengths.
    countStops(ref, {16});
    ASSERT_EQ(ref.pc, SWAP);
    countStops(ref, {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 3, 7, 13, 5, 12});
    ASSERT_GE(ref.x[S1], 3u);

    // The stores of the next steps fault, up to the last that does.
    while (ref.faults < 9) {
        EXPECT_EQ(opRootModuleSimulate(root), cpu);
        resolveFault(ref);
        ASSERT_FALSE(testing::Test::HasFatalFailure());
    }
    EXPECT_EQ(ref.faultAddress, 0x4000u);
    EXPECT_EQ(ref.x[S1], ref.faults);

    // To the end of that step, then whole steps as one block each, the third from one memory
    // to the other.
    countStops(ref, {11, 13, 13, 13});
    ASSERT_EQ(ref.pc, SWAP);
    ASSERT_EQ(ref.x[A2], SPLIT - 8);

    // Just after the store, three steps in a row.
    breakpointStops(ref, AFTER, 3);

    // A write watchpoint on the word the store through a2 reaches two steps on: it stops just
    // after that store.
    uint32_t word = 0x3f80 + 4 * (ref.x[A5] - 1);
    watchStops(
        ref, word, 1, [&](int) { return ref.pc == AFTER && ref.x[A2] == word; },
        [&](int) { return ref.memory[word]; });

    // Without stops the steps run to their end.
    runToEnd(ref, EXIT_PC);
    EXPECT_EQ(reg(cpu, S0), ref.x[S0]);
    EXPECT_EQ(reg(cpu, S1), 9u);
    EXPECT_NE(ref.x[S0], 0u);
}

} // namespace
