// Ejection of blocks, partial blocks for processors stopped inside ejected code, range
// invalidation, execute-permission changes, memory-window replacement and the eject report.
//
// A processor stopped inside a block resumes in its native code. Rather than pulling that code
// away, ejection leaves the code where it is and gives it to a one-shot partial block that
// finishes the interrupted instruction (or the final branch with its delay slot), writes the
// dirty registers back and leaves through an unresolved jump to the next instruction.
#include <cstring>

#include "common/message.h"
#include "common/strings.h"
#include "dict/dict_ext.h"
#include "dict/dict_internal.h"

namespace {

// Removes translated blocks from a dictionary, or takes them out of use, for a reason looked up in
// one table. amFreeCodeBlock is the centre: it frees a block with its ring, has a partial block
// built if a processor is stopped inside, and inserts that block once the old ones are gone. The
// range functions that free, disable, tag or count blocks find them with walkRange. Callers must
// expect the block they pass to be gone afterwards, with the returned one in its place.
struct ReasonInfo {
    const char *name;
    const char *code;
    bool reported;
    // Attribute bits set on the partial block, or on a one-shot block that is kept instead of
    // being ejected.
    uint16_t marks;
    bool ejectsOneShot;
};

// Indexed by reason, so the rows must stay in the order of the reason constants. The set mode and
// set mask rows spare one-shot blocks; the others eject them.
const ReasonInfo reasonInfo[AM_EJECT_REASON_COUNT] = {
    {"total", "TO", false, 0, true},
    {"colliding", "CO", true, 0, true},
    {"bad memory window", "BW", true, 0, true},
    {"self-modifying", "SM", true, 0, true},
    {"checkpoint restore", "CR", true, 0, true},
    {"breakpoint insert", "CI", true, 0, true},
    {"breakpoint remove", "CM", true, 0, true},
    {"breakpoint execute", "BE", true, 0, true},
    {"dictionary delete", "DD", false, 0, true},
    {"mmu remap", "MR", true, 0, true},
    {"VM page size set", "PS", true, 0, true},
    {"privilege change", "PC", true, AM_BA_FRACTURE | AM_BA_MODE, true},
    {"dictionary flush", "DF", true, 0, true},
    {"attribute flush", "AF", true, 0, true},
    {"range flush", "RF", true, 0, true},
    {"remorph icount", "RI", true, AM_BA_ICOUNT1, true},
    {"remorph volatile ", "RV", true, 0, true},
    {"scheduler block", "SC", true, 0, true},
    {"set mode block", "MS", true, AM_BA_FRACTURE | AM_BA_MODE, false},
    {"set mask block", "BS", true, AM_BA_FRACTURE | AM_BA_MASK, false},
    {"non-relocatable", "NR", true, 0, true},
    {"blockmask mismatch", "BM", true, 0, true},
    {"parent mismatch", "PM", true, 0, true},
    {"dictionary full", "FD", true, 0, true},
    {"rounding mode > 3", "RM", true, 0, true},
};

void countReason(amDict *dict, uint32_t reason) {
    dict->ejectCounts[AM_EJ_TOTAL]++;
    dict->ejectCounts[reason]++;
}

// The ring is linked one way, so the member before the block is found by going round. The block
// ends as a ring of one; a block that was alone stays as it was.
void unlinkFromRing(amBlock *block) {
    amBlock *prev = block;
    while (prev->ringNext != block) {
        prev = prev->ringNext;
    }
    prev->ringNext = block->ringNext;
    block->ringNext = block;
}

// Builds the partial block for a processor that resumes at native address resume inside the
// block; *unexecuted receives the counted instructions that the partial block leaves unrun.
amBlock *makePartialBlock(amBlock *old, uint8_t *resume, uint32_t *unexecuted) {
    assertMainThread();
    uint8_t *code = old->nativeCode;
    uint32_t size = natSize(old);
    // One byte is taken off so that a processor resuming just past an instruction's code still
    // counts as being in that instruction. If the next code begins at offset 0x40, resuming there
    // gives 0x3f, in the earlier entry. resume may equal the end of the block but not its start.
    uint64_t o = uint64_t(resume - 1 - code);
    ZLK_ASSERT(resume > code && o < size, "bad native address bounds");
    // Rarely run code placed after the instructions belongs to one of them and stays where it
    // is: the instruction's code may still jump there.
    uint32_t cold = amExtColdStart(code, size);
    o = amExtColdHomeOffset(code, uint32_t(o));

    uint32_t count = icount(old);
    uint32_t q = 0;
    for (uint32_t i = 0; i < count && mapNative(old->map[i]) <= o; i++) {
        q = i;
    }
    // limit is the offset of the last byte before the delay slot. In a 16-byte block with a 4-byte
    // slot it is 11, so from an entry at 12 the loop steps back to the branch at 8, which has to
    // finish together with its slot.
    int64_t limit = simSizeM1(old) - slotBytes(old);
    while (q && mapOffset(old->map[q]) > limit) {
        q--;
    }
    const amMap &entry = old->map[q];
    uint32_t qNative = mapNative(entry);
    uint64_t u = mapAddress(old, q);
    // The instruction that runs after q: in a block continued through a jump it need not be the
    // one that follows q in memory.
    uint64_t next = q + 1 < count ? mapAddress(old, q + 1) : old->start + simSize(old);
    uint64_t end = next - 1;

    amUnresolveCodeBlockSourceXRefs(old);

    // The partial block covers q alone if another entry follows before the delay slot. In the
    // 16-byte block above, q at offset 4 is single, while q at 8 is the final branch and takes the
    // rest of the block along.
    bool single = q + 1 < count && mapOffset(old->map[q + 1]) <= limit;
    uint32_t mapCount, partialSlotBytes, length, extent;
    int32_t fragOffset = -1;
    uint32_t fragSize = 0;
    bool resolverFlag = true;
    uint32_t n = 0;
    if (single) {
        ZLK_ASSERT(q + 1 < count, "unexpected last entry in address map");
        const amMap &following = old->map[q + 1];
        // The fragment to run after q is the one stored with the following entry. An offset of -1
        // means no bytes to copy; if the size is nonzero all the same, the flag for amExtPatchJump
        // turns false.
        fragOffset = following.fragOffset;
        fragSize = mapFragSize(following);
        resolverFlag = !(fragOffset == -1 && fragSize);
        n = amGetCountedUnexecutedAfter(old, code + o);
        mapCount = 1;
        partialSlotBytes = 0;
        // Past a jump the block continued through, q's own bytes are all that is known of it.
        length = next > u && next - u <= 16 ? uint32_t(next - u) : 1;
        extent = mapNative(following) - qNative;
    } else {
        mapCount = count - q;
        partialSlotBytes = slotBytes(old);
        length = uint32_t(old->start + simSize(old) - u);
        end = u + length - 1;
        extent = size - qNative;
    }

    amBlockRequest request = {};
    request.dict = blockDict(old);
    request.start = u;
    request.dsTarget = old->dsTarget;
    request.dsSecond = old->dsSecond;
    request.attrs = (old->attrs & 0xf800) | AM_BA_ONESHOT;
    request.slotDelta = old->slotDelta;
    request.slotBytes = partialSlotBytes;
    request.simSize = length - partialSlotBytes;
    request.tag = old->tag;
    amBlock *partial = amAllocCodeBlock(&request);
    memcpy(fetchedBytes(partial), fetchedBytes(old) + (u - old->start), length);

    // The partial block uses the old code in place and at its full size, so the address where the
    // processor resumes stays valid.
    partial->nativeCode = code;
    partial->sizeWord = (partial->sizeWord & ~0xfffffu) | size;
    if (!single) {
        partial->jumpCode = old->jumpCode;
    }
    uint32_t copyBytes = fragOffset >= 0 ? fragSize : 0;
    // The fragment goes straight after q's code, over the code of the following instruction, which
    // this block does not run.
    if (copyBytes) {
        memcpy(code + qNative + extent, fragBytes(old) + fragOffset, copyBytes);
    }

    amCodeBlockAllocAddressMap(partial, mapCount, nullptr);
    int64_t rebase = int64_t(u - old->start);
    for (uint32_t i = 0; i < mapCount; i++) {
        const amMap &from = old->map[q + i];
        // Simulated offsets are counted from the new start, so offset 12 with a rebase of 8
        // becomes 4. Native offsets stay as they were, because the code has not moved.
        partial->map[i].simOffset = uint16_t(mapOffset(from) - rebase);
        partial->map[i].fragOffset = 0;
        partial->map[i].fragNative = mapNative(from) << 8;
    }

    amXRefClone(old, partial, qNative, qNative + extent - 1, n);

    if (single) {
        // After q come the fragment, the exit jump and filler up to the cold code. With q's code
        // ending at 0x50, a 6-byte fragment and a 5-byte jump, s is 0x56 and cold must be at least
        // 0x5b, or the jump would overwrite rarely run code that q may still need.
        uint32_t s = qNative + extent + copyBytes;
        uint32_t jumpBytes = amExtGetJumpBytes();
        ZLK_ASSERT(s <= size, "oldSize (%u) < emptyOffset (%u) when creating partial block", size,
                   s);
        ZLK_ASSERT(s + jumpBytes <= cold,
                   "partial block overflow (actual %u bytes, available %u bytes)", s + jumpBytes,
                   cold);
        // end + 1 equals next, so the exit leads to the instruction that really follows q, even
        // where the block continued through a jump.
        amXRefCreate(partial, nullptr, s, end + 1, false);
        amExtPatchJump(partial, code + s, resolverFlag);
        memset(code + s + jumpBytes, 0xcc, cold - s - jumpBytes);
        amExtRetargetEscape(code, qNative, qNative + extent, cold);
    }
    *unexecuted = n;
    return partial;
}

// Frees one block; returns the partial block made for a processor stopped inside it, if any.
amBlock *freeCodeBlockMakePartialInt(amBlock *block, uint32_t reason) {
    amDict *dict = blockDict(block);
    unlinkFromRing(block);

    amBlock *partial = nullptr;
    if (block->nativeCode) {
        uint8_t *low = block->nativeCode;
        uint8_t *high = low + natSize(block) - 1;
        uint8_t *resumeAt = nullptr;
        uint32_t unexecuted = 0;
        for (amProcEntry *p = dict->processors; p; p = p->next) {
            uint8_t **location = amExtRemoveCodeBlockFromProcessor(p->processor, low, high);
            if (!location) {
                continue;
            }
            // The first stopped processor decides where the partial block starts. Others can share
            // it only if they resume at the very same address, since it is built for that one
            // position.
            if (!partial) {
                resumeAt = *location;
                partial = makePartialBlock(block, resumeAt, &unexecuted);
            } else if (*location != resumeAt) {
                ZLK_ABORT("partial block already created with different native program counter "
                          "(%p vs %p)",
                          static_cast<void *>(resumeAt), static_cast<void *>(*location));
            }
            if (unexecuted) {
                amExtCorrectICount(p->processor, unexecuted);
            }
        }
    }
    if (amDebugFlags & AM_DBG_EVENTS) {
        debugCodeBlock(block, "-", reason, amDebugFlags);
    }
    if (block->flags & AM_BF_TRACE) {
        amExtNotifyDeleteTraceBuffer(dict->root, block);
    }
    // A tagged block was counted when it was tagged, so counting it here would enter it twice.
    if (!(block->attrs & AM_BA_TAGGED)) {
        countReason(dict, reason);
    }
    if (isMaster(block) && isEntered(block)) {
        removeBlock(block);
    }
    if (block->nativeCode) {
        amExtDeregisterCodeBlock(block, partial, block->nativeCode, natSize(block));
    }
    // Incoming references become unresolved, since the blocks they come from live on, while the
    // block's own outgoing ones are deleted. The record is released last because both steps work
    // from it.
    amUnresolveCodeBlockTargetXRefs(block);
    amDeleteCodeBlockSourceXRefs(block, 0);
    releaseBlockRecord(block, false);
    return partial;
}

// The range walk: the entered blocks that overlap [first, last], from the highest start down to
// the first that starts more than a block's largest size below first. A block continued through
// a jump back also covers code below its start, so the walk begins as far above last as the
// dictionary's blocks reach below their starts. The action may free the block it is given.
template <typename Action> void walkRange(amDict *dict, uint64_t first, uint64_t last,
                                          Action action) {
    uint64_t low = first >= AM_MAX_SIM_BYTES ? first - AM_MAX_SIM_BYTES : 0;
    uint64_t top = last + dict->maxBelow < last ? ~uint64_t(0) : last + dict->maxBelow;
    // With at most 32 address bits the walk must begin at a 32-bit address: last 0xfffffff0 with
    // maxBelow 0x100 gives 0x1000000f0, which becomes 0xffffffff.
    if (dict->iBusBits <= 32 && !(last >> 32) && top >> 32) {
        top = 0xffffffff;
    }
    amBlock *block = getBlockPrev(dict, top);
    while (block && block->start >= low) {
        amBlock *prev = block->chainPrev;
        if (lastByte(block) >= first && firstByte(block) <= last) {
            action(block);
        }
        block = prev;
    }
}

inline bool whollyInside(const amBlock *block, uint64_t first, uint64_t last) {
    return firstByte(block) >= first && lastByte(block) <= last;
}

// Disabling is recorded twice, in the attributes and in bit 0 of the dictionary word, so the raw
// word no longer equals the dictionary's address while the block is disabled. The whole ring
// changes together.
void setRingDisabled(amBlock *block, bool disabled) {
    amBlock *member = block;
    do {
        if (disabled) {
            member->attrs |= AM_BA_DISABLED;
            member->dict |= 1;
        } else {
            member->attrs &= uint16_t(~AM_BA_DISABLED);
            member->dict &= ~uintptr_t(1);
        }
        member = member->ringNext;
    } while (member != block);
}

} // namespace

