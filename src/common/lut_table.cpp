/*
 * Keeps ordered maps from integer keys to element pointers. Radix pages pick one key byte per
 * level, and a sorted vector at the bottom holds the last 8 or 16 bits. Lut implements one key
 * width and leaf size, AddrLut chooses the width at run time, and two macros stamp out the named
 * functions. Keys live inside the elements and are read at a byte offset given by the caller, so a
 * key must not be altered while its element is entered. Pages come from one free list shared by
 * the tables.
 */
#include "common/lut_table.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/mman.h>

#include "common/async_state.h"
#include "common/message.h"
#include "common/page_map.h"

////////////////////////////////////////////////////////////////////////////////////////////////////
// Page pool
////////////////////////////////////////////////////////////////////////////////////////////////////

namespace {

// Free pages are chained through their first slot. Pages are never returned to the host.
lutPage *freePages;

// Takes one host page and cuts it into table pages: 4096 bytes hold two pages of 256 eight-byte
// slots. Should a host page be smaller than a table page, one table page is requested instead.
void refillPagePool() {
    size_t hostPage = mmpGetPageSize();
    size_t count = hostPage / sizeof(lutPage);
    if (count == 0) {
        count = 1;
        hostPage = sizeof(lutPage);
    }
    auto *pages = static_cast<lutPage *>(mmpAlloc(nullptr, hostPage, PROT_READ | PROT_WRITE, 0));
    mmpDeclarePointerPages(pages, hostPage);
    for (size_t i = 0; i < count; i++) {
        // Pushes each page on the front of the list, so the last page of the block is handed out
        // first.
        pages[i].slot[0] = freePages;
        freePages = &pages[i];
    }
}

}  // namespace

void lutAllocPage(void **slot) {
    // The free list has no lock of its own, so pages may not be taken while processors run in
    // parallel.
    ZLK_ASSERT(asyncStateCurrent != 2, "not in main thread");
    if (!freePages) {
        refillPagePool();
    }
    lutPage *page = freePages;
    freePages = static_cast<lutPage *>(page->slot[0]);
    // A free page still carries the chain pointer in its first slot. Clearing the page makes every
    // slot read as absent, which the lookups depend on.
    memset(page, 0, sizeof(*page));
    *slot = page;
}

void lutFreePage(void **slot) {
    // While processors run in parallel, scans must only read: the page stays where it is.
    if (asyncStateCurrent == 2) {
        // The slot keeps its page, so scans must cope with pages that hold nothing, and freeing a
        // table in this state can't empty its root.
        return;
    }
    auto *page = static_cast<lutPage *>(*slot);
    page->slot[0] = freePages;
    freePages = page;
    *slot = nullptr;
}

void lut256Init(void) {}
void lut64kInit(void) {}

// Gives outside readers the layout of a 16-bit leaf. The values must follow the Leaf structure:
// count is its first field and the element pointers start at Leaf::header.
void lut64kGetStructureOffsets(uint32_t *countOffset, uint32_t *elementOffset) {
    *countOffset = 0;
    *elementOffset = 8;
}

////////////////////////////////////////////////////////////////////////////////////////////////////
// Leaf vectors
////////////////////////////////////////////////////////////////////////////////////////////////////

