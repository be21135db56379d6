// MRU permutation tables: state numbering, the next-state rule, and the table bounds.

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "memory/memory.h"

namespace {

std::vector<unsigned> ordering(unsigned n, uint32_t state) {
    std::vector<unsigned> ways;
    for (unsigned p = 0; p < n; p++) {
        ways.push_back(memGetNthStateIndex(n, state, p));
    }
    return ways;
}

TEST(MRUTable, FourWayNumbering) {
    EXPECT_EQ(memGetMRUStateCount(4), 24u);
    EXPECT_EQ(ordering(4, 0), (std::vector<unsigned>{3, 2, 1, 0}));
    EXPECT_EQ(ordering(4, 23), (std::vector<unsigned>{0, 1, 2, 3}));
    EXPECT_EQ(memGetMRUStateTable(4, 0)[0], 9u);
    EXPECT_EQ(ordering(4, 9), (std::vector<unsigned>{0, 3, 2, 1}));
}

TEST(MRUTable, TwoWay) {
    EXPECT_EQ(memGetMRUStateCount(2), 2u);
    EXPECT_EQ(ordering(2, 0), (std::vector<unsigned>{1, 0}));
    EXPECT_EQ(ordering(2, 1), (std::vector<unsigned>{0, 1}));
    EXPECT_EQ(memGetMRUStateTable(2, 0)[0], 1u);
    EXPECT_EQ(memGetMRUStateTable(2, 1)[0], 0u);
}

TEST(MRUTable, OutsideRangeHasNoTable) {
    for (unsigned n : {0u, 1u, 9u, 100u}) {
        EXPECT_EQ(memGetMRUTable(n), nullptr) << n;
        EXPECT_EQ(memGetMRUStateTable(n, 0), nullptr) << n;
        EXPECT_EQ(memGetNthStateIndex(n, 0, 0), 0u) << n;
    }
}

// For every size: states are the orderings in lexicographic order of the reversed ordering,
// and using a way moves it to the front keeping the others' order (so using the most recently
// used way leaves the state unchanged).
TEST(MRUTable, EveryStateAndWayFollowsTheRule) {
    for (unsigned n = 2; n <= 8; n++) {
        uint32_t states = memGetMRUStateCount(n);
        std::vector<unsigned> prevReversed;
        for (uint32_t s = 0; s < states; s++) {
            std::vector<unsigned> order = ordering(n, s);
            std::vector<unsigned> sorted = order;
            std::sort(sorted.begin(), sorted.end());
            for (unsigned i = 0; i < n; i++) {
                ASSERT_EQ(sorted[i], i) << "n=" << n << " state=" << s;
            }
            std::vector<unsigned> reversed(order.rbegin(), order.rend());
            if (s) {
                ASSERT_LT(prevReversed, reversed) << "n=" << n << " state=" << s;
            }
            prevReversed = reversed;
            for (unsigned w = 0; w < n; w++) {
                std::vector<unsigned> expected = {w};
                for (unsigned x : order) {
                    if (x != w) {
                        expected.push_back(x);
                    }
                }
                uint32_t next = memGetMRUStateTable(n, w)[s];
                ASSERT_LT(next, states);
                ASSERT_EQ(ordering(n, next), expected) << "n=" << n << " state=" << s << " way=" << w;
            }
            ASSERT_EQ(memGetMRUStateTable(n, order[0])[s], s);
        }
    }
}

} // namespace
