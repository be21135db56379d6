// Ejection: partial blocks for stopped processors, eject marks and counts, range walks,
// execute permission, memory-window replacement and the eject report.
#include <cstring>

#include "dict_test.h"

namespace {

// Tests stop a processor inside translated code by pointing its resume at a native address. While
// it lies within a block, ejecting that block yields a one-shot partial block in the same native
// memory instead of releasing it. The fixture therefore clears resume before the base tear-down,
// so that the clean-up finds no processor inside a block.
class EjectTest : public DictTest {
  public:
    void TearDown() override {
        cpu.resume = nullptr;  // the processor has left translated code before the end
        DictTest::TearDown();
    }
};
using EjectDeathTest = EjectTest;

// The block is cut down to the interrupted instruction. Offset 35 lies in 32 to 47, which is the
// third instruction at 0x1008, so the partial block covers 4 bytes and one instruction. What
// followed it natively is overwritten with an exit to 0x100c.
TEST_F(EjectTest, ProcessorStoppedInTheMiddleOfABlockGetsAPartialBlock) {
    BlockSpec spec;
    spec.start = 0x1000;
    spec.instructions = 5;          // native offsets 0, 16, 32, 48, 64; size 88
    spec.fragment = {0xa0, 0xa1, 0xa2, 0xa3, 0xa4, 0xa5};
    // Each pair is the offset and length of an instruction's write-back code within fragment. {2,
    // 3} gives the fourth instruction the bytes 0xa2, 0xa3 and 0xa4.
    spec.fragments = {{0, 0}, {0, 0}, {0, 0}, {2, 3}, {0, 0}};
    spec.jumps = {{40, 0x5000, false}, {70, 0x6000, false}};
    amBlock *old = translate(dict, spec);
    uint8_t *native = amGetCodeBlockNatMem(old);
    native[39] = 2;                 // the count an early exit of instruction 3 gives back
    cpu.resume = native + 35;       // inside the third instruction

    amBlock *partial = amFreeCodeBlock(old, AM_EJ_SELF_MODIFYING);
    ASSERT_NE(partial, nullptr);
    EXPECT_EQ(amGetCodeBlockSimLow(partial), 0x1008u);
    EXPECT_EQ(amGetCodeBlockSimSize(partial), 4u);
    EXPECT_EQ(amGetCodeBlockICount(partial), 1u);
    EXPECT_TRUE(amGetCodeBlockAttrs(partial) & AM_BA_ONESHOT);
    // The partial block takes over the whole native memory, all 88 bytes, because the processor
    // will return to an address inside it.
    EXPECT_EQ(amGetCodeBlockNatMem(partial), native);
    EXPECT_EQ(amGetCodeBlockNatSize(partial), 88u);
    // getBlock sees one-shot blocks and find does not, so the partial block exists but isn't
    // offered as an ordinary translation of 0x1008.
    EXPECT_EQ(getBlock(dict, 0x1008), partial);
    EXPECT_EQ(find(0x1008), nullptr);
    EXPECT_EQ(find(0x1000), nullptr);
    // The fourth and fifth instructions won't run in this block, so 2 is given back to the
    // countdown.
    EXPECT_EQ(cpu.countdown, 2);
    uint32_t fetchedSize;
    EXPECT_EQ(amGetBlockFetchedBytes(partial, &fetchedSize), partial->fetched.bytes);
    EXPECT_EQ(fetchedSize, 4u);

    // The fourth instruction's write-back code, then an unresolved jump to it, then padding.
    EXPECT_EQ(native[48], 0xa2);
    // Three write-back bytes fill offsets 48 to 50. The jump starts at 51 and takes 6 bytes, the
    // last of them the 0x90 at 56, so the padding begins at 57.
    EXPECT_EQ(native[50], 0xa4);
    EXPECT_EQ(native[51], 0xe8);
    EXPECT_EQ(native[56], 0x90);
    for (uint32_t i = 57; i < 88; i++) {
        EXPECT_EQ(native[i], 0xcc) << i;
    }
    std::vector<Patch> patched = patchesOf("patch");
    ASSERT_EQ(patched.size(), 1u);
    EXPECT_EQ(patched[0].site, native + 51);
    EXPECT_EQ(patched[0].value, 1u);
    ASSERT_EQ(patchesOf("retarget").size(), 1u);
    // The escape of the interrupted instruction is moved from its start at 32 to its end at 48,
    // where the new exit code begins.
    EXPECT_EQ(patchesOf("retarget")[0].site, native + 32);
    EXPECT_EQ(patchesOf("retarget")[0].value, 48u);
    ASSERT_EQ(patchesOf("deregister").size(), 1u);
    // Deregistration names the partial block as the replacement, which hands the native memory on
    // to it.
    EXPECT_EQ(patchesOf("deregister")[0].block, partial);

    // The jump inside the instruction moved to the partial block with its count cleared; the
    // jump of the fifth instruction went with the old block.
    EXPECT_EQ(native[39], 0);
    bool ds;
    EXPECT_EQ(amGetXRefSimPC(partial, native + 40, &ds), 0x5000u);
    EXPECT_EQ(amGetXRefSimPC(partial, native + 51, &ds), 0x100cu);
    // The jump at offset 70 belonged to the fifth instruction, which starts at 64, so its
    // reference must not outlive the old block.
    EXPECT_EQ(amGetUnresolvedXRefsToSimAddress(dict, 0x6000), nullptr);
    EXPECT_EQ(amGetUnresolvedXRefsToSimAddress(dict, 0x100c)->fromBlock, partial);

    // The partial block is one-shot: its exit keeps waiting when the next block appears.
    translate(0x100c);
    EXPECT_EQ(amGetUnresolvedXRefsToSimAddress(dict, 0x100c)->fromBlock, partial);
}

// In a block continued through a jump back (0x1000-0x1008, then 0x0ff8-0x0ffc) the instruction
// that runs after the interrupted one is the next in the map, wherever it lies.
TEST_F(EjectTest, PartialBlockOfABlockContinuedThroughAJumpGoesWhereTheBlockWent) {
    struct Case {
        uint32_t resume;     // native offset inside the interrupted instruction
        uint64_t low;        // the partial block's start
        uint32_t size;       // its simulated size
        uint64_t exit;       // where its unresolved jump goes
        int32_t unexecuted;  // instructions given back to the countdown
    } cases[] = {
        {35, 0x1008, 1, 0x0ff8, 2}, // the jump's own entry: on to the loop test below
        {51, 0x0ff8, 4, 0x0ffc, 1}, // below the start, in the range after the jump
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.resume);
        BlockSpec spec;
        // The map holds 0x1000, 0x1004, 0x1008, 0x0ff8 and 0x0ffc at native offsets 0, 16, 32, 48
        // and 64. Offset 35 falls in the 0x1008 entry, whose successor lies below it, so the
        // distance between the two can't serve as its size and 1 is expected. Offset 51 falls in
        // the 0x0ff8 entry, and 0x0ffc - 0x0ff8 gives 4.
        spec.start = 0x1000;
        spec.instructions = 5;
        spec.addresses = {0x1000, 0x1004, 0x1008, 0x0ff8, 0x0ffc};
        // The block reaches 8 bytes below its start, down to 0x0ff8.
        spec.below = 8;
        spec.simSize = 12;
        amBlock *old = translate(dict, spec);
        uint8_t *native = amGetCodeBlockNatMem(old);
        cpu.resume = native + c.resume;
        // The countdown adds up over ejections, so it is cleared to check each case alone.
        cpu.countdown = 0;
        amBlock *partial = amFreeCodeBlock(old, AM_EJ_SELF_MODIFYING);
        ASSERT_NE(partial, nullptr);
        EXPECT_EQ(amGetCodeBlockSimLow(partial), c.low);
        EXPECT_EQ(amGetCodeBlockSimSize(partial), c.size);
        EXPECT_EQ(cpu.countdown, c.unexecuted);
        EXPECT_EQ(amGetUnresolvedXRefsToSimAddress(dict, c.exit)->fromBlock, partial);
        // resume still points into the native code that the partial block took over. It has to be
        // cleared first, or the next call would find a processor inside again and not simply
        // remove the block.
        cpu.resume = nullptr;
        amFreeCodeBlock(partial, AM_EJ_SELF_MODIFYING);
    }
}

