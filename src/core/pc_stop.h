// Stop reasons, interrupt requests and control requests of processors.
//
// A stop reason is requested, never thrown: outside translated code a request becomes the stop
// reason at once; inside, it is deferred to the next instruction boundary by zeroing the
// countdown, and the run loop turns the deferred reason into the stop reason.
#pragma once

#include <cstdarg>
#include <cstdint>

#include "core/pc_sched.h"

// Properties of each stop reason.
enum : uint16_t {
    PC_RS_TERMINAL = 0x001,   // T: the processor will not run again
    PC_RS_RUN_NOW = 0x002,    // R: may be run without a restart
    PC_RS_IDLE = 0x004,       // I: time passes without instructions (counted as halted)
    PC_RS_DBG_YIELD = 0x008,  // D: debugger yield
    PC_RS_HAND_DBG = 0x010,   // H: the scheduler hands control to an attached debugger
    PC_RS_WAIT_HALT = 0x020,  // W: halted until a restart
    PC_RS_CONTINUE = 0x040,   // C: debugger continue
    PC_RS_PSE_YIELD = 0x080,  // P: PSE debugger yield
    PC_RS_BREAKPOINT = 0x100, // B: breakpoint class
};

struct pcStopReasonInfo {
    const char *name;
    uint16_t flags;
};
extern const pcStopReasonInfo rsInfo[PC_SR_LAST + 1];

inline bool pcStopReasonHas(uint32_t reason, uint16_t flag) {
    return reason <= PC_SR_LAST && (rsInfo[reason].flags & flag) != 0;
}
inline bool pcStopReasonTerminal(uint32_t r) { return pcStopReasonHas(r, PC_RS_TERMINAL); }
inline bool pcStopReasonRunNow(uint32_t r) { return pcStopReasonHas(r, PC_RS_RUN_NOW); }
inline bool pcStopReasonIdle(uint32_t r) { return pcStopReasonHas(r, PC_RS_IDLE); }
inline bool pcStopReasonHandToDebugger(uint32_t r) { return pcStopReasonHas(r, PC_RS_HAND_DBG); }
inline bool pcStopReasonWaitHalted(uint32_t r) { return pcStopReasonHas(r, PC_RS_WAIT_HALT); }
inline bool pcStopReasonBreakpoint(uint32_t r) { return pcStopReasonHas(r, PC_RS_BREAKPOINT); }

// Interrupt request sources.
enum pcInterruptSource : uint32_t {
    PC_IS_NONE = 0,
    PC_IS_DEBUGGER = 1,
    PC_IS_SIGINT = 2,
    PC_IS_CONTROL = 3,
    PC_IS_STOP = 4,
    PC_IS_EVENTPOINT = 5,
    PC_IS_COUNT = 6,
};

// ---------------------------------------------------------------------------------------------
// Control requests.

void pcYieldNext(vmiProcessorP processor);
void pcYieldControl(vmiProcessorP processor);
void pcHaltNext(vmiProcessorP processor);
void pcInterruptNext(vmiProcessorP processor);
void pcExitNext(vmiProcessorP processor);
void pcFinishNext(int32_t status);
void pcIdleNext(vmiProcessorP processor);
void pcBlockNext(vmiProcessorP processor);
void pcStopNext(void);
void pcTriggerEventPoint(void);
// Break-on-assertion, set by a debugger: a message whose severity starts with 'a' (assertion
// failed) stops the processor that issued it before its next instruction.
bool pcSetBreakOnAssertion(bool on); // returns the previous setting
void pcTriggerBreakOnAssertion(vmiProcessorP processor, const char *severity);
// The message entry of models: break-on-assertion, then the message as it stands.
void pcMessage(const char *severity, const char *id, const char *format, va_list ap);
bool pcSetStopNextBreakpoint(vmiProcessorP processor, pcStopReason reason);
void pcSetStopReason(vmiProcessorP processor, pcStopReason reason);
void pcDoSynchronousInterrupt(vmiProcessorP processor);
void pcRestartNext(vmiProcessorP processor);
void pcRestartNow(vmiProcessorP processor);
bool pcMigrateMT(vmiProcessorP processor);
// Signal-safe.
void pcInterruptExecution(pcInterruptSource source, vmiProcessorP target);
// The same requests as the model interface and the debugger make them, answering whether the
// request was accepted.
bool pcRequestStop(vmiProcessorP processor, pcStopReason reason);

// ---------------------------------------------------------------------------------------------
// Queries.

pcStopReason pcGetStopReason(vmiProcessorP processor);
const char *pcGetStopReasonString(vmiProcessorP processor);
const char *pcStopReasonString(pcStopReason reason);
bool pcIsRunning(vmiProcessorP processor);
bool pcIsHalted(vmiProcessorP processor);
bool pcIsFrozen(vmiProcessorP processor);
bool pcYieldToDebug(vmiProcessorP processor);
bool pcContinueDebug(vmiProcessorP processor, bool flag);
bool pcRunInThread(vmiProcessorP processor);
bool pcDoUnblock(vmiProcessorP processor, uint64_t count);
uint32_t pcGetTerminationType(vmiProcessorP processor);
vmiExceptionInfoCP pcGetNextExceptionInfo(vmiProcessorP processor, vmiExceptionInfoCP previous);
vmiExceptionInfoCP pcGetExceptionInfo(vmiProcessorP processor);
vmiModeInfoCP pcGetNextModeInfo(vmiProcessorP processor, vmiModeInfoCP previous);
vmiModeInfoCP pcGetModeInfo(vmiProcessorP processor);
bool pcSigIntPending(void);
// Reports a processor that stopped with an unhandled exception: where, why, and whether the
// model could have handled it. Nothing for other stop reasons.
void pcReportAbnormalTermination(vmiProcessorP processor);
// Pending count of one source and the total (tests and reports).
uint32_t pcInterruptPendingCount(pcInterruptSource source);
uint32_t pcInterruptPendingTotal(void);

// ---------------------------------------------------------------------------------------------
// Host signal handlers.

void pcInstallSignalHandlersSession(void);
void pcUninstallSignalHandlersSession(void);
void pcInstallSignalHandlersRoot(pcSchedRoot *root);
void pcUninstallSignalHandlersRoot(pcSchedRoot *root);

// ---------------------------------------------------------------------------------------------
// Inside the core: used by the run loop and by the other Parts of the core.

// Sets the countdown to n, deferring it while an interrupt request is pending for the processor.
void setCountDown(vmiProcessorP processor, uint32_t n);
// Re-applies the current countdown (countdown, or the deferred one when that is 0).
void reapplyCountDown(vmiProcessorP processor);
bool validStopReasonTransition(vmiProcessorP processor, uint32_t from, uint32_t to);
bool setStopNextBreakpoint(vmiProcessorP processor, pcStopReason reason);
bool exitNext(vmiProcessorP processor, pcStopReason reason);
void prepareSynchronousInterrupt(vmiProcessorP processor);
void doSimulatedInterrupts(vmiProcessorP processor);
pcInterruptSource interruptPending(vmiProcessorP processor);
bool anyInterruptPending(void);
void doNativeSignals(vmiProcessorP processor);
void pollInterrupt(vmiProcessorP processor);
bool deferNativeSignal(vmiProcessorP processor);
// Stop reason of the processor as the scheduler sees it: FREEZE when frozen, unless terminal.
pcStopReason frozenStopReason(vmiProcessorP processor);