namespace {

// Flag in the top bit of a search result. Slot indexes go no higher than 65536, so one number can
// carry both the miss and the insertion point.
constexpr uint32_t MISS = 0x80000000u;

template <unsigned LeafBits> struct LeafTraits;

// The count is 16 bits wide because a full leaf holds 256 entries, one more than uint8_t can
// express.
template <> struct LeafTraits<8> {
    using Count = uint16_t;
    using Low = uint8_t;
    static constexpr uint32_t maxCapacity = 256;
    static constexpr const char *name = "lutVec256";
};

// A full leaf holds 65536 entries, one more than uint16_t can express, hence the 32-bit count.
template <> struct LeafTraits<16> {
    using Count = uint32_t;
    using Low = uint16_t;
    static constexpr uint32_t maxCapacity = 65536;
    static constexpr const char *name = "lutVec64k";
};

// One heap block: count, capacity, then `capacity` element pointers (from byte 8), then
// `capacity` low keys, strictly ascending over the used slots.
template <unsigned LeafBits> struct Leaf {
    using Traits = LeafTraits<LeafBits>;
    using Low = typename Traits::Low;
    // Count and capacity take 4 bytes in the 8-bit leaf and 8 in the 16-bit leaf. A fixed 8 covers
    // both and keeps the pointers aligned.
    static constexpr size_t header = 8;

    typename Traits::Count count;
    typename Traits::Count capacity;

    void **elements() { return reinterpret_cast<void **>(reinterpret_cast<char *>(this) + header); }
    // The keys start after the last pointer slot, so their place depends on capacity. Altering
    // capacity in place would make the leaf read its keys from the wrong bytes.
    Low *lows() {
        return reinterpret_cast<Low *>(reinterpret_cast<char *>(this) + header +
                                       size_t(capacity) * sizeof(void *));
    }

    // With 8-byte pointers, an 8-bit leaf of capacity 4 takes 8 + 4 * (8 + 1) = 44 bytes, its keys
    // starting at byte 40.
    static size_t bytes(uint32_t capacity) {
        return header + size_t(capacity) * (sizeof(void *) + sizeof(Low));
    }

    static Leaf *create(uint32_t capacity) {
        ZLK_ASSERT(capacity <= Traits::maxCapacity, "%s vector size %u too large", Traits::name,
                   capacity);
        size_t size = bytes(capacity);
        auto *leaf = static_cast<Leaf *>(calloc(1, size));
        // The process ends here when memory runs out, so callers use the result without a null
        // test.
        if (!leaf) {
            fprintf(stderr, "Failed to allocate %zu bytes of unaccounted memory\n", size);
            exit(1);
        }
        leaf->capacity = typename Traits::Count(capacity);
        return leaf;
    }

    // The slot index on a hit; on a miss the insertion point with MISS set.
    uint32_t search(Low low) {
        // Binary search for the first key not below low. With keys 3, 7, 9 a search for 7 returns
        // 1, and a search for 8 ends at index 2 and returns 0x80000002.
        const Low *keys = lows();
        uint32_t lo = 0, hi = count;
        while (lo < hi) {
            uint32_t mid = (lo + hi) / 2;
            if (keys[mid] < low) {
                lo = mid + 1;
            } else {
                hi = mid;
            }
        }
        return (lo < count && keys[lo] == low) ? lo : (lo | MISS);
    }

    // Capacity runs 1, 2, 4 and so on up to the maximum. A leaf at the maximum holds every
    // possible low key, so no search in it can miss and growth stops there by itself. This leaf is
    // freed: the caller must store the returned pointer in the slot that held the old one.
    Leaf *grow() {
        Leaf *bigger = create(uint32_t(capacity) * 2);
        memcpy(bigger->elements(), elements(), count * sizeof(void *));
        memcpy(bigger->lows(), lows(), count * sizeof(Low));
        bigger->count = count;
        free(this);
        return bigger;
    }

    // Needs count below capacity and the insertion point from search. Keys and pointers move
    // together, so that the same index keeps naming both halves of an entry.
    void open(uint32_t index, void *element, Low low) {
        void **e = elements();
        Low *k = lows();
        memmove(e + index + 1, e + index, (count - index) * sizeof(void *));
        memmove(k + index + 1, k + index, (count - index) * sizeof(Low));
        e[index] = element;
        k[index] = low;
        count++;
    }

    // Shifts the later entries down by one. Capacity stays as it is, so a leaf that has grown
    // keeps its block until its last entry goes.
    void close(uint32_t index) {
        void **e = elements();
        Low *k = lows();
        memmove(e + index, e + index + 1, (count - index - 1) * sizeof(void *));
        memmove(k + index, k + index + 1, (count - index - 1) * sizeof(Low));
        count--;
    }
};

////////////////////////////////////////////////////////////////////////////////////////////////////
// One key form: radix pages over the key bytes above the leaf bits
////////////////////////////////////////////////////////////////////////////////////////////////////

template <unsigned LeafBits, typename Key, typename Table> struct Lut {
    using LeafT = Leaf<LeafBits>;
    using Low = typename LeafT::Low;
    static constexpr unsigned keyBits = sizeof(Key) * 8;
    // Pages on the way to a leaf: 3 or 7 for 32- and 64-bit keys with 8-bit leaves, 2 or 6 with
    // 16-bit leaves.
    static constexpr unsigned levels = (keyBits - LeafBits) / 8;
    static constexpr Key allOnes = Key(~Key(0));

    // Level 0 is the most significant byte, which makes slot order equal key order. For key
    // 0x12345678 level 0 gives 0x12 and level 2 gives 0x56; an 8-bit leaf then holds 0x78.
    static unsigned byteAt(Key key, unsigned level) {
        return unsigned(key >> (keyBits - 8 * (level + 1))) & 0xff;
    }
    static Low lowOf(Key key) { return Low(key); }

    static Key keyOf(const void *element, uint32_t offset) {
        Key key;
        // Copied bytewise, so the key field may lie at any offset, aligned or not.
        memcpy(&key, static_cast<const char *>(element) + offset, sizeof(key));
        return key;
    }
    static void setKey(void *element, uint32_t offset, Key key) {
        memcpy(static_cast<char *>(element) + offset, &key, sizeof(key));
    }

    static lutPage *page(void *p) { return static_cast<lutPage *>(p); }

    // The page slot that holds the key's leaf, or NULL when a page on the way is missing.
    static void **leafSlot(Table *table, Key key) {
        void **slot = &table->root;
        for (unsigned level = 0; level < levels; level++) {
            // Missing pages end the walk, but the slot finally returned may be empty as well;
            // callers have to test both.
            if (!*slot) {
                return nullptr;
            }
            slot = &page(*slot)->slot[byteAt(key, level)];
        }
        return slot;
    }

    static void alloc(Table *table) { table->root = nullptr; }

    // Walks by value and not by slot: nothing is created or released, so a lookup leaves the table
    // as it was.
    static void *find(Table *table, Key key) {
        void *p = table->root;
        for (unsigned level = 0; level < levels; level++) {
            if (!p) {
                return nullptr;
            }
            p = page(p)->slot[byteAt(key, level)];
        }
        if (!p) {
            return nullptr;
        }
        auto *leaf = static_cast<LeafT *>(p);
        uint32_t i = leaf->search(lowOf(key));
        return (i & MISS) ? nullptr : leaf->elements()[i];
    }

    [[noreturn]] static void abortExists(Key key) {
        if constexpr (sizeof(Key) == 4) {
            ZLK_ABORT("Entry already exists in LUT for key %u\n", unsigned(key));
        } else {
            ZLK_ABORT("Entry already exists in LUT for key %lu", (unsigned long)key);
        }
    }

    static void insertOrReplace(Table *table, void *element, uint32_t keyOffset, bool insertOnly) {
        Key key = keyOf(element, keyOffset);
        void **slot = &table->root;
        for (unsigned level = 0; level < levels; level++) {
            if (!*slot) {
                // Pages are created only along the path of a key being entered.
                lutAllocPage(slot);
            }
            slot = &page(*slot)->slot[byteAt(key, level)];
        }
        auto *leaf = static_cast<LeafT *>(*slot);
        if (!leaf) {
            // Starts with room for a single entry, which keeps tables with widely scattered keys
            // small.
            leaf = LeafT::create(1);
            *slot = leaf;
        }
        uint32_t i = leaf->search(lowOf(key));
        if (!(i & MISS)) {
            // With insertOnly a key already present aborts the run. Otherwise the new pointer
            // takes the slot over, and the old element is neither returned nor freed.
            if (insertOnly) {
                abortExists(key);
            }
            leaf->elements()[i] = element;
            return;
        }
        // Growing copies the entries in the same order, so the insertion point found above still
        // holds for the bigger leaf.
        if (leaf->count == leaf->capacity) {
            leaf = leaf->grow();
            *slot = leaf;
        }
        leaf->open(i & ~MISS, element, lowOf(key));
    }

    static void closeSlot(void **slot, LeafT *leaf, uint32_t i) {
        leaf->close(i);
        // An empty leaf is never left in the tree: the scans take the first or last element of a
        // leaf without looking at its count. Pages emptied this way stay until a scan or the
        // freeing of the table releases them.
        if (leaf->count == 0) {
            free(leaf);
            *slot = nullptr;
        }
    }

    // Looks up by key alone and returns what it took out, or null when the key is not entered.
    static void *findRemove(Table *table, Key key) {
        void **slot = leafSlot(table, key);
        if (!slot || !*slot) {
            return nullptr;
        }
        auto *leaf = static_cast<LeafT *>(*slot);
        uint32_t i = leaf->search(lowOf(key));
        if (i & MISS) {
            return nullptr;
        }
        void *element = leaf->elements()[i];
        closeSlot(slot, leaf, i);
        return element;
    }

    static void *remove(Table *table, void *element, uint32_t keyOffset) {
        Key key = keyOf(element, keyOffset);
        void **slot = leafSlot(table, key);
        auto *leaf = slot ? static_cast<LeafT *>(*slot) : nullptr;
        // A missing leaf is turned into MISS, so the assertion below stops before it reads through
        // a null leaf.
        uint32_t i = leaf ? leaf->search(lowOf(key)) : MISS;
        // The entry must hold this very element. Another element under the same key is an error,
        // not something to remove.
        ZLK_ASSERT(!(i & MISS) && leaf->elements()[i] == element, "entry %p not in LUT", element);
        closeSlot(slot, leaf, i);
        return element;
    }

    // Ascending scan of the page in *slot at the given level. On the key's own path the scan
    // starts at the key's byte; elsewhere at slot 0. A page whose scan started at slot 0 and
    // met nothing that survives is returned to the pool.
    static void *nextIn(void **slot, unsigned level, Key key, bool onPath) {
        lutPage *p = page(*slot);
        // Slots below the key's byte hold smaller keys, so they are left out on the key's own
        // path.
        unsigned start = onPath ? byteAt(key, level) : 0;
        bool keep = false;
        for (unsigned i = start; i < 256; i++) {
            void *child = p->slot[i];
            if (!child) {
                continue;
            }
            // Only the first slot of a page on the path can still hold keys below the wanted one;
            // whatever follows it is larger. With 0x00000105 and 0x00010002 in a 32-bit table with
            // 8-bit leaves, a scan from 0x00000106 exhausts the first leaf, climbs one level and
            // takes the first entry of the next subtree, 0x00010002.
            bool path = onPath && i == start;
            if (level + 1 == levels) {
                auto *leaf = static_cast<LeafT *>(child);
                if (!path) {
                    return leaf->elements()[0];
                }
                // Hit or miss, the index names the first low key that is not below the wanted one.
                // An index equal to count means the whole leaf lies below the key and the scan
                // goes on.
                uint32_t at = leaf->search(lowOf(key)) & ~MISS;
                if (at < leaf->count) {
                    return leaf->elements()[at];
                }
                // The leaf had no answer but still holds entries, so its page must survive.
                keep = true;
            } else {
                if (void *found = nextIn(&p->slot[i], level + 1, key, path)) {
                    return found;
                }
                // Reads the slot again and not child, because the inner scan may have released the
                // page and cleared the slot.
                keep = keep || p->slot[i];
            }
        }
        // A scan that began higher up has not seen the lower slots and can't know that the page is
        // empty.
        if (start == 0 && !keep) {
            lutFreePage(slot);
        }
        return nullptr;
    }

    // Mirror of nextIn: runs down from the key's byte, or from slot 255 off the path, and returns
    // the entry with the greatest key not above the wanted one.
    static void *prevIn(void **slot, unsigned level, Key key, bool onPath) {
        lutPage *p = page(*slot);
        int start = onPath ? int(byteAt(key, level)) : 255;
        bool keep = false;
        for (int i = start; i >= 0; i--) {
            void *child = p->slot[i];
            if (!child) {
                continue;
            }
            bool path = onPath && i == start;
            if (level + 1 == levels) {
                auto *leaf = static_cast<LeafT *>(child);
                if (!path) {
                    // A leaf off the path lies wholly below the key, so its last entry is the
                    // greatest candidate.
                    return leaf->elements()[leaf->count - 1];
                }
                uint32_t at = leaf->search(lowOf(key));
                if (!(at & MISS)) {
                    return leaf->elements()[at];
                }
                // On a miss the answer sits one before the insertion point. With low keys 3, 7, 9
                // a search for 8 gives 2, so entry 1 with key 7 is returned; a search for 2 gives
                // 0, and the scan moves on to lower slots.
                at &= ~MISS;
                if (at > 0) {
                    return leaf->elements()[at - 1];
                }
                keep = true;
            } else {
                if (void *found = prevIn(&p->slot[i], level + 1, key, path)) {
                    return found;
                }
                keep = keep || p->slot[i];
            }
        }
        // Slot 255 as the start shows that the whole page was seen, as slot 0 does in nextIn.
        if (start == 255 && !keep) {
            lutFreePage(slot);
        }
        return nullptr;
    }

    // The key itself counts: an entry with exactly this key is returned before any larger one.
    // Empty pages met on the way may be released, so this is not a pure read outside the parallel
    // state.
    static void *findNext(Table *table, Key key) {
        return table->root ? nextIn(&table->root, 0, key, true) : nullptr;
    }

    static void *findPrev(Table *table, Key key) {
        return table->root ? prevIn(&table->root, 0, key, true) : nullptr;
    }

    // Null starts at the lowest key. Otherwise only the element's key is read, so iteration can go
    // on from an element that has just been removed, as long as its memory is still there.
    static void *iterNext(Table *table, void *element, uint32_t keyOffset) {
        if (!element) {
            return findNext(table, 0);
        }
        Key key = keyOf(element, keyOffset);
        // The greatest key has no successor: adding 1 would wrap to 0 and start the iteration
        // over.
        return key == allOnes ? nullptr : findNext(table, key + 1);
    }

    static void *iterPrev(Table *table, void *element, uint32_t keyOffset) {
        if (!element) {
            return findPrev(table, allOnes);
        }
        Key key = keyOf(element, keyOffset);
        // Key 0 has no predecessor: subtracting 1 would wrap to the greatest key and start again
        // from the top.
        return key == 0 ? nullptr : findPrev(table, key - 1);
    }

    // Releases every leaf and page. Each entry must hold an element whose key (at keyOffset) is
    // the entry's own key: what removing every element under that one key position requires.
    static void freeIn(void **slot, unsigned level, Key prefix, uint32_t keyOffset) {
        lutPage *p = page(*slot);
        for (unsigned i = 0; i < 256; i++) {
            if (!p->slot[i]) {
                continue;
            }
            // Rebuilds the key from the slots passed. For 32-bit keys, prefix 0x12000000 at level
            // 1 with slot 0x34 gives 0x12340000.
            Key upper = prefix | (Key(i) << (keyBits - 8 * (level + 1)));
            if (level + 1 == levels) {
                auto *leaf = static_cast<LeafT *>(p->slot[i]);
                for (uint32_t e = 0; e < leaf->count; e++) {
                    void *element = leaf->elements()[e];
                    // Reads every element, so the elements must outlive the table. An element
                    // entered under a second key fails here, as the field at keyOffset can match
                    // just one of its entries.
                    ZLK_ASSERT(keyOf(element, keyOffset) == (upper | leaf->lows()[e]),
                               "entry %p not in LUT", element);
                }
                free(leaf);
                p->slot[i] = nullptr;
            } else {
                freeIn(&p->slot[i], level + 1, upper, keyOffset);
            }
        }
        // By now the slots have been emptied, leaf by leaf and page by page, so the page can go
        // back to the pool.
        lutFreePage(slot);
    }

    static void freeTable(Table *table, uint32_t keyOffset, const char *function) {
        if (table->root) {
            freeIn(&table->root, 0, 0, keyOffset);
        }
        // lutFreePage leaves pages in place while processors run in parallel, so a table with
        // pages that is freed then ends up at this assertion.
        ZLK_ASSERT(!table->root, "%s failed to flush LUT table", function);
    }

    // Pair forms.

    static void *findPair(Table *table, Key address, uint32_t key1Offset) {
        // In the pair forms one element is entered under two keys, used here as the lower and
        // upper end of a range. An address equal to either end is found directly.
        if (void *exact = find(table, address)) {
            return exact;
        }
        // The next entry above the address is either the upper end of a range around it or the
        // lower end of a later one. For a range 0x1000 to 0x1fff, address 0x1800 meets 0x1fff, and
        // key1 0x1000 lies below it: found. Address 0x0800 meets 0x1000, which is not below it:
        // null. This rests on ranges that do not overlap.
        void *next = findNext(table, address);
        return (next && keyOf(next, key1Offset) < address) ? next : nullptr;
    }

    static void insertPair(Table *table, void *element, uint32_t key1Offset, uint32_t key2Offset,
                           bool insertOnly) {
        insertOrReplace(table, element, key1Offset, insertOnly);
        // A range of one key gets a single entry; a second insert of the same key would abort when
        // insertOnly is set.
        if (keyOf(element, key1Offset) != keyOf(element, key2Offset)) {
            insertOrReplace(table, element, key2Offset, insertOnly);
        }
    }

    static void *removePair(Table *table, void *element, uint32_t key1Offset, uint32_t key2Offset) {
        remove(table, element, key1Offset);
        // Equal keys share one entry, which is already gone, so a second removal would fail its
        // assertion.
        if (keyOf(element, key1Offset) != keyOf(element, key2Offset)) {
            remove(table, element, key2Offset);
        }
        return element;
    }

    static void *findRemovePair(Table *table, Key key, uint32_t key1Offset, uint32_t key2Offset) {
        void *element = findRemove(table, key);
        if (element) {
            // The key may be either end of the pair. Whichever field does not match it names the
            // second entry, which has to go too or it would keep pointing at the removed element.
            uint32_t other = keyOf(element, key1Offset) == key ? key2Offset : key1Offset;
            if (keyOf(element, other) != key) {
                remove(table, element, other);
            }
        }
        return element;
    }

    static void setPairKey(Table *table, void *element, Key newKey, uint32_t changedOffset,
                           uint32_t otherOffset) {
        Key other = keyOf(element, otherOffset);
        // When both keys are equal, the single entry also serves the key that stays, so it must
        // not be removed.
        if (keyOf(element, changedOffset) != other) {
            remove(table, element, changedOffset);
        }
        // Written between the two steps: remove finds the old entry through the key in the
        // element, and the insertion below reads the new one from the same place.
        setKey(element, changedOffset, newKey);
        // Pair 10 and 20 with 20 changed to 10 keeps just entry 10. Changing that key to 30
        // afterwards leaves entry 10 alone and adds entry 30. A new key already entered for
        // another element aborts.
        if (newKey != other) {
            insertOrReplace(table, element, changedOffset, true);
        }
    }
};

using L25632 = Lut<8, uint32_t, lut256Table>;
using L25664 = Lut<8, uint64_t, lut256Table>;
using L64k32 = Lut<16, uint32_t, lut64kTable>;
using L64k64 = Lut<16, uint64_t, lut64kTable>;

////////////////////////////////////////////////////////////////////////////////////////////////////
// Address-width forms: 64-bit keys, the form chosen by the address width
////////////////////////////////////////////////////////////////////////////////////////////////////

// A key above 32 bits can never be entered in a 32-bit form: exact lookups miss, ascending scans
// find nothing and descending scans start from the top of the 32-bit space.
template <typename F32, typename F64, typename Table> struct AddrLut {
    static constexpr uint64_t max32 = 0xffffffffull;

    // A table must be used with the same choice throughout: the two forms have different numbers
    // of levels and read key fields of 4 or 8 bytes.
    static bool narrow(uint32_t bits) { return bits <= 32; }

    static void *find(Table *t, uint64_t key, uint32_t bits) {
        if (!narrow(bits)) {
            return F64::find(t, key);
        }
        // Without the test the cast would cut 0x100000010 down to 0x10 and return the wrong
        // element.
        return key > max32 ? nullptr : F32::find(t, uint32_t(key));
    }
    static void *findNext(Table *t, uint64_t key, uint32_t bits) {
        if (!narrow(bits)) {
            return F64::findNext(t, key);
        }
        return key > max32 ? nullptr : F32::findNext(t, uint32_t(key));
    }
    static void *findPrev(Table *t, uint64_t key, uint32_t bits) {
        if (!narrow(bits)) {
            return F64::findPrev(t, key);
        }
        // Every key of a 32-bit table lies below such a key, so its greatest entry is the right
        // answer and the key is clamped, not refused.
        return F32::findPrev(t, uint32_t(key > max32 ? max32 : key));
    }
    static void *iterNext(Table *t, void *e, uint32_t off, uint32_t bits) {
        // No range test is needed here, as the key comes from the element and is read at the width
        // of the chosen form.
        return narrow(bits) ? F32::iterNext(t, e, off) : F64::iterNext(t, e, off);
    }
    static void *iterPrev(Table *t, void *e, uint32_t off, uint32_t bits) {
        return narrow(bits) ? F32::iterPrev(t, e, off) : F64::iterPrev(t, e, off);
    }
    static void *findRemove(Table *t, uint64_t key, uint32_t bits) {
        if (!narrow(bits)) {
            return F64::findRemove(t, key);
        }
        return key > max32 ? nullptr : F32::findRemove(t, uint32_t(key));
    }
    static void *remove(Table *t, void *e, uint32_t off, uint32_t bits) {
        return narrow(bits) ? F32::remove(t, e, off) : F64::remove(t, e, off);
    }
    static void insert(Table *t, void *e, uint32_t off, uint32_t bits, bool insertOnly) {
        narrow(bits) ? F32::insertOrReplace(t, e, off, insertOnly)
                     : F64::insertOrReplace(t, e, off, insertOnly);
    }
    // Takes both function names so that a failed flush is reported under the form really in use.
    static void freeTable(Table *t, uint32_t off, uint32_t bits, const char *fn32,
                          const char *fn64) {
        narrow(bits) ? F32::freeTable(t, off, fn32) : F64::freeTable(t, off, fn64);
    }
    static void *findPair(Table *t, uint64_t address, uint32_t key1Offset, uint32_t bits) {
        if (!narrow(bits)) {
            return F64::findPair(t, address, key1Offset);
        }
        return address > max32 ? nullptr : F32::findPair(t, uint32_t(address), key1Offset);
    }
    static void insertPair(Table *t, void *e, uint32_t k1, uint32_t k2, uint32_t bits,
                           bool insertOnly) {
        narrow(bits) ? F32::insertPair(t, e, k1, k2, insertOnly)
                     : F64::insertPair(t, e, k1, k2, insertOnly);
    }
    static void *removePair(Table *t, void *e, uint32_t k1, uint32_t k2, uint32_t bits) {
        return narrow(bits) ? F32::removePair(t, e, k1, k2) : F64::removePair(t, e, k1, k2);
    }
    static void *findRemovePair(Table *t, uint64_t key, uint32_t k1, uint32_t k2, uint32_t bits) {
        if (!narrow(bits)) {
            return F64::findRemovePair(t, key, k1, k2);
        }
        return key > max32 ? nullptr : F32::findRemovePair(t, uint32_t(key), k1, k2);
    }
    static void setPairKey(Table *t, void *e, uint64_t newKey, uint32_t changed, uint32_t other,
                           uint32_t bits) {
        // The narrow form keeps the low 32 bits of newKey and writes only 4 bytes into the
        // element.
        narrow(bits) ? F32::setPairKey(t, e, uint32_t(newKey), changed, other)
                     : F64::setPairKey(t, e, newKey, changed, other);
    }
};

using A256 = AddrLut<L25632, L25664, lut256Table>;
using A64k = AddrLut<L64k32, L64k64, lut64kTable>;

// Returns the pointer field itself by reference, so the list code can read it and assign to it
// through the same expression.
void *&link(void *element, uint32_t offset) {
    return *reinterpret_cast<void **>(static_cast<char *>(element) + offset);
}

}  // namespace

