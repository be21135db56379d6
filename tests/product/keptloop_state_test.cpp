// A loop whose store steps up by a constant, entered again and again, on a platform built in this
// process with the whole engine and the built-in RISC-V model, running programs/keptloop.S over
// RAM that ends at 1 MB. The bound below which the store's base register is served by its range
// entry stays from one entry into the loop to the next; each later pass starts somewhere else:
// below the range of the first pass (on a watched word, then in a page of translated code),
// inside it above the first pass, and past the end of memory. Every stop must show the state of
// a reference run of the same instructions one at a time, and the rewritten code must run.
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

constexpr uint32_t STARTS = 0x5000;
constexpr uint32_t PATCH = 0x3000;
constexpr uint32_t RAM_END = 0xfffff;
constexpr uint32_t PASS = 0x1020;
constexpr uint32_t HANDLER = 0x1058;
constexpr uint32_t EXIT_PC = 0x1054;
constexpr uint32_t starts[] = {0x48000, PATCH - 16, 0x48100, RAM_END + 1 - 32};
constexpr uint32_t STORE_FAULT = 7;
constexpr uint32_t ADDI_S3_0 = 0x00098993, ADDI_S3_1 = 0x00198993;

enum : unsigned { RA = 1, T0 = 5, T1, S1 = 9, A0, A1, A2, A7 = 17, S3 = 19, S6 = 22, S7, T3 = 28 };

// keptloop.S, one instruction at a time, with its traps.
struct Reference : loopPlatform::Reference<Reference> {

    Reference() {
        for (uint32_t i = 0; i < 16; i++)
            memory[PATCH + 4 * i] = ADDI_S3_0;
        for (uint32_t i = 0; i < 4; i++)
            memory[STARTS + 4 * i] = starts[i];
    }
    bool store(uint32_t a, uint32_t v) {
        if (a > RAM_END)
            return trapTo(HANDLER, STORE_FAULT, a);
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
        case 0x100c: x[S6] = STARTS; break;
        case 0x1010: x[S7] = 4; break;
        case 0x1014: x[S1] = 0; break;
        case 0x1018: x[T1] = 0x199000; break;
        case 0x101c: x[T1] = ADDI_S3_1; break;
        case PASS:   x[A1] = memory[x[S6]]; break;
        case 0x1024: x[A2] = 16; break;
        case 0x1028: trapped = store(x[A1], x[T1]); break;
        case 0x102c: x[A1] += 4; break;
        case 0x1030: x[A2] -= 1; break;
        case 0x1034: next = x[A2] != 0 ? 0x1028 : next; break;
        case 0x1038: x[S6] += 4; break;
        case 0x103c: x[S7] -= 1; break;
        case 0x1040: x[S3] = 0; break;
        case 0x1044: x[RA] = next; next = PATCH; break;
        case 0x1048: next = x[S7] != 0 ? PASS : next; break;
        case 0x104c: x[A0] = 0; break;
        case 0x1050: x[A7] = 93; break;
        case PATCH + 0x40: next = x[RA]; break;
        default:
            if (skipHandler(HANDLER, next))
                break;
            if (pc >= PATCH && pc < PATCH + 0x40) {
                x[S3] += memory[pc] >> 20;
                break;
            }
            FAIL() << "reference ran off the program at 0x" << std::hex << pc;
            return;
        }
        // clang-format on
        if (!trapped)
            pc = next;
        icount++;
    }
};

struct KeptLoopState : loopPlatform::LoopSuite<KeptLoopState> {
    // RAM only up to 1 MB; traps are taken by the program's handler.
    static loopPlatform::Options options() { return {"keptloop", true, RAM_END}; }
    static constexpr unsigned checked[] = {RA, T0, T1, S1, A0, A1, A2, A7, S3, S6, S7, T3};
};

TEST_F(KeptLoopState, PassesStartingBelowAboveAndPastTheFirstStopFaultAndChangeCodeExactly) {
    Reference ref;

    // A write watchpoint on the word of iteration 2 of the second pass, which starts below the
    // range that the first pass leaves the bound in: the run stops just after the store into
    // the word.
    uint32_t word = starts[1] + 4 * 2;
    watchStops(
        ref, word, 1, [&](int) { return ref.pc == 0x102c && ref.x[A1] == word; },
        [&](int) { return ADDI_S3_1; });

    // The rest of the second pass writes into the patch area, which runs as rewritten; the run
    // stops at the start of the third pass, which the range of the first covers.
    breakpointStops(ref, PASS, 1);
    ASSERT_EQ(ref.x[A1], starts[2]);
    EXPECT_EQ(reg(cpu, S3), 12u);

    // Count stops at every place of the third pass's body.
    countStops(ref, {2, 1, 2, 3, 4, 5, 6, 7, 9, 13});
    ASSERT_EQ(ref.x[S7], 2u) << "the stops left the third pass";

    // The fourth pass runs past the end of memory: each of its last eight stores traps after the
    // one before it.
    for (uint32_t i = 8; i < 16; i++) {
        SCOPED_TRACE(testing::Message() << "store fault of iteration " << i);
        trapStop(ref, HANDLER, STORE_FAULT, 0x1028);
        EXPECT_EQ(ref.mtval, starts[3] + 4 * i);
    }
    EXPECT_EQ(ref.x[S7], 1u);

    runToEnd(ref, EXIT_PC);
    expectRegs(ref);
    EXPECT_EQ(reg(cpu, S3), 12u);
    EXPECT_EQ(reg(cpu, S1), 8u);
}

} // namespace
