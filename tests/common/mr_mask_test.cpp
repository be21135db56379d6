// Address-range masks against a set-of-positions model on random operations, and the edge cases
// of the position encoding.
#include "common/mr_mask.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <set>

namespace {

using Positions = std::set<mrPosition>;

// Packs a key and a signed offset into one 128-bit number that sorts correctly as unsigned.
// Flipping the sign bit sends INT64_MIN to 0, 0 to 1 << 63 and INT64_MAX to all ones, so negative
// offsets come first. Adding 1 to a key's INT64_MAX position therefore carries into the next key
// at INT64_MIN.
mrPosition pos(uint64_t key, int64_t offset) {
    return (mrPosition(key) << 64) | (uint64_t(offset) ^ (1ull << 63));
}

struct Span {
    uint64_t key;
    int64_t offset;
    uint32_t size;
};

class MrMaskTest : public ::testing::Test {
  protected:
    // The pool and account are static, so they are made once and shared by the tests, while alloc
    // is rebuilt each time and starts with no ranges in use and an empty free list. The account's
    // initializer uses pool, so pool has to be declared first.
    void SetUp() override {
        static memoryPoolP pool = memoryPoolCreate("maskTest", 65536);
        static memoryAccountP account = [] {
            memoryPoolSetBucket(pool, 256);
            return memoryAccountCreate(pool, "ranges");
        }();
        alloc = mrAllocator{account, 0, nullptr};
    }
    // The order matters: resetting the masks first returns their ranges to the allocator, which
    // must bring inUse to 0; only then does mrMaskDelete empty the free list. A range lost by an
    // operation shows up here as a count above 0.
    void TearDown() override {
        for (mrMask &m : masks) {
            mrMaskResetAll0(&alloc, &m);
        }
        EXPECT_EQ(alloc.inUse, 0u);
        mrMaskDelete(&alloc);
        EXPECT_EQ(alloc.freeList, nullptr);
    }

    // Sorted, disjoint, never adjacent; returns every position held (ranges are kept small).
    Positions expand(mrMask m) {
        Positions out;
        for (mrRange *r = m; r; r = mrGetNext(r)) {
            EXPECT_LE(r->low, r->high);
            EXPECT_LT(r->high - r->low, mrPosition(1000)) << "range unexpectedly large";
            if (mrRange *n = mrGetNext(r)) {
                // Strictly more than high + 1: with 10..19 held, a following range may not start
                // at 20, because the two should have become 10..29.
                EXPECT_GT(n->low, r->high + 1) << "unsorted, overlapping or adjacent";
            }
            // The end test sits after the insert because high can be the last position of the
            // space; there p <= high would hold for every p and p++ would wrap to 0.
            for (mrPosition p = r->low;; p++) {
                out.insert(p);
                if (p == r->high) {
                    break;
                }
            }
        }
        return out;
    }
    // Counts the list nodes of the three masks. Comparing the sum with alloc.inUse catches ranges
    // that were leaked, released too early or linked into two masks.
    uint64_t rangesHeld() {
        uint64_t n = 0;
        for (mrMask m : masks) {
            for (; m; m = m->next) {
                n++;
            }
        }
        return n;
    }

    // Windows at the bottom, middle and top of each key's offsets; the top window of one key
    // runs on into the bottom window of the next.
    Span randomSpan(std::mt19937_64 &rng) {
        // Three keys and narrow offset windows make spans collide often. One span in eight has
        // size 0, the others 1 to 20. A span for key 0 at INT64_MAX - 3 with size 10 covers four
        // positions of key 0 and the first six of key 1.
        uint64_t key = rng() % 3;
        uint32_t size = rng() % 8 == 0 ? 0 : 1 + rng() % 20;
        switch (rng() % 3) {
        case 0: return Span{key, INT64_MIN + int64_t(rng() % 32), size};
        case 1: return Span{key, int64_t(rng() % 64) - 32, size};
        default: return Span{key, INT64_MAX - int64_t(rng() % 32), size};
        }
    }
    static Positions positions(Span s) {
        Positions out;
        mrPosition p = pos(s.key, s.offset);
        for (uint32_t i = 0; i < s.size; i++) {
            // The sum is 128 bits wide, so a span that passes INT64_MAX moves on to the next key
            // here just as it must in the mask.
            out.insert(p + i);
        }
        return out;
    }

