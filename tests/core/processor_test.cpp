// Processors: creation from a model record, SMP containers, memory set-up with one dictionary per
// mode, modes, domains and ASIDs, the PC and resume state outside translated code, the next
// instruction, and runs of a model that simulates itself.
#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include "common/async_state.h"
#include "common/test_support.h"
#include "core/pc_core_info.h"
#include "core/pc_count.h"
#include "core/pc_stop.h"
#include "core_harness.h"
#include "fake_sched_ext.h"
#include "core/pc_ext.h"
#include "core/proc_internal.h"
#include "harness_internal.h"

using namespace coretest;

namespace {

// Exposes the width and ASID records the harness keeps behind the opaque domain pointer. The cast
// is valid only for domains made by the fake extension.
FakeDomain *fake(memDomain *domain) { return reinterpret_cast<FakeDomain *>(domain); }

// Covers the state before any PC is set or memory is asked for. The processor resumes through its
// own slot, which holds the null native address, and that already counts as having a PC.
TEST(ProcessorCreate, NewProcessorStartsAtTheNullNativeAddressWithDefaultFPImages) {
    Platform p{translatedModel()};
    pcProcCore *core = pcGetProcCore(p.cpu);
    EXPECT_STREQ(pcGetName(p.cpu), "cpu");
    EXPECT_EQ(pcGetStopReason(p.cpu), PC_SR_SCHED);
    EXPECT_EQ(core->ownResume, pcGetNullNativeAddress());
    EXPECT_EQ(core->liveResume, &core->ownResume);
    EXPECT_TRUE(pcIsPCSet(p.cpu));
    // The standard reset value of MXCSR: all SSE exceptions masked and rounding to nearest.
    EXPECT_EQ(core->mxcsr, 0x1f80u);
    EXPECT_EQ(core->x87cw, 0x32fu);
    EXPECT_EQ(core->fpcsr, 0xffu);
    EXPECT_EQ(core->fpCheckMask, 0x1fu);
    EXPECT_EQ(core->runEntry, pcProcessorRunIASASM);
    // The cache starts on a 256-byte boundary, so the low byte of its address is zero.
    EXPECT_EQ(uintptr_t(core->traceCache) % 256, 0u);
    EXPECT_EQ(pcGetPhysicalInfo(p.cpu)->low, ~0ull);
    EXPECT_EQ(pcGetPhysicalInfo(p.cpu)->offset, 0);
    EXPECT_TRUE(pcIsLeaf(p.cpu));
    EXPECT_FALSE(pcIsPSE(p.cpu));
    EXPECT_EQ(pcGetIASAttrs(p.cpu), translatedModel());
    EXPECT_EQ(pcGetSIMDMaxUnroll(p.cpu), 0xffffffffu);
}

// The run entry is picked at creation from the kind of model: a translating one gets
// pcProcessorRunIASASM, as the test above checks, and this one gets the wrapper for the simulate
// callback.
TEST(ProcessorCreate, SimulatingModelRunsThroughItsSimulateCallback) {
    Platform p{simulatedModel()};
    EXPECT_EQ(pcGetProcCore(p.cpu)->runEntry, simulateEncapsulated);
}

// The second half runs in a child process, so neither the environment variable nor the repeated
// pcInit affects other tests. The child reports through its exit code: 0 when the name is still
// "renamed".
TEST(ProcessorCreate, SetNameRenamesUnlessArchaicNamesAreAsked) {
    Platform p{translatedModel()};
    pcSetName(p.cpu, "renamed");
    EXPECT_STREQ(pcGetName(p.cpu), "renamed");
    EXPECT_EXIT(
        {
            ScopedEnv archaic("CORVANE_DBG_ARCHAIC_NAMES", "1");
            pcInit(pcGetNullNativeAddress(), pcGetRemorphNativeAddress());
            pcSetName(p.cpu, "again");
            exit(strcmp(pcGetName(p.cpu), "renamed") == 0 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

// Holds just the terminator, so a count of its names gives zero.
const char *const noModes[] = {nullptr};

// The platform is built inside the child because creation itself ends the program. Death tests
// match stderr, hence the redirection of stdout where the message is printed.
TEST(ProcessorCreateDeathTest, ModelWithoutDictionaryNamesIsFatal) {
    pcIASAttrs model = *translatedModel();
    model.dictNames = noModes;
    EXPECT_EXIT(
        {
            stdoutToStderr();
            Platform p{&model};
        },
        ::testing::ExitedWithCode(1),
        "Processor 'cpu' must have at least one code dictionary");
}

void containerConstructor(vmiProcessorP, Uns32, vmiSMPInfoP smp, void *) {
    smp->isContainer = 1;
    smp->numChildren = 0;
}

// Being a leaf depends on the container flag and not on the number of children, so this processor
// is no leaf although nothing lies below it, and the leaf walk ends at once.
TEST(ProcessorCreate, ContainerWithoutChildrenIsAGroupWithoutLeaves) {
    pcIASAttrs model = *translatedModel();
    model.constructorCB = containerConstructor;
    Platform p{&model};
    EXPECT_FALSE(pcIsLeaf(p.cpu));
    EXPECT_EQ(pcGetProcessorChild(p.cpu), nullptr);
    EXPECT_EQ(pcGetNextLeafProcessor(p.cpu, nullptr), nullptr);
}

void twoChildren(vmiProcessorP, Uns32, vmiSMPInfoP smp, void *) {
    smp->isContainer = 1;
    smp->numChildren = 2;
}
void leafConstructor(vmiProcessorP, Uns32, vmiSMPInfoP, void *) {}
// Writes the name into the caller's buffer; index 0 gives "hart0".
void childName(char *name, vmiProcessorP, Uns32 index) { sprintf(name, "hart%u", index); }

// The leaf walk starts from null and then takes the previous leaf, so it passes over the container
// and yields the children in index order. UIDs count from the container: 0, then 1 and 2.
TEST(ProcessorCreate, ContainerCreatesNamedChildrenThatShareTheMemorySetUp) {
    static pcIASAttrs model = *translatedModel();
    // The same constructor runs for the container and its children, so it tells them apart by the
    // parent. If a child also asked for two children, the hierarchy would never stop growing. The
    // plus sign turns the captureless lambda into a plain function pointer.
    model.constructorCB = +[](vmiProcessorP processor, Uns32 kind, vmiSMPInfoP smp, void *v) {
        (pcGetProcessorParentRaw(processor) ? leafConstructor : twoChildren)(processor, kind, smp, v);
    };
    model.smpNameCB = childName;
    Platform p{&model};
    vmiProcessorP first = pcGetNextLeafProcessor(p.cpu, nullptr);
    ASSERT_NE(first, nullptr);
    vmiProcessorP second = pcGetNextLeafProcessor(p.cpu, first);
    ASSERT_NE(second, nullptr);
    EXPECT_STREQ(pcGetName(first), "hart0");
    EXPECT_STREQ(pcGetName(second), "hart1");
    EXPECT_EQ(pcGetUID(p.cpu), 0u);
    EXPECT_EQ(pcGetUID(first), 1u);
    EXPECT_EQ(pcGetUID(second), 2u);
    // One domain for the whole hierarchy, made when the first one asks.
    memDomain *code = pcGetCodeDomain(second);
    // The second child asked first, yet the first child and the container get the same domain, so
    // it does not matter which member triggers the set-up.
    EXPECT_EQ(pcGetCodeDomain(first), code);
    EXPECT_EQ(pcGetDataDomain(first), code);
    EXPECT_EQ(pcGetExternalCodeDomain(p.cpu), code);
}

// ---------------------------------------------------------------------------------------------
// Memory, modes and dictionaries.

const char *const threeModes[] = {"A", "B", "C", nullptr};

// Memory is set up on first use, which is why the warning can be captured around pcGetCodeDomain
// and not around creation. Three names give dictionaries for modes 0 to 2, and index 3 yields
// null.
TEST(ProcessorMemory, ModelWithoutPortsGetsOneThirtyTwoBitDomainAfterAWarning) {
    pcIASAttrs model = *translatedModel();
    model.dictNames = threeModes;
    // The 0 leaves the width to be found from the model's ports, unlike the 16 given in the
    // masking test further down.
    Platform p{&model, 0};
    std::string out = captureStdout([&] { pcGetCodeDomain(p.cpu); });
    EXPECT_NE(out.find("Warning (PC_NDBW) Unable to determine default bus width for processor "
                       "'cpu'. Check the code and data port specifications in the model. "
                       "Proceeding with a value of 32"),
              std::string::npos)
        << out;
    EXPECT_EQ(fake(pcGetCodeDomain(p.cpu))->bits, 32u);
    EXPECT_EQ(pcGetDataDomain(p.cpu), pcGetCodeDomain(p.cpu));
    EXPECT_NE(pcGetNthDict(p.cpu, 2), nullptr);
    EXPECT_EQ(pcGetNthDict(p.cpu, 3), nullptr);
    EXPECT_EQ(pcInfo(p.cpu)->modeCount, 3u);
    EXPECT_STREQ(pcGetModeName(p.cpu, 0), "A");
    EXPECT_EQ(pcGetCurrentDict(p.cpu), pcGetNthDict(p.cpu, 0));
}

// Works as an iterator: null asks for the first port, a port asks for the one after it, and the
// last port gives null. The array is static because the caller hands its pointers back on the next
// call.
vmiBusPortP widestPorts(vmiProcessorP, vmiBusPortP previous) {
    static vmiBusPort ports[3] = {};
    ports[0].name = "I", ports[0].domainType = vmi_DOM_CODE, ports[0].minAddrBits = 20;
    ports[1].name = "D", ports[1].domainType = vmi_DOM_DATA, ports[1].minAddrBits = 16;
    ports[1].defaultAddrBits = 40;
    ports[2].name = "X", ports[2].domainType = vmi_DOM_OTHER, ports[2].defaultAddrBits = 64;
    if (!previous) {
        return &ports[0];
    }
    return previous == &ports[2] ? nullptr : previous + 1;
}

// D's default of 40 wins. X is wider at 64 bits but is neither a code nor a data port, so it does
// not count, and the minimum widths of 20 and 16 are smaller anyway.
TEST(ProcessorMemory, DomainWidthIsTheWidestDefaultOfTheCodeAndDataPorts) {
    pcIASAttrs model = *translatedModel();
    model.busPortCB = widestPorts;
    Platform p{&model, 0};
    EXPECT_EQ(fake(pcGetCodeDomain(p.cpu))->bits, 40u);
}

// Chooses the mode from the constructor, so the value becomes the processor's initial mode.
void initialModeTwo(vmiProcessorP processor, Uns32, vmiSMPInfoP, void *) { pcSetMode(processor, 2); }

// The model has two modes, so 1 is the highest index. After set-up pcSetMode merely returns false
// for 2, as the next test shows, but an initial mode out of range ends the program. The
// parentheses are escaped because the expected text is a regular expression.
TEST(ProcessorMemoryDeathTest, InitialModeBeyondTheModesIsFatal) {
    pcIASAttrs model = *translatedModel();
    model.constructorCB = initialModeTwo;
    EXPECT_EXIT(
        {
            stdoutToStderr();
            Platform p{&model};
            pcGetCodeDomain(p.cpu);
        },
        ::testing::ExitedWithCode(1), "Processor 'cpu' illegal initial mode 2 \\(must not exceed 1\\)");
}

// A refused switch must leave both the mode and the return value telling the truth: after asking
// for mode 2 the processor is still in mode 1.
TEST(ProcessorMemory, ModeSwitchesChangeTheCurrentDictionary) {
    Platform p{translatedModel()};
    pcGetCodeDomain(p.cpu);
    amDict *user = pcGetNthDict(p.cpu, 0);
    ASSERT_NE(user, nullptr);
    EXPECT_TRUE(pcSetMode(p.cpu, 1));
    EXPECT_EQ(pcGetMode(p.cpu), 1u);
    EXPECT_EQ(pcGetCurrentDict(p.cpu), pcGetNthDict(p.cpu, 1));
    EXPECT_FALSE(pcSetMode(p.cpu, 2));
    EXPECT_EQ(pcGetMode(p.cpu), 1u);
    // Mode n is therefore not found at dicts[n]; use pcGetNthDict, which allows for the master
    // entry.
    EXPECT_NE(pcInfo(p.cpu)->dicts[0], user) << "index 0 is the master dictionary";
}

// A mode change triggers the mode-switch event and an exception PC the exception event, each
// while the processor is current; switched-off events and refused mode changes trigger nothing.
TEST(ProcessorViews, ModeSwitchAndExceptionEventsFireOnlyWhileSwitchedOn) {
    Platform p{translatedModel()};
    pcGetCodeDomain(p.cpu);
    vmiProcessorP previous = pcSetCurrentProcessor(p.cpu);
    // The two event pointers are just distinct tags to compare, and no object lies behind them.
    auto *modeEvent = reinterpret_cast<vmiViewEventP>(0x10);
    auto *exceptionEvent = reinterpret_cast<vmiViewEventP>(0x20);
    fakeViewEvents().clear();
    pcUpdateModeSwitchEvent(p.cpu, modeEvent, true);
    pcUpdateExceptionEvent(p.cpu, exceptionEvent, true);
    EXPECT_TRUE(pcSetMode(p.cpu, 1));
    // Refused, so it must not add an event; the total of two checked below depends on that.
    EXPECT_FALSE(pcSetMode(p.cpu, 2));
    pcSetPCException(p.cpu, 0x400);
    pcUpdateModeSwitchEvent(p.cpu, modeEvent, false);
    pcUpdateExceptionEvent(p.cpu, exceptionEvent, false);
    EXPECT_TRUE(pcSetMode(p.cpu, 0));
    pcSetPCException(p.cpu, 0x800);
    ASSERT_EQ(fakeViewEvents().size(), 2u);
    EXPECT_EQ(fakeViewEvents()[0].event, modeEvent);
    EXPECT_EQ(fakeViewEvents()[1].event, exceptionEvent);
    EXPECT_EQ(fakeViewEvents()[1].current, p.cpu);
    // With the event switched off the exception PC is still set, so switching off silences the
    // event and not the change.
    EXPECT_EQ(pcGetPC(p.cpu, nullptr), 0x800u);
    pcSetCurrentProcessor(previous);
}

// A model's net write reaches the platform as a 32-bit value inside the call-out bracket: the
// resume state is set aside (once, however deep the calls nest) and the processor that wrote is
// current again afterwards, even when the platform code switched processors.
TEST(ProcessorViews, NetWritesRunInsideTheCallOutBracket) {
    Platform p{translatedModel()};
    vmiProcessorP previous = pcSetCurrentProcessor(p.cpu);
    fakeNetWrites().clear();
    // Runs the nested write only while one write is recorded, so the nesting stops at two levels.
    // Clearing the current processor afterwards imitates platform code that switched away.
    netWriteHook() = [&] {
        if (fakeNetWrites().size() == 1) {
            pcWriteNet(p.cpu, 4, 1, nullptr); // a receiver writing another net
        }
        pcSetCurrentProcessor(nullptr);
    };
    // Wider than a net value: the low 32 bits, 0x34567890, are what the platform should receive.
    pcWriteNet(p.cpu, 3, 0x1234567890ull, nullptr);
    // The hook captures locals by reference and would also run for the last write below, so it is
    // removed as soon as the nested case is done.
    netWriteHook() = nullptr;
    ASSERT_EQ(fakeNetWrites().size(), 2u);
    EXPECT_EQ(fakeNetWrites()[0].port, 3u);
    EXPECT_EQ(fakeNetWrites()[0].value, 0x34567890u);
    EXPECT_EQ(fakeNetWrites()[0].current, p.cpu);
    EXPECT_EQ(fakeNetWrites()[0].nesting, 1u);
    EXPECT_EQ(fakeNetWrites()[1].port, 4u);
    EXPECT_EQ(fakeNetWrites()[1].current, p.cpu) << "made current again after the inner switch";
    EXPECT_EQ(fakeNetWrites()[1].nesting, 2u);
    EXPECT_EQ(pcGetCurrentProcessor(), p.cpu);
    // Every entry into the bracket was matched by an exit; a leftover count would make the next
    // call-out look nested.
    EXPECT_EQ(pcGetProcCore(p.cpu)->resumeNesting, 0u);

    // Without a current processor the write goes straight through.
    pcSetCurrentProcessor(nullptr);
    pcWriteNet(p.cpu, 5, 2, nullptr);
    EXPECT_EQ(fakeNetWrites().back().current, nullptr);
    EXPECT_EQ(pcGetCurrentProcessor(), nullptr);
    pcSetCurrentProcessor(previous);
}

TEST(ProcessorMemory, ASIDChangesReachTheDomainOfTheCurrentProcessor) {
    Platform p{translatedModel()};
    pcSetCurrentProcessor(p.cpu);
    memDomain *code = pcGetCodeDomain(p.cpu);
    // Compared as a difference, because set-up may already have published an ASID.
    uint32_t before = fake(code)->asidChanges;
    // A new processor has ASID 0, so this is the unchanged case.
    pcSetASID(p.cpu, 0);
    EXPECT_EQ(fake(code)->asidChanges, before) << "the same ASID changes nothing";
    pcSetASID(p.cpu, 7);
    EXPECT_EQ(pcGetASID(p.cpu), 7u);
    EXPECT_EQ(fake(code)->asid, 7u);
    pcSetCurrentProcessor(nullptr);
    // With no current processor the new value is kept but the domain still shows 7. The request
    // flag on the root is what tells a later switch to publish it, and marking it seen clears it.
    pcSetASID(p.cpu, 9);
    EXPECT_EQ(fake(code)->asid, 7u) << "not current: published at the next switch";
    EXPECT_TRUE(pcSchedRootASIDRefreshDue(p.root));
    pcSchedRootASIDRefreshSeen(p.root);
    EXPECT_FALSE(pcSchedRootASIDRefreshDue(p.root));
}

// Processors on parallel host threads each see a refresh requested where no processor ran, not
// just the first thread to switch its processor in.
TEST(ProcessorMemory, EveryParallelThreadSeesAnASIDRefreshRequest) {
    // A refresh request is remembered per observer: one thread marking it seen must not hide it
    // from another, nor from the serial loop on the main thread.
    Platform p{translatedModel()};
    pcSchedRootASIDRefreshSeen(p.root);
    pcSchedRootRequestASIDRefresh(p.root);
    // Global state, saved here and put back before the last check so that the main thread is asked
    // as the serial loop.
    uint32_t saved = asyncStateCurrent;
    asyncStateCurrent = 2;
    for (int thread = 0; thread < 2; thread++) {
        // Both start with the opposite of the expected result, so a thread body that did not run
        // would fail the checks.
        bool before = false, after = true;
        std::thread([&] {
            before = pcSchedRootASIDRefreshDue(p.root);
            pcSchedRootASIDRefreshSeen(p.root);
            after = pcSchedRootASIDRefreshDue(p.root);
        }).join();
        // The join has already happened, so the threads ran one after the other and the second one
        // looked after the first had marked the request seen.
        EXPECT_TRUE(before) << "thread " << thread;
        EXPECT_FALSE(after) << "thread " << thread;
    }
    asyncStateCurrent = saved;
    EXPECT_TRUE(pcSchedRootASIDRefreshDue(p.root)) << "the serial loop has not switched since";
}

// Setting the domain already in place is the control case. The attribute appears only when a
// different domain replaces the one the processor was set up with.
TEST(ProcessorMemory, ReplacingADataDomainTurnsOnNativeMemoryChecking) {
    Platform p{translatedModel()};
    memDomain *first = pcGetDataDomain(p.cpu);
    EXPECT_FALSE(pcGetSimAttrs(p.cpu) & PC_SA_NATIVE_MEM_CHECK);
    pcSetDataDomain(p.cpu, first, "test");
    EXPECT_FALSE(pcGetSimAttrs(p.cpu) & PC_SA_NATIVE_MEM_CHECK) << "the same domain is no change";
    memDomain *second = pcExtDomainCreate(p.root, "second", 32, false);
    pcSetDataDomain(p.cpu, second, "test");
    EXPECT_EQ(pcGetDataDomain(p.cpu), second);
    EXPECT_TRUE(pcGetSimAttrs(p.cpu) & PC_SA_NATIVE_MEM_CHECK);
}

// Writes back the value it reads, so the helper makes the call without changing the mask.
void sameMask(vmiProcessorP processor) { pcSetBlockMask(processor, pcGetBlockMask(processor)); }
// Makes a real change from inside a running block; starting from 0 the mask becomes 1.
void newMask(vmiProcessorP processor) { pcSetBlockMask(processor, pcGetBlockMask(processor) + 1); }

// The two programs differ only in the helper they call. Both change the mask from translated code,
// so the second discards the very block that made the call and must still reach its exit
// instruction at 0x2004.
TEST(ProcessorMemory, BlockMaskChangeDiscardsTheRunningBlockOnlyWhenTheMaskChanges) {
    Platform p{translatedModel()};
    setHelper(4, sameMask);
    setHelper(5, newMask);
    guest().load(0x1000, {insn(OP_CALLH, 0, 4), insn(OP_EXIT)});
    guest().load(0x2000, {insn(OP_CALLH, 0, 5), insn(OP_EXIT)});
    pcSetPC(p.cpu, 0x1000);
    pcRunProcessor(p.cpu, 10);
    EXPECT_EQ(stats().blocksFreed, 0u);
    // The first run ended with PC_SR_EXIT, and that reason has to be replaced before the processor
    // will run again.
    pcSetStopReason(p.cpu, PC_SR_RUN);
    pcSetPC(p.cpu, 0x2000);
    pcRunProcessor(p.cpu, 10);
    EXPECT_EQ(pcGetStopReason(p.cpu), PC_SR_EXIT);
    // Just the one block goes, and it is not translated again because execution continues after
    // the call and not at 0x2000.
    EXPECT_EQ(stats().blocksFreed, 1u);
    EXPECT_TRUE(blocksAt(0x2000).empty());
    EXPECT_EQ(pcGetBlockMask(p.cpu), 1u);
}

// ---------------------------------------------------------------------------------------------
// The PC outside translated code.

TEST(ProcessorPC, PCSetOutsideTranslatedCodeIsReportedUnchanged) {
    Platform p{translatedModel()};
    pcSetPC(p.cpu, 0x1234);
    // Starts at 9, so reading 0 afterwards shows that the call wrote it.
    uint8_t offset = 9;
    EXPECT_EQ(pcGetPC(p.cpu, &offset), 0x1234u);
    EXPECT_EQ(offset, 0u);
    EXPECT_TRUE(pcIsPCSet(p.cpu));
    EXPECT_TRUE(pcGetRWAbort(p.cpu));
    EXPECT_EQ(pcInfo(p.cpu)->pcChangeReason, PC_PCCR_SET);
}

// 0x1000 is the instruction in the delay slot and 0x2000 the branch target. The address and offset
// reported by pcGetPC add up to the full PC: 0xfff + 1 = 0x1000.
TEST(ProcessorPC, DelaySlotPCReportsTheBranchAndOffset) {
    Platform p{translatedModel()};
    pcSetPCDS(p.cpu, 0x1000, 0x2000, nullptr);
    uint8_t offset = 0;
    EXPECT_EQ(pcGetFullPC(p.cpu), 0x1000u);
    EXPECT_EQ(pcGetPC(p.cpu, &offset), 0xfffu);
    EXPECT_EQ(offset, 1u);
    EXPECT_TRUE(pcInDelaySlot(p.cpu));
    pcPCInfo info;
    pcGetPCInfo(p.cpu, &info);
    EXPECT_EQ(info.dsTarget, 0x2000u);
    EXPECT_EQ(info.dsFlag, 1u);
    EXPECT_EQ(info.delayByte, 0x11u);
}

// Claims that an instruction has no length, which would leave a caller stepping through code stuck
// at one address.
Addr sameAddress(vmiProcessorP, Addr address) { return address; }

// Both faults get the same fallback of one byte, so the address still moves on. The first case
// reads the next address, 0x41, and the second the length, 0x41 - 0x40 = 1.
TEST(ProcessorPC, NextInstructionWarnsAndStepsOneByteWhenTheModelCannotTell) {
    pcIASAttrs same = *translatedModel();
    same.nextPCCB = sameAddress;
    Platform p{&same};
    std::string out = captureStdout([&] { EXPECT_EQ(pcNextInstruction(p.cpu, 0x40), 0x41u); });
    EXPECT_NE(out.find("Warning (PC_NICBE) Next instruction callback for processor 'cpu' address "
                       "0x40 returns the same address - assume next address is 0x41"),
              std::string::npos)
        << out;
    pcIASAttrs none = *translatedModel();
    none.nextPCCB = nullptr;
    Platform q{&none};
    out = captureStdout([&] { EXPECT_EQ(pcInstructionBytes(q.cpu, 0x40), 1u); });
    EXPECT_NE(out.find("Warning (PC_NNICB) No next instruction callback given for processor "
                       "'cpu' address 0x40 - assume next address is 0x41"),
              std::string::npos)
        << out;
}

// In a 16-bit domain 0xfffe + 4 = 0x10002, which the mask turns into 2. The same mask applied to
// 0x80000004 would give 4, an address below the start.
TEST(ProcessorPC, NextInstructionIsMaskedToTheCodeDomain) {
    Platform p{translatedModel(), 16};
    // Sets up the domain first, because the mask comes from its width.
    pcGetCodeDomain(p.cpu);
    EXPECT_EQ(pcNextInstruction(p.cpu, 0xfffe), 0x2u);
    // An address beyond the domain (a fetch that faults) has nothing to wrap to: its block must
    // still end after it.
    EXPECT_EQ(pcNextInstruction(p.cpu, 0x80000000), 0x80000004u);
}

// ---------------------------------------------------------------------------------------------
// A model that simulates itself.

SimulatedState &simulated(Platform &p) { return *reinterpret_cast<SimulatedState *>(p.cpu); }

// Counts add up over runs: 1000 and then 250 give 1250. At four bytes an instruction the PC ends
// at 5000.
TEST(SimulatedRun, BudgetIsRunAndCountedExactly) {
    Platform p{simulatedModel()};
    EXPECT_EQ(pcRunProcessor(p.cpu, 1000), 0u);
    EXPECT_EQ(pcGetStopReason(p.cpu), PC_SR_SCHED);
    EXPECT_EQ(pcGetExactICount(p.cpu), 1000u);
    EXPECT_EQ(simulated(p).executed, 1000u);
    EXPECT_EQ(pcRunProcessor(p.cpu, 250), 0u);
    EXPECT_EQ(pcGetExactICount(p.cpu), 1250u);
    EXPECT_EQ(pcGetFullPC(p.cpu), 1250u * 4) << "the PC is the model's";
}

// The model stops after 30 instructions, but the exact count still moves by the whole budget of
// 100. The 70 it did not execute show up only as the difference between the two counters.
TEST(SimulatedRun, HaltedModelSpendsTheRestOfItsBudget) {
    Platform p{simulatedModel()};
    simulated(p).haltAt = 30;
    EXPECT_EQ(pcRunProcessor(p.cpu, 100), 0u);
    EXPECT_EQ(pcGetStopReason(p.cpu), PC_SR_HALT);
    EXPECT_EQ(simulated(p).executed, 30u);
    EXPECT_EQ(pcGetExactICount(p.cpu), 100u);
    EXPECT_EQ(pcGetExecutedICount(p.cpu), 30u);
}

// The halt at 50 gives the debugger run, which takes no budget, a place to stop. Ten more
// instructions execute while the count stays at the 40 of the normal run.
TEST(SimulatedRun, DebuggerRunLeavesTheCountUnchanged) {
    Platform p{simulatedModel()};
    pcRunProcessor(p.cpu, 40);
    simulated(p).haltAt = 50;
    pcDbgRunSingleProcessor(p.cpu);
    EXPECT_EQ(simulated(p).executed, 50u);
    EXPECT_EQ(pcGetExactICount(p.cpu), 40u);
}

// Creation accepts such a model, so the platform is built outside the child and the error appears
// when the processor is first run.
TEST(SimulatedRunDeathTest, ModelThatNeitherTranslatesNorSimulatesIsFatal) {
    pcIASAttrs model = *simulatedModel();
    model.simulateCB = nullptr;
    Platform p{&model};
    EXPECT_EXIT(
        {
            stdoutToStderr();
            pcRunProcessor(p.cpu, 10);
        },
        ::testing::ExitedWithCode(1),
        "Unable to simulate processor 'cpu' because both the morph callback and simulation "
        "callback are null");
}

} // namespace
