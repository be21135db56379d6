// The run loop: a budget of instructions from the scheduler becomes one or more countdowns of
// translated code (or of the model's own simulate callback); after each the core finds out why
// it ended. Also the switching of the current processor and the debugger's single run.
#include "common/message.h"
#include "core/pc_except.h"
#include "core/pc_ext.h"
#include "core/pc_stop.h"
#include "core/proc_internal.h"
#include "core/sched_quantum.h"

#include <x86intrin.h>

namespace {

// Runs one processor or peripheral at a time and decides, from the stop reason left in its core,
// whether to go on, let time pass or return. pcRunProcessor sets the end of the slice, and
// runProcessorInt then runs countdowns until the reason is no longer PC_SR_RUN. Translated code,
// signals, timers and breakpoints communicate through that one field, so the order in which it is
// set and tested matters. pcRunPSE nests the same countdowns inside whatever is current and puts
// that back afterwards.
pcStopReason stopReasonOf(pcProcCore *core) {
    return (core->flags & PC_CF_FROZEN) ? PC_SR_FREEZE : pcStopReason(core->stopReason);
}

void sliceCallback(vmiProcessorP processor, bool leaving) {
    if (vmiSliceFn cb = pcAttrs(processor)->sliceCB) {
        cb(processor, leaving);
    }
}

// Whether a processor that is not in a run-now state may run; lets simulated time pass for it.
bool restartProcessor(vmiProcessorP processor, uint64_t &budget) {
    pcProcCore *core = pcGetProcCore(processor);
    // The special halts are reduced to the plain one, so that the tests here and in pcRunProcessor
    // have a single halt to deal with.
    switch (core->stopReason) {
    case PC_SR_INTERRUPT_CONTROL_HALT:
    case PC_SR_EVENTPOINT_HALT:
    case PC_SR_INTERRUPT_RSP_HALT:
        core->stopReason = PC_SR_HALT;
        break;
    default:
        break;
    }
    uint64_t distance;
    // Goes from timeout to timeout while they fit in the budget. With 1000 left and timeouts after
    // 400 and then 700, the first leaves 600 and the second is out of reach.
    while (getNextTimeout(processor, &distance)) {
        if (budget < distance) {
            break;
        }
        advanceLeaf(processor, distance);
        budget -= distance;
        if (pcStopReasonRunNow(stopReasonOf(core))) {
            // The timeout woke the processor with nothing left to run on, so it waits for its next
            // slice.
            if (!budget) {
                core->stopReason = PC_SR_SCHED;
                return false;
            }
            if (pcSchedRootGetRestartYield(pcGetSchedRoot(processor))) {
                core->stopReason = PC_SR_YIELD_CONTROL;
                return false;
            }
            return true;
        }
    }
    // No timeout woke an idle processor, so the rest of its budget passes as idle time. The caller
    // sees this through the reference and returns 0.
    if (pcStopReasonIdle(stopReasonOf(core)) && !pcIsMTGroupMember(processor)) {
        advanceLeaf(processor, budget);
        budget = 0;
        if (core->stopReason == PC_SR_RESTART_SLICE) {
            core->stopReason = PC_SR_SCHED;
        }
    }
    if (anyInterruptPending()) {
        pollInterrupt(processor);
    }
    return false;
}

// Why a countdown that ended with SCHED ended, in order of precedence.
void countdownEnded(vmiProcessorP processor) {
    pcProcCore *core = pcGetProcCore(processor);
    // Signals come first, and a stop reason they set ends the search for others.
    if (interruptPending(processor)) {
        doNativeSignals(processor);
        if (core->stopReason != PC_SR_SCHED) {
            return;
        }
    }
    if (core->deferredStopReason) {
        core->stopReason = core->deferredStopReason;
        core->deferredStopReason = 0;
        return;
    }
    pcICountState *state = pcGetICountState(processor);
    uint64_t count = core->targetCount;
    // In mode 2 the breakpoint is tried before the end of the slice, so it stops even when both
    // fall on the same count; other modes are tried after it.
    if (state->breakpointMode == 2 && count == state->breakpointCount &&
        triggerICountBreakpoint(processor)) {
        return;
    }
    // The reason stays PC_SR_SCHED, which tells the caller that the slice is used up.
    if (state->sliceEndEnabled && count == state->sliceEnd) {
        return;
    }
    if (state->breakpointMode && count == state->breakpointCount &&
        triggerICountBreakpoint(processor)) {
        return;
    }
    // Set before the timeouts run, so that a stop reason they set is not overwritten. Left as it
    // is, it makes the caller start another countdown.
    core->stopReason = PC_SR_RUN;
    if (state->timerExpiryValid && count == state->timerExpiry) {
        triggerTimeouts(processor);
    }
}

// One countdown.
void runProcessorInt(vmiProcessorP processor) {
    pcProcCore *core = pcGetProcCore(processor);
    if (core->flags & PC_CF_SYNC_INTERRUPT) {
        doSimulatedInterrupts(processor);
    }
    // The default outcome: if nothing else sets a reason during the run, the countdown simply ran
    // out and countdownEnded finds out why.
    core->stopReason = PC_SR_SCHED;
    core->runEntry(processor);
    // A signal that can be deferred does not end the countdown; execution is entered again.
    while (anyInterruptPending() && deferNativeSignal(processor)) {
        core->runEntry(processor);
    }
    pcRestoreFPEnvCurrent(processor);
    sliceCallback(processor, true);
    if (core->flags & PC_CF_TRACE_EMITTED) {
        pcTraceRegistersAfterRun(processor);
    }
    if (core->stopReason == PC_SR_SCHED) {
        countdownEnded(processor);
    }
    // No processor is current between countdowns, so both callers set it again before the next
    // one.
    pcSetCurrentProcessorRaw(nullptr);
}

} // namespace

