// Stops inside a word fill that runs the check-free copy of its body (programs/copystore.S, its
// loop run again and again over the same words), on a platform built in this process with the
// whole engine and the built-in RISC-V model: a write watchpoint set on one of the words once the
// copy has run stops after each store into it, and instruction-count stops of many lengths land
// inside the copy's runs, each with the state that a reference run gives at that point.
#include <gtest/gtest.h>

#include "common/test_support.h"
#include "memory/watchpoint.h"
#include "session/debug_control.h"
#include "session/debug_watch.h"
#include "session/runtime_control.h"

#include "loop_platform.h"

namespace {

using loopPlatform::reg;

constexpr uint32_t PASSES = 200; // copystore.S built with -DPASSES=200
constexpr uint32_t W = 16;
constexpr uint32_t WORDS = 0x2000;
constexpr uint32_t WATCHED = WORDS + 4 * 5;
constexpr uint32_t AFTER_STORE = 0x1014;
constexpr uint32_t EXIT_PC = 0x1030;

enum : unsigned { T0 = 5, S0 = 8, A0 = 10, A1 = 11, A5 = 15, A7 = 17 };

struct Reference : loopPlatform::Reference<Reference> {
    void step() {
        uint32_t next = pc + 4;
        // clang-format off
        switch (pc) {
        case 0x1000: x[S0] = PASSES; break;
        case 0x1004: x[A1] = WORDS; break;
        case 0x1008: x[A5] = x[A1] + 4 * W; break;
        case 0x100c: x[T0] = x[S0]; break;
        case 0x1010: memory[x[A1]] = x[T0]; break;
        case 0x1014: x[T0] += 1; break;
        case 0x1018: x[A1] += 4; break;
        case 0x101c: next = x[A1] != x[A5] ? 0x1010 : next; break;
        case 0x1020: x[S0] -= 1; break;
        case 0x1024: next = x[S0] != 0 ? 0x1004 : next; break;
        case 0x1028: x[A0] = 0; break;
        case 0x102c: x[A7] = 93; break;
        default: FAIL() << "reference ran off the program at 0x" << std::hex << pc; return;
        }
        // clang-format on
        pc = next;
        icount++;
    }
};

struct CopyStoreState : loopPlatform::LoopSuite<CopyStoreState> {
    static loopPlatform::Options options() { return {"copystore"}; }
    static constexpr unsigned checked[] = {T0, S0, A1, A5};
};

TEST_F(CopyStoreState, WatchpointAndCountStopsInsideTheCopy) {
    Reference ref;
    // Some forty passes, so that later runs of the loop enter the copy.
    countStops(ref, {3001});
    ASSERT_GT(ref.x[S0], PASSES - 50);
    ASSERT_LT(ref.x[S0], PASSES - 40);

    // Each store into the watched word stops just after it, with the value it stored.
    watchStops(
        ref, WATCHED, 3,
        [&](int) { return ref.pc == AFTER_STORE && ref.x[A1] == WATCHED; },
        [&](int) { return ref.memory[WATCHED]; });

    // Count stops of many lengths, then some passes run whole, then more count stops.
    countStops(ref, {1, 2, 3, 4, 5, 7, 11, 13, 17, 23, 29, 31, 37, 64, 65, 67, 1});
    countStops(ref, {2000, 3, 5, 7, 11, 13, 41});

    runToEnd(ref, EXIT_PC);
    EXPECT_EQ(reg(cpu, S0), 0u);
    EXPECT_EQ(reg(cpu, T0), 1u + W);
    EXPECT_EQ(reg(cpu, A1), WORDS + 4 * W);
}

} // namespace
