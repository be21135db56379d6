// Labels inside a block: register state at joins, loops, compare-and-branch nodes, and the
// roll-back that re-emits an instruction with long jumps when a short one cannot reach.
#include "block_runner.h"
#include "i86_test_util.h"

#include "i86/emit_driver.h"
#include "i86/host_regs.h"
#include "i86/reg_alloc.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

// Emission levels handed to blk.emit. The tests that loop over them expect the same register
// results at each one; assertions on the disassembled text are made at level 2 only.
constexpr unsigned LEVELS[] = {0, 1, 2};

class Labels : public ::testing::Test {
  protected:
    void SetUp() override { ensureI86Init(); }

    // Counts the lines that contain the text, not its occurrences: a line that mentions it twice
    // adds one.
    static unsigned count(const std::vector<std::string> &lines, const std::string &what) {
        return (unsigned)std::count_if(lines.begin(), lines.end(), [&](const std::string &l) {
            return l.find(what) != std::string::npos;
        });
    }
};

// if (A == 5) E = D + 2 else E = D + 1; E += D, with D computed before the branch.
void buildIfElse(TestBlock &blk, unsigned elseBodyOps = 0) {
    // The flag in C steers the branch: with A == 5 it is 1 and control goes to this label (E = D +
    // 2), otherwise it falls through to E = D + 1 and jumps over this part to the join.
    nmiLabel *other = blk.newLabel(NMI_LF_START_BASIC);
    nmiLabel *join = blk.newLabel();
    blk.binopRRR(NMI_ADD, reg(R_D), reg(R_A), reg(R_B), 64);
    nmiNode *cmp = blk.add(NMI_COMPARE_RC);
    cmp->u.compare = {reg(R_A), NMI_NOREG, 0, 5, 64};
    blk.setFlag(reg(R_C), I86_CC_E);
    blk.branchLabel(other, reg(R_C), 1);
    blk.binopRRC(NMI_ADD, reg(R_E), reg(R_D), 1, 64);
    blk.jumpLabel(join);
    blk.placeLabel(other);
    blk.binopRRC(NMI_ADD, reg(R_E), reg(R_D), 2, 64);
    // The filler sits between the two labels, so it stretches the jump to the join and runs only
    // when A == 5. It cycles through sixteen 64-bit slots from R_WIDE and leaves A, B, D and E
    // alone, so the expected sums do not depend on its length.
    for (unsigned i = 0; i < elseBodyOps; i++)
        blk.binopRRC(NMI_XOR, reg(R_WIDE + 8 * (i % 16)), reg(R_WIDE + 8 * (i % 16)), 0x12345, 64);
    blk.placeLabel(join);
    blk.binopRRR(NMI_ADD, reg(R_E), reg(R_E), reg(R_D), 64);
    blk.nextInstruction();
    blk.fence(2);
}

TEST_F(Labels, JoinKeepsRegistersCachedOnBothPaths) {
    for (unsigned level : LEVELS)
        for (uint64_t a : {5ull, 6ull}) {
            TestBlock blk;
            buildIfElse(blk);
            BlockCode code = blk.emit(level);
            FakeProcessor p;
            p.fill(0);
            p.u64(R_A) = a;
            p.u64(R_B) = 10;
            code.run(p);
            // With B = 10, A = 5 gives D = 15 and E = 15 + 2 + 15 = 32; A = 6 gives D = 16 and E =
            // 16 + 1 + 16 = 33.
            uint64_t d = a + 10;
            EXPECT_EQ(p.u64(R_D), d);
            EXPECT_EQ(p.u64(R_E), d + (a == 5 ? 2 : 1) + d) << level;
            EXPECT_EQ(p.u8(R_C), a == 5);
            if (level == 2) {
                // D stays in its host register on both paths: it is never read back.
                std::vector<std::string> text = objdump(code.bytes());
                // Searching backwards from position 0 matches only at the start of the line, so
                // this rejects loads from D's slot and still allows stores to it, where the slot
                // is the second operand.
                for (const std::string &l : text)
                    EXPECT_EQ(l.rfind("mov 0x58(%rbp),", 0), std::string::npos) << l;
                EXPECT_EQ(blk.rollbacks(), 0u);
            }
        }
}

