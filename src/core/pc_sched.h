// The scheduler: one root per root module holding the processors and peripheral programs of a
// platform as a tree of scheduler objects, the schedule list they run in each time slice, the
// sorted list of timed events, the slice notifiers and the pools and accounts every part of the
// simulation allocates from; and the stop reasons of the processor core, whose classes decide
// what the scheduler does with a processor.
//
// Simulated times are seconds in 80-bit extended precision (long double on the host);
// PC_TIME_NEVER (2^64-1) means never wherever a stop, finish or event time is stored.
#pragma once

#include <cstdint>

#include "vmi/vmi_types.h"

struct pcSchedRoot;
struct pcSchedObject;
struct pcSchedEvent;
struct pcSchedSliceNotifier;
struct pcSchedQuantumTimer;
struct memAccounts;
struct amAccounts;
struct i86PlatformData;
typedef struct memoryAccountS *memoryAccountP;
typedef struct symbolTableS *symbolTableP;
typedef struct memDomain memDomain;

constexpr long double PC_TIME_NEVER = 18446744073709551615.0L;

// ---------------------------------------------------------------------------------------------
// Stop reasons of a processor: why its last run ended and what may happen to it next.

enum pcStopReason : uint8_t {
    PC_SR_SCHED = 0,
    PC_SR_RUN = 1,
    PC_SR_YIELD_DELTA = 2,
    PC_SR_INTERRUPT_CONTROL = 3,
    PC_SR_INTERRUPT_CONTROL_HALT = 4,
    PC_SR_YIELD_CONTROL = 5,
    PC_SR_WATCHPOINT_PRE = 6,
    PC_SR_WATCHPOINT_POST = 7,
    PC_SR_EVENTPOINT = 8,
    PC_SR_EVENTPOINT_HALT = 9,
    PC_SR_BP_ICOUNT = 10,
    PC_SR_BP_ADDRESS = 11,
    PC_SR_FREEZE = 12,
    PC_SR_INTERRUPT_RSP = 13,
    PC_SR_INTERRUPT_RSP_HALT = 14,
    PC_SR_RESTART_SLICE = 15,
    PC_SR_HALT = 16,
    PC_SR_EXIT = 17,
    PC_SR_FINISH = 18,
    PC_SR_RD_PRIV = 19,
    PC_SR_WR_PRIV = 20,
    PC_SR_RD_ALIGN = 21,
    PC_SR_WR_ALIGN = 22,
    PC_SR_RD_ALIGN_SNAP = 23,
    PC_SR_WR_ALIGN_SNAP = 24,
    PC_SR_FE_PRIV = 25,
    PC_SR_FE_UNMAPPED = 26,
    PC_SR_FE_UNINIT = 27,
    PC_SR_ARITH = 28,
    PC_SR_ARITH_SKIP = 29,
    PC_SR_RD_DEVICE = 30,
    PC_SR_WR_DEVICE = 31,
    PC_SR_RD_ABORT = 32,
    PC_SR_WR_ABORT = 33,
    PC_SR_FE_ABORT = 34,
    PC_SR_LAST = 35,
};

// ---------------------------------------------------------------------------------------------
// Callbacks of the platform and of users of the scheduler.

// Runs a scheduled leaf for its budget in place of pcRunProcessor; returns the budget left.
typedef uint64_t (*pcSchedRunFn)(pcSchedObject *leaf, uint64_t budget, void *userData);
// The platform object of a processor, or null.
typedef void *(*pcSchedProcToObjectFn)(vmiProcessorP processor);
// A description of a peripheral program's debug event, for the peripheral debugger callback.
typedef void *(*pcSchedPeriphDebugFn)(vmiProcessorP program, uint32_t info, uint64_t value);
// A processor stopped for the debugger; true when simulation may continue.
typedef bool (*pcSchedDebuggerFn)(void *platformObject, void *userData);
typedef bool (*pcSchedPeriphDebuggerFn)(void *description, void *userData);
// Every processor is frozen; true when simulation may continue.
typedef bool (*pcSchedAllFrozenFn)(void *userData);
// A new slice begins; false ends the simulation.
typedef bool (*pcSchedAdvanceFn)(uint32_t stopTimeCode, void *userData);
typedef void (*pcSchedPostSimFn)(void *platformObject, void *userData);
typedef void (*pcSchedSystemEventFn)(void *viewEvent);

