/*
 * Keeps sets of (key, offset) positions as linked lists of closed ranges, sorted and separated by
 * at least one free position. Key and offset are joined into one wide number, so adding, removing
 * and comparing are plain interval work on a single axis. Additions go through addSpan, which
 * restores the sorted, merged form, and the other operations rely on that form to finish in one
 * pass. Ranges come from the allocator's free list and return to it; mrMaskDelete gives that list
 * back to the account.
 */
#include "common/mr_mask.h"

namespace {

constexpr mrPosition ALL_ONES = ~mrPosition(0);
constexpr uint64_t SIGN = 1ull << 63;

// The key sits above the low 64 bits, so positions sort by key first. Flipping the sign bit makes
// signed offsets sort correctly as unsigned numbers: -1 becomes 0x7fffffffffffffff, just below 0,
// which becomes 0x8000000000000000.
mrPosition position(uint64_t key, int64_t offset) {
    return (mrPosition(key) << 64) | (uint64_t(offset) ^ SIGN);
}

// The end of a span of size bytes from start; the top of the space when it would pass it.
mrPosition spanEnd(mrPosition start, uint32_t size) {
    // size must not be 0, as size - 1 would wrap to 4294967295; the callers return early for it.
    mrPosition end = start + (size - 1);
    return end < start ? ALL_ONES : end;
}

// Prefers a released range to a new allocation. next is cleared, so a list built by appending is
// always ended.
mrRange *take(mrAllocator *a, mrPosition low, mrPosition high) {
    mrRange *r = a->freeList;
    if (r) {
        a->freeList = r->next;
    } else {
        r = static_cast<mrRange *>(memoryAlloc(a->account, sizeof(mrRange), 16));
    }
    a->inUse++;
    r->next = nullptr;
    r->low = low;
    r->high = high;
    return r;
}

void release(mrAllocator *a, mrRange *r) {
    r->next = a->freeList;
    a->freeList = r;
    a->inUse--;
}

// Leaves *mask null, which is the empty set.
void releaseAll(mrAllocator *a, mrMask *mask) {
    while (mrRange *r = *mask) {
        *mask = r->next;
        release(a, r);
    }
}

// Adds [low, high] and returns the link that holds the one range now covering it. The search
// starts at *from, which must hold the mask's head or a range whose low is at or below low.
mrRange **addSpan(mrAllocator *a, mrRange **from, mrPosition low, mrPosition high) {
    mrRange **link = from;  // link to the last range whose low is at or below low
    mrRange **prevLink = nullptr;
    while (*link && (*link)->low <= low) {
        prevLink = link;
        link = &(*link)->next;
    }
    mrRange **cur;
    if (prevLink) {
        mrRange *prev = *prevLink;
        if (prev->high >= high) {
            return prevLink;
        }
        // Touching ranges count as joined. low is tested against 0 first because low - 1 would
        // wrap there.
        bool gap = low != 0 && prev->high < low - 1;
        if (gap) {
            mrRange *n = take(a, low, high);
            n->next = prev->next;
            prev->next = n;
            cur = &prev->next;
        } else {
            prev->high = high;
            cur = prevLink;
        }
    } else {
        mrRange *n = take(a, low, high);
        n->next = *from;
        *from = n;
        cur = from;
    }
    mrRange *grown = *cur;
    // Swallows followers that overlap or touch the grown range. Adding [21, 29] to [10, 20], [30,
    // 40] first gives [10, 29]; 30 is not above 29 + 1, so the follower is merged into [10, 40].
    // The ALL_ONES test keeps high + 1 from wrapping.
    while (mrRange *next = grown->next) {
        if (grown->high != ALL_ONES && next->low > grown->high + 1) {
            break;
        }
        if (next->high > grown->high) {
            grown->high = next->high;
        }
        grown->next = next->next;
        release(a, next);
    }
    return cur;
}

void removeSpan(mrAllocator *a, mrMask *mask, mrPosition low, mrPosition high) {
    mrRange *first = *mask;
    // Without an overlap the function must stop here, since the next step adds the span to the
    // mask.
    while (first && first->high < low) {
        first = first->next;
    }
    if (!first || first->low > high) {
        return;
    }
    // Adding the span first leaves one range that covers it all, so only that range has to be cut.
    // Removing [20, 30] from [10, 22], [28, 40] joins them to [10, 40] and then leaves [10, 19]
    // and [31, 40].
    mrRange **link = addSpan(a, mask, low, high);
    mrRange *r = *link;
    if (r->low < low && r->high > high) {
        mrRange *upper = take(a, high + 1, r->high);
        upper->next = r->next;
        r->next = upper;
        r->high = low - 1;
    } else if (r->low < low) {
        r->high = low - 1;
    } else if (r->high > high) {
        r->low = high + 1;
    } else {
        *link = r->next;
        release(a, r);
    }
}

// Removes every position of kill in one pass over both lists.
void subtract(mrAllocator *a, mrMask *destination, const mrRange *kill) {
    // kill must be a different list from the destination, because ranges are released while kill
    // is still read; the callers handle equal lists beforehand.
    mrRange **link = destination;
    while (*link && kill) {
        mrRange *r = *link;
        if (kill->high < r->low) {
            kill = kill->next;
        } else if (r->high < kill->low) {
            link = &r->next;
        } else if (r->low < kill->low) {
            // Worked out before kill may advance below. With r as [10, 40] and kill as [20, 30], r
            // becomes [10, 19] and a new [31, 40] follows, which is then tested against the next
            // kill range.
            mrPosition cut = kill->low - 1;
            if (r->high > kill->high) {
                mrRange *upper = take(a, kill->high + 1, r->high);
                upper->next = r->next;
                r->next = upper;
                kill = kill->next;
            }
            r->high = cut;
            link = &r->next;
        } else if (r->high > kill->high) {
            r->low = kill->high + 1;
            kill = kill->next;
        } else {
            *link = r->next;
            // kill does not advance, as it may reach into the next range too.
            release(a, r);
        }
    }
}

void addAll(mrAllocator *a, mrMask *destination, const mrRange *source) {
    mrRange **from = destination;
    for (; source; source = source->next) {
        // The source is sorted, so the range just returned starts at or below the next low and the
        // search can go on from there instead of from the head.
        from = addSpan(a, from, source->low, source->high);
    }
}

}  // namespace

