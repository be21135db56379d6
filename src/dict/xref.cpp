// Cross-references: direct jumps from one block to a simulated address. A reference either
// waits in its dictionary's table of unresolved references (its native site calls a resolver)
// or is linked to the block at its target (its native site jumps there directly).
#include <initializer_list>
#include <vector>

#include "common/message.h"
#include "common/pool.h"
#include "dict/dict_ext.h"
#include "dict/dict_internal.h"

namespace {

// Keeps the record of which native jump sites lead to which simulated addresses, and moves each
// reference between waiting and linked. A reference is on its source block's outgoing list through
// nextSource, and also either on a chain in the dictionary's unresolved table or on the target
// block's incoming list. Those last two share the next field, so a reference must leave one before
// it joins the other. Native code is patched through amExtResolveJump and amExtUnresolveJump as
// references change state, whereas amXRefCreate only records the jump and leaves its emission to
// the caller.
constexpr uint32_t TARGET_KEY = offsetof(amXRef, target);

inline uint32_t siteOffset(const amXRef *xref) { return xref->siteFlags & AM_XREF_SITE_MASK; }
inline bool entersSlot(const amXRef *xref) { return xref->siteFlags & AM_XREF_DS; }
inline amDict *sourceDict(const amXRef *xref) { return blockDict(xref->fromBlock); }

inline uint8_t *siteAddress(const amXRef *xref) {
    uint8_t *code = xref->fromBlock->nativeCode;
    return code ? code + siteOffset(xref) : nullptr;
}

// Pushes onto the incoming list and overwrites next, so the reference must already be off the
// unresolved chain. The native site is not touched here.
void linkXRefToBlock(amXRef *xref, amBlock *block) {
    ZLK_ASSERT(xref->target == block->start,
               "mismatched cross-reference target address (xRef:%lx toBlock:%lx)", xref->target,
               block->start);
    ZLK_ASSERT(!isPair(block), "expected non-pair block target");
    ZLK_ASSERT(!isOneShot(xref->fromBlock),
               "unexpectedly resolving cross-reference from one-shot block");
    ZLK_ASSERT(!isOneShot(block), "unexpectedly resolving cross-reference to one-shot block");
    xref->toBlock = block;
    xref->next = block->incoming;
    block->incoming = xref;
}

// Leaves toBlock and next as they were; a caller that keeps the reference must clear both before
// putting it back in the table.
void unlinkFromTarget(amXRef *xref) {
    amBlock *block = xref->toBlock;
    ZLK_ASSERT(block, "no target block");
    amXRef **link = &block->incoming;
    while (*link && *link != xref) {
        link = &(*link)->next;
    }
    if (!*link) {
        ZLK_ABORT("cross-reference unexpectedly not found in target block");
    }
    *link = xref->next;
}

// Takes a waiting reference out of its dictionary's table.
void removeFromUnresolved(amXRef *xref) {
    amDict *dict = sourceDict(xref);
    auto *chain = static_cast<amXRef *>(lut256AddrFind(&dict->unresolved, xref->target,
                                                       dict->iBusBits));
    ZLK_ASSERT(chain, "cross-references unexpectedly null");
    // The table stores only the head of each chain, so removing the head means putting its
    // successor in its place, or dropping the entry when it was alone. Other members are unlinked
    // without touching the table.
    if (chain == xref) {
        if (xref->next) {
            lut256AddrReplace(&dict->unresolved, xref->next, TARGET_KEY, dict->iBusBits);
        } else {
            lut256AddrRemove(&dict->unresolved, xref, TARGET_KEY, dict->iBusBits);
        }
    } else {
        amXRef *prev = chain;
        while (prev->next && prev->next != xref) {
            prev = prev->next;
        }
        ZLK_ASSERT(prev->next, "cross-reference unexpectedly missing in unresolved list");
        prev->next = xref->next;
    }
    xref->next = nullptr;
}

// The site must match a recorded offset exactly; an unknown address aborts instead of returning
// null.
amXRef *findSite(amBlock *block, const uint8_t *site) {
    for (amXRef *xref = block->outgoing; xref; xref = xref->nextSource) {
        if (block->nativeCode + siteOffset(xref) == site) {
            return xref;
        }
    }
    ZLK_ABORT("cross-reference unexpectedly not found for source address %p",
              static_cast<const void *>(site));
}

} // namespace

void insertXRefInUnresolvedList(amXRef *xref) {
    ZLK_ASSERT(!xref->toBlock && !xref->next, "cross-reference unexpectedly resolved");
    amDict *dict = sourceDict(xref);
    auto *first = static_cast<amXRef *>(lut256AddrFind(&dict->unresolved, xref->target,
                                                       dict->iBusBits));
    if (first) {
        // Inserted second, so the table's entry need not change: a chain A, B becomes A, C, B when
        // C is added.
        xref->next = first->next;
        first->next = xref;
    } else {
        lut256AddrInsert(&dict->unresolved, xref, TARGET_KEY, dict->iBusBits);
    }
}

