// Guarded divisions become one node. A model that gives a division defined results where the
// host division would trap (a zero divisor: quotient all ones, remainder the dividend; the most
// negative dividend over -1: quotient the dividend, remainder zero) morphs it as tests of the
// operands jumping to labels that set those results, the division, and a join label. The labels
// split the instruction: its operands and result go through memory at each of them. When the
// nodes have exactly that shape they become the division alone, marked as giving those results
// itself; the code generator then tests the divisor in line and moves the rare results out of
// the way. The marked node gives the same value for every operand, so nothing else changes.
#include "nmi/nmi_opt.h"
#include "nmi/nmi_passes.h"

#include <vector>

using namespace nmiopt;
using namespace nmipass;

namespace {

bool isLabel(const nmiNode *n, const nmiLabel *label, uint32_t refs) {
    return n && label && n->type == NMI_LABEL && &n->u.label == label &&
           n->u.label.refCount == refs;
}

bool jumpsTo(const nmiNode *n, const nmiLabel *label) {
    return n && n->type == NMI_J_LABEL && n->u.labelJump.label == label;
}

// The label of a jump that compares `r` at `bits` with `c` and jumps on `cond`, or null.
const nmiLabel *compareJump(const nmiNode *n, nmiReg r, uint32_t bits, uint64_t c, uint8_t cond) {
    if (!n || n->type != NMI_COMPARE_RC_B_LABEL) {
        return nullptr;
    }
    const nmiOpsLabelJump &j = n->u.labelJump;
    bool match = j.bits == bits && j.cond == cond && nmiRegSame(j.rs1, r) &&
                 maskBits((uint64_t)j.c, bits) == maskBits(c, bits);
    return match ? j.label : nullptr;
}

// Whether n sets the division's destination to its dividend.
bool setsDividend(const nmiNode *n, const nmiOpsBinop &d) {
    return n && n->type == NMI_MOVE_RR && n->u.move.bits == d.bits &&
           nmiRegSame(n->u.move.rd, d.rd) && nmiRegSame(n->u.move.rs, d.rs1);
}

// Whether n sets the division's destination to the constant c.
bool setsConstant(const nmiNode *n, const nmiOpsBinop &d, uint64_t c) {
    return n && n->type == NMI_MOVE_RC && n->u.move.bits == d.bits &&
           nmiRegSame(n->u.move.rd, d.rd) &&
           maskBits((uint64_t)n->u.move.c, d.bits) == maskBits(c, d.bits);
}

// The nodes of one guarded division, first to last, or an empty list when d is not one.
std::vector<nmiNode *> guardedShape(nmiNode *d) {
    const nmiOpsBinop &b = d->u.binop;
    uint32_t bits = b.bits;
    bool isSigned = b.op == NMI_IDIV || b.op == NMI_IREM;
    bool isRem = b.op == NMI_IREM || b.op == NMI_REM;
    uint64_t min = 1ull << (bits - 1);
    // Forwards: jump to the join, the zero divisor's result, (signed) jump to the join, the
    // overflow's label and result, then the join.
    nmiNode *toJoin = d->next;
    if (!toJoin || toJoin->type != NMI_J_LABEL) {
        return {};
    }
    const nmiLabel *join = toJoin->u.labelJump.label;
    nmiNode *zeroLabel = toJoin->next;
    nmiNode *zeroResult = zeroLabel ? zeroLabel->next : nullptr;
    bool zeroOk = isRem ? setsDividend(zeroResult, b) : setsConstant(zeroResult, b, ~0ull);
    if (!zeroLabel || zeroLabel->type != NMI_LABEL || !zeroOk) {
        return {};
    }
    std::vector<nmiNode *> nodes;
    nmiNode *after = zeroResult->next;
    const nmiLabel *overflowTarget = nullptr;
    if (isSigned) {
        nmiNode *overflowLabel = after && jumpsTo(after, join) ? after->next : nullptr;
        nmiNode *overflowResult = overflowLabel ? overflowLabel->next : nullptr;
        if (!overflowLabel || overflowLabel->type != NMI_LABEL ||
            !setsConstant(overflowResult, b, isRem ? 0 : min)) {
            return {};
        }
        overflowTarget = &overflowLabel->u.label;
        nodes = {after, overflowLabel, overflowResult};
        after = overflowResult->next;
    }
    if (!isLabel(after, join, isSigned ? 2 : 1)) {
        return {};
    }
    // Backwards: the zero test, and for a signed division the test of the divisor against -1
    // that skips the test of the dividend, and the label where the ordinary division starts.
    std::vector<nmiNode *> before;
    nmiNode *p = d->prev;
    if (isSigned) {
        nmiNode *ordinary = p;
        nmiNode *dividend = ordinary ? ordinary->prev : nullptr;
        nmiNode *minusOne = dividend ? dividend->prev : nullptr;
        const nmiLabel *skip = compareJump(minusOne, b.rs2, bits, ~0ull, NMI_COND_NZ);
        if (!isLabel(ordinary, skip, 1) ||
            compareJump(dividend, b.rs1, bits, min, NMI_COND_Z) != overflowTarget ||
            !isLabel(nodes[1], overflowTarget, 1)) {
            return {};
        }
        before = {minusOne, dividend, ordinary};
        p = minusOne->prev;
    }
    if (!isLabel(zeroLabel, compareJump(p, b.rs2, bits, 0, NMI_COND_Z), 1)) {
        return {};
    }
    std::vector<nmiNode *> all{p};
    all.insert(all.end(), before.begin(), before.end());
    all.push_back(d);
    all.push_back(toJoin);
    all.push_back(zeroLabel);
    all.push_back(zeroResult);
    all.insert(all.end(), nodes.begin(), nodes.end());
    all.push_back(after);
    for (nmiNode *n : all) {
        if (n->thisPC != d->thisPC || !optimisable(n)) {
            return {};
        }
    }
    return all;
}

bool candidate(const nmiNode *n) {
    if (n->type != NMI_BINOP_RRR || !optimisable(n) || setFlagFollows(n)) {
        return false;
    }
    const nmiOpsBinop &b = n->u.binop;
    bool division = b.op == NMI_IDIV || b.op == NMI_DIV || b.op == NMI_IREM || b.op == NMI_REM;
    // The shape the guards give: the result in a register of its own, read after the join.
    return division && (b.bits == 32 || b.bits == 64) && !b.definedResults &&
           !regsOverlap(b.rd, b.bits, b.rs2, b.bits) && !regsOverlap(b.rd, b.bits, b.rs1, b.bits);
}

} // namespace

void optimizationPassFuseGuardedDivisions() {
    if (nmiState.noFusedDivisions) {
        return;
    }
    for (nmiNode *n = cxt().firstNode; n; n = n->next) {
        if (!candidate(n)) {
            continue;
        }
        std::vector<nmiNode *> shape = guardedShape(n);
        if (shape.empty()) {
            continue;
        }
        // Jumps before the labels they target.
        std::vector<nmiNode *> labels;
        for (nmiNode *m : shape) {
            if (m->type == NMI_LABEL) {
                labels.push_back(m);
            } else if (m != n) {
                dropNode(m);
            }
        }
        for (nmiNode *m : labels) {
            dropNode(m);
        }
        n->u.binop.definedResults = 1;
    }
}
