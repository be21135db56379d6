// Defining memory, privileges, mapping on demand and host pages.

#include <cstring>

#include "mem_test.h"

namespace {

using DefineMemory = MemTest;

// Packs both bounds into one number so that a single comparison checks them: 0x12000 to 0x12fff
// becomes 0x0001200000012fff. This works for regions below 4 GB. A null region gives all ones,
// which differs from every range expected in these tests.
uint64_t bounds(memRegion *r) { return r ? (r->low << 32) | r->high : ~uint64_t(0); }
// Requires the exact bounds of the region that holds the address, so it also fails when a
// neighbour was joined by mistake or a cut is missing.
#define EXPECT_REGION(d, address, low, high)                                                       \
    EXPECT_EQ(bounds(memFindInRegion(d, address)), (uint64_t(low) << 32) | (high))

// Effective privileges are the requested ones reduced by the memory type: ROM drops write, trap
// memory drops read, write and execute, and RAM keeps all three. The raw privileges keep what was
// requested, as the ROM check with rawPriv shows.
TEST_F(DefineMemory, TypesGiveEffectivePrivileges) {
    memDomain *d = newDomain();
    ASSERT_TRUE(memDefineMemory(MEM_ROM, 0x0, 0xfff, MEM_PRIV_RWX, d, "rom"));
    ASSERT_TRUE(memDefineMemory(MEM_TRAP, 0x1000, 0x1fff, MEM_PRIV_RWX, d, "trap"));
    ASSERT_TRUE(memDefineMemory(MEM_RAM, 0x2000, 0x2fff, MEM_PRIV_RWX, d, "ram"));
    EXPECT_EQ(memGetDomainPrivileges(d, 0x0), MEM_PRIV_RX);
    // The mask limits the check to read, write and execute, so other bits in the result do not
    // matter.
    EXPECT_EQ(memGetDomainPrivileges(d, 0x1000) & MEM_PRIV_RWX, 0u);
    EXPECT_EQ(memGetDomainPrivileges(d, 0x2000), MEM_PRIV_RWX);
    EXPECT_EQ(memGetDomainPrivileges(d, 0x3000), 0u);
    EXPECT_EQ(rawPriv(memFindInRegion(d, 0x0)), MEM_PRIV_RWX);
    // ROM given rwx again still loses write.
    memProtectMemory(d, 0, 0xfff, MEM_PRIV_RWX | MEM_PRIV_ALIGN_W, MEM_PROTECT_SET, "p");
    EXPECT_EQ(memGetDomainPrivileges(d, 0x0), MEM_PRIV_RX | MEM_PRIV_ALIGN_W);
    EXPECT_CONSISTENT(d);
}

// A 16-bit domain ends at 0xffff, so a high address of 0x10000 is one too many. The last argument
// of memDefineMemory is the name that the error message gives for the caller.
TEST_F(DefineMemory, InvalidRangesAreReported) {
    memDomain *d = newDomain("bus", 16);
    EXPECT_FALSE(memDefineMemory(MEM_RAM, 0x200, 0x100, 7, d, "defineThing"));
    EXPECT_STREQ(iGetLastMessage(),
                 "Error (MEM_LGH) defineThing : low address 0x200 exceeds high address 0x100\n");
    EXPECT_FALSE(memDefineMemory(MEM_RAM, 0x0, 0x10000, 7, d, "defineThing"));
    EXPECT_STREQ(iGetLastMessage(), "Error (MEM_HGM) defineThing : address range 0x0:0x10000 "
                                    "outside allowed range 0x0:0xffff\n");
    // A refused definition leaves the domain as it was, here without a single region.
    EXPECT_EQ(d->firstRegion, nullptr);
    // All ones means the top of the domain.
    EXPECT_TRUE(memDefineMemory(MEM_RAM, 0x8000, ~uint64_t(0), 7, d, "defineThing"));
    EXPECT_REGION(d, 0x8000, 0x8000, 0xffff);
}

// Defining over existing memory replaces it: one region becomes RAM up to 0x3fff, ROM from 0x4000
// to 0x4fff and RAM from 0x5000.
TEST_F(DefineMemory, RedefiningChangesTypeOnlyInTheRange) {
    memDomain *d = newDomain();
    ram(d, 0, 0xffff);
    ASSERT_TRUE(memDefineMemory(MEM_ROM, 0x4000, 0x4fff, MEM_PRIV_RWX, d, "rom"));
    EXPECT_EQ(regionCount(d), 3u);
    EXPECT_EQ(regionType(memFindInRegion(d, 0x3fff)), MEM_RAM);
    EXPECT_EQ(regionType(memFindInRegion(d, 0x4000)), MEM_ROM);
    EXPECT_EQ(regionType(memFindInRegion(d, 0x5000)), MEM_RAM);
    EXPECT_CONSISTENT(d);
}

// Defining RAM over RAM adds just the missing parts. The middle region keeps its bounds and its
// read-only privilege, although the second definition covers it as well.
TEST_F(DefineMemory, DefiningFillsGapsAndKeepsExistingRegions) {
    memDomain *d = newDomain();
    ram(d, 0x1000, 0x1fff);
    memProtectMemory(d, 0x1000, 0x1fff, MEM_PRIV_R, MEM_PROTECT_SET, "p");
    ram(d, 0x0, 0x3fff);
    EXPECT_REGION(d, 0x0, 0x0, 0xfff);
    EXPECT_REGION(d, 0x1000, 0x1000, 0x1fff);
    EXPECT_REGION(d, 0x2000, 0x2000, 0x3fff);
    EXPECT_EQ(memGetDomainPrivileges(d, 0x1000), MEM_PRIV_R);
    EXPECT_CONSISTENT(d);
}

TEST_F(DefineMemory, ProtectSplitsIntoThree) {
    memDomain *d = newDomain();
    ram(d, 0, 0xffff);
    // Remembered to check which record survives the split. The lower remainder has 0x4000 bytes
    // and the upper one 0x8000, so the lower part should still be this same record.
    memRegion *whole = memFindInRegion(d, 0);
    EXPECT_TRUE(memProtectMemory(d, 0x4000, 0x7fff, MEM_PRIV_R, MEM_PROTECT_SET, "p"));
    EXPECT_EQ(regionCount(d), 3u);
    EXPECT_REGION(d, 0x0, 0x0, 0x3fff);
    EXPECT_REGION(d, 0x4000, 0x4000, 0x7fff);
    EXPECT_REGION(d, 0x8000, 0x8000, 0xffff);
    EXPECT_EQ(memGetDomainPrivileges(d, 0x3fff), MEM_PRIV_RWX);
    EXPECT_EQ(memGetDomainPrivileges(d, 0x4000), MEM_PRIV_R);
    EXPECT_EQ(memGetDomainPrivileges(d, 0x8000), MEM_PRIV_RWX);
    // The record that was split keeps the smaller remainder.
    EXPECT_EQ(memFindInRegion(d, 0), whole);
    EXPECT_CONSISTENT(d);
}

TEST_F(DefineMemory, ProtectModes) {
    memDomain *d = newDomain();
    ram(d, 0, 0xffff);
    memProtectMemory(d, 0x1000, 0x1fff, MEM_PRIV_W, MEM_PROTECT_REMOVE, "p");
    EXPECT_EQ(memGetDomainPrivileges(d, 0x1000), MEM_PRIV_RX);
    memProtectMemory(d, 0x1000, 0x1fff, MEM_PRIV_W, MEM_PROTECT_ADD, "p");
    EXPECT_EQ(memGetDomainPrivileges(d, 0x1000), MEM_PRIV_RWX);
    // The count is taken here because the two calls above have already cut the domain. Adding or
    // removing no privileges must return without cutting out 0x2000 to 0x2fff.
    unsigned count = regionCount(d);
    memProtectMemory(d, 0x2000, 0x2fff, 0, MEM_PROTECT_ADD, "p");
    memProtectMemory(d, 0x2000, 0x2fff, 0, MEM_PROTECT_REMOVE, "p");
    EXPECT_EQ(regionCount(d), count);
    EXPECT_EQ(memGetDomainPrivileges(d, 0x2000), MEM_PRIV_RWX);
    // With SET, a value of 0 is a real request and takes all privileges away, unlike the empty ADD
    // and REMOVE above.
    memProtectMemory(d, 0x2000, 0x2fff, 0, MEM_PROTECT_SET, "p");
    EXPECT_EQ(memGetDomainPrivileges(d, 0x2000), 0u);
    EXPECT_EQ(rawPriv(memFindInRegion(d, 0x2000)), 0u);
    // The low address 5 lies above the high address 4, so the call reports failure.
    EXPECT_FALSE(memProtectMemory(d, 5, 4, 7, 0, "p"));
    EXPECT_CONSISTENT(d);
}

// With small demand windows an access maps the 4 KB host page around it: 0x12345 gives 0x12000 to
// 0x12fff. The RAM region is cut in three for that, and the parts on both sides stay unmapped
// until they are accessed themselves.
TEST_F(DefineMemory, DemandMappingMapsTheAccessedPage) {
    memDomain *d = newDomain();
    ram(d, 0, 0xfffff);
    EXPECT_EQ(touch(d, 0x12345, 0x12345, MEM_PRIV_R), 2u);
    memRegion *r = memFindInRegion(d, 0x12345);
    EXPECT_REGION(d, 0x12345, 0x12000, 0x12fff);
    EXPECT_TRUE(isMapped(r));
    EXPECT_TRUE(r->attrs & MR_DEMAND);
    EXPECT_REGION(d, 0x11fff, 0x0, 0x11fff);
    EXPECT_REGION(d, 0x13000, 0x13000, 0xfffff);
    EXPECT_FALSE(isMapped(memFindInRegion(d, 0x13000)));
    // A neighbour joins upwards...
    EXPECT_EQ(touch(d, 0x13000, 0x13000, MEM_PRIV_W), 2u);
    EXPECT_REGION(d, 0x12000, 0x12000, 0x13fff);
    // ...and downwards.
    touch(d, 0x11ffc, 0x11fff, MEM_PRIV_R);
    EXPECT_REGION(d, 0x12000, 0x11000, 0x13fff);
    // A window between two demand-mapped regions joins all three.
    touch(d, 0x15000, 0x15000);
    // The page at 0x15000 was mapped on its own, with 0x14000 to 0x14fff left open. Mapping that
    // gap has to join the region below, the new window and the region above.
    touch(d, 0x14800, 0x14800);
    EXPECT_REGION(d, 0x12000, 0x11000, 0x15fff);
    // What remains is unmapped RAM up to 0x10fff, the mapped region from 0x11000 to 0x15fff, and
    // unmapped RAM from 0x16000.
    EXPECT_EQ(regionCount(d), 3u);
    EXPECT_CONSISTENT(d);
}

// Demand windows join into one region on one host page wherever they meet inside a host unit,
// 256 KB boundaries included, but never across a unit's boundary.
TEST_F(DefineMemory, DemandMappingJoinsInsideAHostUnitOnly) {
    memDomain *d = newDomain();
    ram(d, 0, 0xfffff);
    // 0x3ffff and 0x40000 lie on either side of a 256 KB boundary, so their pages 0x3f000 and
    // 0x40000 meet there.
    touch(d, 0x3ffff, 0x3ffff);
    touch(d, 0x40000, 0x40000);
    EXPECT_REGION(d, 0x3ffff, 0x3f000, 0x40fff);
    uint64_t low, high;
    memGetMappedPageBounds(d, 0x40000, &low, &high);
    EXPECT_EQ(low, 0x3f000u);
    EXPECT_EQ(high, 0x40fffu);
    // Neighbouring simulated addresses must also be neighbours in host memory. A joined region
    // would be wrong if its two halves lay on separate host pages.
    EXPECT_EQ(hostAddress(memFindInRegion(d, 0x40000), 0x40000),
              hostAddress(memFindInRegion(d, 0x3ffff), 0x3ffff) + 1);

    constexpr uint64_t U = MEM_HOST_UNIT;
    ram(d, U - 0x10000, U + 0xffff);
    touch(d, U - 1, U - 1);
    touch(d, U, U);
    EXPECT_REGION(d, U - 1, U - 0x1000, U - 1);
    EXPECT_REGION(d, U, U, U + 0xfff);
    // The page bounds are checked as well as the regions, because two separate regions can still
    // share one host page, as AdjacentRegionsShareAPage shows.
    memGetMappedPageBounds(d, U - 1, &low, &high);
    EXPECT_EQ(high, U - 1);
    memGetMappedPageBounds(d, U, &low, &high);
    EXPECT_EQ(low, U);
    EXPECT_CONSISTENT(d);
}

// A first access to plain RAM maps the 256 KB stretch around it, clipped to its region; the
// stretches join as host-page windows do, keep their data, and stop at other regions and at the
// boundary of a host unit.
TEST_F(DefineMemory, WideDemandWindowsMapTheStretchAroundTheAccess) {
    // This setting is shared state and decides the window size at the moment of each first access.
    // The end of the test sets it back and shows that the next access then uses a small window.
    memStaticsInst.smallDemandWindows = false;
    memDomain *d = newDomain();
    ram(d, 0, 0xfffff);
    // Gives the RAM above a region border at 0x90000, in the middle of the stretch from 0x80000 to
    // 0xbffff.
    memProtectMemory(d, 0x90000, 0x90fff, MEM_PRIV_R, MEM_PROTECT_SET, "p");
    EXPECT_EQ(touch(d, 0x12345, 0x12345, MEM_PRIV_R), 2u);
    EXPECT_REGION(d, 0x12345, 0x0, 0x3ffff);
    EXPECT_TRUE(memFindInRegion(d, 0x0)->attrs & MR_DEMAND);
    EXPECT_FALSE(isMapped(memFindInRegion(d, 0x40000)));
    for (uint64_t a : {0x0ull, 0x12345ull, 0x3ffffull}) {
        EXPECT_EQ(*static_cast<uint8_t *>(memGetNativeAddress(d, a)), 0) << std::hex << a;
    }
    *static_cast<uint8_t *>(memGetNativeAddress(d, 0x3ffff)) = 0x5a;
    // Eight bytes across 0x80000 need two stretches at once. The lower one is 0x40000 to 0x7ffff,
    // the upper one is cut at 0x8ffff by the read-only region, and both join the stretch mapped
    // before.
    EXPECT_EQ(touch(d, 0x7fffc, 0x80003, MEM_PRIV_W), 2u);
    EXPECT_REGION(d, 0x0, 0x0, 0x8ffff);
    // The byte was written before the mapped area grew, so this shows that growth keeps the
    // contents. The address is looked up again and not reused.
    EXPECT_EQ(*static_cast<uint8_t *>(memGetNativeAddress(d, 0x3ffff)), 0x5a);
    EXPECT_FALSE(isMapped(memFindInRegion(d, 0x90000)));
    EXPECT_EQ(memGetDomainPrivileges(d, 0x90000), MEM_PRIV_R);
    // Host memory is counted for the mapped stretches alone: 0x0 to 0x8ffff is 0x90000 bytes of
    // the 1 MB defined.
    EXPECT_EQ(fakes.root.allocated, 0x90000);

    // A small region is mapped whole.
    ram(d, 0x201000, 0x217fff);
    touch(d, 0x205000, 0x205000);
    EXPECT_REGION(d, 0x205000, 0x201000, 0x217fff);

    constexpr uint64_t U = MEM_HOST_UNIT;
    ram(d, U - 0x80000, U + 0x7ffff);
    touch(d, U - 1, U - 1);
    touch(d, U, U);
    EXPECT_REGION(d, U - 1, U - 0x40000, U - 1);
    EXPECT_REGION(d, U, U, U + 0x3ffff);
    EXPECT_CONSISTENT(d);

    // 0x95000 lies in RAM that is still unmapped, from 0x91000 upwards, so the changed setting
    // takes effect there.
    memStaticsInst.smallDemandWindows = true;
    touch(d, 0x95000, 0x95000);
    EXPECT_REGION(d, 0x95000, 0x95000, 0x95fff);
    EXPECT_CONSISTENT(d);
}

// Memory that shows the pattern for uninitialised memory is written as it is mapped, so its
// windows stay host pages; a quiet domain, which never shows it, maps wide windows.
TEST_F(DefineMemory, UninitialisedPatternKeepsHostPageWindows) {
    memStaticsInst.smallDemandWindows = false;
    // The pattern has to be set before the first access, since it is written when a window is
    // mapped.
    memStaticsInst.uninitPattern = 0xdeadbeef;
    memDomain *loud = newDomain("loud");
    memDomain *quiet = newDomain("quiet", 32, true);
    ram(loud, 0, 0xfffff);
    ram(quiet, 0, 0xfffff);
    touch(loud, 0x5000, 0x5000);
    touch(quiet, 0x5000, 0x5000);
    // Clearing it here does not change the pages already filled, and later tests must not inherit
    // it.
    memStaticsInst.uninitPattern = 0;
    EXPECT_REGION(loud, 0x5000, 0x5000, 0x5fff);
    EXPECT_REGION(quiet, 0x5000, 0x0, 0x3ffff);
    uint32_t word;
    // The last word of the loud window is read to show that the pattern fills the page to its end.
    // The matching word of the quiet window, at 0x3fffc, must be zero.
    memcpy(&word, memGetNativeAddress(loud, 0x5ffc), 4);
    EXPECT_EQ(word, 0xdeadbeefu);
    memcpy(&word, memGetNativeAddress(quiet, 0x3fffc), 4);
    EXPECT_EQ(word, 0u);
}

// touch reports how much of the range grants the wanted privileges: 2 for all of it, 1 for a part
// and 0 for none. The range 0x1ff0 to 0x200f is half RAM and half ROM, so reading gives 2 and
// writing gives 1.
TEST_F(DefineMemory, MappingResultsAndPrivileges) {
    memDomain *d = newDomain();
    ram(d, 0x0, 0x1fff);
    memDefineMemory(MEM_ROM, 0x2000, 0x2fff, MEM_PRIV_RWX, d, "rom");
    EXPECT_EQ(touch(d, 0x1ff0, 0x200f, MEM_PRIV_R), 2u);
    EXPECT_EQ(touch(d, 0x1ff0, 0x200f, MEM_PRIV_W), 1u);
    EXPECT_EQ(touch(d, 0x2000, 0x200f, MEM_PRIV_W), 0u);
    EXPECT_EQ(touch(d, 0x2ff0, 0x300f, MEM_PRIV_R), 1u); // runs into a gap
    EXPECT_EQ(touch(d, 0x5000, 0x5000, MEM_PRIV_R), 0u);
    memDefineMemory(MEM_TRAP, 0x3000, 0x3fff, MEM_PRIV_RWX, d, "trap");
    // Trap memory is not mapped even when no privilege is asked for, so a wanted privilege of 0
    // does not make every region acceptable.
    EXPECT_EQ(touch(d, 0x3000, 0x3000, 0), 0u);
    EXPECT_FALSE(isMapped(memFindInRegion(d, 0x3000)));
    EXPECT_CONSISTENT(d);
}

// The caller's cached region is both input and output. A lookup first tries that region, then the
// region's hint, and then searches the domain. The counters tell these paths apart.
TEST_F(DefineMemory, CachedLookupCountsAndHints) {
    memDomain *d = newDomain();
    ram(d, 0, 0xffff);
    memProtectMemory(d, 0x8000, 0xffff, MEM_PRIV_RX, MEM_PROTECT_SET, "p");
    // Starting from the domain's empty region gives the first lookup something valid to test, and
    // it is bound to miss.
    memRegion *cached = memEmptyRegion(d);
    uint32_t *c = memStaticsInst.lookupCounters;
    uint32_t before[5];
    // The counters are shared statics, so the checks compare with a copy taken here and not with
    // fixed numbers.
    std::copy(c, c + 5, before);
    memGetRegionsForSimAddressesMap(0x100, 0x103, d, &cached, MEM_PRIV_R); // miss, maps
    memRegion *first = cached;
    memGetRegionsForSimAddressesMap(0x104, 0x107, d, &cached, MEM_PRIV_R);
    EXPECT_EQ(c[MEM_LOOKUP_HIT1], before[MEM_LOOKUP_HIT1] + 1);
    memGetRegionsForSimAddressesMap(0x8000, 0x8003, d, &cached, MEM_PRIV_R); // same class: hint
    EXPECT_EQ(first->hint, cached);
    memRegion *second = cached;
    // Going back to the first region means the direct check fails for 0x8000 and the hint left by
    // the previous lookup has to supply the answer, which counts as HIT2.
    cached = first;
    memGetRegionsForSimAddressesMap(0x8000, 0x8003, d, &cached, MEM_PRIV_R);
    EXPECT_EQ(cached, second);
    EXPECT_EQ(c[MEM_LOOKUP_HIT2], before[MEM_LOOKUP_HIT2] + 1);
    EXPECT_EQ(memGetRegionsForSimAddressesMap(0x20000, 0x20000, d, &cached, 0), 0u);
    EXPECT_EQ(cached, second); // nothing found: unchanged
    // Compared with greater-than because more than one of the lookups above may have had to
    // search.
    EXPECT_GT(c[MEM_LOOKUP_MISS2], before[MEM_LOOKUP_MISS2]);
}

// The two regions cannot become one since their privileges differ, yet the second is mapped by
// growing the first one's host page. Privileges belong to the region and host memory to the page,
// so one page can serve several regions.
TEST_F(DefineMemory, AdjacentRegionsShareAPage) {
    memDomain *d = newDomain();
    ram(d, 0, 0x3ffff);
    touch(d, 0x1000, 0x1000);
    memProtectMemory(d, 0x2000, 0x2fff, MEM_PRIV_R, MEM_PROTECT_SET, "p");
    touch(d, 0x2000, 0x2000, MEM_PRIV_R);
    memRegion *a = memFindInRegion(d, 0x1000);
    memRegion *b = memFindInRegion(d, 0x2000);
    ASSERT_NE(a, b);
    EXPECT_TRUE(isMapped(a) && isMapped(b));
    // Equal deltas go with one common page, whose bounds then run from 0x1000 to 0x2fff across
    // both regions.
    EXPECT_EQ(a->delta, b->delta);
    uint64_t low, high;
    memGetMappedPageBounds(d, 0x1000, &low, &high);
    EXPECT_EQ(low, 0x1000u);
    EXPECT_EQ(high, 0x2fffu);
    EXPECT_CONSISTENT(d);
}

// Growing a page must carry its contents along, whether new memory is added above, below or
// between two pages. The marked page at 0x8000 sits in the middle of all these steps.
TEST_F(DefineMemory, DataSurvivesPageGrowthInBothDirections) {
    memDomain *d = newDomain();
    ram(d, 0, 0x3ffff);
    touch(d, 0x8000, 0x8000);
    uint8_t *p = static_cast<uint8_t *>(memGetNativeAddress(d, 0x8000));
    ASSERT_NE(p, nullptr);
    for (int i = 0; i < 4096; i++) {
        // The factor makes neighbouring bytes differ, so data that lands a few bytes off is
        // noticed as well as data that is lost.
        p[i] = uint8_t(i * 7);
    }
    touch(d, 0x9000, 0x9000);  // grows upwards
    touch(d, 0x6000, 0x6000);  // a page of its own below
    touch(d, 0x7000, 0x7000);  // joins both pages
    touch(d, 0x20000, 0x20000);
    touch(d, 0xa000, 0x1ffff); // fills the space between
    // The address is asked for again because growth may have moved the host memory. A native
    // address should not be kept across accesses that can map more.
    uint8_t *q = static_cast<uint8_t *>(memGetNativeAddress(d, 0x8000));
    for (int i = 0; i < 4096; i++) {
        ASSERT_EQ(q[i], uint8_t(i * 7)) << i;
    }
    // 0x20000 - 0x6000 is 0x1a000, so equal distances show that the whole range ended up as one
    // continuous piece of host memory.
    EXPECT_EQ(static_cast<uint8_t *>(memGetNativeAddress(d, 0x20000)),
              static_cast<uint8_t *>(memGetNativeAddress(d, 0x6000)) + 0x1a000);
    EXPECT_CONSISTENT(d);
}

TEST_F(DefineMemory, PageIsReleasedWithTheLastRegion) {
    memDomain *d = newDomain();
    ram(d, 0, 0xffff);
    touch(d, 0x1000, 0x1000);
    memProtectMemory(d, 0x2000, 0x2fff, MEM_PRIV_R, MEM_PROTECT_SET, "p");
    touch(d, 0x2000, 0x2000);
    EXPECT_EQ(fakes.root.allocated, 0x2000);
    memRegion *a = memFindInRegion(d, 0x1000);
    memRegion *b = memFindInRegion(d, 0x2000);
    // Clearing the mapped flags is how a region gives up its share of the host page. The page must
    // outlive this step, since the region at 0x2000 still uses it.
    setRegionFlagsInt(a, regionFlags(a) & ~(MR_MAPPED | MR_DEMAND));
    EXPECT_EQ(fakes.root.allocated, 0x2000);
    EXPECT_NE(memGetNativeAddress(d, 0x2000), nullptr);
    setRegionFlagsInt(b, regionFlags(b) & ~(MR_MAPPED | MR_DEMAND));
    // With the last user gone the page is freed: the allocation count falls to zero, the address
    // lookup gives null and the domain's page list is empty.
    EXPECT_EQ(fakes.root.allocated, 0);
    EXPECT_EQ(memGetNativeAddress(d, 0x2000), nullptr);
    EXPECT_EQ(d->firstPage, nullptr);
}

TEST_F(DefineMemory, FreshPagesHoldTheUninitialisedPattern) {
    memStaticsInst.uninitPattern = 0xdeadbeef;
    memDomain *loud = newDomain("loud");
    memDomain *quiet = newDomain("quiet", 32, true);
    ram(loud, 0, 0xffff);
    ram(quiet, 0, 0xffff);
    // The order covers each way of getting new memory: a first page, growth upwards to 0x2000 and
    // growth downwards to 0x0. The loop below then expects the pattern in every word, with no
    // unfilled piece where the parts meet.
    touch(loud, 0x1000, 0x1000);
    touch(loud, 0x2000, 0x2000);
    touch(loud, 0x0, 0x0);
    touch(quiet, 0x1000, 0x1000);
    memStaticsInst.uninitPattern = 0;
    for (uint64_t a = 0; a < 0x3000; a += 4) {
        uint32_t word;
        memcpy(&word, memGetNativeAddress(loud, a), 4);
        ASSERT_EQ(word, 0xdeadbeefu) << a;
    }
    uint32_t word;
    memcpy(&word, memGetNativeAddress(quiet, 0x1ffc), 4);
    EXPECT_EQ(word, 0u);
}

// A native domain uses host memory that already exists, so simulated and host address are the same
// number and nothing is allocated. It needs 64 address bits to hold host pointers.
TEST_F(DefineMemory, NativeDomainMapsHostAddressesToThemselves) {
    memDomain *d = newDomain("host", 64);
    d->modeFlags |= MEM_MODE_NATIVE;
    static uint8_t buffer[0x3000];
    uint64_t low = uint64_t(uintptr_t(buffer));
    ram(d, low, low + sizeof buffer - 1);
    touch(d, low, low + sizeof buffer - 1);
    // The first byte, one in the middle and the last byte are checked, since an error at either
    // end of the range would not show in the middle.
    for (uint64_t a : {low, low + 0x1234, low + sizeof buffer - 1}) {
        EXPECT_EQ(memGetNativeAddress(d, a), reinterpret_cast<void *>(uintptr_t(a)));
    }
    EXPECT_EQ(fakes.root.allocated, 0);
}

// Null has two causes here: RAM that is defined but was not accessed yet, and an address with no
// region at all. The same address gives a pointer once it is mapped.
TEST_F(DefineMemory, NativeAddressIsNullWithoutHostMemory) {
    memDomain *d = newDomain();
    ram(d, 0, 0xffff);
    EXPECT_EQ(memGetNativeAddress(d, 0x100), nullptr);
    EXPECT_EQ(memGetNativeAddress(d, 0x10000), nullptr);
    touch(d, 0x100, 0x100);
    EXPECT_NE(memGetNativeAddress(d, 0x100), nullptr);
}

// The codes seen here are 1 for no memory, 2 for memory without the execute privilege, 3 for
// executable memory that cannot supply code at present, and 0 when execution can go ahead.
TEST_F(DefineMemory, ExecutePermission) {
    memDomain *d = newDomain();
    ram(d, 0, 0xfff);
    memDefineMemory(MEM_RAM, 0x1000, 0x1fff, MEM_PRIV_RW, d, "ro");
    auto write = [](vmiProcessorP, uint64_t, uint32_t, const void *, void *, uint64_t, uint32_t) {};
    auto read = [](vmiProcessorP, uint64_t, uint32_t, void *, void *, uint64_t, bool, uint32_t) {};
    // This device has a write function but no read function, so code cannot be fetched from it
    // despite the execute privilege. The next device is the reverse and passes.
    memCreateDevice(0x2000, 0x2fff, MEM_PRIV_RWX, d, nullptr, write, nullptr, false, false, "dev");
    memCreateDevice(0x3000, 0x3fff, MEM_PRIV_RWX, d, read, nullptr, nullptr, false, false, "dev");
    EXPECT_EQ(memCheckExecutePermission(d, 0x5000), 1u);
    EXPECT_EQ(memCheckExecutePermission(d, 0x1000), 2u);
    EXPECT_EQ(memCheckExecutePermission(d, 0x0), 3u);
    EXPECT_EQ(memCheckExecutePermission(d, 0x2000), 3u);
    EXPECT_EQ(memCheckExecutePermission(d, 0x3000), 0u);
    // Executable RAM without host memory gives 3 as well. Mapping the page is all that turns it
    // into 0.
    touch(d, 0x0, 0x0);
    EXPECT_EQ(memCheckExecutePermission(d, 0x0), 0u);
    EXPECT_EQ(fakes.root.memFences, 2u);
}

TEST_F(DefineMemory, RangeQueries) {
    memDomain *d = newDomain();
    ram(d, 0x1000, 0x1fff);
    memDefineMemory(MEM_TRAP, 0x2000, 0x2fff, 7, d, "trap");
    ram(d, 0x4000, 0x4fff);
    uint64_t low, high;
    // Trap memory counts as unmapped. It is reported by its own bounds and not merged with the gap
    // that follows at 0x3000, which becomes the first result once the trap range is RAM.
    EXPECT_TRUE(memGetUnmappedRegion(d, 0x1000, 0x4fff, &low, &high));
    EXPECT_EQ(low, 0x2000u);
    EXPECT_EQ(high, 0x2fffu);
    EXPECT_TRUE(memGetUnmappedRegion(d, 0x1000, 0x1fff, &low, &high) == false);
    memDefineMemory(MEM_RAM, 0x2000, 0x2fff, 7, d, "ram");
    EXPECT_TRUE(memGetUnmappedRegion(d, 0x1000, 0x4fff, &low, &high));
    EXPECT_EQ(low, 0x3000u);
    EXPECT_EQ(high, 0x3fffu);
    // Nothing has been accessed yet, so these answers of 2, 1 and 0 depend on what is defined and
    // not on host memory.
    EXPECT_EQ(memGetDomainMapped(d, 0x1000, 0x2fff, "q"), 2u);
    EXPECT_EQ(memGetDomainMapped(d, 0x1000, 0x4fff, "q"), 1u);
    EXPECT_EQ(memGetDomainMapped(d, 0x3000, 0x3fff, "q"), 0u);
    memRegion *first;
    EXPECT_EQ(memGetRegionsForSimAddresses(0x1000, 0x2fff, d, &first), 2u);
    EXPECT_EQ(memGetRegionsForSimAddresses(0x1000, 0x4fff, d, &first), 1u);
    EXPECT_EQ(memGetRegionsForSimAddresses(0x3000, 0x3fff, d, &first), 0u);
    // The two variables bring in the range to search and take the result, so they must be set
    // again before each call.
    low = 0;
    high = ~uint64_t(0);
    // Unlike the queries above, this one looks for memory with host storage behind it, and none
    // exists until 0x4800 is accessed. That access maps the page from 0x4000 to 0x4fff.
    EXPECT_FALSE(memGetNextMappedRange(d, &low, &high, "q"));
    touch(d, 0x4800, 0x4800);
    low = 0;
    high = ~uint64_t(0);
    EXPECT_TRUE(memGetNextMappedRange(d, &low, &high, "q"));
    EXPECT_EQ(low, 0x4000u);
    EXPECT_EQ(high, 0x4fffu);
}

TEST_F(DefineMemory, RegionDescriptors) {
    memDomain *d = newDomain("bus", 16);
    static uint8_t buffer[0x100];
    auto read = [](vmiProcessorP, uint64_t, uint32_t, void *, void *, uint64_t, bool, uint32_t) {};
    ram(d, 0x0, 0x0fff);
    memCreateDeviceNative(0x1000, 0x10ff, MEM_PRIV_RW, d, read, nullptr, nullptr, buffer, false,
                          false, "dev");
    // The descriptor also carries the position of the walk, so it has to start out zeroed and be
    // passed back unchanged.
    memRegionDesc it = {};
    std::vector<std::tuple<uint64_t, uint64_t, bool, void *, uint32_t>> seen;
    while (memGetNextRegionDesc(d, &it, 0, 0xffff)) {
        seen.emplace_back(it.start, it.end, it.read != nullptr, it.host, it.priv);
    }
    ASSERT_EQ(seen.size(), 3u);
    // RAM that was not accessed yet is described like a gap, with no host pointer and no
    // privileges. Gaps are reported too, so the three entries cover the whole 16-bit range without
    // holes.
    EXPECT_EQ(seen[0], std::make_tuple(uint64_t(0), uint64_t(0xfff), false, (void *)nullptr, 0u));
    EXPECT_EQ(seen[1], std::make_tuple(uint64_t(0x1000), uint64_t(0x10ff), true, (void *)buffer,
                                       MEM_PRIV_RW));
    EXPECT_EQ(seen[2], std::make_tuple(uint64_t(0x1100), uint64_t(0xffff), false, (void *)nullptr, 0u));
}

TEST_F(DefineMemory, DeviceWithHostBufferServesTheMissingDirection) {
    memDomain *d = newDomain();
    static uint8_t buffer[0x100];
    auto read = [](vmiProcessorP, uint64_t, uint32_t, void *, void *, uint64_t, bool, uint32_t) {};
    // No write function is given, but there is a host buffer. The device then gets a built-in
    // write function that stores into the buffer.
    memCreateDeviceNative(0x1000, 0x10ff, MEM_PRIV_RWX, d, read, nullptr, nullptr, buffer, false,
                          false, "dev");
    memRegion *r = memFindInRegion(d, 0x1000);
    ASSERT_NE(r->device, nullptr);
    EXPECT_EQ(r->device->write, MEM_DEVICE_HOST_WRITE);
    uint32_t value = 0x11223344;
    // The device starts at 0x1000, so address 0x1010 lands at offset 0x10 of the buffer.
    doDeviceWrite(r, 0x1010, 4, &value);
    uint32_t stored;
    memcpy(&stored, buffer + 0x10, 4);
    EXPECT_EQ(stored, value);
    // Both directions stay on the slow path, so accesses keep going through the device's functions
    // even though host memory exists.
    EXPECT_EQ(regionClass(r) & (MC_SLOW_READ | MC_SLOW_WRITE), MC_SLOW_READ | MC_SLOW_WRITE);
}

TEST_F(DefineMemory, DeleteWithCodeAborts) {
    memDomain *d = newDomain();
    ram(d, 0, 0xfff);
    amDict *dict = fakeDictCreate(d);
    fakeDictAddBlock(dict, 0x10, 0x1f);
    EXPECT_MEM_ABORT(memDomainDelete(d), "Assertion failure : region contains code");
    // Deleted after the abort was seen, so that no code is left in the domain when the fixture is
    // torn down.
    fakeDictDelete(dict);
}

} // namespace

