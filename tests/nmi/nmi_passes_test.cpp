// Mandatory passes, branch resolution and the pipeline's optimisation switch on hand-built node
// lists.
#include <algorithm>

#include "common/test_support.h"
#include "nmi/nmi_fixture.h"
#include "nmi/nmi_driver.h"
#include "nmi/nmi_passes.h"
#include "nmi/nmi_services.h"

namespace {

// Builds short instruction lists by hand, runs one or a few passes over them and checks the nodes
// that remain. SetUp starts a block at 0x1000 with one NOP; a test then appends nodes, calls
// finish() to size the block, and hands the resulting descriptor to the passes. The nodes live in
// the shared translation context, so passes rewrite the list in place, and find, count and types
// read it back afterwards. Order matters where passes build on each other: counting runs before
// block masks and before branch information.
class PassTest : public NmiTest {
  protected:
    void SetUp() override {
        NmiTest::SetUp();
        request.start = 0x1000;
        request.dict = (amDict *)0xd1c7;
        // Gives the first instruction a node, so firstNode and lastNode are set before a test adds
        // anything. The expected type lists therefore often begin with NMI_NOP.
        nmiAlloc_NOP(cxt->curPC, nullptr);
    }
    void TearDown() override {
        // nmiState outlives a single test, so a test that lowers the level to 0 must not leave it
        // so for the next one.
        nmiState.optLevel = 2;
        NmiTest::TearDown();
    }
    // Ends the list as the driver leaves it: the block's size from its instructions.
    nmiBlockDesc finish(uint32_t lastBytes = 4) {
        // The size runs from the block start to the end of the last node's instruction: a last
        // node at 0x1004 with 4 bytes gives 0x1004 + 4 - 0x1000 = 8. The list must not be empty,
        // and nodes appended after this call are not covered by the size.
        request.simSize = (uint32_t)(cxt->lastNode->thisPC + lastBytes - request.start);
        cxt->endPC = request.start + request.simSize;
        return {&request, nmiCountAddresses(cxt->firstNode)};
    }
    // Returns the nth node of a type in list order, counting from 0, or null when there are fewer.
    // Tests assert on the result before using it, since a pass may have removed or replaced the
    // node.
    nmiNode *find(nmiType type, int nth = 0) const {
        for (nmiNode *n : nodes()) {
            // The short circuit matters: nth only goes down on a node of the wanted type, so other
            // nodes do not use up the count.
            if (n->type == type && nth-- == 0) {
                return n;
            }
        }
        return nullptr;
    }
    size_t count(nmiType type) const {
        std::vector<nmiType> t = types();
        return std::count(t.begin(), t.end(), type);
    }
    int index(nmiNode *node) const {
        std::vector<nmiNode *> n = nodes();
        return (int)(std::find(n.begin(), n.end(), node) - n.begin());
    }
};

// ---------------------------------------------------------------------------------------------
// Skips and exits into the block.

TEST_F(PassTest, SkipToTheNextInstructionBecomesAJumpToALabelThere) {
    nmiAlloc_SKIP_J(0x1000, nullptr, 0x1004);
    nextInstruction();
    // Kept before the pass runs, because the label is expected directly in front of this very
    // node, which stays in the list.
    nmiNode *target = cxt->lastNode;
    // The last instruction is at 0x1004, so finish() ends the block at 0x1008. This target is the
    // first address outside it, and no node exists there to carry a label.
    nmiAlloc_SKIP_B(0x1004, nullptr, R(40), 0, 0x1008); // its target is not in the block
    nmiBlockDesc desc = finish();
    mandatoryPassBranchFixups(&desc);

    nmiNode *jump = find(NMI_J_LABEL);
    ASSERT_NE(jump, nullptr);
    EXPECT_EQ(target->prev->type, NMI_LABEL);
    EXPECT_EQ(nmiLabelToNode(jump->u.labelJump.label), target->prev);
    // One jump refers to the label, hence a count of one; the skip that stays does not add to it.
    EXPECT_EQ(target->prev->u.label.refCount, 1u);
    EXPECT_EQ(count(NMI_SKIP_J), 0u);
    EXPECT_EQ(count(NMI_SKIP_B), 1u) << "a skip whose target lies after the block stays";
}

TEST_F(PassTest, ConditionalSkipBecomesALabelBranchOnTheSameFlag) {
    nmiAlloc_SKIP_B(0x1000, nullptr, R(40), 0, 0x1004);
    nextInstruction();
    nmiBlockDesc desc = finish();
    mandatoryPassBranchFixups(&desc);
    nmiNode *b = find(NMI_B_LABEL);
    ASSERT_NE(b, nullptr);
    EXPECT_TRUE(nmiRegSame(b->u.labelJump.rs1, R(40)));
    EXPECT_EQ(b->u.labelJump.select, 0);
}

// An instruction at pc with a conditional exit to target.
void branchTo(uint64_t pc, uint64_t target) {
    // The fall-through address is fixed at pc + 4 and the branch is taken when R(48) selects 1.
    // Callers pass the pc of the instruction they are building, as this does not move on to the
    // next one.
    nmiAlloc_B(pc, nullptr, R(48), 1, pc + 4, target, 0, 0, NMI_NOREG, 0, 0);
}

TEST_F(PassTest, ExitToTheNextInstructionTargetsALabelWithoutCount) {
    branchTo(0x1000, 0x1004);
    nextInstruction();
    nmiBlockDesc desc = finish();
    mandatoryPassBranchFixups(&desc);
    nmiNode *b = find(NMI_B_LABEL);
    ASSERT_NE(b, nullptr);
    nmiLabel *label = b->u.labelJump.label;
    // From 0x1000 to 0x1004 no instruction is jumped over, so there is nothing to give back.
    EXPECT_EQ(label->addICount, 0u);
    EXPECT_TRUE(label->flags & NMI_LF_LONG);
    EXPECT_EQ(nmiLabelToNode(label)->thisPC, 0x1004u);
}

TEST_F(PassTest, ExitOverInstructionsGivesBackTheirCount) {
    // The exit passes over 0x1004 and 0x1008 and lands on 0x100c, so two instructions that the
    // block has counted do not run.
    branchTo(0x1000, 0x100c);
    nextInstruction();
    nextInstruction();
    nextInstruction();
    nmiNode *target = cxt->lastNode;
    nmiBlockDesc desc = finish();
    mandatoryPassBranchFixups(&desc);
    nmiNode *b = find(NMI_B_LABEL);
    ASSERT_NE(b, nullptr);
    nmiLabel *counted = b->u.labelJump.label;
    EXPECT_EQ(counted->addICount, 2u);
    // Falling into the target jumps past the count: J_LABEL, counted label, plain label, target.
    nmiNode *plain = target->prev;
    ASSERT_EQ(plain->type, NMI_LABEL);
    // Walks backwards from the target. The counted label must sit where only the exit reaches it:
    // code falling through from 0x1008 has really run those instructions, and without the J_LABEL
    // in front it would get their count back too.
    EXPECT_EQ(plain->prev, nmiLabelToNode(counted));
    ASSERT_EQ(plain->prev->prev->type, NMI_J_LABEL);
    EXPECT_EQ(plain->prev->prev->u.labelJump.label, &plain->u.label);
}

TEST_F(PassTest, LaterExitsToTheSameTargetReuseOrSplitTheCountedLabel) {
    // Passes over 0x1004, 0x1008 and 0x100c, three instructions; the exit at 0x1004 below shares
    // the target but passes over only the last two.
    branchTo(0x1000, 0x1010);
    nextInstruction();
    branchTo(0x1004, 0x1010); // skips two instructions, the first three
    nextInstruction();
    nextInstruction();
    nextInstruction();
    nmiBlockDesc desc = finish();
    mandatoryPassBranchFixups(&desc);
    nmiNode *first = find(NMI_B_LABEL, 0), *second = find(NMI_B_LABEL, 1);
    ASSERT_TRUE(first && second);
    nmiLabel *outer = first->u.labelJump.label, *inner = second->u.labelJump.label;
    EXPECT_NE(outer, inner);
    EXPECT_EQ(outer->addICount, 1u) << "split: 3 = 1 + 2";
    EXPECT_EQ(inner->addICount, 2u);
    // The split works only because the labels are neighbours: the first exit enters at the outer
    // label, adds 1, falls into the inner one and adds 2, for 3 in all. The second exit enters at
    // the inner label and adds just 2.
    EXPECT_EQ(nmiLabelToNode(outer)->next, nmiLabelToNode(inner));
}

TEST_F(PassTest, CountingEveryInstructionNeedsNoCountedLabel) {
    // With this attribute each instruction has its own countdown, so one that is jumped over was
    // never counted. That removes both the counted label and the J_LABEL that would lead around
    // it.
    request.attrs = 0x8;
    branchTo(0x1000, 0x100c);
    nextInstruction();
    nextInstruction();
    nextInstruction();
    nmiBlockDesc desc = finish();
    mandatoryPassBranchFixups(&desc);
    nmiNode *b = find(NMI_B_LABEL);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->u.labelJump.label->addICount, 0u);
    EXPECT_EQ(count(NMI_J_LABEL), 0u);
}

