// Composite flags: models often compute one condition from others with byte operations on the
// flag registers a compare just wrote (carry or zero for "below or equal", sign xor overflow for
// "less"). Such an operation becomes a SET_FLAG of the derived condition that refers to the
// flags it combines, placed with the compare's other SET_FLAG nodes; the code generator then
// knows the value is a condition of that compare.
#include "nmi/nmi_opt.h"

using namespace nmiopt;

namespace {

constexpr uint8_t C_O = 0, C_B = 2, C_NB = 3, C_Z = 4, C_BE = 6, C_NBE = 7, C_S = 8, C_L = 12,
                  C_LE = 14;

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
    case NMI_XOR:
        return pair(C_S, C_O) ? C_L : -1;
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

// Replaces the 8-bit binop by a SET_FLAG after the run; true when done.
bool replaceBinopWithSetFlag(nmiNode *first, nmiNode *last, nmiNode *binop) {
    const nmiOpsBinop b = binop->u.binop;
    if (b.bits != 8 || !optimisable(binop) || !nmiRegIsReg(b.rd)) {
        return false;
    }
    nmiNode *s1 = nullptr, *s2 = nullptr;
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
        if (s1 && s2 && s1 != s2) {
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
    nmiReg rd = b.rd;
    if (!sameInstruction && last->thisPC != binop->thisPC) {
        rd.info &= ~NMI_REG_TEMP;
    }
    nmiNode *made =
        nmiAlloc_SET_FLAG(pc, after, rd, (uint8_t)cond, 0, value, s1, s2, b.op);
    if (!made) {
        return false;
    }
    dropNode(binop);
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
            nmiNode *next = m->next;
            if ((m->type == NMI_BINOP_RRC || m->type == NMI_BINOP_RRR) &&
                replaceBinopWithSetFlag(first, last, m)) {
                last = last->next; // the new SET_FLAG ends the run now
            }
            m = next;
        }
        n = m;
    }
}
