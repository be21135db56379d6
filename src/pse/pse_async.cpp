// Asynchronous intercepts: an intercept library function that translated code of a peripheral
// program hands to a host thread of its own, so that slow host work (a socket, a file, a wait on
// the outside world) does not stop the simulation. The instance that made the call keeps a list
// of its outstanding threads; the scheduled-thread loop does not run it until the list is empty.
//
// Ownership of a record: it is linked in its instance's list from its creation until its host
// thread ends or the instance cancels it; only the host thread frees it, as its last act, so a
// cancelled thread that was not yet at a cancellation point never touches freed memory.
#include <pthread.h>
#include <sched.h>

#include <new>

#include "common/message.h"
#include "host/tos_thread.h"
#include "pse/pse_ext.h"
#include "pse/pse_internal.h"

namespace {

typedef void (*pseAsyncFn)(vmiProcessorP instance, uint64_t a1, uint64_t a2, uint64_t a3,
                           uint64_t a4, uint32_t a5);

struct pseAsyncRecord {
    pseAsyncRecord *next, *prev;
    vmiProcessorP instance;
    tosThread thread;
    pseAsyncFn function;
    uint64_t a1, a2, a3, a4;
    uint32_t a5;
    pcSchedRoot *root;
    bool linked; // in the instance's list (false once cancelled)
};

tosMutex *eventMutex(pcSchedRoot *root) { return static_cast<tosMutex *>(pseExtEventMutex(root)); }
tosCond *eventCond(pcSchedRoot *root) { return static_cast<tosCond *>(pseExtEventCond(root)); }

pseAsyncRecord *&listOf(vmiProcessorP instance) {
    return reinterpret_cast<pseAsyncRecord *&>(pseGetHeader(instance)->async);
}

// Mutex held.
void unlink(pseAsyncRecord *r) {
    if (!r->linked) {
        return;
    }
    if (r->prev) {
        r->prev->next = r->next;
    } else {
        __atomic_store_n(&pseGetHeader(r->instance)->async, static_cast<void *>(r->next),
                         __ATOMIC_RELEASE);
    }
    if (r->next) {
        r->next->prev = r->prev;
    }
    r->next = r->prev = nullptr;
    r->linked = false;
}

// The end of a host thread, normal or by cancellation: leave the list, free the record and wake
// whoever waits for the list to empty.
struct Finish {
    pseAsyncRecord *record;
    ~Finish() {
        int old = 0;
        tosThreadSetCancelState(PTHREAD_CANCEL_DISABLE, &old);
        pcSchedRoot *root = record->root;
        tosMutexLock(eventMutex(root));
        unlink(record);
        delete record;
        tosCondBroadcast(eventCond(root));
        tosMutexUnlock(eventMutex(root));
    }
};

void *runAsync(void *argument) {
    auto *r = static_cast<pseAsyncRecord *>(argument);
    Finish finish{r};
    *iSuppressLog() = true;
    r->function(r->instance, r->a1, r->a2, r->a3, r->a4, r->a5);
    return nullptr;
}

} // namespace

void pseAsynchronousIntercept(void *function, vmiProcessorP instance, uint64_t a1, uint64_t a2,
                              uint64_t a3, uint64_t a4, uint32_t a5) {
    pcSchedRoot *root = pseExtSchedRoot(instance);
    pseExtSchedSetParallelPSE(root);
    auto *r = new pseAsyncRecord{};
    r->instance = instance;
    r->function = reinterpret_cast<pseAsyncFn>(function);
    r->a1 = a1;
    r->a2 = a2;
    r->a3 = a3;
    r->a4 = a4;
    r->a5 = a5;
    r->root = root;

    tosMutexLock(eventMutex(root));
    pseAsyncRecord *&head = listOf(instance);
    r->next = head;
    if (head) {
        head->prev = r;
    }
    __atomic_store_n(&head, r, __ATOMIC_RELEASE);
    r->linked = true;
    tosThreadAttr attr;
    tosThreadAttrInit(&attr);
    tosThreadAttrSetDetachState(&attr, PTHREAD_CREATE_DETACHED);
    int error = tosThreadCreate(&r->thread, &attr, runAsync, r);
    tosThreadAttrDestroy(&attr);
    if (error) {
        unlink(r);
        tosMutexUnlock(eventMutex(root));
        delete r;
        iMessage("F", "PSE_ATC", "%s: unable to start an asynchronous intercept thread (error %d)",
                 pseName(instance), error);
        return;
    }
    // The thread may run on any host processor, whatever the simulation threads are bound to.
    cpu_set_t all;
    CPU_ZERO(&all);
    for (int cpu = 0; cpu < 1024 && cpu < CPU_SETSIZE; cpu++) {
        CPU_SET(cpu, &all);
    }
    tosSetAffinity(r->thread, sizeof all, &all);
    tosMutexUnlock(eventMutex(root));
}

// Only the simulation thread adds to a list, so an empty list stays empty while it looks.
bool pseHasAsynchronousThreads(vmiProcessorP instance) {
    return __atomic_load_n(&pseGetHeader(instance)->async, __ATOMIC_ACQUIRE) != nullptr;
}

void pseWaitForAsynchronousThreads(vmiProcessorP instance) {
    if (!pseHasAsynchronousThreads(instance)) {
        return;
    }
    pcSchedRoot *root = pseExtSchedRoot(instance);
    tosMutexLock(eventMutex(root));
    while (listOf(instance)) {
        tosCondWait(eventCond(root), eventMutex(root));
    }
    tosMutexUnlock(eventMutex(root));
}

void pseKillAsynchronousThreads(vmiProcessorP instance) {
    pcSchedRoot *root = pseExtSchedRoot(instance);
    tosMutexLock(eventMutex(root));
    while (pseAsyncRecord *r = listOf(instance)) {
        // Still linked, so its thread has not reached its end: the id is valid.
        unlink(r);
        tosThreadCancel(r->thread);
    }
    tosMutexUnlock(eventMutex(root));
}

void *pseGetAsyncInterceptCB(void) { return reinterpret_cast<void *>(pseAsynchronousIntercept); }
