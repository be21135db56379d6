// Parallel simulation: every scheduled object (leaf or MT group) gets a host thread of its own,
// and the objects of a slice run concurrently. Work that is not thread-safe (translation,
// memory mapping, interrupts, timers, exits, atomics) makes the calling thread suspend until
// every other thread has stopped; the last thread to stop hands that work out one thread at a
// time, non-deterministic work first in any order, then deterministic work in schedule order.
//
// One mutex guards the thread states, the counters, the schedule cursor and the slice work the
// coordinating thread (the last one to stop) does. The serial loop never comes here.
#include <cstdlib>
#include <vector>

#include "common/async_state.h"
#include "common/env.h"
#include "common/message.h"
#include "core/pc_core.h"
#include "core/pc_count.h"
#include "core/pc_except.h"
#include "core/pc_query.h"
#include "core/proc_internal.h"
#include "core/pc_stop.h"
#include "core/sched_internal.h"
#include "core/sched_proc.h"

namespace {

enum : uint32_t {
    TS_RUNNING = 0,
    TS_QUEUED = 1,
    TS_IDLE = 2,
    TS_SERIAL_NONDET = 3,
    TS_SERIAL_DET = 4,
    TS_SERIAL_COORDINATOR = 5,
    TS_COMPARE_TURN = 6,
};

enum : uint32_t {
    PHASE_DETERMINISTIC = 0,
    PHASE_NONDETERMINISTIC = 1,
    PHASE_PARALLEL = 2,
};

constexpr uint32_t OPT_BLOCK_AT_ONCE = 1;
constexpr uint32_t OPT_SHARED_POOL = 2;
constexpr uint32_t CPU_SET_BITS = 1024;
constexpr uint64_t SERIAL_BUDGET_MAX = 99;

const char *const reasonNames[PCTSR_COUNT] = {
    "PCTSR_ATOMIC_ASYNC",    "PCTSR_ATOMIC_SYNC",      "PCTSR_MEMORY_RD",
    "PCTSR_MEMORY_WR",       "PCTSR_ASID",             "PCTSR_MORPH",
    "PCTSR_MORPH_ALIAS",     "PCTSR_MORPH_SETMODE",    "PCTSR_MORPH_BLOCKMASK",
    "PCTSR_MORPH_STOP_NEXT", "PCTSR_INTERRUPT",        "PCTSR_TRACE_ON_OFF",
    "PCTSR_TIMER_NEW_OLD",   "PCTSR_ICOUNT",           "PCTSR_EVENT",
    "PCTSR_VMI_SYNC",        "PCTSR_VMI_SYNC_OR_SELF", "PCTSR_EXIT",
    "PCTSR_HALT_RACE",       "PCTSR_TRACE_BUFFER",
};

bool nonDeterministic(uint32_t reason) {
    return reason >= PCTSR_ASID && reason <= PCTSR_MORPH_STOP_NEXT;
}

// The object whose host thread this is; none on the main thread.
thread_local pcSchedObject *ownObject;
// The root of the parallel run in progress.
pcSchedRoot *threadRoot;

void lock(pcSchedRoot *root) { tosMutexLock(&root->threadMutex); }
void unlock(pcSchedRoot *root) { tosMutexUnlock(&root->threadMutex); }

// The processor that speaks for an object: the leaf's own, or the MT group's.
vmiProcessorP objectProcessor(const pcSchedObject *object) { return object->processor; }

uint64_t executedCount(const pcSchedObject *object) {
    vmiProcessorP p = objectProcessor(object);
    return p ? pcGetExecutedICount(p) : 0;
}

bool traceThreads() { return iGetEnvUns32(CORVANE_DBG_THREAD) & 2; }

void queueLine(const char *what, pcSchedObject *object) {
    vmiProcessorP p = objectProcessor(object);
    if (p && traceThreads()) {
        iPrintf("%s iCount %lu %s AT 0x%lx\n", what, (unsigned long)pcGetExactICount(p),
                pcGetName(p), (unsigned long)pcGetFullPC(p));
    }
}

[[noreturn]] void endThread(pcSchedRoot *root) {
    unlock(root);
    tosThreadExit(nullptr);
}

// Waits (mutex held) until the object's state is `wanted`: a bounded spin of yields first unless
// waiting threads block at once, then on the object's condition.
void stopUntil(pcSchedObject *own, uint32_t wanted) {
    pcSchedRoot *root = own->root;
    ZLK_ASSERT(own->threadState != wanted, "threadMode==restartMode");
    own->requestedState = wanted;
    if (!(root->parallelOptions & OPT_BLOCK_AT_ONCE) && own->threadState != TS_SERIAL_COORDINATOR) {
        for (int i = 0; i < 100 && !root->debugObject && !root->shutdown &&
                        own->threadState != wanted;
             i++) {
            unlock(root);
            tosYield();
            lock(root);
        }
    }
    for (;;) {
        if (root->shutdown) {
            endThread(root);
        }
        if (own->threadState == wanted) {
            return;
        }
        own->waiting = true;
        tosCondWait(&own->threadCond, &root->threadMutex);
        own->waiting = false;
    }
}

// The next host CPU the thread may use, scanning upwards from the root's scan cursor.
uint32_t nextThreadCPU(pcSchedRoot *root, pcSchedObject *object) {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (tosGetAffinity(tosThreadSelf(), sizeof allowed, &allowed) != 0) {
        iMessage("F", "PC_PGA", "Failed to get available affinities for processor '%s'",
                 pcGetName(objectProcessor(object)));
        return 0;
    }
    for (uint32_t i = 0; i < CPU_SET_BITS; i++) {
        uint32_t cpu = (root->cpuScanCursor + i) % CPU_SET_BITS;
        if (CPU_ISSET(cpu, &allowed)) {
            root->cpuScanCursor = (cpu + 1) % CPU_SET_BITS;
            return cpu;
        }
    }
    return 0;
}

// Binds the calling thread to one host CPU at its first suspension.
void fixAffinity(pcSchedRoot *root, pcSchedObject *object) {
    uint32_t cpu;
    if (root->affinityTable && root->affinityLength) {
        uint32_t &entry = root->affinityTable[root->affinityCursor];
        root->affinityCursor = (root->affinityCursor + 1) % root->affinityLength;
        if (entry == 0xffffffffu) {
            entry = nextThreadCPU(root, object);
        }
        cpu = entry;
    } else {
        cpu = nextThreadCPU(root, object);
    }
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(cpu, &one);
    if (tosSetAffinity(tosThreadSelf(), sizeof one, &one) != 0) {
        iMessage("F", "PC_PSA", "Failed to set affinity for processor '%s'.",
                 pcGetName(objectProcessor(object)));
    }
    object->affinitySet = true;
    object->hostCPU = cpu;
    if (cpu > root->highestCPU) {
        root->highestCPU = cpu;
    }
}

// Lets one queued object run (mutex held): the first without affinity, else the one whose CPU
// carries the fewest running threads.
void restartQueued(pcSchedRoot *root, pcSchedObject *except) {
    if (!root->threadsQueued) {
        return;
    }
    std::vector<uint32_t> load(CPU_SET_BITS, 0);
    for (pcSchedObject *o = root->scheduleHead; o; o = o->nextScheduled) {
        if (o != except && o->affinitySet && !o->waiting && o->hostCPU < CPU_SET_BITS) {
            load[o->hostCPU]++;
        }
    }
    pcSchedObject *chosen = nullptr;
    for (pcSchedObject *o = root->scheduleHead; o; o = o->nextScheduled) {
        if (o->threadState != TS_QUEUED) {
            continue;
        }
        if (!o->affinitySet) {
            chosen = o;
            break;
        }
        if (!chosen || load[o->hostCPU] < load[chosen->hostCPU]) {
            chosen = o;
        }
    }
    ZLK_ASSERT(chosen, "no pending thread to restart");
    root->threadsQueued--;
    chosen->threadState = TS_RUNNING;
    queueLine("DEQUEUE", chosen);
    tosCondSignal(&chosen->threadCond);
}

// Hands control back to the main thread (mutex held) and waits for its next run request.
void threadReturn(pcSchedRoot *root, bool result) {
    root->runResult = result;
    root->go = false;
    root->done = true;
    tosCondSignal(&root->doneCond);
    while (!root->go && !root->shutdown) {
        tosCondWait(&root->goCond, &root->threadMutex);
    }
    if (root->shutdown) {
        endThread(root);
    }
}

// One object's share of the slice, run on whichever thread calls.
void runObject(pcSchedRoot *root, pcSchedObject *object) {
    if (object->kind == PC_SO_LEAF) {
        sched::runLeafObject(root, object);
    } else if (object->budget) {
        coreSimulateMT(object);
    }
}

// Runs an object the coordinator keeps for itself (mutex held, phase 0).
void runSerialObject(pcSchedRoot *root, pcSchedObject *object) {
    vmiProcessorP previous = pcGetCurrentProcessor();
    for (;;) {
        root->runningObject = object;
        runObject(root, object);
        if (!root->debugObject) {
            break;
        }
        threadReturn(root, true);
    }
    object->threadState = TS_IDLE;
    object->requestedState = 0;
    if (previous) {
        pcSetCurrentProcessorRaw(previous);
    }
}

// Called by the last thread to stop (mutex held): the next thread to run alone, after running
// the objects kept for the coordinator; none when the slice is complete.
pcSchedObject *firstAsynchronousThread(pcSchedRoot *root) {
    if (asyncStateCurrent != PHASE_DETERMINISTIC) {
        asyncStateCurrent = PHASE_NONDETERMINISTIC;
        pcSchedObject *chosen = nullptr;
        uint32_t candidates = 0;
        for (pcSchedObject *o = root->scheduleHead; o; o = o->nextScheduled) {
            if (o->requestedState != TS_SERIAL_NONDET) {
                continue;
            }
            if (root->quantumTraceMode != 1) {
                return o;
            }
            candidates++;
            if (rand() % candidates == 0) {
                chosen = o;
            }
        }
        if (chosen) {
            return chosen;
        }
        sched::setScheduleCursor(root, root->scheduleHead);
        asyncStateCurrent = PHASE_DETERMINISTIC;
    }
    for (pcSchedObject *o = sched::scheduleCursor(root); o;) {
        if (o->requestedState == TS_SERIAL_DET) {
            return o;
        }
        if (o->requestedState != TS_COMPARE_TURN && o->threadState == TS_SERIAL_COORDINATOR) {
            runSerialObject(root, o);
        }
        o = o->nextScheduled;
        sched::setScheduleCursor(root, o);
    }
    if (root->quantumTraceMode == 2 || root->quantumTraceMode == 3) {
        root->quantumTraceMode = 3;
        for (pcSchedObject *o = root->scheduleHead; o; o = o->nextScheduled) {
            if (o->requestedState == TS_COMPARE_TURN) {
                return o;
            }
        }
    }
    return nullptr;
}

// Starts a slice and hands its objects out (mutex held, own is the coordinator). Returns with
// the phase parallel when some thread runs.
void coordinate(pcSchedRoot *root, pcSchedObject *own) {
    root->runningObject = nullptr;
    if (!sched::scheduleCursor(root)) {
        sched::startSlice(root);
    }
    if (!root->scheduleHead || !sched::scheduleCursor(root)) {
        // Nothing runs in this slice: the thread goes straight to its end of slice.
        root->threadsRunning = 1;
        return;
    }
    pcSchedObject *context = root->runContext;
    for (pcSchedObject *x = root->scheduleHead; x; x = x->nextScheduled) {
        vmiProcessorP p = objectProcessor(x);
        if (!x->budget || (context && !sched::isWithin(x, context))) {
            x->threadState = TS_IDLE;
        } else if ((root->quantumTraceMode == 2 || root->scheduleCount > 1) &&
                   x->budget > SERIAL_BUDGET_MAX && x->threadCreated && p && pcRunInThread(p)) {
            root->threadsRunning++;
            x->executedAtThreadStart = executedCount(x);
            if (root->threadsRunning > root->threadLimit) {
                x->threadState = TS_QUEUED;
                root->threadsQueued++;
                root->parallelOptions |= OPT_BLOCK_AT_ONCE;
                queueLine("ENQUEUE", x);
            } else {
                x->threadState = TS_RUNNING;
                if (x != own) {
                    tosCondSignal(&x->threadCond);
                }
            }
        } else {
            x->threadState = TS_SERIAL_COORDINATOR;
        }
    }
    if (!root->threadsRunning) {
        root->threadsRunning = 1;
        return;
    }
    asyncStateCurrent = PHASE_PARALLEL;
}

// The end of own's slice (mutex held): the last thread hands out serial work or begins the next
// slice; every thread returns once it has been given state 0 again.
void endSlice(pcSchedRoot *root, pcSchedObject *own) {
    for (;;) {
        ZLK_ASSERT(root->threadsRunning > 0, "expected threadsRunning > 0");
        root->threadsRunning--;
        if (root->threadsRunning) {
            restartQueued(root, own);
            stopUntil(own, TS_RUNNING);
            ZLK_ASSERT(asyncStateCurrent == PHASE_PARALLEL, "not asynchronous");
            return;
        }
        if (pcSchedObject *t = firstAsynchronousThread(root)) {
            t->threadState = t->requestedState;
            tosCondSignal(&t->threadCond);
            stopUntil(own, TS_RUNNING);
            ZLK_ASSERT(asyncStateCurrent == PHASE_PARALLEL, "not asynchronous");
            return;
        }
        if (root->haltedDeferred) {
            sched::setScheduleCursor(
                root, sched::firstScheduledWithin(root, root->scheduleHead, root->runContext));
            root->haltedDeferred = false;
            root->secondPass = true;
            // The second pass runs the deferred halted processors on the coordinator.
            for (pcSchedObject *o = sched::scheduleCursor(root); o; o = o->nextScheduled) {
                if (o->budget && (!root->runContext || sched::isWithin(o, root->runContext))) {
                    o->threadState = TS_SERIAL_COORDINATOR;
                }
            }
            root->threadsRunning = 1;
            continue;
        }
        if (root->finishCheckPending && sched::finishNow(root)) {
            threadReturn(root, false);
        } else if (root->runContext) {
            threadReturn(root, false);
        } else if (root->sliceEnd == root->effectiveSimStopTime) {
            threadReturn(root, true);
        }
        coordinate(root, own);
        if (own->threadState == TS_RUNNING) {
            return;
        }
        if (asyncStateCurrent == PHASE_PARALLEL) {
            stopUntil(own, TS_RUNNING);
            return;
        }
        // Every object of the slice is kept for the coordinator: this thread is the last again.
    }
}

void *threadSimulate(void *argument) {
    auto *own = static_cast<pcSchedObject *>(argument);
    pcSchedRoot *root = own->root;
    ownObject = own;
    lock(root);
    for (;;) {
        endSlice(root, own);
        unlock(root);
        for (;;) {
            if (own->threadState == TS_RUNNING || own->threadState == TS_SERIAL_DET) {
                runObject(root, own);
            }
            if (own->threadState == TS_RUNNING) {
                own->threadedCount += executedCount(own) - own->executedAtThreadStart;
            }
            if (!root->debugObject) {
                break;
            }
            ZLK_ASSERT(asyncStateCurrent != PHASE_PARALLEL, "not in main thread");
            lock(root);
            threadReturn(root, true);
            unlock(root);
        }
        lock(root);
        own->threadState = TS_IDLE;
        own->requestedState = 0;
    }
    return nullptr;
}

void createThreads(pcSchedRoot *root) {
    root->threadsCreated = true;
    root->threadsRunning = root->scheduleCount;
    for (pcSchedObject *o = root->scheduleHead; o; o = o->nextScheduled) {
        vmiProcessorP p = objectProcessor(o);
        if (p && !pcIsKZQualified(p)) {
            iMessage("F", "PC_PPKZ", "Processor '%s' does not support parallel simulation.",
                     pcGetName(p));
        }
    }
    tosThreadAttr attr;
    tosThreadAttrInit(&attr);
    tosThreadAttrSetStackSize(&attr, 0x100000);
    tosThreadAttrSetSchedPolicy(&attr, 2);
    cpu_set_t pool;
    CPU_ZERO(&pool);
    bool havePool = false;
    for (pcSchedObject *o = root->scheduleHead; o; o = o->nextScheduled) {
        o->threadState = TS_IDLE;
        o->requestedState = 0;
        o->threadCreated = true;
        o->affinitySet = false;
        tosCondInit(&o->threadCond, nullptr);
        if (tosThreadCreate(&o->hostThread, &attr, threadSimulate, o) != 0) {
            iMessage("F", "PC_PTC", "Failed to create a host thread for processor '%s'",
                     pcGetName(objectProcessor(o)));
        }
        if ((root->parallelOptions & OPT_SHARED_POOL) && root->cpuPoolSize) {
            if (!havePool) {
                cpu_set_t allowed;
                CPU_ZERO(&allowed);
                tosGetAffinity(o->hostThread, sizeof allowed, &allowed);
                uint32_t chosen = 0;
                for (uint32_t cpu = 0; cpu < CPU_SET_BITS && chosen < root->cpuPoolSize; cpu++) {
                    if (CPU_ISSET(cpu, &allowed)) {
                        CPU_SET(cpu, &pool);
                        chosen++;
                    }
                }
                havePool = true;
            }
            tosSetAffinity(o->hostThread, sizeof pool, &pool);
            o->affinitySet = true;
        }
    }
    tosThreadAttrDestroy(&attr);
}

} // namespace

