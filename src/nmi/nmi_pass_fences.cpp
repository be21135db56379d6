// Fences that keep the optimisation passes away from precise points: FP operations that may
// deliver an exception, which needs the registers as the instruction found them, and divisions,
// which may trap on the host: everything is written back before them, and nothing computed by the rest of the
// instruction moves across its exits.
#include "nmi/nmi_passes.h"

using namespace nmipass;

namespace {

constexpr uint32_t FENCE_WRITEBACK = 0;
constexpr uint32_t FENCE_INVALIDATE = 2;
constexpr uint32_t FENCE_INVALIDATE_TARGET = 3;

bool isDivision(const nmiNode *n) {
    switch (n->type) {
    case NMI_BINOP_RRR:
    case NMI_BINOP_RRC:
    case NMI_BINOP_RCR:
    case NMI_BINOP_RCC: {
        uint32_t op = n->u.binop.op;
        return op == NMI_IDIV || op == NMI_DIV || op == NMI_IREM || op == NMI_REM;
    }
    case NMI_DIVOP_RRR:
        return true;
    default:
        return false;
    }
}

// Returns the last node of the stretch, after which the walk goes on.
nmiNode *fenceDivision(nmiNode *division) {
    uint64_t pc = division->thisPC;
    nmiAlloc_OPTFENCE(pc, division, FENCE_WRITEBACK);
    nmiNode *after = division->next;
    while (after && after->type == NMI_SET_FLAG) {
        after = after->next;
    }
    nmiNode *last = after ? after->prev : cxt().lastNode;
    nmiAlloc_OPTFENCE(last->thisPC, after, FENCE_INVALIDATE_TARGET);

    for (nmiNode *n = division;; n = n->next) {
        nmiNode *next = n->next;
        bool endsInstruction = !next || next->thisPC != pc;
        if (nmiAttrs(n).exitKind != NMI_EXIT_NONE) {
            nmiAlloc_OPTFENCE(pc, n, FENCE_INVALIDATE);
        } else if (endsInstruction && next) {
            return nmiAlloc_OPTFENCE(pc, next, FENCE_INVALIDATE);
        }
        if (endsInstruction) {
            return n;
        }
    }
}

} // namespace

void mandatoryPassFences() {
    for (nmiNode *n = cxt().firstNode; n; n = n->next) {
        if (fpConfig(n) && n->type != NMI_FEND && fpMayTrap(n)) {
            nmiAlloc_OPTFENCE(n->thisPC, n, FENCE_INVALIDATE);
        }
        if (isDivision(n)) {
            n = fenceDivision(n);
        }
    }
}
