// Stops inside blocks that go on through a bounds check into an interpreter's table jump
// (programs/dispatch.S): each handler's block holds the check and the jump after it, and two
// handlers end at a forward branch whose fall-through makes no such jump (one jumps back, one runs
// too long), so that their blocks end at the branch. On a platform built in this process with the
// whole engine and the built-in RISC-V model (RV32IMC): instruction-count stops of every length,
// address breakpoints on the table jump and on the load before it, and a write watchpoint on a
// handler's store each show the state that a reference run of the same instructions gives at
// that point.
#include <gtest/gtest.h>

#include <cstdlib>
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

constexpr uint32_t N = 200;          // steps (dispatch.S built with -DN=200)
constexpr uint32_t CHECK = 0x1050;   // bgeu s1,s3,done: the bounds check
constexpr uint32_t LOAD = 0x105c;    // lw t1,0(t1): the table load
constexpr uint32_t JUMP = 0x1060;    // jr t1: the table jump
constexpr uint32_t OP0 = 0x1064;     // the handlers
constexpr uint32_t OP1 = 0x106c;
constexpr uint32_t OP2 = 0x1074;
constexpr uint32_t OP3 = 0x1090;
constexpr uint32_t AFTER_STORE = 0x1070; // j next, after op1's store
constexpr uint32_t TABLE = 0x3000;
constexpr uint32_t OUT = 0x4000;
constexpr uint32_t EXIT_PC = 0x10d8; // ecall

enum : unsigned { T0 = 5, T1, T2, S0, S1, A0, A1, A2, A3, A4, A5, A6, A7, S2, S3, T3 = 28 };

// dispatch.S, one instruction at a time.
struct Reference : loopPlatform::Reference<Reference> {
    void step() {
        uint32_t next = pc + 4;
        // clang-format off
        switch (pc) {
        case 0x1000: x[S2] = TABLE; break;
        case 0x1004: x[A5] = OUT; break;
        case 0x1008: x[S3] = N; break;
        case 0x100c: x[S1] = 0; break;
        case 0x1010: x[A0] = 0; break;
        case 0x1014: x[T0] = 1; break;
        case 0x1018: case 0x1024: case 0x1030: case 0x103c: x[T1] = pc; break;
        case 0x101c: x[T1] = OP0; break;
        case 0x1028: x[T1] = OP1; break;
        case 0x1034: x[T1] = OP2; break;
        case 0x1040: x[T1] = OP3; break;
        case 0x1020: memory[TABLE] = x[T1]; break;
        case 0x102c: memory[TABLE + 4] = x[T1]; break;
        case 0x1038: memory[TABLE + 8] = x[T1]; break;
        case 0x1044: memory[TABLE + 12] = x[T1]; break;
        case 0x1048: x[S1] += 1; break;
        case 0x104c: x[T2] = x[S1] & 3; break;
        case 0x1050: next = x[S1] >= x[S3] ? 0x10c8 : next; break;
        case 0x1054: x[T1] = x[T2] << 2; break;
        case 0x1058: x[T1] += x[S2]; break;
        case 0x105c: x[T1] = memory[x[T1]]; break;
        case 0x1060: next = x[T1]; break;
        case 0x1064: x[A0] += x[T0]; break;
        case 0x106c: memory[OUT] = x[A0]; break;
        case 0x1074: x[T0] += 3; break;
        case 0x1078: x[A2] += 1; break;
        case 0x107c: x[T3] = x[A2] & 1; break;
        case 0x1080: next = x[T3] ? 0x108c : next; break;
        case 0x1084: x[A3] += 1; break;
        case 0x1090: case 0x1094: x[A4] += 1; break;
        case 0x1098: x[T3] = x[S1] & 4; break;
        case 0x109c: next = x[T3] ? next : 0x10c4; break;
        case 0x10a0: case 0x10a4: case 0x10a8: case 0x10ac: case 0x10b0: case 0x10b4: case 0x10b8:
        case 0x10bc: case 0x10c0: x[A6] += 1; break;
        case 0x1068: case 0x1070: case 0x1088: case 0x108c: case 0x10c4: next = 0x1048; break;
        case 0x10c8: x[S0] = x[A0] + x[A4]; break;
        case 0x10cc: x[S0] += x[A6]; break;
        case 0x10d0: x[A0] = 0; break;
        case 0x10d4: x[A7] = 93; break;
        default: FAIL() << "reference ran off the program at 0x" << std::hex << pc; return;
        }
        // clang-format on
        pc = next;
        icount++;
    }
};

struct DispatchState : loopPlatform::LoopSuite<DispatchState> {
    static loopPlatform::Options options() {
        loopPlatform::Options o{"dispatch"};
        o.variant = "RV32IMC"; // a jump's target needs no alignment check of its own
        return o;
    }
    static constexpr unsigned checked[] = {T0, T1, T2, S1, A0, A2, A3, A4, A6, T3};
};

// One run of dispatch.S from stop to stop.
TEST_F(DispatchState, StopsInBlocksThatGoOnIntoTheTableJumpShowTheExactState) {
    Reference ref;

    // Through some steps in one go (the blocks run whole), then instruction-count stops of many
    // lengths, at every place of the handlers and the dispatch.
    countStops(ref, {60, 7});
    bool tails = false, long_ = false;
    countStops(ref, loopPlatform::singleSteps(30, {2, 3, 5, 7, 11, 13, 17, 19, 23, 29, 6, 8, 1, 4}),
               [&] {
                   tails = tails || loopPlatform::blockHolds(cpu, OP0, OP0, {CHECK, JUMP});
                   long_ = long_ || loopPlatform::blockHolds(cpu, OP2, OP2, {0x1084}) ||
                           loopPlatform::blockHolds(cpu, OP3, OP3, {0x10a0});
               });
    if (getenv("CORVANE_DBG_NO_DISPATCH_TAILS")) {
        EXPECT_FALSE(tails) << "a handler's block holds the table jump with the switch set";
    } else {
        EXPECT_TRUE(tails) << "no handler's block holds the bounds check and the table jump";
    }
    EXPECT_FALSE(long_) << "a block holds a fall-through that makes no table jump";
    ASSERT_LT(ref.x[S1], N - 80);

    // Address breakpoints on the load before the table jump and on the jump: the blocks that
    // would go on into them end at the bounds check.
    breakpointStops(ref, LOAD, 3);
    countStops(ref, {3});
    breakpointStops(ref, JUMP, 3);
    countStops(ref, {1, 2, 3, 5, 7, 11});

    // A write watchpoint on the word op1 stores stops just after each store.
    watchStops(
        ref, OUT, 2, [&](int) { return ref.pc == AFTER_STORE; }, [&](int) { return ref.x[A0]; });
    countStops(ref, {1, 2, 3, 5, 7});
    ASSERT_LT(ref.x[S1], N - 20);

    // Without stops the run goes on to its end.
    runToEnd(ref, EXIT_PC);
    EXPECT_EQ(ref.x[S1], N);
    EXPECT_EQ(reg(cpu, S0), ref.x[S0]);
}

} // namespace