// Called with dict->iBusBits already holding the new width, while the table is still keyed by
// oldBits. Everything is emptied out with the old width before the table is freed and allocated
// again.
void rekeyUnresolved(amDict *dict, uint8_t oldBits) {
    std::vector<amXRef *> waiting;
    while (auto *chain = static_cast<amXRef *>(lut256AddrFindNext(&dict->unresolved, 0, oldBits))) {
        lut256AddrRemove(&dict->unresolved, chain, TARGET_KEY, oldBits);
        for (amXRef *xref = chain; xref; xref = xref->next) {
            waiting.push_back(xref);
        }
    }
    lut256AddrFree(&dict->unresolved, TARGET_KEY, oldBits);
    lut256AddrAlloc(&dict->unresolved, dict->iBusBits);
    for (amXRef *xref : waiting) {
        xref->next = nullptr;
        // Cuts targets to the new width, so chains that were separate can merge: at 32 bits,
        // 0x100001000 and 0x1000 both become 0x1000. The test also avoids a shift by 64, which is
        // undefined.
        if (dict->iBusBits < 64) {
            xref->target &= (uint64_t(1) << dict->iBusBits) - 1;
        }
        insertXRefInUnresolvedList(xref);
    }
}

amXRef *amXRefCreate(amBlock *source, amBlock *target, uint32_t nativeOffset,
                     uint64_t targetAddress, bool delaySlot) {
    amDict *dict = blockDict(source);
    auto *xref = static_cast<amXRef *>(memoryCalloc(dict->accounts->xref, sizeof(amXRef), 8));
    xref->fromBlock = source;
    xref->siteFlags = (nativeOffset & AM_XREF_SITE_MASK) | (delaySlot ? AM_XREF_DS : 0);
    // Newest first: when jumps are recorded in ascending site order, the list runs from the
    // highest offset down, which amDeleteCodeBlockSourceXRefs depends on.
    xref->nextSource = source->outgoing;
    source->outgoing = xref;
    xref->target = dict->iBusBits < 64 ? targetAddress & ((uint64_t(1) << dict->iBusBits) - 1)
                                       : targetAddress;
    if (!target || isOneShot(target) || isOneShot(source)) {
        insertXRefInUnresolvedList(xref);
    } else {
        linkXRefToBlock(xref, target);
    }
    return xref;
}

void amResolveCodeBlockXRefs(amBlock *block) {
    if (isOneShot(block) || isPair(block)) {
        return;
    }
    amDict *dict = blockDict(block);
    // The whole chain is detached first, so references put back during the loop are not visited
    // again.
    auto *xref = static_cast<amXRef *>(lut256AddrFindRemove(&dict->unresolved, block->start,
                                                            dict->iBusBits));
    while (xref) {
        // Both linking and reinserting overwrite next, so the successor is saved beforehand.
        amXRef *next = xref->next;
        xref->next = nullptr;
        // A delay-slot reference may only link to a block with a nonzero slotDelta, and an
        // ordinary one only to a block whose slotDelta is zero. Anything else goes back to waiting
        // for another block at the same address.
        bool slotMismatch = entersSlot(xref) ? !block->slotDelta : block->slotDelta;
        if (slotMismatch || isOneShot(xref->fromBlock)) {
            insertXRefInUnresolvedList(xref);
        } else {
            ZLK_ASSERT(sourceDict(xref) == dict, "expected IDENTICAL dictionaries");
            linkXRefToBlock(xref, block);
            amExtResolveJump(siteAddress(xref), block, linkEntry(xref->fromBlock, block));
        }
        xref = next;
    }
}

// Needs a linked reference, since unlinkFromTarget asserts a target block. The two fields are
// cleared before the reinsertion because insertXRefInUnresolvedList asserts that both are null.
void amUnresolveXRef(amXRef *xref) {
    ZLK_ASSERT(!isOneShot(xref->fromBlock),
               "cross-reference from one-shot block unexpectedly resolved");
    ZLK_ASSERT(!xref->toBlock || !isOneShot(xref->toBlock),
               "cross-reference to one-shot block unexpectedly resolved");
    unlinkFromTarget(xref);
    amExtUnresolveJump(xref->fromBlock, siteAddress(xref), siteOffset(xref));
    xref->toBlock = nullptr;
    xref->next = nullptr;
    insertXRefInUnresolvedList(xref);
}

void amUnresolveCodeBlockSourceXRefs(amBlock *block) {
    // Unresolving changes next but not nextSource, so the walk over this list stays valid.
    for (amXRef *xref = block->outgoing; xref; xref = xref->nextSource) {
        ZLK_ASSERT(xref->fromBlock == block, "not fromBlock");
        if (xref->toBlock) {
            amUnresolveXRef(xref);
        }
    }
}

void amUnresolveCodeBlockTargetXRefs(amBlock *block) {
    // Each pass takes the head off the incoming list, so the loop ends when no reference is left.
    while (amXRef *xref = block->incoming) {
        ZLK_ASSERT(xref->toBlock == block, "not toBlock");
        amUnresolveXRef(xref);
    }
}

