// Delay-slot targets: an instruction in a delay slot that asks where the pending jump goes (or
// where execution continues after the slot) gets that address loaded into its register, from
// the jump before the slot when it is in the block, else from the saved target of the core.
#include "common/message.h"
#include "nmi/block_request.h"
#include "nmi/nmi_ext.h"
#include "nmi/nmi_passes.h"

using namespace nmipass;

namespace {

struct Loader {
    nmiNode *before;
    nmiReg rd;
    uint32_t bits;

    uint64_t pc() const { return before->thisPC; }

    // A constant simulated address: relative to the instruction in a position-independent block.
    void direct(uint64_t target) {
        if (positionIndependent()) {
            nmiAlloc_MOVE_RPC(pc(), before, rd, bits);
            nmiAlloc_BINOP_RRC(pc(), before, NMI_ADD, rd, (int64_t)(target - pc()), rd, bits);
        } else {
            nmiAlloc_MOVE_RC(pc(), before, rd, (int64_t)(target + linkDelta(before)), bits);
        }
    }
    void saved() { nmiAlloc_MOVE_RR(pc(), before, rd, coreReg(NMI_CORE_DS_TARGET), bits); }
    // Skips the loads made by `then` when the taken flag equals `select`.
    template <class Fn> void unlessFlag(uint8_t select, Fn then) {
        nmiLabel *over = nmiNewLabel(0);
        nmiAlloc_B_LABEL(pc(), before, coreReg(NMI_CORE_BRANCH_TAKEN), select, over);
        then();
        nmiResolveLabel(pc(), before, over);
    }
};

// The jump whose delay slot holds the node: the nearest pre-delay-slot jump before it.
nmiNode *preJumpFrom(nmiNode *node) {
    for (nmiNode *n = node; n; n = n->prev) {
        if (nmiAttrs(n).isPreDS) {
            return n;
        }
    }
    return nullptr;
}

void replace(const amBlockRequest &r, nmiNode *target) {
    uint32_t kind = target->u.dsTarget.kind;
    Loader load{target, target->u.dsTarget.rd, pcBits()};
    uint64_t fallThrough = blockAfter(r);
    if (startsInDelaySlot(r)) {
        if (kind == 0) {
            load.saved();
        } else {
            load.direct(fallThrough);
            load.unlessFlag(0, [&] { load.saved(); });
        }
        return;
    }
    nmiNode *pre = preJumpFrom(target->prev);
    const nmiOpsJump *j = pre ? &pre->u.jump : nullptr;
    switch (pre ? pre->type : NMI_LAST) {
    case NMI_J_PRE_DS:
        load.direct(j->target);
        return;
    case NMI_JR_PRE_DS:
        load.saved();
        return;
    case NMI_B_PRE_DS:
        load.direct(j->target);
        if (kind != 0) {
            load.unlessFlag(j->select, [&] { load.direct(fallThrough); });
        }
        return;
    case NMI_BR_PRE_DS:
        if (kind == 0) {
            load.saved();
        } else {
            load.direct(fallThrough);
            load.unlessFlag((uint8_t)!j->select, [&] { load.saved(); });
        }
        return;
    default:
        ZLK_ABORT("Unexpected case in %s", "mandatoryPassReplaceDSTarget");
    }
}

} // namespace

void mandatoryPassReplaceDSTarget(nmiBlockDesc *desc) {
    for (nmiNode *n = cxt().firstNode; n;) {
        nmiNode *next = n->next;
        if (n->type == NMI_DS_TARGET) {
            replace(*desc->request, n);
            nmiFreeNode(n);
        }
        n = next;
    }
}