typedef void (*pcSchedEventFn)(void *userData, void *object, long double time);
typedef void (*pcSchedNotifierFn)(uint32_t stopTimeCode, void *userData);
typedef void (*pcSchedNotifierFreeFn)(void *userData);
typedef void (*pcSchedQuantumFn)(vmiProcessorP processor, pcSchedQuantumTimer *timer, void *object);

typedef void (*pcSchedObjectFn)(pcSchedObject *object, void *user);
typedef void (*pcProcessorIterFn)(vmiProcessorP processor, void *user);

// Stop-time codes passed to slice notifiers.
enum : uint32_t {
    PC_STOP_NONE = 0,
    PC_STOP_SIM = 1,   // the simulation stop time or a processor's finish time was reached
    PC_STOP_DEBUG = 2, // the debugger stop time was reached
    PC_STOP_BOTH = 3,
};

// System events (pcSchedRootTriggerSystemEvent).
constexpr uint32_t PC_SYSTEM_EVENT_COUNT = 3;

// The accounts of a root, in creation order ("objects" ... "amFBytes").
struct pcSchedAccounts {
    memoryAccountP objects, events, procRT, procOther, memDict, memDomain, memRegion, memAttrs,
        memRange, memPage, memCB, memDevice, memRace, memHash, memWatch, memGroup, oss, pse,
        pseHandle, amDict, amBlock, amXRef, amMap, amWBFrag, amFBytes;
};
constexpr uint32_t PC_SCHED_ACCOUNT_COUNT = 25;

// ---------------------------------------------------------------------------------------------
// Creation and release.

pcSchedRoot *pcSchedRootNew(void *platformRoot, void *object1, void *object2);
void pcSchedRootFree(pcSchedRoot *root);
void pcSchedRootSetAttrs(pcSchedRoot *root, const char *name, uint32_t parallelThreads,
                         uint32_t parallelOptions, bool parallelFlag, uint32_t dictSize,
                         bool restartYield, bool legacyScheduling, bool deferHaltedProcessors,
                         bool volatileNativeMemCheck, bool stopOnControlC, int32_t profileCount);
void pcSchedRootSetNotifiers(pcSchedRoot *root, pcSchedProcToObjectFn procToObject,
                             pcSchedPeriphDebugFn periphDebug, pcSchedDebuggerFn debugger,
                             pcSchedPeriphDebuggerFn periphDebugger, pcSchedAllFrozenFn allFrozen,
                             pcSchedAdvanceFn advance, pcSchedPostSimFn postSimulation,
                             pcSchedSystemEventFn systemEvent, void *userData);

pcSchedObject *pcSchedLeafNew(pcSchedObject *parent, vmiProcessorP processor, double mips);
pcSchedObject *pcSchedGroupNew(pcSchedObject *parent, vmiProcessorP processor,
                               uint32_t threadCount, uint32_t orderKey, double mips);
pcSchedObject *pcSchedPSENew(vmiProcessorP program, vmiProcessorP thread);
void pcSchedPSEActivate(vmiProcessorP program, vmiProcessorP thread);
void pcSchedPSEDeactivate(vmiProcessorP thread);
void pcSchedObjectFree(pcSchedObject *object);

// ---------------------------------------------------------------------------------------------
// Hierarchy.

