// The block index of a dictionary: radix pages over the start addresses of the entered blocks,
// whose last level points into the start-ordered block chain (layout in dict_layout.h).
//
// The ascending and descending searches also give back pages that they find empty, so that the
// index shrinks again after mass ejections without any bookkeeping on removal.
#include "dict/dict_internal.h"

#include "common/message.h"

namespace {

inline bool narrow(const amDict *dict) { return dict->iBusBits <= 32; }

// Shift of the first page level's key byte.
inline int topShift(const amDict *dict) { return narrow(dict) ? 24 : 56; }

inline void **pageOf(void *p) { return static_cast<lutPage *>(p)->slot; }

inline unsigned byteAt(uint64_t address, int shift) { return unsigned(address >> shift) & 0xff; }

// Ascending scan of the page held in *pageSlot. fromStart: the scan has moved past the
// address's own path, so every window of this page lies above the address. Returns true when
// the search is over (with *result set, possibly NULL); false when this page held nothing at or
// above the address, in which case a page whose scan began at its first slot and kept no child
// is given back.
bool scanNext(void **pageSlot, uint64_t address, int shift, bool fromStart, amBlock **result) {
    void **page = pageOf(*pageSlot);
    unsigned first = fromStart ? 0 : byteAt(address, shift);
    bool kept = false;
    for (unsigned i = first; i < 256; i++) {
        if (!page[i]) {
            continue;
        }
        bool childFromStart = fromStart || i != first;
        if (shift == 8) {
            amBlock *block = static_cast<amBlock *>(page[i]);
            while (block && block->start < address) {
                block = block->chainNext;
            }
            *result = block;
            return true;
        }
        if (scanNext(&page[i], address, shift - 8, childFromStart, result)) {
            return true;
        }
        kept = kept || page[i];
    }
    if (first == 0 && !kept) {
        lutFreePage(pageSlot);
    }
    return false;
}

// Descending scan, the mirror of scanNext: fromEnd means every window of this page lies below
// the address.
bool scanPrev(void **pageSlot, uint64_t address, int shift, bool fromEnd, amBlock **result) {
    void **page = pageOf(*pageSlot);
    int first = fromEnd ? 255 : int(byteAt(address, shift));
    bool kept = false;
    for (int i = first; i >= 0; i--) {
        if (!page[i]) {
            continue;
        }
        bool childFromEnd = fromEnd || i != first;
        if (shift == 8) {
            amBlock *block = static_cast<amBlock *>(page[i]);
            if (address < block->start) {
                *result = block->chainPrev;
            } else {
                while (block->chainNext && block->chainNext->start <= address) {
                    block = block->chainNext;
                }
                *result = block;
            }
            return true;
        }
        if (scanPrev(&page[i], address, shift - 8, childFromEnd, result)) {
            return true;
        }
        kept = kept || page[i];
    }
    if (first == 255 && !kept) {
        lutFreePage(pageSlot);
    }
    return false;
}

} // namespace

namespace {
// The exact search, with the page levels known at compile time: one load per address byte.
template <bool Narrow> inline amBlock *lookup(const amDict *dict, uint64_t address) {
    void *page = dict->indexRoot;
    for (int shift = Narrow ? 24 : 56; shift > 8; shift -= 8) {
        if (!page) {
            return nullptr;
        }
        page = pageOf(page)[byteAt(address, shift)];
    }
    if (!page) {
        return nullptr;
    }
    auto *block = static_cast<amBlock *>(pageOf(page)[byteAt(address, 8)]);
    while (block && block->start < address) {
        block = block->chainNext;
    }
    return block && block->start == address ? block : nullptr;
}
} // namespace

amBlock *getBlock(amDict *dict, uint64_t address) {
    if (narrow(dict)) {
        return address >> 32 ? nullptr : lookup<true>(dict, address);
    }
    return lookup<false>(dict, address);
}

amBlock *getBlockNext(amDict *dict, uint64_t address) {
    amBlock *result = nullptr;
    if (!dict->indexRoot || (narrow(dict) && address >> 32)) {
        return nullptr;
    }
    scanNext(&dict->indexRoot, address, topShift(dict), false, &result);
    return result;
}

amBlock *getBlockPrev(amDict *dict, uint64_t address) {
    amBlock *result = nullptr;
    if (!dict->indexRoot) {
        return nullptr;
    }
    if (narrow(dict) && address >> 32) {
        return nullptr;
    }
    scanPrev(&dict->indexRoot, address, topShift(dict), false, &result);
    return result;
}

void indexInsert(amDict *dict, amBlock *block) {
    ZLK_ASSERT(!(narrow(dict) && block->start >> 32),
               "block 0x%lx outside the instruction address space", block->start);
    void **slot = &dict->indexRoot;
    for (int shift = topShift(dict); shift >= 8; shift -= 8) {
        if (!*slot) {
            lutAllocPage(slot);
        }
        slot = &pageOf(*slot)[byteAt(block->start, shift)];
    }
    amBlock *held = static_cast<amBlock *>(*slot);
    if (!held || held->start > block->start) {
        *slot = block;
    }
}

void indexRemove(amDict *dict, amBlock *block) {
    void *page = dict->indexRoot;
    int shift = topShift(dict);
    for (;;) {
        ZLK_ASSERT(page, "expected non-null leaf page");
        void **slot = &pageOf(page)[byteAt(block->start, shift)];
        if (shift == 8) {
            if (*slot == block) {
                amBlock *next = block->chainNext;
                *slot = next && next->start >> 8 == block->start >> 8 ? next : nullptr;
            }
            return;
        }
        page = *slot;
        shift -= 8;
    }
}
