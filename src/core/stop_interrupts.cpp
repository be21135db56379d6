// Interrupt requests and the host signal handlers that raise them.
//
// Signal handlers, debugger threads and the simulation thread raise requests by bumping one
// pending byte per source (saturating at 2) and a total, with host signals blocked; the
// simulation thread takes a request when a countdown ends.
#include "common/message.h"
#include "core/pc_core.h"
#include "core/pc_core_info.h"
#include "core/pc_count.h"
#include "core/pc_except.h"
#include "core/pc_stop.h"
#include "host/tos_signal.h"

namespace {

// total is kept equal to the sum of the pending bytes, so interruptPending can dismiss the idle
// case with one read. A null target leaves a request open to processors in general, though a PSE
// takes some sources only when it is named.
struct InterruptState {
    volatile uint8_t pending[PC_IS_COUNT];
    volatile uint8_t total;
    vmiProcessorP volatile target[PC_IS_COUNT];
    bool sigintInstalled;
};
InterruptState irq;

// The stop reason of a request: while running, and while halted.
const pcStopReason running[PC_IS_COUNT] = {
    PC_SR_SCHED, PC_SR_INTERRUPT_RSP, PC_SR_INTERRUPT_CONTROL, PC_SR_INTERRUPT_CONTROL,
    PC_SR_INTERRUPT_RSP, PC_SR_EVENTPOINT,
};
// Indexed by source like the table above, so both must follow the order of pcInterruptSource.
const pcStopReason halted[PC_IS_COUNT] = {
    PC_SR_SCHED, PC_SR_INTERRUPT_RSP_HALT, PC_SR_INTERRUPT_CONTROL_HALT,
    PC_SR_INTERRUPT_CONTROL_HALT, PC_SR_INTERRUPT_RSP_HALT, PC_SR_EVENTPOINT_HALT,
};

bool sigintHandler(tosSignal, tosSigContextP) {
    pcInterruptExecution(PC_IS_SIGINT, nullptr);
    return true;
}

// Host faults other than arithmetic ones are left to the host layer's own handling.
bool segfaultDefault(tosSignal, tosSigContextP) { return false; }

void takeRequest(vmiProcessorP processor, pcInterruptSource source, const pcStopReason *table) {
    // The SIGINT handler changes the same bytes, so the update runs with signals blocked. All
    // requests of the source are taken at once: with pending at 2, total falls by 2.
    tosDisableSignals();
    irq.total = irq.total - irq.pending[source];
    irq.pending[source] = 0;
    irq.target[source] = nullptr;
    tosEnableSignals();
    pcGetProcCore(processor)->stopReason = table[source];
}

} // namespace

void setCountDown(vmiProcessorP processor, uint32_t n) {
    pcProcCore *core = pcGetProcCore(processor);
    core->countdown = n;
    core->deferredCountdown = 0;
    pcInterruptSource pending = interruptPending(processor);
    if (pending == PC_IS_NONE) {
        return;
    }
    // A debugger interrupt lets a delay-slot instruction complete first.
    if (n == 1 && pending == PC_IS_DEBUGGER && pcInDelaySlot(processor)) {
        return;
    }
    // A pending request ends the countdown at once and sets n aside for reapplyCountDown: 100
    // becomes countdown 0 and deferred 100. The deferred value is written first, because a signal
    // arriving between the two lines runs reapplyCountDown, which would otherwise find both at 0.
    core->deferredCountdown = n;
    core->countdown = 0;
}

void reapplyCountDown(vmiProcessorP processor) {
    pcProcCore *core = pcGetProcCore(processor);
    setCountDown(processor, core->countdown ? core->countdown : core->deferredCountdown);
}

pcInterruptSource interruptPending(vmiProcessorP processor) {
    if (!irq.total) {
        return PC_IS_NONE;
    }
    if (pcIsPSE(processor)) {
        // A PSE gives way to the debugger only on a second request, and to stop and event-point
        // requests only when they name it as target.
        if (irq.pending[PC_IS_DEBUGGER] == 2) {
            return PC_IS_DEBUGGER;
        }
        if (irq.pending[PC_IS_SIGINT]) {
            return PC_IS_SIGINT;
        }
        if (irq.pending[PC_IS_STOP] && irq.target[PC_IS_STOP] == processor) {
            return PC_IS_STOP;
        }
        if (irq.pending[PC_IS_EVENTPOINT] && irq.target[PC_IS_EVENTPOINT] == processor) {
            return PC_IS_EVENTPOINT;
        }
        return PC_IS_NONE;
    }
    // When several sources are pending, the lowest-numbered one that fits this processor wins.
    for (uint32_t s = PC_IS_DEBUGGER; s < PC_IS_COUNT; s++) {
        if (irq.pending[s] && (!irq.target[s] || irq.target[s] == processor)) {
            return (pcInterruptSource)s;
        }
    }
    return PC_IS_NONE;
}

bool anyInterruptPending(void) { return irq.total != 0; }

