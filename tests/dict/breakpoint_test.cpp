// Breakpoints and PC callbacks: entry chains, record identity, invalidation, triggering.
#include "dict_test.h"

namespace {

using BreakpointTest = DictTest;

std::vector<std::string> calls;

// The user data is printed as a number, so an entry made with ud(2) logs A2 and one with null
// would log A0; this makes the calling order readable from the log.
void callbackA(void *userData, vmiProcessorP processor, uint64_t address) {
    calls.push_back("A" + std::to_string(reinterpret_cast<uintptr_t>(userData)));
}

void callbackB(void *userData, vmiProcessorP processor, uint64_t address) {
    calls.push_back("B" + std::to_string(reinterpret_cast<uintptr_t>(userData)));
}

// Removes the other callback while the trigger runs.
amBPDict *selfEditingDict;
void callbackRemovingB(void *userData, vmiProcessorP processor, uint64_t address) {
    calls.push_back("R");
    amRemovePCCallback(selfEditingDict, address, callbackB, nullptr);
}

void *ud(uintptr_t n) { return reinterpret_cast<void *>(n); }

class BreakpointCallTest : public DictTest {
  public:
    void SetUp() override {
        DictTest::SetUp();
        calls.clear();
    }
};

TEST_F(BreakpointCallTest, RemovingTheFirstEntryKeepsItsRecord) {
    amAddPCCallback(bp, 0x100, callbackA, ud(1));
    amAddPCCallback(bp, 0x100, callbackB, ud(2));
    EXPECT_TRUE(amUpdatePCCallbackCondition(bp, 0x100, callbackB, ud(2), "off"));
    amBreakpoint *first = amGetBreakpoints(dict, 0x100, false);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->callback, callbackA);
    ASSERT_NE(first->next, nullptr);
    EXPECT_EQ(first->next->callback, callbackB);

    EXPECT_TRUE(amRemovePCCallback(bp, 0x100, callbackA, ud(1)));
    // Removing the head keeps its record and moves the next entry's callback, user data and
    // condition into it. A pointer to the chain that someone already holds therefore stays good.
    EXPECT_EQ(amGetBreakpoints(dict, 0x100, false), first);
    EXPECT_EQ(first->callback, callbackB);
    EXPECT_EQ(first->userData, ud(2));
    EXPECT_EQ(first->next, nullptr);
    EXPECT_STREQ(amGetPCCallbackCondition(bp, 0x100, callbackB, ud(2)), "off");
    EXPECT_EQ(amGetPCCallbackCondition(bp, 0x100, callbackA, ud(1)), nullptr);
    EXPECT_FALSE(amRemovePCCallback(bp, 0x100, callbackA, ud(1)));
    EXPECT_FALSE(amUpdatePCCallbackCondition(bp, 0x100, callbackA, ud(1), "on"));
}

TEST_F(BreakpointCallTest, NewEntriesGoBehindTheFirst) {
    amAddPCCallback(bp, 0x100, callbackA, ud(1));
    amAddPCCallback(bp, 0x100, callbackA, ud(2));
    amAddPCCallback(bp, 0x100, callbackA, ud(3));
    EXPECT_EQ(amTriggerBreakpoint(&cpu, amGetBreakpoints(dict, 0x100, false), false), 0u);
    // A new entry goes directly behind the head: A1 alone, then A1 A2, then A1 A3 A2. The head
    // stays in place, at the price of an order that is not that of registration.
    EXPECT_EQ(calls, (std::vector<std::string>{"A1", "A3", "A2"}));
    EXPECT_GE(cpu.fpRestores, 1);
}

