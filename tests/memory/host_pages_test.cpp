// Host memory pages: growth by demand windows keeps the host block where it is, fresh parts take
// the uninitialised pattern, and a page that outgrows its reserved host space moves with its data.
#include <cstring>
#include <string>
#include <sys/resource.h>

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

// Pages meeting at 256 KB boundaries join where they are: the host unit they lie in was set
// aside when the first of them was made.
TEST_F(HostPages, PagesJoinAcross256KBoundariesInPlace) {
    memDomain *d = newDomain();
    mapAtOnce(d, 0x3f000, 0x40fff);
    memset(host(d, 0x3f000), 0x5a, 0x2000);
    uint8_t *first = host(d, 0x3f000);
    mapAtOnce(d, 0x7f000, 0x80fff); // a page of its own, in the same unit
    EXPECT_EQ(host(d, 0x7f000), first + 0x40000);
    mapAtOnce(d, 0x41000, 0x7efff); // joins the two
    EXPECT_EQ(host(d, 0x3f000), first);
    EXPECT_EQ(host(d, 0x80fff), first + 0x41fff);
    for (uint64_t a = 0x3f000; a < 0x41000; a += 0x123) {
        ASSERT_EQ(host(d, a)[0], 0x5a) << std::hex << a;
    }
    EXPECT_EQ(fakes.root.allocated, 0x42000);
    uint64_t low, high;
    memGetMappedPageBounds(d, 0x3f000, &low, &high);
    EXPECT_EQ(low, 0x3f000u);
    EXPECT_EQ(high, 0x80fffu);
    EXPECT_EQ(d->reserves->next, nullptr);
    EXPECT_CONSISTENT(d);
}

// A range mapped at once across a unit boundary takes space for both units; a page of the upper
// unit that it joins moves into that space with its data, and the space it left goes.
TEST_F(HostPages, APageJoinedAcrossAUnitMovesWithItsData) {
    constexpr uint64_t U = MEM_HOST_UNIT;
    memDomain *d = newDomain();
    mapAtOnce(d, U + 0x1000, U + 0x1fff);
    memset(host(d, U + 0x1000), 0xa5, 0x1000);
    memReserve *old = d->reserves;
    mapAtOnce(d, U - 0x1000, U + 0xfff);
    uint64_t low, high;
    memGetMappedPageBounds(d, U + 0x1000, &low, &high);
    EXPECT_EQ(low, U - 0x1000);
    EXPECT_EQ(high, U + 0x1fff);
    EXPECT_EQ(host(d, U + 0x1000), host(d, U - 0x1000) + 0x2000);
    for (uint64_t a = U + 0x1000; a < U + 0x2000; a += 0x111) {
        ASSERT_EQ(host(d, a)[0], 0xa5) << std::hex << a;
    }
    ASSERT_NE(d->reserves, nullptr);
    EXPECT_NE(d->reserves, old);
    EXPECT_EQ(d->reserves->next, nullptr);
    EXPECT_EQ(fakes.root.allocated, 0x3000);
    EXPECT_CONSISTENT(d);
}

// A page that goes while others keep its unit's host space leaves fresh memory behind: mapped
// again, its range reads zero, and the bytes its neighbour holds in the same host page stay.
TEST_F(HostPages, AReleasedPageLeavesFreshMemoryInASharedUnit) {
    memDomain *d = newDomain();
    memRegion *gone = mapAtOnce(d, 0x10010, 0x1ff0f);
    mapAtOnce(d, 0x1ff80, 0x1ffff);
    memset(host(d, 0x10010), 0x77, 0xff00);
    memset(host(d, 0x1ff80), 0x66, 0x80);
    uint8_t *before = host(d, 0x10010);
    setRegionFlagsInt(gone, regionFlags(gone) & ~MR_MAPPED);
    EXPECT_EQ(host(d, 0x10010), nullptr);
    memRegion *back = memFindInRegion(d, 0x10010);
    setRegionFlagsInt(back, regionFlags(back) | MR_MAPPED);
    ASSERT_EQ(host(d, 0x10010), before);
    for (uint64_t a = 0x10010; a <= 0x1ff0f; a++) {
        ASSERT_EQ(host(d, a)[0], 0) << std::hex << a;
    }
    for (uint64_t a = 0x1ff80; a <= 0x1ffff; a++) {
        ASSERT_EQ(host(d, a)[0], 0x66) << std::hex << a;
    }
    EXPECT_CONSISTENT(d);
}

