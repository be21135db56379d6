// Code tracking: execute limits, stitching regions under one block, code-free splits, the
// native domain's invalidation and the virtual-to-physical queries.

#include "mem_test.h"

namespace {

// Each test starts with 1 MB of RAM that is already mapped and a fake dictionary attached to the
// domain. fakeDictAddBlock puts code into regions, the calls under test cut, join or query those
// regions, and hasCode, blockNum and EXPECT_CONSISTENT check the state left behind. The dictionary
// is deleted before the base fixture is torn down, because deleting a domain whose region still
// contains code aborts.
struct CodeTracking : MemTest {
    memDomain *d = nullptr;
    amDict *dict = nullptr;
    void SetUp() override {
        MemTest::SetUp();
        d = newDomain();
        ram(d, 0, 0xfffff);
        touch(d, 0, 0xfffff);
        dict = fakeDictCreate(d);
    }
    void TearDown() override {
        fakeDictDelete(dict);
        MemTest::TearDown();
    }
};

// The result is exclusive: it is the first address past the executable run, cut down to the third
// argument unless that is 0. An address that cannot be executed is returned unchanged, which means
// an empty run.
TEST_F(CodeTracking, ExecuteLimit) {
    EXPECT_EQ(memGetExecuteLimitAddr(d, 0x100, 0x200), 0x200u);
    memProtectMemory(d, 0x8000, 0x8fff, MEM_PRIV_RW, MEM_PROTECT_SET, "p");
    EXPECT_EQ(memGetExecuteLimitAddr(d, 0x8010, 0), 0x8010u); // not executable
    EXPECT_EQ(memGetExecuteLimitAddr(d, 0x7000, 0), 0x8000u);
    EXPECT_EQ(memGetExecuteLimitAddr(d, 0x7000, 0x7800), 0x7800u);
    // Regions that differ only in a way execution does not see do not end a block.
    memProtectMemory(d, 0x9000, 0x9fff, MEM_PRIV_RX, MEM_PROTECT_SET, "p");
    EXPECT_EQ(memGetExecuteLimitAddr(d, 0x9f00, 0xa100), 0xa100u);
    // Without a limit a block may run to the end of the memory; nothing there means the address.
    EXPECT_EQ(memGetExecuteLimitAddr(d, 0xa000, 0), 0x100000u);
    EXPECT_EQ(memGetExecuteLimitAddr(d, 0x200000, 0), 0x200000u);
}

// The range 0x1ff0 to 0x200f has 16 bytes on each side of the cut at 0x2000, so one region must
// hold both ends before a block can be placed across it.
TEST_F(CodeTracking, StitchingJoinsACodeRegionAndItsNeighbour) {
    fakeDictAddBlock(dict, 0x1000, 0x100f);
    // Privileges changed and restored leave [0x2000, ...] without code as a region of its own.
    memProtectMemory(d, 0x2000, 0x2fff, MEM_PRIV_R, MEM_PROTECT_SET, "p");
    memProtectMemory(d, 0x2000, 0x2fff, MEM_PRIV_RWX, MEM_PROTECT_SET, "p");
    memRegion *code = memFindInRegion(d, 0x1000);
    ASSERT_TRUE(hasCode(code));
    ASSERT_EQ(code->high, 0x1fffu);
    memRegion *r = memStitchJITMemory(d, 0x1ff0, 0x20);
    EXPECT_TRUE(regionHolds(r, 0x1ff0));
    EXPECT_TRUE(regionHolds(r, 0x200f));
    fakeDictAddBlock(dict, 0x1ff0, 0x200f);
    // Both blocks are counted from the upper half, so the join carried over the block that was
    // already in the lower region.
    EXPECT_EQ(blockNum(memFindInRegion(d, 0x2000)), 2u);
    EXPECT_CONSISTENT(d);
}

// A block may span a 256 KB boundary, not the boundary of a host unit.
TEST_F(CodeTracking, StitchingCrossesA256KBoundaryButNeverAHostUnit) {
    constexpr uint64_t U = MEM_HOST_UNIT;
    ram(d, U - 0x100000, U + 0xfffff);
    touch(d, U - 0x100000, U + 0xfffff);
    for (uint64_t boundary : {MEM_256K, U}) {
        SCOPED_TRACE(boundary);
        // For the 256 KB boundary at 0x40000 this block covers 0x30000 to 0x3000f, well away from
        // the 16 bytes stitched below.
        fakeDictAddBlock(dict, boundary - 0x10000, boundary - 0xfff1); // keeps the cut below
        memProtectMemory(d, boundary, boundary + 0xfff, MEM_PRIV_R, MEM_PROTECT_SET, "p");
        memProtectMemory(d, boundary, boundary + 0xfff, MEM_PRIV_RWX, MEM_PROTECT_SET, "p");
        memRegion *below = memFindInRegion(d, boundary - 1);
        memRegion *above = memFindInRegion(d, boundary);
        ASSERT_NE(below, above);
        memRegion *r = memStitchJITMemory(d, boundary - 8, 16);
        // At the unit boundary the stitched range is cut short: the caller gets the lower region,
        // still ending at U - 1, and must not assume that the whole range is covered.
        if (boundary == U) {
            EXPECT_EQ(r, below);
            EXPECT_EQ(r->high, U - 1);
        } else {
            EXPECT_TRUE(regionHolds(r, boundary - 8));
            EXPECT_TRUE(regionHolds(r, boundary + 7));
        }
        EXPECT_CONSISTENT(d);
    }
}

TEST_F(CodeTracking, CodeFreeSplits) {
    fakeDictAddBlock(dict, 0x1000, 0x100f);
    memRegion *code = memFindInRegion(d, 0x1000);
    // The range shares 0x1008 to 0x100f with the block, so the split is refused. The next range
    // misses the block and can be cut out.
    EXPECT_FALSE(memSplitCodeRegionNoCode(code, 0x1008, 0x1017));
    EXPECT_TRUE(memSplitCodeRegionNoCode(code, 0x1100, 0x11ff));
    memRegion *free = memFindInRegion(d, 0x1100);
    EXPECT_FALSE(hasCode(free));
    EXPECT_TRUE(hasCode(memFindInRegion(d, 0x1000)));
    // The split moves region borders without discarding translated code.
    EXPECT_EQ(dict->blocks.size(), 1u);
    EXPECT_CONSISTENT(d);
}

// Mapping host memory creates the root's native domain, whose addresses are the host addresses
// themselves. Blocks there are therefore placed relative to the buffer's own address.
TEST_F(CodeTracking, NativeDomainInvalidation) {
    static uint8_t host[0x1000];
    ASSERT_TRUE(memMapNativeMemory(d, 0x200000 - 0x1000, 0x1fffff, MEM_PRIV_RWX, host, "native"));
    memDomain *native = fakes.root.native;
    ASSERT_NE(native, nullptr);
    amDict *nativeDict = fakeDictCreate(native);
    uint64_t base = uint64_t(uintptr_t(host));
    fakeDictAddBlock(nativeDict, base + 0x10, base + 0x1f);
    memInvalidateCodeForNativeDomain(&fakes.root, ~0ull - 4, 16); // wraps: nothing
    EXPECT_EQ(nativeDict->blocks.size(), 1u);
    // Four bytes inside the block, base + 0x18 to base + 0x1b, are enough to remove the whole
    // block.
    memInvalidateCodeForNativeDomain(&fakes.root, base + 0x18, 4);
    EXPECT_TRUE(nativeDict->blocks.empty());
    fakeDictDelete(nativeDict);
}

// The bridge shows 0x4000 to 0x4fff of d at 0x10000 in view, so 0x10010 translates to 0x4010 in d.
// The hint is a region of view, not of d.
TEST_F(CodeTracking, VirtualToPhysicalQueries) {
    memDomain *view = newDomain("view");
    ASSERT_TRUE(memDefineBridge(d, view, 0x4000, 0x4fff, 0x10000, nullptr, false, MEM_PRIV_RWX, 0,
                                0, "bridge"));
    memDomain *physical = nullptr;
    memRegion *hint = nullptr;
    EXPECT_EQ(memMapVAToPA(view, 0x10010, &physical, &hint), 0x4010u);
    EXPECT_EQ(physical, d);
    EXPECT_TRUE(regionHolds(hint, 0x10010));
    physical = nullptr;
    // An address without a mapping comes back unchanged, so a caller has to look at the domain
    // pointer to tell failure from an identity mapping.
    EXPECT_EQ(memMapVAToPA(view, 0x20000, &physical, &hint), 0x20000u);
    EXPECT_EQ(physical, nullptr);
    // Mapped ranges.
    EXPECT_EQ(memGetAddressRangeMapped(view, 0x10000, 0x10fff, MEM_PRIV_RW), 2u);
    // The results are 2 for a range mapped throughout, 1 for a part of it and 0 for none.
    EXPECT_EQ(memGetAddressRangeMapped(view, 0x10000, 0x11fff, MEM_PRIV_RW), 1u);
    EXPECT_EQ(memGetAddressRangeMapped(view, 0x20000, 0x20fff, MEM_PRIV_RW), 0u);
    // Without VM pages nothing is mapped straight through.
    uint64_t address = 0x10010;
    EXPECT_FALSE(memMapVAToPAPhysical(view, &address));
    EXPECT_EQ(address, 0x10010u);
    EXPECT_EQ(memGetVMMode(view, 0x10000, 0x10010, 0, 0, nullptr), 0u);
    memModifyBreakpoint(view, 0x10010, 5);
    memPhysicalInfo info;
    EXPECT_MEM_ABORT(memMapVAToPAForcePhysicalInfo(view, 0x10010, &info),
                     "Assertion failure : expected physically-mapped page");
    memUndefineBridge(view, 0x10000, 0x10fff, false, 0, 0, "bridge");
}

} // namespace
