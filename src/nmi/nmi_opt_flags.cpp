// Composite flags: models often compute one condition from others with byte operations on the
// flag registers a compare just wrote (carry or zero for "below or equal", sign xor overflow for
// "less"). Such an operation becomes a SET_FLAG of the derived condition that refers to the
// flags it combines, placed with the compare's other SET_FLAG nodes; the code generator then
// knows the value is a condition of that compare. A NOR or XNOR of two flags leaves all bits but
// the lowest set, so it is only a condition when an AND with 1 of its result follows at once
// (`maskTo1Bit`); the pair then becomes one SET_FLAG.
#include "nmi/nmi_opt.h"

using namespace nmiopt;

namespace {

constexpr uint8_t C_O = 0, C_B = 2, C_NB = 3, C_Z = 4, C_BE = 6, C_NBE = 7, C_S = 8, C_L = 12,
                  C_NL = 13, C_LE = 14, C_NLE = 15;

// The last SET_FLAG of the run [first, last] that writes the register, if it is a plain one.
nmiNode *runWriter(nmiNode *first, nmiNode *last, nmiReg r) {
    nmiNode *found = nullptr;
    for (nmiNode *n = first;; n = n->next) {
        if (nmiRegSame(n->u.setFlag.flag, r)) {
            found = n;
        }
        if (n == last) {
            break;
        }
    }
    if (found && (found->u.setFlag.constFlag || found->u.setFlag.link1)) {
        return nullptr;
    }
    return found;
}

// The derived condition of a two-flag operation, or -1.
int derive(uint32_t op, uint8_t a, uint8_t b) {
    auto pair = [&](uint8_t x, uint8_t y) { return (a == x && b == y) || (a == y && b == x); };
    switch (op) {
    case NMI_OR:
        if (pair(C_Z, C_B)) {
            return C_BE;
        }
        if (pair(C_L, C_Z)) {
            return C_LE;
        }
        return -1;
    case NMI_NOR:
        if (pair(C_Z, C_B)) {
            return C_NBE;
        }
        if (pair(C_L, C_Z)) {
            return C_NLE;
        }
        return -1;
    case NMI_XOR:
        return pair(C_S, C_O) ? C_L : -1;
    case NMI_XNOR:
        return pair(C_S, C_O) ? C_NL : -1;
    case NMI_ANDN:
        return a == C_NB && b == C_Z ? C_NBE : -1;
    default:
        return -1;
    }
}

// Whether any node strictly between `from` and `to` writes one of the flags or touches the
// destination.
bool disturbed(nmiNode *from, nmiNode *to, nmiReg f1, nmiReg f2, nmiReg rd) {
    for (nmiNode *n = from->next; n && n != to; n = n->next) {
        if (touchesReg(n, f1, 8, 2) || (nmiRegIsReg(f2) && touchesReg(n, f2, 8, 2)) ||
            touchesReg(n, rd, 8, 3)) {
            return true;
        }
    }
    return false;
}

// The in-place 8-bit AND with 1 of the binop's result, in the binop's instruction directly after
// it, that makes a NOR or XNOR of two flags a flag again; null when there is none.
nmiNode *maskTo1Bit(nmiNode *binop) {
    nmiNode *m = binop->next;
    if (!m || m->type != NMI_BINOP_RRC || m->thisPC != binop->thisPC || !optimisable(m)) {
        return nullptr;
    }
    const nmiOpsBinop &a = m->u.binop;
    bool mask = a.op == NMI_AND && a.bits == 8 && maskBits((uint64_t)a.c2, 8) == 1 &&
                nmiRegSame(a.rd, binop->u.binop.rd) && nmiRegSame(a.rs1, binop->u.binop.rd);
    return mask && !setFlagFollows(m) ? m : nullptr;
}

// Replaces the 8-bit binop (with the AND that masks a NOR or XNOR) by a SET_FLAG after the run;
// true when done, with `*next` the node after the replaced ones.
bool replaceBinopWithSetFlag(nmiNode *first, nmiNode *last, nmiNode *binop, nmiNode **next) {
    const nmiOpsBinop b = binop->u.binop;
    if (b.bits != 8 || !optimisable(binop) || !nmiRegIsReg(b.rd)) {
        return false;
    }
    nmiNode *s1 = nullptr, *s2 = nullptr, *mask = nullptr;
    int cond = -1;
    uint8_t value = 0;
    if (binop->type == NMI_BINOP_RRC && (b.op == NMI_AND || b.op == NMI_XOR) &&
        maskBits((uint64_t)b.c2, 8) == 1) {
        s1 = runWriter(first, last, b.rs1);
        if (s1) {
            cond = s1->u.setFlag.cond ^ (b.op == NMI_XOR ? 1 : 0);
            value = 1;
        }
    } else if (binop->type == NMI_BINOP_RRR) {
        s1 = runWriter(first, last, b.rs1);
        s2 = runWriter(first, last, b.rs2);
        if (b.op == NMI_NOR || b.op == NMI_XNOR) {
            mask = maskTo1Bit(binop);
        }
        if (s1 && s2 && s1 != s2 && (mask || (b.op != NMI_NOR && b.op != NMI_XNOR))) {
            cond = derive(b.op, s1->u.setFlag.cond, s2->u.setFlag.cond);
        }
    }
    if (cond < 0 || disturbed(last, binop, s1->u.setFlag.flag, s2 ? s2->u.setFlag.flag : NMI_NOREG,
                              b.rd)) {
        return false;
    }
    nmiNode *after = last->next;
    bool sameInstruction = after && after->thisPC == binop->thisPC;
    uint64_t pc = sameInstruction ? binop->thisPC : last->thisPC;
    // The flag ends up where the masking AND leaves it, with that operand's use class.
    nmiReg rd = mask ? mask->u.binop.rd : b.rd;
    if (!sameInstruction && last->thisPC != binop->thisPC) {
        rd.info &= ~NMI_REG_TEMP;
    }
    nmiAlloc_SET_FLAG(pc, after, rd, (uint8_t)cond, 0, value, s1, s2, b.op);
    *next = (mask ? mask : binop)->next;
    dropNode(binop);
    if (mask) {
        dropNode(mask);
    }
    return true;
}

} // namespace

void optimizationPassDeriveCompositeFlags() {
    for (nmiNode *n = nmipass::cxt().firstNode; n;) {
        if (n->type != NMI_SET_FLAG || (n->prev && n->prev->type == NMI_SET_FLAG)) {
            n = n->next;
            continue;
        }
        nmiNode *first = n, *last = n;
        while (last->next && last->next->type == NMI_SET_FLAG) {
            last = last->next;
        }
        nmiNode *m = last->next;
        while (m && m->type != NMI_SET_FLAG && transferResult(m) == 0) {
            // An operation whose own flags are read starts the next run and is no flag operation.
            nmiNode *next = m->next;
            if ((m->type == NMI_BINOP_RRC || m->type == NMI_BINOP_RRR) && !setFlagFollows(m) &&
                replaceBinopWithSetFlag(first, last, m, &next)) {
                last = last->next; // the new SET_FLAG ends the run now
            }
            m = next;
        }
        n = m;
    }
}
