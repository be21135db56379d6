// Accesses that leave their inline fast path, on a platform built in this process with the whole
// engine and the built-in RISC-V model, running programs/coldfault.S over RAM that ends at 1 MB:
// misaligned loads and stores and ones outside memory, in a loop that runs inside its block's
// host code and in straight-line code, each stop at the trap handler with the state of a
// reference run of the same instructions (the trapping access, its cause and address, the
// registers the loop keeps in host registers, the instruction count); a write watchpoint inside
// the loop; and a loop that rewrites an instruction of its own block through its store.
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

constexpr uint32_t N = 12; // pointers (coldfault.S built with -DN=12)
constexpr uint32_t POINTERS = 0x2000;
constexpr uint32_t VALUES = 0x3000;
constexpr uint32_t RAM_END = 0xfffff;
constexpr uint32_t HANDLER = 0x108c;
constexpr uint32_t EXIT_PC = 0x1088;
constexpr uint32_t LOAD_MISALIGNED = 4, LOAD_FAULT = 5, STORE_MISALIGNED = 6, STORE_FAULT = 7;

enum : unsigned { T0 = 5, T1, T2, S0, S1, A0, A1, A2, A3, A4, A5, A6, A7, S2 = 18, S3, S4 };
enum : unsigned { T3 = 28, T4, T5 };

uint32_t pointer(uint32_t i) {
    return i == 3 ? VALUES + 8 * i + 1 : i == 7 ? 0x80000000u : VALUES + 8 * i;
}

// coldfault.S, one instruction at a time, with its traps.
struct Reference : loopPlatform::Reference<Reference> {
    uint32_t patchImm = 1;

    Reference() {
        for (uint32_t i = 0; i < N; i++) {
            memory[POINTERS + 4 * i] = pointer(i);
            memory[VALUES + 8 * i] = 3 * i + 1;
        }
    }
    // The cause of an access of 4 bytes at a, 0 when it succeeds.
    static uint32_t fault(uint32_t a, bool store) {
        if (a & 3)
            return store ? STORE_MISALIGNED : LOAD_MISALIGNED;
        if (a > RAM_END)
            return store ? STORE_FAULT : LOAD_FAULT;
        return 0;
    }
    bool load(unsigned rd, uint32_t a) {
        if (uint32_t cause = fault(a, false))
            return trapTo(HANDLER, cause, a);
        x[rd] = memory[a];
        return false;
    }
    bool store(uint32_t a, uint32_t v) {
        if (uint32_t cause = fault(a, true))
            return trapTo(HANDLER, cause, a);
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
        case 0x100c: x[A1] = POINTERS; break;
        case 0x1010: x[A3] = N; break;
        case 0x1014: x[A0] = 0; break;
        case 0x1018: x[A2] = 0; break;
        case 0x101c: x[S1] = 0; break;
        case 0x1020: trapped = load(A5, x[A1]); break;
        case 0x1024: trapped = load(A4, x[A5]); break;
        case 0x1028: x[A0] += x[A4]; break;
        case 0x102c: trapped = store(x[A5] + 4, x[A0]); break;
        case 0x1030: x[A1] += 4; break;
        case 0x1034: x[A2] += 1; break;
        case 0x1038: next = x[A2] != x[A3] ? 0x1020 : next; break;
        case 0x103c: x[T0] = 5; break;
        case 0x1040: x[T1] = x[A0] + 7; break;
        case 0x1044: trapped = load(T2, x[A1] + 1); break;
        case 0x1048: x[T0] += 1; break;
        case 0x104c: trapped = store(x[A1] + 2, x[T1]); break;
        case 0x1050: x[T1] += 1; break;
        case 0x1054: x[S2] = 0x1000; break;
        case 0x1058: x[S2] = 0x1074; break;
        case 0x105c: x[S3] = 0; break;
        case 0x1060: x[S4] = 5; break;
        case 0x1064: x[T4] = 0x00098993 | patchImm << 20; break;
        case 0x1068: x[T5] = 0x100000; break;
        case 0x106c: x[T4] += x[T5]; break;
        case 0x1070: patchImm = x[T4] >> 20; break;
        case 0x1074: x[S3] += patchImm; break;
        case 0x1078: x[S4] -= 1; break;
        case 0x107c: next = x[S4] != 0 ? 0x1064 : next; break;
        case 0x1080: x[A0] = 0; break;
        case 0x1084: x[A7] = 93; break;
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

struct ColdPathState : loopPlatform::LoopSuite<ColdPathState> {
    // RAM only up to 1 MB; traps are taken by the program's handler, not reported to the
    // platform.
    static loopPlatform::Options options() { return {"coldfault", true, RAM_END}; }
    static constexpr unsigned checked[] = {T0, T1, T2, S1, A0, A1, A2, A3,
                                           A4, A5, S2, S3, S4, T3, T4, T5};
};

TEST_F(ColdPathState, TrapsWatchpointsAndRewrittenCodeShowTheExactState) {
    Reference ref;

    // The misaligned pointer: its load, then its store, trap inside the loop.
    trapStop(ref, HANDLER, LOAD_MISALIGNED, 0x1024);
    EXPECT_EQ(ref.x[A2], 3u);
    trapStop(ref, HANDLER, STORE_MISALIGNED, 0x102c);

    // A write watchpoint on the sum stored in iteration 5 stops after that store.
    uint32_t sum5 = VALUES + 8 * 5 + 4;
    watchStops(
        ref, sum5, 1, [&](int) { return ref.pc == 0x1030 && ref.x[A2] == 5; },
        [&](int) { return ref.x[A0]; });

    // The pointer outside memory: load and store.
    trapStop(ref, HANDLER, LOAD_FAULT, 0x1024);
    EXPECT_EQ(ref.x[A2], 7u);
    trapStop(ref, HANDLER, STORE_FAULT, 0x102c);

    // Straight-line code with registers not yet stored.
    trapStop(ref, HANDLER, LOAD_MISALIGNED, 0x1044);
    trapStop(ref, HANDLER, STORE_MISALIGNED, 0x104c);

    // The loop that rewrites its own code, then the end.
    runToEnd(ref, EXIT_PC);
    EXPECT_EQ(reg(cpu, S3), 2u + 3 + 4 + 5 + 6);
    EXPECT_EQ(reg(cpu, S3), ref.x[S3]);
    EXPECT_EQ(reg(cpu, S1), 6u);
    EXPECT_EQ(reg(cpu, A0), 0u);
}

} // namespace