TEST_F(EjectTest, PartialBlockWithoutWriteBackCodeUsesTheNoWriteBackResolver) {
    BlockSpec spec;
    spec.start = 0x1000;
    spec.instructions = 3;
    // An offset of -1 marks an instruction without write-back code. The processor stops in the
    // first instruction, so the second one's entry decides which exit is patched in: value 0 here,
    // against 1 where write-back code was copied.
    spec.fragments = {{0, 0}, {-1, 1}, {0, 0}};
    amBlock *old = translate(dict, spec);
    cpu.resume = amGetCodeBlockNatMem(old) + 5;
    amFreeCodeBlock(old, AM_EJ_SELF_MODIFYING);
    ASSERT_EQ(patchesOf("patch").size(), 1u);
    EXPECT_EQ(patchesOf("patch")[0].value, 0u);
    // Two of the three instructions haven't run.
    EXPECT_EQ(cpu.countdown, 2);
}

// A branch and its delay slot can't be separated. Offset 34 is in the slot at 0x2008, yet the
// partial block starts at the branch at 0x2004 and covers both, 8 bytes and two instructions.
TEST_F(EjectTest, ProcessorStoppedInADelaySlotGetsTheBranchAndItsSlot) {
    BlockSpec spec;
    spec.start = 0x2000;
    spec.instructions = 3;  // 0x2000, branch 0x2004, slot 0x2008
    spec.slotBytes = 4;
    spec.exitOffset = 44;
    amBlock *old = translate(dict, spec);
    uint8_t *native = amGetCodeBlockNatMem(old);
    cpu.resume = native + 34;
    amBlock *partial = amFreeCodeBlock(old, AM_EJ_SELF_MODIFYING);
    ASSERT_NE(partial, nullptr);
    EXPECT_EQ(amGetCodeBlockSimLow(partial), 0x2004u);
    EXPECT_EQ(amGetCodeBlockSimSize(partial), 8u);
    EXPECT_EQ(amGetCodeBlockICount(partial), 2u);
    EXPECT_EQ(slotBytes(partial), 4u);
    EXPECT_EQ(amGetCodeBlockNatMemAddress(partial, 0x2008), native + 32);
    EXPECT_EQ(amGetCodeBlockJumpNatMem(partial), native + 44);
    // The branch's own exit at offset 44 already leaves the block, so no jump has to be patched
    // in.
    EXPECT_TRUE(patchesOf("patch").empty());
    // Nothing follows the slot, so there is nothing to give back.
    EXPECT_EQ(cpu.countdown, 0);
}

