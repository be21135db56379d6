// The alias graph re-formed by bridges and undefinitions: a bridge over a range that holds
// memory, a bridge that would close a cycle, and undefining an alias that others alias.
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

} // namespace
