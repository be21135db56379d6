// Cross-references: waiting chains, linking at completion, delay-slot matching, unresolving on
// ejection and relinking, deleting from an offset, swapping exits.
#include <algorithm>

#include "dict_test.h"

namespace {

using XRefTest = DictTest;
using XRefDeathTest = DictTest;

// A block at start that jumps to target from native offset site.
amBlock *jumper(DictTest *t, amDict *d, uint64_t start, uint64_t target, uint32_t site,
                bool delaySlot = false) {
    BlockSpec spec;
    spec.start = start;
    spec.instructions = 2;
    spec.jumps = {{site, target, delaySlot}};
    return t->translate(d, spec);
}

// Follows next, which joins references to the same target, waiting or incoming. The references
// leaving one block are joined by nextSource instead.
uint32_t chainLength(amXRef *xref) {
    uint32_t n = 0;
    for (; xref; xref = xref->next) {
        n++;
    }
    return n;
}

TEST_F(XRefTest, WaitingJumpsShareOneChainAndArePatchedWhenTheTargetCompletes) {
    amBlock *a = jumper(this, dict, 0x100, 0x800, 20);
    amBlock *b = jumper(this, dict, 0x200, 0x800, 24);
    amXRef *chain = amGetUnresolvedXRefsToSimAddress(dict, 0x800);
    EXPECT_EQ(chainLength(chain), 2u);
    // Nothing is patched while the target does not exist; the jumps are only recorded.
    EXPECT_TRUE(patchesOf("resolve").empty());

    amBlock *target = translate(0x800);
    EXPECT_EQ(amGetUnresolvedXRefsToSimAddress(dict, 0x800), nullptr);
    std::vector<Patch> resolved = patchesOf("resolve");
    ASSERT_EQ(resolved.size(), 2u);
    // The order of patching is not part of the contract, so both sites are searched for in the
    // list.
    std::vector<uint8_t *> sites = {resolved[0].site, resolved[1].site};
    EXPECT_NE(std::find(sites.begin(), sites.end(), amGetCodeBlockNatMem(a) + 20), sites.end());
    EXPECT_NE(std::find(sites.begin(), sites.end(), amGetCodeBlockNatMem(b) + 24), sites.end());
    EXPECT_EQ(resolved[0].block, target);
    EXPECT_EQ(chainLength(target->incoming), 2u);
    EXPECT_EQ(amGetXRefTargetBlock(target->incoming), target);
    EXPECT_EQ(amGetXRefNatFromAddress(a->outgoing), amGetCodeBlockNatMem(a) + 20);
}

TEST_F(XRefTest, JumpToAnExistingBlockIsLinkedAtOnce) {
    amBlock *target = translate(0x800);
    amBlock *a = jumper(this, dict, 0x100, 0x800, 20);
    EXPECT_EQ(a->outgoing->toBlock, target);
    // One reference object serves both sides: it is in the source's outgoing list and in the
    // target's incoming list.
    EXPECT_EQ(target->incoming, a->outgoing);
    // Starts as true so that the check below proves the call writes it.
    bool ds = true;
    EXPECT_EQ(amGetXRefSimPC(a, amGetCodeBlockNatMem(a) + 20, &ds), 0x800u);
    EXPECT_FALSE(ds);
}

TEST_F(XRefTest, DelaySlotMismatchKeepsWaiting) {
    jumper(this, dict, 0x100, 0x804, 20, true);  // into a delay slot
    jumper(this, dict, 0x200, 0x804, 28, false);
    translate(0x804);  // an ordinary block: only the ordinary jump links
    amXRef *waiting = amGetUnresolvedXRefsToSimAddress(dict, 0x804);
    // Both jumps name 0x804, but the one into a delay slot does not match an ordinary block and
    // stays in the chain.
    ASSERT_EQ(chainLength(waiting), 1u);
    EXPECT_TRUE(waiting->siteFlags & AM_XREF_DS);
    EXPECT_EQ(patchesOf("resolve").size(), 1u);

    BlockSpec spec;
    spec.start = 0x804;
    spec.slotDelta = 0x14;
    amBlock *slot = translate(dict, spec);  // collides with the ordinary block
    // Both blocks start at 0x804, so the new one displaces the ordinary one. The roles swap: the
    // ordinary jump from 0x200 waits again and the delay-slot jump from 0x100 links.
    EXPECT_EQ(amGetUnresolvedXRefsToSimAddress(dict, 0x804)->fromBlock->start, 0x200u);
    EXPECT_EQ(chainLength(slot->incoming), 1u);
    EXPECT_EQ(slot->incoming->fromBlock->start, 0x100u);
}

TEST_F(XRefTest, JumpsFromOrToOneShotBlocksNeverLink) {
    BlockSpec spec;
    spec.start = 0x300;
    spec.attrs = AM_BA_ONESHOT;
    amBlock *oneShot = translate(dict, spec);
    amBlock *a = jumper(this, dict, 0x100, 0x300, 20);
    EXPECT_EQ(a->outgoing->toBlock, nullptr);
    EXPECT_EQ(oneShot->incoming, nullptr);

    translate(0x900);
    // The spec is reused, so this block is one-shot too. Its target at 0x900 exists already, yet
    // the jump is recorded as waiting.
    spec.start = 0x400;
    spec.jumps = {{8, 0x900, false}};
    amBlock *from = translate(dict, spec);
    EXPECT_EQ(from->outgoing->toBlock, nullptr);
    EXPECT_EQ(chainLength(amGetUnresolvedXRefsToSimAddress(dict, 0x900)), 1u);
}

TEST_F(XRefTest, EjectingTheTargetReturnsJumpsToWaitingAndATranslationRelinksThem) {
    amBlock *target = translate(0x800);
    amBlock *a = jumper(this, dict, 0x100, 0x800, 20);
    amBlock *b = jumper(this, dict, 0x200, 0x800, 24);
    amFreeCodeBlock(target, AM_EJ_SELF_MODIFYING);
    std::vector<Patch> undone = patchesOf("unresolve");
    ASSERT_EQ(undone.size(), 2u);
    // Ejecting the target does not lose the jumps: both are unpatched and go back to the chain for
    // 0x800, where the next translation finds them.
    EXPECT_EQ(chainLength(amGetUnresolvedXRefsToSimAddress(dict, 0x800)), 2u);
    EXPECT_EQ(a->outgoing->toBlock, nullptr);

    // Cleared so that the count below covers only the relinking.
    fakes.patches.clear();
    amBlock *again = translate(0x800, 2);
    EXPECT_EQ(patchesOf("resolve").size(), 2u);
    EXPECT_EQ(a->outgoing->toBlock, again);
    EXPECT_EQ(b->outgoing->toBlock, again);

    // Ejecting a source deletes its references: the target keeps only the other one.
    amFreeCodeBlock(a, AM_EJ_SELF_MODIFYING);
    EXPECT_EQ(chainLength(again->incoming), 1u);
    EXPECT_EQ(again->incoming->fromBlock, b);
}

TEST_F(XRefTest, DeletingFromAnOffsetKeepsEarlierSites) {
    BlockSpec spec;
    spec.start = 0x100;
    spec.instructions = 4;
    spec.jumps = {{4, 0x900, false}, {20, 0x904, false}, {40, 0x908, false}};
    amBlock *block = translate(dict, spec);
    // The offset is inclusive: the sites at 20 and 40 go and the one at 4 stays. The deleted
    // references must also leave their waiting chains, which would otherwise hold dangling
    // entries.
    amDeleteCodeBlockSourceXRefs(block, 20);
    ASSERT_NE(block->outgoing, nullptr);
    EXPECT_EQ(block->outgoing->target, 0x900u);
    EXPECT_EQ(block->outgoing->nextSource, nullptr);
    EXPECT_EQ(amGetUnresolvedXRefsToSimAddress(dict, 0x904), nullptr);
    EXPECT_EQ(amGetUnresolvedXRefsToSimAddress(dict, 0x908), nullptr);
    EXPECT_NE(amGetUnresolvedXRefsToSimAddress(dict, 0x900), nullptr);
}

TEST_F(XRefTest, DeletingWaitingReferencesKeepsTheRestOfTheirChain) {
    amBlock *a = jumper(this, dict, 0x100, 0x800, 20);
    jumper(this, dict, 0x200, 0x800, 24);
    amBlock *c = jumper(this, dict, 0x300, 0x800, 28);
    amXRef *first = amGetUnresolvedXRefsToSimAddress(dict, 0x800);
    ASSERT_EQ(first->fromBlock, a);
    // A new reference is inserted directly behind the head, so the chain runs a, c, then the block
    // at 0x200.
    EXPECT_EQ(first->next->fromBlock, c);  // later references go behind the first
    // Takes a reference out of the middle of the chain; the head is untouched.
    amFreeCodeBlock(c, AM_EJ_SELF_MODIFYING);
    EXPECT_EQ(chainLength(amGetUnresolvedXRefsToSimAddress(dict, 0x800)), 2u);
    // Takes out the head itself, so the lookup for 0x800 has to move on to the next reference
    // instead of losing the rest.
    amFreeCodeBlock(a, AM_EJ_SELF_MODIFYING);
    amXRef *rest = amGetUnresolvedXRefsToSimAddress(dict, 0x800);
    ASSERT_EQ(chainLength(rest), 1u);
    EXPECT_EQ(rest->fromBlock->start, 0x200u);
}

TEST_F(XRefTest, TargetsAreMaskedToTheInstructionBus) {
    // A 24-bit bus keeps the low 24 bits, so 0x12345678 becomes 0x345678. The jump has to be
    // stored under the masked address, because lookups use it.
    amDict *narrow = makeDict(24);
    amBlock *a = jumper(this, narrow, 0x100, 0x12345678, 20);
    EXPECT_EQ(a->outgoing->target, 0x345678u);
    EXPECT_NE(amGetUnresolvedXRefsToSimAddress(narrow, 0x345678), nullptr);
}

TEST_F(XRefTest, SwappingExitsExchangesSitesAndNegatesTheFirst) {
    translate(0x900);
    BlockSpec spec;
    spec.start = 0x100;
    spec.instructions = 2;
    spec.jumps = {{10, 0x900, false}, {20, 0x904, false}};
    amBlock *block = translate(dict, spec);
    uint8_t *native = amGetCodeBlockNatMem(block);
    // Before the swap, site 10 is linked to 0x900 and site 20 waits for 0x904. Exchanging the
    // targets keeps the block's meaning only if the condition of the first jump is inverted, hence
    // one negate patch at site 10. Its direct link is undone first, as it no longer leads to
    // 0x900.
    EXPECT_TRUE(amSwitchJumpTargets(block, native + 10, native + 20));
    bool ds;
    EXPECT_EQ(amGetXRefSimPC(block, native + 10, &ds), 0x904u);
    EXPECT_EQ(amGetXRefSimPC(block, native + 20, &ds), 0x900u);
    ASSERT_EQ(patchesOf("unresolve").size(), 1u);
    EXPECT_EQ(patchesOf("unresolve")[0].site, native + 10);
    ASSERT_EQ(patchesOf("negate").size(), 1u);
    EXPECT_EQ(patchesOf("negate")[0].site, native + 10);
    // Both wait now.
    EXPECT_NE(amGetUnresolvedXRefsToSimAddress(dict, 0x900), nullptr);
}

TEST_F(XRefDeathTest, UnknownJumpSiteAborts) {
    amBlock *block = translate(0x100);
    bool ds;
    // The block has no jumps, so no offset in it is a known site. The lookup aborts and does not
    // return a made-up address.
    EXPECT_ABORT(amGetXRefSimPC(block, amGetCodeBlockNatMem(block) + 3, &ds),
                 "Abort reached. cross-reference unexpectedly not found for source address");
}

TEST_F(XRefTest, DebugLines) {
    amBlock *target = translate(0x800);
    amBlock *a = jumper(this, dict, 0x100, 0x800, 20);
    jumper(this, dict, 0x200, 0x900, 4);
    std::string out = captureStdout([&] { amDebugSourceXRefs(a); });
    // Built at run time because the line contains the addresses of the reference and both blocks.
    char expected[160];
    snprintf(expected, sizeof(expected), "         0 (%p): FROM:20/%p (dict 0) TO:0x800/%p (dict 0)\n",
             static_cast<void *>(a->outgoing), static_cast<void *>(a), static_cast<void *>(target));
    EXPECT_EQ(out, expected);
    out = captureStdout([&] { amDebugXRef(amGetUnresolvedXRefsToSimAddress(dict, 0x900)); });
    // Only the end of the line is compared: a waiting reference has no target block, so the text
    // says unresolved where a linked one shows the block's address.
    EXPECT_NE(out.find("TO:0x900 (unresolved)\n"), std::string::npos);
}

} // namespace
