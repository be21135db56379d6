// The alias graph re-formed by bridges and undefinitions: a bridge over a range that holds
// memory, a bridge that would close a cycle, undefining an alias that others alias, and
// aliases resolved lazily, when an access or a query first needs their master.
#include <cstring>

#include "mem_test.h"

namespace {

class AliasGraph : public MemTest {
  protected:
    static bool bridge(memDomain *master, memDomain *slave, uint64_t low, uint64_t high,
                       uint64_t slaveLow, const char *name = "b") {
        return memDefineBridge(master, slave, low, high, slaveLow, nullptr, false, MEM_PRIV_RWX, 0,
                               0, name);
    }
    static uint8_t *host(memDomain *d, uint64_t address) {
        touch(d, address, address);
        return static_cast<uint8_t *>(memGetNativeAddress(d, address));
    }
    static void consistent(std::initializer_list<memDomain *> domains) {
        for (memDomain *d : domains) {
            EXPECT_CONSISTENT(d);
        }
    }
    // The record at an address, as it is: no resolution.
    static memRegion *record(memDomain *d, uint64_t address) { return tableFindRegion(d, address); }
    static bool unresolved(memDomain *d, uint64_t address) {
        memRegion *r = record(d, address);
        return r && isSlave(r) && !getSlaveWords(r)->master;
    }
};

// Bridging a range onto another domain that already aliases it would make the two ranges
// aliases of each other: the bridge is ignored with a warning and the first alias stays.
TEST_F(AliasGraph, CyclicAliasIsIgnoredWithAWarning) {
    memDomain *bus = newDomain("bus");
    memDomain *cpu = newDomain("cpu");
    ram(bus, 0, 0xffff);
    ASSERT_TRUE(bridge(bus, cpu, 0x0, 0xffff, 0x10000));
    uint32_t warnings = iWarnings();
    EXPECT_TRUE(bridge(cpu, bus, 0x10000, 0x1ffff, 0x0, "back"));
    EXPECT_EQ(iWarnings(), warnings + 1);
    EXPECT_STREQ(iGetLastMessage(),
                 "Warning (MEM_CAI) Attempting to create a cyclic alias from 0x0:0xffff in bus to "
                 "0x10000:0x1ffff in cpu - ignored\n");
    EXPECT_TRUE(isMaster(memFindInRegion(bus, 0x100)));
    EXPECT_TRUE(memIsAlias(cpu, 0x10100));
    host(bus, 0x100)[0] = 0x42;
    EXPECT_EQ(host(cpu, 0x10100)[0], 0x42);
    // Only the cyclic part is ignored: the rest of a bridge still takes effect.
    memDomain *far = newDomain("far");
    ram(far, 0, 0xffff);
    ASSERT_TRUE(bridge(far, cpu, 0x0, 0xffff, 0x20000));
    warnings = iWarnings();
    EXPECT_TRUE(bridge(cpu, bus, 0x18000, 0x27fff, 0x8000, "half"));
    EXPECT_EQ(iWarnings(), warnings + 1); // one for the cyclic piece 0x8000:0xffff
    EXPECT_TRUE(isMaster(memFindInRegion(bus, 0x8000)));
    EXPECT_TRUE(memIsAlias(bus, 0x10000));
    host(far, 0x10)[0] = 0x17;
    EXPECT_EQ(host(bus, 0x10010)[0], 0x17);
    consistent({bus, cpu, far});
}

// A bridge onto a range that holds memory turns it into an alias: its own storage goes, what
// aliased it now reaches the bridge's master, and memory outside the range is untouched.
TEST_F(AliasGraph, BridgeOverExistingMemoryMakesItAnAlias) {
    memDomain *bus = newDomain("bus");
    memDomain *local = newDomain("local");
    memDomain *view = newDomain("view");
    ram(bus, 0, 0xffff);
    ram(local, 0, 0xffff);
    host(local, 0x4100)[0] = 0x11;
    host(local, 0x6100)[0] = 0x66;
    host(bus, 0x0100)[0] = 0x22;
    // A view of part of the local memory, with a region boundary inside the bridged range.
    ASSERT_TRUE(bridge(local, view, 0x5000, 0x6fff, 0x1000));
    memProtectMemory(local, 0x5800, 0x5fff, MEM_PRIV_RX, MEM_PROTECT_SET, "p");
    ASSERT_TRUE(bridge(bus, local, 0x0, 0x1fff, 0x4000));
    EXPECT_TRUE(memIsAlias(local, 0x4000));
    EXPECT_TRUE(memIsAlias(local, 0x5fff));
    EXPECT_FALSE(memIsAlias(local, 0x6000));
    EXPECT_EQ(host(local, 0x4100), host(bus, 0x0100));
    EXPECT_EQ(host(local, 0x4100)[0], 0x22);
    EXPECT_EQ(host(local, 0x6100)[0], 0x66);
    // The view follows: its first part now reaches the bus, the rest still the local memory.
    EXPECT_EQ(host(view, 0x1100), host(bus, 0x1100));
    EXPECT_EQ(host(view, 0x2100), host(local, 0x6100));
    // The bridge's own privileges and the protection left on the range both bound the view.
    EXPECT_EQ(memGetDomainPrivileges(view, 0x1000), MEM_PRIV_RWX);
    EXPECT_EQ(memGetDomainPrivileges(local, 0x5800), MEM_PRIV_RWX);
    consistent({bus, local, view});
}

// Undefining an alias that another alias leads through leaves a TRAP master there, which the
// other alias now aliases; bridging the range again re-connects both to the memory.
TEST_F(AliasGraph, UndefiningAnAliasOthersDependOnLeavesATrapTheyAlias) {
    memDomain *bus = newDomain("bus");
    memDomain *mid = newDomain("mid");
    memDomain *top = newDomain("top");
    memDomain *side = newDomain("side");
    ram(bus, 0, 0xffff);
    ASSERT_TRUE(bridge(bus, mid, 0x0, 0xffff, 0x0));
    ASSERT_TRUE(bridge(mid, top, 0x0, 0x3fff, 0x8000));
    ASSERT_TRUE(bridge(bus, side, 0x0, 0xffff, 0x0));
    host(bus, 0x100)[0] = 0x5a;
    EXPECT_EQ(host(top, 0x8100)[0], 0x5a);

    EXPECT_TRUE(memUndefineBridge(mid, 0x0, 0x3fff, false, 0, 0, "u"));
    memRegion *trap = memFindInRegion(mid, 0x0);
    ASSERT_NE(trap, nullptr);
    EXPECT_TRUE(isMaster(trap));
    EXPECT_EQ(regionType(trap), MEM_TRAP);
    EXPECT_EQ(memGetDomainPrivileges(mid, 0x100), 0u);
    EXPECT_TRUE(memIsAlias(top, 0x8100));
    EXPECT_EQ(memGetDomainPrivileges(top, 0x8100), 0u);
    EXPECT_EQ(touch(top, 0x8100, 0x8100, MEM_PRIV_R), 0u);
    // The rest of the family is untouched.
    EXPECT_TRUE(memIsAlias(mid, 0x4000));
    EXPECT_EQ(host(side, 0x100)[0], 0x5a);
    consistent({bus, mid, top, side});

    ASSERT_TRUE(bridge(bus, mid, 0x0, 0x3fff, 0x0, "again"));
    EXPECT_EQ(memGetDomainPrivileges(top, 0x8100), MEM_PRIV_RWX);
    EXPECT_EQ(host(top, 0x8100), host(bus, 0x100));
    consistent({bus, mid, top, side});
}

// An alias that carries callbacks and is aliased itself keeps both when undefined.
TEST_F(AliasGraph, UndefinedParentWithCallbacksKeepsThem) {
    memDomain *bus = newDomain("bus");
    memDomain *mid = newDomain("mid");
    memDomain *top = newDomain("top");
    ram(bus, 0, 0xffff);
    ASSERT_TRUE(bridge(bus, mid, 0x0, 0xffff, 0x0));
    ASSERT_TRUE(bridge(mid, top, 0x0, 0xffff, 0x0));
    memUserCBFn cb = [](vmiProcessorP, uint64_t, uint32_t, void *, void *, uint64_t) {};
    ASSERT_TRUE(memAddWriteCallback(mid, 0x0, 0xfff, 0, cb, nullptr, nullptr, "w"));
    EXPECT_TRUE(memUndefineBridge(mid, 0x0, 0xfff, false, 0, 0, "u"));
    memRegion *trap = memFindInRegion(mid, 0x0);
    ASSERT_NE(trap, nullptr);
    EXPECT_EQ(regionType(trap), MEM_TRAP);
    EXPECT_TRUE(trap->attrs & MR_WRITE_CB);
    EXPECT_TRUE(memIsAlias(top, 0x10));
    EXPECT_TRUE(isMaster(memFindInRegion(bus, 0x10)));
    EXPECT_FALSE(memFindInRegion(bus, 0x10)->attrs & MR_WRITE_CB);
    consistent({bus, mid, top});
}

// An alias of memory not yet touched stays one unresolved record, even as its master splits;
// the first query or access that needs the master resolves it, piece by piece of the master.
TEST_F(AliasGraph, LazyAliasIsResolvedWhenFirstNeeded) {
    memDomain *bus = newDomain("bus");
    memDomain *cpu = newDomain("cpu");
    ram(bus, 0, 0xffff);
    ASSERT_TRUE(bridge(bus, cpu, 0x0, 0xffff, 0x80000));
    ASSERT_TRUE(unresolved(cpu, 0x80000));
    EXPECT_EQ(record(cpu, 0x80000)->high, 0x8ffffu);
    memProtectMemory(bus, 0x4000, 0x4fff, MEM_PRIV_R, MEM_PROTECT_SET, "p");
    EXPECT_EQ(regionCount(bus), 3u);
    EXPECT_EQ(regionCount(cpu), 1u);
    EXPECT_TRUE(unresolved(cpu, 0x84000));
    consistent({bus, cpu});

    // A privilege query sees the master's rights: the alias is resolved, aligned with it.
    EXPECT_EQ(memGetDomainPrivileges(cpu, 0x84000), MEM_PRIV_R);
    EXPECT_EQ(memGetDomainPrivileges(cpu, 0x85000), MEM_PRIV_RWX);
    EXPECT_FALSE(unresolved(cpu, 0x84000));
    EXPECT_EQ(regionCount(cpu), 3u);
    consistent({bus, cpu});

    // An access through the alias maps the master, and both see the same bytes.
    host(bus, 0x4010)[0] = 0x3c;
    EXPECT_EQ(host(cpu, 0x84010)[0], 0x3c);
    uint8_t byte = 0;
    EXPECT_EQ(memReadNByteDomain(cpu, 0x84010, &byte, 1, nullptr, 0x84010, MEM_AA_ARTEFACT),
              MEM_NBYTE_ALL);
    EXPECT_EQ(byte, 0x3c);
    consistent({bus, cpu});
}

// A lazy alias of an alias reaches the first master with the sum of both offsets. (A bridge
// resolves the aliases of its own master range: each piece must know its master.)
TEST_F(AliasGraph, LazyAliasOfAnAliasReachesTheFirstMaster) {
    memDomain *bus = newDomain("bus");
    memDomain *mid = newDomain("mid");
    memDomain *top = newDomain("top");
    ram(bus, 0, 0xffff);
    ASSERT_TRUE(bridge(bus, mid, 0x0, 0xffff, 0x10000));
    ASSERT_TRUE(bridge(mid, top, 0x10000, 0x1ffff, 0x30000));
    EXPECT_TRUE(unresolved(top, 0x30000));
    consistent({bus, mid, top});
    host(bus, 0x1234)[0] = 0x99;
    EXPECT_EQ(host(top, 0x31234), host(bus, 0x1234));
    EXPECT_FALSE(unresolved(top, 0x31234));
    EXPECT_EQ(getSlaveWords(record(top, 0x31234))->master, record(bus, 0x1234));
    uint64_t address = 0x31234;
    EXPECT_TRUE(memMapToDomain(bus, top, &address));
    EXPECT_EQ(address, 0x1234u);
    consistent({bus, mid, top});
}

// Which aliases are resolved when they are linked: those of mapped memory, VM pages, and all
// of them with CORVANE_NO_OPT_VM bit 1. A device is resolved by the first lookup.
TEST_F(AliasGraph, AliasesResolvedWhenLinked) {
    memDomain *bus = newDomain("bus");
    memDomain *cpu = newDomain("cpu");
    ram(bus, 0, 0xffff);
    touch(bus, 0x0, 0xfff);
    ASSERT_TRUE(bridge(bus, cpu, 0x0, 0xffff, 0x0));
    EXPECT_FALSE(unresolved(cpu, 0x0));   // the mapped window
    EXPECT_TRUE(unresolved(cpu, 0x1000)); // the rest, on demand
    consistent({bus, cpu});

    memDomain *eager = newDomain("eager");
    memStaticsInst.vmOpt |= MEM_NO_OPT_VM_RESOLVE;
    ASSERT_TRUE(bridge(bus, eager, 0x0, 0xffff, 0x0));
    memStaticsInst.vmOpt &= ~MEM_NO_OPT_VM_RESOLVE;
    EXPECT_FALSE(unresolved(eager, 0x1000));
    consistent({bus, cpu, eager});

    memDomain *io = newDomain("io");
    memDomain *view = newDomain("view");
    memDeviceReadFn read = [](vmiProcessorP, uint64_t, uint32_t, void *value, void *, uint64_t,
                              bool, uint32_t) { memset(value, 0xab, 4); };
    ASSERT_TRUE(memCreateDevice(0x0, 0xff, MEM_PRIV_RW, io, read, nullptr, nullptr, false, false,
                                "dev"));
    ASSERT_TRUE(bridge(io, view, 0x0, 0xff, 0x100));
    EXPECT_TRUE(unresolved(view, 0x100));
    memRegion *first = nullptr;
    EXPECT_EQ(memGetRegionsForSimAddresses(0x100, 0x103, view, &first), 2u);
    EXPECT_FALSE(unresolved(view, 0x100));
    ASSERT_NE(first, nullptr);
    EXPECT_NE(first->device, nullptr);
    consistent({io, view});
}

// An unresolved alias others lead through, undefined: its dependants alias the TRAP left
// there, and reach the memory again when the range is bridged anew.
TEST_F(AliasGraph, UndefiningALazyAliasOthersDependOn) {
    memDomain *bus = newDomain("bus");
    memDomain *mid = newDomain("mid");
    memDomain *top = newDomain("top");
    ram(bus, 0, 0xffff);
    ASSERT_TRUE(bridge(bus, mid, 0x0, 0xffff, 0x0));
    ASSERT_TRUE(bridge(mid, top, 0x0, 0x3fff, 0x8000));
    ASSERT_TRUE(unresolved(top, 0x8000));
    EXPECT_TRUE(memUndefineBridge(mid, 0x0, 0x3fff, false, 0, 0, "u"));
    EXPECT_EQ(regionType(memFindInRegion(mid, 0x0)), MEM_TRAP);
    EXPECT_EQ(memGetDomainPrivileges(top, 0x8100), 0u);
    EXPECT_EQ(touch(top, 0x8100, 0x8100, MEM_PRIV_R), 0u);
    consistent({bus, mid, top});
    ASSERT_TRUE(bridge(bus, mid, 0x0, 0x3fff, 0x0, "again"));
    host(bus, 0x100)[0] = 0x5a;
    EXPECT_EQ(host(top, 0x8100)[0], 0x5a);
    consistent({bus, mid, top});
}

// Two unresolved aliases meeting at a host unit boundary still merge; resolved ones do not.
TEST_F(AliasGraph, UnresolvedAliasesMergeAcrossAHostUnit) {
    constexpr uint64_t U = MEM_HOST_UNIT;
    memDomain *bus = newDomain("bus");
    memDomain *cpu = newDomain("cpu");
    ram(bus, U - 0x10000, U + 0xffff);
    memProtectMemory(bus, U - 0x10000, U - 1, MEM_PRIV_R, MEM_PROTECT_SET, "p");
    memProtectMemory(bus, U - 0x10000, U - 1, MEM_PRIV_RWX, MEM_PROTECT_SET, "p");
    ASSERT_EQ(regionCount(bus), 2u); // cut at the unit boundary, never merged there
    ASSERT_TRUE(bridge(bus, cpu, U - 0x10000, U + 0xffff, U - 0x10000));
    EXPECT_EQ(regionCount(cpu), 1u);
    EXPECT_EQ(memGetDomainPrivileges(cpu, U - 0x10000), MEM_PRIV_RWX);
    EXPECT_EQ(regionCount(cpu), 2u);
    consistent({bus, cpu});
}

// Cut at a 256 KB boundary inside a unit, a master and the alias over it join again once the
// alias is resolved.
TEST_F(AliasGraph, RegionsMergeAgainAcrossA256KBoundary) {
    memDomain *bus = newDomain("bus");
    memDomain *cpu = newDomain("cpu");
    ram(bus, 0x30000, 0x4ffff);
    ASSERT_TRUE(bridge(bus, cpu, 0x30000, 0x4ffff, 0x30000));
    memProtectMemory(bus, 0x30000, 0x3ffff, MEM_PRIV_R, MEM_PROTECT_SET, "p");
    EXPECT_EQ(regionCount(bus), 2u);
    memProtectMemory(bus, 0x30000, 0x3ffff, MEM_PRIV_RWX, MEM_PROTECT_SET, "p");
    EXPECT_EQ(memGetDomainPrivileges(cpu, 0x30000), MEM_PRIV_RWX);
    EXPECT_EQ(regionCount(bus), 1u);
    EXPECT_EQ(regionCount(cpu), 1u);
    consistent({bus, cpu});
}

} // namespace