// Stands in for translated code when the model simulates itself. The callback gets a number of
// instructions and returns how many it executed.
void simulateEncapsulated(vmiProcessorP processor) {
    pcProcCore *core = pcGetProcCore(processor);
    vmiSimulateFn simulate = pcAttrs(processor)->simulateCB;
    if (!simulate) {
        iMessage("F", "PC_NSR",
                 "Unable to simulate processor '%s' because both the morph callback and "
                 "simulation callback are null",
                 pcGetName(processor));
        return;
    }
    core->stopReason = PC_SR_SCHED;
    uint32_t count = core->countdown ? core->countdown : core->deferredCountdown;
    uint32_t executed = simulate(processor, count);
    // Executed instructions move the target, so the distance to the next timeout has to be worked
    // out again; with none executed nothing has changed.
    if (executed) {
        core->targetCount += executed;
        recalculateTimeoutCore(processor);
    }
}

uint64_t pcRunProcessor(vmiProcessorP processor, uint64_t budget) {
    pcProcCore *core = pcGetProcCore(processor);
    pcCoreInfo *info = core->coreInfo;
    // A processor in mid-execution has its live resume state elsewhere, and running it again would
    // corrupt that state.
    ZLK_ASSERT(core->liveResume == &core->ownResume,
               "Illegal attempt to execute processor %s which is already executing (probably in "
               "another host thread)",
               pcGetName(processor));
    info->sched.faultSize = 0;
    pcSchedRoot *root = pcGetSchedRoot(processor);

    for (;;) {
        // Works on a copy because restartProcessor reduces it by the time that passes while
        // waiting.
        uint64_t left = budget;
        if (pcStopReasonRunNow(stopReasonOf(core)) || restartProcessor(processor, left)) {
            pcICountState *state = pcGetICountState(processor);
            // The slice ends at an absolute count: from 5000 with 1000 left it ends at 6000, and a
            // stop at 5200 leaves 800 to return.
            state->sliceEnd = getRawCount(processor) + left;
            state->sliceEndEnabled = 1;
            core->stopReason = PC_SR_RUN;
            do {
                sliceCallback(processor, false);
                pcSetCurrentProcessor(processor);
                // Switching is skipped when this processor was the last one switched to and no
                // ASID refresh is due.
                if (pcSchedRootASIDRefreshDue(root) || *pcSchedRootLastSwitched(root) != processor) {
                    switchProcessor(processor);
                }
                recalculateTimeoutCore(processor);
                if (info->sched.derateSkipActive) {
                    applyDerateAndSkip(processor);
                }
                runProcessorInt(processor);
                if (void *node = pcSchedRootGetRunNode(root); node && !pcIsPSE(processor)) {
                    pcEnterProfileNode(node, 0);
                }
                if (core->stopReason == PC_SR_SCHED) {
                    return 0;
                }
            } while (core->stopReason == PC_SR_RUN);
            left = state->sliceEnd - getRawCount(processor);
            if (pcStopReasonTerminal(core->stopReason)) {
                pcExitObject(info->schedObject);
            }
        }
        // A freeze is tested before the debugger, so a processor that is frozen is not handed over
        // for its stop reason.
        if (core->flags & PC_CF_FROZEN) {
            pcSetFrozen(info->schedObject);
            return left;
        }
        if (pcStopReasonHandToDebugger(core->stopReason)) {
            pcSetDebugObject(info->schedObject);
            return left;
        }
        // A halt in mid-slice goes round again with the rest, so restartProcessor can pass the
        // time until a timeout wakes the processor or the budget runs out.
        if (left && core->stopReason == PC_SR_HALT && !pcIsMTGroupMember(processor)) {
            budget = left;
            continue;
        }
        return left;
    }
}

