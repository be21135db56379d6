// Operation into move: an operation whose result is only copied elsewhere by the move directly
// after it (the result dead after the copy) writes the copy's destination itself. Safe because
// nothing reads the original destination any more and nothing runs between the two nodes. And
// the reverse for FP operands (below): a copy of a register into a temporary that one FP
// operation reads.
#include "nmi/nmi_opt.h"

using namespace nmiopt;

namespace {

// The destination and width of the operations this applies to.
bool destination(nmiNode *n, nmiReg **rd, uint32_t *bits) {
    switch (n->type) {
    case NMI_UNOP_RR:
    case NMI_UNOP_RC:
        *rd = &n->u.unop.rd;
        *bits = n->u.unop.bits;
        return true;
    case NMI_BINOP_RRR:
    case NMI_BINOP_RRC:
    case NMI_BINOP_RCR:
    case NMI_BINOP_RCC:
        *rd = &n->u.binop.rd;
        *bits = n->u.binop.bits;
        return true;
    case NMI_MOVE_FP_RR:
    case NMI_FUNOP_RR:
    case NMI_FBINOP_RRR:
    case NMI_FTERNOP_RRRR:
        // The result has the operation's type (a conversion: its destination type) per element.
        *rd = &n->u.fp.rd;
        *bits = nmiFTypeBits(n->u.fp.type) * n->u.fp.cfg.count;
        return true;
    default:
        return false;
    }
}

void renameSources(nmiNode *n, nmiReg to) {
    auto update = [&](nmiReg &r) {
        if (nmiRegSame(r, to)) {
            takeClass(r, to);
        }
    };
    switch (n->type) {
    case NMI_UNOP_RR:
        update(n->u.unop.rs);
        break;
    case NMI_UNOP_RC:
        break;
    case NMI_MOVE_FP_RR:
    case NMI_FUNOP_RR:
    case NMI_FBINOP_RRR:
    case NMI_FTERNOP_RRRR:
        update(n->u.fp.rs1);
        update(n->u.fp.rs2);
        update(n->u.fp.rs3);
        break;
    default:
        update(n->u.binop.rs1);
        update(n->u.binop.rs2);
        break;
    }
}

} // namespace

void optimizationPassCombineOpMov() {
    for (nmiNode *n = nmipass::cxt().firstNode; n; n = n->next) {
        nmiReg *rd = nullptr;
        uint32_t bits = 0;
        nmiNode *move = n->next;
        if (!move || move->type != NMI_MOVE_RR || !optimisable(move) || !destination(n, &rd, &bits)) {
            continue;
        }
        const nmiOpsMove m = move->u.move;
        if (m.bits != bits || !nmiRegSame(m.rs, *rd) || !isDead(m.rs) || !nmiRegIsReg(m.rd)) {
            continue;
        }
        *rd = m.rd;
        renameSources(n, m.rd);
        dropNode(move);
    }
}

