// Labels inside a block and the jumps and compare-and-branch nodes that reach them.
#include "i86/emit_driver.h"
#include "i86/emitters.h"
#include "i86/i86_ext.h"
#include "i86/i86_support.h"
#include "i86/int_emit.h"

#include "core/pc_proc_core.h"

namespace {

// Jumps to a label on a condition (16 for always).
constexpr unsigned ALWAYS = 16;

// While a label is unplaced, its position holds the limit set by the first forward jump to it.
// Later jumps leave that limit alone, since the earliest one reaches least far. Once emit_LABEL
// has run, position is the real offset, at or before any later jump, which is how a backward jump
// is recognised.
void emitCondJumpLabel(nmiLabel *label, unsigned cond) {
    updateLabelRA(label);
    uint32_t c = i86NativeOffset();
    uint32_t b = label->position;
    bool forward = true;
    if (b == NMI_LABEL_UNPLACED) {
        // The farthest offset a short jump from here reaches.
        label->position = c + 129;
    } else if (b != NMI_LABEL_UNPLACED_LONG && c >= b) {
        // A limit that has already been passed ends up here too. emit_LABEL then finds the
        // position below its own offset and asks for long jumps.
        forward = false;
    }
    if (!forward) {
        if (cond == ALWAYS)
            I86_jmp_offset(b);
        else
            I86_jmp_cond_offset(cond, b);
        return;
    }
    // The size must be settled before the displacement is known: a short form spans 2 bytes, so a
    // jump at 100 reaches at most 100 + 2 + 127 = 229.
    bool isLong = (label->flags & NMI_LF_LONG) || label->position == NMI_LABEL_UNPLACED_LONG;
    if (isLong) {
        if (cond == ALWAYS) {
            emit1(0xE9);
        } else {
            emit1(0x0F);
            emit1(0x80 + cond);
        }
        // The entry takes the address of position, not its value, because emit_LABEL stores the
        // final offset later. The label must therefore stay in place until the entry is resolved.
        emitEntry(ICET_LABEL32, reinterpret_cast<uint64_t>(&label->position), 4);
    } else {
        emit1(cond == ALWAYS ? 0xEB : 0x70 + cond);
        emitEntry(ICET_LABEL8, reinterpret_cast<uint64_t>(&label->position), 1);
    }
}

void checkBits(unsigned bits, const char *name, bool allow64) {
    if (bits != 8 && bits != 16 && bits != 32 && !(allow64 && bits == 64))
        i86Fatal("I86_UBW", "'%s' unimplemented for bits=%u", name, bits);
}

// The write-back comes first, so that it serves both paths and does not separate the comparison
// from the jump that reads its flags.
void emitCompareBranch(nmiNode *node, bool test, bool constant, const char *name) {
    nmiOpsLabelJump &j = node->u.labelJump;
    checkBits(j.bits, name, true);
    emitWriteBackLabel(j.label, false);
    i86EmitCompare(regHasHome(j.rs1), j.rs1, 0, !constant && regHasHome(j.rs2), j.rs2,
                   constant ? j.c : 0, j.bits, test);
    // The mask keeps the condition within 0 to 15, so it can never be taken for ALWAYS.
    emitCondJumpLabel(j.label, j.cond & 15);
}

} // namespace

void emit_LABEL(nmiNode *node) {
    checkNodeType(node, NMI_LABEL);
    nmiLabel &l = node->u.label;
    raAtLabel(&l);
    // Read after raAtLabel, so that any code it emits lies before the label.
    uint32_t here = i86NativeOffset();
    // A short jump made earlier cannot reach this far: the instruction is emitted again with long
    // jumps.
    if (l.position != NMI_LABEL_UNPLACED && l.position != NMI_LABEL_UNPLACED_LONG &&
        l.position < here)
        i86ExtSetLongLabels();
    l.position = here;
    // Placed after the label's offset, so paths that jump here and paths that fall through both
    // add to the count.
    if (l.addICount)
        i86AddToCount(l.addICount);
}

void emit_J_LABEL(nmiNode *node) {
    checkNodeType(node, NMI_J_LABEL);
    nmiLabel *label = node->u.labelJump.label;
    emitWriteBackLabel(label, true);
    emitCondJumpLabel(label, ALWAYS);
}