TEST_F(BreakpointCallTest, AcceptedPlainBreakpointStopsBeforeAnyCallback) {
    amAddPCCallback(bp, 0x100, callbackA, ud(1));
    amSetProcessorBreakpoint(bp, 0x100);
    amBreakpoint *chain = amGetBreakpoints(dict, 0x100, false);
    // The plain breakpoint was added second and sits behind the callback, yet it decides first:
    // when it is accepted, the trigger returns 1 and no callback in the chain runs.
    EXPECT_EQ(amTriggerBreakpoint(&cpu, chain, false), 1u);
    EXPECT_TRUE(calls.empty());
    EXPECT_EQ(cpu.countdown, 1);

    // Ignored (delay-slot prologue) or refused (artefact scope): the callback runs instead.
    EXPECT_EQ(amTriggerBreakpoint(&cpu, chain, true), 0u);
    cpu.artifactScope = true;
    EXPECT_EQ(amTriggerBreakpoint(&cpu, chain, false), 0u);
    cpu.artifactScope = false;
    cpu.debugScopeActive = false;
    EXPECT_EQ(amTriggerBreakpoint(&cpu, chain, false), 0u);
    EXPECT_EQ(calls, (std::vector<std::string>{"A1", "A1", "A1"}));
    EXPECT_EQ(cpu.countdown, 1);
    EXPECT_EQ(amTriggerBreakpoint(&cpu, nullptr, false), 0u);
}

TEST_F(BreakpointCallTest, InactiveConditionsAndCallbacksOnlyQueries) {
    amSetProcessorBreakpoint(bp, 0x200);
    EXPECT_EQ(amGetBreakpoints(dict, 0x200, true), nullptr);
    EXPECT_NE(amGetBreakpoints(dict, 0x200, false), nullptr);
    amAddPCCallback(bp, 0x200, callbackA, ud(1));
    EXPECT_NE(amGetBreakpoints(dict, 0x200, true), nullptr);
    EXPECT_FALSE(amUpdatePCCallbackCondition(bp, 0x200, callbackA, ud(1), "bad text"));
    EXPECT_TRUE(amUpdatePCCallbackCondition(bp, 0x200, callbackA, ud(1), "off"));
    // The plain breakpoint is ignored here and the only callback is switched off, so nothing runs
    // and fpRestores stays 0; a chain whose callbacks do run raises it, as in
    // NewEntriesGoBehindTheFirst.
    EXPECT_EQ(amTriggerBreakpoint(&cpu, amGetBreakpoints(dict, 0x200, false), true), 0u);
    EXPECT_TRUE(calls.empty());
    EXPECT_EQ(cpu.fpRestores, 0);
}

TEST_F(BreakpointCallTest, CallbacksRunFromACopyOfTheChain) {
    selfEditingDict = bp;
    amAddPCCallback(bp, 0x300, callbackRemovingB, nullptr);
    amAddPCCallback(bp, 0x300, callbackB, nullptr);
    amBreakpoint *chain = amGetBreakpoints(dict, 0x300, false);
    amTriggerBreakpoint(&cpu, chain, false);
    // B still runs although R has just removed it: the trigger walks a copy of the chain taken
    // beforehand, so an edit cannot pull an entry out from under the walk. The removal takes
    // effect with the next trigger.
    EXPECT_EQ(calls, (std::vector<std::string>{"R", "B0"}));
    calls.clear();
    amTriggerBreakpoint(&cpu, chain, false);
    EXPECT_EQ(calls, (std::vector<std::string>{"R"}));
}