uint16_t ejectMarks(uint32_t reason) { return reasonInfo[reason].marks; }
const char *amEjectReasonName(uint32_t reason) { return reasonInfo[reason].name; }
const char *amEjectReasonCode(uint32_t reason) { return reasonInfo[reason].code; }

// Returns null if nothing took the block's place, the partial block made for a stopped processor,
// or the block itself if it was one-shot and only marked. In the first two cases the pointer
// passed in is no longer valid.
amBlock *amFreeCodeBlock(amBlock *block, uint32_t reason) {
    ZLK_ASSERT(block, "null block");
    const ReasonInfo &info = reasonInfo[reason];
    if (isOneShot(block) && !info.ejectsOneShot) {
        amBlock *member = block;
        do {
            setBlockMarks(member, info.marks);
            member = member->ringNext;
        } while (member != block);
        return block;
    }
    amBlock *partial = nullptr;
    auto freeOne = [&](amBlock *b) {
        amBlock *made = freeCodeBlockMakePartialInt(b, reason);
        if (made) {
            ZLK_ASSERT(!partial, "unexpected duplicate partial block");
            partial = made;
        }
    };
    if (isPair(block)) {
        freeOne(block);
    } else {
        amBlock *member = block;
        for (;;) {
            // next is read before the free destroys the link. With a ring of A, B and C, freeing A
            // leaves B and C, freeing B leaves C, and C then points at itself, which marks the
            // last round.
            amBlock *next = member->ringNext;
            bool last = next == member;
            freeOne(member);
            if (last) {
                break;
            }
            member = next;
        }
    }
    // Inserted only now, when the freed blocks have left the index, because the partial block may
    // start at the same address as one of them.
    if (partial) {
        insertBlock(partial);
        setBlockMarks(partial, info.marks);
        if (amDebugFlags & AM_DBG_EVENTS) {
            debugCodeBlock(partial, "P", reason, amDebugFlags);
        }
    }
    return partial;
}

