// The optimisation passes one rule at a time: a node list in, the node list out.
#include <algorithm>
#include <functional>
#include <tuple>

#include "nmi/nmi_fixture.h"
#include "nmi/nmi_opt.h"
#include "nmi/nmi_opt_windows.h"
#include "nmi/nmi_services.h"

namespace {

// Register offsets used throughout. X, Y and Z lie 8 bytes apart, so each has room for 64 bits and
// X + 4 is the upper half of X. FZ, FS and FC are neighbouring single bytes, which is why flags
// are written and copied with a width of 8.
constexpr int64_t X = 0x10, Y = 0x18, Z = 0x20, FZ = 0x40, FS = 0x41, FC = 0x42;
// The class describes the use of a register at one operand. Dead marks a value that is not read
// after that operand, so a pass may drop the write that produced it; live marks one that is read
// again, so the write has to stay. The tests below switch between the two to allow or forbid the
// same rewrite.
nmiReg dead(int64_t offset) { return nmiRegWithClass(R(offset), NMI_CLASS_DEAD); }
nmiReg live(int64_t offset) { return nmiRegWithClass(R(offset), NMI_CLASS_LIVE); }
constexpr uint64_t PC = 0x1000;

class OptTest : public NmiTest {
  protected:
    // Appends a SET_FLAG that reads the condition of the operation in front of it. That makes the
    // operation's flags needed, which is what stops many of the rewrites below, so tests call this
    // directly after the operation in question.
    nmiNode *setFlag(nmiReg flag, uint8_t cond) {
        return nmiAlloc_SET_FLAG(PC, nullptr, flag, cond, 0, 0, nullptr, nullptr, 0);
    }
    // Looks the node up in the list as it is at the time of the call, so the same index can name
    // another node after a pass has run. std::vector::at throws when a pass left fewer nodes than
    // expected, so a short list is not read past its end.
    nmiNode *at(size_t i) const { return nodes().at(i); }
};

// ---------------------------------------------------------------------------------------------
// Constant folding.

TEST_F(OptTest, UnopOnAConstantBecomesAMoveAndItsFlagsConstants) {
    // NEG of 1 at 8 bits is 0xff. Once the operation is a constant its flags are known too, so
    // each SET_FLAG turns into a byte-wide constant move to its own flag register: zero gives 0,
    // sign gives 1, and no-borrow gives 0.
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
    // Folding needs both the value and each flag that is read afterwards. A shift by 0 shows the
    // difference: its result is known, 0x30, but it leaves the carry as it was, so a reader of the
    // carry keeps the operation alive. With a count of 3 both are known and the result is 0x30 <<
    // 3 = 0x180.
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
        // The context is shared by the cases of a loop, so the list is emptied from the tail
        // before each one. The NoOptOk variant is used because it also accepts nodes marked as not
        // to be optimised away. The same loop opens most of the table tests below.
        while (cxt->lastNode) {
            nmiFreeNodeNoOptOk(cxt->lastNode);
        }
        nmiAlloc_BINOP_RCC(PC, nullptr, c.op, R(X), 0x30, c.count, 32);
        if (c.cond != 0xff) {
            setFlag(R(FZ), c.cond);
        }
        optimizationPassConstantFold();
        // The test only asks whether the first node became a constant move. For cases that set no
        // flag this is the only node there is.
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
        // The count is 0, so the shift passes the old carry through. With a reader behind it the
        // flag read is the one NMI_CLEAR_CARRY set up, and that node has to stay; with no reader
        // the set-up has no effect and goes, leaving the shift as the first node.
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
    // BINOP_RRC computes register op constant, BINOP_RCR constant op register. So 0 RSUB x is x -
    // 0, which is x and becomes a move, while 0 SUB x is -x and stays. AND with 0 and IMUL by 0
    // give a constant and not a copy of the operand, so this pass leaves them.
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
        // A move produces no flags. Adding 0 is therefore kept once a SET_FLAG reads its result,
        // even though the value itself is unchanged.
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
    // The constant goes straight to y, and as x is dead after the copy, the write to x is removed
    // as well. One node is left out of two.
    nmiAlloc_MOVE_RC(PC, nullptr, R(X), 5, 32);
    nmiAlloc_MOVE_RR(PC, nullptr, R(Y), dead(X), 32);
    optimizationPassCombineMovOrIntAll();
    ASSERT_EQ(types(), std::vector<nmiType>{NMI_MOVE_RC});
    EXPECT_EQ(at(0)->u.move.rd.offset, Y);
    EXPECT_EQ(at(0)->u.move.c, 5);
}

TEST_F(OptTest, ConstantMovedOnStaysWhenItsRegisterIsReadLater) {
    nmiAlloc_MOVE_RC(PC, nullptr, R(X), 5, 32);
    // Here x is read again after the copy. The second move still takes the constant directly,
    // which frees it from waiting for x, but the first one stays. Its destination also takes over
    // the live class of the read that was replaced, since the next use of x is now the later one.
    nmiAlloc_MOVE_RR(PC, nullptr, R(Y), live(X), 32);
    optimizationPassCombineMovOrIntAll();
    ASSERT_EQ(types(), (std::vector<nmiType>{NMI_MOVE_RC, NMI_MOVE_RC}));
    EXPECT_EQ(nmiRegClass(at(0)->u.move.rd), NMI_CLASS_LIVE);
}

TEST_F(OptTest, MoveBackToWhereTheValueCameFromGoes) {
    // After y = x the value is already in x, so x = y changes nothing and goes. If y is dead after
    // it, the first copy has no reader left and goes too. If y is live, the first copy stays and
    // its destination takes the live class from the operand that was removed.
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
    // 7 - 7 is 0, so y becomes the constant 0 and the zero condition the constant 1. The SET_FLAG
    // has to be folded in the same step, because after it no subtraction is left whose flags it
    // could read. The dead x lets the first constant move go.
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
    // The value is 0x80000000 with the top bit of the word set. Sign-extending it from 32 to 64
    // bits gives 0xffffffff80000000, and the single move left is 64 bits wide, where the original
    // constant move was only 32.
    nmiAlloc_MOVE_RC(PC, nullptr, R(X), 0x80000000, 32);
    nmiAlloc_MOVE_EXTEND_RR(PC, nullptr, R(X), R(X), 1, 64, 32);
    optimizationPassCombineMovOrIntAll();
    ASSERT_EQ(types(), std::vector<nmiType>{NMI_MOVE_RC});
    EXPECT_EQ(at(0)->u.move.c, (int64_t)0xffffffff80000000ull);
    EXPECT_EQ(at(0)->u.move.bits, 64u);
}

TEST_F(OptTest, ConstantOverwrittenAtOnceGoes) {
    // Nothing reads x between the two writes and both are 32 bits wide, so the second covers the
    // first completely.
    nmiAlloc_MOVE_RC(PC, nullptr, R(X), 1, 32);
    nmiAlloc_MOVE_RC(PC, nullptr, R(X), 2, 32);
    optimizationPassCombineMovOrIntAll();
    ASSERT_EQ(types(), std::vector<nmiType>{NMI_MOVE_RC});
    EXPECT_EQ(at(0)->u.move.c, 2);
}

TEST_F(OptTest, TwoAdditionsOfConstantsBecomeOneUnlessFlagsAreRead) {
    // The constants add up, 3 + 5 = 8, because nothing reads x or the flags in between. The second
    // half goes on with that merged node in the list: a further addition of 5 followed by a
    // SET_FLAG stays separate. The flags of a combined addition need not match: 0xfffffff8 + 8
    // gives 0, and adding 5 to that does not carry, while adding 13 at once does.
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
    // 20 + 10 = 30 is below the width of 32, so one shift of x by 30 does the work of both, and
    // the value held in y between them is not needed. The second half appends a shift by 2 to the
    // merged node. The sum reaches 32, which a single 32-bit shift count is not used for here, so
    // two nodes remain.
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
    // The values passed as operand types for the floating-point nodes in this test. A 64-bit move
    // is a full copy of an F64 result, and a 32-bit move a full copy of an F32 result.
    constexpr uint32_t F64 = 0x1040, F32 = 0x1020;
    struct Case {
        nmiType type;
        uint32_t moveBits;
        uint32_t tempClass; // of the copied result at the move
        bool merged;
    } cases[] = {
        {NMI_BINOP_RRR, 32, NMI_CLASS_DEAD, true},
        {NMI_BINOP_RRR, 32, NMI_CLASS_LIVE, false}, // the result is read again
        {NMI_BINOP_RRR, 64, NMI_CLASS_DEAD, false}, // the move copies more than the result
        {NMI_UNOP_RR, 32, NMI_CLASS_DEAD, true},
        {NMI_FBINOP_RRR, 64, NMI_CLASS_DEAD, true},
        {NMI_FBINOP_RRR, 32, NMI_CLASS_DEAD, false},
        {NMI_FUNOP_RR, 64, NMI_CLASS_DEAD, true},
        {NMI_FTERNOP_RRRR, 64, NMI_CLASS_DEAD, true},
        {NMI_MOVE_FP_RR, 32, NMI_CLASS_DEAD, true}, // a conversion to single precision
    };
    // Each case computes into the temporary t and then copies t to z. The pair can become one
    // operation that writes z directly only if the move copies exactly the width of the result and
    // t is dead after it. With t live a later reader would find it unwritten, and with a narrower
    // or wider move z would receive other bytes than the copy gave it.
    const nmiReg t = T(0x80);
    for (const Case &c : cases) {
        while (cxt->lastNode) {
            nmiFreeNodeNoOptOk(cxt->lastNode);
        }
        switch (c.type) {
        case NMI_BINOP_RRR:
            nmiAlloc_BINOP_RRR(PC, nullptr, NMI_ADD, t, 32, R(X), R(Z));
            break;
        case NMI_UNOP_RR:
            nmiAlloc_UNOP_RR(PC, nullptr, NMI_NOT, t, 32, R(Z));
            break;
        case NMI_FBINOP_RRR:
            nmiAlloc_FBINOP_RRR(PC, nullptr, NMI_FADD, t, R(X), R(Z), F64, 1, 0, R(FS), nullptr, 0);
            break;
        case NMI_FUNOP_RR:
            nmiAlloc_FUNOP_RR(PC, nullptr, NMI_FSQRT, t, R(Z), F64, 1, 0, R(FS), nullptr, 0);
            break;
        case NMI_FTERNOP_RRRR:
            nmiAlloc_FTERNOP_RRRR(PC, nullptr, NMI_FMADD, t, R(X), R(Y), R(Z), F64, 1, 0, R(FS), 0,
                                  nullptr, 0);
            break;
        default:
            nmiAlloc_MOVE_FP_RR(PC, nullptr, t, R(X), F32, F64, 1, 0, R(FS), nullptr, 0);
            break;
        }
        // The destination is marked live, so that the class can be followed: after merging, z is
        // both the new destination and, in most of the operations, one of the sources.
        nmiAlloc_MOVE_RR(PC, nullptr, nmiRegWithClass(R(Z), NMI_CLASS_LIVE),
                         nmiRegWithClass(t, c.tempClass), c.moveBits);
        optimizationPassCombineOpMov();
        SCOPED_TRACE(testing::Message() << nmiTypeName(c.type) << " " << c.moveBits);
        ASSERT_EQ(types().size(), c.merged ? 1u : 2u);
        if (!c.merged) {
            continue;
        }
        // The result lives in another member of the node's union for each family of operations.
        // The floating-point ones, the conversion included, share u.fp, while the integer ones use
        // u.unop or u.binop.
        const nmiNode *n = at(0);
        bool fp = c.type != NMI_BINOP_RRR && c.type != NMI_UNOP_RR;
        nmiReg rd = fp ? n->u.fp.rd : c.type == NMI_UNOP_RR ? n->u.unop.rd : n->u.binop.rd;
        EXPECT_EQ(rd.offset, Z);
        // A source that reads the new destination takes the destination's use class.
        std::vector<nmiReg> sources = fp ? std::vector<nmiReg>{n->u.fp.rs1, n->u.fp.rs2, n->u.fp.rs3}
                                      : c.type == NMI_UNOP_RR ? std::vector<nmiReg>{n->u.unop.rs}
                                                              : std::vector<nmiReg>{n->u.binop.rs1,
                                                                                    n->u.binop.rs2};
        // All the source slots of the form are looked at, used or not; the comparison with z
        // filters out the ones that do not matter. Such a source no longer holds its last use of
        // z, as the same node now writes z, so the class has to follow the one of the destination.
        for (nmiReg r : sources) {
            if (nmiRegSame(r, R(Z))) {
                EXPECT_EQ(nmiRegClass(r), NMI_CLASS_LIVE);
            }
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Extensions.

TEST_F(OptTest, ExtensionReadsThroughAMoveAndMergesWithLoadsAndExtensions) {
    // The extension overwrites the whole of x, so the 32-bit copy in front of it serves only as
    // its source. It is enough to extend y directly and the copy goes.
    nmiAlloc_MOVE_RR(PC, nullptr, R(X), R(Y), 32);
    nmiAlloc_MOVE_EXTEND_RR(PC, nullptr, R(X), R(X), 1, 64, 32);
    optimizationPassMergeMoveExtendRR();
    ASSERT_EQ(types(), std::vector<nmiType>{NMI_MOVE_EXTEND_RR});
    EXPECT_EQ(at(0)->u.moveExtend.rs.offset, Y);
    nmiFreeNodeNoOptOk(at(0));

    // The load already fills the upper 16 bits of the word with zeros, so a zero extension from 32
    // to 64 bits just continues them. The load takes the wider destination, stays a zero-extending
    // one, and the extension goes. Its source width in memory is still 16 bits.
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

TEST_F(OptTest, ShiftUpAndDownByThirtyTwoIsOneZeroExtension) {
    // At 64 bits, shifting left by 32 pushes out the upper half and the logical shift back fills
    // it with zeros, which leaves the low word of x zero-extended. The source is x and not y,
    // since y held only the intermediate value.
    nmiAlloc_BINOP_RRC(PC, nullptr, NMI_SHL, R(Y), 32, R(X), 64);
    nmiAlloc_BINOP_RRC(PC, nullptr, NMI_SHR, live(Y), 32, R(Y), 64);
    optimizationPassZeroExtendShiftPairs();
    ASSERT_EQ(types(), std::vector<nmiType>{NMI_MOVE_EXTEND_RR});
    const nmiOpsMoveExtend &e = at(0)->u.moveExtend;
    EXPECT_EQ(e.rd.offset, Y);
    EXPECT_EQ(nmiRegClass(e.rd), NMI_CLASS_LIVE) << "the class of the final write";
    EXPECT_EQ(e.rs.offset, X);
    EXPECT_EQ(e.sext, 0);
    EXPECT_EQ(e.srcBits, 32u);
    EXPECT_EQ(e.dstBits, 64u);
}

TEST_F(OptTest, ShiftPairsThatAreNoZeroExtensionStay) {
    struct Case {
        const char *what;
        uint32_t secondOp;
        int64_t firstCount, secondCount;
        int64_t secondSource;
        uint32_t bits;
        bool flagAfterFirst;
    };
    // The pass takes exactly one shape: 64-bit shifts, left then logical right, both by 32, the
    // second working on the result of the first. Shifting right by 31 would leave the low word
    // moved up by one bit, two shifts by 16 keep 48 bits, and an arithmetic shift copies the sign.
    // A flag read from the first shift needs that shift to stay.
    const Case cases[] = {
        {"arithmetic shift right", NMI_SAR, 32, 32, Y, 64, false},
        {"other counts", NMI_SHR, 16, 16, Y, 64, false},
        {"counts that differ", NMI_SHR, 32, 31, Y, 64, false},
        {"second shift of another register", NMI_SHR, 32, 32, Z, 64, false},
        {"32-bit shifts", NMI_SHR, 16, 16, Y, 32, false},
        {"flags of the first read", NMI_SHR, 32, 32, Y, 64, true},
    };
    for (const Case &c : cases) {
        nmiAlloc_BINOP_RRC(PC, nullptr, NMI_SHL, R(Y), c.firstCount, R(X), c.bits);
        if (c.flagAfterFirst)
            setFlag(R(FZ), NMI_COND_Z);
        nmiAlloc_BINOP_RRC(PC, nullptr, c.secondOp, R(Y), c.secondCount, R(c.secondSource), c.bits);
        // The size is taken just before the pass, as the case that reads flags has three nodes and
        // the others two. The count of extensions is checked as well, because a rewrite of one
        // node in place would leave the size unchanged.
        size_t before = types().size();
        optimizationPassZeroExtendShiftPairs();
        std::vector<nmiType> after = types();
        EXPECT_EQ(after.size(), before) << c.what;
        EXPECT_EQ(std::count(after.begin(), after.end(), NMI_MOVE_EXTEND_RR), 0) << c.what;
        for (nmiNode *n : nodes())
            nmiFreeNodeNoOptOk(n);
    }
}

TEST_F(OptTest, ExtensionReachesItsMoveAcrossWorkOnOtherRegisters) {
    // The word copy, then an in-place addition of its source hoisted in front of the extension.
    auto build = [&](nmiType between) {
        // The sequence is y = x as a 32-bit copy, then one piece of work chosen by the argument,
        // then y = sign extension of y. The argument only selects the piece: NMI_SET_FLAG stands
        // for an addition together with a reader of its flags, and NMI_BINOP_RRR for a division by
        // x.
        nmiAlloc_MOVE_RR(PC, nullptr, R(Y), R(X), 32);
        if (between == NMI_BINOP_RRC)
            nmiAlloc_BINOP_RRC(PC, nullptr, NMI_ADD, R(X), 1, R(X), 32);
        else if (between == NMI_MOVE_RC)
            nmiAlloc_MOVE_RC(PC, nullptr, R(Y + 4), 7, 32); // the upper half of the extended one
        else if (between == NMI_SET_FLAG)
            nmiAlloc_BINOP_RRC(PC, nullptr, NMI_ADD, R(X), 1, R(X), 32), setFlag(R(FZ), NMI_COND_Z);
        else
            nmiAlloc_BINOP_RRR(PC, nullptr, NMI_DIV, R(Z), 32, R(Z), R(X)); // may fault
        nmiAlloc_MOVE_EXTEND_RR(PC, nullptr, R(Y), R(Y), 1, 64, 32);
    };
    auto clear = [&] {
        while (cxt->lastNode)
            nmiFreeNodeNoOptOk(cxt->lastNode);
    };
    build(NMI_BINOP_RRC);
    // With the argument true the pass looks past nodes that have nothing to do with y. The
    // extension has to be placed where the copy was, ahead of x += 1: reading x at its old
    // position would give the updated value. The list shrinks from three nodes to two, with the
    // extension first.
    optimizationPassMergeMoveExtendRR(true);
    ASSERT_EQ(types(), (std::vector<nmiType>{NMI_MOVE_EXTEND_RR, NMI_BINOP_RRC}));
    EXPECT_EQ(at(0)->u.moveExtend.rs.offset, X) << "extends the source before it is updated";
    EXPECT_EQ(at(0)->u.moveExtend.rd.offset, Y);
    EXPECT_EQ(at(0)->u.moveExtend.sext, 1);
    clear();

    build(NMI_BINOP_RRC);
    optimizationPassMergeMoveExtendRR(false);
    EXPECT_EQ(types().size(), 3u) << "only neighbours without the peepholes";
    clear();

    // Work on the extended register, work whose flags are read and work that may fault all stay
    // between the two.
    for (nmiType between : {NMI_MOVE_RC, NMI_SET_FLAG, NMI_BINOP_RRR}) {
        build(between);
        size_t before = types().size();
        optimizationPassMergeMoveExtendRR(true);
        EXPECT_EQ(types().size(), before) << between;
        EXPECT_EQ(types().front(), NMI_MOVE_RR) << between;
        clear();
    }
}

TEST_F(OptTest, SignExtensionOfAWordWithItsTopBitClearIsAZeroExtension) {
    // Sign and zero extension of a word differ only if bit 31 is set, so it is enough to know that
    // the operation writing y leaves this bit clear. A logical shift right by 1 or more does, and
    // so does an AND with a constant whose bit 31 is 0. The pass changes nothing but the sext
    // field; no node is removed.
    struct Case {
        const char *what;
        uint32_t op;
        int64_t c;
        bool otherReg;   // the operation writes another register
        bool hoisted;    // an update of another register stands between
        bool touching;   // ... and it writes the extended register's upper half
        bool zext;
    };
    // A count of 40 is beyond the width, but bit 31 is clear whether the count is taken modulo 32,
    // which gives 8, or the result is taken as 0. A count of 0 leaves x as it is, so nothing is
    // known about its top bit. The last row writes y + 4: that is only the upper half, yet it ends
    // what is known about the register.
    const Case cases[] = {
        {"logical shift right", NMI_SHR, 8, false, false, false, true},
        {"shift by the width or more", NMI_SHR, 40, false, false, false, true},
        {"shift by zero", NMI_SHR, 0, false, false, false, false},
        {"arithmetic shift", NMI_SAR, 8, false, false, false, false},
        {"AND of a clear top bit", NMI_AND, 0x7fffffff, false, false, false, true},
        {"AND of the top bit", NMI_AND, 0x80000000, false, false, false, false},
        {"AND of all ones", NMI_AND, -1, false, false, false, false},
        {"addition", NMI_ADD, 1, false, false, false, false},
        {"shift of another register", NMI_SHR, 8, true, false, false, false},
        {"across a hoisted update", NMI_SHR, 1, false, true, false, true},
        {"across a write of the register", NMI_SHR, 1, false, true, true, false},
    };
    for (const Case &c : cases) {
        nmiAlloc_BINOP_RRC(PC, nullptr, c.op, R(c.otherReg ? Z : Y), c.c, R(X), 32);
        if (c.hoisted)
            nmiAlloc_BINOP_RRC(PC, nullptr, NMI_ADD, R(c.touching ? Y + 4 : X), 1,
                               R(c.touching ? Y + 4 : X), 32);
        nmiAlloc_MOVE_EXTEND_RR(PC, nullptr, R(Y), R(Y), 1, 64, 32);
        optimizationPassSignExtendNonNegative();
        // The extension is the last node in each case, whatever stands between it and the
        // operation.
        const nmiNode *e = nodes().back();
        ASSERT_EQ(e->type, NMI_MOVE_EXTEND_RR) << c.what;
        EXPECT_EQ(e->u.moveExtend.sext, c.zext ? 0 : 1) << c.what;
        EXPECT_EQ(e->u.moveExtend.srcBits, 32u) << c.what;
        while (cxt->lastNode)
            nmiFreeNodeNoOptOk(cxt->lastNode);
    }
}

TEST_F(OptTest, SignExtensionOfAValueAlreadyExtendedGoes) {
    // A sign-extending word load and a zero-extended shifted word, XORed: the extension of the
    // result changes nothing.
    auto build = [&](bool label, bool signedLoad, bool upper) {
        // The list built is x = word load widened to 64 bits, y >>= 8 as a word, y extended to 64
        // bits, then x ^= y and the extension of x. The optional label and the optional write of x
        // + 4 come between the two operands being ready and the XOR that uses them.
        nmiAlloc_LOAD_RRC(PC, nullptr, 0, R(X), nullptr, R(Z), 0, signedLoad ? 1 : 0, 0,
                          64, 32);
        nmiAlloc_BINOP_RRC(PC, nullptr, NMI_SHR, R(Y), 8, R(Y), 32);
        nmiAlloc_MOVE_EXTEND_RR(PC, nullptr, R(Y), R(Y), 1, 64, 32);
        if (label)
            nmiResolveLabel(PC, nullptr, nmiNewLabel(0));
        if (upper)
            nmiAlloc_BINOP_RRC(PC, nullptr, NMI_ADD, R(X + 4), 1, R(X + 4), 32);
        nmiAlloc_BINOP_RRR(PC, nullptr, NMI_XOR, R(X), 64, R(X), R(Y));
        nmiAlloc_MOVE_EXTEND_RR(PC, nullptr, R(X), R(X), 1, 64, 32);
    };
    // Both operands equal their own sign extension: x by the signed load, y because the shift
    // cleared bit 31 and the bits above are zero as well. In each of them bits 31 to 63 are alike,
    // so they are alike in the XOR too, and extending it from 32 bits gives the same value. Only
    // the extension at the end goes; the one on y stays and turns into a zero extension.
    build(false, true, false);
    optimizationPassSignExtendNonNegative();
    ASSERT_EQ(types(), (std::vector<nmiType>{NMI_LOAD_RRC, NMI_BINOP_RRC, NMI_MOVE_EXTEND_RR,
                                             NMI_BINOP_RRR}));
    EXPECT_EQ(at(2)->u.moveExtend.sext, 0) << "the shifted word is zero-extended";
    while (cxt->lastNode)
        nmiFreeNodeNoOptOk(cxt->lastNode);

    // A label other paths reach, a load that zero-extends and a write of the upper half of an
    // operand all keep the extension.
    for (auto [label, signedLoad, upper] : {std::tuple{true, true, false}, {false, false, false},
                                            {false, true, true}}) {
        build(label, signedLoad, upper);
        optimizationPassSignExtendNonNegative();
        EXPECT_EQ(types().back(), NMI_MOVE_EXTEND_RR) << label << signedLoad << upper;
        while (cxt->lastNode)
            nmiFreeNodeNoOptOk(cxt->lastNode);
    }
}

TEST_F(OptTest, ShiftsByOneToThreeWithTheirAdditionsBecomeOneLea) {
    auto clear = [&] {
        while (cxt->lastNode)
            nmiFreeNodeNoOptOk(cxt->lastNode);
    };
    // (x - 1) << 2, then + z: the qsort index a[j - 1].
    nmiAlloc_BINOP_RRC(PC, nullptr, NMI_ADD, R(Y), -1, R(X), 64);
    nmiAlloc_BINOP_RRC(PC, nullptr, NMI_SHL, R(Y), 2, R(Y), 64);
    nmiAlloc_BINOP_RRR(PC, nullptr, NMI_ADD, live(Y), 64, R(Y), dead(Z));
    // The three nodes compute z + x * 4 + (-1 << 2), which is the form base + index * scale +
    // displacement with a scale of 1 << 2 = 4 and a displacement of -4. The base keeps the dead
    // class of the operand z, and the destination takes the class of the last addition, since that
    // is the write that remains.
    optimizationPassShiftAddLea();
    ASSERT_EQ(types(), std::vector<nmiType>{NMI_LEA_RRRC});
    const nmiOpsLea &l = at(0)->u.lea;
    EXPECT_EQ(l.rd.offset, Y);
    EXPECT_EQ(nmiRegClass(l.rd), NMI_CLASS_LIVE) << "the class of the final write";
    EXPECT_EQ(l.base.offset, Z);
    EXPECT_EQ(nmiRegClass(l.base), NMI_CLASS_DEAD);
    EXPECT_EQ(l.index.offset, X);
    EXPECT_EQ(l.scale, 4);
    EXPECT_EQ((int32_t)l.disp, -4);
    EXPECT_EQ(l.bits, 64u);
    clear();

    // A subtraction before, a constant added after, at 32 bits where the displacement wraps.
    nmiAlloc_BINOP_RRC(PC, nullptr, NMI_SUB, R(X), 0x40000000, R(X), 32);
    nmiAlloc_BINOP_RRC(PC, nullptr, NMI_SHL, R(X), 3, R(X), 32);
    nmiAlloc_BINOP_RRC(PC, nullptr, NMI_ADD, R(X), 5, R(X), 32);
    optimizationPassShiftAddLea();
    ASSERT_EQ(types(), std::vector<nmiType>{NMI_LEA_RRRC});
    EXPECT_FALSE(nmiRegIsReg(at(0)->u.lea.base));
    EXPECT_EQ(at(0)->u.lea.index.offset, X);
    EXPECT_EQ(at(0)->u.lea.scale, 8);
    EXPECT_EQ(at(0)->u.lea.disp, 5u) << "(-2^30 << 3) wraps to 0 at 32 bits";
    clear();

    // The register added is the first source; the shift works on another register.
    nmiAlloc_BINOP_RRC(PC, nullptr, NMI_SHL, R(Y), 1, R(X), 32);
    nmiAlloc_BINOP_RRR(PC, nullptr, NMI_ADD, R(Y), 32, R(Z), R(Y));
    optimizationPassShiftAddLea();
    ASSERT_EQ(types(), std::vector<nmiType>{NMI_LEA_RRRC});
    EXPECT_EQ(at(0)->u.lea.base.offset, Z);
    EXPECT_EQ(at(0)->u.lea.index.offset, X);
    EXPECT_EQ(at(0)->u.lea.scale, 2);
    clear();

    struct Case {
        const char *what;
        int64_t count, before, after;
        uint32_t bits;
        int64_t added; // the register the addition after the shift adds
        bool flag;
    };
    // The columns are the shift count, the constant added before the shift, whether a register is
    // added after it, the width, that register, and whether flags are read. Scales of 2, 4 and 8
    // cover only counts 1 to 3. Adding y or y + 4 would add the shifted value itself, which the
    // single node no longer produces. In the last row 0x20000000 << 3 is 2^32, which a 32-bit
    // displacement cannot hold at 64 bits.
    const Case stay[] = {
        {"shift by 4", 4, 0, 1, 64, Z, false},
        {"shift alone", 2, 0, 0, 64, Z, false},
        {"the register added to itself", 2, 0, 1, 64, Y, false},
        {"a register overlapping it", 2, 0, 1, 64, Y + 4, false},
        {"flags of the addition read", 2, 0, 1, 64, Z, true},
        {"16 bits", 2, 0, 1, 16, Z, false},
        {"a displacement past 32 bits", 3, 0x20000000, 0, 64, Z, false},
    };
    for (const Case &c : stay) {
        if (c.before)
            nmiAlloc_BINOP_RRC(PC, nullptr, NMI_ADD, R(Y), c.before, R(Y), c.bits);
        nmiAlloc_BINOP_RRC(PC, nullptr, NMI_SHL, R(Y), c.count, R(Y), c.bits);
        if (c.after)
            nmiAlloc_BINOP_RRR(PC, nullptr, NMI_ADD, R(Y), c.bits, R(Y), R(c.added));
        if (c.flag)
            setFlag(R(FZ), NMI_COND_Z);
        std::vector<nmiType> before = types();
        optimizationPassShiftAddLea();
        // Comparing with the types from before the pass covers lists of different lengths with one
        // check; a shift that was rewritten in place would show up as another type.
        EXPECT_EQ(types(), before) << c.what;
        clear();
    }
}

// ---------------------------------------------------------------------------------------------
// Labels and jumps.

TEST_F(OptTest, JumpToTheNextNodeGoesWithItsLabel) {
    // The jump only leads to the node that follows anyway, so it goes. It was the label's only
    // user, and without it the label is unused and goes too, leaving just the move.
    nmiLabel *l = nmiNewLabel(0);
    nmiAlloc_J_LABEL(PC, nullptr, l);
    nmiResolveLabel(PC, nullptr, l);
    nmiAlloc_MOVE_RC(PC, nullptr, R(X), 1, 32);
    optimizationPassLabels();
    EXPECT_EQ(types(), std::vector<nmiType>{NMI_MOVE_RC});
}

TEST_F(OptTest, LabelOfABackwardJumpIsMarkedAndAnUnusedLabelGoes) {
    // Both labels are resolved at the top of the list. The first has no jump to it and is removed.
    // The second is placed before the branch that uses it, which makes that branch a backward one,
    // and the flag is set on the label itself.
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
    // Before: if f is 1 go to over, else jump to far. After: if f is 0 go to far, else fall
    // through to what stood at over. The select value flips from 1 to 0, the jump goes, and the
    // label over loses its only user and goes with it.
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
    // The move to x falls through into far, so that label is also reached in sequence and does not
    // start a basic block.
    EXPECT_FALSE(far->flags & NMI_LF_START_BASIC);
}

TEST_F(OptTest, LabelReachedOnlyByJumpsStartsABasicBlock) {
    nmiLabel *l = nmiNewLabel(0);
    nmiAlloc_B_LABEL(PC, nullptr, R(FZ), 1, l);
    // The return does not fall through, so control can get to the label only by the branch above.
    // Without this node the label would also be reached from the branch when it is not taken, and
    // the flag could not be set.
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
    // Nothing between the two branches writes the flag. A jump from the first arrives at the
    // second with f equal to 1 and goes on to M, so it can go there at once. Falling through the
    // first means that f is not 1, so the second is not taken on that way either. It goes, and so
    // does the label L.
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

// ---------------------------------------------------------------------------------------------
// Known register values.

// The model's NaN-boxing test of a single whose upper half is HI: t = NaN; if (HI != -1) goto L;
// t = LO; L:
constexpr int64_t LO = 0x50, HI = 0x54, TT = 0x100;
// The four nodes are a default constant, a compare of the upper half that branches over the copy,
// the copy of the lower half, and the label. If HI is known to be -1, the branch is not taken and
// both it and the label can go; if it is known to be another value, the branch turns into a jump.
// The temporary can be chosen so that a test can put a second box test next to its own temporary.
// Each call makes its own label.
void boxTest(int64_t temp = TT) {
    nmiLabel *l = nmiNewLabel(0);
    nmiAlloc_MOVE_RC(PC, nullptr, T(temp), 0x7fc00000, 32);
    nmiAlloc_COMPARE_RC_B_LABEL(PC, nullptr, NMI_COND_NZ, R(HI), -1, l, 32);
    nmiAlloc_MOVE_RR(PC, nullptr, T(temp), R(LO), 32);
    nmiResolveLabel(PC, nullptr, l);
}

TEST_F(OptTest, TestOfAnUpperHalfTheBlockSetGoesUnlessSomethingMayHaveChangedIt) {
    auto fp = [] {
        nmiAlloc_FBINOP_RRR(PC, nullptr, NMI_FADD, R(Y), R(Z), R(Z), 0x1040, 1, 0, R(FS), nullptr,
                            0);
    };
    // A fence value of 1 stands for an access after which register contents count as unknown.
    // Together with NMI_LSL_LIGHT, or with 0, what is known about the registers survives the
    // access.
    auto load = [](uint8_t fence) {
        nmiNode *n = nmiAlloc_LOAD_RRC(PC, nullptr, 0, R(Y), nullptr, R(Z), 0, 0, 0, 32, 32);
        n->u.mem.lsi.fence = fence;
    };
    // What comes between the write of -1 (to HI or, as a double, to the whole register) and
    // the test, and whether the test goes.
    struct Case {
        const char *what;
        bool wholeRegister;
        std::function<void()> between;
        bool goes;
    } cases[] = {
        {"nothing", false, [] {}, true},
        {"-1 in the upper half of a 64-bit constant", true, [] {}, true},
        {"work on other registers", false,
         [] { nmiAlloc_BINOP_RRC(PC, nullptr, NMI_ADD, R(X), 1, R(X), 32); }, true},
        {"an FP operation on others", false, fp, true},
        {"a plain load", false, [load] { load(0); }, true},
        {"an access fenced only for exceptions", false,
         [load] { load(1 | NMI_LSL_LIGHT); }, true},
        {"an access whose callbacks may write registers", false, [load] { load(1); }, false},
        {"a call", false, [] { nmiCall(PC, nullptr, (const void *)0x1234, NMI_NOREG, 0, 0, 0); },
         false},
        {"a move into the upper half", false,
         [] { nmiAlloc_MOVE_RR(PC, nullptr, R(HI), R(Y), 32); }, false},
        {"a 64-bit write of the register", false,
         [] { nmiAlloc_MOVE_RR(PC, nullptr, R(LO), R(Y), 64); }, false},
        {"an OR into the upper half", false,
         [] { nmiAlloc_BINOP_RRC(PC, nullptr, NMI_OR, R(HI), 1, R(HI), 32); }, true},
        {"an addition to the upper half", false,
         [] { nmiAlloc_BINOP_RRC(PC, nullptr, NMI_ADD, R(HI), 1, R(HI), 32); }, false},
    };
    for (const Case &c : cases) {
        while (cxt->lastNode) {
            nmiFreeNodeNoOptOk(cxt->lastNode);
        }
        if (c.wholeRegister) {
            // The upper 32 bits of this constant are all ones, so one 64-bit write makes HI known
            // to be -1 although it names only LO.
            nmiAlloc_MOVE_RC(PC, nullptr, R(LO), (int64_t)0xffffffff3f800000ull, 64);
        } else {
            nmiAlloc_MOVE_RC(PC, nullptr, R(HI), -1, 32);
        }
        c.between();
        boxTest();
        optimizationPassKnownValues();
        std::vector<nmiType> t = types();
        // Either both the compare and its label are there, or neither is. The label has no user
        // besides the compare, so one left behind would be a leftover of the removal.
        bool tested = std::count(t.begin(), t.end(), NMI_COMPARE_RC_B_LABEL) == 1;
        EXPECT_EQ(!tested, c.goes) << c.what;
        EXPECT_EQ(std::count(t.begin(), t.end(), NMI_LABEL) == 1, tested) << c.what;
    }
}

TEST_F(OptTest, KnownValuesJoinAtLabelsOverEveryWayIn) {
    // Known on one way into the test, on both, on a way that is a backward jump.
    enum Shape { ONE_WAY, BOTH_WAYS, LOOP };
    for (Shape shape : {ONE_WAY, BOTH_WAYS, LOOP}) {
        while (cxt->lastNode) {
            nmiFreeNodeNoOptOk(cxt->lastNode);
        }
        // ONE_WAY branches to the join before HI is written, so one of the two ways brings an
        // unknown value. BOTH_WAYS writes -1 ahead of the branch too, and both ways agree. In LOOP
        // the join is at the top: control falls in with -1, but the branch at the bottom comes
        // back after HI was overwritten from y, so the value at the join is not known.
        nmiLabel *join = nmiNewLabel(0);
        if (shape == BOTH_WAYS) {
            nmiAlloc_MOVE_RC(PC, nullptr, R(HI), -1, 32);
        }
        if (shape == LOOP) {
            nmiAlloc_MOVE_RC(PC, nullptr, R(HI), -1, 32);
            nmiResolveLabel(PC, nullptr, join);
        } else {
            nmiAlloc_B_LABEL(PC, nullptr, R(FZ), 1, join);
            nmiAlloc_MOVE_RC(PC, nullptr, R(HI), -1, 32);
            nmiAlloc_MOVE_RC(PC, nullptr, R(X), 2, 32);
            nmiResolveLabel(PC, nullptr, join);
        }
        boxTest();
        if (shape == LOOP) {
            nmiAlloc_MOVE_RR(PC, nullptr, R(HI), R(Y), 32);
            nmiAlloc_B_LABEL(PC, nullptr, R(FZ), 1, join);
        }
        optimizationPassKnownValues();
        std::vector<nmiType> t = types();
        // Only when both ways bring -1 does the compare go. For LOOP this means that the value
        // found by falling into the label may not be used before the backward branch has been
        // taken into account.
        EXPECT_EQ(std::count(t.begin(), t.end(), NMI_COMPARE_RC_B_LABEL), shape == BOTH_WAYS ? 0 : 1)
            << shape;
    }
}

TEST_F(OptTest, TestKnownToFailIsAJumpAndRepeatedFlagBitsGo) {
    // HI is 0, so it differs from -1 and the branch is taken each time: the compare becomes a
    // plain jump to the label. The copy behind the jump can no longer be reached, but this pass
    // leaves it in place, and the label stays because the jump uses it.
    nmiAlloc_MOVE_RC(PC, nullptr, R(HI), 0, 32);
    boxTest();
    optimizationPassKnownValues();
    EXPECT_EQ(types(), (std::vector<nmiType>{NMI_MOVE_RC, NMI_MOVE_RC, NMI_J_LABEL, NMI_MOVE_RR,
                                             NMI_LABEL}));
    while (cxt->lastNode) {
        nmiFreeNodeNoOptOk(cxt->lastNode);
    }
    // The FP state marked dirty after each operation: only the first OR stays, and an AND that
    // clears bits already clear goes; one whose flags are read, or after another write, stays.
    nmiAlloc_BINOP_RRC(PC, nullptr, NMI_OR, R(X), 0x6000, R(X), 64);
    nmiAlloc_MOVE_RC(PC, nullptr, R(Y), 1, 32);
    nmiAlloc_BINOP_RRC(PC, nullptr, NMI_OR, R(X), 0x6000, R(X), 64);
    nmiAlloc_BINOP_RRC(PC, nullptr, NMI_OR, R(X), 0x2000, R(X), 64);
    nmiAlloc_BINOP_RRC(PC, nullptr, NMI_AND, R(X), ~0x10ll, R(X), 64);
    nmiAlloc_BINOP_RRC(PC, nullptr, NMI_AND, R(X), ~0x10ll, R(X), 64);
    nmiAlloc_BINOP_RRC(PC, nullptr, NMI_OR, R(X), 0x6000, R(X), 64);
    setFlag(R(FZ), NMI_COND_Z);
    nmiAlloc_MOVE_RR(PC, nullptr, R(X), R(Z), 32);
    nmiAlloc_BINOP_RRC(PC, nullptr, NMI_OR, R(X), 0x6000, R(X), 64);
    // Traced through: the first OR sets bits 0x6000; the second sets them again and goes, and so
    // does the one with 0x2000, a part of 0x6000. The first AND stays because bit 0x10 was not
    // known, the second goes. The next OR changes no bits either but stays for the SET_FLAG behind
    // it. The 32-bit move from z then overwrites the low word of x, so the last OR is needed
    // again.
    optimizationPassKnownValues();
    EXPECT_EQ(types(), (std::vector<nmiType>{NMI_BINOP_RRC, NMI_MOVE_RC, NMI_BINOP_RRC,
                                             NMI_BINOP_RRC, NMI_SET_FLAG, NMI_MOVE_RR,
                                             NMI_BINOP_RRC}));
}

TEST_F(OptTest, TemporaryCopiedForOneFPOperationIsReadFromItsRegister) {
    // [before]; t = x; [between]; y = t + z; [after]
    static nmiLabel *early = nullptr;
    struct Case {
        const char *what;
        std::function<void()> between, after;
        uint32_t opType;
        bool read;
        std::function<void()> before = [] {};
    } cases[] = {
        {"nothing", [] {}, [] {}, 0x1020, true},
        {"work on other registers", [] { nmiAlloc_MOVE_RC(PC, nullptr, R(Z + 8), 1, 32); }, [] {},
         0x1020, true},
        {"a double operation", [] {}, [] {}, 0x1040, false},
        {"x written between", [] { nmiAlloc_MOVE_RC(PC, nullptr, R(X), 1, 32); }, [] {}, 0x1020,
         false},
        {"t read between", [] { nmiAlloc_MOVE_RR(PC, nullptr, R(Z + 8), T(TT), 32); }, [] {},
         0x1020, false},
        {"a label between",
         [] { nmiAlloc_J_LABEL(PC, nullptr, nmiNewLabel(0)); }, [] {}, 0x1020, false},
        {"t read again after", [] {}, [] { nmiAlloc_MOVE_RR(PC, nullptr, R(Z + 8), T(TT), 32); },
         0x1020, false},
        // The other operand's NaN-boxing test: every way from the copy reaches the operation.
        {"another operand's boxing test", [] { boxTest(TT + 8); }, [] {}, 0x1020, true},
        {"a jump past the operation",
         [] {
             early = nmiNewLabel(0);
             nmiAlloc_COMPARE_RC_B_LABEL(PC, nullptr, NMI_COND_NZ, R(HI), -1, early, 32);
         },
         [] { nmiResolveLabel(PC, nullptr, early); }, 0x1020, false},
        {"a label a jump before the copy reaches",
         [] { nmiResolveLabel(PC, nullptr, early); }, [] {}, 0x1020, false,
         [] {
             early = nmiNewLabel(0);
             nmiAlloc_COMPARE_RC_B_LABEL(PC, nullptr, NMI_COND_NZ, R(HI), -1, early, 32);
         }},
        {"x written on one way",
         [] {
             nmiLabel *l = nmiNewLabel(0);
             nmiAlloc_COMPARE_RC_B_LABEL(PC, nullptr, NMI_COND_NZ, R(HI), -1, l, 32);
             nmiAlloc_MOVE_RC(PC, nullptr, R(X), 1, 32);
             nmiResolveLabel(PC, nullptr, l);
         },
         [] {}, 0x1020, false},
        {"t written on one way",
         [] {
             nmiLabel *l = nmiNewLabel(0);
             nmiAlloc_COMPARE_RC_B_LABEL(PC, nullptr, NMI_COND_NZ, R(HI), -1, l, 32);
             nmiAlloc_MOVE_RC(PC, nullptr, T(TT), 0x7fc00000, 32);
             nmiResolveLabel(PC, nullptr, l);
         },
         [] {}, 0x1020, false},
    };
    for (const Case &c : cases) {
        while (cxt->lastNode) {
            nmiFreeNodeNoOptOk(cxt->lastNode);
        }
        c.before();
        nmiAlloc_MOVE_RR(PC, nullptr, T(TT), R(X), 32);
        c.between();
        nmiNode *op = nmiAlloc_FBINOP_RRR(PC, nullptr, NMI_FADD, R(Y), T(TT), R(Z), c.opType, 1, 0,
                                          R(FS), nullptr, 0);
        c.after();
        optimizationPassMoveIntoFPOperands();
        // Reading x directly and dropping the copy belong together. If the operand still reads t
        // the copy has to be there, and if it reads x the copy has no purpose left, so the two
        // checks expect opposite answers.
        EXPECT_EQ(nmiRegSame(op->u.fp.rs1, R(X)), c.read) << c.what;
        bool copied = false;
        for (nmiNode *n = cxt->firstNode; n; n = n->next) {
            copied |= n->type == NMI_MOVE_RR && nmiRegSame(n->u.move.rd, T(TT));
        }
        EXPECT_EQ(copied, !c.read) << c.what;
    }
    // Switched off, the boxing test between keeps the copy.
    while (cxt->lastNode) {
        nmiFreeNodeNoOptOk(cxt->lastNode);
    }
    nmiAlloc_MOVE_RR(PC, nullptr, T(TT), R(X), 32);
    boxTest(TT + 8);
    nmiNode *op = nmiAlloc_FBINOP_RRR(PC, nullptr, NMI_FADD, R(Y), T(TT), T(TT + 8), 0x1020, 1, 0,
                                      R(FS), nullptr, 0);
    // The switch is part of the global state, so it is on just for the one call and is put back
    // before the result is looked at. With it set, the branch inside the other operand's box test
    // is enough to end the search, which the same list passed in the table above.
    nmiState.noFPOperandBranches = true;
    optimizationPassMoveIntoFPOperands();
    nmiState.noFPOperandBranches = false;
    EXPECT_TRUE(nmiRegSame(op->u.fp.rs1, T(TT)));
}

TEST_F(OptTest, InstructionAfterAStoreStartsWithANoMergePoint) {
    // The store belongs to the instruction at PC and the move to the one at PC + 4. The pass puts
    // NMI_NOMERGE between them, ahead of the NOP and the move, so it is the first thing after the
    // store.
    nmiAlloc_STORE_RRC(PC, nullptr, 0, R(X), nullptr, R(Y), 0, 0, 32);
    nextInstruction();
    nmiAlloc_MOVE_RC(PC + 4, nullptr, R(X), 1, 32);
    optimizationPassNoMergePoints(request);
    EXPECT_EQ(types(), (std::vector<nmiType>{NMI_STORE_RRC, NMI_NOMERGE, NMI_NOP, NMI_MOVE_RC}));
}

TEST_F(OptTest, LoopOfComparesToTheBlockStartIsASpinLoop) {
    // With 0 added, x is the same after each round, so nothing in the loop can change the outcome
    // of the compare and the jump counts the one instruction of the block as spinning. With 1
    // added each round makes progress, and the count stays 0.
    for (int64_t add : {0, 1}) {
        while (cxt->lastNode) {
            nmiFreeNodeNoOptOk(cxt->lastNode);
        }
        nmiAlloc_BINOP_RRC(PC, nullptr, NMI_ADD, R(X), add, R(X), 32);
        nmiAlloc_COMPARE_RC(PC, nullptr, R(X), 0, 32);
        nmiNode *j = nmiAlloc_J(PC, nullptr, PC, 0, 0, 0, NMI_NOREG, 0);
        nmiBlockDesc desc{&request, 1};
        // The pass takes the whole block description, as it needs the block's start to recognise
        // the jump target and the number of instructions for spinICount.
        optimizationPassSpinLoop(&desc);
        EXPECT_EQ(j->u.jump.link.spinICount, add ? 0u : 1u);
    }
}

// ---------------------------------------------------------------------------------------------
// Conditional moves.

TEST_F(OptTest, ValueForBothOutcomesThenOneChangedIsOneConditionalMove) {
    // Each case: the first node, the in-place conditional move after it, and the expected node.
    enum First { RC, RR, COND_RRC_SEL0, COND_RRC_SEL1_OTHER_FLAG };
    struct Case {
        First first;
        bool secondConst; // in place MOVE_COND_RRC (else MOVE_COND_RRR with a register value)
        nmiType expect;   // NMI_NOP: left alone
    } cases[] = {
        {RC, true, NMI_MOVE_COND_RCC},
        {RC, false, NMI_MOVE_COND_RRC},
        {RR, true, NMI_MOVE_COND_RRC},
        {RR, false, NMI_MOVE_COND_RRR},
        {COND_RRC_SEL0, true, NMI_MOVE_COND_RCC}, // the two outcomes, one each
        {COND_RRC_SEL1_OTHER_FLAG, true, NMI_NOP},
    };
    for (const Case &c : cases) {
        while (cxt->lastNode) {
            nmiFreeNodeNoOptOk(cxt->lastNode);
        }
        // In MOVE_COND_RRC the register is the result if the flag equals the select value, and the
        // constant is the result if not. With x as both source and destination, a select of 0
        // therefore means that x becomes 5 when the flag is set, and a select of 1 that x becomes
        // 7 when it is clear.
        switch (c.first) {
        case RC:
            nmiAlloc_MOVE_RC(PC, nullptr, R(X), 5, 32);
            break;
        case RR:
            nmiAlloc_MOVE_RR(PC, nullptr, R(X), R(Y), 32);
            break;
        case COND_RRC_SEL0: // x := 5 when the flag is not zero
            nmiAlloc_MOVE_COND_RRC(PC, nullptr, 32, R(X), 5, R(X), R(FZ), 0);
            break;
        case COND_RRC_SEL1_OTHER_FLAG:
            nmiAlloc_MOVE_COND_RRC(PC, nullptr, 32, R(X), 5, R(X), R(FS), 1);
            break;
        }
        // x := 7 (or z) when the flag is zero.
        if (c.secondConst) {
            nmiAlloc_MOVE_COND_RRC(PC, nullptr, 32, R(X), 7, R(X), R(FZ), 1);
        } else {
            nmiAlloc_MOVE_COND_RRR(PC, nullptr, 32, R(X), 0, R(Z), R(X), R(FZ));
        }
        // The first node supplies the value for the outcome in which the second leaves x alone.
        // With two conditional moves this works only if they cover opposite outcomes of one flag:
        // select 0 and 1 on FZ give 5 and 7. If the first one depends on FS, the result hangs on
        // two flags and one node cannot express it.
        optimizationPassCondMove();
        if (c.expect == NMI_NOP) {
            EXPECT_EQ(types().size(), 2u);
            continue;
        }
        ASSERT_EQ(types(), std::vector<nmiType>{c.expect}) << c.first << " " << c.secondConst;
        const nmiOpsMoveCond &m = at(0)->u.moveCond;
        EXPECT_EQ(m.rd.offset, X);
        EXPECT_EQ(m.flag.offset, FZ);
        // Evaluate the result for both outcomes: flag zero gives 7 (or z), else 5 (or y).
        auto value = [&](bool flagSet) -> std::string {
            bool eq = flagSet == ((m.select & 1) != 0);
            switch (c.expect) {
            case NMI_MOVE_COND_RCC:
                return std::to_string(eq ? m.cEq : m.cNe);
            case NMI_MOVE_COND_RRC:
                return eq ? "r" + std::to_string(m.rsEq.offset) : std::to_string(m.cNe);
            default:
                return "r" + std::to_string(eq ? m.rsEq.offset : m.rsNe.offset);
            }
        };
        EXPECT_EQ(value(false), c.secondConst ? "7" : "r" + std::to_string(Z));
        EXPECT_EQ(value(true), c.first == RR ? "r" + std::to_string(Y) : "5");
    }
}

TEST_F(OptTest, ConditionalMoveOverwritingItsOwnFlagIsLeftAlone) {
    // The destination is four bytes from 0x3d to 0x40, and the last of them is FZ. The first move
    // therefore changes the flag which the second then tests. A merged node would test the flag as
    // it was before that write and could choose the other value.
    nmiAlloc_MOVE_RC(PC, nullptr, R(FZ - 3), 5, 32); // covers the flag byte
    nmiAlloc_MOVE_COND_RRC(PC, nullptr, 32, R(FZ - 3), 7, R(FZ - 3), R(FZ), 1);
    optimizationPassCondMove();
    EXPECT_EQ(types(), (std::vector<nmiType>{NMI_MOVE_RC, NMI_MOVE_COND_RRC}));
}

TEST_F(OptTest, ConstantIntoADeadSourceOfAConditionalMoveIsFoldedIntoIt) {
    struct Case {
        nmiType second;
        bool firstSource; // the constant's register is the first (equal) source
        bool dead;
        nmiType expect;
    } cases[] = {
        {NMI_MOVE_COND_RRR, true, true, NMI_MOVE_COND_RRC},
        {NMI_MOVE_COND_RRR, false, true, NMI_MOVE_COND_RRC},
        {NMI_MOVE_COND_RRR, true, false, NMI_NOP},
        {NMI_MOVE_COND_RRC, true, true, NMI_MOVE_COND_RCC},
        {NMI_MOVE_COND_RRC, true, false, NMI_NOP},
    };
    for (const Case &c : cases) {
        while (cxt->lastNode) {
            nmiFreeNodeNoOptOk(cxt->lastNode);
        }
        nmiAlloc_MOVE_RC(PC, nullptr, R(X), 5, 32);
        // Only a dead x lets the constant move go. If x is read later, the move has to stay and
        // folding the constant would not save a node, so the pass leaves both as they are.
        nmiReg x = c.dead ? dead(X) : live(X);
        if (c.second == NMI_MOVE_COND_RRR) {
            // z := flag == 1 ? first : second
            nmiAlloc_MOVE_COND_RRR(PC, nullptr, 32, R(Z), 1, c.firstSource ? x : R(Y),
                                   c.firstSource ? R(Y) : x, R(FZ));
        } else {
            nmiAlloc_MOVE_COND_RRC(PC, nullptr, 32, R(Z), 9, x, R(FZ), 1);
        }
        optimizationPassCombineMovOrIntAll();
        if (c.expect == NMI_NOP) {
            EXPECT_EQ(types().size(), 2u);
            continue;
        }
        ASSERT_EQ(types(), std::vector<nmiType>{c.expect});
        const nmiOpsMoveCond &m = at(0)->u.moveCond;
        EXPECT_EQ(m.rd.offset, Z);
        // A node with one constant has it in the place for "not equal". When x was the first
        // source of the RRR form, the constant belongs to the "equal" outcome, so the select value
        // has to be inverted: z = (f == 1 ? 5 : y) becomes z = (f == 0 ? y : 5). The checks go by
        // outcome and accept either way of writing it.
        bool eqWhenSet = (m.select & 1) != 0;
        if (c.expect == NMI_MOVE_COND_RCC) {
            EXPECT_EQ(eqWhenSet ? m.cEq : m.cNe, 5);
            EXPECT_EQ(eqWhenSet ? m.cNe : m.cEq, 9);
        } else {
            // flag set: the first source; flag clear: the second.
            int64_t whenSet = eqWhenSet ? m.rsEq.offset : m.cNe;
            int64_t whenClear = eqWhenSet ? m.cNe : m.rsEq.offset;
            EXPECT_EQ(whenSet, c.firstSource ? 5 : Y);
            EXPECT_EQ(whenClear, c.firstSource ? Y : 5);
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Composite flags.

TEST_F(OptTest, ByteOperationsOnFlagsBecomeDerivedConditions) {
    constexpr int64_t FO = 0x43, D = 0x48;
    // The sources of the byte operation are flags set from the same compare, so some combinations
    // are conditions themselves: zero or below is below-or-equal, and sign XOR overflow is less.
    // ANDN depends on the order of its operands, since only the second is inverted: NB and not Z
    // is above, but Z and not NB is no condition. An AND with 1 keeps the condition of a flag, and
    // an XOR with 1 inverts it.
    struct Case {
        uint32_t op;
        uint8_t c1, c2; // conditions of the SET_FLAG nodes writing the sources
        bool withConst;  // BINOP_RRC op 1 of the first flag
        bool disturb;    // the first flag is written between the run and the binop
        int expect;      // derived condition, -1 none
    } cases[] = {
        {NMI_OR, NMI_COND_Z, NMI_COND_B, false, false, NMI_COND_BE},
        {NMI_OR, NMI_COND_B, NMI_COND_Z, false, false, NMI_COND_BE},
        {NMI_OR, NMI_COND_L, NMI_COND_Z, false, false, NMI_COND_LE},
        {NMI_XOR, NMI_COND_S, NMI_COND_O, false, false, NMI_COND_L},
        {NMI_ANDN, NMI_COND_NB, NMI_COND_Z, false, false, NMI_COND_NBE},
        {NMI_ANDN, NMI_COND_Z, NMI_COND_NB, false, false, -1},
        {NMI_AND, NMI_COND_Z, NMI_COND_B, true, false, NMI_COND_Z},
        {NMI_XOR, NMI_COND_Z, NMI_COND_B, true, false, NMI_COND_NZ},
        {NMI_OR, NMI_COND_Z, NMI_COND_B, false, true, -1},
        {NMI_OR, NMI_COND_S, NMI_COND_B, false, false, -1},
    };
    for (const Case &c : cases) {
        while (cxt->lastNode) {
            nmiFreeNodeNoOptOk(cxt->lastNode);
        }
        nmiAlloc_COMPARE_RR(PC, nullptr, R(X), R(Y), 32);
        // Both flags are set in each case, also where the operation combines the first one with
        // the constant 1. There the second flag only makes sure that it does not get linked.
        nmiNode *s1 = setFlag(R(FZ), c.c1);
        nmiNode *s2 = setFlag(R(FO), c.c2);
        nmiAlloc_MOVE_RR(PC, nullptr, R(Z), R(Y), 32);
        // This write ends the connection between the byte in FZ and the compare. The operation now
        // works on a plain 0, so no condition may be derived from the SET_FLAG above.
        if (c.disturb) {
            nmiAlloc_MOVE_RC(PC, nullptr, R(FZ), 0, 8);
        }
        if (c.withConst) {
            nmiAlloc_BINOP_RRC(PC, nullptr, c.op, R(D), 1, R(FZ), 8);
        } else {
            nmiAlloc_BINOP_RRR(PC, nullptr, c.op, R(D), 8, R(FZ), R(FO));
        }
        optimizationPassDeriveCompositeFlags();
        if (c.expect < 0) {
            EXPECT_NE(types().back(), NMI_SET_FLAG);
            EXPECT_EQ(nodes().back()->type == NMI_BINOP_RRR || nodes().back()->type == NMI_BINOP_RRC,
                      true);
            continue;
        }
        // The derived SET_FLAG takes its place right after the other two, ahead of the move. It
        // reads the flags of the compare, so it has to stand with the nodes that do the same and
        // not where the byte operation was.
        ASSERT_EQ(types(), (std::vector<nmiType>{NMI_COMPARE_RR, NMI_SET_FLAG, NMI_SET_FLAG,
                                                 NMI_SET_FLAG, NMI_MOVE_RR}))
            << c.op;
        const nmiOpsSetFlag &f = at(3)->u.setFlag;
        EXPECT_EQ(f.flag.offset, D);
        EXPECT_EQ(f.cond, c.expect);
        // The new node remembers the two flags it was derived from and the operation it replaced,
        // and the first flag counts one reference. With the constant form there is only one
        // origin, so the second link stays null.
        EXPECT_EQ(f.link1, s1);
        EXPECT_EQ(f.link2, c.withConst ? nullptr : s2);
        EXPECT_EQ(f.replacedOp, c.op);
        EXPECT_EQ(s1->u.setFlag.refCount, 1u);
    }
}

// A NOR or XNOR of two flags sets every bit but the lowest: it is a condition only together with
// the AND with 1 that follows it in its instruction, and the pair becomes one SET_FLAG.
TEST_F(OptTest, InvertedFlagCombinationsAreConditionsOnceMaskedToOneBit) {
    constexpr int64_t FO = 0x43, D = 0x48;
    enum Mask { NONE, AND1, AND3, AND1_NEXT_INSTRUCTION, AND1_FLAGS_READ };
    struct Case {
        uint32_t op;
        uint8_t c1, c2;
        Mask mask;
        int expect; // -1: nothing derived
    } cases[] = {
        {NMI_NOR, NMI_COND_Z, NMI_COND_B, AND1, NMI_COND_NBE},
        {NMI_NOR, NMI_COND_B, NMI_COND_Z, AND1, NMI_COND_NBE},
        {NMI_NOR, NMI_COND_L, NMI_COND_Z, AND1, NMI_COND_NLE},
        {NMI_XNOR, NMI_COND_S, NMI_COND_O, AND1, NMI_COND_NL},
        {NMI_XNOR, NMI_COND_O, NMI_COND_S, AND1, NMI_COND_NL},
        {NMI_NOR, NMI_COND_S, NMI_COND_O, AND1, -1},
        {NMI_NOR, NMI_COND_Z, NMI_COND_B, NONE, -1},  // 0xfe or 0xff is no flag
        {NMI_NOR, NMI_COND_Z, NMI_COND_B, AND3, -1},
        {NMI_NOR, NMI_COND_Z, NMI_COND_B, AND1_NEXT_INSTRUCTION, -1},
        {NMI_XNOR, NMI_COND_S, NMI_COND_O, AND1_FLAGS_READ, -1},
    };
    for (const Case &c : cases) {
        while (cxt->lastNode) {
            nmiFreeNodeNoOptOk(cxt->lastNode);
        }
        SCOPED_TRACE(testing::Message() << c.op << " " << int(c.c1) << " " << int(c.c2) << " "
                                        << c.mask);
        nmiAlloc_COMPARE_RR(PC, nullptr, R(X), R(Y), 32);
        nmiNode *s1 = setFlag(R(FZ), c.c1);
        nmiNode *s2 = setFlag(R(FO), c.c2);
        nmiAlloc_BINOP_RRR(PC, nullptr, c.op, R(D), 8, R(FZ), R(FO));
        // Only the mask moves to the following instruction in this case, while the operation it
        // belongs to stays at PC. The two are then in different instructions and are not joined.
        uint64_t maskPC = c.mask == AND1_NEXT_INSTRUCTION ? PC + 4 : PC;
        if (c.mask != NONE) {
            nmiAlloc_BINOP_RRC(maskPC, nullptr, NMI_AND, dead(D), c.mask == AND3 ? 3 : 1, R(D), 8);
        }
        if (c.mask == AND1_FLAGS_READ) {
            setFlag(R(Z), NMI_COND_Z);
        }
        optimizationPassDeriveCompositeFlags();
        if (c.expect < 0) {
            std::vector<nmiType> left = types();
            // When nothing is derived, the two original SET_FLAG nodes are left, and a third where
            // the test itself added a reader of the mask's flags. No reference is counted on the
            // first flag, as no node was linked to it.
            EXPECT_EQ(std::count(left.begin(), left.end(), NMI_SET_FLAG),
                      c.mask == AND1_FLAGS_READ ? 3 : 2);
            EXPECT_EQ(s1->u.setFlag.refCount, 0u);
            continue;
        }
        ASSERT_EQ(types(), (std::vector<nmiType>{NMI_COMPARE_RR, NMI_SET_FLAG, NMI_SET_FLAG,
                                                 NMI_SET_FLAG}));
        const nmiOpsSetFlag &f = at(3)->u.setFlag;
        // The pair collapses into one write of D. Its class comes from the AND, the last of the
        // two to write D; the class that the unmasked result had does not matter any more.
        EXPECT_EQ(f.flag.offset, D);
        EXPECT_EQ(nmiRegClass(f.flag), NMI_CLASS_DEAD) << "the class of the masked result";
        EXPECT_EQ(f.cond, c.expect);
        EXPECT_EQ(f.link1, s1);
        EXPECT_EQ(f.link2, s2);
        EXPECT_EQ(f.replacedOp, c.op);
    }
}

// An operation on two flags whose own flags a SET_FLAG reads computes more than a condition: it
// stays, and the SET_FLAG keeps reading its flags.
TEST_F(OptTest, FlagOperationWhoseFlagsAreReadStays) {
    constexpr int64_t D = 0x48;
    nmiAlloc_COMPARE_RR(PC, nullptr, R(X), R(Y), 32);
    setFlag(R(FZ), NMI_COND_Z);
    setFlag(R(FC), NMI_COND_B);
    // Zero OR below is a combination that the pass does turn into a condition elsewhere in these
    // tests. What keeps it here is only the SET_FLAG behind it, which reads the sign of the OR's
    // own result.
    nmiAlloc_BINOP_RRR(PC, nullptr, NMI_OR, R(D), 8, R(FZ), R(FC));
    setFlag(R(FS), NMI_COND_S);
    optimizationPassDeriveCompositeFlags();
    EXPECT_EQ(types(), (std::vector<nmiType>{NMI_COMPARE_RR, NMI_SET_FLAG, NMI_SET_FLAG,
                                             NMI_BINOP_RRR, NMI_SET_FLAG}));
}

// ---------------------------------------------------------------------------------------------
// Hoisting.

TEST_F(OptTest, InPlaceAdditionMovesUpToTheLastUseOfItsRegister) {
    struct Case {
        nmiType between; // what stands between the two additions
        bool hoisted;
    } cases[] = {
        {NMI_MOVE_RR, true},   // another register: the additions meet and merge
        {NMI_LOAD_RRC, false}, // may fault: register effects not fully known
        {NMI_BINOP_RRR, false}, // reads the register
    };
    for (const Case &c : cases) {
        while (cxt->lastNode) {
            nmiFreeNodeNoOptOk(cxt->lastNode);
        }
        nmiAlloc_BINOP_RRC(PC, nullptr, NMI_ADD, R(X), 4, R(X), 64);
        switch (c.between) {
        case NMI_MOVE_RR:
            nmiAlloc_MOVE_RR(PC, nullptr, R(Y), R(Z), 64);
            break;
        case NMI_LOAD_RRC:
            nmiAlloc_LOAD_RRC(PC, nullptr, 0, R(Y), nullptr, R(Z), 0, 0, 0, 64, 64);
            break;
        default:
            nmiAlloc_BINOP_RRR(PC, nullptr, NMI_ADD, R(Y), 64, R(X), R(Z));
            break;
        }
        nmiAlloc_BINOP_RRC(PC, nullptr, NMI_ADD, R(X), 4, R(X), 64);
        optimizationPassHoistBinops();
        // The second addition moves up until it meets a node that uses x or whose effects are not
        // fully known. With an unrelated move in between it ends up at index 1, next to the first
        // addition. Only then can the combining pass, which looks at neighbours, merge the two
        // into x += 8. In the other cases the three nodes keep their order.
        EXPECT_EQ(at(1)->type == NMI_BINOP_RRC, c.hoisted) << c.between;
        optimizationPassCombineMovOrIntAll();
        if (c.hoisted) {
            ASSERT_EQ(types(), (std::vector<nmiType>{NMI_BINOP_RRC, c.between}));
            EXPECT_EQ(at(0)->u.binop.c2, 8);
        } else {
            EXPECT_EQ(types().size(), 3u);
        }
    }
}

TEST_F(OptTest, HoistingKeepsAnOperationWithItsFlagsAndACarrySetUpWithItsUser) {
    nmiAlloc_BINOP_RRC(PC, nullptr, NMI_ADD, R(X), 4, R(X), 64);
    setFlag(R(FZ), NMI_COND_Z);
    nmiAlloc_MOVE_RR(PC, nullptr, R(Y), R(Z), 64);
    nmiAlloc_BINOP_RRC(PC, nullptr, NMI_OR, R(X), 4, R(X), 64);
    // The OR passes the move but stops behind the SET_FLAG. If it went further it would stand
    // between the addition and the SET_FLAG, which would then read the flags of the OR.
    optimizationPassHoistBinops();
    EXPECT_EQ(types(), (std::vector<nmiType>{NMI_BINOP_RRC, NMI_SET_FLAG, NMI_BINOP_RRC,
                                             NMI_MOVE_RR}));
}

// ---------------------------------------------------------------------------------------------
// Neighbouring moves.

TEST_F(OptTest, ConstantsIntoAdjacentBytesBecomeOneWiderConstant) {
    // Merging needs an even start offset for the 16-bit result and the same class for both bytes,
    // either live or dead. The near class and a mix of live and dead are left alone, as the wider
    // register can carry only one class.
    struct Case {
        int64_t offset;
        uint32_t class1, class2;
        bool merged;
    } cases[] = {
        {0x10, NMI_CLASS_LIVE, NMI_CLASS_LIVE, true},
        {0x10, NMI_CLASS_DEAD, NMI_CLASS_DEAD, true},
        {0x11, NMI_CLASS_LIVE, NMI_CLASS_LIVE, false}, // odd offset
        {0x10, NMI_CLASS_NEAR, NMI_CLASS_NEAR, false},
        {0x10, NMI_CLASS_LIVE, NMI_CLASS_DEAD, false},
    };
    for (const Case &c : cases) {
        while (cxt->lastNode) {
            nmiFreeNodeNoOptOk(cxt->lastNode);
        }
        nmiAlloc_MOVE_RC(PC, nullptr, nmiRegWithClass(R(c.offset), c.class1), 0x12, 8);
        nmiAlloc_MOVE_RC(PC, nullptr, nmiRegWithClass(R(c.offset + 1), c.class2), 0x34, 8);
        optimizationPassMergeMovePair();
        ASSERT_EQ(types().size(), c.merged ? 1u : 2u) << c.offset;
        if (c.merged) {
            EXPECT_EQ(at(0)->u.move.bits, 16u);
            // The first byte has the lower offset and becomes the low part of the constant: 0x12
            // at offset 0x10 and 0x34 at 0x11 read as 0x3412.
            EXPECT_EQ(at(0)->u.move.c, 0x3412);
            EXPECT_EQ(at(0)->u.move.rd.offset, c.offset);
        }
    }
}

TEST_F(OptTest, FlagCopiedAtOnceIsSetInItsCopy) {
    // The flag byte is dead after the copy, so the SET_FLAG can write the copy's destination and
    // the move goes. The compare in front is not affected, because the condition is still read
    // from it at the same place.
    nmiAlloc_COMPARE_RR(PC, nullptr, R(X), R(Y), 32);
    setFlag(R(FZ), NMI_COND_Z);
    nmiAlloc_MOVE_RR(PC, nullptr, R(Z), dead(FZ), 8);
    optimizationPassMergeMovePair();
    ASSERT_EQ(types(), (std::vector<nmiType>{NMI_COMPARE_RR, NMI_SET_FLAG}));
    EXPECT_EQ(at(1)->u.setFlag.flag.offset, Z);
}

TEST_F(OptTest, MovesOfAdjacentHalvesBecomeOneMove) {
    struct Case {
        int64_t src;
        bool sameInstruction;
        bool merged;
    } cases[] = {
        {0x100, true, true},
        {0x104, true, false}, // source and destination overlap
        {0x100, false, false},
    };
    for (const Case &c : cases) {
        while (cxt->lastNode) {
            nmiFreeNodeNoOptOk(cxt->lastNode);
        }
        // For a source of 0x100 the moves write 0xf8 and 0xfc, and the merged one copies 0x100 to
        // 0x107 into 0xf8 to 0xff. For 0x104 they write 0x100 and 0x104, so the merged ranges,
        // 0x104 to 0x10b and 0x100 to 0x107, would overlap by four bytes. The third case only puts
        // the second move into the next instruction.
        nmiAlloc_MOVE_RR(PC, nullptr, R(0x100 - 0x8 + 8 * (c.src == 0x104)), R(c.src), 32);
        nmiAlloc_MOVE_RR(c.sameInstruction ? PC : PC + 4, nullptr,
                         R(0x100 - 0x8 + 8 * (c.src == 0x104) + 4), live(c.src + 4), 32);
        optimizationPassMovePairs();
        ASSERT_EQ(types().size(), c.merged ? 1u : 2u) << c.src;
        if (c.merged) {
            EXPECT_EQ(at(0)->u.move.bits, 64u);
            EXPECT_EQ(at(0)->u.move.rs.offset, c.src);
            EXPECT_EQ(nmiRegClass(at(0)->u.move.rs), NMI_CLASS_NEAR) << "the smaller class";
        }
    }
    // Merged moves merge again: four bytes in order become one 32-bit move.
    while (cxt->lastNode) {
        nmiFreeNodeNoOptOk(cxt->lastNode);
    }
    for (int64_t i = 0; i < 4; i++) {
        nmiAlloc_MOVE_RR(PC, nullptr, R(0x80 + i), R(0x100 + i), 8);
    }
    // A single call has to go on until no pair is left. The result of one merge is itself a
    // candidate for the next: bytes 0 and 1, then 2 and 3, then both halves.
    optimizationPassMovePairs();
    ASSERT_EQ(types().size(), 1u) << "8+8, 8+8, then the two 16-bit moves pair again";
    EXPECT_EQ(at(0)->u.move.bits, 32u);
    EXPECT_EQ(at(0)->u.move.rd.offset, 0x80);
}

// ---------------------------------------------------------------------------------------------
// Jumps at the end of a block.

TEST_F(OptTest, EmptyDelaySlotGivesThePlainJump) {
    // The two halves of a jump each hold part of what it needs: the first has the target and the
    // return address, the second the hint and the link value. With no node between them they join
    // into one NMI_J with all four, placed at the address of the second half, since that is where
    // the jump takes effect.
    nmiAlloc_J_PRE_DS(PC, nullptr, 0x2000, 0, 0x1008, 0, NMI_NOREG);
    nmiAlloc_J_POST_DS(PC + 4, nullptr, 0, 0, 0, NMI_HINT_CALL, 0x77);
    optimizationPassCombinePrePost();
    ASSERT_EQ(types(), std::vector<nmiType>{NMI_J});
    EXPECT_EQ(at(0)->u.jump.target, 0x2000u);
    EXPECT_EQ(at(0)->u.jump.link.returnAddr, 0x1008u);
    EXPECT_EQ(at(0)->u.jump.link.hint, NMI_HINT_CALL);
    EXPECT_EQ(at(0)->u.jump.link.linkValue, 0x77u);
    EXPECT_EQ(at(0)->thisPC, PC + 4);
}

TEST_F(OptTest, BranchMovesBehindAnIndependentDelaySlot) {
    // The offset of the engine's own branch-taken flag. When the condition register is dead after
    // the branch, the SET_FLAG and the branch can use this flag, and then a delay slot that writes
    // the original condition register no longer gets in the way.
    const int64_t dsFlag = fakeCoreRegOffset(NMI_CORE_BRANCH_TAKEN);
    struct Case {
        int64_t slotWrites; // the register the delay slot adds 1 to
        uint32_t flagClass; // of the condition at the branch
        bool moved;
        bool redirected; // the condition goes through the engine's delay-slot flag
    } cases[] = {
        {Z, NMI_CLASS_LIVE, true, false},
        {Z, NMI_CLASS_DEAD, true, true},
        {X, NMI_CLASS_DEAD, false, true},  // a compared register
        {FZ, NMI_CLASS_LIVE, false, false}, // the condition, still read after the branch
        {FZ, NMI_CLASS_DEAD, true, true},  // the condition, dead after the branch
    };
    for (const Case &c : cases) {
        while (cxt->lastNode) {
            nmiFreeNodeNoOptOk(cxt->lastNode);
        }
        SCOPED_TRACE(testing::Message() << c.slotWrites << " class " << c.flagClass);
        nmiAlloc_COMPARE_RR(PC, nullptr, R(X), R(Y), 32);
        nmiNode *sf = setFlag(R(FZ), NMI_COND_Z);
        nmiNode *pre = nmiAlloc_B_PRE_DS(PC, nullptr, nmiRegWithClass(R(FZ), c.flagClass), 1,
                                         0x2000, 0, 0, NMI_NOREG, 0);
        nmiAlloc_BINOP_RRC(PC + 4, nullptr, NMI_ADD, R(c.slotWrites), 1, R(c.slotWrites), 32);
        nmiNode *post = nmiAlloc_B_POST_DS(PC + 4, nullptr, 1, PC + 8, 0x2000, 0, 0, 0, 0);
        nmiNode *from = optimizationPassDSHoistInt(post);
        EXPECT_EQ(sf->u.setFlag.flag.offset, c.redirected ? dsFlag : FZ);
        EXPECT_EQ(pre->u.jump.flag.offset, c.redirected ? dsFlag : FZ);
        // A null return means that the delay slot stayed where it was. The redirection is a
        // separate step and may have been made all the same, as for the addition to x, but then
        // the flag is not a temporary.
        if (!c.moved) {
            EXPECT_EQ(from, nullptr);
            EXPECT_EQ(types().front(), NMI_COMPARE_RR);
            EXPECT_FALSE(nmiRegIsTemp(pre->u.jump.flag));
            continue;
        }
        EXPECT_EQ(types(), (std::vector<nmiType>{NMI_BINOP_RRC, NMI_COMPARE_RR, NMI_SET_FLAG,
                                                 NMI_B_PRE_DS, NMI_B_POST_DS}));
        // Only the moved redirected condition is a temporary: nothing reads it past the jump.
        EXPECT_EQ(nmiRegIsTemp(sf->u.setFlag.flag), c.redirected);
        EXPECT_EQ(nmiRegIsTemp(pre->u.jump.flag), c.redirected);
        // With the delay slot gone from between them, the two halves of the branch are neighbours
        // and join into one NMI_B. Its fall-through address is PC + 8, behind the delay slot, as
        // given by the second half.
        optimizationPassCombinePrePost();
        EXPECT_EQ(types(), (std::vector<nmiType>{NMI_BINOP_RRC, NMI_COMPARE_RR, NMI_SET_FLAG,
                                                 NMI_B}));
        EXPECT_EQ(nodes().back()->u.jump.flag.offset, c.redirected ? dsFlag : FZ);
        EXPECT_EQ(nodes().back()->u.jump.next, PC + 8);
    }
}

TEST_F(OptTest, IndirectJumpThroughAConstantBecomesDirect) {
    for (bool dead : {true, false}) {
        while (cxt->lastNode) {
            nmiFreeNodeNoOptOk(cxt->lastNode);
        }
        // The jump register holds a constant, so the target is known and the indirect jump becomes
        // a direct one to 0x2468. The constant move goes only if the register is dead at the jump;
        // otherwise a later reader still needs it.
        nmiAlloc_MOVE_RC(PC, nullptr, R(X), 0x2468, 64);
        nmiAlloc_JR(PC, nullptr, nmiRegWithClass(R(X), dead ? NMI_CLASS_DEAD : NMI_CLASS_LIVE), 0,
                    0, NMI_NOREG, 0, 0);
        optimizationPassIndirectToDirect();
        EXPECT_EQ(types(), dead ? std::vector<nmiType>{NMI_J}
                                : (std::vector<nmiType>{NMI_MOVE_RC, NMI_J}));
        EXPECT_EQ(nodes().back()->u.jump.target, 0x2468u);
    }
}

// ---------------------------------------------------------------------------------------------
// Memory windows.

TEST_F(OptTest, WindowOpensAtTheStartOfTheInstructionOfItsFirstAccess) {
    // Each case: what the first instruction does before two loads through x in the next two.
    enum Before { OTHER_STORE, BASE_UPDATE, PLAIN_IN_SAME, BASE_WRITE_IN_SAME };
    struct Case {
        Before before;
        bool window;
        uint64_t pc; // the instruction the window opens
        bool first;  // at its start
    } cases[] = {
        {OTHER_STORE, true, PC + 4, true}, // after the store's instruction
        {BASE_UPDATE, true, PC + 4, true}, // after the instruction that moves the base
        {PLAIN_IN_SAME, true, PC, true},   // before a plain operation of the access's instruction
        // The access's own instruction moves the base first: the window follows the move, as
        // the instruction may run again from its start.
        {BASE_WRITE_IN_SAME, true, PC, false},
    };
    for (const Case &c : cases) {
        while (cxt->lastNode) {
            nmiFreeNodeNoOptOk(cxt->lastNode);
        }
        // Loads below are placed at cxt->curPC and nextInstruction moves on to the following
        // instruction, so each case has to start from PC again.
        cxt->curPC = PC;
        switch (c.before) {
        case OTHER_STORE:
            nmiAlloc_STORE_RRC(PC, nullptr, 0, R(Y), nullptr, R(Z), 0, 0, 32);
            break;
        case BASE_UPDATE:
            nmiAlloc_BINOP_RRC(PC, nullptr, NMI_ADD, R(X), -32, R(X), 64);
            break;
        default:
            nmiAlloc_MOVE_RC(PC, nullptr, R(Z), 1, 64);
            break;
        }
        if (c.before != PLAIN_IN_SAME && c.before != BASE_WRITE_IN_SAME) {
            nextInstruction();
        } else if (c.before == BASE_WRITE_IN_SAME) {
            nmiAlloc_MOVE_RR(PC, nullptr, R(X), R(Z), 64);
        }
        nmiAlloc_LOAD_RRC(cxt->curPC, nullptr, 8, R(Y), nullptr, R(X), 0, 0, 0, 64, 64);
        nextInstruction();
        nmiAlloc_LOAD_RRC(cxt->curPC, nullptr, 16, R(Z), nullptr, R(X), 0, 0, 0, 64, 64);
        // The passes run in this order because each builds on the one before: the windows are
        // formed from the loads, the second pass works on the windows found, and the kill nodes
        // are put in at the end. Checks are made on the list only after the last of them.
        optimizationPassMemWindowReplay();
        optimizationPassMemWindows();
        doMemWindowSecondPass();
        optimizationPassMemWindowKills();
        std::vector<nmiType> t = types();
        size_t windows = std::count(t.begin(), t.end(), NMI_OPT_MEM_WINDOW);
        ASSERT_EQ(windows, c.window ? 1u : 0u) << c.before;
        if (!c.window) {
            continue;
        }
        nmiNode *wn = at(size_t(std::find(t.begin(), t.end(), NMI_OPT_MEM_WINDOW) - t.begin()));
        const nmiOpsWindow &w = wn->u.window;
        // The two loads read 8 bytes each at offsets 8 and 16, so the last byte used is 16 + 8 - 1
        // = 23. Both loads have been replaced by reads through the window, and the kill node
        // closes it at the end of the block.
        EXPECT_EQ(w.low, 0) << "offsets 0 to 255 from the register are based at 0";
        EXPECT_EQ(w.high, 23);
        EXPECT_EQ(std::count(t.begin(), t.end(), NMI_LOAD_RRC), 0);
        EXPECT_EQ(t.back(), NMI_OPT_MEM_KILL);
        EXPECT_EQ(wn->thisPC, c.pc) << c.before;
        // The window is at the start of its instruction if there is no node before it or if the
        // one before belongs to a lower address. In the case where the instruction moves its own
        // base, the move stands in front at the same address, so this is false.
        EXPECT_EQ(!wn->prev || wn->prev->thisPC < wn->thisPC, c.first) << c.before;
    }
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Self-looping blocks.

TEST_F(OptTest, BlockBranchingToItsOwnStartLoopsKeepingWhatItReadsFirst) {
    enum Shape { J_START, B_START, J_ELSEWHERE, B_FALLS_TO_START, ICOUNT_IN_BODY, WATCHED, OFF };
    struct Case {
        Shape shape;
        bool loops;
    } cases[] = {
        {J_START, true},         {B_START, true},  {J_ELSEWHERE, false}, {B_FALLS_TO_START, true},
        {ICOUNT_IN_BODY, false}, {WATCHED, false}, {OFF, false},
    };
    // The pass compares the jump's targets with the start address in the request, so that is set
    // to the address of the first node.
    request.start = PC;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.shape);
        while (cxt->lastNode) {
            nmiFreeNodeNoOptOk(cxt->lastNode);
        }
        // The COUNTDOWN at the head of the block doubles as the description of the loop. The pass
        // fills in its loopHead and pin fields and marks the jump with loopBack, and the two have
        // to agree. Its count is 3, one for each instruction of the block.
        nmiNode *cd = nmiAlloc_COUNTDOWN(PC, nullptr, NMI_NOREG, 0, 3, 0, 0);
        if (c.shape == WATCHED) {
            cd->u.countdown.attrFlags = 1;
        }
        // x += 1; y = [z]; (icount); then the block's jump.
        nmiNode *add = nmiAlloc_BINOP_RRC(PC, nullptr, NMI_ADD, live(X), 1, live(X), 32);
        nmiAlloc_LOAD_RRC(PC + 4, nullptr, 0, live(Y), nullptr, live(Z), 0, 0, 0, 32, 32);
        if (c.shape == ICOUNT_IN_BODY) {
            nmiAlloc_ICOUNT(PC + 4, nullptr, 32, R(FZ));
        }
        nmiNode *jump;
        switch (c.shape) {
        case B_START:
            jump = nmiAlloc_B(PC + 8, nullptr, R(FZ), 1, PC + 12, PC, 0, 0, NMI_NOREG, 0, 0);
            break;
        case B_FALLS_TO_START:
            jump = nmiAlloc_B(PC + 8, nullptr, R(FZ), 1, PC, PC + 0x40, 0, 0, NMI_NOREG, 0, 0);
            break;
        case J_ELSEWHERE:
            jump = nmiAlloc_J(PC + 8, nullptr, PC + 0x40, 0, 0, 0, NMI_NOREG, 0);
            break;
        default:
            jump = nmiAlloc_J(PC + 8, nullptr, PC, 0, 0, 0, NMI_NOREG, 0);
            break;
        }
        // The switch is on just for the call and cleared right after it, so the other shapes and
        // later tests run with loops allowed.
        nmiState.noLoops = c.shape == OFF;
        optimizationPassLoopBlock(request);
        nmiState.noLoops = false;
        const nmiOpsCountdown &loop = cd->u.countdown;
        EXPECT_EQ(loop.loopHead, c.loops);
        EXPECT_EQ(jump->u.jump.loopBack, c.loops);
        if (!c.loops) {
            // A block that does not loop keeps its operand classes as they were built. Making them
            // near is only right if the registers are kept across the body.
            EXPECT_EQ(nmiRegClass(add->u.binop.rs1), NMI_CLASS_LIVE);
            continue;
        }
        // A branch that falls through to the start loops when it is not taken: it becomes the
        // inverted branch taken to the start, leaving for its old target otherwise.
        if (c.shape == B_FALLS_TO_START) {
            EXPECT_EQ(jump->u.jump.target, PC);
            EXPECT_EQ(jump->u.jump.next, PC + 0x40);
            EXPECT_EQ(jump->u.jump.select, 0);
        } else if (c.shape == B_START) {
            EXPECT_EQ(jump->u.jump.target, PC);
            EXPECT_EQ(jump->u.jump.select, 1);
        }
        // x is read and written, z only read; y, only written by a load, is carried from one
        // iteration to the next.
        ASSERT_EQ(loop.pinCount, 3u);
        std::vector<int64_t> pinned = {loop.pins[0].offset, loop.pins[1].offset,
                                       loop.pins[2].offset};
        std::sort(pinned.begin(), pinned.end());
        EXPECT_EQ(pinned, (std::vector<int64_t>{X, Y, Z}));
        EXPECT_EQ(loop.pinBytes[0], 4u);
        // Kept registers stay near through the body.
        EXPECT_EQ(nmiRegClass(add->u.binop.rs1), NMI_CLASS_NEAR);
        EXPECT_EQ(nmiRegClass(add->u.binop.rd), NMI_CLASS_NEAR);
        EXPECT_EQ(nmiRegClass(add->next->u.mem.r), NMI_CLASS_NEAR);
    }
}

// A block that code before a search loop runs straight into: its branch goes back to an
// instruction after its start. The mark made before the other passes starts the loop there, the
// back edge counts the instructions from there on, and the registers kept are those of the loop
// itself. A counted loop (its test reads no value it loaded) is left to a block of its own.
TEST_F(OptTest, BlockRunningIntoALoopLoopsFromTheLoopsFirstInstruction) {
    constexpr int64_t W = 0x28;
    enum Shape { INNER, OFF, TARGET_OUTSIDE, TARGET_START, COUNTED };
    request.start = PC;
    for (Shape shape : {INNER, OFF, TARGET_OUTSIDE, TARGET_START, COUNTED}) {
        SCOPED_TRACE(shape);
        while (cxt->lastNode) {
            nmiFreeNodeNoOptOk(cxt->lastNode);
        }
        // x = 5 (before the loop); loop: y = [z]; w += 1; branch back while y (or w) is not 0.
        nmiAlloc_MOVE_RC(PC, nullptr, R(X), 5, 32);
        nmiAlloc_LOAD_RRC(PC + 4, nullptr, 0, live(Y), nullptr, live(Z), 0, 0, 0, 32, 32);
        nmiAlloc_BINOP_RRC(PC + 8, nullptr, NMI_ADD, live(W), 1, live(W), 32);
        nmiAlloc_COMPARE_RC(PC + 12, nullptr, live(shape == COUNTED ? W : Y), 0, 32);
        // The branch target picks the shape: PC + 4 is the load, the loop's first instruction; PC
        // + 0x40 lies outside the block; PC is the block's own start. COUNTED also goes back to PC
        // + 4, but its compare reads w, which is only counted up and does not come from the load.
        uint64_t target = shape == TARGET_OUTSIDE ? PC + 0x40 : shape == TARGET_START ? PC : PC + 4;
        nmiNode *jump =
            nmiAlloc_B(PC + 12, nullptr, R(FZ), 1, PC + 16, target, 0, 0, NMI_NOREG, 0, 0);
        nmiBlockDesc desc{&request, 4};
        // This puts the COUNTDOWN in front of the nodes already in the list, and both loop passes
        // need it: the first notes the loop's start in it, the second reads that and completes the
        // description. Their order matters, as the second pass would otherwise find only a jump
        // into the middle of the block.
        mandatoryPassCountInsert(&desc, 0);
        nmiNode *cd = cxt->firstNode;
        ASSERT_EQ(cd->type, NMI_COUNTDOWN);
        nmiState.noInnerLoops = shape == OFF;
        optimizationPassInnerLoopStart(request);
        optimizationPassLoopBlock(request);
        nmiState.noInnerLoops = false;
        const nmiOpsCountdown &loop = cd->u.countdown;
        nmiNode *mark = nullptr;
        for (nmiNode *n = cxt->firstNode; n; n = n->next) {
            // NMI_NOMERGE nodes also serve other purposes, so only one with loopStart set counts
            // as the mark.
            if (n->type == NMI_NOMERGE && n->u.noMerge.loopStart) {
                mark = n;
            }
        }
        bool inner = shape == INNER;
        EXPECT_EQ(mark != nullptr, inner);
        EXPECT_EQ(loop.loopStartPC, inner ? PC + 4 : 0);
        // A branch to the block's own start is an ordinary loop of the whole block.
        EXPECT_EQ(bool(loop.loopHead), inner || shape == TARGET_START);
        EXPECT_EQ(bool(jump->u.jump.loopBack), inner || shape == TARGET_START);
        if (!inner) {
            continue;
        }
        // The mark starts the loop's first instruction; each iteration counts three
        // instructions of the block's four.
        EXPECT_EQ(mark->thisPC, PC + 4);
        // The node in front belongs to an earlier instruction, so the mark is the first node of PC
        // + 4 and the whole load is inside the loop.
        EXPECT_NE(mark->prev->thisPC, PC + 4);
        EXPECT_EQ(loop.count, 4u);
        // Entering the block runs four instructions, but going round again runs only those at PC +
        // 4, PC + 8 and PC + 12.
        EXPECT_EQ(loop.loopCount, 3u);
        // x, written only before the loop, is not kept; w is carried.
        std::vector<int64_t> pinned;
        for (unsigned i = 0; i < loop.pinCount; i++) {
            pinned.push_back(loop.pins[i].offset);
            // Bit i of pinWritten belongs to pins[i]. Of the registers kept here only z is not
            // written in the loop, so its bit is the one that is clear.
            EXPECT_EQ(bool(loop.pinWritten & (1u << i)), loop.pins[i].offset != Z)
                << loop.pins[i].offset;
        }
        std::sort(pinned.begin(), pinned.end());
        EXPECT_EQ(pinned, (std::vector<int64_t>{Y, Z, W}));
    }
}

// What a looping block carries from one iteration to the next, and whether its back edge tests
// the block masks again: a mode change on a memory slow path leaves the loop through the core, so
// only the switches make it test them.
TEST_F(OptTest, LoopCarriesWhatItWritesAndTestsMasksOnlyWhereAsked) {
    constexpr int64_t W = 0x28, V = 0x30;
    // pinned lists the registers the loop keeps and carried those among them that it also writes,
    // both by ascending offset to match the sorted results. maskCheck tells whether the back edge
    // tests the block masks.
    struct Case {
        const char *name;
        bool memory, noCarry, maskAlways, fewer, memoryMask;
        std::vector<int64_t> pinned, carried;
        bool maskCheck;
    } cases[] = {
        // x read then written, z only read, w written first and extended whole, v written first
        // at 32 bits and read at 64, y written first by a load.
        {"memory", true, false, false, false, false, {X, Y, Z, W}, {X, Y, W}, false},
        {"memory, fewer pins", true, false, false, true, false, {X, Z, W}, {X, W}, false},
        {"memory, no carry", true, true, false, false, false, {X, Z}, {}, false},
        {"memory, masks after memory", true, false, false, false, true, {X, Y, Z, W}, {X, Y, W},
         true},
        {"memory, masks always", true, false, true, false, false, {X, Y, Z, W}, {X, Y, W}, true},
        // y written first by an addition instead.
        {"registers only", false, false, false, false, false, {X, Y, Z, W}, {X, Y, W}, false},
        {"registers only, masks after memory", false, false, false, false, true, {X, Y, Z, W},
         {X, Y, W}, false},
        {"registers only, masks always", false, false, true, false, false, {X, Y, Z, W},
         {X, Y, W}, true},
    };
    request.start = PC;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        while (cxt->lastNode) {
            nmiFreeNodeNoOptOk(cxt->lastNode);
        }
        nmiNode *cd = nmiAlloc_COUNTDOWN(PC, nullptr, NMI_NOREG, 0, 5, 0, 0);
        nmiAlloc_BINOP_RRC(PC, nullptr, NMI_ADD, live(X), 1, live(X), 64);
        nmiAlloc_BINOP_RRC(PC + 4, nullptr, NMI_SHR, R(W), 8, R(X), 32);
        nmiAlloc_MOVE_EXTEND_RR(PC + 4, nullptr, live(W), live(W), 1, 64, 32);
        // v is written with 32 bits and read with 64, so the read also takes the upper half that
        // was there before. A register kept from its first write would not have that half, which
        // is why v is in none of the expected lists. w is a contrast to it: its 32-bit write is
        // followed by an extension to all 64 bits before anything else uses it.
        nmiAlloc_BINOP_RRC(PC + 8, nullptr, NMI_ADD, R(V), 3, R(Z), 32);
        nmiAlloc_BINOP_RRR(PC + 8, nullptr, NMI_ADD, R(X), 64, R(X), live(V));
        if (c.memory) {
            nmiAlloc_LOAD_RRC(PC + 12, nullptr, 0, live(Y), nullptr, live(Z), 0, 0, 0, 32, 32);
        } else {
            nmiAlloc_BINOP_RRR(PC + 12, nullptr, NMI_ADD, R(Y), 64, R(W), R(X));
        }
        nmiAlloc_J(PC + 16, nullptr, PC, 0, 0, 0, NMI_NOREG, 0);
        // The four switches are set from the case and cleared directly after the pass, ahead of
        // the first assertion that can leave the test, so a failing case does not hand its
        // settings to another test.
        nmiState.noLoopCarry = c.noCarry;
        nmiState.loopMaskAlways = c.maskAlways;
        nmiState.loopFewerPins = c.fewer;
        nmiState.loopMemoryMask = c.memoryMask;
        optimizationPassLoopBlock(request);
        nmiState.noLoopCarry = false;
        nmiState.loopMaskAlways = false;
        nmiState.loopFewerPins = false;
        nmiState.loopMemoryMask = false;
        const nmiOpsCountdown &loop = cd->u.countdown;
        ASSERT_TRUE(loop.loopHead);
        std::vector<int64_t> pinned, carried;
        for (unsigned i = 0; i < loop.pinCount; i++) {
            pinned.push_back(loop.pins[i].offset);
            if (loop.pinWritten & (1u << i)) {
                carried.push_back(loop.pins[i].offset);
            }
        }
        std::sort(pinned.begin(), pinned.end());
        std::sort(carried.begin(), carried.end());
        EXPECT_EQ(pinned, c.pinned);
        EXPECT_EQ(carried, c.carried);
        // One switch asks for the test in each loop, the other only where the body has a memory
        // access. The registers-only block therefore tests its masks with the first switch and not
        // with the second.
        EXPECT_EQ(bool(loop.loopMaskCheck), c.maskCheck);
    }
}

namespace {

struct LoopPins {
    std::vector<int64_t> pinned, carried;
};

// Splits the loop description into the registers kept and the ones also written, taken from bit i
// of pinWritten for pins[i]. Only the first pinCount entries are valid. Both lists are sorted, so
// a comparison does not depend on the order in which the pass chose the registers.
LoopPins loopPins(const nmiOpsCountdown &loop) {
    LoopPins p;
    for (unsigned i = 0; i < loop.pinCount; i++) {
        p.pinned.push_back(loop.pins[i].offset);
        if (loop.pinWritten & (1u << i)) {
            p.carried.push_back(loop.pins[i].offset);
        }
    }
    std::sort(p.pinned.begin(), p.pinned.end());
    std::sort(p.carried.begin(), p.carried.end());
    return p;
}

} // namespace

// A byte store's value, the registers of an address computation and a loaded value are kept like
// any other; two registers at overlapping places never are.
TEST_F(OptTest, LoopKeepsNarrowReadsAddressArithmeticAndLoadedValues) {
    // Offsets four bytes apart hold 32-bit registers without overlap. The exception is made on
    // purpose by the body below, which reads O as a word and O + 1 as a byte; these two share a
    // byte, so neither is kept and O is missing from both rows.
    constexpr int64_t A = 0x50, B = 0x54, C = 0x58, D = 0x5c, E = 0x60, O = 0x68;
    struct Case {
        bool fewer;
        std::vector<int64_t> pinned, carried;
    } cases[] = {
        {false, {A, B, C, D, E}, {A, C, E}},
        // Address arithmetic unseen, narrow reads and loaded values left in memory: c looks read
        // first, through the load.
        {true, {A, C}, {A}},
    };
    request.start = PC;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.fewer);
        while (cxt->lastNode) {
            nmiFreeNodeNoOptOk(cxt->lastNode);
        }
        nmiNode *cd = nmiAlloc_COUNTDOWN(PC, nullptr, NMI_NOREG, 0, 6, 0, 0);
        // a += 1; [a] = b (byte); c = d + a * 4; e = [c]; o.b1 sign-extended into e; o < a
        nmiAlloc_BINOP_RRC(PC, nullptr, NMI_ADD, live(A), 1, live(A), 32);
        nmiNode *store = nmiAlloc_STORE_RRC(PC + 4, nullptr, 0, live(A), nullptr, live(B), 0, 0, 8);
        store->u.mem.lsi.addrBits = 32;
        nmiAlloc_LEA_RRRC(PC + 8, nullptr, live(C), live(D), live(A), 0, 4, 32);
        nmiNode *load =
            nmiAlloc_LOAD_RRC(PC + 12, nullptr, 0, live(E), nullptr, live(C), 0, 0, 0, 32, 32);
        load->u.mem.lsi.addrBits = 32;
        nmiAlloc_MOVE_EXTEND_RR(PC + 16, nullptr, live(E), live(O + 1), 1, 32, 8);
        nmiAlloc_COMPARE_RR(PC + 20, nullptr, live(O), live(A), 32);
        nmiAlloc_J(PC + 24, nullptr, PC, 0, 0, 0, NMI_NOREG, 0);
        nmiState.loopFewerPins = c.fewer;
        optimizationPassLoopBlock(request);
        nmiState.loopFewerPins = false;
        const nmiOpsCountdown &loop = cd->u.countdown;
        ASSERT_TRUE(loop.loopHead);
        LoopPins p = loopPins(loop);
        EXPECT_EQ(p.pinned, c.pinned);
        EXPECT_EQ(p.carried, c.carried);
        // The byte store's value is kept whole.
        for (unsigned i = 0; i < loop.pinCount; i++) {
            EXPECT_EQ(loop.pinBytes[i], 4u) << loop.pins[i].offset;
        }
        // The stored register is the byte operand b. If it is kept, its class changes to near like
        // that of the other kept registers; with fewer pins it is not, and the class stays as
        // built.
        EXPECT_EQ(nmiRegClass(store->u.mem.r), c.fewer ? NMI_CLASS_LIVE : NMI_CLASS_NEAR);
    }
}

// More candidates than host registers: those carried round the back edge (read, then written)
// go first, then those written first, then those only read, however often these are read. Five
// are kept, or seven where loops may also use the two extra host registers.
TEST_F(OptTest, LoopKeepsCarriedRegistersBeforeMostReadOnes) {
    constexpr int64_t R1 = 0x50, R2 = 0x58, R3 = 0x60, P1 = 0x68, P2 = 0x70, P3 = 0x78, S = 0x80,
                      T = 0x88;
    struct Case {
        bool fewer, extra;
        std::vector<int64_t> pinned;
    } cases[] = {
        // s, read nine times and written, goes first either way.
        {false, false, {P1, P2, P3, S, T}},
        {true, false, {R1, R2, R3, P1, S}},
        {false, true, {R1, R2, P1, P2, P3, S, T}},
        {true, true, {R1, R2, R3, P1, P2, P3, S}},
    };
    request.start = PC;
    // Unlike the other switches this one is not assumed to be off at the start. Its value is saved
    // here and put back at the end of the test.
    bool extraPins = nmiState.loopExtraPins;
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "fewer " << c.fewer << ", extra " << c.extra);
        nmiState.loopExtraPins = c.extra;
        while (cxt->lastNode) {
            nmiFreeNodeNoOptOk(cxt->lastNode);
        }
        nmiNode *cd = nmiAlloc_COUNTDOWN(PC, nullptr, NMI_NOREG, 0, 6, 0, 0);
        uint64_t pc = PC;
        for (int64_t r : {R1, R2, R3}) {
            for (int k = 0; k < 3; k++) {
                // Each of the nine additions both reads and writes s, while the r register in it
                // is only read. Three rounds for each r make it look busier than the p registers,
                // which are read once.
                nmiAlloc_BINOP_RRR(pc, nullptr, NMI_ADD, live(S), 64, live(S), live(r));
                pc += 4;
            }
        }
        for (int64_t r : {P1, P2, P3}) {
            nmiAlloc_BINOP_RRC(pc, nullptr, NMI_ADD, live(r), 1, live(r), 64);
            pc += 4;
        }
        // t = s + 1, then t read.
        nmiAlloc_BINOP_RRC(pc, nullptr, NMI_ADD, live(T), 1, live(S), 64);
        nmiAlloc_COMPARE_RC(pc + 4, nullptr, live(T), 0, 64);
        nmiAlloc_J(pc + 4, nullptr, PC, 0, 0, 0, NMI_NOREG, 0);
        nmiState.loopFewerPins = c.fewer;
        optimizationPassLoopBlock(request);
        nmiState.loopFewerPins = false;
        const nmiOpsCountdown &loop = cd->u.countdown;
        ASSERT_TRUE(loop.loopHead);
        EXPECT_EQ(loopPins(loop).pinned, c.pinned);
    }
    nmiState.loopExtraPins = extraPins;
}

// A block whose accesses go through a memory window loops: the window reads its address register
// (and writes it where it leaves its first address there) and may call the run-time on a miss.
TEST_F(OptTest, LoopGoesThroughMemoryWindows) {
    constexpr int64_t P = 0x50, V = 0x58;
    struct Case {
        const char *name;
        bool writeBack, noCarry, noWindowLoops;
        bool loops;
        std::vector<int64_t> pinned, carried;
    } cases[] = {
        // p only read; v written first from the window.
        {"window", false, false, false, true, {P, V}, {V}},
        // p read by the window, then written by it.
        {"window writing its register", true, false, false, true, {P, V}, {P, V}},
        // Kept without carrying only when its read comes before its write.
        {"window writing its register, no carry", true, true, false, true, {P}, {}},
        {"window loops off", false, false, true, false, {}, {}},
    };
    request.start = PC;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        while (cxt->lastNode) {
            nmiFreeNodeNoOptOk(cxt->lastNode);
        }
        nmiNode *cd = nmiAlloc_COUNTDOWN(PC, nullptr, NMI_NOREG, 0, 3, 0, 0);
        // window [p, p + 7]; v = window[0]; p = window-base write-back; v != 0
        nmiNode *wn = nmiAlloc_OPT_MEM_WINDOW(PC, nullptr, live(P), 64, 0, 7, nullptr, 0);
        wn->u.window.addrBits = 64;
        if (c.writeBack) {
            // With this bit set the window also writes its address register. p is then read first
            // and written after, which makes it a register the loop has to carry and not just
            // keep.
            wn->u.window.flags |= 8;
        }
        nmiAlloc_MOVE_RR(PC, nullptr, live(V), nmiwin::getMemWindowPseudoReg(0), 64);
        nmiAlloc_OPT_MEM_KILL(PC, nullptr);
        nmiAlloc_COMPARE_RC(PC + 4, nullptr, live(V), 0, 64);
        nmiNode *jump = nmiAlloc_B(PC + 8, nullptr, R(FZ), 1, PC + 12, PC, 0, 0, NMI_NOREG, 0, 0);
        // Without carrying, v is dropped because its first use in the body is a write. p is still
        // kept, since the window reads it before writing it, but it is no longer listed as
        // carried. With window loops off the window alone is enough to prevent the loop.
        nmiState.noLoopCarry = c.noCarry;
        nmiState.noWindowLoops = c.noWindowLoops;
        optimizationPassLoopBlock(request);
        nmiState.noLoopCarry = false;
        nmiState.noWindowLoops = false;
        const nmiOpsCountdown &loop = cd->u.countdown;
        EXPECT_EQ(bool(loop.loopHead), c.loops);
        EXPECT_EQ(bool(jump->u.jump.loopBack), c.loops);
        if (!c.loops) {
            continue;
        }
        LoopPins p = loopPins(loop);
        EXPECT_EQ(p.pinned, c.pinned);
        EXPECT_EQ(p.carried, c.carried);
        // A window's miss calls the run-time, where a mode change leaves the loop through the
        // core: the back edge does not test the masks.
        EXPECT_FALSE(loop.loopMaskCheck);
        EXPECT_EQ(nmiRegClass(wn->u.window.addrReg), NMI_CLASS_NEAR);
    }
}
