// Stop reasons: their properties, the rules for changing them, the control requests through which
// models, libraries, the debugger and the platform stop a processor, and the queries on them.
#include "common/message.h"
#include "core/pc_core.h"
#include "core/pc_core_info.h"
#include "core/pc_count.h"
#include "core/pc_stop.h"

namespace {

pcProcCore *coreOf(vmiProcessorP h) { return pcGetProcCore(h); }

// A missing morph callback is the test for this; exitNext then writes the stop reason directly
// instead of deferring it.
bool modelSimulatesItself(vmiProcessorP h) { return !pcAttrs(h)->morphCB; }

// PSE run mode 1: a peripheral program running in its artifact scope.
bool pseInArtifactScope(vmiProcessorP h) {
    // The run mode sits in bits 4 and 5 of fetchByte: 0x12 shifted right by 4 and masked with 3
    // gives 1.
    return pcIsPSE(h) && ((pcInfo(h)->fetchByte >> 4) & 3) == 1;
}

bool isFrozen(const pcProcCore *core) { return core->flags & PC_CF_FROZEN; }

} // namespace

// ---------------------------------------------------------------------------------------------
// Changing the stop reason.

bool validStopReasonTransition(vmiProcessorP processor, uint32_t from, uint32_t to) {
    if (pcStopReasonTerminal(from)) {
        // A later, more specific terminal reason may replace an earlier one.
        return pcStopReasonTerminal(to) && to >= from;
    }
    // From a breakpoint only a halt is accepted, so a second breakpoint reason cannot overwrite
    // the first.
    if (pcStopReasonBreakpoint(from)) {
        return to == PC_SR_HALT;
    }
    if (pcStopReasonBreakpoint(to)) {
        return !pseInArtifactScope(processor);
    }
    return true;
}

bool setStopNextBreakpoint(vmiProcessorP processor, pcStopReason reason) {
    pcProcCore *core = coreOf(processor);
    if (!validStopReasonTransition(processor, core->deferredStopReason, reason)) {
        return false;
    }
    // A deferred reason other than PC_SR_SCHED means that an earlier call has already arranged the
    // stop, so only the reason is swapped.
    bool arranged = core->deferredStopReason != PC_SR_SCHED;
    core->deferredStopReason = reason;
    if (arranged) {
        return true;
    }
    if (countedNotStarted(processor)) {
        pcThreadSuspendInt(PCTSR_MORPH_STOP_NEXT);
        pcInfo(processor)->pcChangeReason = PC_PCCR_SYNC_INTERRUPT;
        freeResumeBlock(processor, PC_EJECT_REMORPH_ICOUNT);
    }
    // Read before setCountDown changes the countdown, then stored as the target, so that the
    // target and a countdown of 0 both describe the point reached now.
    uint64_t raw = getRawCount(processor);
    setCountDown(processor, 0);
    core->targetCount = raw;
    return true;
}

bool exitNext(vmiProcessorP processor, pcStopReason reason) {
    pcProcCore *core = coreOf(processor);
    if (!validStopReasonTransition(processor, core->stopReason, reason)) {
        return false;
    }
    // The reason can be written directly when the model does its own simulation, or when the
    // processor is neither current nor inside translated code. Otherwise the running code has to
    // be brought to the end of its countdown first, which the deferred path does.
    if (modelSimulatesItself(processor) ||
        (!pcInsideTranslatedCode(processor) && processor != pcGetCurrentProcessor())) {
        core->stopReason = reason;
        return true;
    }
    // The request stands only when the deferred change it needs is allowed too.
    return setStopNextBreakpoint(processor, reason);
}

void prepareSynchronousInterrupt(vmiProcessorP processor) {
    // Null is accepted because pcStopNext and pcTriggerEventPoint pass on the current processor
    // unchecked.
    if (processor && countedNotStarted(processor)) {
        pcInfo(processor)->pcChangeReason = PC_PCCR_SYNC_INTERRUPT;
        freeResumeBlock(processor, PC_EJECT_REMORPH_ICOUNT);
    }
}

pcStopReason frozenStopReason(vmiProcessorP processor) {
    const pcProcCore *core = coreOf(processor);
    pcStopReason r = (pcStopReason)core->stopReason;
    // A terminal reason outranks freezing, so a finished processor still reports how it ended.
    if (!pcStopReasonTerminal(r) && isFrozen(core)) {
        return PC_SR_FREEZE;
    }
    return r;
}