// Replaces the new block's list outright, so that block must not have references of its own yet.
// Offsets are kept, so each site must lie at the same place in the new block's code.
void amReassignSourceXRefs(amBlock *oldBlock, amBlock *newBlock) {
    newBlock->outgoing = oldBlock->outgoing;
    oldBlock->outgoing = nullptr;
    for (amXRef *xref = newBlock->outgoing; xref; xref = xref->nextSource) {
        xref->fromBlock = newBlock;
    }
}

void amDeleteCodeBlockSourceXRefs(amBlock *block, uint32_t nativeOffset) {
    amAccounts *accounts = blockDict(block)->accounts;
    while (amXRef *xref = block->outgoing) {
        // Deletes from the end of the code back to nativeOffset: sites 90, 60 and 20 with a limit
        // of 50 lose 90 and 60. Stopping at the first lower offset needs the list in descending
        // order; a limit of 0 removes everything.
        if (siteOffset(xref) < nativeOffset) {
            break;
        }
        ZLK_ASSERT(xref->fromBlock == block, "not fromBlock");
        block->outgoing = xref->nextSource;
        if (xref->toBlock) {
            unlinkFromTarget(xref);
        } else {
            removeFromUnresolved(xref);
        }
        memoryFree(accounts->xref, xref, sizeof(amXRef));
    }
}

// Copies the references whose sites fall within first to last, both ends included, as waiting
// references of newBlock. The old block must be fully unresolved beforehand. Returns the last copy
// made, or null if none was in range.
amXRef *amXRefClone(amBlock *oldBlock, amBlock *newBlock, uint32_t first, uint32_t last,
                    uint32_t unexecuted) {
    amXRef *copy = nullptr;
    for (amXRef *xref = oldBlock->outgoing; xref; xref = xref->nextSource) {
        ZLK_ASSERT(!xref->toBlock, "resolved cross-reference found");
        uint32_t offset = siteOffset(xref);
        // A site placed after the block's last instruction goes with the instruction it
        // belongs to.
        uint32_t home = amExtColdHomeOffset(oldBlock->nativeCode, offset);
        // With a range of 10 to 50, a site at 200 whose home offset is 30 is still copied.
        if ((offset < first || offset > last) && (home < first || home > last)) {
            continue;
        }
        copy = amXRefCreate(newBlock, nullptr, offset, xref->target, entersSlot(xref));
        if (unexecuted) {
            // The byte just before the site in the new code must hold this count, so the native
            // code has to be in place before the call; the count is then zeroed.
            uint8_t &count = newBlock->nativeCode[offset - 1];
            ZLK_ASSERT(count == unexecuted, "expected 1-byte iCount %u but found %u", unexecuted,
                       uint32_t(count));
            count = 0;
        }
    }
    return copy;
}

bool amSwitchJumpTargets(amBlock *block, uint8_t *siteA, uint8_t *siteB) {
    ZLK_ASSERT(block, "no source block");
    amXRef *a = findSite(block, siteA);
    amXRef *b = findSite(block, siteB);
    // Both sites are unresolved before the swap because the patching finds its address from the
    // offset stored in the reference.
    for (amXRef *xref : {a, b}) {
        if (xref->toBlock) {
            amUnresolveXRef(xref);
        }
    }
    uint32_t siteOfA = siteOffset(a);
    // Only the offsets trade places; the delay-slot flag stays with its target. If a was at 20 and
    // b at 30, a's target is now reached from 30. The table is keyed by target, so its chains
    // remain valid.
    a->siteFlags = (a->siteFlags & ~AM_XREF_SITE_MASK) | siteOffset(b);
    b->siteFlags = (b->siteFlags & ~AM_XREF_SITE_MASK) | siteOfA;
    amExtNegateJumpCondition(block, siteA);
    return true;
}

uint64_t amGetXRefSimPC(amBlock *block, const uint8_t *site, bool *delaySlot) {
    amXRef *xref = findSite(block, site);
    *delaySlot = entersSlot(xref);
    return xref->target;
}

// Unlike siteAddress, this does not check for missing native code, so the source block must have
// some.
uint8_t *amGetXRefNatFromAddress(amXRef *xref) {
    return xref->fromBlock->nativeCode + siteOffset(xref);
}

amBlock *amGetXRefTargetBlock(amXRef *xref) { return xref->toBlock; }

// Returns the head of the chain; the others follow through next. The address is not masked here,
// so it must already fit the dictionary's bus width.
amXRef *amGetUnresolvedXRefsToSimAddress(amDict *dict, uint64_t address) {
    return static_cast<amXRef *>(lut256AddrFind(&dict->unresolved, address, dict->iBusBits));
}

// The dictionary's waiting references must have been deleted first, as freeing the table does not
// free them.
void amXRefDeleteUnresolved(amDict *dict) {
    ZLK_ASSERT(!lut256AddrFindNext(&dict->unresolved, 0, dict->iBusBits),
               "cross-reference table should be empty");
    lut256AddrFree(&dict->unresolved, TARGET_KEY, dict->iBusBits);
}