void pcSetProcessorParent(vmiProcessorP processor, vmiProcessorP parent);
void pcSetProcessorSMPIndex(vmiProcessorP processor, uint32_t index);
uint32_t pcGetProcessorSMPIndex(vmiProcessorP processor);
vmiProcessorP pcGetProcessorParentGroup(vmiProcessorP processor);
vmiProcessorP pcGetProcessorChild(vmiProcessorP processor);
vmiProcessorP pcGetProcessorPrevSibling(vmiProcessorP processor);
vmiProcessorP pcGetProcessorNextSibling(vmiProcessorP processor);
vmiProcessorP pcGetProcessorActiveSibling(vmiProcessorP processor);
bool pcIsMTGroup(vmiProcessorP processor);
bool pcIsMTGroupMember(vmiProcessorP processor);
uint32_t pcGetProcessorSMPCpuType(vmiProcessorP processor);
vmiProcessorP getDescendantByUID(vmiProcessorP processor, uint32_t uid);

pcSchedObject *pcSchedObjectGetParent(pcSchedObject *object);
pcSchedObject *pcSchedObjectGetChild(pcSchedObject *object);
pcSchedObject *pcSchedObjectGetPrevSibling(pcSchedObject *object);
pcSchedObject *pcSchedObjectGetNextSibling(pcSchedObject *object);
pcSchedObject *pcSchedObjectGetFirstLeaf(pcSchedObject *object);
vmiProcessorP pcSchedObjectGetProcessor(pcSchedObject *object);
pcSchedObject *pcSchedObjectGetGroup(pcSchedObject *object);
vmiProcessorP pcSchedGroupGetProcessor(pcSchedObject *group);
pcSchedRoot *pcSchedObjectGetRoot(pcSchedObject *object);

void pcIterAllChildrenObject(pcSchedObject *group, pcSchedObjectFn fn, void *user);
void pcIterAllDescendantsObject(pcSchedObject *group, pcSchedObjectFn fn, void *user);
void pcIterAllLeafGroup(pcSchedObject *group, pcSchedObjectFn fn, void *user);
void pcIterAllLeafObject(pcSchedObject *object, pcSchedObjectFn fn, void *user);
void pcIterAllChildrenProcessor(vmiProcessorP processor, pcProcessorIterFn fn, void *user);
void pcIterAllDescendantsProcessor(vmiProcessorP processor, pcProcessorIterFn fn, void *user);
void pcIterAllProcessors(vmiProcessorP processor, pcProcessorIterFn fn, void *user);

pcSchedObject *pcGetNextInOrder(pcSchedObject *top, pcSchedObject *previous);
vmiProcessorP pcGetNextProcessorInOrder(pcSchedRoot *root, vmiProcessorP previous);
vmiProcessorP pcGetNextPSEInOrder(pcSchedRoot *root, vmiProcessorP previous);
vmiProcessorP pcGetNextLeafProcessor(vmiProcessorP processor, vmiProcessorP previous);
vmiProcessorP pcGetNextHierProcessor(vmiProcessorP processor, vmiProcessorP previous);
vmiProcessorP pcGetProcessorByName(pcSchedRoot *root, const char *name);
vmiProcessorP pcGetProcessorForCPUId(pcSchedRoot *root, uint32_t id);

// ---------------------------------------------------------------------------------------------
// Clocks of processors.

double pcGetProcessorIPS(vmiProcessorP processor);
double pcSchedObjectGetIPS(pcSchedObject *object);
uint64_t pcGetProcessorClocks(vmiProcessorP processor);
long double pcGetProcessorTime(vmiProcessorP processor);
uint64_t pcGetProcessorClocksUntilTime(vmiProcessorP processor, long double time);
void pcAddProcessorDelay(vmiProcessorP processor, long double seconds);
long double pcGetProcessorDelay(vmiProcessorP processor);
uint64_t pcSchedObjectGetICount(pcSchedObject *object, uint64_t base);
uint64_t pcSchedObjectGetEndSlice(pcSchedObject *object);
long double pcSchedGetQuantumStartTime(vmiProcessorP processor);
long double pcSchedGetQuantumEndTime(vmiProcessorP processor);

// ---------------------------------------------------------------------------------------------
// Events, quantum timers, slice notifiers, system events.

