// Finishing a morphed block: where it lives (virtual or physical addresses), how it ends, the
// pass pipeline, the code bytes it was made from, and its host code, sized one instruction at a
// time and then generated.
#include <algorithm>
#include <vector>

#include "common/message.h"
#include "nmi/block_request.h"
#include "nmi/nmi_alloc.h"
#include "nmi/nmi_debug.h"
#include "nmi/nmi_driver_internal.h"
#include "nmi/nmi_ext.h"
#include "nmi/nmi_passes.h"
#include "nmi/nmi_pipeline.h"
#include "nmi/nmi_services.h"

namespace {

// BA_PHYSICAL is tested in the attributes of the chosen dictionary, while the REQ_ bits below live
// in the request's own attrs word, so the shared value 0x4 of BA_PHYSICAL and REQ_SCHED does not
// clash.
constexpr uint32_t BA_PHYSICAL = 0x4;
constexpr uint32_t REQ_SCHED = 0x4;
constexpr uint32_t REQ_RELOCATABLE = 0x100;
constexpr uint32_t REQ_DS_TARGET = 0x8000;
constexpr uint32_t REQ_DS_COND = 0x2000;
constexpr uint32_t REQ_DS_INVERTED = 0x4000;

// The link information of the block being finished; nodes point at it while it is current.
nmiLinkInfo linkInfo;

// Tells chooseVMMode which nodes hold a return address and hint in u.jump.link. A jump type with a
// link record that is not listed here would drop out of the return-address range computed there.
bool hasLinkRecord(nmiType type) {
    switch (type) {
    case NMI_J:
    case NMI_J_PRE_DS:
    case NMI_J_POST_DS:
    case NMI_JR:
    case NMI_JR_PRE_DS:
    case NMI_JR_POST_DS:
    case NMI_B:
    case NMI_B_PRE_DS:
    case NMI_B_POST_DS:
    case NMI_BR:
    case NMI_BR_PRE_DS:
    case NMI_BR_POST_DS:
        return true;
    default:
        return false;
    }
}

// Inclusive end address: start 0x1000 with 8 simulated and 4 slot bytes gives 0x100b. The two
// sizes together must be at least 1, and the result moves with start, so it differs before and
// after placeBlock relocates the request.
uint64_t blockLast(const amBlockRequest &r) { return r.start + r.simSize + r.slotBytes - 1; }

// Returns the mode used to pick the dictionary and, through offset, the distance to add to a
// virtual address to get the block's physical one. The offset stays 0 on the early return for a
// true morph result or a breakpoint list.
uint32_t chooseVMMode(nmiContext &c, int64_t *offset) {
    amBlockRequest &r = *c.request;
    *offset = 0;
    if (r.ring) {
        *offset = (int64_t)(nmiExtGetBlockSimLow(r.ring) - r.start);
        return nmiExtGetBlockVMMode(r.ring);
    }
    if (c.morphReturnedTrue || c.bpList) {
        return 0;
    }
    // Starts as an empty, inverted range. If no node links or calls, low stays above high when the
    // pair is handed on, which tells the callee that there is no return address to cover.
    uint64_t low = ~0ULL, high = 0;
    for (nmiNode *n = c.firstNode; n; n = n->next) {
        if (!hasLinkRecord(n->type)) {
            continue;
        }
        const nmiLinkRecord &link = n->u.jump.link;
        if (nmiRegIsReg(link.linkReg) || (link.hint & NMI_HINT_CALL)) {
            low = std::min(low, link.returnAddr);
            high = std::max(high, link.returnAddr);
        }
    }
    return nmiExtGetVMMode(c.codeDomain, r.start - r.below, blockLast(r), low, high, offset);
}

// The addition is done in unsigned arithmetic, so a negative offset wraps and subtracts.
void relocate(uint64_t &address, int64_t offset) { address += (uint64_t)offset; }
void relocateReturn(nmiLinkRecord &link, int64_t offset) {
    // Zero stands for no return address; moving it would turn it into a plausible one.
    if (link.returnAddr) {
        relocate(link.returnAddr, offset);
    }
}

// Moves the simulated addresses of a node to physical ones; a direct jump that is not relative
// ties the block to the virtual address it was reached through.
void relocateNode(nmiNode *n, int64_t offset) {
    relocate(n->thisPC, offset);
    // Binding the reference reads nothing; j is used in the jump cases alone, and the skip cases
    // go through u.skip instead.
    nmiOpsJump &j = n->u.jump;
    switch (n->type) {
    case NMI_J_ENTER_DSC:
    case NMI_J_EXIT_DS:
        relocate(j.next, offset);
        break;
    case NMI_SKIP_J:
    case NMI_SKIP_B:
    case NMI_SKIP_ANNUL:
        relocate(n->u.skip.target, offset);
        break;
    case NMI_JR:
    case NMI_JR_PRE_DS:
    case NMI_BR_PRE_DS:
        relocateReturn(j.link, offset);
        break;
    case NMI_BR:
    case NMI_BR_POST_DS:
        relocateReturn(j.link, offset);
        relocate(j.next, offset);
        break;
    case NMI_B:
    case NMI_B_POST_DS:
        relocate(j.next, offset);
        [[fallthrough]];
    case NMI_J:
    case NMI_J_POST_DS:
    case NMI_J_PRE_DS:
    case NMI_B_PRE_DS:
        relocateReturn(j.link, offset);
        relocate(j.target, offset);
        // An absolute target was computed for one virtual address. One such jump clears bit 0 for
        // the whole block, and no later node sets it again.
        if (!(j.link.hint & NMI_HINT_RELATIVE)) {
            linkInfo.flags &= (uint8_t)~1u;
        }
        break;
    default:
        break;
    }
}

// Picks the dictionary while addresses are still virtual, then moves the request, nodes, fetch
// records and ranges together if that dictionary is physical. For a virtual dictionary it returns
// early with linkInfoCur null, which printNewBlock uses to tell the two kinds apart.
void placeBlock(nmiContext &c) {
    amBlockRequest &r = *c.request;
    int64_t offset;
    uint32_t mode = chooseVMMode(c, &offset);
    r.dict = nmiExtGetAllocationDict(r.dict, mode);
    c.blockAttrs = nmiExtGetDictSimAttrs(r.dict);
    c.linkInfoCur = nullptr;
    if (!(c.blockAttrs & BA_PHYSICAL)) {
        return;
    }
    // Must be set before the node loop, since relocateNode clears bit 0 as it goes. A block with a
    // breakpoint list starts without the bit.
    linkInfo.flags = c.bpList ? 0 : 1;
    // The way back from physical to virtual: with offset 0x80000000, start 0x1000 becomes
    // 0x80001000, and adding delta to it gives 0x1000 again.
    linkInfo.delta = -offset;
    relocate(r.start, offset);
    for (nmiNode *n = c.firstNode; n; n = n->next) {
        relocateNode(n, offset);
        n->linkInfo = &linkInfo;
    }
    for (nmiFetchRecord *f = c.fetchFirst; f; f = f->next) {
        relocate(f->low, offset);
    }
    // The passes find a block's instructions in its code ranges by their (now physical) addresses.
    if (c.rangeCount > 1) {
        for (uint32_t i = 0; i < c.rangeCount; i++) {
            relocate(c.rangeLow[i], offset);
            relocate(c.rangeEnd[i], offset);
        }
    }
    c.linkInfoCur = &linkInfo;
    if (linkInfo.flags & 1) {
        r.attrs |= REQ_RELOCATABLE;
    }
}

// Records in the request how the block leaves, looking at the last node alone. It runs after
// placeBlock, so a direct target is already relocated. Register jumps set no REQ_DS_TARGET,
// because their target is not known here.
void describeFinalJump(nmiContext &c) {
    amBlockRequest &r = *c.request;
    nmiNode *last = c.lastNode;
    const nmiOpsJump &j = last->u.jump;
    switch (last->type) {
    case NMI_J:
    case NMI_J_POST_DS:
        r.dsTarget = j.target;
        r.dsSecond = j.link.linkValue;
        r.attrs |= REQ_DS_TARGET;
        break;
    case NMI_JR_POST_DS:
        r.dsSecond = j.link.linkValue;
        break;
    case NMI_B_POST_DS:
        r.dsTarget = j.target;
        r.dsSecond = j.link.linkValue;
        r.attrs |= REQ_DS_TARGET | REQ_DS_COND | (j.select ? 0 : REQ_DS_INVERTED);
        break;
    case NMI_BR_POST_DS:
        r.dsSecond = j.link.linkValue;
        r.attrs |= REQ_DS_COND | (j.select ? 0 : REQ_DS_INVERTED);
        break;
    default:
        break;
    }
}

// Takes one address per instruction, as nmiAfterNode steps past the nodes of the current one. It
// has to run before the passes, which may leave an instruction without nodes.
std::vector<uint64_t> instructionAddresses(const nmiContext &c) {
    std::vector<uint64_t> addresses;
    for (nmiNode *n = c.firstNode; n; n = nmiAfterNode(n)) {
        addresses.push_back(n->thisPC);
    }
    return addresses;
}

void copyFetchedBytes(nmiContext &c, amBlock *block) {
    uint8_t *to = nmiExtGetBlockFetchedBytes(block);
    const amBlockRequest &r = *c.request;
    uint64_t first = r.start - r.below, last = blockLast(r);
    if (!to) {
        return;
    }
    // The block's bytes below its start lie in front of those of its start.
    to -= r.below;
    for (nmiFetchRecord *f = c.fetchFirst; f; f = f->next) {
        for (uint32_t i = 0; i < f->bytes; i++) {
            // Fetched bytes outside the block are dropped. With start 0x1000 and below 4, first is
            // 0xffc, and the byte from 0xffc lands at to[0], four bytes in front of the start's
            // byte.
            uint64_t a = f->low + i;
            if (a >= first && a <= last) {
                to[a - first] = f->data[i];
            }
        }
    }
}

// Emits the nodes to learn the native size. exitOffset is -1 while no exit was seen, the native
// offset of a single exit in the last instruction, or -2 once there are several.
struct Sizing {
    nmiContext &c;
    amBlock *block;
    int32_t exitOffset = -1;