// ---------------------------------------------------------------------------------------------
// Control requests.

bool pcRequestStop(vmiProcessorP processor, pcStopReason reason) {
    return exitNext(processor, reason);
}

void pcYieldNext(vmiProcessorP processor) {
    if (!pcIsPSE(processor)) {
        *pcSchedRootDeferredPass(pcGetSchedRoot(processor)) = true;
    }
    exitNext(processor, PC_SR_YIELD_DELTA);
}

void pcYieldControl(vmiProcessorP processor) { exitNext(processor, PC_SR_YIELD_CONTROL); }

void pcHaltNext(vmiProcessorP processor) { exitNext(processor, PC_SR_HALT); }

void pcInterruptNext(vmiProcessorP processor) { exitNext(processor, PC_SR_INTERRUPT_CONTROL); }

void pcExitNext(vmiProcessorP processor) { exitNext(processor, PC_SR_EXIT); }

void pcFinishNext(int32_t status) {
    vmiProcessorP current = pcGetCurrentProcessor();
    if (!current) {
        // The process ends here: counted errors still make the status 1.
        iExit(iErrors() ? 1 : status);
    }
    // Stored in the root before the stop is requested, so the status is already there when the
    // finish is acted on.
    pcSchedRootSetStatus(pcGetSchedRoot(current), status);
    exitNext(current, PC_SR_FINISH);
}

// Ends the countdown without recording a stop reason, unlike the requests that go through
// exitNext.
void pcIdleNext(vmiProcessorP processor) { setCountDown(processor, 0); }

void pcBlockNext(vmiProcessorP processor) {
    pcCorrectICount(processor, countedNotStarted(processor));
    remorphInstruction(processor);
    exitNext(processor, PC_SR_HALT);
}

void pcStopNext(void) {
    vmiProcessorP current = pcGetCurrentProcessor();
    // With no current processor the request goes out with a null target: any processor other than
    // a PSE may then take it, since a PSE has to be named for this source.
    prepareSynchronousInterrupt(current);
    pcInterruptExecution(PC_IS_STOP, current);
}

namespace {
bool breakOnAssertion; // set by a debugger: a model's assertion stops its processor
}

bool pcSetBreakOnAssertion(bool on) {
    // Handed back so that a caller can restore the earlier setting.
    bool previous = breakOnAssertion;
    breakOnAssertion = on;
    return previous;
}

void pcTriggerBreakOnAssertion(vmiProcessorP processor, const char *severity) {
    // Only the first letter is compared, so any severity that begins with a lower-case 'a' counts
    // as an assertion.
    if (breakOnAssertion && processor && severity && severity[0] == 'a') {
        prepareSynchronousInterrupt(processor);
        pcInterruptExecution(PC_IS_STOP, processor);
    }
}

void pcMessage(const char *severity, const char *id, const char *format, va_list ap) {
    // This only files a request and shortens the countdown, so the message below is still printed
    // before the processor stops.
    pcTriggerBreakOnAssertion(pcGetCurrentProcessor(), severity);
    iVMessage(severity, id, format, ap);
}

void pcTriggerEventPoint(void) {
    vmiProcessorP current = pcGetCurrentProcessor();
    prepareSynchronousInterrupt(current);
    pcInterruptExecution(PC_IS_EVENTPOINT, current);
}

bool pcSetStopNextBreakpoint(vmiProcessorP processor, pcStopReason reason) {
    return setStopNextBreakpoint(processor, reason);
}

void pcSetStopReason(vmiProcessorP processor, pcStopReason reason) {
    // Written without consulting validStopReasonTransition, so the caller answers for the change
    // being allowed, even away from a terminal reason.
    coreOf(processor)->stopReason = reason;
}

void pcDoSynchronousInterrupt(vmiProcessorP processor) {
    coreOf(processor)->flags |= PC_CF_SYNC_INTERRUPT;
    // The flag is raised in either case, and pcRunInThread refuses while it is set. Inside
    // translated code the deferred PC_SR_RUN serves only to end the countdown;
    // doSimulatedInterrupts then turns it back into PC_SR_SCHED.
    if (pcInsideTranslatedCode(processor)) {
        exitNext(processor, PC_SR_RUN);
    }
}

