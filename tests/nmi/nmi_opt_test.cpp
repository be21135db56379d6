// The optimisation passes one rule at a time: a node list in, the node list out.
#include <algorithm>

#include "nmi/nmi_fixture.h"
#include "nmi/nmi_opt.h"
#include "nmi/nmi_services.h"

namespace {

constexpr int64_t X = 0x10, Y = 0x18, Z = 0x20, FZ = 0x40, FS = 0x41, FC = 0x42;
nmiReg dead(int64_t offset) { return nmiRegWithClass(R(offset), NMI_CLASS_DEAD); }
nmiReg live(int64_t offset) { return nmiRegWithClass(R(offset), NMI_CLASS_LIVE); }
constexpr uint64_t PC = 0x1000;

class OptTest : public NmiTest {
  protected:
    nmiNode *setFlag(nmiReg flag, uint8_t cond) {
        return nmiAlloc_SET_FLAG(PC, nullptr, flag, cond, 0, 0, nullptr, nullptr, 0);
    }
    nmiNode *at(size_t i) const { return nodes().at(i); }
};

// ---------------------------------------------------------------------------------------------
// Constant folding.

TEST_F(OptTest, UnopOnAConstantBecomesAMoveAndItsFlagsConstants) {
    nmiAlloc_UNOP_RC(PC, nullptr, NMI_NEG, R(X), 1, 8);
    setFlag(R(FZ), NMI_COND_Z);
    setFlag(R(FS), NMI_COND_S);
    setFlag(R(FC), NMI_COND_NB);
    optimizationPassConstantFold();
    ASSERT_EQ(types(), (std::vector<nmiType>{NMI_MOVE_RC, NMI_MOVE_RC, NMI_MOVE_RC, NMI_MOVE_RC}));
    EXPECT_EQ(at(0)->u.move.c, 0xff);
    EXPECT_EQ(at(1)->u.move.rd.offset, FZ);
    EXPECT_EQ(at(1)->u.move.c, 0);
    EXPECT_EQ(at(2)->u.move.c, 1) << "the sign of 0xff";
    EXPECT_EQ(at(3)->u.move.c, 0) << "NEG of a non-zero value carries";
    EXPECT_EQ(at(3)->u.move.bits, 8u);
}

TEST_F(OptTest, FoldingLeavesCarryReadersAndUnevaluableOperations) {
    struct Case {
        uint32_t op;
        int64_t count;
        uint8_t cond; // of the SET_FLAG after it, 0xff none
        bool folded;
    } cases[] = {
        {NMI_ADD, 5, NMI_COND_Z, true},
        {NMI_ADC, 5, 0xff, false},  // reads the carry: never folded
        {NMI_IDIV, 5, 0xff, false}, // class 0
        {NMI_SHL, 0, 0xff, true},   // a shift by 0 is the value itself
        {NMI_SHL, 0, NMI_COND_B, false}, // ... but its carry is the one before
        {NMI_SHL, 3, NMI_COND_B, true},
    };
    for (const Case &c : cases) {
        while (cxt->lastNode) {
            nmiFreeNodeNoOptOk(cxt->lastNode);
        }
        nmiAlloc_BINOP_RCC(PC, nullptr, c.op, R(X), 0x30, c.count, 32);
        if (c.cond != 0xff) {
            setFlag(R(FZ), c.cond);
        }
        optimizationPassConstantFold();
        EXPECT_EQ(at(0)->type == NMI_MOVE_RC, c.folded) << c.op << " " << c.count;
        if (c.folded && c.op == NMI_SHL) {
            EXPECT_EQ(at(0)->u.move.c, 0x30 << c.count);
        }
    }
}

TEST_F(OptTest, CarrySetUpBeforeAShiftGoesUnlessItsCarryIsRead) {
    for (bool read : {false, true}) {
        while (cxt->lastNode) {
            nmiFreeNodeNoOptOk(cxt->lastNode);
        }
        nmiAlloc_CLEAR_CARRY(PC, nullptr);
        nmiAlloc_BINOP_RRC(PC, nullptr, NMI_SHL, R(X), 0, R(X), 32);
        if (read) {
            setFlag(R(FC), NMI_COND_B);
        }
        optimizationPassKillShiftRotateFlags();
        EXPECT_EQ(at(0)->type == NMI_CLEAR_CARRY, read);
    }
}

// ---------------------------------------------------------------------------------------------
// Trivial binops.

TEST_F(OptTest, OperationsThatLeaveTheirOperandBecomeMoves) {
    struct Case {
        nmiType type;
        uint32_t op;
        int64_t c;
        bool flag;
        bool move;
    } cases[] = {
        {NMI_BINOP_RRC, NMI_ADD, 0, false, true},   {NMI_BINOP_RRC, NMI_SHR, 0, false, true},
        {NMI_BINOP_RRC, NMI_AND, -1, false, true},  {NMI_BINOP_RRC, NMI_AND, 0, false, false},
        {NMI_BINOP_RRC, NMI_ADD, 0, true, false},   {NMI_BINOP_RRC, NMI_IMUL, 0, false, false},
        {NMI_BINOP_RCR, NMI_RSUB, 0, false, true},  {NMI_BINOP_RCR, NMI_SUB, 0, false, false},
        {NMI_BINOP_RCR, NMI_AND, -1, false, true},
    };
    for (const Case &c : cases) {
        while (cxt->lastNode) {
            nmiFreeNodeNoOptOk(cxt->lastNode);
        }
        if (c.type == NMI_BINOP_RRC) {
            nmiAlloc_BINOP_RRC(PC, nullptr, c.op, R(Y), c.c, R(X), 32);
        } else {
            nmiAlloc_BINOP_RCR(PC, nullptr, c.op, R(Y), c.c, R(X), 32);
        }
        if (c.flag) {
            setFlag(R(FZ), NMI_COND_Z);
        }
        optimizationPassTrivialBinops();
        ASSERT_EQ(at(0)->type == NMI_MOVE_RR, c.move) << c.op << " " << c.c;
        if (c.move) {
            EXPECT_EQ(at(0)->u.move.rs.offset, X);
            EXPECT_EQ(at(0)->u.move.rd.offset, Y);
            EXPECT_EQ(at(0)->u.move.bits, 32u);
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Move combining.

TEST_F(OptTest, ConstantMovedOnIsMovedDirectly) {
    nmiAlloc_MOVE_RC(PC, nullptr, R(X), 5, 32);
    nmiAlloc_MOVE_RR(PC, nullptr, R(Y), dead(X), 32);
    optimizationPassCombineMovOrIntAll();
    ASSERT_EQ(types(), std::vector<nmiType>{NMI_MOVE_RC});
    EXPECT_EQ(at(0)->u.move.rd.offset, Y);
    EXPECT_EQ(at(0)->u.move.c, 5);
}

TEST_F(OptTest, ConstantMovedOnStaysWhenItsRegisterIsReadLater) {
    nmiAlloc_MOVE_RC(PC, nullptr, R(X), 5, 32);
    nmiAlloc_MOVE_RR(PC, nullptr, R(Y), live(X), 32);
    optimizationPassCombineMovOrIntAll();
    ASSERT_EQ(types(), (std::vector<nmiType>{NMI_MOVE_RC, NMI_MOVE_RC}));
    EXPECT_EQ(nmiRegClass(at(0)->u.move.rd), NMI_CLASS_LIVE);
}

TEST_F(OptTest, MoveBackToWhereTheValueCameFromGoes) {
    nmiAlloc_MOVE_RR(PC, nullptr, R(Y), R(X), 64);
    nmiAlloc_MOVE_RR(PC, nullptr, R(X), dead(Y), 64);
    optimizationPassCombineMovOrIntAll();
    EXPECT_TRUE(types().empty());
    nmiAlloc_MOVE_RR(PC, nullptr, R(Y), R(X), 64);
    nmiAlloc_MOVE_RR(PC, nullptr, R(X), live(Y), 64);
    optimizationPassCombineMovOrIntAll();
    ASSERT_EQ(types(), std::vector<nmiType>{NMI_MOVE_RR});
    EXPECT_EQ(nmiRegClass(at(0)->u.move.rd), NMI_CLASS_LIVE);
}

TEST_F(OptTest, ConstantOperatedOnIsFoldedWithItsFlags) {
    nmiAlloc_MOVE_RC(PC, nullptr, R(X), 7, 32);
    nmiAlloc_BINOP_RRC(PC, nullptr, NMI_SUB, R(Y), 7, dead(X), 32);
    setFlag(R(FZ), NMI_COND_Z);
    optimizationPassCombineMovOrIntAll();
    ASSERT_EQ(types(), (std::vector<nmiType>{NMI_MOVE_RC, NMI_MOVE_RC}));
    EXPECT_EQ(at(0)->u.move.rd.offset, Y);
    EXPECT_EQ(at(0)->u.move.c, 0);
    EXPECT_EQ(at(1)->u.move.rd.offset, FZ);
    EXPECT_EQ(at(1)->u.move.c, 1);
}

TEST_F(OptTest, ConstantExtendedInPlaceIsExtendedAtOnce) {
    nmiAlloc_MOVE_RC(PC, nullptr, R(X), 0x80000000, 32);
    nmiAlloc_MOVE_EXTEND_RR(PC, nullptr, R(X), R(X), 1, 64, 32);
    optimizationPassCombineMovOrIntAll();
    ASSERT_EQ(types(), std::vector<nmiType>{NMI_MOVE_RC});
    EXPECT_EQ(at(0)->u.move.c, (int64_t)0xffffffff80000000ull);
    EXPECT_EQ(at(0)->u.move.bits, 64u);
}

TEST_F(OptTest, ConstantOverwrittenAtOnceGoes) {
    nmiAlloc_MOVE_RC(PC, nullptr, R(X), 1, 32);
    nmiAlloc_MOVE_RC(PC, nullptr, R(X), 2, 32);
    optimizationPassCombineMovOrIntAll();
    ASSERT_EQ(types(), std::vector<nmiType>{NMI_MOVE_RC});
    EXPECT_EQ(at(0)->u.move.c, 2);
}

TEST_F(OptTest, TwoAdditionsOfConstantsBecomeOneUnlessFlagsAreRead) {
    nmiAlloc_BINOP_RRC(PC, nullptr, NMI_ADD, R(X), 3, R(X), 32);
    nmiAlloc_BINOP_RRC(PC, nullptr, NMI_ADD, R(X), 5, R(X), 32);
    optimizationPassCombineMovOrIntAll();
    ASSERT_EQ(types(), std::vector<nmiType>{NMI_BINOP_RRC});
    EXPECT_EQ(at(0)->u.binop.c2, 8);
    nmiAlloc_BINOP_RRC(PC, nullptr, NMI_ADD, R(X), 5, R(X), 32);
    setFlag(R(FZ), NMI_COND_Z);
    optimizationPassCombineMovOrIntAll();
    EXPECT_EQ(types(), (std::vector<nmiType>{NMI_BINOP_RRC, NMI_BINOP_RRC, NMI_SET_FLAG}));
}

TEST_F(OptTest, TwoShiftsBecomeOneWhileTheCountStaysBelowTheWidth) {
    nmiAlloc_BINOP_RRC(PC, nullptr, NMI_SHL, R(Y), 20, R(X), 32);
    nmiAlloc_BINOP_RRC(PC, nullptr, NMI_SHL, R(Y), 10, R(Y), 32);
    optimizationPassCombineMovOrIntAll();
    ASSERT_EQ(types(), std::vector<nmiType>{NMI_BINOP_RRC});
    EXPECT_EQ(at(0)->u.binop.c2, 30);
    EXPECT_EQ(at(0)->u.binop.rs1.offset, X);
    nmiAlloc_BINOP_RRC(PC, nullptr, NMI_SHL, R(Y), 2, R(Y), 32);
    optimizationPassCombineMovOrIntAll();
    EXPECT_EQ(types().size(), 2u) << "30 + 2 is the width";
}

TEST_F(OptTest, OperationWritesTheDestinationOfTheMoveAfterIt) {
    nmiAlloc_BINOP_RRR(PC, nullptr, NMI_ADD, T(0x80), 32, R(X), R(Y));
    nmiAlloc_MOVE_RR(PC, nullptr, R(Z), nmiRegWithClass(T(0x80), NMI_CLASS_DEAD), 32);
    optimizationPassCombineOpMov();
    ASSERT_EQ(types(), std::vector<nmiType>{NMI_BINOP_RRR});
    EXPECT_EQ(at(0)->u.binop.rd.offset, Z);
}

// ---------------------------------------------------------------------------------------------
// Extensions.

TEST_F(OptTest, ExtensionReadsThroughAMoveAndMergesWithLoadsAndExtensions) {
    nmiAlloc_MOVE_RR(PC, nullptr, R(X), R(Y), 32);
    nmiAlloc_MOVE_EXTEND_RR(PC, nullptr, R(X), R(X), 1, 64, 32);
    optimizationPassMergeMoveExtendRR();
    ASSERT_EQ(types(), std::vector<nmiType>{NMI_MOVE_EXTEND_RR});
    EXPECT_EQ(at(0)->u.moveExtend.rs.offset, Y);
    nmiFreeNodeNoOptOk(at(0));

    nmiAlloc_LOAD_RRC(PC, nullptr, 0, R(X), nullptr, R(Y), 0, 0, 0, 32, 16);
    nmiAlloc_MOVE_EXTEND_RR(PC, nullptr, R(X), R(X), 0, 64, 32);
    optimizationPassMergeMoveExtendRR();
    ASSERT_EQ(types(), std::vector<nmiType>{NMI_LOAD_RRC});
    EXPECT_EQ(at(0)->u.mem.lsi.dstBits, 64u);
    EXPECT_FALSE(at(0)->u.mem.lsi.flags & NMI_LSF_SIGNEXT);
    nmiFreeNodeNoOptOk(at(0));

    // A zero-extending load of 16 bits cannot take a sign extension from 32.
    nmiAlloc_LOAD_RRC(PC, nullptr, 0, R(X), nullptr, R(Y), 0, 0, 0, 32, 16);
    nmiAlloc_MOVE_EXTEND_RR(PC, nullptr, R(X), R(X), 1, 64, 32);
    optimizationPassMergeMoveExtendRR();
    EXPECT_EQ(types().size(), 2u);
}

// ---------------------------------------------------------------------------------------------
// Labels and jumps.

TEST_F(OptTest, JumpToTheNextNodeGoesWithItsLabel) {
    nmiLabel *l = nmiNewLabel(0);
    nmiAlloc_J_LABEL(PC, nullptr, l);
    nmiResolveLabel(PC, nullptr, l);
    nmiAlloc_MOVE_RC(PC, nullptr, R(X), 1, 32);
    optimizationPassLabels();
    EXPECT_EQ(types(), std::vector<nmiType>{NMI_MOVE_RC});
}

TEST_F(OptTest, LabelOfABackwardJumpIsMarkedAndAnUnusedLabelGoes) {
    nmiLabel *unused = nmiNewLabel(0);
    nmiResolveLabel(PC, nullptr, unused);
    nmiLabel *loop = nmiNewLabel(0);
    nmiResolveLabel(PC, nullptr, loop);
    nmiAlloc_BINOP_RRC(PC, nullptr, NMI_ADD, R(X), 1, R(X), 32);
    nmiAlloc_B_LABEL(PC, nullptr, R(FZ), 1, loop);
    optimizationPassLabels();
    ASSERT_EQ(types(), (std::vector<nmiType>{NMI_LABEL, NMI_BINOP_RRC, NMI_B_LABEL}));
    EXPECT_TRUE(loop->flags & NMI_LF_BACKWARD);
}

TEST_F(OptTest, BranchOverAJumpBecomesOneInvertedBranch) {
    nmiLabel *over = nmiNewLabel(0);
    nmiLabel *far = nmiNewLabel(0);
    nmiAlloc_B_LABEL(PC, nullptr, R(FZ), 1, over);
    nmiAlloc_J_LABEL(PC, nullptr, far);
    nmiResolveLabel(PC, nullptr, over);
    nmiAlloc_MOVE_RC(PC, nullptr, R(X), 1, 32);
    nmiResolveLabel(PC, nullptr, far);
    nmiAlloc_MOVE_RC(PC, nullptr, R(Y), 1, 32);
    optimizationPassStripJumpLabel();
    ASSERT_EQ(types(), (std::vector<nmiType>{NMI_B_LABEL, NMI_MOVE_RC, NMI_LABEL, NMI_MOVE_RC}));
    EXPECT_EQ(at(0)->u.labelJump.label, far);
    EXPECT_EQ(at(0)->u.labelJump.select, 0);
    EXPECT_FALSE(far->flags & NMI_LF_START_BASIC);
}

TEST_F(OptTest, LabelReachedOnlyByJumpsStartsABasicBlock) {
    nmiLabel *l = nmiNewLabel(0);
    nmiAlloc_B_LABEL(PC, nullptr, R(FZ), 1, l);
    nmiAlloc_RETURN_I(PC, nullptr, 17);
    nmiResolveLabel(PC, nullptr, l);
    nmiAlloc_MOVE_RC(PC, nullptr, R(X), 1, 32);
    optimizationPassStripJumpLabel();
    EXPECT_TRUE(l->flags & NMI_LF_START_BASIC);
}

TEST_F(OptTest, BranchToABranchOnTheSameFlagGoesOnToItsTarget) {
    // q: if (f == 1) goto L; x = 1; L: if (f == 1) goto M; y = 1; M:
    nmiLabel *l = nmiNewLabel(0);
    nmiLabel *m = nmiNewLabel(0);
    nmiAlloc_B_LABEL(PC, nullptr, R(FZ), 1, l);
    nmiAlloc_MOVE_RC(PC, nullptr, R(X), 1, 32);
    nmiResolveLabel(PC, nullptr, l);
    nmiAlloc_B_LABEL(PC, nullptr, R(FZ), 1, m);
    nmiAlloc_MOVE_RC(PC, nullptr, R(Y), 1, 32);
    nmiResolveLabel(PC, nullptr, m);
    nmiAlloc_MOVE_RC(PC, nullptr, R(Z), 1, 32);
    optimizationPassStripJumpLabel();
    // The second branch can only be taken from the first: both are one branch to M now.
    ASSERT_EQ(types(), (std::vector<nmiType>{NMI_B_LABEL, NMI_MOVE_RC, NMI_MOVE_RC, NMI_LABEL,
                                             NMI_MOVE_RC}));
    EXPECT_EQ(at(0)->u.labelJump.label, m);
}

TEST_F(OptTest, InstructionAfterAStoreStartsWithANoMergePoint) {
    nmiAlloc_STORE_RRC(PC, nullptr, 0, R(X), nullptr, R(Y), 0, 0, 32);
    nextInstruction();
    nmiAlloc_MOVE_RC(PC + 4, nullptr, R(X), 1, 32);
    optimizationPassNoMergePoints(request);
    EXPECT_EQ(types(), (std::vector<nmiType>{NMI_STORE_RRC, NMI_NOMERGE, NMI_NOP, NMI_MOVE_RC}));
}

TEST_F(OptTest, LoopOfComparesToTheBlockStartIsASpinLoop) {
    for (int64_t add : {0, 1}) {
        while (cxt->lastNode) {
            nmiFreeNodeNoOptOk(cxt->lastNode);
        }
        nmiAlloc_BINOP_RRC(PC, nullptr, NMI_ADD, R(X), add, R(X), 32);
        nmiAlloc_COMPARE_RC(PC, nullptr, R(X), 0, 32);
        nmiNode *j = nmiAlloc_J(PC, nullptr, PC, 0, 0, 0, NMI_NOREG, 0);
        nmiBlockDesc desc{&request, 1};
        optimizationPassSpinLoop(&desc);
        EXPECT_EQ(j->u.jump.link.spinICount, add ? 0u : 1u);
    }
}

} // namespace