void emit_B_LABEL(nmiNode *node) {
    checkNodeType(node, NMI_B_LABEL);
    nmiOpsLabelJump &j = node->u.labelJump;
    emitWriteBackLabel(j.label, false);
    // emitLabelTest gives the condition for not branching, as its use in emit_B shows; inverting
    // select turns it into the condition for taking the jump.
    unsigned cond = emitLabelTest(node, j.rs1, (j.select & 1) ^ 1);
    emitCondJumpLabel(j.label, cond);
}

void emit_B_LABEL_FR(nmiNode *node) {
    checkNodeType(node, NMI_B_LABEL_FR);
    nmiOpsLabelJump &j = node->u.labelJump;
    emitWriteBackLabel(j.label, false);
    // The flag is expected in AL already, so the write-back above must leave AL intact.
    I86_test_gpr_gpr(I86_AL, I86_AL);
    emitCondJumpLabel(j.label, (j.select & 1) ? I86_CC_NE : I86_CC_E);
}

void emit_TEST_RR_B_LABEL(nmiNode *node) {
    checkNodeType(node, NMI_TEST_RR_B_LABEL);
    emitCompareBranch(node, true, false, "emit_TEST_RR_B_LABEL");
}

void emit_TEST_RC_B_LABEL(nmiNode *node) {
    checkNodeType(node, NMI_TEST_RC_B_LABEL);
    emitCompareBranch(node, true, true, "emit_TEST_RC_B_LABEL");
}

void emit_COMPARE_RR_B_LABEL(nmiNode *node) {
    checkNodeType(node, NMI_COMPARE_RR_B_LABEL);
    emitCompareBranch(node, false, false, "emit_COMPARE_RR_B_LABEL");
}

void emit_COMPARE_RC_B_LABEL(nmiNode *node) {
    checkNodeType(node, NMI_COMPARE_RC_B_LABEL);
    emitCompareBranch(node, false, true, "emit_COMPARE_RC_B_LABEL");
}

void emit_TESTBIT_B_LABEL(nmiNode *node) {
    checkNodeType(node, NMI_TESTBIT_B_LABEL);
    nmiOpsLabelJump &j = node->u.labelJump;
    emitWriteBackLabel(j.label, false);
    i86Reg index = i86BitIndex(j.rs2, j.indexBits);
    // BT reads the bit from the register's home in memory, so a newer cached copy must be stored
    // first.
    raWriteBackOverlapRange(j.rs1, (j.bits + 7) / 8);
    raTouchBase(j.rs1);
    // With a memory operand and a register index, BT is not confined to the operand's width; the
    // range depends on what i86BitIndex returns. The bit lands in the carry flag.
    I86_bitop_gpr_mem(NMI_BT, index, raHomeAddress(j.rs1));
    emitCondJumpLabel(j.label, (j.select & 1) ? I86_CC_B : I86_CC_AE);
}

// The counter is decremented before it is tested: 1 becomes 0 and falls through, while an 8-bit 0
// wraps to 255 and jumps.
void emit_DJNZ_B_LABEL(nmiNode *node) {
    checkNodeType(node, NMI_DJNZ_B_LABEL);
    nmiOpsLabelJump &j = node->u.labelJump;
    checkBits(j.bits, "emit_DJNZ_B_LABEL", false);
    emitWriteBackLabel(j.label, true);
    // A counter that the loop keeps in a host register is decremented there; any other is
    // decremented in its home, so that every edge agrees on where it lives.
    int s = raMatchReg(j.rs1.offset, j.rs1.info, j.bits / 8);
    const i86RACxt *cxt = j.label->raCxt;
    if (s >= 0 && j.label->djnz && (cxt->pinnedMask & (1u << s))) {
        unsigned d = raDst(j.rs1, j.bits, s);
        I86_binop_literal_gpr(I86_OP_SUB, 1, raSlotReg(d, j.bits));
    } else {
        raTouch(j.rs1, j.bits);
        // Cached copies are stored so that the subtraction sees the current value, and dropped
        // because it makes them stale.
        raWriteBackInvalidateOverlapRange(j.rs1, j.bits / 8);
        I86_binop_literal_mem(I86_OP_SUB, 1, raHomeAddress(j.rs1), j.bits);
    }
    emitCondJumpLabel(j.label, I86_CC_NE);
}
