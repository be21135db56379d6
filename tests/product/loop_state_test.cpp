// Stops inside loops whose blocks loop in their own host code and keep guest registers in host
// registers, on a platform built in this process with the whole engine and the built-in RISC-V
// model, running programs/loop.S: instruction-count stops of every length, an address breakpoint
// and a write watchpoint inside the loops each show the state that a reference run of the same
// instructions gives at that point, also in a loop that touches no memory and keeps a register it
// writes before reading it.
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

constexpr uint32_t N = 40;            // table words (loop.S built with -DN=40)
constexpr uint32_t BODY = 0x1040;     // addi a1,a1,4 in the summing loop
constexpr uint32_t OUT = 0x3000;      // the running sum's word
constexpr uint32_t MIX = 0x1060;      // add t1,t1,s0 in the loop without memory
constexpr uint32_t BYTES = 0x3100;    // the bytes loop's first byte
constexpr uint32_t AFTER_SB = 0x107c; // addi a1,a1,1 after the byte store
constexpr uint32_t EXIT_PC = 0x1090;  // ecall

enum : unsigned { T0 = 5, T1 = 6, T2 = 7, S0 = 8, A0 = 10, A1, A2, A3, A4, A5, A7 = 17 };

// loop.S, one instruction at a time.
struct Reference : loopPlatform::Reference<Reference> {
    std::map<uint32_t, uint8_t> bytes;

    void step() {
        uint32_t next = pc + 4;
        // clang-format off
        switch (pc) {
        case 0x1000: x[A1] = 0x2000; break;
        case 0x1004: x[A3] = N; break;
        case 0x1008: x[T0] = 1; break;
        case 0x100c: x[T2] = 0; break;
        case 0x1010: x[T1] = x[A1]; break;
        case 0x1014: memory[x[T1]] = x[T0]; break;
        case 0x1018: x[T0] += 3; break;
        case 0x101c: x[T1] += 4; break;
        case 0x1020: x[T2] += 1; break;
        case 0x1024: next = x[T2] != x[A3] ? 0x1014 : next; break;
        case 0x1028: x[A0] = 0; break;
        case 0x102c: x[A2] = 0; break;
        case 0x1030: x[A5] = 0x3000; break;
        case 0x1034: x[A4] = memory[x[A1]]; break;
        case 0x1038: x[A0] += x[A4]; break;
        case 0x103c: memory[x[A5]] = x[A0]; break;
        case 0x1040: x[A1] += 4; break;
        case 0x1044: x[A2] += 1; break;
        case 0x1048: next = x[A2] != x[A3] ? 0x1034 : next; break;
        case 0x104c: x[S0] = x[A0]; break;
        case 0x1050: x[T1] = 7; break;
        case 0x1054: x[T2] = N; break;
        case 0x1058: x[T0] = x[S0] >> 3; break;
        case 0x105c: x[S0] ^= x[T0]; break;
        case 0x1060: x[T1] += x[S0]; break;
        case 0x1064: x[T2] -= 1; break;
        case 0x1068: next = x[T2] != 0 ? 0x1058 : next; break;
        case 0x106c: x[A1] = 0x3000; break;
        case 0x1070: x[A1] += 0x100; break;
        case 0x1074: x[T2] = N; break;
        case 0x1078: bytes[x[A1]] = uint8_t(x[T1]); break;
        case 0x107c: x[A1] += 1; break;
        case 0x1080: x[T2] -= 1; break;
        case 0x1084: next = x[T2] != 0 ? 0x1078 : next; break;
        case 0x1088: x[A0] = 0; break;
        case 0x108c: x[A7] = 93; break;
        default: FAIL() << "reference ran off the program at 0x" << std::hex << pc; return;
        }
        // clang-format on
        pc = next;
        icount++;
    }
};

struct LoopState : loopPlatform::LoopSuite<LoopState> {
    static loopPlatform::Options options() { return {"loop"}; }
    static constexpr unsigned checked[] = {T0, T1, T2, S0, A0, A1, A2, A3, A4, A5};
};

// One run of loop.S from stop to stop.
TEST_F(LoopState, StopsInsideLoopsShowTheExactState) {
    Reference ref;

    // Instruction-count stops of many lengths: short ones end a loop's block before its back
    // edge, longer ones after some iterations in the block's host code, at every place of the
    // loop bodies.
    countStops(
        ref, {1, 2, 3, 4, 5, 6, 7, 11, 13, 17, 23, 29, 1, 31, 37, 8, 9, 10, 19, 12, 14, 16, 41, 3});
    // The stops above end inside the summing loop, short of the breakpoint's instruction.
    ASSERT_GE(ref.pc, 0x1034u);
    ASSERT_LT(ref.pc, BODY);
    ASSERT_LT(ref.x[A2], N - 6);

    // An address breakpoint inside the loop stops before its instruction in each iteration; the
    // run goes on past it by one counted instruction with the breakpoint cleared.
    breakpointStops(ref, BODY, 3);

    // A write watchpoint on the running sum stops after each store, which wrote the sum so far.
    watchStops(
        ref, OUT, 2, [&](int) { return ref.pc == BODY; },
        [&](int) {
            EXPECT_EQ(ref.memory[OUT], ref.x[A0]);
            return ref.x[A0];
        });

    // The loop without memory: a breakpoint in it, then count stops of many lengths from there.
    breakpointStop(ref, MIX);
    countStops(ref, {1, 2, 3, 4, 5, 7, 11, 13, 6, 17});
    ASSERT_GE(ref.pc, 0x1058u);
    ASSERT_LE(ref.pc, 0x1068u);

    // The bytes loop keeps the register whose low byte it stores in a host register: a write
    // watchpoint on one byte sees that byte stored, then count stops of many lengths.
    stored.clear();
    nlWatchpointP byte = opiProcessorWriteWatchpointNew(cpu, false, BYTES + 5, BYTES + 5, nullptr,
                                                        loopPlatform::recordStore);
    ASSERT_TRUE(byte);
    EXPECT_EQ(opRootModuleSimulate(root), cpu);
    ref.stepUntil([&] { return ref.pc == AFTER_SB && ref.x[A1] == BYTES + 5; });
    expectState(ref);
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored.back(), ref.x[T1] & 0xff);
    EXPECT_EQ(ref.bytes[BYTES + 5], ref.x[T1] & 0xff);
    opiWatchpointDelete(byte);
    countStops(ref, {1, 2, 3, 5, 7, 4, 11, 6, 13});
    ASSERT_GE(ref.pc, 0x1078u);
    ASSERT_LE(ref.pc, 0x1084u);

    // Without stops the program runs to its end.
    runToEnd(ref, EXIT_PC);
    EXPECT_EQ(reg(cpu, S0), ref.x[S0]);
    EXPECT_EQ(reg(cpu, T1), ref.x[T1]);
    EXPECT_EQ(reg(cpu, T2), 0u);
    EXPECT_EQ(reg(cpu, A1), BYTES + N);
}

} // namespace
