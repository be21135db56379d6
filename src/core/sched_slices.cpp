// Time slices and the serial simulation loop: slice boundaries and budgets, timed events,
// the wall clock, shuffled order, stop times, the finish check, exits and the debugger
// hand-over.
#include <cmath>

#include "common/async_state.h"
#include "common/env.h"
#include "common/message.h"
#include "common/pool.h"
#include "common/strings.h"
#include "core/pc_stop.h"
#include "core/pc_ext.h"
#include "core/pc_save.h"
#include "core/sched_internal.h"
#include "core/sched_proc.h"
#include "core/sched_quantum.h"
#include "host/tos_time.h"

// ---------------------------------------------------------------------------------------------
// The scheduler's classes of stop reasons.

namespace {

// Bits that are combined in schedClass and tested through the sr... functions. SC_HALTED decides
// which processors runLeaf may put off, SC_KEEP which stops survive
// pcSchedRootClearDebugProcessor, and SC_RUNNABLE which reasons hide a freeze in
// pcSchedRootGetStopReasonOrFreeze.
enum : uint8_t {
    SC_TERMINAL = 0x01,
    SC_DEBUGGER = 0x02,
    SC_RESTARTABLE = 0x04,
    SC_HALTED = 0x08,
    SC_ADVANCEABLE = 0x10,
    SC_KEEP = 0x20,
    SC_RUNNABLE = 0x40,
};

struct SchedClass {
    const char *name;
    uint8_t flags;
};

constexpr uint8_t SC_EXCEPTION = SC_RESTARTABLE | SC_RUNNABLE;
constexpr uint8_t SC_SNAP = SC_KEEP | SC_RUNNABLE;

// The row is found by the numeric value of the stop reason, so the rows have to stay in the order
// of the pcStopReason values. A new reason needs its row at the same position, or the rows after
// it describe the wrong reasons.
const SchedClass schedClass[PC_SR_LAST] = {
    {"SCHED", SC_RESTARTABLE | SC_RUNNABLE},
    {"RUN", SC_RESTARTABLE | SC_RUNNABLE},
    {"YIELD_DELTA", SC_RESTARTABLE | SC_RUNNABLE},
    {"INTERRUPT_CONTROL", SC_RESTARTABLE | SC_KEEP | SC_RUNNABLE},
    {"INTERRUPT_CONTROL_HALT", SC_HALTED | SC_ADVANCEABLE | SC_KEEP | SC_RUNNABLE},
    {"SR_YIELD_CONTROL", SC_RESTARTABLE | SC_KEEP | SC_RUNNABLE},
    {"WATCHPOINT", SC_DEBUGGER | SC_RESTARTABLE | SC_RUNNABLE},
    {"WATCHPOINT", SC_DEBUGGER | SC_RESTARTABLE | SC_RUNNABLE},
    {"EVENTPOINT", SC_DEBUGGER | SC_RESTARTABLE | SC_RUNNABLE},
    {"EVENTPOINT_HALT", SC_DEBUGGER | SC_HALTED | SC_ADVANCEABLE | SC_RUNNABLE},
    {"BP_ICOUNT", SC_DEBUGGER | SC_RESTARTABLE | SC_RUNNABLE},
    {"BP_ADDRESS", SC_DEBUGGER | SC_RESTARTABLE | SC_RUNNABLE},
    {"FREEZE", SC_ADVANCEABLE},
    {"INTERRUPT_RSP", SC_RESTARTABLE | SC_RUNNABLE},
    {"INTERRUPT_RSP_HALT", SC_HALTED | SC_ADVANCEABLE | SC_RUNNABLE},
    {"RESTART_SLICE", SC_ADVANCEABLE | SC_RUNNABLE},
    {"HALT", SC_HALTED | SC_ADVANCEABLE},
    {"EXIT", SC_TERMINAL},
    {"FINISH", SC_TERMINAL},
    {"RD_PRIV", SC_EXCEPTION},
    {"WR_PRIV", SC_EXCEPTION},
    {"RD_ALIGN", SC_EXCEPTION},
    {"WR_ALIGN", SC_EXCEPTION},
    {"RD_ALIGN_SNAP", SC_SNAP},
    {"WR_ALIGN_SNAP", SC_SNAP},
    {"FE_PRIV", SC_EXCEPTION},
    {"FE_UNMAPPED", SC_EXCEPTION},
    {"FE_UNINIT", SC_EXCEPTION},
    {"ARITH", SC_EXCEPTION},
    {"ARITH_SKIP", SC_SNAP},
    {"RD_DEVICE", SC_EXCEPTION},
    {"WR_DEVICE", SC_EXCEPTION},
    {"RD_ABORT", SC_EXCEPTION},
    {"WR_ABORT", SC_EXCEPTION},
    {"FE_ABORT", SC_EXCEPTION},
};

// A value outside the table belongs to no class, so each of the tests below answers false for it.
bool hasClass(pcStopReason r, uint8_t flag) { return r < PC_SR_LAST && (schedClass[r].flags & flag); }

} // namespace

namespace sched {
bool srTerminal(pcStopReason r) { return hasClass(r, SC_TERMINAL); }
bool srDebugger(pcStopReason r) { return hasClass(r, SC_DEBUGGER); }
bool srRestartable(pcStopReason r) { return hasClass(r, SC_RESTARTABLE); }
bool srHalted(pcStopReason r) { return hasClass(r, SC_HALTED); }
bool srAdvanceable(pcStopReason r) { return hasClass(r, SC_ADVANCEABLE); }
bool srKeep(pcStopReason r) { return hasClass(r, SC_KEEP); }
bool srRunnable(pcStopReason r) { return hasClass(r, SC_RUNNABLE); }
const char *srName(pcStopReason r) { return r < PC_SR_LAST ? schedClass[r].name : "?"; }
} // namespace sched

