// Jump sites between blocks: the byte forms of every jump kind, resolving, unresolving and
// negating them in place, pending un-resolutions of blocks not placed yet, and the resolver stubs.
#include "i86/block_exits.h"
#include "i86/code_area.h"
#include "i86/encoder.h"
#include "i86/i86_init.h"
#include "i86/jump_link.h"
#include "i86/reg_alloc.h"
#include "i86/statics.h"

#include "common/async_state.h"

#include "i86_test_util.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

namespace {

// Stand-ins for the core's routines: only their addresses matter here.
void primitive0() {}
// A second address, so that neighbouring slots can be told apart.
void primitive1() {}

// Places emitted code in the code area and compares the bytes found there. The platform data and
// its stub table live for the suite, while blocks belong to one test. Blocks are held by pointer,
// so an amBlock keeps its address when the vector grows and tests may hold raw pointers to it.
class JumpLink : public ::testing::Test {
  protected:
    static i86PlatformData *pd;
    static void *const *table;

    static void SetUpTestSuite() {
        ensureI86Init();
        i86PrimLibFunctions prims;
        // Treats the struct as an array of function pointers and fills it alternately: even slots
        // hold primitive0 and odd ones primitive1, so slots two apart look the same.
        void **slots = reinterpret_cast<void **>(&prims);
        for (unsigned i = 0; i < sizeof prims / sizeof(void *); i++)
            slots[i] = reinterpret_cast<void *>(i % 2 ? &primitive1 : &primitive0);
        i86InitPrimLib(&prims);
        pd = i86AllocPlatformData(32, 0);
        table = getPrimLibJumpTable(pd);
    }
    static void TearDownTestSuite() { i86FreePlatformData(pd); }

    std::vector<std::unique_ptr<amBlock>> blocks;
    amBlock *emitting = nullptr; // the block being emitted by place()

    // Emits into a new block of the code area and places it; returns its code.
    uint8_t *place(const std::function<void()> &emitter, amBlock **placed = nullptr) {
        blocks.push_back(std::make_unique<amBlock>());
        // Set before the emitter runs, so that the emitter can name its own block while that has
        // no code memory yet.
        amBlock *b = emitting = blocks.back().get();
        b->pd = pd;
        i86CodeBuffer cb{};
        i86SetCodeBuffer(&cb);
        i86CurrentPD = pd;
        raEmptyContext(&raCurrent);
        emitter();
        // The size is known only once the emitter is done, so allocation and placement follow it,
        // with the code buffer still set.
        b->natSize = cb.nativeSize;
        b->natMem = i86AllocNatMem(b, cb.nativeSize);
        i86GenerateCode(b, b->natMem);
        i86SetCodeBuffer(nullptr);
        if (placed)
            *placed = b;
        return static_cast<uint8_t *>(b->natMem);
    }

    // A block whose code is only a filler, used as a jump target.
    uint8_t *target() {
        return place([] {
            for (int i = 0; i < 16; i++)
                I86_nop();
        });
    }

    static std::string bytes(const uint8_t *p, unsigned n) { return hexBytes({p, p + n}); }

