// Aliases between domains: bridges, slave privileges, aligned splits, native memory.

#include <cstring>

#include "mem_test.h"

namespace {

using Aliases = MemTest;

// Packs both ends of a region into one value, low in the upper 32 bits and high in the lower, so a
// single comparison checks the two together. It is exact only while both addresses fit in 32 bits.
// A null region gives all ones, so a failed lookup shows up as a mismatch instead of a null
// dereference.
uint64_t bounds(memRegion *r) { return r ? (r->low << 32) | r->high : ~uint64_t(0); }

TEST_F(Aliases, BridgedRangeSharesTheMastersMemory) {
    memDomain *bus = newDomain("bus");
    memDomain *cpu = newDomain("cpu");
    ram(bus, 0, 0xffff);
    ASSERT_TRUE(memDefineBridge(bus, cpu, 0x0, 0xffff, 0x80000000, nullptr, false, MEM_PRIV_RWX, 0,
                                0, "bridge"));
    memRegion *slave = memFindInRegion(cpu, 0x80000000);
    ASSERT_NE(slave, nullptr);
    EXPECT_TRUE(isSlave(slave));
    // Adding the base to both halves moves the master's packed bounds to the alias: low 0x0
    // becomes 0x80000000 and high 0xffff becomes 0x8000ffff. Neither sum carries out of its half.
    EXPECT_EQ(bounds(slave), bounds(memFindInRegion(bus, 0)) + (0x80000000ull << 32) + 0x80000000ull);
    EXPECT_TRUE(memIsAlias(cpu, 0x80000010));
    EXPECT_FALSE(memIsAlias(bus, 0x10));
    // An access through the alias maps the master's window.
    EXPECT_EQ(touch(cpu, 0x80001234, 0x80001237, MEM_PRIV_W), 2u);
    // One four-byte access at offset 0x1234 cuts the 64 KB range in both domains, leaving the
    // window 0x1000:0x1fff around it in the master and the same window, moved by 0x80000000, in
    // the alias.
    EXPECT_EQ(bounds(memFindInRegion(bus, 0x1234)), (0x1000ull << 32) | 0x1fff);
    EXPECT_EQ(bounds(memFindInRegion(cpu, 0x80001234)), (0x80001000ull << 32) | 0x80001fff);
    uint32_t value = 0xcafef00d;
    memcpy(memGetNativeAddress(cpu, 0x80001234), &value, 4);
    EXPECT_EQ(memcmp(memGetNativeAddress(bus, 0x1234), &value, 4), 0);
    // Data written through the master before the alias mapped it is seen through the alias.
    touch(bus, 0x5000, 0x5000);
    memset(memGetNativeAddress(bus, 0x5000), 0x77, 16);
    // Offset 8 lies inside the 16 bytes filled at 0x5000, and cpu itself has not touched this
    // window before.
    EXPECT_EQ(*static_cast<uint8_t *>(memGetNativeAddress(cpu, 0x80005008)), 0x77);
    EXPECT_CONSISTENT(bus);
    EXPECT_CONSISTENT(cpu);
    uint64_t address = 0x80005008;
    // The target domain comes first and the address is rewritten in place: 0x80005008 less the
    // base gives 0x5008. The second call starts from that result and must lead back to the first
    // address.
    EXPECT_TRUE(memMapToDomain(bus, cpu, &address));
    EXPECT_EQ(address, 0x5008u);
    EXPECT_TRUE(memMapToDomain(cpu, bus, &address));
    EXPECT_EQ(address, 0x80005008u);
}

// Each bus address has two images in cpu, for example 0x1000 at 0x1000 and at 0x90001000. The
// image numerically nearest to the address passed in is the one expected.
TEST_F(Aliases, MapToDomainChoosesTheClosestAlias) {
    memDomain *bus = newDomain("bus");
    memDomain *cpu = newDomain("cpu");
    ram(bus, 0, 0xffff);
    memDefineBridge(bus, cpu, 0x0, 0xffff, 0x0, nullptr, false, 7, 0, 0, "low");
    memDefineBridge(bus, cpu, 0x0, 0xffff, 0x90000000, nullptr, false, 7, 0, 0, "high");
    for (auto [from, to] : {std::pair<uint64_t, uint64_t>{0x1000, 0x1000}, {0x8000, 0x8000}}) {
        uint64_t address = from;
        EXPECT_TRUE(memMapToDomain(cpu, bus, &address));
        EXPECT_EQ(address, to);
    }
    memDomain *other = newDomain("other");
    uint64_t address = 0x1000;
    // No bridge links the two domains, so the mapping fails, whereas mapping a domain to itself
    // succeeds without one.
    EXPECT_FALSE(memMapToDomain(other, bus, &address));
    EXPECT_TRUE(memMapToDomain(bus, bus, &address));
}

TEST_F(Aliases, SlavePrivilegesAreBoundedByTheParentChain) {
    memDomain *bus = newDomain("bus");
    memDomain *mid = newDomain("mid");
    memDomain *top = newDomain("top");
    ram(bus, 0, 0xfff);
    memProtectMemory(bus, 0, 0xfff, MEM_PRIV_RW | MEM_PRIV_ALIGN_R, MEM_PROTECT_SET, "p"); // 0xb
    memDefineBridge(bus, mid, 0, 0xfff, 0x1000, nullptr, false, MEM_PRIV_RWX, 0, 0, "b1");
    memDefineBridge(mid, top, 0x1000, 0x1fff, 0x2000, nullptr, false, MEM_PRIV_RX | MEM_PRIV_ALIGN_W,
                    0, 0, "b2");
    // Access rights are intersected down the chain while alignment flags add up. For mid, RWX with
    // RW leaves RW, plus the master's ALIGN_R: 0x3 + 0x8 = 0xb. For top, RX with RW leaves R, plus
    // ALIGN_R from the master and its own ALIGN_W: 0x1 + 0x8 + 0x10 = 0x19.
    EXPECT_EQ(memGetDomainPrivileges(mid, 0x1000), 0xbu);
    EXPECT_EQ(memGetDomainPrivileges(top, 0x2000), 0x19u);
    // Raising the master's rights raises the aliases' within their own raw rights.
    memProtectMemory(bus, 0, 0xfff, MEM_PRIV_RWX, MEM_PROTECT_SET, "p");
    EXPECT_EQ(memGetDomainPrivileges(mid, 0x1000), MEM_PRIV_RWX);
    EXPECT_EQ(memGetDomainPrivileges(top, 0x2000), MEM_PRIV_RX | MEM_PRIV_ALIGN_W);
    // Protecting an alias changes only the alias.
    memProtectMemory(top, 0x2000, 0x27ff, MEM_PRIV_R, MEM_PROTECT_SET, "p");
    // Only the first half of top was protected, so its region splits at 0x2800 and the upper half
    // keeps the rights the bridge gave it.
    EXPECT_EQ(memGetDomainPrivileges(top, 0x2000), MEM_PRIV_R);
    EXPECT_EQ(memGetDomainPrivileges(top, 0x2800), MEM_PRIV_RX | MEM_PRIV_ALIGN_W);
    EXPECT_EQ(memGetDomainPrivileges(mid, 0x1000), MEM_PRIV_RWX);
    for (memDomain *d : {bus, mid, top}) {
        EXPECT_CONSISTENT(d);
    }
}

TEST_F(Aliases, SplittingAMasterSplitsEveryAliasAlike) {
    memDomain *bus = newDomain("bus");
    memDomain *a = newDomain("a");
    memDomain *b = newDomain("b");
    ram(bus, 0, 0xffff);
    memDefineBridge(bus, a, 0, 0xffff, 0x10000, nullptr, false, 7, 0, 0, "a");
    memDefineBridge(bus, b, 0, 0xffff, 0x40000, nullptr, false, 7, 0, 0, "b");
    // These lookups must come before the protection: an unresolved alias stays one record when its
    // master splits, and slaveA is compared with the surviving record later.
    memRegion *master = memFindInRegion(bus, 0);
    memRegion *slaveA = memFindInRegion(a, 0x10000); // both aliases resolved by the lookups
    memFindInRegion(b, 0x40000);
    memProtectMemory(bus, 0x2000, 0x2fff, MEM_PRIV_R, MEM_PROTECT_SET, "p");
    // The same offset is checked from each base, so bus 0x2000 corresponds to 0x12000 in a and
    // 0x42000 in b. The three regions are the part below the protected page, the page itself and
    // the part above it.
    for (auto [d, base] : {std::pair<memDomain *, uint64_t>{bus, 0}, {a, 0x10000}, {b, 0x40000}}) {
        EXPECT_EQ(regionCount(d), 3u) << memGetDomainName(d);
        EXPECT_EQ(bounds(memFindInRegion(d, base + 0x2000)), ((base + 0x2000) << 32) | (base + 0x2fff));
        EXPECT_EQ(memGetDomainPrivileges(d, base + 0x2000), MEM_PRIV_R);
        EXPECT_EQ(memGetDomainPrivileges(d, base + 0x3000), MEM_PRIV_RWX);
        EXPECT_CONSISTENT(d);
    }
    EXPECT_EQ(memFindInRegion(bus, 0), master); // the smaller remainder keeps the record
    EXPECT_EQ(memFindInRegion(a, 0x10000), slaveA);
    // Protecting back merges all three domains again.
    memProtectMemory(bus, 0x2000, 0x2fff, MEM_PRIV_RWX, MEM_PROTECT_SET, "p");
    // The merge is requested on bus alone, yet both aliases must shrink to one region with it,
    // since master and resolved aliases keep matching boundaries.
    mergeCompatibleRegions(bus, 0, 0xffff);
    for (memDomain *d : {bus, a, b}) {
        EXPECT_EQ(regionCount(d), 1u) << memGetDomainName(d);
        EXPECT_CONSISTENT(d);
    }
}

TEST_F(Aliases, DefiningOverAnAliasChangesTheMaster) {
    memDomain *bus = newDomain("bus");
    memDomain *cpu = newDomain("cpu");
    memDefineMemory(MEM_ROM, 0, 0xfff, 7, bus, "rom");
    memDefineBridge(bus, cpu, 0, 0xfff, 0, nullptr, false, 7, 0, 0, "b");
    // The bridge grants all rights, but ROM defined with 7 still offers no write, and that limit
    // shows through the alias.
    EXPECT_EQ(memGetDomainPrivileges(cpu, 0), MEM_PRIV_RX);
    memDefineMemory(MEM_RAM, 0, 0xfff, 7, cpu, "ram");
    EXPECT_EQ(regionType(memFindInRegion(bus, 0)), MEM_RAM);
    EXPECT_EQ(memGetDomainPrivileges(cpu, 0), MEM_PRIV_RWX);
    EXPECT_CONSISTENT(bus);
    EXPECT_CONSISTENT(cpu);
}

// Bus has no region at 0x1000:0x1fff when the bridge is made. The trap is created in the master
// domain, and cpu then aliases three pieces: RAM, trap, RAM.
TEST_F(Aliases, BridgingAGapFillsItWithTrap) {
    memDomain *bus = newDomain("bus");
    memDomain *cpu = newDomain("cpu");
    ram(bus, 0, 0xfff);
    ram(bus, 0x2000, 0x2fff);
    memDefineBridge(bus, cpu, 0, 0x2fff, 0x10000, nullptr, false, 7, 0, 0, "b");
    EXPECT_TRUE(isTrap(memFindInRegion(bus, 0x1000)));
    EXPECT_EQ(memGetDomainPrivileges(cpu, 0x11000) & MEM_PRIV_RWX, 0u);
    EXPECT_EQ(memGetDomainPrivileges(cpu, 0x12000), MEM_PRIV_RWX);
    EXPECT_EQ(regionCount(cpu), 3u);
    EXPECT_CONSISTENT(cpu);
}

TEST_F(Aliases, RedefiningTheSameBridgeKeepsItsRegions) {
    memDomain *bus = newDomain("bus");
    memDomain *cpu = newDomain("cpu");
    ram(bus, 0, 0xffff);
    memDefineBridge(bus, cpu, 0, 0xffff, 0, nullptr, false, 7, 0, 0, "b");
    memRegion *before = memFindInRegion(cpu, 0);
    memDefineBridge(bus, cpu, 0, 0xffff, 0, nullptr, false, 7, 0, 0, "b");
    // Comparing pointers shows that an identical bridge keeps the very same record, not merely an
    // equal one. The third bridge differs in its privileges, and those do take effect.
    EXPECT_EQ(memFindInRegion(cpu, 0), before);
    memDefineBridge(bus, cpu, 0, 0xffff, 0, nullptr, false, MEM_PRIV_R, 0, 0, "b");
    EXPECT_EQ(memGetDomainPrivileges(cpu, 0x100), MEM_PRIV_R);
    EXPECT_CONSISTENT(cpu);
}

TEST_F(Aliases, UndefineRemovesTheAlias) {
    memDomain *bus = newDomain("bus");
    memDomain *cpu = newDomain("cpu");
    ram(bus, 0, 0xffff);
    memDefineBridge(bus, cpu, 0, 0xffff, 0x10000, nullptr, false, 7, 0, 0, "b");
    amDict *dict = fakeDictCreate(cpu);
    // The access maps the window 0x14000:0x14fff, so the block added next at 0x14100 is accounted
    // to the master's window holding 0x4100.
    touch(cpu, 0x14000, 0x14000);
    fakeDictAddBlock(dict, 0x14100, 0x1410f);
    EXPECT_TRUE(hasCode(memFindInRegion(bus, 0x4100)));
    EXPECT_EQ(blockNum(memFindInRegion(bus, 0x4100)), 1u);
    EXPECT_TRUE(memUndefineBridge(cpu, 0x14000, 0x14fff, false, 0, 0, "u"));
    EXPECT_TRUE(dict->blocks.empty()); // code of the alias is invalidated first
    // No other alias leads through this window, so undefining it leaves a hole rather than a trap.
    // The neighbours on both sides survive, and the master loses its code mark along with the
    // alias's block.
    EXPECT_EQ(memFindInRegion(cpu, 0x14000), nullptr);
    EXPECT_NE(memFindInRegion(cpu, 0x13fff), nullptr);
    EXPECT_NE(memFindInRegion(cpu, 0x15000), nullptr);
    EXPECT_FALSE(hasCode(memFindInRegion(bus, 0x4100)));
    EXPECT_CONSISTENT(bus);
    EXPECT_CONSISTENT(cpu);
    fakeDictDelete(dict);
}

// A 16-bit domain ends at 0xffff, while the alias would end at 0x100 + 0xffff = 0x100ff. The whole
// bridge is refused rather than clipped to what fits.
TEST_F(Aliases, OverflowingAliasIsRefused) {
    memDomain *bus = newDomain("bus");
    memDomain *small = newDomain("small", 16);
    ram(bus, 0, 0xffff);
    EXPECT_FALSE(memDefineBridge(bus, small, 0, 0xffff, 0x100, nullptr, false, 7, 0, 0, "b"));
    EXPECT_STREQ(iGetLastMessage(),
                 "Error (MEM_OFV) b : attempt to create alias with address range 0x100:0x100ff in "
                 "address space 'small' overflows the address space valid bounds 0x0:0xffff "
                 "(mapping is to address range 0x0:0xffff in address space 'bus')\n");
}

TEST_F(Aliases, NativeMemoryReachesTheHostBuffer) {
    memDomain *bus = newDomain("bus");
    static uint8_t buffer[0x2000];
    memset(buffer, 0x3c, sizeof buffer);
    ASSERT_TRUE(memMapNativeMemory(bus, 0x10000, 0x11fff, MEM_PRIV_RW, buffer, "native"));
    // The native domain is addressed by host pointers: bus aliases it, with 0x10000 standing for
    // the start of the buffer. Hence 0x10010 yields buffer + 0x10.
    memDomain *native = fakes.root.native;
    ASSERT_NE(native, nullptr);
    EXPECT_STREQ(memGetDomainName(native), "native");
    EXPECT_EQ(memGetNativeAddress(bus, 0x10010), buffer + 0x10);
    // The result is 2 here as for the four-byte access in the first test, so it is not a count of
    // the pages touched.
    EXPECT_EQ(touch(bus, 0x10000, 0x11fff, MEM_PRIV_W), 2u);
    EXPECT_EQ(memGetNativeAddress(bus, 0x11fff), buffer + 0x1fff);
    EXPECT_EQ(memGetDomainPrivileges(bus, 0x10000), MEM_PRIV_RW);
    // Outside the registered buffer the native domain traps.
    EXPECT_EQ(memGetDomainPrivileges(native, uint64_t(uintptr_t(buffer)) - 1) & MEM_PRIV_RWX, 0u);
    EXPECT_EQ(memGetNativeAddress(native, uint64_t(uintptr_t(buffer)) + sizeof buffer), nullptr);
    // The caller's buffer is the storage, so mapping and touching the range must not allocate any
    // memory.
    EXPECT_EQ(fakes.root.allocated, 0);
    memRegionDesc it = {};
    // The zeroed descriptor starts the walk, and the first step must cover the whole buffer as one
    // piece, even after both pages were accessed.
    ASSERT_TRUE(memGetNextRegionDesc(bus, &it, 0x10000, 0x11fff));
    EXPECT_EQ(it.host, buffer);
    EXPECT_EQ(it.end, 0x11fffu);
    EXPECT_CONSISTENT(bus);
    EXPECT_CONSISTENT(native);
}

TEST_F(Aliases, NativeDomainIsNamedAfterTheRoot) {
    // The name has to be set before the native device is created, as that call brings in the
    // native domain. With the root's name left alone, the previous test sees plain "native".
    fakes.root.name = "top";
    memDomain *bus = newDomain("bus");
    static uint8_t buffer[0x100];
    memCreateDeviceNative(0, 0xff, MEM_PRIV_RWX, bus, nullptr, nullptr, nullptr, buffer, false,
                          false, "dev");
    EXPECT_STREQ(memGetDomainName(fakes.root.native), "top/native");
    EXPECT_EQ(memGetNativeAddress(bus, 0x80), buffer + 0x80);
}

} // namespace
