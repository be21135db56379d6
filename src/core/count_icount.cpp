// Instruction counting: counts derived from the countdown, the countdown set so that the next
// event is never passed, the instruction-count breakpoint, halted time, skipping, derating and
// spin loops.
#include <algorithm>

#include "common/message.h"
#include "common/pool.h"
#include "core/pc_core.h"
#include "core/pc_core_info.h"
#include "core/pc_count.h"
#include "core/pc_except.h"
#include "core/pc_stop.h"

namespace {

// Keeps no running count for translated code: the count is targetCount less the active countdown,
// so a target of 1000 with 300 left means 700. recalculateTimeoutCore picks the nearest event
// (slice end, breakpoint or timer) and sets both numbers so that the countdown reaches zero there,
// or sooner if the event is too far off. Halting, skipping, derating and spin loops move the count
// without executing anything, by raising the target or lowering the countdown. After an event or
// the target moves, the countdown is stale until the next recalculation.
pcProcCore *coreOf(vmiProcessorP h) { return pcGetProcCore(h); }
pcCoreSchedInfo *infoOf(vmiProcessorP h) { return &pcInfo(h)->sched; }
pcICountState *stateOf(vmiProcessorP h) { return pcInfo(h)->sched.iCount; }

// A zero countdown does not by itself mean that the count is used up: what is left may sit in
// deferredCountdown. Reads and writes must choose the same field, or the derived count jumps.
uint32_t activeCountdown(const pcProcCore *core) {
    return core->countdown ? core->countdown : core->deferredCountdown;
}

// Changes whichever countdown currently holds the count.
void setActiveCountdown(pcProcCore *core, uint32_t value) {
    if (!core->countdown && core->deferredCountdown) {
        core->deferredCountdown = value;
    } else {
        core->countdown = value;
    }
}

// Has to follow each change of derateFactor or pendingSkip, since applyDerateAndSkip returns at
// once while the flag is false.
void updateActive(pcCoreSchedInfo *info) {
    info->derateSkipActive = info->derateFactor != 0 || info->pendingSkip != 0;
}

double effectiveFactor(double a, double b) {
    if (b == 0) {
        return a;
    }
    if (a == 0) {
        return b;
    }
    // The shares left to run are multiplied: 20 and 50 leave 0.8 * 0.5 = 0.4, so the result is 60.
    // The zero cases above hand back the other factor without rounding.
    return 100 - (100 - a) * (100 - b) / 100;
}

// The smallest distance from count to an enabled event, over events not below count; `below`
// reports whether any enabled event lies below count.
uint64_t nearestEvent(const pcICountState *s, uint64_t count, uint64_t none, bool *below) {
    // The value passed as none is also the upper limit of the result: with PC_MAX_COUNTDOWN, an
    // event further off is cut to that distance.
    uint64_t d = none;
    auto consider = [&](bool enabled, uint64_t at) {
        if (!enabled) {
            return;
        }
        if (at < count) {
            if (below) {
                *below = true;
            }
            return;
        }
        d = std::min(d, at - count);
    };
    consider(s->sliceEndEnabled, s->sliceEnd);
    consider(s->breakpointMode, s->breakpointCount);
    consider(s->timerExpiryValid, s->timerExpiry);
    return d;
}

// Raises the count by m without touching the countdown, which is then too long by m until
// recalculateTimeoutCore runs. With target 1000 and countdown 300, consuming 100 moves the count
// from 700 to 800.
void consume(vmiProcessorP h, uint64_t m) {
    pcICountState *s = stateOf(h);
    s->skippedCount += m;
    coreOf(h)->targetCount += m;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Set-up.

void pcCoreSchedInfoInit(vmiProcessorP processor, bool sliceEndEnabled, memoryAccountP account) {
    pcCoreSchedInfo *info = infoOf(processor);
    info->iCountAccount = account;
    info->iCount = static_cast<pcICountState *>(memoryCalloc(account, sizeof(pcICountState), 8));
    info->iCount->sliceEndEnabled = sliceEndEnabled;
    info->deferredRWAction = PC_RW_NONE;
}

pcCoreSchedInfo *pcGetCoreSchedInfo(vmiProcessorP processor) { return infoOf(processor); }

pcICountState *pcGetICountState(vmiProcessorP processor) { return stateOf(processor); }

// ---------------------------------------------------------------------------------------------
// Counts.

uint64_t getRawCount(vmiProcessorP processor) {
    const pcIASAttrs *a = pcAttrs(processor);
    // A model that simulates by itself, with no morph callback, supplies its own count; the halted
    // and skipped instructions kept here are added to it.
    if (!a->morphCB && a->simulateCB && a->simulateICountCB) {
        const pcICountState *s = stateOf(processor);
        return a->simulateICountCB(processor) + s->haltedCount + s->skippedCount;
    }
    const pcProcCore *core = coreOf(processor);
    return core->targetCount - activeCountdown(core);
}

// The raw count includes instructions taken off the countdown but not yet started. They are
// subtracted, and the scheduling object then derives the reported count from the result.
uint64_t getExactCount(vmiProcessorP processor) {
    uint64_t exact = getRawCount(processor) - countedNotStarted(processor);
    return pcSchedObjectGetICount(pcGetSchedObject(processor), exact);
}

uint64_t pcGetExactICount(vmiProcessorP processor) { return getExactCount(processor); }

uint64_t pcGetExecutedICount(vmiProcessorP processor) {
    uint64_t count = getExactCount(processor);
    for (vmiProcessorP p = pcGetNextHierProcessor(processor, nullptr); p;
         p = pcGetNextHierProcessor(processor, p)) {
        const pcICountState *s = stateOf(p);
        count -= s->haltedCount + s->skippedCount;
    }
    return count;
}

uint64_t pcGetHaltedICount(vmiProcessorP processor) { return stateOf(processor)->haltedCount; }

long double pcGetLocalTime(vmiProcessorP processor) {
    // The x87 unit computes the time: the engine's FP environment, after whatever translated
    // code of the current processor left in it.
    if (vmiProcessorP current = pcGetCurrentProcessor())
        pcRestoreFPEnvCurrent(current);
    else
        pcRestoreFPEnv();
    return (long double)getExactCount(processor) /
           (long double)pcSchedObjectGetIPS(pcGetSchedObject(processor));
}

long double pcGetMonotonicTime(vmiProcessorP processor) {
    long double t = pcGetLocalTime(processor);
    // The minimum belongs to the scheduler root, so processors under one root share it: one that
    // lags behind another reports the later time.
    long double *minimum = pcSchedRootMonotonicMinTime(pcGetSchedRoot(processor));
    if (t < *minimum) {
        return *minimum;
    }
    *minimum = t;
    return t;
}

uint64_t pcGetEndSlice(vmiProcessorP processor) {
    return pcSchedObjectGetEndSlice(pcGetSchedObject(processor));
}

bool getNextTimeout(vmiProcessorP processor, uint64_t *distance) {
    // A pending stop counts as a timeout due now. Further down, the model's timer is refreshed
    // only while timers are not suspended; otherwise the stored expiry stands.
    if (coreOf(processor)->deferredStopReason != PC_SR_SCHED) {
        *distance = 0;
        return true;
    }
    pcICountState *s = stateOf(processor);
    if (!s->timersSuspended) {
        refreshModelTimeout(processor);
    }
    if (!s->timerExpiryValid) {
        *distance = ~0ull;
        return false;
    }
    uint64_t exact = getExactCount(processor);
    *distance = s->timerExpiry > exact ? s->timerExpiry - exact : 0;
    return true;
}

bool pcGetNextTimeout(vmiProcessorP processor, uint64_t *distance) {
    return getNextTimeout(processor, distance);
}

// ---------------------------------------------------------------------------------------------
// The countdown.

void recalculateTimeoutCore(vmiProcessorP processor) {
    pcProcCore *core = coreOf(processor);
    pcICountState *s = stateOf(processor);
    uint64_t raw = getRawCount(processor);
    // With a stop pending, the countdown becomes 0 and the target the exact count. Instructions
    // counted but not started are thus handed back, and the resume block is freed if there were
    // any.
    if (core->deferredStopReason != PC_SR_SCHED) {
        uint64_t exact = raw - countedNotStarted(processor);
        if ((uint32_t)(raw - exact)) {
            pcInfo(processor)->pcChangeReason = PC_PCCR_SYNC_INTERRUPT;
            freeResumeBlock(processor, PC_EJECT_REMORPH_ICOUNT);
        }
        setCountDown(processor, 0);
        core->targetCount = exact;
        return;
    }
    uint64_t count = raw;
    bool below = false;
    uint64_t d = nearestEvent(s, count, PC_MAX_COUNTDOWN, &below);
    uint32_t x = 0;
    if (below) {
        // Events already passed by the raw count are measured from the exact count instead.
        count = raw - countedNotStarted(processor);
        d = nearestEvent(s, count, PC_MAX_COUNTDOWN, nullptr);
        x = (uint32_t)(raw - count);
    }
    // The event falls among instructions counted but not started. With raw 110, exact 100 and an
    // event at 105, d is 5 and x is 10: the resume block is freed, x becomes 0, and the countdown
    // is 5 with target 105, which takes the raw count back to 100.
    if (d < x) {
        pcInfo(processor)->pcChangeReason = PC_PCCR_SYNC_INTERRUPT;
        freeResumeBlock(processor, PC_EJECT_REMORPH_ICOUNT);
        x = 0;
    }
    setCountDown(processor, (uint32_t)(d - x));
    core->targetCount = count + d;
}

void pcCorrectICount(vmiProcessorP processor, uint32_t n) {
    pcProcCore *core = coreOf(processor);
    // A longer countdown means a lower count: n instructions are given back, so 700 becomes 695
    // for n = 5.
    setActiveCountdown(core, activeCountdown(core) + n);
}

// ---------------------------------------------------------------------------------------------
// The instruction-count breakpoint.

void pcSetInstructionCountBreakpoint(vmiProcessorP processor, uint64_t n, uint32_t mode) {
    pcICountState *s = stateOf(processor);
    if (n && pcAtRealResumeAddress(processor)) {
        n--; // the instruction at the resume address has already been counted
    }
    s->breakpointCount = getExactCount(processor) + n;
    s->breakpointMode = mode;
    // Remembers the skips so far, so that triggerICountBreakpoint can tell those made since the
    // breakpoint was set.
    s->skippedAtBreakpoint = s->skippedCount;
    recalculateTimeoutCore(processor);
}

bool pcClearInstructionCountBreakpoint(vmiProcessorP processor) {
    pcICountState *s = stateOf(processor);
    if (s->breakpointMode) {
        s->breakpointMode = 0;
        recalculateTimeoutCore(processor);
    }
    return true;
}

bool triggerICountBreakpoint(vmiProcessorP processor) {
    pcThreadSuspendInt(PCTSR_ICOUNT);
    pcICountState *s = stateOf(processor);
    uint64_t skipped = s->skippedCount - s->skippedAtBreakpoint;
    if (!skipped) {
        s->breakpointMode = 0;
        coreOf(processor)->stopReason = PC_SR_BP_ICOUNT;
        return true;
    }
    // Skipped instructions do not count: the breakpoint counts executed instructions only.
    if (pcAtRealResumeAddress(processor)) {
        skipped--;
    }
    // With a breakpoint at 1000 and 50 instructions skipped since it was set, it moves to 1050, or
    // 1049 at a real resume address, and false says it has not been hit. The new snapshot keeps
    // the same skips from being added twice.
    s->breakpointCount += skipped;
    s->skippedAtBreakpoint = s->skippedCount;
    recalculateTimeoutCore(processor);
    return false;
}

// ---------------------------------------------------------------------------------------------
// Halted time.

namespace {

void fireDueTimeouts(vmiProcessorP processor) {
    uint64_t d;
    while (getNextTimeout(processor, &d) && d == 0) {
        triggerTimeouts(processor);
    }
}

} // namespace

// Moves an idle leaf forward by n without running it. Due timeouts fire first, and if the
// processor is no longer idle after them, nothing is advanced. n may reach the next timeout
// exactly, and that one fires at the end, but it may not jump over it.
void advanceLeaf(vmiProcessorP processor, uint64_t n) {
    ZLK_ASSERT(pcIsLeaf(processor), "require leaf processor");
    fireDueTimeouts(processor);
    uint64_t d;
    if (getNextTimeout(processor, &d) && d && d < n) {
        ZLK_ABORT("%s: timeout %lu within advance range %lu", pcGetName(processor), d, n);
    }
    if (!pcStopReasonIdle(frozenStopReason(processor))) {
        return;
    }
    pcICountState *s = stateOf(processor);
    s->haltedCount += n;
    infoOf(processor)->deratedCount += n;
    // The breakpoint moves along, as halted time does not count towards it. deratedCount grew too,
    // so the halt is credited as idle time that derating need not add again.
    s->breakpointCount += n;
    coreOf(processor)->targetCount += n;
    recalculateTimeoutCore(processor);
    fireDueTimeouts(processor);
}

void pcAdvanceMTProcessor(vmiProcessorP processor, uint64_t n, bool asHalted) {
    ZLK_ASSERT(pcIsMTGroup(processor), "require MT group processor");
    if (!n) {
        return;
    }
    coreOf(processor)->targetCount += n;
    if (asHalted) {
        stateOf(processor)->haltedCount += n;
        infoOf(processor)->derateBase += n;
    }
}

// ---------------------------------------------------------------------------------------------
// Skipping and derating.

void pcAddSkipCount(vmiProcessorP processor, uint64_t n, bool defer) {
    pcCoreSchedInfo *info = infoOf(processor);
    uint64_t total = info->pendingSkip + n;
    if (!total || defer || !pcInsideTranslatedCode(processor)) {
        info->pendingSkip = total;
        updateActive(info);
        return;
    }
    pcProcCore *core = coreOf(processor);
    uint32_t c = activeCountdown(core);
    // Skips at most what the countdown has left, so as not to run past its end. With 500 to skip
    // and 300 left, 300 are skipped now, 200 stay pending and a stop is requested. Lowering the
    // countdown raises the count while the target stays.
    uint64_t m = std::min<uint64_t>(total, c);
    stateOf(processor)->skippedCount += m;
    info->derateBase += m;
    setActiveCountdown(core, (uint32_t)(c - m));
    info->pendingSkip = total - m;
    updateActive(info);
    if (info->pendingSkip) {
        setStopNextBreakpoint(processor, PC_SR_RUN); // the rest is consumed at the next run
    }
}

uint64_t pcGetSkipCount(vmiProcessorP processor, uint32_t which) {
    uint64_t skipped = stateOf(processor)->skippedCount;
    uint64_t pending = infoOf(processor)->pendingSkip;
    return which == 0 ? skipped : which == 1 ? pending : skipped + pending;
}

void pcFillSkipInfo(vmiProcessorP processor, pcSkipInfo *out) {
    pcCoreSchedInfo *info = infoOf(processor);
    out->pendingSkip = &info->pendingSkip;
    out->active = &info->derateSkipActive;
}

void pcSetDerateFactor(vmiProcessorP processor, uint32_t which, double factor) {
    // Written as a negation so that a NaN, which fails both comparisons, is refused too.
    if (!(factor >= 0 && factor <= 100)) {
        iMessage("E", "PC_BDRF",
                 "Illegal deration factor %g (ignored) - legal range is 0.0 <= <factor> <= 100.0",
                 factor);
        return;
    }
    pcCoreSchedInfo *info = infoOf(processor);
    (which ? info->derateB : info->derateA) = factor;
    double f = effectiveFactor(info->derateA, info->derateB);
    if (f == info->derateFactor) {
        return;
    }
    bool grew = f > info->derateFactor;
    info->derateFactor = f;
    // Derating starts afresh from the present count; otherwise the new factor would also be
    // applied to instructions counted under the old one.
    info->derateBase = getExactCount(processor);
    info->deratedCount = 0;
    updateActive(info);
    if (grew && pcInsideTranslatedCode(processor)) {
        setStopNextBreakpoint(processor, PC_SR_RUN);
    }
}

double pcGetDerateFactor(vmiProcessorP processor) { return infoOf(processor)->derateFactor; }

void applyDerateAndSkip(vmiProcessorP processor) {
    pcCoreSchedInfo *info = infoOf(processor);
    if (!info->derateSkipActive) {
        return;
    }
    pcProcCore *core = coreOf(processor);
    if (info->pendingSkip) {
        uint64_t m = std::min<uint64_t>(info->pendingSkip, activeCountdown(core));
        consume(processor, m);
        info->derateBase += m;
        info->pendingSkip -= m;
    }
    if (info->derateFactor != 0) {
        uint32_t c = activeCountdown(core);
        uint64_t m = 0;
        if (info->derateFactor >= 100) {
            m = c;
        } else {
            // The span runs from the base to the end of the current countdown. With factor 25,
            // base 0, count 400 and countdown 600 it is 1000, so the target is 250; if 100 are
            // already derated, 150 more are consumed.
            long double span = (long double)(getExactCount(processor) + c - info->derateBase);
            auto target = (uint64_t)((long double)info->derateFactor / 100.0L * span);
            if (target > info->deratedCount) {
                m = std::min<uint64_t>(target - info->deratedCount, c);
            }
        }
        consume(processor, m);
        info->deratedCount += m;
    }
    updateActive(info);
    recalculateTimeoutCore(processor);
}

void pcDoSpinLoopCurrent(uint32_t n) {
    vmiProcessorP processor = pcGetCurrentProcessor();
    if (!processor || !n || anyInterruptPending() ||
        coreOf(processor)->deferredStopReason != PC_SR_SCHED) {
        return;
    }
    uint64_t d = nearestEvent(stateOf(processor), getRawCount(processor), ~0ull, nullptr);
    if (d == ~0ull) {
        return; // nothing to wait for
    }
    // With 1003 to the next event and n = 10, 1000 are added and 3 remain. They go into neither
    // the skipped nor the halted count, so pcGetExecutedICount reports them as executed.
    d -= d % n; // whole iterations of the loop only
    if (d) {
        coreOf(processor)->targetCount += d;
        recalculateTimeoutCore(processor);
    }
}
