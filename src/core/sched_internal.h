// The scheduler's records. Only the scheduler's own files see them; everything else goes through
// the functions of pc_sched.h.
#pragma once

#include <cstdint>

#include "core/pc_sched.h"
#include "host/tos_thread.h"

typedef struct memoryPoolS *memoryPoolP;
typedef struct stringVarS *stringVar;

enum : uint32_t {
    PC_SO_GROUP = 0,
    PC_SO_LEAF = 1,
};

struct pcSchedObject {
    vmiProcessorP processor; // none for an MT group's own leaf
    uint32_t kind;           // PC_SO_LEAF or PC_SO_GROUP
    pcSchedRoot *root;
    pcSchedObject *parent;
    pcSchedObject *nextSibling, *prevSibling;
    pcSchedObject *nextScheduled, *prevScheduled;
    long double ips;
    long double finishTime;
    uint64_t budget;
    uint32_t orderKey;
    uint32_t threadState, requestedState;
    tosThread hostThread;
    bool affinitySet, threadCreated, waiting;
    uint32_t hostCPU;
    tosCond threadCond;
    uint64_t executedAtThreadStart;
    uint64_t threadedCount; // instructions run on the object's own host thread
    uint64_t lastExactCount, lastExecutedCount;
    uint64_t iCountCeiling;
    bool scheduled; // on the schedule list

    // Groups only.
    pcSchedObject *childHead, *childTail;
    pcSchedObject *currentMember;
    pcSchedObject *runningMember;
    pcSchedObject *ownLeaf;
    pcSchedObject *forcedNextMember;
    uint32_t threadCount; // nonzero: an MT group
    uint32_t childCounter;
    uint64_t subSliceSize, lastSubSliceSize;
    uint64_t memberCountAtStart;
    bool restartPending;
};

struct pcSchedEvent {
    pcSchedEvent *next;
    pcSchedEventFn callback;
    long double time;
    void *object;
    void *userData;
};

struct pcSchedSliceNotifier {
    pcSchedSliceNotifier *next, *prev;
    pcSchedRoot *root;
    pcSchedNotifierFn callback;
    pcSchedNotifierFreeFn freeCallback;
    void *userData;
};

struct pcSchedQuantumTimer {
    pcSchedRoot *root;
    vmiProcessorP processor;
    pcSchedQuantumFn callback;
    void *object;
    pcSchedEvent *pending;
};

struct pcSchedRoot {
    stringVar name;
    pcSchedObject processorGroup; // its current member is the schedule cursor
    pcSchedObject peripheralGroup;
    pcSchedObject *scheduleHead, *scheduleTail;
    uint32_t scheduleCount;

    pcSchedRunFn runCallback;
    pcSchedProcToObjectFn procToObject;
    pcSchedPeriphDebugFn periphDebug;
    pcSchedDebuggerFn debugger;
    pcSchedPeriphDebuggerFn periphDebugger;
    pcSchedAllFrozenFn allFrozen;
    pcSchedAdvanceFn advance;
    pcSchedPostSimFn postSimulation;
    pcSchedSystemEventFn systemEvent;

    long double sliceSize;
    long double requestedSliceSize;
    long double quantumStart;
    long double sliceEnd; // the current simulated time
    long double nextBoundary;
    long double baseTime;
    long double stopTime;
    long double requestedSimStopTime;
    long double effectiveSimStopTime;
    long double dbgStopTime;
    long double wallClockBase;
    long double oversleepCredit;
    long double totalSleepTime;
    long double precision;
    long double reciprocal;
    long double monotonicMinTime;
    double startUserTime, startSystemTime;
    long double startElapsedTime;
    double wallClockFactor;
    uint64_t baseTimeIndex;

    bool started;
    bool postSimulated;
    bool wallClockStarted;
    bool rebasePending;
    bool finished;
    bool finishCheckPending;
    bool haltedDeferred;
    bool secondPass;
    bool memFence;
    bool memSaveDisabled;
    bool restartYield, legacyScheduling, deferHalted, volatileNativeMemCheck, conservativeMode,
        stopOnControlC;

    pcSchedObject *runningObject;
    pcSchedObject *debugObject;
    pcSchedObject *previousDebugObject;
    pcSchedObject *exitObject;
    int32_t status;
    uint32_t orderSeed;
    uint32_t hotBlockCount;
    uint32_t eventCount;
    int32_t profile;
    void *profileNodes[3];

