// Host memory pages: growth by demand windows keeps the host block where it is, fresh parts take
// the uninitialised pattern, and a page that outgrows its reserved host space moves with its data.
#include <cstring>

#include "mem_test.h"

namespace {

class HostPages : public MemTest {
  protected:
    static uint8_t *host(memDomain *d, uint64_t address) {
        return static_cast<uint8_t *>(memGetNativeAddress(d, address));
    }
    static memRegion *mapAtOnce(memDomain *d, uint64_t low, uint64_t high) {
        memRegion *r = ram(d, low, high);
        EXPECT_EQ(r->low, low);
        EXPECT_EQ(r->high, high);
        return setRegionFlagsInt(r, regionFlags(r) | MR_MAPPED);
    }
};

// Every window of a 256 KB granule, reached upwards from its middle and then downwards, lands in
// the host block the first window made: no page data moves, and what was written stays.
TEST_F(HostPages, DemandWindowsGrowInPlaceInBothDirections) {
    memDomain *d = newDomain();
    ram(d, 0x40000, 0x7ffff);
    touch(d, 0x60000, 0x60000);
    uint8_t *middle = host(d, 0x60000);
    ASSERT_NE(middle, nullptr);
    memcpy(middle, "first", 6);
    for (uint64_t a = 0x61000; a <= 0x7f000; a += 0x1000) {
        touch(d, a, a);
        ASSERT_EQ(host(d, 0x60000), middle) << std::hex << a;
        host(d, a)[0] = uint8_t(a >> 12);
    }
    for (uint64_t a = 0x5f000; a >= 0x40000; a -= 0x1000) {
        touch(d, a, a);
        ASSERT_EQ(host(d, 0x60000), middle) << std::hex << a;
        host(d, a)[0] = uint8_t(a >> 12);
    }
    EXPECT_STREQ(reinterpret_cast<char *>(host(d, 0x60000)), "first");
    for (uint64_t a = 0x40000; a <= 0x7f000; a += 0x1000) {
        if (a != 0x60000) {
            ASSERT_EQ(host(d, a)[0], uint8_t(a >> 12)) << std::hex << a;
        }
    }
    EXPECT_EQ(host(d, 0x7ffff), middle + 0x1ffff);
    EXPECT_EQ(host(d, 0x40000), middle - 0x20000);
    uint64_t low, high;
    memGetMappedPageBounds(d, 0x50000, &low, &high);
    EXPECT_EQ(low, 0x40000u);
    EXPECT_EQ(high, 0x7ffffu);
    EXPECT_EQ(fakes.root.allocated, 0x40000);
    EXPECT_CONSISTENT(d);
}

// A page that grows past the granules it was made in moves to a larger block with its data; the
// accounted host memory follows the page, not the space set aside for it.
TEST_F(HostPages, PageOutgrowingItsReservationMovesWithItsData) {
    memDomain *d = newDomain();
    mapAtOnce(d, 0x3f000, 0x40fff);
    memset(host(d, 0x3f000), 0x5a, 0x2000);
    mapAtOnce(d, 0x41000, 0x7efff);
    uint8_t *before = host(d, 0x3f000);
    EXPECT_EQ(host(d, 0x41000), before + 0x2000);
    memset(host(d, 0x41000), 0xa5, 0x3e000);
    mapAtOnce(d, 0x7f000, 0x80fff);
    EXPECT_EQ(host(d, 0x7f000), host(d, 0x3f000) + 0x40000);
    for (uint64_t a = 0x3f000; a < 0x41000; a += 0x123) {
        ASSERT_EQ(host(d, a)[0], 0x5a) << std::hex << a;
    }
    for (uint64_t a = 0x41000; a < 0x7f000; a += 0x321) {
        ASSERT_EQ(host(d, a)[0], 0xa5) << std::hex << a;
    }
    EXPECT_EQ(fakes.root.allocated, 0x42000);
    uint64_t low, high;
    memGetMappedPageBounds(d, 0x3f000, &low, &high);
    EXPECT_EQ(low, 0x3f000u);
    EXPECT_EQ(high, 0x80fffu);
    EXPECT_CONSISTENT(d);
}

// With a pattern for uninitialised memory, only bytes no page held before take it, in phase with
// 32-bit words of the simulated address space, also where a page starts or ends off a word.
TEST_F(HostPages, GrowthFillsOnlyTheNewPartWithThePattern) {
    memStaticsInst.uninitPattern = 0xdeadbeef;
    memDomain *d = newDomain();
    ram(d, 0x1002, 0x1ffe);
    ram(d, 0x1fff, 0x3ffff);
    touch(d, 0x1002, 0x1002);
    EXPECT_EQ(host(d, 0x1003)[0], 0xde);
    EXPECT_EQ(host(d, 0x1004)[0], 0xef);
    memset(host(d, 0x1002), 0x11, 0xffd); // 0x1002..0x1ffe
    touch(d, 0x1fff, 0x1fff);             // one byte off a word, next to it
    touch(d, 0x2000, 0x2000);
    touch(d, 0x4000, 0x4000);             // a page of its own
    memset(host(d, 0x4000), 0x22, 0x1000);
    touch(d, 0x3000, 0x3000);             // joins the two
    memStaticsInst.uninitPattern = 0;
    for (uint64_t a = 0x1002; a <= 0x1ffe; a++) {
        ASSERT_EQ(host(d, a)[0], 0x11) << std::hex << a;
    }
    const uint8_t pattern[4] = {0xef, 0xbe, 0xad, 0xde};
    for (uint64_t a = 0x1fff; a < 0x4000; a++) {
        ASSERT_EQ(host(d, a)[0], pattern[a & 3]) << std::hex << a;
    }
    for (uint64_t a = 0x4000; a < 0x5000; a++) {
        ASSERT_EQ(host(d, a)[0], 0x22) << std::hex << a;
    }
    EXPECT_CONSISTENT(d);
}

// First touch of 64 MB, window by window, as a program writing fresh memory does: each granule's
// block is made once, so nothing is copied and the host pages are only committed.
TEST_F(HostPages, FirstTouchOfManyWindowsKeepsEveryBlock) {
    memDomain *d = newDomain();
    ram(d, 0x10000000, 0x13ffffff);
    uint8_t *granuleBase = nullptr;
    for (uint64_t a = 0x10000000; a < 0x14000000; a += 0x1000) {
        touch(d, a, a);
        uint8_t *p = host(d, a);
        ASSERT_NE(p, nullptr);
        if (!(a & MEM_256K_M1)) {
            granuleBase = p;
        }
        ASSERT_EQ(host(d, a & ~MEM_256K_M1), granuleBase) << std::hex << a;
        memcpy(p, &a, sizeof a);
    }
    for (uint64_t a = 0x10000000; a < 0x14000000; a += 0x1000) {
        uint64_t v;
        memcpy(&v, host(d, a), sizeof v);
        ASSERT_EQ(v, a);
    }
    EXPECT_EQ(fakes.root.allocated, 0x4000000);
    memDomainDelete(d);
    EXPECT_EQ(fakes.root.allocated, 0);
}

} // namespace