// A region joined across a 256 KB boundary is split again by later mappings over part of it
// (privileges, a write callback, a device) with every byte outside the part where it was; the
// callback's removal joins it again.
TEST_F(HostPages, AJoinedRegionSplitsAndJoinsAgainUnderLaterMappings) {
    memDeviceWriteFn deviceWrite = [](vmiProcessorP, uint64_t, uint32_t, const void *, void *,
                                      uint64_t, uint32_t) {};
    memUserCBFn watch = [](vmiProcessorP, uint64_t, uint32_t, void *, void *, uint64_t) {};
    enum { PRIVILEGES, CALLBACK, DEVICE };
    for (int change : {PRIVILEGES, CALLBACK, DEVICE}) {
        SCOPED_TRACE(change);
        memDomain *d = newDomain();
        ram(d, 0, 0xfffff);
        for (uint64_t a = 0x30000; a < 0x50000; a += 0x1000) {
            touch(d, a, a);
        }
        memRegion *joined = memFindInRegion(d, 0x30000);
        ASSERT_EQ(joined->low, 0x30000u);
        ASSERT_EQ(joined->high, 0x4ffffu);
        uint8_t *base = host(d, 0x30000);
        for (uint64_t a = 0x30000; a < 0x50000; a++) {
            base[a - 0x30000] = uint8_t(a * 13 + (a >> 8));
        }
        const uint64_t partLow = 0x3f800, partHigh = 0x407ff;
        switch (change) {
        case PRIVILEGES:
            memProtectMemory(d, partLow, partHigh, MEM_PRIV_R, MEM_PROTECT_SET, "p");
            break;
        case CALLBACK:
            ASSERT_TRUE(memAddWriteCallback(d, partLow, partHigh, 0, watch, nullptr, nullptr, "w"));
            break;
        case DEVICE:
            ASSERT_TRUE(memCreateDevice(partLow, partHigh, MEM_PRIV_RW, d, nullptr, deviceWrite,
                                        nullptr, false, false, "dev"));
            break;
        }
        memRegion *below = memFindInRegion(d, partLow - 1);
        memRegion *part = memFindInRegion(d, partLow);
        memRegion *above = memFindInRegion(d, partHigh + 1);
        ASSERT_NE(below, part);
        ASSERT_NE(part, above);
        EXPECT_EQ(part->high, partHigh);
        touch(d, 0x30000, 0x4ffff);
        for (uint64_t a = 0x30000; a < 0x50000; a++) {
            if (a < partLow || a > partHigh || change != DEVICE) {
                ASSERT_EQ(host(d, a), base + (a - 0x30000)) << std::hex << a;
                ASSERT_EQ(*host(d, a), uint8_t(a * 13 + (a >> 8))) << std::hex << a;
            }
        }
        EXPECT_CONSISTENT(d);
        if (change != CALLBACK) {
            continue;
        }
        ASSERT_TRUE(memRemoveWriteCallback(d, partLow, partHigh, 0, watch, nullptr, nullptr, "w"));
        memRegion *again = memFindInRegion(d, 0x30000);
        EXPECT_EQ(again->low, 0x30000u);
        EXPECT_EQ(again->high, 0x4ffffu);
        EXPECT_EQ(host(d, 0x4ffff), base + 0x1ffff);
        EXPECT_CONSISTENT(d);
    }
}

// The flags the host keeps for the mapping holding an address ("VmFlags" of /proc/self/smaps).
std::string hostMappingFlags(const void *address) {
    FILE *smaps = fopen("/proc/self/smaps", "r");
    if (!smaps) {
        return "";
    }
    char line[512];
    bool inside = false;
    std::string flags;
    while (fgets(line, sizeof line, smaps)) {
        unsigned long low, high;
        if (sscanf(line, "%lx-%lx ", &low, &high) == 2 && strchr(line, '-') < strchr(line, ' ')) {
            inside = uintptr_t(address) >= low && uintptr_t(address) < high;
        } else if (inside && strncmp(line, "VmFlags:", 8) == 0) {
            flags = line + 8;
            break;
        }
    }
    fclose(smaps);
    return flags;
}

