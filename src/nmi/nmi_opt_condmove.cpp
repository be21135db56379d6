// Conditional moves: a register set for both outcomes of a condition and then changed for one of
// them (or changed for each outcome by two conditional moves on the same flag) becomes one
// conditional move. The host code then tests the flag once and makes one move, and the first
// value is never written to the register only to be overwritten.
#include "nmi/nmi_opt.h"

using namespace nmiopt;

namespace {

// The value a register receives for one outcome of the condition.
struct Value {
    enum Kind { KEEP, CONST, REG } kind = KEEP; // KEEP: the register keeps what it held
    int64_t c = 0;
    nmiReg r{};
};

bool overlaps(nmiReg a, uint32_t aBits, nmiReg b, uint32_t bBits) {
    if (nmiRegKind(a) != nmiRegKind(b) || nmiRegKey(a) != nmiRegKey(b)) {
        return false;
    }
    int64_t aEnd = a.offset + (aBits + 7) / 8, bEnd = b.offset + (bBits + 7) / 8;
    return a.offset < bEnd && b.offset < aEnd;
}
bool overlapsByte(nmiReg r, uint32_t bits, nmiReg flag) { return overlaps(r, bits, flag, 8); }

// An in-place conditional move: its destination, width and flag, and the value it gives for the
// outcome it changes (outcome 1: the flag is not zero).
struct InPlace {
    nmiReg rd{}, flag{};
    uint32_t bits = 0;
    uint32_t outcome = 0;
    Value value;
};

bool inPlace(const nmiNode *n, InPlace *ip) {
    const nmiOpsMoveCond &m = n->u.moveCond;
    uint32_t eq = m.select & 1; // the outcome that takes the first value
    if (n->type == NMI_MOVE_COND_RRC && nmiRegSame(m.rsEq, m.rd)) {
        ip->outcome = eq ^ 1;
        ip->value.kind = Value::CONST;
        ip->value.c = m.cNe;
    } else if (n->type == NMI_MOVE_COND_RRR && nmiRegSame(m.rsEq, m.rd) &&
               !nmiRegSame(m.rsNe, m.rd)) {
        ip->outcome = eq ^ 1;
        ip->value.kind = Value::REG;
        ip->value.r = m.rsNe;
    } else if (n->type == NMI_MOVE_COND_RRR && nmiRegSame(m.rsNe, m.rd) &&
               !nmiRegSame(m.rsEq, m.rd)) {
        ip->outcome = eq;
        ip->value.kind = Value::REG;
        ip->value.r = m.rsEq;
    } else {
        return false;
    }
    ip->rd = m.rd;
    ip->flag = m.flag;
    ip->bits = m.bits;
    return !overlapsByte(m.rd, m.bits, m.flag);
}

// Whether the first and its successor form a pair; fills the values for both outcomes.
bool matchCondMove2(const nmiNode *first, const nmiNode *second, Value v[2], nmiReg *flag,
                    nmiReg *rd, uint32_t *bits) {
    InPlace b;
    if (!optimisable(first) || !optimisable(second) || !inPlace(second, &b)) {
        return false;
    }
    switch (first->type) {
    case NMI_MOVE_RC:
    case NMI_MOVE_RR: {
        const nmiOpsMove &m = first->u.move;
        if (!nmiRegSame(m.rd, b.rd) || m.bits != b.bits) {
            return false;
        }
        Value a;
        if (first->type == NMI_MOVE_RC) {
            a.kind = Value::CONST;
            a.c = m.c;
        } else {
            if (nmiRegSame(m.rs, m.rd)) {
                return false;
            }
            a.kind = Value::REG;
            a.r = m.rs;
        }
        v[0] = v[1] = a;
        break;
    }
    case NMI_MOVE_COND_RRR:
    case NMI_MOVE_COND_RRC: {
        InPlace a;
        if (!inPlace(first, &a) || !nmiRegSame(a.rd, b.rd) || a.bits != b.bits ||
            !nmiRegSame(a.flag, b.flag)) {
            return false;
        }
        v[0] = v[1] = Value();
        v[a.outcome] = a.value;
        break;
    }
    default:
        return false;
    }
    // The second reads its value after the first has written the destination.
    if (b.value.kind == Value::REG && overlaps(b.value.r, b.bits, b.rd, b.bits)) {
        return false;
    }
    v[b.outcome] = b.value;
    *flag = b.flag;
    *rd = b.rd;
    *bits = b.bits;
    if (v[0].kind == Value::KEEP || v[1].kind == Value::KEEP) {
        return false;
    }
    // Constants only in the forms up to 64 bits.
    return *bits <= 64 || (v[0].kind == Value::REG && v[1].kind == Value::REG);
}

// Replaces the pair by one conditional move; returns it.
nmiNode *combine(nmiNode *first, nmiNode *second) {
    Value v[2];
    nmiReg flag{}, rd{};
    uint32_t bits = 0;
    if (!matchCondMove2(first, second, v, &flag, &rd, &bits)) {
        return nullptr;
    }
    nmiNode *made;
    uint64_t pc = second->thisPC;
    if (v[0].kind == Value::CONST && v[1].kind == Value::CONST) {
        made = nmiAlloc_MOVE_COND_RCC(pc, second, bits, rd, v[1].c, v[0].c, flag, 1);
    } else if (v[0].kind == Value::REG && v[1].kind == Value::REG) {
        made = nmiAlloc_MOVE_COND_RRR(pc, second, bits, rd, 1, v[1].r, v[0].r, flag);
    } else {
        uint32_t regOutcome = v[1].kind == Value::REG ? 1 : 0;
        made = nmiAlloc_MOVE_COND_RRC(pc, second, bits, rd, v[regOutcome ^ 1].c, v[regOutcome].r,
                                      flag, (uint8_t)regOutcome);
    }
    if (!made) {
        return nullptr;
    }
    dropNode(first);
    dropNode(second);
    return made;
}

} // namespace

void optimizationPassCondMove(nmiNode *from) {
    nmiNode *n = from ? from : nmipass::cxt().firstNode;
    while (n && n->next) {
        if (nmiNode *made = combine(n, n->next)) {
            n = made;
        } else {
            n = n->next;
        }
    }
}
