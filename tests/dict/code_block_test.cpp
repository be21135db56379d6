// The block index, block allocation limits, completion and the queries of a block.
#include <cstring>

#include "common/async_state.h"
#include "dict_test.h"

namespace {

using CodeBlockTest = DictTest;
using CodeBlockDeathTest = DictTest;

// One byte at 0xffffffff ends exactly at the top of the bus, so the block is ordinary rather than
// one-shot. 0x1ffffffff has the same low 32 bits and must still miss, which shows that the lookup
// does not truncate its address. A search starting at 0x100000000 gives nothing in either
// direction, even though a block lies just below; from 0xffffffff the downward search includes its
// own starting address.
TEST_F(CodeBlockTest, BlockAtTopOfA32BitAddressSpaceIsFoundAndNothingAboveIt) {
    BlockSpec spec;
    spec.start = 0xffffffff;
    spec.bytesEach = 1;
    amBlock *top = translate(dict, spec);
    EXPECT_FALSE(amGetCodeBlockAttrs(top) & AM_BA_ONESHOT);
    EXPECT_EQ(find(0xffffffff), top);
    EXPECT_EQ(find(0x1ffffffffull), nullptr);
    EXPECT_EQ(getBlockNext(dict, 0x100000000ull), nullptr);
    EXPECT_EQ(getBlockPrev(dict, 0x100000000ull), nullptr);
    EXPECT_EQ(getBlockPrev(dict, 0xffffffff), top);
    EXPECT_EQ(getBlockNext(dict, 0), top);
}

TEST_F(CodeBlockTest, TwoBlocksInOneWindowShareTheLeafThroughTheChain) {
    // The higher block is made first, so inserting 0x1010 has to move the shared leaf entry down
    // to the new lowest block. 0x1080 is then reached by following the address chain from 0x1010,
    // and 0x1040 misses because the walk stops at 0x1080, which is not an exact match.
    amBlock *high = translate(0x1080);
    amBlock *low = translate(0x1010);
    amBlock *other = translate(0x1100);
    EXPECT_EQ(find(0x1010), low);
    EXPECT_EQ(find(0x1080), high);
    EXPECT_EQ(find(0x1100), other);
    EXPECT_EQ(find(0x1040), nullptr);
    EXPECT_EQ(getBlockNext(dict, 0x1011), high);
    EXPECT_EQ(getBlockPrev(dict, 0x107f), low);
    EXPECT_EQ(getBlockPrev(dict, 0x10ff), high);
    EXPECT_EQ(dict->firstBlock, low);
    EXPECT_EQ(dict->lastBlock, other);

    // Freeing the block that the leaf points to must hand the leaf on to 0x1080. If the entry were
    // just cleared, the remaining block would still be in the chain but could no longer be looked
    // up.
    EXPECT_EQ(amFreeCodeBlock(low, AM_EJ_RANGE_FLUSH), nullptr);
    EXPECT_EQ(find(0x1080), high);
    EXPECT_EQ(find(0x1010), nullptr);
    EXPECT_EQ(getBlockNext(dict, 0x1000), high);
    EXPECT_EQ(dict->firstBlock, high);
}

TEST_F(CodeBlockTest, SearchesReleaseEmptyPages) {
    amBlock *a = translate(0x2000);
    amBlock *b = translate(0x7f000000);
    ASSERT_NE(dict->indexRoot, nullptr);
    amFreeCodeBlock(a, AM_EJ_RANGE_FLUSH);
    amFreeCodeBlock(b, AM_EJ_RANGE_FLUSH);
    // Removal leaves the pages; the first ascending search from 0 gives them all back.
    EXPECT_NE(dict->indexRoot, nullptr);
    EXPECT_EQ(getBlockNext(dict, 0), nullptr);
    EXPECT_EQ(dict->indexRoot, nullptr);

    // The descending search gives pages back in the same way, provided it starts at the top of the
    // address space.
    translate(0x3000);
    amFreeCodeBlock(find(0x3000), AM_EJ_RANGE_FLUSH);
    EXPECT_EQ(getBlockPrev(dict, 0xffffffff), nullptr);
    EXPECT_EQ(dict->indexRoot, nullptr);
}

TEST_F(CodeBlockTest, SearchesStartingPartWayKeepPagesTheyHaveNotScannedWhole) {
    amBlock *a = translate(0x5000);
    amFreeCodeBlock(a, AM_EJ_RANGE_FLUSH);
    // Starting at 0x5001 skips the entry for 0x5000, so the search cannot tell that the page is
    // empty and has to leave it. The search from 0 sees the whole page and releases it.
    EXPECT_EQ(getBlockNext(dict, 0x5001), nullptr);
    EXPECT_NE(dict->indexRoot, nullptr);
    EXPECT_EQ(getBlockNext(dict, 0), nullptr);
    EXPECT_EQ(dict->indexRoot, nullptr);
}

TEST_F(CodeBlockTest, SixtyFourBitDictionariesIndexEveryAddressByte) {
    amDict *wide = makeDict(64);
    BlockSpec spec;
    // The two addresses first differ in their second lowest byte, 0xde against 0xdf, so they part
    // just above the last byte. Looking up 0x9abcdef0, the low half of the first address, must
    // miss: the upper four bytes take part in the search.
    spec.start = 0x123456789abcdef0ull;
    amBlock *a = translate(wide, spec);
    spec.start = 0x123456789abcdf00ull;
    amBlock *b = translate(wide, spec);
    EXPECT_EQ(amGetCodeBlockForSimLowAddressNoDS(wide, 0x123456789abcdef0ull), a);
    EXPECT_EQ(amGetCodeBlockForSimLowAddressNoDS(wide, 0x123456789abcdf00ull), b);
    EXPECT_EQ(amGetCodeBlockForSimLowAddressNoDS(wide, 0x9abcdef0ull), nullptr);
    EXPECT_EQ(getBlockNext(wide, 0x123456789abcdef1ull), b);
    EXPECT_EQ(getBlockPrev(wide, ~uint64_t(0)), b);
}

TEST_F(CodeBlockTest, OneShotBlocksAtTheTopOfTheBus) {
    struct Case {
        uint32_t bits;
        uint64_t start;
        uint32_t size;
        bool oneShot;
    } cases[] = {
        {32, 0xfffffffc, 4, false},            // last byte 0xffffffff
        {32, 0xfffffffc, 5, true},             // one byte past the bus
        {64, ~uint64_t(0) - 3, 4, false},      // last byte is all ones
        {64, ~uint64_t(0) - 3, 5, true},       // wraps
        {16, 0xfff0, 16, false},
        {16, 0xfff0, 17, true},
    };
    // Each case gets its own dictionary and domain, so the event list examined below holds nothing
    // from an earlier case. The limit is on the last byte: with 16 bits, 0xfff0 plus 16 bytes ends
    // at 0xffff and fits, while 17 bytes end at 0x10000 and do not.
    for (const Case &c : cases) {
        amDict *d = makeDict(c.bits);
        BlockSpec spec;
        spec.start = c.start;
        spec.bytesEach = c.size;
        amBlock *block = translate(d, spec);
        EXPECT_EQ(bool(amGetCodeBlockAttrs(block) & AM_BA_ONESHOT), c.oneShot)
            << c.bits << " bits, size " << c.size;
        // A one-shot block is entered but never found.
        EXPECT_EQ(amGetCodeBlockForSimLowAddressNoDS(d, c.start), c.oneShot ? nullptr : block);
        // Unlike the lookup used for execution, getBlock returns a block whatever its one-shot
        // mark says, so it proves that the block is in the index and was merely passed over.
        EXPECT_EQ(getBlock(d, c.start), block);
        // ... and its range is neither stitched nor marked as code.
        bool marked = false;
        // rfind with position 0 can match only at the start of the string, which makes this a
        // prefix test for the code mark events.
        for (const std::string &e : d->codeDomain->events) {
            marked = marked || e.rfind("code+", 0) == 0;
        }
        EXPECT_EQ(marked, !c.oneShot);
    }
}

// A fetch beyond a 32-bit instruction bus (a start address or jump above 4 GiB) is translated as
// a one-shot block that reports the fault. The index has no place for it: it joins the address
// chain above every indexed block, is never found, replaces a block at its own address and
// goes with its dictionary, cross-references and all.
TEST_F(CodeBlockTest, BlocksBeyondA32BitIndexStayInTheChainOnly) {
    amBlock *low = translate(0x1000);
    BlockSpec spec;
    spec.start = 0x180000000ull;
    // The jump gives these blocks a cross-reference to own. TearDown expects the amXRef account to
    // be back at zero bytes, so replacing, freeing or deleting such a block has to release its
    // references as well.
    spec.jumps = {{4, 0x180000004ull, false}};
    amBlock *high = translate(dict, spec);
    // The middle block is made after the high one, so its place in the chain must come from
    // comparing addresses and not from the order of creation.
    spec.start = 0x100000000ull;
    amBlock *middle = translate(dict, spec);
    EXPECT_TRUE(amGetCodeBlockAttrs(high) & AM_BA_ONESHOT);
    EXPECT_TRUE(amGetCodeBlockAttrs(middle) & AM_BA_ONESHOT);
    EXPECT_EQ(dict->firstBlock, low);
    EXPECT_EQ(low->chainNext, middle);
    EXPECT_EQ(middle->chainNext, high);
    EXPECT_EQ(dict->lastBlock, high);
    EXPECT_EQ(amGetCodeBlockForSimLowAddressNoDS(dict, 0x100000000ull), nullptr);
    // Even getBlock, which does return one-shot blocks that are in the index, finds nothing here.
    // The chain is the way to reach these blocks.
    EXPECT_EQ(getBlock(dict, 0x180000000ull), nullptr);
    EXPECT_EQ(find(0x1000), low);
    // A second translation at the same address replaces the first.
    spec.start = 0x180000000ull;
    // The translation replaces the block that high points to, so high must not be used from here
    // on.
    amBlock *again = translate(dict, spec);
    EXPECT_EQ(middle->chainNext, again);
    EXPECT_EQ(dict->lastBlock, again);
    EXPECT_EQ(amFreeCodeBlock(middle, AM_EJ_RANGE_FLUSH), nullptr);
    EXPECT_EQ(low->chainNext, again);
    EXPECT_EQ(find(0x1000), low);
}

// The largest instruction count a block may have. 256 instructions of 2 bytes cover 512 bytes
// (0x200), so the address after the block is 0x8000 + 0x200 = 0x8200.
TEST_F(CodeBlockTest, TwoHundredFiftySixInstructionsAreAccepted) {
    BlockSpec spec;
    spec.start = 0x8000;
    spec.instructions = 256;
    spec.bytesEach = 2;
    spec.nativeEach = 4;
    amBlock *block = translate(dict, spec);
    EXPECT_EQ(amGetCodeBlockICount(block), 256u);
    EXPECT_EQ(amGetCodeBlockSimSize(block), 512u);
    EXPECT_EQ(amGetCodeBlockSimAfter(block), 0x8200u);
}

// At 2 bytes each, 257 instructions take 514 bytes, well below the size limit of a block, so it is
// the instruction limit that stops this request.
TEST_F(CodeBlockDeathTest, TwoHundredFiftySevenInstructionsAbort) {
    EXPECT_ABORT(
        {
            BlockSpec spec;
            spec.start = 0x8000;
            spec.instructions = 257;
            spec.bytesEach = 2;
            translate(dict, spec);
        },
        "Assertion failure : 257 instructions in block exceeds maximum 256");
}

TEST_F(CodeBlockDeathTest, OversizedRequestsAbort) {
    amBlockRequest request = {};
    request.dict = dict;
    // The size is checked as size minus one, which is why a request for 1025 bytes is reported as
    // 1024.
    request.simSize = 1025;
    EXPECT_ABORT(amAllocCodeBlock(&request), "Assertion failure : simSizeM1 1024 too large");
    // The size has to be valid again, or the size check would fire before the slot check is
    // reached.
    request.simSize = 4;
    request.slotBytes = 16;
    EXPECT_ABORT(amAllocCodeBlock(&request), "Assertion failure : slotBytes 16 too large");
}

// The state change sits inside the death statement, which gtest runs in a child process. The
// parent keeps its own asyncStateCurrent, so the second check starts from a clean state and
// TearDown can still free the block.
TEST_F(CodeBlockDeathTest, BlocksAreMadeAndFreedOnlyWhileProcessorsRunAlone) {
    amBlock *block = translate(0x100);
    EXPECT_ABORT(
        {
            asyncStateCurrent = 2;
            translate(0x200);
        },
        "Assertion failure : not in main thread");
    EXPECT_ABORT(
        {
            asyncStateCurrent = 2;
            amFreeCodeBlock(block, AM_EJ_RANGE_FLUSH);
        },
        "Assertion failure : not in main thread");
}

TEST_F(CodeBlockTest, FetchedBytesStayInlineUpToEightBytes) {
    BlockSpec spec;
    spec.start = 0x100;
    // Two instructions of 4 bytes make 8 bytes, which fit in the block record itself, so the
    // account stays at zero. The next block has 3 x 3 = 9 bytes and needs a separate buffer
    // charged to that account.
    spec.instructions = 2;
    amBlock *eight = translate(dict, spec);
    EXPECT_EQ(memoryAccountBytes(accounts.fBytes), 0u);
    spec.start = 0x200;
    spec.bytesEach = 3;
    spec.instructions = 3;
    amBlock *nine = translate(dict, spec);
    EXPECT_GE(memoryAccountBytes(accounts.fBytes), 9u);
    uint32_t size;
    uint8_t *bytes = amGetBlockFetchedBytes(eight, &size);
    EXPECT_EQ(size, 8u);
    EXPECT_EQ(bytes, eight->fetched.bytes);
    bytes = amGetBlockFetchedBytes(nine, &size);
    EXPECT_EQ(size, 9u);
    EXPECT_EQ(bytes, nine->fetched.buffer);
}

TEST_F(CodeBlockTest, ExitJumpPosition) {
    BlockSpec spec;
    spec.start = 0x100;
    spec.instructions = 20;
    spec.nativeExtra = 0;  // native size 320
    // 20 instructions of 16 native bytes and no extra bytes give 320, so the jump lies at offset
    // 67. The block keeps the position as a distance from its native end, and 253 is the largest
    // distance accepted.
    spec.exitOffset = 320 - 253;
    amBlock *block = translate(dict, spec);
    EXPECT_EQ(amGetCodeBlockJumpNatMem(block), amGetCodeBlockNatMem(block) + 320 - 253);

    spec.start = 0x400;
    // An offset of -1 stands for a block without an exit jump, and the query then answers null
    // instead of an address.
    spec.exitOffset = -1;
    EXPECT_EQ(amGetCodeBlockJumpNatMem(translate(dict, spec)), nullptr);
}

TEST_F(CodeBlockDeathTest, ExitJumpTooFarFromTheEndAborts) {
    BlockSpec spec;
    spec.start = 0x100;
    spec.instructions = 20;
    spec.nativeExtra = 0;
    // One byte further from the end than the accepted case. The size in the message is the
    // distance plus 2: 254 gives 256, where 253 gave 255.
    spec.exitOffset = 320 - 254;
    EXPECT_ABORT(translate(dict, spec), "Assertion failure : jump size 256 too large");
}

TEST_F(CodeBlockTest, AlternativeTranslationsJoinTheRing) {
    amBlock *master = translate(0x1000, 3);
    BlockSpec spec;
    spec.start = 0x1000;
    spec.instructions = 2;
    spec.key = 7;
    spec.ring = master;
    amBlock *keyed = translate(dict, spec);  // shorter than the master: accepted
    spec.key = 0;
    spec.pair = true;
    spec.instructions = 3;
    // The ring was master, keyed, master before this. The pair block is inserted directly after
    // the master, not at the end, so the order becomes master, pair, keyed and back to master.
    amBlock *pair = translate(dict, spec);
    EXPECT_EQ(find(0x1000), master);
    // A pair block goes right behind the member it was made for.
    EXPECT_EQ(master->ringNext, pair);
    EXPECT_EQ(pair->ringNext, keyed);
    EXPECT_EQ(keyed->ringNext, master);
    // Locking through one member hides the whole ring, the master included. The second call
    // returns false because the ring is already locked, and unlocking works through a different
    // member from the one that locked it.
    EXPECT_TRUE(amLockAliasBlocks(keyed));
    EXPECT_FALSE(amLockAliasBlocks(master));
    EXPECT_EQ(find(0x1000), nullptr);
    amUnlockAliasBlocks(master);
    EXPECT_EQ(find(0x1000), master);
    // Ejecting the master ejects the whole ring.
    amFreeCodeBlock(master, AM_EJ_RANGE_FLUSH);
    EXPECT_EQ(dict->ejectCounts[AM_EJ_RANGE_FLUSH], 3u);
    EXPECT_EQ(dict->firstBlock, nullptr);
}

TEST_F(CodeBlockDeathTest, InconsistentAlternativesAreFatal) {
    amBlock *master = translate(0x1000, 3);
    BlockSpec spec;
    spec.start = 0x1000;
    spec.instructions = 2;
    spec.key = 7;
    spec.ring = master;
    translate(dict, spec);
    // Same address, same key, but another length: 2 x 4 = 8 bytes against 3 x 4 = 12. The address
    // in the message, 0x1004, is the last instruction of the shorter translation. The parentheses
    // are escaped because the expected text is a regular expression.
    spec.instructions = 3;
    EXPECT_ABORT(translate(dict, spec),
                 "Fatal \\(BSMM\\) 0x1000: inconsistent translation of code block \\(alternative "
                 "translations of length 8 bytes and 12 bytes have been generated, with 2 and 3 "
                 "instructions, respectively\\). Perhaps translation of instruction at 0x1004 ");
}

TEST_F(CodeBlockTest, LookupSkipsOneShotDisabledTaggedAndSlotBlocks) {
    amBlock *block = translate(0x600);
    // The marks are tried one at a time and cleared again, so each alone must hide the block, and
    // clearing it must bring the same block back without a new translation.
    for (uint16_t bit : {AM_BA_ONESHOT, AM_BA_DISABLED, AM_BA_TAGGED}) {
        amSetCodeBlockAttrs(block, bit);
        EXPECT_EQ(find(0x600), nullptr) << bit;
        amClearCodeBlockAttrs(block, bit);
        EXPECT_EQ(find(0x600), block);
    }
    BlockSpec spec;
    spec.start = 0x700;
    // A block made for a delay slot is left out of the plain lookup, which accepts a slot delta of
    // zero only. The pair lookup is given 0x6fc, four bytes below the block's start, and the delta
    // has to agree exactly: 0x24 finds nothing.
    spec.slotDelta = 0x14;
    amBlock *slot = translate(dict, spec);
    EXPECT_EQ(find(0x700), nullptr);
    EXPECT_EQ(amGetCodeBlockForSimLowAddressDSPair(dict, 0x6fc, 0x14), slot);
    EXPECT_EQ(amGetCodeBlockForSimLowAddressDSPair(dict, 0x6fc, 0x24), nullptr);
}

TEST_F(CodeBlockTest, CollidingBlockReplacesTheOldOne) {
    amBlock *old = translate(0x900);
    // The window mark decides how the ejection is counted. The marked block goes as a bad window,
    // while its unmarked successor goes as colliding, and the colliding count of 1 shows that the
    // first replacement was not counted twice.
    amSetCodeBlockAttrs(old, AM_BA_WINDOW);
    amBlock *fresh = translate(0x900, 2);
    EXPECT_EQ(find(0x900), fresh);
    EXPECT_EQ(dict->ejectCounts[AM_EJ_BAD_WINDOW], 1u);
    translate(0x900, 3);
    EXPECT_EQ(dict->ejectCounts[AM_EJ_COLLIDING], 1u);
}

TEST_F(CodeBlockTest, NativePositionsMapToInstructions) {
    BlockSpec spec;
    spec.start = 0x4000;
    spec.instructions = 4;
    amBlock *block = translate(dict, spec);
    uint8_t *native = amGetCodeBlockNatMem(block);
    uint8_t slot = 0xff;
    // Each instruction has 16 native bytes, so offset 35 falls in number 2 (32 to 47), address
    // 0x4008. Any position inside an instruction's native code maps to that instruction, not just
    // its first byte.
    EXPECT_EQ(amMapNativeToSimulatedCodeBlock(block, native + 35, &slot), 0x4008u);
    EXPECT_EQ(slot, 0);
    EXPECT_EQ(amGetCodeBlockNatMemAddress(block, 0x400c), native + 48);
    // Offset 17 is in instruction 1, which leaves instructions 2 and 3 unexecuted.
    EXPECT_EQ(amGetCountedUnexecutedAfter(block, native + 17), 2u);
    EXPECT_FALSE(amIsLastCodeBlockInstruction(block, native + 47));
    EXPECT_TRUE(amIsLastCodeBlockInstruction(block, native + 48));
    // With this mark the block counts as a single instruction however many its map holds, so
    // nothing is left to give back after any position.
    amSetCodeBlockAttrs(block, AM_BA_ICOUNT1);
    EXPECT_EQ(amGetCountedUnexecutedAfter(block, native + 17), 0u);
    EXPECT_EQ(amGetCodeBlockICount(block), 1u);
}

// A block continued through a jump back: 0x1000-0x1008 (the last a jump that left no code),
// then the loop test at 0x0ff8-0x0ffc. The map runs in execution order with offsets below the
// start, and the block covers 0x0ff8-0x100b for the memory model and for invalidation.
TEST_F(CodeBlockTest, BlockContinuedThroughAJumpBackCoversBothRanges) {
    BlockSpec spec;
    spec.start = 0x1000;
    spec.instructions = 5;
    spec.addresses = {0x1000, 0x1004, 0x1008, 0x0ff8, 0x0ffc};
    spec.below = 8;
    // The explicit size replaces the 5 x 4 = 20 bytes that the helper would request: 12 bytes from
    // the start and 8 below it. Stitching and code marks therefore use 0x0ff8 with length 8 + 12 =
    // 20.
    spec.simSize = 12;
    amBlock *block = translate(dict, spec);
    EXPECT_EQ(find(0x1000), block);
    ASSERT_GE(code.events.size(), 2u);
    EXPECT_EQ(code.events[code.events.size() - 2], "stitch 0xff8 20");
    EXPECT_EQ(code.events.back(), "code+ 0xff8");
    uint32_t size = 0;
    uint8_t *fetched = amGetBlockFetchedBytes(block, &size);
    EXPECT_EQ(size, 12u);
    EXPECT_EQ(fetched, block->fetched.buffer + 8) << "the bytes below the start lie in front";

    uint8_t *native = amGetCodeBlockNatMem(block);
    uint8_t slot = 0xff;
    // Offset 53 is in map entry 3 (48 to 63), which is 0x0ff8 although entry 2 is 0x1008.
    // Addresses may fall from one entry to the next, so a search of this map must not rely on
    // rising simulated addresses.
    EXPECT_EQ(amMapNativeToSimulatedCodeBlock(block, native + 53, &slot), 0x0ff8u);
    EXPECT_EQ(slot, 0);
    EXPECT_EQ(amMapNativeToSimulatedCodeBlock(block, native + 40, &slot), 0x1008u);
    EXPECT_EQ(amGetCodeBlockNatMemAddress(block, 0x0ffc), native + 64);
    // Unexecuted instructions are counted in execution order: after entry 3 only 0x0ffc remains,
    // even though 0x1000 to 0x1008 are higher addresses.
    EXPECT_EQ(amGetCountedUnexecutedAfter(block, native + 53), 1u);
    EXPECT_EQ(amGetCodeBlockMapCount(block), 5u);
    EXPECT_EQ(amGetCodeBlockMapAddress(block, 3), 0x0ff8u);

    // Range queries see the lower range; a write there takes the block away.
    EXPECT_EQ(amCountRange(dict, 0x0ffc, 0x0ffc), 1u);
    // The range ends one byte below the block, and the next one begins one byte above it, so both
    // must count nothing.
    EXPECT_EQ(amCountRange(dict, 0x0f00, 0x0ff7), 0u);
    EXPECT_EQ(amCountRange(dict, 0x100c, 0x1fff), 0u);
    EXPECT_EQ(amInvalidateRange(dict, 0x0ff8, 0x0ff8, AM_EJ_SELF_MODIFYING, nullptr), 1u);
    EXPECT_EQ(find(0x1000), nullptr);
    EXPECT_EQ(code.events.back(), "code- 0xff8");
}

TEST_F(CodeBlockTest, NativePositionInADelaySlotMapsToTheBranch) {
    BlockSpec spec;
    spec.start = 0x4000;
    spec.instructions = 3;   // 0x4000, branch at 0x4004, its slot at 0x4008
    spec.slotBytes = 4;
    amBlock *block = translate(dict, spec);
    uint8_t *native = amGetCodeBlockNatMem(block);
    uint8_t slot = 0;
    // Offset 33 belongs to the slot instruction at 0x4008. The address returned is that of the
    // branch, with the distance of 4 from branch to slot given separately. Offset 20 is in the
    // branch itself, so the distance is 0.
    EXPECT_EQ(amMapNativeToSimulatedCodeBlock(block, native + 33, &slot), 0x4004u);
    EXPECT_EQ(slot, 4);
    EXPECT_EQ(amMapNativeToSimulatedCodeBlock(block, native + 20, &slot), 0x4004u);
    EXPECT_EQ(slot, 0);
}

TEST_F(CodeBlockDeathTest, NativePositionOutsideTheBlockAborts) {
    amBlock *block = translate(0x4000, 2);
    uint8_t slot;
    // The native size is 2 x 16 + 8 = 40, so offset 40 is the first byte past the block.
    EXPECT_ABORT(amMapNativeToSimulatedCodeBlock(block, amGetCodeBlockNatMem(block) + 40, &slot),
                 "Assertion failure : bad native address bounds");
    // 0x4002 lies inside the first instruction. The address must be the start of an instruction in
    // the map; it is not rounded down.
    EXPECT_ABORT(amGetCodeBlockNatMemAddress(block, 0x4002),
                 "Assertion failure : simulated address 0x4002 not found in code block");
}

TEST_F(CodeBlockTest, DelaySlotRecord) {
    BlockSpec spec;
    spec.start = 0x4000;
    spec.instructions = 4;   // branch at 0x4004 with two slot instructions
    spec.slotBytes = 8;
    spec.attrs = AM_BA_DS_ANNUL_A | AM_BA_DS_COND | AM_BA_DS_INVERT | AM_BA_DS_TARGET;
    amBlock *block = translate(dict, spec);
    // The target and second address are written straight into the block because BlockSpec has no
    // members for them.
    block->dsTarget = 0x5000;
    block->dsSecond = 0x400c;
    // The record is read as well as written: the 8 put in here is still present in the flags
    // afterwards, next to the bits added from the block's attributes.
    amDSJumpRecord record = {8, 1, 0, 0};
    EXPECT_TRUE(amGetDSJumpAttrs(block, &record));
    EXPECT_EQ(record.flags, 0x80 | 0x20 | 8);
    EXPECT_EQ(record.taken, 0);
    EXPECT_EQ(record.target, 0x5000u);
    EXPECT_EQ(record.second, 0x400cu);

    amClearCodeBlockAttrs(block, AM_BA_DS_COND | AM_BA_DS_TARGET | AM_BA_DS_ANNUL_A);
    amSetCodeBlockAttrs(block, AM_BA_DS_ANNUL_B);
    record = {0, 0, 0, 0};
    EXPECT_FALSE(amGetDSJumpAttrs(block, &record));
    EXPECT_EQ(record.flags, 0x40);
    EXPECT_EQ(record.taken, 1);
}

TEST_F(CodeBlockTest, InheritedMarksOfOverlappingBlocks) {
    BlockSpec spec;
    spec.start = 0x1000;
    spec.instructions = 4;
    spec.attrs = AM_BA_FRACTURE | AM_BA_MODE;  // ends at 0x100f
    translate(dict, spec);
    spec.start = 0x1008;
    spec.instructions = 1;
    spec.attrs = AM_BA_ICOUNT1;
    translate(dict, spec);
    spec.start = 0x1004;
    spec.attrs = AM_BA_WINDOW;
    translate(dict, spec);
    // The first block starts below the range at 0x1000 but its last byte, 0x100f, is inside, so
    // its marks count along with those of the two small blocks.
    EXPECT_EQ(amGetDictBlockAttrs(dict, 0x1004, 0x100f),
              uint32_t(AM_BA_FRACTURE | AM_BA_MODE | AM_BA_ICOUNT1 | AM_BA_WINDOW));
    // The first block covers these addresses too, but its last byte is now outside the range. The
    // small blocks end at 0x1007 and 0x100b, before the range begins, so no marks are left.
    EXPECT_EQ(amGetDictBlockAttrs(dict, 0x100c, 0x100e), 0u);
}

TEST_F(CodeBlockTest, FractureAddressOfBlocksMarkedAsBoundaries) {
    BlockSpec spec;
    // A marked block that starts 1024 bytes after the address is out of reach. The one at 1020 is
    // within reach, and the answer is its end: 1020 + 2 x 4 = 1028.
    spec.start = 0x2000 + 1024;
    spec.attrs = AM_BA_FRACTURE;
    translate(dict, spec);
    EXPECT_EQ(amGetBlockFractureAddress(dict, 0x2000), 0u);
    spec.start = 0x2000 + 1020;
    spec.instructions = 2;
    translate(dict, spec);
    EXPECT_EQ(amGetBlockFractureAddress(dict, 0x2000), 0x2000u + 1028);
    spec.start = 0x2010;
    spec.instructions = 1;
    spec.attrs = 0;
    translate(dict, spec);  // not marked
    EXPECT_EQ(amGetDictFractureAddress(dict, nullptr, 0x2000), 0x2000u + 1028);
    amBlock *ring = find(0x2010);
    // Given a ring, the end of its block is the answer even without the mark: 0x2010 + 4 = 0x2014.
    // Without one, the same unmarked block was ignored.
    EXPECT_EQ(amGetDictFractureAddress(dict, ring, 0x2010), 0x2014u);
}

TEST_F(CodeBlockTest, EmptyBlocksUseTheIndirectLookupEntries) {
    // The empty block depends on the address width: the 32-bit and 40-bit dictionaries get
    // different ones, told apart here by their first native byte. Neither belongs to a dictionary,
    // so the dictionary query gives null.
    amDict *wide = makeDict(40);
    amBlock *narrow = amEmptyBlock(dict);
    amBlock *broad = amEmptyBlock(wide);
    EXPECT_NE(narrow, broad);
    EXPECT_EQ(amGetCodeBlockSimLow(narrow), ~uint64_t(0));
    EXPECT_EQ(amGetCodeBlockNatMem(narrow)[0], 0xf3);
    EXPECT_EQ(amGetCodeBlockNatMem(broad)[0], 0xf6);
    EXPECT_EQ(amGetCodeBlockDict(narrow), nullptr);
}

TEST_F(CodeBlockTest, WriteBackFragmentsAndUsage) {
    BlockSpec spec;
    spec.start = 0x3000;
    spec.instructions = 3;
    spec.fragment = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    // One entry per instruction. The (0, 0) entry of 0x3000 prints no line, offset -1 is shown as
    // dirty registers without an invalidate, and other entries print their offset and size.
    spec.fragments = {{0, 0}, {-1, 1}, {2, 5}};
    amBlock *block = translate(dict, spec);
    uint32_t length;
    uint8_t *bytes = amGetBlockWriteBackMem(block, &length);
    ASSERT_EQ(length, 10u);
    EXPECT_EQ(bytes[9], 10);
    std::string out = captureStdout([&] { amDebugShowWriteBackUsage(block); });
    EXPECT_EQ(out, "WRITEBACK USAGE\n"
                   "                0x3004: dirty registers, no invalidate\n"
                   "                0x3008: offset 2, size 5\n");
}

TEST_F(CodeBlockTest, BlockEventLines) {
    ScopedEnv morph("CORVANE_DBG_MORPH", "0xfc");
    // The variable has to be set before amInit is called, since the fixture has already run amInit
    // without it.
    amInit();
    BlockSpec spec;
    spec.start = 0x3000;
    spec.instructions = 2;
    spec.tag = 0x12;
    spec.attrs = AM_BA_FRACTURE;
    std::string out = captureStdout([&] { translate(dict, spec); });
    EXPECT_EQ(out.substr(0, 47), "+ 0x3000:0x3007 DICT:'Physical' |--|-S----| TAG");
    out = captureStdout([&] { amFreeCodeBlock(find(0x3000), AM_EJ_SELF_MODIFYING); });
    EXPECT_NE(out.find(" reason:self-modifying\n"), std::string::npos) << out;

    ScopedEnv codes("CORVANE_DBG_MORPH", "0x84");
    amInit();
    // The block is made and freed within one capture, so both event lines appear. With this
    // setting the dictionary name is gone and the reason is shortened to a code.
    out = captureStdout([&] { amFreeCodeBlock(translate(0x3100), AM_EJ_REMORPH_VOLATILE); });
    EXPECT_EQ(out, "+ 0x3100:0x3103 |--|------|\n- 0x3100:0x3103 |--|------| RV\n");
}

} // namespace

