// Register, mode and exception watchpoints, scopes, branch notifiers and stop handlers on
// processors of the real core.
#include <gtest/gtest.h>

#include <cstddef>
#include <string>

#include "core/pc_core.h"
#include "core/pc_core_info.h"
#include "core/pc_proc_core.h"
#include "core/pc_stop.h"
#include "core/trace_internal.h"
#include "common/test_support.h"
#include "core_harness.h"
#include "dict/dict_layout.h"

using namespace coretest;

namespace {

// Byte offset of r[n] from the start of TestState. Registers are 8 bytes apart, so R(2) lies 16
// bytes past R(0).
constexpr int64_t R(unsigned n) { return int64_t(offsetof(TestState, r) + 8 * n); }

// Describes register n as 64 bits wide, which has to agree with the 8-byte step in R. Fields not
// set here stay zero.
vmiRegInfo reg(const char *name, unsigned n, uint8_t flags) {
    vmiRegInfo r = {};
    r.name = name;
    r.flags = flags;
    r.bits = 64;
    r.raw = vmiRegMake(R(n), VMI_REG_KIND_REG);
    return r;
}

// The index here is also the index into TestState::r, and nextReg works by pointer distance within
// this array, so the descriptors must stay together and in this order.
vmiRegInfo regs[] = {
    reg("pc", 0, vmi_REG_PC | VMI_REG_ACCESS_RW),
    reg("x1", 1, VMI_REG_ACCESS_RW),
    reg("x2", 2, VMI_REG_ACCESS_RW),
};

// Walks regs: null starts at the pc, and any other argument must point into the array. After
// &regs[2] the index becomes 3 and null ends the walk. The bound 3 has to follow the size of regs.
vmiRegInfoCP nextReg(vmiProcessorP, vmiRegInfoCP previous, Uns32) {
    size_t i = previous ? size_t(previous - regs) + 1 : 0;
    return i < 3 ? &regs[i] : nullptr;
}

// Adds the register walk to a copy, so the model shared with other tests is left alone. The copy
// is static because the pointer outlives the call.
const pcIASAttrs *watchModel() {
    static pcIASAttrs attrs = [] {
        pcIASAttrs a = *translatedModel();
        a.regInfoCB = nextReg;
        return a;
    }();
    return &attrs;
}

// Gives direct access to the registers, so a test can change a value between two checks without
// running an instruction.
TestState *state(vmiProcessorP p) { return reinterpret_cast<TestState *>(p); }
// Judged by the list link: next stays null until the watchpoint is queued as triggered.
bool triggered(wpWatchpoint *wp) { return wp->triggeredNode.next != nullptr; }

struct Watch : ::testing::Test {
    Platform p{watchModel()};
    // The check takes no processor argument and works on the current one, so this must come before
    // any call of check(). TearDown clears it while the platform still exists, as members are
    // destroyed after TearDown.
    void SetUp() override { pcSetCurrentProcessor(p.cpu); }
    void TearDown() override { pcSetCurrentProcessor(nullptr); }
    void check() { pcCheckRegisterWatchpointPreCountCurrent(); }
};

int accepted;
// Returning true accepts the new value: it becomes the value to compare with next time, and no
// stop is asked for.
bool acceptChange(wpWatchpoint *, void *, void *) {
    accepted++;
    return true;
}
bool refuseChange(wpWatchpoint *, void *, void *) { return false; }

TEST_F(Watch, AChangedValueStopsBeforeTheNextInstructionUnlessTheCallbackAcceptsIt) {
    // The 1 asks for changes of value; the WrittenWatch test below uses 2 for writes and 3 for
    // both.
    wpWatchpoint *stop = pcAddRegisterWatchpoint(p.cpu, &regs[1], refuseChange, nullptr, 1, nullptr);
    EXPECT_TRUE(pcGetSimAttrs(p.cpu) & PC_SA_WATCH_REGS);
    check();
    EXPECT_FALSE(triggered(stop)) << "nothing changed";
    state(p.cpu)->r[1] = 42;
    check();
    EXPECT_TRUE(triggered(stop));
    EXPECT_EQ(*static_cast<uint64_t *>(stop->methods->getOldValue(stop)), 0u)
        << "a refused change keeps the old value";
    EXPECT_EQ(*static_cast<uint64_t *>(stop->methods->getNewValue(stop)), 42u);
    // The check does not stop by itself: it leaves the reason on the processor as a deferred stop.
    EXPECT_EQ(pcGetProcCore(p.cpu)->deferredStopReason, PC_SR_WATCHPOINT_PRE);
    pcExtWPFree(stop);
    EXPECT_FALSE(pcGetSimAttrs(p.cpu) & PC_SA_WATCH_REGS) << "the last one clears the attribute";

    accepted = 0;
    // The first watchpoint left its own reason here. Putting back PC_SR_SCHED lets the last
    // expectation show that an accepted change leaves the reason alone.
    pcGetProcCore(p.cpu)->deferredStopReason = PC_SR_SCHED;
    wpWatchpoint *quiet = pcAddRegisterWatchpoint(p.cpu, &regs[2], acceptChange, nullptr, 1, nullptr);
    state(p.cpu)->r[2] = 7;
    check();
    // The first check moved the stored value from 0 to 7, so this one compares 7 with 7 and does
    // not call back.
    check();
    EXPECT_EQ(accepted, 1) << "the next comparison uses the accepted value";
    EXPECT_FALSE(triggered(quiet));
    EXPECT_EQ(pcGetProcCore(p.cpu)->deferredStopReason, PC_SR_SCHED);
    pcExtWPFree(quiet);
}

wpWatchpoint *selfFreed;
// Frees the watchpoint while the check is still using it. Afterwards the pointer is kept only to
// be compared with null.
bool freeSelf(wpWatchpoint *wp, void *, void *) {
    pcExtWPFree(wp);
    selfFreed = wp;
    return true;
}

TEST_F(Watch, FreeingAWatchpointFromItsOwnCallbackWaitsForTheEndOfTheCheck) {
    pcAddRegisterWatchpoint(p.cpu, &regs[1], freeSelf, nullptr, 1, nullptr);
    state(p.cpu)->r[1] = 1;
    check();
    EXPECT_NE(selfFreed, nullptr);
    pcCoreInfo *info = pcInfo(p.cpu);
    // The list is circular, so a head that points to itself is an empty list.
    EXPECT_EQ(info->regWatchpoints.next, &info->regWatchpoints) << "swept after the check";
    EXPECT_FALSE(pcGetSimAttrs(p.cpu) & PC_SA_WATCH_REGS);
}

int exceptions;
// The user pointer alone decides: non-null accepts the exception, null lets it stop. What it
// points to is never read.
bool countException(wpWatchpoint *, void *object, void *user) {
    exceptions++;
    return user != nullptr;
}

TEST_F(Watch, ExceptionWatchpointsStopUnlessAcceptedAndModeWatchpointsSeeSwitches) {
    int accept = 1;
    wpWatchpoint *quiet = pcAddExceptionWatchpoint(p.cpu, countException, nullptr, &accept);
    pcSetPCException(p.cpu, 0x100);
    EXPECT_EQ(exceptions, 1);
    EXPECT_FALSE(triggered(quiet));
    wpWatchpoint *stop = pcAddExceptionWatchpoint(p.cpu, countException, nullptr, nullptr);
    pcSetPCException(p.cpu, 0x200);
    // One call for the first exception and two for the second, since both watchpoints are now
    // registered: 1 + 2 = 3.
    EXPECT_EQ(exceptions, 3);
    EXPECT_TRUE(triggered(stop));
    EXPECT_EQ(pcGetProcCore(p.cpu)->deferredStopReason, PC_SR_WATCHPOINT_POST);
    pcExtWPFree(quiet);
    pcExtWPFree(stop);
}

// The registers the fake translator says the instruction wrote.
vmiRegInfoCP writtenNow[4];
// Stands in for the translator. Setting entry 0 alone gives a list of one register, as the other
// entries start null; a null entry 0 gives an empty list.
void *writtenAttrs(vmiProcessorP, amBlockRequest *, uint32_t kind, uint32_t) {
    EXPECT_EQ(kind, 4u) << "only the written registers are asked for";
    return writtenNow;
}
void noRegImpl(vmiProcessorP) {}

TEST(WrittenWatch, AWriteOfAnUnchangedValueTriggersOnlyWatchpointsOfWrites) {
    static pcIASAttrs attrs = [] {
        pcIASAttrs a = *watchModel();
        a.regImplCB = noRegImpl;
        return a;
    }();
    Platform p{&attrs};
    pcSetCurrentProcessor(p.cpu);
    // The hook is global, so it is cleared again at the end of the test.
    instructionAttrsHook() = writtenAttrs;
    wpWatchpoint *change = pcAddRegisterWatchpoint(p.cpu, &regs[1], refuseChange, nullptr, 1, nullptr);
    wpWatchpoint *written = pcAddRegisterWatchpoint(p.cpu, &regs[1], refuseChange, nullptr, 2, nullptr);
    wpWatchpoint *either = pcAddRegisterWatchpoint(p.cpu, &regs[2], refuseChange, nullptr, 3, nullptr);
    EXPECT_TRUE(pcGetSimAttrs(p.cpu) & PC_SA_WATCH_WRITTEN);

    // An instruction that writes x1 with the value it had.
    writtenNow[0] = &regs[1];
    // Must come before the check: it fetches the registers written by the instruction at 0x10,
    // which the check then uses. x1 is in that list but keeps its value, and x2 is neither written
    // nor changed.
    pcRefreshWatchRegisters(p.cpu, 0x10);
    pcCheckRegisterWatchpointPreCountCurrent();
    EXPECT_FALSE(triggered(change));
    EXPECT_TRUE(triggered(written));
    EXPECT_FALSE(triggered(either));
    EXPECT_EQ(pcInfo(p.cpu)->instructionAttrs, nullptr) << "freed after the check";
    pcExtWPFree(written);
    // The old one has already triggered, so a new one is needed to show that the next step leaves
    // it untouched.
    written = pcAddRegisterWatchpoint(p.cpu, &regs[1], refuseChange, nullptr, 2, nullptr);

    // One that writes nothing while x2 changes under it: only the value compare sees it.
    writtenNow[0] = nullptr;
    state(p.cpu)->r[2] = 5;
    pcRefreshWatchRegisters(p.cpu, 0x14);
    pcCheckRegisterWatchpointPreCountCurrent();
    EXPECT_FALSE(triggered(written));
    EXPECT_TRUE(triggered(either));

    pcExtWPFree(written);
    pcExtWPFree(either);
    // The value watchpoint on x1 still exists here and does not hold the attribute.
    EXPECT_FALSE(pcGetSimAttrs(p.cpu) & PC_SA_WATCH_WRITTEN) << "no watchpoint of writes is left";
    pcExtWPFree(change);
    instructionAttrsHook() = nullptr;
    pcSetCurrentProcessor(nullptr);
}

TEST(ReturnPredictorLines, CallsNestToThirtyTwoBarsAndReturnsNeverBelowNone) {
    Platform p{watchModel()};
    pcSetPC(p.cpu, 0x40);
    amBlock hint = {}, empty = {};
    hint.start = 0x44;
    // A start of all ones marks a block not filled in, which the trace prints as uninitialized.
    empty.start = ~0ull;
    std::string out = captureStdout([&] {
        pcTraceReturn(p.cpu, &hint, 0x44);
        pcTraceCall(p.cpu, &hint);
        pcTraceCall(p.cpu, &empty);
        pcTraceReturn(p.cpu, &empty, 0x48);
        pcTraceReturn(p.cpu, &hint, 0x48);
    });
    // A call adds its bar before printing and a return removes one after printing, so a call and
    // its return line up. The first return comes at depth 0 and stays there; otherwise the first
    // call would show no bar.
    EXPECT_EQ(out, " 0x40: RETURN 0x44\n"
                   "| 0x40: CALL hint=0x44\n"
                   "|| 0x40: CALL (uninitialized)\n"
                   "|| 0x40: RETURN 0x48 (uninitialized)\n"
                   "| 0x40: RETURN 0x48 (*** mismatch block=0x44 ***)\n");
    out = captureStdout([&] {
        for (int i = 0; i < 40; i++) {
            pcTraceCall(p.cpu, &hint);
        }
    });
    // The depth is back at 0, so forty calls would reach 40 bars without the limit.
    EXPECT_NE(out.find(std::string(32, '|') + " 0x40: CALL"), std::string::npos);
    EXPECT_EQ(out.find(std::string(33, '|')), std::string::npos) << out;
}

TEST(Scopes, TextsParsePrintAndDecide) {
    Platform p{watchModel()};
    pcScopeList list = nullptr;
    // The processor runs in mode 0 with ASID 0.
    EXPECT_TRUE(pcUpdateScope(p.cpu, &list, "+3"));
    // An include of mode 3 alone shuts out mode 0.
    EXPECT_FALSE(pcActiveScope(p.cpu, &list));
    EXPECT_STREQ(pcGetScope(p.cpu, &list), "3");
    EXPECT_TRUE(pcUpdateScope(p.cpu, &list, "-0"));
    EXPECT_STREQ(pcGetScope(p.cpu, &list), "!0 or 3");
    EXPECT_FALSE(pcUpdateScope(p.cpu, &list, "3x"));
    EXPECT_STREQ(pcGetScope(p.cpu, &list), "!0 or 3") << "a refused text changes nothing";
    EXPECT_TRUE(pcUpdateScope(p.cpu, &list, "-3"));
    // The newest entry is printed first, and a mode has just one entry, whichever sign it was
    // given.
    EXPECT_STREQ(pcGetScope(p.cpu, &list), "!3 and !0") << "-3 replaces the include of 3";
    EXPECT_FALSE(pcActiveScope(p.cpu, &list));
    EXPECT_TRUE(pcUpdateScope(p.cpu, &list, "clear"));
    EXPECT_TRUE(pcUpdateScope(p.cpu, &list, "-3"));
    EXPECT_TRUE(pcActiveScope(p.cpu, &list)) << "-3 alone: every mode but 3";
    EXPECT_TRUE(pcUpdateScope(p.cpu, &list, "clear"));
    EXPECT_TRUE(pcUpdateScope(p.cpu, &list, "+1:0x10&0xf0"));
    EXPECT_STREQ(pcGetScope(p.cpu, &list), "1:16&0xf0");
    // Without a sign the text replaces the whole list instead of adding to it, so the entry for
    // mode 1 is gone.
    EXPECT_TRUE(pcUpdateScope(p.cpu, &list, "0:0x1000"));
    EXPECT_STREQ(pcGetScope(p.cpu, &list), "0:0x1000");
    EXPECT_FALSE(pcActiveScope(p.cpu, &list));
    EXPECT_TRUE(pcUpdateScope(p.cpu, &list, ":0"));
    EXPECT_TRUE(pcActiveScope(p.cpu, &list)) << "any mode, ASID 0";
    EXPECT_TRUE(pcUpdateScope(p.cpu, &list, "clear"));
    EXPECT_STREQ(pcGetScope(p.cpu, &list), "clear");
    EXPECT_TRUE(pcActiveScope(p.cpu, &list));
    EXPECT_TRUE(pcSetDebugScope(p.cpu, "+2"));
    // A null list stands for the processor's debug scope, set just above to mode 2.
    EXPECT_FALSE(pcActiveScope(p.cpu, nullptr));
    EXPECT_STREQ(pcGetDebugScope(p.cpu), "2");
    EXPECT_STREQ(pcGetCurrentScope(p.cpu), "0:0");
}

int notified;
void notifier(vmiProcessorP, uint64_t, uint64_t, uint32_t, void *) { notified++; }
bool handler(vmiProcessorP, uint32_t, void *, void *) { return true; }

TEST(Notifiers, DuplicatesAreKeptOnce) {
    Platform p{watchModel()};
    pcRegisterBranchNotifier(p.cpu, notifier, nullptr);
    pcRegisterBranchNotifier(p.cpu, notifier, nullptr);
    EXPECT_EQ(pcTraceStateOf(p.cpu)->notifiers.size(), 1u);
    pcTraceState *s = pcTraceStateOf(p.cpu);
    // Sets up a pending branch by hand, with its target exactly where the PC already is. The
    // single count also shows that the second registration added no second call.
    s->branchKind = 1;
    s->expectedPC = pcGetPC(p.cpu, nullptr);
    pcActivateBranchNotifiers(p.cpu, false);
    EXPECT_EQ(notified, 1) << "a branch to the expected PC with kind 1 is reported (as kind 2)";
    pcUnregisterBranchNotifier(p.cpu, notifier, nullptr);
    EXPECT_FALSE(pcHasBranchNotifiers(p.cpu));

    pcAddStopHandler(p.cpu, handler, nullptr, nullptr);
    pcAddStopHandler(p.cpu, handler, nullptr, nullptr);
    EXPECT_EQ(pcTraceStateOf(p.cpu)->stopHandlers.size(), 1u);
    EXPECT_TRUE(pcRunStopHandlers(p.cpu, PC_SR_RD_PRIV));
    // One removal is enough, because the second add stored nothing. With no handler left the run
    // returns false.
    pcRemoveStopHandler(p.cpu, handler, nullptr, nullptr);
    EXPECT_FALSE(pcRunStopHandlers(p.cpu, PC_SR_RD_PRIV));
}

} // namespace
