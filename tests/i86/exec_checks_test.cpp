// Translated blocks that run: the checks of a counting node (polymorphic key, ancestors,
// instruction bytes), page checks of blocks at physical addresses, delayed branches, skips, the
// program-counter move and MRU steps.
#include "exec_fixture.h"

#include "i86/i86_init.h"
#include "i86/jump_link.h"
#include "i86/mem_windows.h"
#include "i86/statics.h"

#include "memory/mem_records.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace {

// These are byte offsets from the processor handle, eight apart, so writing 32 bits to one
// register leaves the next one alone.
constexpr int64_t R_FLAG = 0x20, R_LINK = 0x28, R_TARGET = 0x30, R_KEY = 0x38, R_PC = 0x40;
enum : uint32_t { STOP_A = 5, STOP_B = 6 };

class ExecChecks : public ::testing::Test {
  protected:
    // The code generator is set up first and its callback slots are overwritten last, so the exit
    // routine stays in slots 74 to 77 whatever the set-up put there. The three null primitives
    // become the unexpected-call routine; only address mapping gets a working fake.
    static void SetUpTestSuite() {
        initExecCodeGenerator(nullptr);
        initExecPrimitives(nullptr, nullptr, nullptr, reinterpret_cast<void *>(&fakeMapVAToPAASM));
        // Remorph and similar calls of the core end the run here.
        for (unsigned slot : {74u, 75u, 76u, 77u})
            i86Statics.callbacks[slot] = reinterpret_cast<void *>(&fakeExitCallASM);
    }
    ExecFixture f;
    uint8_t stopReason() { return f.core().stopReason; }
};

// One block is run twice without being translated again. With key 3, the value present at
// translation, it reaches the jump. With key 4 it leaves through the polymorphic selection, which
// receives the new key in the low 16 bits of rax.
TEST_F(ExecChecks, PolymorphicKeyIsCheckedAgainstTheTranslation) {
    f.stopper(0x2000, STOP_A);
    f.at<uint8_t>(R_KEY) = 3;
    NodeList l;
    nmiNode *c = countdown(l, 0x1000, 1);
    c->u.countdown.keyReg = reg(R_KEY);
    c->u.countdown.keyBits = 8;
    nmiNode *j = l.add(NMI_J, 0x1000);
    j->u.jump.target = 0x2000;
    amBlock *b = f.translate(0x1000, l);
    EXPECT_EQ(f.run(b), EXIT_IMM_D0);
    f.at<uint8_t>(R_KEY) = 4;
    ASSERT_EQ(f.run(b), EXIT_SELECT_POLYMORPHIC);
    EXPECT_EQ(testExit.rax & 0xFFFF, 4u);
    EXPECT_EQ(testExit.rdx, (uint64_t)f.pd->capacity * 8);
}

TEST_F(ExecChecks, AncestorsAreCheckedAgainstTheTranslation) {
    f.stopper(0x2000, STOP_A);
    // Two processors above this one, each with its core state below its handle.
    std::vector<uint8_t *> records;
    std::vector<vmiProcessorP> handles;
    for (int i = 0; i < 2; i++) {
        // The handle points into the middle of a zeroed record, because the core state is reached
        // by stepping back from the handle.
        auto *r = static_cast<uint8_t *>(calloc(1, 1024));
        records.push_back(r);
        handles.push_back(reinterpret_cast<vmiProcessorP>(r + 512));
    }
    // The same chain is given twice: through the parent fields, which the running code follows,
    // and through f.ancestors, which the translator asks by level. Level 0 is the processor
    // itself, so handles[0] is level 1. The two must agree or the first run of each mask would
    // fail.
    f.core().parent = handles[0];
    pcGetProcCore(handles[0])->parent = handles[1];
    f.ancestors = {f.processor, handles[0], handles[1]};
    // Bit 0 of the mask asks for a check of the parent and bit 1 for a check of the grandparent,
    // so 3 checks both.
    for (uint32_t mask : {1u, 2u, 3u}) {
        SCOPED_TRACE(mask);
        NodeList l;
        countdown(l, 0x1000, 1);
        nmiNode *p = l.add(NMI_PARENTMASK, 0x1000);
        p->u.blockMask.mask = mask;
        nmiNode *j = l.add(NMI_J, 0x1000);
        j->u.jump.target = 0x2000;
        amBlock *b = f.translate(0x1000 + mask * 0x100, l);
        EXPECT_EQ(f.run(b), EXIT_IMM_D0);
        // Another processor above: the translation no longer fits.
        vmiProcessorP saved = pcGetProcCore(handles[0])->parent;
        // For masks 2 and 3 the grandparent changes from handles[1] to handles[0] while the parent
        // still fits, so the second level alone must fail. For mask 1 the grandparent is kept and
        // the parent is changed below.
        pcGetProcCore(handles[0])->parent = mask == 1 ? saved : handles[0];
        if (mask == 1)
            f.core().parent = handles[1];
        EXPECT_EQ(f.run(b), EXIT_CALL);
        // The chain is put back because the next mask is translated against it and has to pass its
        // first run.
        pcGetProcCore(handles[0])->parent = saved;
        f.core().parent = handles[0];
    }
    for (uint8_t *r : records)
        free(r);
}

