// Stops inside a block that goes on through branches into their short fall-throughs
// (programs/tracepath.S): the loop's head goes through a branch that is never taken to a branch
// whose taken side steps on, and the block made there holds the fall-through up to the branch back
// into a small inner loop, with a load and a store in it; the taken side rewrites the
// fall-through's first instruction once. On a platform built in this process with
// the whole engine and the built-in RISC-V model: instruction-count stops at every place of both
// paths (the taken side shows a register that the fall-through overwrites), address breakpoints
// on the fall-through's first instruction and after its store, a write watchpoint on a stored
// word, the rewritten instruction running as rewritten, and the fault of the misaligned load in
// the fall-through each show the state that a reference run of the same instructions gives at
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

using loopPlatform::stored;

constexpr uint32_t N = 60;          // table words (tracepath.S built with -DN=60)
constexpr uint32_t SMCAT = 40;      // where the fall-through's first instruction is rewritten
constexpr uint32_t FAULTAT = 56;    // the word that takes the load off alignment
constexpr uint32_t HEAD = 0x106c;   // lw t0,0(t1)
constexpr uint32_t BRANCH = 0x107c; // bnez t3,odd
constexpr uint32_t CONT = 0x1080;   // add a0,a0,t0: the fall-through's first instruction
constexpr uint32_t LOAD = 0x1088;   // lw a5,0(a5)
constexpr uint32_t AFTER_STORE = 0x1090;
constexpr uint32_t SPIN = 0x109c; // bnez t4,spin: the branch back that ends the path
constexpr uint32_t ODD = 0x10a0;  // the branch's target
constexpr uint32_t TABLE = 0x2000;

enum : unsigned { T0 = 5, T1, T2, S0, S1, A0, A1, A2, A3, A4, A5, A6, A7, S2, S3, S4, T3 = 28, T4 };

// tracepath.S, one instruction at a time, up to the misaligned load (which it reports in faulted
// and does not run).
struct Reference : loopPlatform::Reference<Reference> {
    bool faulted = false;
    bool patched = false;

    void step() {
        uint32_t next = pc + 4;
        // clang-format off
        switch (pc) {
        case 0x1000: x[A1] = TABLE; break;
        case 0x1004: x[A3] = N; break;
        case 0x1008: x[A2] = 0; break;
        case 0x100c: x[T0] = x[A2] & 15; break;
        case 0x1010: x[T0] <<= 2; break;
        case 0x1014: x[T1] = x[A2] >> 1; break;
        case 0x1018: x[T1] &= 1; break;
        case 0x101c: x[T0] |= x[T1]; break;
        case 0x1020: x[T1] = x[A2] << 2; break;
        case 0x1024: x[T1] += x[A1]; break;
        case 0x1028: memory[x[T1]] = x[T0]; break;
        case 0x102c: x[A2] += 1; break;
        case 0x1030: next = x[A2] != x[A3] ? 0x100c : next; break;
        case 0x1034: x[T0] = 2; break;
        case 0x1038: memory[x[A1] + 4 * FAULTAT] = x[T0]; break;
        case 0x103c: x[S3] = SMCAT; break;
        case 0x1040: x[S4] = 0x1000; break;
        case 0x1044: x[S4] += 0x80; break;
        case 0x1048: x[S2] = 0x554000; break;
        case 0x104c: x[S2] += 0x533; break;
        case 0x1050: x[T0] = 0x1000; break;
        case 0x1054: x[T0] += 0xb8; break;
        case 0x1058: break;
        case 0x105c: x[T1] = x[A1]; break;
        case 0x1060: x[A0] = 0; break;
        case 0x1064: x[A2] = 0; break;
        case 0x1068: x[T2] = 0; break;
        case HEAD: x[T0] = memory[x[T1]]; break;
        case 0x1070: next = int32_t(x[T1]) < 0 ? ODD : next; break;
        case 0x1074: x[A5] = x[T0] & 1; break;
        case 0x1078: x[T3] = 0 - x[A5]; break;
        case BRANCH: next = x[T3] ? ODD : next; break;
        case CONT: x[A0] = patched ? x[A0] ^ x[T0] : x[A0] + x[T0]; break;
        case 0x1084: x[A5] = x[A1] + x[T0]; break;
        case LOAD:
            if (x[A5] & 3) {
                faulted = true;
                return;
            }
            x[A5] = memory[x[A5]];
            break;
        case 0x108c: memory[x[T1] + 0x200] = x[A0]; break;
        case AFTER_STORE: x[T2] += x[A5]; break;
        case 0x1094: x[T4] = 3; break;
        case 0x1098: x[T4] -= 1; break;
        case SPIN: next = x[T4] ? 0x1098 : next; break;
        case ODD: x[S1] += x[A5]; break;
        case 0x10a4: x[A2] += 1; break;
        case 0x10a8: x[T1] += 4; break;
        case 0x10ac: next = x[A2] != x[S3] ? 0x10b4 : next; break;
        case 0x10b0:
            EXPECT_EQ(x[S4], CONT);
            EXPECT_EQ(x[S2], 0x00554533u); // xor a0,a0,t0
            patched = true;
            break;
        case 0x10b4: next = x[A2] != x[A3] ? HEAD : next; break;
        default: FAIL() << "reference ran off the program at 0x" << std::hex << pc; return;
        }
        // clang-format on
        pc = next;
        icount++;
    }
};

