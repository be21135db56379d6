// The backward dataflow walk: dead nodes, use classes, address marks, calls, flags and loops.
#include <algorithm>

#include "common/test_support.h"
#include "nmi/nmi_dfa.h"
#include "nmi/nmi_fixture.h"
#include "nmi/nmi_pipeline.h"

namespace {

// Appends nodes to the fixture's context, runs the backward walk over them and checks which nodes
// survive and which use class their registers receive. The walk starts after the last node with
// the ordinary registers live, so a value is dead only if a later node overwrites it in full
// before anything may read it. R() names ordinary registers and T() temporaries, which don't
// outlive their instruction. Each test adds its nodes in program order before calling walk().
class DfaTest : public NmiTest {
  protected:
    // The masks must be reset before the walk and freed after it. With remove false, dead nodes
    // keep their place, so a test can still read the class DEAD from them.
    void walk(bool remove = true) {
        nmiRWMasks rw{};
        nmiDFAMasks state{};
        nmiResetRWDFAMasks(&rw, &state);
        nmiDoDFA(&rw, &state, cxt->firstNode, cxt->lastNode, remove);
        nmiFreeRWDFAMasks(&rw, &state, cxt->firstNode, cxt->lastNode);
    }
    size_t count(nmiType type) const {
        std::vector<nmiType> t = types();
        return std::count(t.begin(), t.end(), type);
    }
    // Compares addresses only, so it may be asked about a node that the walk has already removed.
    bool present(const nmiNode *node) const {
        std::vector<nmiNode *> n = nodes();
        return std::find(n.begin(), n.end(), node) != n.end();
    }
};

TEST_F(DfaTest, ValueOverwrittenBeforeItIsReadIsDropped) {
    nmiNode *first = nmiAlloc_MOVE_RC(0x1000, nullptr, R(8), 1, 32);
    nmiAlloc_MOVE_RR(0x1000, nullptr, R(16), R(24), 32);
    nmiNode *second = nmiAlloc_MOVE_RC(0x1000, nullptr, R(8), 2, 32);
    (void)first;
    walk();
    // The first write to R8 is gone: the node between the writes touches only R16 and R24, and the
    // second write covers the same 32 bits.
    EXPECT_EQ(texts(), (std::vector<std::string>{"#R32:16 = #R32:24", "#R32:8 = 2"}));
    EXPECT_EQ(nmiRegClass(second->u.move.rd), NMI_CLASS_LIVE) << "live after the block";
}

TEST_F(DfaTest, PartlyOverwrittenValueIsKept) {
    nmiAlloc_MOVE_RC(0x1000, nullptr, R(8), 1, 64);
    nmiAlloc_MOVE_RC(0x1000, nullptr, R(8), 2, 32); // the upper half of the first survives
    walk();
    EXPECT_EQ(count(NMI_MOVE_RC), 2u);
}

TEST_F(DfaTest, ValueReadAgainBeforeTheNextAccessIsNear) {
    nmiNode *move = nmiAlloc_MOVE_RC(0x1000, nullptr, R(8), 1, 32);
    nmiAlloc_MOVE_RR(0x1000, nullptr, R(16), R(8), 32);
    walk();
    // The very next node reads R8, which is what NEAR stands for here.
    EXPECT_EQ(nmiRegClass(move->u.move.rd), NMI_CLASS_NEAR);
}

TEST_F(DfaTest, CompareLivesAsLongAsItsFlag) {
    nmiAlloc_COMPARE_RR(0x1000, nullptr, R(8), R(16), 32);
    nmiAlloc_SET_FLAG(0x1000, nullptr, R(80), NMI_COND_Z, 0, 0, nullptr, nullptr, 0);
    walk();
    EXPECT_EQ(count(NMI_COMPARE_RR), 1u) << "its flag is live after the block";

    // Empties the context from its end so that the second case starts without nodes.
    while (cxt->lastNode) {
        nmiFreeNodeNoOptOk(cxt->lastNode);
    }
    nmiAlloc_COMPARE_RR(0x1000, nullptr, R(8), R(16), 32);
    nmiAlloc_SET_FLAG(0x1000, nullptr, R(80), NMI_COND_Z, 0, 0, nullptr, nullptr, 0);
    // Overwriting the flag kills SET_FLAG, and with it the only user of the comparison.
    nmiAlloc_MOVE_RC(0x1000, nullptr, R(80), 0, 8);
    walk();
    EXPECT_EQ(types(), std::vector<nmiType>{NMI_MOVE_RC}) << "a dead flag takes its compare along";
}

TEST_F(DfaTest, DeadPureCallGoesWithItsArguments) {
    nmiArgReg(0x1000, nullptr, 32, 0, R(8), 0);
    nmiCall(0x1000, nullptr, (void *)0xca11, R(16), 32, NMI_CALL_PURE | NMI_CALL_NOINVAL, 0);
    // Overwriting the result leaves the call without a use; its argument node has to go with it,
    // since it serves no other call.
    nmiAlloc_MOVE_RC(0x1000, nullptr, R(16), 0, 32);
    walk();
    EXPECT_EQ(types(), std::vector<nmiType>{NMI_MOVE_RC});
}

TEST_F(DfaTest, PureCallGivenTheProcessorStays) {
    nmiArgProcessor(0x1000, nullptr);
    nmiCall(0x1000, nullptr, (void *)0xca11, R(16), 32, NMI_CALL_PURE | NMI_CALL_NOINVAL, 0);
    nmiAlloc_MOVE_RC(0x1000, nullptr, R(16), 0, 32);
    walk();
    // The result is just as unused as in the test before, but the processor argument keeps the
    // call, even though it is marked pure.
    EXPECT_EQ(count(NMI_CALL), 1u);
    EXPECT_EQ(count(NMI_ARG_P), 1u);
}

TEST_F(DfaTest, CallThatMayChangeAnythingKeepsEarlierValues) {
    nmiAlloc_MOVE_RC(0x1000, nullptr, R(8), 1, 32);
    nmiArgProcessor(0x1000, nullptr);
    // Without the pure and no-invalidate flags the call may read R8, so the first write counts as
    // used although a second one follows.
    nmiCall(0x1000, nullptr, (void *)0xca11, NMI_NOREG, 0, 0, 0);
    nmiAlloc_MOVE_RC(0x1000, nullptr, R(8), 2, 32);
    walk();
    EXPECT_EQ(count(NMI_MOVE_RC), 2u);
}

TEST_F(DfaTest, TemporaryReadOnlyInALaterInstructionIsDead) {
    nmiNode *set = nmiAlloc_MOVE_RC(0x1000, nullptr, T(-40), 1, 32);
    // Moves on to the next instruction, where the temporary's value no longer counts. The read
    // below therefore doesn't keep the write alive.
    nextInstruction();
    nmiAlloc_LOAD_RRC(0x1004, nullptr, 0, R(24), nullptr, R(32), 0, 0, 0, 32, 32);
    nmiAlloc_MOVE_RR(0x1004, nullptr, R(8), T(-40), 32);
    // Removal is off because the node must still exist when its class is read.
    walk(false);
    EXPECT_EQ(nmiRegClass(set->u.move.rd), NMI_CLASS_DEAD);
}

TEST_F(DfaTest, TemporaryReadInItsOwnInstructionIsLive) {
    nmiNode *set = nmiAlloc_MOVE_RC(0x1000, nullptr, T(-40), 1, 32);
    nmiAlloc_MOVE_RC(0x1000, nullptr, R(16), 1, 32);
    nmiAlloc_LOAD_RRC(0x1000, nullptr, 0, R(24), nullptr, R(32), 0, 0, 0, 32, 32);
    nmiAlloc_MOVE_RR(0x1000, nullptr, R(8), T(-40), 32);
    walk(false);
    // Other accesses stand between the write and the read, so the class is LIVE and not NEAR as it
    // would be for an adjacent read.
    EXPECT_EQ(nmiRegClass(set->u.move.rd), NMI_CLASS_LIVE);
}

// A load may fault, and then its destination keeps the value it had: a write to that register
// before the load is not dead even when the register is written again after the load. A load
// into another register, or a store, leaves dead-write removal as it was. In memory-fence mode
// (any device or read/write callback) every access is a fence, which still leaves the load's
// own destination to this rule.
TEST_F(DfaTest, WriteBeforeALoadIntoTheSameRegisterStays) {
    // One sequence serves all cases: write R8, access memory, write R8 again. The fields choose
    // the access, its register, whether it lies in a later instruction and whether the block is in
    // memory-fence mode; kept tells whether the first write must survive.
    struct Case {
        const char *what;
        bool store;
        int64_t target; // loaded or stored register
        bool laterInstruction;
        bool memFence;
        bool kept;
    } cases[] = {
        {"load into the same register", false, 8, false, false, true},
        {"load into the same register, next instruction", false, 8, true, false, true},
        {"load into the same register, memory-fence mode", false, 8, true, true, true},
        {"load into another register", false, 16, false, false, false},
        {"load into another register, memory-fence mode", false, 16, false, true, true},
        {"store (a fence)", true, 16, false, false, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        while (cxt->lastNode) {
            nmiFreeNodeNoOptOk(cxt->lastNode);
        }
        // nextInstruction() moves the address on, so each case sets it back.
        cxt->curPC = 0x1000;
        cxt->blockAttrs = c.memFence ? NMI_BA_MEMFENCE : 0;
        nmiNode *first = nmiAlloc_MOVE_RC(cxt->curPC, nullptr, R(8), 1, 32);
        if (c.laterInstruction) {
            nextInstruction();
        }
        nmiNode *access =
            c.store ? nmiAlloc_STORE_RRC(cxt->curPC, nullptr, 0, R(32), nullptr, R(c.target), 0,
                                         0, 32)
                    : nmiAlloc_LOAD_RRC(cxt->curPC, nullptr, 0, R(c.target), nullptr, R(32), 0, 0,
                                        0, 32, 32);
        nextInstruction();
        nmiAlloc_MOVE_RC(cxt->curPC, nullptr, R(8), 2, 32);
        walk();
        // Presence has to be checked first, as the node's class may only be read while the node
        // exists.
        bool kept = present(first);
        EXPECT_EQ(kept, c.kept);
        if (kept) {
            EXPECT_NE(nmiRegClass(first->u.move.rd), NMI_CLASS_DEAD) << "it must be stored";
        }
        if (!c.store && !c.memFence) {
            // The loaded value itself is overwritten unread (a fence classes it before that).
            EXPECT_EQ(nmiRegClass(access->u.mem.r), c.target == 8 ? NMI_CLASS_DEAD
                                                                   : NMI_CLASS_LIVE);
        }
    }
}

TEST_F(DfaTest, AddressRegistersArePreferredForRBX) {
    nmiNode *copy = nmiAlloc_MOVE_RR(0x1000, nullptr, R(16), R(8), 32);
    nmiAlloc_LOAD_RRC(0x1000, nullptr, 0, R(24), nullptr, R(16), 0, 0, 0, 32, 32);
    // The node just allocated is the last one; its address size is set to match the 32-bit copy.
    cxt->lastNode->u.mem.lsi.addrBits = 32;
    walk();
    // R16 is the load's base. The mark passes backwards through the copy, so both its destination
    // and its source carry it.
    EXPECT_TRUE(copy->u.move.rd.info & NMI_REG_PREFER_B);
    EXPECT_TRUE(copy->u.move.rs.info & NMI_REG_PREFER_B);
}

TEST_F(DfaTest, LoopKeepsWhatItsBodyReads) {
    nmiLabel *top = nmiNewLabel(0);
    nmiResolveLabel(0x1000, nullptr, top);
    nmiAlloc_MOVE_RR(0x1000, nullptr, R(16), R(8), 32); // reads R8 at the top of the loop
    nmiNode *set = nmiAlloc_MOVE_RC(0x1000, nullptr, R(8), 5, 32);
    // The jump goes back to a label placed earlier, so a backward walk meets the jump before it
    // knows what is live at the label.
    nmiAlloc_B_LABEL(0x1000, nullptr, R(48), 1, top);
    nextInstruction();
    nmiAlloc_MOVE_RC(0x1004, nullptr, R(8), 0, 32); // after the loop R8 is overwritten
    walk();
    // Without the way back through the loop, the write after it would make this value dead.
    EXPECT_TRUE(present(set))
        << "the value is read again when the loop repeats";
    EXPECT_NE(nmiRegClass(set->u.move.rd), NMI_CLASS_DEAD);
}

TEST_F(DfaTest, ForwardJumpTakesTheStateAtItsLabel) {
    nmiLabel *skip = nmiNewLabel(0);
    nmiNode *set = nmiAlloc_MOVE_RC(0x1000, nullptr, R(8), 5, 32);
    // The jump leads past the second write to the label, where R8 is still live, so the first
    // value is needed on that path.
    nmiAlloc_B_LABEL(0x1000, nullptr, R(48), 1, skip);
    nmiAlloc_MOVE_RC(0x1000, nullptr, R(8), 6, 32);
    nmiResolveLabel(0x1000, nullptr, skip);
    walk();
    EXPECT_TRUE(present(set))
        << "live when the branch skips the second write";
}

TEST_F(DfaTest, FencesMakeEverythingLive) {
    nmiAlloc_MOVE_RC(0x1000, nullptr, R(8), 1, 32);
    nmiAlloc_OPTFENCE(0x1000, nullptr, 0);
    nmiAlloc_MOVE_RC(0x1000, nullptr, R(8), 2, 32);
    walk();
    // The second write alone would make the first one dead; the fence between them counts as a use
    // of everything.
    EXPECT_EQ(count(NMI_MOVE_RC), 2u);
}

TEST_F(DfaTest, UnknownFenceKindIsAnInternalFault) {
    nmiAlloc_OPTFENCE(0x1000, nullptr, 4);
    EXPECT_DEATH(
        {
            stdoutToStderr();
            walk();
        },
        "Abort reached. unhandled case");
}

TEST_F(DfaTest, CarrySetUpGoesWithItsDeadOperation) {
    nmiAlloc_CLEAR_CARRY(0x1000, nullptr);
    // ADC is the only reader of the cleared carry. Once its result in R8 is overwritten, both
    // nodes are useless.
    nmiAlloc_BINOP_RRC(0x1000, nullptr, NMI_ADC, R(8), 1, R(8), 32);
    nmiAlloc_MOVE_RC(0x1000, nullptr, R(8), 0, 32);
    walk();
    EXPECT_EQ(types(), std::vector<nmiType>{NMI_MOVE_RC});
}

TEST_F(DfaTest, NonOptimisableNodeStays) {
    nmiNode *keep = nmiAlloc_MOVE_RC(0x1000, nullptr, R(8), 1, 32);
    // The flag keeps the node although its value is overwritten unread.
    keep->flags |= NMI_NF_NOOPT;
    nmiAlloc_MOVE_RC(0x1000, nullptr, R(8), 2, 32);
    walk();
    EXPECT_EQ(count(NMI_MOVE_RC), 2u);
}

TEST_F(DfaTest, NodeUsesRangeAnswersForReadsAndWrites) {
    nmiNode *add = nmiAlloc_BINOP_RRR(0x1000, nullptr, NMI_ADD, R(8), 32, R(16), R(24));
    // The last argument selects what to look for: 1 reads, 2 writes, 3 both. The node writes bytes
    // 8 to 11, so the range 10 to 11 counts as written and 12 to 15 is untouched.
    EXPECT_TRUE(nodeUsesRange(add, 0, 16, 4, 1));
    EXPECT_FALSE(nodeUsesRange(add, 0, 16, 4, 2));
    EXPECT_TRUE(nodeUsesRange(add, 0, 10, 1, 2));
    EXPECT_FALSE(nodeUsesRange(add, 0, 12, 4, 3));
}

TEST_F(DfaTest, AttributesCollectTheRegistersReadBeforeWrittenAndThoseWritten) {
    nmiInstructionAttrs attrs{};
    // While this pointer is set, the pass below records registers in attrs. It must be cleared
    // again because attrs is local to the test.
    cxt->attrsObject = &attrs;
    nmiAlloc_MOVE_RR(0x1000, nullptr, T(-40), R(8), 32);
    nmiAlloc_BINOP_RRR(0x1000, nullptr, NMI_ADD, R(16), 32, T(-40), R(24));
    nmiAlloc_MOVE_RR(0x1000, nullptr, R(32), R(16), 32);
    nmiPassFixupPostAttrs();
    cxt->attrsObject = nullptr;
    EXPECT_TRUE(mrMaskOverlapRange(attrs.readMask, 0, 8, 4));
    EXPECT_TRUE(mrMaskOverlapRange(attrs.readMask, 0, 24, 4));
    // The addition writes R16 before the last move reads it, so the instruction doesn't depend on
    // its old value.
    EXPECT_FALSE(mrMaskOverlapRange(attrs.readMask, 0, 16, 4)) << "written before it is read";
    EXPECT_TRUE(mrMaskOverlapRange(attrs.writtenMask, 0, 16, 4));
    EXPECT_TRUE(mrMaskOverlapRange(attrs.writtenMask, 0, 32, 4));
    EXPECT_FALSE(mrMaskOverlapRange(attrs.writtenMask, 0, -40, 4)) << "no temporaries";
    EXPECT_FALSE(mrMaskOverlapRange(attrs.readMask, 0, -40, 4));
    nmiMaskResetAll0(&attrs.readMask);
    nmiMaskResetAll0(&attrs.writtenMask);
}

// A load does not read its destination: the value kept for a faulting load is no read of the
// instruction.
TEST_F(DfaTest, AttributesOfALoadReadOnlyItsAddress) {
    nmiInstructionAttrs attrs{};
    cxt->attrsObject = &attrs;
    nmiAlloc_LOAD_RRC(0x1000, nullptr, 0, R(8), nullptr, R(16), 0, 0, 0, 64, 32);
    nmiPassFixupPostAttrs();
    cxt->attrsObject = nullptr;
    EXPECT_TRUE(mrMaskOverlapRange(attrs.readMask, 0, 16, 4));
    // The destination is checked over all its 64 bits, bytes 8 to 15, in both masks: written, but
    // not read.
    EXPECT_FALSE(mrMaskOverlapRange(attrs.readMask, 0, 8, 8));
    EXPECT_TRUE(mrMaskOverlapRange(attrs.writtenMask, 0, 8, 8));
    nmiMaskResetAll0(&attrs.readMask);
    nmiMaskResetAll0(&attrs.writtenMask);
}

} // namespace