////////////////////////////////////////////////////////////////////////////////////////////////////
// The named operations
////////////////////////////////////////////////////////////////////////////////////////////////////

#define LUT_DEFINE_FORM(P, F, TABLE, KEY)                                                          \
    void P##Alloc(TABLE *t) { F::alloc(t); }                                                       \
    void P##Free(TABLE *t, uint32_t off) { F::freeTable(t, off, #P "Free"); }                      \
    void *P##Find(TABLE *t, KEY key) { return F::find(t, key); }                                   \
    void *P##FindNext(TABLE *t, KEY key) { return F::findNext(t, key); }                           \
    void *P##FindPrev(TABLE *t, KEY key) { return F::findPrev(t, key); }                           \
    void *P##IterNext(TABLE *t, void *e, uint32_t off) { return F::iterNext(t, e, off); }          \
    void *P##IterPrev(TABLE *t, void *e, uint32_t off) { return F::iterPrev(t, e, off); }          \
    void *P##FindRemove(TABLE *t, KEY key) { return F::findRemove(t, key); }                       \
    void *P##Remove(TABLE *t, void *e, uint32_t off) { return F::remove(t, e, off); }              \
    void P##InsertOrReplace(TABLE *t, void *e, uint32_t off, bool insertOnly) {                    \
        F::insertOrReplace(t, e, off, insertOnly);                                                 \
    }                                                                                              \
    void *P##FindPair(TABLE *t, KEY address, uint32_t k1) { return F::findPair(t, address, k1); }  \
    void P##InsertPair(TABLE *t, void *e, uint32_t k1, uint32_t k2) {                              \
        F::insertPair(t, e, k1, k2, true);                                                         \
    }                                                                                              \
    void P##ReplacePair(TABLE *t, void *e, uint32_t k1, uint32_t k2) {                             \
        F::insertPair(t, e, k1, k2, false);                                                        \
    }                                                                                              \
    void *P##RemovePair(TABLE *t, void *e, uint32_t k1, uint32_t k2) {                             \
        return F::removePair(t, e, k1, k2);                                                        \
    }                                                                                              \
    void *P##FindRemovePair(TABLE *t, KEY key, uint32_t k1, uint32_t k2) {                         \
        return F::findRemovePair(t, key, k1, k2);                                                  \
    }

