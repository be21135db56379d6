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

using loopPlatform::recordStore;
using loopPlatform::reg;
using loopPlatform::stored;

const std::string program = std::string(ZLK_PRODUCT_PROGRAMS) + "/divloop.elf";
constexpr uint32_t DIVS = 0x5000, TABLE = 0x6000;
constexpr uint32_t PASS = 0x101c, EXIT_PC = 0x105c;
constexpr uint32_t divisors[] = {7, 0, 0xffffffff};

enum : unsigned { T0 = 5, A0 = 10, A1, A2, A7 = 17, S4 = 20, S5, S6, S7, S8, T3 = 28, T4 };
const unsigned checked[] = {T0, A0, A1, A2, A7, S4, S5, S6, S7, S8, T3, T4};

uint32_t remu(uint32_t a, uint32_t b) { return b ? a % b : a; }
uint32_t divs(uint32_t a, uint32_t b) {
    if (!b)
        return 0xffffffff;
    if (a == 0x80000000 && b == 0xffffffff)
        return a;
    return uint32_t(int32_t(a) / int32_t(b));
}

// divloop.S, one instruction at a time.
struct Reference {
    uint32_t pc = 0x1000;
    uint32_t x[32] = {};
    std::map<uint32_t, uint32_t> memory;
    uint64_t icount = 0;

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
    void run(uint64_t n) {
        for (uint64_t i = 0; i < n; i++)
            step();
    }
};

void expectState(nlProcessorP cpu, const Reference &ref) {
    loopPlatform::expectState(cpu, ref, checked);
}

struct DivLoopState : ::testing::Test {
    static nlModuleP root;
    static nlProcessorP cpu;

    static void SetUpTestSuite() {
        loopPlatform::build(program, root, cpu, nullptr, false, 0xffffffff, 0, "RV32IM");
    }
    static void TearDownTestSuite() { opSessionTerminate(); }
};
nlModuleP DivLoopState::root;
nlProcessorP DivLoopState::cpu;

TEST_F(DivLoopState, StopsInEveryPassShowTheDividendAndResultsExactly) {
    Reference ref;

    // Into the loop of the first pass, then count stops at every place of its body.
    loopPlatform::countStops(root, cpu, ref, {12, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 13, 17},
                             checked);
    ASSERT_EQ(ref.x[S7], 3u) << "the stops left the first pass";

    // A write watchpoint on the word of iteration 5 of the second pass, whose divisor is zero:
    // the run stops just after the store of that word.
    stored.clear();
    uint32_t word = TABLE + 4 * (16 + 5);
    nlWatchpointP write =
        opiProcessorWriteWatchpointNew(cpu, false, word, word + 3, nullptr, recordStore);
    ASSERT_TRUE(write);
    EXPECT_EQ(opRootModuleSimulate(root), cpu);
    do {
        ref.step();
    } while (ref.pc != 0x103c || ref.x[A1] != word);
    expectState(cpu, ref);
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored.back(), ref.memory[word]);
    EXPECT_EQ(ref.x[T0], 0u);
    opiWatchpointDelete(write);

    // Count stops in the rest of the second pass, then to the start of the third.
    loopPlatform::countStops(root, cpu, ref, {1, 2, 3, 4, 5, 9, 13}, checked);
    loopPlatform::breakpointStops(root, cpu, ref, PASS, 1, checked);
    ASSERT_EQ(ref.x[T0], 0xffffffffu);
    loopPlatform::countStops(root, cpu, ref, {3, 1, 2, 3, 4, 5, 6, 7, 8, 9, 11}, checked);

    opRootModuleSimulate(root);
    while (ref.pc != EXIT_PC)
        ref.step();
    for (unsigned r : checked)
        EXPECT_EQ(reg(cpu, r), ref.x[r]) << loopPlatform::names[r];
    for (uint32_t i = 0; i < 48; i++) {
        uint32_t value = 0;
        ASSERT_TRUE(opProcessorRead(cpu, TABLE + 4 * i, &value, 4, 1, true, NL_HOSTENDIAN_TARGET));
        EXPECT_EQ(value, ref.memory[TABLE + 4 * i]) << "table word " << i;
    }
}

} // namespace