// Counts the ring at once, under the reason known now; the later free sees the mark and does not
// count again.
void amTagCodeBlockForDelete(amBlock *block, uint32_t reason) {
    amBlock *member = block;
    do {
        member->attrs |= AM_BA_TAGGED;
        countReason(blockDict(member), reason);
        member = member->ringNext;
    } while (member != block);
}

uint32_t amInvalidateRange(amDict *dict, uint64_t first, uint64_t last, uint32_t reason,
                           const amTagFilter *filter) {
    uint32_t count = 0;
    walkRange(dict, first, last, [&](amBlock *block) {
        if (isOneShot(block)) {
            return;
        }
        // expected chooses the side: with mask 0xff and value 0x12, a tag of 0x3412 matches and is
        // ejected if expected is set, but spared if it is clear.
        if (filter && ((block->tag & filter->mask) == filter->value) != bool(filter->expected)) {
            return;
        }
        amFreeCodeBlock(block, reason);
        count++;
    });
    return count;
}

uint32_t amCountRange(amDict *dict, uint64_t first, uint64_t last) {
    uint32_t count = 0;
    walkRange(dict, first, last, [&](amBlock *block) { count += !isOneShot(block); });
    return count;
}

// Looks at start addresses only: a block that begins below first and reaches into the range is not
// found. The address is written on success alone.
bool amGetFirstBlockAddressInRange(amDict *dict, uint64_t *address, uint64_t first,
                                   uint64_t last) {
    for (amBlock *block = getBlockNext(dict, first); block && block->start <= last;
         block = block->chainNext) {
        if (!isOneShot(block)) {
            *address = block->start;
            return true;
        }
    }
    return false;
}