// Both processors stop in the first of four instructions, so one partial block serves both and
// each gets 3 back on its own countdown.
TEST_F(EjectTest, EveryProcessorStoppedAtTheSamePlaceIsCorrected) {
    vmiProcessorS other;
    amAddProcessorToDict(dict, &other);
    amBlock *old = translate(0x1000, 4);
    cpu.resume = other.resume = amGetCodeBlockNatMem(old) + 1;
    ASSERT_NE(amFreeCodeBlock(old, AM_EJ_SELF_MODIFYING), nullptr);
    EXPECT_EQ(cpu.countdown, 3);
    EXPECT_EQ(other.countdown, 3);
    // other is a local of the test, so it has to leave the dictionary before it goes out of scope.
    other.resume = nullptr;
    amRemoveProcessorFromDict(dict, &other);
}

TEST_F(EjectDeathTest, ProcessorsStoppedAtDifferentPlacesAbort) {
    vmiProcessorS other;
    amAddProcessorToDict(dict, &other);
    amBlock *old = translate(0x1000, 4);
    // Offset 1 is in the first instruction and offset 20 in the second. The native code can be cut
    // at only one place, so a second stopping point in the same block aborts.
    cpu.resume = amGetCodeBlockNatMem(old) + 1;
    other.resume = amGetCodeBlockNatMem(old) + 20;
    EXPECT_ABORT(amFreeCodeBlock(old, AM_EJ_SELF_MODIFYING),
                 "Abort reached. partial block already created with different native program "
                 "counter");
    other.resume = nullptr;
    amRemoveProcessorFromDict(dict, &other);
}