namespace {

long double minTime(long double a, long double b) { return a < b ? a : b; }

pcSchedObject *cursorOf(pcSchedRoot *root) { return root->processorGroup.currentMember; }
void setCursor(pcSchedRoot *root, pcSchedObject *o) { root->processorGroup.currentMember = o; }

// The search includes the starting object itself and follows the schedule order. It gives null
// when nothing further belongs to the context, which the loop takes as the end of the pass.
pcSchedObject *firstWithin(pcSchedRoot *root, pcSchedObject *from, pcSchedObject *context) {
    for (pcSchedObject *o = from; o; o = o->nextScheduled) {
        if (sched::isWithin(o, context)) {
            return o;
        }
    }
    return nullptr;
}

// Sets or clears flag 0x20 on the leaf processors. pcSchedRootSetTimeSlice sets it to cut the
// current slice short, and rebase or doFinish takes it away again.
void setFrozenAll(pcSchedRoot *root, bool frozen) {
    sched::forEachLeafProcessor(
        root,
        frozen ? [](vmiProcessorP p, void *) { pcSetFlag(p, 0x20); }
               : [](vmiProcessorP p, void *) { pcClearFlag(p, 0x20); },
        nullptr);
}

// Divides a group's budget among its threads, with the remainder added to the last sub-slice. A
// budget of 100 for 3 threads gives 33 and a last one of 34, together 100. With fewer instructions
// than threads, both sizes become 1, because a sub-slice of 0 would make no progress.
void setSubSlices(pcSchedObject *o) {
    if (o->kind == PC_SO_GROUP && o->threadCount && o->budget) {
        uint64_t q = o->budget / o->threadCount;
        if (q == 0) {
            o->subSliceSize = o->lastSubSliceSize = 1;
        } else {
            o->subSliceSize = q;
            o->lastSubSliceSize = q + o->budget % q;
        }
    }
}

// The time one instruction takes on the fastest scheduled object: rates of 100 and 200 million per
// second give 5 ns. The result is 0 when nothing is scheduled.
long double smallestPeriod(pcSchedRoot *root) {
    long double smallest = 0;
    for (pcSchedObject *o = root->scheduleHead; o; o = o->nextScheduled) {
        long double period = 1.0L / o->ips;
        if (smallest == 0 || period < smallest) {
            smallest = period;
        }
    }
    return smallest;
}

// Puts a requested slice size into force at the current slice end. Only newSlice calls it, so the
// size never changes in the middle of a slice.
void rebase(pcSchedRoot *root) {
    long double size = root->requestedSliceSize;
    // A requested size of 0 stands for slices of a single instruction. If nothing is scheduled
    // there is no period to take, and the present size is kept.
    if (size == 0) {
        size = smallestPeriod(root);
        if (size != 0) {
            iMessage("I", "PCS_MSS", "set single-instruction slice of %g seconds", (double)size);
        } else {
            size = root->sliceSize;
        }
    }
    // Index and base time change together: boundary multiplies the index by the new size, so an
    // index counted in old slices would give a wrong time.
    root->baseTimeIndex = 0;
    root->rebasePending = false;
    root->sliceSize = size;
    root->baseTime = root->sliceEnd;
    setFrozenAll(root, false);
}

// Computes boundary i straight from the base time and rounds it to a whole multiple of the
// precision. With base 0, size 0.013 and precision 0.01, boundary 2 is 2.6 units, rounded to 3, so
// 0.03.
long double boundary(const pcSchedRoot *root, uint64_t i) {
    return root->precision * rintl((root->baseTime + (long double)i * root->sliceSize) *
                                   root->reciprocal);
}

// Recomputes the effective stop time as the earliest of the requested one and the processors'
// finish times, dropping those that have passed. With expire set, a time equal to the slice end is
// dropped too: at slice end 3, a finish time of 3 goes away and a requested time of 5 becomes the
// effective one.
void deriveSimStopTime(pcSchedRoot *root, bool expire) {
    long double end = root->sliceEnd;
    // A reference, so a time that has passed is also cleared in the root and not just in this
    // calculation.
    long double &requested = root->requestedSimStopTime;
    if (requested != PC_TIME_NEVER && (requested < end || (expire && requested == end))) {
        requested = PC_TIME_NEVER;
    }
    root->effectiveSimStopTime = requested;
    for (vmiProcessorP p = pcGetNextProcessorInOrder(root, nullptr); p;
         p = pcGetNextProcessorInOrder(root, p)) {
        pcSchedObject *o = pcGetSchedObject(p);
        if (o->finishTime == PC_TIME_NEVER) {
            continue;
        }
        if (o->finishTime < end || (expire && o->finishTime == end)) {
            o->finishTime = PC_TIME_NEVER;
        }
        root->effectiveSimStopTime = minTime(root->effectiveSimStopTime, o->finishTime);
    }
}

void combineStopTimes(pcSchedRoot *root) {
    root->stopTime = minTime(root->effectiveSimStopTime, root->dbgStopTime);
}

// Called when the slice end has reached the stop time. It expires whichever stops are due and
// returns their codes for the slice notifiers; a simulation stop and a debug stop at the same time
// give both codes.
uint32_t updateStopTime(pcSchedRoot *root) {
    uint32_t code = PC_STOP_NONE;
    if (root->sliceEnd == root->effectiveSimStopTime) {
        deriveSimStopTime(root, true);
        code = PC_STOP_SIM;
    }
    if (root->dbgStopTime == root->sliceEnd) {
        root->dbgStopTime = PC_TIME_NEVER;
        code |= PC_STOP_DEBUG;
    }
    // Without this the root would keep a stop time that has just been used up, and the next slice
    // could not go past it.
    combineStopTimes(root);
    return code;
}

// Stores a rounded stop time in the given place. A time that rounds to 0 cancels the stop, the
// current slice end is still accepted, and an earlier time is refused with a warning and leaves
// the place unchanged.
bool deriveStopTime(pcSchedRoot *root, long double *place, long double t) {
    long double a = sched::roundTime(root, t);
    if (a == 0) {
        *place = PC_TIME_NEVER;
        return true;
    }
    if (a >= root->sliceEnd) {
        *place = a;
        return true;
    }
    iMessage("W", "PCS_IST", "stop time %g must be later than the current slice end time %g - ignored",
             (double)a, (double)root->sliceEnd);
    return false;
}

// Shuffles the schedule list by swapping each position from the last down with one at or before
// it. The order depends only on the seed and the previous order, so equal seeds repeat a run. From
// seed 1, objects A B C become C A B: the first step gives 0x8000000B and swaps places 2 and 1,
// the second gives 0xC000000E and swaps 1 and 0.
void randomizeOrder(pcSchedRoot *root) {
    uint32_t n = root->scheduleCount;
    if (n < 2) {
        return;
    }
    auto *a = static_cast<pcSchedObject **>(
        memoryAlloc(root->accounts.objects, n * sizeof(pcSchedObject *), 8));
    uint32_t k = 0;
    for (pcSchedObject *o = root->scheduleHead; o; o = o->nextScheduled) {
        a[k++] = o;
    }
    uint32_t s = root->orderSeed;
    for (uint32_t i = n - 1; i >= 1; i--) {
        // One step of a shift register. A state other than 0 never becomes 0 here, which matters
        // because newSlice takes a seed of 0 as "do not shuffle".
        s = (s >> 1) ^ ((s & 1) ? 0x8000000Bu : 0u);
        uint32_t j = s % (i + 1);
        if (j != i) {
            pcSchedObject *t = a[i];
            a[i] = a[j];
            a[j] = t;
        }
    }
    // The advanced state is kept so that the next slice gets a different order. It is also what
    // the checkpoint saves as "lfsr", so a restored run goes on with the same sequence.
    root->orderSeed = s;
    for (uint32_t i = 0; i < n; i++) {
        // Both links are rebuilt for each object from its new place, and head and tail follow
        // below, so no link of the old order is left.
        a[i]->prevScheduled = i ? a[i - 1] : nullptr;
        a[i]->nextScheduled = i + 1 < n ? a[i + 1] : nullptr;
    }
    root->scheduleHead = a[0];
    root->scheduleTail = a[n - 1];
    memoryFree(root->accounts.objects, a, n * sizeof(pcSchedObject *));
}

// Holds the simulation back to the chosen ratio of simulated to real time. It compares when t is
// due on the wall clock with the time now and sleeps if the simulation is ahead.
void wallClock(pcSchedRoot *root, long double t) {
    double f = root->wallClockFactor;
    if (f == 0 || t < root->quantumStart) {
        return;
    }
    long double now = tosGetTimestamp();
    if (!root->wallClockStarted) {
        root->wallClockStarted = true;
        // On the first call the base is set so that the start of this slice is due now, so setup
        // time before it does not count as lag.
        root->wallClockBase = now - root->quantumStart / f;
        return;
    }
    // With t = 10 s, a factor of 2 and 4.2 s elapsed since the base, t is due at 5 s and the
    // simulation is 0.8 s ahead.
    long double ahead = t / f - (now - root->wallClockBase);
    long double credit = root->oversleepCredit;
    // Lag caused by an earlier sleep that ran too long is paid from the credit and leaves the base
    // alone. Only the uncovered part moves the base: a lag of 0.5 s with a credit of 0.2 s moves
    // it by 0.3 s.
    if (ahead < 0) {
        long double lag = -ahead;
        if (credit >= lag) {
            root->oversleepCredit = credit - lag;
        } else {
            root->oversleepCredit = 0;
            root->wallClockBase += lag - credit; // the lag is forgiven, not caught up
        }
        return;
    }
    if (credit >= ahead) {
        root->oversleepCredit = credit - ahead;
        return;
    }
    root->oversleepCredit = 0;
    long double d = ahead - credit;
    // Leads of up to 0.1 s are not slept off. The base does not move, so they add up over the
    // following slices until a sleep is worthwhile.
    if (d > 0.1L) {
        long double before = tosGetTimestamp();
        pcSchedProfileSleep(root, true);
        tosUSleep((unsigned)(d * 1e6L));
        pcSchedProfileSleep(root, false);
        long double slept = tosGetTimestamp() - before;
        // A sleep may last longer than asked; the excess becomes credit for the next comparison.
        if (slept > d) {
            root->oversleepCredit = slept - d;
        }
        root->totalSleepTime += slept;
    }
}

// Moves the slice end to t, then lets threads and events that belong before it run. quantumStart
// receives the old slice end, so the two always span the step just taken.
void advanceTime(pcSchedRoot *root, long double t) {
    root->quantumStart = root->sliceEnd;
    root->sliceEnd = t;
    if (root->quantumThreads) {
        pcExtActivateQuantumThreads(root);
    }
    if (root->activeThreads) {
        pcExtRunScheduledThreads(root);
    }
    // The head is read again on each turn because the event callbacks may change the list.
    while (pcSchedEvent *e = root->eventHead) {
        // Legacy scheduling runs events due exactly at t now, before the processors run the slice.
        // Otherwise they wait, and newSlice runs them once the slice has ended.
        if (root->legacyScheduling ? e->time > t : e->time >= t) {
            break;
        }
        sched::doEventsAtTime(root, e->time);
    }
    wallClock(root, t);
}

// Closes the slice that ended and opens the next: stop times and notifiers first, then events due
// at the old slice end, then the move to the new end, and last the budgets. The new end is the
// earliest of next boundary, stop time and first event.
void newSlice(pcSchedRoot *root) {
    if (root->rebasePending) {
        rebase(root);
    }
    ZLK_ASSERT(root->sliceSize > 0, "slice size %g", (double)root->sliceSize);
    // The first boundary after the slice end, counted from the base time so that rounding never
    // accumulates.
    uint64_t first = root->baseTimeIndex + 1;
    uint64_t i = first;
    // Jumps ahead when time has moved by many slices without the index following, as
    // advanceTimeUntil does. With size 0.001, index 2 and slice end 0.0105, the count starts at 10
    // instead of 3 and ends at 11.
    long double steps = floorl((root->sliceEnd - root->baseTime) / root->sliceSize);
    if (steps > (long double)first) {
        i = (uint64_t)steps;
        // The quotient can come out slightly high through rounding, so the index first steps back
        // while the boundary before it is still ahead.
        while (i > first && boundary(root, i - 1) > root->sliceEnd) {
            i--;
        }
    }
    // The next boundary must lie strictly after the slice end, or the new slice would have no
    // length.
    while (boundary(root, i) <= root->sliceEnd) {
        i++;
    }
    root->nextBoundary = boundary(root, i);
    root->baseTimeIndex = i;

    uint32_t code = root->stopTime == root->sliceEnd ? updateStopTime(root) : PC_STOP_NONE;
    // Runs before the new end is chosen, so a notifier may still change the stop time or finish
    // the simulation.
    sched::callNotifiers(root, code);
    while (root->eventHead && root->eventHead->time == root->sliceEnd) {
        sched::doEventsAtTime(root, root->sliceEnd);
    }
    // A notifier or event may have ended the simulation. Returning here leaves the budgets and the
    // cursor as they were, so no new slice begins.
    if (root->finished) {
        return;
    }
    long double t = minTime(root->nextBoundary, root->stopTime);
    if (root->eventHead) {
        t = minTime(t, root->eventHead->time);
    }
    // Example: boundary 3 is at 0.003 but an event is due at 0.0025. The slice ends at 0.0025, the
    // index goes back to 2, and the next call again starts from 3.
    if (t < root->nextBoundary) {
        root->baseTimeIndex--; // the same boundary is aimed for again
    }
    advanceTime(root, t);
    if (root->finished) {
        return;
    }
    if (root->orderSeed) {
        randomizeOrder(root);
    }
    for (pcSchedObject *o = root->scheduleHead; o; o = o->nextScheduled) {
        // Budgets come from the absolute count due at the slice end, not from the slice length, so
        // an instruction lost to rounding in one slice is made up in a later one. An object
        // without a processor counts from 0.
        uint64_t target = (uint64_t)truncl((root->sliceEnd + 5e-13L) * o->ips);
        uint64_t count = o->processor ? pcGetExactICount(o->processor) : 0;
        o->budget = count < target ? target - count : 0;
        setSubSlices(o);
    }
    setCursor(root, root->scheduleHead);
}

// Moves time forward without running processors, from event to event, up to t or the stop time if
// that is earlier. It returns false when the simulation stop time is reached or the simulation has
// finished.
bool advanceTimeUntil(pcSchedRoot *root, long double t) {
    uint32_t code = root->stopTime == root->sliceEnd ? updateStopTime(root) : PC_STOP_NONE;
    sched::callNotifiers(root, code);
    // The stop time is read only after updateStopTime, so a stop that has just expired does not
    // hold time at the current slice end.
    t = minTime(t, root->stopTime);
    while (!root->finished) {
        long double next = root->eventHead ? minTime(root->eventHead->time, t) : t;
        advanceTime(root, next);
        // advanceTime leaves events due exactly at its target when legacy scheduling is off, so
        // they are run here before the next step.
        sched::doEventsAtTime(root, next);
        if (next == t) {
            break;
        }
    }
    if (root->sliceEnd == root->effectiveSimStopTime) {
        return false;
    }
    return !root->finished;
}

// Decides whether the loop has to stop. The return value and the finished flag can differ: when
// nothing but frozen processors is left, it may return true while finished stays false, which
// stops the loop without ending the simulation.
bool doFinish(pcSchedRoot *root) {
    if (root->finished) {
        return true;
    }
    if (root->scheduleHead) {
        // Starts from "finished" and lets each object that is active or frozen take it back. Two
        // exited processors finish the simulation; one exited and one halted do not. A single
        // FINISH settles it at once.
        root->finished = true;
        if (root->rebasePending) {
            // Takes back the freeze that pcSchedRootSetTimeSlice put on the processors before
            // their stop reasons are read below.
            setFrozenAll(root, false);
        }
        bool active = false, frozen = false;
        for (pcSchedObject *o = root->scheduleHead; o; o = o->nextScheduled) {
            pcStopReason r = sched::objectStopReason(o);
            // An object without a processor of its own, such as a plain group, has no reason to
            // judge here and counts as active.
            if (!o->processor || (r != PC_SR_EXIT && r != PC_SR_FINISH && r != PC_SR_FREEZE)) {
                active = true;
                root->finished = false;
            } else if (r == PC_SR_FREEZE) {
                frozen = true;
                root->finished = false;
            } else if (r == PC_SR_FINISH) {
                root->finished = true;
                return true;
            }
        }
        // If the simulation goes on, the request for a check is cleared, and the schedule is not
        // scanned again until something asks for it.
        root->finishCheckPending = root->finished;
        if (frozen && !active) {
            // The callback may deal with the freeze: if it returns true, the simulation goes on
            // unless it was finished meanwhile. Without a callback, or if it returns false, the
            // loop stops.
            if (root->allFrozen && root->allFrozen(root->userData)) {
                return root->finished;
            }
            return true;
        }
        return root->finished;
    }
    // With no processors scheduled, the simulation lasts as long as there is a stop time to reach,
    // an active thread or a pending event.
    if (root->stopTime == PC_TIME_NEVER) {
        root->finished = !root->activeThreads && !root->eventHead;
    }
    if (pcSigIntPending() && !pcSchedObjectGetChild(&root->peripheralGroup)) {
        root->finished = true;
    }
    return root->finished;
}

// Runs one leaf and stores in its budget what the run returns. Halted processors are only noted in
// the first pass when deferral is on; groupSimulateN then makes a second pass in which they do
// run.
void runLeaf(pcSchedRoot *root, pcSchedObject *leaf) {
    vmiProcessorP p = leaf->processor;
    if (!p) {
        return;
    }
    pcStopReason r = pcGetStopReason(p);
    if (root->deferHalted && !root->secondPass && sched::srHalted(r)) {
        root->haltedDeferred = true;
        return;
    }
    if (root->mmcList) {
        pcRefreshMMC(p);
    }
    if (root->runCallback) {
        // Only the callback path tests for a terminal reason first; the direct path leaves that to
        // pcRunProcessor.
        if (!pcStopReasonTerminal(r)) {
            leaf->budget = root->runCallback(leaf, leaf->budget, root->userData);
        }
    } else {
        leaf->budget = pcRunProcessor(p, leaf->budget);
    }
}

// Both callers test the started flag first, so profiling, tracing and the start times are set up
// once for each root.
void startSimulation(pcSchedRoot *root) {
    pcSchedProfileCreate(root);
    pcSchedHotBlocksStart(root);
    pcSchedQuantumTraceStart(root);
    pcSchedProfileStartSampling(root);
    root->started = true;
    tosGetTimes(&root->startUserTime, &root->startSystemTime, &root->startElapsedTime);
}

// A slice notifier that asks the user's advance callback whether to go on. The callback is read
// from the root at each call, so it can be replaced or removed without touching the notifier.
void doAdvanceCB(uint32_t code, void *userData) {
    auto *root = static_cast<pcSchedRoot *>(userData);
    if (root->advance && !root->advance(code, root->userData)) {
        root->finished = true;
        // Finishing alone does not stop the loop; it looks at the result only when a check is
        // pending.
        root->finishCheckPending = true;
    }
}

uint64_t runProcessorSRMode1(pcSchedObject *leaf, uint64_t budget, void *) {
    return pcRunProcessorSRMode1(leaf->processor, budget);
}

uint64_t runProcessorSRMode2(pcSchedObject *leaf, uint64_t budget, void *) {
    return pcRunProcessorSRMode2(leaf->processor, budget);
}

// Climbs until the parent is an object that has no parent itself, so the result is a direct child
// of the outermost group. An object without a parent is returned unchanged.
pcSchedObject *topAncestor(pcSchedObject *object) {
    while (object->parent && object->parent->parent) {
        object = object->parent;
    }
    return object;
}

} // namespace

