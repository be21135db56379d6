// Jump threading: walking back from the end of the block, a label jump to the label directly
// after it goes; a B_LABEL over a J_LABEL becomes one inverted B_LABEL to the J_LABEL's target;
// a B_LABEL to a label whose next node branches again on the same flag is sent on to where that
// branch goes (the flag cannot have changed on the taken path). A branch sent to a label of
// another instruction gets a long label there, since only its own instruction can be emitted
// again with long jumps. Finally every label learns whether it is reached only by jumps
// (`startBasic`), which lets the register allocator start from the jumps' state there.
#include "nmi/nmi_opt.h"
#include "nmi/nmi_services.h"

using namespace nmiopt;

namespace nmiopt {
bool labelImmediatelyFollows(const nmiNode *jump, const nmiLabel *label);
void freeJumpLabelNode(nmiNode *jump);
} // namespace nmiopt

namespace {

// The label to use for a jump from `jump` to `label`: a long label directly before the label's
// node when the label lies in another instruction and is not long already.
nmiLabel *getLongLabel(nmiNode *jump, nmiLabel *label) {
    nmiNode *ln = nmiLabelToNode(label);
    if (ln->thisPC == jump->thisPC || (label->flags & NMI_LF_LONG)) {
        return label;
    }
    nmiLabel *longLabel = nmiNewLongLabel(0);
    longLabel->flags |= label->flags & NMI_LF_CONFLICT;
    nmiResolveLabel(ln->thisPC, ln, longLabel);
    return longLabel;
}

// Points a label jump at another label.
void retarget(nmiNode *jump, nmiLabel *to) {
    to = getLongLabel(jump, to);
    nmiLabel *from = jump->u.labelJump.label;
    if (from->refCount) {
        from->refCount--;
    }
    jump->u.labelJump.label = to;
    to->refCount++;
}

bool writesFlag(nmiNode *from, nmiNode *to, nmiReg flag) {
    for (nmiNode *n = from; n; n = n->next) {
        if (n == to) {
            return false;
        }
        if (n != from && nmiAttrs(n).kill(n, flag.offset, flag.info, 1)) {
            return true;
        }
    }
    return true; // the label lies before the branch

}

// Rewrites one label jump; returns the node from which the backward walk continues (the jump
// itself when it must be examined again).
nmiNode *thread(nmiNode *jump) {
    nmiLabel *label = nmiGetTargetLabel(jump);
    nmiNode *prev = jump->prev;
    if (!label || label->addICount) {
        return prev;
    }
    if (jump->type != NMI_DJNZ_B_LABEL && labelImmediatelyFollows(jump, label)) {
        freeJumpLabelNode(jump);
        return prev;
    }
    if (jump->type != NMI_B_LABEL) {
        return prev;
    }
    nmiOpsLabelJump &q = jump->u.labelJump;
    nmiNode *next = jump->next;
    if (next && next->type == NMI_J_LABEL && labelImmediatelyFollows(next, label) &&
        !next->u.labelJump.label->addICount) {
        q.select ^= 1;
        retarget(jump, next->u.labelJump.label);
        freeJumpLabelNode(next);
        return jump;
    }
    nmiNode *ln = nmiLabelToNode(label);
    nmiNode *a = ln->next;
    if (!a || a->type != NMI_B_LABEL || !nmiRegSame(a->u.labelJump.rs1, q.rs1) ||
        a->u.labelJump.label->addICount || a == jump) {
        return prev;
    }
    nmiLabel *m = a->u.labelJump.label;
    bool sameSelect = a->u.labelJump.select == q.select;
    bool only = !(label->flags & NMI_LF_BACKWARD) && label->refCount == 1 &&
                !writesFlag(jump, ln, q.rs1) && optimisable(a);
    if (only && sameSelect) {
        retarget(jump, m);
        freeJumpLabelNode(a);
    } else if (only) {
        nmiLabel *to = m;
        nmiAlloc_J_LABEL(a->thisPC, ln, to);
        freeJumpLabelNode(a);
    } else if (sameSelect) {
        retarget(jump, m);
    }
    return prev;
}

} // namespace

void optimizationPassStripJumpLabel() {
    nmiContext &c = nmipass::cxt();
    for (nmiNode *n = c.lastNode; n;) {
        n = thread(n);
    }
    for (nmiNode *n = c.firstNode; n;) {
        nmiNode *next = n->next;
        if (n->type == NMI_LABEL) {
            if (!n->u.label.refCount) {
                nmiFreeNodeNoOptOk(n);
            } else if (n->prev && nmiAttrs(n->prev).noFallThrough) {
                n->u.label.flags |= NMI_LF_START_BASIC;
            } else {
                n->u.label.flags &= (uint8_t)~NMI_LF_START_BASIC;
            }
        }
        n = next;
    }
}
