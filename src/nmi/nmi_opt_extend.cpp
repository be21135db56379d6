// Extensions merged: an in-place extension of a register from s bits looks at the node that
// wrote those s bits just before it. A move of s bits is read through directly; an extension to s
// bits of the same signedness extends once to the final width; a load of s bits loads at the final
// width (extending as the extension would). The register is overwritten whole by the extension,
// so the intermediate value is never seen. Where plain register work that leaves the register
// alone stands between the two (an update of another register hoisted there), the extension
// first moves up to its writer: that work cannot fault, so no one sees the order change.
#include <algorithm>
#include <vector>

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

namespace {

// The word an in-place extension reads was written by an operation that clears its top bit: a
// logical shift right by a non-zero constant, or an AND with a constant of clear top bit (plain
// work on other registers may stand between).
bool topBitClear(nmiNode *n) {
    const nmiOpsMoveExtend &e = n->u.moveExtend;
    nmiNode *p = n->prev;
    while (p && plainWork(p) && !touchesReg(p, e.rd, e.dstBits, 3)) {
        p = p->prev;
    }
    if (!p || p->type != NMI_BINOP_RRC || !optimisable(p)) {
        return false;
    }
    const nmiOpsBinop &b = p->u.binop;
    if (b.bits != 32 || !nmiRegSame(b.rd, e.rs) || b.windowBase) {
        return false;
    }
    return (b.op == NMI_SHR && b.c2 != 0) ||
           (b.op == NMI_AND && !((uint64_t)b.c2 & 0x80000000u));
}

bool plainReg(nmiReg r) { return nmiRegIsReg(r) && !nmiRegKey(r) && !nmiRegBaseKey(r); }

bool wordConstant(int64_t c) { return c == (int64_t)(int32_t)c; }

// Nodes after which what is known of registers holds for those the node does not write. Any
// other node (a call, a label that other paths reach) forgets everything.
bool keepsKnowledge(const nmiNode *n) {
    switch (n->type) {
    case NMI_MOVE_RR:
    case NMI_MOVE_RC:
    case NMI_MOVE_EXTEND_RR:
    case NMI_UNOP_RR:
    case NMI_BINOP_RRR:
    case NMI_BINOP_RRC:
    case NMI_BINOP_RCR:
    case NMI_BINOP_RCC:
    case NMI_LEA_RRRC:
    case NMI_LOAD_RRC:
    case NMI_STORE_RRC:
    case NMI_STORE_CRC:
    case NMI_COMPARE_RR:
    case NMI_COMPARE_RC:
    case NMI_COMPARE_CR:
    case NMI_TEST_RR:
    case NMI_TEST_RC:
    case NMI_SET_FLAG:
    case NMI_COUNTDOWN:
    case NMI_BLOCKMASK:
    case NMI_OPTFENCE:
    case NMI_NOP:
        return true;
    case NMI_NOMERGE:
        return !n->u.noMerge.loopStart;
    default:
        return false;
    }
}

// The register a node that keeps knowledge writes, and its width (0: none).
uint32_t writtenBy(const nmiNode *n, nmiReg &r) {
    switch (n->type) {
    case NMI_MOVE_RR:
    case NMI_MOVE_RC:
        r = n->u.move.rd;
        return n->u.move.bits;
    case NMI_MOVE_EXTEND_RR:
        r = n->u.moveExtend.rd;
        return n->u.moveExtend.dstBits;
    case NMI_UNOP_RR:
        r = n->u.unop.rd;
        return n->u.unop.bits;
    case NMI_BINOP_RRR:
    case NMI_BINOP_RRC:
    case NMI_BINOP_RCR:
    case NMI_BINOP_RCC:
        r = n->u.binop.rd;
        return n->u.binop.bits;
    case NMI_LEA_RRRC:
        r = n->u.lea.rd;
        return n->u.lea.bits;
    case NMI_LOAD_RRC:
        r = n->u.mem.r;
        return n->u.mem.lsi.dstBits;
    case NMI_SET_FLAG:
        r = n->u.setFlag.flag;
        return 8;
    default:
        return 0;
    }
}

// The 64-bit register the node leaves in sign-extended form (its value the sign extension of
// its low word), given those known before it; NOREG when none.
nmiReg signExtendedResult(const nmiNode *n, const std::vector<nmiReg> &known) {
    auto isKnown = [&](nmiReg r) {
        return std::any_of(known.begin(), known.end(), [&](nmiReg k) { return nmiRegSame(k, r); });
    };
    switch (n->type) {
    case NMI_MOVE_EXTEND_RR: {
        const nmiOpsMoveExtend &e = n->u.moveExtend;
        bool extends = e.sext ? e.srcBits <= 32 : e.srcBits < 32;
        return e.dstBits == 64 && extends && plainReg(e.rd) ? e.rd : NMI_NOREG;
    }
    case NMI_LOAD_RRC: {
        const nmiLoadStoreInfo &lsi = n->u.mem.lsi;
        bool extends = lsi.memBits < 32 || (lsi.memBits == 32 && (lsi.flags & NMI_LSF_SIGNEXT));
        return lsi.dstBits == 64 && extends && plainReg(n->u.mem.r) ? n->u.mem.r : NMI_NOREG;
    }
    case NMI_MOVE_RC:
        return n->u.move.bits == 64 && wordConstant(n->u.move.c) && plainReg(n->u.move.rd)
                   ? n->u.move.rd
                   : NMI_NOREG;
    case NMI_MOVE_RR:
        return n->u.move.bits == 64 && plainReg(n->u.move.rd) && isKnown(n->u.move.rs)
                   ? n->u.move.rd
                   : NMI_NOREG;
    case NMI_BINOP_RRR:
    case NMI_BINOP_RRC: {
        // Each bit of a bitwise result depends on that bit of the operands alone.
        const nmiOpsBinop &b = n->u.binop;
        bool bitwise = b.op == NMI_AND || b.op == NMI_OR || b.op == NMI_XOR;
        bool second = n->type == NMI_BINOP_RRR ? isKnown(b.rs2) : wordConstant(b.c2);
        return b.bits == 64 && bitwise && plainReg(b.rd) && isKnown(b.rs1) && second ? b.rd
                                                                                   : NMI_NOREG;
    }
    default:
        return NMI_NOREG;
    }
}

} // namespace

