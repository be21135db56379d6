// Range tables against a model that keeps the list order and answers every lookup by "the first
// entry in list order that covers the address".
#include "common/range_table.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <set>
#include <vector>

#include "common/pool.h"

namespace {

// Both bounds are inclusive, so an entry can reach UINT64_MAX. The handle is the pointer the real
// table returned and is what the two sides are compared by.
struct ModelEntry {
    uint64_t low, high;
    rangeEntryP handle;
};

class Model {
  public:
    // Keeps the list sorted by low, then by high, with a new entry placed before an equal one.
    // Inserting 10..20 twice therefore puts the second in front, and 10..15 goes before 10..20.
    void insert(uint64_t low, uint64_t high, rangeEntryP handle) {
        auto at = std::find_if(list.begin(), list.end(), [&](const ModelEntry &e) {
            return e.low > low || (e.low == low && e.high >= high);
        });
        list.insert(at, ModelEntry{low, high, handle});
    }
    // Matches by handle, not by bounds, because several entries may have the same interval. The
    // handle must be in the list, since erasing the end iterator is not allowed.
    void remove(rangeEntryP handle) {
        list.erase(std::find_if(list.begin(), list.end(),
                                [&](const ModelEntry &e) { return e.handle == handle; }));
    }
    rangeEntryP visible(uint64_t a) const {
        for (auto &e : list) {
            if (e.low <= a && a <= e.high) {
                return e.handle;
            }
        }
        return nullptr;
    }
    // What an overlap walk over low..high returns: the visible entry at the first covered
    // address, then the overlapping entries after it in list order up to the first that starts
    // above high.
    std::vector<rangeEntryP> walk(uint64_t low, uint64_t high) const {
        std::vector<rangeEntryP> out;
        bool covered = false;
        uint64_t first = 0;
        for (auto &e : list) {
            if (e.high >= low) {
                // The first covered address at or above low: an entry that already spans low gives
                // low itself, others give their start. With 5..8 and 20..30 and low 9, the first
                // entry is skipped and the result is 20.
                uint64_t at = std::max(low, e.low);
                if (!covered || at < first) {
                    first = at;
                }
                covered = true;
            }
        }
        if (!covered || first > high) {
            return out;
        }
        // Cannot be null, because the entry that supplied first covers it; the search for its
        // index below therefore always stops.
        rangeEntryP start = visible(first);
        out.push_back(start);
        size_t i = 0;
        while (list[i].handle != start) {
            i++;
        }
        for (i++; i < list.size(); i++) {
            // Entries behind the start can still end too early: with 0..100 and 10..20, a walk
            // over 50..60 starts at the wide entry and has to skip the narrow one.
            if (list[i].high < low) {
                continue;
            }
            // The list is sorted by low, so once one entry starts above high, all later ones do
            // too.
            if (list[i].low > high) {
                break;
            }
            out.push_back(list[i].handle);
        }
        return out;
    }
    std::set<rangeEntryP> overlapping(uint64_t low, uint64_t high) const {
        std::set<rangeEntryP> out;
        for (auto &e : list) {
            if (e.low <= high && e.high >= low) {
                out.insert(e.handle);
            }
        }
        return out;
    }
    std::vector<ModelEntry> list;
};

// rangeFindNext is not given the previous entry, so the caller does not hold the place reached.
// The loop runs to the end before another lookup is made on the table.
std::vector<rangeEntryP> walk(rangeTableP t, uint64_t low, uint64_t high) {
    std::vector<rangeEntryP> out;
    for (rangeEntryP e = rangeFindFirst(t, low, high); e; e = rangeFindNext(t, low, high)) {
        out.push_back(e);
    }
    return out;
}

class RangeTableTest : public ::testing::Test {
  protected:
    void SetUp() override {
        static memoryPoolP pool = memoryPoolCreate("rangeTest", 65536);
        static memoryAccountP account = [] {
            memoryPoolSetBucket(pool, 256);
            return memoryAccountCreate(pool, "ranges");
        }();
        rangeTableAlloc(&table, account);
    }
    void TearDown() override {
        rangeTableFree(&table);
        EXPECT_EQ(table, nullptr);
    }
    rangeEntryP insert(uint64_t low, uint64_t high) {
        // Stores low + 1 as user data, so that an entry starting at 0 still gets a non-null value;
        // an entry at 50 carries 51.
        rangeEntryP e = rangeInsert(table, low, high, reinterpret_cast<void *>(low + 1));
        model.insert(low, high, e);
        return e;
    }
    void remove(rangeEntryP e) {
        rangeRemove(table, e);
        model.remove(e);
    }
    void check(const std::vector<uint64_t> &points) {
        for (uint64_t a : points) {
            ASSERT_EQ(rangeFindFirst(table, a, a), model.visible(a)) << "at " << a;
        }
        std::vector<rangeEntryP> order, expect;
        // Over the full address range the first hit is the head of the list: it has the lowest
        // start, and nothing precedes it. Following rangeGetNext from there must visit every entry
        // in the model's order.
        for (rangeEntryP e = rangeFindFirst(table, 0, UINT64_MAX); e; e = rangeGetNext(e)) {
            order.push_back(e);
        }
        for (auto &e : model.list) {
            expect.push_back(e.handle);
        }
        ASSERT_EQ(order, expect);
    }
    rangeTableP table = nullptr;
    Model model;
};

TEST_F(RangeTableTest, MatchesFirstInListOrderOnRandomOperations) {
    std::mt19937_64 rng(11);
    std::vector<uint64_t> points;
    for (uint64_t a = 0; a <= 130; a++) {
        points.push_back(a);
    }
    for (uint64_t a : {UINT64_MAX, UINT64_MAX - 1, UINT64_MAX - 7, UINT64_MAX - 20}) {
        points.push_back(a);
    }
    // One bound in sixteen falls in the last 20 addresses, where a comparison using high + 1 would
    // wrap to 0. The others stay below 120, which keeps overlaps frequent.
    auto bound = [&]() -> uint64_t {
        return rng() % 16 == 0 ? UINT64_MAX - rng() % 20 : rng() % 120;
    };
    for (int step = 0; step < 6000; step++) {
        // Below 3 entries it always inserts and at 40 it always removes; in between, three steps
        // in five insert. The removal branch therefore never sees an empty list.
        if (model.list.size() < 3 || (rng() % 5 < 3 && model.list.size() < 40)) {
            uint64_t a = bound(), b = rng() % 3 == 0 ? a + rng() % 4 : bound();
            // The bounds may come out reversed, also when a + rng() % 4 wraps: a = UINT64_MAX - 1
            // plus 3 gives 1, and the swap turns that into the valid interval 1..UINT64_MAX - 1.
            if (b < a) {
                std::swap(a, b);
            }
            insert(a, b);
        } else {
            remove(model.list[rng() % model.list.size()].handle);
        }
        // A failed ASSERT inside check only returns from check, so this wrapper is needed to stop
        // the test at the first bad step.
        ASSERT_NO_FATAL_FAILURE(check(points)) << "step " << step;
        for (int w = 0; w < 4; w++) {
            uint64_t lo = bound(), hi = bound();
            if (hi < lo) {
                std::swap(lo, hi);
            }
            auto got = walk(table, lo, hi);
            ASSERT_EQ(got, model.walk(lo, hi)) << "walk " << lo << ".." << hi;
            // A second, simpler view of the same result: the walk must find exactly the
            // overlapping entries. None can be missed before the starting entry, since an earlier
            // overlapping one would itself cover the first address and be the start.
            ASSERT_EQ(std::set<rangeEntryP>(got.begin(), got.end()), model.overlapping(lo, hi));
        }
    }
    // Drains the table in random order so that removal is also checked all the way down to empty.
    while (!model.list.empty()) {
        remove(model.list[rng() % model.list.size()].handle);
        ASSERT_NO_FATAL_FAILURE(check(points));
    }
}

TEST_F(RangeTableTest, NarrowEntryInsideAWideOne) {
    rangeEntryP wide = insert(0, 100);
    rangeEntryP narrow = insert(50, 60);
    // The wide entry starts lower and so comes first in the list. It hides the narrow one from
    // every single-address lookup, yet the overlap walk still has to return both.
    EXPECT_EQ(walk(table, 55, 55), (std::vector<rangeEntryP>{wide, narrow}));
    for (uint64_t a = 0; a <= 100; a++) {
        ASSERT_EQ(rangeFindFirst(table, a, a), wide);
    }
    EXPECT_EQ(rangeGetUserData(narrow), reinterpret_cast<void *>(51));
    rangeSetUserData(narrow, nullptr);
    EXPECT_EQ(rangeGetUserData(narrow), nullptr);
    EXPECT_EQ(rangeGetLow(narrow), 50u);
    EXPECT_EQ(rangeGetHigh(narrow), 60u);
}

TEST_F(RangeTableTest, LaterWideEntryHidesEarlierNarrowOne) {
    rangeEntryP narrow = insert(50, 60);
    rangeEntryP wide = insert(0, 100);
    // The order of insertion does not matter here: the wide entry has the lower start and precedes
    // the narrow one. Once it is removed, only 50..60 is still covered.
    EXPECT_EQ(rangeFindFirst(table, 55, 55), wide);
    EXPECT_EQ(rangeGetNext(wide), narrow);
    remove(wide);
    EXPECT_EQ(rangeFindFirst(table, 55, 55), narrow);
    EXPECT_EQ(rangeFindFirst(table, 0, 49), nullptr);
}

TEST_F(RangeTableTest, SameIntervalTwiceNewestVisible) {
    rangeEntryP first = insert(10, 20);
    rangeEntryP second = insert(10, 20);
    EXPECT_EQ(rangeFindFirst(table, 15, 15), second);
    EXPECT_EQ(walk(table, 10, 20), (std::vector<rangeEntryP>{second, first}));
    remove(second);
    EXPECT_EQ(rangeFindFirst(table, 15, 15), first);
}

TEST_F(RangeTableTest, RemovalReExposesEachFromItsFirstFreeAddress) {
    rangeEntryP a = insert(0, 15);
    rangeEntryP q = insert(10, 40);
    rangeEntryP r1 = insert(15, 18);
    rangeEntryP r2 = insert(16, 50);
    // List order is a, q, r1, r2, so 17 belongs to q although r1 and r2 cover it too.
    EXPECT_EQ(rangeFindFirst(table, 17, 17), q);
    remove(q);
    // With q gone, a keeps 15, its last address. So r1 appears from 16, not from its own start at
    // 15, and r2 from 19, just after r1 ends at 18.
    EXPECT_EQ(rangeFindFirst(table, 15, 15), a);
    EXPECT_EQ(rangeFindFirst(table, 16, 16), r1);
    EXPECT_EQ(rangeFindFirst(table, 18, 18), r1);
    EXPECT_EQ(rangeFindFirst(table, 19, 19), r2);
    EXPECT_EQ(rangeFindFirst(table, 41, 41), r2);
}

TEST_F(RangeTableTest, NothingAtOrAboveLow) {
    insert(0, 10);
    insert(5, 20);
    EXPECT_EQ(rangeFindFirst(table, 21, 1000), nullptr);
    // The preceding rangeFindFirst found nothing, as the highest entry ends at 20, so continuing
    // that lookup must also give null.
    EXPECT_EQ(rangeFindNext(table, 21, 1000), nullptr);
    EXPECT_EQ(rangeFindFirst(table, 30, 40), nullptr);
}

TEST(RangeTableFree, NullHandleDoesNothing) {
    rangeTableP none = nullptr;
    rangeTableFree(&none);
    EXPECT_EQ(none, nullptr);
}

}  // namespace
