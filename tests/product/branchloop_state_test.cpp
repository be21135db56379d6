// Stops inside a loop of two blocks (programs/branchloop.S): a branch out of the loop's middle ends
// its first block and the back edge is in the second, and the block that goes on through the
// branches loops in its own host code. On a platform built in this process with the whole engine
// and the built-in RISC-V model: instruction-count stops at every place of the loop, address
// breakpoints after the branch out and after the branch inside the loop, and the fault of a
// misaligned load in the loop's second part each show the state that a reference run of the same
// instructions gives at that point.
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

constexpr uint32_t N = 60;              // table bytes (branchloop.S built with -DN=60)
constexpr uint32_t MARKER = 50;         // the marker byte
constexpr uint32_t ODDAT = 40;          // the byte that takes the word pointer off alignment
constexpr uint32_t LOOP = 0x1058;       // lbu: the loop's first instruction
constexpr uint32_t AFTER_OUT = 0x1060;  // after the branch out of the loop
constexpr uint32_t AFTER_SKIP = 0x1068; // after the branch inside the loop
constexpr uint32_t LOAD = 0x1074;       // lw a5,0(a4)
constexpr uint32_t BACK = 0x1080;       // bne a2,a3,loop
constexpr uint32_t HANDLER = 0x1094;

enum : unsigned { T0 = 5, T1, T2, S0, A0 = 10, A1, A2, A3, A4, A5, A6 };

// branchloop.S, one instruction at a time, up to the trap of the misaligned load.
struct Reference : loopPlatform::Reference<Reference> {
    std::map<uint32_t, uint8_t> bytes;

    uint32_t word(uint32_t a) {
        return bytes[a] | bytes[a + 1] << 8 | bytes[a + 2] << 16 | uint32_t(bytes[a + 3]) << 24;
    }
    void step() {
        uint32_t next = pc + 4;
        // clang-format off
        switch (pc) {
        case 0x1000: x[A1] = 0x2000; break;
        case 0x1004: x[A3] = N; break;
        case 0x1008: x[A2] = 0; break;
        case 0x100c: x[T0] = x[A2] & 3; break;
        case 0x1010: x[T0] <<= 2; break;
        case 0x1014: x[T1] = x[A1] + x[A2]; break;
        case 0x1018: bytes[x[T1]] = uint8_t(x[T0]); break;
        case 0x101c: x[A2] += 1; break;
        case 0x1020: next = x[A2] != x[A3] ? 0x100c : next; break;
        case 0x1024: x[T0] = 0xff; break;
        case 0x1028: bytes[x[A1] + MARKER] = uint8_t(x[T0]); break;
        case 0x102c: x[T0] = 2; break;
        case 0x1030: bytes[x[A1] + ODDAT] = uint8_t(x[T0]); break;
        case 0x1034: x[T0] = 0x1000; break;
        case 0x1038: x[T0] += 0x94; break;
        case 0x103c: break;
        case 0x1040: x[A6] = 0xff; break;
        case 0x1044: x[A4] = 0x2000; break;
        case 0x1048: x[A0] = 0; break;
        case 0x104c: x[T1] = 0; break;
        case 0x1050: x[A2] = 0; break;
        case 0x1054: x[T2] = 0; break;
        case 0x1058: x[T0] = bytes[x[A1]]; break;
        case 0x105c: next = x[T0] == x[A6] ? 0x1084 : next; break;
        case 0x1060: x[A1] += 1; break;
        case 0x1064: next = x[T0] == 0 ? 0x107c : next; break;
        case 0x1068: x[A0] += x[T0]; break;
        case 0x106c: x[T1] += 1; break;
        case 0x1070: x[A4] += x[T0]; break;
        case 0x1074:
            if (x[A4] & 3) {
                mepc = pc;
                pc = HANDLER;
                return;
            }
            x[A5] = word(x[A4]);
            break;
        case 0x1078: x[T2] += x[A5]; break;
        case 0x107c: x[A2] += 1; break;
        case 0x1080: next = x[A2] != x[A3] ? LOOP : next; break;
        default: FAIL() << "reference ran off the program at 0x" << std::hex << pc; return;
        }
        // clang-format on
        pc = next;
        icount++;
    }
};

struct BranchLoopState : loopPlatform::LoopSuite<BranchLoopState> {
    static loopPlatform::Options options() { return {"branchloop"}; }
    static constexpr unsigned checked[] = {T0, T1, T2, A0, A1, A2, A3, A4, A5, A6};
};

// One run of branchloop.S from stop to stop, up to the trap.
TEST_F(BranchLoopState, StopsInsideALoopOfTwoBlocksShowTheExactState) {
    Reference ref;

    // Into the loop, then instruction-count stops at every place of both paths through it, and
    // of many lengths.
    countStops(ref, {300, 60, 16});
    ASSERT_EQ(ref.pc, LOOP);
    // A block of the loop that holds both its branch out and its back edge.
    bool seenBlock = false;
    countStops(
        ref, loopPlatform::singleSteps(26, {2, 3, 5, 7, 11, 13, 17, 19, 23, 29, 6, 8, 1, 4}), [&] {
            seenBlock = seenBlock || loopPlatform::blockHolds(cpu, LOOP, BACK, {0x105c, BACK});
        });
    EXPECT_TRUE(seenBlock) << "no block holds both the loop's branch out and its back edge";
    ASSERT_LT(ref.x[A2], ODDAT - 8);

    // Address breakpoints after the branch out and after the branch inside the loop.
    breakpointStops(ref, AFTER_OUT, 3);
    breakpointStops(ref, AFTER_SKIP, 2);
    ASSERT_LT(ref.x[A2], ODDAT);

    // On to the fault: without simulated exceptions the misaligned load in the loop's second
    // part stops the run at the load, counted, with every register as it was before it.
    faultStop(ref, PC_SR_RD_ALIGN, [&] { return ref.pc == HANDLER; });
    EXPECT_EQ(ref.mepc, LOAD);
    EXPECT_EQ(ref.x[A2], ODDAT);
    ref.pc = LOAD;
    expectState(ref);
}

} // namespace
