// Integer-keyed tables: binary trees ordered by the bit-reversed key. Keys that differ in their
// low bits separate near the root, so consecutive keys build balanced trees without rebalancing.

#include "common/hash_table.h"

#include <algorithm>

#include "common/message.h"

// Tree node. reversed caches reverseBits(key) and is what the tree is ordered by, so key and
// reversed must stay as they are while the node is linked; value may change freely.
struct hash32EntryS {
    uint32_t key;
    void *value;
    uint32_t reversed;
    hash32EntryS *greater;
    hash32EntryS *smaller;
};

struct hash64EntryS {
    uint64_t key;
    void *value;
    uint64_t reversed;
    hash64EntryS *greater;
    hash64EntryS *smaller;
};

struct hash32TableS {
    hash32EntryS *root;
    memoryAccountP account;
};

struct hash64TableS {
    hash64EntryS *root;
    memoryAccountP account;
};

namespace {

// Swaps neighbouring bits, then pairs, then nibbles, and lets the byte swap finish the reversal: 1
// becomes 0x80000000, 2 becomes 0x40000000 and 3 becomes 0xc0000000.
inline uint32_t reverseBits(uint32_t k) {
    k = ((k >> 1) & 0x55555555u) | ((k & 0x55555555u) << 1);
    k = ((k >> 2) & 0x33333333u) | ((k & 0x33333333u) << 2);
    k = ((k >> 4) & 0x0f0f0f0fu) | ((k & 0x0f0f0f0fu) << 4);
    return __builtin_bswap32(k);
}

// Reverses each half and exchanges the halves, so bit 0 lands in bit 63: key 1 becomes
// 0x8000000000000000.
inline uint64_t reverseBits(uint64_t k) {
    return ((uint64_t)reverseBits((uint32_t)k) << 32) | reverseBits((uint32_t)(k >> 32));
}

template <typename T> T *tableCreate(memoryAccountP account) {
    auto *t = (T *)memoryCalloc(account, sizeof(T), 8);
    t->account = account;
    return t;
}

// Returns the link that holds the matching node or, on a miss, the null link where it belongs, so
// callers can add or unlink without parent pointers. With key 1 at the root, key 2 goes to smaller
// (0x40000000 < 0x80000000) and key 3 to greater.
template <typename E, typename K> E **findSlot(E **root, K reversed) {
    E **slot = root;
    while (*slot && (*slot)->reversed != reversed) {
        slot = (*slot)->reversed < reversed ? &(*slot)->greater : &(*slot)->smaller;
    }
    return slot;
}

// slot must be the null link findSlot gave for this very key, with no change to the tree in
// between; another link would break the order.
template <typename T, typename E, typename K> E *addAt(T *t, E **slot, K key, void *value) {
    auto *e = (E *)memoryCalloc(t->account, sizeof(E), 8);
    e->key = key;
    e->reversed = reverseBits(key);
    e->value = value;
    *slot = e;
    return e;
}

// A new entry starts with a null value, so the caller can't tell it from an older entry whose
// value is null.
template <typename T, typename K> auto findAdd(T *t, K key) {
    auto **slot = findSlot(&t->root, reverseBits(key));
    return *slot ? *slot : addAt(t, slot, key, nullptr);
}

template <typename T, typename K> bool removeKey(T *t, K key) {
    if (!t->root) {
        return false;
    }
    auto **slot = findSlot(&t->root, reverseBits(key));
    auto *e = *slot;
    if (!e) {
        return false;
    }
    *slot = e->greater;
    // The greater subtree has taken the node's place. Every key in the smaller subtree is below
    // it, so this descent keeps to the smaller links and hangs the subtree under the least node,
    // or straight in the slot when greater was null.
    if (auto *smaller = e->smaller) {
        auto **hang = slot;
        while (*hang) {
            hang = (*hang)->reversed < smaller->reversed ? &(*hang)->greater : &(*hang)->smaller;
        }
        *hang = smaller;
    }
    memoryFree(t->account, e, sizeof(*e));
    return true;
}

// Descending order of reversed key: greater subtree, the node, smaller subtree.
template <typename E, typename F> void walk(E *e, void *user, F callback) {
    for (; e; e = e->smaller) {
        walk(e->greater, user, callback);
        // The loop reads e->smaller after this call, so the entry must still exist when the
        // callback returns.
        callback(e, user);
    }
}

template <typename E> uint32_t depth(const E *e) {
    return e ? 1 + std::max(depth(e->greater), depth(e->smaller)) : 0;
}

// Removes the root until none is left, which needs no recursion however deep the tree is. The
// values are left alone: what they point to stays with the caller.
template <typename T> void tableDelete(T *t) {
    if (!t) {
        return;
    }
    while (t->root) {
        removeKey(t, t->root->key);
    }
    memoryFree(t->account, t, sizeof(T));
}

} // namespace

hash32TableP hash32TableCreate(memoryAccountP account) { return tableCreate<hash32TableS>(account); }

hash32EntryP hash32Find(hash32TableP table, uint32_t key) {
    return *findSlot(&table->root, reverseBits(key));
}

hash32EntryP hash32FindAdd(hash32TableP table, uint32_t key) { return findAdd(table, key); }

void *hash32GetValue(hash32EntryP entry) {
    ZLK_ASSERT(entry, "hashGetValue null entry");
    return entry->value;
}

void hash32SetValue(hash32EntryP entry, void *value) {
    ZLK_ASSERT(entry, "hashSetValue null entry");
    entry->value = value;
}

uint32_t hash32GetKey(hash32EntryP entry) {
    ZLK_ASSERT(entry, "hashGetValue null entry");
    return entry->key;
}

bool hash32Remove(hash32TableP table, uint32_t key) { return removeKey(table, key); }

void hash32FindAll(hash32TableP table, void *user, hash32CallbackFn callback) {
    walk(table->root, user, callback);
}

void hash32TableDelete(hash32TableP table) { tableDelete(table); }
void hash32UnitTest(void) {}
uint32_t hash32Depth(hash32TableP table) { return depth(table->root); }

hash64TableP hash64TableCreate(memoryAccountP account) { return tableCreate<hash64TableS>(account); }

hash64EntryP hash64Find(hash64TableP table, uint64_t key) {
    return *findSlot(&table->root, reverseBits(key));
}

hash64EntryP hash64FindAdd(hash64TableP table, uint64_t key) { return findAdd(table, key); }

// Unlike the find-or-add form, a key already present yields null and keeps its old value.
hash64EntryP hash64Add(hash64TableP table, uint64_t key, void *value) {
    hash64EntryS **slot = findSlot(&table->root, reverseBits(key));
    return *slot ? nullptr : addAt(table, slot, key, value);
}

void *hash64GetValue(hash64EntryP entry) {
    ZLK_ASSERT(entry, "hashGetValue null entry");
    return entry->value;
}

void hash64SetValue(hash64EntryP entry, void *value) {
    ZLK_ASSERT(entry, "hashSetValue null entry");
    entry->value = value;
}

uint64_t hash64GetKey(hash64EntryP entry) {
    ZLK_ASSERT(entry, "hashGetValue null entry");
    return entry->key;
}

bool hash64Remove(hash64TableP table, uint64_t key) { return removeKey(table, key); }

void hash64FindAll(hash64TableP table, void *user, hash64CallbackFn callback) {
    walk(table->root, user, callback);
}

void hash64TableDelete(hash64TableP table) { tableDelete(table); }
void hash64UnitTest(void) {}
uint32_t hash64Depth(hash64TableP table) { return depth(table->root); }
