// Run-time control: time settings, running and stopping processors, counts, tracing and stop
// handlers. Nearly everything is one step into the processor core or the scheduler.
#include "session/runtime_control.h"

#include "common/message.h"
#include "platform/nl_names.h"
#include "platform/nl_pool.h"
#include "session/session.h"
#include "session/session_ext.h"
#include "session/session_internal.h"

namespace {

// A module that is not a root warns: the time setting is ignored.
bool isRoot(nlModuleP root) {
    // The null test comes first because the two tests after it read through the pointer. A root is
    // a module that has root data and whose rootModule points back to itself, so a nested module
    // fails.
    if (!root || !root->rootData || root->rootModule != root) {
        iMessage("W", "OP_MSR", "%s ignored: %s is not a root module", opiGetContext(),
                 root ? nlObjectHierName(root) : "(null)");
        return false;
    }
    return true;
}

// Dereferences the processor without a test, so callers must pass a non-null one;
// opiProcessorFinish deals with NULL before it gets here.
vmiProcessorP handleOf(nlProcessorP processor) {
    return static_cast<vmiProcessorP>(processor->vmiProc);
}

// Stands between the core and a platform handler: the core calls back with its own handle and its
// own reason code, and this turns them into the platform object and the mapped stop reason. The
// platform handler itself travels as the untyped third argument and is cast back to its type here.
void stopAdapter(vmiProcessorP processor, uint32_t reason, void *handler, void *user) {
    auto object = static_cast<nlProcessorP>(sessExtUserObject(processor));
    reinterpret_cast<nlStopHandlerFn>(handler)(object, nlMapStopReason(reason), user);
}

} // namespace