TEST_F(PassTest, ExitBehindAnInvalidatingCallStaysAnExit) {
    nmiArgProcessor(0x1000, nullptr);
    // The call comes before the branch within the same instruction. Although 0x1004 is inside the
    // block, the branch must then remain a real exit and not become a jump to a label.
    nmiCall(0x1000, nullptr, (void *)0xca11, NMI_NOREG, 0, 0, 0);
    branchTo(0x1000, 0x1004);
    nextInstruction();
    nmiBlockDesc desc = finish();
    mandatoryPassBranchFixups(&desc);
    EXPECT_EQ(count(NMI_B), 1u);
    nmiNode *b = find(NMI_B);
    EXPECT_NE(b->next->type, NMI_OPTFENCE)
        << "an exit from the middle of a block writes the registers back on its way out alone";
}

TEST_F(PassTest, AnnulledSlotIsCountedAndSkipped) {
    // The slot is annulled when the branch is not taken, which decides the select values expected
    // below.
    request.attrs = AM_REQ_ANNUL_NT;
    nmiAlloc_B_PRE_DS(0x1000, nullptr, R(48), 1, 0x4000, 0, 0, NMI_NOREG, 0);
    nextInstruction();
    // Skipping the slot at 0x1004 leads to 0x1008, the end of the block, so no label can take the
    // skip and it remains as a SKIP_B.
    nmiAlloc_SKIP_ANNUL(0x1004, nullptr);
    nmiAlloc_MOVE_RC(0x1004, nullptr, R(8), 1, 32);
    nmiAlloc_B_POST_DS(0x1004, nullptr, 1, 0x1008, 0x4000, 0, 0, 0, 0);
    nmiBlockDesc desc = finish();
    mandatoryPassBranchFixups(&desc);
    EXPECT_EQ(count(NMI_SKIP_ANNUL), 0u);
    nmiNode *up = find(NMI_COUNTUP1);
    ASSERT_NE(up, nullptr);
    EXPECT_EQ(up->next->type, NMI_SKIP_B) << "the skip leaves the block: it stays";
    // The annulled slot still counts as an instruction, so the count goes up on the path that
    // skips it, ahead of the skip itself.
    EXPECT_EQ(up->u.countup.select, 0) << "skipped when the branch is not taken";
    EXPECT_EQ(count(NMI_B_POST_DS), 0u) << "reached only when taken: a plain jump";
    EXPECT_TRUE(find(NMI_J) && find(NMI_J)->u.jump.target == 0x4000);
}