// Processors running in the range are dealt with first, and no more than one partial block may
// result. After that, blocks that can stay are disabled and not freed, so that
// amAddressEnableExecute can bring them back without a new translation.
void amAddressDisableExecute(amDict *dict, uint64_t first, uint64_t last) {
    amBlock *partial = nullptr;
    for (amProcEntry *p = dict->processors; p; p = p->next) {
        amBlock *running = amExtRemoveSimRangeFromProcessor(p->processor, dict, first, last);
        if (!running) {
            continue;
        }
        ZLK_ASSERT(!partial, "partial block already created");
        partial = amFreeCodeBlock(running, AM_EJ_PRIVILEGE);
        ZLK_ASSERT(partial, "expected partial block");
    }
    walkRange(dict, first, last, [&](amBlock *block) {
        if (!whollyInside(block, first, last) || block->attrs & AM_BA_EJECT_ON_NOEXEC ||
            isOneShot(block)) {
            amFreeCodeBlock(block, AM_EJ_PRIVILEGE);
            return;
        }
        if (block->attrs & AM_BA_DISABLED) {
            return;
        }
        setRingDisabled(block, true);
        amBlock *member = block;
        do {
            amXRef *xref = member->incoming;
            while (xref) {
                amXRef *next = xref->next;
                // Jumps from blocks wholly inside the range stay linked, as those blocks are
                // covered by the same change. With 0x1000 to 0x1fff disabled, a jump from 0x3000
                // is cut and one from 0x1800 is kept.
                if (!whollyInside(xref->fromBlock, first, last)) {
                    amUnresolveXRef(xref);
                    dict->xrefsCut++;
                }
                xref = next;
            }
            member = member->ringNext;
        } while (member != block);
        dict->blocksDisabled++;
    });
}

