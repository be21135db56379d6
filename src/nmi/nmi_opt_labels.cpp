// Label clean-up: walking back from the end of the block, a label nothing jumps to goes, a jump
// to a label that directly follows it goes, and a label that a later jump targets gets its
// backward mark. The host register allocator relies on that mark: at a backward label it must
// not take the state of the code falling into the label for the state on the loop edge, which
// has not been emitted yet. Jumps that do work besides jumping (DJNZ decrements its counter) are
// kept.
#include "nmi/nmi_opt.h"
#include "nmi/nmi_services.h"

using namespace nmiopt;

namespace nmiopt {

// The label comes directly after the jump, possibly across other labels without a count.
bool labelImmediatelyFollows(const nmiNode *jump, const nmiLabel *label) {
    for (const nmiNode *n = jump->next; n && n->type == NMI_LABEL; n = n->next) {
        if (&n->u.label == label) {
            return true;
        }
        if (n->u.label.addICount) {
            return false;
        }
    }
    return false;
}

// Frees a label jump and, with its last reference, its label.
void freeJumpLabelNode(nmiNode *jump) {
    nmiLabel *label = nmiGetTargetLabel(jump);
    nmipass::freeNode(jump, true);
    if (label && !label->refCount) {
        nmiNode *ln = nmiLabelToNode(label);
        if (ln->u.label.djnz == jump) {
            ln->u.label.djnz = nullptr;
        }
        nmiFreeNodeNoOptOk(ln);
    }
}

} // namespace nmiopt

void optimizationPassLabels() {
    nmiContext &c = nmipass::cxt();
    for (nmiNode *n = c.firstNode; n; n = n->next) {
        if (n->type != NMI_BLOCKMASK) {
            n->flags &= (uint8_t)~NMI_NF_MARK;
        }
    }
    for (nmiNode *n = c.lastNode; n;) {
        nmiNode *prev = n->prev;
        n->flags |= NMI_NF_MARK;
        if (n->type == NMI_LABEL) {
            if (!n->u.label.refCount) {
                nmiFreeNodeNoOptOk(n);
            }
        } else if (nmiLabel *label = nmiGetTargetLabel(n)) {
            nmiNode *target = nmiLabelToNode(label);
            if (!label->addICount && n->type != NMI_DJNZ_B_LABEL &&
                labelImmediatelyFollows(n, label)) {
                freeJumpLabelNode(n);
            } else if (!(target->flags & NMI_NF_MARK)) {
                label->flags |= NMI_LF_BACKWARD;
            }
        }
        n = prev;
    }
}
