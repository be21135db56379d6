// No-merge points: after an instruction that may invalidate its own block (a store that may hit
// the block's code, a call that may change the mapping), the next instruction starts with a
// NOMERGE node. There the code generator records which registers are dirty, so that a block cut
// short at that instruction can be completed by a write-back fragment instead of losing them.
#include "nmi/nmi_opt.h"

void optimizationPassNoMerge() {
    bool invalidates = false;
    for (nmiNode *n = nmipass::cxt().firstNode; n; n = n->next) {
        if (n->prev && n->prev->thisPC != n->thisPC) {
            if (invalidates && n->type != NMI_NOMERGE) {
                nmiAlloc_NOMERGE(n->thisPC, n);
            }
            invalidates = false;
        }
        invalidates = invalidates || mayInvalidateBlock(n);
    }
}