pcSchedEvent *pcSchedAllocEvent(pcSchedRoot *root, pcSchedEventFn callback, void *userData,
                                void *object, long double time);
void pcSchedDeleteEvent(pcSchedRoot *root, pcSchedEvent *event);
long double pcSchedEventGetTime(const pcSchedEvent *event);
long double pcSchedRootGetNextEventTime(pcSchedRoot *root);
uint32_t pcSchedRootGetEventCount(pcSchedRoot *root);
pcSchedQuantumTimer *pcSchedCreateQuantumTimer(vmiProcessorP processor, pcSchedQuantumFn callback,
                                               void *object);
void pcSchedDeleteQuantumTimer(pcSchedQuantumTimer *timer);

pcSchedSliceNotifier *pcSchedSliceNotifierNew(pcSchedRoot *root, pcSchedNotifierFn callback,
                                              pcSchedNotifierFreeFn freeCallback, void *userData);
void pcSchedSliceNotifierFree(pcSchedSliceNotifier *notifier);

bool pcSchedRootTriggerSystemEvent(pcSchedRoot *root, uint32_t n);
void **pcSchedRootGetSystemViewEvents(pcSchedRoot *root);
uint64_t pcSchedRootNextID(pcSchedRoot *root, bool peek);

// ---------------------------------------------------------------------------------------------
// Settings and running (time slices and the simulation loop).

bool pcSchedRootSetTimeSlice(pcSchedRoot *root, long double size);
bool pcSchedRootSetTimePrecision(pcSchedRoot *root, long double precision);
bool pcSchedRootGetTimeSlice(pcSchedRoot *root, long double *size);
bool pcSchedRootSetSimStopTime(pcSchedRoot *root, bool relative, long double time);
bool pcSchedRootSetDbgStopTime(pcSchedRoot *root, bool relative, long double time);
bool pcSetProcessorFinishClocks(vmiProcessorP processor, uint64_t clocks);
void pcSchedRootSetWallClockFactor(pcSchedRoot *root, double factor);
void pcSchedRootSetRandomOrderSeed(pcSchedRoot *root, uint32_t seed);

vmiProcessorP pcSchedRootSimulate(pcSchedRoot *root);
void pcSchedRootAdvanceTime(pcSchedRoot *root, long double time);
pcStopReason pcSchedObjectSimulate(pcSchedObject *object, uint64_t budget);
void pcExitObject(pcSchedObject *object);
void pcSetFrozen(pcSchedObject *object);
void pcSetDebugObject(pcSchedObject *object);
bool pcSchedObjectRestartSlice(pcSchedObject *object);

void pcSchedRootSimulationFinish(pcSchedRoot *root, bool finished);
bool pcSchedRootSimulationFinished(pcSchedRoot *root);
void pcSchedRootSimulationFinishAll(pcSchedRoot *root);

pcStopReason pcSchedRootGetStopReason(pcSchedRoot *root);
pcStopReason pcSchedRootGetStopReasonOrFreeze(pcSchedRoot *root);
vmiProcessorP pcSchedRootGetDebugProcessor(pcSchedRoot *root);
void pcSchedRootClearDebugProcessor(pcSchedRoot *root);
vmiProcessorP pcSchedRootGetExitProcessor(pcSchedRoot *root);
bool pcSchedRootProcessorsSuspended(pcSchedRoot *root);
void pcSchedRootPostSimulation(pcSchedRoot *root);
void pcSchedRootPostRestore(pcSchedRoot *root);
void pcSchedRootInitializeVMAndIntercepts(pcSchedRoot *root);
bool pcSchedRootDebugPSE(pcSchedRoot *root, vmiProcessorP program, uint32_t info, uint64_t value);

// The run callback installed with a debugger (pcSchedRootSetNotifiers).
uint64_t runProcessorLocalDebug(pcSchedObject *leaf, uint64_t budget, void *userData);

// ---------------------------------------------------------------------------------------------
// Parallel simulation hooks. In a serial simulation the calling thread already runs alone and
// these return at once.