// A block across the edge of the range is only tagged, and counted once. Disabled blocks wholly
// inside become usable with their old code, but references cut by amAddressDisableExecute are not
// linked again here.
void amAddressEnableExecute(amDict *dict, uint64_t first, uint64_t last) {
    walkRange(dict, first, last, [&](amBlock *block) {
        if (!whollyInside(block, first, last)) {
            if (!(block->attrs & AM_BA_TAGGED)) {
                block->attrs |= AM_BA_TAGGED;
                countReason(dict, AM_EJ_PRIVILEGE);
            }
            return;
        }
        if (!(block->attrs & AM_BA_DISABLED)) {
            return;
        }
        setRingDisabled(block, false);
        amBlock *member = block;
        do {
            dict->blocksEnabled++;
            member = member->ringNext;
        } while (member != block);
    });
}

// Replaces a block by a one-shot copy marked AM_BA_WINDOW. Native code, map and fragment are
// handed over and not duplicated, so the code keeps its address; the old record must not be used
// after the call.
amBlock *amNotifyWindowMiss(amBlock *block) {
    amDict *dict = blockDict(block);
    amBlockRequest request = {};
    request.dict = dict;
    request.start = block->start;
    request.dsTarget = block->dsTarget;
    request.dsSecond = block->dsSecond;
    request.attrs = AM_BA_WINDOW | AM_BA_ONESHOT;
    request.slotDelta = block->slotDelta;
    request.key = block->key;
    request.pair = isPair(block);
    request.tag = block->tag;
    // The copy takes over the block's buffers below, so it is sized as one byte here.
    request.simSize = 1;
    amBlock *copy = amAllocCodeBlock(&request);

    copy->nativeCode = block->nativeCode;
    copy->sizeWord = block->sizeWord & 0x3fffffff;
    copy->jumpCode = block->jumpCode;
    copy->icountM1 = block->icountM1;
    copy->fragWord = block->fragWord;
    copy->fetched = block->fetched;
    copy->below = block->below;
    copy->wbFrag = block->wbFrag;
    copy->map = block->map;

    // The copy takes the block's place in its ring.
    if (block->ringNext != block) {
        amBlock *prev = block;
        while (prev->ringNext != block) {
            prev = prev->ringNext;
        }
        prev->ringNext = copy;
        copy->ringNext = block->ringNext;
        block->ringNext = block;
    }

    // Incoming references are cut and not passed on. The outgoing ones are unresolved and then
    // moved to the copy, which runs the same native jumps.
    amUnresolveCodeBlockSourceXRefs(block);
    amUnresolveCodeBlockTargetXRefs(block);
    amReassignSourceXRefs(block, copy);

    if (isEntered(block)) {
        removeBlock(block);
        insertBlock(copy);
    }
    if (block->nativeCode) {
        amExtDeregisterCodeBlock(block, copy, block->nativeCode, natSize(block));
    }
    // The flag is true here, unlike in freeCodeBlockMakePartialInt, because the buffers now belong
    // to the copy.
    releaseBlockRecord(block, true);
    return copy;
}

