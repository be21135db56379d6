// Instruction counting: one COUNTDOWN at the block start counts all its instructions (or one per
// instruction when the block asks for exact counts), and the nodes that need to know how many
// instructions of the block are still to come get that number. The block-mask checks of the
// block are gathered behind the first COUNTDOWN, and the branch-information registers are kept
// up to date.
#include "common/message.h"
#include "nmi/block_request.h"
#include "nmi/nmi_ext.h"
#include "nmi/nmi_passes.h"
#include "nmi/nmi_services.h"

using namespace nmipass;

namespace {

constexpr uint32_t REQ_COUNT_EACH = 0x8;
constexpr uint32_t FT_ONE_DELTA = 0x8;

bool countsEachInstruction(const amBlockRequest &r) { return r.attrs & REQ_COUNT_EACH; }

nmiNode *firstCountdown() {
    for (nmiNode *n = cxt().firstNode; n; n = n->next) {
        if (n->type == NMI_COUNTDOWN) {
            return n;
        }
    }
    return nullptr;
}

bool isCountingNode(const nmiNode *n) {
    return n->type == NMI_COUNTDOWN || n->type == NMI_BLOCKMASK || n->type == NMI_PARENTMASK;
}

// Removes the block's last instruction; it is translated again as the first of the next block.
void cutLastInstruction(nmiBlockDesc *desc) {
    nmiContext &c = cxt();
    amBlockRequest &r = *desc->request;
    std::vector<nmiNode *> starts = instructionStarts();
    nmiNode *first = starts.back();
    uint64_t address = first->thisPC;
    nmiNode *keep = first->prev;
    while (c.lastNode != keep) {
        freeNode(c.lastNode, true);
    }
    nmiNode *last = c.lastNode;
    if (nmiAttrs(last).exitKind == NMI_EXIT_NONE) {
        // Like every other jump of a placed block, the exit goes to an address of the block's
        // own space: the physical one in a physically-mapped block.
        nmiAlloc_J(last->thisPC, nullptr, address, 0, 0, NMI_HINT_RELATIVE, NMI_NOREG, 0);
    }
    if (c.rangeCount > 1) {
        // The cut instruction ends its code range (which it may have been alone in).
        for (uint32_t i = 0; i < c.rangeCount; i++) {
            if (address >= c.rangeLow[i] && address < c.rangeEnd[i]) {
                c.rangeEnd[i] = address;
            }
        }
        setBlockExtent(r);
    } else {
        r.simSize = (uint32_t)(address - r.start);
        c.endPC = address + linkDelta(last);
    }
    desc->icount--;
    if (countsEachInstruction(r)) {
        return;
    }
    for (nmiNode *n = c.firstNode; n; n = n->next) {
        if (n->type == NMI_COUNTDOWN && n->u.countdown.count) {
            n->u.countdown.count--;
        } else if (n->type == NMI_ICOUNT && n->u.icount.sub) {
            n->u.icount.sub--;
        } else if (n->type == NMI_B && n->u.jump.link.addICount) {
            n->u.jump.link.addICount--;
        }
    }
}

// Whether the mask check made the block give up its last instruction.
bool markDisabledFeature(nmiBlockDesc *desc, nmiNode *mask) {
    const amBlockRequest &r = *desc->request;
    std::vector<nmiNode *> starts = instructionStarts();
    if (r.pair || mask->thisPC != starts.back()->thisPC) {
        return false;
    }
    if (starts.size() == 1) {
        mask->flags |= NMI_NF_MARK;
        return false;
    }
    bool callFollows = false;
    for (nmiNode *n = mask->next; n; n = n->next) {
        callFollows |= n->type == NMI_CALL;
    }
    if (!callFollows || r.slotBytes) {
        return false;
    }
    cutLastInstruction(desc);
    return true;
}

// The BLOCKMASK of the run (the nodes after the COUNTDOWN up to runEnd) that checks the same
// register as the mask.
nmiNode *findInRun(nmiNode *countdown, nmiNode *runEnd, const nmiNode *mask) {
    for (nmiNode *n = countdown; n != runEnd;) {
        n = n->next;
        const nmiOpsBlockMask &a = n->u.blockMask, &b = mask->u.blockMask;
        if (nmiRegSame(a.reg, b.reg) && a.bits == b.bits) {
            return n;
        }
    }
    return nullptr;
}

} // namespace

namespace {
std::vector<uint64_t> countedPCs;
} // namespace

const std::vector<uint64_t> &nmipass::countedInstructionPCs() { return countedPCs; }