// ---------------------------------------------------------------------------------------------
// Program counter and delay-slot targets.

TEST_F(PassTest, ProgramCounterBecomesAConstantFoldedIntoTheAccess) {
    nextInstruction();
    nmiAlloc_MOVE_RPC(0x1004, nullptr, T(-40), 32);
    nmiAlloc_LOAD_RRC(0x1004, nullptr, 8, R(8), nullptr, T(-40), 0, 0, 0, 32, 32);
    nmiNode *load = cxt->lastNode;
    // The access gets the same 32-bit address width as the PC move that feeds its base.
    load->u.mem.lsi.addrBits = 32;
    mandatoryPassPCConstant();
    nmiNode *move = find(NMI_MOVE_RC);
    ASSERT_NE(move, nullptr);
    EXPECT_EQ(move->u.move.c, 0x1004);
    // The PC 0x1004 plus the access's own offset 8 gives 0x100c. With the whole address in the
    // offset, the base no longer names a register.
    EXPECT_EQ(load->u.mem.lsi.offset, 0x100c);
    EXPECT_FALSE(nmiRegIsReg(load->u.mem.lsi.base));
}

// The address plus an offset (as for AUIPC) folds into one constant, which then moves on to
// its final register: combining goes on through the instruction after its first node went.
TEST_F(PassTest, ProgramCounterCombinesThroughTheWholeInstruction) {
    nmiAlloc_MOVE_RC(0x1000, nullptr, R(16), 1, 32);
    nmiAlloc_MOVE_RPC(0x1004, nullptr, T(-40), 32);
    nmiAlloc_BINOP_RRC(0x1004, nullptr, NMI_ADD, T(-40), 0x10, T(-40), 32);
    nmiAlloc_MOVE_RR(0x1004, nullptr, R(8), nmiRegWithClass(T(-40), NMI_CLASS_DEAD), 32);
    mandatoryPassPCConstant();
    ASSERT_EQ(types(), (std::vector<nmiType>{NMI_NOP, NMI_MOVE_RC, NMI_MOVE_RC})) << dump();
    // This move belongs to 0x1000, while the combining concerns the nodes of 0x1004. Its register
    // and place in the list must not change.
    EXPECT_EQ(nodes()[1]->u.move.rd.offset, 16) << "the instruction before is left alone";
    EXPECT_EQ(cxt->lastNode->u.move.rd.offset, 8);
    // 0x1004 from the PC plus 0x10 from the addition. Three nodes have become one, which writes
    // R(8) directly without the temporary.
    EXPECT_EQ(cxt->lastNode->u.move.c, 0x1014);
}

