// Stop reasons, interrupt requests, counting, model timers and exceptions on real processors of
// the core, running translated code of the test harness.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>

#include "common/message.h"
#include "common/test_support.h"
#include "core/pc_commands.h"
#include "core/pc_core_info.h"
#include "core/pc_count.h"
#include "core/pc_except.h"
#include "core/pc_stop.h"
#include "core_harness.h"
#include "fake_sched_ext.h"

using namespace coretest;

namespace {

// Checks the core with programs small enough to count by hand. A typical test loads instructions
// at BASE, runs the processor of its Platform for a budget and compares the stop reason, the PC
// and the count. setHelper puts a host function behind OP_CALLH, which lets a test act from inside
// translated code; such helpers have no captures, so their results go into globals or statics.
// After an interrupt or a breakpoint the tests set the reason back to PC_SR_RUN before running on.
constexpr uint64_t BASE = 0x1000;

// n iterations of a two-instruction loop body, then EXIT: 3 + 2n instructions.
std::vector<uint32_t> loop(uint32_t n) {
    // LI and NOP run once and the pair from 0x1008 runs n times: loop(10) counts 2 + 20 + 1 = 23.
    // The branch target is an absolute address, so the program has to sit at BASE.
    return {
        insn(OP_LI, 0, n),              // 0x1000
        insn(OP_NOP),                   // 0x1004
        insn(OP_ADDI, 0, uint16_t(-1)), // 0x1008
        insn(OP_BNEZ, 0, 0x1008),       // 0x100c
        insn(OP_EXIT),                  // 0x1010
    };
}

// GoogleTest makes a new fixture for each test, so processor flags, counts and timers start
// afresh, while the globals in this file carry over.
class CoreRun : public ::testing::Test {
  protected:
    Platform p{translatedModel()};
    void SetUp() override { pcSetPC(p.cpu, BASE); }
    uint64_t count() const { return pcGetExactICount(p.cpu); }
    pcStopReason reason() const { return pcGetStopReason(p.cpu); }
    pcProcCore *core() const { return pcGetProcCore(p.cpu); }
};

// ---------------------------------------------------------------------------------------------
// Stop reasons.

struct Transition {
    pcStopReason from, to;
    bool allowed;
};

// The rules are not symmetric: EXIT may repeat and may become FINISH, but not the reverse.
// WATCHPOINT_POST gives way to HALT but not to YIELD_CONTROL, and HALT may go back to RUN where
// BP_ADDRESS may not.
TEST_F(CoreRun, StopReasonTransitionTable) {
    const Transition table[] = {
        {PC_SR_SCHED, PC_SR_EXIT, true},          {PC_SR_EXIT, PC_SR_FINISH, true},
        {PC_SR_FINISH, PC_SR_EXIT, false},        {PC_SR_EXIT, PC_SR_EXIT, true},
        {PC_SR_EXIT, PC_SR_RD_PRIV, true},        {PC_SR_RD_PRIV, PC_SR_EXIT, false},
        {PC_SR_ARITH, PC_SR_FE_ABORT, true},      {PC_SR_FINISH, PC_SR_RUN, false},
        {PC_SR_WATCHPOINT_POST, PC_SR_HALT, true}, {PC_SR_WATCHPOINT_POST, PC_SR_YIELD_CONTROL, false},
        {PC_SR_BP_ADDRESS, PC_SR_RUN, false},     {PC_SR_BP_ICOUNT, PC_SR_EXIT, false},
        {PC_SR_RUN, PC_SR_BP_ICOUNT, true},       {PC_SR_HALT, PC_SR_RUN, true},
        {PC_SR_INTERRUPT_RSP, PC_SR_HALT, true},  {PC_SR_SCHED, PC_SR_WATCHPOINT_PRE, true},
    };
    for (const Transition &t : table) {
        EXPECT_EQ(validStopReasonTransition(p.cpu, t.from, t.to), t.allowed)
            << pcStopReasonString(t.from) << " -> " << pcStopReasonString(t.to);
    }
}

// A refused request returns false and leaves the stored reason as it was.
TEST_F(CoreRun, TerminalReasonsOnlyGiveWayToLaterOnes) {
    EXPECT_TRUE(pcRequestStop(p.cpu, PC_SR_EXIT));
    EXPECT_TRUE(pcRequestStop(p.cpu, PC_SR_FINISH));
    EXPECT_EQ(reason(), PC_SR_FINISH);
    EXPECT_FALSE(pcRequestStop(p.cpu, PC_SR_EXIT));
    EXPECT_EQ(reason(), PC_SR_FINISH);
    EXPECT_FALSE(pcIsRunning(p.cpu));
    // A frozen processor that exited reports the exit.
    pcSetStopReason(p.cpu, PC_SR_EXIT);
    // The call above stored EXIT over FINISH, a step pcRequestStop had just refused: setting a
    // reason bypasses the transition rules. The freeze is then put on top.
    core()->flags |= PC_CF_FROZEN_USER;
    EXPECT_EQ(reason(), PC_SR_EXIT);
    EXPECT_STREQ(pcGetStopReasonString(p.cpu), "FREEZE");
    core()->flags = 0;
}

struct DeferredRequests {
    bool watchpoint, yield, halt;
    uint8_t deferredAfterYield;
} deferred;

// Inside translated code a stop request is deferred rather than taken, so the three requests
// compete for one deferred reason and their order matters. That reason is copied after the second
// request, before HALT replaces it.
void requestInsideTranslatedCode(vmiProcessorP h) {
    deferred.watchpoint = pcSetStopNextBreakpoint(h, PC_SR_WATCHPOINT_POST);
    deferred.yield = pcRequestStop(h, PC_SR_YIELD_CONTROL);
    deferred.deferredAfterYield = pcGetProcCore(h)->deferredStopReason;
    deferred.halt = pcRequestStop(h, PC_SR_HALT);
}

TEST_F(CoreRun, ARefusedDeferredChangeIsReportedAsRefused) {
    setHelper(0, requestInsideTranslatedCode);
    guest().load(BASE, {insn(OP_CALLH, 0, 0), insn(OP_NOP), insn(OP_NOP), insn(OP_EXIT)});
    // A budget of 1 covers the helper call alone; the PC then stands behind it at BASE + 4.
    pcRunProcessor(p.cpu, 1);
    EXPECT_TRUE(deferred.watchpoint);
    EXPECT_FALSE(deferred.yield) << "the deferred WATCHPOINT_POST cannot become YIELD_CONTROL";
    EXPECT_EQ(deferred.deferredAfterYield, PC_SR_WATCHPOINT_POST);
    EXPECT_TRUE(deferred.halt) << "a deferred breakpoint-class reason gives way to HALT";
    EXPECT_EQ(reason(), PC_SR_HALT);
    EXPECT_EQ(pcGetFullPC(p.cpu), BASE + 4);
}

// ---------------------------------------------------------------------------------------------
// Interrupt requests.

TEST_F(CoreRun, SIGINTRequestsSaturateAtTwoAndAreTakenTogether) {
    // The true argument takes over SIGINT; by default raise would end the test process.
    pcSchedRootSetAttrs(p.root, "top", 0, 0, false, 0, false, false, false, false, true, 0);
    for (int i = 0; i < 3; i++) {
        ASSERT_EQ(raise(SIGINT), 0);
    }
    // Three signals were raised, but the counter stops at 2, and one stop takes both together.
    EXPECT_EQ(pcInterruptPendingCount(PC_IS_SIGINT), 2u);
    EXPECT_EQ(pcInterruptPendingTotal(), 2u);
    EXPECT_TRUE(pcSigIntPending());
    guest().load(BASE, loop(10));
    pcRunProcessor(p.cpu, 100);
    EXPECT_EQ(reason(), PC_SR_INTERRUPT_CONTROL);
    EXPECT_EQ(count(), 0u) << "stopped before its first instruction";
    EXPECT_EQ(pcInterruptPendingCount(PC_IS_SIGINT), 0u);
    EXPECT_EQ(pcInterruptPendingTotal(), 0u);
    pcUninstallSignalHandlersSession();
    // The interrupt has to be cleared from the reason before the processor runs on. Nothing had
    // executed, so the whole loop of 23 instructions follows.
    pcSetStopReason(p.cpu, PC_SR_RUN);
    pcRunProcessor(p.cpu, 100);
    EXPECT_EQ(reason(), PC_SR_EXIT);
    EXPECT_EQ(count(), 3u + 2 * 10);
}

TEST_F(CoreRun, AnInterruptAimedAtAContainerIsAnAssertion) {
    EXPECT_DEATH(
        {
            stdoutToStderr();
            pcGetProcCore(p.cpu)->coreInfo->stateFlags |= PC_STATE_SMP_CONTAINER;
            pcInterruptExecution(PC_IS_CONTROL, p.cpu);
        },
        "cpu is a container and cannot be an interrupt target");
}

// The request comes during the second instruction. The stop may fall right behind it or behind the
// jump, hence a count of 2 or 3. The jump goes to the next address, so the PC is BASE + 4 * count
// in both cases.
TEST_F(CoreRun, StopRequestStopsTheCurrentProcessorAtAnInstructionBoundary) {
    setHelper(0, [](vmiProcessorP) { pcStopNext(); });
    guest().load(BASE, {insn(OP_NOP), insn(OP_CALLH, 0, 0), insn(OP_J, 0, 0x100c),
                        insn(OP_NOP), insn(OP_EXIT)});
    pcRunProcessor(p.cpu, 100);
    EXPECT_EQ(reason(), PC_SR_INTERRUPT_RSP);
    EXPECT_GE(count(), 2u);
    EXPECT_LE(count(), 3u);
    EXPECT_EQ(pcGetFullPC(p.cpu), BASE + 4 * count()) << "the PC agrees with the count";
    EXPECT_EQ(pcInterruptPendingTotal(), 0u);
}

// ---------------------------------------------------------------------------------------------
// Counting.

TEST_F(CoreRun, CountBreakpointStopsAtTheExactCount) {
    guest().load(BASE, loop(20));
    // Count 9 falls inside an iteration: LI, NOP, three full pairs and one ADDI, with its branch
    // still to come. The second run then reaches the normal total of 43.
    pcSetInstructionCountBreakpoint(p.cpu, 9, 1);
    pcRunProcessor(p.cpu, 1000);
    EXPECT_EQ(reason(), PC_SR_BP_ICOUNT);
    EXPECT_EQ(count(), 9u);
    pcSetStopReason(p.cpu, PC_SR_RUN);
    pcRunProcessor(p.cpu, 1000);
    EXPECT_EQ(reason(), PC_SR_EXIT);
    EXPECT_EQ(count(), 3u + 2 * 20);
}

// The breakpoint at 10 counts what was executed. The helper adds 4 skipped instructions, so the
// full count reads 14 when it strikes.
TEST_F(CoreRun, CountBreakpointCountsExecutedInstructionsOnly) {
    setHelper(0, [](vmiProcessorP h) { pcAddSkipCount(h, 4, false); });
    guest().load(BASE, {insn(OP_CALLH, 0, 0), insn(OP_LI, 0, 20), insn(OP_ADDI, 0, uint16_t(-1)),
                        insn(OP_BNEZ, 0, 0x1008), insn(OP_EXIT)});
    pcSetInstructionCountBreakpoint(p.cpu, 10, 1);
    pcRunProcessor(p.cpu, 1000);
    EXPECT_EQ(reason(), PC_SR_BP_ICOUNT);
    EXPECT_EQ(count(), 14u);
    EXPECT_EQ(pcGetExecutedICount(p.cpu), 10u);
    EXPECT_EQ(pcGetSkipCount(p.cpu, 0), 4u);
}

TEST_F(CoreRun, SkipsBeyondTheCountdownAreConsumedAtTheNextRun) {
    // Skipping nothing must leave no trace, not even the flag that marks skipping as active.
    pcAddSkipCount(p.cpu, 0, false);
    EXPECT_EQ(pcGetSkipCount(p.cpu, 2), 0u);
    EXPECT_EQ(pcGetCoreSchedInfo(p.cpu)->derateSkipActive, 0);
    static uint64_t skippedNow, pendingNow;
    setHelper(0, [](vmiProcessorP h) {
        // 150 is more than the slice of 101 can take. One part is applied at once and read with 0,
        // the rest stays pending and is read with 1. The test fixes their sum, not the split.
        pcAddSkipCount(h, 150, false);
        skippedNow = pcGetSkipCount(h, 0);
        pendingNow = pcGetSkipCount(h, 1);
    });
    guest().load(BASE, {insn(OP_CALLH, 0, 0), insn(OP_J, 0, 0x1008), insn(OP_NOP), insn(OP_NOP),
                        insn(OP_NOP), insn(OP_EXIT)});
    pcRunProcessor(p.cpu, 101);
    EXPECT_GT(skippedNow, 0u);
    EXPECT_GT(pendingNow, 0u);
    EXPECT_EQ(skippedNow + pendingNow, 150u);
    EXPECT_EQ(count(), 101u) << "the skipped instructions fill the slice";
    // The next run takes up the pending part. In the end 150 are skipped and 6 executed: the call,
    // the jump, three NOPs and EXIT.
    pcRunProcessor(p.cpu, 1000);
    EXPECT_EQ(pcGetSkipCount(p.cpu, 1), 0u);
    EXPECT_EQ(pcGetSkipCount(p.cpu, 0), 150u);
    EXPECT_EQ(reason(), PC_SR_EXIT);
    EXPECT_EQ(pcGetExecutedICount(p.cpu), 6u);
}

// The factors multiply what is left: 0.5 * 0.5 leaves a quarter, so the result is 75 and not 100.
// An illegal factor is refused with a warning and the earlier one stays.
TEST_F(CoreRun, DerateFactorsCombine) {
    pcSetDerateFactor(p.cpu, 0, 50);
    pcSetDerateFactor(p.cpu, 1, 50);
    EXPECT_EQ(pcGetDerateFactor(p.cpu), 75);
    std::string out = captureStdout([&] { pcSetDerateFactor(p.cpu, 0, 100.5); });
    EXPECT_NE(out.find("PC_BDRF"), std::string::npos);
    EXPECT_NE(out.find("Illegal deration factor 100.5 (ignored) - legal range is 0.0 <= <factor> <= 100.0"),
              std::string::npos);
    EXPECT_EQ(pcGetDerateFactor(p.cpu), 75);
}

// Half of the budget of 100 is skipped: the count still advances by 100, while 50 instructions are
// executed.
TEST_F(CoreRun, DeratedProcessorSkipsItsShare) {
    pcSetDerateFactor(p.cpu, 0, 50);
    guest().load(BASE, loop(1000));
    pcRunProcessor(p.cpu, 100);
    EXPECT_EQ(count(), 100u);
    EXPECT_EQ(pcGetExecutedICount(p.cpu), 50u);
}

// ---------------------------------------------------------------------------------------------
// Model timers.

std::string fired;
vmiModelTimerP timers[3];
uint64_t firedAt;

// Deletes the timer whose callback is running and another that is due at the same count but has
// not been called yet. These are the two cases in which a walk over the timer list could follow a
// removed entry.
void deleteSelfAndNext(vmiProcessorP h, vmiModelTimerP t, Uns32 count, void *) {
    fired += "1";
    firedAt = count;
    pcDeleteModelTimer(timers[1]);
    pcDeleteModelTimer(t);
}

void recordTimer(vmiProcessorP, vmiModelTimerP, Uns32, void *user) {
    fired += static_cast<const char *>(user);
}

TEST_F(CoreRun, TimersDeletedWhileFiringAreSkipped) {
    fired.clear();
    // The three timers expire at 15 and fire in creation order. The first removes the second, so 2
    // is never added and the text is 13. The third is then the head of the list.
    timers[0] = pcCreateModelTimer(p.cpu, deleteSelfAndNext, 1, nullptr, false, "test");
    timers[1] = pcCreateModelTimer(p.cpu, recordTimer, 1, (void *)"2", false, "test");
    timers[2] = pcCreateModelTimer(p.cpu, recordTimer, 1, (void *)"3", false, "test");
    for (vmiModelTimerP t : timers) {
        pcSetModelTimer(t, 15);
    }
    guest().load(BASE, loop(20));
    pcRunProcessor(p.cpu, 1000);
    EXPECT_EQ(fired, "13");
    EXPECT_EQ(firedAt, 15u);
    EXPECT_EQ(reason(), PC_SR_EXIT);
    EXPECT_EQ(count(), 3u + 2 * 20);
    EXPECT_EQ(pcGetCoreSchedInfo(p.cpu)->timerHead, timers[2]);
    EXPECT_EQ(pcGetModelTimerExpiryCount(timers[2], false), ~0ull) << "fired timers are disabled";
}

TEST_F(CoreRun, ScaledTimerFiresAtItsScaledExpiry) {
    fired.clear();
    vmiModelTimerP t = pcCreateModelTimer(p.cpu, recordTimer, 4, (void *)"x", false, "test");
    static uint64_t at;
    t->callback = [](vmiProcessorP h, vmiModelTimerP, Uns32, void *) { at = pcGetExactICount(h); };
    // Expiry is given in units of the scale: 3 * 4 = 12 instructions. The flag of
    // pcGetModelTimerExpiryCount selects scaled units or instructions.
    pcSetModelTimer(t, 3);
    EXPECT_TRUE(pcIsModelTimerEnabled(t));
    EXPECT_EQ(pcGetModelTimerExpiryCount(t, true), 3u);
    EXPECT_EQ(pcGetModelTimerExpiryCount(t, false), 12u);
    guest().load(BASE, loop(20));
    pcRunProcessor(p.cpu, 1000);
    EXPECT_EQ(at, 12u);
    pcClearModelTimer(t);
    EXPECT_EQ(pcGetModelTimerExpiryCount(t, true), ~0ull);
}

TEST_F(CoreRun, ImplicitTimerWithoutCallbackWarns) {
    // The count runs out after 5 of the 43 instructions while no exception callback is registered,
    // which must be reported rather than passed over.
    pcSetICountInterrupt(p.cpu, 5);
    guest().load(BASE, loop(20));
    std::string out = captureStdout([&] { pcRunProcessor(p.cpu, 1000); });
    EXPECT_NE(out.find("PC_NEC"), std::string::npos);
    EXPECT_NE(out.find("No count exception callback given for processor 'cpu'"), std::string::npos);
}

void containerConstructor(vmiProcessorP, Uns32, vmiSMPInfoP smp, void *) {
    smp->isContainer = 1;
}

TEST(CoreTimers, ContainersCannotHaveTimers) {
    // A copy, so the shared model stays unchanged for other tests. It is declared before the
    // Platform that is given its address and so outlives it.
    pcIASAttrs model = *translatedModel();
    model.constructorCB = containerConstructor;
    Platform p{&model};
    std::string out = captureStdout([&] {
        EXPECT_EQ(pcCreateModelTimer(p.cpu, recordTimer, 1, nullptr, false, "vmirtCreateModelTimer"),
                  nullptr);
        EXPECT_EQ(pcCreateModelTimer(p.cpu, recordTimer, 1, nullptr, true, "vmirtCreateMonotonicModelTimer"),
                  nullptr);
    });
    EXPECT_NE(out.find("PC_IPT"), std::string::npos);
    EXPECT_NE(out.find("Processor timer may only be created for a schedulable processor or SMP group "
                       "member using vmirtCreateModelTimer, but 'cpu' is an SMP container"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("PC_IMT"), std::string::npos);
    EXPECT_NE(out.find("using vmirtCreateMonotonicModelTimer, but 'cpu' is an SMP container"),
              std::string::npos);
}

// ---------------------------------------------------------------------------------------------
// Exceptions.

void divideByZero(vmiProcessorP) {
    uint64_t q;
    // Divides 7 by a zero in rcx, which the host reports as SIGFPE. Control must leave the routine
    // from the signal; reaching the statement after it means that the handler returned here.
    __asm__ volatile("mov $7, %%eax\n\txor %%edx, %%edx\n\txor %%ecx, %%ecx\n\tdiv %%rcx"
                     : "=a"(q)
                     :
                     : "rcx", "rdx");
    ADD_FAILURE() << "the faulting division resumed in its routine " << q;
}

TEST_F(CoreRun, DivideByZeroGivesTheArithmeticStopWithItsText) {
    // Has to come before the run, or the division would kill the test process.
    pcInstallSignalHandlersSession();
    setHelper(1, divideByZero);
    guest().load(BASE, {insn(OP_NOP), insn(OP_CALLH, 0, 1), insn(OP_NOP), insn(OP_EXIT)});
    pcRunProcessor(p.cpu, 100);
    pcUninstallSignalHandlersSession();
    EXPECT_EQ(reason(), PC_SR_ARITH);
    EXPECT_STREQ(pcGetArithDescription(p.cpu), "integer divide by zero");
    EXPECT_EQ(pcGetFullPC(p.cpu), BASE + 4) << "stopped at the faulting instruction";
    EXPECT_EQ(count(), 2u) << "the faulting instruction was started and counts";
    std::string out = captureStdout([&] { pcReportAbnormalTermination(p.cpu); });
    EXPECT_NE(out.find("Processor 'cpu' 0x1004: ???"), std::string::npos) << out;
    EXPECT_NE(out.find("PC_AEX"), std::string::npos);
    EXPECT_NE(out.find("Arithmetic exception (integer divide by zero)"), std::string::npos);
}

Uns32 skipDivision(vmiProcessorP, Uns32 code, Uns32, vmiArithExceptInfoP info) {
    return code == 0 && info ? 2 : 0;
}

// The answer 2 from the model drops the faulting call and goes on behind it. The call still
// counts, so the total is 3, and r[3] shows that the next instruction ran.
TEST(CoreArith, ModelThatAnswersTwoContinuesAfterTheFaultingCall) {
    pcIASAttrs model = *translatedModel();
    model.arithResultCB = skipDivision;
    Platform p{&model};
    pcSetPC(p.cpu, BASE);
    pcInstallSignalHandlersSession();
    setHelper(1, divideByZero);
    guest().load(BASE, {insn(OP_CALLH, 0, 1), insn(OP_LI, 3, 42), insn(OP_EXIT)});
    pcRunProcessor(p.cpu, 100);
    pcUninstallSignalHandlersSession();
    EXPECT_EQ(pcGetStopReason(p.cpu), PC_SR_EXIT);
    EXPECT_EQ(p.state().r[3], 42u);
    EXPECT_EQ(pcGetExactICount(p.cpu), 3u);
}

// The raised flags are combined with the enabled ones: 0x29 and 0x21 share two bits, which gives
// the text for several exceptions, while 0x08 and 0x3f share the overflow bit alone. 0x20 and 0x01
// share none, and a call with nothing enabled to report is an internal error.
TEST_F(CoreRun, FPExceptionTypesFollowTheEnabledFlags) {
    EXPECT_EQ(pcHandleFPExceptionConfig(p.cpu, nullptr, 0x29, 0x21), 0x21u);
    EXPECT_STREQ(pcGetArithDescription(p.cpu), "multiple floating point exceptions");
    EXPECT_EQ(core()->deferredStopReason, PC_SR_ARITH);
    EXPECT_EQ(pcHandleFPExceptionConfig(p.cpu, nullptr, 0x08, 0x3f), 0x08u);
    EXPECT_STREQ(pcGetArithDescription(p.cpu), "floating point overflow");
    EXPECT_DEATH(
        {
            stdoutToStderr();
            pcHandleFPExceptionConfig(p.cpu, nullptr, 0x20, 0x01);
        },
        "Assertion failure : expected enabled exceptions");
}

TEST_F(CoreRun, ControlWordSetsTheHostImages) {
    pcSetFPCSR(p.cpu, 0x7 << 8);
    EXPECT_EQ(pcGetFPCSR(p.cpu), 0u) << "rounding 7 is replaced by 0";
    EXPECT_EQ(core()->x87cw, 0x32fu);
    EXPECT_EQ(core()->mxcsr, 0x1f80u);
    EXPECT_EQ(core()->fpCheckMask, 0x3fu);
    EXPECT_EQ(core()->fpEnabled, 0xffu);
    // 0x320 holds rounding mode 3 and the bit 0x20. The mode sets the rounding bits of both host
    // words, 0xc00 in x87cw and 0x6000 in mxcsr. The bit 0x20 drops out of fpCheckMask (0x3f to
    // 0x1f) and fpEnabled (0xff to 0xdf).
    pcSetFPCSR(p.cpu, 0x320);
    EXPECT_EQ(core()->x87cw, 0xf2fu);
    EXPECT_EQ(core()->mxcsr, 0x7f80u);
    EXPECT_EQ(core()->fpCheckMask, 0x1fu);
    EXPECT_EQ(core()->fpEnabled, 0xdfu);
    EXPECT_FALSE(pcGetSimAttrs(p.cpu) & PC_SA_EXTENDED_ROUNDING);
    // Mode 4 has no counterpart in the two rounding bits of the host, so it is recorded as an
    // attribute.
    pcSetFPCSR(p.cpu, 0x400);
    EXPECT_EQ(pcGetFPCSR(p.cpu), 0x400u);
    EXPECT_EQ(core()->mxcsr, 0x1f80u) << "extended modes run as nearest on the host";
    EXPECT_TRUE(pcGetSimAttrs(p.cpu) & PC_SA_EXTENDED_ROUNDING);
}

TEST_F(CoreRun, TrashedEnvironmentIsRestoredForTheCurrentProcessor) {
    uint32_t before;
    __asm__ volatile("stmxcsr %0" : "=m"(before));
    pcTrashFPEnv(p.cpu);
    uint32_t trashed;
    __asm__ volatile("stmxcsr %0" : "=m"(trashed));
    // The mask 0xffc0 leaves out the six sticky exception flags, which unrelated floating-point
    // code may have set.
    EXPECT_EQ(trashed & 0xffc0, 0x4180u);
    EXPECT_TRUE(core()->flags & PC_CF_FP_ENV_CHANGED);
    pcRestoreFPEnvCurrent(p.cpu);
    uint32_t after;
    __asm__ volatile("stmxcsr %0" : "=m"(after));
    EXPECT_EQ(after & 0xffc0, engineMXCSR() & 0xffc0);
    EXPECT_FALSE(core()->flags & PC_CF_FP_ENV_CHANGED);
    (void)before;
}

// Twelve calls give eleven messages and one suppression note, so one call stays silent.
TEST_F(CoreRun, UninitialisedFetchWarningsAreLimitedToTen) {
    std::string out = captureStdout([&] {
        for (int i = 0; i < 12; i++) {
            warnFetchUninitialized(p.cpu);
        }
    });
    size_t warnings = 0, suppressed = 0;
    for (size_t at = out.find("PC_FIX"); at != std::string::npos; at = out.find("PC_FIX", at + 1)) {
        warnings++;
    }
    for (size_t at = out.find("(similar messages suppressed)"); at != std::string::npos;
         at = out.find("(similar messages suppressed)", at + 1)) {
        suppressed++;
    }
    EXPECT_EQ(warnings, 11u);
    EXPECT_EQ(suppressed, 1u);
    EXPECT_NE(out.find("Processor 'cpu' executing at uninitialized address 0x1000: ???"),
              std::string::npos);
}

TEST_F(CoreRun, FetchFaultRecordsNoSize) {
    guest().load(BASE, {insn(OP_NOP), insn(OP_J, 0, 0x8000)});
    pcRunProcessor(p.cpu, 100);
    EXPECT_EQ(reason(), PC_SR_FE_UNMAPPED);
    // Starts at 1 to show that the function writes 0 even when it returns false. The address
    // itself is still kept in the core's record.
    uint64_t address = 1;
    EXPECT_FALSE(pcGetFaultAddress(p.cpu, &address));
    EXPECT_EQ(address, 0u);
    EXPECT_EQ(pcGetCoreSchedInfo(p.cpu)->faultAddress, 0x8000u);
    std::string out = captureStdout([&] { pcReportAbnormalTermination(p.cpu); });
    EXPECT_NE(out.find("Executing at unmapped address 0x8000"), std::string::npos) << out;
    EXPECT_NE(out.find("NOTE: processor cpu does not implement a handler for this exception type."),
              std::string::npos);
}

TEST_F(CoreRun, ReadPrivilegeFaultWithoutCallbacksStopsWithTheAddress) {
    // With no privileges and no callbacks to grant them, the read in the helper fails and becomes
    // the stop reason.
    fakePrivileges() = 0;
    setHelper(0, [](vmiProcessorP h) {
        char value[4];
        EXPECT_FALSE(pcReadPrivException(pcGetDataDomain(h), 0x2000, 4, value, PC_ACCESS_RAISES));
    });
    guest().load(BASE, {insn(OP_CALLH, 0, 0), insn(OP_NOP), insn(OP_EXIT)});
    pcRunProcessor(p.cpu, 100);
    EXPECT_EQ(reason(), PC_SR_RD_PRIV);
    uint64_t address = 0;
    EXPECT_TRUE(pcGetFaultAddress(p.cpu, &address));
    EXPECT_EQ(address, 0x2000u);
    EXPECT_EQ(pcGetCoreSchedInfo(p.cpu)->faultSize, 4u);
    // When the domain now permits the read, the access is retried.
    fakePrivileges() = 1;
    // The retry is made outside a run, so the current processor is set by hand and cleared
    // afterwards.
    pcSetCurrentProcessor(p.cpu);
    char value[4];
    EXPECT_TRUE(pcReadPrivException(pcGetDataDomain(p.cpu), 0x2000, 4, value, PC_ACCESS_RAISES));
    pcSetCurrentProcessor(nullptr);
}

// ---------------------------------------------------------------------------------------------
// Exits of the process.

TEST(CoreFinish, FinishWithoutAProcessorEndsWithTheStatus) {
    // The call ends the process, so it runs in a child of the test. Without errors the status
    // passed in is used unchanged.
    EXPECT_EXIT(
        {
            iResetErrors(0); // errors reported by earlier tests of this process
            pcFinishNext(3);
        },
        ::testing::ExitedWithCode(3), "");
}

TEST(CoreFinish, FinishWithoutAProcessorAfterAnErrorEndsWithStatusOne) {
    // A reported error takes precedence: the requested 3 becomes 1.
    EXPECT_EXIT(
        {
            iMessage("E", "TEST_E", "an error");
            pcFinishNext(3);
        },
        ::testing::ExitedWithCode(1), "");
}

// ---------------------------------------------------------------------------------------------
// Commands.

const FakeCommand *command(vmiProcessorP h, const char *name) {
    // Entries carry their owner, so both processor and name must match. Null means that there is
    // no such command.
    for (const FakeCommand &c : fakeCommands()) {
        if (c.processor == h && c.name == name) {
            return &c;
        }
    }
    return nullptr;
}

TEST_F(CoreRun, EveryProcessorGetsTheBuiltInCommands) {
    const FakeCommand *itrace = command(p.cpu, "itrace");
    ASSERT_NE(itrace, nullptr);
    EXPECT_EQ(itrace->help, "enable or disable instruction tracing");
    EXPECT_EQ(itrace->flags, 0x6023u);
    ASSERT_EQ(itrace->args.size(), 8u);
    EXPECT_EQ(itrace->args[0].name, "enable");
    EXPECT_EQ(itrace->args[0].flags, 0x31u);
    EXPECT_NE(itrace->args[0].accessor, nullptr);
    EXPECT_EQ(itrace->args[4].type, PC_CMD_ARG_STRING);
    EXPECT_EQ(itrace->args[7].name, "after");
    EXPECT_EQ(itrace->args[7].accessor, nullptr);
    const FakeCommand *isync = command(p.cpu, "isync");
    ASSERT_NE(isync, nullptr);
    ASSERT_EQ(isync->args.size(), 2u);
    EXPECT_TRUE(isync->args[0].mandatory);
    EXPECT_FALSE(isync->args[1].mandatory);
    EXPECT_EQ(command(p.cpu, "icountceiling"), nullptr) << "only in race-debug runs";
}

TEST_F(CoreRun, MemoryFeaturesOfItrace) {
    // A letter adds one bit: X 0x2000, A 0x1000, S 0x4000. The digit 3 is another way to ask for X
    // and A.
    EXPECT_EQ(pcTraceMemoryFeatures("XA"), 0x3000u);
    EXPECT_EQ(pcTraceMemoryFeatures("3"), 0x3000u);
    EXPECT_EQ(pcTraceMemoryFeatures("S"), 0x4000u);
    // Wrong characters are reported one by one and skipped; X still counts.
    std::string out = captureStdout([&] { EXPECT_EQ(pcTraceMemoryFeatures("XQZ"), 0x2000u); });
    EXPECT_NE(out.find("Memory features string 'XQZ' must only include X(execute) S(system) and "
                       "A(load/store access)"),
              std::string::npos);
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 2) << "once per wrong character";
}

TEST_F(CoreRun, IsyncAddsRangesAndRefusesReversedOnes) {
    vmiCommandArgValue values[2] = {};
    values[0].name = "addresslo";
    values[0].type = VMI_CA_UNS64;
    values[0].given = 1;
    values[0].value.u64 = 0x200;
    values[1].name = "addresshi";
    values[1].type = VMI_CA_UNS64;
    // addresshi is not given, so the range is the single address 0x200.
    pcIsyncCommand(p.cpu, 2, values);
    EXPECT_TRUE(pcInAtomicRange(p.cpu, 0x200));
    EXPECT_FALSE(pcInAtomicRange(p.cpu, 0x201));
    // Now the upper end lies below the lower one. The range is refused as a whole: 0x150, between
    // the two, is not added.
    values[1].given = 1;
    values[1].value.u64 = 0x100;
    std::string out = captureStdout([&] { pcIsyncCommand(p.cpu, 2, values); });
    EXPECT_NE(out.find("PC_BISC"), std::string::npos);
    EXPECT_NE(out.find("isync: illegal address range 0x200:0x100 ignored"), std::string::npos);
    EXPECT_FALSE(pcInAtomicRange(p.cpu, 0x150));
}

} // namespace
