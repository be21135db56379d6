// Loops whose accesses step up by the same amount in every iteration, on a platform built in this
// process with the whole engine and the built-in RISC-V model, running programs/steploop.S over
// RAM that ends at 1 MB. Such a loop compares each access's base register with a bound that its
// entry works out from the access's range entry; the program runs each loop in passes, so that a
// later pass enters it with the entries filled, and the range ends inside that pass (at a
// watched word, at the end of memory, at a page of translated code). The access must still stop,
// fault or change code exactly where it would one iteration at a time: each stop shows the state
// of a reference run of the same instructions.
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

constexpr uint32_t N = 12; // iterations of the first loop (steploop.S built with -DN=12)
constexpr uint32_t LOADS = 0x4000;
constexpr uint32_t STARTS = 0x5000;
constexpr uint32_t PATCH = 0x3000;
constexpr uint32_t RAM_END = 0xfffff;
constexpr uint32_t HANDLER = 0x109c;
constexpr uint32_t EXIT_PC = 0x1098;
// Start addresses of the passes: three of the first loop, two of the second.
constexpr uint32_t starts[] = {0xff000, 0xff100, RAM_END + 1 - 4 * 8, PATCH - 0x100, PATCH - 32};
constexpr uint32_t STORE_FAULT = 7;
constexpr uint32_t ADDI_S3_0 = 0x00098993, ADDI_S3_1 = 0x00198993;

enum : unsigned { RA = 1, T0 = 5, T1, S1 = 9, A0, A1, A2, A3, A4, A7 = 17, S3 = 19, S5 = 21 };
enum : unsigned { S6 = 22, S7, T3 = 28 };

// steploop.S, one instruction at a time, with its traps.
struct Reference : loopPlatform::Reference<Reference> {

    Reference() {
        for (uint32_t i = 0; i < 2 * N; i++)
            memory[LOADS + 4 * i] = 5 * i + 3;
        for (uint32_t i = 0; i < 8; i++)
            memory[PATCH + 4 * i] = ADDI_S3_0;
        for (uint32_t i = 0; i < 5; i++)
            memory[STARTS + 4 * i] = starts[i];
    }
    bool store(uint32_t a, uint32_t v) {
        if (a > RAM_END)
            return trapTo(HANDLER, STORE_FAULT, a);
        memory[a] = v;
        return false;
    }
    // An instruction of the patch area: addi s3, s3, imm as it stands in memory.
    void patch() { x[S3] += memory[pc] >> 20; }

    void step() {
        uint32_t next = pc + 4;
        bool trapped = false;
        // clang-format off
        switch (pc) {
        case 0x1000: x[T0] = 0x1000; break;
        case 0x1004: x[T0] = HANDLER; break;
        case 0x1008: break;
        case 0x100c: x[S6] = STARTS; break;
        case 0x1010: x[S7] = 3; break;
        case 0x1014: x[A0] = 0; break;
        case 0x1018: x[S1] = 0; break;
        case 0x101c: x[S5] = 8; break;
        case 0x1020: x[A1] = memory[x[S6]]; break;
        case 0x1024: x[A3] = LOADS; break;
        case 0x1028: x[A2] = N; break;
        case 0x102c: x[A4] = memory[x[A3]]; break;
        case 0x1030: x[A0] += x[A4]; break;
        case 0x1034: trapped = store(x[A1], x[A0]); break;
        case 0x1038: x[A1] += 4; break;
        case 0x103c: x[A3] += x[S5]; break;
        case 0x1040: x[A2] -= 1; break;
        case 0x1044: next = x[A2] != 0 ? 0x102c : next; break;
        case 0x1048: x[S6] += 4; break;
        case 0x104c: x[S7] -= 1; break;
        case 0x1050: next = x[S7] != 0 ? 0x1020 : next; break;
        case 0x1054: x[RA] = next; next = PATCH; break;
        case 0x1058: x[T1] = 0x199000; break;
        case 0x105c: x[T1] = ADDI_S3_1; break;
        case 0x1060: x[S7] = 2; break;
        case 0x1064: x[A1] = memory[x[S6]]; break;
        case 0x1068: x[A2] = 16; break;
        case 0x106c: trapped = store(x[A1], x[T1]); break;
        case 0x1070: x[A1] += 4; break;
        case 0x1074: x[A2] -= 1; break;
        case 0x1078: next = x[A2] != 0 ? 0x106c : next; break;
        case 0x107c: x[S6] += 4; break;
        case 0x1080: x[S7] -= 1; break;
        case 0x1084: next = x[S7] != 0 ? 0x1064 : next; break;
        case 0x1088: x[S3] = 0; break;
        case 0x108c: x[RA] = next; next = PATCH; break;
        case 0x1090: x[A0] = 0; break;
        case 0x1094: x[A7] = 93; break;
        case PATCH + 0x20: next = x[RA]; break;
        default:
            if (skipHandler(HANDLER, next))
                break;
            if (pc >= PATCH && pc < PATCH + 0x20) {
                patch();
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

struct StepLoopState : loopPlatform::LoopSuite<StepLoopState> {
    // RAM only up to 1 MB; traps are taken by the program's handler.
    static loopPlatform::Options options() { return {"steploop", true, RAM_END}; }
    static constexpr unsigned checked[] = {RA, T0, T1, S1, A0, A1, A2, A3,
                                           A4, A7, S3, S5, S6, S7, T3};
};

// Instructions from the reference's state until it reaches pc.
uint32_t stepsTo(Reference ref, uint32_t pc) {
    uint32_t n = 0;
    do {
        ref.step();
        n++;
    } while (ref.pc != pc && n < 1000);
    return n;
}

TEST_F(StepLoopState, RangesEndingInsideTheLoopStopFaultAndChangeCodeExactly) {
    Reference ref;

    // A write watchpoint on the word of iteration 5 of the first loop's second pass: the first
    // pass fills the store's range entry, which ends before the word, and the second enters the
    // loop with its bound there; the run stops just after the store into the word.
    uint32_t word = starts[1] + 4 * 5;
    watchStops(
        ref, word, 1, [&](int) { return ref.pc == 0x1038 && ref.x[A1] == word; },
        [&](int) { return ref.memory[word]; });

    // Count stops at every place of the rest of the second pass's body.
    countStops(ref, {1, 2, 3, 4, 5, 6, 7, 9});
    ASSERT_EQ(ref.x[S7], 2u) << "the stops left the second pass";

    // The third pass runs from inside memory past its end: the store of iteration 8 traps, and
    // a count stop lands on the handler's first instruction; then one more instruction. Iterations
    // 9 to 11 store past the end of memory too: each store traps, after the load and the sum of
    // its iteration.
    for (uint32_t i = 8; i < N; i++) {
        SCOPED_TRACE(testing::Message() << "store fault of iteration " << i);
        countStops(ref, {stepsTo(ref, HANDLER), 1});
        EXPECT_EQ(ref.mtval, starts[2] + 4 * i);
        EXPECT_EQ(loopPlatform::csr(cpu, "mcause"), STORE_FAULT);
        EXPECT_EQ(loopPlatform::csr(cpu, "mepc"), 0x1034u);
        EXPECT_EQ(loopPlatform::csr(cpu, "mtval"), ref.mtval);
    }

    // The second loop's second pass stores on into the patch area, which ran before it; the patch
    // area then runs as the loop rewrote it.
    runToEnd(ref, EXIT_PC);
    expectRegs(ref);
    EXPECT_EQ(reg(cpu, S3), 8u);
    EXPECT_EQ(reg(cpu, S1), N - 8);
}

} // namespace
