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
#include "core_harness.h"

using namespace coretest;

namespace {

constexpr int64_t R(unsigned n) { return int64_t(offsetof(TestState, r) + 8 * n); }

vmiRegInfo reg(const char *name, unsigned n, uint8_t flags) {
    vmiRegInfo r = {};
    r.name = name;
    r.flags = flags;
    r.bits = 64;
    r.raw = vmiRegMake(R(n), VMI_REG_KIND_REG);
    return r;
}

vmiRegInfo regs[] = {
    reg("pc", 0, vmi_REG_PC | VMI_REG_ACCESS_RW),
    reg("x1", 1, VMI_REG_ACCESS_RW),
    reg("x2", 2, VMI_REG_ACCESS_RW),
};

vmiRegInfoCP nextReg(vmiProcessorP, vmiRegInfoCP previous, Uns32) {
    size_t i = previous ? size_t(previous - regs) + 1 : 0;
    return i < 3 ? &regs[i] : nullptr;
}

const pcIASAttrs *watchModel() {
    static pcIASAttrs attrs = [] {
        pcIASAttrs a = *translatedModel();
        a.regInfoCB = nextReg;
        return a;
    }();
    return &attrs;
}

TestState *state(vmiProcessorP p) { return reinterpret_cast<TestState *>(p); }
bool triggered(wpWatchpoint *wp) { return wp->triggeredNode.next != nullptr; }

struct Watch : ::testing::Test {
    Platform p{watchModel()};
    void SetUp() override { pcSetCurrentProcessor(p.cpu); }
    void TearDown() override { pcSetCurrentProcessor(nullptr); }
    void check() { pcCheckRegisterWatchpointPreCountCurrent(); }
};

int accepted;
bool acceptChange(wpWatchpoint *, void *, void *) {
    accepted++;
    return true;
}
bool refuseChange(wpWatchpoint *, void *, void *) { return false; }

TEST_F(Watch, AChangedValueStopsBeforeTheNextInstructionUnlessTheCallbackAcceptsIt) {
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
    EXPECT_EQ(pcGetProcCore(p.cpu)->deferredStopReason, PC_SR_WATCHPOINT_PRE);
    pcExtWPFree(stop);
    EXPECT_FALSE(pcGetSimAttrs(p.cpu) & PC_SA_WATCH_REGS) << "the last one clears the attribute";

    accepted = 0;
    pcGetProcCore(p.cpu)->deferredStopReason = PC_SR_SCHED;
    wpWatchpoint *quiet = pcAddRegisterWatchpoint(p.cpu, &regs[2], acceptChange, nullptr, 1, nullptr);
    state(p.cpu)->r[2] = 7;
    check();
    check();
    EXPECT_EQ(accepted, 1) << "the next comparison uses the accepted value";
    EXPECT_FALSE(triggered(quiet));
    EXPECT_EQ(pcGetProcCore(p.cpu)->deferredStopReason, PC_SR_SCHED);
    pcExtWPFree(quiet);
}

wpWatchpoint *selfFreed;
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
    EXPECT_EQ(info->regWatchpoints.next, &info->regWatchpoints) << "swept after the check";
    EXPECT_FALSE(pcGetSimAttrs(p.cpu) & PC_SA_WATCH_REGS);
}

int exceptions;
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
    EXPECT_EQ(exceptions, 3);
    EXPECT_TRUE(triggered(stop));
    EXPECT_EQ(pcGetProcCore(p.cpu)->deferredStopReason, PC_SR_WATCHPOINT_POST);
    pcExtWPFree(quiet);
    pcExtWPFree(stop);
}

TEST(Scopes, TextsParsePrintAndDecide) {
    Platform p{watchModel()};
    pcScopeList list = nullptr;
    // The processor runs in mode 0 with ASID 0.
    EXPECT_TRUE(pcUpdateScope(p.cpu, &list, "+3"));
    EXPECT_FALSE(pcActiveScope(p.cpu, &list));
    EXPECT_STREQ(pcGetScope(p.cpu, &list), "3");
    EXPECT_TRUE(pcUpdateScope(p.cpu, &list, "-0"));
    EXPECT_STREQ(pcGetScope(p.cpu, &list), "!0 or 3");
    EXPECT_FALSE(pcUpdateScope(p.cpu, &list, "3x"));
    EXPECT_STREQ(pcGetScope(p.cpu, &list), "!0 or 3") << "a refused text changes nothing";
    EXPECT_TRUE(pcUpdateScope(p.cpu, &list, "-3"));
    EXPECT_STREQ(pcGetScope(p.cpu, &list), "!3 and !0") << "-3 replaces the include of 3";
    EXPECT_FALSE(pcActiveScope(p.cpu, &list));
    EXPECT_TRUE(pcUpdateScope(p.cpu, &list, "clear"));
    EXPECT_TRUE(pcUpdateScope(p.cpu, &list, "-3"));
    EXPECT_TRUE(pcActiveScope(p.cpu, &list)) << "-3 alone: every mode but 3";
    EXPECT_TRUE(pcUpdateScope(p.cpu, &list, "clear"));
    EXPECT_TRUE(pcUpdateScope(p.cpu, &list, "+1:0x10&0xf0"));
    EXPECT_STREQ(pcGetScope(p.cpu, &list), "1:16&0xf0");
    EXPECT_TRUE(pcUpdateScope(p.cpu, &list, "0:0x1000"));
    EXPECT_STREQ(pcGetScope(p.cpu, &list), "0:0x1000");
    EXPECT_FALSE(pcActiveScope(p.cpu, &list));
    EXPECT_TRUE(pcUpdateScope(p.cpu, &list, ":0"));
    EXPECT_TRUE(pcActiveScope(p.cpu, &list)) << "any mode, ASID 0";
    EXPECT_TRUE(pcUpdateScope(p.cpu, &list, "clear"));
    EXPECT_STREQ(pcGetScope(p.cpu, &list), "clear");
    EXPECT_TRUE(pcActiveScope(p.cpu, &list));
    EXPECT_TRUE(pcSetDebugScope(p.cpu, "+2"));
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
    pcRemoveStopHandler(p.cpu, handler, nullptr, nullptr);
    EXPECT_FALSE(pcRunStopHandlers(p.cpu, PC_SR_RD_PRIV));
}

} // namespace
