// Code blocks: allocation from a block request, the address map, fetched bytes and write-back
// fragments, completion (consistency of alternative translations, entry in the index, linking
// of waiting jumps), lookups by address and the queries the processor core makes of a block it
// is stopped in.
#include <cstring>

#include "common/async_state.h"
#include "common/message.h"
#include "common/pool.h"
#include "dict/dict_ext.h"
#include "dict/dict_internal.h"

namespace {

// The two empty blocks: their native code is the code generator's entry that finishes an
// indirect jump by looking the target up.
amBlock makeEmptyBlock() {
    amBlock block = {};
    // The all-ones start is the value releaseBlockRecord also leaves in a record on a free list,
    // so neither kind looks like a block at a real address.
    block.start = ~uint64_t(0);
    // An empty block belongs to no ring, whereas amAllocCodeBlock makes a lone block point to
    // itself. Ring walks such as amLockAliasBlocks stop on coming back to their first block, so an
    // empty block must not be passed to them.
    block.ringNext = nullptr;
    return block;
}
amBlock emptyBlock32 = makeEmptyBlock();
amBlock emptyBlock64 = makeEmptyBlock();

// Sorts records into four free lists, 0 to 3. A keyed block with a slot delta gives 2 + 1 = 3, a
// plain one gives 0. Allocation and release both go through here, so a new list number needs room
// in the dictionary's freeBlocks.
uint32_t freeListIndex(bool slotOrOneShot, bool keyed) {
    return (slotOrOneShot ? 2 : 0) + (keyed ? 1 : 0);
}

// Takes the head of the chosen free list, or new memory charged to the block account when that
// list is empty. The caller fills in the identity, ring and sizes.
amBlock *takeBlockRecord(amDict *dict, uint32_t list) {
    amBlock *block = dict->freeBlocks[list];
    if (block) {
        // While a record is on a free list, chainNext links it to the next free one. It has to be
        // read before the reset below wipes it.
        dict->freeBlocks[list] = block->chainNext;
        *block = {};
    } else {
        block = static_cast<amBlock *>(memoryCalloc(dict->accounts->block, sizeof(amBlock), 8));
    }
    return block;
}

// Compares two translations of the same start address. The strict form wants equal byte and
// instruction counts; the loose form also accepts an existing block that is longer. With 16 bytes
// and 4 instructions existing and 12 bytes and 3 instructions new, loose passes and strict
// reports.
void sanityCheckAlias(amBlock *block, amBlock *existing, bool loose) {
    amDict *dict = blockDict(block);
    amDict *other = blockDict(existing);
    ZLK_ASSERT(dict == other, "alias dictionary %s, pair dictionary %s", amGetDictName(dict),
               amGetDictName(other));
    ZLK_ASSERT(block->start == existing->start,
               "pair block low address mismatch (alias:0x%lx, pair:0x%lx)", block->start,
               existing->start);
    uint32_t newSize = simSize(block), oldSize = simSize(existing);
    uint32_t newCount = icount(block), oldCount = icount(existing);
    bool ok = loose ? oldSize >= newSize && oldCount >= newCount
                    : oldSize == newSize && oldCount == newCount;
    if (ok) {
        return;
    }
    // The shorter translation ends where the two part ways, so the address of its last instruction
    // is the one named in the message. On equal sizes the new block is used.
    amBlock *shorter = newSize <= oldSize ? block : existing;
    uint64_t lastInstruction = mapAddress(shorter, shorter->icountM1);
    iMessage("F", "BSMM",
             "0x%lx: inconsistent translation of code block (alternative translations of length "
             "%u bytes and %u bytes have been generated, with %u and %u instructions, "
             "respectively). Perhaps translation of instruction at 0x%lx requires protection "
             "using a blockMask idiom (see the VMI Morph Time and Run Time Function Reference "
             "guides for more information about blockMasks if you are implementing a processor "
             "model).",
             block->start, oldSize, newSize, oldCount, newCount, lastInstruction);
}

// The map entry of the instruction holding native offset o: the last one starting at or below.
uint32_t entryAtNative(amBlock *block, uint32_t o) {
    // Relies on native offsets that do not descend along the map. For offsets 0, 10, 10, 30 and o
    // = 12 the result is entry 2, the last of those sharing offset 10. An o below the first
    // entry's offset still gives entry 0.
    uint32_t index = 0;
    for (uint32_t i = 0; i < icount(block); i++) {
        if (mapNative(block->map[i]) > o) {
            break;
        }
        index = i;
    }
    return index;
}

// The branch that owns a delay slot: the last entry at or below the block's last byte before
// its slot bytes.
uint32_t branchEntry(amBlock *block, uint32_t index) {
    // With 16 bytes in all, 4 of them slot bytes, the limit is 15 - 4 = 11. Entry 3 at offset 12
    // lies above it and steps back to entry 2 at offset 8, the branch. An index that is not in the
    // slot comes back unchanged.
    int64_t limit = simSizeM1(block) - slotBytes(block);
    while (index && mapOffset(block->map[index]) > limit) {
        index--;
    }
    return index;
}

uint32_t nativeOffsetChecked(amBlock *block, const uint8_t *nativePC) {
    ZLK_ASSERT(block->nativeCode && nativePC >= block->nativeCode &&
                   nativePC < block->nativeCode + natSize(block),
               "bad native address bounds");
    // Code placed after the instructions stands for the instruction it belongs to.
    return amExtColdHomeOffset(block->nativeCode, uint32_t(nativePC - block->nativeCode));
}

} // namespace