namespace {

// The run-time indirect-jump path reads the index from assembly through the generated offsets.
// This walk does exactly what that code does, so the header and the layout cannot drift apart.
#include "dict/dict_offsets.h"

// Copying the bytes avoids reading through a wrongly typed or misaligned pointer. The offset is in
// bytes, and T must have the width of the field at that offset.
template <typename T> T field(const void *record, uint64_t offset) {
    T value;
    memcpy(&value, static_cast<const uint8_t *>(record) + offset, sizeof(T));
    return value;
}

// Follows the index tables down to a leaf, then the address chain to the first block at or above
// the target, and returns that block if it may be entered. The misprediction counter goes up
// before the search, so misses count too.
const void *assemblyLookup(amDict *dict, uint64_t target, uint8_t slotDelta) {
    uint8_t bits = field<uint8_t>(dict, DICT_OFF_IBUS_BITS);
    uint64_t counter = field<uint64_t>(dict, DICT_OFF_MISPREDICTED) + 1;
    memcpy(reinterpret_cast<uint8_t *>(dict) + DICT_OFF_MISPREDICTED, &counter, sizeof(counter));
    bool narrow = bits <= 32;
    uint64_t levels = narrow ? DICT_INDEX_LEVELS_32 : DICT_INDEX_LEVELS_64;
    int shift = narrow ? DICT_INDEX_TOP_SHIFT_32 : DICT_INDEX_TOP_SHIFT_64;
    // Above 4 GiB this mask would turn a target into a different, valid address, so callers must
    // not pass such targets for a dictionary of 32 bits or fewer.
    if (narrow) {
        target &= 0xffffffff;
    }
    const void *entry = field<const void *>(dict, DICT_OFF_INDEX_ROOT);
    // One address byte is used per level, starting at the top. A null entry ends the walk early;
    // after the last level, entry is a block and no longer a table.
    for (uint64_t level = 0; level < levels && entry; level++, shift -= 8) {
        entry = static_cast<const void *const *>(entry)[(target >> shift) & 0xff];
    }
    // A leaf gives the lowest block of its window and the chain rises by address. For 0x44 the
    // walk passes 0x10 and 0x40 and stops at 0x1f0, which is not equal, so the result is null.
    while (entry && field<uint64_t>(entry, BLOCK_OFF_START) < target) {
        entry = field<const void *>(entry, BLOCK_OFF_CHAIN_NEXT);
    }
    if (!entry || field<uint64_t>(entry, BLOCK_OFF_START) != target ||
        field<uint8_t>(entry, BLOCK_OFF_ATTRS) & BLOCK_ATTRS_NOT_ENTERED ||
        field<uint8_t>(entry, BLOCK_OFF_SLOT_DELTA) != slotDelta) {
        return nullptr;
    }
    return entry;
}

TEST_F(CodeBlockTest, AssemblyViewOfTheIndexFindsWhatTheLookupFinds) {
    amDict *wide = makeDict(48);
    for (amDict *d : {dict, wide}) {
        std::vector<amBlock *> blocks;
        for (uint64_t start : {0x10ull, 0x40ull, 0x1f0ull, 0x12345600ull, 0xfffffff0ull}) {
            BlockSpec spec;
            spec.start = start;
            blocks.push_back(translate(d, spec));
        }
        BlockSpec slot;
        slot.start = 0x800;
        slot.slotDelta = 0x14;
        translate(d, slot);
        // Disabling 0x40 leaves it in the chain. Both lookups have to refuse it, yet still pass
        // over it to reach later blocks.
        amSetCodeBlockAttrs(blocks[1], AM_BA_DISABLED);
        // (A 32-bit stub is only ever given 32-bit targets.)
        for (uint64_t target : {0x10ull, 0x40ull, 0x44ull, 0x1f0ull, 0x12345600ull, 0xfffffff0ull,
                                0x800ull, d == wide ? 0x100000010ull : 0x44ull, 0ull}) {
            // On the wide dictionary 0x100000010 shares its low 32 bits with the block at 0x10 and
            // must miss. 0x800 misses as well, because its block has a slot delta of 0x14 and not
            // 0.
            EXPECT_EQ(assemblyLookup(d, target, 0),
                      static_cast<const void *>(amGetCodeBlockForSimLowAddressNoDS(d, target)))
                << std::hex << target;
        }
        EXPECT_EQ(assemblyLookup(d, 0x800, 0x14), getBlock(d, 0x800));
        // Nine targets in the loop and the slot lookup after it make 10. The C++ lookups called
        // alongside leave the counter alone.
        EXPECT_EQ(d->mispredicted, 10u);
        EXPECT_EQ(field<const void *>(blocks[0], BLOCK_OFF_NATIVE_CODE),
                  amGetCodeBlockNatMem(blocks[0]));
        EXPECT_EQ(field<uint64_t>(blocks[0], BLOCK_OFF_DICT), uint64_t(uintptr_t(d)));
        EXPECT_EQ(field<uint8_t>(blocks[0], BLOCK_OFF_FLAGS) & BLOCK_FLAG_PAIR, 0);
    }
}

} // namespace
