// Component initialisation, contexts, the node allocator with its address-order discipline,
// labels and base keys.
#include "nmi/nmi_alloc.h"

#include <cstring>

#include "common/env.h"
#include "common/message.h"
#include "common/pool.h"
#include "nmi/block_request.h"
#include "nmi/nmi_ext.h"

// ---------------------------------------------------------------------------------------------
// Initialisation.

void nmiCheckOpAttrs(const nmiOpAttrs *table) {
    // newNode indexes nmiOpAttrsTable directly by node type, so row i has to carry index i. With
    // rows 4 and 5 swapped, i = 4 finds index 5 and the run ends there.
    for (uint32_t i = 0; i < NMI_TYPE_COUNT; i++) {
        const nmiOpAttrs &row = table[i];
        if (row.index == i) {
            continue;
        }
        if (row.name) {
            ZLK_ABORT("Error in nmiOpAttrs: entry %u (%s) actually has index %u.\n - make sure the "
                      "order of definitions in the table matches the order of the 'nmiType' enum",
                      i, row.name, row.index);
        }
        ZLK_ABORT("Error in nmiOpAttrs: entry %u actually has index %u.\n - make sure the order of "
                  "definitions in the table matches the order of the 'nmiType' enum",
                  i, row.index);
    }
}

// Fills nmiState, which the contexts and nodes share. It has to run before the first
// nmiAllocNMIContext or allocNode, because both allocate from the account made at its start.
void nmiInit(memoryPoolS *pool, void *triggerBreakpoint, void *fetchVolatile1, void *fetchVolatile2,
             void *fetchVolatile4, void *fetchVolatile8, void *checkVolatileFetch1,
             void *checkVolatileFetch2, void *checkVolatileFetch4, void *checkVolatileFetch8) {
    nmiStatics &s = nmiState;
    s.account = memoryAccountCreate(pool, "NMI-objects");

    // Asking first whether the variable is set keeps an explicit 0 apart from an unset one: 0
    // stays 0, unset gives 2.
    s.memWindowLevel =
        iGetEnvIsSet(CORVANE_DBG_OPT_WINDOW) ? iGetEnvUns32(CORVANE_DBG_OPT_WINDOW) : 2;
    s.optLevel =
        iGetEnvIsSet(CORVANE_DBG_OPT_LEVEL) ? (uint8_t)iGetEnvUns32(CORVANE_DBG_OPT_LEVEL) : 2;
    // One variable packs three settings: bits 0 and 1 are morphDebug, bits 10 and 11 are switches.
    // For example 0xc02 gives morphDebug 2 and sets both forceSimdLoops and noDelaySlotMorph.
    uint32_t morph = iGetEnvUns32(CORVANE_DBG_MORPH);
    s.morphDebug = morph & 3;
    s.forceSimdLoops = (morph >> 10) & 1;
    s.noDelaySlotMorph = (morph >> 11) & 1;
    s.traceBlock = iGetEnvBool(CORVANE_DBG_TRACE_BLOCK);
    s.keepNearAcrossMemory = !iGetEnvBool(CORVANE_DBG_NO_INLINE_MEMORY);
    // Uses the field computed just above, so the order of the two must stay. Turning off inline
    // memory also turns this off, whatever the other two variables say.
    s.keepNearAcrossPendingStores = s.keepNearAcrossMemory &&
                                    !iGetEnvBool(CORVANE_DBG_NO_PENDING_STORE_REGISTERS) &&
                                    !iGetEnvBool(CORVANE_DBG_NO_NEAR_PENDING_STORES);
    s.morphLibDebug = iGetEnvBool(CORVANE_DBG_MORPH_LIB);
    s.noLoops = iGetEnvBool(CORVANE_DBG_NO_LOOPS);
    s.noLoopCarry = iGetEnvBool(CORVANE_DBG_NO_LOOP_CARRY);
    s.loopMaskAlways = iGetEnvBool(CORVANE_DBG_LOOP_MASK_ALWAYS);
    s.loopMemoryMask = iGetEnvBool(CORVANE_DBG_NO_LOOP_MEMORY_MASK_SKIP);
    s.loopFewerPins = iGetEnvBool(CORVANE_DBG_LOOP_FEWER_PINS);
    s.loopExtraPins = !iGetEnvBool(CORVANE_DBG_NO_LOOP_EXTRA_PINS);
    s.noWindowLoops = iGetEnvBool(CORVANE_DBG_NO_WINDOW_LOOPS);
    s.noPeepholes = iGetEnvBool(CORVANE_DBG_NO_PEEPHOLES);
    s.noSuperblocks = iGetEnvBool(CORVANE_DBG_NO_SUPERBLOCKS);
    s.noPagedSuperblocks = iGetEnvBool(CORVANE_DBG_NO_PAGED_SUPERBLOCKS);
    s.noPagedLoops = iGetEnvBool(CORVANE_DBG_NO_PAGED_LOOPS);
    s.lightFence = !iGetEnvBool(CORVANE_DBG_NO_LIGHT_FENCE);
    s.noFencedWindows = iGetEnvBool(CORVANE_DBG_NO_FENCED_WINDOWS);
    s.noSafeDivisions = iGetEnvBool(CORVANE_DBG_NO_SAFE_DIVISIONS);
    s.noBranchSuperblocks = iGetEnvBool(CORVANE_DBG_NO_BRANCH_SUPERBLOCKS);
    s.noStoringBranchLoops = iGetEnvBool(CORVANE_DBG_NO_STORING_BRANCH_LOOPS);
    s.noBranchTraces = iGetEnvBool(CORVANE_DBG_NO_BRANCH_TRACES);
    s.noInnerLoops = iGetEnvBool(CORVANE_DBG_NO_INNER_LOOPS);
    s.noBranchingLoopLimits = iGetEnvBool(CORVANE_DBG_NO_BRANCHING_LOOP_LIMITS);
    s.noDispatchTails = iGetEnvBool(CORVANE_DBG_NO_DISPATCH_TAILS);
    s.noFusedDivisions = iGetEnvBool(CORVANE_DBG_NO_FUSED_DIVISIONS);
    s.noKnownValues = iGetEnvBool(CORVANE_DBG_NO_KNOWN_VALUES);
    s.noFPOperandMoves = iGetEnvBool(CORVANE_DBG_NO_FP_OPERAND_MOVES);
    s.noFPOperandBranches = iGetEnvBool(CORVANE_DBG_NO_FP_OPERAND_BRANCHES);
    s.optAfter = iGetEnvUns64(CORVANE_DBG_OPT_AFTER);
    s.optAfterBlocks = iGetEnvUns32(CORVANE_DBG_OPT_AFTER_BLOCKS);

    s.triggerBreakpoint = triggerBreakpoint;
    // The slot is the base-2 logarithm of the number in the parameter name: 1, 2, 4 and 8 go to
    // slots 0 to 3, here and in checkVolatileFetch.
    s.fetchVolatile[0] = fetchVolatile1;
    s.fetchVolatile[1] = fetchVolatile2;
    s.fetchVolatile[2] = fetchVolatile4;
    s.fetchVolatile[3] = fetchVolatile8;
    s.checkVolatileFetch[0] = checkVolatileFetch1;
    s.checkVolatileFetch[1] = checkVolatileFetch2;
    s.checkVolatileFetch[2] = checkVolatileFetch4;
    s.checkVolatileFetch[3] = checkVolatileFetch8;

    nmiCheckOpAttrs(nmiOpAttrsTable);
}

