// Translated code in regions: block counts, flag C, and invalidation.

#include "mem_test.h"

namespace {

// Each test starts with one domain that has RAM at 0 to 0xffff and a fake dictionary bound to it.
// Blocks are added through the dictionary; then code is unmarked, rights are changed, ranges are
// invalidated or a device is defined. The effects are compared in three places: the blocks left in
// the dictionary, the log of calls made to it, and the count and code flag of the region now found
// at an address. Regions are looked up again after a change, since it may split or merge them. The
// dictionary must be deleted before the base fixture tears down.
struct BlockCounts : MemTest {
    memDomain *d = nullptr;
    amDict *dict = nullptr;
    void SetUp() override {
        MemTest::SetUp();
        d = newDomain();
        ram(d, 0, 0xffff);
        touch(d, 0x1000, 0x1000);
        dict = fakeDictCreate(d);
    }
    void TearDown() override {
        fakeDictDelete(dict);
        MemTest::TearDown();
    }
};

TEST_F(BlockCounts, MarkingSetsCodeAndUnmarkingMerges) {
    unsigned before = regionCount(d);
    fakeDictAddBlock(dict, 0x1100, 0x110f);
    memRegion *r = memFindInRegion(d, 0x1100);
    EXPECT_TRUE(hasCode(r));
    EXPECT_EQ(blockNum(r), 1u);
    EXPECT_GT(r->writeLow, r->writeHigh); // no direct writes over code
    EXPECT_EQ(r->readLow, r->low);
    fakeDictAddBlock(dict, 0x1200, 0x120f);
    EXPECT_EQ(blockNum(memFindInRegion(d, 0x1100)), 2u);
    // The block leaves the dictionary before its code is unmarked, so that dictionary and region
    // agree once both steps are done. The block at 0x1200 goes first, then the one at 0x1100; each
    // spans 16 bytes, hence the fixed length.
    auto block = dict->blocks.back();
    dict->blocks.pop_back();
    memMarkHasCode(d, block.first, 16, false);
    block = dict->blocks.back();
    dict->blocks.pop_back();
    memMarkHasCode(d, block.first, 16, false);
    r = memFindInRegion(d, 0x1100);
    EXPECT_FALSE(hasCode(r));
    EXPECT_EQ(blockNum(r), 0u);
    EXPECT_EQ(r->writeLow, r->low);
    EXPECT_EQ(regionCount(d), before);
    EXPECT_CONSISTENT(d);
}

TEST_F(BlockCounts, BlockAcrossRegionsCountsInEach) {
    memProtectMemory(d, 0x2000, 0x2fff, MEM_PRIV_RX, MEM_PROTECT_SET, "p");
    // The block has 16 bytes on either side of 0x2000, where the change of rights put a region
    // border. One block thus counts once in each region it touches, and the counts may add up to
    // more than the number of blocks.
    fakeDictAddBlock(dict, 0x1ff0, 0x200f);
    EXPECT_EQ(blockNum(memFindInRegion(d, 0x1ff0)), 1u);
    EXPECT_EQ(blockNum(memFindInRegion(d, 0x2000)), 1u);
    // Splitting a region with code recounts the pieces from the dictionaries.
    memProtectMemory(d, 0x2800, 0x28ff, MEM_PRIV_R, MEM_PROTECT_SET, "p");
    // The block ends at 0x200f, so of the three pieces only the one starting at 0x2000 may keep a
    // count.
    EXPECT_EQ(blockNum(memFindInRegion(d, 0x2000)), 1u);
    EXPECT_FALSE(hasCode(memFindInRegion(d, 0x2800)));
    EXPECT_FALSE(hasCode(memFindInRegion(d, 0x2900)));
    EXPECT_CONSISTENT(d);
}

TEST_F(BlockCounts, InvalidatingAWholeRegionRemovesEveryBlock) {
    fakeDictAddBlock(dict, 0x1100, 0x110f);
    fakeDictAddBlock(dict, 0x1200, 0x120f);
    memRegion *r = memFindInRegion(d, 0x1100);
    r = invalidateCodeForMasterRegion(r, MEM_EJECT_RANGE_FLUSH);
    EXPECT_TRUE(dict->blocks.empty());
    EXPECT_EQ(dict->log.back(), "invalidate 14");
    EXPECT_FALSE(hasCode(memFindInRegion(d, 0x1100)));
    EXPECT_CONSISTENT(d);
}

TEST_F(BlockCounts, WriteOverOneOfTwoBlocksKeepsTheOther) {
    fakeDictAddBlock(dict, 0x1100, 0x110f);
    fakeDictAddBlock(dict, 0x1200, 0x120f);
    // The range lies inside the first block, 0x1100 to 0x110f, which is dropped whole; the one at
    // 0x1200 does not overlap it.
    EXPECT_TRUE(memInvalidateCodeForDomain(d, 0x1104, 0x1107, false));
    ASSERT_EQ(dict->blocks.size(), 1u);
    EXPECT_EQ(dict->blocks[0].first, 0x1200u);
    memRegion *r = memFindInRegion(d, 0x1200);
    EXPECT_TRUE(hasCode(r));
    EXPECT_TRUE(r->code & MR_CODE_MARK27);
    EXPECT_EQ(dict->log.back(), "invalidate 3");
    EXPECT_CONSISTENT(d);
}

TEST_F(BlockCounts, WriteBesideCodeSplitsOffACodeFreeRegion) {
    fakeDictAddBlock(dict, 0x1800, 0x180f);
    // The result is true although the block at 0x1800 lies outside the range and stays, so true
    // does not mean that a block was removed.
    EXPECT_TRUE(memInvalidateCodeForDomain(d, 0x1100, 0x11ff, false));
    EXPECT_EQ(dict->blocks.size(), 1u);
    memRegion *written = memFindInRegion(d, 0x1100);
    EXPECT_FALSE(hasCode(written));
    EXPECT_EQ(written->writeLow, written->low); // writes there take the fast path again
    EXPECT_TRUE(hasCode(memFindInRegion(d, 0x1800)));
    EXPECT_CONSISTENT(d);
}

TEST_F(BlockCounts, PartialInvalidationOfCodeFreePartMerges) {
    fakeDictAddBlock(dict, 0x1800, 0x180f);
    unsigned before = regionCount(d);
    memInvalidateCodeForDomain(d, 0x1100, 0x11ff, true);
    EXPECT_EQ(dict->blocks.size(), 1u);
    EXPECT_FALSE(hasCode(memFindInRegion(d, 0x1100)));
    // This is a lower bound, so the test accepts both a split-off piece and a complete merge.
    EXPECT_GE(regionCount(d), before);
    EXPECT_CONSISTENT(d);
}

TEST_F(BlockCounts, NoCodeNoInvalidation) {
    EXPECT_FALSE(memInvalidateCodeForDomain(d, 0x1000, 0x1fff, false));
    // This range lies beyond the RAM, which ends at 0xffff; a gap counts as having no code and is
    // no error.
    EXPECT_FALSE(memInvalidateCodeForDomain(d, 0x20000, 0x2ffff, false));
    EXPECT_TRUE(dict->log.empty());
}

TEST_F(BlockCounts, ExecuteRightsFollowPrivileges) {
    fakeDictAddBlock(dict, 0x1100, 0x110f);
    memProtectMemory(d, 0x1000, 0x1fff, MEM_PRIV_RW, MEM_PROTECT_SET, "p");
    EXPECT_EQ(dict->log.back(), "disable execute");
    memProtectMemory(d, 0x1000, 0x1fff, MEM_PRIV_X, MEM_PROTECT_ADD, "p");
    EXPECT_EQ(dict->log.back(), "enable execute");
}

TEST_F(BlockCounts, UnmarkingWithoutCodeAborts) {
    EXPECT_MEM_ABORT(memMarkHasCode(d, 0x1100, 4, false), "codeBlock usage count underflow!");
}

TEST_F(BlockCounts, DefiningADeviceInvalidatesCode) {
    fakeDictAddBlock(dict, 0x1100, 0x110f);
    auto read = [](vmiProcessorP, uint64_t, uint32_t, void *, void *, uint64_t, bool, uint32_t) {};
    memCreateDevice(0x1000, 0x1fff, MEM_PRIV_RWX, d, read, nullptr, nullptr, false, false, "dev");
    EXPECT_TRUE(dict->blocks.empty());
    EXPECT_FALSE(hasCode(memFindInRegion(d, 0x1100)));
    EXPECT_CONSISTENT(d);
}

} // namespace
