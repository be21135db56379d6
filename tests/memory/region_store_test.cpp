// Region store: domains, records recycled by access class, lookups through the MRU cache.

#include "mem_test.h"

#include <algorithm>
#include <functional>
#include <vector>

namespace {

using RegionStore = MemTest;

// The mask has one set bit for each address bit. A width of 64 is the edge case, since shifting a
// 64-bit value by 64 is undefined in C++.
TEST_F(RegionStore, AddressMasks) {
    EXPECT_EQ(memGetDomainAddressMask(newDomain("a", 64)), ~uint64_t(0));
    EXPECT_EQ(memGetDomainAddressMask(newDomain("b", 32)), 0xffffffffu);
    EXPECT_EQ(memGetDomainAddressMask(newDomain("c", 1)), 1u);
}

// While a processor is being constructed, a domain created without a root takes that processor as
// its owner and the processor's name as a prefix. The domain from newDomain, made under the same
// setting, gets neither.
TEST_F(RegionStore, DomainMadeDuringProcessorConstructionIsNamedAfterIt) {
    vmiProcessorS cpu;
    cpu.name = "top/cpu0";
    fakes.createContext = &cpu;
    memDomain *d = memDomainCreate(nullptr, "data", 32, false);
    EXPECT_STREQ(memGetDomainName(d), "top/cpu0/data");
    EXPECT_EQ(memGetDomainProcessor(d), &cpu);
    memDomain *plain = newDomain("plain");
    EXPECT_STREQ(memGetDomainName(plain), "plain");
    EXPECT_EQ(memGetDomainProcessor(plain), nullptr);
    // cpu is a local variable, so the global fake must not keep pointing to it after the test.
    fakes.createContext = nullptr;
}

// New domains go to the head of the list, so b comes before a. Deleting a must unlink it from the
// tail and give back the memory that the touch made it allocate.
TEST_F(RegionStore, DomainsAreListedAndDeleted) {
    memDomain *a = newDomain("a");
    memDomain *b = newDomain("b");
    EXPECT_EQ(fakes.root.domains, b);
    EXPECT_EQ(memGetNextDomain(b), a);
    ram(a, 0, 0xffff);
    touch(a, 0x100, 0x100);
    memDomainDelete(a);
    EXPECT_EQ(fakes.root.domains, b);
    EXPECT_EQ(memGetNextDomain(b), nullptr);
    EXPECT_EQ(fakes.root.allocated, 0);
}

// A freed record stays readable, keeps its domain and becomes an empty interval: with low at the
// maximum and high at 0, no address can match it. It is reused only for the same access class,
// whatever the new address range is.
TEST_F(RegionStore, FreedRecordsAreReusedByAccessClass) {
    memDomain *d = newDomain();
    memRegion *r = regionAlloc(0x100, 0x1ff, d, MC_SLOW_READ);
    regionFree(r);
    EXPECT_EQ(r->low, ~uint64_t(0));
    EXPECT_EQ(r->high, 0u);
    EXPECT_TRUE(isDead(r));
    EXPECT_EQ(r->domain, d);
    EXPECT_GT(r->readLow, r->readHigh);
    EXPECT_GT(r->writeLow, r->writeHigh);
    memRegion *other = regionAlloc(0x100, 0x1ff, d, MC_SLOW_WRITE);
    EXPECT_NE(other, r);
    memRegion *again = regionAlloc(0x200, 0x2ff, d, MC_SLOW_READ);
    EXPECT_EQ(again, r);
    EXPECT_EQ(again->low, 0x200u);
    EXPECT_EQ(again->hint, again);
    regionFree(other);
    regionFree(again);
}

TEST_F(RegionStore, ClassChangeMovesTheRegionToAnotherRecord) {
    memDomain *d = newDomain();
    memRegion *before = ram(d, 0, 0xfff);
    EXPECT_EQ(regionClass(before), 0u);
    // Read alignment checking is part of the access class.
    memProtectMemory(d, 0, 0xfff, MEM_PRIV_RWX | MEM_PRIV_ALIGN_R, MEM_PROTECT_SET, "t");
    // The region must be looked up again: after a class change the old pointer names a dead
    // record.
    memRegion *after = memFindInRegion(d, 0);
    EXPECT_NE(after, before);
    EXPECT_EQ(regionClass(after), MC_ALIGN_READ);
    // The old record stays valid and matches nothing, as a stale cache slot needs.
    EXPECT_TRUE(isDead(before));
    EXPECT_FALSE(regionHolds(before, 0));
    EXPECT_CONSISTENT(d);
}

// Three regions with a gap at 0x2000 to 0x2fff between a and b, while b and c touch at 0x4000. The
// tests use the gap, the neighbours and the empty space from 0x5000 up.
struct LookupFixture : MemTest {
    memDomain *d = nullptr;
    memRegion *a = nullptr, *b = nullptr, *c = nullptr;
    void SetUp() override {
        MemTest::SetUp();
        d = newDomain();
        a = ram(d, 0x1000, 0x1fff);
        b = ram(d, 0x3000, 0x3fff);
        c = ram(d, 0x4000, 0x4fff);
        memProtectMemory(d, 0x4000, 0x4fff, MEM_PRIV_R, MEM_PROTECT_SET, "t"); // keeps b, c apart
        // The protection change can put the range into another record, so c is fetched again.
        c = memFindInRegion(d, 0x4000);
        resetCache();
    }
    // Puts the cache back to its initial state. Unused ways hold the domain's empty region and not
    // null, and the state is the one reached from state 0 by touching way 0, which is 9.
    void resetCache() {
        for (memRegion *&way : d->regionCache) {
            way = memEmptyRegion(d);
        }
        d->mruState = memGetMRUStateTable(4, 0)[0];
    }
};

// In state 9 way 1 is the least recently used, so the first region found through the table goes
// there and way 1 moves to the front.
TEST_F(LookupFixture, NewDomainStartsInState9AndTheFirstTableLookupFillsWay1) {
    EXPECT_EQ(newDomain("fresh")->mruState, 9u);
    EXPECT_EQ(d->mruState, 9u);
    EXPECT_EQ(memFindInRegion(d, 0x1800), a);
    EXPECT_EQ(d->regionCache[1], a);
    EXPECT_EQ(memGetNthStateIndex(4, d->mruState, 0), 1u);
}

TEST_F(LookupFixture, TableHitFillsTheLeastRecentlyUsedWay) {
    memFindInRegion(d, 0x1000); // way 1
    memFindInRegion(d, 0x4000); // c is not a neighbour of a: LRU way
    // Way 1 was last in state 9 and has moved to the front, which pushes the others back by one.
    // The way at position 2 of state 9 is therefore now at position 3, the last, and is the next
    // to be filled.
    unsigned lru = memGetNthStateIndex(4, 9, 2); // way at position 3 after way 1 moved to front
    EXPECT_EQ(d->regionCache[lru], c);
    EXPECT_EQ(memGetNthStateIndex(4, d->mruState, 0), lru);
    EXPECT_EQ(memGetNthStateIndex(4, d->mruState, 1), 1u);
}

// When the address lies in the region next to a cached one, the lookup steps to it and replaces
// the entry in the same way, here from b up to c and back down to b. No other way is given up for
// it.
TEST_F(LookupFixture, NeighbourSteppingReusesTheWay) {
    memFindInRegion(d, 0x3000);
    unsigned way = memGetNthStateIndex(4, d->mruState, 0);
    EXPECT_EQ(memFindInRegion(d, 0x4800), c);
    EXPECT_EQ(d->regionCache[way], c);
    EXPECT_EQ(memFindInRegion(d, 0x3010), b);
    EXPECT_EQ(d->regionCache[way], b);
}

TEST_F(LookupFixture, GapsAndAddressesOutsideGiveNull) {
    memFindInRegion(d, 0x1fff);
    EXPECT_EQ(memFindInRegion(d, 0x2000), nullptr); // gap next to a cached neighbour
    memFindInRegion(d, 0x3000);
    EXPECT_EQ(memFindInRegion(d, 0x2fff), nullptr);
    EXPECT_EQ(memFindInRegion(d, 0xfff), nullptr);
    // The state and the ways are saved to show that a lookup above the last region leaves the
    // cache as it was.
    uint32_t state = d->mruState;
    memRegion *ways[4];
    std::copy(std::begin(d->regionCache), std::end(d->regionCache), ways);
    EXPECT_EQ(memFindInRegion(d, 0x5000), nullptr); // above the last region: no table search
    EXPECT_EQ(d->mruState, state);
    EXPECT_TRUE(std::equal(std::begin(ways), std::end(ways), std::begin(d->regionCache)));
}

// At the top address of a 64-bit domain the lookup must give null while no memory is defined, not
// the empty region. Once RAM covers the whole space, the same address must give the real record.
TEST_F(LookupFixture, EmptyRegionIsNeverReturned) {
    memDomain *wide = newDomain("wide", 64);
    EXPECT_EQ(memFindInRegion(wide, ~uint64_t(0)), nullptr);
    ram(wide, 0, ~uint64_t(0));
    memRegion *r = memFindInRegion(wide, ~uint64_t(0));
    ASSERT_NE(r, nullptr);
    EXPECT_NE(r, memEmptyRegion(wide));
}

// Both ends of the range are inclusive: 0x0 to 0xfff just misses a, and 0x0 to 0x1000 touches its
// first byte. A range that begins inside a region finds that region, and one that begins in the
// gap finds the next one up, if it reaches that far.
TEST_F(LookupFixture, FirstRegionInRange) {
    struct {
        uint64_t low, high;
        // A pointer to a member, applied to this fixture in the loop; null means that no region is
        // expected.
        memRegion *LookupFixture::*expected;
    } cases[] = {
        {0x0, 0xfff, nullptr},          {0x0, 0x1000, &LookupFixture::a},
        {0x1800, 0x5000, &LookupFixture::a}, {0x2000, 0x2fff, nullptr},
        {0x2000, 0x3000, &LookupFixture::b}, {0x2000, 0x9000, &LookupFixture::b},
        {0x4fff, 0x4fff, &LookupFixture::c}, {0x5000, 0x6000, nullptr},
    };
    // The first pass empties the cache before each case, the second keeps whatever earlier lookups
    // left in it. The results must be the same in both.
    for (int warm = 0; warm < 2; warm++) {
        for (auto &t : cases) {
            if (!warm) {
                resetCache();
            }
            memRegion *expected = t.expected ? this->*t.expected : nullptr;
            EXPECT_EQ(getFirstRegionInRange(t.low, t.high, d), expected)
                << std::hex << t.low << ":" << t.high << " warm " << warm;
        }
    }
    // This address is beyond the 32 bits of the domain.
    EXPECT_EQ(getFirstRegionInRange(0x100000000ull, 0x100000000ull, d), nullptr);
}

// The callback cuts b in two while the walk stands on it. The walk must go on after the old end of
// b, so 0x3800 must not appear among the visited addresses.
TEST_F(LookupFixture, IterRegionsModFollowsChangedRegions) {
    std::vector<uint64_t> seen;
    // The callback lambda can't capture anything, since it is passed on as a plain function, so
    // its data travels through the void pointer.
    struct data {
        std::vector<uint64_t> *seen;
    } dd = {&seen};
    memIterRegionsMod(a, 0x4fff, [](memRegion *r, void *p) {
        static_cast<data *>(p)->seen->push_back(r->low);
        if (r->low == 0x3000) {
            // Splitting the visited region must not make the walk visit its upper part.
            memProtectMemory(r->domain, 0x3800, 0x3fff, MEM_PRIV_R, MEM_PROTECT_SET, "t");
        }
    }, &dd);
    EXPECT_EQ(seen, (std::vector<uint64_t>{0x1000, 0x3000, 0x4000}));
}

// Bit 55 of the address selects which of two modes treats the bits above it. With the modes set
// here, a clear bit zeroes the top byte, so 0x12 becomes 0x00, and a set bit fills it with ones,
// so 0x00 becomes 0xff.
TEST_F(RegionStore, ApplyTBI) {
    memDomain *d = newDomain("tbi", 64);
    d->tbiBit = 55;
    // Both mode fields lie in the low four bits, which are cleared first so that no earlier mode
    // remains.
    d->modeFlags = (d->modeFlags & ~0xf) | (1 << MEM_MODE_TBI_CLEAR_SHIFT) | (2 << MEM_MODE_TBI_SET_SHIFT);
    EXPECT_EQ(applyTBI(d, 0x1200000000001000ull), 0x0000000000001000ull);
    EXPECT_EQ(applyTBI(d, 0x0080000000001000ull), 0xff80000000001000ull);
    d->modeFlags &= ~0xf; // modes 0: keep
    EXPECT_EQ(applyTBI(d, 0x1200000000001000ull), 0x1200000000001000ull);
}

TEST_F(RegionStore, DictionariesOfADomain) {
    memDomain *d = newDomain();
    amDict one, two;
    memAddDictToDomain(d, &one);
    memAddDictToDomain(d, &two);
    memRemoveDictFromDomain(d, &one);
    EXPECT_EQ(d->dictList->dict, &two);
    EXPECT_EQ(d->dictList->next, nullptr);
    EXPECT_MEM_ABORT(memRemoveDictFromDomain(d, &one),
                 "memRemoveDictFromDomain: dictionary unexpectedly absent from domain");
    // Both dictionaries are local variables, so the last one must leave the domain before the test
    // ends.
    memRemoveDictFromDomain(d, &two);
}

} // namespace