// For a mode or mask change a one-shot block is kept and returned with attributes added, and no
// ejection is counted. Another reason, such as AM_EJ_SCHED_BLOCK, removes it as usual.
TEST_F(EjectTest, OneShotBlocksStayForModeAndMaskChanges) {
    BlockSpec spec;
    spec.start = 0x3000;
    spec.attrs = AM_BA_ONESHOT;
    amBlock *block = translate(dict, spec);
    EXPECT_EQ(amFreeCodeBlock(block, AM_EJ_SET_MODE), block);
    EXPECT_EQ(amGetCodeBlockAttrs(block) & 0xf0, uint32_t(AM_BA_FRACTURE | AM_BA_MODE));
    EXPECT_EQ(amFreeCodeBlock(block, AM_EJ_SET_MASK), block);
    EXPECT_TRUE(amGetCodeBlockAttrs(block) & AM_BA_MASK);
    EXPECT_EQ(dict->ejectCounts[AM_EJ_TOTAL], 0u);
    EXPECT_EQ(amFreeCodeBlock(block, AM_EJ_SCHED_BLOCK), nullptr);
    EXPECT_EQ(getBlock(dict, 0x3000), nullptr);
    EXPECT_EQ(dict->ejectCounts[AM_EJ_SCHED_BLOCK], 1u);
}

TEST_F(EjectTest, TaggedBlocksAreCountedOnce) {
    amBlock *block = translate(0x3000);
    amTagCodeBlockForDelete(block, AM_EJ_BLOCKMASK);
    // A tagged block is hidden from find at once, although it is freed only later.
    EXPECT_EQ(find(0x3000), nullptr);
    amFreeCodeBlock(block, AM_EJ_BLOCKMASK);
    EXPECT_EQ(dict->ejectCounts[AM_EJ_BLOCKMASK], 1u);
    EXPECT_EQ(dict->ejectCounts[AM_EJ_TOTAL], 1u);
}

TEST_F(EjectTest, RangeWalksLookBackOneBlockSize) {
    BlockSpec spec;
    spec.start = 0;
    spec.instructions = 8;  // 0x00-0x1f
    translate(dict, spec);
    translate(0x100);
    spec.start = 0x2000 - 1024;  // 0x1c00-0x1c1f: starts exactly 1024 below 0x2000
    translate(dict, spec);
    // The block starts at 0, below the range, but covers 0x10. A walk that began at the lower
    // bound would miss it.
    EXPECT_EQ(amCountRange(dict, 0x10, 0x10), 1u);
    EXPECT_EQ(amCountRange(dict, 0x20, 0xff), 0u);
    EXPECT_EQ(amCountRange(dict, 0x1c10, 0x2000), 1u);
    uint64_t first = 0;
    // This query looks for block starts, not overlap: the block at 0 covers address 1 but starts
    // before it, so 0x100 is the answer.
    EXPECT_TRUE(amGetFirstBlockAddressInRange(dict, &first, 1, 0x1000));
    EXPECT_EQ(first, 0x100u);
    // The range begins inside the block at 0x100 and ends one byte before the one at 0x1c00, so no
    // block starts in it.
    EXPECT_FALSE(amGetFirstBlockAddressInRange(dict, &first, 0x101, 0x1bff));

    amTagFilter filter = {0xff, 0, 1};  // tag 0 only
    spec.start = 0x120;
    spec.instructions = 1;
    spec.tag = 3;
    translate(dict, spec);
    // The blocks at 0 and 0x100 have tag 0 and overlap the range. The one at 0x120 overlaps it
    // too, but tag 3 doesn't pass the filter.
    EXPECT_EQ(amInvalidateRange(dict, 0x10, 0x200, AM_EJ_RANGE_FLUSH, &filter), 2u);
    EXPECT_NE(find(0x120), nullptr);
    EXPECT_EQ(find(0), nullptr);
    // Without a filter the two left over go, 0x120 and 0x1c00.
    EXPECT_EQ(amInvalidateRange(dict, 0, 0xffffffff, AM_EJ_RANGE_FLUSH, nullptr), 2u);
    EXPECT_EQ(dict->firstBlock, nullptr);
}

