// Extensions merged: an in-place extension of a register from s bits looks at the node that
// wrote those s bits just before it. A move of s bits is read through directly; an extension to s
// bits of the same signedness extends once to the final width; a load of s bits loads at the final
// width (extending as the extension would). The register is overwritten whole by the extension,
// so the intermediate value is never seen.
#include "nmi/nmi_opt.h"

using namespace nmiopt;

void optimizationPassMergeMoveExtendRR() {
    for (nmiNode *n = nmipass::cxt().firstNode; n;) {
        nmiNode *next = n->next;
        nmiNode *p = n->prev;
        nmiOpsMoveExtend &e = n->u.moveExtend;
        if (n->type != NMI_MOVE_EXTEND_RR || !p || !nmiRegSame(e.rd, e.rs) || !optimisable(p) ||
            !optimisable(n) || e.dstBits <= e.srcBits) {
            n = next;
            continue;
        }
        uint32_t s = e.srcBits;
        if (p->type == NMI_MOVE_RR && p->u.move.bits == s && nmiRegSame(p->u.move.rd, e.rd)) {
            e.rs = p->u.move.rs;
            dropNode(p);
        } else if (p->type == NMI_MOVE_EXTEND_RR && p->u.moveExtend.dstBits == s &&
                   nmiRegSame(p->u.moveExtend.rd, e.rd) && p->u.moveExtend.sext == e.sext) {
            p->u.moveExtend.dstBits = e.dstBits;
            takeClass(p->u.moveExtend.rd, e.rd);
            dropNode(n);
        } else if (p->type == NMI_LOAD_RRC && p->u.mem.lsi.dstBits == s && e.dstBits <= 64 &&
                   nmiRegSame(p->u.mem.r, e.rd)) {
            nmiLoadStoreInfo &lsi = p->u.mem.lsi;
            bool loadSext = (lsi.flags & NMI_LSF_SIGNEXT) != 0;
            if (loadSext == (e.sext != 0) || lsi.memBits == s) {
                lsi.dstBits = e.dstBits;
                // Equal modes keep the flag; a load of exactly s bits extends as the extension did.
                lsi.flags = e.sext ? lsi.flags | NMI_LSF_SIGNEXT : lsi.flags & ~NMI_LSF_SIGNEXT;
                takeClass(p->u.mem.r, e.rd);
                dropNode(n);
            }
        }
        n = next;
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