    uint32_t &nativeSize() { return c.codeBuffer.nativeSize; }

    void sizeNode(nmiNode *n, bool lastInstruction) {
        // The offset is taken before the node is emitted, so it marks where the exit's code
        // begins. A first exit at 40 stores 40; a second one stores -2, which then sticks.
        if (lastInstruction && nmiAttrs(n).exitKind != NMI_EXIT_NONE && exitOffset != -2) {
            exitOffset = exitOffset == -1 ? (int32_t)nativeSize() : -2;
        }
        nmiExtEmitNode(n);
    }

    // The register-allocator context to start an instruction from: after a jump over a label
    // placed here, the state at the jump's own target.
    static i86RACxt *startContext(nmiNode *first) {
        nmiNode *label = first->prev;
        nmiNode *jump = label ? label->prev : nullptr;
        if (!jump || label->type != NMI_LABEL || jump->type != NMI_J_LABEL) {
            return nullptr;
        }
        nmiLabel *target = jump->u.labelJump.label;
        // If the target lies in this same instruction its context is not used, and null is handed
        // to nmiExtSaveCGState.
        return nmiLabelToNode(target)->thisPC != first->thisPC ? target->raCxt : nullptr;
    }

    void sizeInstruction(nmiNode *first, nmiNode *after, uint32_t *position) {
        nmiCGStateBuffer state;
        // State and address-map entry are taken before the first node is emitted: the map needs
        // the instruction's starting offset, and a retry needs the state to go back to.
        nmiExtSaveCGState(first, startContext(first), state.get());
        nmiExtFillAddressMapEntry(block, position, first->thisPC, state.get(), nativeSize());
        bool lastInstruction = after == nullptr;
        int32_t exitBefore = exitOffset;
        for (int attempt = 0;; attempt++) {
            nmiState.longLabelsRequested = 0;
            for (nmiNode *n = first; n != after; n = n->next) {
                sizeNode(n, lastInstruction);
            }
            if (!nmiState.longLabelsRequested || attempt) {
                return;
            }
            // A short jump did not reach: size the instruction again with long labels only.
            nmiExtRestoreCGState(block, state.get());
            // Without this the second attempt would meet the offset left by the first and turn a
            // single exit into -2.
            exitOffset = exitBefore;
            for (nmiNode *n = first; n != after; n = n->next) {
                nmiExtResetNode(n);
                nmiFreeLocalLabels(n);
                if (n->type == NMI_LABEL) {
                    n->u.label.flags |= NMI_LF_LONG;
                    n->u.label.position = NMI_LABEL_UNPLACED_LONG;
                }
            }
        }
    }