// Allocation and release call this because the dictionary's free lists are changed without a lock.
void assertMainThread(void) { ZLK_ASSERT(asyncStateCurrent != 2, "not in main thread"); }

// ---------------------------------------------------------------------------------------------
// Life.

amBlock *amAllocCodeBlock(amBlockRequest *request) {
    amDict *dict = request->dict;
    uint32_t attrs = request->attrs;
    // The last byte the block would cover. A sum that wraps past 64 bits comes out below the
    // start, and one past the instruction bus leaves bits after the shift: on a 32-bit bus, start
    // 0xfffffffc with 8 bytes ends at 0x100000003. Both cases make the block one-shot. A 64-bit
    // bus skips the shift, since shifting by the full width is undefined.
    uint64_t end = request->start + request->slotBytes + request->simSize - 1;
    if (end < request->start || (dict->iBusBits < 64 && end >> dict->iBusBits)) {
        attrs |= AM_BA_ONESHOT;
    }
    assertMainThread();
    bool oneShot = attrs & AM_BA_ONESHOT;
    // Uses the computed oneShot, not the request's attributes, so a block forced to one-shot by
    // its range picks its list accordingly.
    amBlock *block = takeBlockRecord(dict, freeListIndex(request->slotDelta || oneShot, request->key));
    block->dict = reinterpret_cast<uintptr_t>(dict);
    block->start = request->start;
    block->attrs = uint16_t(attrs);
    block->tag = request->tag;
    block->key = request->key;
    block->dsTarget = request->dsTarget;
    block->dsSecond = request->dsSecond;
    block->slotDelta = request->slotDelta;
    block->flags = (request->pair ? AM_BF_PAIR : 0) |
                   (dict->simAttrs & AM_DA_TRACE_BUFFER ? AM_BF_TRACE : 0);
    amExtSchedRootAllocBlock(dict->root);

    ZLK_ASSERT(request->slotBytes <= AM_MAX_SLOT_BYTES, "slotBytes %u too large",
               request->slotBytes);
    // Slot bytes count as part of the block's size. Storing the size less one lets the largest
    // block fit the 12-bit field.
    uint32_t sizeM1 = request->simSize + request->slotBytes - 1;
    ZLK_ASSERT(sizeM1 < AM_MAX_SIM_BYTES, "simSizeM1 %u too large", sizeM1);
    ZLK_ASSERT(request->below + sizeM1 < AM_MAX_SIM_BYTES &&
                   !(request->below && request->slotBytes),
               "%u bytes below the block's start too many", request->below);
    // The top 4 bits hold the slot byte count and the low 12 the write-back fragment length, still
    // zero here. Twelve instruction bytes with 4 slot bytes give fragWord 0x4000 and, on the next
    // line, sizeWord 15 << 20 = 0xf00000, whose low 20 bits wait for the native size.
    block->fragWord = uint16_t(request->slotBytes << 12);
    block->sizeWord = sizeM1 << 20;
    block->below = uint16_t(request->below);
    // Short blocks keep their fetched bytes inside the record. releaseBlockRecord repeats this
    // very test to know whether there is a buffer to free, so the size and below fields must be
    // set first and must not change afterwards.
    if (coveredSize(block) > AM_INLINE_BYTES) {
        block->fetched.buffer =
            static_cast<uint8_t *>(memoryCalloc(dict->accounts->fBytes, coveredSize(block), 8));
    }

    // A lone block is a ring of one, which lets ring walks work without a null test.
    block->ringNext = block;
    if (amBlock *p = request->ring) {
        amBlock *n = p->ringNext;
        // A pair block has to stay directly behind its partner. If the given member is followed by
        // its pair, the new block goes in after that pair: A, pair of A, B becomes A, pair of A,
        // new, B.
        if (!isPair(p) && isPair(n)) {
            p = n;
            n = n->ringNext;
        }
        p->ringNext = block;
        block->ringNext = n;
    }
    return block;
}

