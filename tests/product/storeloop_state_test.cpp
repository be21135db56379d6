// Stops inside a loop of two blocks that stores (programs/storeloop.S): a branch out of the loop's
// middle ends its first block, which holds the store, and the back edge is in the second; the
// block that goes on through the branches loops in its own host code with the store inside. On a
// platform built in this process with the whole engine and the built-in RISC-V model, over RAM
// that ends at 1 MB: instruction-count stops at every place of the loop, address breakpoints
// after the store and after the branch inside the loop, a write watchpoint on a stored word, and
// the fault of the store that goes past the end of memory each show the state that a reference
// run of the same instructions gives at that point.
#include <gtest/gtest.h>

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

using loopPlatform::stored;

constexpr uint32_t N = 60;        // source words (storeloop.S built with -DN=60)
constexpr uint32_t DSTWORDS = 50; // destination words before the end of memory (storeloop.S)
constexpr uint32_t LIMIT = 100;
constexpr uint32_t RAM_END = 0xfffff;
constexpr uint32_t DST = RAM_END + 1 - 4 * DSTWORDS;
constexpr uint32_t LOOP = 0x1040;       // lw t0,0(a1)
constexpr uint32_t OUT_BRANCH = 0x1044; // bltu t0,a6,out
constexpr uint32_t STORE = 0x1048;      // sw t0,0(a4)
constexpr uint32_t AFTER_STORE = 0x104c;
constexpr uint32_t AFTER_SKIP = 0x1058; // after the branch inside the loop
constexpr uint32_t BACK = 0x1068;       // bnez a3,loop

enum : unsigned { T0 = 5, T1, T2, S0, A0 = 10, A1, A2, A3, A4, A5, A6 };

// storeloop.S, one instruction at a time, up to the store past the end of memory (which it
// reports in faulted and does not run).
struct Reference : loopPlatform::Reference<Reference> {
    bool faulted = false;

    void step() {
        uint32_t next = pc + 4;
        // clang-format off
        switch (pc) {
        case 0x1000: x[A1] = 0x2000; break;
        case 0x1004: x[A3] = N; break;
        case 0x1008: x[A2] = 0; break;
        case 0x100c: x[T0] = x[A2] << 1; break;
        case 0x1010: x[T0] += x[A2]; break;
        case 0x1014: x[T0] += LIMIT; break;
        case 0x1018: x[T1] = x[A2] << 2; break;
        case 0x101c: x[T1] += x[A1]; break;
        case 0x1020: memory[x[T1]] = x[T0]; break;
        case 0x1024: x[A2] += 1; break;
        case 0x1028: next = x[A2] != x[A3] ? 0x100c : next; break;
        case 0x102c: x[A6] = LIMIT; break;
        case 0x1030: x[A4] = 0x100000; break;
        case 0x1034: x[A4] -= 4 * DSTWORDS; break;
        case 0x1038: x[A0] = 0; break;
        case 0x103c: x[T2] = 0; break;
        case LOOP: x[T0] = memory[x[A1]]; break;
        case OUT_BRANCH: next = x[T0] < x[A6] ? 0x106c : next; break;
        case STORE:
            if (x[A4] > RAM_END) {
                faulted = true;
                return;
            }
            memory[x[A4]] = x[T0];
            break;
        case 0x104c: x[A1] += 4; break;
        case 0x1050: x[T1] = x[T0] & 1; break;
        case 0x1054: next = x[T1] == 0 ? 0x1060 : next; break;
        case 0x1058: x[A0] += x[T0]; break;
        case 0x105c: x[T2] += 1; break;
        case 0x1060: x[A4] += 4; break;
        case 0x1064: x[A3] -= 1; break;
        case BACK: next = x[A3] != 0 ? LOOP : next; break;
        default: FAIL() << "reference ran off the program at 0x" << std::hex << pc; return;
        }
        // clang-format on
        pc = next;
        icount++;
    }
};

struct StoringBranchLoopState : loopPlatform::LoopSuite<StoringBranchLoopState> {
    static loopPlatform::Options options() { return {"storeloop", false, RAM_END}; }
    static constexpr unsigned checked[] = {T0, T1, T2, A0, A1, A2, A3, A4, A6};
};

// One run of storeloop.S from stop to stop, up to the store past the end of memory.
TEST_F(StoringBranchLoopState, StopsInsideALoopOfTwoBlocksThatStoresShowTheExactState) {
    Reference ref;

    // Into the loop, then instruction-count stops at every place of both paths through it, and
    // of many lengths.
    countStops(ref, {300, 188, 20});
    ASSERT_EQ(ref.pc, LOOP);
    // A block of the loop that holds its branch out, its store and its back edge.
    bool seenBlock = false;
    countStops(ref, loopPlatform::singleSteps(26, {2, 3, 5, 7, 11, 13, 17, 19, 23, 29, 6, 8, 1, 4}),
               [&] {
                   seenBlock = seenBlock ||
                               loopPlatform::blockHolds(cpu, LOOP, BACK, {OUT_BRANCH, STORE, BACK});
               });
    EXPECT_TRUE(seenBlock) << "no block holds the loop's branch out, its store and its back edge";
    ASSERT_LT(ref.x[A4], DST + 4 * 30);

    // Address breakpoints after the store and after the branch inside the loop.
    breakpointStops(ref, AFTER_STORE, 3);
    breakpointStops(ref, AFTER_SKIP, 2);
    ASSERT_LT(ref.x[A4], DST + 4 * 36);

    // A write watchpoint on a word of the destination stops just after the store into it, which
    // wrote the word the loop loaded; then count stops go on from there.
    uint32_t word = DST + 4 * 40;
    watchStops(
        ref, word, 1, [&](int) { return ref.pc == AFTER_STORE && ref.x[A4] == word; },
        [&](int) { return ref.memory[word]; });
    countStops(ref, {1, 2, 3, 5, 7});

    // On to the fault: the store past the end of memory (where nothing may be written) stops the
    // run at the store, counted, with every register as it was before it.
    faultStop(ref, PC_SR_WR_PRIV, [&] { return ref.faulted; });
    EXPECT_EQ(ref.x[A4], RAM_END + 1);
    expectState(ref);
}

} // namespace