TEST_F(BreakpointTest, ChangesEjectCoveringBlocksAndTellTheMemoryModel) {
    translate(0x1000, 4);  // covers 0x1000-0x100f
    translate(0x2000);
    code.events.clear();
    // 0x1008 lies inside the first block, not at its start, so the blocks to eject have to be
    // found by coverage. The block at 0x2000 stays.
    EXPECT_TRUE(amSetProcessorBreakpoint(bp, 0x1008));
    EXPECT_EQ(find(0x1000), nullptr);
    EXPECT_NE(find(0x2000), nullptr);
    EXPECT_EQ(dict->ejectCounts[AM_EJ_BREAKPOINT_INSERT], 1u);
    EXPECT_EQ(code.events.back(), "bp 0x1008 5");

    translate(0x1000, 4);
    // A second entry at the address refreshes it again; removing one of two does not.
    amSetProcessorBreakpoint(bp, 0x1008);
    EXPECT_EQ(dict->ejectCounts[AM_EJ_BREAKPOINT_INSERT], 2u);
    translate(0x1000, 4);
    // Two entries now share the address. Clearing one leaves the other in force, so the block
    // stays; only the second clear empties the address, ejects the block and sends the event
    // ending in 6.
    EXPECT_TRUE(amClearProcessorBreakpoint(bp, 0x1008));
    EXPECT_NE(find(0x1000), nullptr);
    EXPECT_TRUE(amClearProcessorBreakpoint(bp, 0x1008));
    EXPECT_EQ(find(0x1000), nullptr);
    EXPECT_EQ(dict->ejectCounts[AM_EJ_BREAKPOINT_REMOVE], 1u);
    EXPECT_EQ(code.events.back(), "bp 0x1008 6");
    EXPECT_FALSE(amClearProcessorBreakpoint(bp, 0x1008));
}

TEST_F(BreakpointTest, EveryDictionaryOfTheGroupAndThePhysicalPairAreInvalidated) {
    addPhysical();
    code.mapped = true;
    code.offset = 0x10000;
    // This dictionary is given the same bp as dict, so one change there must reach both.
    amDict *user = amDictionaryCreate(&root, &accounts, dict, 1, &code, &code, 0, nullptr, bp);
    amDict *pair = amGetAllocationDict(user, 1);
    BlockSpec spec;
    spec.start = 0x500;
    translate(dict, spec);
    translate(user, spec);
    // The physical pair holds its code under translated addresses: the mapping offset turns 0x500
    // into 0x500 + 0x10000 = 0x10500, and that is where the breakpoint at 0x500 must eject.
    spec.start = 0x10500;
    translate(pair, spec);
    amSetProcessorBreakpoint(bp, 0x500);
    EXPECT_EQ(amGetCodeBlockForSimLowAddressNoDS(dict, 0x500), nullptr);
    EXPECT_EQ(amGetCodeBlockForSimLowAddressNoDS(user, 0x500), nullptr);
    EXPECT_EQ(amGetCodeBlockForSimLowAddressNoDS(pair, 0x10500), nullptr);
    EXPECT_EQ(pair->ejectCounts[AM_EJ_BREAKPOINT_INSERT], 1u);
    amClearProcessorBreakpoint(bp, 0x500);
}

TEST_F(BreakpointTest, BreakpointInRange) {
    amSetProcessorBreakpoint(bp, 0x400);
    // Both ends are inclusive: 0x300 to 0x400 holds the breakpoint at 0x400, while 0x300 to 0x3ff
    // stops one short.
    EXPECT_TRUE(amBreakpointInRange(dict, 0x400, 0x400));
    EXPECT_TRUE(amBreakpointInRange(dict, 0x300, 0x400));
    EXPECT_FALSE(amBreakpointInRange(dict, 0x401, 0x401));
    EXPECT_FALSE(amBreakpointInRange(dict, 0x300, 0x3ff));
}

TEST_F(BreakpointTest, DeletingTheDictionaryReleasesConditionsAndEntries) {
    amAddPCCallback(bp, 0x10, callbackA, ud(1));
    amAddPCCallback(bp, 0x10, callbackB, ud(1));
    amUpdatePCCallbackCondition(bp, 0x10, callbackA, ud(1), "on");
    amUpdatePCCallbackCondition(bp, 0x10, callbackB, ud(1), "on");
    amSetProcessorBreakpoint(bp, 0x20);
    amBPDictDelete(bp);
    // Two of the three entries carry a condition, hence two clears; the plain breakpoint at 0x20
    // has none. The account falling to 0 bytes shows that the entries were released as well.
    EXPECT_EQ(fakes.scopeClears, 2u);
    EXPECT_EQ(memoryAccountBytes(bpAccount), 0u);
    bp = amBPDictCreate(&cpu, bpAccount);  // for the fixture's tear-down
}

} // namespace