// In-place sign extensions of 32-bit results. One whose word has its top bit clear (a logical
// shift right by a non-zero constant, an AND with a constant of clear top bit) is a zero
// extension, which the code generator gets for free from a 32-bit host operation. One of a
// register already in sign-extended form (a sign-extending load, an earlier extension, a
// constant of that form, a bitwise operation of such values) leaves it unchanged and goes. What
// is known is followed forward from the last label on, and forgotten wherever a register is
// written otherwise.
void optimizationPassSignExtendNonNegative() {
    nmiNode *first = nmipass::cxt().firstNode;
    while (first && !(first->type == NMI_MOVE_EXTEND_RR && first->u.moveExtend.sext &&
                      first->u.moveExtend.srcBits == 32)) {
        first = first->next;
    }
    if (!first) {
        return; // nothing to do: most blocks of 32-bit code
    }
    std::vector<nmiReg> known;
    for (nmiNode *n = nmipass::cxt().firstNode; n;) {
        nmiNode *next = n->next;
        nmiOpsMoveExtend &e = n->u.moveExtend;
        bool inPlaceWord = n->type == NMI_MOVE_EXTEND_RR && e.srcBits == 32 && e.dstBits == 64 &&
                           nmiRegSame(e.rd, e.rs) && plainReg(e.rd) && optimisable(n);
        if (inPlaceWord && e.sext &&
            std::any_of(known.begin(), known.end(), [&](nmiReg k) { return nmiRegSame(k, e.rd); })) {
            dropNode(n);
            n = next;
            continue;
        }
        bool clear = inPlaceWord && e.sext && topBitClear(n);
        if (clear) {
            e.sext = 0;
        }
        if (!keepsKnowledge(n)) {
            known.clear();
            n = next;
            continue;
        }
        nmiReg result = clear ? e.rd : signExtendedResult(n, known);
        nmiReg written = NMI_NOREG;
        uint32_t bits = writtenBy(n, written);
        known.erase(std::remove_if(known.begin(), known.end(),
                                   [&](nmiReg k) { return regsOverlap(k, 64, written, bits); }),
                    known.end());
        if (nmiRegIsReg(result)) {
            known.push_back(result);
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
