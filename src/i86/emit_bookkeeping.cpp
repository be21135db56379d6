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

// Whether the node before the fence is a store inside a memory window. Such a store takes the
// inline path or a stub that keeps every host register (a miss leaves the block), so that only
// the values of window memory it may have overwritten go stale.
bool afterPendingStore(const nmiNode *node) {
    const nmiNode *p = node->prev;
    if (!p || (p->type != NMI_STORE_RRC && p->type != NMI_STORE_CRC))
        return false;
    return p->u.mem.lsi.flags & NMI_LSF_PENDING;
}

} // namespace

void emit_OPTFENCE(nmiNode *node) {
    switch (node->u.fence.kind) {
    case 0:
        raWriteBackAll();
        break;
    case 1:
        raWriteBackAllNonTemp();
        break;
    case 2:
        if (i86Statics.pendingStoreRegisters && afterPendingStore(node))
            raFlushKeyed();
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