bool groupSimulateT(pcSchedRoot *root, pcSchedObject *context) {
    threadRoot = root;
    if (root->mainThreadInRun) {
        asyncStateCurrent = PHASE_DETERMINISTIC;
        return groupSimulateN(root, context);
    }
    lock(root);
    root->done = false;
    root->mainThreadInRun = true;
    root->runContext = context;
    if (root->threadsCreated) {
        root->go = true;
        tosCondSignal(&root->goCond);
    } else {
        createThreads(root);
    }
    while (!root->done) {
        tosCondWait(&root->doneCond, &root->threadMutex);
    }
    asyncStateCurrent = PHASE_DETERMINISTIC;
    bool result = root->runResult;
    root->mainThreadInRun = false;
    unlock(root);
    return result;
}

namespace sched {

void stopAllThreads(pcSchedRoot *root) {
    if (!root->threadsCreated) {
        return;
    }
    lock(root);
    root->shutdown = true;
    tosCondBroadcast(&root->goCond);
    for (pcSchedObject *o = root->scheduleHead; o; o = o->nextScheduled) {
        if (o->threadCreated) {
            tosCondSignal(&o->threadCond);
        }
    }
    unlock(root);
    for (pcSchedObject *o = root->scheduleHead; o; o = o->nextScheduled) {
        if (o->threadCreated) {
            tosThreadJoin(o->hostThread, nullptr);
            tosCondDestroy(&o->threadCond);
            o->threadCreated = false;
            o->affinitySet = false;
        }
    }
    root->shutdown = false;
    root->threadsCreated = false;
    root->go = false;
    root->threadsQueued = 0;
}

} // namespace sched

