// Carry set-up before shifts: a CLEAR_CARRY or GET_CARRY directly before a shift or rotate of
// the plain kind (which ignores the incoming carry) does nothing useful and is dropped. It is
// kept where the carry it sets may survive to a SET_FLAG reading it: a shift by a constant 0
// leaves the carry unchanged, and a shift by a register count may be by 0.
#include "nmi/nmi_opt.h"

using namespace nmiopt;

namespace {

bool setupNeeded(const nmiNode *op) {
    const nmiOpsBinop &b = op->u.binop;
    switch (op->type) {
    case NMI_BINOP_RRC:
        return (b.c2 & (b.bits == 64 ? 63 : 31)) == 0 && carryFlagFollows(op);
    case NMI_BINOP_RCC:
        return (b.c2 & (b.bits == 64 ? 63 : 31)) == 0 && carryFlagFollows(op);
    case NMI_BINOP_RRR:
        return carryFlagFollows(op);
    default:
        return true;
    }
}

} // namespace

void optimizationPassKillShiftRotateFlags() {
    for (nmiNode *n = nmipass::cxt().firstNode; n;) {
        nmiNode *next = n->next;
        bool setup = n->type == NMI_CLEAR_CARRY || n->type == NMI_GET_CARRY;
        if (setup && next && optimisable(n) &&
            (next->type == NMI_BINOP_RRC || next->type == NMI_BINOP_RCC ||
             next->type == NMI_BINOP_RRR) &&
            binopClass(next->u.binop.op) == 2 && !setupNeeded(next)) {
            dropNode(n);
        }
        n = next;
    }
}
