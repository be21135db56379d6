// Address-range masks: sets of byte positions made of a key and a signed 64-bit offset.
//
// A position is a 128-bit number: the key is the high word, the offset with bit 63 inverted the
// low word, so offsets order as signed numbers within a key and keys order above offsets. A mask
// is a sorted list of disjoint, never adjacent, inclusive ranges of positions; NULL is the empty
// mask. Ranges are recycled through the caller's allocator until mrMaskDelete.
#pragma once

#include <cstdint>

#include "common/pool.h"

typedef unsigned __int128 mrPosition;

struct mrRange {
    mrRange *next;
    mrPosition low;  // inclusive
    mrPosition high;
};

typedef mrRange *mrMask;

struct mrAllocator {
    memoryAccountP account;
    uint64_t inUse;     // ranges held by masks
    mrRange *freeList;  // released ranges, kept until mrMaskDelete
};

void mrMaskResetAll0(mrAllocator *allocator, mrMask *mask);
void mrMaskResetAll1(mrAllocator *allocator, mrMask *mask);
void mrMaskResetAll0Key(mrAllocator *allocator, mrMask *mask, uint64_t key);
void mrMaskResetAll1Key(mrAllocator *allocator, mrMask *mask, uint64_t key);

// The positions (key, offset) .. (key, offset) + size - 1, the end computed in 128 bits so that
// a range may carry into the next key. A size of 0 is no range at all.
void mrMaskAddRange(mrAllocator *allocator, mrMask *mask, uint64_t key, int64_t offset,
                    uint32_t size);
void mrMaskRemoveRange(mrAllocator *allocator, mrMask *mask, uint64_t key, int64_t offset,
                       uint32_t size);
bool mrMaskOverlapRange(mrMask mask, uint64_t key, int64_t offset, uint32_t size);

void mrMaskCopy(mrAllocator *allocator, mrMask *destination, mrMask source);
bool mrMaskOverlap(mrMask a, mrMask b);
void mrMaskAdd(mrAllocator *allocator, mrMask *destination, mrMask source);
void mrMaskRemove(mrAllocator *allocator, mrMask *destination, mrMask source);
// destination = (destination - kill) + gen
void mrMaskMerge(mrAllocator *allocator, mrMask *destination, mrMask kill, mrMask gen);

// Frees the allocator's released ranges to its account.
void mrMaskDelete(mrAllocator *allocator);

mrRange *mrGetNext(mrRange *range);
int64_t mrGetLow(mrRange *range);   // offset of the low position
int64_t mrGetHigh(mrRange *range);  // offset of the high position
uint64_t mrGetKey(mrRange *range);   // key of the low position
