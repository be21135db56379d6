// Divisions that cannot trap lose their fences. A division is fenced because the host division
// may trap (a zero divisor, or the most negative dividend over -1): everything goes to memory
// before it and is read back after it, which puts the quotient and every register the
// instruction touches through memory. Where the block itself has just sent those operands
// elsewhere (a zero test of the divisor jumping away, and for a signed division a test of the
// divisor against -1 and of the dividend against the most negative value), or the divisor is a
// constant that cannot trap, the host division never traps, so nothing needs the registers in
// memory and its fences go. Fences the instruction needs for other reasons (FP operations)
// keep the whole instruction as it is.
#include "nmi/nmi_opt.h"
#include "nmi/nmi_passes.h"

using namespace nmiopt;
using namespace nmipass;

namespace {

constexpr uint32_t FENCE_WRITEBACK = 0;
constexpr uint32_t FENCE_INVALIDATE = 2;
constexpr uint32_t FENCE_INVALIDATE_TARGET = 3;

bool isFence(const nmiNode *n, uint32_t kind) {
    return n && n->type == NMI_OPTFENCE && n->u.fence.kind == kind;
}

bool isDivisionBinop(const nmiNode *n) {
    if (n->type != NMI_BINOP_RRR && n->type != NMI_BINOP_RRC && n->type != NMI_BINOP_RCR) {
        return false;
    }
    uint32_t op = n->u.binop.op;
    return op == NMI_IDIV || op == NMI_DIV || op == NMI_IREM || op == NMI_REM;
}

bool isSignedDivision(const nmiNode *n) {
    return n->u.binop.op == NMI_IDIV || n->u.binop.op == NMI_IREM;
}

// A label jump that compares `r` at `bits` with `c` and jumps on `cond`.
bool compareJump(const nmiNode *n, nmiReg r, uint32_t bits, uint64_t c, uint8_t cond) {
    if (!n || n->type != NMI_COMPARE_RC_B_LABEL) {
        return false;
    }
    const nmiOpsLabelJump &j = n->u.labelJump;
    return j.bits == bits && j.cond == cond && nmiRegSame(j.rs1, r) &&
           maskBits((uint64_t)j.c, bits) == maskBits(c, bits);
}

// Whether the nodes just before the division (its writeback fence apart) leave it only with a
// divisor that cannot trap.
bool guarded(const nmiNode *d) {
    const nmiOpsBinop &b = d->u.binop;
    uint32_t bits = b.bits;
    if (bits != 8 && bits != 16 && bits != 32 && bits != 64) {
        return false;
    }
    uint64_t minValue = 1ull << (bits - 1);
    if (d->type == NMI_BINOP_RRC) {
        uint64_t c = maskBits((uint64_t)b.c2, bits);
        return c && (!isSignedDivision(d) || c != maskBits(~0ull, bits));
    }
    const nmiNode *p = d->prev;
    if (!isFence(p, FENCE_WRITEBACK)) {
        return false;
    }
    p = p->prev;
    if (!isSignedDivision(d)) {
        return compareJump(p, b.rs2, bits, 0, NMI_COND_Z);
    }
    // The signed form: zero divisor away; divisor -1 with the most negative dividend away,
    // every other divisor -1 excluded by the jump to the label that opens the division.
    if (!p || p->type != NMI_LABEL || p->u.label.refCount != 1 || d->type != NMI_BINOP_RRR) {
        return false;
    }
    const nmiLabel *ordinary = &p->u.label;
    const nmiNode *dividend = p->prev;
    const nmiNode *minusOne = dividend ? dividend->prev : nullptr;
    const nmiNode *zero = minusOne ? minusOne->prev : nullptr;
    return compareJump(dividend, b.rs1, bits, minValue, NMI_COND_Z) &&
           compareJump(minusOne, b.rs2, bits, ~0ull, NMI_COND_NZ) &&
           minusOne->u.labelJump.label == ordinary && compareJump(zero, b.rs2, bits, 0, NMI_COND_Z);
}

// Whether the instruction holds a node that keeps its own fences (FP) or a second division.
bool fencedOtherwise(nmiNode *d) {
    uint64_t pc = d->thisPC;
    nmiNode *first = d;
    while (first->prev && first->prev->thisPC == pc) {
        first = first->prev;
    }
    for (nmiNode *n = first; n && n->thisPC == pc; n = n->next) {
        if (fpConfig(n) || n->type == NMI_DIVOP_RRR || (n != d && isDivisionBinop(n))) {
            return true;
        }
    }
    return false;
}

// Drops the fences the fence pass put around the division: the writeback before it, the
// invalidation of its target after it, and the invalidations to the end of its instruction.
void unfence(nmiNode *d) {
    if (isFence(d->prev, FENCE_WRITEBACK)) {
        dropNode(d->prev);
    }
    nmiNode *after = d->next;
    while (after && after->type == NMI_SET_FLAG) {
        after = after->next;
    }
    if (isFence(after, FENCE_INVALIDATE_TARGET)) {
        dropNode(after);
    }
    uint64_t pc = d->thisPC;
    for (nmiNode *n = d->next; n && n->thisPC == pc;) {
        nmiNode *next = n->next;
        if (isFence(n, FENCE_INVALIDATE)) {
            dropNode(n);
        }
        n = next;
    }
}

} // namespace

void optimizationPassUnfenceSafeDivisions() {
    if (nmiState.noSafeDivisions) {
        return;
    }
    for (nmiNode *n = cxt().firstNode; n; n = n->next) {
        if (isDivisionBinop(n) && optimisable(n) && guarded(n) && !fencedOtherwise(n)) {
            unfence(n);
        }
    }
}
