// Ordered lookup tables against std::map on random operations, for every key form and for the
// address-width forms, plus the page-release rules and the failure messages.
#include "common/lut_table.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <deque>
#include <map>
#include <random>
#include <vector>

#include "common/async_state.h"
#include "common/page_map.h"
#include "common/test_support.h"

namespace {

// The tables are handed an element's address and the byte offsets of its keys and links, so an
// element has to stay at one address for as long as it is entered.
struct Elem {
    uint64_t key;   // key1 of pair elements
    uint64_t key2;  // pair elements only
    void *prev;
    void *next;
    int id;
};

// Byte offsets take the place of member names in the table calls, which lets one table type hold
// elements of whatever layout. K2 matters for pairs, PREV and NEXT for the linked calls.
constexpr uint32_t K1 = offsetof(Elem, key);
constexpr uint32_t K2 = offsetof(Elem, key2);
constexpr uint32_t PREV = offsetof(Elem, prev);
constexpr uint32_t NEXT = offsetof(Elem, next);

// Each form seen through one interface: the named functions of the form, keys widened to 64 bits.
#define LUT_TEST_FORM(NAME, P, TABLE, KEY, LEAFBITS, KEYBITS)                                      \
    struct NAME {                                                                                  \
        using Table = TABLE;                                                                       \
        static constexpr unsigned leafBits = LEAFBITS;                                             \
        static constexpr unsigned keyBits = KEYBITS;                                               \
        static constexpr bool hasSetPairKey = LEAFBITS == 16;                                      \
        static void alloc(Table *t) { P##Alloc(t); }                                               \
        static void freeTable(Table *t) { P##Free(t, K1); }                                        \
        static void *find(Table *t, uint64_t k) { return P##Find(t, KEY(k)); }                     \
        static void *findNext(Table *t, uint64_t k) { return P##FindNext(t, KEY(k)); }             \
        static void *findPrev(Table *t, uint64_t k) { return P##FindPrev(t, KEY(k)); }             \
        static void *iterNext(Table *t, void *e) { return P##IterNext(t, e, K1); }                 \
        static void *iterPrev(Table *t, void *e) { return P##IterPrev(t, e, K1); }                 \
        static void *findRemove(Table *t, uint64_t k) { return P##FindRemove(t, KEY(k)); }         \
        static void *remove(Table *t, void *e) { return P##Remove(t, e, K1); }                     \
        static void insert(Table *t, void *e, bool only) { P##InsertOrReplace(t, e, K1, only); }   \
        static void *findPair(Table *t, uint64_t a) { return P##FindPair(t, KEY(a), K1); }         \
        static void insertPair(Table *t, void *e) { P##InsertPair(t, e, K1, K2); }                 \
        static void replacePair(Table *t, void *e) { P##ReplacePair(t, e, K1, K2); }               \
        static void *removePair(Table *t, void *e) { return P##RemovePair(t, e, K1, K2); }         \
        static void *findRemovePair(Table *t, uint64_t k) {                                        \
            return P##FindRemovePair(t, KEY(k), K1, K2);                                           \
        }                                                                                          \
    };

// The KEY argument is a cast, so the two 32-bit forms cut a 64-bit key down to its low half.
// KeySource masks its keys to the form's width, and the model and the table therefore agree on the
// key.
LUT_TEST_FORM(F25632, lut25632, lut256Table, uint32_t, 8, 32)
LUT_TEST_FORM(F25664, lut25664, lut256Table, uint64_t, 8, 64)
LUT_TEST_FORM(F64k32, lut64k32, lut64kTable, uint32_t, 16, 32)
LUT_TEST_FORM(F64k64, lut64k64, lut64kTable, uint64_t, 16, 64)

#define LUT_TEST_ADDR_FORM(NAME, P, TABLE, LEAFBITS, BITS)                                         \
    struct NAME {                                                                                  \
        using Table = TABLE;                                                                       \
        static constexpr unsigned leafBits = LEAFBITS;                                             \
        static constexpr unsigned keyBits = BITS <= 32 ? 32 : 64;                                  \
        static constexpr bool hasSetPairKey = false;                                               \
        static void alloc(Table *t) { P##Alloc(t, BITS); }                                         \
        static void freeTable(Table *t) { P##Free(t, K1, BITS); }                                  \
        static void *find(Table *t, uint64_t k) { return P##Find(t, k, BITS); }                    \
        static void *findNext(Table *t, uint64_t k) { return P##FindNext(t, k, BITS); }            \
        static void *findPrev(Table *t, uint64_t k) { return P##FindPrev(t, k, BITS); }            \
        static void *iterNext(Table *t, void *e) { return P##IterNext(t, e, K1, BITS); }           \
        static void *iterPrev(Table *t, void *e) { return P##IterPrev(t, e, K1, BITS); }           \
        static void *findRemove(Table *t, uint64_t k) { return P##FindRemove(t, k, BITS); }        \
        static void *remove(Table *t, void *e) { return P##Remove(t, e, K1, BITS); }               \
        static void insert(Table *t, void *e, bool only) {                                         \
            only ? P##Insert(t, e, K1, BITS) : P##Replace(t, e, K1, BITS);                         \
        }                                                                                          \
        static void *findPair(Table *t, uint64_t a) { return P##FindPair(t, a, K1, K2, BITS); }    \
        static void insertPair(Table *t, void *e) { P##InsertPair(t, e, K1, K2, BITS); }           \
        static void replacePair(Table *t, void *e) { P##ReplacePair(t, e, K1, K2, BITS); }         \
        static void *removePair(Table *t, void *e) { return P##RemovePair(t, e, K1, K2, BITS); }   \
        static void *findRemovePair(Table *t, uint64_t k) {                                        \
            return P##FindRemovePair(t, k, K1, K2, BITS);                                          \
        }                                                                                          \
    };

LUT_TEST_ADDR_FORM(A256w32, lut256Addr, lut256Table, 8, 32)
LUT_TEST_ADDR_FORM(A256w48, lut256Addr, lut256Table, 8, 48)
LUT_TEST_ADDR_FORM(A64kw24, lut64kAddr, lut64kTable, 16, 24)
LUT_TEST_ADDR_FORM(A64kw64, lut64kAddr, lut64kTable, 16, 64)

// Keys that crowd a few leaves and pages, differ only above the leaf bits, or sit at the ends
// of the key space.
template <typename F> class KeySource {
  public:
    // The seed is fixed by the caller, so a failing sequence comes back the same on the next run.
    explicit KeySource(uint32_t seed) : rng_(seed) {
        // keyBits is 32 or 64, never the address width itself. The 24-bit address form therefore
        // gets keys of the full 32 bits, and the 48-bit one gets 64-bit keys.
        uint64_t mask = F::keyBits == 32 ? 0xffffffffull : ~0ull;
        for (int i = 0; i < 4; i++) {
            // Clearing the low 16 bits leaves room to OR in a small offset without disturbing the
            // base.
            bases_.push_back(rng_() & mask & ~0xffffull);
        }
        // The lowest and the highest block of 65536 keys are always among the bases; with 32-bit
        // keys the highest begins at 0xffff0000.
        bases_.push_back(0);
        bases_.push_back(mask & ~0xffffull);
        mask_ = mask;
    }
    // Picks one of six bases, then a pattern around it. Rolls 4 and 5 both land in the default
    // case, so that pattern is twice as likely as each other one. Keys repeat often by design,
    // because replacing, removing and finding need keys that are already in use.
    uint64_t next() {
        uint64_t base = bases_[rng_() % bases_.size()];
        switch (rng_() % 6) {
        case 0: return base | (rng_() % 40);                            // one leaf
        // With 8 leaf bits and base 0 this gives 0x000 to 0x003, 0x100 to 0x103 and so on up to
        // 0x703: the same few low bits in up to eight leaves. With 16 leaf bits the OR may hit
        // bits already set in the base, and then fewer leaves result.
        case 1: return base | ((rng_() % 8) << F::leafBits) | (rng_() % 4);  // leaves apart
        // The sum can pass the top of the key space, so it is masked back into range: with 32-bit
        // keys 0xffff0000 + 0x10000 becomes 0. A reach of 300000 keys covers well over a thousand
        // 256-key leaves.
        case 2: return (base + (rng_() % 300000)) & mask_;             // many leaves and pages
        // Gives one of the five highest or five lowest keys, where adding or subtracting one in a
        // search could wrap round.
        case 3: return (rng_() % 2) ? mask_ - (rng_() % 5) : rng_() % 5;  // the two ends
        // Offsets 0 to 699 fall into three neighbouring leaves of 256 keys, or into a single leaf
        // of 65536.
        default: return base | (rng_() % 700);
        }
    }
    // Handed out by reference so that a test draws its choices from the same sequence as the keys.
    // A copy would repeat the numbers that next() is about to use.
    std::mt19937_64 &rng() { return rng_; }

  private:
    // The 64-bit generator is needed because the narrower std::mt19937 would leave the upper half
    // of a 64-bit key zero.
    std::mt19937_64 rng_;
    std::vector<uint64_t> bases_;
    // Highest key the form is tested with, and also the mask that brings sums back into range.
    uint64_t mask_;
};

// Carries no state. Each typed test builds its own table, and the body runs once for each of the
// eight forms.
template <typename F> class LutForm : public ::testing::Test {};
using Forms = ::testing::Types<F25632, F25664, F64k32, F64k64, A256w32, A256w48, A64kw24, A64kw64>;
// Has to come before the first TYPED_TEST of the suite, which takes its TypeParam from this list.
TYPED_TEST_SUITE(LutForm, Forms);

// What findNext should return: the entry with the smallest key not below k, so an exact match
// counts. With keys 5 and 9, k = 5 gives 5, k = 6 gives 9 and k = 10 gives null.
template <typename M> void *modelNext(const M &m, uint64_t k) {
    auto it = m.lower_bound(k);
    return it == m.end() ? nullptr : it->second;
}
// What findPrev should return: the entry with the largest key not above k. upper_bound lands one
// past it, so the result is the entry before. With keys 5 and 9, k = 9 gives 9 and k = 4 gives
// null. An empty map also stops at the begin() check, before std::prev could step out of range.
template <typename M> void *modelPrev(const M &m, uint64_t k) {
    auto it = m.upper_bound(k);
    return it == m.begin() ? nullptr : std::prev(it)->second;
}

// Every change is made to the table and to a std::map in the same step, and the map then says what
// each lookup must return. Out of ten rolls three insert, one removes by key, one removes by
// element and five compare lookups.
TYPED_TEST(LutForm, MatchesOrderedMapOnRandomOperations) {
    using F = TypeParam;
    for (uint32_t seed : {1u, 2u, 3u}) {
        KeySource<F> keys(seed);
        auto &rng = keys.rng();
        // A deque because push_back leaves the addresses of earlier elements valid, while a
        // growing vector would move them under the table and the model. Replaced and removed
        // elements simply stay in here until the seed is done.
        std::deque<Elem> store;
        std::map<uint64_t, Elem *> model;
        typename F::Table table;
        F::alloc(&table);
        auto make = [&](uint64_t key) {
            store.push_back(Elem{key, 0, nullptr, nullptr, int(store.size())});
            return &store.back();
        };

        for (int step = 0; step < 12000; step++) {
            uint64_t k = keys.next();
            switch (rng() % 10) {
            case 0:
            case 1:
            case 2: {
                Elem *e = make(k);
                // Read before the model changes, since it decides the insert mode: insert-only is
                // allowed just for a free key, and on an occupied one it aborts, as the death
                // tests show.
                bool present = model.count(k) != 0;
                F::insert(&table, e, !present);  // replacing an occupied key drops the old one
                model[k] = e;
                break;
            }
            case 3: {
                auto it = model.find(k);
                // Removing by key accepts a key that holds nothing and reports it with null. The
                // expected value is taken from the model before the entry is erased there.
                EXPECT_EQ(F::findRemove(&table, k), it == model.end() ? nullptr : it->second);
                if (it != model.end()) {
                    model.erase(it);
                }
                break;
            }
            case 4:
                if (!model.empty()) {
                    // Removing by element needs one that is really entered, so the random key is
                    // moved to the next key in the model, and past the last one round to the
                    // first.
                    auto it = model.lower_bound(k);
                    if (it == model.end()) {
                        it = model.begin();
                    }
                    EXPECT_EQ(F::remove(&table, it->second), it->second);
                    model.erase(it);
                }
                break;
            default: {
                auto it = model.find(k);
                // Stops the test at the first mismatch, because after one wrong answer later steps
                // would mostly repeat it. The key is printed with the failure.
                ASSERT_EQ(F::find(&table, k), it == model.end() ? nullptr : it->second) << k;
                // These searches can also change the table: a scan hands back empty pages it has
                // fully passed. Mixing them with inserts and removals checks that releasing pages
                // never loses an entry.
                ASSERT_EQ(F::findNext(&table, k), modelNext(model, k)) << k;
                ASSERT_EQ(F::findPrev(&table, k), modelPrev(model, k)) << k;
                // Stepping starts from an element that is in the table, so it is tried only when
                // the key is present.
                if (it != model.end()) {
                    auto after = std::next(it);
                    EXPECT_EQ(F::iterNext(&table, it->second),
                              after == model.end() ? nullptr : after->second);
                    EXPECT_EQ(F::iterPrev(&table, it->second),
                              it == model.begin() ? nullptr : std::prev(it)->second);
                }
            }
            }
            // True at steps 1999, 3999 and so on up to 11999, six full walks for each seed.
            if (step % 2000 == 1999) {
                std::vector<void *> forward, backward, expect;
                // A null element starts the walk at the lowest entry, and for iterPrev below at
                // the highest. A null result ends it.
                for (void *e = F::iterNext(&table, nullptr); e; e = F::iterNext(&table, e)) {
                    forward.push_back(e);
                }
                for (void *e = F::iterPrev(&table, nullptr); e; e = F::iterPrev(&table, e)) {
                    backward.push_back(e);
                }
                // std::map iterates in ascending key order, which is the order the forward walk
                // has to match.
                for (auto &kv : model) {
                    expect.push_back(kv.second);
                }
                ASSERT_EQ(forward, expect);
                // The downward walk must meet the same elements in exactly the opposite order, so
                // it is turned round before the comparison.
                std::reverse(backward.begin(), backward.end());
                ASSERT_EQ(backward, expect);
            }
        }

        // Emptied by removal, the table still holds its pages until a scan passes over them.
        bool hadElements = !model.empty();
        // Only the table is emptied here. The model is left alone, so its iterators stay valid
        // during the loop.
        for (auto &kv : model) {
            F::remove(&table, kv.second);
        }
        // If the model was already empty, an earlier lookup may have released the root, so nothing
        // is claimed about it in that case.
        if (hadElements) {
            EXPECT_NE(table.root, nullptr);
        }
        // A scan from key 0 enters each level at its first slot and passes the whole table, so the
        // root page goes back as well. It has to run before freeTable, or the next check would not
        // show that the scan did it.
        EXPECT_EQ(F::findNext(&table, 0), nullptr);
        EXPECT_EQ(table.root, nullptr);
        F::freeTable(&table);
    }
}

// Non-overlapping spans entered under both ends.
TYPED_TEST(LutForm, PairSpansMatchBruteForce) {
    using F = TypeParam;
    KeySource<F> keys(7);
    auto &rng = keys.rng();
    std::deque<Elem> store;
    // One key is enough to order the spans: as they never overlap, the order by key1 is also the
    // order by key2.
    std::map<uint64_t, Elem *> spans;  // by key1
    typename F::Table table;
    F::alloc(&table);

    // Takes the span with the largest key1 not above a and checks that it reaches a. With the span
    // 100 to 199, address 150 is inside; 200 finds the same candidate, but 199 is below 200, so
    // the answer is null.
    auto containing = [&](uint64_t a) -> Elem * {
        auto it = spans.upper_bound(a);
        if (it == spans.begin()) {
            return nullptr;
        }
        --it;
        return it->second->key2 >= a ? it->second : nullptr;
    };
    // Looking at one span is enough: the last one that starts at or below hi. If it ends before
    // lo, the earlier ones do too. With 100 to 199 entered, 200 to 250 is free, while 50 to 100 is
    // not because they share key 100.
    auto freeSpan = [&](uint64_t lo, uint64_t hi) {
        auto it = spans.upper_bound(hi);
        return it == spans.begin() || std::prev(it)->second->key2 < lo;
    };
    // Entries of the model as the table holds them: one key per distinct end.
    auto entries = [&]() {
        // A span from 100 to 199 gives entries at 100 and at 199, both naming the same element. A
        // span of one key writes the same map key twice and so leaves one entry.
        std::map<uint64_t, Elem *> m;
        for (auto &kv : spans) {
            m[kv.second->key] = kv.second;
            m[kv.second->key2] = kv.second;
        }
        return m;
    };

    for (int step = 0; step < 6000; step++) {
        uint64_t a = keys.next();
        // At least a quarter of the spans are given length 0, to exercise pairs whose two keys are
        // equal.
        uint64_t len = (rng() % 4 == 0) ? 0 : rng() % 600;
        // A span that would run past the top of the key space shrinks to the single key a. The
        // first test catches wrapping in 64 bits, the second a 32-bit overflow: 0xfffffff0 + 0x20
        // is above 0xffffffff, so b becomes a.
        uint64_t b = a + len < a || (F::keyBits == 32 && a + len > 0xffffffffull) ? a : a + len;
        switch (rng() % 8) {
        case 0:
        case 1:
            // Overlapping spans are never entered, which containing() and freeSpan() rely on. On a
            // free range insertPair and replacePair must have the same effect, so either is picked
            // at random.
            if (freeSpan(a, b)) {
                store.push_back(Elem{a, b, nullptr, nullptr, int(store.size())});
                (rng() % 2 ? F::insertPair : F::replacePair)(&table, &store.back());
                spans[a] = &store.back();
            }
            break;
        case 2:
            // If a falls in a gap there is no element to remove, and the step does nothing.
            if (Elem *e = containing(a)) {
                EXPECT_EQ(F::removePair(&table, e), e);
                spans.erase(e->key);
            }
            break;
        case 3: {
            // By either end of a span, or by a key that may hold nothing: the other end goes too.
            uint64_t key = a;
            // A key strictly inside a span has no entry of its own, so a hit is moved to one of
            // the two ends. If no span contains a, the key stays as it is and null is expected.
            if (Elem *e = containing(a)) {
                key = rng() % 2 ? e->key : e->key2;
            }
            auto held = entries();
            auto it = held.find(key);
            Elem *expect = it == held.end() ? nullptr : it->second;
            EXPECT_EQ(F::findRemovePair(&table, key), expect);
            if (expect) {
                // The model is keyed by key1, so the span is erased under that key even when it
                // was found through key2.
                spans.erase(expect->key);
            }
            break;
        }
        default:
            ASSERT_EQ(F::findPair(&table, a), containing(a)) << a;
            // A plain search sees the two ends as separate entries. With the span 100 to 199 and a
            // = 150 it returns that span, through its entry at 199.
            ASSERT_EQ(F::findNext(&table, a), modelNext(entries(), a));
        }
    }
    // Both entries of a span must be gone before the table is freed; the last death test shows
    // Free aborting on a pair that is still entered.
    for (auto &kv : spans) {
        F::removePair(&table, kv.second);
    }
    F::freeTable(&table);
    EXPECT_EQ(table.root, nullptr);
}

// Entries at the lowest and the highest key check that no search or step wraps round from one end
// of the key space to the other.
TYPED_TEST(LutForm, EndsOfTheKeySpace) {
    using F = TypeParam;
    uint64_t top = F::keyBits == 32 ? 0xffffffffull : ~0ull;
    Elem lo{0, 0, nullptr, nullptr, 0}, hi{top, top, nullptr, nullptr, 1};
    typename F::Table table;
    F::alloc(&table);
    F::insert(&table, &lo, true);
    F::insert(&table, &hi, true);
    // One past the top key is 0 after overflow, so a wrapping step would return lo here instead of
    // null. The next line checks the same for 0 minus 1.
    EXPECT_EQ(F::iterNext(&table, &hi), nullptr);
    EXPECT_EQ(F::iterPrev(&table, &lo), nullptr);
    EXPECT_EQ(F::iterNext(&table, &lo), &hi);
    EXPECT_EQ(F::iterPrev(&table, &hi), &lo);
    EXPECT_EQ(F::findPrev(&table, top), &hi);
    // Starts one key inside each end, so neither element matches its start key exactly and the
    // search has to cross the whole space between them.
    EXPECT_EQ(F::findNext(&table, 1), &hi);
    EXPECT_EQ(F::findPrev(&table, top - 1), &lo);
    F::remove(&table, &lo);
    F::remove(&table, &hi);
    F::freeTable(&table);
}

// Leaf sizes: reading a 256-way leaf's header through the pages of a 32-bit table.
uint32_t leafCapacity256(lut256Table *t, uint32_t key) {
    // The walk does no null checks, so the caller must already have an element entered in the leaf
    // that holds this key.
    void *p = t->root;
    // Three page levels use one key byte each, from the top down. For 0x1234500 the slots are
    // 0x01, 0x23 and 0x45; the lowest byte belongs to the leaf and is not used here.
    for (int shift = 24; shift >= 8; shift -= 8) {
        p = static_cast<lutPage *>(p)->slot[(key >> shift) & 0xff];
    }
    // The leaf starts with two 16-bit values, and the second is taken as its capacity. memcpy
    // reads them without assuming a type for the leaf.
    uint16_t header[2];
    memcpy(header, p, sizeof(header));
    return header[1];
}

TEST(Lut256, FullLeafReplacesWithoutGrowing) {
    // Both vectors have their full size from the start, so the element addresses handed to the
    // table never change.
    std::vector<Elem> elems(256), again(256);
    lut256Table t;
    lut25632Alloc(&t);
    for (uint32_t i = 0; i < 256; i++) {
        // The low byte of the base is zero, so the 256 values of i fill exactly one leaf.
        elems[i].key = 0x1234500 | i;
        lut25632InsertOrReplace(&t, &elems[i], K1, true);
        uint32_t cap = leafCapacity256(&t, 0x1234500);
        EXPECT_GE(cap, i + 1);
        // Clearing the lowest set bit leaves zero only for a power of two: 8 & 7 is 0, but 12 & 11
        // is 8. Zero itself would pass, but the check above has ruled it out.
        EXPECT_EQ(cap & (cap - 1), 0u);  // powers of two
    }
    for (uint32_t i = 0; i < 256; i += 37) {
        again[i].key = elems[i].key;
        lut25632InsertOrReplace(&t, &again[i], K1, false);
        // The leaf already holds all 256 keys, so a replacement has to reuse the entry in place
        // rather than ask for room for a 257th.
        EXPECT_EQ(leafCapacity256(&t, 0x1234500), 256u);
        EXPECT_EQ(lut25632Find(&t, uint32_t(elems[i].key)), &again[i]);
    }
    // Removal goes by key because seven of the entries now point into the second vector, and
    // removing those by their old element would abort.
    for (uint32_t i = 0; i < 256; i++) {
        lut25632FindRemove(&t, uint32_t(elems[i].key));
    }
    lut25632Free(&t, K1);
}

TEST(Lut64k, StructureOffsetsReadALeaf) {
    uint32_t countAt, elementsAt;
    lut64kGetStructureOffsets(&countAt, &elementsAt);
    EXPECT_EQ(countAt, 0u);
    EXPECT_EQ(elementsAt, 8u);
    Elem a{0x50002, 0, nullptr, nullptr, 0}, b{0x50009, 0, nullptr, nullptr, 1};
    lut64kTable t;
    lut64k32Alloc(&t);
    // The higher key goes in first, so finding a before b in the leaf shows that entries are kept
    // in key order and not in order of arrival.
    lut64k32InsertOrReplace(&t, &b, K1, true);
    lut64k32InsertOrReplace(&t, &a, K1, true);
    // With 16 leaf bits a 32-bit key passes two page levels: 0x50002 has top byte 0x00 and next
    // byte 0x05, hence slot 0 and then slot 5.
    auto *leaf = static_cast<char *>(
        static_cast<lutPage *>(static_cast<lutPage *>(t.root)->slot[0])->slot[5]);
    uint32_t count;
    void *first[2];
    memcpy(&count, leaf + countAt, sizeof(count));
    memcpy(first, leaf + elementsAt, sizeof(first));
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(first[0], &a);
    EXPECT_EQ(first[1], &b);
    lut64k32Remove(&t, &a, K1);
    lut64k32Remove(&t, &b, K1);
    lut64k32Free(&t, K1);
}

TEST(LutPages, ScansReleaseOnlyPagesTheyFullyPassed) {
    lut256Table t;
    lut25632Alloc(&t);
    EXPECT_EQ(lut25632FindNext(&t, 0), nullptr);  // empty: nothing to release, nothing made
    EXPECT_EQ(t.root, nullptr);

    // The bytes of a's key are its slots: 1, 2 and 3 in the pages, then 4 in the leaf. b sits
    // under slot 2 of the root, so the two share no page but the root.
    Elem a{0x01020304, 0, nullptr, nullptr, 0}, b{0x02000000, 0, nullptr, nullptr, 1};
    lut25632InsertOrReplace(&t, &a, K1, true);
    lut25632InsertOrReplace(&t, &b, K1, true);
    // Kept so that later checks can tell that the very same root page is still in place.
    auto *root = static_cast<lutPage *>(t.root);
    lut25632Remove(&t, &a, K1);
    ASSERT_NE(root->slot[1], nullptr);  // removal frees the leaf only

    // Started part way along at every level below slot 1: those pages stay.
    EXPECT_EQ(lut25632FindNext(&t, 0x01020305), &b);
    ASSERT_NE(root->slot[1], nullptr);
    EXPECT_NE(static_cast<lutPage *>(root->slot[1])->slot[2], nullptr);

    // From the start of slot 1's pages: they are empty and go back to the pool.
    EXPECT_EQ(lut25632FindNext(&t, 0x01000000), &b);
    // The pages below were entered at slot 0 and passed to their end, so they could go. The root
    // was entered at slot 1, not 0, which is why it stays.
    EXPECT_EQ(root->slot[1], nullptr);
    EXPECT_EQ(t.root, root);

    // A leaf the first search passed over keeps its pages.
    EXPECT_EQ(lut25632FindNext(&t, 0x02000001), nullptr);
    EXPECT_EQ(t.root, root);
    EXPECT_EQ(lut25632Find(&t, 0x02000000), &b);

    // Descending scans release from slot 255 downwards in the same way.
    lut25632Remove(&t, &b, K1);
    EXPECT_EQ(lut25632FindPrev(&t, 0x02ffffff), nullptr);  // began part way in the root
    EXPECT_EQ(t.root, root);
    // Below the root this scan began at slot 255 and passed everything, so those pages are gone
    // although the root itself is kept.
    EXPECT_EQ(root->slot[2], nullptr);
    // Starting at the highest key enters the root at slot 255 too, so now the last page is
    // released as well.
    EXPECT_EQ(lut25632FindPrev(&t, 0xffffffff), nullptr);
    EXPECT_EQ(t.root, nullptr);
}

TEST(LutPages, LookupsTakeNoMemory) {
    std::vector<Elem> elems(3000);
    lut256Table t;
    lut25664Alloc(&t);
    for (size_t i = 0; i < elems.size(); i++) {
        // Spreads the elements 65537 keys apart, so each has a 64K block of its own and a
        // different low part: i = 2 gives 0x20002.
        elems[i].key = i * 0x10001ull;
        lut25664InsertOrReplace(&t, &elems[i], K1, true);
    }
    // Measured after the inserts, which may take memory, so that nothing but the lookups lies
    // between the two readings.
    size_t mapped = mmpGetBytes();
    // Steps of 0x777, or 1911, probe about 34 keys for each element, and most of them hit gaps
    // rather than entries.
    for (uint64_t k = 0; k < 3000 * 0x10001ull; k += 0x777) {
        lut25664Find(&t, k);
        lut25664FindNext(&t, k);
        lut25664FindPrev(&t, k);
    }
    EXPECT_EQ(mmpGetBytes(), mapped);
    for (auto &e : elems) {
        lut25664Remove(&t, &e, K1);
    }
    lut25664Free(&t, K1);
}

TEST(LutPages, PagePoolRecyclesZeroFilledPages) {
    void *slot = nullptr;
    lutAllocPage(&slot);
    ASSERT_NE(slot, nullptr);
    auto *page = static_cast<lutPage *>(slot);
    // Two marks, in the first slot and in a later one. The check after reallocation would find
    // them if the page came back with its old contents.
    page->slot[0] = page->slot[200] = page;
    // Takes the address of the pointer, not the page itself, because it also has to reset that
    // pointer to null.
    lutFreePage(&slot);
    EXPECT_EQ(slot, nullptr);
    lutAllocPage(&slot);
    EXPECT_EQ(slot, page);  // last freed, first taken
    for (void *s : static_cast<lutPage *>(slot)->slot) {
        ASSERT_EQ(s, nullptr);
    }
    lutFreePage(&slot);
}

// While processors run on parallel threads, scans only read and no page may be taken.
TEST(LutPages, ParallelStateKeepsPagesAndRefusesNewOnes) {
    Elem a{0x00010203, 0, nullptr, nullptr, 0};
    lut256Table t;
    lut25632Alloc(&t);
    // Inserting and removing a leaves empty pages behind, which is exactly what the next scan
    // would normally release.
    lut25632InsertOrReplace(&t, &a, K1, true);
    lut25632Remove(&t, &a, K1);
    // The state is a global variable that the table code consults. It is set back to 0 below, both
    // for the final scan and for the tests that follow in this process.
    asyncStateCurrent = 2;
    EXPECT_EQ(lut25632FindNext(&t, 0), nullptr);
    EXPECT_NE(t.root, nullptr);
    asyncStateCurrent = 0;
    EXPECT_EQ(lut25632FindNext(&t, 0), nullptr);
    // The same scan releases the pages once the state is back, which shows that it was the state
    // that held them before.
    EXPECT_EQ(t.root, nullptr);
}

TEST(LutPair, EdgeCases) {
    // span and next touch without overlapping, at 199 and 200, and point has equal keys. next is
    // not entered until later, so 200 starts out free.
    Elem span{100, 199, nullptr, nullptr, 0}, next{200, 300, nullptr, nullptr, 1},
        point{500, 500, nullptr, nullptr, 2};
    lut64kTable t;
    lut64k64Alloc(&t);
    lut64k64InsertPair(&t, &span, K1, K2);
    lut64k64InsertPair(&t, &point, K1, K2);
    EXPECT_EQ(lut64k64FindPair(&t, 150, K1), &span);
    EXPECT_EQ(lut64k64FindPair(&t, 199, K1), &span);
    EXPECT_EQ(lut64k64FindPair(&t, 200, K1), nullptr);  // a gap, even if a span began there
    EXPECT_EQ(lut64k64FindPair(&t, 500, K1), &point);

    // A point is entered once and removed once.
    EXPECT_EQ(lut64k64RemovePair(&t, &point, K1, K2), &point);
    // span ends at 199, so after the point is removed nothing lies above 201. A second entry left
    // over for the point would turn up here.
    EXPECT_EQ(lut64k64FindNext(&t, 201), nullptr);

    // SetPairKey1 onto key2 leaves one entry; moving it back makes two again.
    lut64k64SetPairKey1(&t, &span, 199, K1, K2);
    EXPECT_EQ(span.key, 199u);
    EXPECT_EQ(lut64k64Find(&t, 100), nullptr);
    EXPECT_EQ(lut64k64FindRemove(&t, 199), &span);
    EXPECT_EQ(lut64k64FindNext(&t, 0), nullptr);
    lut64k64InsertPair(&t, &span, K1, K2);
    // span went back in as a point at 199. Lowering key1 to 120 has to keep the entry at 199 for
    // key2 and add a new one at 120.
    lut64k64SetPairKey1(&t, &span, 120, K1, K2);
    EXPECT_EQ(lut64k64FindPair(&t, 119, K1), nullptr);
    EXPECT_EQ(lut64k64FindPair(&t, 120, K1), &span);
    // Shortens the span to 120 to 150, so the old entry at 199 has to go; the searches further
    // down rely on that.
    lut64k64SetPairKey2(&t, &span, 150, K1, K2);
    EXPECT_EQ(lut64k64FindPair(&t, 151, K1), nullptr);
    EXPECT_EQ(lut64k64FindPair(&t, 150, K1), &span);
    lut64k64InsertPair(&t, &next, K1, K2);
    // The entry after 120 is span's own end at 150. The pair step has to skip it and return the
    // next element, and going back from next it must likewise yield span.
    EXPECT_EQ(lut64kAddrIterNextPair(&t, &span, K1, K2, 64), &next);
    EXPECT_EQ(lut64kAddrIterPrevPair(&t, &next, K1, K2, 64), &span);
    EXPECT_EQ(lut64kAddrFindNextPair(&t, 151, 64), &next);
    // Nothing is left at 199, so the search goes down to 150 and names the span that ends there.
    EXPECT_EQ(lut64kAddrFindPrevPair(&t, 199, 64), &span);
    // Found through its upper end, 300, but the entry at 200 has to go with it, or address 250
    // would still find a pair.
    EXPECT_EQ(lut64k64FindRemovePair(&t, 300, K1, K2), &next);
    EXPECT_EQ(lut64k64FindPair(&t, 250, K1), nullptr);
    EXPECT_EQ(lut64k64FindRemovePair(&t, 120, K1, K2), &span);
    lut64k64Free(&t, K1);
    EXPECT_EQ(t.root, nullptr);
}

TEST(LutAddr, WidthSelectsTheForm) {
    // A 64-bit key field read by the 32-bit form: its low half.
    Elem e{0x1234, 0, nullptr, nullptr, 0};
    lut256Table t;
    lut256AddrAlloc(&t, 32);
    lut256AddrInsert(&t, &e, K1, 32);
    EXPECT_EQ(lut25632Find(&t, 0x1234), &e);  // the 32-bit form holds it
    EXPECT_EQ(lut256AddrFind(&t, 0x1234, 32), &e);
    // The low 32 bits of this key are 0x1234, so cutting it to 32 bits would wrongly find e.
    EXPECT_EQ(lut256AddrFind(&t, 0x100001234ull, 32), nullptr);  // above the space
    // No key lies at or above the end of the space, so the answer is null. Searching downwards
    // from the same address does find e, as everything in the table is below it.
    EXPECT_EQ(lut256AddrFindNext(&t, 0x100000000ull, 32), nullptr);
    EXPECT_EQ(lut256AddrFindPrev(&t, 0x100000000ull, 32), &e);
    // Has to leave e alone, since the removal by element on the next line needs it still entered.
    EXPECT_EQ(lut256AddrFindRemove(&t, 0x100001234ull, 32), nullptr);
    lut256AddrRemove(&t, &e, K1, 32);
    lut256AddrFree(&t, K1, 32);
}

TEST(LutLinked, ListFollowsKeyOrder) {
    std::mt19937 rng(5);
    std::deque<Elem> store;
    std::map<uint64_t, Elem *> model;
    lut256Table t;
    lut256AddrAlloc(&t, 40);
    void *head = nullptr, *tail = nullptr;
    for (int step = 0; step < 3000; step++) {
        // Three groups of 5000 keys start at 0, 2^36 and 2^37. The upper two need more than 32
        // bits, so the 40-bit table must keep wide keys apart. The cast comes before the shift so
        // that those bits are not lost.
        uint64_t k = rng() % 5000 + (uint64_t(rng() % 3) << 36);
        auto it = model.find(k);
        if (it == model.end()) {
            store.push_back(Elem{k, 0, nullptr, nullptr, step});
            // Head and tail are passed by address because an element that becomes the first or
            // last has to update them.
            lut256AddrInsertLinked(&t, &store.back(), K1, 40, PREV, NEXT, &head, &tail);
            model[k] = &store.back();
        } else {
            lut256AddrRemoveLinked(&t, it->second, K1, 40, PREV, NEXT, &head, &tail);
            model.erase(it);
        }
        // Comparing the whole list costs time in proportion to its length, so it is done every 100
        // steps and once more after the last.
        if (step % 100 == 0 || step == 2999) {
            std::vector<void *> forward, backward, expect;
            for (void *e = head; e; e = static_cast<Elem *>(e)->next) {
                forward.push_back(e);
            }
            for (void *e = tail; e; e = static_cast<Elem *>(e)->prev) {
                backward.push_back(e);
            }
            for (auto &kv : model) {
                expect.push_back(kv.second);
            }
            // Following the previous links from the tail must give the same elements in reverse,
            // which checks both link fields and not just the forward ones.
            std::reverse(backward.begin(), backward.end());
            ASSERT_EQ(forward, expect);
            ASSERT_EQ(backward, expect);
        }
    }
    for (auto &kv : model) {
        lut256AddrRemoveLinked(&t, kv.second, K1, 40, PREV, NEXT, &head, &tail);
    }
    EXPECT_EQ(head, nullptr);
    EXPECT_EQ(tail, nullptr);
    lut256AddrFree(&t, K1, 40);
}

TEST(LutLinked, PairListFollowsSpanOrder) {
    std::mt19937 rng(9);
    std::deque<Elem> store;
    std::map<uint64_t, Elem *> model;  // by key1; spans [10k, 10k + len]
    lut256Table t;
    lut256AddrAlloc(&t, 32);
    void *head = nullptr;
    for (int step = 0; step < 2000; step++) {
        // Start keys are the multiples of ten from 0 to 3990. Drawing one that is in use removes
        // its span, so the table keeps growing and shrinking.
        uint64_t slotKey = (rng() % 400) * 10;
        auto it = model.find(slotKey);
        if (it == model.end()) {
            // The length is 0 to 9, so a span starting at 30 ends at 39 at most and cannot touch
            // the one at 40. Length 0 makes a pair with a single entry.
            store.push_back(Elem{slotKey, slotKey + rng() % 10, nullptr, nullptr, step});
            // This list has no tail and no previous links, so it is checked in the forward
            // direction alone.
            lut256AddrInsertPairLinked(&t, &store.back(), K1, K2, 32, NEXT, &head);
            model[slotKey] = &store.back();
        } else {
            lut256AddrRemovePairLinked(&t, it->second, K1, K2, 32, NEXT, &head);
            model.erase(it);
        }
        std::vector<void *> list, expect;
        for (void *e = head; e; e = static_cast<Elem *>(e)->next) {
            list.push_back(e);
        }
        for (auto &kv : model) {
            expect.push_back(kv.second);
        }
        // The model is ordered by key1, so an equal list also shows that a span is linked once
        // although the table may hold it under two keys.
        ASSERT_EQ(list, expect);
    }
    for (auto &kv : model) {
        lut256AddrRemovePairLinked(&t, kv.second, K1, K2, 32, NEXT, &head);
    }
    EXPECT_EQ(head, nullptr);
    lut256AddrFree(&t, K1, 32);
}

// The abort line goes to standard output; death tests read standard error.
#define EXPECT_ABORT(statement, pattern)                                                           \
    EXPECT_EXIT(                                                                                   \
        {                                                                                          \
            unsetenv("CORVANE_LOOP_ON_FAULT");                                                     \
            stdoutToStderr();                                                                      \
            statement;                                                                             \
        },                                                                                         \
        ::testing::ExitedWithCode(1), pattern)

// EXPECT_ABORT runs the statement in a child process, so neither the table nor the globals of the
// test process are touched by what happens in it.
TEST(LutDeathTest, InsertOnlyOverAnOccupiedKeyAborts) {
    Elem a{77, 0, nullptr, nullptr, 0}, b{77, 0, nullptr, nullptr, 1};
    EXPECT_ABORT(
        {
            lut256Table t;
            lut25632Alloc(&t);
            lut25632InsertOrReplace(&t, &a, K1, true);
            lut25632InsertOrReplace(&t, &b, K1, true);
        },
        "Abort reached. Entry already exists in LUT for key 77");
    // The same rule and the same text are checked for the table with 16-bit leaves.
    EXPECT_ABORT(
        {
            lut64kTable t;
            lut64k64Alloc(&t);
            lut64k64InsertOrReplace(&t, &a, K1, true);
            lut64k64InsertOrReplace(&t, &b, K1, true);
        },
        "Abort reached. Entry already exists in LUT for key 77");
}

TEST(LutDeathTest, RemovingAnElementNotEnteredAborts) {
    // Both elements have key 5 and just a is entered. Removal therefore has to compare the element
    // found with the one passed in, as the key alone would match.
    Elem a{5, 0, nullptr, nullptr, 0}, b{5, 0, nullptr, nullptr, 1};
    EXPECT_ABORT(
        {
            lut256Table t;
            lut25664Alloc(&t);
            lut25664InsertOrReplace(&t, &a, K1, true);
            lut25664Remove(&t, &b, K1);
        },
        "Assertion failure : entry 0x[0-9a-f]+ not in LUT");
}

TEST(LutDeathTest, TakingAPageInTheParallelStateAborts) {
    Elem a{1, 0, nullptr, nullptr, 0};
    // The table is set up first and the state changed afterwards, so it is the insert, which needs
    // its first pages, that aborts.
    EXPECT_ABORT(
        {
            lut256Table t;
            lut25664Alloc(&t);
            asyncStateCurrent = 2;
            lut25664InsertOrReplace(&t, &a, K1, true);
        },
        "Assertion failure : not in main thread");
}

TEST(LutDeathTest, FreeingAPairStillEnteredTwiceAborts) {
    Elem span{10, 20, nullptr, nullptr, 0};
    // The element sits in the table under 10 and under 20, and Free is given just one key offset.
    // Pairs therefore have to be taken out with RemovePair before the table is freed.
    EXPECT_ABORT(
        {
            lut64kTable t;
            lut64k32Alloc(&t);
            lut64k32InsertPair(&t, &span, K1, K2);
            lut64k32Free(&t, K1);
        },
        "Assertion failure : entry 0x[0-9a-f]+ not in LUT");
}

}  // namespace
