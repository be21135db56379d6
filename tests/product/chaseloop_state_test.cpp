// Stops inside a pointer-chasing loop (programs/chaseloop.S): each step reads and writes a node
// through a memory window on the node's address and then loads the next address over it, so that
// the block loops in its own host code with the window's base replaced in every iteration, and
// nodes alternate between two areas far apart. On a platform built in this process with the whole
// engine and the built-in RISC-V model, over RAM that ends at 1 MB: count stops at every place of
// the body and across whole lists, the faults of a misaligned next pointer and of one outside
// memory, an address breakpoint and a write watchpoint inside the loop, each with the state of a
// reference run of the same instructions. Twice: with the program's handler taking the faults as
// traps, and with the faults reported to the platform, where the test does what the handler
// would; only then do the node accesses share a memory window (an access that may trap to the
// program's handler never joins one).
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
using loopPlatform::stopReason;

constexpr uint32_t ROUNDS = 3; // chaseloop.S built with -DROUNDS=3
constexpr uint32_t RAM_END = 0xfffff;
constexpr uint32_t ROUND = 0x101c;
constexpr uint32_t LOOP = 0x102c;
constexpr uint32_t XOR = 0x1038;
constexpr uint32_t EXIT_PC = 0x1064;
constexpr uint32_t HANDLER = 0x1068;
constexpr uint32_t LOAD_MISALIGNED = 4, LOAD_FAULT = 5;
// Each fault's cause as a trap, and as a stop when the platform sees it.
struct Fault {
    uint32_t cause;
    pcStopReason reason;
};
constexpr Fault MISALIGNED{LOAD_MISALIGNED, PC_SR_RD_ALIGN}, OUTSIDE{LOAD_FAULT, PC_SR_RD_PRIV};

enum : unsigned { T1 = 6, S0 = 8, S1, A0, A2 = 12, A3, A4, A5, A7 = 17, S2, S3, T3 = 28, T4 };

// The nodes of chaseloop.S: address, next address, value.
struct Node {
    uint32_t at, next, value;
};
constexpr uint32_t A = 0x3000, B = 0xc0000;
const Node nodes[] = {{A + 0, B + 24, 11},    {A + 8, B + 16, 12},  {A + 16, B + 48, 13},
                      {A + 24, B + 40, 14},   {A + 32, A + 48, 15}, {A + 40, B + 0, 16},
                      {A + 48, B + 56, 17},   {A + 56, B + 10, 18}, {0x4000, B + 8, 21},
                      {0x5000, B + 32, 31},   {B + 0, A + 16, 41},  {B + 8, A + 24, 42},
                      {B + 16, 0x200000, 43}, {B + 24, A + 40, 44}, {B + 32, A + 32, 45},
                      {B + 40, A + 8, 46},    {B + 48, A + 56, 47}, {B + 56, 0, 48}};

// chaseloop.S, one instruction at a time, with its traps. Without the handler a faulting load
// counts, stays where it is and leaves what the handler would have: the count of faults in s1, the
// next list in a4 and the one after in s2.
struct Reference : loopPlatform::Reference<Reference> {
    bool handler;
    unsigned faults = 0;

    explicit Reference(bool handler) : handler(handler) {
        for (const Node &n : nodes) {
            memory[n.at] = n.next;
            memory[n.at + 4] = n.value;
        }
    }
    bool trap(uint32_t cause, uint32_t a) {
        faults++;
        if (handler) {
            trapTo(HANDLER, cause, a);
        } else {
            mcause = cause;
            mtval = a;
            x[S1]++;
            x[A4] = x[S2];
            x[S2] = x[S3];
        }
        return true;
    }
    // Only loads can fault: every store goes where the load before it went.
    bool load(unsigned rd, uint32_t a) {
        if (a & 3)
            return trap(LOAD_MISALIGNED, a);
        if (a > RAM_END - 3)
            return trap(LOAD_FAULT, a);
        x[rd] = memory[a];
        return false;
    }

    void step() {
        uint32_t next = pc + 4;
        bool trapped = false;
        // clang-format off
        switch (pc) {
        case 0x1000: x[5] = 0x1000; break;
        case 0x1004: x[5] = HANDLER; break;
        case 0x1008: break;
        case 0x100c: x[S1] = 0; break;
        case 0x1010: x[A3] = ROUNDS; break;
        case 0x1014: x[T3] = 1; break;
        case 0x1018: x[A0] = 0; break;
        case ROUND:  x[A4] = 0x3000; break;
        case 0x1020: x[S2] = 0x4000; break;
        case 0x1024: x[S3] = 0x5000; break;
        case 0x1028: x[A2] = 0; break;
        case LOOP:   trapped = load(A5, x[A4] + 4); break;
        case 0x1030: x[T1] = x[A5] + x[T3]; break;
        case 0x1034: memory[x[A4] + 4] = x[T1]; break;
        case XOR:    x[A5] ^= x[A2]; break;
        case 0x103c: trapped = load(A4, x[A4]); break;
        case 0x1040: x[A0] += x[A5]; break;
        case 0x1044: x[A2] += 1; break;
        case 0x1048: next = x[A4] != 0 ? LOOP : next; break;
        case 0x104c: x[T3] += 1; break;
        case 0x1050: x[A3] -= 1; break;
        case 0x1054: next = x[A3] != 0 ? ROUND : next; break;
        case 0x1058: x[S0] = x[A0]; break;
        case 0x105c: x[A0] = 0; break;
        case 0x1060: x[A7] = 93; break;
        case HANDLER: x[S1] += 1; break;
        case 0x106c: x[A4] = x[S2]; break;
        case 0x1070: x[S2] = x[S3]; break;
        case 0x1074: x[T4] = 0x1000; break;
        case 0x1078: x[T4] = LOOP; break;
        case 0x107c: mepc = x[T4]; break;
        case 0x1080: next = mepc; break;
        default: FAIL() << "reference ran off the program at 0x" << std::hex << pc; return;
        }
        // clang-format on
        if (!trapped)
            pc = next;
        icount++;
    }
};

