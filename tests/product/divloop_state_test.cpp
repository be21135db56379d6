// A loop of one block that divides a register it keeps in a host register, on a platform built in
// this process with the whole engine and the built-in RISC-V model (RV32IM), running
// programs/divloop.S: the divisor of the first pass is 7, of the second zero, of the third -1.
// Count stops at every place of the body, a write watchpoint on a word the second pass stores and
// a breakpoint at the start of a pass must each show the state of a reference run of the same
// instructions one at a time, and the run must end with the reference's registers and table.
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

constexpr uint32_t DIVS = 0x5000, TABLE = 0x6000;
constexpr uint32_t PASS = 0x101c, EXIT_PC = 0x105c;
constexpr uint32_t divisors[] = {7, 0, 0xffffffff};

enum : unsigned { T0 = 5, A0 = 10, A1, A2, A7 = 17, S4 = 20, S5, S6, S7, S8, T3 = 28, T4 };

uint32_t remu(uint32_t a, uint32_t b) { return b ? a % b : a; }
uint32_t divs(uint32_t a, uint32_t b) {
    if (!b)
        return 0xffffffff;
    if (a == 0x80000000 && b == 0xffffffff)
        return a;
    return uint32_t(int32_t(a) / int32_t(b));
}

// divloop.S, one instruction at a time.
struct Reference : loopPlatform::Reference<Reference> {

    Reference() {
        for (uint32_t i = 0; i < 3; i++)
            memory[DIVS + 4 * i] = divisors[i];
    }

    void step() {
        uint32_t next = pc + 4;
        // clang-format off
        switch (pc) {
        case 0x1000: x[S6] = DIVS; break;
        case 0x1004: x[S7] = 3; break;
        case 0x1008: x[S8] = 0x12345000; break;
        case 0x100c: x[T4] = 0x41c65000; break;
        case 0x1010: x[T4] -= 403; break;
        case 0x1014: x[T3] = 1013; break;
        case 0x1018: x[A1] = TABLE; break;
        case PASS:   x[T0] = memory[x[S6]]; break;
        case 0x1020: x[A2] = 16; break;
        case 0x1024: x[S8] *= x[T4]; break;
        case 0x1028: x[S8] += x[T3]; break;
        case 0x102c: x[S5] = remu(x[S8], x[T0]); break;
        case 0x1030: x[S4] = divs(x[S8], x[T0]); break;
        case 0x1034: x[S5] += x[S4]; break;
        case 0x1038: memory[x[A1]] = x[S5]; break;
        case 0x103c: x[A1] += 4; break;
        case 0x1040: x[A2] -= 1; break;
        case 0x1044: next = x[A2] != 0 ? 0x1024 : next; break;
        case 0x1048: x[S6] += 4; break;
        case 0x104c: x[S7] -= 1; break;
        case 0x1050: next = x[S7] != 0 ? PASS : next; break;
        case 0x1054: x[A0] = 0; break;
        case 0x1058: x[A7] = 93; break;
        default:
            FAIL() << "reference ran off the program at 0x" << std::hex << pc;
            return;
        }
        // clang-format on
        pc = next;
        icount++;
    }
};

struct DivLoopState : loopPlatform::LoopSuite<DivLoopState> {
    static loopPlatform::Options options() { return {.program = "divloop", .variant = "RV32IM"}; }
    static constexpr unsigned checked[] = {T0, A0, A1, A2, A7, S4, S5, S6, S7, S8, T3, T4};
};

TEST_F(DivLoopState, StopsInEveryPassShowTheDividendAndResultsExactly) {
    Reference ref;

    // Into the loop of the first pass, then count stops at every place of its body.
    countStops(ref, {12, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 13, 17});
    ASSERT_EQ(ref.x[S7], 3u) << "the stops left the first pass";

    // A write watchpoint on the word of iteration 5 of the second pass, whose divisor is zero:
    // the run stops just after the store of that word.
    uint32_t word = TABLE + 4 * (16 + 5);
    watchStops(
        ref, word, 1, [&](int) { return ref.pc == 0x103c && ref.x[A1] == word; },
        [&](int) { return ref.memory[word]; });
    EXPECT_EQ(ref.x[T0], 0u);

    // Count stops in the rest of the second pass, then to the start of the third.
    countStops(ref, {1, 2, 3, 4, 5, 9, 13});
    breakpointStops(ref, PASS, 1);
    ASSERT_EQ(ref.x[T0], 0xffffffffu);
    countStops(ref, {3, 1, 2, 3, 4, 5, 6, 7, 8, 9, 11});

    runToEnd(ref, EXIT_PC);
    expectRegs(ref);
    for (uint32_t i = 0; i < 48; i++) {
        uint32_t value = 0;
        ASSERT_TRUE(opProcessorRead(cpu, TABLE + 4 * i, &value, 4, 1, true, NL_HOSTENDIAN_TARGET));
        EXPECT_EQ(value, ref.memory[TABLE + 4 * i]) << "table word " << i;
    }
}

} // namespace
