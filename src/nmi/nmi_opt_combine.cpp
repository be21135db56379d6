// Move combining, applied to a node and the node after it: a move back to where a value came
// from goes; a constant moved on is moved directly; a constant operated on is folded (with the
// SET_FLAG nodes after the operation); a constant extended in place is extended now; a constant
// overwritten at once goes; two in-place additions (or shifts, or logical operations) of
// constants become one. Each rule keeps the use classes the register allocator reads consistent
// with what remains: an operand that survives in place of a removed one takes the removed one's
// class.
#include "nmi/nmi_opt.h"

using namespace nmiopt;

namespace {

bool sameWidthMove(const nmiNode *a, const nmiNode *b) { return a->u.move.bits == b->u.move.bits; }

int64_t extendConst(int64_t c, uint32_t from, uint32_t to, bool sext) {
    uint64_t v = maskBits((uint64_t)c, from);
    if (sext && from < 64 && (v >> (from - 1)) & 1) {
        v |= ~0ull << from;
    }
    return (int64_t)maskBits(v, to);
}

// Rule 1: y <- x; x <- y.
nmiNode *moveBack(nmiNode *first, nmiNode *second) {
    nmiOpsMove &a = first->u.move;
    const nmiOpsMove b = second->u.move;
    if (isDead(b.rs) && optimisable(first)) {
        nmiNode *prev = first->prev;
        dropNode(first);
        dropNode(second);
        return prev ? prev : nmipass::cxt().firstNode;
    }
    dropNode(second);
    takeClass(a.rd, b.rs);
    takeClass(a.rs, b.rd);
    return first;
}

// Rule 2: x <- c; y <- x.
nmiNode *constantMovedOn(nmiNode *first, nmiNode *second) {
    nmiOpsMove &a = first->u.move;
    const nmiOpsMove b = second->u.move;
    nmiNode *m = nmiAlloc_MOVE_RC(second->thisPC, second, b.rd, a.c, b.bits);
    if (m) {
        m->flags |= second->flags & NMI_NF_NOOPT;
    }
    dropNode(second);
    if (isDead(b.rs) && optimisable(first)) {
        nmiNode *prev = first->prev;
        dropNode(first);
        return prev ? prev : nmipass::cxt().firstNode;
    }
    takeClass(a.rd, b.rs);
    return first;
}

// Rule 3: x <- c; z <- x op k.
nmiNode *constantOperatedOn(nmiNode *first, nmiNode *second) {
    nmiOpsMove &a = first->u.move;
    const nmiOpsBinop b = second->u.binop;
    uint64_t value = 0;
    uint8_t flags[5] = {};
    if (!evalConstBinop(second, b.op, b.bits, (uint64_t)a.c, (uint64_t)b.c2, &value, flags) ||
        !replaceConstOp(second, b.rd, b.bits, value, flags)) {
        return nullptr;
    }
    if (a.bits == b.bits) {
        if (optimisable(first) && (nmiRegSame(a.rd, b.rd) || isDead(b.rs1))) {
            nmiNode *prev = first->prev;
            dropNode(first);
            return prev ? prev : nmipass::cxt().firstNode;
        }
        takeClass(a.rd, b.rs1);
    }
    return first;
}

// The source is the constant's register, dead at the conditional move, and holds no byte of the
// condition register (which the conditional move still reads).
bool regEqualKillNF(nmiReg src, nmiReg x, uint32_t bits, nmiReg flag) {
    if (!nmiRegSame(src, x) || !isDead(src)) {
        return false;
    }
    bool sameSpace = nmiRegKind(x) == nmiRegKind(flag) && nmiRegKey(x) == nmiRegKey(flag);
    return !sameSpace || flag.offset < x.offset || flag.offset >= x.offset + (bits + 7) / 8;
}

// Rule 6: x <- c; rd <- flag ? x : y (or y : x), x dead there.
nmiNode *optimizationPassCombineMovMovCondRRR(nmiNode *first, nmiNode *second) {
    const nmiOpsMove a = first->u.move;
    const nmiOpsMoveCond m = second->u.moveCond;
    uint32_t replaced;
    if (regEqualKillNF(m.rsEq, a.rd, a.bits, m.flag)) {
        replaced = 0;
    } else if (regEqualKillNF(m.rsNe, a.rd, a.bits, m.flag)) {
        replaced = 1;
    } else {
        return nullptr;
    }
    nmiReg other = replaced ? m.rsEq : m.rsNe;
    uint8_t select = replaced == (m.select & 1u) ? 1 : 0;
    nmiNode *made = nmiAlloc_MOVE_COND_RRC(second->thisPC, second, m.bits, m.rd, a.c, other,
                                           m.flag, select);
    if (!made) {
        return nullptr;
    }
    made->flags |= second->flags & NMI_NF_NOOPT;
    nmiNode *prev = first->prev;
    dropNode(first);
    dropNode(second);
    return prev ? prev : made;
}

// Rule 7: x <- c1; rd <- flag ? x : c2, x dead there.
nmiNode *combineMovMovCondRRC(nmiNode *first, nmiNode *second) {
    const nmiOpsMove a = first->u.move;
    const nmiOpsMoveCond m = second->u.moveCond;
    if (!regEqualKillNF(m.rsEq, a.rd, a.bits, m.flag)) {
        return nullptr;
    }
    nmiNode *made = nmiAlloc_MOVE_COND_RCC(second->thisPC, second, m.bits, m.rd, a.c, m.cNe,
                                           m.flag, m.select);
    if (!made) {
        return nullptr;
    }
    made->flags |= second->flags & NMI_NF_NOOPT;
    nmiNode *prev = first->prev;
    dropNode(first);
    dropNode(second);
    return prev ? prev : made;
}

} // namespace

