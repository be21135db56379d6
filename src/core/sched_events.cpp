// Timed events, quantum timers, slice notifiers, system events and identifiers of a scheduler
// root.
#include "common/message.h"
#include "common/pool.h"
#include "core/pc_ext.h"
#include "core/sched_internal.h"
#include "core/sched_proc.h"

namespace {

// The caller must already have unlinked the event: this gives back the memory and lowers
// eventCount but leaves the list from eventHead alone.
void freeEvent(pcSchedRoot *root, pcSchedEvent *event) {
    memoryFree(root->accounts.events, event, sizeof(pcSchedEvent));
    root->eventCount--;
}

// Fires once per boundary and keeps itself going by queueing a fresh event each time, since
// doEventsAtTime has already freed the one that led here.
void quantumTimerFire(void *userData, void *, long double) {
    auto *timer = static_cast<pcSchedQuantumTimer *>(userData);
    pcSchedRoot *root = timer->root;
    // Queued before the callback runs, so pending refers to a live event and the callback may
    // delete its own timer. Nothing touches the timer after the callback returns.
    timer->pending =
        pcSchedAllocEvent(root, quantumTimerFire, timer, timer->object, root->nextBoundary);
    timer->callback(timer->processor, timer, timer->object);
}

} // namespace

namespace sched {

void deleteAllEvents(pcSchedRoot *root) {
    while (pcSchedEvent *e = root->eventHead) {
        root->eventHead = e->next;
        freeEvent(root, e);
    }
}

void callNotifiers(pcSchedRoot *root, uint32_t code) {
    for (pcSchedSliceNotifier *n = root->notifierHead; n;) {
        // Read before the call, because the callback may free its own notifier.
        pcSchedSliceNotifier *next = n->next;
        n->callback(code, n->userData);
        n = next;
    }
}

void freeAllNotifiers(pcSchedRoot *root) {
    // Each free moves notifierHead on to the next notifier, which is what ends the loop.
    while (root->notifierHead) {
        pcSchedSliceNotifierFree(root->notifierHead);
    }
}

// Runs the active threads first, then alternates between due events and threads until a pass finds
// neither. With events at 5, 5 and 7 and t = 5, the first two run and the one at 7 stays queued.
void doEventsAtTime(pcSchedRoot *root, long double t) {
    if (root->eventHead) {
        // The list is sorted by time, so checking the head covers the whole list.
        ZLK_ASSERT(root->eventHead->time >= t, "%s: event prior to current time (%g < %g)",
                   "doEventsAtTime", (double)root->eventHead->time, (double)t);
    }
    if (root->activeThreads) {
        pcExtRunScheduledThreads(root);
    }
    if (!root->eventHead || root->eventHead->time != t) {
        return;
    }
    // Events added for time t while these run are taken in the same pass.
    for (;;) {
        bool ran = false;
        // The head is read afresh on every turn because a callback may add or delete events.
        while (pcSchedEvent *e = root->eventHead) {
            if (e->time != t) {
                break;
            }
            root->eventHead = e->next;
            // The fields are copied out so that the event can be unlinked and freed before its
            // callback runs. A pointer kept to a fired event is therefore stale, even inside that
            // callback.
            pcSchedEventFn callback = e->callback;
            void *userData = e->userData;
            void *object = e->object;
            freeEvent(root, e);
            callback(userData, object, t);
            ran = true;
        }
        if (root->activeThreads) {
            pcExtRunScheduledThreads(root);
            ran = true;
        }
        if (!ran) {
            return;
        }
    }
}

} // namespace sched

// Keeps the list in ascending time order. The returned pointer is valid only until the event fires
// or is deleted.
pcSchedEvent *pcSchedAllocEvent(pcSchedRoot *root, pcSchedEventFn callback, void *userData,
                                void *object, long double time) {
    auto *e = static_cast<pcSchedEvent *>(
        memoryCalloc(root->accounts.events, sizeof(pcSchedEvent), 16));
    e->callback = callback;
    // Rounding comes before the insertion, so the sort and the exact time comparison in
    // doEventsAtTime both see the rounded value.
    e->time = sched::roundTime(root, time);
    e->object = object;
    e->userData = userData;
    root->eventCount++;
    pcSchedEvent **link = &root->eventHead;
    // Using <= puts a new event behind those of equal time, so they fire in the order they were
    // added. Adding 20 to 10, 20, 30 gives 10, 20, new 20, 30.
    while (*link && (*link)->time <= e->time) {
        link = &(*link)->next;
    }
    e->next = *link;
    *link = e;
    return e;
}

// The event must still be queued; one that has fired is no longer on the list and trips the
// assertion.
void pcSchedDeleteEvent(pcSchedRoot *root, pcSchedEvent *event) {
    pcSchedEvent **link = &root->eventHead;
    while (*link && *link != event) {
        link = &(*link)->next;
    }
    ZLK_ASSERT(*link, "event %p not in current event list", (void *)event);
    *link = event->next;
    freeEvent(root, event);
}