uint8_t *amCodeBlockAllocMemory(amBlock *block, uint32_t nativeSize) {
    ZLK_ASSERT(nativeSize <= 0xfffff, "native size %u too large", nativeSize);
    block->nativeCode = amExtAllocNatMem(block, nativeSize);
    // Replaces the low 20 bits only, keeping the simulated size above them. The assertion holds
    // the native size to what those bits can carry.
    block->sizeWord = (block->sizeWord & ~0xfffffu) | nativeSize;
    return block->nativeCode;
}

void amCodeBlockAllocAddressMap(amBlock *block, uint32_t count, const uint64_t *addresses) {
    ZLK_ASSERT(count <= AM_MAX_INSTRUCTIONS, "%u instructions in block exceeds maximum %u", count,
               AM_MAX_INSTRUCTIONS);
    // A zero count would store 255 in icountM1, claiming 256 entries for an empty map.
    ZLK_ASSERT(count, "empty address map");
    amDict *dict = blockDict(block);
    block->map = static_cast<amMap *>(memoryCalloc(dict->accounts->map, count * sizeof(amMap), 8));
    block->icountM1 = uint8_t(count - 1);
    if (addresses) {
        for (uint32_t i = 0; i < count; i++) {
            // Offsets are taken from the block's start and kept in 16 bits, which is enough
            // because the block's extent is limited at allocation.
            block->map[i].simOffset = uint16_t(addresses[i] - block->start);
            block->map[i].fragNative = AM_MAP_NATIVE_UNSET << 8;
        }
    }
}

// The entries from *position up to the address's take the record: instructions that left no
// nodes share the native position of the one that follows them. Entries run in execution order,
// which is ascending only within each code range of the block, and no address appears twice.
void amCodeBlockFillAddressMapEntry(amBlock *block, uint32_t *position, uint64_t address,
                                    const amNativeRecord *record) {
    // The native offset takes the upper 24 bits and the fragment size the low byte: offset 0x120
    // with size 5 becomes 0x12005.
    uint32_t fragNative = (record->nativeOffset << 8) | record->fragSize;
    uint32_t found = icount(block);
    // The search begins at *position, so entries already filled are neither matched nor
    // overwritten. With *position 2 and the address found at entry 4, entries 2, 3 and 4 take the
    // record and *position becomes 5.
    for (uint32_t i = *position; i < icount(block); i++) {
        if (mapAddress(block, i) == address) {
            found = i;
            break;
        }
    }
    ZLK_ASSERT(found < icount(block), "address map overflow");
    for (uint32_t i = *position; i <= found; i++) {
        block->map[i].fragOffset = record->fragOffset;
        block->map[i].fragNative = fragNative;
    }
    *position = found + 1;
}