// ---------------------------------------------------------------------------------------------
// Contexts.

nmiContext *nmiAllocNMIContext(nmiContext **out) {
    auto *context = (nmiContext *)memoryCalloc(nmiState.account, sizeof(nmiContext), 8);
    // Key 1 belongs to the window base from the start, so nmiGetIndexKey(-8) gives 1 and new
    // offsets get keys from 2 up. Key 0 is refused by nmiGetKeyIndexContext.
    context->baseKeys[1] = NMI_WINDOW_BASE_OFFSET;
    context->pendingRounding = NMI_FPR_CURRENT;
    if (out) {
        *out = context;
    }
    return context;
}

void nmiFreeNMIContext(nmiContext **context) {
    if (context && *context) {
        // The node functions find their context through nmiState.current, so a freed context must
        // not stay there.
        if (nmiState.current == *context) {
            nmiState.current = nullptr;
        }
        memoryFree(nmiState.account, *context, sizeof(nmiContext));
        *context = nullptr;
    }
}

nmiContext *nmiSetContext(nmiContext *context) {
    nmiContext *previous = nmiState.current;
    nmiState.current = context;
    nmiExtSetCodeBuffer(context);
    return previous;
}

// ---------------------------------------------------------------------------------------------
// Nodes.

static nmiContext *currentForNodes() {
    nmiContext *cxt = nmiState.current;
    ZLK_ASSERT(cxt, "no current code-generation context");
    return cxt;
}

