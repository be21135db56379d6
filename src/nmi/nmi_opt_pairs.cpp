// Neighbouring moves merged: two constants stored into adjacent register bytes become one wider
// constant, a flag copied at once into another register is set there directly, and two moves of
// adjacent halves between the same two places become one move of twice the width.
#include "nmi/nmi_opt.h"

using namespace nmiopt;

namespace {

// `b` is `a` advanced by `bytes` in the same register space.
bool advancedBy(nmiReg a, nmiReg b, int64_t bytes) {
    return nmiRegIsReg(a) && nmiRegIsReg(b) && nmiRegKey(a) == nmiRegKey(b) &&
           nmiRegIsTemp(a) == nmiRegIsTemp(b) && b.offset == a.offset + bytes;
}

// Two constants into adjacent bytes: the first becomes the wider constant.
bool mergeMoveRC(nmiNode *a, nmiNode *b) {
    if (a->type != NMI_MOVE_RC || b->type != NMI_MOVE_RC || !optimisable(a)) {
        return false;
    }
    nmiOpsMove &x = a->u.move;
    const nmiOpsMove &y = b->u.move;
    uint32_t bits = x.bits;
    int64_t bytes = bits / 8;
    if ((bits != 8 && bits != 16 && bits != 32) || y.bits != bits ||
        !advancedBy(x.rd, y.rd, bytes) || nmiRegClass(x.rd) != nmiRegClass(y.rd) ||
        nmiRegClass(x.rd) == NMI_CLASS_NEAR || x.rd.offset % (2 * bytes)) {
        return false;
    }
    uint64_t low = maskBits((uint64_t)x.c, bits), high = maskBits((uint64_t)y.c, bits);
    x.c = (int64_t)(low | high << bits);
    x.bits = 2 * bits;
    dropNode(b);
    return true;
}

// A flag copied at once: the SET_FLAG writes the copy's destination.
bool mergeSetFlagMove(nmiNode *a, nmiNode *b) {
    if (a->type != NMI_SET_FLAG || b->type != NMI_MOVE_RR || b->u.move.bits != 8) {
        return false;
    }
    nmiOpsSetFlag &f = a->u.setFlag;
    const nmiOpsMove &m = b->u.move;
    if (!nmiRegSame(m.rs, f.flag) || !isDead(m.rs) || !nmiRegIsReg(m.rd) || f.refCount) {
        return false;
    }
    f.flag = m.rd;
    dropNode(b);
    return true;
}

// Two moves of adjacent halves: the second becomes the move of both.
bool mergeMovePair(nmiNode *a, nmiNode *b) {
    if (a->type != NMI_MOVE_RR || b->type != NMI_MOVE_RR || a->thisPC != b->thisPC) {
        return false;
    }
    const nmiOpsMove x = a->u.move;
    nmiOpsMove &y = b->u.move;
    uint32_t bits = x.bits;
    int64_t bytes = bits / 8;
    if (y.bits != bits || bits >= 64 || bits % 8 || !advancedBy(x.rs, y.rs, bytes) ||
        !advancedBy(x.rd, y.rd, bytes)) {
        return false;
    }
    int64_t apart = x.rs.offset > x.rd.offset ? x.rs.offset - x.rd.offset : x.rd.offset - x.rs.offset;
    if (apart < 2 * bytes) {
        return false;
    }
    for (nmiReg r : {x.rs, x.rd, y.rs, y.rd}) {
        if (r.info & NMI_REG_PREFER_B) {
            return false;
        }
    }
    nmiReg rs = x.rs, rd = x.rd;
    nmiReg rsFrom = nmiRegClass(x.rs) <= nmiRegClass(y.rs) ? x.rs : y.rs;
    nmiReg rdFrom = nmiRegClass(x.rd) <= nmiRegClass(y.rd) ? x.rd : y.rd;
    takeClass(rs, rsFrom);
    takeClass(rd, rdFrom);
    y.rs = rs;
    y.rd = rd;
    y.bits = 2 * bits;
    dropNode(a);
    return true;
}

} // namespace

void optimizationPassMergeMovePair() {
    for (nmiNode *n = nmipass::cxt().firstNode; n && n->next;) {
        if (!mergeMoveRC(n, n->next) && !mergeSetFlagMove(n, n->next)) {
            n = n->next;
        }
    }
}

void optimizationPassMovePairs() {
    for (nmiNode *n = nmipass::cxt().firstNode; n && n->next;) {
        nmiNode *b = n->next;
        nmiNode *before = n->prev;
        if (mergeMovePair(n, b)) {
            n = before ? before : b;
        } else {
            n = b;
        }
    }
}
