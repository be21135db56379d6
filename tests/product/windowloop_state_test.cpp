// Stops inside a loop whose accesses share one base register (programs/windowloop.S), so that its
// block reads and writes them through one memory window and loops in its own host code, on a
// platform built in this process with the whole engine and the built-in RISC-V model:
// instruction-count stops of every length, an address breakpoint and a write watchpoint in the
// body each show the state that a reference run of the same instructions gives at that point.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "common/test_support.h"
#include "memory/watchpoint.h"
#include "session/debug_control.h"
#include "session/debug_watch.h"
#include "session/runtime_control.h"

#include "loop_platform.h"

namespace {

using loopPlatform::reg;

constexpr uint32_t N = 40;           // iterations (windowloop.S built with -DN=40)
constexpr uint32_t SUM = 0x1020;     // add a0,a0,a4 between the window's accesses
constexpr uint32_t EXIT_PC = 0x1048; // ecall

enum : unsigned { T0 = 5, S0 = 8, A0 = 10, A1, A2, A3, A4, A5, A7 = 17 };

// windowloop.S, one instruction at a time.
struct Reference : loopPlatform::Reference<Reference> {

    void step() {
        uint32_t next = pc + 4;
        // clang-format off
        switch (pc) {
        case 0x1000: x[A1] = 0x2000; break;
        case 0x1004: x[A3] = N; break;
        case 0x1008: x[T0] = 1; break;
        case 0x100c: x[A0] = 0; break;
        case 0x1010: x[A4] = memory[x[A1]]; break;
        case 0x1014: x[A4] += x[T0]; break;
        case 0x1018: memory[x[A1]] = x[A4]; break;
        case 0x101c: x[A5] = memory[x[A1] + 4]; break;
        case 0x1020: x[A0] += x[A4]; break;
        case 0x1024: x[A5] += x[A0]; break;
        case 0x1028: memory[x[A1] + 4] = x[A5]; break;
        case 0x102c: x[T0] += 3; break;
        case 0x1030: x[A1] += 4; break;
        case 0x1034: x[A3] -= 1; break;
        case 0x1038: next = x[A3] != 0 ? 0x1010 : next; break;
        case 0x103c: x[S0] = x[A0]; break;
        case 0x1040: x[A0] = 0; break;
        case 0x1044: x[A7] = 93; break;
        default: FAIL() << "reference ran off the program at 0x" << std::hex << pc; return;
        }
        // clang-format on
        pc = next;
        icount++;
    }
};

struct WindowLoopState : loopPlatform::LoopSuite<WindowLoopState> {
    static loopPlatform::Options options() { return {"windowloop"}; }
    static constexpr unsigned checked[] = {T0, A0, A1, A3, A4, A5};
};

// One run of windowloop.S from stop to stop.
TEST_F(WindowLoopState, StopsInsideALoopThroughAMemoryWindowShowTheExactState) {
    Reference ref;

    // Instruction-count stops of many lengths, at every place of the body.
    countStops(ref, {5, 1, 2, 3, 4, 5, 6, 7, 8, 9, 11, 13, 17, 23, 29, 1, 31, 37, 10, 19, 12});
    ASSERT_GT(ref.x[A3], 6u);

    // An address breakpoint between the window's accesses stops before its instruction in each
    // iteration; the run goes on past it by one counted instruction with the breakpoint cleared.
    breakpointStops(ref, SUM, 3);

    // A write watchpoint on a word the loop has yet to reach stops after the store of the
    // running sum into it, then after the store of its own update.
    uint32_t word = ref.x[A1] + 8;
    // Just after the store to 4(a1), then just after the store to 0(a1).
    const uint32_t after[] = {0x102c, 0x101c}, offset[] = {4, 0};
    watchStops(
        ref, word, 2, [&](int i) { return ref.pc == after[i] && ref.x[A1] + offset[i] == word; },
        [&](int) { return ref.memory[word]; });

    // Without stops the loop runs to its end.
    runToEnd(ref, EXIT_PC);
    EXPECT_EQ(reg(cpu, S0), ref.x[S0]);
    EXPECT_NE(ref.x[S0], 0u);
}

} // namespace