void pcInterruptExecution(pcInterruptSource source, vmiProcessorP target) {
    if (target) {
        ZLK_ASSERT(pcIsLeaf(target), "%s is a container and cannot be an interrupt target",
                   pcGetName(target));
    }
    tosDisableSignals();
    // At 2, further requests change neither counter, which keeps total equal to the sum. The
    // target still moves to the latest caller's choice.
    if (irq.pending[source] != 2) {
        irq.pending[source] = irq.pending[source] + 1;
        irq.total = irq.total + 1;
    }
    irq.target[source] = target;
    tosEnableSignals();
    vmiProcessorP current = pcGetCurrentProcessor();
    // The current processor's countdown is cut short right away. A request for another processor
    // is left for that one to find when it sets its countdown or polls.
    if (current && (!target || target == current)) {
        reapplyCountDown(current);
    }
}

void doSimulatedInterrupts(vmiProcessorP processor) {
    pcProcCore *core = pcGetProcCore(processor);
    // pcDoSynchronousInterrupt defers PC_SR_RUN just to get out of translated code, so it is put
    // back to PC_SR_SCHED here.
    if (core->deferredStopReason == PC_SR_RUN) {
        core->deferredStopReason = PC_SR_SCHED;
        recalculateTimeoutCore(processor);
    }
    // With nothing left in either countdown, the synchronous-interrupt flag stays set for a later
    // call.
    if (!core->countdown && !core->deferredCountdown) {
        return;
    }
    core->flags &= ~PC_CF_SYNC_INTERRUPT;
    uint8_t offset = 0;
    uint64_t pc = pcGetPC(processor, &offset);
    if (testIFetchException(processor, pc + offset, false, false)) {
        doIFetchExceptionActions(processor, pc, offset);
    }
}

void doNativeSignals(vmiProcessorP processor) {
    pcThreadSuspendInt(PCTSR_INTERRUPT);
    pcInterruptSource p = interruptPending(processor);
    // A debugger request met in a delay slot is not consumed, so a later call can take it once the
    // slot is done.
    if (p == PC_IS_NONE || (p == PC_IS_DEBUGGER && pcInDelaySlot(processor))) {
        return;
    }
    takeRequest(processor, p, running);
}

void pollInterrupt(vmiProcessorP processor) {
    if (!pcStopReasonWaitHalted(pcGetProcCore(processor)->stopReason)) {
        return;
    }
    pcThreadSuspendInt(PCTSR_INTERRUPT);
    pcInterruptSource p = interruptPending(processor);
    if (p == PC_IS_NONE || (p == PC_IS_DEBUGGER && pcInDelaySlot(processor))) {
        return;
    }
    takeRequest(processor, p, halted);
}

bool deferNativeSignal(vmiProcessorP processor) {
    pcThreadSuspendInt(PCTSR_INTERRUPT);
    pcProcCore *core = pcGetProcCore(processor);
    if (interruptPending(processor) != PC_IS_DEBUGGER || !pcInDelaySlot(processor) ||
        core->stopReason != PC_SR_SCHED) {
        return false;
    }
    uint32_t left = core->countdown ? core->countdown : core->deferredCountdown;
    if (!left) {
        return false;
    }
    // The target drops by as much as the countdown, so their difference holds: with 100 left, the
    // target falls by 99 and the countdown becomes 1. The cast keeps the subtraction from wrapping
    // as unsigned.
    core->targetCount += 1 - (int64_t)left;
    core->countdown = 1;
    core->deferredCountdown = 0;
    return true;
}

bool pcSigIntPending(void) { return irq.pending[PC_IS_SIGINT] != 0; }

uint32_t pcInterruptPendingCount(pcInterruptSource source) {
    return source < PC_IS_COUNT ? irq.pending[source] : 0;
}

uint32_t pcInterruptPendingTotal(void) { return irq.total; }

// ---------------------------------------------------------------------------------------------
// Host signal handlers.

void pcInstallSignalHandlersSession(void) {
    tosSigInit();
    tosSigHandlerInstall(TOS_SIGSEGV, segfaultDefault);
    tosSigHandlerInstall(TOS_SIGFPE, numericHandler);
}

void pcUninstallSignalHandlersSession(void) {
    tosSigHandlerInstall(TOS_SIGSEGV, nullptr);
    tosSigHandlerInstall(TOS_SIGFPE, nullptr);
    if (irq.sigintInstalled) {
        tosSigHandlerInstall(TOS_SIGINT, nullptr);
        irq.sigintInstalled = false;
    }
}

void pcInstallSignalHandlersRoot(pcSchedRoot *root) {
    if (pcSchedRootGetStopOnControlC(root) && !irq.sigintInstalled) {
        tosSigInit();
        tosSigHandlerInstall(TOS_SIGINT, sigintHandler);
        irq.sigintInstalled = true;
    }
}

// The SIGINT handler is shared by the roots through irq.sigintInstalled, so it stays in place
// until pcUninstallSignalHandlersSession removes it.
void pcUninstallSignalHandlersRoot(pcSchedRoot *) {}
