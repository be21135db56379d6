// The scheduler on processors that only count: slice budgets, event splitting, stop times,
// shuffled order, events, the hierarchy, exits and MT groups.
#include <gtest/gtest.h>

#include <cmath>

#include "common/test_support.h"
#include "core/pc_stop.h"
#include "sched_fakes.h"

namespace {

// Checks the scheduler's arithmetic and ordering by comparing the log of the counting processors
// with values worked out by hand. A test builds a SchedFixture, adds leaves or groups, often sets
// a stop time through runUntil and then reads fakeRuns, from which runsOf picks one slice by exact
// comparison of its end time. Tests of events and settings may call the root directly without a
// run. Callbacks have no captures, so their results go into static variables that are reset at the
// start of the test.
std::vector<std::pair<std::string, uint64_t>> runsOf(long double sliceEnd) {
    std::vector<std::pair<std::string, uint64_t>> r;
    for (const FakeRun &run : fakeRuns) {
        if (run.sliceEnd == sliceEnd) {
            r.emplace_back(run.name, run.budget);
        }
    }
    return r;
}

// Runs the simulation until the given time (a stop time) and returns.
void runUntil(SchedFixture &f, long double t) {
    // A failed assertion leaves just this helper, so the simulation is skipped but the calling
    // test goes on.
    ASSERT_TRUE(pcSchedRootSetSimStopTime(f.root, false, t));
    pcSchedRootSimulate(f.root);
}

// One row of the table: the settings and the runs they must give. A mips of 0 takes the default of
// 100 million instructions per second.
struct BudgetCase {
    const char *what;
    long double sliceSize;
    double mips;
    long double eventAt; // 0: no event
    std::vector<std::pair<long double, uint64_t>> slices; // slice end, budget
};

class SchedBudget : public ::testing::TestWithParam<BudgetCase> {};

void nothing(void *, void *, long double) {}

TEST_P(SchedBudget, SlicesAndBudgets) {
    const BudgetCase &c = GetParam();
    SchedFixture f;
    f.leaf("cpu", c.mips);
    // Rows with the default size do not set it, which also proves what a new root uses.
    if (c.sliceSize != 0.001L) {
        ASSERT_TRUE(pcSchedRootSetTimeSlice(f.root, c.sliceSize));
    }
    if (c.eventAt != 0) {
        pcSchedAllocEvent(f.root, nothing, nullptr, nullptr, c.eventAt);
    }
    runUntil(f, c.slices.back().first);
    // Must end the test on a mismatch, since the loop indexes fakeRuns by the row's length.
    ASSERT_EQ(fakeRuns.size(), c.slices.size()) << c.what;
    for (size_t i = 0; i < c.slices.size(); i++) {
        EXPECT_NEAR((double)fakeRuns[i].sliceEnd, (double)c.slices[i].first, 1e-12) << c.what << i;
        EXPECT_EQ(fakeRuns[i].budget, c.slices[i].second) << c.what << " slice " << i;
    }
}

// A budget is the length of the slice times the speed: 0.001 s at 250 MIPS gives 250000. An event
// at 0.00025 s cuts the first slice into 25000 and 75000 instructions, and the next slice still
// ends at 0.002 s, so an event does not shift the slice grid.
INSTANTIATE_TEST_SUITE_P(
    Table, SchedBudget,
    ::testing::Values(
        BudgetCase{"default", 0.001L, 0, 0, {{0.001L, 100000}, {0.002L, 100000}}},
        BudgetCase{"mips 250", 0.001L, 250, 0, {{0.001L, 250000}, {0.002L, 250000}}},
        BudgetCase{"slice 1.5ms",
                   0.0015L,
                   0,
                   0,
                   {{0.0015L, 150000}, {0.003L, 150000}, {0.0045L, 150000}}},
        BudgetCase{"event splits the first slice",
                   0.001L,
                   0,
                   0.00025L,
                   {{0.00025L, 25000}, {0.001L, 75000}, {0.002L, 100000}}},
        BudgetCase{"stop time inside a slice", 0.001L, 0, 0, {{0.0005L, 50000}}}));

// The first run ends at 0.0005 s with 50000 counted and has notified just code 0. Continuing opens
// a slice up to 0.001 s with a budget of 50000; PC_STOP_SIM is notified there, and the processor
// exits 25000 instructions later, at 75000.
TEST(Sched, StopTimeNotifiesCodeOneAtTheNextSlice) {
    SchedFixture f;
    vmiProcessorS *p = f.leaf("cpu");
    p->exitAt = 75000;
    static std::vector<uint32_t> codes;
    codes.clear();
    pcSchedSliceNotifierNew(
        f.root, [](uint32_t code, void *) { codes.push_back(code); }, nullptr, nullptr);
    runUntil(f, 0.0005L);
    EXPECT_EQ(pcSchedRootGetCurrentTime(f.root), 0.0005L);
    EXPECT_EQ(codes, std::vector<uint32_t>({0}));
    EXPECT_EQ(pcSchedRootSimulate(f.root), p);
    EXPECT_EQ(codes, std::vector<uint32_t>({0, PC_STOP_SIM}));
    EXPECT_EQ(runsOf(0.001L), (std::vector<std::pair<std::string, uint64_t>>{{"cpu", 50000}}));
}

// A time already covered by the current slice cannot be a stop time, so the call warns and returns
// false. Zero is accepted and means that there is no stop time.
TEST(Sched, StopTimeBeforeTheSliceEndIsRefusedAndZeroClears) {
    SchedFixture f;
    f.leaf("cpu");
    runUntil(f, 0.002L);
    std::string out = captureStdout([&] { EXPECT_FALSE(pcSchedRootSetSimStopTime(f.root, false, 0.001L)); });
    EXPECT_NE(out.find("PCS_IST"), std::string::npos) << out;
    EXPECT_NE(out.find("stop time 0.001 must be later than the current slice end time 0.002 - ignored"),
              std::string::npos)
        << out;
    EXPECT_TRUE(pcSchedRootSetSimStopTime(f.root, false, 0));
    EXPECT_EQ(f.root->requestedSimStopTime, PC_TIME_NEVER);
    EXPECT_EQ(f.root->stopTime, PC_TIME_NEVER);
}

// NaN compares false with everything and infinity passes a check for positive values, so both need
// handling beyond a plain range test. The refused calls must leave the default size in place.
TEST(Sched, IllegalSliceSizeAndPrecisionAreWarnedAndIgnored) {
    SchedFixture f;
    std::string out = captureStdout([&] {
        EXPECT_FALSE(pcSchedRootSetTimeSlice(f.root, -1));
        EXPECT_FALSE(pcSchedRootSetTimeSlice(f.root, NAN));
        EXPECT_FALSE(pcSchedRootSetTimeSlice(f.root, INFINITY));
        EXPECT_FALSE(pcSchedRootSetTimePrecision(f.root, 0));
        EXPECT_FALSE(pcSchedRootSetTimePrecision(f.root, NAN));
        EXPECT_FALSE(pcSchedRootSetTimePrecision(f.root, INFINITY));
    });
    EXPECT_NE(out.find("PCS_ISS"), std::string::npos);
    EXPECT_NE(out.find("illegal slice size -1 ignored"), std::string::npos);
    EXPECT_NE(out.find("illegal slice size nan ignored"), std::string::npos) << out;
    EXPECT_NE(out.find("illegal slice size inf ignored"), std::string::npos) << out;
    EXPECT_NE(out.find("illegal precision inf ignored"), std::string::npos) << out;
    EXPECT_NE(out.find("PCS_IPR"), std::string::npos);
    long double size;
    pcSchedRootGetTimeSlice(f.root, &size);
    EXPECT_EQ(size, 0.001L);
}

// A fixed seed makes the shuffle repeatable. The expected orders and the register value after two
// slices pin the sequence, so a change in how often the register shifts shows up here.
TEST(Sched, ShuffledOrderFollowsTheShiftRegister) {
    SchedFixture f;
    // Leaves join the head of the schedule list: created C, B, A they run A, B, C.
    f.leaf("C");
    f.leaf("B");
    f.leaf("A");
    pcSchedRootSetRandomOrderSeed(f.root, 1);
    runUntil(f, 0.002L);
    auto names = [](long double t) {
        std::string s;
        for (auto &r : runsOf(t)) {
            s += r.first;
        }
        return s;
    };
    EXPECT_EQ(names(0.001L), "CAB");
    EXPECT_EQ(names(0.002L), "BCA");
    EXPECT_EQ(f.root->orderSeed, 0xB0000008u);
}

// No seed is set, which shows that a new root does not shuffle: three slices repeat the list order
// three times.
TEST(Sched, SeedZeroKeepsTheOrder) {
    SchedFixture f;
    f.leaf("C");
    f.leaf("B");
    f.leaf("A");
    runUntil(f, 0.003L);
    std::string s;
    for (const FakeRun &r : fakeRuns) {
        s += r.name;
    }
    EXPECT_EQ(s, "ABCABCABC");
}

// The queue is ordered by time first and by allocation second: c at 0.0002 s comes before a and b,
// which share 0.0003 s.
TEST(Sched, EventsAtEqualTimesRunInAllocationOrder) {
    SchedFixture f;
    static std::string order;
    order.clear();
    auto mark = [](void *user, void *, long double) { order += *(const char *)user; };
    static const char a = 'a', b = 'b', c = 'c';
    pcSchedEvent *e1 = pcSchedAllocEvent(f.root, mark, (void *)&a, nullptr, 0.0003L);
    pcSchedAllocEvent(f.root, mark, (void *)&b, nullptr, 0.0003L);
    pcSchedAllocEvent(f.root, mark, (void *)&c, nullptr, 0.0002L);
    EXPECT_EQ(pcSchedEventGetTime(e1), 0.0003L);
    // Event times are rounded: 0.4 ns past one second is stored as exactly 1. The event is deleted
    // again so that it does not count among the three.
    pcSchedEvent *rounded = pcSchedAllocEvent(f.root, mark, (void *)&a, nullptr, 1.0000000004L);
    EXPECT_EQ(pcSchedEventGetTime(rounded), 1.0L);
    pcSchedDeleteEvent(f.root, rounded);
    EXPECT_EQ(pcSchedRootGetEventCount(f.root), 3u);
    pcSchedRootAdvanceTime(f.root, 0.001L);
    EXPECT_EQ(order, "cab");
    EXPECT_EQ(pcSchedRootGetEventCount(f.root), 0u);
}

// The first callback adds an event for the very time it is called with. The counter reaches 1 + 10
// = 11 only if the queue is looked at again before time moves on.
TEST(Sched, EventsAddedForTheCurrentTimeRunInTheSamePass) {
    SchedFixture f;
    static int runs;
    runs = 0;
    static pcSchedRoot *root;
    root = f.root;
    pcSchedAllocEvent(
        f.root,
        [](void *, void *, long double t) {
            if (runs++ == 0) {
                pcSchedAllocEvent(root, [](void *, void *, long double) { runs += 10; }, nullptr,
                                  nullptr, t);
            }
        },
        nullptr, nullptr, 0.0005L);
    pcSchedRootAdvanceTime(f.root, 0.0005L);
    EXPECT_EQ(runs, 11);
}

TEST(Sched, DeletingAnEventThatIsNotQueuedIsAnInternalError) {
    EXPECT_DEATH(
        {
            stdoutToStderr();
            SchedFixture f;
            pcSchedEvent *e = pcSchedAllocEvent(f.root, nothing, nullptr, nullptr, 1);
            pcSchedDeleteEvent(f.root, e);
            pcSchedDeleteEvent(f.root, e);
        },
        "Assertion failure : event 0x[0-9a-f]+ not in current event list");
}

TEST(Sched, FreeingARootDeletesQueuedEvents) {
    auto *f = new SchedFixture;
    pcSchedAllocEvent(f->root, nothing, nullptr, nullptr, 1);
    pcSchedAllocEvent(f->root, nothing, nullptr, nullptr, 2);
    delete f; // frees the root: no "events still allocated" assertion
    SUCCEED();
}

// Siblings are kept by ascending index, and d goes behind c, which has the same index: b 0, c 1, d
// 1, a 2.
TEST(Sched, ChildrenAreOrderedBySMPIndex) {
    SchedFixture f;
    vmiProcessorS *g = f.group("g", 0, 0);
    vmiProcessorS *a = f.leaf("a", 0, g->object);
    vmiProcessorS *b = f.leaf("b", 0, g->object);
    vmiProcessorS *c = f.leaf("c", 0, g->object);
    pcSetProcessorSMPIndex(a, 2);
    pcSetProcessorSMPIndex(b, 0);
    pcSetProcessorSMPIndex(c, 1);
    vmiProcessorS *d = f.leaf("d", 0, g->object);
    pcSetProcessorSMPIndex(d, 1);
    std::string s;
    for (vmiProcessorP p = pcGetProcessorChild(g); p; p = pcGetProcessorNextSibling(p)) {
        s += p->name;
    }
    EXPECT_EQ(s, "bcda");
    EXPECT_EQ(pcGetProcessorSMPIndex(a), 2u);
    EXPECT_EQ(pcGetProcessorSMPIndex(g), 0u); // a top object
    EXPECT_EQ(pcGetProcessorParentGroup(d), g);
    std::string order;
    for (vmiProcessorP p = pcGetNextProcessorInOrder(f.root, nullptr); p;
         p = pcGetNextProcessorInOrder(f.root, p)) {
        order += p->name;
    }
    EXPECT_EQ(order, "gbcda");
    EXPECT_EQ(pcGetProcessorByName(f.root, "d"), d);
    EXPECT_EQ(pcGetProcessorByName(f.root, "x"), nullptr);
}

TEST(Sched, TopLevelObjectsAreListedNewestFirst) {
    SchedFixture f;
    f.leaf("first");
    f.leaf("second");
    EXPECT_EQ(pcGetNextProcessorInOrder(f.root, nullptr)->name, "second");
}

// At 1e8 instructions per second 0.005 s would be 500000, but the stop time of 0.002 s caps it at
// 200000. With 150000 already counted, 0.001 s lies in the past and the answer is 0 rather than a
// wrapped difference.
TEST(Sched, ClocksUntilATimeStopAtTheStopTime) {
    SchedFixture f;
    vmiProcessorS *p = f.leaf("cpu");
    ASSERT_TRUE(pcSchedRootSetSimStopTime(f.root, false, 0.002L));
    EXPECT_EQ(pcGetProcessorClocksUntilTime(p, 0.005L), 200000u);
    EXPECT_EQ(pcGetProcessorClocksUntilTime(p, 0.001L), 100000u);
    p->count = 150000;
    EXPECT_EQ(pcGetProcessorClocksUntilTime(p, 0.001L), 0u);
    EXPECT_EQ(pcGetProcessorIPS(p), 1e8);
}

TEST(Sched, DeferredHaltedProcessorRunsAfterTheOthers) {
    SchedFixture f;
    pcSchedRootSetAttrs(f.root, "top", 0, 0, false, 0, false, false, true, false, false, 0);
    // H is created first, so R heads the list; the R0 entry is what shows that there were two
    // passes.
    vmiProcessorS *halted = f.leaf("H");
    f.leaf("R");
    halted->reason = PC_SR_HALT;
    runUntil(f, 0.001L);
    // The second pass also offers the others what they have left (nothing here).
    std::string s;
    for (auto &r : runsOf(0.001L)) {
        s += r.first + std::to_string(r.second) + " ";
    }
    EXPECT_EQ(s, "R100000 R0 H100000 ");
}

// x exits 1000 instructions into its slice. Without exitAll this ends y as well, since both belong
// to top; with exitAll y goes on. z is a top object of its own and keeps the simulation from
// finishing.
TEST(Sched, ExitOfOneLeafStopsTheLeavesOfItsTopProcessor) {
    for (bool exitAll : {false, true}) {
        SchedFixture f;
        vmiProcessorS *top = f.group("top", 0, 0);
        top->exitAll = exitAll;
        vmiProcessorS *x = f.leaf("x", 0, top->object);
        vmiProcessorS *y = f.leaf("y", 0, top->object);
        vmiProcessorS *z = f.leaf("z");
        x->exitAt = 1000;
        runUntil(f, 0.001L);
        EXPECT_EQ(x->reason, PC_SR_EXIT);
        EXPECT_EQ(y->reason, exitAll ? PC_SR_SCHED : PC_SR_EXIT) << exitAll;
        EXPECT_EQ(z->reason, PC_SR_SCHED);
        EXPECT_EQ(pcSchedRootGetExitProcessor(f.root), x);
        EXPECT_FALSE(pcSchedRootSimulationFinished(f.root));
    }
}

// The exit lies in the second slice, after 100000 + 23456 instructions. As no other processor is
// left, the simulation finishes, and the callback and the termination report each happen once.
TEST(Sched, LastExitFinishesTheSimulationAndReturnsTheExitProcessor) {
    SchedFixture f;
    vmiProcessorS *p = f.leaf("cpu");
    p->exitAt = 123456;
    static int postSimulations;
    postSimulations = 0;
    pcSchedRootSetNotifiers(f.root, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                            [](void *, void *) { postSimulations++; }, nullptr, nullptr);
    double user = -1, system = -1;
    long double elapsed = -1;
    EXPECT_FALSE(pcSchedRootGetStartTimes(f.root, &user, &system, &elapsed));
    EXPECT_EQ(pcSchedRootSimulate(f.root), p);
    EXPECT_TRUE(pcSchedRootSimulationFinished(f.root));
    EXPECT_TRUE(pcSchedRootGetStartTimes(f.root, &user, &system, &elapsed));
    EXPECT_GE(user, 0);
    EXPECT_GE(elapsed, 0);
    EXPECT_EQ(pcSchedRootGetStopReason(f.root), PC_SR_FINISH);
    EXPECT_EQ(p->count, 123456u);
    EXPECT_EQ(postSimulations, 1);
    EXPECT_EQ(fakeAbnormalReports, 1u);
    // A further run request returns at once.
    size_t runs = fakeRuns.size();
    EXPECT_EQ(pcSchedRootSimulate(f.root), p);
    EXPECT_EQ(fakeRuns.size(), runs);
    EXPECT_EQ(postSimulations, 1);
}

// The callback is asked ahead of a slice. It agrees on calls 1 and 2 and refuses on call 3, so two
// slices have run.
TEST(Sched, AnAdvanceCallbackThatSaysNoEndsTheSimulation) {
    SchedFixture f;
    f.leaf("cpu");
    static int slices;
    slices = 0;
    pcSchedRootSetNotifiers(f.root, nullptr, nullptr, nullptr, nullptr, nullptr,
                            [](uint32_t, void *) { return ++slices < 3; }, nullptr, nullptr,
                            nullptr);
    pcSchedRootSimulate(f.root);
    EXPECT_TRUE(pcSchedRootSimulationFinished(f.root));
    EXPECT_EQ(fakeRuns.size(), 2u);
}

TEST(Sched, EmptyScheduleFinishesWhenNothingIsQueued) {
    SchedFixture f;
    EXPECT_EQ(pcSchedRootSimulate(f.root), nullptr);
    EXPECT_TRUE(pcSchedRootSimulationFinished(f.root));
}

// The budget of 10 over 4 threads gives sub-slices of 10 / 4 = 2. One round uses 8, and the
// remaining 2 go to t0 as the last sub-slice. The group does not appear in the log itself, yet its
// count moves by the full 10.
TEST(Sched, MTGroupSharesItsBudgetInSubSlices) {
    SchedFixture f;
    vmiProcessorS *g = f.group("core", 4, 0);
    for (const char *n : {"t0", "t1", "t2", "t3"}) {
        f.leaf(n, 0, g->object);
    }
    // 1e-7 s at 1e8 instructions per second: a budget of 10 per slice.
    ASSERT_TRUE(pcSchedRootSetTimeSlice(f.root, 1e-7L));
    runUntil(f, 1e-7L);
    EXPECT_EQ(g->object->subSliceSize, 2u);
    EXPECT_EQ(g->object->lastSubSliceSize, 2u);
    std::string s;
    uint64_t total = 0;
    for (const FakeRun &r : fakeRuns) {
        s += r.name + ":" + std::to_string(r.budget) + " ";
        total += r.budget;
    }
    EXPECT_EQ(s, "t0:2 t1:2 t2:2 t3:2 t0:2 ");
    EXPECT_EQ(total, 10u);
    EXPECT_EQ(g->count, 10u);
}

// Here 3 / 4 is 0, and sub-slices of 0 would never use up the budget. The size is raised to 1, and
// three sub-slices make up the count of 3.
TEST(Sched, MTGroupSubSliceOfZeroBecomesOne) {
    SchedFixture f;
    vmiProcessorS *g = f.group("core", 4, 0);
    for (const char *n : {"t0", "t1", "t2", "t3"}) {
        f.leaf(n, 0, g->object);
    }
    ASSERT_TRUE(pcSchedRootSetTimeSlice(f.root, 3e-8L));
    runUntil(f, 3e-8L);
    EXPECT_EQ(g->object->subSliceSize, 1u);
    EXPECT_EQ(g->object->lastSubSliceSize, 1u);
    EXPECT_EQ(g->count, 3u);
}

// A frozen processor hands its budget back, so running on would make no progress. The call returns
// null without marking the simulation as finished, and the reason reads as a freeze.
TEST(Sched, FrozenProcessorsWithoutPermissionEndTheRun) {
    SchedFixture f;
    vmiProcessorS *p = f.leaf("cpu");
    p->flags = 0x01;
    EXPECT_EQ(pcSchedRootSimulate(f.root), nullptr);
    EXPECT_FALSE(pcSchedRootSimulationFinished(f.root));
    EXPECT_EQ(pcSchedRootGetStopReasonOrFreeze(f.root), PC_SR_FREEZE);
}

// Exceeding the limit gives a warning but does not change the stored setting, which stays 2000.
TEST(Sched, ParallelSettingsAreKeptAndTooManyThreadsWarned) {
    SchedFixture f;
    std::string out = captureStdout([&] {
        pcSchedRootSetAttrs(f.root, "top", 2000, 0, false, 0, false, false, false, false, false,
                            0);
    });
    EXPECT_NE(out.find("PCS_TMPC"), std::string::npos);
    EXPECT_NE(out.find("specified number of parallel CPUs (2000) exceeds implementation limit (1024)"),
              std::string::npos);
    EXPECT_EQ(f.root->threadLimit, 2000u);
    EXPECT_EQ(f.root->affinityTable, nullptr);
    EXPECT_STREQ(pcSchedRootGetName(f.root), "top");
}

// The final argument 5 asks for profiling, which overrides the 4 threads with 0.
TEST(Sched, ProfilingSwitchesParallelModeOff) {
    SchedFixture f;
    std::string out = captureStdout([&] {
        pcSchedRootSetAttrs(f.root, "top", 4, 0, false, 0, false, false, false, false, false, 5);
    });
    EXPECT_NE(out.find("PCS_NPP"), std::string::npos);
    EXPECT_EQ(f.root->threadLimit, 0u);
}

// A true argument reads the identifier without moving it; false moves it first and returns the new
// value. After system event 2 the peek moves it too, from 1 to 2. A second trigger of that event
// returns false.
TEST(Sched, NextIdentifierPeeksUntilSystemEventTwo) {
    SchedFixture f;
    EXPECT_EQ(pcSchedRootNextID(f.root, true), 0u);
    EXPECT_EQ(pcSchedRootNextID(f.root, false), 1u);
    EXPECT_EQ(pcSchedRootNextID(f.root, true), 1u);
    EXPECT_TRUE(pcSchedRootTriggerSystemEvent(f.root, 2));
    EXPECT_FALSE(pcSchedRootTriggerSystemEvent(f.root, 2));
    EXPECT_EQ(pcSchedRootNextID(f.root, true), 2u);
}

} // namespace
