// Compound floating-point groups (the nodes between an FSTART and its FEND share one set of
// flags). An empty group disappears; a group of one operation whose own configuration already
// produces the group's flags becomes that operation; a processor with a compound handler gets
// the group remapped through its FP scratch area; otherwise the operations run as plain ones
// and the group's flags start from 0 unless the processor keeps sticky flags.
#include <cstdint>

#include "common/message.h"
#include "nmi/nmi_ext.h"
#include "nmi/nmi_passes.h"

using namespace nmipass;

// The remapping of a compound group through the scratch area, provided with the compound
// floating-point service.
void nmiRemapCompoundGroup(nmiNode *fstart, nmiNode *fend, uint32_t scratchOffset,
                           uint32_t scratchBytes, nmiReg flags, uint32_t elements);

namespace {

const void *handlerOf(const nmiFPConfig &cfg) {
    return cfg.config ? nmiExtFPUCompoundHandler(cfg.config) : nullptr;
}

void clearCompoundFlags(nmiNode *fstart, const nmiFPConfig &cfg) {
    if (!nmiRegIsReg(cfg.flags) || (cfg.config && nmiExtFPUStickyFlags(cfg.config))) {
        return;
    }
    nmiAlloc_MOVE_RC(fstart->thisPC, fstart, cfg.flags, 0, 8);
}

void dropGroupMarkers(nmiNode *fstart, nmiNode *fend) {
    nmiFreeNode(fstart);
    nmiFreeNode(fend);
}

// A single operation that makes the group's flags by itself.
bool singleEquivalent(nmiNode *fstart, nmiNode *fend, const void *handler) {
    nmiNode *only = fstart->next;
    if (only->next != fend) {
        return false;
    }
    const nmiFPConfig &group = fend->u.fend.cfg;
    nmiFPConfig *own = fpConfig(only);
    if (!own || !own->config || !nmiRegSame(own->flags, group.flags) ||
        !nmiRegSame(own->perElemFlags, group.perElemFlags) ||
        nmiExtFPUCompoundHandler(own->config) != handler) {
        return false;
    }
    uint32_t needed = group.config ? nmiExtFPUFlagMask(group.config) : 0;
    if ((nmiExtFPUFlagMask(own->config) & needed) != needed) {
        return false;
    }
    own->bits &= (uint8_t)~NMI_FPC_COMPOUND;
    return true;
}

void remapThroughScratch(nmiNode *fstart, nmiNode *fend) {
    nmiContext &c = cxt();
    nmiFPConfig &group = fend->u.fend.cfg;
    bool perElement = nmiRegIsReg(group.perElemFlags);
    if (perElement) {
        nmiAlloc_MOVE_RC(fstart->thisPC, fstart, group.perElemFlags, 0, 8 * group.count);
        for (nmiNode *n = fstart->next; n != fend; n = n->next) {
            if (nmiFPConfig *cfg = fpConfig(n)) {
                cfg->bits |= NMI_FPC_PERELEM;
            }
        }
    }
    fstart->u.fstart.flags = fend->u.fend.flags;
    fstart->u.fstart.cfg = &group;
    uint32_t bytes = 0;
    void *scratch = nmiExtGetFPScratch(c.processor, &bytes);
    // Remapped registers are addressed from the processor like any other: the area lies in the
    // processor's own block, at the same distance from every processor of the model, so that
    // code that several processors share finds each one's own copy.
    int64_t distance = (char *)scratch - (char *)c.processor;
    ZLK_ASSERT(scratch && distance >= INT32_MIN && distance + (int64_t)bytes <= INT32_MAX,
               "FP scratch area out of reach of the processor");
    auto offset = (uint32_t)distance;
    nmiRemapCompoundGroup(fstart, fend, offset, bytes, group.flags, perElement ? group.count : 0);
}

} // namespace

void mandatoryPassCompound() {
    nmiContext &c = cxt();
    nmiNode *n = c.lastNode;
    while (n) {
        if (n->type != NMI_FEND) {
            n = n->prev;
            continue;
        }
        nmiNode *fend = n;
        nmiNode *fstart = fend->prev;
        while (fstart && fstart->type != NMI_FSTART) {
            fstart = fstart->prev;
        }
        ZLK_ASSERT(fstart, "no floating point operation start node found");
        n = fstart->prev;
        const nmiFPConfig &group = fend->u.fend.cfg;
        const void *handler = handlerOf(group);
        if (fstart->next == fend) {
            clearCompoundFlags(fstart, group);
            dropGroupMarkers(fstart, fend);
        } else if (handler && singleEquivalent(fstart, fend, handler)) {
            dropGroupMarkers(fstart, fend);
        } else if (handler) {
            remapThroughScratch(fstart, fend);
        } else {
            for (nmiNode *m = fstart->next; m != fend; m = m->next) {
                if (nmiFPConfig *cfg = fpConfig(m)) {
                    cfg->perElemFlags = NMI_NOREG;
                }
            }
            clearCompoundFlags(fstart, group);
            dropGroupMarkers(fstart, fend);
        }
    }
}