TEST_F(Labels, EdgesIntersectAtTheJoin) {
    // On one path the value of B lands in another host register: after the join neither copy
    // is trusted, and the result is still right.
    for (unsigned level : LEVELS)
        for (uint64_t flag : {0ull, 1ull}) {
            TestBlock blk;
            nmiLabel *join = blk.newLabel();
            // D and A are equal from here on, but only the path that takes the branch keeps them
            // so. If the join still treated them as one value, H would come out wrong on the
            // fall-through path.
            blk.moveRR(reg(R_D), reg(R_A), 64);
            blk.branchLabel(join, reg(R_C), 1);
            blk.moveRR(reg(R_E), reg(R_B), 64);
            blk.binopRRC(NMI_ADD, reg(R_D), reg(R_D), 100, 64);
            blk.placeLabel(join);
            blk.binopRRR(NMI_ADD, reg(R_H), reg(R_D), reg(R_A), 64);
            blk.nextInstruction();
            blk.fence(2);
            FakeProcessor p;
            p.fill(0);
            p.u64(R_A) = 3;
            p.u64(R_B) = 4;
            p.u8(R_C) = (uint8_t)flag;
            blk.emit(level).run(p);
            // Branch taken: D stays 3, H = 3 + 3 = 6 and E keeps the 0 from the fill.
            // Fall-through: D = 3 + 100 = 103, H = 103 + 3 = 106 and E = 4.
            EXPECT_EQ(p.u64(R_D), flag ? 3u : 103u);
            EXPECT_EQ(p.u64(R_H), flag ? 6u : 106u);
            EXPECT_EQ(p.u64(R_E), flag ? 0u : 4u);
        }
}

TEST_F(Labels, FarLabelRollsTheInstructionBackToLongJumps) {
    for (unsigned level : LEVELS)
        for (unsigned ops : {2u, 40u})
            for (uint64_t a : {5ull, 6ull}) {
                TestBlock blk;
                buildIfElse(blk, ops);
                // Emission has to come before the roll-back count is read, since the roll-back
                // happens while the code is being emitted.
                BlockCode code = blk.emit(level);
                // A long else-part cannot be jumped over with a short jump.
                EXPECT_EQ(blk.rollbacks(), ops > 2 ? 1u : 0u) << level;
                FakeProcessor p;
                p.fill(0);
                p.u64(R_A) = a;
                p.u64(R_B) = 10;
                code.run(p);
                uint64_t d = a + 10;
                EXPECT_EQ(p.u64(R_E), d + (a == 5 ? 2 : 1) + d) << level << " " << ops;
                // The first slot is XORed when i is a multiple of 16: once for 2 operations, three
                // times for 40 (i = 0, 16, 32). Both counts are odd, so 0x12345 remains; an even
                // count would cancel to 0 and hide a skipped body.
                uint64_t x = a == 5 ? 0x12345 : 0;
                EXPECT_EQ(p.u64(R_WIDE), x);
            }
}

// Places a label exactly at the limit, then one byte past it, and expects a request for long
// labels only in the second case.
TEST_F(Labels, ReachLimitOfAShortJump) {
    // The farthest target of a short jump at offset c is c + 129.
    for (unsigned filler : {0u, 1u}) {
        TestBlock blk;
        nmiLabel *l = blk.newLabel();
        nmiNode *j = blk.branchLabel(l, reg(R_C), 1);
        (void)j;
        prepareEmission(2);
        i86CodeBuffer cb{};
        i86SetCodeBuffer(&cb);
        // Emit the branch by hand at a known offset, then place the label 127 bytes after the
        // jump's end (plus the filler byte).
        i86EmitNode(&blk.nodes()[1]);
        // The end of the two-byte jump, so c is after - 2. The displacement counts from the jump's
        // end and reaches 127 at most, which makes the limit c + 2 + 127 = c + 129. Emitting the
        // branch must already have recorded that limit in the label.
        uint32_t after = i86NativeOffset();
        EXPECT_EQ(l->position, after - 2 + 129);
        while (i86NativeOffset() < after + 127 + filler)
            I86_nop();
        // Cleared just before the label is emitted, so that the check below sees only what this
        // label asked for.
        fakeExt.longLabels = false;
        nmiNode label{};
        label.type = NMI_LABEL;
        // Copied after the branch was emitted, so that the label node carries the position limit
        // recorded there.
        label.u.label = *l;
        label.u.label.raCxt = l->raCxt;
        label.prev = &blk.nodes()[1];
        i86CBArray[NMI_LABEL].emit(&label);
        EXPECT_EQ(fakeExt.longLabels, filler == 1);
        // The buffer is a local of this iteration: its entries are freed and the current buffer is
        // reset before it goes out of scope.
        i86FreeCodeEntryList(cb.first, cb.last);
        i86SetCodeBuffer(nullptr);
    }
}