// Blocks wholly inside the range are disabled and kept, so that they can be enabled again later.
// Those that cross its end or carry AM_BA_EJECT_ON_NOEXEC are ejected.
TEST_F(EjectTest, LosingExecutePermissionDisablesBlocksInsideAndEjectsTheRest) {
    BlockSpec spec;
    spec.start = 0x1000;
    spec.instructions = 2;
    spec.jumps = {{4, 0x1100, false}};
    amBlock *inside = translate(dict, spec);        // 0x1000-0x1007, jumps to 0x1100
    spec.start = 0x1100;
    spec.jumps = {};
    amBlock *target = translate(dict, spec);        // 0x1100-0x1107
    spec.start = 0x3000;
    spec.jumps = {{4, 0x1100, false}};
    amBlock *outside = translate(dict, spec);       // outside the range
    spec.start = 0x1ffc;
    spec.jumps = {};
    translate(dict, spec);                          // 0x1ffc-0x2003: crosses the end
    spec.start = 0x1800;
    spec.attrs = AM_BA_EJECT_ON_NOEXEC;
    translate(dict, spec);
    ASSERT_EQ(outside->outgoing->toBlock, target);

    amAddressDisableExecute(dict, 0x1000, 0x1fff);
    EXPECT_EQ(getBlock(dict, 0x1000), inside);
    EXPECT_EQ(getBlock(dict, 0x1100), target);
    EXPECT_TRUE(amGetCodeBlockAttrs(target) & AM_BA_DISABLED);
    // The lowest bit of the dict field marks a disabled block, so the field isn't usable as a
    // pointer directly. amGetCodeBlockDict gives the dictionary without the bit.
    EXPECT_EQ(target->dict & 1, 1u);
    EXPECT_EQ(amGetCodeBlockDict(target), dict);
    EXPECT_EQ(find(0x1100), nullptr);
    EXPECT_EQ(getBlock(dict, 0x1ffc), nullptr);
    EXPECT_EQ(getBlock(dict, 0x1800), nullptr);
    EXPECT_EQ(dict->ejectCounts[AM_EJ_PRIVILEGE], 2u);
    EXPECT_EQ(dict->blocksDisabled, 2u);
    // Only the link from 0x3000 is cut. That code may still run and must not jump straight into a
    // block that lost permission.
    EXPECT_EQ(dict->xrefsCut, 1u);
    EXPECT_EQ(outside->outgoing->toBlock, nullptr);   // cut
    EXPECT_EQ(inside->outgoing->toBlock, target);     // kept: both ends lost permission

    amAddressDisableExecute(dict, 0x1000, 0x1fff);    // nothing more to do
    EXPECT_EQ(dict->blocksDisabled, 2u);

    // inside ends at 0x1007 and is enabled. target ends at 0x1107, beyond 0x1103, so only part of
    // it regains permission and it is tagged and counted as an ejection.
    amAddressEnableExecute(dict, 0x1000, 0x1103);     // target crosses the end: tagged
    EXPECT_EQ(amGetCodeBlockAttrs(inside) & AM_BA_DISABLED, 0u);
    EXPECT_EQ(inside->dict & 1, 0u);
    EXPECT_EQ(find(0x1000), inside);
    EXPECT_TRUE(amGetCodeBlockAttrs(target) & AM_BA_TAGGED);
    EXPECT_EQ(dict->blocksEnabled, 1u);
    EXPECT_EQ(dict->ejectCounts[AM_EJ_PRIVILEGE], 3u);
    // Repeating the call doesn't count the tagged block a second time.
    amAddressEnableExecute(dict, 0x1000, 0x1103);
    EXPECT_EQ(dict->ejectCounts[AM_EJ_PRIVILEGE], 3u);
}