    // The displacement as it lies in memory, 32 bits with the low byte first: 0x105 reads 05 01 00
    // 00.
    static std::string rel(int64_t v) {
        int32_t r = (int32_t)v;
        uint8_t b[4];
        memcpy(b, &r, 4);
        return hexBytes({b, b + 4});
    }
    // A CALL counts its displacement from the end of its five bytes.
    static std::string call(const uint8_t *site, const void *to) {
        return "e8 " + rel(static_cast<const uint8_t *>(to) - (site + 5));
    }
};

i86PlatformData *JumpLink::pd;
void *const *JumpLink::table;

amBlock emptyBlock;

TEST_F(JumpLink, ResolverStubs) {
    // A delay-slot exit shares the unconditional stub; a handle site calls none, so its entry is
    // null.
    EXPECT_EQ(table[I86_JK_DELAY_SLOT], table[I86_JK_UNCOND]);
    EXPECT_EQ(table[I86_JK_HANDLE], nullptr);
    // The conditional resolver records the condition in BL and leaves to the core.
    auto *cond5 = static_cast<const uint8_t *>(table[I86_JK_COND + 5]);
    // SETNE BL takes three bytes, so the jump to the core starts at cond5 + 3.
    EXPECT_EQ(bytes(cond5, 3), "0f 95 c3");
    EXPECT_EQ(i86GetJumpTarget(cond5 + 3), i86GetPrimLibFn(14));
    EXPECT_EQ(i86GetJumpTarget(static_cast<const uint8_t *>(table[I86_JK_UNCOND])),
              i86GetPrimLibFn(12));
    EXPECT_EQ(i86GetJumpTarget(static_cast<const uint8_t *>(table[I86_JK_COND_SKIP])),
              i86GetPrimLibFn(13));
    EXPECT_EQ(i86GetJumpTarget(static_cast<const uint8_t *>(table[I86_JK_NO_WRITE_BACK])),
              i86GetPrimLibFn(15));
    // Created once per platform data.
    EXPECT_EQ(getPrimLibJumpTable(pd), table);
    EXPECT_EQ(i86GetUnresolvedJumpBytes(), 6u);
}

TEST_F(JumpLink, UnconditionalResolveAndUnresolve) {
    uint8_t *to = target();
    amBlock *block;
    uint8_t *site =
        place([] { i86UnresolvedJump(nullptr, I86_JK_UNCOND, &emptyBlock, 0); }, &block);
    // A five-byte CALL plus one NOP, which makes the site as long as a near conditional jump.
    std::string unresolved = call(site, table[I86_JK_UNCOND]) + " 90";
    EXPECT_EQ(bytes(site, 6), unresolved);
    i86ResolveJmp(site, blocks.front().get(), to);
    EXPECT_EQ(bytes(site, 6), "e9 " + rel(to - (site + 5)) + " 90");
    EXPECT_EQ(i86GetJumpTarget(site), to);
    i86UnresolveJmp(block, site, 0);
    EXPECT_EQ(bytes(site, 6), unresolved);

    // The resolved form emitted directly equals the patched one.
    uint8_t *direct = place([&] { i86ResolvedJump(nullptr, nullptr, to, I86_JK_UNCOND, 0); });
    EXPECT_EQ(bytes(direct, 6), "e9 " + rel(to - (direct + 5)) + " 90");
}

TEST_F(JumpLink, ConditionalResolveAndUnresolveEveryCondition) {
    uint8_t *to = target();
    for (unsigned c = 0; c < 16; c++) {
        SCOPED_TRACE(c);
        amBlock *block;
        // A conditional exit is always followed by the block's other exit.
        uint8_t *site = place(
            [&] {
                i86UnresolvedJump(nullptr, I86_JK_COND + c, &emptyBlock, 0);
                i86UnresolvedJump(nullptr, I86_JK_UNCOND, &emptyBlock, 0);
            },
            &block);
        std::string unresolved = call(site, table[I86_JK_COND + c]) + " 90";
        EXPECT_EQ(bytes(site, 6), unresolved);
        i86ResolveJmp(site, blocks.front().get(), to);
        char op[8];
        snprintf(op, sizeof op, "0f %02x", 0x80 + c);
        // The near conditional jump fills all six bytes, so its displacement counts from site + 6
        // and no NOP remains. For c = 5 the opcode is 0f 85.
        EXPECT_EQ(bytes(site, 6), std::string(op) + " " + rel(to - (site + 6)));
        EXPECT_EQ(site[6], 0xE8); // the next exit is untouched
        EXPECT_EQ(i86GetJumpTarget(site), to);
        // The call is not told the condition, so it has to come from the site itself: the bytes
        // must lead back to the stub for the same c.
        i86UnresolveJmp(block, site, 0);
        EXPECT_EQ(bytes(site, 6), unresolved);

        uint8_t *direct = place([&] { i86ResolvedJump(nullptr, nullptr, to, I86_JK_COND + c, 0); });
        EXPECT_EQ(bytes(direct, 6), std::string(op) + " " + rel(to - (direct + 6)));
    }
}

TEST_F(JumpLink, SkipFormResolveAndUnresolve) {
    uint8_t *to = target();
    amBlock *block;
    // Leave on NE (5): the unresolved form stays on E and calls the inverted resolver.
    uint8_t *site =
        place([] { i86UnresolvedJump(nullptr, I86_JK_COND + 5, &emptyBlock, 1); }, &block);
    // 74 is JE, the inverse of condition 5, and its 05 steps over the five-byte CALL behind it.
    // The CALL starts at site + 2, so its displacement counts from site + 7.
    std::string unresolved = "74 05 " + call(site + 2, table[I86_JK_COND_SKIP]);
    EXPECT_EQ(bytes(site, 7), unresolved);
    EXPECT_EQ(i86GetJumpTarget(site), table[I86_JK_COND_SKIP]);
    i86ResolveJmp(site, blocks.front().get(), to);
    // The resolved jump uses the original condition again, 85 for NE, and the seventh byte becomes
    // a NOP.
    EXPECT_EQ(bytes(site, 7), "0f 85 " + rel(to - (site + 6)) + " 90");
    i86UnresolveJmp(block, site, 0);
    EXPECT_EQ(bytes(site, 7), unresolved);

    uint8_t *direct = place([&] { i86ResolvedJump(nullptr, nullptr, to, I86_JK_COND + 5, 1); });
    EXPECT_EQ(bytes(direct, 7), "0f 85 " + rel(to - (direct + 6)) + " 90");
}

TEST_F(JumpLink, DelaySlotAndNoWriteBackKinds) {
    amBlock *block;
    uint8_t *site =
        place([] { i86UnresolvedJump(nullptr, I86_JK_DELAY_SLOT, &emptyBlock, 0); }, &block);
    EXPECT_EQ(bytes(site, 6), call(site, table[I86_JK_UNCOND]) + " 90");
    // The flag picks the stub, false for I86_JK_NO_WRITE_BACK and true for the unconditional one;
    // the site stays an unresolved call of the same size.
    i86PatchUnresolvedJump(block, site, false);
    EXPECT_EQ(bytes(site, 6), call(site, table[I86_JK_NO_WRITE_BACK]) + " 90");
    i86PatchUnresolvedJump(block, site, true);
    EXPECT_EQ(bytes(site, 6), call(site, table[I86_JK_UNCOND]) + " 90");
    // Emitting this kind as resolved aborts. The statement runs in the death test's child process,
    // so the broken-off emission does not disturb this one.
    I86_EXPECT_DEATH(
        place([] { i86ResolvedJump(nullptr, nullptr, nullptr, I86_JK_DELAY_SLOT, 0); }),
        "nmi_JDS unexpectedly resolved");
}

TEST_F(JumpLink, HandleSites) {
    amBlock other;
    amBlock *block;
    // A block with k object-map slots has at least k + 1 units.
    auto pad = [] {
        for (int i = 0; i < 9; i++)
            I86_nop();
    };
    uint8_t *site = place(
        [&] {
            i86UnresolvedJump(nullptr, I86_JK_HANDLE, &emptyBlock, 0);
            pad();
        },
        &block);
    // MOV R13, [RIP + disp32]: the site loads a block pointer from a memory slot and transfers no
    // control.
    EXPECT_EQ(bytes(site, 3), "4c 8b 2d");
    int32_t disp;
    memcpy(&disp, site + 3, 4);
    // RIP-relative addresses count from the end of the seven-byte instruction, so a disp of 0x20
    // means the slot at site + 0x27.
    auto *slot = reinterpret_cast<amBlock **>(site + 7 + disp);
    EXPECT_EQ(*slot, &emptyBlock);
    // Resolving replaces the pointer in the slot. The block is what counts here: the code address
    // may be null, but a null block is refused below.
    i86ResolveJmp(site, &other, nullptr);
    EXPECT_EQ(*slot, &other);
    // Unresolving keeps the block: the dictionary disables a removed block instead.
    i86UnresolveJmp(block, site, 0);
    EXPECT_EQ(*slot, &other);
    EXPECT_EQ(bytes(site, 3), "4c 8b 2d");
    EXPECT_EQ(i86GetJumpTarget(site), nullptr);
    I86_EXPECT_DEATH(i86ResolveJmp(site, nullptr, nullptr), "expected block to patch");

    uint8_t *direct = place([&] {
        i86ResolvedJump(nullptr, &other, nullptr, I86_JK_HANDLE, 0);
        pad();
    });
    memcpy(&disp, direct + 3, 4);
    EXPECT_EQ(*reinterpret_cast<amBlock **>(direct + 7 + disp), &other);
}

TEST_F(JumpLink, NegateSwapsTheConditionalStub) {
    for (unsigned c = 0; c < 16; c++) {
        amBlock *block;
        uint8_t *site =
            place([&] { i86UnresolvedJump(nullptr, I86_JK_COND + c, &emptyBlock, 0); }, &block);
        // A condition and its opposite differ in the low bit, so c ^ 1 names the other stub: 4
        // becomes 5 and 5 becomes 4.
        i86NegateJumpCondition(block, site);
        EXPECT_EQ(bytes(site, 6), call(site, table[I86_JK_COND + (c ^ 1)]) + " 90") << c;
    }
    amBlock *block;
    uint8_t *site =
        place([] { i86UnresolvedJump(nullptr, I86_JK_UNCOND, &emptyBlock, 0); }, &block);
    // The unconditional stub has no opposite to switch to. Once resolved, the site starts with E9
    // and is refused for not being a call.
    I86_EXPECT_DEATH(i86NegateJumpCondition(block, site), "unknown jump/call function found");
    uint8_t *to = target();
    i86ResolveJmp(site, block, to);
    I86_EXPECT_DEATH(i86NegateJumpCondition(block, site), "not call");
}

TEST_F(JumpLink, PendingUnresolutionAppliedAtPlacement) {
    uint8_t *to = target();
    amBlock *toBlock = blocks.back().get();
    uint8_t *code = place([&] {
        // The leading NOP puts the three six-byte jumps at offsets 1, 7 and 13.
        I86_nop();
        i86ResolvedJump(nullptr, toBlock, to, I86_JK_UNCOND, 0);
        i86ResolvedJump(nullptr, toBlock, to, I86_JK_COND + 2, 0);
        i86ResolvedJump(nullptr, toBlock, to, I86_JK_UNCOND, 0);
        // The target goes away before the block is placed.
        i86UnresolveJmp(emitting, nullptr, 1);
        i86UnresolveJmp(emitting, nullptr, 7);
    });
    EXPECT_EQ(bytes(code + 1, 6), call(code + 1, table[I86_JK_UNCOND]) + " 90");
    EXPECT_EQ(bytes(code + 7, 6), call(code + 7, table[I86_JK_COND + 2]) + " 90");
    EXPECT_EQ(code[13], 0xE9); // the third jump stays resolved
}

TEST_F(JumpLink, CallsAndTheirTargets) {
    uint8_t *site = place([&] {
        emit1(0xE8);
        emitEntry(ICET_ABS32, reinterpret_cast<uint64_t>(table[0]), 4);
    });
    // The return address is the byte after the five-byte call, so the lookup works backwards from
    // site + 5.
    EXPECT_EQ(i86GetJumpTargetFromReturnAddress(site + 5), table[0]);
    i86PatchCall(site, table[1]);
    EXPECT_EQ(i86GetJumpTarget(site), table[1]);
    uint8_t *other = place([] { I86_ret(); });
    I86_EXPECT_DEATH(i86PatchCall(other, table[1]), "not call");
}

TEST_F(JumpLink, MalformedSites) {
    // A run of 01 bytes is neither a call nor a known jump form, so both directions must abort.
    uint8_t *site = place([] {
        for (int i = 0; i < 8; i++)
            emit1(0x01);
    });
    amBlock *block = blocks.back().get();
    I86_EXPECT_DEATH(i86ResolveJmp(site, block, site), "not call");
    I86_EXPECT_DEATH(i86UnresolveJmp(block, site, 0), "unknown jump type found");
    uint8_t *unresolved =
        place([] { i86UnresolvedJump(nullptr, I86_JK_UNCOND, &emptyBlock, 0); }, &block);
    // Unresolving cannot be repeated: a site that is already an unresolved call counts as unknown.
    I86_EXPECT_DEATH(i86UnresolveJmp(block, unresolved, 0), "unknown jump type found");
}

TEST_F(JumpLink, NoPatchWhileOtherThreadsRun) {
    uint8_t *to = target();
    amBlock *block;
    uint8_t *site =
        place([] { i86UnresolvedJump(nullptr, I86_JK_UNCOND, &emptyBlock, 0); }, &block);
    // asyncStateCurrent changes in the child process alone, so later tests do not see the 2.
    I86_EXPECT_DEATH(
        {
            asyncStateCurrent = 2;
            i86ResolveJmp(site, block, to);
        },
        "translated code patched while other threads may run it");
}

TEST_F(JumpLink, LongJumpTrampolines) {
    void *cell = nullptr;
    void *routine = reinterpret_cast<void *>(&primitive0);
    // The test program lies within reach of the code area: the routine is used directly.
    EXPECT_EQ(getLongJumpFn(pd, "direct", routine, &cell), routine);
    // A direct answer leaves the cell empty, so the same cell can serve the trampoline request
    // below.
    EXPECT_EQ(cell, nullptr);
    // Forced indirect targets go through a trampoline made once: MOV R15, imm64; JMP R15.
    i86Statics.forceIndirectTarget = 1;
    auto *t = static_cast<uint8_t *>(getLongJumpFn(pd, "trampoline", routine, &cell));
    // Cleared right after the call, since i86Statics is shared with whatever runs next.
    i86Statics.forceIndirectTarget = 0;
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(cell, t);
    EXPECT_GE(t, pd->libBase);
    uint64_t imm;
    // The MOV has two opcode bytes and an eight-byte constant, so the constant starts at t + 2 and
    // the JMP at t + 10.
    memcpy(&imm, t + 2, 8);
    EXPECT_EQ(bytes(t, 2), "49 bf");
    EXPECT_EQ(imm, reinterpret_cast<uint64_t>(routine));
    EXPECT_EQ(bytes(t + 10, 3), "41 ff e7");
    i86Statics.forceIndirectTarget = 1;
    EXPECT_EQ(getLongJumpFn(pd, "trampoline", routine, &cell), t);
    i86Statics.forceIndirectTarget = 0;
}

} // namespace
