// Instruction counting, model timers and time-outs.
//
// Translated code only decrements a 32-bit countdown. With T the target count, c the countdown,
// d the deferred countdown and k the instructions counted but not started by the running block:
// the raw count is T - (c, or d when c is 0); the exact count is the raw count minus k.
#pragma once

#include <cstdint>

#include "core/pc_sched.h"

typedef struct memoryAccountS *memoryAccountP;

// The largest countdown used.
constexpr uint32_t PC_MAX_COUNTDOWN = 0xffffff00;

struct pcICountState {
    uint64_t haltedCount;         // time passed while halted, or consumed by fetch exceptions
    uint64_t skippedCount;        // consumed by skip counts and derating
    uint64_t skippedAtBreakpoint; // skipped count when the count breakpoint was last set
    uint8_t timersSuspended;      // the model time-out is not refreshed (debugger runs)
    uint64_t sliceEnd;
    uint32_t sliceEndEnabled;
    uint64_t breakpointCount;
    uint32_t breakpointMode; // 0 off; 2 tested before the slice end
    uint64_t timerExpiry;    // nearest model timer of the processor or its ancestors
    uint32_t timerExpiryValid;
};

// A model timer (vmiModelTimerP to models).
struct vmiModelTimerS {
    vmiModelTimerS *prev, *next; // the processor's timer list, in creation order
    vmiProcessorP processor;
    uint64_t expiry;    // in timer units
    uint64_t maxExpiry; // an expiry above it never fires
    uint32_t scale;     // instructions per timer unit
    uint8_t enabled;
    uint8_t monotonic;
    uint8_t noWake; // the core's own timers do not make the processor runnable
    vmiICountFn callback;
    void *userData;
};
typedef vmiModelTimerS pcModelTimer;

// A synchronous-execution (isync) range.
struct pcAtomicRange {
    pcAtomicRange *next;
    uint64_t low, high;
};

// The fields of a processor's core info that counting, stops, exceptions and commands keep.
struct pcCoreSchedInfo {
    pcICountState *iCount;
    memoryAccountP iCountAccount;
    pcModelTimer *timerHead, *timerTail;
    pcModelTimer *implicitTimer, *traceOnTimer, *traceOffTimer;
    // Derating and skipping.
    double derateFactor, derateA, derateB;
    uint64_t derateBase, deratedCount, pendingSkip;
    uint8_t derateSkipActive;
    // The last fault.
    uint64_t faultAddress;
    uint32_t faultSize; // 0 after fetch and abort faults
    const char *arithDescription;
    uint8_t fetchWarnings; // uninitialised-fetch warnings given (0-11)
    bool extendedRounding; // an extended FP rounding mode has been set
    uint8_t fetchCheckState, fetchCheckResult;
    uint32_t deferredRWAction;
    pcAtomicRange *atomicRanges;
    void *documentation;
};

// Deferred actions of the RW-exception context.
enum : uint32_t {
    PC_RW_SET_MODE_BLOCK = 18,
    PC_RW_SET_MASK_BLOCK = 19,
    PC_RW_NONE = 25,
};

// Block ejection reasons used by counting and stops.
constexpr uint32_t PC_EJECT_REMORPH_ICOUNT = 15;

// PC-change reasons of the core info.
enum : uint32_t {
    PC_PCCR_SET = 3,
    PC_PCCR_SYNC_INTERRUPT = 4,
};

// ---------------------------------------------------------------------------------------------
// Counts and times.

uint64_t pcGetExactICount(vmiProcessorP processor);
uint64_t pcGetExecutedICount(vmiProcessorP processor);
long double pcGetLocalTime(vmiProcessorP processor);
long double pcGetMonotonicTime(vmiProcessorP processor);
uint64_t pcGetEndSlice(vmiProcessorP processor);
bool pcGetNextTimeout(vmiProcessorP processor, uint64_t *distance);
uint64_t pcGetHaltedICount(vmiProcessorP processor);

void pcSetInstructionCountBreakpoint(vmiProcessorP processor, uint64_t n, uint32_t mode);
bool pcClearInstructionCountBreakpoint(vmiProcessorP processor);

// ---------------------------------------------------------------------------------------------
// Model timers.

pcModelTimer *pcCreateModelTimer(vmiProcessorP processor, vmiICountFn callback, uint32_t scale,
                                 void *userData, bool monotonic, const char *caller);
void pcSetModelTimer(pcModelTimer *timer, uint64_t delta);
void pcClearModelTimer(pcModelTimer *timer);
void pcDeleteModelTimer(pcModelTimer *timer);
bool pcIsModelTimerEnabled(pcModelTimer *timer);
uint64_t pcGetModelTimerCurrentCount(pcModelTimer *timer, bool scaled);
uint64_t pcGetModelTimerExpiryCount(pcModelTimer *timer, bool scaled);
// For saving: {expiry minus current scaled count when enabled, else all ones; enabled}.
struct pcTimerState {
    uint64_t delta;
    bool enabled;
};
pcTimerState getTimerState(pcModelTimer *timer);

void pcSetICountInterrupt(vmiProcessorP processor, uint64_t delta);
void pcClearICountInterrupt(vmiProcessorP processor);

// ---------------------------------------------------------------------------------------------
// Derating and skipping.

void pcSetDerateFactor(vmiProcessorP processor, uint32_t which, double factor);
double pcGetDerateFactor(vmiProcessorP processor);
void pcAddSkipCount(vmiProcessorP processor, uint64_t n, bool defer);
uint64_t pcGetSkipCount(vmiProcessorP processor, uint32_t which);
struct pcSkipInfo {
    uint64_t *pendingSkip;
    uint8_t *active;
};
void pcFillSkipInfo(vmiProcessorP processor, pcSkipInfo *info);
void pcAdvanceMTProcessor(vmiProcessorP processor, uint64_t n, bool asHalted);
void pcCorrectICount(vmiProcessorP processor, uint32_t n);
void pcDoSpinLoopCurrent(uint32_t n);

// ---------------------------------------------------------------------------------------------
// Inside the core.

// Sets up and releases the counting state of a new processor (called by pcCreate / pcDelete).
void pcCoreSchedInfoInit(vmiProcessorP processor, bool sliceEndEnabled, memoryAccountP account);
void pcCoreSchedInfoFree(vmiProcessorP processor);
pcCoreSchedInfo *pcGetCoreSchedInfo(vmiProcessorP processor);
pcICountState *pcGetICountState(vmiProcessorP processor);

uint64_t getRawCount(vmiProcessorP processor);
uint64_t getExactCount(vmiProcessorP processor);
void recalculateTimeoutCore(vmiProcessorP processor);
void refreshModelTimeout(vmiProcessorP processor);
bool getNextTimeout(vmiProcessorP processor, uint64_t *distance);
// Fires the due model timers (or takes the deferred stop reason) when a countdown ends at the
// timer expiry.
void triggerTimeouts(vmiProcessorP processor);
// True when the breakpoint stopped the processor (BP_ICOUNT).
bool triggerICountBreakpoint(vmiProcessorP processor);
void advanceLeaf(vmiProcessorP processor, uint64_t n);
// Consumes derating and pending skips from the countdown before a run.
void applyDerateAndSkip(vmiProcessorP processor);
// Time-outs need refreshing at the next processor switch (a timer of a processor that was not
// current changed).
void requestTimeoutRefresh(vmiProcessorP processor);