extern "C" {

void opiRootModuleSetSimulationTimePrecision(nlModuleP root, long double precision) {
    if (isRoot(root)) {
        sessExtSchedSetTimePrecision(nlRootSched(root), precision);
    }
}

void opiRootModuleSetSimulationTimeSlice(nlModuleP root, long double slice) {
    if (!isRoot(root)) {
        return;
    }
    nlDriverRoot *driver = nlDriverOf(root);
    // The flag makes the warning appear once for this driver. The new slice is applied below in
    // either case, so a call from the program overrides --quantum.
    if (root->rootData->quantumGiven && !driver->quantumWarned) {
        driver->quantumWarned = true;
        iMessage("W", "OP_QS",
                 "The function '%s' is changing the quantum which was set by --quantum",
                 opiGetContext());
    }
    sessExtSchedSetTimeSlice(nlRootSched(root), slice);
}

long double opiRootModuleGetSimulationTimeSlice(nlModuleP root) {
    // Stays 0 when the module is not a root, so that is what the caller gets after the warning.
    long double slice = 0;
    if (isRoot(root)) {
        sessExtSchedGetTimeSlice(nlRootSched(root), &slice);
    }
    return slice;
}

void opiRootModuleSetSimulationStopTime(nlModuleP root, long double time) {
    if (isRoot(root)) {
        sessExtSchedSetSimStopTime(nlRootSched(root), time);
    }
}

void opiRootModuleSetDebugStopTime(nlModuleP root, long double time) {
    if (isRoot(root)) {
        // The false marks the time as absolute; nlSchedSetDebugStopTime lets its caller choose a
        // relative one.
        sessExtSchedSetDbgStopTime(nlRootSched(root), false, time);
    }
}

void opiRootModuleSetWallClockFactor(nlModuleP root, double factor) {
    if (isRoot(root)) {
        sessExtSchedSetWallClockFactor(nlRootSched(root), factor);
    }
}

void opiRootModuleSetSimulationRandomSeed(nlModuleP root, uint32_t seed) {
    if (isRoot(root)) {
        sessExtSchedSetRandomSeed(nlRootSched(root), seed);
    }
}

void nlSchedSetDebugStopTime(pcSchedRoot *sched, bool relative, long double time) {
    sessExtSchedSetDbgStopTime(sched, relative, time);
}

// Takes a module at any depth, since it goes through rootModule to find the scheduler, and gives
// no root warning.
long double opiModuleCurrentTime(nlModuleP module) {
    return sessExtSchedCurrentTime(nlRootSched(module->rootModule));
}

long double nlProcessorCurrentTime(nlModuleP module) {
    // While a processor is running, its local time is the answer; with none running, the time of
    // the root's scheduler is used instead.
    vmiProcessorP running = sessExtCurrentProcessor();
    return running ? sessExtLocalTime(running) : opiModuleCurrentTime(module);
}

long double opiEventTimeNext(nlModuleP root) {
    return sessExtSchedNextEventTime(nlRootSched(root->rootModule));
}

// The answer depends on the current module, so the CPU id lookups below search the scheduler of
// whichever module is current at the time of the call.
pcSchedRoot *nlSchedRootDebugCurrent(void) { return nlRootSched(opiCurrentModule()); }

vmiProcessorP opiProcessorForCPUId(uint32_t id) {
    return sessExtSchedProcessorForCPUId(nlSchedRootDebugCurrent(), id);
}

// The handle is ignored: the id is looked up in the current module's scheduler, not in that of the
// calling processor.
vmiProcessorP nlProcessorForId(vmiProcessorP, Uns32 id) { return opiProcessorForCPUId(id); }

uint32_t opiProcessorSimulate(nlProcessorP processor, uint64_t instructions) {
    nlModuleP root = processor->rootModule;
    // The root becomes current before anything runs, because lookups such as opiProcessorForCPUId
    // go through the current module and may be made during the run. The simulation is started
    // before the processor executes its first instruction.
    opiCurrentModuleSet(root);
    nlModuleStartSimulation(root);
    return nlMapStopReason(sessExtSimulateProcessor(handleOf(processor), instructions));
}

void opiProcessorExit(nlProcessorP processor) { sessExtExitNext(handleOf(processor)); }
void opiProcessorHalt(nlProcessorP processor) { sessExtHaltNext(handleOf(processor)); }
void opiProcessorYield(nlProcessorP processor) { sessExtYieldControl(handleOf(processor)); }

void opiProcessorFinish(nlProcessorP processor, int32_t status) {
    // This path must end in iExit, as the code after the block dereferences the processor. The
    // status argument is used only when a processor is given.
    if (!processor) {
        // The platform is done: no reminder to end the session; counted errors still make the
        // status 1.
        onExitCall(nullptr);
        iExit(0);
    }
    sessExtFinishNext(handleOf(processor), status);
}

void opiInterrupt(void) { sessExtInterrupt(3); }
void opiInterruptRSP(void) { sessExtInterrupt(1); }

bool opiInFetchContext(nlProcessorP processor) {
    return sessExtInFetchContext(handleOf(processor));
}

void opiProcessorStopHandlerAdd(nlProcessorP processor, nlStopHandlerFn handler, void *user) {
    sessExtAddStopHandler(handleOf(processor), stopAdapter, reinterpret_cast<void *>(handler),
                          user);
}

void opiProcessorStopHandlerDelete(nlProcessorP processor, nlStopHandlerFn handler, void *user) {
    // The core was given stopAdapter rather than the caller's handler, so removal names the
    // adapter together with the same handler and user pair that the add passed.
    sessExtRemoveStopHandler(handleOf(processor), stopAdapter, reinterpret_cast<void *>(handler),
                             user);
}

// Counts executed instructions, which can lag behind the time instructions have taken;
// nlRootModuleSimulateToICount in save_restore.cpp measures its progress with this count.
uint64_t opiProcessorICount(nlProcessorP processor) {
    return sessExtExecutedICount(handleOf(processor));
}
uint64_t opiProcessorCycleCount(nlProcessorP processor) {
    return sessExtExactICount(handleOf(processor));
}
uint64_t opiProcessorClocks(nlProcessorP processor) {
    return sessExtProcessorClocks(handleOf(processor));
}
long double opiProcessorTime(nlProcessorP processor) {
    return sessExtProcessorTime(handleOf(processor));
}

void opiProcessorFlush(nlProcessorP processor, uint64_t low, uint64_t high) {
    // The range is invalidated in the processor's external data domain, so low and high are
    // addresses of that domain.
    sessExtInvalidateCode(sessExtExternalDataDomain(handleOf(processor)), low, high);
}

void opiMemoryFlush(nlMemoryP memory, uint64_t low, uint64_t high) {
    // A memory without a domain is passed over silently.
    if (void *domain = nlMemoryGetDomain(memory)) {
        sessExtInvalidateCode(domain, low, high);
    }
}

void opiProcessorTraceOnAfter(nlProcessorP processor, uint64_t count) {
    sessExtSetTraceOnICount(handleOf(processor), count);
}
void opiProcessorTraceOffAfter(nlProcessorP processor, uint64_t count) {
    sessExtSetTraceOffICount(handleOf(processor), count);
}
void opiProcessorTraceLowPCSet(nlProcessorP processor, uint64_t address) {
    sessExtSetTraceLowPC(handleOf(processor), address);
}
void opiProcessorTraceHighPCSet(nlProcessorP processor, uint64_t address) {
    sessExtSetTraceHighPC(handleOf(processor), address);
}
void opiProcessorTraceOnPCSet(nlProcessorP processor, uint64_t address) {
    sessExtSetTraceOnPC(handleOf(processor), address);
}
void opiProcessorTraceOffPCSet(nlProcessorP processor, uint64_t address) {
    sessExtSetTraceOffPC(handleOf(processor), address);
}
void opiProcessorTraceBufferEnable(nlProcessorP processor) {
    sessExtTraceBuffer(handleOf(processor), true);
}
void opiProcessorTraceBufferDisable(nlProcessorP processor) {
    sessExtTraceBuffer(handleOf(processor), false);
}
void opiProcessorTraceBufferDump(nlProcessorP processor) {
    // Enabling and disabling act on one processor, but the dump is requested from the scheduler;
    // the processor serves here to find its root.
    sessExtDumpTraceBuffer(nlRootSched(processor->rootModule));
}
}
