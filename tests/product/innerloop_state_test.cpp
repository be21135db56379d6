// Stops inside a loop that the code before it runs straight into (programs/innerloop.S): the block
// that starts before the loop goes round it from an instruction after its own start, in its own
// host code. On a platform built in this process with the whole engine and the built-in RISC-V
// model: instruction-count stops of every length, before the loop and at every place of it, an
// address breakpoint on the loop's first instruction and a write watchpoint in the loop each show
// the state that a reference run of the same instructions gives at that point.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "common/test_support.h"
#include "core/pc_core.h"
#include "dict/dict.h"
#include "memory/watchpoint.h"
#include "session/debug_control.h"
#include "session/debug_watch.h"
#include "session/runtime_control.h"

#include "loop_platform.h"

namespace {

using loopPlatform::reg;

constexpr uint32_t N = 40;           // table words (innerloop.S built with -DN=40)
constexpr uint32_t START = 0x1000;   // the block that runs into the loop starts here
constexpr uint32_t LOOP = 0x1018;    // sw t0,0(a1): the loop's first instruction
constexpr uint32_t BACK = 0x1030;    // bne a2,a3,loop
constexpr uint32_t OUT = 0x3000;     // the running sum's word
constexpr uint32_t EXIT_PC = 0x1040; // ecall

enum : unsigned { T0 = 5, S0 = 8, A0 = 10, A1, A2, A3, A4, A5, A7 = 17 };

// innerloop.S, one instruction at a time.
struct Reference : loopPlatform::Reference<Reference> {

    void step() {
        uint32_t next = pc + 4;
        // clang-format off
        switch (pc) {
        case 0x1000: x[A1] = 0x2000; break;
        case 0x1004: x[A3] = N; break;
        case 0x1008: x[T0] = 1; break;
        case 0x100c: x[A2] = 0; break;
        case 0x1010: x[A0] = 0; break;
        case 0x1014: x[A5] = 0x3000; break;
        case 0x1018: memory[x[A1]] = x[T0]; break;
        case 0x101c: x[A0] += x[T0]; break;
        case 0x1020: memory[x[A5]] = x[A0]; break;
        case 0x1024: x[T0] += 3; break;
        case 0x1028: x[A1] += 4; break;
        case 0x102c: x[A2] += 1; break;
        case 0x1030: next = x[A2] != x[A3] ? LOOP : next; break;
        case 0x1034: x[S0] = x[A0]; break;
        case 0x1038: x[A0] = 0; break;
        case 0x103c: x[A7] = 93; break;
        default: FAIL() << "reference ran off the program at 0x" << std::hex << pc; return;
        }
        // clang-format on
        pc = next;
        icount++;
    }
};

struct InnerLoopState : loopPlatform::LoopSuite<InnerLoopState> {
    static loopPlatform::Options options() { return {"innerloop"}; }
    static constexpr unsigned checked[] = {T0, A0, A1, A2, A3, A5};
};

// One run of innerloop.S from stop to stop.
TEST_F(InnerLoopState, StopsInALoopThatCodeRunsIntoShowTheExactState) {
    Reference ref;

    // Instruction-count stops of many lengths: inside the code before the loop, then at every
    // place of the loop.
    bool seenBlock = false;
    countStops(ref, {1, 2, 3, 5, 7, 1, 2, 3, 4, 5, 6, 7, 8, 9, 11, 13, 17, 23, 29, 1, 31, 10, 19},
               [&] {
                   // A block that starts before the loop holds the loop's back edge.
                   seenBlock = seenBlock || loopPlatform::blockHolds(cpu, START, LOOP - 4,
                                                                      {LOOP, BACK});
               });
    EXPECT_TRUE(seenBlock) << "no block that starts before the loop holds its back edge";
    ASSERT_LT(ref.x[A2], N - 8);

    // An address breakpoint on the loop's first instruction stops before it in each iteration;
    // the run goes on past it by one counted instruction with the breakpoint cleared.
    breakpointStops(ref, LOOP, 3);

    // A write watchpoint on the running sum stops after each store, which wrote the sum so far.
    watchStops(
        ref, OUT, 2, [&](int) { return ref.pc == 0x1024; }, [&](int) { return ref.x[A0]; });

    // Without stops the loop runs to its end: the sum of 3i + 1 for i < N.
    runToEnd(ref, EXIT_PC);
    EXPECT_EQ(ref.x[S0], 3 * N * (N - 1) / 2 + N);
    EXPECT_EQ(reg(cpu, S0), ref.x[S0]);
}

} // namespace
