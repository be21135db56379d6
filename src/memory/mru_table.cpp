// Most-recently-used permutation tables: every ordering of N ways is one state number, with
// precomputed way-at-position and next-state tables so that a cache step is one array read.
//
// An ordering (w0 .. wN-1) has w0 most recently used. Its state number is the lexicographic
// rank of the reversed sequence (wN-1 .. w0) among all permutations of 0 .. N-1, so state 0 is
// (N-1 .. 0) and state N!-1 is (0 .. N-1). Both directions are computed directly from the
// factorial number system; construction is O(N! x N^2).

#include "memory/mem_internal.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr unsigned MRU_MIN = 2;
constexpr unsigned MRU_MAX = 8;

struct mruTable {
    uint32_t states;
    uint8_t *wayAt;     // [position][state]
    uint32_t *next;     // [way][state]
};

mruTable mruTables[MRU_MAX + 1];

uint32_t factorial(unsigned n) {
    uint32_t f = 1;
    for (unsigned i = 2; i <= n; i++) {
        f *= i;
    }
    return f;
}

// Ordering of a state: order[p] is the way at position p.
void unrankState(unsigned n, uint32_t state, uint8_t *order) {
    uint8_t avail[MRU_MAX];
    for (unsigned i = 0; i < n; i++) {
        avail[i] = uint8_t(i);
    }
    unsigned left = n;
    uint32_t f = factorial(n - 1);
    // The first element of the reversed sequence is the least recently used way.
    for (unsigned k = 0; k < n; k++) {
        uint32_t digit = state / f;
        state %= f;
        order[n - 1 - k] = avail[digit];
        memmove(&avail[digit], &avail[digit + 1], left - digit - 1);
        left--;
        if (left) {
            f /= left;
        }
    }
}

uint32_t rankOrder(unsigned n, const uint8_t *order) {
    uint32_t rank = 0;
    unsigned used = 0; // bit set of ways already placed
    uint32_t f = factorial(n - 1);
    for (unsigned k = 0; k < n; k++) {
        unsigned way = order[n - 1 - k];
        // index of way among the ways not yet placed
        unsigned smaller = __builtin_popcount(~used & ((1u << way) - 1));
        rank += smaller * f;
        used |= 1u << way;
        if (n - 1 - k) {
            f /= n - 1 - k;
        }
    }
    return rank;
}

void allocMRUStateTable(unsigned n) {
    mruTable &t = mruTables[n];
    uint32_t states = factorial(n);
    t.wayAt = static_cast<uint8_t *>(calloc(size_t(n) * states, 1));
    t.next = static_cast<uint32_t *>(calloc(size_t(n) * states, sizeof(uint32_t)));
    if (!t.wayAt || !t.next) {
        fprintf(stderr, "Failed to allocate MRU table for %u ways\n", n);
        exit(1);
    }
    uint8_t order[MRU_MAX];
    uint8_t moved[MRU_MAX];
    for (uint32_t s = 0; s < states; s++) {
        unrankState(n, s, order);
        for (unsigned w = 0; w < n; w++) {
            t.wayAt[size_t(w) * states + s] = order[w];
            moved[0] = uint8_t(w);
            unsigned j = 1;
            for (unsigned p = 0; p < n; p++) {
                if (order[p] != w) {
                    moved[j++] = order[p];
                }
            }
            t.next[size_t(w) * states + s] = rankOrder(n, moved);
        }
    }
    ZLK_ASSERT(n != 4 || states == 24, "incorrect 4-state MRU state count (expected %u, actual %u)",
               24u, states);
    t.states = states;
}

mruTable *getTable(unsigned n) {
    if (n < MRU_MIN || n > MRU_MAX) {
        return nullptr;
    }
    if (!mruTables[n].states) {
        allocMRUStateTable(n);
    }
    return &mruTables[n];
}

} // namespace

const uint8_t *memGetMRUTable(unsigned n) {
    mruTable *t = getTable(n);
    return t ? t->wayAt : nullptr;
}

const uint32_t *memGetMRUStateTable(unsigned n, unsigned way) {
    mruTable *t = getTable(n);
    return (t && way < n) ? t->next + size_t(way) * t->states : nullptr;
}

unsigned memGetNthStateIndex(unsigned n, uint32_t state, unsigned position) {
    mruTable *t = getTable(n);
    if (!t || state >= t->states || position >= n) {
        return 0;
    }
    return t->wayAt[size_t(position) * t->states + state];
}

uint32_t memGetMRUStateCount(unsigned n) {
    mruTable *t = getTable(n);
    return t ? t->states : 0;
}