void pcRestartNext(vmiProcessorP processor) {
    pcProcCore *core = coreOf(processor);
    // A processor that is already halted gets a reason to run again. If the halt is still
    // deferred, replacing it with PC_SR_RUN cancels it before it takes effect. In any other state
    // the call changes nothing.
    if (pcStopReasonWaitHalted(core->stopReason)) {
        core->stopReason = pcSchedObjectRestartSlice(pcGetSchedObject(processor))
                               ? PC_SR_RESTART_SLICE
                               : PC_SR_RUN;
    } else if (core->deferredStopReason == PC_SR_HALT) {
        core->deferredStopReason = PC_SR_RUN;
    }
}

void pcRestartNow(vmiProcessorP processor) {
    pcProcCore *core = coreOf(processor);
    if (pcStopReasonWaitHalted(core->stopReason)) {
        // Goes straight to PC_SR_RUN, without asking the scheduler object about a slice restart as
        // pcRestartNext does.
        core->stopReason = PC_SR_RUN;
    } else if (core->deferredStopReason == PC_SR_HALT) {
        core->deferredStopReason = PC_SR_RUN;
    }
}

bool pcMigrateMT(vmiProcessorP processor) {
    if (processor != pcGetCurrentProcessor() ||
        pcStopReasonWaitHalted(coreOf(processor)->stopReason)) {
        return false;
    }
    setStopNextBreakpoint(processor, PC_SR_RESTART_SLICE);
    return true;
}

// ---------------------------------------------------------------------------------------------
// Queries.

pcStopReason pcGetStopReason(vmiProcessorP processor) {
    if (pcIsLeaf(processor)) {
        return frozenStopReason(processor);
    }
    // A container answers through its first leaf alone, and only a terminal reason is passed on;
    // anything else reads as PC_SR_SCHED.
    vmiProcessorP leaf = pcGetNextLeafProcessor(processor, nullptr);
    if (leaf && pcStopReasonTerminal(coreOf(leaf)->stopReason)) {
        return (pcStopReason)coreOf(leaf)->stopReason;
    }
    return PC_SR_SCHED;
}

const char *pcGetStopReasonString(vmiProcessorP processor) {
    const pcProcCore *core = coreOf(processor);
    return pcStopReasonString(isFrozen(core) ? PC_SR_FREEZE : (pcStopReason)core->stopReason);
}

const char *pcStopReasonString(pcStopReason reason) {
    return reason <= PC_SR_LAST ? rsInfo[reason].name : "?";
}

bool pcIsRunning(vmiProcessorP processor) {
    return !pcStopReasonTerminal(pcGetStopReason(processor));
}

// One leaf that is not waiting in a halt makes the answer false; with no leaves at all it is true.
bool pcIsHalted(vmiProcessorP processor) {
    for (vmiProcessorP leaf = pcGetNextLeafProcessor(processor, nullptr); leaf;
         leaf = pcGetNextLeafProcessor(processor, leaf)) {
        if (!pcStopReasonWaitHalted(coreOf(leaf)->stopReason)) {
            return false;
        }
    }
    return true;
}

bool pcIsFrozen(vmiProcessorP processor) { return isFrozen(coreOf(processor)); }

bool pcYieldToDebug(vmiProcessorP processor) {
    return pcStopReasonHas(frozenStopReason(processor),
                           pcIsPSE(processor) ? PC_RS_PSE_YIELD : PC_RS_DBG_YIELD);
}

bool pcContinueDebug(vmiProcessorP processor, bool flag) {
    const pcProcCore *core = coreOf(processor);
    // flag matters only for a frozen processor; otherwise the property table entry of the stop
    // reason decides.
    if (isFrozen(core)) {
        return flag && !pcIsMTGroupMember(processor);
    }
    return pcStopReasonHas(core->stopReason, PC_RS_CONTINUE);
}