void mandatoryPassCountInsert(nmiBlockDesc *desc, uint32_t fetchType) {
    nmiContext &c = cxt();
    const amBlockRequest &r = *desc->request;
    uint32_t checkMode = 0;
    if (fetchType & FT_ONE_DELTA) {
        ZLK_ASSERT(!(r.pair || (r.key && !nmiRegIsReg(c.polyReg))),
                   "unexpected alias block memory content check");
        checkMode = nmiExtCheckNative(c.processor) ? 2 : 1;
    }
    uint8_t dsFlag = startsInDelaySlot(r) ? 1 : 0;
    std::vector<nmiNode *> starts = instructionStarts();
    countedPCs.clear();
    for (const nmiNode *n : starts) {
        countedPCs.push_back(n->thisPC);
    }
    if (countsEachInstruction(r)) {
        for (size_t i = 0; i < starts.size(); i++) {
            nmiReg key = i ? NMI_NOREG : c.polyReg;
            nmiAlloc_COUNTDOWN(starts[i]->thisPC, starts[i], key, i ? 0 : c.polyBits, 1, dsFlag,
                               i ? 0 : checkMode);
        }
        return;
    }
    nmiAlloc_COUNTDOWN(starts[0]->thisPC, starts[0], c.polyReg, c.polyBits, desc->icount, dsFlag,
                       checkMode);
    for (size_t i = 0; i < starts.size(); i++) {
        auto following = (uint32_t)(starts.size() - 1 - i);
        nmiNode *after = i + 1 < starts.size() ? starts[i + 1] : nullptr;
        for (nmiNode *n = starts[i]; n != after; n = n->next) {
            if (n->type == NMI_ICOUNT) {
                n->u.icount.sub = (int32_t)following;
            } else if (n->type == NMI_B) {
                n->u.jump.link.addICount = following;
            }
        }
    }
}

// The checks go behind the block's first COUNTDOWN: a block counted one instruction at a time
// has one in front of every instruction, and each of its instructions was translated for the
// masks, the first one included.
void mandatoryPassBlockMasks(nmiBlockDesc *desc) {
    nmiNode *countdown = firstCountdown();
    if (!countdown) {
        return;
    }
    nmiNode *runEnd = countdown;
    while (runEnd->next && runEnd->next->type == NMI_BLOCKMASK) {
        runEnd = runEnd->next;
    }
    nmiNode *parent = runEnd->next && runEnd->next->type == NMI_PARENTMASK ? runEnd->next : nullptr;
    nmiNode *n = (parent ? parent : runEnd)->next;
    while (n) {
        nmiNode *next = n->next;
        if (n->type == NMI_BLOCKMASK) {
            nmiNode *match = findInRun(countdown, runEnd, n);
            uint32_t covered = match ? match->u.blockMask.mask : 0;
            if ((n->u.blockMask.mask & ~covered) && markDisabledFeature(desc, n)) {
                return;
            }
            if (match) {
                match->u.blockMask.mask |= n->u.blockMask.mask;
                match->u.blockMask.value |= n->u.blockMask.value;
                nmiFreeNode(n);
            } else {
                runEnd = nmiRepositionNodeAfter(n, runEnd);
            }
        } else if (n->type == NMI_PARENTMASK) {
            if (parent) {
                parent->u.blockMask.mask |= n->u.blockMask.mask;
                nmiFreeNode(n);
            } else {
                parent = nmiRepositionNodeAfter(n, runEnd);
            }
        }
        n = next;
    }
}

void mandatoryPassBranchInfoPostCount(nmiBlockDesc *desc) {
    nmiContext &c = cxt();
    if (!c.branchInfo || c.attrsObject) {
        return;
    }
    const amBlockRequest &r = *desc->request;
    uint32_t bits = pcBits();
    nmiReg nextPC = nmiRegMake(c.branchInfo + 8);
    nmiReg multiExit = nmiRegMake(c.branchInfo + 16);
    uint64_t end = c.firstNode->thisPC + r.simSize;
    uint64_t after = end + r.slotBytes;
    uint64_t following = after;
    bool exitsExamined = false;
    for (nmiNode *n = c.lastNode; n; n = n->prev) {
        if (n->type != NMI_COUNTDOWN) {
            continue;
        }
        uint64_t pc = n->thisPC;
        auto distance = (int64_t)(following - pc);
        following = pc;
        nmiNode *before = n->next;
        while (before && isCountingNode(before)) {
            before = before->next;
        }
        if (n == c.firstNode) {
            nmiAlloc_MOVE_RPC(pc, before, nextPC, bits);
            nmiAlloc_BINOP_RRC(pc, before, NMI_ADD, nextPC, distance, nextPC, bits);
            if (bits < 64) {
                nmiAlloc_MOVE_EXTEND_RR(pc, before, nextPC, nextPC, 0, 64, bits);
            }
            n->u.countdown.branchMarked = 1;
        } else {
            nmiAlloc_BINOP_RRC(pc, before, NMI_ADD, nextPC, distance, nextPC, bits);
        }
        if (exitsExamined || pc >= end) {
            continue;
        }
        exitsExamined = true;
        uint32_t exits = 0;
        bool multiple = false;
        bool counted = false; // an exit was counted in the current stretch between labels
        nmiNode *last = c.lastNode;
        for (nmiNode *e = last; e && e->thisPC + r.slotBytes >= last->thisPC; e = e->prev) {
            switch (e->type) {
            case NMI_B:
            case NMI_B_PRE_DS:
            case NMI_BR:
            case NMI_BR_PRE_DS:
                multiple = true;
                break;
            case NMI_J:
            case NMI_J_ENTER_DSC:
            case NMI_J_ENTER_DSR:
            case NMI_J_EXIT_DS:
            case NMI_J_POST_DS:
            case NMI_JR:
            case NMI_JR_POST_DS:
                if (!counted) {
                    counted = true;
                    exits++;
                }
                break;
            case NMI_LABEL:
                counted = false;
                break;
            default:
                break;
            }
        }
        if (multiple || exits > 1) {
            nmiAlloc_MOVE_RC(pc, before, multiExit, 1, 8);
        }
    }
}
