// The block translation driver: asks the processor model to morph one instruction after another
// into nodes until the block is full or ends, including the instructions of delay slots, then
// hands the node list on to be finished.
#include "nmi/nmi_driver.h"

#include <algorithm>

#include "common/message.h"
#include "nmi/block_request.h"
#include "nmi/nmi_alloc.h"
#include "nmi/nmi_driver_internal.h"
#include "nmi/nmi_ext.h"
#include "nmi/nmi_passes.h"
#include "nmi/nmi_pipeline.h"
#include "nmi/nmi_services.h"

using namespace nmidrv;

namespace {

constexpr uint32_t DS_DISTANCE = 0x0f; // state bits 0-3: bytes from the branch
constexpr uint32_t DS_ANNUL = 0xc0;    // state bits 6-7: the annul flags of the branch
constexpr uint32_t BA_TRACE_REPLAY = 1u << 16;
constexpr uint32_t REQ_ONE_INSTRUCTION = 0x88;
constexpr uint32_t REQ_NORETURN_END = 0x30;
constexpr uint32_t REQ_SCHED = 0x5;
constexpr uint32_t BA_PHYSICAL = 0x4;
constexpr uint32_t FT_PLAIN_MASK = 0x7; // fetch callbacks, devices, unwatched native memory

uint32_t dsCount(uint8_t state) { return (state >> 4) & 3; }

// Translations are made one at a time; this is the ring a translation has locked, if any.
amBlock *lockedRing;

// An instruction may not start beyond pcLimit; one that ends beyond pcLimit + 1 runs past the
// limit. A limit of 0 (all ones here) is the end of the address space.
bool runsPastLimit(const nmiContext &c, uint64_t next) {
    return c.pcLimit != ~0ULL && next > c.pcLimit + 1;
}

void *breakpointsAt(const nmiContext &c, uint64_t address, bool delaySlot) {
    return nmiExtGetBPs(c.request->dict, address, delaySlot);
}

void setBlockLimit(nmiContext &c) {
    amBlockRequest &r = *c.request;
    uint64_t pc = c.curPC;
    uint64_t next = nmiExtGetNextBlockAddr(r.dict, r.ring, pc);
    uint64_t limit;
    if (r.ring) {
        limit = next;
    } else {
        uint64_t far = pc + NMI_BLOCK_MAX_BYTES;
        if (far < pc || far == 0) {
            limit = next;
        } else {
            limit = next && next < far ? next : far;
        }
    }
    limit = nmiExtGetExecuteLimitAddr(c.codeDomain, pc, limit);
    c.pcLimit = limit - 1;
    if (r.ring) {
        nmiExtLockAliasBlocks(r.ring);
        lockedRing = r.ring;
    }
}

nmiContext *startBlock(vmiProcessorP processor, nmiContext *c, amBlockRequest *r) {
    uint32_t attrs = nmiExtGetDictSimAttrs(r->dict);
    uint8_t state = r->slotDelta;
    ZLK_ASSERT(!(state & DS_DISTANCE) == !dsCount(state), "%s: simD=%u iDelta=%u", "startBlock",
               state & DS_DISTANCE, dsCount(state));
    nmiContext *previous = nmiSetContext(c);
    c->inMorph = 1;
    if ((attrs & BA_TRACE_REPLAY) && !nmiState.traceBlock) {
        r->attrs |= REQ_ONE_INSTRUCTION;
    }
    c->request = r;
    r->below = 0;
    c->blockAttrs = attrs;
    c->processor = processor;
    c->firstNode = c->lastNode = nullptr;
    c->unresolvedFirst = c->unresolvedLast = nullptr;
    c->curPC = c->endPC = r->start + (state & DS_DISTANCE);
    c->inDelaySlot = dsCount(state) ? 1 : 0;
    c->dsInstructions = 0;
    c->endBlock = 0;
    c->morphReturnedTrue = 0;
    c->bpList = nullptr;
    c->interceptReturn = nullptr;
    c->interceptReturnNode = nullptr;
    c->fetchFirst = c->fetchLast = nullptr;
    c->icount = 0;
    c->baseKeys[1] = NMI_WINDOW_BASE_OFFSET;
    c->codeDomain = nmiExtGetProcCodeDomain(processor);
    c->dataDomain = nmiExtGetProcDataDomain(processor);
    c->platformData = nmiExtGetProcPlatformData(processor);
    c->branchInfo = nmiExtGetProcBranchInfo(processor);
    c->linkInfoCur = nullptr;
    c->shiftMask = 0;
    c->addressMask = 0;
    c->polyReg = NMI_NOREG;
    c->polyBits = 0;
    c->polyMask = 0;
    c->attrsObject = nullptr;
    c->postMorphCxt = nullptr;
    c->keepAllNodes = 0;
    c->inCompound = 0;
    c->pendingRounding = NMI_FPR_CURRENT;
    c->codeBlock = nullptr;
    c->rangeCount = 1;
    c->rangeLow[0] = c->rangeEnd[0] = c->curPC;
    c->endRequested = 0;
    return previous;
}

// After a call that does not return, the rest of its instruction cannot run: it is deleted up to
// a point that control can still reach (the jump after a delay slot, or a targeted label).
void trimAfterNoReturnCall(nmiContext &c, nmiNode *marker) {
    nmiNode *n = marker;
    while (n) {
        if (!(n->type == NMI_CALL && (n->u.call.callFlags & NMI_CALL_NORETURN))) {
            n = n->next;
            continue;
        }
        nmiNode *call = n;
        n = call->next;
        while (n) {
            if (nmiAttrs(n).isPostDS || (n->type == NMI_LABEL && n->u.label.refCount)) {
                n = n->next;
                break;
            }
            nmiNode *next = n->next;
            nmipass::freeNode(n, true);
            n = next;
        }
    }
    nmiNode *last = c.lastNode;
    if (last && last->type == NMI_CALL && (last->u.call.callFlags & NMI_CALL_NORETURN)) {
        c.endBlock = 1;
        c.request->attrs |= REQ_NORETURN_END;
    }
}

uint64_t morphInstruction(nmiContext &c, uint64_t pc, uint32_t dsDelta, bool first) {
    c.callEndsInstr = 0;
    nmiNode *marker = nmiAlloc_NOP(pc, nullptr);
    c.icount++;
    if (nmiExtMorphInstruction(c.processor, pc, dsDelta, first, c.request->tag)) {
        c.morphReturnedTrue = 1;
    }
    if (c.callEndsInstr && !c.attrsObject) {
        trimAfterNoReturnCall(c, marker);
    }
    return nmiExtNextInstruction(c.processor, pc);
}

// The instruction at pc and everything after it leave the block; it becomes the first
// instruction of the next one.
void annulInstructionsAfter(nmiContext &c, uint64_t pc) {
    freeFetchRecordsFrom(c, pc);
    while (c.lastNode && c.lastNode->thisPC >= pc) {
        nmipass::freeNode(c.lastNode);
    }
    c.curPC = pc;
}

// The same for the last instruction of a block that may have several code ranges: only the
// nodes after `before` and the fetches in [pc, next) are the instruction's. A range may be left
// empty: the block then ends with a jump to where it began.
void annulInstructionsAfter(nmiContext &c, uint64_t pc, nmiNode *before, uint64_t next) {
    if (c.rangeCount == 1) {
        annulInstructionsAfter(c, pc);
        return;
    }
    freeFetchRecordsIn(c, pc, next > pc ? next : pc + 1);
    while (c.lastNode && c.lastNode != before) {
        nmipass::freeNode(c.lastNode);
    }
    c.curPC = pc;
}

void checkSize(uint64_t pc, uint64_t next) {
    ZLK_ASSERT(next != pc, "%s: unexpected thisPC=nextPC (0x%lx)", "getInstructionSize", pc);
}

// No address appears twice in a block, so any other first instruction is an earlier one (in a
// block continued through a jump back it may lie at a lower address).
bool hasEarlierInstruction(const nmiContext &c, uint64_t pc) {
    return c.firstNode && c.firstNode->thisPC != pc;
}

uint32_t morphDelaySlot(nmiContext &c, uint8_t state, bool first) {
    amBlockRequest &r = *c.request;
    if (state & 0x80) {
        r.attrs |= AM_REQ_ANNUL_NT;
    } else if (state & 0x40) {
        r.attrs |= AM_REQ_ANNUL_T;
    }
    if (void *bps = breakpointsAt(c, c.curPC, true)) {
        c.bpList = bps;
        c.endBlock = 1;
    }
    uint32_t count = dsCount(state);
    for (;;) {
        uint64_t pc = c.curPC;
        uint64_t next = morphInstruction(c, pc, (uint32_t)(pc - c.dsBasePC) & 0xff, first);
        if (breakpointsAt(c, next, c.dsInstructions + 1 < count)) {
            c.endBlock = 1;
        }
        if (runsPastLimit(c, next) && hasEarlierInstruction(c, pc)) {
            annulInstructionsAfter(c, pc);
            return c.dsInstructions;
        }
        checkSize(pc, next);
        r.slotBytes += (uint32_t)(next - pc) & 0xff;
        c.dsInstructions++;
        c.curPC = next;
        if (next < pc || c.dsInstructions == count || next > c.pcLimit || c.endBlock ||
            c.icount >= NMI_BLOCK_MAX_INSTRUCTIONS) {
            break;
        }
        first = false;
    }
    return c.dsInstructions;
}

// The instruction after the block's last: where the block's current code range goes on (after a
// discarded instruction that was the first of a range, the target of the jump before it).
void appendFallThroughJump(nmiContext &c) {
    nmiNode *last = c.lastNode;
    if (last && nmiAttrs(last).exitKind == NMI_EXIT_NONE) {
        uint64_t pc = last->thisPC;
        uint64_t next = c.rangeCount > 1 ? c.curPC : nmiExtNextInstruction(c.processor, pc);
        nmiAlloc_J(pc, nullptr, next, 0, 0, NMI_HINT_RELATIVE, NMI_NOREG, 0);
    }
}

// ---------------------------------------------------------------------------------------------
// Continuing through direct jumps. A block whose instruction is a plain direct jump (no link
// register, no delay slot, nothing else in the instruction) may go on with the jump's target
// instead of ending: the jump leaves no code and the block gains a code range. Its instructions
// are then no longer contiguous, so the address map runs in execution order, and the block
// covers the span from its lowest to its highest byte, at most a block's largest size, for
// invalidation.

bool inRanges(const nmiContext &c, uint64_t address) {
    for (uint32_t i = 0; i < c.rangeCount; i++) {
        if (address >= c.rangeLow[i] && address < c.rangeEnd[i]) {
            return true;
        }
    }
    return false;
}

// Blocks that the core or a model treat specially stay as they are: keyed, tagged or
// one-instruction blocks, delay slots, breakpoints, blocks of a physical dictionary, fetches
// with side effects and branch-information models. Alternative translations of a block (a ring
// to join) follow that block's shape instead (ringContinuation). Code run through a page
// mapping is translated at its physical addresses, one page to a block: such a block goes on
// only within the page of its start (samePageAsStart).
bool mayContinueBlock(const nmiContext &c) {
    const amBlockRequest &r = *c.request;
    if (nmiState.noSuperblocks || c.attrsObject || c.endRequested || c.bpList || c.inDelaySlot ||
        c.morphReturnedTrue || c.branchInfo || (c.blockAttrs & BA_PHYSICAL) || r.slotDelta ||
        r.slotBytes || c.rangeCount >= NMI_MAX_RANGES || c.icount >= NMI_BLOCK_MAX_INSTRUCTIONS) {
        return false;
    }
    if (!r.ring && (nmiRegIsReg(c.polyReg) || r.pair || r.key || r.tag ||
                    (r.attrs & REQ_ONE_INSTRUCTION))) {
        return false;
    }
    uint64_t start = c.rangeLow[0];
    int64_t offset = 0;
    if (nmiExtGetFetchType(c.codeDomain, start, start) & FT_PLAIN_MASK) {
        return false;
    }
    return !nmiExtGetVMMode(c.codeDomain, start, start, ~0ULL, 0, &offset) ||
           !nmiState.noPagedSuperblocks;
}

// Whether a block may go on at address: always, unless its start lies in a page translated at
// physical addresses, where address must lie in that page, mapped alike.
bool samePageAsStart(const nmiContext &c, uint64_t address) {
    uint64_t start = c.rangeLow[0];
    int64_t startOffset = 0, offset = 0;
    if (!nmiExtGetVMMode(c.codeDomain, start, start, ~0ULL, 0, &startOffset)) {
        return true;
    }
    uint64_t low = std::min(start, address), high = std::max(start, address);
    return nmiExtGetVMMode(c.codeDomain, low, high, ~0ULL, 0, &offset) && offset == startOffset;
}

// The plain direct jump that makes up the instruction at pc (after marker), or null. Block-mask
// checks may come with it: they are checks of the mode the block was translated in, the same
// for every instruction of the block.
// Whether a jump node links nothing and leaves plainly: no link register, no call, return or
// interrupt, no delay slot.
bool plainLink(const nmiNode *j) {
    const nmiLinkRecord &l = j->u.jump.link;
    uint64_t kind = (l.linkReg.info & NMI_REG_KIND_MASK) >> NMI_REG_KIND_SHIFT;
    return kind == NMI_KIND_NOREG &&
           !(l.hint & (NMI_HINT_CALL | NMI_HINT_RETURN | NMI_HINT_INT)) && !j->u.jump.exitDS;
}

nmiNode *plainJump(const nmiContext &c, nmiNode *marker, uint64_t pc) {
    nmiNode *j = c.lastNode;
    if (!marker || marker->type != NMI_NOP || marker->thisPC != pc || !j || j->type != NMI_J) {
        return nullptr;
    }
    for (nmiNode *n = marker->next; n != j; n = n->next) {
        if (n->type != NMI_BLOCKMASK) {
            return nullptr;
        }
    }
    const nmiLinkRecord &l = j->u.jump.link;
    return plainLink(j) && !l.spinICount && !l.addICount ? j : nullptr;
}

// Where a range that starts at (or a range that goes on at) address may go, before the domain's
// execute limit: below the block's code ranges above it, and so that the block spans at most its
// largest size; with nextBlock also below the next translated block. 0 when there is no room for
// an instruction.
uint64_t rangeLimitFrom(const nmiContext &c, uint64_t address, bool nextBlock) {
    uint64_t low = address, high = address;
    for (uint32_t i = 0; i < c.rangeCount; i++) {
        low = std::min(low, c.rangeLow[i]);
        high = std::max(high, c.rangeEnd[i]);
    }
    if (high - low >= NMI_BLOCK_MAX_BYTES - 16) {
        return 0;
    }
    uint64_t limit = low + NMI_BLOCK_MAX_BYTES;
    for (uint32_t i = 0; i < c.rangeCount; i++) {
        if (c.rangeLow[i] > address) {
            limit = std::min(limit, c.rangeLow[i]);
        }
    }
    if (nextBlock) {
        uint64_t next = nmiExtGetNextBlockAddr(c.request->dict, nullptr, address);
        if (next > address) {
            limit = std::min(limit, next);
        }
    }
    limit = nmiExtGetExecuteLimitAddr(c.codeDomain, address, limit);
    return limit > address ? limit : 0;
}

// Where the range that starts at target may go, below the next translated block too.
uint64_t rangeLimit(const nmiContext &c, uint64_t target) { return rangeLimitFrom(c, target, true); }

// An alternative translation of a block must hold the same instructions in the same order (the
// core enters one by instruction index, and checks them alike): it continues through the jump
// at pc only where the ring's block did, and its new range goes as far as that block's. Returns
// the limit of the new range, or 0.
uint64_t ringContinuation(const nmiContext &c, uint64_t pc, uint64_t target) {
    amBlock *ring = c.request->ring;
    // A block of a physical dictionary holds the physical addresses of the page it was
    // translated through; this translation is made at the virtual ones.
    uint64_t low = nmiExtGetBlockSimLow(ring);
    uint64_t delta = nmiExtGetBlockVMMode(ring) ? low - c.request->start : 0;
    if (low != c.request->start + delta) {
        return 0;
    }
    uint32_t count = nmiExtGetBlockMapCount(ring);
    uint32_t k = 0;
    while (k < count && nmiExtGetBlockMapAddress(ring, k) != pc + delta) {
        k++;
    }
    if (k + 1 >= count || nmiExtGetBlockMapAddress(ring, k + 1) != target + delta) {
        return 0;
    }
    uint64_t last = target + delta;
    for (uint32_t m = k + 2; m < count; m++) {
        uint64_t address = nmiExtGetBlockMapAddress(ring, m);
        if (address <= last) {
            break;
        }
        last = address;
    }
    return nmiExtNextInstruction(c.processor, last - delta);
}

// Called where the block would end after the instruction at pc (marker its first node): when
// that instruction is a plain direct jump to code the block does not hold yet, the jump goes and
// the block continues at its target. Returns whether it does.
bool continueThroughJump(nmiContext &c, nmiNode *marker, uint64_t pc) {
    nmiNode *j = plainJump(c, marker, pc);
    if (!j || !mayContinueBlock(c)) {
        return false;
    }
    uint64_t mask = j->u.jump.link.addressMask;
    uint64_t target = mask ? j->u.jump.target & mask : j->u.jump.target;
    if (inRanges(c, target) || target == pc || breakpointsAt(c, target, false) ||
        (nmiExtGetFetchType(c.codeDomain, target, target) & FT_PLAIN_MASK) ||
        !samePageAsStart(c, target)) {
        return false;
    }
    uint64_t limit = c.request->ring ? ringContinuation(c, pc, target) : rangeLimit(c, target);
    if (!limit) {
        return false;
    }
    nmiFreeNode(j);
    c.endBlock = 0;
    c.curPC = target;
    c.pcLimit = limit - 1;
    c.rangeLow[c.rangeCount] = c.rangeEnd[c.rangeCount] = target;
    c.rangeCount++;
    return true;
}

// ---------------------------------------------------------------------------------------------
// Continuing through conditional branches into loops. A loop whose body spans several blocks (a
// forward branch in its middle ends one block, the back edge is in a later one) becomes one block
// that goes back to its own start, so that it loops in its host code. At a plain forward
// conditional branch the block goes on with the fall-through; the taken side becomes an exit in
// the middle of the block, which gives back the count of the instructions it leaves out (or a
// branch inside the block where the block reaches its target later). A backward branch ends the
// block: its target is where the loop starts, and the block made there goes round the whole loop
// (a block that went on through it would start the loop in its middle, and each way into the
// loop would get a loop of its own). Whether the loop closes is known only where the block ends:
// a block that does not end with a jump to its start is translated again without going through
// branches, so that no other block changes shape.

// How many instructions a block may hold before it goes through a branch, and at most after.
constexpr uint32_t BRANCH_TRACE_START = 48;
constexpr uint32_t BRANCH_TRACE_MAX = 64;

// Short traces. A block that closes no loop may still go on through a forward conditional branch
// into its fall-through where that is short: the path runs as one block, its values in host
// registers and its instructions counted once, and the taken side leaves from its middle. The
// block must then end with an instruction of its own that leaves it (a jump or branch) within
// SHORT_TRACE_MAX instructions, and not at its own start; else it is translated again through one
// branch fewer, and without going through branches once none is left. Only a block whose first
// branch comes within its first SHORT_TRACE_FIRST instructions goes on through it: there the block
// alone would cost more than its instructions, while a longer block whose branch is mostly taken
// would pay the exit's count in every run for a fall-through it seldom runs.
constexpr uint32_t SHORT_TRACE_START = 16;
constexpr uint32_t SHORT_TRACE_FIRST = 2;
constexpr uint32_t SHORT_TRACE_MAX = 32;
constexpr uint32_t SHORT_TRACE_BRANCHES = 4;

// Whether this translation may go through branches into a loop, or into a short trace, and whether
// it did.
bool branchesAllowed;
bool tracesAllowed;
bool branchContinued;
// How many more branches a short trace may go through, and how many it went through.
uint32_t traceBranchesLeft;
uint32_t traceBranches;
// Whether the block's last instruction leaves it (before a fall-through jump is added).
bool endsWithExit;

// The plain conditional branch that ends the instruction at pc (after marker), or null.
nmiNode *plainBranch(const nmiContext &c, nmiNode *marker, uint64_t pc) {
    nmiNode *b = c.lastNode;
    if (!marker || marker->type != NMI_NOP || marker->thisPC != pc || !b || b->type != NMI_B ||
        b->thisPC != pc) {
        return nullptr;
    }
    const nmiLinkRecord &l = b->u.jump.link;
    return plainLink(b) && !l.spinICount && !l.addICount && !l.returnAddr ? b : nullptr;
}

// Where a range that starts at (or goes on at) address may go through a branch: code that other
// blocks hold is translated again here.
uint64_t branchRangeLimit(const nmiContext &c, uint64_t address) {
    return rangeLimitFrom(c, address, false);
}

// Where the block may go on with the fall-through of the instruction at pc (after marker): a plain
// forward conditional branch neither side of which is the block's start, whose fall-through the
// block does not hold yet. Returns the limit of the range the fall-through goes on in (0: none)
// and whether that range is a new one.
uint64_t fallThroughLimit(const nmiContext &c, nmiNode *marker, uint64_t pc, bool *newRange) {
    nmiNode *b = plainBranch(c, marker, pc);
    if (!b || !mayContinueBlock(c)) {
        return 0;
    }
    const nmiOpsJump &j = b->u.jump;
    uint64_t target = nmiJumpTarget(j);
    uint64_t start = c.rangeLow[0];
    uint64_t next = nmiExtNextInstruction(c.processor, pc);
    if (target <= pc || target == start || j.next == start || j.next != next) {
        return 0;
    }
    if (inRanges(c, next) || breakpointsAt(c, next, false) ||
        (nmiExtGetFetchType(c.codeDomain, next, next) & FT_PLAIN_MASK) ||
        !samePageAsStart(c, next)) {
        return 0;
    }
    *newRange = next != c.rangeEnd[c.rangeCount - 1];
    if (*newRange && c.rangeCount >= NMI_MAX_RANGES) {
        return 0;
    }
    return c.request->ring ? ringContinuation(c, pc, next) : branchRangeLimit(c, next);
}

// The block goes on at the fall-through of the branch at pc, in a range up to limit.
void goOnAtFallThrough(nmiContext &c, uint64_t pc, uint64_t limit, bool newRange) {
    uint64_t to = nmiExtNextInstruction(c.processor, pc);
    c.endBlock = 0;
    c.curPC = to;
    c.pcLimit = limit - 1;
    if (newRange) {
        c.rangeLow[c.rangeCount] = c.rangeEnd[c.rangeCount] = to;
        c.rangeCount++;
    }
}

// Called where the block would end after the instruction at pc: when that instruction is a plain
// forward conditional branch neither side of which is the block's start, the block goes on with
// its fall-through. Returns whether it does.
bool continueThroughBranch(nmiContext &c, nmiNode *marker, uint64_t pc) {
    uint32_t most = tracesAllowed      ? SHORT_TRACE_START
                    : branchContinued ? BRANCH_TRACE_MAX
                                      : BRANCH_TRACE_START;
    if (!(branchesAllowed || tracesAllowed) || c.icount >= most ||
        (tracesAllowed && (!traceBranchesLeft || (!traceBranches && c.icount > SHORT_TRACE_FIRST)))) {
        return false;
    }
    bool newRange = false;
    uint64_t limit = fallThroughLimit(c, marker, pc, &newRange);
    if (!limit) {
        return false;
    }
    branchContinued = true;
    if (tracesAllowed) {
        traceBranchesLeft--;
        traceBranches++;
    }
    goOnAtFallThrough(c, pc, limit, newRange);
    return true;
}

// ---------------------------------------------------------------------------------------------
// Dispatch tails. A block that ends at a forward conditional branch whose fall-through soon jumps
// through a register (an interpreter's dispatch: a bounds check, a table load, the jump) goes on
// through the branch, so that each block that ends there makes an indirect jump of its own: the
// host predicts each from where it is, and each keeps its own cell for its likely target, where
// a single shared jump sees every target of the dispatch. Where the fall-through does not end in
// such a jump within DISPATCH_TAIL_MAX instructions, its instructions are taken out again and
// the block ends at the branch as it would have.
constexpr uint32_t DISPATCH_TAIL_MAX = 8;

struct DispatchTail {
    bool active = false;
    nmiNode *branch = nullptr; // the last node before the fall-through's
    uint32_t instructions = 0; // instructions morphed after the branch
    uint64_t from = 0, end = 0; // the addresses they span
    // The context and request as they were at the branch.
    uint32_t icount = 0;
    uint8_t endBlock = 0, morphReturnedTrue = 0, endRequested = 0;
    void *bpList = nullptr;
    uint64_t curPC = 0, pcLimit = 0, endPC = 0;
    uint32_t rangeCount = 0;
    uint64_t rangeEnd = 0;
    uint32_t pendingRounding = 0;
    nmiReg polyReg = NMI_NOREG;
    uint32_t polyBits = 0;
    uint64_t polyMask = 0;
    void *interceptReturn = nullptr;
    nmiNode *interceptReturnNode = nullptr;
    nmiNode *unresolvedFirst = nullptr, *unresolvedLast = nullptr;
    amBlockRequest request = {};
};
DispatchTail dispatchTail;

bool continueIntoDispatch(nmiContext &c, nmiNode *marker, uint64_t pc) {
    if (nmiState.noDispatchTails || dispatchTail.active ||
        c.icount + DISPATCH_TAIL_MAX > NMI_BLOCK_MAX_INSTRUCTIONS) {
        return false;
    }
    bool newRange = false;
    uint64_t limit = fallThroughLimit(c, marker, pc, &newRange);
    if (!limit) {
        return false;
    }
    if (c.request->ring) {
        // An alternative translation holds what its block holds: the limit is where that block's
        // range ends (the jump, or an instruction before it that the block gave up).
        goOnAtFallThrough(c, pc, limit, newRange);
        return true;
    }
    DispatchTail &t = dispatchTail;
    t.active = true;
    t.branch = c.lastNode;
    t.instructions = 0;
    t.from = t.end = nmiExtNextInstruction(c.processor, pc);
    t.icount = c.icount;
    t.endBlock = c.endBlock;
    t.morphReturnedTrue = c.morphReturnedTrue;
    t.endRequested = c.endRequested;
    t.bpList = c.bpList;
    t.curPC = c.curPC;
    t.pcLimit = c.pcLimit;
    t.endPC = c.endPC;
    t.rangeCount = c.rangeCount;
    t.rangeEnd = c.rangeEnd[c.rangeCount - 1];
    t.pendingRounding = c.pendingRounding;
    t.polyReg = c.polyReg;
    t.polyBits = c.polyBits;
    t.polyMask = c.polyMask;
    t.interceptReturn = c.interceptReturn;
    t.interceptReturnNode = c.interceptReturnNode;
    t.unresolvedFirst = c.unresolvedFirst;
    t.unresolvedLast = c.unresolvedLast;
    t.request = *c.request;
    goOnAtFallThrough(c, pc, limit, newRange);
    return true;
}

// Whether the instruction at pc (after marker), with which the block ends, is a plain jump
// through a register: no call, no return, no delay slot.
bool endsWithDispatch(const nmiContext &c, nmiNode *marker, uint64_t pc) {
    nmiNode *j = c.lastNode;
    return marker && marker->thisPC == pc && j && j->type == NMI_JR && j->thisPC == pc &&
           plainLink(j);
}

// Takes the fall-through's instructions out again: the block ends at the branch.
void dropDispatchTail(nmiContext &c) {
    DispatchTail &t = dispatchTail;
    freeFetchRecordsIn(c, t.from, t.end);
    while (c.lastNode && c.lastNode != t.branch) {
        nmipass::freeNode(c.lastNode);
    }
    c.icount = t.icount;
    c.endBlock = t.endBlock;
    c.morphReturnedTrue = t.morphReturnedTrue;
    c.endRequested = t.endRequested;
    c.bpList = t.bpList;
    c.curPC = t.curPC;
    c.pcLimit = t.pcLimit;
    c.endPC = t.endPC;
    c.rangeCount = t.rangeCount;
    c.rangeEnd[c.rangeCount - 1] = t.rangeEnd;
    c.pendingRounding = t.pendingRounding;
    c.polyReg = t.polyReg;
    c.polyBits = t.polyBits;
    c.polyMask = t.polyMask;
    c.interceptReturn = t.interceptReturn;
    c.interceptReturnNode = t.interceptReturnNode;
    c.unresolvedFirst = t.unresolvedFirst;
    c.unresolvedLast = t.unresolvedLast;
    *c.request = t.request;
    t.active = false;
}

// Whether a branch out of the block's middle, or the fall-through of the branch back to its start,
// goes to code between its ranges (not into them: such a branch stays inside the block): a way
// through the loop that the block does not hold, which comes back into it.
bool exitsIntoLoop(const nmiContext &c) {
    uint64_t low = c.rangeLow[0], high = c.rangeEnd[0];
    for (uint32_t i = 1; i < c.rangeCount; i++) {
        low = std::min(low, c.rangeLow[i]);
        high = std::max(high, c.rangeEnd[i]);
    }
    auto between = [&](uint64_t a) { return low <= a && a < high && !inRanges(c, a); };
    for (nmiNode *n = c.firstNode; n; n = n->next) {
        if (n->type == NMI_B) {
            const nmiOpsJump &j = n->u.jump;
            uint64_t target = nmiJumpTarget(j);
            if (between(n == c.lastNode ? j.next : target)) {
                return true;
            }
        }
    }
    return false;
}

// Whether the block ends with a jump or branch to its start.
bool returnsToStart(const nmiContext &c) {
    const nmiNode *last = c.lastNode;
    if (!last || (last->type != NMI_J && last->type != NMI_B)) {
        return false;
    }
    const nmiOpsJump &j = last->u.jump;
    uint64_t target = nmiJumpTarget(j);
    uint64_t start = c.rangeLow[0];
    return target == start || (last->type == NMI_B && j.next == start);
}

// Whether the block closes a loop. A block that may write code loops only where its exits leave
// the loop: a store that ends the block (or an exit that comes back) leaves the host loop, and
// entering it again costs more than the chain of blocks saves.
bool closesLoop(const nmiContext &c) {
    if (!returnsToStart(c)) {
        return false;
    }
    for (nmiNode *n = c.firstNode; n; n = n->next) {
        if (mayInvalidateBlock(n)) {
            return !nmiState.noStoringBranchLoops && !exitsIntoLoop(c);
        }
    }
    return true;
}

// Whether a block continued into short traces stays as it is: it ends with an instruction that
// leaves it (a block cut short by its size, a breakpoint or an instruction that ends blocks
// otherwise ends between instructions that other blocks hold), and does not return to its start
// (a loop is formed only where the loops' rules allow it).
bool keepsTrace(const nmiContext &c) {
    return endsWithExit && !returnsToStart(c);
}

void morphOrdinaryBlock(nmiContext &c) {
    amBlockRequest &r = *c.request;
    dispatchTail.active = false;
    if (void *bps = breakpointsAt(c, c.curPC, false)) {
        c.bpList = bps;
        c.endBlock = 1;
    }
    for (bool first = true;; first = false) {
        uint64_t pc = c.curPC;
        // A delay slot morphed with this instruction counts its bytes; they go if it goes.
        uint32_t slotBytes = r.slotBytes;
        nmiNode *before = c.lastNode;
        uint64_t next = morphInstruction(c, pc, 0, first);
        nmiNode *marker = before ? before->next : c.firstNode;
        if (dispatchTail.active) {
            dispatchTail.end = std::max(dispatchTail.end, std::max(next, pc + 1));
        }
        if (breakpointsAt(c, next, false)) {
            c.endBlock = 1;
        }
        if (runsPastLimit(c, next) && hasEarlierInstruction(c, pc)) {
            if (dispatchTail.active) {
                dropDispatchTail(c);
                break;
            }
            r.slotBytes = slotBytes;
            annulInstructionsAfter(c, pc, before, next);
            break;
        }
        checkSize(pc, next);
        c.endPC = pc + ((next - pc) & 0xff);
        c.curPC = next;
        c.rangeEnd[c.rangeCount - 1] = c.endPC;
        bool ends = next < pc || next > c.pcLimit || c.endBlock ||
                    c.icount >= NMI_BLOCK_MAX_INSTRUCTIONS;
        if (dispatchTail.active) {
            // The fall-through ends with the jump, or not at all.
            if (ends && endsWithDispatch(c, marker, pc)) {
                dispatchTail.active = false;
                break;
            }
            if (ends || ++dispatchTail.instructions >= DISPATCH_TAIL_MAX) {
                dropDispatchTail(c);
                break;
            }
            continue;
        }
        if (branchContinued && c.icount >= (tracesAllowed ? SHORT_TRACE_MAX : BRANCH_TRACE_MAX)) {
            break;
        }
        if (ends) {
            if (continueThroughJump(c, marker, pc) || continueThroughBranch(c, marker, pc) ||
                continueIntoDispatch(c, marker, pc)) {
                continue;
            }
            break;
        }
    }
    endsWithExit = c.lastNode && nmiAttrs(c.lastNode).exitKind != NMI_EXIT_NONE;
    appendFallThroughJump(c);
}

// The block starts inside the delay slot of a branch translated in an earlier block.
void morphDelaySlotBlock(nmiContext &c) {
    uint8_t state = c.request->slotDelta;
    uint32_t distance = state & DS_DISTANCE;
    uint64_t start = c.curPC;
    c.dsBasePC = start - distance;
    uint32_t n = morphDelaySlot(c, state, true);
    uint8_t passOn = (uint8_t)(state & DS_ANNUL);
    if (n != dsCount(state)) {
        passOn |= (uint8_t)(((dsCount(state) - n) & 3) << 4);
        passOn |= (uint8_t)((distance + (c.curPC - start)) & DS_DISTANCE);
    }
    nmiNode *last = c.lastNode;
    if (!last || nmiAttrs(last).exitKind != NMI_EXIT_NONE) {
        return;
    }
    uint64_t pc = last->thisPC;
    if (dsCount(passOn)) {
        nmiAlloc_PREPARE_DS(pc, nullptr, 0, passOn);
        nmiAlloc_J_ENTER_DSC(pc, nullptr, c.curPC);
    } else {
        nmiAlloc_J_EXIT_DS(pc, nullptr, c.curPC);
    }
}

void validateLabels(nmiContext &c) {
    for (nmiNode *n = c.unresolvedFirst; n; n = n->next) {
        ZLK_ASSERT(n->type == NMI_LABEL, "wrong node type");
        if (n->u.label.refCount) {
            iMessage("F", "NMI_UL", "'%s' label(%u) is targeted but unresolved in current code block",
                     "validateLabels", n->u.label.refCount);
        }
    }
}

void endBlockCommon1(nmiContext &c) {
    validateLabels(c);
    c.inMorph = 0;
    if (c.interceptReturn && c.interceptReturnNode) {
        nmiNode *keep = c.interceptReturnNode;
        while (c.lastNode && c.lastNode != keep) {
            nmiFreeNode(c.lastNode);
        }
    }
    if (lockedRing) {
        nmiExtUnlockAliasBlocks(lockedRing);
        lockedRing = nullptr;
    }
}

// Frees the block's nodes, its fetch records and its labels still unresolved.
void freeMorphed(nmiContext &c) {
    while (c.lastNode) {
        nmiFreeNodeNoOptOk(c.lastNode);
    }
    freeAllFetchRecords(c);
    while (nmiNode *label = c.unresolvedFirst) {
        nmiResolveLabel(label->thisPC, nullptr, &label->u.label);
        nmiFreeNodeNoOptOk(label);
    }
}

void endBlockCommon2(nmiContext &c, nmiContext *previous) {
    freeMorphed(c);
    c.request = nullptr;
    c.rangeCount = 1;
    nmiSetContext(previous);
}

// Drops what was morphed, so that the block can be morphed again from its start.
void discardMorphed(nmiContext &c) {
    freeMorphed(c);
    while (c.lastNode) {
        nmiFreeNodeNoOptOk(c.lastNode);
    }
    if (lockedRing) {
        nmiExtUnlockAliasBlocks(lockedRing);
        lockedRing = nullptr;
    }
}

amBlock *finishBlock(nmiContext &c, nmiContext *previous) {
    endBlockCommon1(c);
    amBlock *block = doPrimitiveBlock(c);
    endBlockCommon2(c, previous);
    return block;
}

} // namespace

