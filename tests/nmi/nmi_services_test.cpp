// Morph-time services: intercept brackets and calls, fault calls, post-morph callbacks and the
// node-list queries.
#include "common/test_support.h"
#include "nmi/nmi_fixture.h"
#include "nmi/nmi_services.h"
#include "nmi/nmimt.h"

namespace {

using Texts = std::vector<std::string>;
using NmiServicesTest = NmiTest;

// The mark is taken after the nop, so at the end there is nothing newer than the mark: the flags
// come back as passed (5 in, 5 out) and the older node stays.
TEST_F(NmiServicesTest, InterceptThatAddsNothingChangesNothing) {
    nmiAlloc_NOP(0x1000, nullptr);
    nmiStartIntercept();
    EXPECT_EQ(nmiEndIntercept(5, 1), 5u);
    EXPECT_EQ(texts(), Texts{"nop"});
}

TEST_F(NmiServicesTest, ReplacingInterceptLeavesOnlyAnExitReturn) {
    nmiAlloc_NOP(0x1000, nullptr);
    nmiStartIntercept();
    // The first address is the real function and 0x200 its replacement. The final false selects
    // the plain call form, whose node carries NMI_CALL_INTERCEPT; the next step depends on that
    // flag.
    nmiMorphInterceptOSS((void *)0x100, 0x1000, 0, (void *)0x200, "exit", (void *)0x300, false);
    EXPECT_EQ(cxt->lastNode->u.call.callFlags, NMI_CALL_INTERCEPT);
    // A second argument of 1 permits replacement. The call and its arguments then give way to a
    // single return, while the nop from before the mark survives. The result 10 is 3 with bit 0
    // cleared and bit 3 set.
    EXPECT_EQ(nmiEndIntercept(3, 1), 10u);
    EXPECT_EQ(texts(), (Texts{"nop", "return 17 (immediate)"}));
    EXPECT_EQ(cxt->interceptReturnNode, cxt->lastNode);
    EXPECT_TRUE(cxt->endBlock);
}

TEST_F(NmiServicesTest, InterceptThatMayNotReplaceMakesTheInstructionAtomic) {
    cxt->blockAttrs = NMI_BA_ATOMICS;
    nmiAlloc_NOP(0x1000, nullptr);
    nmiStartIntercept();
    nmiMorphProcessorCall((void *)0x100);
    nmiInstructionAttrs attrs = {};
    // The attributes are written through this pointer while the intercept ends, so it has to be
    // set before that call.
    cxt->attrsObject = &attrs;
    EXPECT_EQ(nmiEndIntercept(2, 0), 2u);
    // attrs is a local, so the context must let go of it before the test returns; clearing it here
    // also keeps the second intercept below from writing to it.
    cxt->attrsObject = nullptr;
    EXPECT_EQ(attrs.iclass, NMI_CLASS_OPAQUE_INT);
    // NMI_ATOMIC lands at the mark, after the older nop and ahead of the call's argument, so it
    // covers all that the intercept added.
    EXPECT_EQ(types(), (std::vector<nmiType>{NMI_NOP, NMI_ATOMIC, NMI_ARG_P, NMI_CALL}));
    // With replacement forbidden by the block, neither replacement nor marking happens.
    cxt->blockAttrs = NMI_BA_NOREPLACE | NMI_BA_ATOMICS;
    nmiStartIntercept();
    nmiMorphProcessorCall((void *)0x100);
    EXPECT_EQ(nmiEndIntercept(0, 1), 0u);
    EXPECT_EQ(cxt->lastNode->type, NMI_CALL);
}

TEST_F(NmiServicesTest, InterceptLibraryCallArguments) {
    // Flags 0x12 have bit 1 set, which ends the block, and the null name becomes "(anonymous)".
    // The final true routes the call through asyncCB.
    nmiMorphInterceptOSS((void *)0x100, 0x1234, 0x12, (void *)0x200, nullptr, (void *)0x300, true);
    std::vector<nmiNode *> n = nodes();
    // Must be an ASSERT: with fewer nodes the indexing below would run past the vector.
    ASSERT_EQ(n.size(), 8u);
    EXPECT_EQ(n[0]->u.arg.ptr, (void *)0x100); // the real function, for the trampoline
    EXPECT_EQ(n[1]->type, NMI_ARG_P);
    EXPECT_EQ(n[2]->u.arg.ptr, (void *)0x200);
    EXPECT_EQ(n[3]->u.arg.u64, 0x1234u);
    EXPECT_STREQ((const char *)n[4]->u.arg.ptr, "(anonymous)");
    EXPECT_EQ(n[5]->u.arg.ptr, (void *)0x300);
    EXPECT_EQ(n[6]->u.arg.u64, 0u);
    EXPECT_EQ(n[7]->u.call.function, fakeNmi.asyncCB);
    EXPECT_EQ(n[7]->u.call.marker, 1);
    EXPECT_TRUE(cxt->endBlock); // flags bit 1

    // Patches the argument node already emitted instead of adding one, so the pointer in n[6]
    // reads 0 before this call and 1 after it.
    nmiMorphInterceptReturn((void *)0x99);
    EXPECT_EQ(n[6]->u.arg.u64, 1u); // the function learns that a return follows
    EXPECT_EQ(cxt->interceptReturn, (void *)0x99);
}

TEST_F(NmiServicesTest, InstructionIntercepts) {
    nmiStartInstructionIntercept();
    EXPECT_FALSE(nmiEndInstructionIntercept());
    // Nodes pile up in one list over the whole test, so each start has to take a new mark;
    // otherwise the third case would not isolate the effect of NMI_BA_NOREPLACE.
    nmiStartInstructionIntercept();
    nmiAlloc_NOP(0x1000, nullptr);
    EXPECT_TRUE(nmiEndInstructionIntercept());
    cxt->blockAttrs = NMI_BA_NOREPLACE;
    nmiStartInstructionIntercept();
    nmiAlloc_NOP(0x1000, nullptr);
    EXPECT_FALSE(nmiEndInstructionIntercept());
}

TEST_F(NmiServicesTest, FaultCallEndsTheBlock) {
    // The annul request is what puts NMI_SKIP_ANNUL ahead of the call's argument.
    request.attrs = AM_REQ_ANNUL_NT;
    nmiMorphSegv((void *)0x40);
    EXPECT_EQ(types(), (std::vector<nmiType>{NMI_SKIP_ANNUL, NMI_ARG_P, NMI_CALL}));
    EXPECT_TRUE(cxt->endBlock);
    EXPECT_EQ(request.attrs & 1, 1u);
}

TEST_F(NmiServicesTest, PostMorphRunsOnce) {
    nmiAlloc_NOP(0x1000, nullptr);
    // Without a context set, no callback is made.
    nmiPostMorph();
    EXPECT_TRUE(fakeNmi.postMorphs.empty());
    nmiSetPostMorphCxt((void *)0x77);
    nmiPostMorph();
    // The first call uses up the context, so this one adds no second entry.
    nmiPostMorph();
    ASSERT_EQ(fakeNmi.postMorphs.size(), 1u);
    EXPECT_EQ(fakeNmi.postMorphs[0], (std::pair<void *, uint64_t>{(void *)0x77, 0x1000}));
}

TEST_F(NmiServicesTest, Queries) {
    nmiNode *a = nmiAlloc_NOP(0x1000, nullptr);
    // Shares its address with a, so nmiAfterNode(a) must step over it to reach c, and the three
    // nodes count as two addresses.
    nmiAlloc_NOP(0x1000, nullptr);
    nmiNode *c = nmiAlloc_NOP(0x1004, nullptr);
    EXPECT_EQ(nmiAfterNode(a), c);
    EXPECT_EQ(nmiAfterNode(c), nullptr);
    EXPECT_EQ(nmiCountAddresses(cxt->firstNode), 2u);
    EXPECT_EQ(nmiCountAddresses(nullptr), 0u);
    // The second argument negates the condition: false gives B for the carry flag, true gives NP
    // for parity.
    EXPECT_EQ(nmiMapFlagToCondition(NMI_FLAG_CF, false), NMI_COND_B);
    EXPECT_EQ(nmiMapFlagToCondition(NMI_FLAG_PF, true), NMI_COND_NP);
    EXPECT_EQ(nmiMapFlagToCondition(NMI_FLAG_OF, true), NMI_COND_NO);
    EXPECT_EQ(nmiNegateMask(NMI_FLAG_SF), 16u);
    nmiLabel *label = nmiNewLabel(0);
    nmiNode *jump = nmiAlloc_DJNZ_B_LABEL(0x1004, nullptr, R(8), label, 32);
    EXPECT_EQ(nmiGetTargetLabel(jump), label);
    EXPECT_EQ(nmiGetTargetLabel(a), nullptr);
    nmiNode *load = nmiAlloc_LOAD_RRC(0x1004, nullptr, 0, R(8), nullptr, R(16), 0, 0, 0, 32, 32);
    // Compares addresses, not contents: the query must return the field inside the node, so that
    // callers can change it in place.
    EXPECT_EQ(nmiGetNodeLSI(load), &load->u.mem.lsi);
    nmiNode *br = nmiAlloc_BR(0x1004, nullptr, R(1), 1, 0x1008, R(8), 0, 0, NMI_NOREG, 0, 0);
    EXPECT_EQ(nmiGetNodeLinkInfo(br), &br->u.jump.link);
    EXPECT_EQ(nmiGetNodeLinkInfo(load), nullptr);
}

TEST_F(NmiServicesTest, FlagNodesKeepTheirRunSortedByRegister) {
    nmiAlloc_BINOP_RRR(0x1000, nullptr, NMI_ADD, R(8), 32, R(8), R(16));
    nmiAlloc_SET_FLAG(0x1000, nullptr, R(2), NMI_COND_Z, 0, 0, nullptr, nullptr, 0);
    nmiAlloc_SET_FLAG(0x1000, nullptr, R(4), NMI_COND_O, 0, 0, nullptr, nullptr, 0);
    // The result is the flag node that a new one for the given register goes before. With
    // registers 2 and 4 in the run, 3 goes before 4 and 1 before 2, while 5 sorts after both and
    // gives null.
    nmiNode *at = nmiAfterFlagNode(nullptr, 3);
    EXPECT_EQ(at, cxt->lastNode);
    EXPECT_EQ(nmiAfterFlagNode(nullptr, 1), cxt->lastNode->prev);
    EXPECT_EQ(nmiAfterFlagNode(nullptr, 5), nullptr);
}

TEST_F(NmiServicesTest, PrintedBlockIsHeadedPerInstruction) {
    fakeNmi.disassembly = "addi x1, x1, 1";
    // The flag is set after allocation, so the tag has to be read when printing.
    nmiAlloc_NOP(0x1000, nullptr)->flags |= NMI_NF_SM;
    nmiAlloc_NOP(0x1004, nullptr)->flags |= NMI_NF_TL;
    std::string out = captureStdout([] { nmiPrintNodes(true); });
    // Both instructions get the same fake disassembly, so only the address tells the headings
    // apart.
    EXPECT_EQ(out,
              "\n0x1000: addi x1, x1, 1\n    SM : nop\n\n0x1004: addi x1, x1, 1\n    TL : nop\n");
}

} // namespace
