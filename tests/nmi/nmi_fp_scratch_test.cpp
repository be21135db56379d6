// Compound floating-point groups on scratch copies of the registers: which operands move to the
// scratch area, the copies in of partly written registers, the copies back after FEND, and the
// nodes a group refuses.
#include "common/test_support.h"
#include "fake_nmi_ext.h"
#include "nmi/nmi_fixture.h"
#include "nmi/nmi_node.h"

void nmiRemapCompoundGroup(nmiNode *fstart, nmiNode *fend, uint32_t scratchOffset,
                           uint32_t scratchBytes, nmiReg flags, uint32_t elements);

namespace {

#define EXPECT_FATAL(statement, text)                                                              \
    EXPECT_EXIT(                                                                                   \
        {                                                                                          \
            stdoutToStderr();                                                                      \
            statement;                                                                             \
        },                                                                                         \
        testing::ExitedWithCode(1), text)

constexpr uint32_t F64 = 0x1040;
constexpr uint32_t SCRATCH = 0x1000, SIZE = 0x100;
constexpr int64_t F1 = 0x10, F2 = 0x18, F3 = 0x20, F4 = 0x28, FLAGS = 0x80;

class FPScratchTest : public NmiTest {
  protected:
    nmiNode *fbinop(uint32_t op, int64_t rd, int64_t rs1, int64_t rs2, uint32_t count = 1) {
        return nmiAlloc_FBINOP_RRR(0x1000, nullptr, op, R(rd), R(rs1), R(rs2), F64, count,
                                   NMI_FPR_CURRENT, R(FLAGS), nullptr, 0);
    }
    void remap(nmiNode *fstart, nmiNode *fend) {
        fstart->u.fstart.flags = fend->u.fend.flags;
        nmiRemapCompoundGroup(fstart, fend, SCRATCH, SIZE, R(FLAGS), 0);
    }
    // The MOVE_RR nodes (destination, source offsets) in list order.
    std::vector<std::pair<int64_t, int64_t>> moves(nmiNode *from, nmiNode *to) {
        std::vector<std::pair<int64_t, int64_t>> m;
        for (nmiNode *n = from; n && n != to; n = n->next)
            if (n->type == NMI_MOVE_RR)
                m.push_back({n->u.move.rd.offset, n->u.move.rs.offset});
        return m;
    }
};

constexpr nmiFBinop FADD = NMI_FADD, FMUL = NMI_FMUL;

TEST_F(FPScratchTest, WrittenRegistersMoveAndComeBackAfterTheEnd) {
    nmiNode *start = nmiAlloc_FSTART(0x1000, nullptr);
    nmiNode *add = fbinop(FADD, F1, F2, F3);
    nmiNode *mul = fbinop(FMUL, F4, F1, F2);
    nmiNode *end = nmiAlloc_FEND(0x1000, nullptr, 1, R(FLAGS), nullptr);
    remap(start, end);
    // The sum goes to the scratch area; its sources stay.
    EXPECT_EQ(add->u.fp.rd.offset, SCRATCH + F1);
    EXPECT_TRUE(nmiRegIsTemp(add->u.fp.rd));
    EXPECT_EQ(add->u.fp.rs1.offset, F2);
    EXPECT_EQ(add->u.fp.rs2.offset, F3);
    // The product reads the sum from there, without a copy, and f2 from the processor.
    EXPECT_EQ(mul->prev, add);
    EXPECT_EQ(mul->u.fp.rs1.offset, SCRATCH + F1);
    EXPECT_EQ(mul->u.fp.rs2.offset, F2);
    EXPECT_EQ(mul->u.fp.rd.offset, SCRATCH + F4);
    // Every operation and the group's markers keep their flags in the scratch area.
    EXPECT_EQ(add->u.fp.cfg.flags.offset, SCRATCH + FLAGS);
    EXPECT_EQ(start->u.fstart.flags.offset, SCRATCH + FLAGS);
    EXPECT_EQ(end->u.fend.flags.offset, SCRATCH + FLAGS);
    EXPECT_EQ(end->u.fend.cfg.flags.offset, FLAGS);
    // After the end: f4, then f1, back; the flags register is FEND's own to write.
    auto m = moves(end, nullptr);
    ASSERT_EQ(m.size(), 2u);
    EXPECT_EQ(m[0], (std::pair<int64_t, int64_t>{F4, SCRATCH + F4}));
    EXPECT_EQ(m[1], (std::pair<int64_t, int64_t>{F1, SCRATCH + F1}));
    for (nmiNode *n = end->next; n; n = n->next) {
        EXPECT_FALSE(nmiRegIsTemp(n->u.move.rd));
        EXPECT_EQ(n->u.move.bits, 64u);
    }
}

TEST_F(FPScratchTest, PartlyWrittenSourcesAreCompletedFromTheProcessorFirst) {
    nmiNode *start = nmiAlloc_FSTART(0x1000, nullptr);
    nmiNode *add = fbinop(FADD, F2, F1, F1);
    // Two lanes from f1: f1 itself (not written) and f2 (written).
    nmiNode *wide = fbinop(FMUL, F4, F1, F3, 2);
    nmiNode *end = nmiAlloc_FEND(0x1000, nullptr, 1, R(FLAGS), nullptr);
    remap(start, end);
    // f1's bytes come in before the wide operation; f3:f4 was not written and stays.
    auto in = moves(add->next, wide);
    ASSERT_EQ(in.size(), 1u);
    EXPECT_EQ(in[0], (std::pair<int64_t, int64_t>{SCRATCH + F1, F1}));
    EXPECT_EQ(wide->u.fp.rs1.offset, SCRATCH + F1);
    EXPECT_EQ(wide->u.fp.rs2.offset, F3);
    EXPECT_EQ(wide->u.fp.rd.offset, SCRATCH + F4);
    // Back, the last written first: the two lanes of the product, then f2. The bytes copied in
    // were not written by the group and need no copy back.
    auto back = moves(end, nullptr);
    ASSERT_EQ(back.size(), 3u);
    EXPECT_EQ(back[0], (std::pair<int64_t, int64_t>{F4, SCRATCH + F4}));
    EXPECT_EQ(back[1], (std::pair<int64_t, int64_t>{F4 + 8, SCRATCH + F4 + 8}));
    EXPECT_EQ(back[2], (std::pair<int64_t, int64_t>{F2, SCRATCH + F2}));
}

TEST_F(FPScratchTest, RegistersBeyondTheAreaAndTemporariesStay) {
    nmiNode *start = nmiAlloc_FSTART(0x1000, nullptr);
    nmiNode *far = fbinop(FADD, SIZE, F1, F2);
    nmiNode *tmp = nmiAlloc_FBINOP_RRR(0x1000, nullptr, FADD, T(-64), R(F1), R(F2), F64, 1,
                                       NMI_FPR_CURRENT, R(FLAGS), nullptr, 0);
    nmiNode *end = nmiAlloc_FEND(0x1000, nullptr, 1, R(FLAGS), nullptr);
    remap(start, end);
    EXPECT_EQ(far->u.fp.rd.offset, (int64_t)SIZE);
    EXPECT_EQ(tmp->u.fp.rd.offset, -64);
    EXPECT_TRUE(moves(end, nullptr).empty());
}

TEST_F(FPScratchTest, MemoryAccessesInsideAGroupAreRefused) {
    nmiNode *start = nmiAlloc_FSTART(0x1000, nullptr);
    fbinop(FADD, F1, F2, F3);
    nmiAlloc_LOAD_RRC(0x1000, nullptr, 4, R(F2), nullptr, R(8), 0, 1, 7, 64, 64);
    nmiNode *end = nmiAlloc_FEND(0x1000, nullptr, 1, R(FLAGS), nullptr);
    EXPECT_FATAL(remap(start, end),
                 "Illegal node of type 'LOAD_RRC' within compound floating point operation");
}

TEST_F(FPScratchTest, LabelsInsideAGroupThatWritesRegistersAreRefused) {
    nmiNode *start = nmiAlloc_FSTART(0x1000, nullptr);
    fbinop(FADD, F1, F2, F3);
    nmiLabel *label = nmiNewLabel(0);
    nmiAlloc_J_LABEL(0x1000, nullptr, label);
    nmiResolveLabel(0x1000, nullptr, label);
    nmiNode *end = nmiAlloc_FEND(0x1000, nullptr, 1, R(FLAGS), nullptr);
    EXPECT_FATAL(remap(start, end),
                 "Illegal node of type 'J_LABEL' within compound floating point operation");
}

} // namespace