    void *dictList;
    memDomain *domainList;
    memDomain *nativeDomain;
    uint64_t **freeAttrs;
    i86PlatformData *platformData;
    // Watchpoint list heads (owner, next, previous), made empty and circular at creation.
    struct {
        void *owner, *next, *prev;
    } triggeredWatchpoints, globalWatchpoints;
    // Refresh requests made so far, and how many the serial loop has seen.
    uint64_t asidRequests;
    uint64_t asidSeen;
    vmiProcessorP lastSwitched;
    vmiProcessorP activeMMC;
    vmiProcessorP createDomainContext;
    bool saveRestoreTest;
    uint64_t pseRunTimeStamp;
    symbolTableP sharedData;
    void *mmcList;
    void *platformObjects[2];
    pcSchedSliceNotifier *notifierHead, *notifierTail;

    // Parallel settings.
    uint32_t threadLimit;
    uint32_t cpuPoolSize;
    uint32_t *affinityTable;
    uint32_t affinityLength, affinityCursor;
    uint32_t parallelOptions;
    bool parallelPSE;
    bool parallelFromPlatform;
    bool parallel;
    bool threadSyncInitialised;
    tosMutex threadMutex;
    tosCond goCond, doneCond;
    bool mainThreadInRun, threadsCreated, runResult, go, done, shutdown;
    uint32_t threadsRunning, threadsQueued;
    uint32_t cpuScanCursor, highestCPU;
    pcSchedObject *runContext;

    void *recInfo;
    void *activeThreads, *quantumThreads;
    pcSchedEvent *eventHead;
    tosMutex eventMutex;
    tosCond eventCond;
    bool eventSyncInitialised;
    uint64_t nextID;
    bool systemEventTriggered[PC_SYSTEM_EVENT_COUNT];
    void *systemViewEvents[PC_SYSTEM_EVENT_COUNT];
    void *userData;
    void *platformRoot;

    memoryPoolP runtimePool, otherPool, blockPool;
    pcSchedAccounts accounts;
    memAccounts *memAccountView;
    amAccounts *amAccountView;

    bool quantumSizeTrace;
    uint32_t quantumTraceMode;
    char *quantumTraceFile;
    long double quantumTraceCompareTime;

    uint64_t blocksAllocated, blocksFreed;
    uint64_t bytesAllocated, bytesFreed;
    uint32_t raceCount;
    uint32_t suspendCounts[PCTSR_COUNT];
};

// The serial loop over the schedule list (or the objects within context); true when the run
// returns for the debugger or a stop time.
bool groupSimulateN(pcSchedRoot *root, pcSchedObject *context);
bool groupSimulateT(pcSchedRoot *root, pcSchedObject *context);
// Runs an MT group for its budget.
void coreSimulateMT(pcSchedObject *group);

// Inside the scheduler.
namespace sched {

// Rounds a time to the root's precision.
long double roundTime(const pcSchedRoot *root, long double t);
// Inserts on the schedule list before `before`, or at the tail.
void addToSchedList(pcSchedObject *object, pcSchedObject *before);
void removeFromSchedList(pcSchedObject *object);
// The object's processor's stop reason; HALT without a processor.
pcStopReason objectStopReason(const pcSchedObject *object);
bool isWithin(const pcSchedObject *object, const pcSchedObject *context);
// Leaf iteration (processors only) over the whole processor group.
void forEachLeafProcessor(pcSchedRoot *root, pcProcessorIterFn fn, void *user);
void doEventsAtTime(pcSchedRoot *root, long double t);
void freeAllNotifiers(pcSchedRoot *root);
void callNotifiers(pcSchedRoot *root, uint32_t code);
void deleteAllEvents(pcSchedRoot *root);

// Scheduler stop-reason classes.
bool srTerminal(pcStopReason r);
bool srDebugger(pcStopReason r);
bool srRestartable(pcStopReason r);
bool srHalted(pcStopReason r);
bool srAdvanceable(pcStopReason r);
bool srKeep(pcStopReason r);
bool srRunnable(pcStopReason r);
const char *srName(pcStopReason r);

// Slice steps shared by the serial and the threaded loop.
pcSchedObject *scheduleCursor(pcSchedRoot *root);
void setScheduleCursor(pcSchedRoot *root, pcSchedObject *object);
pcSchedObject *firstScheduledWithin(pcSchedRoot *root, pcSchedObject *from,
                                   pcSchedObject *context);
// A new slice: boundaries, events, budgets; the cursor stays none when the run finished.
void startSlice(pcSchedRoot *root);
void runLeafObject(pcSchedRoot *root, pcSchedObject *leaf);
bool finishNow(pcSchedRoot *root);
// Ends the host threads of the root's objects (they wait between runs); the next parallel run
// makes new ones.
void stopAllThreads(pcSchedRoot *root);
// The object whose host thread calls; none on the main thread.
pcSchedObject *threadOwnObject(void);

} // namespace sched