TEST_F(PassTest, ProgramCounterStaysDynamicInAPositionIndependentBlock) {
    nmiLinkInfo info = {1, 0x1000};
    // The link information hangs on the first node, which is why the test sets it there and not on
    // the PC move. With it, the address is not fixed at translation time and the move must
    // survive.
    cxt->firstNode->linkInfo = &info;
    nmiAlloc_MOVE_RPC(0x1000, nullptr, R(8), 32);
    mandatoryPassPCConstant();
    EXPECT_EQ(count(NMI_MOVE_RPC), 1u);
}

TEST_F(PassTest, DelaySlotTargetOfAJumpIsItsConstantTarget) {
    // The jump before the slot already names 0x4000, so the slot's request for the target can be
    // answered with a constant instead of a read of saved state.
    nmiAlloc_J_PRE_DS(0x1000, nullptr, 0x4000, 0, 0, 0, NMI_NOREG);
    nextInstruction();
    nmiAlloc_DS_TARGET(0x1004, nullptr, R(8), 0);
    nmiBlockDesc desc = finish();
    mandatoryPassReplaceDSTarget(&desc);
    EXPECT_EQ(count(NMI_DS_TARGET), 0u);
    nmiNode *move = find(NMI_MOVE_RC);
    ASSERT_NE(move, nullptr);
    EXPECT_EQ(move->u.move.c, 0x4000);
    EXPECT_EQ(move->u.move.bits, 32u);
}

TEST_F(PassTest, DelaySlotTargetInABlockStartingInTheSlotIsTheSavedTarget) {
    // A non-zero slotDelta marks a block that begins in the delay slot. Its branch is in an
    // earlier block, so the target has to come from the core's saved register.
    request.slotDelta = 0x14;
    nmiAlloc_DS_TARGET(0x1000, nullptr, R(8), 0);
    // The last argument tells the two requests apart: with 0 the saved target is simply copied,
    // with 1 the branch may not have been taken and a choice is needed.
    nmiAlloc_DS_TARGET(0x1000, nullptr, R(16), 1);
    nmiBlockDesc desc = finish();
    mandatoryPassReplaceDSTarget(&desc);
    std::vector<nmiType> expected = {NMI_NOP, NMI_MOVE_RR, NMI_MOVE_RC, NMI_B_LABEL, NMI_MOVE_RR,
                                     NMI_LABEL};
    EXPECT_EQ(types(), expected);
    EXPECT_EQ(nodes()[1]->u.move.rs.offset, fakeCoreRegOffset(NMI_CORE_DS_TARGET));
    // The fall-through address is loaded first: one instruction from 0x1000 ends at 0x1004. The
    // label branch then jumps over the second move when the branch was not taken, so the saved
    // target replaces the constant only when it was.
    EXPECT_EQ(nodes()[2]->u.move.c, 0x1004) << "the address after the block when not taken";
    EXPECT_EQ(nodes()[3]->u.labelJump.select, 0);
}

// ---------------------------------------------------------------------------------------------
// Counting and block masks.

TEST_F(PassTest, OneCountdownCountsTheBlockAndLaterNodesKnowWhatFollows) {
    nmiAlloc_ICOUNT(0x1000, nullptr, 64, R(8));
    nextInstruction();
    branchTo(0x1004, 0x4000);
    nextInstruction();
    nmiBlockDesc desc = finish();
    mandatoryPassCountInsert(&desc, 0);
    ASSERT_EQ(cxt->firstNode->type, NMI_COUNTDOWN);
    // The instructions at 0x1000, 0x1004 and 0x1008 are charged together, before the first of them
    // runs.
    EXPECT_EQ(cxt->firstNode->u.countdown.count, 3u);
    EXPECT_EQ(count(NMI_COUNTDOWN), 1u);
    // At the first instruction the counter already includes the two that follow, so a read of the
    // count must take 2 off. The exit at 0x1004 has one instruction behind it and gives back 1.
    EXPECT_EQ(find(NMI_ICOUNT)->u.icount.sub, 2);
    EXPECT_EQ(find(NMI_B)->u.jump.link.addICount, 1u);
}

TEST_F(PassTest, ExactCountingPutsACountdownAtEveryInstruction) {
    request.attrs = 0x8;
    nextInstruction();
    nmiBlockDesc desc = finish();
    mandatoryPassCountInsert(&desc, 0);
    EXPECT_EQ(count(NMI_COUNTDOWN), 2u);
    // Two instructions give two countdowns of one each, the second at its own address, instead of
    // a single countdown of 2.
    EXPECT_EQ(find(NMI_COUNTDOWN, 1)->u.countdown.count, 1u);
    EXPECT_EQ(find(NMI_COUNTDOWN, 1)->thisPC, 0x1004u);
}