nmiNode *allocNode(nmiType type) {
    nmiContext *cxt = currentForNodes();
    nmiNode *node = nmiState.freeNodes;
    if (node) {
        nmiState.freeNodes = node->next;
    } else {
        node = (nmiNode *)memoryAlloc(nmiState.account, sizeof(nmiNode), 8);
    }
    // A reused node still holds its old operands, flags and free-list link. Clearing it here gives
    // constructors the same starting point for recycled and new memory.
    memset((void *)node, 0, sizeof(*node));
    node->type = type;
    // The block attributes are stamped as they stand at allocation, so a later change of
    // blockAttrs leaves existing nodes alone. NMI_BA_NOREPLACE is treated differently, in
    // insertNode.
    uint32_t attrs = cxt->blockAttrs;
    if (attrs & NMI_BA_DSMORPH) {
        node->flags |= NMI_NF_DSMORPH;
    }
    if (attrs & NMI_BA_ATOMICS) {
        node->flags |= NMI_NF_ATOMICS;
    }
    if (attrs & NMI_BA_BIT1) {
        node->flags |= NMI_NF_ATTR1;
    }
    node->linkInfo = cxt->linkInfoCur;
    node->platformData = cxt->platformData;
    if (cxt->inMorphLib) {
        node->modeFlags |= NMI_NM_MORPHLIB;
    }
    return node;
}

// Nodes run in instruction order. That is address order, except in a block continued through
// jumps, whose code ranges follow each other in the order they run.
static uint64_t orderKey(const nmiContext *cxt, uint64_t pc) {
    uint32_t count = cxt->rangeCount;
    if (count <= 1) {
        return pc;
    }
    // The last range is still growing: an address at or past its end is its next instruction.
    uint32_t last = count - 1;
    // Starting guess for an address that no range contains: the last range if the address is not
    // below its start, otherwise none. The loop overrides it with the first range that contains
    // the address.
    uint32_t found = pc >= cxt->rangeLow[last] ? last : count;
    for (uint32_t i = 0; i < count; i++) {
        if (pc >= cxt->rangeLow[i] && pc < cxt->rangeEnd[i]) {
            found = i;
            break;
        }
    }
    if (found == count) {
        return pc;
    }
    // The range number fills the top 16 bits and the offset the low 48, so a later range sorts
    // after an earlier one even at lower addresses. With ranges 0x1000-0x1010 and 0x800-0x808,
    // address 0x1008 gives 8 and 0x800 gives 1 << 48.
    return (uint64_t(found) << 48) | ((pc - cxt->rangeLow[found]) & 0xffffffffffffULL);
}

nmiNode *insertNode(nmiNode *node, uint64_t thisPC, nmiNode *before) {
    nmiContext *cxt = currentForNodes();
    node->thisPC = thisPC;
    // Set or cleared on each insertion and not in allocNode, so a node moved by the reposition
    // functions takes the attribute in force at the move.
    if (cxt->blockAttrs & NMI_BA_NOREPLACE) {
        node->modeFlags |= NMI_NM_ATTR0;
    } else {
        node->modeFlags &= (uint8_t)~NMI_NM_ATTR0;
    }
    nmiNode *prev = before ? before->prev : cxt->lastNode;
    uint64_t key = orderKey(cxt, thisPC);
    if (prev) {
        uint64_t prevKey = orderKey(cxt, prev->thisPC);
        ZLK_ASSERT(key >= prevKey, "node address out of order");
        // Behind a node whose type is marked isPostDS, more nodes for the same instruction are
        // accepted, but one for a later instruction is reported.
        if (key > prevKey && nmiAttrs(prev).isPostDS) {
            iMessage("F", "NMA_ADN1",
                     "Morph error: attempting to create VMI object after delay slot instruction at "
                     "simulated address 0x%lx",
                     prev->thisPC);
        }
    }
    if (before) {
        ZLK_ASSERT(key <= orderKey(cxt, before->thisPC), "node address out of order");
    }
    node->prev = prev;
    node->next = before;
    if (prev) {
        prev->next = node;
    } else {
        cxt->firstNode = node;
    }
    if (before) {
        before->prev = node;
    } else {
        cxt->lastNode = node;
    }
    return node;
}