// Translated code keeps copies of region bounds and host deltas (the inline sites' tags): every
// change of a region's optimised bounds or delta, and every freed record, must be announced
// before the model goes on. Each step below changes regions; all records are compared before and
// after it, and a change without a notice fails.
TEST(RegionNotices, EveryChangeOfBoundsOrDeltaIsAnnounced) {
    // This test has no fixture, so it sets up the fakes itself and must tear them down at its end.
    fakesReset();
    memDomain *d = memDomainCreate(&fakes.root, "bus", 32, false);
    struct Seen {
        uint64_t low, high, readLow, readHigh, writeLow, writeHigh;
        int64_t delta;
        bool operator==(const Seen &) const = default;
    };
    // Records are identified by their address and their values are copied, so the comparison still
    // works after a step has changed or recycled a record.
    auto snapshot = [&] {
        std::vector<std::pair<memRegion *, Seen>> all;
        for (memRegion *r = d->firstRegion; r; r = r->next)
            all.push_back({r, {r->low, r->high, r->readLow, r->readHigh, r->writeLow, r->writeHigh,
                               r->delta}});
        return all;
    };
    memDomain *storage = memDomainCreate(&fakes.root, "storage", 32, false);
    EXPECT_TRUE(memDefineMemory(MEM_RAM, 0, 0xffff, MEM_PRIV_RWX, storage, "ram"));
    // The buffer has exactly the size of the range 0x20000 to 0x21fff that it backs.
    static uint8_t native[0x2000];
    // The same function is used to add and to remove the callback, so that the removal finds what
    // was added.
    auto onRead = [](vmiProcessorP, uint64_t, uint32_t, void *, void *, uint64_t) {};
    // The order matters: later steps work on what earlier ones set up, and each undoing step needs
    // the one before it. A step inserted between such a pair must leave its range alone.
    const std::vector<std::pair<const char *, std::function<void()>>> steps = {
        {"define", [&] { EXPECT_TRUE(memDefineMemory(MEM_RAM, 0, 0xfffff, MEM_PRIV_RWX, d, "ram")); }},
        {"touch", [&] { memRegion *c = memEmptyRegion(d); memGetRegionsForSimAddressesMap(0x1000, 0x1fff, d, &c, 0); }},
        {"grow", [&] { memRegion *c = memEmptyRegion(d); memGetRegionsForSimAddressesMap(0, 0xfffff, d, &c, 0); }},
        {"protect", [&] { EXPECT_TRUE(memProtectMemory(d, 0x8000, 0x8fff, MEM_PRIV_R, MEM_PROTECT_SET, "p")); }},
        {"unprotect", [&] { EXPECT_TRUE(memProtectMemory(d, 0x8000, 0x8fff, MEM_PRIV_RWX, MEM_PROTECT_SET, "p")); }},
        {"callback", [&] { EXPECT_TRUE(memAddReadCallback(d, 0x9000, 0x9003, 0, onRead, nullptr, nullptr, "cb")); }},
        {"uncallback", [&] { EXPECT_TRUE(memRemoveReadCallback(d, 0x9000, 0x9003, 0, onRead, nullptr, nullptr, "cb")); }},
        {"code", [&] { EXPECT_TRUE(memMarkHasCode(d, 0xa000, 4, true)); }},
        {"uncode", [&] { EXPECT_TRUE(memMarkHasCode(d, 0xa000, 4, false)); }},
        {"native", [&] { EXPECT_TRUE(memMapNativeMemory(d, 0x20000, 0x21fff, MEM_PRIV_RWX, native, "n")); }},
        {"alias", [&] { EXPECT_TRUE(memDefineBridge(storage, d, 0, 0xffff, 0x40000, nullptr, false, MEM_PRIV_RWX, 0, 0, "b")); }},
        {"unalias", [&] { EXPECT_TRUE(memUndefineBridge(d, 0x40000, 0x4ffff, false, 0, 0, "b")); }},
    };
    for (const auto &[name, step] : steps) {
        auto before = snapshot();
        // The counter is read before the step, so only notices given during the step count.
        uint32_t notices = fakes.regionChanges;
        step();
        auto after = snapshot();
        // A different number of records is already a change. With equal numbers, a new record
        // means that an old one has gone, so it is enough to look up each old record and compare
        // its values.
        bool changed = before.size() != after.size();
        for (const auto &[r, seen] : before) {
            auto found = std::find_if(after.begin(), after.end(), [&](auto &p) { return p.first == r; });
            changed |= found == after.end() || !(found->second == seen);
        }
        EXPECT_TRUE(changed) << name << ": the step changed nothing, the check proves nothing";
        if (changed) {
            // One notice is enough for a step, however many records it changed.
            EXPECT_GT(fakes.regionChanges, notices) << name;
        }
    }
    fakesTearDown();
}
