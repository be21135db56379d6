// Spin loops: a block that jumps back to its own start and does nothing but compare and test
// (no node may change state that the next pass could read differently) waits for something
// outside the processor. Its jump records the block's instruction count, so that the code
// generator can let the whole remaining slice pass at once instead of spinning through it.
#include "nmi/nmi_opt.h"

namespace {

bool okInSpin(const nmiNode *n) {
    // The table leaves BINOP_RRC out: only the in-place forms below qualify.
    if (n->type != NMI_BINOP_RRC) {
        return nmiAttrs(n).okInSpinLoop;
    }
    const nmiOpsBinop &b = n->u.binop;
    if (!nmiRegSame(b.rd, b.rs1)) {
        return false;
    }
    switch (b.op) {
    case NMI_CMP: case NMI_OR: case NMI_AND: case NMI_ORN: case NMI_ANDN:
    case NMI_IMIN: case NMI_MIN: case NMI_IMAX: case NMI_MAX:
        return true;
    case NMI_ADD: case NMI_SUB: case NMI_ADDSQ: case NMI_SUBSQ: case NMI_ADDUQ: case NMI_SUBUQ:
    case NMI_ROL: case NMI_ROR: case NMI_RCL: case NMI_RCR: case NMI_SHL: case NMI_SHR:
    case NMI_SAR: case NMI_SHLSQ: case NMI_SHLUQ: case NMI_SHRR: case NMI_SARR:
        return b.c2 == 0;
    default:
        return false;
    }
}

} // namespace

void optimizationPassSpinLoop(nmiBlockDesc *desc) {
    nmiContext &c = nmipass::cxt();
    nmiNode *last = nmiopt::lastBeforeFences();
    if (!last || !c.firstNode) {
        return;
    }
    nmiNode *jump = last;
    if (last->type == NMI_J_POST_DS || last->type == NMI_B_POST_DS) {
        nmiType pre = last->type == NMI_J_POST_DS ? NMI_J_PRE_DS : NMI_B_PRE_DS;
        for (jump = last->prev; jump && jump->type != pre; jump = jump->prev) {
        }
        if (!jump) {
            return;
        }
    } else if (last->type != NMI_J && last->type != NMI_B) {
        return;
    }
    if (jump->u.jump.target != c.firstNode->thisPC + nmipass::linkDelta(jump)) {
        return;
    }
    for (nmiNode *n = c.firstNode; n != last; n = n->next) {
        if (n != jump && !okInSpin(n)) {
            return;
        }
    }
    last->u.jump.link.spinICount = desc->icount;
}
