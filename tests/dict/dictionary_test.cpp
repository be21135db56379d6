// Dictionaries: creation, attributes and flushes, the memory fence, names, VM pairs, page-size
// changes, domains, processors and the statistics report.
#include "dict_test.h"

namespace {

using DictionaryTest = DictTest;
using DictionaryDeathTest = DictTest;

// Each new dictionary becomes the head of root.dicts, so that list runs from newest to oldest,
// while nextInGroup runs in creation order from the group's first member. Passing dict as the
// third argument joins its group. The first dictionary is its own groupFirst.
TEST_F(DictionaryTest, CreationRegistersWithTheRootAndTheDomain) {
    EXPECT_EQ(root.dicts, dict);
    EXPECT_EQ(dict->groupFirst, dict);
    EXPECT_EQ(amGetDictInstructionBusBits(dict), 32u);
    EXPECT_EQ(code.events.front(), "add dict");
    amDict *second = amDictionaryCreate(&root, &accounts, dict, 1, &code, &code, 0, nullptr, bp);
    amDict *third = amDictionaryCreate(&root, &accounts, dict, 2, &code, &code, 0, nullptr, bp);
    EXPECT_EQ(root.dicts, third);
    EXPECT_EQ(dict->nextInGroup, second);
    EXPECT_EQ(second->nextInGroup, third);
    EXPECT_EQ(third->groupFirst, dict);
}

// Attribute changes apply to the whole group, whichever member is named, but a member is flushed
// only if its own attributes really change. One-shot blocks survive both these flushes and an
// explicit amFlushDict.
TEST_F(DictionaryTest, AttributeChangesFlushEveryBlockButOneShots) {
    amDict *second = amDictionaryCreate(&root, &accounts, dict, 1, &code, &code, 0x40, nullptr, bp);
    translate(0x100);
    translate(0x200);
    BlockSpec oneShot;
    oneShot.start = 0x300;
    oneShot.attrs = AM_BA_ONESHOT;
    translate(dict, oneShot);
    BlockSpec spec;
    spec.start = 0x100;
    translate(second, spec);
    amAddDictSimAttrs(second, 0x40);
    // second was created with 0x40, so setting it again changes dict alone. Of the three blocks in
    // dict, 0x100 and 0x200 go and the one-shot at 0x300 stays, which gives 2.
    EXPECT_EQ(dict->ejectCounts[AM_EJ_ATTR_FLUSH], 2u);
    EXPECT_EQ(second->ejectCounts[AM_EJ_ATTR_FLUSH], 0u);
    EXPECT_NE(getBlock(dict, 0x300), nullptr);
    EXPECT_NE(amGetCodeBlockForSimLowAddressNoDS(second, 0x100), nullptr);
    amAddDictSimAttrs(dict, 0x40);
    // The call on second has already given dict the attribute, so this one changes nothing and the
    // total stays at 2.
    EXPECT_EQ(dict->ejectCounts[AM_EJ_TOTAL], 2u);
    amRemoveDictSimAttrs(dict, 0x40);
    EXPECT_EQ(second->ejectCounts[AM_EJ_ATTR_FLUSH], 1u);
    EXPECT_EQ(amGetDictSimAttrs(second), 0u);
    amFlushDict(dict);
    EXPECT_NE(getBlock(dict, 0x300), nullptr);
}

// Enabling the fence sets AM_DA_MEM_FENCE in the dictionaries that take part and flushes their
// blocks. AM_DA_NO_FENCE keeps a dictionary out of both steps, even within the same group.
TEST_F(DictionaryTest, MemoryFenceFlushesOnceAndSparesOptedOutDictionaries) {
    amDict *optedOut = amDictionaryCreate(&root, &accounts, dict, 1, &code, &code, AM_DA_NO_FENCE,
                                          nullptr, bp);
    translate(0x100);
    BlockSpec spec;
    spec.start = 0x100;
    translate(optedOut, spec);
    amEnableMemFence(&root);
    EXPECT_TRUE(amGetDictSimAttrs(dict) & AM_DA_MEM_FENCE);
    EXPECT_FALSE(amGetDictSimAttrs(optedOut) & AM_DA_MEM_FENCE);
    EXPECT_EQ(dict->ejectCounts[AM_EJ_ATTR_FLUSH], 1u);
    EXPECT_EQ(optedOut->ejectCounts[AM_EJ_TOTAL], 0u);
    // A new block is needed here: without one, a second flush would find nothing to eject and the
    // count would stay at 1 in any case.
    translate(0x100);
    amEnableMemFence(&root);
    EXPECT_EQ(dict->ejectCounts[AM_EJ_ATTR_FLUSH], 1u);
    // Later dictionaries take part from their creation.
    amDict *later = amDictionaryCreate(&root, &accounts, dict, 2, &code, &code, 0, nullptr, bp);
    EXPECT_TRUE(amGetDictSimAttrs(later) & AM_DA_MEM_FENCE);
}

TEST_F(DictionaryTest, NamesComeFromTheModelExceptForModeZero) {
    EXPECT_STREQ(amGetDictName(dict), "Physical");
    amDict *user = amDictionaryCreate(&root, &accounts, dict, 1, &code, &code, 0, nullptr, bp);
    amDict *super = amDictionaryCreate(&root, &accounts, dict, 2, &code, &code, 0, nullptr, bp);
    EXPECT_STREQ(amGetDictName(user), "User");
    EXPECT_STREQ(amGetDictName(super), "Supervisor");
    addPhysical();
    amDict *pair = amGetAllocationDict(super, 1);
    // A physical half has the negated index of its virtual half, so mode 2 gives -2. Names ignore
    // the sign, and both halves are called "Supervisor".
    EXPECT_EQ(amGetDictIndex(pair), -2);
    EXPECT_STREQ(amGetDictName(pair), "Supervisor");
    amDict *pairOfZero = amGetAllocationDict(dict, 1);
    // Negating mode 0 gives 0 again, so the index can't tell the two halves of this pair apart.
    EXPECT_EQ(amGetDictIndex(pairOfZero), 0);
    EXPECT_STREQ(amGetDictName(pairOfZero), "Physical");
}

// Asking for VM mode 1 creates the physical half the first time and returns the same one
// afterwards, while mode 0 gives the virtual half from either side. Creating it also touches the
// rest of the group: the other virtual dictionaries are marked and lose their mode-dependent
// blocks.
TEST_F(DictionaryTest, VMPairIsMadeOnDemandAndMarksTheGroup) {
    memDomain *physical = addPhysical(36);
    amDict *user = amDictionaryCreate(&root, &accounts, dict, 1, &code, &code, 0x8, nullptr, bp);
    // The processor joins before the pair exists, so finding it in the pair later shows that
    // creation takes over the processors of the virtual half.
    amAddProcessorToDict(user, &cpu);
    BlockSpec spec;
    spec.start = 0x100;
    spec.attrs = AM_BA_MODE;
    translate(dict, spec);
    spec.start = 0x200;
    spec.attrs = 0;
    translate(dict, spec);

    EXPECT_EQ(amGetAllocationDict(user, 0), user);
    amDict *pair = amGetAllocationDict(user, 1);
    EXPECT_EQ(amGetAllocationDict(user, 1), pair);
    EXPECT_EQ(amGetVMPairDict(user), pair);
    EXPECT_EQ(amGetVMPairDict(pair), user);
    EXPECT_EQ(amGetVirtualDict(pair), user);
    EXPECT_EQ(amGetVirtualDict(user), user);
    EXPECT_EQ(amGetVirtualDict(nullptr), nullptr);
    EXPECT_EQ(amGetDictVMMode(pair), 1u);
    // The comparison is exact: the pair inherits 0x8 from user and adds AM_DA_PHYSICAL, but
    // doesn't get the AM_DA_PAIRED_GROUP mark that the virtual dictionaries carry.
    EXPECT_EQ(amGetDictSimAttrs(pair), uint32_t(0x8 | AM_DA_PHYSICAL));
    EXPECT_TRUE(amGetDictSimAttrs(dict) & AM_DA_PAIRED_GROUP);
    EXPECT_TRUE(amGetDictSimAttrs(user) & AM_DA_PAIRED_GROUP);
    EXPECT_EQ(amGetDictCodeDomain(pair), physical);
    // The pair uses the 36 bits of the physical domain, and the virtual query on the same pair
    // still answers with user's 32.
    EXPECT_EQ(amGetDictInstructionBusBits(pair), 36u);
    EXPECT_EQ(amGetVirtualDictInstructionBusBits(pair), 32u);
    EXPECT_EQ(amGetAllocationDict(pair, 0), user);
    // Mode-dependent blocks went when the pair was made; others stayed.
    EXPECT_EQ(find(0x100), nullptr);
    EXPECT_NE(find(0x200), nullptr);
    EXPECT_EQ(dict->ejectCounts[AM_EJ_ATTR_FLUSH], 1u);
    // The processor uses both halves; removing it removes it from both.
    ASSERT_NE(pair->processors, nullptr);
    EXPECT_EQ(pair->processors->processor, &cpu);
    amRemoveProcessorFromDict(user, &cpu);
    EXPECT_EQ(pair->processors, nullptr);
    EXPECT_EQ(user->processors, nullptr);
}

TEST_F(DictionaryTest, LookupInAVirtualDictionaryPrefersThePhysicalPair) {
    addPhysical();
    amDict *pair = amGetAllocationDict(dict, 1);
    BlockSpec spec;
    spec.start = 0x500;
    amBlock *virtualBlock = translate(dict, spec);
    // code isn't mapped yet, so the address has no translation and only the virtual half can
    // answer.
    EXPECT_EQ(amGetCodeBlockForSimLowAddressDSPair(dict, 0x500, 0), virtualBlock);
    code.mapped = true;
    code.offset = 0x40000;
    // 0x500 now maps to 0x40500, but the pair has no block there, so the lookup falls back to the
    // virtual one.
    EXPECT_EQ(amGetCodeBlockForSimLowAddressDSPair(dict, 0x500, 0), virtualBlock);
    spec.start = 0x40500;
    amBlock *physicalBlock = translate(pair, spec);
    EXPECT_EQ(amGetCodeBlockForSimLowAddressDSPair(dict, 0x500, 0), physicalBlock);
}

TEST_F(DictionaryTest, FractureAddressTakesTheNearerOfBothHalves) {
    addPhysical();
    code.mapped = true;
    code.offset = 0x10000;
    amDict *pair = amGetAllocationDict(dict, 1);
    BlockSpec spec;
    spec.attrs = AM_BA_FRACTURE;
    spec.start = 0x1100;
    translate(dict, spec);           // virtual: ends at 0x1104
    spec.start = 0x11080;
    translate(pair, spec);           // physical: ends at 0x11084, that is 0x1084 virtually
    // Both candidates are compared as virtual addresses. The physical end 0x11084 less the offset
    // 0x10000 is 0x1084, which is nearer to 0x1000 than 0x1104.
    EXPECT_EQ(amGetDictFractureAddress(dict, nullptr, 0x1000), 0x1084u);
    spec.start = 0x1040;
    translate(dict, spec);
    // A virtual block ending at 0x1040 + 4 = 0x1044 is nearer still, so neither half has a fixed
    // precedence.
    EXPECT_EQ(amGetDictFractureAddress(dict, nullptr, 0x1000), 0x1044u);
}

TEST_F(DictionaryTest, PageSizeChangeEjectsPhysicalBlocksThatCrossPages) {
    addPhysical();
    // The domain reports its page size minus one. It must be set before the translations, because
    // each physical block records the page size it was made with.
    code.pageSizeM1 = 0xfff;
    amDict *pair = amGetAllocationDict(dict, 1);
    BlockSpec spec;
    // Four instructions of 4 bytes cover 0x1ff8 to 0x2007, so the last two lie in the next page.
    spec.start = 0x1ff8;
    spec.instructions = 4;  // crosses 0x2000
    translate(pair, spec);
    spec.start = 0x3000;
    spec.instructions = 1;
    spec.jumps = {{4, 0x4000, false}};
    translate(pair, spec);  // jumps into another page
    spec.start = 0x5000;
    spec.jumps = {{4, 0x5100, false}};
    amBlock *kept = translate(pair, spec);
    EXPECT_EQ(amGetBlockPageSize(kept), 0x1000u);
    EXPECT_EQ(amGetBlockVMMode(kept), 1u);
    // Blocks of a virtual dictionary record no page size.
    EXPECT_EQ(amGetBlockPageSize(translate(0x100)), 0u);
    // The call names the virtual half, but the blocks to check are those of its pair. The one at
    // 0x5000 stays because its code and its jump target 0x5100 share a page.
    amSetPageSize(dict, 0x1000);
    EXPECT_EQ(pair->ejectCounts[AM_EJ_PAGE_SIZE], 2u);
    EXPECT_EQ(getBlock(pair, 0x5000), kept);
}

TEST_F(DictionaryDeathTest, PageSizeOfAPhysicalDictionaryAborts) {
    addPhysical();
    amDict *pair = amGetAllocationDict(dict, 1);
    EXPECT_ABORT(amSetPageSize(pair, 0x1000), "Assertion failure : expected virtual dictionary");
}

TEST_F(DictionaryTest, ChangingTheCodeDomainFlushesAndMovesTheRegistration) {
    memDomain *other = newDomain();
    translate(0x100);
    amSetDictCodeDomain(dict, other);
    EXPECT_EQ(find(0x100), nullptr);
    EXPECT_EQ(dict->ejectCounts[AM_EJ_DICT_FLUSH], 1u);
    // As the last entry, it shows that nothing more was logged on the old domain after the
    // dictionary left it, so the flush is finished before the registration moves.
    EXPECT_EQ(code.events.back(), "remove dict");
    EXPECT_EQ(other->events.back(), "add dict");
    amSetDictDataDomain(dict, other);
    amSwitchModeInfo info;
    amFillSwitchModeInfo(dict, &info);
    EXPECT_EQ(info.codeDomain, other);
    EXPECT_EQ(info.dataDomain, other);
    amSetDictCodeDomain(dict, &code);  // the fixture's tear-down expects it there
}

TEST_F(DictionaryDeathTest, ConsistencyChecks) {
    EXPECT_ABORT(amSetDictCodeDomain(dict, nullptr),
                 "Assertion failure : amSetDictCodeDomain: null domain");
    EXPECT_ABORT(amSetDictDataDomain(dict, nullptr),
                 "Assertion failure : amSetDictDataDomain: null domain");
    // This processor was never added to dict, and removing an absent one aborts instead of being
    // ignored.
    vmiProcessorS stranger;
    EXPECT_ABORT(amRemoveProcessorFromDict(dict, &stranger),
                 "Assertion failure : removeProcessorFromDictInt: processor unexpectedly absent "
                 "from dictionary");
}

TEST_F(DictionaryTest, DeletingAllEjectsEverythingAndReleasesTheIndex) {
    // The loop makes 0x100000 / 0x1000 = 256 blocks. The keyed block that joins the ring at 0x4000
    // is the 257th, so deletion has to reach ring members too.
    for (uint64_t a = 0; a < 0x100000; a += 0x1000) {
        translate(a, 2);
    }
    BlockSpec spec;
    spec.start = 0x4000;
    spec.key = 1;
    spec.ring = find(0x4000);
    spec.instructions = 2;
    translate(dict, spec);
    amCodeBlockDeleteAll(dict);
    EXPECT_EQ(dict->indexRoot, nullptr);
    EXPECT_EQ(dict->ejectCounts[AM_EJ_DICT_DELETE], 257u);
    EXPECT_EQ(root.blockAllocs, root.blockFrees);
}

TEST_F(DictionaryTest, StatisticsReport) {
    BlockSpec spec;
    spec.start = 0x1000;
    spec.instructions = 4;  // 16 simulated bytes, 72 native
    spec.fragment = std::vector<uint8_t>(12, 0x90);
    amBlock *master = translate(dict, spec);
    // The fragment is cleared so that the 12 bytes of the master are the only write-back code in
    // the report.
    spec.fragment = {};
    spec.start = 0x2000;
    spec.instructions = 1;  // 4 simulated bytes, 24 native
    translate(dict, spec);
    spec.start = 0x1000;
    spec.instructions = 4;
    spec.key = 5;
    spec.ring = master;
    translate(dict, spec);  // an alias of 72 native bytes
    // An ejected block leaves the size and block counts and appears only under the ejections.
    amFreeCodeBlock(translate(0x3000), AM_EJ_SELF_MODIFYING);
    dict->mispredicted = 1234567;
    dict->blocksDisabled = 3;
    memDomain *reported = nullptr;
    // A lambda that captures can't convert to a function pointer, so the callback passes its
    // result through a static. It is reset before use because it outlives a single run of the
    // test.
    static memDomain *seen;
    seen = nullptr;
    std::string out = captureStdout([&] {
        amShowDictMorphStats(dict, [](memDomain *c, memDomain *d) { seen = c; });
    });
    reported = seen;
    EXPECT_EQ(reported, &code);
    // Sizes cover the two active blocks: 16 + 4 = 20 simulated and 72 + 24 = 96 native bytes, and
    // 96 / 20 = 4.8. The alias is kept out of these sums and listed on its own, as 1 of 2 active
    // blocks or 50.0%.
    EXPECT_EQ(out, "Info ---------------------------------------------------\n"
                   "Info DICTIONARY 'Physical' STATISTICS\n"
                   "Info Simulated code size     : 20 bytes\n"
                   "Info Native code size        : 96 bytes\n"
                   "Info     bloat factor        : 4.8\n"
                   "Info Writeback fragment size : 12 bytes\n"
                   "Info     of which small      : 0 bytes\n"
                   "Info     of which large      : 12 bytes\n"
                   "Info     large fragments     : 1\n"
                   "Info Active code blocks      : 2\n"
                   "Info Alias code blocks       : 1 (50.0% of active)\n"
                   "Info Alias native code size  : 72 bytes\n"
                   "Info Block ejections\n"
                   "Info     self-modifying      : 1\n"
                   "Info Modified execute permissions\n"
                   "Info     block -exec         : 3\n"
                   "Info Mispredicted branches   : 1,234,567\n");
    amDict *idle = makeDict(32);
    // A dictionary with nothing to report prints no heading either.
    out = captureStdout([&] { amShowDictMorphStats(idle, nullptr); });
    EXPECT_EQ(out, "");
}

} // namespace
