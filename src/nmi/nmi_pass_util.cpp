// Helpers shared by the passes.
#include <algorithm>

#include "nmi/block_request.h"
#include "nmi/nmi_ext.h"
#include "nmi/nmi_passes.h"
#include "nmi/nmi_services.h"

namespace nmipass {

// The result is a snapshot: nodes inserted later are missing from it, and an entry dangles once
// its node is freed. An empty node list gives an empty vector.
std::vector<nmiNode *> instructionStarts() {
    std::vector<nmiNode *> starts;
    for (nmiNode *n = cxt().firstNode; n; n = nmiAfterNode(n)) {
        starts.push_back(n);
    }
    return starts;
}

uint64_t blockAfter(const amBlockRequest &r) { return r.start + r.simSize + r.slotBytes; }

uint64_t instructionEnd(const amBlockRequest &r, const nmiNode *first, const nmiNode *following) {
    const nmiContext &c = cxt();
    if (c.rangeCount <= 1) {
        return following ? following->thisPC : blockAfter(r);
    }
    uint64_t pc = first->thisPC;
    for (uint32_t i = 0; i < c.rangeCount; i++) {
        // Ranges are half-open. With a range 0x100 to 0x110, an instruction at 0x10c and the
        // following one at 0x200, the end is 0x110, because 0x200 lies past the range. A following
        // address at or below pc, as after a backward jump, also gives the range end.
        if (pc >= c.rangeLow[i] && pc < c.rangeEnd[i]) {
            uint64_t end = c.rangeEnd[i];
            return following && following->thisPC > pc && following->thisPC < end
                       ? following->thisPC
                       : end;
        }
    }
    return following ? following->thisPC : blockAfter(r);
}

void setBlockExtent(amBlockRequest &r) {
    nmiContext &c = cxt();
    if (c.rangeCount <= 1) {
        return;
    }
    // Starting high one past the start keeps simSize at 1 or more, even when the ranges are empty
    // or lie below the start.
    uint64_t low = r.start, high = r.start + 1;
    for (uint32_t i = 0; i < c.rangeCount; i++) {
        if (c.rangeEnd[i] > c.rangeLow[i]) {
            low = std::min(low, c.rangeLow[i]);
            high = std::max(high, c.rangeEnd[i]);
        }
    }
    // For a start of 0x1000 and ranges 0xff0-0xff8 and 0x1000-0x1010, below is 0x10 and simSize is
    // 0x10: the size counts from the start and leaves out the bytes below it.
    r.below = (uint32_t)(r.start - low);
    r.simSize = (uint32_t)(high - r.start);
    c.endPC = high;
}

int64_t linkDelta(const nmiNode *node) { return node->linkInfo ? node->linkInfo->delta : 0; }

bool positionIndependent() {
    const nmiNode *first = cxt().firstNode;
    return first && first->linkInfo && (first->linkInfo->flags & 1);
}

bool startsInDelaySlot(const amBlockRequest &r) { return r.slotDelta != 0; }

nmiReg coreReg(uint32_t which) {
    return nmiRegMake(nmiExtGetCoreRegOffset((nmiCoreReg)which));
}

uint32_t pcBits() { return nmiGetIBusBitsVA() <= 32 ? 32 : 64; }

// The pointer leads into the node itself, so a write through it changes the node.
nmiFPConfig *fpConfig(nmiNode *node) {
    if (nmiIsFPOperation(node)) {
        return &node->u.fp.cfg;
    }
    return node->type == NMI_FEND ? &node->u.fend.cfg : nullptr;
}

bool fpMayTrap(nmiNode *node) {
    const nmiFPConfig *cfg = fpConfig(node);
    return cfg && nmiExtFPUCompoundHandler(cfg->config) != nullptr;
}

// Relies on nmiType keeping the argument types contiguous from NMI_ARG_P to NMI_ARG_PTR.
bool isArgument(const nmiNode *node) { return node->type >= NMI_ARG_P && node->type <= NMI_ARG_PTR; }

nmiNode *insertCall(uint64_t pc, nmiNode *before, const void *function, uint32_t flags) {
    // NMI_NOREG with 0 bits means the callee's return value is not kept.
    return nmiCall(pc, before, function, NMI_NOREG, 0, flags, 0);
}

void freeNode(nmiNode *node, bool noOptOk) {
    // The label is reached through the node, so its count must drop before the node is freed.
    if (nmiLabel *label = nmiGetTargetLabel(node)) {
        if (label->refCount) {
            label->refCount--;
        }
    }
    if (noOptOk) {
        nmiFreeNodeNoOptOk(node);
    } else {
        nmiFreeNode(node);
    }
}

} // namespace nmipass