// One platform per suite: with simulated exceptions (the program's handler) or without; with one
// RAM, or with the far area in a second one, so that a window's range entry serves only one area
// and the loop refills it at every change of area.
template <bool Handler, bool Split>
struct ChaseLoop : loopPlatform::LoopSuite<ChaseLoop<Handler, Split>> {
    using Suite = loopPlatform::LoopSuite<ChaseLoop<Handler, Split>>;
    using Suite::breakpointStops;
    using Suite::cpu;
    using Suite::expectState;
    using Suite::root;

    // RAM only up to 1 MB.
    static loopPlatform::Options options() {
        return {"chaseloop", Handler, RAM_END, Split ? 0x80000u : 0};
    }
    static constexpr unsigned checked[] = {T1, S0, S1, A0, A2, A3, A4, A5, S2, S3, T3, T4};

    // A fault the platform saw: the processor stopped at the load, counted; the test does what
    // the handler would, and the state is the reference's after the same fault.
    static void resolveFault(Reference &ref) {
        unsigned faults = ref.faults;
        while (ref.faults == faults && !testing::Test::HasFatalFailure())
            ref.step();
        EXPECT_EQ(stopReason(cpu),
                  ref.mcause == MISALIGNED.cause ? MISALIGNED.reason : OUTSIDE.reason);
        loopPlatform::setReg(cpu, S1, reg(cpu, S1) + 1);
        loopPlatform::setReg(cpu, A4, reg(cpu, S2));
        loopPlatform::setReg(cpu, S2, reg(cpu, S3));
        expectState(ref);
    }

    // The run to the next fault: a trap the handler takes, or a stop the test resolves.
    static void nextFault(Reference &ref, const Fault &f) {
        if (Handler) {
            Suite::trapStop(ref, HANDLER, f.cause, LOOP);
            return;
        }
        EXPECT_EQ(opRootModuleSimulate(root), cpu);
        resolveFault(ref);
        EXPECT_EQ(ref.mcause, f.cause);
        EXPECT_EQ(opProcessorPC(cpu), LOOP);
    }

    // Instruction-count stops of the given lengths; faults on the way, where the platform sees
    // them, stop the run first and are resolved as the handler would.
    static void countStops(Reference &ref, std::initializer_list<unsigned> steps) {
        if (Handler)
            Suite::countStops(ref, steps);
        else
            Suite::countStops(
                ref, steps, [] {}, [&] { resolveFault(ref); });
    }

    // One run of chaseloop.S from stop to stop.
    static void walk() {
        Reference ref(Handler);

        // Into the loop, then single steps through two whole iterations (every place of the body,
        // a node of each area), then a stop at the end of the next iteration.
        countStops(ref, {12});
        ASSERT_EQ(ref.pc, 0x1030u);
        countStops(ref, {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 8});
        ASSERT_EQ(ref.pc, 0x1030u);

        // The first list ends in a misaligned pointer: the load of its value faults.
        nextFault(ref, MISALIGNED);
        EXPECT_EQ(ref.mtval, B + 14);
        EXPECT_EQ(ref.x[A2], 7u);

        // An address breakpoint in the body, three nodes of the second list in a row.
        breakpointStops(ref, XOR, 3);

        // The second list ends outside memory.
        nextFault(ref, OUTSIDE);
        EXPECT_EQ(ref.mtval, 0x200004u);

        // A write watchpoint on the value of the third list's second node (in the far area) stops
        // just after the store of its update.
        uint32_t value = B + 32 + 4;
        Suite::watchStops(
            ref, value, 1, [&](int) { return ref.pc == XOR && ref.x[A4] == B + 32; },
            [&](int) { return ref.memory[value]; });
        EXPECT_EQ(ref.memory[value], 45u + 1);

        // Count stops of many lengths through the next rounds, most after iterations run in the
        // block's host code, ending at every place of the body, at faults and between lists.
        countStops(ref, {13, 21, 11, 31, 3, 17, 41, 5, 29, 7, 19, 23, 9});
        ASSERT_EQ(ref.x[A3], 1u);
        EXPECT_EQ(ref.faults, 4u);

        // Without stops (but the faults the platform sees) the program runs to its end.
        while (opRootModuleSimulate(root) == cpu && !Handler && ref.faults < 2 * ROUNDS) {
            resolveFault(ref);
            ASSERT_FALSE(testing::Test::HasFatalFailure());
        }
        while (ref.pc != EXIT_PC)
            ref.step();
        const unsigned last[] = {T1, S0, S1, A2, A3, A4, A5, S2, S3, T3};
        Suite::expectRegs(ref, last);
        EXPECT_EQ(reg(cpu, S1), 2 * ROUNDS);
        EXPECT_NE(ref.x[S0], 0u);
    }
};
using ChaseLoopTraps = ChaseLoop<true, true>;
using ChaseLoopFaults = ChaseLoop<false, false>;
using ChaseLoopFaultsTwoMemories = ChaseLoop<false, true>;

TEST_F(ChaseLoopTraps, StopsInsideAPointerChasingLoopShowTheExactState) { walk(); }

TEST_F(ChaseLoopFaults, StopsInsideAPointerChasingLoopShowTheExactState) { walk(); }

TEST_F(ChaseLoopFaultsTwoMemories, StopsInsideAPointerChasingLoopShowTheExactState) { walk(); }

} // namespace