void amCodeBlockAllocWriteBackFragment(amBlock *block, const uint8_t *bytes, uint32_t length) {
    ZLK_ASSERT(length <= 0xfff, "write-back fragment of %u bytes too long", length);
    // Keeps the slot byte count in the top 4 bits. The length must be stored even when it is zero,
    // as readers and the release code judge the fragment by it.
    block->fragWord = uint16_t((block->fragWord & 0xf000) | length);
    uint8_t *to = block->wbFrag.bytes;
    // The inline bytes and the buffer pointer are members of the same wbFrag, and the length alone
    // tells which one is in use.
    if (length > AM_INLINE_BYTES) {
        to = static_cast<uint8_t *>(memoryAlloc(blockDict(block)->accounts->wbFrag, length, 8));
        block->wbFrag.buffer = to;
    }
    if (length) {
        memcpy(to, bytes, length);
    }
}

void amCodeBlockComplete(amBlock *block, int32_t exitOffset) {
    // Looks round the ring for another translation with the same key. If one is found, the walk
    // stops short of the block, and the new translation is checked against it but does not enter
    // the index. Coming back to the block means it is the first with its key.
    amBlock *member = block->ringNext;
    for (; member != block; member = member->ringNext) {
        if (member->key == block->key) {
            sanityCheckAlias(block, member, false);
            break;
        }
    }
    if (member == block) {
        // Only a master is indexed; the others are reached through its ring. A first block of its
        // key that is not a master may be shorter than the master, hence the loose check.
        if (isMaster(block)) {
            insertBlock(block);
        } else {
            amBlock *master = block;
            do {
                if (isMaster(master)) {
                    sanityCheckAlias(block, master, true);
                    break;
                }
                master = master->ringNext;
            } while (master != block);
        }
    }
    // Comes after the insertion, so that a master can already be found by address when waiting
    // jumps are linked to it.
    amResolveCodeBlockXRefs(block);

    // The exit is the end of the last instruction, before any code placed after it.
    int32_t end = int32_t(amExtColdStart(block->nativeCode, natSize(block)));
    // Packs the exit's distance from the end into one byte, shifted by 2 to leave 0 and 1 for the
    // negative arguments -2 and -1. An end of 0x80 and an exit at 0x78 give 8 + 2 = 10, which
    // amGetCodeBlockJumpNatMem turns back into 0x78.
    int32_t code = exitOffset >= 0 ? end - exitOffset + 2 : exitOffset + 2;
    ZLK_ASSERT(code >= 0 && code <= 0xff, "jump size %d too large", code);
    block->jumpCode = uint8_t(code);
    if (amDebugFlags & AM_DBG_EVENTS) {
        debugCodeBlock(block, "+", AM_EJECT_REASON_COUNT, amDebugFlags);
    }
}

amBlock *amEmptyBlock(amDict *dict) {
    amBlock *block = dict->iBusBits <= 32 ? &emptyBlock32 : &emptyBlock64;
    // The entry address is fetched on first use and kept for later calls. The two blocks are
    // shared by the dictionaries of their bus width, not made for each one.
    if (!block->nativeCode) {
        block->nativeCode =
            block == &emptyBlock32 ? amExtFixJumpIndirect32() : amExtFixJumpIndirect64();
    }
    return block;
}

// Returns the record to a free list of its dictionary. With keepOwned the map, fragment and
// fetched bytes are left allocated, so the caller must have copied their pointers elsewhere before
// this clears them. Native memory is not given back here.
void releaseBlockRecord(amBlock *block, bool keepOwned) {
    assertMainThread();
    amDict *dict = blockDict(block);
    amAccounts *accounts = dict->accounts;
    if (!keepOwned) {
        if (block->map) {
            // The size passed back is worked out from the record's own count, so the fields must
            // still be intact here; the same holds for the two buffers below.
            memoryFree(accounts->map, block->map, icount(block) * sizeof(amMap));
        }
        if (fragLength(block) > AM_INLINE_BYTES) {
            memoryFree(accounts->wbFrag, block->wbFrag.buffer, fragLength(block));
        }
        if (coveredSize(block) > AM_INLINE_BYTES) {
            memoryFree(accounts->fBytes, block->fetched.buffer, coveredSize(block));
        }
    }
    // The list is chosen from fields that the reset below clears, so this must come first.
    uint32_t list = freeListIndex(block->slotDelta || isOneShot(block), block->key);
    amExtSchedRootFreeBlock(dict->root);
    *block = {};
    block->start = ~uint64_t(0);
    block->chainNext = dict->freeBlocks[list];
    dict->freeBlocks[list] = block;
}