amBlock *nmiMorphBlock(vmiProcessorP processor, amBlockRequest *request) {
    nmiContext *c = nmiExtGetProcNMIContext(processor);
    if (request->tag) {
        request->attrs = REQ_ONE_INSTRUCTION;
    }
    amBlockRequest original = *request;
    nmiContext *previous = startBlock(processor, c, request);
    setBlockLimit(*c);
    if (request->slotDelta) {
        morphDelaySlotBlock(*c);
    } else {
        // Through branches into a loop first; a block that does not close its loop is translated
        // again as a short trace, and one that does not keep its trace through one branch fewer,
        // down to an ordinary block.
        bool traces = !nmiState.noBranchSuperblocks && !nmiState.noBranchTraces;
        branchesAllowed = !nmiState.noBranchSuperblocks && !nmiState.noLoops;
        tracesAllowed = !branchesAllowed && traces;
        traceBranchesLeft = SHORT_TRACE_BRANCHES;
        traceBranches = 0;
        branchContinued = false;
        morphOrdinaryBlock(*c);
        for (;;) {
            bool keep = !branchContinued || (tracesAllowed ? keepsTrace(*c) : closesLoop(*c));
            if (keep) {
                break;
            }
            discardMorphed(*c);
            *request = original;
            startBlock(processor, c, request);
            setBlockLimit(*c);
            if (tracesAllowed) {
                traceBranchesLeft = traceBranches - 1;
                tracesAllowed = traceBranchesLeft > 0;
            } else {
                traceBranchesLeft = SHORT_TRACE_BRANCHES;
                tracesAllowed = branchesAllowed && traces;
            }
            traceBranches = 0;
            branchesAllowed = false;
            branchContinued = false;
            morphOrdinaryBlock(*c);
        }
        branchesAllowed = false;
        tracesAllowed = false;
    }
    return finishBlock(*c, previous);
}