struct TracePathState : loopPlatform::LoopSuite<TracePathState> {
    static loopPlatform::Options options() { return {"tracepath"}; }
    static constexpr unsigned checked[] = {T0, T1, T2, S1, A0, A1, A2, A3,
                                           A4, A5, S2, S3, S4, T3, T4};
};

// One run of tracepath.S from stop to stop, up to the fault.
TEST_F(TracePathState, StopsInsideABlockThroughABranchShowTheExactState) {
    Reference ref;

    // Into the loop and through some runs of it in one go (the blocks run whole, with every
    // branch out of their middle), then instruction-count stops at every place of both paths,
    // and of many lengths.
    countStops(ref, {700, 20});
    // A block that starts at the loop's head and holds its branch, the fall-through and the
    // branch back that ends it.
    bool seenBlock = false;
    countStops(ref, loopPlatform::singleSteps(40, {2, 3, 5, 7, 11, 13, 17, 19, 23, 29, 6, 8, 1, 4}),
               [&] {
                   seenBlock =
                       seenBlock || loopPlatform::blockHolds(cpu, HEAD, HEAD, {BRANCH, CONT, SPIN});
               });
    if (!getenv("CORVANE_DBG_NO_BRANCH_TRACES") && !getenv("CORVANE_DBG_NO_BRANCH_SUPERBLOCKS")) {
        EXPECT_TRUE(seenBlock) << "no block holds the head's branch, its fall-through and the "
                                  "branch back that ends it";
    }
    ASSERT_LT(ref.x[A2], SMCAT - 10);

    // Address breakpoints on the fall-through's first instruction, after its store, and on the
    // branch's target in four runs of the loop in a row (the taken side follows the fall-through
    // at least once among them).
    breakpointStops(ref, CONT, 2);
    breakpointStops(ref, AFTER_STORE, 2);
    breakpointStops(ref, ODD, 4);
    ASSERT_LT(ref.x[A2], SMCAT - 6);

    // A write watchpoint on a word the fall-through stores stops just after the store; then
    // count stops go on from there.
    uint32_t next = ref.x[A2] + 1;
    while (ref.memory[TABLE + 4 * next] & 1)
        next++;
    ASSERT_LT(next, SMCAT - 2);
    uint32_t word = TABLE + 0x200 + 4 * next;
    watchStops(
        ref, word, 1, [&](int) { return ref.pc == AFTER_STORE && ref.x[T1] + 0x200 == word; },
        [&](int) { return ref.memory[word]; });
    countStops(ref, {1, 2, 3, 5, 7});

    // Past the store that rewrites the fall-through's first instruction: stops at every place
    // show the rewritten instruction's results.
    while (!ref.patched)
        countStops(ref, {3});
    countStops(ref, loopPlatform::singleSteps(30));
    countStops(ref, {13, 40});
    ASSERT_LT(ref.x[A2], FAULTAT);

    // On to the fault: without simulated exceptions the misaligned load in the fall-through stops
    // the run at the load, counted, with every register as it was before it.
    faultStop(ref, PC_SR_RD_ALIGN, [&] { return ref.faulted; });
    EXPECT_EQ(ref.x[A2], FAULTAT);
    EXPECT_EQ(ref.pc, LOAD);
    expectState(ref);
}

} // namespace