// Each line defines one full set of functions, such as lut25632Find and lut25632InsertPair. The
// insert forms abort on a key already present, while the replace forms overwrite it.
LUT_DEFINE_FORM(lut25632, L25632, lut256Table, uint32_t)
LUT_DEFINE_FORM(lut25664, L25664, lut256Table, uint64_t)
LUT_DEFINE_FORM(lut64k32, L64k32, lut64kTable, uint32_t)
LUT_DEFINE_FORM(lut64k64, L64k64, lut64kTable, uint64_t)

void lut64k32SetPairKey1(lut64kTable *t, void *e, uint32_t newKey, uint32_t k1, uint32_t k2) {
    L64k32::setPairKey(t, e, newKey, k1, k2);
}
void lut64k32SetPairKey2(lut64kTable *t, void *e, uint32_t newKey, uint32_t k1, uint32_t k2) {
    // The offsets are swapped: setPairKey expects the key to change first and the one that stays
    // second.
    L64k32::setPairKey(t, e, newKey, k2, k1);
}
void lut64k64SetPairKey1(lut64kTable *t, void *e, uint64_t newKey, uint32_t k1, uint32_t k2) {
    L64k64::setPairKey(t, e, newKey, k1, k2);
}
void lut64k64SetPairKey2(lut64kTable *t, void *e, uint64_t newKey, uint32_t k1, uint32_t k2) {
    L64k64::setPairKey(t, e, newKey, k2, k1);
}

