// Operation into move: an operation whose result is only copied elsewhere by the move directly
// after it (the result dead after the copy) writes the copy's destination itself. Safe because
// nothing reads the original destination any more and nothing runs between the two nodes.
#include "nmi/nmi_opt.h"

using namespace nmiopt;

namespace {

// The destination and width of the operations this applies to.
bool destination(nmiNode *n, nmiReg **rd, uint32_t *bits) {
    switch (n->type) {
    case NMI_UNOP_RR:
    case NMI_UNOP_RC:
        *rd = &n->u.unop.rd;
        *bits = n->u.unop.bits;
        return true;
    case NMI_BINOP_RRR:
    case NMI_BINOP_RRC:
    case NMI_BINOP_RCR:
    case NMI_BINOP_RCC:
        *rd = &n->u.binop.rd;
        *bits = n->u.binop.bits;
        return true;
    case NMI_MOVE_FP_RR:
    case NMI_FUNOP_RR:
    case NMI_FBINOP_RRR:
    case NMI_FTERNOP_RRRR:
        // The result has the operation's type (a conversion: its destination type) per element.
        *rd = &n->u.fp.rd;
        *bits = nmiFTypeBits(n->u.fp.type) * n->u.fp.cfg.count;
        return true;
    default:
        return false;
    }
}

void renameSources(nmiNode *n, nmiReg to) {
    auto update = [&](nmiReg &r) {
        if (nmiRegSame(r, to)) {
            takeClass(r, to);
        }
    };
    switch (n->type) {
    case NMI_UNOP_RR:
        update(n->u.unop.rs);
        break;
    case NMI_UNOP_RC:
        break;
    case NMI_MOVE_FP_RR:
    case NMI_FUNOP_RR:
    case NMI_FBINOP_RRR:
    case NMI_FTERNOP_RRRR:
        update(n->u.fp.rs1);
        update(n->u.fp.rs2);
        update(n->u.fp.rs3);
        break;
    default:
        update(n->u.binop.rs1);
        update(n->u.binop.rs2);
        break;
    }
}

} // namespace

void optimizationPassCombineOpMov() {
    for (nmiNode *n = nmipass::cxt().firstNode; n; n = n->next) {
        nmiReg *rd = nullptr;
        uint32_t bits = 0;
        nmiNode *move = n->next;
        if (!move || move->type != NMI_MOVE_RR || !optimisable(move) || !destination(n, &rd, &bits)) {
            continue;
        }
        const nmiOpsMove m = move->u.move;
        if (m.bits != bits || !nmiRegSame(m.rs, *rd) || !isDead(m.rs) || !nmiRegIsReg(m.rd)) {
            continue;
        }
        *rd = m.rd;
        renameSources(n, m.rd);
        dropNode(move);
    }
}
