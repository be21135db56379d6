// Nodes that emit no operation of their own: NOP, NOMERGE and the optimisation fence.
#include "i86/emitters.h"

#include "i86/i86_support.h"
#include "i86/reg_alloc.h"

#include "nmi/nmi_node.h"

void emit_NOP(nmiNode *) {}

void emit_NOMERGE(nmiNode *node) {
    I86_ASSERT(!node->prev || node->prev->thisPC != node->thisPC,
               "NOMERGE node not first at address");
}

void emit_OPTFENCE(nmiNode *node) {
    switch (node->u.fence.kind) {
    case 0:
        raWriteBackAll();
        break;
    case 1:
        raWriteBackAllNonTemp();
        break;
    case 2:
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
