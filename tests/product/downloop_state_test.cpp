// A loop whose store and load step down by a constant, entered again and again, on a platform
// built in this process with the whole engine and the built-in RISC-V model, running
// programs/downloop.S over RAM that ends at 1 MB, made of two memories that meet inside the first
// pass. The bound above which each access's base register is served by its range entry is worked
// out where the entry serves the base, and stays from one entry into the loop to the next. The
// first pass crosses from one memory into the other (its accesses at the lowest base of the upper
// memory go straight to it, the next ones find the lower memory); the later passes start below
// the first (on a watched word, then in a page of translated code), above it, and just above
// address 0, from which the base wraps to the top of the address space. Every stop must show the
// state of a reference run of the same instructions one at a time, the rewritten code must run,
// and memory must hold what the reference stored.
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

constexpr uint32_t STARTS = 0x5000;
constexpr uint32_t PATCH = 0x3000;
constexpr uint32_t RAM_END = 0xfffff;
constexpr uint32_t SPLIT = 0x48020;
constexpr uint32_t PASS = 0x1024;
constexpr uint32_t STORE_PC = 0x102c, LOAD_PC = 0x1030;
constexpr uint32_t HANDLER = 0x1064;
constexpr uint32_t EXIT_PC = 0x1060;
constexpr uint32_t starts[] = {0x4803c, PATCH + 0x2c, 0x4813c, 0x1c};
constexpr uint32_t LOAD_FAULT = 5, STORE_FAULT = 7;
constexpr uint32_t ADDI_S3_0 = 0x00098993, ADDI_S3_1 = 0x00198993, RET = 0x00008067;

enum : unsigned {
    RA = 1,
    T0 = 5,
    T1,
    S1 = 9,
    A0,
    A1,
    A2,
    A7 = 17,
    S3 = 19,
    S4,
    S6 = 22,
    S7,
    T3 = 28,
    T4
};

// downloop.S, one instruction at a time, with its traps.
struct Reference : loopPlatform::Reference<Reference> {

    Reference() {
        for (uint32_t i = 0; i < 16; i++)
            memory[PATCH + 4 * i] = ADDI_S3_0;
        memory[PATCH + 0x40] = RET;
        for (uint32_t i = 0; i < 4; i++)
            memory[STARTS + 4 * i] = starts[i];
    }
    bool fault(uint32_t a, uint32_t cause) {
        if (a <= RAM_END)
            return false;
        return trapTo(HANDLER, cause, a);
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
        case 0x1020: x[S4] = 0; break;
        case PASS:   x[A1] = memory[x[S6]]; break;
        case 0x1028: x[A2] = 16; break;
        case STORE_PC:
            trapped = fault(x[A1], STORE_FAULT);
            if (!trapped)
                memory[x[A1]] = x[T1];
            break;
        case LOAD_PC:
            trapped = fault(x[A1] + 4, LOAD_FAULT);
            if (!trapped)
                x[T4] = memory[x[A1] + 4];
            break;
        case 0x1034: x[S4] += x[T4]; break;
        case 0x1038: x[A1] -= 4; break;
        case 0x103c: x[A2] -= 1; break;
        case 0x1040: next = x[A2] != 0 ? STORE_PC : next; break;
        case 0x1044: x[S6] += 4; break;
        case 0x1048: x[S7] -= 1; break;
        case 0x104c: x[S3] = 0; break;
        case 0x1050: x[RA] = next; next = PATCH; break;
        case 0x1054: next = x[S7] != 0 ? PASS : next; break;
        case 0x1058: x[A0] = 0; break;
        case 0x105c: x[A7] = 93; break;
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

struct DownLoopState : loopPlatform::LoopSuite<DownLoopState> {
    // RAM only up to 1 MB, in two memories split inside the first pass; traps are taken by the
    // program's handler.
    static loopPlatform::Options options() { return {"downloop", true, RAM_END, SPLIT}; }
    static constexpr unsigned checked[] = {RA, T0, T1, S1, A0, A1, A2, A7, S3, S4, S6, S7, T3, T4};
};

TEST_F(DownLoopState, PassesAcrossTwoMemoriesBelowAboveAndThroughAddressZeroStopAndFaultExactly) {
    Reference ref;
    // The lowest words, which the last pass reads, hold what the platform put there.
    for (uint32_t a = 0; a < 0x40; a += 4) {
        uint32_t v = 0;
        ASSERT_TRUE(opProcessorRead(cpu, a, &v, 4, 1, false, NL_HOSTENDIAN_TARGET));
        ref.memory[a] = v;
    }

    // A write watchpoint on the word of iteration 2 of the second pass, which starts below the
    // range of the first: the run stops just after the store into the word.
    uint32_t word = starts[1] - 4 * 2;
    watchStops(
        ref, word, 1, [&](int) { return ref.pc == LOAD_PC && ref.x[A1] == word; },
        [&](int) { return ADDI_S3_1; });

    // The rest of the second pass writes into the patch area, which runs as rewritten; the run
    // stops at the start of the third pass, above the first.
    breakpointStops(ref, PASS, 1);
    ASSERT_EQ(ref.x[A1], starts[2]);
    EXPECT_EQ(reg(cpu, S3), 12u);

    // Count stops at every place of the third pass's body.
    countStops(ref, {2, 1, 2, 3, 4, 5, 6, 7, 9, 13});
    ASSERT_EQ(ref.x[S7], 2u) << "the stops left the third pass";

    // The fourth pass steps below address 0: from the first wrapped base on each store traps,
    // and from the second on each load after it too (the first reads address 0).
    for (uint32_t i = 8; i < 16; i++) {
        SCOPED_TRACE(testing::Message() << "faults of iteration " << i);
        trapStop(ref, HANDLER, STORE_FAULT, STORE_PC);
        EXPECT_EQ(ref.mtval, starts[3] - 4 * i);
        if (i == 8)
            continue;
        trapStop(ref, HANDLER, LOAD_FAULT, LOAD_PC);
        EXPECT_EQ(ref.mtval, starts[3] - 4 * i + 4);
    }
    EXPECT_EQ(ref.x[S7], 1u);

    runToEnd(ref, EXIT_PC);
    expectRegs(ref);
    EXPECT_EQ(reg(cpu, S3), 12u);
    EXPECT_EQ(reg(cpu, S1), 15u);
    for (const auto &[address, value] : ref.memory) {
        uint32_t v = 0;
        EXPECT_TRUE(opProcessorRead(cpu, address, &v, 4, 1, false, NL_HOSTENDIAN_TARGET));
        EXPECT_EQ(v, value) << "at 0x" << std::hex << address;
    }
}

} // namespace