// Suspends the calling simulation thread until it may run alone.
void pcThreadSuspendInt(uint32_t reason) {
    pcSchedRoot *root = threadRoot;
    // Whoever runs in the deterministic phase runs alone; a thread at its race ceiling still
    // waits, so that the others reach theirs while the race callbacks are in place.
    if (asyncStateCurrent == PHASE_DETERMINISTIC &&
        !(reason == PCTSR_HALT_RACE && ownObject && ownObject->threadState == TS_SERIAL_DET)) {
        return;
    }
    ZLK_ASSERT(root && root->threadsCreated, "thread suspension (reason %u) outside a parallel run",
               reason);
    if (nonDeterministic(reason) && asyncStateCurrent == PHASE_NONDETERMINISTIC &&
        root->quantumTraceMode == 0) {
        return;
    }
    pcSchedObject *own = ownObject;
    if (!own) {
        // The main thread or a coordinator running an object of its own runs alone already.
        ZLK_ASSERT(asyncStateCurrent != PHASE_PARALLEL, "unable to find current thread object");
        return;
    }
    vmiProcessorP current = pcGetCurrentProcessor();
    if (current) {
        pcRestoreFPEnvCurrent(current);
    }
    uint32_t wanted;
    if (own->threadState == TS_SERIAL_DET) {
        ZLK_ASSERT(root->quantumTraceMode == 2, "expected VCD compare mode");
        wanted = TS_COMPARE_TURN;
    } else {
        wanted = nonDeterministic(reason) ? TS_SERIAL_NONDET : TS_SERIAL_DET;
    }
    if (wanted != TS_SERIAL_NONDET) {
        uint64_t now = executedCount(own);
        own->threadedCount += now - own->executedAtThreadStart;
        own->executedAtThreadStart = now;
    }
    lock(root);
    if (traceThreads()) {
        vmiProcessorP p = current ? current : objectProcessor(own);
        iPrintf("SUSPEND iCount %lu %s AT 0x%lx %s %s (state=%u)\n",
                (unsigned long)pcGetExactICount(objectProcessor(own)), pcGetName(p),
                (unsigned long)pcGetFullPC(p), reasonNames[reason], "", asyncStateCurrent);
    }
    if (!own->affinitySet) {
        fixAffinity(root, own);
    }
    root->suspendCounts[reason]++;
    ZLK_ASSERT(root->threadsRunning > 0, "expected threadsRunning > 0");
    root->threadsRunning--;
    if (!root->threadsRunning) {
        own->requestedState = wanted;
        pcSchedObject *t = firstAsynchronousThread(root);
        ZLK_ASSERT(t, "no thread to run alone");
        t->threadState = t->requestedState;
        if (t != own) {
            tosCondSignal(&t->threadCond);
            stopUntil(own, wanted);
        }
    } else {
        restartQueued(root, own);
        stopUntil(own, wanted);
    }
    if (own->threadState == TS_SERIAL_NONDET) {
        own->threadState = TS_RUNNING;
        own->requestedState = 0;
    }
    ZLK_ASSERT(asyncStateCurrent != PHASE_PARALLEL, "not in main thread");
    root->threadsRunning = 1;
    unlock(root);
    if (current) {
        pcScheduleProcessor(current);
    }
}