// Adds the address width as a last argument. Stepping over pairs depends on which key it starts
// from: with pairs 10 to 20 and 30 to 40, going up from 20 reaches 30, while going up from 10
// would meet 20, the same element again. So the upward step uses k2 and the downward step k1.
#define LUT_DEFINE_ADDR_FORM(P, F, TABLE, N32, N64)                                                \
    void P##Alloc(TABLE *t, uint32_t) { t->root = nullptr; }                                       \
    void P##Free(TABLE *t, uint32_t off, uint32_t bits) {                                          \
        F::freeTable(t, off, bits, #N32 "Free", #N64 "Free");                                      \
    }                                                                                              \
    void *P##Find(TABLE *t, uint64_t key, uint32_t bits) { return F::find(t, key, bits); }         \
    void *P##FindNext(TABLE *t, uint64_t key, uint32_t bits) { return F::findNext(t, key, bits); } \
    void *P##FindPrev(TABLE *t, uint64_t key, uint32_t bits) { return F::findPrev(t, key, bits); } \
    void *P##IterNext(TABLE *t, void *e, uint32_t off, uint32_t bits) {                            \
        return F::iterNext(t, e, off, bits);                                                       \
    }                                                                                              \
    void *P##IterPrev(TABLE *t, void *e, uint32_t off, uint32_t bits) {                            \
        return F::iterPrev(t, e, off, bits);                                                       \
    }                                                                                              \
    void *P##FindRemove(TABLE *t, uint64_t key, uint32_t bits) {                                   \
        return F::findRemove(t, key, bits);                                                        \
    }                                                                                              \
    void *P##Remove(TABLE *t, void *e, uint32_t off, uint32_t bits) {                              \
        return F::remove(t, e, off, bits);                                                         \
    }                                                                                              \
    void P##Insert(TABLE *t, void *e, uint32_t off, uint32_t bits) {                               \
        F::insert(t, e, off, bits, true);                                                          \
    }                                                                                              \
    void P##Replace(TABLE *t, void *e, uint32_t off, uint32_t bits) {                              \
        F::insert(t, e, off, bits, false);                                                         \
    }                                                                                              \
    void *P##FindPair(TABLE *t, uint64_t address, uint32_t k1, uint32_t, uint32_t bits) {          \
        return F::findPair(t, address, k1, bits);                                                  \
    }                                                                                              \
    void *P##FindNextPair(TABLE *t, uint64_t address, uint32_t bits) {                             \
        return F::findNext(t, address, bits);                                                      \
    }                                                                                              \
    void *P##FindPrevPair(TABLE *t, uint64_t address, uint32_t bits) {                             \
        return F::findPrev(t, address, bits);                                                      \
    }                                                                                              \
    void *P##IterNextPair(TABLE *t, void *e, uint32_t, uint32_t k2, uint32_t bits) {               \
        return F::iterNext(t, e, k2, bits);                                                        \
    }                                                                                              \
    void *P##IterPrevPair(TABLE *t, void *e, uint32_t k1, uint32_t, uint32_t bits) {               \
        return F::iterPrev(t, e, k1, bits);                                                        \
    }                                                                                              \
    void P##InsertPair(TABLE *t, void *e, uint32_t k1, uint32_t k2, uint32_t bits) {               \
        F::insertPair(t, e, k1, k2, bits, true);                                                   \
    }                                                                                              \
    void P##ReplacePair(TABLE *t, void *e, uint32_t k1, uint32_t k2, uint32_t bits) {              \
        F::insertPair(t, e, k1, k2, bits, false);                                                  \
    }                                                                                              \
    void *P##RemovePair(TABLE *t, void *e, uint32_t k1, uint32_t k2, uint32_t bits) {              \
        return F::removePair(t, e, k1, k2, bits);                                                  \
    }                                                                                              \
    void *P##FindRemovePair(TABLE *t, uint64_t key, uint32_t k1, uint32_t k2, uint32_t bits) {     \
        return F::findRemovePair(t, key, k1, k2, bits);                                            \
    }