// ---------------------------------------------------------------------------------------------
// The index.

namespace {

// A block beyond what a 32-bit index holds: a fetch from an address above a narrow instruction
// bus (a jump or a start address the bus cannot carry), translated as a one-shot block that
// reports the fault. It stays in the address chain, above every block the index holds, but out
// of the index; it is never looked up.
bool outsideIndex(const amDict *dict, const amBlock *block) {
    // On a 32-bit bus a start of 0x100000000 shifts to 1 and is outside. On a wider bus no block
    // is.
    return dict->iBusBits <= 32 && block->start >> 32;
}

// The chain's last block at or below address (the chain's blocks above 32 bits are few).
amBlock *chainAtOrBelow(amDict *dict, uint64_t address) {
    // Walks down from the highest block, and gives null when the chain is empty or starts above
    // the address.
    amBlock *block = dict->lastBlock;
    while (block && block->start > address) {
        block = block->chainPrev;
    }
    return block;
}

} // namespace

// Puts a master into the address chain and, unless it lies outside, the index. A block already at
// the same start is ejected first, so each start address has one chained block.
void insertBlock(amBlock *block) {
    ZLK_ASSERT(isMaster(block), "cannot insert non-master block");
    amDict *dict = blockDict(block);
    bool outside = outsideIndex(dict, block);
    ZLK_ASSERT(!outside || isOneShot(block), "block 0x%lx outside the instruction address space",
               block->start);
    amBlock *old = nullptr;
    if (outside) {
        // The index does not hold such blocks, so the chain itself is searched, and the nearest
        // block counts as a collision only on an exact start.
        amBlock *at = chainAtOrBelow(dict, block->start);
        old = at && at->start == block->start ? at : nullptr;
    } else {
        old = getBlock(dict, block->start);
    }
    if (old) {
        amFreeCodeBlock(old, old->attrs & AM_BA_WINDOW ? AM_EJ_BAD_WINDOW : AM_EJ_COLLIDING);
    }
    bool oneShot = isOneShot(block);
    if (!oneShot) {
        amExtStitchJITMemory(dict->codeDomain, firstByte(block), coveredSize(block));
    }
    // The neighbours are looked up only after the old block is gone; taken earlier, they could
    // include the block just freed.
    amBlock *prev = outside ? chainAtOrBelow(dict, block->start) : getBlockPrev(dict, block->start);
    amBlock *next = prev ? prev->chainNext : dict->firstBlock;
    ZLK_ASSERT((!prev || prev->start < block->start) && (!next || next->start > block->start),
               "blocks out of order");
    block->chainPrev = prev;
    block->chainNext = next;
    (prev ? prev->chainNext : dict->firstBlock) = block;
    (next ? next->chainPrev : dict->lastBlock) = block;
    if (!outside) {
        indexInsert(dict, block);
    }
    if (!oneShot) {
        amExtMemMarkHasCode(dict->codeDomain, firstByte(block), coveredSize(block), true);
        // maxBelow is only raised here, so it stays an upper bound on how far the inserted blocks
        // that are not one-shot reach below their start.
        if (block->below > dict->maxBelow) {
            dict->maxBelow = block->below;
        }
    }
}

// Changes the bus width by emptying the index under the old width and filling it again under the
// new one, since removal must see the width the entries were made with. The address chain is
// untouched and drives both passes.
void reindexBlocks(amDict *dict, uint8_t bits) {
    for (amBlock *block = dict->firstBlock; block; block = block->chainNext) {
        if (!outsideIndex(dict, block)) {
            indexRemove(dict, block);
        }
    }
    getBlockNext(dict, 0); // gives back the pages the removals emptied
    ZLK_ASSERT(!dict->indexRoot, "failed to flush LUT table");
    dict->iBusBits = bits;
    for (amBlock *block = dict->firstBlock; block; block = block->chainNext) {
        // The test now uses the new width. Going from 32 to 40 bits, a block at 0x100000000 is
        // skipped by the first pass and indexed by this one.
        if (!outsideIndex(dict, block)) {
            indexInsert(dict, block);
        }
    }
}

