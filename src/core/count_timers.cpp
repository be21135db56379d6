// Model timers: timers of models and intercept libraries that fire after a number of
// instructions, held per processor in creation order, and the time-out they give the countdown.
#include <initializer_list>

#include "common/message.h"
#include "common/pool.h"
#include "core/pc_core.h"
#include "core/pc_core_info.h"
#include "core/pc_count.h"
#include "core/pc_stop.h"

namespace {

// Keeps a doubly linked list of timers per processor and turns the nearest expiry into a limit on
// the running processor's countdown. Arming a timer stores an expiry in units of the timer's scale
// and requests a refresh; refreshModelTimeout then takes the shortest distance over the processor
// and its parents and leaves it in the count state before recalculateTimeoutCore runs.
// triggerTimeouts walks the same lists, fires what is due and refreshes again. A timer belongs to
// its processor's list until pcDeleteModelTimer or pcCoreSchedInfoFree releases it.
pcCoreSchedInfo *infoOf(vmiProcessorP h) { return &pcInfo(h)->sched; }

bool saveRestoreInProgress(vmiProcessorP h) {
    return *pcSchedRootDisableMemSaveRestore(pcGetSchedRoot(h));
}

// The count that the root's monotonic minimum time corresponds to at this processor's rate,
// when that is larger than the processor's own.
uint64_t monotonicCount(vmiProcessorP h) {
    // With a minimum time of 2, a rate of 100 and an own count of 150, c is 200 and 200 is
    // returned; with an own count of 250 the result stays 250.
    uint64_t exact = pcGetExactICount(h);
    long double t = *pcSchedRootMonotonicMinTime(pcGetSchedRoot(h));
    long double c = t * (long double)pcSchedObjectGetIPS(pcGetSchedObject(h));
    // Converting a floating value beyond the 64-bit range to an integer is undefined, so such a
    // product saturates before the casts below.
    if (c >= 18446744073709551615.0L) {
        return ~0ull;
    }
    return (uint64_t)c > exact ? (uint64_t)c : exact;
}

uint64_t timerCount(pcModelTimer *t) {
    vmiProcessorP h = t->processor;
    // During a save or restore a monotonic timer falls back to the plain count, so the root's
    // minimum time has no influence then.
    return t->monotonic && !saveRestoreInProgress(h) ? monotonicCount(h) : pcGetExactICount(h);
}

// Instructions from the timer's processor's count to its expiry; all ones when it never fires.
uint64_t timerDistance(pcModelTimer *t) {
    if (t->expiry > t->maxExpiry) {
        return ~0ull;
    }
    // The product can't overflow, because maxExpiry is the all-ones value divided by scale. An
    // expiry of 5 at scale 10 is count 50: from count 42 the distance is 8, from count 60 it is 0,
    // meaning already due.
    uint64_t at = t->expiry * t->scale;
    uint64_t now = pcGetExactICount(t->processor);
    return at > now ? at - now : 0;
}

// Inserts t behind after, or at the head when after is null. The new node's own pointers are set
// first, since they are read from the neighbours' old links.
void link(pcCoreSchedInfo *info, pcModelTimer *t, pcModelTimer *after) {
    t->prev = after;
    t->next = after ? after->next : info->timerHead;
    if (t->next) {
        t->next->prev = t;
    } else {
        info->timerTail = t;
    }
    if (after) {
        after->next = t;
    } else {
        info->timerHead = t;
    }
}

void unlink(pcCoreSchedInfo *info, pcModelTimer *t) {
    if (t->prev) {
        t->prev->next = t->next;
    } else {
        info->timerHead = t->next;
    }
    if (t->next) {
        t->next->prev = t->prev;
    } else {
        info->timerTail = t->prev;
    }
    // Cleared links let the same node be linked again, as fireList does with its marker.
    t->prev = t->next = nullptr;
}

void freeTimer(pcModelTimer *t) {
    pcCoreSchedInfo *info = infoOf(t->processor);
    // Unlinking comes before the release because it reads the node's links and repairs the
    // neighbours and the head or tail.
    unlink(info, t);
    memoryFree(info->iCountAccount, t, sizeof(pcModelTimer));
}

// Fires the due timers of one processor's list; true when one without the no-wake flag fired.
bool fireList(vmiProcessorP owner) {
    pcCoreSchedInfo *info = infoOf(owner);
    bool wake = false;
    // The marker is zero-initialized and so not enabled. Other walks that meet it in the list,
    // such as refreshModelTimeout called from a callback, therefore pass over it without touching
    // its null processor.
    pcModelTimer marker{};
    for (pcModelTimer *t = info->timerHead; t;) {
        if (t == &marker || !t->enabled || t->expiry > t->maxExpiry) {
            t = t->next;
            continue;
        }
        uint64_t count = pcGetExactICount(t->processor);
        if (t->expiry * t->scale > count) {
            t = t->next;
            continue;
        }
        // Disarmed before the callback, so that a callback may arm the same timer again without
        // the new setting being lost. This also holds under a terminal stop reason: the due timer
        // is disarmed and its callback is not called.
        t->enabled = 0;
        if (pcStopReasonTerminal(pcGetProcCore(t->processor)->stopReason)) {
            t = t->next;
            continue;
        }
        // Read before the callback, which may delete the timer.
        wake |= !t->noWake;
        // The walk goes on from a marker, so callbacks may create, delete, set or clear timers.
        link(info, &marker, t);
        t->callback(t->processor, t, (Uns32)count, t->userData);
        // The successor is taken from the marker, not from t, which may be gone by now. Timers the
        // callback appended at the tail are still reached by this walk; one it re-armed lies
        // before the marker and waits for the next.
        pcModelTimer *next = marker.next;
        unlink(info, &marker);
        t = next;
    }
    return wake;
}

void implicitTimerExpired(vmiProcessorP processor, vmiModelTimerP, Uns32, void *) {
    if (vmiProcessorFn cb = pcAttrs(processor)->icountExceptCB) {
        cb(processor);
    } else {
        iMessage("W", "PC_NEC", "No count exception callback given for processor '%s'",
                 pcGetName(processor));
    }
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Inside the core.

void refreshModelTimeout(vmiProcessorP processor) {
    uint64_t best = ~0ull;
    // Distances rather than absolute counts are compared, since a parent's timers run on the
    // parent's own count. At count 1000, with an own timer 300 away and a parent's 50 away, the
    // expiry becomes 1050.
    for (vmiProcessorP p = processor; p; p = pcGetProcessorParentRaw(p)) {
        for (pcModelTimer *t = infoOf(p)->timerHead; t; t = t->next) {
            if (t->enabled) {
                uint64_t d = timerDistance(t);
                best = d < best ? d : best;
            }
        }
    }
    pcICountState *s = pcGetICountState(processor);
    s->timerExpiryValid = best != ~0ull;
    s->timerExpiry = s->timerExpiryValid ? pcGetExactICount(processor) + best : ~0ull;
}

void triggerTimeouts(vmiProcessorP processor) {
    pcProcCore *core = pcGetProcCore(processor);
    // PC_SR_SCHED stands for no deferred reason. A pending reason is consumed here and ends the
    // call, so timers are not examined until a later one.
    if (core->deferredStopReason != PC_SR_SCHED) {
        // A terminal stop reason is never replaced by a lesser deferred one.
        if (validStopReasonTransition(processor, core->stopReason, core->deferredStopReason)) {
            core->stopReason = core->deferredStopReason;
        }
        core->deferredStopReason = PC_SR_SCHED;
        return;
    }
    bool wake = false;
    for (vmiProcessorP p = processor; p; p = pcGetProcessorParentRaw(p)) {
        wake |= fireList(p);
    }
    // A fired timer sets the processor running again unless its reason is terminal or one of the
    // wait-halted ones. The test follows all callbacks, so it sees a reason they have set.
    if (wake && !pcStopReasonTerminal(core->stopReason) &&
        !pcStopReasonWaitHalted(core->stopReason)) {
        core->stopReason = PC_SR_RUN;
    }
    // Firing disarmed timers and callbacks may have armed others, so the stored expiry is out of
    // date and must be renewed before the countdown is recalculated.
    if (!pcGetICountState(processor)->timersSuspended) {
        refreshModelTimeout(processor);
    }
    recalculateTimeoutCore(processor);
}

// Recalculates for the processor that is current, which need not be the one passed in. With none
// current, or with a PSE current, the request goes to the schedule root instead.
void requestTimeoutRefresh(vmiProcessorP processor) {
    vmiProcessorP current = pcGetCurrentProcessor();
    if (current && !pcIsPSE(current)) {
        if (!pcGetICountState(current)->timersSuspended) {
            refreshModelTimeout(current);
        }
        recalculateTimeoutCore(current);
    } else {
        pcSchedRootRequestASIDRefresh(pcGetSchedRoot(processor));
    }
}

void pcCoreSchedInfoFree(vmiProcessorP processor) {
    pcCoreSchedInfo *info = infoOf(processor);
    // Each pass frees the head, and freeTimer moves the head on, so the loop ends with an empty
    // list. The three named timers are members of it, hence their pointers are cleared afterwards.
    while (info->timerHead) {
        freeTimer(info->timerHead);
    }
    info->implicitTimer = info->traceOnTimer = info->traceOffTimer = nullptr;
    if (info->iCount) {
        memoryFree(info->iCountAccount, info->iCount, sizeof(pcICountState));
        info->iCount = nullptr;
    }
}

// ---------------------------------------------------------------------------------------------
// Model timers.

pcModelTimer *pcCreateModelTimer(vmiProcessorP processor, vmiICountFn callback, uint32_t scale,
                                 void *userData, bool monotonic, const char *caller) {
    // A monotonic timer needs a schedulable processor, whose scheduling object supplies the rate
    // used in monotonicCount. Other timers are also allowed on SMP group members.
    if (monotonic) {
        if (!pcIsSchedulable(processor)) {
            iMessage("P", "PC_IMT",
                     "Monotonic processor timer may only be created for a schedulable processor "
                     "using %s, but '%s' is an SMP %s",
                     caller, pcGetName(processor),
                     pcIsMTGroupMember(processor) ? "group member" : "container");
            return nullptr;
        }
    } else if (!pcIsSchedulable(processor) && !pcIsMTGroupMember(processor)) {
        iMessage("P", "PC_IPT",
                 "Processor timer may only be created for a schedulable processor or SMP group "
                 "member using %s, but '%s' is an SMP container",
                 caller, pcGetName(processor));
        return nullptr;
    }
    pcThreadSuspendInt(PCTSR_TIMER_NEW_OLD);
    pcCoreSchedInfo *info = infoOf(processor);
    auto *t = static_cast<pcModelTimer *>(
        memoryCalloc(info->iCountAccount, sizeof(pcModelTimer), 8));
    t->processor = processor;
    // A zero scale would divide by zero in the next line and in later count conversions, so it is
    // taken as 1.
    t->scale = scale ? scale : 1;
    t->maxExpiry = ~0ull / t->scale;
    t->monotonic = monotonic;
    t->callback = callback;
    t->userData = userData;
    // Appending at the tail keeps the list in creation order, which is also the firing order. The
    // timer is not armed until pcSetModelTimer is called.
    link(info, t, info->timerTail);
    return t;
}

void pcSetModelTimer(pcModelTimer *timer, uint64_t delta) {
    if (delta > timer->maxExpiry) {
        timer->expiry = timer->maxExpiry;
    } else {
        // Whole scale units are used, so the part already elapsed counts towards the delay. At
        // count 1234, scale 100 and delta 3, now is 12 and expiry 15, which is count 1500: 266
        // instructions away, not 300.
        uint64_t now = timerCount(timer) / timer->scale;
        uint64_t expiry = now + delta;
        // The first test catches a sum that wrapped, the second one whose product with scale would
        // overflow; both clamp to the latest expiry that can be represented.
        timer->expiry = expiry < now || expiry > timer->maxExpiry ? timer->maxExpiry : expiry;
    }
    timer->enabled = 1;
    requestTimeoutRefresh(timer->processor);
}

void pcClearModelTimer(pcModelTimer *timer) {
    // Clearing an idle timer leaves the time-out as it is, so no refresh is requested.
    if (timer->enabled) {
        timer->enabled = 0;
        requestTimeoutRefresh(timer->processor);
    }
}

void pcDeleteModelTimer(pcModelTimer *timer) {
    pcThreadSuspendInt(PCTSR_TIMER_NEW_OLD);
    // The processor and the enabled state are copied because the timer's memory is gone when they
    // are needed below.
    vmiProcessorP processor = timer->processor;
    bool wasEnabled = timer->enabled;
    pcCoreSchedInfo *info = infoOf(processor);
    // A deleted timer must not stay reachable through these pointers; with implicitTimer null, the
    // next pcSetICountInterrupt creates a new one.
    for (pcModelTimer **own : {&info->implicitTimer, &info->traceOnTimer, &info->traceOffTimer}) {
        if (*own == timer) {
            *own = nullptr;
        }
    }
    freeTimer(timer);
    if (wasEnabled) {
        requestTimeoutRefresh(processor);
    }
}

bool pcIsModelTimerEnabled(pcModelTimer *timer) { return timer->enabled; }

uint64_t pcGetModelTimerCurrentCount(pcModelTimer *timer, bool scaled) {
    uint64_t count = timerCount(timer);
    return scaled ? count / timer->scale : count;
}

// All ones means not armed. Otherwise the result is in scale units or in instructions: expiry 15
// at scale 100 gives 15 or 1500.
uint64_t pcGetModelTimerExpiryCount(pcModelTimer *timer, bool scaled) {
    if (!timer->enabled) {
        return ~0ull;
    }
    if (scaled) {
        return timer->expiry;
    }
    return timer->expiry > timer->maxExpiry ? ~0ull : timer->expiry * timer->scale;
}

// A null timer yields 0 and a disarmed one all ones, both marked not enabled. The remaining time
// of an armed timer is in scale units.
pcTimerState getTimerState(pcModelTimer *timer) {
    if (!timer) {
        return {0, false};
    }
    if (!timer->enabled) {
        return {~0ull, false};
    }
    return {timer->expiry - pcGetModelTimerCurrentCount(timer, true), true};
}

void pcSetICountInterrupt(vmiProcessorP processor, uint64_t delta) {
    pcCoreSchedInfo *info = infoOf(processor);
    // Created on first use and then reused. Its scale of 1 makes delta a plain instruction count.
    // If creation is refused, as for an SMP container, the message has been given and nothing is
    // armed.
    if (!info->implicitTimer) {
        info->implicitTimer = pcCreateModelTimer(processor, implicitTimerExpired, 1, nullptr,
                                                 false, "pcSetICountInterrupt");
        if (!info->implicitTimer) {
            return;
        }
    }
    pcSetModelTimer(info->implicitTimer, delta);
}

void pcClearICountInterrupt(vmiProcessorP processor) {
    if (pcModelTimer *t = infoOf(processor)->implicitTimer) {
        // The timer is only disarmed and stays in place for the next pcSetICountInterrupt.
        pcClearModelTimer(t);
    }
}