TEST_F(Labels, CountedLoopKeepsItsCounterInARegister) {
    for (unsigned level : LEVELS)
        for (uint32_t n : {1u, 5u, 100u}) {
            TestBlock blk;
            nmiLabel *loop = blk.newLabel(NMI_LF_BACKWARD);
            blk.moveRC(reg(R_E), 0, 32);
            blk.moveRR(reg(R_C), reg(R_A), 32);
            blk.placeLabel(loop);
            // The body runs before the counter is tested, so n = 5 adds 5 + 4 + 3 + 2 + 1 = 15 = 5
            // * 6 / 2. A count of 0 would not skip the loop, and is not among the inputs.
            blk.binopRRR(NMI_ADD, reg(R_E), reg(R_E), reg(R_C), 32);
            nmiNode *djnz = blk.add(NMI_DJNZ_B_LABEL);
            djnz->u.labelJump.label = loop;
            djnz->u.labelJump.rs1 = reg(R_C);
            djnz->u.labelJump.bits = 32;
            // The loop node is filled in by hand, so the label's reference count and its link back
            // to the node are set here too, before emission.
            loop->refCount++;
            loop->djnz = djnz;
            nmiNode *touch = blk.add(NMI_TOUCH_R);
            touch->u.reg = {reg(R_C), 32};
            blk.nextInstruction();
            blk.fence(2);
            BlockCode code = blk.emit(level);
            FakeProcessor p;
            p.fill(0);
            p.u64(R_A) = n;
            code.run(p);
            EXPECT_EQ(p.at<uint32_t>(R_E), n * (n + 1) / 2) << level;
            EXPECT_EQ(p.at<uint32_t>(R_C), 0u);
            if (level == 2) {
                // Inside the loop the counter is neither loaded nor stored.
                std::vector<std::string> text = objdump(code.bytes());
                EXPECT_EQ(count(text, "0x50(%rbp)"), 1u); // stored once, after the loop
            }
        }
}

