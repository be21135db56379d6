// In-place updates hoisted: an addition (or other plain operation) of a constant to a register
// moves up to just after the last earlier node that uses the register, across nodes whose
// register effects are fully known. Two updates of one register then stand side by side and the
// move-combining rules merge them (two pointer increments become one).
#include "nmi/nmi_opt.h"

using namespace nmiopt;

namespace {

bool carrySetUp(const nmiNode *n) {
    return n && (n->type == NMI_CLEAR_CARRY || n->type == NMI_GET_CARRY);
}

bool candidate(const nmiNode *n) {
    if (n->type != NMI_BINOP_RRC || !optimisable(n)) {
        return false;
    }
    const nmiOpsBinop &b = n->u.binop;
    return binopClass(b.op) == 1 && nmiRegIsReg(b.rd) && nmiRegSame(b.rd, b.rs1) &&
           !b.windowBase && b.bits <= 64 && !setFlagFollows(n) && !carrySetUp(n->prev);
}

} // namespace

namespace nmiopt {

// The node after which a node writing and reading `r` may stand: the nearest earlier node that
// uses the register or whose register effects are not fully known, past a carry set-up and its
// consumer and past the SET_FLAG run after it. Null: the head of the list.
nmiNode *getHoistKillReadPreNode(nmiNode *node, nmiReg r, uint32_t bits) {
    nmiNode *p = node->prev;
    while (p && nmiAttrs(p).killMeaningful && !touchesReg(p, r, bits, 3)) {
        p = p->prev;
    }
    if (carrySetUp(p) && p->next != node) {
        p = p->next;
    }
    while (p && p->next != node && p->next->type == NMI_SET_FLAG) {
        p = p->next;
    }
    return p;
}

} // namespace nmiopt

void optimizationPassHoistBinops() {
    nmiContext &c = nmipass::cxt();
    for (nmiNode *n = c.firstNode; n;) {
        nmiNode *next = n->next;
        if (candidate(n)) {
            nmiNode *point = getHoistKillReadPreNode(n, n->u.binop.rd, n->u.binop.bits);
            if (point && point != n->prev) {
                nmiRepositionNodeAfter(n, point);
            }
        }
        n = next;
    }
}