// The host space set aside for simulated memory is advised for huge pages, unless that is
// switched off.
TEST_F(HostPages, SimulatedMemoryIsAdvisedForHugePages) {
    memStaticsInst.noHugePages = false;
    memDomain *d = newDomain();
    ram(d, 0, 0xfffff);
    touch(d, 0x1000, 0x1000);
    std::string flags = hostMappingFlags(host(d, 0x1000));
    ASSERT_NE(flags, "") << "no /proc/self/smaps";
    EXPECT_NE(flags.find(" hg"), std::string::npos) << flags;

    memStaticsInst.noHugePages = true;
    memDomain *plain = newDomain("plain");
    ram(plain, 0, 0xfffff);
    touch(plain, 0x1000, 0x1000);
    memStaticsInst.noHugePages = false;
    flags = hostMappingFlags(host(plain, 0x1000));
    EXPECT_EQ(flags.find(" hg"), std::string::npos) << flags;
}

// Memory above the host's first 2 GB sits at the host addresses equal to its simulated ones where
// that space is free, so that the domain's host offsets are all 0; memory the host cannot place so
// (below 2 GB, a second domain over the same addresses, the switch set) goes elsewhere, and a
// domain with any of it no longer counts as at host addresses. Each domain keeps its own data.
TEST_F(HostPages, MemoryAtItsOwnHostAddressesWhereTheHostHasRoom) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "sanitizers map their own shadow over these host addresses";
#endif
    memStaticsInst.noHostAddresses = false;
    const uint64_t low = 0x80000000, high = 0x8fffffff;
    memDomain *d = newDomain();
    EXPECT_FALSE(memDomainAtHostAddresses(d)); // no memory yet
    ram(d, low, high);
    touch(d, low + 0x1000, low + 0x1000);
    if (host(d, low + 0x1000) != reinterpret_cast<uint8_t *>(low + 0x1000)) {
        GTEST_SKIP() << "the host holds " << std::hex << low << " already";
    }
    EXPECT_TRUE(memDomainAtHostAddresses(d));
    memRegion *r = memFindInRegion(d, low + 0x1000);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->delta, 0);
    // Another unit of the same domain, further up.
    ram(d, 0xc0000000, 0xc0ffffff);
    touch(d, 0xc0000000, 0xc0000000);
    EXPECT_EQ(host(d, 0xc0000000), reinterpret_cast<uint8_t *>(0xc0000000));
    EXPECT_TRUE(memDomainAtHostAddresses(d));
    memcpy(host(d, low + 0x1000), "mine", 5);

    // The same addresses in a second domain: placed elsewhere, with data of its own.
    memDomain *other = newDomain("other");
    ram(other, low, high);
    touch(other, low + 0x1000, low + 0x1000);
    ASSERT_NE(host(other, low + 0x1000), nullptr);
    EXPECT_NE(host(other, low + 0x1000), reinterpret_cast<uint8_t *>(low + 0x1000));
    EXPECT_FALSE(memDomainAtHostAddresses(other));
    memcpy(host(other, low + 0x1000), "theirs", 7);
    EXPECT_STREQ(reinterpret_cast<char *>(low + 0x1000), "mine");

    // Memory below 2 GB joins the first domain away from its own addresses: the domain no longer
    // counts, and does again once that memory is gone.
    ram(d, 0x10000, 0x1ffff);
    touch(d, 0x10000, 0x10000);
    EXPECT_NE(host(d, 0x10000), reinterpret_cast<uint8_t *>(0x10000));
    EXPECT_FALSE(memDomainAtHostAddresses(d));
    memRegion *below = memFindInRegion(d, 0x10000);
    ASSERT_TRUE(below && isMapped(below));
    setRegionFlagsInt(below, regionFlags(below) & ~MR_MAPPED);
    EXPECT_TRUE(memDomainAtHostAddresses(d));
    EXPECT_STREQ(reinterpret_cast<char *>(host(d, low + 0x1000)), "mine");
    EXPECT_CONSISTENT(d);
    EXPECT_CONSISTENT(other);

    // With the switch set, a unit goes wherever the host puts it.
    memStaticsInst.noHostAddresses = true;
    memDomain *offset = newDomain("offset");
    ram(offset, 0x100000000ull - 0x40000000, 0x100000000ull - 0x30000000);
    memDomainDelete(d);
    touch(offset, 0xc0000000, 0xc0000000);
    EXPECT_NE(host(offset, 0xc0000000), reinterpret_cast<uint8_t *>(0xc0000000));
    EXPECT_FALSE(memDomainAtHostAddresses(offset));
    memStaticsInst.noHostAddresses = false;
}