// Takes a block out of the index and chain without freeing it; the record and its buffers stay
// with the caller.
void removeBlock(amBlock *block) {
    ZLK_ASSERT(isMaster(block), "cannot insert non-master block");
    amDict *dict = blockDict(block);
    if (!outsideIndex(dict, block)) {
        indexRemove(dict, block);
    }
    // Drops the block as a remembered indirect jump target, so that such a jump has to look the
    // address up again.
    amExtForgetIndirectTarget(block);
    amBlock *prev = block->chainPrev, *next = block->chainNext;
    (prev ? prev->chainNext : dict->firstBlock) = next;
    (next ? next->chainPrev : dict->lastBlock) = prev;
    block->chainPrev = block->chainNext = nullptr;
    if (!isOneShot(block)) {
        amExtMemMarkHasCode(dict->codeDomain, firstByte(block), coveredSize(block), false);
    }
}

// ---------------------------------------------------------------------------------------------
// Lookup.

amBlock *amGetCodeBlockForSimLowAddressNoDS(amDict *dict, uint64_t address) {
    // Matches a block's exact start; an address in the middle of a block finds nothing. Blocks for
    // delay slot entries and those marked AM_BA_NOT_FOUND are hidden from the caller.
    amBlock *block = getBlock(dict, address);
    return block && !block->slotDelta && !(block->attrs & AM_BA_NOT_FOUND) ? block : nullptr;
}

namespace {
amBlock *findWithDelta(amDict *dict, uint64_t address, uint8_t slotDelta) {
    amBlock *block = getBlock(dict, address);
    // The whole slotDelta byte must match, though only its low 4 bits are the byte distance.
    return block && block->slotDelta == slotDelta && !(block->attrs & AM_BA_NOT_FOUND) ? block
                                                                                        : nullptr;
}
} // namespace

amBlock *amGetCodeBlockForSimLowAddressDSPair(amDict *dict, uint64_t address, uint8_t slotDelta) {
    // The block starts at the slot instruction, not at the branch: a branch at 0x1000 with a delta
    // of 4 is looked up at 0x1004.
    uint64_t start = address + (slotDelta & 0xf);
    if (dict->vmPair) {
        // The mapping rewrites its argument, so a copy is passed and the virtual start is kept for
        // the lookup in this dictionary when the mapping fails or the pair has no such block.
        uint64_t physical = start;
        if (amExtMapVAToPA(dict->codeDomain, &physical)) {
            if (amBlock *block = findWithDelta(dict->vmPair, physical, slotDelta)) {
                return block;
            }
        }
    }
    return findWithDelta(dict, start, slotDelta);
}

// ---------------------------------------------------------------------------------------------
// Queries.

uint64_t amGetCodeBlockSimLow(amBlock *block) { return block->start; }
uint32_t amGetCodeBlockSimSize(amBlock *block) { return simSize(block); }
uint64_t amGetCodeBlockSimAfter(amBlock *block) { return block->start + simSize(block); }
uint8_t amGetCodeBlockSlotDelta(amBlock *block) { return block->slotDelta; }
uint16_t amGetCodeBlockKey(amBlock *block) { return block->key; }
uint32_t amGetCodeBlockICount(amBlock *block) {
    // A block marked AM_BA_ICOUNT1 counts as one instruction whatever its map holds.
    return block->attrs & AM_BA_ICOUNT1 ? 1 : icount(block);
}
// The stored count is one less than the real one, so without a map icount would still report at
// least 1.
uint32_t amGetCodeBlockMapCount(amBlock *block) { return block->map ? icount(block) : 0; }
uint64_t amGetCodeBlockMapAddress(amBlock *block, uint32_t index) {
    ZLK_ASSERT(index < icount(block), "address map entry %u of %u", index, icount(block));
    return mapAddress(block, index);
}
uint8_t *amGetCodeBlockNatMem(amBlock *block) { return block->nativeCode; }
uint32_t amGetCodeBlockNatSize(amBlock *block) { return natSize(block); }

