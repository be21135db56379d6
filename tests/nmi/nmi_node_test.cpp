// The opcode table, the node allocator's list discipline, base keys and labels.
#include <cstring>

#include "common/test_support.h"
#include "nmi/nmi_fixture.h"
#include "nmi/nmi_table.h"

namespace {

TEST(NmiOpTable, RowsFollowTheOpcodeOrderAndEndWithATerminator) {
    // The table is read with the opcode as the subscript, as the flag test below does, so a row
    // has to sit at the position its index field names. A null name ends the test at once, since a
    // null name is also what marks the terminator row checked at the end.
    for (uint32_t i = 0; i < NMI_TYPE_COUNT; i++) {
        EXPECT_EQ(nmiOpAttrsTable[i].index, i);
        ASSERT_NE(nmiOpAttrsTable[i].name, nullptr);
    }
    EXPECT_STREQ(nmiOpAttrsTable[NMI_NOP].name, "NOP");
    EXPECT_STREQ(nmiOpAttrsTable[NMI_BINOP_RRC].name, "BINOP_RRC");
    EXPECT_STREQ(nmiOpAttrsTable[NMI_J_POST_DS].name, "J_POST_DS");
    EXPECT_STREQ(nmiOpAttrsTable[NMI_MRU_SET].name, "MRU_SET");
    // These three pin the numbers themselves. An enumerator added or removed ahead of one of them
    // shifts it, and the loop above would still pass if the table's rows moved along with it.
    EXPECT_EQ(NMI_ARG_P, 80);
    EXPECT_EQ(NMI_CALL, 90);
    EXPECT_EQ(NMI_COUNTDOWN, 95);
    const nmiOpAttrs &end = nmiOpAttrsTable[NMI_TYPE_COUNT];
    EXPECT_EQ(end.name, nullptr);
    EXPECT_EQ(end.kill, nullptr);
    EXPECT_EQ(end.index, 0u);
}

TEST(NmiOpTable, FlagColumnsOfTheControlFlowOpcodes) {
    struct Row {
        nmiType type;
        uint8_t pre, post, spin;
        uint32_t exit;
        uint8_t noFall, killMeaningful;
        uint32_t replay;
    };
    // The columns follow Row: opcode, pre, post, spin, exit, noFall, killMeaningful, replay. NMI_J
    // reads as allowed in a spin loop, exit kind 2 and no fall-through, while NMI_J_POST_DS has
    // the same exit kind but leaves noFallThrough at 0.
    const Row rows[] = {
        {NMI_NOP, 0, 0, 1, 0, 0, 1, 1},        {NMI_STORE_RRC, 0, 0, 0, 0, 0, 0, 0},
        {NMI_TRYLOAD_RC, 0, 0, 0, 0, 0, 0, 1}, {NMI_OPT_MEM_KILL, 0, 0, 0, 0, 0, 1, 1},
        {NMI_J, 0, 0, 1, 2, 1, 0, 0},          {NMI_J_PRE_DS, 1, 0, 1, 0, 0, 0, 0},
        {NMI_J_POST_DS, 0, 1, 1, 2, 0, 0, 0},  {NMI_B, 0, 0, 0, 1, 0, 0, 0},
        {NMI_SKIP_J, 0, 0, 1, 0, 1, 0, 1},     {NMI_J_LABEL, 0, 0, 1, 0, 1, 0, 1},
        {NMI_RETURN_I, 0, 0, 1, 0, 1, 0, 1},   {NMI_ICOUNT, 0, 0, 0, 0, 0, 1, 0},
        {NMI_MRU_SET, 0, 0, 0, 0, 0, 0, 0},
    };
    for (const Row &r : rows) {
        const nmiOpAttrs &a = nmiOpAttrsTable[r.type];
        SCOPED_TRACE(a.name);
        EXPECT_EQ(a.isPreDS, r.pre);
        EXPECT_EQ(a.isPostDS, r.post);
        EXPECT_EQ(a.okInSpinLoop, r.spin);
        EXPECT_EQ(a.exitKind, r.exit);
        EXPECT_EQ(a.noFallThrough, r.noFall);
        EXPECT_EQ(a.killMeaningful, r.killMeaningful);
        EXPECT_EQ(a.replaySafe, r.replay);
    }
}

TEST(NmiOpTable, CheckPassesInOrderAndStopsAtTheFirstSwappedRow) {
    nmiCheckOpAttrs(nmiOpAttrsTable);
    // The copy takes the terminator along, hence the extra row. After the swap entry 12 holds the
    // row with index 40, so the check exits there without getting as far as entry 40. The name in
    // the message is that of the row found at entry 12, which is why clearing it below drops the
    // parenthesised part.
    static nmiOpAttrs swapped[NMI_TYPE_COUNT + 1];
    memcpy(swapped, nmiOpAttrsTable, sizeof(swapped));
    std::swap(swapped[12], swapped[40]);
    // EXPECT_EXIT runs its block in a child process and matches the pattern against the child's
    // stderr, so what is printed on stdout has to be redirected first. Whatever the block does to
    // the table or the node list does not reach the parent.
    EXPECT_EXIT(
        {
            stdoutToStderr();
            nmiCheckOpAttrs(swapped);
        },
        testing::ExitedWithCode(1),
        "Abort reached. Error in nmiOpAttrs: entry 12 \\(LOAD_RRC\\) actually has index 40.\n - "
        "make sure the order of definitions in the table matches the order of the 'nmiType' enum");
    swapped[12].name = nullptr;
    EXPECT_EXIT(
        {
            stdoutToStderr();
            nmiCheckOpAttrs(swapped);
        },
        testing::ExitedWithCode(1), "Error in nmiOpAttrs: entry 12 actually has index 40");
}

using NmiNodeTest = NmiTest;

TEST_F(NmiNodeTest, NodesStayInAddressOrder) {
    nmiNode *a = nmiAlloc_NOP(0x1000, nullptr);
    nmiNode *b = nmiAlloc_NOP(0x1000, nullptr);
    nmiNode *c = nmiAlloc_NOP(0x1004, nullptr);
    // Inserting in front of c is allowed because 0x1000 is neither below b's address nor above
    // c's. The two exits break one side each: 0xffc is appended behind 0x1004, and 0x1008 is
    // placed before 0x1004.
    nmiNode *d = nmiAlloc_NOP(0x1000, c);
    EXPECT_EQ(nodes(), (std::vector<nmiNode *>{a, b, d, c}));
    EXPECT_EQ(cxt->firstNode, a);
    EXPECT_EQ(cxt->lastNode, c);
    EXPECT_EXIT(
        {
            stdoutToStderr();
            nmiAlloc_NOP(0xffc, nullptr);
        },
        testing::ExitedWithCode(1), "Assertion failure : node address out of order");
    EXPECT_EXIT(
        {
            stdoutToStderr();
            nmiAlloc_NOP(0x1008, c);
        },
        testing::ExitedWithCode(1), "Assertion failure : node address out of order");
}

TEST_F(NmiNodeTest, NothingOfALaterAddressFollowsAPostDelaySlotJump) {
    nmiAlloc_J_POST_DS(0x1004, nullptr, 0x2000, 0, 0, 0, 0);
    nmiAlloc_NOP(0x1004, nullptr); // the same address is allowed
    // The child frees the NOP first, so the jump is the last node again when a node for 0x1008 is
    // appended. The address in the message is that of the jump.
    EXPECT_EXIT(
        {
            stdoutToStderr();
            nmiFreeNodeNoOptOk(cxt->lastNode);
            nmiAlloc_NOP(0x1008, nullptr);
        },
        testing::ExitedWithCode(1),
        "Fatal \\(NMA_ADN1\\) Morph error: attempting to create VMI object after delay slot "
        "instruction at simulated address 0x1004");
}

TEST_F(NmiNodeTest, UnconditionalExitsEndTheBlock) {
    nmiAlloc_NOP(0x1000, nullptr);
    EXPECT_FALSE(cxt->endBlock);
    nmiAlloc_J(0x1000, nullptr, 0x2000, 0, 0, 0, NMI_NOREG, 0);
    EXPECT_TRUE(cxt->endBlock);
}

TEST_F(NmiNodeTest, FreeingRefusesNonOptimisableNodesAndRecyclesZeroed) {
    nmiNode *n = nmiAlloc_MOVE_RC(0x1000, nullptr, R(8), 5, 32);
    n->flags |= NMI_NF_NOOPT;
    EXPECT_EXIT(
        {
            stdoutToStderr();
            nmiFreeNode(n);
        },
        testing::ExitedWithCode(1),
        "Assertion failure : optimizing away MOVE_RC node marked as non-optimizable");
    // The node goes back with a flag, a local label and the constant 5 still on it, so the checks
    // on the recycled node show that each was cleared. nmiFreeNodeNoOptOk does not apply the
    // NMI_NF_NOOPT check that stopped nmiFreeNode.
    nmiNewLocalLabel(n);
    nmiFreeNodeNoOptOk(n);
    EXPECT_EQ(cxt->firstNode, nullptr);
    nmiNode *again = nmiAlloc_NOP(0x1000, nullptr);
    EXPECT_EQ(again, n); // from the free list
    EXPECT_EQ(again->flags, 0);
    EXPECT_EQ(again->localLabels, nullptr);
    EXPECT_EQ(again->u.move.c, 0);
}

TEST_F(NmiNodeTest, AllocationCopiesBlockAttributes) {
    cxt->blockAttrs = NMI_BA_DSMORPH | NMI_BA_ATOMICS | NMI_BA_BIT1 | NMI_BA_NOREPLACE;
    cxt->inMorphLib = 1;
    nmiNode *n = nmiAlloc_NOP(0x1000, nullptr);
    // Three of the block attributes land in flags. NMI_BA_NOREPLACE shows up as NMI_NM_ATTR0 in
    // modeFlags instead, next to the bit for inMorphLib.
    EXPECT_EQ(n->flags, NMI_NF_DSMORPH | NMI_NF_ATOMICS | NMI_NF_ATTR1);
    EXPECT_EQ(n->modeFlags, NMI_NM_MORPHLIB | NMI_NM_ATTR0);
}

TEST_F(NmiNodeTest, RepositioningTakesTheNeighboursAddress) {
    nmiNode *a = nmiAlloc_NOP(0x1000, nullptr);
    nmiNode *b = nmiAlloc_NOP(0x1004, nullptr);
    nmiNode *c = nmiAlloc_NOP(0x1008, nullptr);
    // Taking over the neighbour's address keeps the list in ascending order: c drops from 0x1008
    // to 0x1004 in front of b, then a rises from 0x1000 to 0x1004 behind it.
    nmiRepositionNodeBefore(c, b);
    EXPECT_EQ(nodes(), (std::vector<nmiNode *>{a, c, b}));
    EXPECT_EQ(c->thisPC, 0x1004u);
    nmiRepositionNodeAfter(a, b);
    EXPECT_EQ(nodes(), (std::vector<nmiNode *>{c, b, a}));
    EXPECT_EQ(a->thisPC, 0x1004u);
}

TEST_F(NmiNodeTest, MaskInsertionPointIsAfterTheInstructionButBeforeItsExit) {
    nmiNode *marker = nmiAlloc_NOP(0x1000, nullptr);
    EXPECT_EQ(getInsertPointMASK(nullptr, 0x1000), nullptr); // appended
    nmiNode *exit = nmiAlloc_J(0x1000, nullptr, 0x2000, 0, 0, 0, NMI_NOREG, 0);
    EXPECT_EQ(getInsertPointMASK(nullptr, 0x1000), exit);
    // No insertion point is passed, yet the mask lands ahead of the jump: the allocator looks up
    // the place itself, as nothing behind an unconditional exit of the block would run.
    nmiNode *mask = nmiAlloc_BLOCKMASK(0x1000, nullptr, 32, R(16), 0xff);
    EXPECT_EQ(nodes(), (std::vector<nmiNode *>{marker, mask, exit}));
}

TEST_F(NmiNodeTest, BaseKeysAreAssignedOnceAndLimitedToSix) {
    // Key 1 belongs to the window base. The offsets 100, 108 and so on up to 140 then take 2 to 7
    // in order of first use. Asking for 108 again gives back its 3 and uses no slot, so 400 is the
    // seventh distinct offset and is refused.
    EXPECT_EQ(nmiGetIndexKey(NMI_WINDOW_BASE_OFFSET), 1u);
    for (uint32_t i = 0; i < 6; i++) {
        EXPECT_EQ(nmiGetIndexKey(100 + 8 * i), i + 2);
    }
    EXPECT_EQ(nmiGetIndexKey(108), 3u);
    EXPECT_EQ(nmiGetKeyIndex(3), 108);
    EXPECT_EXIT(
        {
            stdoutToStderr();
            nmiGetIndexKey(400);
        },
        testing::ExitedWithCode(1),
        "Fatal \\(NMI_BKI\\) too many distinct indexed-base registers \\(maximum 6 supported\\)");
    // Keys belong to a context: 2 was handed out in the current one, but a fresh context has no
    // register behind it.
    nmiContext *fresh = nmiAllocNMIContext(nullptr);
    EXPECT_EXIT(
        {
            stdoutToStderr();
            nmiGetKeyIndexContext(fresh, 2);
        },
        testing::ExitedWithCode(1), "Fatal \\(PC_BKI\\) invalid base register key 2");
    nmiFreeNMIContext(&fresh);
}

TEST_F(NmiNodeTest, LabelsCountUpPerContextAndResolveOnce) {
    nmiLabel *a = nmiNewLabel(0);
    nmiLabel *b = nmiNewLongLabel(3);
    EXPECT_EQ(a->id, 0u);
    EXPECT_EQ(b->id, 1u);
    EXPECT_EQ(a->position, NMI_LABEL_UNPLACED);
    EXPECT_EQ(a->flags & NMI_LF_LONG, 0);
    EXPECT_EQ(b->position, NMI_LABEL_UNPLACED_LONG);
    EXPECT_EQ(b->flags & NMI_LF_LONG, NMI_LF_LONG);
    EXPECT_EQ(b->addICount, 3u);
    EXPECT_NE(a->raCxt, nullptr);
    EXPECT_EQ(cxt->unresolvedFirst, nmiLabelToNode(a));
    EXPECT_EQ(cxt->unresolvedLast, nmiLabelToNode(b));

    // Resolving moves the node that embeds the label from the unresolved list into the block. No
    // new node is made, so the label inside the node is still a, and b becomes the head of the
    // unresolved list.
    nmiNode *node = nmiResolveLabel(0x1000, nullptr, a);
    EXPECT_EQ(node->type, NMI_LABEL);
    EXPECT_EQ(&node->u.label, a);
    EXPECT_EQ(cxt->firstNode, node);
    EXPECT_EQ(cxt->unresolvedFirst, nmiLabelToNode(b));
    EXPECT_EXIT(
        {
            stdoutToStderr();
            nmiResolveLabel(0x1000, nullptr, a);
        },
        testing::ExitedWithCode(1),
        "Fatal \\(NMA_LR\\) 'nmiResolveLabel' label\\(0\\) already resolved");

    // Ids are not reset at a new block; freeing a label returns its allocator context.
    nmiFreeNodeNoOptOk(node);
    EXPECT_EQ(fakeNmi.racxtFrees, 1u);
    EXPECT_EQ(nmiNewLabel(0)->id, 2u);
}

TEST_F(NmiNodeTest, LocalLabelsAreRecycled) {
    nmiNode *n = nmiAlloc_NOP(0x1000, nullptr);
    nmiLocalLabel *a = nmiNewLocalLabel(n);
    nmiLocalLabel *b = nmiNewLocalLabel(n);
    EXPECT_EQ(a->position, NMI_LABEL_UNPLACED_LONG);
    EXPECT_EQ(n->localLabels, b);
    nmiFreeLocalLabels(n);
    EXPECT_EQ(n->localLabels, nullptr);
    nmiLocalLabel *c = nmiNewLocalLabel(n);
    // Which of the two freed labels comes back first is left open, so either is accepted.
    EXPECT_TRUE(c == a || c == b);
}

TEST_F(NmiNodeTest, SetContextHandsBackThePreviousOne) {
    nmiContext *other = nmiAllocNMIContext(nullptr);
    EXPECT_EQ(nmiSetContext(other), cxt);
    EXPECT_EQ(nmiCurrent(), other);
    // The fixture's context is made current again before the other is freed, so the current
    // context does not point at freed memory.
    EXPECT_EQ(nmiSetContext(cxt), other);
    nmiFreeNMIContext(&other);
    EXPECT_EQ(other, nullptr);
}

} // namespace