void pcThreadSuspendInt(uint32_t reason);
void pcThreadSync(void);
void pcThreadSyncOrSelf(vmiProcessorP processor);
void pcThreadSyncOrSelfTimer(vmiModelTimerP timer);
void pcThreadAtomic(void);

// Suspend reasons.
enum : uint32_t {
    PCTSR_ATOMIC_ASYNC = 0,
    PCTSR_ATOMIC_SYNC = 1,
    PCTSR_MEMORY_RD = 2,
    PCTSR_MEMORY_WR = 3,
    PCTSR_ASID = 4,
    PCTSR_MORPH = 5,
    PCTSR_MORPH_ALIAS = 6,
    PCTSR_MORPH_SETMODE = 7,
    PCTSR_MORPH_BLOCKMASK = 8,
    PCTSR_MORPH_STOP_NEXT = 9,
    PCTSR_INTERRUPT = 10,
    PCTSR_TRACE_ON_OFF = 11,
    PCTSR_TIMER_NEW_OLD = 12,
    PCTSR_ICOUNT = 13,
    PCTSR_EVENT = 14,
    PCTSR_VMI_SYNC = 15,
    PCTSR_VMI_SYNC_OR_SELF = 16,
    PCTSR_EXIT = 17,
    PCTSR_HALT_RACE = 18,
    PCTSR_TRACE_BUFFER = 19,
    PCTSR_COUNT = 20,
};

// ---------------------------------------------------------------------------------------------
// Accessors of the root.

pcSchedObject *pcSchedRootGetGroup(pcSchedRoot *root);
pcSchedObject *pcSchedRootGetPSEGroup(pcSchedRoot *root);
i86PlatformData *pcSchedGetPlatformData(pcSchedRoot *root);
i86PlatformData *pcSchedGroupGetPlatformData(pcSchedObject *group);
void *pcSchedGetPlatformRoot(pcSchedRoot *root);
void *pcSchedGetPlatformObject(pcSchedRoot *root, uint32_t which);
pcSchedAccounts *pcSchedRootGetAccounts(pcSchedRoot *root);
pcSchedAccounts *pcSchedObjectGetAccounts(pcSchedObject *object);
pcSchedAccounts *pcSchedGroupGetAccounts(pcSchedObject *group);
// The same accounts arranged as the memory model and the translation cache take them.
memAccounts *pcSchedRootGetMemAccounts(pcSchedRoot *root);
amAccounts *pcSchedRootGetAMAccounts(pcSchedRoot *root);
void **pcSchedGetDictList(pcSchedRoot *root);
memDomain **pcSchedGetDomainList(pcSchedRoot *root);
memDomain **pcSchedGetNativeDomainHandle(pcSchedRoot *root);
uint64_t ***pcSchedGetFreeAttrs(pcSchedRoot *root);
void *pcGetTriggeredList(pcSchedRoot *root);
void *pcGetGlobalList(pcSchedRoot *root);
symbolTableP pcSchedRootGetSharedDataTable(pcSchedRoot *root);
void **pcSchedRootGetMMCList(pcSchedRoot *root);
void *pcSchedRootGetEventMutex(pcSchedRoot *root);
void *pcSchedRootGetEventCond(pcSchedRoot *root);
void **pcSchedRootGetActiveThreadList(pcSchedRoot *root);
void **pcSchedRootGetQuantumThreadList(pcSchedRoot *root);
void *pcGetSchedRootRecInfo(pcSchedRoot *root);
const char *pcSchedRootGetName(pcSchedRoot *root);
long double pcSchedRootGetCurrentTime(pcSchedRoot *root);
long double pcSchedRootGetSleepTime(pcSchedRoot *root);
int32_t pcSchedRootGetStatus(pcSchedRoot *root);
void pcSchedRootSetStatus(pcSchedRoot *root, int32_t status);
bool pcSchedRootGetMemFence(pcSchedRoot *root);
bool pcSchedRootEnableMemFence(pcSchedRoot *root);
bool *pcSchedRootDisableMemSaveRestore(pcSchedRoot *root);
void pcSchedSetParallelPSE(pcSchedRoot *root, bool parallel);
bool pcSchedGetParallelPSE(pcSchedRoot *root);
bool pcSchedRootGetParallel(pcSchedRoot *root);
void pcSchedRootSetQuantumTraceFile(pcSchedRoot *root, const char *file, uint32_t mode);
void pcSchedSetICountCeiling(vmiProcessorP processor, uint64_t ceiling);
uint64_t pcSchedGetICountCeiling(vmiProcessorP processor);
void pcSchedIncrementRaceCount(pcSchedRoot *root);
// True while the processor is below its race-debug instruction-count ceiling (or has none).
bool pcSchedCheckICountCeiling(vmiProcessorP processor);
void pcSchedRootAllocBlock(pcSchedRoot *root);
void pcSchedRootFreeBlock(pcSchedRoot *root);
void pcSchedRootAllocMemory(pcSchedRoot *root, int64_t bytes);
uint32_t pcSchedRootGetQuantumTraceMode(pcSchedRoot *root);
bool pcSchedRootGetRestartYield(pcSchedRoot *root);
bool pcSchedRootGetSaveRestoreTest(pcSchedRoot *root);
void pcSchedRootSetSaveRestoreTest(pcSchedRoot *root, bool on);
bool pcSchedRootGetStopOnControlC(pcSchedRoot *root);
// Volatile native memory check: set together with conservative mode the first time an external
// master writes translated native code; answers whether it was already set.
bool pcSchedRootSetVolatileNativeMemCheck(pcSchedRoot *root);
bool pcSchedRootGetVolatileNativeMemCheck(pcSchedRoot *root);
// The host user, system and elapsed times when simulation started; false before it started.
bool pcSchedRootGetStartTimes(pcSchedRoot *root, double *user, double *system,
                              long double *elapsed);