nmiNode *newNode(uint64_t thisPC, nmiNode *before, nmiType type) {
    nmiNode *node = insertNode(allocNode(type), thisPC, before);
    // Labels and moved nodes go through insertNode directly, so placing them does not touch
    // endBlock.
    if (nmiOpAttrsTable[type].exitKind == NMI_EXIT_UNCOND) {
        nmiState.current->endBlock = 1;
    }
    return node;
}

static void unlinkNode(nmiContext *cxt, nmiNode *node) {
    // A null neighbour does not by itself prove that the node is an end of this list, hence the
    // comparisons with firstNode and lastNode. A node on no list leaves the context unchanged.
    if (node->prev) {
        node->prev->next = node->next;
    } else if (cxt->firstNode == node) {
        cxt->firstNode = node->next;
    }
    if (node->next) {
        node->next->prev = node->prev;
    } else if (cxt->lastNode == node) {
        cxt->lastNode = node->prev;
    }
    node->next = node->prev = nullptr;
}

// Retires a node along with what it owns. Unlinking comes first because next is reused below as
// the free-list link; local labels and raCxt must be released now, since allocNode wipes the
// pointers to them on reuse.
void nmiFreeNodeNoOptOk(nmiNode *node) {
    nmiContext *cxt = currentForNodes();
    unlinkNode(cxt, node);
    nmiFreeLocalLabels(node);
    if (node->type == NMI_LABEL && node->u.label.raCxt) {
        nmiExtFreeRACxt(node->u.label.raCxt);
        node->u.label.raCxt = nullptr;
    }
    if (cxt->interceptReturnNode == node) {
        cxt->interceptReturnNode = nullptr;
    }
    node->next = nmiState.freeNodes;
    nmiState.freeNodes = node;
}

void nmiFreeNode(nmiNode *node) {
    ZLK_ASSERT(!(node->flags & NMI_NF_NOOPT), "optimizing away %s node marked as non-optimizable",
               nmiTypeName(node->type));
    nmiFreeNodeNoOptOk(node);
}

nmiNode *nmiRepositionNodeBefore(nmiNode *node, nmiNode *before) {
    unlinkNode(currentForNodes(), node);
    return insertNode(node, before->thisPC, before);
}

nmiNode *nmiRepositionNodeAfter(nmiNode *node, nmiNode *after) {
    unlinkNode(currentForNodes(), node);
    // after->next is read once the node is unlinked. In A, N, B, moving N after A first makes B
    // the successor of A, so N goes back before B and not before itself.
    return insertNode(node, after->thisPC, after->next);
}

nmiNode *getInsertPointMASK(nmiNode *after, uint64_t thisPC) {
    nmiContext *cxt = currentForNodes();
    nmiNode *p = after ? after : cxt->lastNode;
    // Looks back over one node at most. If the last node at 0x104 is an exit, the result is that
    // exit, so the mask comes before it; a non-exit node at 0x104 gives the place behind it.
    if (p && p->thisPC == thisPC) {
        if (nmiAttrs(p).exitKind == NMI_EXIT_NONE) {
            return p->next;
        }
        p = p->prev;
    }
    // With p null, either the exit was the first node or the list is empty; firstNode answers
    // both, being null in the second case.
    return p ? p->next : cxt->firstNode;
}

// ---------------------------------------------------------------------------------------------
// Base keys.

int64_t nmiGetKeyIndexContext(nmiContext *context, uint32_t key) {
    if (key == 0 || key >= NMI_MAX_KEYS || context->baseKeys[key] == 0) {
        iMessage("F", "PC_BKI", "invalid base register key %u", key);
    }
    return context->baseKeys[key];
}

int64_t nmiGetKeyIndex(uint32_t key) { return nmiGetKeyIndexContext(currentForNodes(), key); }

uint32_t nmiGetIndexKey(int64_t offset) {
    nmiContext *cxt = currentForNodes();
    for (uint32_t key = 1; key < NMI_MAX_KEYS; key++) {
        if (cxt->baseKeys[key] == offset) {
            return key;
        }
        // Keys are filled without gaps, so the first zero proves the offset is not stored further
        // on. In a fresh context offset 0x40 passes key 1, claims key 2, and gets 2 again next
        // time.
        if (cxt->baseKeys[key] == 0) {
            cxt->baseKeys[key] = offset;
            return key;
        }
    }
    iMessage("F", "NMI_BKI", "too many distinct indexed-base registers (maximum %u supported)",
             NMI_MAX_KEYS - 2);
    return 0;
}