uint8_t *amGetCodeBlockJumpNatMem(amBlock *block) {
    if (block->jumpCode < 2) {
        return nullptr;
    }
    // The exit lies a stored distance before the end of the instructions proper, not before the
    // end of the whole native code.
    uint32_t end = amExtColdStart(block->nativeCode, natSize(block));
    return block->nativeCode + end - (block->jumpCode - 2);
}

uint8_t *amGetBlockFetchedBytes(amBlock *block, uint32_t *size) {
    *size = simSize(block);
    return fetchedBytes(block);
}

uint8_t *amGetBlockWriteBackMem(amBlock *block, uint32_t *length) {
    *length = fragLength(block);
    return *length ? fragBytes(block) : nullptr;
}

uint32_t amGetCodeBlockAttrs(amBlock *block) { return block->attrs; }
void amSetCodeBlockAttrs(amBlock *block, uint32_t bits) { block->attrs |= uint16_t(bits); }
void amClearCodeBlockAttrs(amBlock *block, uint32_t bits) { block->attrs &= uint16_t(~bits); }

uint8_t *amNatOffsetToNatAddress(amBlock *block, uint32_t offset) {
    return block->nativeCode ? block->nativeCode + offset : nullptr;
}

uint32_t amNatAddressToNatOffset(amBlock *block, const uint8_t *address) {
    return uint32_t(address - block->nativeCode);
}

amDict *amGetCodeBlockDict(amBlock *block) { return blockDict(block); }

i86PlatformData *amGetPlatformData(amBlock *block) {
    return amExtGetPlatformData(blockDict(block)->root);
}

// ---------------------------------------------------------------------------------------------
// Native positions.

uint64_t amMapNativeToSimulatedCodeBlock(amBlock *block, const uint8_t *nativePC,
                                         uint8_t *slotByte) {
    // Finds the instruction at the native position, then steps back to the branch if it is in a
    // delay slot, so the result names the branch and *slotByte the distance into the slot. A
    // branch at offset 8 with its slot at 12 yields start + 8 and 4.
    uint32_t index = entryAtNative(block, nativeOffsetChecked(block, nativePC));
    uint32_t branch = branchEntry(block, index);
    uint32_t delta = block->slotDelta & 0xf;
    int64_t offset = mapOffset(block->map[branch]);
    *slotByte = uint8_t(delta + (mapOffset(block->map[index]) - offset));
    // For a block entered in the slot, the delta leads back to the branch before the start: start
    // 0x1004, offset 0 and delta 4 give 0x1000 with a slot byte of 4.
    return block->start + uint64_t(offset) - delta;
}

uint8_t *amGetCodeBlockNatMemAddress(amBlock *block, uint64_t address) {
    for (uint32_t i = 0; i < icount(block); i++) {
        if (mapAddress(block, i) == address) {
            return block->nativeCode + mapNative(block->map[i]);
        }
    }
    ZLK_ASSERT(false, "simulated address 0x%lx not found in code block", address);
    return nullptr;
}

uint32_t amGetCountedUnexecutedAfter(amBlock *block, const uint8_t *nativePC) {
    // The position is looked up before the attributes are tested, so a native address out of
    // bounds asserts for these blocks too.
    uint32_t index = entryAtNative(block, nativeOffsetChecked(block, nativePC));
    if (block->attrs & (AM_BA_BUSY | AM_BA_ICOUNT1)) {
        return 0;
    }
    // With 5 instructions and the stop in entry 1, entries 2, 3 and 4 have not run, so the result
    // is 3.
    return icount(block) - 1 - index;
}

bool amIsLastCodeBlockInstruction(amBlock *block, const uint8_t *nativePC) {
    // Instructions that share the last one's native offset also count as last, as the comparison
    // is by offset and not by entry.
    return nativeOffsetChecked(block, nativePC) >= mapNative(block->map[block->icountM1]);
}