bool pcRunInThread(vmiProcessorP processor) {
    const pcProcCore *core = coreOf(processor);
    if ((core->flags & PC_CF_SYNC_INTERRUPT) || !pcStopReasonRunNow(frozenStopReason(processor))) {
        return false;
    }
    for (vmiProcessorP leaf = pcGetNextLeafProcessor(processor, nullptr); leaf;
         leaf = pcGetNextLeafProcessor(processor, leaf)) {
        const wpListNode &exceptions = pcInfo(leaf)->exceptWatchpoints;
        // The watchpoint list is circular: next is the node's own address when it is empty, and
        // null is taken as empty too. Anything else, or tracing or register watchpoints on a
        // single leaf, rules out running in a thread.
        if ((pcGetSimAttrs(leaf) & (PC_SA_TRACE_INSTRUCTIONS | PC_SA_REG_WATCHPOINTS)) ||
            (exceptions.next && exceptions.next != &exceptions)) {
            return false;
        }
    }
    return true;
}

bool pcDoUnblock(vmiProcessorP processor, uint64_t count) {
    if (!pcStopReasonWaitHalted(coreOf(processor)->stopReason)) {
        return false;
    }
    const pcICountState *s = pcGetICountState(processor);
    // Halted and skipped counts are taken off before comparing: an exact count of 1000 with 200
    // halted and 50 skipped matches a count of 750.
    return pcGetExactICount(processor) - s->haltedCount - s->skippedCount == count;
}

// Sorts the stop reason by how the model could have dealt with it: 1 when it has no callback for
// that exception, 2 when it has one but PC_SA_MODEL_EXCEPTIONS is off, and 3 for PC_SR_FE_UNINIT,
// which has no callback to look up. 0 covers a PSE, other reasons and exceptions left to the
// model.
uint32_t pcGetTerminationType(vmiProcessorP processor) {
    if (pcIsPSE(processor)) {
        return 0;
    }
    const pcIASAttrs *a = pcAttrs(processor);
    const void *callback;
    switch (coreOf(processor)->stopReason) {
    case PC_SR_RD_PRIV: callback = (const void *)a->rdPrivExceptCB; break;
    case PC_SR_WR_PRIV: callback = (const void *)a->wrPrivExceptCB; break;
    case PC_SR_RD_ALIGN: callback = (const void *)a->rdAlignExceptCB; break;
    case PC_SR_WR_ALIGN: callback = (const void *)a->wrAlignExceptCB; break;
    case PC_SR_FE_PRIV:
    case PC_SR_FE_UNMAPPED: callback = (const void *)a->ifetchExceptCB; break;
    case PC_SR_RD_DEVICE: callback = (const void *)a->rdDeviceExceptCB; break;
    case PC_SR_WR_DEVICE: callback = (const void *)a->wrDeviceExceptCB; break;
    case PC_SR_RD_ABORT:
    case PC_SR_FE_ABORT: callback = (const void *)a->rdAbortExceptCB; break;
    case PC_SR_WR_ABORT: callback = (const void *)a->wrAbortExceptCB; break;
    case PC_SR_FE_UNINIT: return 3;
    default: return 0;
    }
    if (!callback) {
        return 1;
    }
    return (pcGetSimAttrs(processor) & PC_SA_MODEL_EXCEPTIONS) ? 0 : 2;
}

vmiExceptionInfoCP pcGetNextExceptionInfo(vmiProcessorP processor, vmiExceptionInfoCP previous) {
    // The callback is optional, and a model without one looks the same to the caller as one with
    // nothing more to list.
    vmiNextExceptionFn cb = pcAttrs(processor)->nextExceptionCB;
    return cb ? cb(processor, previous) : nullptr;
}

vmiExceptionInfoCP pcGetExceptionInfo(vmiProcessorP processor) {
    vmiGetExceptionFn cb = pcAttrs(processor)->getExceptionCB;
    return cb ? cb(processor) : nullptr;
}

vmiModeInfoCP pcGetNextModeInfo(vmiProcessorP processor, vmiModeInfoCP previous) {
    vmiNextModeFn cb = pcAttrs(processor)->nextModeCB;
    return cb ? cb(processor, previous) : nullptr;
}

vmiModeInfoCP pcGetModeInfo(vmiProcessorP processor) {
    // Null is an ordinary answer for a model without this callback; currentMode in the scope code
    // then falls back on pcGetMode.
    vmiGetModeFn cb = pcAttrs(processor)->getModeCB;
    return cb ? cb(processor) : nullptr;
}