long double pcSchedEventGetTime(const pcSchedEvent *event) { return event->time; }

uint32_t pcSchedRootGetEventCount(pcSchedRoot *root) { return root->eventCount; }

// Takes the earlier of the head event and the nearest processor timeout on the schedule list, or
// PC_TIME_NEVER when there is neither.
long double pcSchedRootGetNextEventTime(pcSchedRoot *root) {
    long double t = root->eventHead ? root->eventHead->time : PC_TIME_NEVER;
    for (pcSchedObject *o = root->scheduleHead; o; o = o->nextScheduled) {
        uint64_t timeout;
        if (o->processor && pcGetNextTimeout(o->processor, &timeout)) {
            // The timeout is relative to the instruction count, so the two are added before
            // dividing by the rate: count 900, timeout 100 and ips 1000 give 1.0.
            long double due =
                (long double)(pcGetExactICount(o->processor) + timeout) / o->ips;
            if (due < t) {
                t = due;
            }
        }
    }
    return t;
}

// The first call comes at the root's next boundary, not at once. The caller owns the timer and
// ends it with pcSchedDeleteQuantumTimer.
pcSchedQuantumTimer *pcSchedCreateQuantumTimer(vmiProcessorP processor, pcSchedQuantumFn callback,
                                               void *object) {
    pcSchedRoot *root = pcGetSchedObject(processor)->root;
    auto *timer = static_cast<pcSchedQuantumTimer *>(
        memoryCalloc(root->accounts.events, sizeof(pcSchedQuantumTimer), 16));
    timer->root = root;
    timer->processor = processor;
    timer->callback = callback;
    timer->object = object;
    timer->pending = pcSchedAllocEvent(root, quantumTimerFire, timer, object, root->nextBoundary);
    return timer;
}

void pcSchedDeleteQuantumTimer(pcSchedQuantumTimer *timer) {
    pcSchedRoot *root = timer->root;
    // The queued event carries a pointer to the timer, so it has to go before the timer's memory
    // does.
    if (timer->pending) {
        pcSchedDeleteEvent(root, timer->pending);
    }
    memoryFree(root->accounts.events, timer, sizeof(pcSchedQuantumTimer));
}

pcSchedSliceNotifier *pcSchedSliceNotifierNew(pcSchedRoot *root, pcSchedNotifierFn callback,
                                              pcSchedNotifierFreeFn freeCallback, void *userData) {
    auto *n = static_cast<pcSchedSliceNotifier *>(
        memoryCalloc(root->accounts.objects, sizeof(pcSchedSliceNotifier), 8));
    n->root = root;
    n->callback = callback;
    n->freeCallback = freeCallback;
    n->userData = userData;
    // Appending at the tail makes callNotifiers call notifiers in the order they were created.
    n->prev = root->notifierTail;
    if (n->prev) {
        n->prev->next = n;
    } else {
        root->notifierHead = n;
    }
    root->notifierTail = n;
    return n;
}

void pcSchedSliceNotifierFree(pcSchedSliceNotifier *notifier) {
    pcSchedRoot *root = notifier->root;
    // Runs while the notifier is still linked, and is the last use of userData here.
    if (notifier->freeCallback) {
        notifier->freeCallback(notifier->userData);
    }
    // A missing neighbour means the notifier was at that end of the list, so the root's head or
    // tail moves instead.
    if (notifier->prev) {
        notifier->prev->next = notifier->next;
    } else {
        root->notifierHead = notifier->next;
    }
    if (notifier->next) {
        notifier->next->prev = notifier->prev;
    } else {
        root->notifierTail = notifier->prev;
    }
    memoryFree(root->accounts.objects, notifier, sizeof(pcSchedSliceNotifier));
}

// Each system event triggers at most once per root. A repeat or an out-of-range number returns
// false; a first trigger returns true even if there is no callback or view event to notify.
bool pcSchedRootTriggerSystemEvent(pcSchedRoot *root, uint32_t n) {
    if (n >= PC_SYSTEM_EVENT_COUNT || root->systemEventTriggered[n]) {
        return false;
    }
    // Set before the callback, so a nested trigger of the same event returns false instead of
    // recursing.
    root->systemEventTriggered[n] = true;
    if (root->systemEvent && root->systemViewEvents[n]) {
        root->systemEvent(root->systemViewEvents[n]);
    }
    return true;
}

// Hands out the root's own array, so entries the caller writes are the ones later triggers use.
void **pcSchedRootGetSystemViewEvents(pcSchedRoot *root) { return root->systemViewEvents; }

// With nextID at 7, a peek returns 7 and changes nothing, while a normal call returns 8 and stores
// it. Once system event 2 has triggered, a peek advances the counter too.
uint64_t pcSchedRootNextID(pcSchedRoot *root, bool peek) {
    if (peek && !root->systemEventTriggered[2]) {
        return root->nextID;
    }
    return ++root->nextID;
}