TEST_F(Labels, CompareTestAndBitBranches) {
    // For bit tests cond holds the bit value that takes the branch, otherwise a condition code.
    // The operands give the same outcome at 8, 32 and 64 bits: -3 cut to 8 bits is 0xFD, still
    // below 2 when signed and above it when unsigned.
    struct Case {
        nmiType type;
        uint8_t cond;
        int64_t c;
        uint64_t a, b;
        bool taken;
    } cases[] = {
        {NMI_COMPARE_RR_B_LABEL, I86_CC_L, 0, (uint64_t)-3, 2, true},
        {NMI_COMPARE_RR_B_LABEL, I86_CC_B, 0, (uint64_t)-3, 2, false},
        {NMI_COMPARE_RC_B_LABEL, I86_CC_E, 42, 42, 0, true},
        {NMI_COMPARE_RC_B_LABEL, I86_CC_A, 42, 41, 0, false},
        {NMI_TEST_RR_B_LABEL, I86_CC_E, 0, 0xF0, 0x0F, true},
        {NMI_TEST_RC_B_LABEL, I86_CC_NE, 0x10, 0x1F, 0, true},
        {NMI_TESTBIT_B_LABEL, 1, 0, 0, 70, true},
        {NMI_TESTBIT_B_LABEL, 1, 0, 0, 71, false},
        {NMI_TESTBIT_B_LABEL, 0, 0, 0, 71, true},
    };
    for (const Case &c : cases)
        for (unsigned level : LEVELS)
            for (unsigned bits : {8u, 32u, 64u}) {
                TestBlock blk;
                nmiLabel *l = blk.newLabel();
                nmiNode *n = blk.add(c.type);
                nmiOpsLabelJump &j = n->u.labelJump;
                j.label = l;
                l->refCount++;
                if (c.type == NMI_TESTBIT_B_LABEL) {
                    j.select = c.cond;
                    j.rs1 = reg(R_WIDE);
                    j.rs2 = reg(R_B);
                    // The vector keeps its 128 bits in every round; the loop's width applies to
                    // the index register instead.
                    j.bits = 128;
                    j.indexBits = bits;
                } else {
                    j.cond = c.cond;
                    j.rs1 = reg(R_A);
                    j.rs2 = reg(R_B);
                    j.c = c.c;
                    j.bits = bits;
                }
                // Skipped when the branch is taken, so D stays 0 then and becomes 1 on
                // fall-through.
                blk.moveRC(reg(R_D), 1, 8);
                blk.placeLabel(l);
                blk.nextInstruction();
                blk.fence(2);
                FakeProcessor p;
                p.fill(0);
                p.u64(R_A) = c.a;
                p.u64(R_B) = c.b;
                // 70 = 64 + 6, hence bit 6 of the second 64-bit word. Bit 71 stays clear, which is
                // why selecting 0 takes the branch there.
                p.u64(R_WIDE + 8) = 1ull << 6; // bit 70 of the vector
                blk.emit(level).run(p);
                EXPECT_EQ(p.u8(R_D), c.taken ? 0 : 1) << c.type << " " << level << " " << bits;
            }
}

TEST_F(Labels, BranchOnACallResult) {
    for (unsigned select : {0u, 1u}) {
        TestBlock blk;
        nmiLabel *l = blk.newLabel();
        nmiNode *n = blk.add(NMI_B_LABEL_FR);
        n->u.labelJump.label = l;
        n->u.labelJump.select = (uint8_t)select;
        l->refCount++;
        blk.moveRC(reg(R_D), 1, 8);
        blk.placeLabel(l);
        blk.nextInstruction();
        blk.fence(2);
        // Only the code's text is checked and the block is not run: no call comes before the
        // branch to leave a result in AL.
        std::vector<std::string> text = objdump(blk.emit(2).bytes());
        ASSERT_GE(text.size(), 2u);
        EXPECT_EQ(text[0], "test %al,%al");
        EXPECT_EQ(text[1].substr(0, 3), select ? "jne" : "je ");
    }
}

TEST_F(Labels, CountAdjustmentAtALabel) {
    TestBlock blk;
    nmiLabel *l = blk.newLabel();
    // The label is reached by falling through, and passing it adds 3 to the countdown: 10 becomes
    // 13.
    l->addICount = 3;
    blk.placeLabel(l);
    blk.nextInstruction();
    blk.fence(2);
    FakeProcessor p;
    p.fill(0);
    p.core()->countdown = 10;
    blk.emit(2).run(p);
    EXPECT_EQ(p.core()->countdown, 13u);
}

TEST_F(Labels, UnsupportedWidths) {
    TestBlock blk;
    nmiLabel *l = blk.newLabel();
    nmiNode *n = blk.add(NMI_DJNZ_B_LABEL);
    n->u.labelJump = {};
    n->u.labelJump.label = l;
    n->u.labelJump.rs1 = reg(R_C);
    // The counted loop above uses 32 bits; at 64 bits emission must stop with a message naming the
    // emitter and the width. The label is never placed, as emission should not get past this node.
    n->u.labelJump.bits = 64;
    I86_EXPECT_DEATH(blk.emit(2), "'emit_DJNZ_B_LABEL' unimplemented for bits=64");
}

} // namespace