TEST_F(PassTest, BlockMasksGatherBehindTheCountdown) {
    nmiAlloc_BLOCKMASK(0x1000, nullptr, 32, R(64), 0x1);
    nextInstruction();
    nmiAlloc_BLOCKMASK(0x1004, nullptr, 32, R(64), 0x6);
    nmiAlloc_BLOCKMASK(0x1004, nullptr, 32, R(72), 0x1);
    nmiAlloc_PARENTMASK(0x1004, nullptr, 0x2);
    nextInstruction();
    nmiBlockDesc desc = finish();
    mandatoryPassCountInsert(&desc, 0);
    // Must follow the count pass, since the checks are placed behind the countdown that it
    // inserts.
    mandatoryPassBlockMasks(&desc);
    std::vector<nmiType> t = types();
    ASSERT_GE(t.size(), 4u);
    EXPECT_EQ((std::vector<nmiType>(t.begin(), t.begin() + 4)),
              (std::vector<nmiType>{NMI_COUNTDOWN, NMI_BLOCKMASK, NMI_BLOCKMASK, NMI_PARENTMASK}));
    // Masks on the same register are joined with OR: 0x1 | 0x6 = 0x7. The check on R(72) reads
    // another register and stays separate, which leaves two BLOCKMASK nodes.
    EXPECT_EQ(nodes()[1]->u.blockMask.mask, 0x7u) << "the two checks of R64 are one";
    EXPECT_EQ(count(NMI_BLOCKMASK), 2u);
    // No instruction was cut off: the checks moved to the front and the three instructions stayed.
    EXPECT_EQ(desc.icount, 3u);
}

// Counted one instruction at a time (as register watching asks), the block still tests its masks
// before its first instruction, which was translated for them too.
TEST_F(PassTest, BlockMasksOfAnExactlyCountedBlockGoBeforeItsFirstInstruction) {
    request.attrs = 0x8;
    nmiAlloc_BLOCKMASK(0x1000, nullptr, 32, R(64), 0x1);
    nextInstruction();
    nmiAlloc_BLOCKMASK(0x1004, nullptr, 32, R(64), 0x2);
    nextInstruction();
    nmiBlockDesc desc = finish();
    mandatoryPassCountInsert(&desc, 0);
    mandatoryPassBlockMasks(&desc);
    std::vector<nmiType> t = types();
    ASSERT_GE(t.size(), 2u);
    EXPECT_EQ(t[0], NMI_COUNTDOWN);
    EXPECT_EQ(t[1], NMI_BLOCKMASK);
    EXPECT_EQ(nodes()[1]->thisPC, 0x1000u);
    // 0x1 from the first instruction and 0x2 from the second combine to 0x3, tested once at
    // 0x1000, although each instruction keeps its own countdown.
    EXPECT_EQ(nodes()[1]->u.blockMask.mask, 0x3u);
    EXPECT_EQ(count(NMI_BLOCKMASK), 1u);
    EXPECT_EQ(count(NMI_COUNTDOWN), 3u);
}

TEST_F(PassTest, MaskCheckWithACallInTheLastInstructionCutsItOff) {
    nextInstruction();
    // The check and the call share the last instruction. The pass ends the block before that
    // instruction, so both leave the list with it.
    nmiAlloc_BLOCKMASK(0x1004, nullptr, 32, R(64), 0x1);
    nmiArgProcessor(0x1004, nullptr);
    nmiCall(0x1004, nullptr, (void *)0xca11, NMI_NOREG, 0, 0, 0);
    nmiBlockDesc desc = finish();
    mandatoryPassCountInsert(&desc, 0);
    mandatoryPassBlockMasks(&desc);
    EXPECT_EQ(desc.icount, 1u);
    // The size, the instruction count and the countdown must shrink together: two instructions and
    // 8 bytes become one and 4. A countdown left at 2 would charge for an instruction this block
    // no longer runs.
    EXPECT_EQ(request.simSize, 4u);
    EXPECT_EQ(count(NMI_BLOCKMASK), 0u);
    EXPECT_EQ(cxt->firstNode->u.countdown.count, 1u);
    ASSERT_EQ(cxt->lastNode->type, NMI_J);
    EXPECT_EQ(cxt->lastNode->u.jump.target, 0x1004u) << "the cut instruction starts the next block";
    // The added jump belongs to the last instruction that is kept, so its own address is 0x1000
    // while its target is 0x1004.
    EXPECT_EQ(cxt->lastNode->thisPC, 0x1000u);
}

