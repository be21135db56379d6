// Nodes that emit no operation of their own: NOP, NOMERGE and the optimisation fence.
#include "i86/emitters.h"

#include "i86/i86_support.h"
#include "i86/reg_alloc.h"
#include "i86/statics.h"

#include "nmi/nmi_node.h"

void emit_NOP(nmiNode *) {}

void emit_NOMERGE(nmiNode *node) {
    I86_ASSERT(!node->prev || node->prev->thisPC != node->thisPC,
               "NOMERGE node not first at address");
}

namespace {

bool pendingAccess(const nmiNode *n) {
    switch (n ? n->type : NMI_NOP) {
    case NMI_LOAD_RRC: case NMI_STORE_RRC: case NMI_STORE_CRC:
        return n->u.mem.lsi.flags & NMI_LSF_PENDING;
    default:
        return false;
    }
}

// Whether the node before the fence is a store inside a memory window. Such a store takes the
// inline path or a stub that keeps every host register (a miss leaves the block), so that only
// the values of window memory it may have overwritten go stale.
bool afterPendingStore(const nmiNode *node) {
    const nmiNode *p = node->prev;
    if (!p || (p->type != NMI_STORE_RRC && p->type != NMI_STORE_CRC))
        return false;
    return pendingAccess(p);
}

// Whether the instruction after the node's starts at a no-merge point: a store there may eject its
// own block, and a partial block then finishes the instruction from the registers in memory.
bool beforeNoMerge(const nmiNode *node) {
    for (const nmiNode *n = node->next; n; n = n->next)
        if (n->thisPC != node->thisPC)
            return n->type == NMI_NOMERGE;
    return false;
}

// Whether the fence stands just before or just after an access inside a memory window, where
// temporaries and the window's own pointer may stay in host registers only: the access's inline
// path stores or saves them around the calls of its out-of-line path, its stub stores them or
// keeps every host register, and a miss that leaves the block leaves neither live. Not where the
// access may end its block inside its instruction.
bool pointersStayAtPendingAccess(const nmiNode *node, bool after) {
    const nmiNode *access = after ? node->prev : node->next;
    return i86Statics.pendingPointers && pendingAccess(access) && !beforeNoMerge(access);
}

} // namespace

void emit_OPTFENCE(nmiNode *node) {
    switch (node->u.fence.kind) {
    case 0:
        if (pointersStayAtPendingAccess(node, false))
            raWriteBackAllButPointers();
        else
            raWriteBackAll();
        break;
    case 1:
        raWriteBackAllNonTemp();
        break;
    case 2:
        if (i86Statics.pendingStoreRegisters && afterPendingStore(node))
            raFlushKeyed(!pointersStayAtPendingAccess(node, true));
        else
            raFlushAll();
        break;
    case 3:
        raFlushAll();
        I86_nop();
        break;
    default:
        I86_ABORT("unhandled case");
    }
}
