// Threads, events and time of peripheral programs: the active and quantum lists of the scheduler,
// the waiting queue of each event, delays and delayed triggers as scheduler events, the three
// system events, and the blocking rules for calls made inside callbacks.
#include <cstring>
#include <vector>

#include "common/message.h"
#include "pse/pse_ext.h"
#include "pse/pse_internal.h"

// Moves the threads of peripheral programs between running and waiting. A thread sits on the
// active list, on the quantum list, in the queue of an event, or behind the scheduler event that
// ends its delay. Lists and queues share the same next and prev links, so a thread has to leave
// one before it joins another. A blocking call gets the thread to suspend from pseValidateThread,
// notes what it waits for and yields. Triggers, elapsed delays and event deletion bring waiters
// back through pseAppendActive, while pseRestart detaches a thread early.
void *pseValidateHandle(vmiProcessorP instance, uint32_t handle, uint32_t table);
void pseDeleteHandle(vmiProcessorP instance, uint32_t handle, uint32_t table);

namespace {

double now(vmiProcessorP instance) {
    return double(pseExtGetCurrentTime(pseExtSchedRoot(instance)));
}

void trace(vmiProcessorP instance, const char *what) {
    if (pseTraceThreads()) {
        iMessage("I", "PP_DBG_THREAD", "%-16g: %s/%s (%p): %s", now(instance), pseName(instance),
                 pseThreadName(instance), static_cast<void *>(instance), what);
    }
}

// The address of the head is returned, not the first thread, so that callers can replace the head
// when the first thread changes.
vmiProcessorP *activeHead(vmiProcessorP instance) {
    return reinterpret_cast<vmiProcessorP *>(pseExtActiveThreadList(pseExtSchedRoot(instance)));
}
vmiProcessorP *quantumHead(vmiProcessorP instance) {
    return reinterpret_cast<vmiProcessorP *>(pseExtQuantumThreadList(pseExtSchedRoot(instance)));
}

// Walks to the tail, so threads keep the order in which they were added. The old links are
// overwritten, so the thread must not be on a list any more.
void listAppend(vmiProcessorP *head, vmiProcessorP instance) {
    pseHeader *h = pseGetHeader(instance);
    h->next = nullptr;
    h->prev = nullptr;
    if (!*head) {
        *head = instance;
        return;
    }
    vmiProcessorP last = *head;
    while (vmiProcessorP n = pseGetHeader(last)->next) {
        last = n;
    }
    pseGetHeader(last)->next = instance;
    h->prev = last;
}

// Searches from the head, because the links alone do not tell which list a thread is on. False
// means that it is not on this one, which lets pseRestart try one list after the other.
bool listRemove(vmiProcessorP *head, vmiProcessorP instance) {
    for (vmiProcessorP p = *head; p; p = pseGetHeader(p)->next) {
        if (p != instance) {
            continue;
        }
        pseHeader *h = pseGetHeader(p);
        if (h->prev) {
            pseGetHeader(h->prev)->next = h->next;
        } else {
            *head = h->next;
        }
        if (h->next) {
            pseGetHeader(h->next)->prev = h->prev;
        }
        h->next = h->prev = nullptr;
        return true;
    }
    return false;
}

pseEvent *eventOf(vmiProcessorP instance, uint32_t handle) {
    return static_cast<pseEvent *>(pseValidateHandle(instance, handle, PSE_TABLE_EVENT));
}

void moveQueueToActive(pseEvent *event) {
    vmiProcessorP first = event->first;
    vmiProcessorP last = event->last;
    // Emptied first, because pseAppendActive relinks the threads and the event must not keep
    // pointing into the active list.
    event->first = event->last = nullptr;
    if (first) {
        pseAppendActive(first, last);
    }
}

// Uses the root stored at creation, so no instance is needed. It has to run before an event is
// deleted, since the pending scheduler event points to it.
void cancelDelayed(pseEvent *event) {
    if (event->delayed) {
        pseExtDeleteEvent(event->root, event->delayed);
        event->delayed = nullptr;
    }
}

// Wakes all waiters at once. asSystem must match the kind of event, which keeps pseEventTrigger,
// and so the program, from triggering a system event.
bool triggerNow(vmiProcessorP instance, uint32_t handle, bool asSystem) {
    pseEvent *event = eventOf(instance, handle);
    if (!event || bool(event->system) != asSystem) {
        return false;
    }
    if (pseTraceThreads()) {
        iMessage("I", "PP_DBG_THREAD", "%-16g: trigger event %u immediately", now(instance),
                 handle);
    }
    cancelDelayed(event);
    // A system event stays triggered, so a later wait finds it set. An ordinary event goes back to
    // 0 and wakes just the threads that wait at this moment.
    event->triggered = event->system;
    moveQueueToActive(event);
    return true;
}

void delayedTrigger(void *userData, void *, long double time) {
    auto *event = static_cast<pseEvent *>(userData);
    if (pseTraceThreads()) {
        iMessage("I", "PP_DBG_THREAD", "%-16g: trigger event %u after delay", double(time),
                 event->handle);
    }
    event->triggered = 0;
    // The scheduler event has fired, so the pointer is dropped without deleting it.
    event->delayed = nullptr;
    moveQueueToActive(event);
}

void restartProcess(void *userData, void *, long double) {
    auto instance = static_cast<vmiProcessorP>(userData);
    trace(instance, "resume after delay");
    pseHeader *h = pseGetHeader(instance);
    h->restartEvent = nullptr;
    pseAppendActive(instance, instance);
}

// The event is entered in the handle table, through which pseEventDelete or pseFreeBaseEvents
// later finds and frees it.
pseEvent *newEvent(vmiProcessorP instance, bool system) {
    auto *event = new pseEvent{};
    event->root = pseExtSchedRoot(instance);
    event->system = system;
    event->handle = pseCreateHandleFor(instance, PSE_TABLE_EVENT, event);
    return event;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Lists.

void pseAppendActive(vmiProcessorP first, vmiProcessorP last) {
    // first to last is a chain linked through next, or a single thread passed as both. The whole
    // chain goes to the scheduler of its first thread.
    vmiProcessorP *head = activeHead(first);
    vmiProcessorP p = first;
    while (p) {
        pseHeader *h = pseGetHeader(p);
        // Read before listAppend, which clears the link.
        vmiProcessorP next = p == last ? nullptr : h->next;
        trace(p, "move to scheduled list");
        h->restartEvent = nullptr;
        h->waitEvent = nullptr;
        listAppend(head, p);
        p = next;
    }
}

void pseQuantumWait(vmiProcessorP instance, uint8_t kind) {
    trace(instance, "wait for quantum delay");
    listAppend(quantumHead(instance), instance);
    pseHeader *h = pseGetHeader(instance);
    h->restartEvent = nullptr;
    h->waitEvent = nullptr;
    // Replaces the wait bits alone; the other flags keep their values.
    h->flags = uint8_t((h->flags & ~PSE_WAIT_MASK) | kind);
}

// Detaches a thread from what it waits for without making it active. True means that the caller
// now has to place it somewhere; false means that it had neither a pending delay nor an event to
// wait for.
bool pseRestart(vmiProcessorP instance) {
    pseHeader *h = pseGetHeader(instance);
    if ((h->flags & PSE_WAIT_MASK) == PSE_WAIT_EVENT) {
        if (h->restartEvent) {
            pseExtDeleteEvent(pseExtSchedRoot(instance), h->restartEvent);
            h->restartEvent = nullptr;
            return true;
        }
        if (pseEvent *event = h->waitEvent) {
            // Unlinked by hand, because an event queue also has a tail pointer, which listRemove
            // does not maintain.
            vmiProcessorP p = event->first;
            for (; p && p != instance; p = pseGetHeader(p)->next) {
            }
            if (p) {
                if (h->prev) {
                    pseGetHeader(h->prev)->next = h->next;
                } else {
                    event->first = h->next;
                }
                if (h->next) {
                    pseGetHeader(h->next)->prev = h->prev;
                } else {
                    event->last = h->prev;
                }
                h->next = h->prev = nullptr;
            }
            h->waitEvent = nullptr;
            return true;
        }
        return false;
    }
    // A thread with another kind of wait has to be on one of these two lists. If it is on neither,
    // the lists and the flags disagree and going on would corrupt them further.
    if (!listRemove(quantumHead(instance), instance) && !listRemove(activeHead(instance), instance)) {
        ZLK_ABORT("%s", "PSE not found in any list");
    }
    return true;
}

// Appends after a successful detach alone, so a thread that had nothing to be detached from is not
// linked a second time.
void pseRestartTerminate(vmiProcessorP instance) {
    if (pseRestart(instance)) {
        pseAppendActive(instance, instance);
    }
}

// ---------------------------------------------------------------------------------------------
// Blocking calls.

vmiProcessorP pseValidateThread(vmiProcessorP instance, const char *functionName) {
    pcSchedRoot *root = pseExtSchedRoot(instance);
    pseCallbackRecord *record = pseCallbacks(root);
    if (!record->depth) {
        return instance;
    }
    vmiProcessorP processor = pseExtGetRunProcessor(instance);
    if (!processor) {
        iMessage("W", "PP_NAPA", "PSE %s: %s delay for non-processor access ignored",
                 pseName(instance), functionName);
        return nullptr;
    }
    if (record->depth > 1) {
        iMessage("E", "PP_IDIC", "PSE %s: %s may not be used in a nested callback",
                 pseName(instance), functionName);
        return nullptr;
    }
    vmiProcessorP base = pseGetPeripheralBase(instance);
    vmiProcessorP thread = nullptr;
    // A thread started for a processor is found again by its initiator, so repeated accesses by
    // that processor reuse it.
    for (vmiProcessorP t = pseGetHeader(base)->firstThread; t; t = pseGetHeader(t)->nextSibling) {
        if (pseGetHeader(t)->initiator == processor) {
            thread = t;
            break;
        }
    }
    if (thread) {
        pseRestart(thread);
    } else {
        thread = pseStartThread(base, pseName(processor), 0);
    }
    pseHeader *h = pseGetHeader(thread);
    h->initiator = processor;
    h->initiatorCount = pseExtExecutedICount(processor);
    h->accessAddress = record->frames ? record->frames->accessAddress : 0;
    pseExtBlockNext(processor);
    // The thread takes over the callback's state and continues at its PC. The PC must be copied
    // before the instance is sent to its exit address, or the thread would start at that exit as
    // well.
    pseExtClonePSEState(thread, instance);
    pseExtSetPC(thread, pseExtGetPC(instance));
    pseExtSetPC(instance, pseGetBaseInfo(instance)->funcExit);
    return thread;
}

// Parks the thread on the quantum list marked PSE_WAIT_RETRY, which distinguishes it from a plain
// wait for a quantum. If pseValidateThread refuses, nothing is parked and the caller simply
// returns its result.
void pseWaitAndRetry(vmiProcessorP instance, const char *functionName) {
    vmiProcessorP waiter = pseValidateThread(instance, functionName);
    if (!waiter) {
        return;
    }
    pseExtRemorphNext(waiter);
    pseQuantumWait(waiter, PSE_WAIT_RETRY);
    pseExtYieldNext(waiter);
}

// ---------------------------------------------------------------------------------------------
// Threads.

uint32_t pseCreateThread(vmiProcessorP instance, const char *, uint64_t startAddress,
                         uint64_t userData, uint64_t nameAddress, uint64_t stack) {
    vmiProcessorP base = pseGetPeripheralBase(instance);
    const char *name = nameAddress ? pseExtGetString(pseExtDataDomain(instance), nameAddress)
                                   : nullptr;
    if (!name || !*name) {
        iMessage("F", "PP_TNZ", "PSE %s: empty thread name specified", pseName(instance));
        return 0;
    }
    std::string threadName = name;
    // Exit address of the program's functions. A thread whose PC is here counts as finished, both
    // in the name check below and in pseKillThread.
    uint32_t funcExit = pseGetBaseInfo(instance)->funcExit;
    // The stack is chosen before the thread exists: a new thread starts as a copy of the base.
    uint32_t sp = stack ? uint32_t(stack) : pseNewStackSlice(base);
    vmiProcessorP thread = nullptr;
    for (vmiProcessorP t = pseGetHeader(base)->firstThread; t; t = pseGetHeader(t)->nextSibling) {
        if (threadName == pseThreadName(t)) {
            if (!pseExtHasExited(t) && pseExtGetPC(t) != funcExit) {
                iMessage("F", "PP_TNU", "PSE %s: thread name '%s' already in use",
                         pseName(instance), threadName.c_str());
            }
            thread = t;
        }
    }
    if (thread) {
        // About to end: taken over by the new thread of that name.
        pseHeader *h = pseGetHeader(thread);
        // The single member of a list has neither next nor prev, so the two list heads are
        // compared as well.
        if (h->next || h->prev || *activeHead(thread) == thread ||
            *quantumHead(thread) == thread || h->restartEvent || h->waitEvent) {
            pseRestart(thread);
        }
        pseExtSetPC(thread, startAddress);
    } else {
        thread = pseStartThread(base, threadName.c_str(), startAddress);
    }
    if (pseGetDiagnosticLevel(instance) > 15) {
        iMessage("I", "PP_CRT", "PSE %s: creating thread '%s'", pseName(instance),
                 threadName.c_str());
    }
    const vmiPSEAttrs *attrs = pseAttrs(instance);
    // Prepares the first call of the thread on the chosen stack, with userData as its argument and
    // funcExit as the place to return to.
    vmipseCallP context = attrs->callBegin(thread, sp, funcExit);
    attrs->pushAddress(context, userData);
    attrs->callStart(context);
    pseHeader *h = pseGetHeader(thread);
    h->next = h->prev = nullptr;
    h->runCode = PSE_RUN_NEW;
    pseAppendActive(thread, thread);
    return h->handle;
}

uint32_t pseThisThread(vmiProcessorP instance) {
    pseHeader *h = pseGetHeader(instance);
    // The base instance has no baseInstance of its own and gets 0 instead of a thread handle.
    return h->baseInstance ? h->handle : 0;
}

// Ends a thread by moving its PC to the exit address and, if it was waiting, making it active so
// that it gets there. True means that another, live thread was stopped; a thread naming itself
// just gets the new PC and false.
bool pseKillThread(vmiProcessorP instance, uint32_t handle) {
    auto thread = static_cast<vmiProcessorP>(pseValidateHandle(instance, handle, PSE_TABLE_THREAD));
    uint32_t funcExit = pseGetBaseInfo(instance)->funcExit;
    if (!thread || pseExtHasExited(thread) || pseExtGetPC(thread) == funcExit) {
        return false;
    }
    pseExtSetPC(thread, funcExit);
    pseKillAsynchronousThreads(thread);
    if (thread == instance) {
        return false;
    }
    pseRestartTerminate(thread);
    return true;
}

// ---------------------------------------------------------------------------------------------
// Events.

uint32_t pseEventCreate(vmiProcessorP instance) { return newEvent(instance, false)->handle; }

uint32_t pseNamedEventCreate(vmiProcessorP instance, uint64_t, uint64_t) {
    // View events of peripherals come with their view objects; the event itself works alike.
    return newEvent(instance, false)->handle;
}

void pseCreateSystemEvents(vmiProcessorP base) {
    pseBaseInfo *info = pseGetBaseInfo(base);
    // A reference, so the assignment fills the slot in the base info. The events also get handles,
    // so pseFreeBaseEvents frees them with the rest of the table.
    for (pseEvent *&e : info->systemEvents) {
        e = newEvent(base, true);
    }
}

bool pseSystemEventTriggered(vmiProcessorP instance, uint32_t index) {
    // The index is not checked here and must be 0 to 2, the range that pseGetSystemEvent accepts.
    return pseGetBaseInfo(instance)->systemEvents[index]->triggered != 0;
}

// Joins at the tail without a search, so waiters become active in the order in which they began to
// wait.
void pseEventAppendWaiter(pseEvent *event, vmiProcessorP waiter) {
    pseHeader *h = pseGetHeader(waiter);
    h->runCode = PSE_RUN_NORMAL;
    h->flags &= uint8_t(~PSE_WAIT_MASK);
    h->restartEvent = nullptr;
    h->waitEvent = event;
    h->next = nullptr;
    h->prev = event->last;
    if (event->last) {
        pseGetHeader(event->last)->next = waiter;
    } else {
        event->first = waiter;
    }
    event->last = waiter;
}

uint32_t pseEventWait(vmiProcessorP instance, const char *functionName, uint32_t handle) {
    pseEvent *event = eventOf(instance, handle);
    // A bad handle is rejected before pseValidateThread, which inside a callback would already
    // block the processor and hand the work to another thread.
    vmiProcessorP waiter = event ? pseValidateThread(instance, functionName) : nullptr;
    if (!waiter) {
        return 2;
    }
    if (event->triggered) {
        return 0;
    }
    if (pseTraceThreads()) {
        iMessage("I", "PP_DBG_THREAD", "%-16g: %s/%s (%p): wait on event %u", now(waiter),
                 pseName(waiter), pseThreadName(waiter), static_cast<void *>(waiter), handle);
    }
    pseEventAppendWaiter(event, waiter);
    pseExtYieldNext(waiter);
    return 0;
}

bool pseEventTrigger(vmiProcessorP instance, const char *, uint32_t handle) {
    return triggerNow(instance, handle, false);
}

// The delay is in microseconds: 2500 sets the trigger 0.0025 seconds ahead. A new call replaces a
// trigger that is still pending, so an event has at most one.
bool pseEventTriggerAfter(vmiProcessorP instance, const char *, uint32_t handle, double delay) {
    pseEvent *event = eventOf(instance, handle);
    if (!event || event->system) {
        return false;
    }
    cancelDelayed(event);
    long double at = pseExtGetCurrentTime(event->root) + (long double)delay / 1000000.0L;
    event->delayed = pseExtAllocEvent(event->root, delayedTrigger, event, nullptr, at);
    return true;
}

// The result tells whether the handle names an ordinary event, so it is true even when no trigger
// was pending.
bool pseTriggerCancel(vmiProcessorP instance, uint32_t handle) {
    pseEvent *event = eventOf(instance, handle);
    if (!event || event->system) {
        return false;
    }
    cancelDelayed(event);
    return true;
}

bool pseEventDelete(vmiProcessorP instance, const char *, uint32_t handle) {
    pseEvent *event = eventOf(instance, handle);
    if (!event || event->viewEvent || event->system) {
        return false;
    }
    pseDeleteHandle(instance, handle, PSE_TABLE_EVENT);
    for (vmiProcessorP p = event->first; p; p = pseGetHeader(p)->next) {
        // Marked while the queue still links the waiters, since moveQueueToActive empties it. The
        // code distinguishes this wake-up from a trigger, which leaves PSE_RUN_NORMAL.
        pseGetHeader(p)->runCode = PSE_RUN_DELETED;
    }
    if (pseTraceThreads()) {
        iMessage("I", "PP_DBG_THREAD", "%-16g: delete event %u", now(instance), handle);
    }
    cancelDelayed(event);
    // Has to come before the delete: it also clears each waiter's waitEvent, so none keeps a
    // pointer to the freed event.
    moveQueueToActive(event);
    delete event;
    return true;
}

uint32_t pseGetSystemEvent(vmiProcessorP instance, uint32_t index) {
    return index < 3 ? pseGetBaseInfo(instance)->systemEvents[index]->handle : 0;
}

void pseSystemEventTrigger(pcSchedRoot *root, uint32_t index) {
    if (!pseExtTriggerSystemEvent(root, index)) {
        return;
    }
    // Collected first so that they can be visited backwards: waiters of the peripheral listed last
    // become active first.
    std::vector<vmiProcessorP> bases;
    for (vmiProcessorP p = pseExtNextPeripheral(root, nullptr); p;
         p = pseExtNextPeripheral(root, p)) {
        if (pseIsBase(p) && pseGetBaseInfo(p)) {
            bases.push_back(p);
        }
    }
    if (index < 3) {
        for (auto b = bases.rbegin(); b != bases.rend(); ++b) {
            triggerNow(*b, pseGetBaseInfo(*b)->systemEvents[index]->handle, true);
        }
    }
    // Runs once the loop is done, so no woken thread starts while the event of another peripheral
    // is still untriggered.
    pseRunScheduledThreads(root);
}

void pseFreeBaseEvents(vmiProcessorP base) {
    pseBaseInfo *info = pseGetBaseInfo(base);
    for (auto &[handle, object] : info->tables[PSE_TABLE_EVENT]) {
        auto *event = static_cast<pseEvent *>(object);
        // The pending scheduler event holds this event as user data, so it must be gone before the
        // delete.
        cancelDelayed(event);
        delete event;
    }
    info->tables[PSE_TABLE_EVENT].clear();
}

void pseFreeEvents(pcSchedRoot *root) {
    for (vmiProcessorP p = pseExtNextPeripheral(root, nullptr); p;
         p = pseExtNextPeripheral(root, p)) {
        if (pseIsBase(p) && pseGetBaseInfo(p)) {
            pseFreeBaseEvents(p);
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Time.

bool pseDelay(vmiProcessorP instance, const char *functionName, double delay) {
    vmiProcessorP waiter = pseValidateThread(instance, functionName);
    if (!waiter) {
        return false;
    }
    // Exactly -1 is a special value that asks for a wait on the quantum list instead of a length
    // of time.
    if (delay == -1.0) {
        pseQuantumWait(waiter, PSE_WAIT_QUANTUM);
        pseExtYieldNext(waiter);
        return true;
    }
    if (delay < 0) {
        iMessage("W", "PP_NEGD", "PSE %s: %s negative delay %g ignored", pseName(instance),
                 functionName, delay);
        return false;
    }
    pcSchedRoot *root = pseExtSchedRoot(waiter);
    // Converts microseconds to seconds: 1500 gives a time 0.0015 seconds from now. A delay of 0
    // also goes through the scheduler, so the thread still yields.
    long double at = pseExtGetCurrentTime(root) + (long double)delay / 1000000.0L;
    if (pseTraceThreads()) {
        iMessage("I", "PP_DBG_THREAD", "%-16g: %s/%s (%p): wait until time %g", now(waiter),
                 pseName(waiter), pseThreadName(waiter), static_cast<void *>(waiter),
                 double(at));
    }
    pseHeader *h = pseGetHeader(waiter);
    h->flags &= uint8_t(~PSE_WAIT_MASK);
    h->runCode = PSE_RUN_NORMAL;
    h->waitEvent = nullptr;
    h->restartEvent = pseExtAllocEvent(root, restartProcess, waiter, nullptr, at);
    // Without a scheduler event nothing would wake the thread, so it yields just when one was
    // made.
    if (h->restartEvent) {
        pseExtYieldNext(waiter);
    }
    return true;
}

double pseGetCurrentTime(vmiProcessorP instance) {
    return double(pseExtGetCurrentTime(pseExtSchedRoot(instance)) * 1000000.0L);
}

// During an access by a processor the result is that processor's own time, which can differ from
// the scheduler's; otherwise it is the scheduler's. Both are given in microseconds.
double pseGetLocalTime(vmiProcessorP instance) {
    if (vmiProcessorP processor = pseExtGetRunProcessor(instance)) {
        return double(pseExtGetLocalTime(processor) * 1000000.0L);
    }
    return pseGetCurrentTime(instance);
}

// ---------------------------------------------------------------------------------------------
// The scheduler events a checkpoint keeps.

pseSchedEventFn pseRestartCallback(void) { return restartProcess; }
// An event made with this function carries a pseEvent as user data, one made with restartProcess a
// thread. Each casts the pointer without a check, so the two must not be swapped.
pseSchedEventFn pseDelayedTriggerCallback(void) { return delayedTrigger; }
