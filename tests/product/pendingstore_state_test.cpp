// Stops inside a loop (programs/pendingstore.S) whose block reads and writes a table through a
// memory window and, between those accesses, stores through another register that every other
// iteration points at the word the window reads next, on a platform built in this process with
// the whole engine and the built-in RISC-V model: instruction-count stops of every length, an
// address breakpoint after the store and a write watchpoint on a word the store changes each show
// the state that a reference run of the same instructions gives at that point.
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

constexpr uint32_t N = 40;           // iterations (pendingstore.S built with -DN=40)
constexpr uint32_t AFTER = 0x1030;   // add a0,a0,t0 just after the store through a2
constexpr uint32_t EXIT_PC = 0x105c; // ecall

enum : unsigned { T0 = 5, T1, S0 = 8, A0 = 10, A1, A2, A3, A4, A5, A6, A7 };

// pendingstore.S, one instruction at a time.
struct Reference : loopPlatform::Reference<Reference> {

    void step() {
        uint32_t next = pc + 4;
        // clang-format off
        switch (pc) {
        case 0x1000: x[A1] = 0x2000; break;
        case 0x1004: x[A3] = N; break;
        case 0x1008: x[T0] = 1; break;
        case 0x100c: x[T1] = 0; break;
        case 0x1010: x[A0] = 0; break;
        case 0x1014: x[A2] = x[A1] + x[T1]; break;
        case 0x1018: x[A4] = memory[x[A1]]; break;
        case 0x101c: x[A5] = memory[x[A1] + 4]; break;
        case 0x1020: x[A4] += x[T0]; break;
        case 0x1024: memory[x[A1]] = x[A4]; break;
        case 0x1028: x[T0] += 3; break;
        case 0x102c: memory[x[A2] + 4] = x[T0]; break;
        case 0x1030: x[A0] += x[T0]; break;
        case 0x1034: x[A6] = memory[x[A1] + 4]; break;
        case 0x1038: x[A0] += x[A5]; break;
        case 0x103c: x[A0] += x[A6]; break;
        case 0x1040: x[T1] ^= 0x400; break;
        case 0x1044: x[A1] += 4; break;
        case 0x1048: x[A3] -= 1; break;
        case 0x104c: next = x[A3] != 0 ? 0x1014 : next; break;
        case 0x1050: x[S0] = x[A0]; break;
        case 0x1054: x[A0] = 0; break;
        case 0x1058: x[A7] = 93; break;
        default: FAIL() << "reference ran off the program at 0x" << std::hex << pc; return;
        }
        // clang-format on
        pc = next;
        icount++;
    }
};

struct PendingStoreState : loopPlatform::LoopSuite<PendingStoreState> {
    static loopPlatform::Options options() { return {"pendingstore"}; }
    static constexpr unsigned checked[] = {T0, T1, A0, A1, A2, A3, A4, A5, A6};
};

// One run of pendingstore.S from stop to stop.
TEST_F(PendingStoreState, StopsAroundAStoreInsideAMemoryWindowShowTheExactState) {
    Reference ref;

    // Instruction-count stops of many lengths, at every place of the body (14 instructions).
    countStops(ref, {6, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 29, 1, 31, 40, 17, 19});
    ASSERT_GT(ref.x[A3], 8u);

    // Just after the store: the registers updated on both sides of it.
    breakpointStops(ref, AFTER, 3);

    // A write watchpoint on the first word ahead that the store through a2 reaches while a2 is
    // a1: it stops after that store (which the window reads straight after), then after the
    // window's own update of the word in the iteration after.
    ASSERT_EQ(ref.pc, AFTER + 4);
    uint32_t word = ref.x[A1] + (ref.x[T1] ? 8 : 12);
    const uint32_t after[] = {AFTER, 0x1028};
    watchStops(
        ref, word, 2,
        [&](int) {
            return (ref.last == 0x1024 && ref.x[A1] == word) ||
                   (ref.last == 0x102c && ref.x[A2] + 4 == word);
        },
        [&](int i) {
            EXPECT_EQ(ref.pc, after[i]);
            return ref.memory[word];
        });

    // Without stops the loop runs to its end.
    runToEnd(ref, EXIT_PC);
    EXPECT_EQ(reg(cpu, S0), ref.x[S0]);
    EXPECT_EQ(reg(cpu, A0), 0u);
    EXPECT_NE(ref.x[S0], 0u);
}

} // namespace