// ---------------------------------------------------------------------------------------------
// Labels.

static nmiLabel *newLabel(uint32_t addICount, bool isLong) {
    nmiContext *cxt = currentForNodes();
    nmiNode *node = allocNode(NMI_LABEL);
    nmiLabel &label = node->u.label;
    label.id = cxt->labelCounter++;
    label.refCount = 0;
    label.position = isLong ? NMI_LABEL_UNPLACED_LONG : NMI_LABEL_UNPLACED;
    label.addICount = addICount;
    label.raCxt = nmiExtAllocRACxt();
    label.flags &= (uint8_t) ~(NMI_LF_RESOLVED | NMI_LF_LONG | NMI_LF_BACKWARD | NMI_LF_PASS);
    if (isLong) {
        label.flags |= NMI_LF_LONG;
    }
    // Until it is resolved, the label waits on a separate list that uses the same prev and next as
    // the main list, so it can be on one of the two at a time.
    node->prev = cxt->unresolvedLast;
    node->next = nullptr;
    if (cxt->unresolvedLast) {
        cxt->unresolvedLast->next = node;
    } else {
        cxt->unresolvedFirst = node;
    }
    cxt->unresolvedLast = node;
    return &label;
}

nmiLabel *nmiNewLabel(uint32_t addICount) { return newLabel(addICount, false); }
nmiLabel *nmiNewLongLabel(uint32_t addICount) { return newLabel(addICount, true); }

nmiNode *nmiLabelToNode(nmiLabel *label) {
    // The label is embedded in its node, so stepping back by the field's offset finds the node.
    return (nmiNode *)((char *)label - offsetof(nmiNode, u.label));
}

nmiNode *nmiResolveLabel(uint64_t thisPC, nmiNode *before, nmiLabel *label) {
    nmiContext *cxt = currentForNodes();
    if (label->flags & NMI_LF_RESOLVED) {
        iMessage("F", "NMA_LR", "'%s' label(%u) already resolved", "nmiResolveLabel", label->id);
    }
    nmiNode *node = nmiLabelToNode(label);
    // Written out instead of calling unlinkNode, which maintains firstNode and lastNode and would
    // leave unresolvedFirst and unresolvedLast stale.
    if (node->prev) {
        node->prev->next = node->next;
    } else {
        cxt->unresolvedFirst = node->next;
    }
    if (node->next) {
        node->next->prev = node->prev;
    } else {
        cxt->unresolvedLast = node->prev;
    }
    node->next = node->prev = nullptr;
    insertNode(node, thisPC, before);
    label->flags |= NMI_LF_RESOLVED;
    return node;
}

nmiLocalLabel *nmiNewLocalLabel(nmiNode *node) {
    nmiLocalLabel *label = nmiState.freeLocalLabels;
    if (label) {
        nmiState.freeLocalLabels = label->next;
    } else {
        label = (nmiLocalLabel *)memoryAlloc(nmiState.account, sizeof(nmiLocalLabel), 8);
    }
    *label = {};
    label->position = NMI_LABEL_UNPLACED_LONG;
    label->next = node->localLabels;
    node->localLabels = label;
    return label;
}

void nmiFreeLocalLabels(nmiNode *node) {
    nmiLocalLabel *label = node->localLabels;
    while (label) {
        nmiLocalLabel *next = label->next;
        label->next = nmiState.freeLocalLabels;
        nmiState.freeLocalLabels = label;
        label = next;
    }
    // Without this a second call for the node, such as the one in nmiFreeNodeNoOptOk, would put
    // the same labels on the free list twice.
    node->localLabels = nullptr;
}

// ---------------------------------------------------------------------------------------------
// Instruction-bus widths of the dictionary being translated.

uint32_t nmiGetIBusBitsVA() {
    nmiContext *cxt = nmiState.current;
    // Having no context or no request is a valid state here, so currentForNodes with its assertion
    // is not used.
    return cxt && cxt->request ? nmiExtGetDictIBusBitsVA(cxt->request->dict) : 64;
}

uint32_t nmiGetIBusBitsPA() {
    nmiContext *cxt = nmiState.current;
    return cxt && cxt->request ? nmiExtGetDictIBusBitsPA(cxt->request->dict) : 64;
}