nmiNode *optimizationPassCombineMovOrInt(nmiNode *node) {
    nmiNode *next = node->next;
    if (!next) {
        return nullptr;
    }
    if (node->type == NMI_MOVE_RR && next->type == NMI_MOVE_RR && optimisable(next) &&
        sameWidthMove(node, next) && nmiRegSame(node->u.move.rd, next->u.move.rs) &&
        nmiRegSame(node->u.move.rs, next->u.move.rd)) {
        return moveBack(node, next);
    }
    if (node->type == NMI_MOVE_RC) {
        const nmiOpsMove &a = node->u.move;
        switch (next->type) {
        case NMI_MOVE_RR:
            if (sameWidthMove(node, next) && nmiRegSame(a.rd, next->u.move.rs) &&
                optimisable(next)) {
                return constantMovedOn(node, next);
            }
            break;
        case NMI_BINOP_RRC:
            if (a.bits >= next->u.binop.bits && a.bits <= 64 &&
                nmiRegSame(a.rd, next->u.binop.rs1) && optimisable(next)) {
                if (nmiNode *r = constantOperatedOn(node, next)) {
                    return r;
                }
            }
            break;
        case NMI_MOVE_EXTEND_RR: {
            nmiOpsMoveExtend &e = next->u.moveExtend;
            if (nmiRegSame(e.rd, a.rd) && nmiRegSame(e.rs, a.rd) && e.srcBits == a.bits &&
                e.dstBits <= 64 && optimisable(next)) {
                node->u.move.c = extendConst(a.c, e.srcBits, e.dstBits, e.sext);
                node->u.move.bits = e.dstBits;
                takeClass(node->u.move.rd, e.rd);
                dropNode(next);
                return node;
            }
            break;
        }
        case NMI_MOVE_COND_RRR:
            if (optimisable(node) && a.bits == next->u.moveCond.bits) {
                if (nmiNode *r = optimizationPassCombineMovMovCondRRR(node, next)) {
                    return r;
                }
            }
            break;
        case NMI_MOVE_COND_RRC:
            if (optimisable(node) && a.bits == next->u.moveCond.bits) {
                if (nmiNode *r = combineMovMovCondRRC(node, next)) {
                    return r;
                }
            }
            break;
        case NMI_MOVE_RC:
            if (optimisable(node) && sameWidthMove(node, next) &&
                nmiRegSame(a.rd, next->u.move.rd)) {
                nmiNode *prev = node->prev;
                dropNode(node);
                return prev ? prev : next;
            }
            break;
        default:
            break;
        }
        return next;
    }
    if (node->type == NMI_BINOP_RRC && next->type == NMI_BINOP_RRC && optimisable(next)) {
        nmiOpsBinop &a = node->u.binop;
        const nmiOpsBinop b = next->u.binop;
        bool inPlace = nmiRegSame(b.rd, a.rd) && nmiRegSame(b.rs1, a.rd);
        if (!inPlace || a.op != b.op || a.bits != b.bits || a.bits > 64) {
            return next;
        }
        uint32_t cls = binopClass(a.op);
        if ((a.op == NMI_ADD || a.op == NMI_SUB) && !setFlagFollows(next)) {
            a.c2 = (int64_t)maskBits((uint64_t)a.c2 + (uint64_t)b.c2, a.bits);
        } else if ((a.op == NMI_OR || a.op == NMI_AND || a.op == NMI_XOR) &&
                   !setFlagFollows(next)) {
            uint64_t x = (uint64_t)a.c2, y = (uint64_t)b.c2;
            a.c2 = (int64_t)(a.op == NMI_OR ? x | y : a.op == NMI_AND ? x & y : x ^ y);
        } else if (cls == 2 && (uint64_t)a.c2 < a.bits && (uint64_t)b.c2 < a.bits &&
                   (uint64_t)a.c2 + (uint64_t)b.c2 < a.bits) {
            a.c2 += b.c2;
        } else {
            return next;
        }
        bool sourceIsDest = nmiRegSame(a.rs1, a.rd);
        a.rd = b.rd;
        if (sourceIsDest) {
            takeClass(a.rs1, b.rs1);
        }
        dropNode(next);
        return node;
    }
    return next;
}

void optimizationPassCombineMovOrIntAll(nmiNode *from, bool sameInstruction) {
    nmiNode *n = from ? from : nmipass::cxt().firstNode;
    uint64_t pc = n ? n->thisPC : 0;
    while (n && (!sameInstruction || n->thisPC == pc)) {
        nmiNode *prev = n->prev;
        n = optimizationPassCombineMovOrInt(n);
        // A rule that removed the instruction's first node goes on from the node before it,
        // which belongs to the previous instruction: go on with the instruction instead.
        if (sameInstruction && n && n == prev && n->thisPC != pc) {
            n = n->next;
        }
    }
}