// The last two names go into the assertion text of the free functions; the behaviour comes from
// the second argument.
LUT_DEFINE_ADDR_FORM(lut256Addr, A256, lut256Table, lut25632, lut25664)
LUT_DEFINE_ADDR_FORM(lut64kAddr, A64k, lut64kTable, lut64k32, lut64k64)

void lut64kAddrSetPairKey1(lut64kTable *t, void *e, uint64_t newKey, uint32_t k1, uint32_t k2,
                           uint32_t bits) {
    A64k::setPairKey(t, e, newKey, k1, k2, bits);
}
void lut64kAddrSetPairKey2(lut64kTable *t, void *e, uint64_t newKey, uint32_t k1, uint32_t k2,
                           uint32_t bits) {
    A64k::setPairKey(t, e, newKey, k2, k1, bits);
}

////////////////////////////////////////////////////////////////////////////////////////////////////
// Linked forms
////////////////////////////////////////////////////////////////////////////////////////////////////

void lut256AddrInsertLinked(lut256Table *t, void *e, uint32_t keyOffset, uint32_t bits,
                            uint32_t prevOffset, uint32_t nextOffset, void **head, void **tail) {
    // The table finds the neighbour and the list through the elements keeps the same order, so
    // both must be changed together. Adding 20 between 10 and 30 finds 10 as prev and takes 30
    // from its next link. In an empty table both neighbours are null, and head and tail both
    // become the element.
    A256::insert(t, e, keyOffset, bits, true);
    void *prev = A256::iterPrev(t, e, keyOffset, bits);
    // Read before the links are rewritten below; afterwards prev's next link already names the new
    // element.
    void *next = prev ? link(prev, nextOffset) : *head;
    link(e, prevOffset) = prev;
    link(e, nextOffset) = next;
    (prev ? link(prev, nextOffset) : *head) = e;
    (next ? link(next, prevOffset) : *tail) = e;
}

