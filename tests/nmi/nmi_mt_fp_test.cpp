// Morph-time interface for floating point: validation, the pending rounding mode, the rounding a
// conversion keeps, sign operations as integer code, flags clearing and compound operations.
#include "common/test_support.h"
#include "fake_nmi_ext.h"
#include "nmi/nmi_fixture.h"
#include "nmi/nmimt.h"

namespace {

// EXPECT_EXIT runs the statement in a child process and matches only that child's stderr, so
// stdout is redirected there first. The text is a regular expression, hence the escaped
// parentheses. Whatever the statement changes is lost with the child, so the test carries on with
// its own state as it was.
#define EXPECT_FATAL(statement, text)                                                              \
    EXPECT_EXIT(                                                                                   \
        {                                                                                          \
            stdoutToStderr();                                                                      \
            statement;                                                                             \
        },                                                                                         \
        testing::ExitedWithCode(1), text)

const char *N = "vmimtTest";
constexpr uint32_t F16 = 0x1010, BF16 = 0x1011, F32 = 0x1020, F64 = 0x1040, X80 = 0x2050,
                   I32 = 0x3020;

class NmiMtFpTest : public NmiTest {
  protected:
    // Notes the last node before fn runs, then collects everything linked after it. With an empty
    // list there is no last node and the walk starts at firstNode.
    std::vector<nmiNode *> emitted(const std::function<void()> &fn) {
        nmiNode *before = cxt->lastNode;
        fn();
        std::vector<nmiNode *> out;
        for (nmiNode *n = before ? before->next : cxt->firstNode; n; n = n->next) {
            out.push_back(n);
        }
        return out;
    }
    // Checks that fn adds exactly one node and hands it back for field checks. The check is
    // EXPECT_EQ because ASSERT_EQ cannot be used in a function that returns a value.
    nmiNode *one(const std::function<void()> &fn) {
        std::vector<nmiNode *> v = emitted(fn);
        EXPECT_EQ(v.size(), 1u);
        return v.empty() ? nullptr : v[0];
    }
};

TEST_F(NmiMtFpTest, PendingRoundingAppliesToTheNextOperationOnly) {
    nmimtFSetRounding(N, NMI_FPR_ZERO);
    nmiNode *add = one([] { nmimtFBinopRRR(N, F64, NMI_FADD, R(8), R(16), R(24), R(40), nullptr); });
    EXPECT_EQ(add->type, NMI_FBINOP_RRR);
    EXPECT_EQ(add->u.fp.cfg.rounding, NMI_FPR_ZERO);
    nmiNode *next = one([] { nmimtFBinopRRR(N, F64, NMI_FADD, R(8), R(16), R(24), R(40), nullptr); });
    EXPECT_EQ(next->u.fp.cfg.rounding, NMI_FPR_CURRENT);
    // A ternary operation consumes the pending mode just as a binary one does.
    nmimtFSetRounding(N, NMI_FPR_AWAY);
    nmiNode *fma = one([] {
        nmimtFTernopRRRR(N, F32, NMI_FMADD, R(8), R(16), R(24), R(32), R(40), 0, nullptr);
    });
    EXPECT_EQ(fma->u.fp.cfg.rounding, NMI_FPR_AWAY);
    EXPECT_FATAL(nmimtFSetRounding(N, 7), "Fatal \\(NMI_IRC\\) 'vmimtTest' illegal rounding control 7");
}

TEST_F(NmiMtFpTest, OperationsThatIgnoreAPendingModeWarnAndDropIt) {
    nmimtFSetRounding(N, NMI_FPR_ZERO);
    // A compare has no use for the pending ZERO mode, so the mode is named in a warning and
    // dropped. The conversion that follows must then print no such warning.
    std::string out = captureStdout([] {
        nmimtFCompareRR(N, 8, F64, R(8), R(16), R(24), R(40), 0, 1, 2, 4, 8, nullptr);
    });
    EXPECT_NE(out.find("Warning (NMI_RCI) 'vmimtTest' rounding control prefix 'ZERO' ignored"),
              std::string::npos)
        << out;
    out = captureStdout([] {
        nmimtFConvertRR(N, I32, R(8), F64, R(16), NMI_FPR_CURRENT, R(40), nullptr);
    });
    EXPECT_EQ(out.find("NMI_RCI"), std::string::npos) << out;
    // Rounding to an integer in a pending mode is the fixed-mode operation.
    nmimtFSetRounding(N, NMI_FPR_NEG_INF);
    // The pending mode is folded into the operation: NMI_FROUNDC under NEG_INF turns into
    // NMI_FFLOOR. The node's own rounding field therefore stays at NMI_FPR_CURRENT.
    nmiNode *r = one([] { nmimtFUnopRR(N, F64, NMI_FROUNDC, R(8), R(16), R(40), nullptr); });
    EXPECT_EQ(r->u.fp.op, NMI_FFLOOR);
    EXPECT_EQ(r->u.fp.cfg.rounding, NMI_FPR_CURRENT);
    nmimtFSetRounding(N, NMI_FPR_POS_INF);
    // NMI_FCEIL already fixes its direction, so a pending mode is reported as ignored even when it
    // is POS_INF.
    out = captureStdout([] { nmimtFUnopRR(N, F64, NMI_FCEIL, R(8), R(16), R(40), nullptr); });
    EXPECT_NE(out.find("NMI_RCI"), std::string::npos) << out;
}

TEST_F(NmiMtFpTest, ConversionsKeepARoundingModeOnlyWhereItCanMatter) {
    // Every row asks for ZERO and want is what the node keeps. Widening F32 to F64 is exact, so
    // the mode is dropped, while narrowing keeps it. F32 from I32 keeps it too, since a 32-bit
    // integer can need more than the 24 significant bits of a single. The two directions between
    // F16 and BF16 differ.
    struct Case {
        uint32_t dst, src, want;
    } cases[] = {
        {F64, F32, NMI_FPR_CURRENT}, {F32, F64, NMI_FPR_ZERO},  {BF16, F16, NMI_FPR_ZERO},
        {F16, BF16, NMI_FPR_CURRENT}, {F32, F32, NMI_FPR_CURRENT}, {I32, F64, NMI_FPR_ZERO},
        {F32, I32, NMI_FPR_ZERO},
    };
    for (const Case &c : cases) {
        nmiNode *n = one([&] { nmimtFConvertRR(N, c.dst, R(8), c.src, R(16), NMI_FPR_ZERO, R(40), nullptr); });
        EXPECT_EQ(n->type, NMI_MOVE_FP_RR);
        EXPECT_EQ(n->u.fp.cfg.rounding, c.want) << std::hex << c.dst << " <- " << c.src;
    }
    // The USER bit survives next to the mode it is combined with.
    nmiNode *opt = one([] {
        nmimtFConvertRR(N, I32, R(8), F64, R(16), NMI_FPR_AWAY | NMI_FPR_USER, R(40), nullptr);
    });
    EXPECT_EQ(opt->u.fp.cfg.rounding, NMI_FPR_AWAY | NMI_FPR_USER);
    EXPECT_FATAL(nmimtFConvertRR(N, I32, R(8), F64, R(16), 9, R(40), nullptr), "NMI_IRC");
}

TEST_F(NmiMtFpTest, SignOperationsBecomeIntegerCode) {
    // Only the byte holding the sign is touched. An X80 value takes 10 bytes with the sign in byte
    // 9, so lane 0 reads 128 + 9 = 137 and writes 64 + 9 = 73, and lane 1 lies 10 bytes further
    // on. XOR with -128 (0x80) flips the top bit. Without a flags register no fifth-wheel node
    // follows.
    std::vector<nmiNode *> neg = emitted([] {
        nmimtFUnopSimdRR(N, X80, 2, NMI_FQNEG, R(64), R(128), NMI_NOREG, nullptr);
    });
    ASSERT_EQ(neg.size(), 2u);
    EXPECT_EQ(nmiNodeText(neg[0]), "R8:73 = binop(XOR, R8:137, -128)");
    EXPECT_EQ(nmiNodeText(neg[1]), "R8:83 = binop(XOR, R8:147, -128)");
    // ANDN with -2147483648 (0x80000000) clears the sign bit of each 4-byte lane. The flags
    // register R(40) adds one more node after the four lanes.
    std::vector<nmiNode *> abs = emitted([] {
        nmimtFUnopSimdRR(N, F32, 4, NMI_FQABS, R(64), R(128), R(40), nullptr);
    });
    ASSERT_EQ(abs.size(), 5u);
    for (unsigned i = 0; i < 4; i++) {
        EXPECT_EQ(nmiNodeText(abs[i]), "R32:" + std::to_string(64 + 4 * i) + " = binop(ANDN, R32:" +
                                           std::to_string(128 + 4 * i) + ", -2147483648)");
    }
    EXPECT_EQ(nmiNodeText(abs[4]), "R8:40 = 0") << "flags cleared";
    // With sticky flags the clearing node is left out, so a single node remains although R(40) is
    // given.
    fakeNmi.stickyFlags = true;
    EXPECT_EQ(emitted([] { nmimtFUnopRR(N, F64, NMI_FQNEG, R(64), R(128), R(40), nullptr); }).size(),
              1u);
    fakeNmi.stickyFlags = false;
}

TEST_F(NmiMtFpTest, InvalidRequestsAreFatal) {
    EXPECT_FATAL(nmimtFBinopRRR(N, I32, NMI_FADD, R(8), R(16), R(24), R(40), nullptr),
                 "Fatal \\(NMI_UFT\\) 'vmimtTest' unimplemented for type vmi_FT_32_INT");
    // 0x1030 is not a known type, so it is printed as a decimal number (4144) under NMI_IFT. A
    // known but unsupported type such as I32 is printed by name under NMI_UFT.
    EXPECT_FATAL(nmimtFBinopRRR(N, 0x1030, NMI_FADD, R(8), R(16), R(24), R(40), nullptr),
                 "NMI_IFT.*illegal floating point type 4144");
    EXPECT_FATAL(nmimtFBinopRRR(N, X80, NMI_FQCMPEQ, R(8), R(16), R(24), R(40), nullptr),
                 "floating-point binary operation vmi_FQCMPEQ not supported for vmi_FT_80_X87 type");
    EXPECT_FATAL(nmimtFBinopSimdRRR(N, F32, 17, NMI_FADD, R(8), R(16), R(24), R(40), nullptr),
                 "Fatal \\(NMI_UR\\) 'vmimtTest' unimplemented for num=17");
    EXPECT_FATAL(nmimtFUnopRR(N, F32, 18, R(8), R(16), R(40), nullptr),
                 "invalid floating-point unary operation 18");
    EXPECT_FATAL(nmimtFTernopRRRR(N, F32, 9, R(8), R(16), R(24), R(32), R(40), 0, nullptr),
                 "invalid floating-point ternary operation 9");
}

TEST_F(NmiMtFpTest, CompoundOperationsOpenAndCloseOnce) {
    nmiNode *start = one([] { nmimtFStart(N); });
    EXPECT_EQ(start->type, NMI_FSTART);
    // This fatal call runs in the child only, so the compound operation opened above is still open
    // for the next steps.
    EXPECT_FATAL(nmimtFStart(N), "Fatal \\(NMI_ISC\\) 'vmimtTest' called when already in compound operation");
    nmiNode *add = one([] { nmimtFBinopRRR(N, F64, NMI_FADD, R(8), R(16), R(24), R(40), nullptr); });
    EXPECT_TRUE(add->u.fp.cfg.bits & NMI_FPC_COMPOUND);
    // Inside a compound operation a sign operation leaves the flags alone.
    EXPECT_EQ(emitted([] { nmimtFUnopRR(N, F64, NMI_FQABS, R(64), R(128), R(40), nullptr); }).size(),
              1u);
    nmiNode *end = one([] { nmimtFEnd(N, 1, R(40), nullptr); });
    EXPECT_EQ(end->type, NMI_FEND);
    // The NMI_FEND above closed the operation, so a second end has nothing to close.
    EXPECT_FATAL(nmimtFEnd(N, 1, R(40), nullptr),
                 "Fatal \\(NMI_IEC\\) 'vmimtTest' called when not in compound operation");
}

} // namespace
