// No-merge points: after an instruction that may invalidate its own block (a store, a call
// that may change the code, ...), the next instruction starts with a NOMERGE node. There the
// code generator keeps the code that writes back the registers dirty at that boundary, so that
// when the block is ejected while a processor is inside it, the partial block that finishes the
// instruction can leave through an ordinary jump to the next one. NOMERGE emits no code; it only
// makes every register live at the boundary, so the cost is the write-back code kept aside.
#include "nmi/block_request.h"
#include "nmi/nmi_passes.h"

using namespace nmipass;

void optimizationPassNoMergePoints(const amBlockRequest &request) {
    if (request.attrs & AM_REQ_BLOCKING) {
        return;
    }
    std::vector<nmiNode *> starts = instructionStarts();
    for (size_t i = 0; i + 1 < starts.size(); i++) {
        nmiNode *next = starts[i + 1];
        if (next->type == NMI_NOMERGE) {
            continue;
        }
        for (nmiNode *n = starts[i]; n != next; n = n->next) {
            if (mayInvalidateBlock(n)) {
                nmiAlloc_NOMERGE(next->thisPC, next);
                break;
            }
        }
    }
}