void lut256AddrRemoveLinked(lut256Table *t, void *e, uint32_t keyOffset, uint32_t bits,
                            uint32_t prevOffset, uint32_t nextOffset, void **head, void **tail) {
    // The element's own links give both neighbours without a search. A null neighbour means an end
    // of the list, where head or tail is updated instead.
    void *prev = link(e, prevOffset);
    void *next = link(e, nextOffset);
    (prev ? link(prev, nextOffset) : *head) = next;
    (next ? link(next, prevOffset) : *tail) = prev;
    A256::remove(t, e, keyOffset, bits);
}

void lut256AddrInsertPairLinked(lut256Table *t, void *e, uint32_t key1Offset, uint32_t key2Offset,
                                uint32_t bits, uint32_t nextOffset, void **head) {
    A256::insertPair(t, e, key1Offset, key2Offset, bits, true);
    // Steps down from the lower key, so the entry found belongs to the range before this one and
    // not to the element just entered.
    void *prev = A256::iterPrev(t, e, key1Offset, bits);
    // Binds to the link that must change, either the predecessor's or the head, so the next two
    // lines serve both cases. The old target has to be saved in the element before the link is
    // overwritten.
    void *&from = prev ? link(prev, nextOffset) : *head;
    link(e, nextOffset) = from;
    from = e;
}

void lut256AddrRemovePairLinked(lut256Table *t, void *e, uint32_t key1Offset, uint32_t key2Offset,
                                uint32_t bits, uint32_t nextOffset, void **head) {
    if (*head == e) {
        *head = link(e, nextOffset);
    } else {
        // The list runs one way only, so the predecessor is looked up in the table. The assertion
        // stops the run when list and table disagree, before a wrong link is changed.
        void *prev = A256::iterPrev(t, e, key1Offset, bits);
        ZLK_ASSERT(prev && link(prev, nextOffset) == e, "entry %p not in LUT", e);
        link(prev, nextOffset) = link(e, nextOffset);
    }
    A256::removePair(t, e, key1Offset, key2Offset, bits);
}
