// Stops inside a loop that keeps more registers across its back edge than the five every host
// loop has, on a platform built in this process with the
// whole engine and the built-in RISC-V model, running programs/pinloop.S over RAM that ends at
// 1 MB: count stops at every place of the body and after many iterations, the traps of a
// misaligned load and store inside the loop, an address breakpoint and a write watchpoint inside
// it, and a loop of as many registers that rewrites an instruction of its own block through its
// store, each with the state of a reference run of the same instructions.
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
using loopPlatform::stored;

constexpr uint32_t N = 40; // pointers (pinloop.S built with -DN=40)
constexpr uint32_t POINTERS = 0x2000;
constexpr uint32_t VALUES = 0x3000;
constexpr uint32_t RAM_END = 0xfffff;
constexpr uint32_t LOOP = 0x1030;
constexpr uint32_t XOR = 0x103c; // xor s0,s0,a2
constexpr uint32_t AFTER_SW = 0x104c;
constexpr uint32_t REWRITE = 0x1074;
constexpr uint32_t HANDLER = 0x10a8;
constexpr uint32_t EXIT_PC = 0x10a4;
constexpr uint32_t LOAD_MISALIGNED = 4, STORE_MISALIGNED = 6;

enum : unsigned { T0 = 5, T1, T2, S0, S1, A0, A1, A2, A3, A4, A5, A7 = 17 };
enum : unsigned { S2 = 18, S3, S4, S5, S6, S7, S8, T3 = 28, T4 };

uint32_t pointer(uint32_t i) { return i == 3 ? VALUES + 8 * i + 1 : VALUES + 8 * i; }

// pinloop.S, one instruction at a time, with its traps.
struct Reference : loopPlatform::Reference<Reference> {
    uint32_t patchImm = 1;

    Reference() {
        for (uint32_t i = 0; i < N; i++) {
            memory[POINTERS + 4 * i] = pointer(i);
            memory[VALUES + 8 * i] = 3 * i + 1;
        }
    }
    bool load(unsigned rd, uint32_t a) {
        if (a & 3)
            return trapTo(HANDLER, LOAD_MISALIGNED, a);
        x[rd] = memory[a];
        return false;
    }
    bool store(uint32_t a, uint32_t v) {
        if (a & 3)
            return trapTo(HANDLER, STORE_MISALIGNED, a);
        memory[a] = v;
        return false;
    }

    void step() {
        uint32_t next = pc + 4;
        bool trapped = false;
        // clang-format off
        switch (pc) {
        case 0x1000: x[T0] = 0x1000; break;
        case 0x1004: x[T0] = HANDLER; break;
        case 0x1008: break;
        case 0x100c: x[A1] = POINTERS; break;
        case 0x1010: x[A3] = N; break;
        case 0x1014: x[A0] = 0; break;
        case 0x1018: x[A2] = 0; break;
        case 0x101c: x[S1] = 0; break;
        case 0x1020: x[S0] = 5; break;
        case 0x1024: x[T0] = 1; break;
        case 0x1028: x[T1] = 3; break;
        case 0x102c: x[T2] = 0; break;
        case 0x1030: trapped = load(A5, x[A1]); break;
        case 0x1034: trapped = load(A4, x[A5]); break;
        case 0x1038: x[A0] += x[A4]; break;
        case 0x103c: x[S0] ^= x[A2]; break;
        case 0x1040: x[T0] += x[T1]; break;
        case 0x1044: x[T2] -= x[S0]; break;
        case 0x1048: trapped = store(x[A5] + 4, x[A0]); break;
        case 0x104c: x[A1] += 4; break;
        case 0x1050: x[A2] += 1; break;
        case 0x1054: next = x[A2] != x[A3] ? LOOP : next; break;
        case 0x1058: x[S2] = 0x1000; break;
        case 0x105c: x[S2] = 0x1090; break;
        case 0x1060: x[S3] = 0; break;
        case 0x1064: x[S4] = 5; break;
        case 0x1068: x[T1] = 0x100000; break;
        case 0x106c: x[S5] = 0; break;
        case 0x1070: x[S6] = 7; break;
        case 0x1074: x[T4] = 0x00098993 | patchImm << 20; break;
        case 0x1078: x[T4] += x[T1]; break;
        case 0x107c: x[S5] += x[S6]; break;
        case 0x1080: x[S6] ^= x[S4]; break;
        case 0x1084: x[S7] -= x[S5]; break;
        case 0x1088: x[S8] += 3; break;
        case 0x108c: patchImm = x[T4] >> 20; break;
        case 0x1090: x[S3] += patchImm; break;
        case 0x1094: x[S4] -= 1; break;
        case 0x1098: next = x[S4] != 0 ? REWRITE : next; break;
        case 0x109c: x[A0] = 0; break;
        case 0x10a0: x[A7] = 93; break;
        default:
            if (skipHandler(HANDLER, next))
                break;
            FAIL() << "reference ran off the program at 0x" << std::hex << pc;
            return;
        }
        // clang-format on
        if (!trapped)
            pc = next;
        icount++;
    }
};