// False if the requester is another member of the block's ring, or if a processor would resume
// within its native code. A null requester, or the block itself, skips the ring test.
bool amIsCodeBlockInactiveNonAlias(amBlock *block, amBlock *requester) {
    if (requester && requester != block) {
        for (amBlock *member = block->ringNext; member != block; member = member->ringNext) {
            if (member == requester) {
                return false;
            }
        }
    }
    uint8_t *low = block->nativeCode;
    uint8_t *high = low + natSize(block);
    for (amProcEntry *p = blockDict(block)->processors; p; p = p->next) {
        uint8_t *resume = amExtGetNativeAddress(p->processor);
        if (resume && resume >= low && resume < high) {
            return false;
        }
    }
    return true;
}

// Returns true if nothing was printed. The heading waits for the first reported reason with a
// count, so a dictionary whose only ejections are deletions prints none.
bool amReportEjectReasons(amDict *dict) {
    bool first = true;
    for (uint32_t reason = 0; reason < AM_EJECT_REASON_COUNT; reason++) {
        if (!reasonInfo[reason].reported || !dict->ejectCounts[reason]) {
            continue;
        }
        if (first) {
            iMessage("I", nullptr, "Block ejections\n");
            first = false;
        }
        iMessage("I", nullptr, "    %-20s: %s\n", reasonInfo[reason].name,
                 tcfUns32String(dict->ejectCounts[reason]));
    }
    return first;
}
