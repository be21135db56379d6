// Morph-time interface: validation, moves, integer operations and register identifiers.
#include "common/test_support.h"
#include "nmi/nmi_fixture.h"
#include "nmi/nmi_services.h"
#include "nmi/nmimt.h"

namespace {

using Texts = std::vector<std::string>;

// The tests compare printed node text, not node fields. "R32:8" is a 32-bit register at offset 8,
// "CY" is the carry, and VMI_NOREG stands where an operand or destination is absent. Because
// emitted returns the full list of new nodes, a surplus or misplaced node fails a comparison as
// surely as a wrong one.
class NmiMtIntTest : public NmiTest {
  protected:
    // The node texts emitted by fn.
    template <typename Fn> Texts emitted(Fn fn) {
        // Null when nothing has been emitted yet; the walk below then starts at firstNode.
        nmiNode *before = cxt->lastNode;
        fn();
        Texts out;
        for (nmiNode *n = before ? before->next : cxt->firstNode; n; n = n->next) {
            out.push_back(nmiNodeText(n));
        }
        return out;
    }
};

// Expects the statement to end the run with the given fatal message.
#define EXPECT_FATAL(statement, text)                                                              \
    EXPECT_EXIT(                                                                                   \
        {                                                                                          \
            stdoutToStderr();                                                                      \
            statement;                                                                             \
        },                                                                                         \
        testing::ExitedWithCode(1), text)

const char *N = "vmimtTest";

TEST_F(NmiMtIntTest, CallsOutsideMorphingAreFatal) {
    // A context that is present but not morphing is refused with the same NMI_NMC error as a null
    // context.
    cxt->inMorph = 0;
    EXPECT_FATAL(nmimtMoveRC(N, 32, R(8), 1),
                 "Fatal \\(NMI_NMC\\) 'vmimtTest' may not be called outside morphing context");
    nmiSetContext(nullptr);
    EXPECT_FATAL(nmimtEndBlock(N), "NMI_NMC");
    // nmimtRegDelta needs no context.
    EXPECT_EQ(nmimtRegDelta(R(8), 4).offset, 12);
    // Puts the fixture's context back after the null context used above.
    nmiSetContext(cxt);
}

TEST_F(NmiMtIntTest, ConstantWidthCheck) {
    // A value fits when the bits above the given width are a zero extension or a sign extension of
    // the low part. The result is the low part sign extended: 0xff in 8 bits gives -1 and 0x80
    // gives -128, while 0xffffffff80000000 in 32 bits is taken as -0x80000000.
    struct Case {
        uint64_t value;
        uint32_t bits;
        int64_t result;
    };
    const Case accepted[] = {
        {0xffffffff, 32, -1},
        {0x7fffffff, 32, 0x7fffffff},
        {0xffffffff80000000, 32, -0x80000000LL},
        {0xff, 8, -1},
        {0x80, 8, -128},
        {0x1ffffffff, 64, 0x1ffffffff},
        {0xffffffffffffffff, 16, -1},
    };
    for (const Case &c : accepted) {
        EXPECT_EQ(checkConstWidth(N, "c", c.value, c.bits), c.result) << c.value << "/" << c.bits;
    }
    // Bit 32 is set but the bits above it are not, so the value is neither a zero nor a sign
    // extension of 32 bits. The same value passes at 64 bits in the table above.
    EXPECT_FATAL(checkConstWidth(N, "c2", 0x1ffffffff, 32),
                 "Fatal \\(NMI_CW2\\) 'vmimtTest' argument 'c2' value 0x1ffffffff cannot be "
                 "represented in 32 bits");
    EXPECT_FATAL(checkConstWidth(N, "c", 0x100, 8), "NMI_CW2");
    // The move goes through the same check: 0xffffffff is accepted and reaches the node as -1.
    EXPECT_EQ(emitted([] { nmimtMoveRC(N, 32, R(8), 0xffffffff); }), Texts{"R32:8 = -1"});
    EXPECT_FATAL(nmimtMoveRC(N, 32, R(8), 0x1ffffffff), "NMI_CW2");
}

TEST_F(NmiMtIntTest, WidthChecks) {
    EXPECT_FATAL(nmimtMoveRR(N, 12, R(8), R(16)),
                 "Fatal \\(NMI_UO\\) 'vmimtTest' unimplemented for bits=12");
    // 1032 bits is a whole number of bytes (129) and is still refused, so being a multiple of 8 is
    // not enough.
    EXPECT_FATAL(nmimtMoveRR(N, 1032, R(8), R(16)), "bits=1032");
    // Some operations have widths of their own. NMI_AESENC1 is refused at 64 bits, which other
    // binary operations accept, and is used at 128 bits in ClassBitsGoToTheAttributesObject.
    EXPECT_FATAL(nmimtBinopRRR(N, 64, NMI_AESENC1, R(8), R(16), R(32), nullptr), "bits=64");
    EXPECT_FATAL(nmimtUnopRR(N, 32, NMI_AESMC, R(8), R(16), nullptr), "bits=32");
    // An operation number out of range gets its own error, NMI_IM, even though the width of 32 is
    // valid.
    EXPECT_FATAL(nmimtBinopRRR(N, 32, 72, R(8), R(16), R(32), nullptr),
                 "Fatal \\(NMI_IM\\) 'vmimtTest' invalid binary operation 72");
    EXPECT_FATAL(nmimtUnopRR(N, 32, 21, R(8), R(16), nullptr), "invalid unary operation 21");
    // An extension cannot have a source wider than its destination, and the message names both
    // widths.
    EXPECT_FATAL(nmimtMoveExtendRR(N, 32, R(8), 64, R(16), 0),
                 "Fatal \\(NMI_UBP\\) 'vmimtTest' unimplemented for destBits=32 srcBits=64");
}

TEST_F(NmiMtIntTest, BinopRewrites) {
    // The emit member is a plain function pointer, which works because the lambdas in the table
    // capture nothing.
    struct Case {
        void (*emit)();
        Texts nodes;
    };
    // All rows pass null flags. Operations that read the carry, such as ADC and SBB, still need a
    // defined one, so their rows expect "CY = 0" before the operation. Exchanging sources is
    // confined to cases that keep the value: ADD may put rd first, SUB may not, and RSUB of 1 and
    // 2 becomes SUB of 2 and 1.
    const Case cases[] = {
        // A commutative operation keeps the two-operand shape rd = rd op rs.
        {[] { nmimtBinopRRR(N, 32, NMI_ADD, R(8), R(16), R(8), nullptr); },
         {"R32:8 = binop(ADD, R32:8, R32:16)"}},
        {[] { nmimtBinopRRR(N, 32, NMI_SUB, R(8), R(16), R(8), nullptr); },
         {"R32:8 = binop(SUB, R32:16, R32:8)"}},
        // A reversed operation is its plain form with the sources exchanged.
        {[] { nmimtBinopRRR(N, 32, NMI_RSUB, R(8), R(16), R(24), nullptr); },
         {"R32:8 = binop(SUB, R32:24, R32:16)"}},
        {[] { nmimtBinopRRC(N, 32, NMI_RSUB, R(8), R(16), 5, nullptr); },
         {"R32:8 = binop(SUB, 5, R32:16)"}},
        {[] { nmimtBinopRCR(N, 32, NMI_RSBB, R(8), 5, R(16), nullptr); },
         {"CY = 0", "R32:8 = binop(SBB, R32:16, 5)"}},
        {[] { nmimtBinopRCC(N, 32, NMI_RSUB, R(8), 1, 2, nullptr); }, {"R32:8 = binop(SUB, 2, 1)"}},
        // SUB without a destination is a compare; CMP never keeps one.
        {[] { nmimtBinopRRR(N, 32, NMI_SUB, NMI_NOREG, R(16), R(24), nullptr); },
         {"VMI_NOREG = binop(CMP, R32:16, R32:24)"}},
        {[] { nmimtBinopRRC(N, 32, NMI_CMP, R(8), R(16), 3, nullptr); },
         {"VMI_NOREG = binop(CMP, R32:16, 3)"}},
        // x ORN/ANDN/XORN x does not depend on x.
        {[] { nmimtBinopRRR(N, 32, NMI_XORN, R(8), R(16), R(16), nullptr); },
         {"R32:8 = binop(XORN, 0, 0)"}},
        {[] { nmimtBinopRRR(N, 32, NMI_XOR, R(8), R(16), R(16), nullptr); },
         {"R32:8 = binop(XOR, R32:16, R32:16)"}},
        // The low half of a product does not depend on signedness.
        {[] { nmimtBinopRRR(N, 32, NMI_IMULSU, R(8), R(16), R(24), nullptr); },
         {"R32:8 = binop(IMUL, R32:16, R32:24)"}},
        {[] { nmimtBinopRCC(N, 32, NMI_IMULUS, R(8), 3, 4, nullptr); },
         {"R32:8 = binop(IMUL, 3, 4)"}},
        // Missing sources read as 0; a commutative constant-first form puts the register first.
        {[] { nmimtBinopRRR(N, 32, NMI_ADD, R(8), NMI_NOREG, R(16), nullptr); },
         {"R32:8 = binop(ADD, 0, R32:16)"}},
        {[] { nmimtBinopRRR(N, 32, NMI_SUB, R(8), R(16), NMI_NOREG, nullptr); },
         {"R32:8 = binop(SUB, R32:16, 0)"}},
        {[] { nmimtBinopRCR(N, 32, NMI_AND, R(8), 0xff, R(16), nullptr); },
         {"R32:8 = binop(AND, R32:16, 255)"}},
        {[] { nmimtBinopRCR(N, 32, NMI_ADD, R(8), 7, NMI_NOREG, nullptr); },
         {"R32:8 = binop(ADD, 7, 0)"}},
        {[] { nmimtBinopRC(N, 64, NMI_ADC, R(8), 1, nullptr); },
         {"CY = 0", "R64:8 = binop(ADC, R64:8, 1)"}},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(emitted(c.emit), c.nodes);
    }
}

TEST_F(NmiMtIntTest, ShiftCountAdjustment) {
    // A mask of 0 means that no mask is set for the row. The text is that of the last node
    // emitted.
    struct Case {
        uint32_t op, bits;
        uint64_t count;
        uint8_t mask;
        const char *text;
    };
    // ROR counts wrap at the width, but a nonzero multiple stays at 32 and does not become 0. RCL
    // and RCR turn 33 bits, carry included: RCR by 40 is 40 - 33 = 7, and RCL by 20 is RCR by 33 -
    // 20 = 13. SHL and SHR stop at 33, where the last bit shifted out is 0 as for any larger
    // count; SAR stops at 32. A mask applies first: 40 & 0x1f = 8. SHLSQ keeps its 40.
    const Case cases[] = {
        {NMI_ROR, 32, 64, 0, "R32:8 = binop(ROR, R32:16, 32)"},
        {NMI_ROR, 32, 96, 0, "R32:8 = binop(ROR, R32:16, 32)"},
        {NMI_ROR, 32, 33, 0, "R32:8 = binop(ROR, R32:16, 1)"},
        {NMI_ROL, 16, 5, 0, "R16:8 = binop(ROL, R16:16, 5)"},
        {NMI_RCL, 32, 20, 0, "R32:8 = binop(RCR, R32:16, 13)"},
        {NMI_RCR, 32, 40, 0, "R32:8 = binop(RCR, R32:16, 7)"},
        {NMI_RCL, 32, 16, 0, "R32:8 = binop(RCL, R32:16, 16)"},
        {NMI_SHL, 32, 40, 0, "R32:8 = binop(SHL, R32:16, 33)"},
        {NMI_SHR, 32, 33, 0, "R32:8 = binop(SHR, R32:16, 33)"},
        {NMI_SAR, 32, 40, 0, "R32:8 = binop(SAR, R32:16, 32)"},
        {NMI_SHL, 32, 40, 0x1f, "R32:8 = binop(SHL, R32:16, 8)"},
        {NMI_SHLSQ, 32, 40, 0, "R32:8 = binop(SHLSQ, R32:16, 40)"},
    };
    for (const Case &c : cases) {
        if (c.mask) {
            nmimtSetShiftMask(N, c.mask);
        }
        Texts nodes =
            emitted([&] { nmimtBinopRRC(N, c.bits, c.op, R(8), R(16), c.count, nullptr); });
        // Calling back() on an empty vector is undefined, so an empty result has to end the test
        // here.
        ASSERT_FALSE(nodes.empty());
        // Only the last node is compared, because a rotate through the carry can have a carry node
        // in front of it.
        EXPECT_EQ(nodes.back(), c.text);
        EXPECT_EQ(cxt->shiftMask, 0) << "the mask serves one operation only";
    }
    // A register count takes the mask into the node, once.
    nmimtSetShiftMask(N, 0x3f);
    nmimtBinopRRR(N, 32, NMI_SHL, R(8), R(16), R(24), nullptr);
    EXPECT_EQ(cxt->lastNode->u.binop.shiftMask, 0x3f);
    nmimtBinopRRR(N, 32, NMI_SHL, R(8), R(16), R(24), nullptr);
    EXPECT_EQ(cxt->lastNode->u.binop.shiftMask, 31);
}

TEST_F(NmiMtIntTest, ClassBitsGoToTheAttributesObject) {
    nmiInstructionAttrs attrs = {};
    // While attrsObject is set, each operation adds its class bits to this local structure.
    cxt->attrsObject = &attrs;
    nmimtBinopRRR(N, 128, NMI_AESENC1, R(64), R(64), R(80), nullptr);
    EXPECT_EQ(attrs.iclass, NMI_CLASS_AES);
    // The class is still multiply although BinopRewrites shows this operation emitted as IMUL.
    // Bits accumulate: the AES bit from the first operation is still there after the division.
    nmimtBinopRRR(N, 32, NMI_IMULSU, R(8), R(16), R(24), nullptr);
    nmimtDivopRRR(N, 32, NMI_DIV, R(8), R(12), NMI_NOREG, R(16), R(24), nullptr);
    EXPECT_EQ(attrs.iclass, NMI_CLASS_AES | NMI_CLASS_MULTIPLY | NMI_CLASS_DIVIDE);
    // Takes out the AES bit alone; the multiply and divide bits stay.
    nmimtInstructionClassSub(N, NMI_CLASS_AES);
    nmimtSetInstructionCondition(N, 7);
    EXPECT_EQ(attrs.iclass, NMI_CLASS_MULTIPLY | NMI_CLASS_DIVIDE);
    EXPECT_EQ(attrs.condition, 7u);
    // attrs lives on this test's stack, so the context must not keep pointing at it.
    cxt->attrsObject = nullptr;
}

TEST_F(NmiMtIntTest, ConditionalMoves) {
    struct Case {
        void (*emit)();
        Texts nodes;
    };
    // Exchanging the two sources inverts the test, so the value chosen stays the same: selecting 9
    // when the flag is 1 becomes R32:16 when it is 0, else 9. A missing source prints as 0 at 32
    // bits but stays VMI_NOREG at 128. Two equal constants need no test and become a plain move,
    // and a missing destination emits nothing.
    const Case cases[] = {
        {[] { nmimtCondMoveRRR(N, 32, R(1), 1, R(8), R(16), R(24)); },
         {"R32:8 = (R8:1==1) ? R32:16 : R32:24"}},
        // rd = cond ? rd : x becomes rd = !cond ? x : rd.
        {[] { nmimtCondMoveRRR(N, 32, R(1), 1, R(8), R(16), R(8)); },
         {"R32:8 = (R8:1==1) ? R32:16 : R32:8"}},
        {[] { nmimtCondMoveRRR(N, 32, R(1), 1, R(8), R(8), R(16)); },
         {"R32:8 = (R8:1==0) ? R32:16 : R32:8"}},
        {[] { nmimtCondMoveRRR(N, 32, R(1), 1, R(8), R(16), NMI_NOREG); },
         {"R32:8 = (R8:1==1) ? R32:16 : 0"}},
        {[] { nmimtCondMoveRRR(N, 32, R(1), 1, R(8), NMI_NOREG, NMI_NOREG); }, {"R32:8 = 0"}},
        {[] { nmimtCondMoveRRR(N, 128, R(1), 0, R(64), R(80), NMI_NOREG); },
         {"R128:64 = (R8:1==0) ? R128:80 : VMI_NOREG"}},
        // Without a flag register the flag reads as 0.
        {[] { nmimtCondMoveRRR(N, 32, NMI_NOREG, 1, R(8), R(16), R(24)); }, {"R32:8 = R32:24"}},
        {[] { nmimtCondMoveRRR(N, 32, NMI_NOREG, 0, R(8), R(16), R(24)); }, {"R32:8 = R32:16"}},
        {[] { nmimtCondMoveRRC(N, 32, R(1), 1, R(8), R(16), 9); },
         {"R32:8 = (R8:1==1) ? R32:16 : 9"}},
        {[] { nmimtCondMoveRRC(N, 32, R(1), 1, R(8), NMI_NOREG, 9); },
         {"R32:8 = (R8:1==1) ? 0 : 9"}},
        {[] { nmimtCondMoveRRC(N, 32, NMI_NOREG, 1, R(8), R(16), 9); }, {"R32:8 = 9"}},
        {[] { nmimtCondMoveRCR(N, 32, R(1), 1, R(8), 9, R(16)); },
         {"R32:8 = (R8:1==0) ? R32:16 : 9"}},
        {[] { nmimtCondMoveRCC(N, 32, R(1), 1, R(8), 4, 4); }, {"R32:8 = 4"}},
        {[] { nmimtCondMoveRCC(N, 32, NMI_NOREG, 0, R(8), 4, 5); }, {"R32:8 = 4"}},
        {[] { nmimtCondMoveRCC(N, 32, R(1), 1, NMI_NOREG, 4, 5); }, {}},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(emitted(c.emit), c.nodes);
    }
}

TEST_F(NmiMtIntTest, UnaryOperationsAndTheirFlags) {
    // An all-empty flag structure requests no flags, so MOV with it becomes a plain move node.
    nmiFlagRegs none = {};
    nmiFlagRegs zf = {};
    zf.zf = R(2);
    EXPECT_EQ(emitted([&] { nmimtUnopRR(N, 32, NMI_MOV, R(8), R(16), &none); }),
              Texts{"R32:8 = R32:16"});
    // Once a flag is wanted, the operation has to stay a unop node so that a node reading Z can
    // follow it.
    EXPECT_EQ(emitted([&] { nmimtUnopRR(N, 32, NMI_MOV, R(8), R(16), &zf); }),
              (Texts{"R32:8 = unop(MOV, R32:16)", "R8:2 = Z"}));
    EXPECT_EQ(emitted([&] { nmimtUnopRC(N, 32, NMI_MOV, R(8), 3, nullptr); }), Texts{"R32:8 = 3"});
    EXPECT_EQ(emitted([&] { nmimtUnopR(N, 16, NMI_NEG, R(8), nullptr); }),
              Texts{"R16:8 = unop(NEG, R16:8)"});
    // Without a destination the operation is still emitted for its flag, and the missing source
    // reads as 0.
    EXPECT_EQ(emitted([&] { nmimtUnopRR(N, 16, NMI_NOT, NMI_NOREG, NMI_NOREG, &zf); }),
              (Texts{"VMI_NOREG = unop(NOT, 0)", "R8:2 = Z"}));
}

TEST_F(NmiMtIntTest, FlagNodesFollowTheEffectTable) {
    nmiFlagRegs flags = {};
    flags.carryIn = R(0);
    flags.cf = R(1);
    flags.zf = R(2);
    flags.of = R(4);
    // Only the stored CF is inverted. The carry read by ADC below still prints as a plain "CY =
    // R8:0".
    flags.negate = nmiNegateMask(NMI_FLAG_CF);
    // Order matters: the carry is loaded before the operation, and the flags are stored directly
    // after it.
    EXPECT_EQ(emitted([&] { nmimtBinopRRR(N, 32, NMI_ADC, R(8), R(8), R(16), &flags); }),
              (Texts{"CY = R8:0", "R32:8 = binop(ADC, R32:8, R32:16)", "R8:1 = NB", "R8:2 = Z",
                     "R8:4 = O"}));
    // Logic operations clear CF and OF; a flag stored inverted stores the inverse.
    EXPECT_EQ(
        emitted([&] { nmimtBinopRRR(N, 32, NMI_AND, R(8), R(8), R(16), &flags); }),
        (Texts{"R32:8 = binop(AND, R32:8, R32:16)", "R8:1 = NB:1", "R8:2 = Z", "R8:4 = O:0"}));
    // An undefined flag is reported once per operation and flag.
    std::string first =
        captureStdout([&] { nmimtBinopRRR(N, 32, NMI_DIV, R(8), R(8), R(16), &flags); });
    // CF and OF are undefined after DIV, so each gets a message and no store. ZF is still stored.
    EXPECT_NE(first.find("Error (NMI_FNS) vmimtTest: flag CF is not set by DIV - ignoring"),
              std::string::npos)
        << first;
    EXPECT_NE(first.find("flag OF is not set by DIV"), std::string::npos);
    // The same operation with the same flags prints nothing this time, so what has been reported
    // is remembered between calls.
    std::string second =
        captureStdout([&] { nmimtBinopRRR(N, 32, NMI_DIV, R(8), R(8), R(16), &flags); });
    EXPECT_EQ(second, "");
    EXPECT_EQ(cxt->lastNode->u.setFlag.flag.offset, 2); // only ZF was set
}

TEST_F(NmiMtIntTest, CarryInNodes) {
    nmiFlagRegs flags = {};
    flags.carryIn = R(0);
    flags.cf = R(1);
    // ADD does not read the carry, so a carry register in the flags makes no difference.
    EXPECT_EQ(nmiGetBinopCarry(0x1000, nullptr, NMI_ADD, &flags, true), nullptr);
    // ROL gets a carry node only with both a flag structure and a true last argument; lacking
    // either, it gets none.
    EXPECT_EQ(nmiGetBinopCarry(0x1000, nullptr, NMI_ROL, &flags, true)->type, NMI_GET_CARRY);
    EXPECT_EQ(nmiGetBinopCarry(0x1000, nullptr, NMI_ROL, &flags, false), nullptr);
    EXPECT_EQ(nmiGetBinopCarry(0x1000, nullptr, NMI_ROL, nullptr, true), nullptr);
    // ADC always needs a defined carry, so null flags lead to a node that clears it, where ROL
    // above gets no node.
    EXPECT_EQ(nmiGetBinopCarry(0x1000, nullptr, NMI_ADC, nullptr, true)->type, NMI_CLEAR_CARRY);
    // Bit 0 of negate inverts the carry on the way in, which prints as "!R8:0".
    flags.negate = 1;
    EXPECT_EQ(nmiNodeText(nmiGetBinopCarry(0x1000, nullptr, NMI_SBB, &flags, true)), "CY = !R8:0");
    // The negate bit is still set, yet a missing carry register gives a cleared carry and not an
    // inverted one.
    flags.carryIn = NMI_NOREG;
    EXPECT_EQ(nmiGetBinopCarry(0x1000, nullptr, NMI_RCL, &flags, true)->type, NMI_CLEAR_CARRY);
}

TEST_F(NmiMtIntTest, MultiplyAndDivide) {
    // The first destination takes the high half of the product and the second the low half.
    EXPECT_EQ(emitted([] { nmimtMulopRRR(N, 32, NMI_MUL, R(8), R(12), R(16), R(24), nullptr); }),
              Texts{"R32:8:R32:12 = mulop(MUL, R32:16, R32:24)"});
    // With no high half wanted, the double-width multiply shrinks to an ordinary IMUL into the low
    // register. Signedness then no longer matters, so IMULSU needs no form of its own.
    EXPECT_EQ(
        emitted([] { nmimtMulopRRR(N, 32, NMI_IMULSU, NMI_NOREG, R(12), R(16), R(24), nullptr); }),
        Texts{"R32:12 = binop(IMUL, R32:16, R32:24)"});
    EXPECT_FATAL(nmimtMulopRRR(N, 32, NMI_ADD, R(8), R(12), R(16), R(24), nullptr),
                 "Fatal \\(NMI_IM\\) 'vmimtTest' illegal multiply operation");
    // With neither a second destination nor an upper dividend half, the division becomes a binary
    // operation, which is accepted at 64 bits.
    EXPECT_EQ(emitted([] {
                  nmimtDivopRRR(N, 64, NMI_DIV, R(8), NMI_NOREG, NMI_NOREG, R(16), R(24), nullptr);
              }),
              Texts{"R64:8 = binop(DIV, R64:16, R64:24)"});
    EXPECT_EQ(
        emitted([] { nmimtDivopRRR(N, 32, NMI_IDIV, R(8), R(12), R(32), R(16), R(24), nullptr); }),
        Texts{"R32:8:R32:12 = divop(IDIV, R32:32:R32:16, R32:24)"});
    // The full form, with a double-width dividend and two results, is refused at 64 bits although
    // the reduced form above is accepted.
    EXPECT_FATAL(nmimtDivopRRR(N, 64, NMI_DIV, R(8), R(12), R(32), R(16), R(24), nullptr),
                 "unimplemented for bits=64");
    EXPECT_FATAL(nmimtDivopRRR(N, 32, NMI_IREM, R(8), R(12), NMI_NOREG, R(16), R(24), nullptr),
                 "Fatal \\(NMI_ID\\) 'vmimtTest' illegal divide operation");
}

TEST_F(NmiMtIntTest, CompareAndTest) {
    EXPECT_EQ(emitted([] { nmimtCompareRR(N, 32, NMI_COND_L, R(8), R(16), R(1)); }),
              (Texts{"compare(R32:8, R32:16)", "R8:1 = L"}));
    EXPECT_EQ(emitted([] { nmimtTestRR(N, 8, NMI_COND_Z, R(8), NMI_NOREG, R(1)); }),
              (Texts{"test(R8:8, 0)", "R8:1 = Z"}));
    // The constant stays first. "Below" depends on operand order, so the sources cannot be
    // exchanged as in a commutative operation.
    EXPECT_EQ(emitted([] { nmimtCompareCR(N, 64, NMI_COND_B, 5, R(8), R(1)); }),
              (Texts{"compare(5, R64:8)", "R8:1 = B"}));
    // The flag is the only result of a compare, so without a flag register there is nothing to
    // emit.
    EXPECT_EQ(emitted([] { nmimtCompareRC(N, 32, NMI_COND_Z, R(8), 5, NMI_NOREG); }), Texts{});
    EXPECT_FATAL(nmimtTestRC(N, 128, NMI_COND_Z, R(8), 5, R(1)), "bits=128");
}

TEST_F(NmiMtIntTest, VectorMoves) {
    // The bits moved are (count + offset) * multiplier * 8, so a count of 5 with offset -1 moves
    // (5 - 1) * 1 * 8 = 32 bits. The multiplier passed as 0 acts as 1, and the last argument adds
    // the check for a zero count.
    EXPECT_EQ(emitted([] { nmimtMoveRRV(N, 128, R(64), R(96), 32, R(8), -1, 0, 1); }),
              Texts{"R128:64[((R32:8-1)*1)*8:0] = R128:96[((R32:8-1)*1)*8:0] (check == 0)"});
    // A missing source turns the move into a zero fill. With offset 2 and multiplier 4, a count of
    // 1 clears (1 + 2) * 4 * 8 = 96 bits.
    EXPECT_EQ(emitted([] { nmimtMoveRRV(N, 128, R(64), NMI_NOREG, 8, R(8), 2, 4, 0); }),
              Texts{"R128:64[((R8:8+2)*4)*8:0] = 0"});
    // Copying a register onto itself leaves nothing to do, whatever the count.
    EXPECT_EQ(emitted([] { nmimtMoveRRV(N, 128, R(64), R(64), 8, R(8), 2, 4, 0); }), Texts{});
    EXPECT_FATAL(nmimtZeroRV(N, 128, R(64), 64, R(8), 0, 1, 0), "bits=64");
    // The count must be a real register; the two special registers are refused and named
    // separately.
    EXPECT_FATAL(nmimtZeroRV(N, 128, R(64), 32, NMI_NOREG, 0, 1, 0),
                 "Fatal \\(NMI_IR\\) 'vmimtTest' argument 'count' may not be VMI_NOREG");
    EXPECT_FATAL(nmimtZeroRV(N, 128, R(64), 32, NMI_FUNCRESULT, 0, 1, 0),
                 "argument 'count' may not be VMI_FUNCRESULT");
}

TEST_F(NmiMtIntTest, RegisterDeltaMovesOffsetAndShrinksThePartField) {
    // The part field starts at 8. Moving by 4 takes the offset from 16 to 20 and leaves 8 - 4 = 4
    // in the field.
    nmiReg r = nmiRegWithPartDelta(R(16), 8);
    nmiReg moved = nmimtRegDelta(r, 4);
    EXPECT_EQ(moved.offset, 20);
    EXPECT_EQ(nmiRegPartDelta(moved), 4u);
    // A register without a part field only has its offset moved; the field stays 0 and does not
    // drop below it.
    nmiReg temp = nmimtRegDelta(T(-40), 4);
    EXPECT_EQ(temp.offset, -36);
    EXPECT_EQ(nmiRegPartDelta(temp), 0u);
    // VMI_NOREG has no position, so a delta leaves it unchanged.
    EXPECT_EQ(nmimtRegDelta(NMI_NOREG, 4).offset, 0);
    nmiReg keyed = {0, NMI_INFO_REG | 2};
    EXPECT_EQ(nmimtRegDelta(keyed, 4).offset, 4);
    nmiInstructionAttrs attrs = {};
    cxt->attrsObject = &attrs;
    EXPECT_EQ(nmimtRegDelta(keyed, 4).offset, 0); // kept while attributes are computed
    cxt->attrsObject = nullptr;
}

TEST_F(NmiMtIntTest, IndexedRegistersAndBaseArithmetic) {
    nmiReg base = R(200);
    nmiReg rd = R(0);
    // The registers are passed by address because the call updates both: base receives key 2, and
    // rd carries the same key and a part size of 8. Cached contents of rd are written back first,
    // and the base pointer starts out as the processor address.
    Texts nodes = emitted([&] { nmimtGetIndexedRegister(N, &rd, &base, 8); });
    EXPECT_EQ(nmiRegBaseKey(base), 2u);
    EXPECT_EQ(nmiRegKey(rd), 2u);
    EXPECT_EQ(nmiRegPartDelta(rd), 8u);
    EXPECT_EQ(nodes, (Texts{"write back & invalidate R64:0", "R64:200 = processor"}));
    // The same base again needs no new pointer.
    nmiReg rd2 = R(8);
    // Only rd2 needs a node now, at R32 because its size is 4 bytes.
    EXPECT_EQ(emitted([&] { nmimtGetIndexedRegister(N, &rd2, &base, 4); }),
              Texts{"write back & invalidate R32:8"});
    // Stepping by a negative constant can only run off the low end, so the wrap node checks low
    // and not high. The calls below with a vector size of 0 emit no wrap node.
    EXPECT_EQ(emitted([&] { nmimtAddSubBaseC(N, base, -16, 256); }),
              (Texts{"R64:200 = binop(ADD, R64:200, -16)",
                     "wrap R64:200 low=Y high=N (vector size 256)"}));
    EXPECT_EQ(emitted([&] { nmimtAddSubBaseR(N, base, R(8), 4, 0, 0, 0); }),
              Texts{"R64:200 = lea(R64:200, R64:8, 4)"});
    EXPECT_EQ(emitted([&] { nmimtGetBaseOffset(N, 32, R(16), base); }),
              Texts{"R32:16 = offset(R64:200)"});
    // R(300) was never passed to nmimtGetIndexedRegister, so it carries no base key and cannot be
    // used as one.
    EXPECT_FATAL(nmimtAddSubBaseC(N, R(300), 1, 0),
                 "Fatal \\(NMI_NBR\\) 'vmimtTest' argument 'base' is not a base register");
    EXPECT_FATAL(nmimtAddSubBaseR(N, base, R(8), 3, 0, 0, 0),
                 "Fatal \\(NMI_ILS\\) 'vmimtTest' argument 3 must be 1, 2, 4 or 8");
    // A variable is needed here because the function takes the base by address. The asterisk in
    // the expected text is escaped since the text is a regular expression.
    nmiReg noBase = NMI_NOREG;
    EXPECT_FATAL(nmimtGetIndexedRegister(N, &rd, &noBase, 8),
                 "argument '\\*base' may not be VMI_NOREG");
}

TEST_F(NmiMtIntTest, ParentRegistersAndSkipCounts) {
    // Stands in for a parent processor; only its address matters for the offsets below.
    unsigned char parent[64];
    fakeNmi.ancestors[0] = proc;
    fakeNmi.ancestors[1] = (vmiProcessorP)parent;
    nmiReg self = nmimtGetSMPParentRegister(N, R(8), 0);
    // Level 0 is the processor itself, so the offset is unchanged.
    EXPECT_EQ(self.offset, 8);
    cxt->blockAttrs = NMI_BA_PARENTMASK;
    nmiReg up = nmimtGetSMPParentRegister(N, R(8), 1);
    // Offsets count from the current processor, so a parent register lies at its own offset plus
    // the distance between the two structures.
    EXPECT_EQ(up.offset, 8 + (parent - (unsigned char *)proc));
    EXPECT_EQ(texts(), Texts{"parentmask 0x00000001"});
    // Only levels 0 and 1 were given ancestors above.
    EXPECT_FATAL(nmimtGetSMPParentRegister(N, R(8), 2),
                 "Fatal \\(NMI_NSA\\) processor 'cpu0' has no parent at level 2");

    // The flag and the counter sit 32 and 24 bytes below the processor, which makes them registers
    // at offsets -32 and -24. Only the addresses are used here; nothing is read or written through
    // them.
    uint8_t *flag = (uint8_t *)proc - 32;
    uint64_t *count = (uint64_t *)((uint8_t *)proc - 24);
    fakeNmi.skip = {flag, count};
    // The flag is set to 1 along with every addition to the counter, for a constant and a register
    // count alike.
    EXPECT_EQ(emitted([] { nmimtAddSkipCountC(N, 3); }),
              (Texts{"R8:-32 = 1", "R64:-24 = binop(ADD, R64:-24, 3)"}));
    EXPECT_EQ(emitted([] { nmimtAddSkipCountR(N, 64, R(8)); }),
              (Texts{"R8:-32 = 1", "R64:-24 = binop(ADD, R64:-24, R64:8)"}));
    EXPECT_FATAL(nmimtAddSkipCountR(N, 32, R(8)), "bits=32");
}

} // namespace