// Points the scheduler root, the model's timeout and the address spaces at this processor. It does
// not set the current processor; callers do that themselves.
void switchProcessor(vmiProcessorP processor) {
    pcProcCore *core = pcGetProcCore(processor);
    pcSchedRoot *root = pcGetSchedRoot(processor);
    *pcSchedRootLastSwitched(root) = processor;
    pcSchedRootASIDRefreshSeen(root);
    refreshModelTimeout(processor);
    if (core->codeDomain) {
        pcExtSetDomainASID(core->codeDomain, &core->asid);
    }
    // Code and data may share one domain, which is then set only once.
    if (core->dataDomain && core->dataDomain != core->codeDomain) {
        pcExtSetDomainASID(core->dataDomain, &core->asid);
    }
}

// Returns to a processor whose call into platform code left another one current. The slice
// callbacks tell the models who leaves and who enters, which pcScheduleProcessor does not do.
void pcResumeScheduleProcessor(vmiProcessorP processor, vmiProcessorP previous) {
    if (previous) {
        sliceCallback(previous, true);
    }
    sliceCallback(processor, false);
    pcSetCurrentProcessorRaw(processor);
    switchProcessor(processor);
    recalculateTimeoutCore(processor);
    pcExtEnterNMIContext(pcInfo(processor)->nmiCxt);
}

void pcScheduleProcessor(vmiProcessorP processor) {
    pcSetCurrentProcessorRaw(processor);
    switchProcessor(processor);
    recalculateTimeoutCore(processor);
}

// Used in pairs with pcExitProtectedRegion around calls out of a running processor. The countdown
// is reapplied on both sides, since the call may change when the next stop is due.
void pcEnterProtectedRegion(vmiProcessorP processor) {
    pcRestoreFPEnvCurrent(processor);
    reapplyCountDown(processor);
}

void pcExitProtectedRegion(vmiProcessorP processor) { reapplyCountDown(processor); }

