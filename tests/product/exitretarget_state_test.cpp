// A block's exit from its middle whose target is rewritten while the block stays
// (programs/exitretarget.S): the loop's block goes through a forward branch into its short
// fall-through, and the branch's taken side leaves it for a block that the loop rewrites once.
// On a platform built in this process with the whole engine and the built-in RISC-V model:
// instruction-count stops at every place of both paths, before and after the rewrite, show the
// state that a reference run of the same instructions gives at that point, the rewritten
// instruction running as rewritten; the loop's block is the same one throughout.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "common/test_support.h"
#include "core/pc_core.h"
#include "dict/dict.h"
#include "memory/watchpoint.h"
#include "session/debug_control.h"
#include "session/debug_watch.h"
#include "session/runtime_control.h"

#include "loop_platform.h"

namespace {

constexpr uint32_t N = 48;          // loop runs (exitretarget.S built with -DN=48)
constexpr uint32_t SMCAT = 20;      // where odd's first instruction is rewritten
constexpr uint32_t HEAD = 0x1024;   // andi t0,a2,1
constexpr uint32_t BRANCH = 0x1028; // bnez t0,odd: the exit from the block's middle
constexpr uint32_t STEP = 0x1034;
constexpr uint32_t END = 0x1040;
constexpr uint32_t ODD = 0x1048; // addi s1,s1,1, rewritten into addi s1,s1,16
constexpr uint32_t PATCH = 0x1054;

enum : unsigned { T0 = 5, S0 = 8, S1, A2 = 12, A3, S2 = 18, S3, S4 };

// exitretarget.S, one instruction at a time, up to its exit call.
struct Reference : loopPlatform::Reference<Reference> {
    bool patched = false;

    void step() {
        uint32_t next = pc + 4;
        // clang-format off
        switch (pc) {
        case 0x1000: x[A2] = 0; break;
        case 0x1004: x[A3] = N; break;
        case 0x1008: x[S0] = 0; break;
        case 0x100c: x[S1] = 0; break;
        case 0x1010: x[S3] = SMCAT; break;
        case 0x1014: x[S4] = 0x1000; break;
        case 0x1018: x[S4] += 0x48; break;
        case 0x101c: x[S2] = 0x1048000; break;
        case 0x1020: x[S2] += 0x493; break;
        case HEAD: x[T0] = x[A2] & 1; break;
        case BRANCH: next = x[T0] ? ODD : next; break;
        case 0x102c: x[S0] += 3; break;
        case 0x1030: x[S0] += x[A2]; break;
        case STEP: x[A2] += 1; break;
        case 0x1038: next = x[A2] == x[S3] ? PATCH : next; break;
        case 0x103c: next = x[A2] != x[A3] ? HEAD : next; break;
        case ODD: x[S1] += patched ? 16 : 1; break;
        case 0x104c: x[S1] += x[A2]; break;
        case 0x1050: next = STEP; break;
        case PATCH:
            EXPECT_EQ(x[S4], ODD);
            EXPECT_EQ(x[S2], 0x01048493u); // addi s1,s1,16
            patched = true;
            break;
        case 0x1058: next = HEAD; break;
        default: FAIL() << "reference ran off the program at 0x" << std::hex << pc; return;
        }
        // clang-format on
        pc = next;
        icount++;
    }
};

struct ExitRetargetState : loopPlatform::LoopSuite<ExitRetargetState> {
    static loopPlatform::Options options() { return {"exitretarget"}; }
    static constexpr unsigned checked[] = {T0, S0, S1, A2, A3, S2, S3, S4};
};

// The block that starts at the loop's head and holds the branch out of its middle and the
// fall-through after it; none when there is no such block.
amBlock *loopBlock(nlProcessorP cpu) {
    amDict *dict = pcGetCurrentDict(opiProcessorData(cpu));
    amBlock *block = amGetCodeBlockForSimLowAddressNoDS(dict, HEAD);
    if (!block)
        return nullptr;
    bool branch = false, step = false;
    for (uint32_t k = 0; k < amGetCodeBlockMapCount(block); k++) {
        uint64_t a = amGetCodeBlockMapAddress(block, k);
        branch = branch || a == BRANCH;
        step = step || a == STEP;
    }
    return branch && step ? block : nullptr;
}

TEST_F(ExitRetargetState, AnExitWhoseTargetIsRewrittenLeadsToTheNewCode) {
    Reference ref;

    // Into the loop in one go (its block runs whole, leaving by both of its exits), then stops
    // of many lengths at every place of both paths.
    countStops(ref, {60, 9});
    std::vector<unsigned> steps(24, 1);
    for (unsigned s : {2, 3, 5, 7, 11, 6, 4})
        steps.push_back(s);
    for (unsigned step : steps)
        countStops(ref, {step});
    amBlock *before = loopBlock(cpu);
    bool traces = !getenv("CORVANE_DBG_NO_BRANCH_TRACES") &&
                  !getenv("CORVANE_DBG_NO_BRANCH_SUPERBLOCKS");
    if (traces) {
        ASSERT_TRUE(before) << "no block holds the loop's branch and the fall-through after it";
    }
    ASSERT_FALSE(ref.patched);

    // Through the rewrite in one go, then again stops at every place: odd's block is made again
    // from the rewritten code, and the loop's block leaves for it.
    while (!ref.patched)
        countStops(ref, {1});
    countStops(ref, {40});
    for (unsigned step : steps)
        countStops(ref, {step});
    if (traces) {
        EXPECT_EQ(loopBlock(cpu), before) << "the loop's block was made again";
    }

    // To the end in one go.
    uint32_t left = 0;
    for (Reference r = ref; r.pc != END; r.step())
        left++;
    ASSERT_GT(left, 20u);
    countStops(ref, {left});
    EXPECT_EQ(ref.x[A2], N);
}

} // namespace