    mrAllocator alloc{};
    mrMask masks[3] = {nullptr, nullptr, nullptr};
};

TEST_F(MrMaskTest, MatchesPositionSetsOnRandomOperations) {
    // The fixed seed makes a failing step number reproducible.
    std::mt19937_64 rng(3);
    Positions model[3];
    for (int step = 0; step < 20000; step++) {
        // The three indexes may be equal, so operations also run with a mask as its own source.
        int x = rng() % 3, y = rng() % 3, z = rng() % 3;
        Span s = randomSpan(rng);
        Positions sp = positions(s);
        switch (rng() % 11) {
        case 0:
        case 1:
        case 2:
            mrMaskAddRange(&alloc, &masks[x], s.key, s.offset, s.size);
            model[x].insert(sp.begin(), sp.end());
            break;
        case 3:
        case 4:
            mrMaskRemoveRange(&alloc, &masks[x], s.key, s.offset, s.size);
            for (auto p : sp) {
                model[x].erase(p);
            }
            break;
        case 5: {
            bool expect = false;
            for (auto p : sp) {
                expect = expect || model[x].count(p);
            }
            ASSERT_EQ(mrMaskOverlapRange(masks[x], s.key, s.offset, s.size), expect);
            break;
        }
        case 6:
            mrMaskAdd(&alloc, &masks[x], masks[y]);
            model[x].insert(model[y].begin(), model[y].end());
            break;
        case 7:
            mrMaskRemove(&alloc, &masks[x], masks[y]);
            // Removing a mask from itself must leave it empty. It needs its own branch because
            // erasing from the set being iterated would invalidate the loop's iterator.
            if (x == y) {
                model[x].clear();
            } else {
                for (auto p : model[y]) {
                    model[x].erase(p);
                }
            }
            break;
        case 8: {
            // A merge is x minus y plus z, so a position in both y and z ends up present. The
            // result is built in a copy because x may be the same mask as y or z, whose old
            // contents are still needed.
            Positions result = model[x];
            for (auto p : model[y]) {
                result.erase(p);
            }
            result.insert(model[z].begin(), model[z].end());
            mrMaskMerge(&alloc, &masks[x], masks[y], masks[z]);
            model[x] = result;
            break;
        }
        case 9: {
            bool expect = false;
            for (auto p : model[y]) {
                expect = expect || model[x].count(p);
            }
            ASSERT_EQ(mrMaskOverlap(masks[x], masks[y]), expect);
            // The overlap query changes nothing, so half of these steps go on to copy y over x,
            // which must also release what x held.
            if (rng() % 2) {
                mrMaskCopy(&alloc, &masks[x], masks[y]);
                model[x] = model[y];
            }
            break;
        }
        default:
            // One time in four the whole mask is cleared; otherwise only the positions whose upper
            // 64 bits equal the key go, and ranges that cross into a neighbouring key have to be
            // cut.
            if (rng() % 4 == 0) {
                mrMaskResetAll0(&alloc, &masks[x]);
                model[x].clear();
            } else {
                mrMaskResetAll0Key(&alloc, &masks[x], s.key);
                std::erase_if(model[x], [&](mrPosition p) { return uint64_t(p >> 64) == s.key; });
            }
        }
        // All three masks are compared, not just x, so that damage to a source mask is seen at the
        // step that caused it.
        for (int m = 0; m < 3; m++) {
            ASSERT_EQ(expand(masks[m]), model[m]) << "mask " << m << " step " << step;
        }
        ASSERT_EQ(alloc.inUse, rangesHeld());
    }
}

TEST_F(MrMaskTest, TouchingRangesMergeAndSplitAgain) {
    mrMask &m = masks[0];
    mrMaskAddRange(&alloc, &m, 1, 10, 10);
    mrMaskAddRange(&alloc, &m, 1, 20, 10);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(mrGetNext(m), nullptr);
    EXPECT_EQ(mrGetKey(m), 1u);
    EXPECT_EQ(mrGetLow(m), 10);
    EXPECT_EQ(mrGetHigh(m), 29);
    // Removes 15..24 from the middle of 10..29, which has to leave two ranges, 10..14 and 25..29.
    mrMaskRemoveRange(&alloc, &m, 1, 15, 10);
    ASSERT_NE(mrGetNext(m), nullptr);
    EXPECT_EQ(mrGetLow(m), 10);
    EXPECT_EQ(mrGetHigh(m), 14);
    EXPECT_EQ(mrGetLow(mrGetNext(m)), 25);
    EXPECT_EQ(mrGetHigh(mrGetNext(m)), 29);
}

TEST_F(MrMaskTest, NegativeOffsetsOrderFirstWithinAKey) {
    mrMask &m = masks[0];
    // The ranges go in against their final order: key 1 comes last but must lead the list, and
    // -8..-5 must precede 0..3 within key 2.
    mrMaskAddRange(&alloc, &m, 2, 0, 4);
    mrMaskAddRange(&alloc, &m, 2, -8, 4);
    mrMaskAddRange(&alloc, &m, 1, 100, 4);
    EXPECT_EQ(mrGetKey(m), 1u);
    EXPECT_EQ(mrGetLow(mrGetNext(m)), -8);
    EXPECT_EQ(mrGetHigh(mrGetNext(m)), -5);
    EXPECT_EQ(mrGetLow(mrGetNext(mrGetNext(m))), 0);
    // -4..-1 joins the two ranges of key 2.
    mrMaskAddRange(&alloc, &m, 2, -4, 4);
    EXPECT_EQ(mrGetLow(mrGetNext(m)), -8);
    EXPECT_EQ(mrGetHigh(mrGetNext(m)), 3);
    EXPECT_EQ(mrGetNext(mrGetNext(m)), nullptr);
}

TEST_F(MrMaskTest, RangeCarriesIntoTheNextKey) {
    mrMask &m = masks[0];
    // Four positions from INT64_MAX - 1 are the last two of key 4 and the first two of key 5, so
    // INT64_MIN + 2 is the first offset outside.
    mrMaskAddRange(&alloc, &m, 4, INT64_MAX - 1, 4);
    EXPECT_TRUE(mrMaskOverlapRange(m, 5, INT64_MIN + 1, 1));
    EXPECT_FALSE(mrMaskOverlapRange(m, 5, INT64_MIN + 2, 1));
    // The key is that of the low end while the high offset belongs to key 5, so for a range that
    // crosses keys the high offset is below the low one.
    EXPECT_EQ(mrGetKey(m), 4u);
    EXPECT_EQ(mrGetHigh(m), INT64_MIN + 1);
    // The top of the whole space: the range stops there.
    mrMaskAddRange(&alloc, &m, UINT64_MAX, INT64_MAX - 1, 100);
    EXPECT_TRUE(mrMaskOverlapRange(m, UINT64_MAX, INT64_MAX, 1));
    EXPECT_EQ(mrGetHigh(mrGetNext(m)), INT64_MAX);
}

TEST_F(MrMaskTest, WholeSpaceAndWholeKeys) {
    mrMask &m = masks[0];
    mrMaskResetAll1(&alloc, &m);
    EXPECT_TRUE(mrMaskOverlapRange(m, 0, INT64_MIN, 1));
    EXPECT_TRUE(mrMaskOverlapRange(m, 12345, -77, 3));
    EXPECT_TRUE(mrMaskOverlapRange(m, UINT64_MAX, INT64_MAX, 1));
    // Cutting out key 7 splits the full range in two. The last offset of key 6 and the first of
    // key 8 are the positions right beside the hole and must survive; refilling the hole touches
    // both sides and must give one range again.
    mrMaskResetAll0Key(&alloc, &m, 7);
    EXPECT_FALSE(mrMaskOverlapRange(m, 7, INT64_MIN, 1));
    EXPECT_FALSE(mrMaskOverlapRange(m, 7, INT64_MAX, 1));
    EXPECT_TRUE(mrMaskOverlapRange(m, 6, INT64_MAX, 1));
    EXPECT_TRUE(mrMaskOverlapRange(m, 8, INT64_MIN, 1));
    mrMaskResetAll1Key(&alloc, &m, 7);
    EXPECT_EQ(mrGetNext(m), nullptr);  // whole again
    mrMaskResetAll0(&alloc, &m);
    EXPECT_EQ(m, nullptr);
    mrMaskResetAll1Key(&alloc, &masks[1], 3);
    EXPECT_TRUE(mrMaskOverlap(masks[1], nullptr) == false);
    mrMaskAddRange(&alloc, &masks[2], 3, 0, 1);
    EXPECT_TRUE(mrMaskOverlap(masks[1], masks[2]));
}

TEST_F(MrMaskTest, SizeZeroChangesNothing) {
    mrMask &m = masks[0];
    mrMaskAddRange(&alloc, &m, 1, 0, 0);
    EXPECT_EQ(m, nullptr);
    mrMaskAddRange(&alloc, &m, 1, 0, 8);
    // Size 0 inside 0..7 must not split the range at 4, and the earlier size-0 add must not leave
    // an empty range behind.
    mrMaskRemoveRange(&alloc, &m, 1, 4, 0);
    EXPECT_EQ(mrGetLow(m), 0);
    EXPECT_EQ(mrGetHigh(m), 7);
    EXPECT_EQ(mrGetNext(m), nullptr);
    EXPECT_FALSE(mrMaskOverlapRange(m, 1, 4, 0));
}

TEST_F(MrMaskTest, ReleasedRangesAreReused) {
    mrMask &m = masks[0];
    mrMaskAddRange(&alloc, &m, 1, 0, 8);
    // The pointer is kept only to compare addresses: the released range becomes the head of the
    // free list, and the next add must take that same one instead of allocating.
    mrRange *first = m;
    mrMaskResetAll0(&alloc, &m);
    EXPECT_EQ(alloc.inUse, 0u);
    EXPECT_EQ(alloc.freeList, first);
    mrMaskAddRange(&alloc, &m, 2, 0, 8);
    EXPECT_EQ(m, first);
    EXPECT_EQ(alloc.freeList, nullptr);
}

}  // namespace