void pcDbgRunSingleProcessor(vmiProcessorP processor) {
    if (pcIsPSE(processor)) {
        pcRunPSE(processor, 2, false);
        return;
    }
    pcProcCore *core = pcGetProcCore(processor);
    pcICountState *state = pcGetICountState(processor);
    uint64_t raw = getRawCount(processor);
    // The whole counting state is saved by value, because pcRunProcessor sets a slice of its own
    // in it.
    pcICountState saved = *state;
    state->timersSuspended = 1;
    state->sliceEndEnabled = 0;
    state->timerExpiryValid = 0;
    pcRunProcessor(processor, ~0ull);
    // Puts the count back to where it was with no countdown pending, so instructions run for the
    // debugger do not use up the interrupted slice.
    core->targetCount = raw;
    core->countdown = 0;
    core->deferredCountdown = 0;
    *state = saved;
    recalculateTimeoutCore(processor);
}

// ---------------------------------------------------------------------------------------------
// Peripheral programs: a PSE or one of its threads runs on the simulation thread, nested inside
// whatever is current (a processor's bus access, another PSE, or nothing), until its code yields,
// exits or finishes.

namespace {

// Reaching this limit does not hand control back: pcRunPSE starts another slice at once.
constexpr uint64_t PSE_SLICE = 1000000;

// A stop offered to the debugger; true when the PSE may run on.
bool debugPSE(pcSchedRoot *root, vmiProcessorP pse) {
    pcProcCore *core = pcGetProcCore(pse);
    if (!(core->flags & PC_CF_FROZEN) && pcYieldToDebug(pse) &&
        pcSchedRootDebugPSE(root, pse, 0, 0)) {
        return true;
    }
    // An address breakpoint hit after the simulation has finished is no abnormal end.
    if (core->stopReason == PC_SR_BP_ADDRESS && pcSchedRootSimulationFinished(root)) {
        return true;
    }
    pcReportAbnormalTermination(pse);
    return false;
}

} // namespace

void pcRunPSE(vmiProcessorP pse, uint32_t mode, bool detached) {
    pcSchedRoot *root = pcGetSchedRoot(pse);
    pcProcCore *core = pcGetProcCore(pse);
    pcCoreInfo *info = core->coreInfo;
    uint64_t *entryStamp = pcSchedRootPSERunTimeStamp(root);
    uint64_t savedStamp = *entryStamp;
    uint64_t start = __rdtsc();
    *entryStamp = start;

    vmiProcessorP prev = pcGetCurrentProcessor();
    pcSetCurrentProcessorRaw(nullptr);
    if (detached || !prev) {
        info->runProcessor = nullptr;
        detached = true;
    } else {
        // A nested PSE takes over the processor its parent runs for, so the processor at the
        // bottom of the nest is known at any depth.
        info->runProcessor = pcIsPSE(prev) ? pcInfo(prev)->runProcessor : prev;
    }

    bool done = false;
    while (!done) {
        // Bits 4 and 5 hold the mode, where pcInArtifactPSEScope reads it; mode 2 sets 0x20 and
        // leaves the other bits alone.
        info->fetchByte = uint8_t((info->fetchByte & ~0x30) | ((mode & 3) << 4));
        pcICountState *state = pcGetICountState(pse);
        state->sliceEnd = getRawCount(pse) + PSE_SLICE;
        state->sliceEndEnabled = 1;
        core->stopReason = PC_SR_RUN;
        bool newSlice = false;
        while (!newSlice && !done) {
            // Tested before each countdown, so a PSE the user froze returns without running
            // further.
            if (core->flags & PC_CF_FROZEN_USER) {
                done = true;
                break;
            }
            pcSetCurrentProcessorRaw(pse);
            // Code run in the last countdown may have nested another PSE or switched processors,
            // so this is tested each time.
            if (*pcSchedRootLastSwitched(root) != pse) {
                switchProcessor(pse);
            }
            recalculateTimeoutCore(pse);
            runProcessorInt(pse);
            pcStopReason reason = pcStopReason(core->stopReason);
            switch (reason) {
            case PC_SR_SCHED:
                newSlice = true;
                break;
            case PC_SR_RUN:
                break;
            case PC_SR_YIELD_DELTA:
            case PC_SR_EXIT:
                done = true;
                break;
            case PC_SR_FREEZE:
            case PC_SR_RESTART_SLICE:
            case PC_SR_HALT:
                iMessage("I", "PC_EXIT", "Peripheral %s exiting (reason %s)", pcGetName(pse),
                         pcStopReasonString(reason));
                iExit(0);
                break;
            default:
                if (reason >= PC_SR_FINISH) {
                    pcSchedRootSimulationFinish(root, true);
                    // Only mode 0 offers stops to the debugger; in the other modes any stop that
                    // reaches this branch just ends the run.
                    if (!mode) {
                        debugPSE(root, pse);
                    }
                    done = true;
                } else if (mode) {
                    done = true;
                } else if (!debugPSE(root, pse)) {
                    pcSchedRootSimulationFinish(root, true);
                    done = true;
                } else if (!pcSchedRootSimulationFinished(root)) {
                    // The debugger let the PSE continue and the simulation is still going, so it
                    // runs on within the same slice.
                    core->stopReason = PC_SR_RUN;
                } else {
                    done = true;
                }
                break;
            }
        }
    }

    pcSetCurrentProcessorRaw(prev);
    if (!detached && prev) {
        if (pcIsPSE(prev)) {
            // A PSE checks for a needed switch before its next countdown, so only its timeout is
            // refreshed here.
            recalculateTimeoutCore(prev);
        } else {
            // The interrupted processor goes on from the middle of its countdown without passing
            // the test in pcRunProcessor, so it is switched back here.
            switchProcessor(prev);
            recalculateTimeoutCore(prev);
            // The finish was noted on the root while the PSE ran; the processor has to be asked to
            // stop or it would use up its slice first.
            if (pcSchedRootSimulationFinished(root)) {
                pcRequestStop(prev, PC_SR_FINISH);
            }
        }
    } else if (prev && *pcSchedRootLastSwitched(root) != prev && !pcIsPSE(prev)) {
        switchProcessor(prev);
    }
    uint64_t now = __rdtsc();
    // Time stamp counters can differ between host cores, so a negative difference counts as zero.
    // The outer stamp then moves on by the time spent here: 1000 becomes 1300 after 300 ticks.
    uint64_t ticks = now > start ? now - start : 0;
    info->hostTicks += ticks;
    *entryStamp = savedStamp + ticks;
}

