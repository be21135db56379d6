// The simulation driver on real platform objects, with the scheduler and the builder faked: the
// stages and their order, skipped simulations, build failures, debugger hooks, stop reasons.
#include <gtest/gtest.h>

#include "common/message.h"
#include "common/test_support.h"
#include "platform/nl_phase.h"
#include "session/driver.h"
#include "session/runtime_control.h"
#include "session/session.h"
#include "session_platform.h"

namespace {

// The calls that mark the stages, in the order they were made.
std::vector<std::string> stageCalls() {
    // The order here does not matter, as the result follows the recorded calls; a call that
    // matches no mark is left out.
    static const std::vector<std::string> marks = {"ModuleExtLibs",
                                                   "InterceptPostConstructors",
                                                   "ModuleChecks",
                                                   "SetNotifiers",
                                                   "SystemEventTrigger",
                                                   "ModuleBuild",
                                                   "InitializeVMAndIntercepts",
                                                   "SchedSimulate",
                                                   "SchedPostSimulation",
                                                   "ShowStatistics",
                                                   "ModuleFormalsShow"};
    std::vector<std::string> out;
    for (const std::string &call : fakeSession.calls) {
        for (const std::string &mark : marks) {
            // A mark matches the whole call or the part before its first space, so
            // "SystemEventTrigger 2" matches but a longer name that merely begins with a mark does
            // not. The call is kept with its arguments, which lets the tests tell event 2 from
            // event 0.
            if (call == mark || call.rfind(mark + " ", 0) == 0) {
                out.push_back(call);
            }
        }
    }
    return out;
}

// A module model whose callbacks record themselves.
std::vector<std::string> moduleCalls;
// The driver reads this object through root->attrs as module attributes, so the order, width and
// padding of the fields matter as much as their values. The callbacks left null are not called.
struct RecordingAttrs {
    const char *versionString = "3.7.0";
    uint32_t type = 3, reserved = 0;
    const char *name = nullptr;
    uint32_t objectSize = 0, visibility = 0, releaseStatus = 0, purpose = 0;
    uint8_t saveRestore = 0, reserved2[7] = {};
    const char *vlnv[4] = {};
    void (*construct)(nlModuleP, void *) = nullptr;
    // The callbacks capture nothing and so convert to plain function pointers, which is why they
    // record into a list outside the object.
    void (*postConstruct)(nlModuleP, void *) = [](nlModuleP, void *) {
        moduleCalls.push_back("postConstruct");
    };
    void (*preSimulate)(nlModuleP, void *) = nullptr;
    void (*simulate)(nlModuleP, void *) = [](nlModuleP, void *) {
        moduleCalls.push_back("simulate");
    };
    void (*postSimulate)(nlModuleP, void *) = [](nlModuleP, void *) {
        moduleCalls.push_back("postSimulate");
    };
    void *rest[9] = {};
};
// With 8-byte pointers the fields add up to 8 + 8 + 8 + 16 + 8 + 32 + 40 + 72 = 192. The check
// catches a field added or dropped, but not two of equal size exchanged.
static_assert(sizeof(RecordingAttrs) == 192, "module attributes");
RecordingAttrs recordingAttrs;

struct Driver : testing::Test {
    TestPlatform p;
    Flags flags;
    nlModuleP root = nullptr;
    nlProcessorP cpu = nullptr;
    void SetUp() override {
        fakeSessionReset();
        moduleCalls.clear();
        root = p.root("top");
        // Attached before any stage runs, because postConstruct is called as early as
        // pre-simulation.
        root->attrs = &recordingAttrs;
        cpu = p.processor(root, "cpu");
    }
    // Tests call this once their flags are parsed and their objects made, and before the first
    // stage runs.
    void settle() { TestPlatform::updateFlags(root); }
};

TEST_F(Driver, EachStageRunsOnceInOrder) {
    settle();
    output([&] {
        opiRootModulePreSimulate(root);
        EXPECT_EQ(stageCalls(),
                  (std::vector<std::string>{"ModuleExtLibs", "InterceptPostConstructors",
                                            "ModuleChecks", "SetNotifiers", "SystemEventTrigger 2",
                                            "ModuleBuild", "InitializeVMAndIntercepts"}));
        // Emptied between the stages so that each check sees only the calls of the stage just run.
        fakeSession.calls.clear();
        opiRootModuleSimulate(root);
        EXPECT_EQ(stageCalls(), (std::vector<std::string>{"SystemEventTrigger 0", "SchedSimulate"}))
            << "pre-simulation is not repeated";
        fakeSession.calls.clear();
        opiRootModulePostSimulate(root);
        // The second call adds nothing to the record, so post-simulation happens once however
        // often it is asked for.
        opiRootModulePostSimulate(root);
        EXPECT_EQ(stageCalls(),
                  (std::vector<std::string>{"SchedPostSimulation", "ShowStatistics"}));
    });
    EXPECT_EQ(moduleCalls, (std::vector<std::string>{"postConstruct", "simulate", "postSimulate"}));
    EXPECT_TRUE(called("PostSimulation cpu"));
    // The root still counts as started after the run has ended.
    EXPECT_TRUE(nlRootSimulationStarted(root));
    EXPECT_EQ(root->rootData->phase, uint32_t(NL_PH_REPORT));
}

TEST_F(Driver, NoSimulationSkipsTheRunAndThePostSimulationCallbacks) {
    ASSERT_TRUE(flags.parse({"--nosimulation"}));
    settle();
    std::string out = output([&] {
        // Pre-simulation was not called, so this call does it first, which is where the single
        // postConstruct comes from. Only the run itself is skipped, and with no processor to
        // report the result is null.
        EXPECT_EQ(opiRootModuleSimulate(root), nullptr);
        opiRootModulePostSimulate(root);
    });
    EXPECT_NE(out.find("Info (OP_NOS) Simulator finishing because 'nosimulation' was specified"),
              std::string::npos);
    EXPECT_FALSE(called("SchedSimulate"));
    EXPECT_FALSE(called("SchedPostSimulation"));
    EXPECT_TRUE(called("ShowStatistics")) << "the report still runs";
    EXPECT_EQ(moduleCalls, (std::vector<std::string>{"postConstruct"}));
}

TEST_F(Driver, ListingsAreShownBeforeTheBuildFailure) {
    ASSERT_TRUE(flags.parse({"--showoverrides"}));
    settle();
    // Raising the error does not stop the build at once. The driver goes on to show the listings
    // that were asked for, and only then ends the process because of the error.
    fakeSession.onBuild = [](nlModuleP) { iMessage("E", "TEST_E", "an error during the build"); };
    EXPECT_EXIT(
        {
            stdoutToStderr();
            opiRootModulePreSimulate(root);
        },
        testing::ExitedWithCode(1),
        "formals listed at level 3(.|\n)*Error \\(OP_FIP\\) Failed to build platform 'top'");
}

TEST_F(Driver, ErrorsBeforeTheBuildFailItWithoutListings) {
    fakeSession.onBuild = nullptr;
    settle();
    // Raised in this process before the child starts, so the child begins with an error already
    // counted and fails even though its build reports none.
    iMessage("E", "TEST_E", "an error before pre-simulation");
    EXPECT_EXIT(
        {
            stdoutToStderr();
            opiRootModulePreSimulate(root);
        },
        testing::ExitedWithCode(1), "Failed to build platform 'top'");
    // The error above was counted here and not only in the child, so it would make later tests in
    // this process fail their builds too.
    iResetErrors(0);
}

TEST_F(Driver, PhaseEntryPointsNeedARootModule) {
    nlModuleP sub = p.module(root, "sub");
    EXPECT_EXIT(
        {
            stdoutToStderr();
            opiRootModulePreSimulate(sub);
        },
        testing::ExitedWithCode(1), "Fatal \\(OP_MMR\\) .*: top/sub is not a root module");
}

TEST_F(Driver, ProcessorTraceParametersBecomeTraceSettings) {
    ASSERT_TRUE(flags.parse({"--traceafter", "10", "--tracecount", "5", "--tracelowpc", "0x100"}));
    settle();
    output([&] { opiRootModulePreSimulate(root); });
    // The count for switching on is one less than the flag's value, 10 - 1 = 9, and the count for
    // switching off adds the trace count to that, 9 + 5 = 14.
    EXPECT_TRUE(called("SetTraceOnICount cpu 9"));
    EXPECT_TRUE(called("SetTraceOffICount cpu 14"));
    EXPECT_TRUE(called("SetTraceLowPC cpu 256"));
    // Only the low bound was given, so the high one is the largest 64-bit value and leaves the
    // range open at the top.
    EXPECT_TRUE(called("SetTraceHighPC cpu 18446744073709551615"));
}

TEST_F(Driver, ATraceCountAloneStopsAfterThatManyInstructions) {
    ASSERT_TRUE(flags.parse({"--tracecount", "5"}));
    settle();
    output([&] { opiRootModulePreSimulate(root); });
    EXPECT_FALSE(called("SetTraceOnICount"));
    // With no starting point the trace count is used as it is: 5, with nothing subtracted.
    EXPECT_TRUE(called("SetTraceOffICount cpu 5"));
}

TEST_F(Driver, HooksRunAtTheirMoments) {
    // The hooks capture nothing, so the list they fill has to be static, and it is cleared for a
    // repeated run in the same process.
    static std::vector<std::string> hooks;
    hooks.clear();
    nlDebuggerNotifiers table{};
    table.simStart = [](nlModuleP, void *) { hooks.push_back("simStart"); };
    table.endCons = [](nlModuleP, void *) { hooks.push_back("endCons"); };
    table.endPlatformCons = [](nlModuleP, void *) { hooks.push_back("endPlatformCons"); };
    table.endPeripheralCons = [](nlModuleP, void *) { hooks.push_back("endPeripheralCons"); };
    // Added before anything runs, because three of the four hooks are due during pre-simulation,
    // which opiRootModuleSimulate performs first.
    nlDebuggerNotifiersAdd(root, &table);
    settle();
    output([&] { opiRootModuleSimulate(root); });
    EXPECT_EQ(hooks, (std::vector<std::string>{"endCons", "endPlatformCons", "endPeripheralCons",
                                               "simStart"}));
    // Adding the table also made this root the debugged one. There is one such root in the
    // process, so a second table ends it, whether for the same root or for another.
    EXPECT_EQ(nlDebugRootModule(), root);
    EXPECT_EXIT(
        {
            stdoutToStderr();
            nlDebuggerNotifiersAdd(root, &table);
        },
        testing::ExitedWithCode(1),
        "Fatal \\(OP_DMT\\) The debug interface has been enabled more than once on 'top'");
    // The second root is made inside the child, so it never exists in this process.
    EXPECT_EXIT(
        {
            stdoutToStderr();
            nlDebuggerNotifiersAdd(p.root("second"), &table);
        },
        testing::ExitedWithCode(1),
        "Fatal \\(OP_DMM\\) Attempting to debug more than one platform. 'top' is already being "
        "debugged");
}

TEST_F(Driver, APendingHookTableMovesToTheNextRootWithoutItsSimulationStart) {
    static int simStarts, endCons;
    simStarts = endCons = 0;
    nlDebuggerNotifiers table{};
    table.simStart = [](nlModuleP, void *) { simStarts++; };
    table.endCons = [](nlModuleP, void *) { endCons++; };
    // With no root given, the table waits until a root asks for it.
    nlDebuggerNotifiersAdd(nullptr, &table);
    nlModuleP next = p.root("next");
    // Hands the waiting table to this root; it has to happen before the simulation, or endCons
    // would have passed by then.
    nlRootModuleGetNotifiers(next);
    // The fixture's settle() covers only its own root, so this one is updated directly.
    TestPlatform::updateFlags(next);
    output([&] { opiRootModuleSimulate(next); });
    EXPECT_EQ(endCons, 1);
    EXPECT_EQ(simStarts, 0);
}

TEST(StopReasons, TheCoreReasonsMapOntoThePlatformReasons) {
    // Indexed by the core's reason number, five to a row: 17 is the third in the fourth row,
    // NL_SR_EXIT, and 30 opens the last full row, NL_SR_RD_ABORT. Several core reasons share one
    // platform reason, so the mapping cannot be reversed.
    const uint32_t expected[36] = {
        NL_SR_SCHED,     NL_SR_SCHED,      NL_SR_SCHED,      NL_SR_INTERRUPT, NL_SR_INTERRUPT,
        NL_SR_YIELD,     NL_SR_WATCHPOINT, NL_SR_WATCHPOINT, NL_SR_INVALID,   NL_SR_INVALID,
        NL_SR_BP_ICOUNT, NL_SR_BP_ADDRESS, NL_SR_FREEZE,     NL_SR_INTERRUPT, NL_SR_HALT,
        NL_SR_HALT,      NL_SR_HALT,       NL_SR_EXIT,       NL_SR_FINISH,    NL_SR_RD_PRIV,
        NL_SR_WR_PRIV,   NL_SR_RD_ALIGN,   NL_SR_WR_ALIGN,   NL_SR_RD_ALIGN,  NL_SR_WR_ALIGN,
        NL_SR_FE_PRIV,   NL_SR_FE_PRIV,    NL_SR_FE_PRIV,    NL_SR_ARITH,     NL_SR_ARITH,
        NL_SR_RD_ABORT,  NL_SR_WR_ABORT,   NL_SR_RD_ABORT,   NL_SR_WR_ABORT,  NL_SR_FE_ABORT,
        NL_SR_INVALID};
    for (uint32_t core = 0; core < 36; core++) {
        EXPECT_EQ(stopReasonMap[core], expected[core]) << "core reason " << core;
    }
    // 99 lies past the 36 entries, so the function has to check the range before it uses the
    // table.
    EXPECT_EQ(nlMapStopReason(99), uint32_t(NL_SR_INVALID));
}

TEST(StopReasons, Texts) {
    EXPECT_STREQ(opiStopReasonString(NL_SR_SCHED), "Scheduler has expired");
    EXPECT_STREQ(opiStopReasonString(NL_SR_EXIT), "CPU has exited");
    EXPECT_STREQ(opiStopReasonString(NL_SR_FINISH), "Simulation has finished");
    EXPECT_STREQ(opiStopReasonString(NL_SR_RD_ABORT), "Read abort exception");
    EXPECT_STREQ(opiStopReasonString(NL_SR_FE_ABORT), "Read abort exception");
    EXPECT_STREQ(opiStopReasonString(NL_SR_INVALID), "Invalid stop reason");
    // This is a platform reason, not an index into the core's table. A number without a text of
    // its own gets this answer, while NL_SR_INVALID has its own text.
    EXPECT_STREQ(opiStopReasonString(20), "Unknown stop reason");
}

TEST_F(Driver, ProcessorStopReasonsAreMapped) {
    static_cast<vmiProcessorP>(cpu->vmiProc)->stopReason = 30; // a device read failed
    EXPECT_EQ(opiProcessorStopReason(cpu), uint32_t(NL_SR_RD_ABORT));
    static_cast<vmiProcessorP>(cpu->vmiProc)->stopReason = 8;
    EXPECT_EQ(opiProcessorStopReason(cpu), uint32_t(NL_SR_INVALID));
    EXPECT_EQ(opiProcessorStopReason(nullptr), 0u);
    // The root's reason comes from the scheduler and not from a processor, but passes through the
    // same mapping.
    fakeSession.schedStopReason = 17;
    EXPECT_EQ(opiRootModuleStopReason(root), uint32_t(NL_SR_EXIT));
}

TEST_F(Driver, TimeSettingsOnAModuleThatIsNoRootAreIgnored) {
    nlModuleP sub = p.module(root, "sub");
    // A setting on the wrong module only warns and changes nothing, whereas the phase entry points
    // end the process.
    std::string out = output([&] { opiRootModuleSetSimulationTimeSlice(sub, 0.01L); });
    EXPECT_NE(out.find("Warning (OP_MSR)"), std::string::npos);
    EXPECT_NE(out.find("ignored: top/sub is not a root module"), std::string::npos);
    EXPECT_FALSE(called("SchedSetTimeSlice"));
}

TEST_F(Driver, ChangingTheQuantumGivenOnTheCommandLineWarnsOnce) {
    // Marks the quantum as already given on the command line, without parsing a flag.
    root->rootData->quantumGiven = 1;
    std::string out = output([&] {
        opiRootModuleSetSimulationTimeSlice(root, 0.01L);
        opiRootModuleSetSimulationTimeSlice(root, 0.02L);
    });
    // The warning does not block the change: both values reach the scheduler.
    EXPECT_EQ(callCount("SchedSetTimeSlice"), 2u);
    size_t first = out.find("(OP_QS)");
    ASSERT_NE(first, std::string::npos) << out;
    // The search resumes one past the first match, as it would otherwise find the same one again.
    EXPECT_EQ(out.find("(OP_QS)", first + 1), std::string::npos);
}

TEST_F(Driver, StopHandlersReceiveTheMappedReason) {
    // Static, so that the handler can reach them without capturing anything.
    static uint32_t seen;
    static nlProcessorP who;
    static_cast<vmiProcessorP>(cpu->vmiProc)->stopReason = 16; // halted
    // The processor already has a stop reason, so the handler is called while it is being added;
    // no simulation is needed before the checks.
    opiProcessorStopHandlerAdd(
        cpu,
        [](nlProcessorP processor, uint32_t reason, void *) { who = processor, seen = reason; },
        nullptr);
    EXPECT_EQ(who, cpu);
    EXPECT_EQ(seen, uint32_t(NL_SR_HALT));
}

TEST_F(Driver, SimulatingOneProcessorStartsTheSimulationFirst) {
    settle();
    // No stage has run yet, so this one call builds the platform and triggers event 0, as a full
    // run does, before it simulates the processor.
    output([&] { opiProcessorSimulate(cpu, 100); });
    EXPECT_TRUE(called("ModuleBuild"));
    EXPECT_TRUE(called("SystemEventTrigger 0"));
    EXPECT_TRUE(called("SimulateProcessor cpu"));
}

TEST(ProcessorFinish, WithoutAProcessorTheProcessEndsAndCountedErrorsGiveStatusOne) {
    // Status 0 depends on no errors being counted in this process when the child starts. The
    // second child passes the same 0, but the error it raises turns the status into 1.
    EXPECT_EXIT(opiProcessorFinish(nullptr, 0), testing::ExitedWithCode(0), "");
    EXPECT_EXIT(
        {
            stdoutToStderr();
            iMessage("E", "TEST_E", "a failure");
            opiProcessorFinish(nullptr, 0);
        },
        testing::ExitedWithCode(1), "a failure");
}

} // namespace