// Move into FP operation: a temporary that a move fills from a register and that one FP
// operation of the same instruction then reads, and nothing after it in the instruction reads
// again, is replaced by that register in the operation, and the move goes (the model copies
// each single-precision operand into a temporary for its NaN-boxing test, which the known
// values of the block have settled): the operation reads the register itself, which the code
// generator keeps in a host XMM register, not the temporary written to memory and read back.
// Only register work that touches neither register may stand between the two, and the forward
// jumps of the other operand's NaN-boxing test when they land between the two as well (every
// way from the move then reaches the operation).
namespace {

bool plainBetween(const nmiNode *q) {
    switch (q->type) {
    case NMI_MOVE_RR:
    case NMI_MOVE_RC:
    case NMI_MOVE_EXTEND_RR:
    case NMI_BINOP_RRC:
    case NMI_BINOP_RRR:
    case NMI_NOP:
        return optimisable(q) && !setFlagFollows(q) &&
               ((q->type != NMI_BINOP_RRC && q->type != NMI_BINOP_RRR) ||
                binopClass(q->u.binop.op) != 0);
    default:
        return false;
    }
}

// The FP operation reads `t` as an operand of `bits` and writes nothing that overlaps `x`.
bool readsAsOperand(nmiNode *q, nmiReg t, nmiReg x, uint32_t bits) {
    if (!nmiIsFPOperation(q)) {
        return false;
    }
    const nmiOpsFP &f = q->u.fp;
    uint32_t type = q->type == NMI_MOVE_FP_RR ? f.srcType : f.type;
    if (f.cfg.count != 1 || f.cfg.bits || nmiFTypeBits(type) != bits || !optimisable(q)) {
        return false;
    }
    uint32_t dstBits = q->type == NMI_FCOMPARE_RR ? f.dstBits : nmiFTypeBits(f.type);
    if (regsOverlap(f.rd, dstBits, x, bits) || regsOverlap(f.rd, dstBits, t, bits)) {
        return false;
    }
    return nmiRegSame(f.rs1, t) || nmiRegSame(f.rs2, t) || nmiRegSame(f.rs3, t);
}

// No node after q in its instruction reads t.
bool localJump(const nmiNode *q) {
    switch (q->type) {
    case NMI_J_LABEL:
    case NMI_B_LABEL:
    case NMI_TEST_RR_B_LABEL:
    case NMI_TEST_RC_B_LABEL:
    case NMI_COMPARE_RR_B_LABEL:
    case NMI_COMPARE_RC_B_LABEL:
        return optimisable(q);
    default:
        return false;
    }
}

// The nodes from `from` up to `to` (not included) let every way from `from` reach `to`: their
// jumps land on labels among them, which nothing outside them reaches.
bool closedBetween(nmiNode *from, nmiNode *to) {
    if (nmiState.noFPOperandBranches) {
        for (nmiNode *q = from; q != to; q = q->next) {
            if (q->type == NMI_LABEL || localJump(q)) {
                return false;
            }
        }
        return true;
    }
    for (nmiNode *q = from; q != to; q = q->next) {
        nmiLabel *target = localJump(q) ? q->u.labelJump.label : nullptr;
        if (q->type == NMI_LABEL) {
            const nmiLabel &label = q->u.label;
            if ((label.flags & NMI_LF_BACKWARD) || label.addICount) {
                return false;
            }
            uint32_t jumps = 0;
            for (nmiNode *j = from; j != q; j = j->next) {
                jumps += localJump(j) && j->u.labelJump.label == &q->u.label;
            }
            if (jumps != label.refCount) {
                return false;
            }
        } else if (target) {
            nmiNode *at = q->next;
            while (at != to && !(at->type == NMI_LABEL && &at->u.label == target)) {
                at = at->next;
            }
            if (at == to) {
                return false;
            }
        }
    }
    return true;
}

bool unreadAfter(nmiNode *q, nmiReg t, uint32_t bits) {
    for (nmiNode *n = q->next; n && n->thisPC == q->thisPC; n = n->next) {
        if (touchesReg(n, t, bits, 1)) {
            return false;
        }
    }
    return true;
}

} // namespace

void optimizationPassMoveIntoFPOperands() {
    if (nmiState.noFPOperandMoves) {
        return;
    }
    for (nmiNode *n = nmipass::cxt().firstNode; n;) {
        nmiNode *next = n->next;
        const nmiOpsMove m = n->u.move;
        if (n->type != NMI_MOVE_RR || !optimisable(n) || !nmiRegIsTemp(m.rd) ||
            !nmiRegIsReg(m.rs) || nmiRegIsTemp(m.rs) || nmiRegKey(m.rs) || nmiRegBaseKey(m.rs) ||
            nmiRegKey(m.rd) || (m.bits != 32 && m.bits != 64)) {
            n = next;
            continue;
        }
        nmiNode *q = next;
        while (q && q->thisPC == n->thisPC &&
               (plainBetween(q) || q->type == NMI_LABEL || localJump(q)) &&
               !touchesReg(q, m.rd, m.bits, 3) && !touchesReg(q, m.rs, m.bits, 2)) {
            q = q->next;
        }
        if (q && q->thisPC == n->thisPC && readsAsOperand(q, m.rd, m.rs, m.bits) &&
            closedBetween(next, q) && unreadAfter(q, m.rd, m.bits)) {
            nmiOpsFP &f = q->u.fp;
            for (nmiReg *r : {&f.rs1, &f.rs2, &f.rs3}) {
                if (nmiRegSame(*r, m.rd)) {
                    *r = m.rs;
                }
            }
            dropNode(n);
        }
        n = next;
    }
}