bool pcInArtifactPSEScope(vmiProcessorP processor) {
    return ((pcInfo(processor)->fetchByte >> 4) & 3) == 1;
}

void *pcGetReturnPC(vmiProcessorP processor) { return *pcResumeSlot(pcGetProcCore(processor)); }
amBlock *pcGetBlock(vmiProcessorP processor) { return pcResumeBlockOwner(processor); }

// The resume slot can hold a special marker instead of translated code; null keeps callers from
// taking one for a code address.
void *pcGetNativeAddress(vmiProcessorP processor) {
    void *resume = *pcResumeSlot(pcGetProcCore(processor));
    return pcIsSpecialNative(resume) ? nullptr : resume;
}

void *pcGetNullNativeAddress(void) { return pcCoreStats.nullNative; }
void *pcGetRemorphNativeAddress(void) { return pcCoreStats.remorphNative; }

extern "C" uint8_t pcFPSafeThunks[];
extern "C" void *pcFPSafeTargets[];

// Gives each routine the thunk of the same position, 32 bytes apart, so routine 3 gets the one at
// offset 96. A null routine stays null. The targets are filled from index 0 on each call, so a
// later call replaces the earlier ones.
void pcFPSafeWrap(void *const *routines, void **wrapped, unsigned count) {
    constexpr unsigned thunkBytes = 32;
    ZLK_ASSERT(count <= PC_FP_SAFE_THUNKS, "%u routines to wrap, at most %u", count,
               PC_FP_SAFE_THUNKS);
    for (unsigned i = 0; i < count; i++) {
        pcFPSafeTargets[i] = routines[i];
        wrapped[i] = routines[i] ? pcFPSafeThunks + thunkBytes * i : nullptr;
    }
}