// The copy takes over native code, map and outgoing references, while the links in both directions
// are undone. The old translation thus remains usable for a processor inside it, but other blocks
// no longer enter it directly.
TEST_F(EjectTest, FourthWindowMissReplacesTheBlockByAOneShotCopy) {
    amBlock *target = translate(0x2000);
    BlockSpec spec;
    spec.start = 0x1000;
    spec.instructions = 3;
    spec.jumps = {{8, 0x2000, false}};
    amBlock *block = translate(dict, spec);
    amBlock *caller = translate(0x500);
    amXRefCreate(caller, block, 2, 0x1000, false);
    uint8_t *native = amGetCodeBlockNatMem(block);
    amMap *map = block->map;

    amBlock *copy = amNotifyWindowMiss(block);
    EXPECT_EQ(amGetCodeBlockAttrs(copy), uint32_t(AM_BA_ONESHOT | AM_BA_WINDOW));
    EXPECT_EQ(amGetCodeBlockNatMem(copy), native);
    EXPECT_EQ(copy->map, map);
    EXPECT_EQ(amGetCodeBlockICount(copy), 3u);
    EXPECT_EQ(amGetCodeBlockSimSize(copy), 12u);
    EXPECT_EQ(getBlock(dict, 0x1000), copy);
    EXPECT_EQ(find(0x1000), nullptr);
    EXPECT_EQ(copy->outgoing->fromBlock, copy);
    EXPECT_EQ(copy->outgoing->toBlock, nullptr);
    EXPECT_EQ(target->incoming, nullptr);
    EXPECT_EQ(caller->outgoing->toBlock, nullptr);
    EXPECT_EQ(patchesOf("deregister").back().block, copy);

    // The fresh translation replaces it and counts a bad memory window.
    amBlock *fresh = translate(0x1000, 3);
    // The ejection is counted when the fresh block displaces the copy, and the caller's open
    // reference is then resolved to the fresh block.
    EXPECT_EQ(dict->ejectCounts[AM_EJ_BAD_WINDOW], 1u);
    EXPECT_EQ(caller->outgoing->toBlock, fresh);
}

TEST_F(EjectTest, EvictionIsRefusedForRunningBlocksAndRingMembers) {
    amBlock *block = translate(0x1000, 2);
    BlockSpec spec;
    spec.start = 0x1000;
    spec.key = 3;
    spec.ring = block;
    spec.instructions = 2;
    amBlock *keyed = translate(dict, spec);
    amBlock *other = translate(0x4000);
    // Having an alias doesn't protect block by itself. The answer is false only against a member
    // of its own ring, such as keyed, or while a processor is inside.
    EXPECT_TRUE(amIsCodeBlockInactiveNonAlias(block, other));
    EXPECT_FALSE(amIsCodeBlockInactiveNonAlias(block, keyed));
    cpu.resume = amGetCodeBlockNatMem(block) + 31;
    EXPECT_FALSE(amIsCodeBlockInactiveNonAlias(block, other));
    // Two instructions take 2 * 16 + 8 = 40 native bytes, so offset 31 is inside and 40 is the
    // first byte after the block.
    cpu.resume = amGetCodeBlockNatMem(block) + 40;
    EXPECT_TRUE(amIsCodeBlockInactiveNonAlias(block, other));
}

TEST_F(EjectTest, EjectReport) {
    amFreeCodeBlock(translate(0x100), AM_EJ_COLLIDING);
    amFreeCodeBlock(translate(0x100), AM_EJ_DICT_DELETE);  // not reported
    amFreeCodeBlock(translate(0x100), AM_EJ_REMORPH_VOLATILE);
    amFreeCodeBlock(translate(0x100), AM_EJ_REMORPH_VOLATILE);
    bool empty = true;
    std::string out = captureStdout([&] { empty = amReportEjectReasons(dict); });
    EXPECT_FALSE(empty);
    EXPECT_EQ(out, "Info Block ejections\n"
                   "Info     colliding           : 1\n"
                   "Info     remorph volatile    : 2\n");
    amDict *quiet = makeDict(32);
    // empty is false from the first report, so a true value here must come from this call.
    out = captureStdout([&] { empty = amReportEjectReasons(quiet); });
    EXPECT_TRUE(empty);
    EXPECT_EQ(out, "");
}

TEST_F(EjectTest, RemovedCodeGoesAwayWhenNoProcessorIsInside) {
    amBlock *block = translate(0x100);
    uint8_t *native = amGetCodeBlockNatMem(block);
    // With no processor inside there is no partial block: the result is null, and the native code
    // is deregistered without a replacement.
    EXPECT_EQ(amFreeCodeBlock(block, AM_EJ_RANGE_FLUSH), nullptr);
    ASSERT_EQ(patchesOf("deregister").size(), 1u);
    EXPECT_EQ(patchesOf("deregister")[0].block, nullptr);
    EXPECT_EQ(patchesOf("deregister")[0].site, native);
    EXPECT_EQ(code.events.back(), "code- 0x100");
}

} // namespace