TEST_F(PassTest, MaskCheckOfAOneInstructionBlockIsFlagged) {
    // The same mix of check and call as in the test before, but in the only instruction. Cutting
    // it off would leave an empty block, so the check stays and carries a flag.
    nmiAlloc_BLOCKMASK(0x1000, nullptr, 32, R(64), 0x1);
    nmiArgProcessor(0x1000, nullptr);
    nmiCall(0x1000, nullptr, (void *)0xca11, NMI_NOREG, 0, 0, 0);
    nmiBlockDesc desc = finish();
    mandatoryPassCountInsert(&desc, 0);
    mandatoryPassBlockMasks(&desc);
    ASSERT_NE(find(NMI_BLOCKMASK), nullptr);
    EXPECT_TRUE(find(NMI_BLOCKMASK)->flags & NMI_NF_MARK);
}

// ---------------------------------------------------------------------------------------------
// Function results, fences, compound groups and fetch calls.

TEST_F(PassTest, MoveOfAFunctionResultBecomesTheCallsResult) {
    nmiArgProcessor(0x1000, nullptr);
    nmiAlloc_MOVE_RC(0x1000, nullptr, R(200), 1, 32); // between the argument and its call
    nmiCall(0x1000, nullptr, (void *)0xca11, NMI_NOREG, 0, 0, 0);
    // The first move after the call is absorbed: its register and 32-bit width become the call's
    // own result.
    nmiAlloc_MOVE_RR(0x1000, nullptr, R(8), NMI_FUNCRESULT, 32);
    // A second use of the result cannot be absorbed as well, so it becomes a copy from R(8), where
    // the call now puts the value.
    nmiAlloc_MOVE_RR(0x1000, nullptr, R(16), NMI_FUNCRESULT, 16);
    mandatoryPassFunction();
    // The unrelated constant move has gone in front of the argument, so that the argument and its
    // call stand side by side.
    std::vector<nmiType> expected = {NMI_NOP, NMI_MOVE_RC, NMI_ARG_P, NMI_CALL, NMI_MOVE_RR};
    EXPECT_EQ(types(), expected);
    nmiNode *call = find(NMI_CALL);
    EXPECT_TRUE(nmiRegSame(call->u.call.result, R(8)));
    EXPECT_EQ(call->u.call.resultBits, 32u);
    EXPECT_TRUE(nmiRegSame(cxt->lastNode->u.move.rs, R(8)));
}

TEST_F(PassTest, FunctionResultWithoutItsCallIsAnInternalFault) {
    // A move that is not a call stands directly before the use of the function result, which is
    // the order the pass refuses.
    nmiAlloc_MOVE_RC(0x1000, nullptr, R(200), 1, 32);
    nmiAlloc_MOVE_RR(0x1000, nullptr, R(8), NMI_FUNCRESULT, 32);
    EXPECT_DEATH(
        {
            stdoutToStderr();
            mandatoryPassFunction();
        },
        "Abort reached. mandatoryPassFunction: MOVE_RR of function result not preceded directly "
        "by CALL");
}

TEST_F(PassTest, DivisionIsFencedOnBothSides) {
    nmiAlloc_BINOP_RRR(0x1000, nullptr, NMI_DIV, R(8), 32, R(8), R(16));
    // The flag is taken from the division just before it, so the fence after the division must not
    // come between the two; the expected list shows it behind the flag.
    nmiAlloc_SET_FLAG(0x1000, nullptr, R(80), NMI_COND_Z, 0, 0, nullptr, nullptr, 0);
    nmiAlloc_MOVE_RC(0x1000, nullptr, R(24), 0, 32);
    nextInstruction();
    mandatoryPassFences();
    std::vector<std::string> t = texts();
    // The writeback fence stands before the division and the target fence after its flag. The last
    // fence comes at the end of the instruction, after the constant move and before the next NOP.
    std::vector<std::string> expected = {"nop",
                                         "optfence(writeback)",
                                         "R32:8 = binop(DIV, R32:8, R32:16)",
                                         "R8:80 = Z",
                                         "optfence(invalidate-tgt)",
                                         "R32:24 = 0",
                                         "optfence(invalidate)",
                                         "nop"};
    EXPECT_EQ(t, expected);
}

TEST_F(PassTest, EmptyCompoundGroupLeavesOnlyTheClearedFlags) {
    // Nothing stands between start and end, so both markers vanish. The flag register named at the
    // end must still get a defined value, which is the 0 expected below.
    nmiAlloc_FSTART(0x1000, nullptr);
    nmiAlloc_FEND(0x1000, nullptr, 1, R(96), nullptr);
    mandatoryPassCompound();
    EXPECT_EQ(texts(), (std::vector<std::string>{"nop", "R8:96 = 0"}));
}