bool amGetDSJumpAttrs(amBlock *block, amDSJumpRecord *record) {
    uint32_t branch = branchEntry(block, block->icountM1);
    uint32_t byteOffset = record->flags & 0xf;
    uint32_t count = 0;
    // Counts the instructions from the branch up to the byte reached. With the branch at 8,
    // entries at 12 and 16 and a byte offset of 8, the count is 2; a byte offset of 0 leaves it 0.
    if (byteOffset) {
        int64_t branchOffset = mapOffset(block->map[branch]);
        for (uint32_t i = branch + 1; i < icount(block); i++) {
            count++;
            if (mapOffset(block->map[i]) - branchOffset >= int64_t(byteOffset)) {
                break;
            }
        }
    }
    // The count goes into bits 4 and 5, so only its low 2 bits survive; the example of offset 8
    // and count 2 gives 0x28. The two annul marks use bits 7 and 6.
    uint8_t flags = uint8_t(byteOffset | ((count & 3) << 4));
    flags |= block->attrs & AM_BA_DS_ANNUL_A ? 0x80 : 0;
    flags |= block->attrs & AM_BA_DS_ANNUL_B ? 0x40 : 0;
    record->flags = flags;
    record->second = block->dsSecond;
    // For a conditional jump the caller's taken value is kept, or flipped when the block holds the
    // inverted condition. An unconditional jump is taken whatever the caller passed in.
    if (block->attrs & AM_BA_DS_COND) {
        if (block->attrs & AM_BA_DS_INVERT) {
            record->taken = !record->taken;
        }
    } else {
        record->taken = 1;
    }
    if (block->attrs & AM_BA_DS_TARGET) {
        record->target = block->dsTarget;
        return true;
    }
    return false;
}

// ---------------------------------------------------------------------------------------------
// Rings and inherited marks.

bool amLockAliasBlocks(amBlock *block) {
    bool changed = false;
    amBlock *member = block;
    do {
        // Tested before the bit is set, so the result is true when at least one member was not yet
        // one-shot; a repeated call returns false.
        changed = changed || !(member->attrs & AM_BA_ONESHOT);
        member->attrs |= AM_BA_ONESHOT;
        member = member->ringNext;
    } while (member != block);
    return changed;
}

void amUnlockAliasBlocks(amBlock *block) {
    amBlock *member = block;
    do {
        member->attrs &= uint16_t(~AM_BA_ONESHOT);
        member = member->ringNext;
    } while (member != block);
}

uint32_t amGetDictBlockAttrs(amDict *dict, uint64_t first, uint64_t last) {
    // A block is at most AM_MAX_SIM_BYTES long, so one starting below this bound cannot reach last
    // and the walk may stop there. The bound is held at 0 for small addresses.
    uint64_t low = last >= AM_MAX_SIM_BYTES ? last - AM_MAX_SIM_BYTES : 0;
    uint32_t attrs = 0;
    for (amBlock *block = getBlockPrev(dict, last); block && block->start >= low;
         block = block->chainPrev) {
        // The walk also passes blocks that start before first; those are let in only by the test
        // on their last byte below.
        if (block->attrs & AM_BA_ICOUNT1 && block->start >= first) {
            attrs |= AM_BA_ICOUNT1 | AM_BA_WINDOW;
        }
        if (block->start == first) {
            attrs |= block->attrs & AM_BA_WINDOW;
        }
        if (lastByte(block) == last) {
            attrs |= block->attrs & (AM_BA_FRACTURE | AM_BA_MODE | AM_BA_MASK);
        }
    }
    return attrs;
}

// ---------------------------------------------------------------------------------------------
// Marks.

void setBlockMarks(amBlock *block, uint16_t marks) {
    block->attrs |= marks;
    amDict *dict = blockDict(block);
    // A mode mark on a block of a physical dictionary also switches on the page check in its
    // native code. If no native memory has been allocated yet, only the mark is recorded.
    if (marks & AM_BA_MODE && dict && isPhysicalDict(dict) && block->nativeCode) {
        amExtEnablePageCheck(amExtGetPlatformData(dict->root), block->nativeCode,
                             natSize(block));
    }
}