// Whether conservative mode was switched on during the run.
bool pcSchedRootGetConservativeMode(pcSchedRoot *root);

// Fields of the root that the processor core keeps (processor switches, monotonic time, memory
// set-up, PSE accounting).
// A domain or timeout change made where no processor runs: every processor refreshes its
// domains' ASIDs and its timeout when it is next switched in.
void pcSchedRootRequestASIDRefresh(pcSchedRoot *root);
// Whether a refresh was requested since this host thread (the root, outside the parallel phase)
// last switched a processor in; the switch marks the requests seen before it refreshes.
bool pcSchedRootASIDRefreshDue(pcSchedRoot *root);
void pcSchedRootASIDRefreshSeen(pcSchedRoot *root);
vmiProcessorP *pcSchedRootLastSwitched(pcSchedRoot *root);
vmiProcessorP *pcSchedRootActiveMMC(pcSchedRoot *root);
vmiProcessorP *pcSchedRootCreateDomainContext(pcSchedRoot *root);
long double *pcSchedRootMonotonicMinTime(pcSchedRoot *root);
uint64_t *pcSchedRootPSERunTimeStamp(pcSchedRoot *root);
bool *pcSchedRootDeferredPass(pcSchedRoot *root);
pcSchedObject *pcSchedRootGetRunningObject(pcSchedRoot *root);
void *pcSchedRootGetProfile(pcSchedRoot *root);
// The self-profiler's "(JIT translation)" node, null when the simulation is not profiled.
void *pcSchedRootGetJITNode(pcSchedRoot *root);

// Fields of a scheduler object.
long double pcSchedObjectGetFinishTime(pcSchedObject *object);
uint64_t pcSchedObjectGetBudget(pcSchedObject *object);
void pcSchedObjectSetBudget(pcSchedObject *object, uint64_t budget);
bool pcSchedObjectIsLeaf(pcSchedObject *object);
uint32_t pcSchedObjectGetThreadCount(pcSchedObject *object);