amBlock *nmiMorphSchedBlock(vmiProcessorP processor, amBlockRequest *request,
                            const void *function) {
    nmiContext *c = nmiExtGetProcNMIContext(processor);
    request->attrs = REQ_SCHED;
    nmiContext *previous = startBlock(processor, c, request);
    uint64_t pc = request->start + (request->slotDelta & DS_DISTANCE);
    nmiArgProcessor(pc, nullptr);
    nmiCall(pc, nullptr, function, NMI_NOREG, 0, 0, 0);
    c->curPC = pc + 1;
    if (request->slotDelta & DS_DISTANCE) {
        c->endPC = pc;
        request->slotBytes = 1;
        c->dsInstructions = 1;
    } else {
        c->endPC = pc + 1;
    }
    return finishBlock(*c, previous);
}

namespace nmidrv {

void morphForAttributes(vmiProcessorP processor, nmiContext *c, amBlockRequest *request,
                        nmiInstructionAttrs *attrs, bool optimise,
                        void (*analyse)(nmiContext &c, void *data), void *data) {
    nmiContext *previous = startBlock(processor, c, request);
    c->endBlock = 1;
    c->pcLimit = ~0ULL;
    c->attrsObject = attrs;
    c->keepAllNodes = optimise ? 0 : 1;
    if (request->slotDelta) {
        morphDelaySlotBlock(*c);
    } else {
        // Only the instruction: no fall-through jump is added, so an instruction that does not
        // branch has no next-PC record.
        uint64_t pc = c->curPC;
        uint64_t next = morphInstruction(*c, pc, 0, true);
        c->endPC = pc + ((next - pc) & 0xff);
        c->curPC = next;
    }
    endBlockCommon1(*c);
    if (c->firstNode) {
        request->start = c->firstNode->thisPC;
        request->simSize = (uint32_t)(c->endPC - request->start);
    }
    analyse(*c, data);
    endBlockCommon2(*c, previous);
}

} // namespace nmidrv

uint32_t nmiMorphDelaySlotInstructions(uint8_t dsState, uint64_t *lastPC) {
    nmiContext &c = *nmiState.current;
    uint64_t jump = c.curPC;
    uint64_t next = nmiExtNextInstruction(c.processor, jump);
    if (!(c.blockAttrs & NMI_BA_DSMORPH)) {
        nmiExtAddDictSimAttrs(c.request->dict, NMI_BA_DSMORPH);
    }
    nmiPostMorph();
    c.dsBasePC = jump;
    c.curPC = next;
    c.dsInstructions = 0;
    if (!nmiState.noDelaySlotMorph && !c.endBlock && next <= c.pcLimit && next >= jump &&
        c.icount < NMI_BLOCK_MAX_INSTRUCTIONS) {
        morphDelaySlot(c, dsState, false);
    }
    *lastPC = c.lastNode ? c.lastNode->thisPC : jump;
    return c.dsInstructions;
}