    // Walks the block one instruction at a time with a shared map position. The group whose
    // nmiAfterNode is null is the last instruction.
    void run() {
        nativeSize() = 0;
        uint32_t position = 0;
        for (nmiNode *first = c.firstNode; first;) {
            nmiNode *after = nmiAfterNode(first);
            sizeInstruction(first, after, &position);
            first = after;
        }
    }
};

bool printBlocks(const nmiContext &c) { return c.debugBlocks || nmiState.morphDebug; }

void printNewBlock(nmiContext &c, uint32_t icount) {
    const amBlockRequest &r = *c.request;
    uint32_t simulated = r.simSize + r.slotBytes;
    uint64_t last = blockLast(r);
    if (c.linkInfoCur) {
        int64_t delta = c.linkInfoCur->delta;
        iPrintf("\n**** NEW %s BLOCK VA=0x%lx:0x%lx", "PHYSICAL", r.start + delta, last + delta);
        iPrintf(" PA=0x%lx:0x%lx", r.start, last);
    } else {
        iPrintf("\n**** NEW %s BLOCK VA=0x%lx:0x%lx", "VIRTUAL", r.start, last);
    }
    if (r.slotBytes) {
        iPrintf(" (%u delay slot bytes)", r.slotBytes);
    }
    uint32_t native = c.codeBuffer.nativeSize;
    iPrintf(" - icount %u, simulated size %u, native size %u, bloat %.1f\n", icount, simulated,
            native, simulated ? (double)native / simulated : 0.0);
    nmiPrintNodes(true);
}

void printNative(const uint8_t *from, const uint8_t *to) {
    while (from < to) {
        const char *text = nmiExtDisassembleNat(&from);
        iPrintf("                %s\n", text ? text : "");
    }
}

// A node's code runs from its nativeOffset to that of the next node, or to nativeSize for the
// last. Nodes with no code print their text alone.
void printNativeCode(nmiContext &c, amBlock *block) {
    const auto *code = (const uint8_t *)nmiExtGetBlockNatMem(block);
    uint32_t end = c.codeBuffer.nativeSize;
    iPrintf("\n-----------------------\n");
    iPrintf("NMI NODE DISASSEMBLY\n");
    for (nmiNode *n = c.firstNode; n; n = n->next) {
        iPrintf("%s\n", nmiNodeText(n).c_str());
        uint32_t stop = n->next ? n->next->nativeOffset : end;
        if (code && stop > n->nativeOffset) {
            printNative(code + n->nativeOffset, code + stop);
        }
    }
    uint32_t wbBytes = 0;
    const auto *wb = (const uint8_t *)nmiExtGetBlockWriteBackMem(block, &wbBytes);
    if (wb && wbBytes) {
        iPrintf("\n-----------------------\n");
        iPrintf("WRITEBACK DISASSEMBLY (%u bytes)\n", wbBytes);
        printNative(wb, wb + wbBytes);
    }
    nmiExtDebugShowWriteBackUsage(block);
    iPrintf("\n-----------------------\n");
}

} // namespace

