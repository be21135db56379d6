// Extensions merged: an in-place extension of a register from s bits looks at the node that
// wrote those s bits just before it. A move of s bits is read through directly; an extension to s
// bits of the same signedness extends once to the final width; a load of s bits loads at the final
// width (extending as the extension would). The register is overwritten whole by the extension,
// so the intermediate value is never seen. Where plain register work that leaves the register
// alone stands between the two (an update of another register hoisted there), the extension
// first moves up to its writer: that work cannot fault, so no one sees the order change.
#include "nmi/nmi_alloc.h"
#include "nmi/nmi_opt.h"

using namespace nmiopt;

namespace {

// The node that wrote the s bits an in-place extension reads can stand for it: a move of s bits,
// an extension to s bits of the same signedness, or a load of s bits.
bool mergeable(const nmiNode *n, const nmiNode *p) {
    const nmiOpsMoveExtend &e = n->u.moveExtend;
    uint32_t s = e.srcBits;
    if (!optimisable(p)) {
        return false;
    }
    if (p->type == NMI_MOVE_RR) {
        return p->u.move.bits == s && nmiRegSame(p->u.move.rd, e.rd);
    }
    if (p->type == NMI_MOVE_EXTEND_RR) {
        return p->u.moveExtend.dstBits == s && nmiRegSame(p->u.moveExtend.rd, e.rd) &&
               p->u.moveExtend.sext == e.sext;
    }
    if (p->type == NMI_LOAD_RRC) {
        const nmiLoadStoreInfo &lsi = p->u.mem.lsi;
        bool loadSext = (lsi.flags & NMI_LSF_SIGNEXT) != 0;
        return lsi.dstBits == s && e.dstBits <= 64 && nmiRegSame(p->u.mem.r, e.rd) &&
               (loadSext == (e.sext != 0) || lsi.memBits == s);
    }
    return false;
}

void merge(nmiNode *n, nmiNode *p) {
    nmiOpsMoveExtend &e = n->u.moveExtend;
    if (p->type == NMI_MOVE_RR) {
        e.rs = p->u.move.rs;
        dropNode(p);
    } else if (p->type == NMI_MOVE_EXTEND_RR) {
        p->u.moveExtend.dstBits = e.dstBits;
        takeClass(p->u.moveExtend.rd, e.rd);
        dropNode(n);
    } else {
        nmiLoadStoreInfo &lsi = p->u.mem.lsi;
        lsi.dstBits = e.dstBits;
        // Equal modes keep the flag; a load of exactly s bits extends as the extension did.
        lsi.flags = e.sext ? lsi.flags | NMI_LSF_SIGNEXT : lsi.flags & ~NMI_LSF_SIGNEXT;
        takeClass(p->u.mem.r, e.rd);
        dropNode(n);
    }
}

// Register work that cannot fault, reads no carry and sets no flag: an extension may move across
// it when it touches no byte of the extended register.
bool plainWork(const nmiNode *q) {
    if (!optimisable(q) || setFlagFollows(q)) {
        return false;
    }
    switch (q->type) {
    case NMI_MOVE_RR:
    case NMI_MOVE_RC:
    case NMI_MOVE_EXTEND_RR:
    case NMI_LEA_RRRC:
        return true;
    case NMI_BINOP_RRR:
    case NMI_BINOP_RRC:
    case NMI_BINOP_RCR:
    case NMI_BINOP_RCC:
        return binopClass(q->u.binop.op) != 0 && q->u.binop.op != NMI_CMP &&
               !q->u.binop.windowBase;
    default:
        return false;
    }
}

// The writer of the extension's source when only plain work that leaves the register alone
// stands between them (an in-place update of another register hoisted in between); else null.
nmiNode *writerAcross(nmiNode *n) {
    const nmiOpsMoveExtend &e = n->u.moveExtend;
    nmiNode *q = n->prev;
    while (q && plainWork(q) && !touchesReg(q, e.rd, e.dstBits, 3)) {
        q = q->prev;
    }
    return q && mergeable(n, q) ? q : nullptr;
}

} // namespace

void optimizationPassMergeMoveExtendRR(bool across) {
    for (nmiNode *n = nmipass::cxt().firstNode; n;) {
        nmiNode *next = n->next;
        nmiNode *p = n->prev;
        const nmiOpsMoveExtend &e = n->u.moveExtend;
        if (n->type != NMI_MOVE_EXTEND_RR || !p || !nmiRegSame(e.rd, e.rs) || !optimisable(n) ||
            e.dstBits <= e.srcBits) {
            n = next;
            continue;
        }
        if (mergeable(n, p)) {
            merge(n, p);
        } else if (nmiNode *w = across ? writerAcross(n) : nullptr) {
            nmiRepositionNodeAfter(n, w);
            merge(n, w);
        }
        n = next;
    }
}

// An in-place sign extension of a 32-bit result whose top bit is known to be clear (a logical
// shift right by a non-zero constant, an AND with a constant of clear top bit) is a zero
// extension, which the code generator gets for free from a 32-bit host operation.
void optimizationPassSignExtendNonNegative() {
    for (nmiNode *n = nmipass::cxt().firstNode; n; n = n->next) {
        nmiOpsMoveExtend &e = n->u.moveExtend;
        if (n->type != NMI_MOVE_EXTEND_RR || !e.sext || e.srcBits != 32 || e.dstBits != 64 ||
            !nmiRegSame(e.rd, e.rs) || !optimisable(n)) {
            continue;
        }
        nmiNode *p = n->prev;
        while (p && plainWork(p) && !touchesReg(p, e.rd, e.dstBits, 3)) {
            p = p->prev;
        }
        if (!p || p->type != NMI_BINOP_RRC || !optimisable(p)) {
            continue;
        }
        const nmiOpsBinop &b = p->u.binop;
        if (b.bits != 32 || !nmiRegSame(b.rd, e.rs) || b.windowBase) {
            continue;
        }
        bool clearTop = (b.op == NMI_SHR && b.c2 != 0) ||
                        (b.op == NMI_AND && !((uint64_t)b.c2 & 0x80000000u));
        if (clearTop) {
            e.sext = 0;
        }
    }
}

// A 64-bit shift left by 32 followed by a logical shift right by 32 of its result (the RV64 idiom
// for a zero-extended word) is one zero extension of the low word. Neither shift may feed a flag;
// the second overwrites the whole register, so the intermediate value is never seen.
void optimizationPassZeroExtendShiftPairs() {
    auto isShift = [](const nmiNode *n, uint32_t op) {
        return n && n->type == NMI_BINOP_RRC && n->u.binop.op == op && n->u.binop.bits == 64 &&
               n->u.binop.c2 == 32 && optimisable(n) && !setFlagFollows(n) && !n->u.binop.windowBase;
    };
    for (nmiNode *n = nmipass::cxt().firstNode; n;) {
        nmiNode *m = n->next;
        if (!isShift(n, NMI_SHL) || !isShift(m, NMI_SHR) || !nmiRegIsReg(n->u.binop.rd) ||
            !nmiRegSame(m->u.binop.rs1, n->u.binop.rd) || !nmiRegSame(m->u.binop.rd, n->u.binop.rd)) {
            n = m;
            continue;
        }
        nmiReg rd = m->u.binop.rd;
        nmiNode *after = m->next;
        nmiNode *e = nmiAlloc_MOVE_EXTEND_RR(n->thisPC, n, rd, n->u.binop.rs1, 0, 64, 32);
        if (!e) {
            n = m;
            continue;
        }
        dropNode(n);
        dropNode(m);
        n = after;
    }
}