struct PinLoopState : loopPlatform::LoopSuite<PinLoopState> {
    // RAM only up to 1 MB; traps are taken by the program's handler, not reported to the
    // platform.
    static loopPlatform::Options options() { return {"pinloop", true, RAM_END}; }
    static constexpr unsigned checked[] = {T0, T1, T2, S0, S1, A0, A1, A2, A3, A4,
                                           A5, S2, S3, S4, S5, S6, S7, S8, T3, T4};
};

TEST_F(PinLoopState, StopsInsideALoopOfManyRegistersShowTheExactState) {
    Reference ref;

    // Into the loop, then single steps through two whole iterations (every place of the body),
    // then on to the trapping load.
    countStops(ref, {14});
    ASSERT_EQ(ref.pc, 0x1038u);
    countStops(ref, {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 2, 7});
    ASSERT_EQ(ref.pc, 0x1034u);

    // The misaligned pointer: its load, then its store, trap inside the loop.
    trapStop(ref, HANDLER, LOAD_MISALIGNED, 0x1034);
    EXPECT_EQ(ref.x[A2], 3u);
    trapStop(ref, HANDLER, STORE_MISALIGNED, 0x1048);

    // An address breakpoint in the body, three iterations in a row.
    breakpointStops(ref, XOR, 3);

    // A write watchpoint on the sum stored in iteration 12 stops after that store.
    uint32_t sum12 = VALUES + 8 * 12 + 4;
    watchStops(
        ref, sum12, 1, [&](int) { return ref.pc == AFTER_SW && ref.x[A2] == 12; },
        [&](int) { return ref.x[A0]; });
    EXPECT_EQ(ref.memory[sum12], ref.x[A0]);

    // Count stops of many lengths from there, most after iterations run in the block's host
    // code, ending at every place of the body.
    countStops(ref, {13, 21, 11, 31, 21, 11, 41, 21, 11, 31});
    ASSERT_GE(ref.pc, LOOP);
    ASSERT_LE(ref.pc, 0x1054u);

    // The loop that rewrites its own code: a breakpoint at its start, then count stops that end
    // inside it, each iteration running the instruction its previous one wrote.
    breakpointStop(ref, REWRITE);
    countStops(ref, {5, 1, 1, 4, 9, 2, 11});
    ASSERT_GE(ref.pc, REWRITE);
    ASSERT_LE(ref.pc, 0x1098u);

    // Without stops the program runs to its end.
    runToEnd(ref, EXIT_PC);
    const unsigned last[] = {T0, T2, S0, S1, A1, A2, S3, S5, S6, S7, S8, T4};
    expectRegs(ref, last);
    EXPECT_EQ(reg(cpu, S1), 2u);
    EXPECT_EQ(reg(cpu, S3), 2u + 3 + 4 + 5 + 6);
}

} // namespace