TEST_F(PassTest, FetchOfThreeBytesCannotBeReadAgain) {
    fakeNmi.fetchType = 1;
    uint8_t bytes[3] = {1, 2, 3};
    // Records a fetch of three bytes. The pass has no read of that size to repeat, so it aborts
    // when it meets the record.
    nmiFetchMonitor(nullptr, 0x1000, 3, bytes);
    nmiBlockDesc desc = finish();
    EXPECT_DEATH(
        {
            stdoutToStderr();
            mandatoryPassVolatileFetch(&desc);
        },
        "Abort reached. unimplemented fetch bytes 3");
}

TEST_F(PassTest, VolatileCodeIsReadAgainAndChecked) {
    fakeNmi.fetchType = 3; // fetch callbacks and a device
    uint8_t bytes[4] = {0x13, 0, 0, 0};
    nmiFetchMonitor(nullptr, 0x1000, 4, bytes);
    nmiBlockDesc desc = finish();
    // The returned type has to be passed on to the check pass. That pass runs second but puts its
    // call at the very front, ahead of the read inserted here.
    uint32_t type = mandatoryPassVolatileFetch(&desc);
    mandatoryPassVolatileCheck(&desc, type);
    // The check of the bytes comes first, then the read that triggers the fetch callbacks.
    std::vector<nmiType> expected = {NMI_ARG_DOMAIN, NMI_ARG_PC, NMI_ARG_C32, NMI_CALL,
                                     NMI_ARG_DOMAIN, NMI_ARG_PC, NMI_CALL,    NMI_NOP};
    EXPECT_EQ(types(), expected);
    // The recorded bytes 13 00 00 00, read as a little-endian word, make the constant 0x13 that
    // the check compares with.
    EXPECT_EQ(nodes()[2]->u.arg.u64, 0x13u);
}

// ---------------------------------------------------------------------------------------------
// Branch information and the optimisation switch.

TEST_F(PassTest, BranchInformationHoldsTheAddressAfterTheBlock) {
    cxt->branchInfo = 256;
    nextInstruction();
    nmiAlloc_JR(0x1004, nullptr, R(8), 0, 0, NMI_NOREG, 0, 0);
    nmiBlockDesc desc = finish();
    // These three run in this order because the last one marks the countdown that the count pass
    // has put at the head of the list.
    mandatoryPassPCRegister();
    mandatoryPassCountInsert(&desc, 0);
    mandatoryPassBranchInfoPostCount(&desc);
    std::vector<std::string> t = texts();
    ASSERT_GE(t.size(), 4u);
    EXPECT_EQ(t[1], "R32:264 = simPC");
    // The block starts at 0x1000 and its last instruction, at 0x1004, ends at 0x1008, so 8 is
    // added to the block's PC. The sum is then widened to 64 bits in place.
    EXPECT_EQ(t[2], "R32:264 = binop(ADD, R32:264, 8)");
    EXPECT_EQ(t[3], "R64:264 = zext(R32:264)");
    EXPECT_EQ(count(NMI_MOVE_RPC), 2u) << "the current PC of the second instruction";
    EXPECT_TRUE(cxt->firstNode->u.countdown.branchMarked);
    EXPECT_TRUE(mayInvalidateBlock(cxt->firstNode));
}

// A block of two instructions whose first sets a register the second overwrites.
nmiBlockDesc overwrittenBlock(amBlockRequest &request) {
    // Uses fixed addresses, not the context's current PC, so the same block can be built twice in
    // one test. Size, end address and count are set by hand here in place of finish(): two
    // instructions, 8 bytes, ending at 0x1008.
    nmiAlloc_MOVE_RC(0x1000, nullptr, R(8), 1, 32);
    nmiAlloc_NOP(0x1004, nullptr);
    nmiAlloc_MOVE_RC(0x1004, nullptr, R(8), 2, 32);
    nmiAlloc_J(0x1004, nullptr, 0x1008, 0, 0, NMI_HINT_RELATIVE, NMI_NOREG, 0);
    request.simSize = 8;
    nmiState.current->endPC = 0x1008;
    return {&request, 2};
}

TEST_F(PassTest, WithoutOptimisationEveryInstructionStandsAlone) {
    cxt->blockAttrs = 0x400000;
    nmiState.optLevel = 0;
    nmiBlockDesc desc = overwrittenBlock(request);
    nmiPassFixupOptNormal(&desc, nullptr);
    std::vector<std::string> t = texts();
    // At level 0 each instruction writes its results back before the next begins, so the first
    // value of R(8) counts as used although the second instruction replaces it.
    EXPECT_EQ(count(NMI_MOVE_RC), 2u) << "the first value is still written back";
    EXPECT_NE(std::find(t.begin(), t.end(), "optfence(invalidate)"), t.end());
    EXPECT_EQ(count(NMI_NOP), 0u);
}