// The slice steps the threaded loop shares with the serial one.
namespace sched {
pcSchedObject *scheduleCursor(pcSchedRoot *root) { return cursorOf(root); }
void setScheduleCursor(pcSchedRoot *root, pcSchedObject *object) { setCursor(root, object); }
pcSchedObject *firstScheduledWithin(pcSchedRoot *root, pcSchedObject *from,
                                   pcSchedObject *context) {
    return firstWithin(root, from, context);
}
// Clears both pass flags along with opening the slice: a leftover secondPass would make runLeaf
// run halted processors straight away.
void startSlice(pcSchedRoot *root) {
    newSlice(root);
    root->haltedDeferred = false;
    root->secondPass = false;
}
void runLeafObject(pcSchedRoot *root, pcSchedObject *leaf) { runLeaf(root, leaf); }
bool finishNow(pcSchedRoot *root) { return doFinish(root); }
} // namespace sched

// ---------------------------------------------------------------------------------------------
// The serial loop.

bool groupSimulateN(pcSchedRoot *root, pcSchedObject *context) {
    // Runs the scheduled objects from the cursor on, slice after slice. With a context it covers
    // only the objects within it and returns after that slice. True means a debugger stop or the
    // simulation stop time; false means finished, stopped by the finish check, or end of the
    // context's slice.
    for (;;) {
        root->runningObject = nullptr;
        pcSchedObject *cur = cursorOf(root);
        // A null cursor means the previous slice is complete. A cursor that is set, as after a
        // debugger stop or a restore, resumes the slice in progress with the budgets that are
        // left.
        if (!cur) {
            newSlice(root);
            root->haltedDeferred = false;
            root->secondPass = false;
            cur = cursorOf(root);
        }
        while (cur) {
            pcSchedObject *next = context ? firstWithin(root, cur->nextScheduled, context)
                                          : cur->nextScheduled;
            root->runningObject = cur;
            if (cur->kind == PC_SO_LEAF) {
                runLeaf(root, cur);
            } else if (cur->kind == PC_SO_GROUP) {
                // A group that has used up its budget is passed over, which matters in the second
                // pass, where the whole list is walked again.
                if (cur->budget) {
                    coreSimulateMT(cur);
                }
            } else {
                ZLK_ABORT("%s", "unknown object type");
            }
            // Returns before the cursor moves on, so the next call runs the same object again for
            // the rest of its budget.
            if (root->debugObject) {
                return true;
            }
            setCursor(root, next);
            cur = next;
        }
        // At least one halted processor was put off. The cursor goes back to the start and
        // secondPass lets them run, after the others have had the chance to wake them.
        if (root->haltedDeferred) {
            setCursor(root, firstWithin(root, root->scheduleHead, context));
            root->haltedDeferred = false;
            root->secondPass = true;
            continue;
        }
        // Checked between slices only, so a request made in the middle of a slice takes effect
        // once each object has had its turn.
        if (root->finishCheckPending && doFinish(root)) {
            return false;
        }
        if (context) {
            return false;
        }
        // Returns before newSlice can expire the stop time. The next call to the loop opens a
        // slice, drops the stop and goes on.
        if (root->sliceEnd == root->effectiveSimStopTime) {
            return true;
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Settings.

void pcSchedRootSetAttrs(pcSchedRoot *root, const char *name, uint32_t parallelThreads,
                         uint32_t parallelOptions, bool parallelFlag, uint32_t dictSize,
                         bool restartYield, bool legacyScheduling, bool deferHaltedProcessors,
                         bool volatileNativeMemCheck, bool stopOnControlC, int32_t profileCount) {
    svReplaceS(root->name, name ? name : "");
    root->restartYield = restartYield;
    root->legacyScheduling = legacyScheduling;
    root->deferHalted = deferHaltedProcessors;
    root->volatileNativeMemCheck = volatileNativeMemCheck;
    root->stopOnControlC = stopOnControlC;
    root->profile = profileCount;
    root->parallelFromPlatform = parallelFlag;
    // The flag keeps a later call from setting up a mutex and condition that may already be in
    // use.
    if (!root->eventSyncInitialised) {
        tosMutexInit(&root->eventMutex, nullptr);
        tosCondInit(&root->eventCond, nullptr);
        root->eventSyncInitialised = true;
    }
    // Profiling wins over parallel mode: the thread count is set to 0, so the settings below take
    // the serial path.
    if (parallelThreads && profileCount) {
        iMessage("W", "PCS_NPP", "profiling parallel simulation is not supported - disabling parallel mode");
        parallelThreads = 0;
    }
    root->parallelOptions = parallelOptions;
    // 0 and 0xffffffff are taken over as they are; other counts depend on the option bits. With 8
    // threads, bit 4 sets a limit of 8, bit 2 without it sets a pool of 8 processors, and neither
    // bit gives an affinity table of 8 entries. The last two leave the limit at 0xffffffff.
    if (parallelThreads && parallelThreads != 0xffffffffu) {
        if (parallelThreads > 1024) {
            iMessage("W", "PCS_TMPC", "specified number of parallel CPUs (%u) exceeds implementation limit (%u)",
                     parallelThreads, 1024u);
            root->threadLimit = parallelThreads;
        } else {
            if (!(parallelOptions & 4)) {
                if (parallelOptions & 2) {
                    root->cpuPoolSize = parallelThreads;
                } else {
                    root->affinityLength = parallelThreads;
                    root->affinityCursor = 0;
                    root->affinityTable = static_cast<uint32_t *>(memoryAlloc(
                        root->accounts.objects, parallelThreads * sizeof(uint32_t), 8));
                    for (uint32_t i = 0; i < parallelThreads; i++) {
                        root->affinityTable[i] = 0xffffffffu;
                    }
                }
                root->threadLimit = 0xffffffffu;
            } else {
                root->threadLimit = parallelThreads;
            }
        }
    } else {
        root->threadLimit = parallelThreads;
    }
    if (root->threadLimit && !root->threadSyncInitialised) {
        tosMutexInit(&root->threadMutex, nullptr);
        tosCondInit(&root->goCond, nullptr);
        tosCondInit(&root->doneCond, nullptr);
        root->threadSyncInitialised = true;
    }
    if (root->threadLimit) {
        // A single scheduled object leaves nothing to share out, so it stays with the serial loop
        // even when threads are allowed.
        root->parallel = root->scheduleCount > 1;
    }
    // Only the first call creates the data, so a different dictionary size in a later call has no
    // effect.
    if (!root->platformData) {
        root->platformData = pcExtAllocPlatformData(dictSize, parallelThreads);
    }
    pcInstallSignalHandlersRoot(root);
}

void pcSchedRootSetNotifiers(pcSchedRoot *root, pcSchedProcToObjectFn procToObject,
                             pcSchedPeriphDebugFn periphDebug, pcSchedDebuggerFn debugger,
                             pcSchedPeriphDebuggerFn periphDebugger, pcSchedAllFrozenFn allFrozen,
                             pcSchedAdvanceFn advance, pcSchedPostSimFn postSimulation,
                             pcSchedSystemEventFn systemEvent, void *userData) {
    root->procToObject = procToObject;
    root->periphDebug = periphDebug;
    root->debugger = debugger;
    root->periphDebugger = periphDebugger;
    root->allFrozen = allFrozen;
    root->postSimulation = postSimulation;
    root->systemEvent = systemEvent;
    root->userData = userData;
    uint32_t srMode = iGetEnvUns32(CORVANE_DBG_SAVE_RESTORE_MODE) & 3;
    // A debugger takes precedence over the save and restore test modes. Mode 3 has no callback of
    // its own and runs the processors directly, like mode 0.
    if (debugger) {
        root->runCallback = runProcessorLocalDebug;
    } else if (srMode == 1) {
        root->runCallback = runProcessorSRMode1;
    } else if (srMode == 2) {
        root->runCallback = runProcessorSRMode2;
    } else {
        root->runCallback = nullptr;
    }
    // Tests the old callback, so it has to come before the assignment below. Changing from one
    // callback to another registers no second notifier.
    if (advance && !root->advance) {
        pcSchedSliceNotifierNew(root, doAdvanceCB, nullptr, root);
    }
    root->advance = advance;
}

// Records a new slice size; rebase puts it into force when the next slice opens. A size of 0 is
// valid and asks for single-instruction slices.
bool pcSchedRootSetTimeSlice(pcSchedRoot *root, long double size) {
    long double s = sched::roundTime(root, size);
    if (s == root->sliceSize) {
        return true;
    }
    // A NaN or infinite slice would never end; both are refused like a negative one.
    if (!(s >= 0) || std::isinf(s)) {
        iMessage("W", "PCS_ISS", "illegal slice size %g ignored", (double)s);
        return false;
    }
    root->requestedSliceSize = s;
    root->rebasePending = true;
    if (cursorOf(root)) {
        setFrozenAll(root, true); // the slice in progress ends at once
    }
    return true;
}

// Adjusts the precision so that its reciprocal is a whole number, which boundary multiplies by. A
// precision of 0.3 gives 3.33, rounded to 3, so the precision in use is one third.
bool pcSchedRootSetTimePrecision(pcSchedRoot *root, long double precision) {
    if (!(precision > 0) || std::isinf(precision)) {
        iMessage("W", "PCS_IPR", "illegal precision %g ignored", (double)precision);
        return false;
    }
    root->reciprocal = rintl(1.0L / precision);
    root->precision = 1.0L / root->reciprocal;
    return true;
}

bool pcSchedRootGetTimeSlice(pcSchedRoot *root, long double *size) {
    // While a change is pending, the answer is the size that will apply, with a request of 0
    // already turned into the shortest instruction period.
    if (root->rebasePending) {
        *size = root->requestedSliceSize ? root->requestedSliceSize : smallestPeriod(root);
    } else {
        *size = root->sliceSize;
    }
    return true;
}

// Sets the user's stop time, counted from the current slice end if relative. The effective time
// may still be earlier, since a processor's finish time can come first.
bool pcSchedRootSetSimStopTime(pcSchedRoot *root, bool relative, long double time) {
    if (relative) {
        time += root->sliceEnd;
    }
    if (!deriveStopTime(root, &root->requestedSimStopTime, time)) {
        return false;
    }
    // Without expire, a stop equal to the current slice end is kept and takes effect before time
    // moves on.
    deriveSimStopTime(root, false);
    combineStopTimes(root);
    return true;
}

bool pcSchedRootSetDbgStopTime(pcSchedRoot *root, bool relative, long double time) {
    if (relative) {
        time += root->sliceEnd;
    }
    if (!deriveStopTime(root, &root->dbgStopTime, time)) {
        return false;
    }
    combineStopTimes(root);
    return true;
}

// Converts clocks to a time through the processor's instruction rate: 1 million clocks at 100
// million per second finish at 0.01 s. A count of 0 removes the finish time.
bool pcSetProcessorFinishClocks(vmiProcessorP processor, uint64_t clocks) {
    pcSchedObject *o = pcGetSchedObject(processor);
    pcSchedRoot *root = o->root;
    if (!deriveStopTime(root, &o->finishTime,
                        (long double)clocks / (long double)pcGetProcessorIPS(processor))) {
        return false;
    }
    deriveSimStopTime(root, false);
    combineStopTimes(root);
    return true;
}

void pcSchedRootSetWallClockFactor(pcSchedRoot *root, double factor) {
    // Zero, negative and NaN factors all become 0, which switches the wall clock off and keeps it
    // from dividing by them.
    root->wallClockFactor = factor > 0 ? factor : 0;
}

void pcSchedRootSetRandomOrderSeed(pcSchedRoot *root, uint32_t seed) { root->orderSeed = seed; }

// ---------------------------------------------------------------------------------------------
// Running.

vmiProcessorP pcSchedRootSimulate(pcSchedRoot *root) {
    if (!root->started) {
        startSimulation(root);
    }
    root->previousDebugObject = root->debugObject;
    // Cleared before the loop, which returns as soon as it finds a debug object; an old one would
    // end the run after a single object.
    root->debugObject = nullptr;
    bool result = root->parallel ? groupSimulateT(root, nullptr) : groupSimulateN(root, nullptr);
    // The loop gave up with a stop time still set, so time is moved there without running
    // processors and events due before it still happen.
    if (!result && root->stopTime != PC_TIME_NEVER) {
        advanceTimeUntil(root, root->stopTime);
    }
    if (root->debugObject) {
        return root->debugObject->processor;
    }
    if (root->finished) {
        // Looked up before the post-simulation work so that the answer does not depend on what its
        // callbacks do.
        vmiProcessorP exit = pcSchedRootGetExitProcessor(root);
        // Further calls after the end return the exit processor again but do not repeat the
        // post-simulation work.
        if (!root->postSimulated) {
            root->postSimulated = true;
            pcSchedRootPostSimulation(root);
        }
        return exit;
    }
    return nullptr;
}

void pcSchedRootAdvanceTime(pcSchedRoot *root, long double time) {
    advanceTimeUntil(root, sched::roundTime(root, time));
}

// Runs one object for a given budget outside the normal slices. A thread of a multi-threaded group
// cannot be scheduled alone, so its whole group becomes the context and is told which member goes
// first.
pcStopReason pcSchedObjectSimulate(pcSchedObject *object, uint64_t budget) {
    pcSchedRoot *root = object->root;
    pcSchedObject *group = object->parent && object->parent->threadCount ? object->parent : nullptr;
    pcSchedObject *context = group ? group : object;
    pcSchedObject *debug = root->debugObject;
    // When the last debugger stop was inside this object, it is made the current member and
    // resumed. Otherwise it is only forced to be the next one chosen.
    if (debug && sched::isWithin(debug, object)) {
        if (group) {
            group->currentMember = object;
        }
    } else if (group) {
        group->forcedNextMember = object;
    }
    pcSchedObject *saved = cursorOf(root);
    pcSchedObject *first = nullptr;
    for (pcSchedObject *o = root->scheduleHead; o; o = o->nextScheduled) {
        if (sched::isWithin(o, context)) {
            // Replaces the budget of the interrupted slice for the objects in the context; the
            // others keep theirs.
            o->budget = budget;
            setSubSlices(o);
            if (!first) {
                first = o;
            }
        }
    }
    if (first) {
        setCursor(root, first);
        if (!root->started) {
            startSimulation(root);
        }
        root->previousDebugObject = root->debugObject;
        root->debugObject = nullptr;
        // A single leaf runs in the serial loop even in parallel mode.
        if (root->parallel && context->kind != PC_SO_LEAF) {
            groupSimulateT(root, context);
        } else {
            groupSimulateN(root, context);
        }
        // On a debugger stop the cursor stays at the stopped object, and the saved one is not put
        // back, so the run can be resumed there.
        if (root->debugObject) {
            return sched::objectStopReason(root->debugObject);
        }
    }
    setCursor(root, saved);
    if (group) {
        group->forcedNextMember = nullptr;
    }
    return sched::objectStopReason(context);
}

// Records who exited and asks for a finish check. It then gives the same stop reason to all leaves
// under the object's top ancestor, unless that processor has the exit-all setting, in which case
// the other leaves keep their own reasons.
void pcExitObject(pcSchedObject *object) {
    // pcSetDebugObject takes state 2 to mean "not in the main thread". Such a caller suspends here
    // first, so the root is changed only after that.
    if (asyncStateCurrent == 2) {
        pcThreadSuspendInt(PCTSR_EXIT);
    }
    pcSchedRoot *root = object->root;
    pcSchedObject *top = topAncestor(object);
    root->finishCheckPending = true;
    root->exitObject = object;
    if (top->processor && pcGetExitAll(top->processor)) {
        return;
    }
    // The reason is read before the walk, since the walk overwrites the reasons of the leaves.
    struct Exit {
        pcStopReason reason;
    } exit{sched::objectStopReason(object)};
    pcIterAllLeafObject(
        top,
        [](pcSchedObject *leaf, void *user) {
            pcSetStopReason(leaf->processor, static_cast<Exit *>(user)->reason);
        },
        &exit);
}

void pcSetFrozen(pcSchedObject *object) { object->root->finishCheckPending = true; }

// Setting debugObject makes the serial loop return after the current object. runningObject is set
// as well, so pcSchedRootGetStopReason reports this object.
void pcSetDebugObject(pcSchedObject *object) {
    ZLK_ASSERT(asyncStateCurrent != 2, "not in main thread");
    pcSchedRoot *root = object->root;
    root->runningObject = object;
    root->debugObject = object;
}

// Says whether the object can go on in the present slice. Outside a multi-threaded group that
// means budget left. Inside one, the request fails if another member is running or the group's
// budget is used up; otherwise it is noted for the group.
bool pcSchedObjectRestartSlice(pcSchedObject *object) {
    pcSchedObject *group = object->parent;
    if (!group || !group->threadCount) {
        return object->budget != 0;
    }
    if ((group->runningMember && group->runningMember != object) || !group->budget) {
        return false;
    }
    group->restartPending = true;
    return true;
}

void pcSchedRootSimulationFinish(pcSchedRoot *root, bool finished) {
    root->finished = finished;
    // Withdrawing the finish asks for no check, and one already pending is left in place.
    if (finished) {
        root->finishCheckPending = true;
    }
}

bool pcSchedRootSimulationFinished(pcSchedRoot *root) { return root->finished; }

// Marks the leaf processors as finished too, so a later doFinish or stop-reason query agrees with
// the root's flag.
void pcSchedRootSimulationFinishAll(pcSchedRoot *root) {
    // Called from slice notifiers too, after which no processor runs to ask for the check.
    root->finished = true;
    root->finishCheckPending = true;
    sched::forEachLeafProcessor(
        root, [](vmiProcessorP p, void *) { pcSetStopReason(p, PC_SR_FINISH); }, nullptr);
}

// Runs a processor and hands each stop other than a freeze to the debugger, until pcContinueDebug
// says to stop. If the debugger returns false, the whole simulation is finished; otherwise the
// debug stop is cleared and the slice can go on.
uint64_t runProcessorLocalDebug(pcSchedObject *leaf, uint64_t budget, void *userData) {
    pcSchedRoot *root = leaf->root;
    vmiProcessorP p = leaf->processor;
    do {
        budget = pcRunProcessor(p, budget);
        if (pcGetStopReason(p) != PC_SR_FREEZE) {
            void *object = root->procToObject ? root->procToObject(p) : nullptr;
            if (root->debugger(object, userData)) {
                pcSchedRootClearDebugProcessor(root);
            } else {
                pcSchedRootSimulationFinishAll(root);
            }
        }
    } while (pcContinueDebug(p, budget != 0));
    return budget;
}

// ---------------------------------------------------------------------------------------------
// Queries and the end of the simulation.

pcStopReason pcSchedRootGetStopReason(pcSchedRoot *root) {
    if (root->finished) {
        return PC_SR_FINISH;
    }
    return root->runningObject ? sched::objectStopReason(root->runningObject) : PC_SR_SCHED;
}

// Reports a freeze only if no leaf processor is runnable and at least one has a freeze flag; one
// runnable processor is enough to fall back to the ordinary reason.
pcStopReason pcSchedRootGetStopReasonOrFreeze(pcSchedRoot *root) {
    struct Scan {
        bool runnable, frozen;
    } scan{false, false};
    sched::forEachLeafProcessor(
        root,
        [](vmiProcessorP p, void *user) {
            auto *s = static_cast<Scan *>(user);
            if (sched::srRunnable(pcGetStopReason(p))) {
                s->runnable = true;
            }
            // Either of the two bits counts: 0x20, which setFrozenAll uses, or 0x01, which
            // pcSchedRootProcessorsSuspended looks for.
            if (pcGetFlag(p, 0x21)) {
                s->frozen = true;
            }
        },
        &scan);
    if (!scan.runnable && scan.frozen) {
        return PC_SR_FREEZE;
    }
    return pcSchedRootGetStopReason(root);
}

vmiProcessorP pcSchedRootGetDebugProcessor(pcSchedRoot *root) {
    return root->debugObject ? root->debugObject->processor : nullptr;
}

// Ends a debugger stop so that the loop can go on. Stops of a kind that must be kept, and debugger
// stops with triggered watchpoints still listed, stay in place.
void pcSchedRootClearDebugProcessor(pcSchedRoot *root) {
    pcSchedObject *d = root->debugObject;
    if (!d) {
        return;
    }
    pcStopReason r = sched::objectStopReason(d);
    // The list is circular: a head that points to itself is empty.
    bool watchpointPending = root->triggeredWatchpoints.next != &root->triggeredWatchpoints;
    if (sched::srKeep(r) || (sched::srDebugger(r) && watchpointPending)) {
        return;
    }
    if (sched::srDebugger(r) && d->processor) {
        // Replaces the debugger's stop reason, or the processor would still report a stop that has
        // been dealt with.
        pcSetStopReason(d->processor, PC_SR_RUN);
    }
    root->debugObject = nullptr;
}

// Prefers the object recorded by pcExitObject, then the first in schedule order with a terminal
// reason. Callers have to expect null, as a simulation can end without an exit.
vmiProcessorP pcSchedRootGetExitProcessor(pcSchedRoot *root) {
    if (root->exitObject) {
        return root->exitObject->processor;
    }
    for (pcSchedObject *o = root->scheduleHead; o; o = o->nextScheduled) {
        if (o->processor && pcStopReasonTerminal(pcGetStopReason(o->processor))) {
            return o->processor;
        }
    }
    return nullptr;
}

bool pcSchedRootProcessorsSuspended(pcSchedRoot *root) {
    bool suspended = false;
    sched::forEachLeafProcessor(
        root,
        [](vmiProcessorP p, void *user) {
            if (pcGetFlag(p, 0x01)) {
                *static_cast<bool *>(user) = true;
            }
        },
        &suspended);
    return suspended;
}

void pcSchedRootPostSimulation(pcSchedRoot *root) {
    vmiProcessorP p = root->debugObject ? root->debugObject->processor
                                        : pcSchedRootGetExitProcessor(root);
    if (p) {
        pcReportAbnormalTermination(p);
    }
    if (root->systemEventTriggered[0]) {
        pcExtSystemEventTrigger(root, 1);
    }
    pcTraceBufferPostSimulation(root);
    if (pcSchedPostSimFn post = root->postSimulation) {
        // Cleared before the call so that the callback cannot be entered a second time, even if it
        // leads back here itself.
        root->postSimulation = nullptr;
        post(p && root->procToObject ? root->procToObject(p) : nullptr, root->userData);
    }
    // Notifiers are freed after the callbacks above have run; from here on a new slice would call
    // none of them.
    sched::freeAllNotifiers(root);
    pcSchedProfileEnd(root);
}

// An exit object from before the restore is dropped if its restored state is no longer terminal,
// since it would otherwise be returned as the exit processor. The check is requested because the
// restored reasons may already mean the end.
void pcSchedRootPostRestore(pcSchedRoot *root) {
    if (root->exitObject && !pcStopReasonTerminal(sched::objectStopReason(root->exitObject))) {
        root->exitObject = nullptr;
    }
    root->finishCheckPending = true;
}

void pcSchedRootInitializeVMAndIntercepts(pcSchedRoot *root) {
    for (vmiProcessorP p = pcGetNextProcessorInOrder(root, nullptr); p;
         p = pcGetNextProcessorInOrder(root, p)) {
        pcInitMemoryRoot(p);
        pcInitIntercepts(p);
    }
    for (vmiProcessorP p = pcGetNextPSEInOrder(root, nullptr); p;
         p = pcGetNextPSEInOrder(root, p)) {
        pcInitMemoryRoot(p);
        pcInitIntercepts(p);
    }
    // Tracing is installed in a separate pass, once memory and intercepts of all processors and
    // peripheral programs are set up. Peripheral programs get no trace here.
    for (vmiProcessorP p = pcGetNextProcessorInOrder(root, nullptr); p;
         p = pcGetNextProcessorInOrder(root, p)) {
        pcInstallTrace(p);
    }
}

// Without a debugger callback the answer is false at once. The description callback is optional,
// and the debugger gets null in its place.
bool pcSchedRootDebugPSE(pcSchedRoot *root, vmiProcessorP program, uint32_t info, uint64_t value) {
    if (!root->periphDebugger) {
        return false;
    }
    void *description = root->periphDebug ? root->periphDebug(program, info, value) : nullptr;
    return root->periphDebugger(description, root->userData);
}
