// Shifts and additions into one LEA: a shift left by 1, 2 or 3 with the addition of a constant
// to its operand just before it, (x + c) << k, or with the addition of a register or a constant
// to its result just after it, (x << k) + y, becomes rd = lea(y, x, 2^k, c << k). LEA wraps at the
// operation's width as the shift and the additions do. The nodes merged write one register and
// nobody reads their flags, so the values in between are never seen; the register added after
// the shift is another register, read before the LEA writes.
#include "nmi/nmi_opt.h"

using namespace nmiopt;

namespace {

bool plainReg(nmiReg r) { return nmiRegIsReg(r) && !nmiRegKey(r) && !nmiRegBaseKey(r); }

bool carrySetUp(const nmiNode *n) {
    return n && (n->type == NMI_CLEAR_CARRY || n->type == NMI_GET_CARRY);
}

// A binop of the width on plain registers whose flags nobody reads.
bool plainBinop(const nmiNode *n, nmiType type, uint32_t op, uint32_t bits) {
    if (!n || n->type != type || !optimisable(n) || setFlagFollows(n) || carrySetUp(n->prev)) {
        return false;
    }
    const nmiOpsBinop &b = n->u.binop;
    return b.op == op && b.bits == bits && !b.windowBase && plainReg(b.rd);
}

// The first source is the destination itself or lies apart from it.
bool sourceApart(nmiReg rs, nmiReg rd, uint32_t bits) {
    return plainReg(rs) && (nmiRegSame(rs, rd) || !regsOverlap(rs, bits, rd, bits));
}

// The displacement fits the instruction: any 32-bit value at 32 bits, a sign-extended 32-bit
// value at 64.
bool fitDisp(uint64_t &disp, uint32_t bits) {
    if (bits == 32) {
        disp = (uint32_t)disp;
        return true;
    }
    return (int64_t)disp == (int64_t)(int32_t)disp;
}

} // namespace

void optimizationPassShiftAddLea() {
    for (nmiNode *n = nmipass::cxt().firstNode; n;) {
        nmiNode *next = n->next;
        const nmiOpsBinop &sh = n->u.binop;
        if (n->type != NMI_BINOP_RRC || (sh.bits != 32 && sh.bits != 64) ||
            !plainBinop(n, NMI_BINOP_RRC, NMI_SHL, sh.bits) || sh.c2 < 1 || sh.c2 > 3 ||
            !sourceApart(sh.rs1, sh.rd, sh.bits)) {
            n = next;
            continue;
        }
        uint32_t bits = sh.bits, k = (uint32_t)sh.c2;
        nmiReg rd = sh.rd, index = sh.rs1, base = NMI_NOREG;
        uint64_t disp = 0;
        nmiNode *first = n, *last = n;

        // (x + c) << k: the addition writes the register the shift works on in place.
        nmiNode *p = n->prev;
        if (nmiRegSame(sh.rs1, rd) &&
            (plainBinop(p, NMI_BINOP_RRC, NMI_ADD, bits) ||
             plainBinop(p, NMI_BINOP_RRC, NMI_SUB, bits)) &&
            nmiRegSame(p->u.binop.rd, rd) && sourceApart(p->u.binop.rs1, rd, bits)) {
            uint64_t c = (uint64_t)p->u.binop.c2;
            uint64_t d = (p->u.binop.op == NMI_SUB ? 0 - c : c) << k;
            if (fitDisp(d, bits)) {
                disp = d;
                index = p->u.binop.rs1;
                first = p;
            }
        }

        // (x << k) + y: the addition reads the shifted register and writes it.
        nmiNode *m = n->next;
        if (plainBinop(m, NMI_BINOP_RRR, NMI_ADD, bits) && nmiRegSame(m->u.binop.rd, rd)) {
            const nmiOpsBinop &a = m->u.binop;
            nmiReg other = nmiRegSame(a.rs1, rd) ? a.rs2 : nmiRegSame(a.rs2, rd) ? a.rs1 : NMI_NOREG;
            if (plainReg(other) && !regsOverlap(other, bits, rd, bits)) {
                base = other;
                rd = a.rd;
                last = m;
            }
        } else if (plainBinop(m, NMI_BINOP_RRC, NMI_ADD, bits) && nmiRegSame(m->u.binop.rd, rd) &&
                   nmiRegSame(m->u.binop.rs1, rd)) {
            uint64_t d = disp + (uint64_t)m->u.binop.c2;
            if (fitDisp(d, bits)) {
                disp = d;
                rd = m->u.binop.rd;
                last = m;
            }
        }
        if (first == last) {
            n = next;
            continue;
        }
        nmiNode *after = last->next;
        nmiNode *lea = nmiAlloc_LEA_RRRC(first->thisPC, first, rd, base, index, (uint32_t)disp,
                                         (uint8_t)(1u << k), bits);
        if (!lea) {
            n = next;
            continue;
        }
        for (nmiNode *x = first; x != after;) {
            nmiNode *following = x->next;
            dropNode(x);
            x = following;
        }
        n = after;
    }
}