TEST_F(PassTest, WithOptimisationAValueOverwrittenLaterIsDropped) {
    cxt->blockAttrs = 0x400000;
    nmiBlockDesc desc = overwrittenBlock(request);
    nmiPassFixupOptNormal(&desc, nullptr);
    EXPECT_EQ(count(NMI_MOVE_RC), 1u);
    // The value that survives must be the later one, 2. Nothing reads the 1 in between, so
    // dropping it changes no result.
    EXPECT_EQ(find(NMI_MOVE_RC)->u.move.c, 2);
    EXPECT_EQ(count(NMI_OPTFENCE), 1u) << "only the fence after the exit";
}

TEST_F(PassTest, OptimisationWaitsForTheInstructionCountAndStartsPrintingOnce) {
    cxt->blockAttrs = 0x400000;
    nmiState.optAfter = 100;
    nmiState.optAfterBlocks = 3;
    // One below the limit of 100, so the first block is still translated without optimisation and
    // printing has not begun.
    fakeNmi.exactICount = 99;
    {
        nmiBlockDesc desc = overwrittenBlock(request);
        nmiPassFixupOptNormal(&desc, nullptr);
        EXPECT_EQ(count(NMI_MOVE_RC), 2u);
        EXPECT_EQ(cxt->debugBlocks, 0u);
    }
    // Empties the list from the tail, including the NOP from SetUp, so that the second block does
    // not get appended to the first and the counts below cover it alone.
    while (cxt->lastNode) {
        nmiFreeNodeNoOptOk(cxt->lastNode);
    }
    fakeNmi.exactICount = 100;
    nmiBlockDesc desc = overwrittenBlock(request);
    nmiPassFixupOptNormal(&desc, nullptr);
    EXPECT_EQ(count(NMI_MOVE_RC), 1u);
    // Reaching the limit exactly, 100 against 100, is enough: optimisation sets in and the number
    // of blocks to print is taken from optAfterBlocks.
    EXPECT_EQ(cxt->debugBlocks, 3u);
    // This class's TearDown resets only the optimisation level, so these values are cleared here.
    // The checks above do not stop the test when they fail, so the reset is still reached.
    cxt->debugBlocks = 0;
    nmiState.optAfter = 0;
    nmiState.optAfterBlocks = 0;
}

TEST_F(PassTest, SchedulerBlockGetsOnlyItsCountdown) {
    nmiArgProcessor(0x1000, nullptr);
    nmiCall(0x1000, nullptr, (void *)0x5c4ed, NMI_NOREG, 0, 0, 0);
    // The block is given a size of one byte instead of a whole instruction: 0x1000 + 1 - 0x1000 =
    // 1.
    nmiBlockDesc desc = finish(1);
    nmiPassFixupOptSched(&desc);
    EXPECT_EQ(types(), (std::vector<nmiType>{NMI_COUNTDOWN, NMI_NOP, NMI_ARG_P, NMI_CALL}));
}

TEST_F(PassTest, InstructionTraceAndBreakpointsAreCalled) {
    cxt->blockAttrs = 0x8;
    cxt->bpList = (void *)0xb9;
    nextInstruction();
    nmiBlockDesc desc = finish();
    // Tracing is inserted first and the breakpoint pass then puts its nodes ahead of the trace
    // call, which gives the order expected below.
    mandatoryPassTrace(&desc, nullptr);
    mandatoryPassBreakpoints(&desc);
    // The breakpoint stops the last instruction before it is traced; the tracer is told the
    // instruction's address.
    std::vector<nmiType> expected = {NMI_ARG_P,  NMI_ARG_PC,  NMI_CALL, NMI_NOP,
                                     NMI_ATOMIC, NMI_ARG_P,   NMI_ARG_PTR, NMI_ARG_C32,
                                     NMI_CALL,   NMI_B_LABEL_FR, NMI_RETURN_I, NMI_LABEL,
                                     NMI_ARG_P,  NMI_ARG_PC,  NMI_CALL, NMI_NOP};
    EXPECT_EQ(types(), expected);
    EXPECT_EQ(nodes()[2]->u.call.function, fakeNmi.traceCallback);
    EXPECT_EQ(nodes()[1]->u.arg.bits, 64u);
    EXPECT_EQ(nodes()[6]->u.arg.ptr, (void *)0xb9);
    EXPECT_EQ(nodes()[8]->u.call.function, nmiState.triggerBreakpoint);
    EXPECT_EQ(nodes()[10]->u.ret.code, 11u);
}

} // namespace