void mrMaskResetAll0(mrAllocator *allocator, mrMask *mask) { releaseAll(allocator, mask); }

void mrMaskResetAll1(mrAllocator *allocator, mrMask *mask) {
    releaseAll(allocator, mask);
    *mask = take(allocator, 0, ALL_ONES);
}

void mrMaskResetAll0Key(mrAllocator *allocator, mrMask *mask, uint64_t key) {
    removeSpan(allocator, mask, position(key, INT64_MIN), position(key, INT64_MAX));
}

void mrMaskResetAll1Key(mrAllocator *allocator, mrMask *mask, uint64_t key) {
    addSpan(allocator, mask, position(key, INT64_MIN), position(key, INT64_MAX));
}

void mrMaskAddRange(mrAllocator *allocator, mrMask *mask, uint64_t key, int64_t offset,
                    uint32_t size) {
    if (size == 0) {
        return;
    }
    mrPosition low = position(key, offset);
    addSpan(allocator, mask, low, spanEnd(low, size));
}

void mrMaskRemoveRange(mrAllocator *allocator, mrMask *mask, uint64_t key, int64_t offset,
                       uint32_t size) {
    if (size == 0) {
        return;
    }
    mrPosition low = position(key, offset);
    removeSpan(allocator, mask, low, spanEnd(low, size));
}

bool mrMaskOverlapRange(mrMask mask, uint64_t key, int64_t offset, uint32_t size) {
    if (size == 0) {
        return false;
    }
    mrPosition low = position(key, offset);
    mrPosition high = spanEnd(low, size);
    for (const mrRange *r = mask; r; r = r->next) {
        // The first range that ends at or after low decides, since later ones start even higher.
        if (r->high >= low) {
            return r->low <= high;
        }
    }
    return false;
}

void mrMaskCopy(mrAllocator *allocator, mrMask *destination, mrMask source) {
    // Equal heads mean the same list or two empty ones; releasing the destination would destroy
    // the source.
    if (*destination == source) {
        return;
    }
    releaseAll(allocator, destination);
    mrRange **tail = destination;
    for (; source; source = source->next) {
        *tail = take(allocator, source->low, source->high);
        tail = &(*tail)->next;
    }
}

bool mrMaskOverlap(mrMask a, mrMask b) {
    while (a && b) {
        // The range that ends first cannot meet anything later in the other list, so it is the one
        // to skip.
        if (a->high < b->low) {
            a = a->next;
        } else if (b->high < a->low) {
            b = b->next;
        } else {
            return true;
        }
    }
    return false;
}

void mrMaskAdd(mrAllocator *allocator, mrMask *destination, mrMask source) {
    if (*destination != source) {
        addAll(allocator, destination, source);
    }
}

void mrMaskRemove(mrAllocator *allocator, mrMask *destination, mrMask source) {
    if (*destination == source) {
        releaseAll(allocator, destination);
        return;
    }
    subtract(allocator, destination, source);
}

void mrMaskMerge(mrAllocator *allocator, mrMask *destination, mrMask kill, mrMask gen) {
    if (*destination == gen) {
        return;  // (d - k) + d is d
    }
    // gen is added after kill is removed, so a position in both ends up in the set.
    if (*destination == kill) {
        releaseAll(allocator, destination);
    } else {
        subtract(allocator, destination, kill);
    }
    addAll(allocator, destination, gen);
}

void mrMaskDelete(mrAllocator *allocator) {
    // Frees only released ranges; those still held by a mask have to be reset before this call to
    // be included.
    while (mrRange *r = allocator->freeList) {
        allocator->freeList = r->next;
        memoryFree(allocator->account, r, sizeof(mrRange));
    }
}

mrRange *mrGetNext(mrRange *range) { return range->next; }
// Flipping the sign bit a second time gives back the signed offset.
int64_t mrGetLow(mrRange *range) { return int64_t(uint64_t(range->low) ^ SIGN); }
int64_t mrGetHigh(mrRange *range) { return int64_t(uint64_t(range->high) ^ SIGN); }
uint64_t mrGetKey(mrRange *range) { return uint64_t(range->low >> 64); }