namespace nmidrv {

amBlock *doPrimitiveBlock(nmiContext &c) {
    amBlockRequest &r = *c.request;
    r.start = c.firstNode->thisPC;
    r.simSize = (uint32_t)(c.endPC - r.start);
    if (c.rangeCount > 1) {
        nmipass::setBlockExtent(r);
    } else if (!r.simSize) {
        // Only delay-slot bytes: one of them counts as the block's size.
        r.simSize = 1;
        r.slotBytes--;
    }
    placeBlock(c);
    // Needs the dictionary and the relocated addresses, so it must follow placeBlock.
    r.attrs |= nmiExtGetDictBlockAttrs(r.dict, r.start - r.below, blockLast(r));
    describeFinalJump(c);

    // Instructions left without nodes by the passes keep their place in the address map.
    std::vector<uint64_t> addresses = instructionAddresses(c);
    nmiBlockDesc desc = {&r, (uint32_t)addresses.size()};
    if (r.attrs & REQ_SCHED) {
        nmiPassFixupOptSched(&desc);
    } else {
        nmiPassFixupOptNormal(&desc, c.interceptReturn);
    }
    // The passes may change icount; the address list is fitted to it before the map is allocated.
    addresses.resize(desc.icount);

    amBlock *block = nmiExtAllocBlock(&r);
    c.codeBlock = block;
    copyFetchedBytes(c, block);
    nmiExtAllocAddressMap(block, (uint32_t)addresses.size(), addresses.data());

    Sizing sizing{c, block};
    // Must come before nmiExtAllocBlockMemory, which is given the native size found here.
    sizing.run();
    uint32_t fragment = 0;
    const uint8_t *bytes = nmiExtGetCGSaveFragment(&fragment);
    nmiExtAllocWriteBackFragment(block, bytes, fragment);

    if (printBlocks(c)) {
        printNewBlock(c, (uint32_t)addresses.size());
    }
    void *code = nmiExtAllocBlockMemory(block, c.codeBuffer.nativeSize);
    nmiExtGenerateCode(block, code);
    if (c.debugBlocks || (nmiState.morphDebug & 2)) {
        printNativeCode(c, block);
        if (c.debugBlocks) {
            c.debugBlocks--;
        }
    }
    nmiExtBlockComplete(block, sizing.exitOffset);
    c.codeBlock = nullptr;
    return block;
}

} // namespace nmidrv
