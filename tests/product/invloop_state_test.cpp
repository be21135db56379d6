// A loop that reads a word whose address two registers the loop never writes make, entered again
// and again, on a platform built in this process with the whole engine and the built-in RISC-V
// model, running programs/invloop.S over two memories that end at 1 MB. The range entry of the
// read is checked once at each entry into the loop; each pass reads somewhere else, or the same
// word rewritten: in the first memory, in the second, past the end of memory (every read traps),
// under a read watchpoint set between two entries. Every stop must show the state of a reference
// run of the same instructions one at a time.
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

constexpr uint32_t TABLE = 0x5000;
constexpr uint32_t DATA = 0x6000;
constexpr uint32_t RAM_END = 0xfffff;
constexpr uint32_t SPLIT = 0x80000;
constexpr uint32_t PASS = 0x1018;
constexpr uint32_t LOAD = 0x1030;
constexpr uint32_t STORE = 0x1040;
constexpr uint32_t HANDLER = 0x105c;
constexpr uint32_t EXIT_PC = 0x1058;
constexpr uint32_t pairs[] = {DATA,     0, DATA - 0x40, 0x40,         0x90000, uint32_t(-0x10),
                              0x100000, 8, DATA + 4,    uint32_t(-4), 0x4ff0,  0x1014};
constexpr uint32_t LOAD_FAULT = 5, STORE_FAULT = 7;

enum : unsigned { T0 = 5, S0 = 8, S1, A0, A2 = 12, A3, A4, A5, A7 = 17, S2, S6 = 22, S7, T3 = 28 };

// invloop.S, one instruction at a time, with its traps.
struct Reference : loopPlatform::Reference<Reference> {

    Reference() {
        for (uint32_t i = 0; i < std::size(pairs); i++)
            memory[TABLE + 4 * i] = pairs[i];
        memory[DATA] = 3;
        memory[DATA + 4] = 5;
    }
    bool trap(uint32_t a, uint32_t cause) {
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
        case 0x100c: x[S6] = TABLE; break;
        case 0x1010: x[S7] = 6; break;
        case 0x1014: x[S1] = 0; break;
        case PASS:   x[S0] = memory[x[S6]]; break;
        case 0x101c: x[A5] = memory[x[S6] + 4]; break;
        case 0x1020: x[A4] = 6; break;
        case 0x1024: x[S2] = 0; break;
        case 0x1028: x[A4] -= 1; break;
        case 0x102c: x[A2] = x[S0] + x[A5]; break;
        case LOAD:   if (!(trapped = trap(x[A2], LOAD_FAULT))) x[A3] = memory[x[A2]]; break;
        case 0x1034: x[S2] += x[A3]; break;
        case 0x1038: next = x[A4] != 0 ? 0x1028 : next; break;
        case 0x103c: x[S2] += 1; break;
        case STORE:  if (!(trapped = trap(x[A2], STORE_FAULT))) memory[x[A2]] = x[S2]; break;
        case 0x1044: x[S6] += 8; break;
        case 0x1048: x[S7] -= 1; break;
        case 0x104c: next = x[S7] != 0 ? PASS : next; break;
        case 0x1050: x[A0] = 0; break;
        case 0x1054: x[A7] = 93; break;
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

struct InvariantLoopState : loopPlatform::LoopSuite<InvariantLoopState> {
    // Two memories, the second from 0x80000 up to 1 MB; traps are taken by the program's handler.
    static loopPlatform::Options options() { return {"invloop", true, RAM_END, SPLIT}; }
    static constexpr unsigned checked[] = {T0, S0, S1, A0, A2, A3, A4, A5, A7, S2, S6, S7, T3};
};

TEST_F(InvariantLoopState, PassesReadingMovedRewrittenFaultingAndWatchedWordsStopExactly) {
    Reference ref;

    // Count stops at every place of the first pass's loop (ten instructions lead to it), then
    // across iterations.
    countStops(ref, {11, 1, 1, 1, 1, 1, 2, 3, 4, 6, 7});
    ASSERT_EQ(ref.x[S7], 6u) << "the stops left the first pass";

    // The second pass reads the word the first rewrote, from another pair of registers; the
    // third reads a word of the second memory, below the first pass's word in its loop's view.
    breakpointStops(ref, PASS, 2);
    EXPECT_EQ(ref.memory[DATA], (3u * 6 + 1) * 6 + 1);
    EXPECT_EQ(reg(cpu, S2), ref.memory[DATA]);
    countStops(ref, {4, 1, 1, 1, 5});
    ASSERT_EQ(ref.x[A2], 0x8fff0u);

    // The fourth pass reads past the end of memory: every load traps, then the store.
    for (unsigned i = 0; i < 6; i++) {
        SCOPED_TRACE(testing::Message() << "load fault of iteration " << i);
        trapStop(ref, HANDLER, LOAD_FAULT, LOAD);
        EXPECT_EQ(ref.mtval, 0x100008u);
    }
    trapStop(ref, HANDLER, STORE_FAULT, STORE);
    EXPECT_EQ(ref.mtval, 0x100008u);

    // Between the fourth and the fifth entry, a read watchpoint on the word at DATA: the fifth
    // pass stops just after its first read.
    breakpointStops(ref, PASS, 1);
    ASSERT_EQ(ref.x[S7], 2u);
    watchStops(
        ref, DATA, 1, [&](int) { return ref.pc == LOAD + 4; },
        [&](int) { return ref.memory[DATA]; }, opiProcessorReadWatchpointNew);
    countStops(ref, {1, 2, 3, 5});

    runToEnd(ref, EXIT_PC);
    expectRegs(ref);
    EXPECT_EQ(reg(cpu, S1), 7u);
    EXPECT_EQ(reg(cpu, S2), 5u * 6 + 1);
}

} // namespace