namespace {

// This mapping checks privileges and raises exceptions without moving the data. Which handler runs
// depends on the wanted privilege, and whether one runs at all depends on the access mode held in
// the domain's mode flags.
TEST_F(DefineMemory, PrivilegeOnlyMappingRaisesTheProcessorException) {
    memDomain *d = newDomain();
    ram(d, 0x0, 0xfff);
    vmiProcessorS cpu;
    fakes.current = &cpu;
    d->modeFlags = (d->modeFlags & ~MEM_MODE_ACCESS_MASK) | (MEM_AA_PROCESSOR << MEM_MODE_ACCESS_SHIFT);
    // The address given to an exception handler has this value put back into it, so a fault at
    // 0x2000 is reported as 0xff00000000002000.
    d->addressAdjust = 0xff00000000000000ull;
    std::vector<uint64_t> faults;
    fakes.rdPriv = [&](memDomain *, uint64_t a, uint32_t bytes, void *buffer, uint32_t mode) {
        faults.push_back(a);
        EXPECT_EQ(bytes, 4u);
        EXPECT_EQ(mode, MEM_AA_PROCESSOR);
        uint32_t seen;
        memcpy(&seen, buffer, 4);
        // The buffer already holds the fill pattern when the handler is called, so a refused read
        // leaves a recognisable value and not stale data.
        EXPECT_EQ(seen, 0xbadc0de4u);
        return false;
    };
    memRegion *cached = memEmptyRegion(d);
    uint32_t buffer = 0;
    EXPECT_TRUE(mapRangePSPrivOnly(0x10, 0x13, d, &cached, MEM_PRIV_R, &buffer));
    EXPECT_TRUE(faults.empty());
    EXPECT_FALSE(mapRangePSPrivOnly(0x2000, 0x2003, d, &cached, MEM_PRIV_R, &buffer));
    ASSERT_EQ(faults.size(), 1u);
    EXPECT_EQ(faults[0], 0xff00000000002000ull);
    // A handler that maps the missing page lets the access go on after one retry.
    fakes.rdPriv = [&](memDomain *dom, uint64_t, uint32_t, void *, uint32_t) {
        // Returning true asks for another attempt, which can succeed because the handler has just
        // defined the memory at 0x2000.
        memDefineMemory(MEM_RAM, 0x2000, 0x2fff, MEM_PRIV_RWX, dom, "handler");
        return true;
    };
    EXPECT_TRUE(mapRangePSPrivOnly(0x2000, 0x2003, d, &cached, MEM_PRIV_R, &buffer));
    // Writes raise the write exception; an artefact access asks for no privilege.
    memProtectMemory(d, 0, 0xfff, MEM_PRIV_R, MEM_PROTECT_SET, "p");
    int writeFaults = 0;
    fakes.wrPriv = [&](memDomain *, uint64_t, uint32_t, void *, uint32_t) {
        writeFaults++;
        return false;
    };
    EXPECT_FALSE(mapRangePSPrivOnly(0x20, 0x23, d, &cached, MEM_PRIV_W, &buffer));
    EXPECT_EQ(writeFaults, 1);
    // Clearing the mode bits selects artefact access. The same write to read-only memory that
    // failed two lines above now passes.
    d->modeFlags &= ~MEM_MODE_ACCESS_MASK;
    EXPECT_TRUE(mapRangePSPrivOnly(0x20, 0x23, d, &cached, MEM_PRIV_W, &buffer));
    // The processor is a local variable, so the shared pointer to it must be cleared before the
    // test returns.
    fakes.current = nullptr;
}

TEST_F(DefineMemory, WrappingPrivilegeOnlyMappingMapsBothEnds) {
    memDomain *d = newDomain("small", 16);
    ram(d, 0x0, 0xff);
    ram(d, 0xff00, 0xffff);
    memRegion *cached = memEmptyRegion(d);
    uint8_t buffer[8];
    // A low address above the high one means that the range wraps: 0xfffc to 0xffff and then 0x0
    // to 0x3, eight bytes in total. Both pieces must be mapped by this one call.
    EXPECT_TRUE(mapRangePSPrivOnly(0xfffc, 0x3, d, &cached, 0, buffer));
    EXPECT_NE(memGetNativeAddress(d, 0xfffc), nullptr);
    EXPECT_NE(memGetNativeAddress(d, 0x3), nullptr);
}

TEST_F(DefineMemory, PrivilegesOverARange) {
    memDomain *d = newDomain();
    ram(d, 0, 0x1fff);
    memProtectMemory(d, 0x1000, 0x1fff, MEM_PRIV_RX, MEM_PROTECT_SET, "p");
    uint64_t asid = 0;
    // The range 0xff0 to 0x100f touches an RWX and an RX region, and the result holds just the
    // privileges they have in common. A range that runs into a gap therefore gives 0.
    EXPECT_EQ(memGetDomainPrivilegesRangeTBI(d, 0xff0, 0x20, &asid), MEM_PRIV_RX);
    EXPECT_EQ(memGetDomainPrivilegesRangeTBI(d, 0x0, 0x10, &asid), MEM_PRIV_RWX);
    EXPECT_EQ(memGetDomainPrivilegesRangeTBI(d, 0x1ff0, 0x20, &asid), 0u);
    // The ASID passed by pointer becomes the domain's current one as a side effect of the query.
    asid = 5;
    memGetDomainPrivilegesRangeTBI(d, 0x0, 4, &asid);
    EXPECT_EQ(d->currentASID, 5u);
}

} // namespace