TEST_F(ExecChecks, InstructionBytesAreCheckedAgainstTheTranslation) {
    f.stopper(0x2000, STOP_A);
    static uint8_t memory[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    // Simulated address 0x1000 is memory[0], so changing the array changes the instruction bytes
    // that the translated check can read.
    f.nativeAddress = [](memDomain *, uint64_t a) -> void * { return memory + (a - 0x1000); };
    for (uint32_t size : {4u, 6u}) {
        for (uint32_t mode : {1u, 2u}) {
            SCOPED_TRACE(std::to_string(size) + " " + std::to_string(mode));
            // This must come before translation: the length of the vector is also what the fake
            // reports as the simulated size of the block.
            f.fetched.assign(memory, memory + size);
            NodeList l;
            nmiNode *c = countdown(l, 0x1000, 1);
            c->u.countdown.checkMode = mode;
            nmiNode *j = l.add(NMI_J, 0x1000);
            j->u.jump.target = 0x2000;
            amBlock *b = f.translate(0x1000, l);
            EXPECT_EQ(f.run(b), EXIT_IMM_D0);
            // Bytes beyond the checked length do not matter.
            memory[5] ^= 0xFF;
            // Byte 5 lies outside a size of 4 but inside a size of 6, and of the two modes only
            // mode 2 notices the change there.
            EXPECT_EQ(f.run(b), size == 6 && mode == 2 ? EXIT_CALL : EXIT_IMM_D0);
            memory[5] ^= 0xFF;
            // Byte 1 is inside both sizes, so both modes must see it. Each change is an
            // exclusive-or that is repeated afterwards, which restores the bytes for the next
            // round.
            memory[1] ^= 0xFF;
            EXPECT_EQ(f.run(b), EXIT_CALL);
            memory[1] ^= 0xFF;
        }
    }
}

TEST_F(ExecChecks, PageChecksOfBlocksAtPhysicalAddresses) {
    f.stopper(0x15100, STOP_A);
    f.stopper(0x27000, STOP_B);
    // The block was translated for the page whose physical offset is 0x10000.
    nmiLinkInfo mapping{0, -0x10000};
    static memRegion empty{};
    // The fake forwarder aborts when asked for a default region without this hook.
    f.defaultRegion = [](memDomain *) { return &empty; };
    NodeList l;
    countdown(l, 0x1000, 1);
    nmiNode *jr = l.add(NMI_JR, 0x1000);
    jr->u.jump.targetReg = reg(R_TARGET);
    for (nmiNode &n : l.nodes())
        n.linkInfo = &mapping;
    amBlock *b = f.translate(0x1000, l);
    // The current window covers 0x5000 to 0x5fff with offset 0x10000. Target 0x5100 is inside it,
    // so it becomes 0x15100, the first stopper, without a mapping call.
    f.physical() = {0x5000, 0x5fff, 0x10000};
    testMapOffset = 0x20000;
    testMapCalls = 0;
    f.at<uint32_t>(R_TARGET) = 0x5100;
    EXPECT_EQ(f.run(b), EXIT_IMM_D0);
    EXPECT_EQ(stopReason(), STOP_A);
    EXPECT_EQ(testMapCalls, 0);
    // 0x7000 is outside the window, so the mapping routine is called once and its offset 0x20000
    // leads to 0x27000, the second stopper.
    f.at<uint32_t>(R_TARGET) = 0x7000;
    EXPECT_EQ(f.run(b), EXIT_IMM_D0);
    EXPECT_EQ(stopReason(), STOP_B);
    EXPECT_EQ(testMapCalls, 1);
    // Blocks whose page must be mapped on every execution go to the mapping routine directly.
    i86EnablePageCheck(f.pd, b->nativeCode, b->sizeWord & 0xFFFFF);
    f.at<uint32_t>(R_TARGET) = 0x7000;
    EXPECT_EQ(f.run(b), EXIT_IMM_D0);
    EXPECT_EQ(testMapCalls, 2);
    // The counting node checks the mapping the block was translated for.
    f.physical().offset = 0x40;
    EXPECT_EQ(f.run(b), EXIT_CALL);
}

TEST_F(ExecChecks, DelayedBranches) {
    f.stopper(0x2000, STOP_A);
    f.stopper(0x3000, STOP_B);
    NodeList l;
    // The count is 2 because the block holds two instructions, the branch at 0x1000 and its delay
    // slot at 0x1004.
    countdown(l, 0x1000, 2);
    nmiNode *pre = l.add(NMI_B_PRE_DS, 0x1000);
    pre->u.jump.flag = reg(R_FLAG);
    pre->u.jump.select = 1;
    pre->u.jump.target = 0x2000;
    pre->u.jump.link.linkReg = reg(R_LINK);
    pre->u.jump.link.returnAddr = 0x1008;
    // The delay slot changes the flag: the decision was taken before it.
    nmiNode *mv = l.add(NMI_MOVE_RC, 0x1004);
    mv->u.move.rd = reg(R_FLAG);
    mv->u.move.c = 0x55;
    mv->u.move.bits = 8;
    nmiNode *post = l.add(NMI_B_POST_DS, 0x1004);
    post->u.jump.select = 1;
    post->u.jump.target = 0x2000;
    post->u.jump.next = 0x3000;
    amBlock *b = f.translate(0x1000, l);
    // With flag 1 the branch goes to 0x2000 and the link register gets 0x1008, the address after
    // the delay slot. With flag 0 it goes on at 0x3000 and the link stays 0. Both registers are
    // set again each round, since the slot leaves 0x55 in the flag and a taken branch leaves its
    // link.
    for (uint8_t flag : {1, 0}) {
        f.at<uint8_t>(R_FLAG) = flag;
        f.at<uint32_t>(R_LINK) = 0;
        EXPECT_EQ(f.run(b), EXIT_IMM_D0);
        EXPECT_EQ(stopReason(), flag ? STOP_A : STOP_B);
        EXPECT_EQ(f.at<uint32_t>(R_LINK), flag ? 0x1008u : 0u);
        EXPECT_EQ(f.at<uint8_t>(R_FLAG), 0x55);
    }
}

TEST_F(ExecChecks, DelayedRegisterJumpAndDelaySlotExit) {
    f.stopper(0x2000, STOP_A);
    f.stopper(0x3000, STOP_B);
    NodeList l;
    countdown(l, 0x1000, 2);
    nmiNode *pre = l.add(NMI_JR_PRE_DS, 0x1000);
    pre->u.jump.targetReg = reg(R_TARGET);
    nmiNode *mv = l.add(NMI_MOVE_RC, 0x1004);
    mv->u.move.rd = reg(R_TARGET);
    mv->u.move.c = 0x3000;
    mv->u.move.bits = 32;
    // The second half carries no operand: the target was saved in dsTarget before the slot
    // overwrote the register, which is why the run ends at 0x2000 and not at 0x3000.
    nmiNode *post = l.add(NMI_JR_POST_DS, 0x1004);
    (void)post;
    amBlock *b = f.translate(0x1000, l);
    f.at<uint32_t>(R_TARGET) = 0x2000;
    EXPECT_EQ(f.run(b), EXIT_IMM_D0);
    EXPECT_EQ(stopReason(), STOP_A);
    EXPECT_EQ(f.core().dsTarget, 0x2000u);

    // After a delay slot: to the saved target when the branch was taken, else on.
    NodeList e;
    countdown(e, 0x4000, 1);
    nmiNode *exit = e.add(NMI_J_EXIT_DS, 0x4000);
    exit->u.jump.next = 0x3000;
    amBlock *x = f.translate(0x4000, e);
    // The state is set by hand as if a branch in an earlier block had left it. The exit node must
    // clear delayByte, and dsFlag chooses between dsTarget and the node's next address.
    f.core().delayByte = 0x11;
    f.core().dsFlag = 1;
    f.core().dsTarget = 0x2000;
    EXPECT_EQ(f.run(x), EXIT_IMM_D0);
    EXPECT_EQ(stopReason(), STOP_A);
    EXPECT_EQ(f.core().delayByte, 0);
    f.core().dsFlag = 0;
    EXPECT_EQ(f.run(x), EXIT_IMM_D0);
    EXPECT_EQ(stopReason(), STOP_B);
}

TEST_F(ExecChecks, PrepareDelaySlotMasksTheTarget) {
    f.stopper(0x2000, STOP_A);
    NodeList l;
    countdown(l, 0x1000, 1);
    nmiNode *p = l.add(NMI_PREPARE_DS, 0x1000);
    p->u.prepareDS.addressMask = 0x0000FFFFFFFFFFF0ull;
    p->u.prepareDS.dsState = 0x11;
    nmiNode *j = l.add(NMI_J, 0x1000);
    j->u.jump.target = 0x2000;
    amBlock *b = f.translate(0x1000, l);
    // The target is stored after translation, so the mask has to be applied when the block runs.
    // It clears the top 16 bits and the low 4, turning 0x1234...DEFF into 0x0000...DEF0.
    f.core().dsTarget = 0x123456789ABCDEFFull;
    EXPECT_EQ(f.run(b), EXIT_IMM_D0);
    EXPECT_EQ(f.core().dsTarget, 0x000056789ABCDEF0ull);
    EXPECT_EQ(f.core().delayByte, 0x11);
}

TEST_F(ExecChecks, SkipsAndTheProgramCounterMove) {
    f.stopper(0x2000, STOP_A);
    f.stopper(0x3000, STOP_B);
    NodeList l;
    countdown(l, 0x1000, 1);
    // The register receives the address of this node's own instruction, 0x1004, and not the block
    // start 0x1000.
    nmiNode *pc = l.add(NMI_MOVE_RPC, 0x1004);
    pc->u.move.rd = reg(R_PC);
    pc->u.move.bits = 32;
    nmiNode *skip = l.add(NMI_SKIP_B, 0x1004);
    skip->u.skip.flag = reg(R_FLAG);
    skip->u.skip.select = 1;
    skip->u.skip.target = 0x2000;
    // This is reached only when the conditional skip before it falls through, that is with flag 0.
    nmiNode *j = l.add(NMI_SKIP_J, 0x1008);
    j->u.skip.target = 0x3000;
    amBlock *b = f.translate(0x1000, l);
    f.at<uint8_t>(R_FLAG) = 1;
    EXPECT_EQ(f.run(b), EXIT_IMM_D0);
    EXPECT_EQ(stopReason(), STOP_A);
    EXPECT_EQ(f.at<uint32_t>(R_PC), 0x1004u);
    f.at<uint8_t>(R_FLAG) = 0;
    EXPECT_EQ(f.run(b), EXIT_IMM_D0);
    EXPECT_EQ(stopReason(), STOP_B);
}

TEST_F(ExecChecks, MRUStepAndReplacedNodes) {
    f.stopper(0x2000, STOP_A);
    // The table maps each state to its successor. From state 1 the first run stores table[1] = 3
    // and the second stores table[3] = 0.
    static const uint32_t table[4] = {2, 3, 1, 0};
    static uint32_t state = 1;
    static memMRUSet set{table, &state};
    NodeList l;
    countdown(l, 0x1000, 1);
    nmiNode *m = l.add(NMI_MRU_SET, 0x1000);
    m->u.mru.set = &set;
    nmiNode *j = l.add(NMI_J, 0x1000);
    j->u.jump.target = 0x2000;
    amBlock *b = f.translate(0x1000, l);
    EXPECT_EQ(f.run(b), EXIT_IMM_D0);
    EXPECT_EQ(state, 3u);
    EXPECT_EQ(f.run(b), EXIT_IMM_D0);
    EXPECT_EQ(state, 0u);

    for (nmiType t : {NMI_DS_TARGET, NMI_SKIP_ANNUL}) {
        NodeList bad;
        bad.add(t, 0x5000);
        // The death test runs in a child process, so the half-built block never enters this
        // process's dictionary. Only the child's stderr is matched, so stdout is sent there as
        // well.
        EXPECT_DEATH(
            {
                dup2(2, 1);
                f.translate(0x5000, bad);
            },
            t == NMI_DS_TARGET ? "should have been replaced"
                               : "emit_SKIP_ANNUL: should have been replaced with B_LABEL");
    }
}

} // namespace