void pcThreadSync(void) { pcThreadSuspendInt(PCTSR_VMI_SYNC); }

void pcThreadSyncOrSelf(vmiProcessorP processor) {
    if (asyncStateCurrent == PHASE_DETERMINISTIC) {
        return;
    }
    pcSchedObject *own = ownObject;
    pcSchedObject *object = processor ? pcGetSchedObject(processor) : nullptr;
    if (own && object && (object == own || object->parent == own)) {
        return;
    }
    pcThreadSuspendInt(PCTSR_VMI_SYNC_OR_SELF);
}

void pcThreadSyncOrSelfTimer(vmiModelTimerP timer) {
    if (timer) {
        pcThreadSyncOrSelf(timer->processor);
    }
}

void pcThreadAtomic(void) {
    vmiProcessorP current = pcGetCurrentProcessor();
    pcSchedObject *o = current ? pcGetSchedObject(current) : nullptr;
    if (!o || !o->root->threadLimit) {
        return;
    }
    pcSchedRoot *root = o->root;
    if (asyncStateCurrent == PHASE_PARALLEL || asyncStateCurrent == PHASE_NONDETERMINISTIC ||
        root->quantumTraceMode == 2) {
        pcThreadSuspendInt(PCTSR_ATOMIC_ASYNC);
        return;
    }
    root->suspendCounts[PCTSR_ATOMIC_SYNC]++;
}

pcSchedObject *sched::threadOwnObject(void) { return ownObject; }