// A host that refuses a whole unit of address space gets only the 256 KB granules a page
// touches: pages still join across granules, by moving into new space with their data.
TEST_F(HostPages, WithoutRoomForAUnitPagesTakeGranulesAndMoveToJoin) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "sanitizers map their own shadow under the address space limit";
#endif
    auto child = [] {
        long pages = 0;
        FILE *statm = fopen("/proc/self/statm", "r");
        if (!statm || fscanf(statm, "%ld", &pages) != 1) {
            exit(2);
        }
        fclose(statm);
        rlimit limit{};
        limit.rlim_cur = limit.rlim_max = rlim_t(pages) * rlim_t(getpagesize()) + (64u << 20);
        if (setrlimit(RLIMIT_AS, &limit)) {
            exit(2);
        }
        memDomain *d = newDomain();
        mapAtOnce(d, 0x3f000, 0x3ffff);
        memset(host(d, 0x3f000), 0x5a, 0x1000);
        if (d->reserves->bytes != MEM_256K) {
            exit(3);
        }
        mapAtOnce(d, 0x40000, 0x40fff);
        uint64_t low, high;
        memGetMappedPageBounds(d, 0x3f000, &low, &high);
        if (low != 0x3f000 || high != 0x40fff || host(d, 0x40000) != host(d, 0x3f000) + 0x1000) {
            exit(4);
        }
        for (uint64_t a = 0x3f000; a < 0x40000; a++) {
            if (host(d, a)[0] != 0x5a || host(d, a + 0x1000)[0] != 0) {
                exit(5);
            }
        }
        if (!memCheckDomain(d).empty() || d->reserves->next) {
            exit(6);
        }
        exit(0);
    };
    EXPECT_EXIT(child(), ::testing::ExitedWithCode(0), "");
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
    touch(d, 0x4000, 0x4000); // a page of its own
    memset(host(d, 0x4000), 0x22, 0x1000);
    touch(d, 0x3000, 0x3000); // joins the two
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

// First touch of 64 MB, window by window, as a program writing fresh memory does: the windows
// join into one region on one page, in the host space set aside once, so nothing is copied and
// the host pages are only committed.
TEST_F(HostPages, FirstTouchOfManyWindowsKeepsEveryBlock) {
    memDomain *d = newDomain();
    ram(d, 0x10000000, 0x13ffffff);
    uint8_t *base = nullptr;
    for (uint64_t a = 0x10000000; a < 0x14000000; a += 0x1000) {
        touch(d, a, a);
        uint8_t *p = host(d, a);
        ASSERT_NE(p, nullptr);
        if (!base) {
            base = p;
        }
        ASSERT_EQ(p, base + (a - 0x10000000)) << std::hex << a;
        memcpy(p, &a, sizeof a);
    }
    for (uint64_t a = 0x10000000; a < 0x14000000; a += 0x1000) {
        uint64_t v;
        memcpy(&v, host(d, a), sizeof v);
        ASSERT_EQ(v, a);
    }
    memRegion *r = memFindInRegion(d, 0x12345678);
    EXPECT_EQ(r->low, 0x10000000u);
    EXPECT_EQ(r->high, 0x13ffffffu);
    EXPECT_EQ(fakes.root.allocated, 0x4000000);
    EXPECT_CONSISTENT(d);
    memDomainDelete(d);
    EXPECT_EQ(fakes.root.allocated, 0);
}

} // namespace
