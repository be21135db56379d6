// Peripheral programs in a platform checkpoint. The first pass saves, for each peripheral, its
// core state, then every thread that continues a bus access for a blocked processor, then the
// registers of its other threads, then the model's own values between "PSE_BEGINCB" and "PSE_ENDCB", its record file position and its
// Ethernet poll time; the second pass only the model's values. The events are saved with the
// threads waiting on them, and the scheduler saves pending delays and delayed triggers.
#include "pse/pse_save.h"

#include <algorithm>
#include <string>
#include <vector>

#include "common/message.h"
#include "common/save_restore.h"
#include "pse/pse_ethernet.h"
#include "pse/pse_ext.h"
#include "pse/pse_info.h"
#include "pse/pse_internal.h"
#include "pse/pse_record.h"

// Writes the state of the peripherals to a checkpoint stream and reads it back section by section
// in the same order. pseSave and pseRestore walk the bases; the first phase handles everything a
// base owns, another phase only the model's callback. Events go through their own pair of
// functions, which find waiting threads by peripheral and thread name, so the threads must already
// be restored by then. The steps share the stream's ok flag, and the loops stop once it is false.
// While a model callback runs, the base's saveCxt or restoreCxt holds the stream, and the
// program's save and restore calls work only during that time.
bool pseKillThread(vmiProcessorP instance, uint32_t handle);
void *pseValidateHandle(vmiProcessorP instance, uint32_t handle, uint32_t table);

namespace {

// The base of every peripheral of the scheduler, in scheduling order.
std::vector<vmiProcessorP> basesOf(pcSchedRoot *root) {
    std::vector<vmiProcessorP> bases;
    for (vmiProcessorP p = pseExtNextPeripheral(root, nullptr); p;
         p = pseExtNextPeripheral(root, p)) {
        // The walk can also meet instances that are not bases or that have no base info. Dropping
        // them here lets the callers use the result of pseGetBaseInfo without testing it for null.
        if (pseIsBase(p) && pseGetBaseInfo(p)) {
            bases.push_back(p);
        }
    }
    return bases;
}

// Address 0 and a string the domain cannot deliver both give an empty string, so callers can use
// c_str() without a null test.
std::string programString(vmiProcessorP instance, uint64_t address) {
    const char *s = address ? pseExtGetString(pseExtDataDomain(instance), address) : nullptr;
    return s ? s : "";
}

// The save stream while the model's save callback runs, else an error and none.
srSaveCxt *saveStream(vmiProcessorP instance, const char *functionName) {
    // The pointer is set by runModelSave just before the callback and cleared just after it. A
    // program that calls a save function at another time gets the error, and the calling function
    // returns 0 to it.
    srSaveCxt *cxt = pseGetBaseInfo(instance)->saveCxt;
    if (!cxt) {
        iMessage("E", "PP_SNA", "%s must be called when context save is active", functionName);
    }
    return cxt;
}

srRestoreCxt *restoreStream(vmiProcessorP instance, const char *functionName) {
    srRestoreCxt *cxt = pseGetBaseInfo(instance)->restoreCxt;
    if (!cxt) {
        iMessage("E", "PP_RNA", "%s must be called when context restore is active",
                 functionName);
    }
    return cxt;
}

// Bytes that cannot be read are saved as zeros, so that the stream keeps its shape.
std::vector<uint8_t> programBytes(vmiProcessorP instance, uint64_t address, uint32_t bytes) {
    std::vector<uint8_t> data(bytes);
    if (bytes) {
        pseReadNBytePSEDomain(instance, address, data.data(), bytes);
    }
    return data;
}

// The model's save or restore callback, with the stream set for the calls it makes.
void runModelSave(srSaveCxt *cxt, vmiProcessorP base, uint32_t phase) {
    // A peripheral without a save callback writes nothing here, not even the markers. The stream
    // therefore only lines up if the restoring run has a restore callback for the same peripherals
    // that had a save callback.
    uint32_t callback = pseGetSaveCB(base);
    if (!callback || !cxt->ok) {
        return;
    }
    pseBaseInfo *info = pseGetBaseInfo(base);
    srWriteString(cxt, "PSE_BEGINCB");
    srWriteString(cxt, pseName(base));
    info->saveCxt = cxt;
    pseArg args[] = {{pseArg::U32, phase, nullptr}};
    pseCallback(base, PSE_SAVE, callback, args, 1, false, 0, 0, 0, nullptr, false, false);
    // Cleared as soon as the callback returns, so that a later call from the program is refused by
    // saveStream instead of writing into the middle of another section.
    info->saveCxt = nullptr;
    srWriteString(cxt, "PSE_ENDCB");
}

void runModelRestore(srRestoreCxt *cxt, vmiProcessorP base, uint32_t phase) {
    uint32_t callback = pseGetRestoreCB(base);
    if (!callback || !cxt->ok) {
        return;
    }
    pseBaseInfo *info = pseGetBaseInfo(base);
    srReadString(cxt, "PSE_BEGINCB");
    srReadString(cxt, pseName(base));
    // The callback runs only after both the marker and the peripheral's name were accepted.
    // Otherwise the model would overwrite its variables from a wrong place in the stream.
    if (!cxt->ok) {
        return;
    }
    info->restoreCxt = cxt;
    pseArg args[] = {{pseArg::U32, phase, nullptr}};
    pseCallback(base, PSE_RESTORE, callback, args, 1, false, 0, 0, 0, nullptr, false, false);
    info->restoreCxt = nullptr;
    // The end marker has to come right after the last value the callback read, so a callback that
    // reads fewer values than were saved is noticed here and not in the next section.
    srReadString(cxt, "PSE_ENDCB");
}

// The other threads, oldest first: what a thread keeps in its registers across a wait (its locals,
// where in its code it waits) is lost unless their registers are saved too.
void saveThreads(srSaveCxt *cxt, vmiProcessorP base) {
    std::vector<vmiProcessorP> threads;
    for (vmiProcessorP t = pseGetHeader(base)->firstThread; t; t = pseGetHeader(t)->nextSibling) {
        // Threads with an initiator are left out because saveBase has already written them in
        // their own section. Inserting at the front reverses the sibling list: a list of C, B, A
        // is saved as A, B, C.
        if (!pseGetHeader(t)->initiator) {
            threads.insert(threads.begin(), t);
        }
    }
    for (vmiProcessorP t : threads) {
        if (!cxt->ok) {
            break;
        }
        srWriteString(cxt, "PSE_THREAD");
        srWriteString(cxt, pseThreadName(t));
        // The handle is stored beside the name because a restored thread has to answer to the same
        // number as before; restoreThreads gives it to setThreadHandle.
        srSaveValue(cxt, "PSE_HANDLE", &pseGetHeader(t)->handle, 4);
        pseExtProcessorSave(cxt, t);
    }
    // No thread count is stored. This marker ends the loop in restoreThreads, so it is needed even
    // when the peripheral has no other threads.
    srWriteString(cxt, "PSE_NO_THREAD");
}

void saveBase(srSaveCxt *cxt, vmiProcessorP base) {
    // The order of the steps in this function is the layout of the stream. restoreBase reads the
    // same sections in the same order, so a step that is moved or added here needs the same change
    // there.
    pseExtProcessorSave(cxt, base);
    for (vmiProcessorP t = pseGetHeader(base)->firstThread; t && cxt->ok;
         t = pseGetHeader(t)->nextSibling) {
        pseHeader *h = pseGetHeader(t);
        if (!h->initiator) {
            continue;
        }
        srWriteString(cxt, "PSE_INITIATOR");
        // The thread's name doubles as the name of the processor it holds: restoreInitiators looks
        // up the processor by this string and then starts the thread under it.
        srWriteString(cxt, pseThreadName(t));
        srSaveValue(cxt, "PSE_ICOUNT", &h->initiatorCount, 8);
        srSaveValue(cxt, "PSE_VA", &h->accessAddress, 8);
        pseExtProcessorSave(cxt, t);
    }
    srWriteString(cxt, "PSE_NO_INITIATOR");
    saveThreads(cxt, base);
    runModelSave(cxt, base, PSE_SAVE_FIRST);
    pseReplaySave(cxt, base);
    pseEthernetSave(cxt, base);
}

// The threads that held processors in the run before are ended; those of the checkpoint are
// made again under the names of the processors they hold.
void restoreInitiators(srRestoreCxt *cxt, vmiProcessorP base) {
    // The threads are collected before the first one is killed, because killing can change the
    // sibling list that the loop above walks.
    std::vector<vmiProcessorP> held;
    for (vmiProcessorP t = pseGetHeader(base)->firstThread; t; t = pseGetHeader(t)->nextSibling) {
        if (pseGetHeader(t)->initiator) {
            held.push_back(t);
        }
    }
    for (vmiProcessorP t : held) {
        pseHeader *h = pseGetHeader(t);
        // The link to the processor is dropped first, so that the kill acts on a thread that no
        // longer holds one.
        h->initiator = nullptr;
        pseKillThread(base, h->handle);
    }
    pcSchedRoot *root = pseExtSchedRoot(base);
    while (cxt->ok && srReadAlternateString(cxt, "PSE_INITIATOR", "PSE_NO_INITIATOR")) {
        std::string name = srReadString(cxt, nullptr);
        if (!cxt->ok) {
            break;
        }
        vmiProcessorP processor = pseExtGetProcessorByName(root, name.c_str());
        // Without the processor there is no thread that could take the registers that follow, and
        // this loop has no way to skip them. The stream is marked bad so that the later sections
        // are not read from a wrong position.
        if (!processor) {
            iMessage("E", "PP_UIP",
                     "PSE %s: processor '%s' held by the peripheral not found during restore",
                     pseName(base), name.c_str());
            cxt->ok = false;
            break;
        }
        // The thread needs no real starting point here: its registers arrive from the stream a few
        // lines below and decide where it continues. The count and the address come before them,
        // as saveBase wrote them.
        vmiProcessorP thread = pseStartThread(base, name.c_str(), 0);
        pseHeader *h = pseGetHeader(thread);
        h->initiator = processor;
        srRestoreValue(cxt, "PSE_ICOUNT", &h->initiatorCount, 8);
        srRestoreValue(cxt, "PSE_VA", &h->accessAddress, 8);
        pseExtProcessorRestore(cxt, thread);
    }
}

// A thread takes the handle it had in the checkpoint (a thread that holds it here takes its own).
void setThreadHandle(vmiProcessorP base, vmiProcessorP thread, uint32_t handle) {
    // The table keeps one entry per thread, keyed by the handle in its header, and both are
    // changed together. If the thread has handle 5 and should get 3, which another thread holds,
    // the other gets 5 in its header and in table[5], then table[3] becomes this thread. If 3 is
    // free, entry 5 is erased so that the old number no longer finds the thread.
    auto &table = pseGetBaseInfo(base)->tables[PSE_TABLE_THREAD];
    pseHeader *h = pseGetHeader(thread);
    if (h->handle == handle) {
        return;
    }
    auto held = table.find(handle);
    if (held != table.end()) {
        auto other = static_cast<vmiProcessorP>(held->second);
        pseGetHeader(other)->handle = h->handle;
        table[h->handle] = other;
    } else {
        table.erase(h->handle);
    }
    table[handle] = thread;
    h->handle = handle;
}

// The threads of the checkpoint are found by name (or made again) and take their registers; the
// threads of this run that it does not have end.
void restoreThreads(srRestoreCxt *cxt, vmiProcessorP base) {
    // A thread whose program counter stands at funcExit has finished its function even if
    // pseExtHasExited does not say so yet. Such a thread must not be chosen to take a checkpoint
    // thread's registers, nor be killed a second time as an extra one.
    uint32_t funcExit = pseGetBaseInfo(base)->funcExit;
    auto ordinary = [&](vmiProcessorP t) {
        return !pseGetHeader(t)->initiator && !pseExtHasExited(t) && pseExtGetPC(t) != funcExit;
    };
    std::vector<vmiProcessorP> restored;
    while (cxt->ok && srReadAlternateString(cxt, "PSE_THREAD", "PSE_NO_THREAD")) {
        std::string name = srReadString(cxt, nullptr);
        uint32_t handle = 0;
        if (!srRestoreValue(cxt, "PSE_HANDLE", &handle, 4)) {
            break;
        }
        vmiProcessorP thread = nullptr;
        for (vmiProcessorP t = pseGetHeader(base)->firstThread; t && !thread;
             t = pseGetHeader(t)->nextSibling) {
            if (ordinary(t) && name == pseThreadName(t)) {
                thread = t;
            }
        }
        if (!thread) {
            thread = pseStartThread(base, name.c_str(), 0);
        }
        setThreadHandle(base, thread, handle);
        pseExtProcessorRestore(cxt, thread);
        restored.push_back(thread);
    }
    // After a read error the list of restored threads is incomplete, and the step below would end
    // threads that the checkpoint may well contain.
    if (!cxt->ok) {
        return;
    }
    std::vector<vmiProcessorP> extra;
    for (vmiProcessorP t = pseGetHeader(base)->firstThread; t; t = pseGetHeader(t)->nextSibling) {
        if (ordinary(t) && std::find(restored.begin(), restored.end(), t) == restored.end()) {
            extra.push_back(t);
        }
    }
    for (vmiProcessorP t : extra) {
        // The handle is read from the header at this point and not remembered from before, because
        // setThreadHandle may have given this thread another number while the checkpoint's threads
        // were restored.
        pseKillThread(base, pseGetHeader(t)->handle);
    }
}

void restoreBase(srRestoreCxt *cxt, vmiProcessorP base, double fileVersion) {
    pseExtProcessorRestore(cxt, base);
    // Checkpoints below version 3 have no initiator section. Looking for its markers there would
    // fail on the first thread marker, so for version 2, say, reading goes straight on to the
    // other threads.
    if (fileVersion >= 3) {
        restoreInitiators(cxt, base);
    }
    restoreThreads(cxt, base);
    runModelRestore(cxt, base, PSE_SAVE_FIRST);
    // The record position and the Ethernet state are taken only from a stream that is still good;
    // after an error they keep the values of the current run.
    if (cxt->ok) {
        pseReplayRestore(cxt, base);
        pseEthernetRestore(cxt, base);
    }
}

// ---------------------------------------------------------------------------------------------
// Finding instances and events by what the checkpoint names them.

vmiProcessorP findBase(pcSchedRoot *root, const std::string &peripheral) {
    for (vmiProcessorP b : basesOf(root)) {
        if (peripheral == pseName(b)) {
            return b;
        }
    }
    iMessage("F", "PP_UPN", "PSE '%s' not found during restore", peripheral.c_str());
    return nullptr;
}

vmiProcessorP findInstance(pcSchedRoot *root, const std::string &peripheral,
                           const std::string &thread) {
    vmiProcessorP base = findBase(root, peripheral);
    if (!base) {
        return nullptr;
    }
    // The base can wait on an event like its threads and is saved under its own thread name, so it
    // is compared before the list of threads, which does not contain it.
    if (thread == pseThreadName(base)) {
        return base;
    }
    for (vmiProcessorP t = pseGetHeader(base)->firstThread; t; t = pseGetHeader(t)->nextSibling) {
        if (thread == pseThreadName(t)) {
            return t;
        }
    }
    iMessage("F", "PP_UTN", "Thread '%s' of PSE '%s' not found during restore", thread.c_str(),
             peripheral.c_str());
    return nullptr;
}

// Takes an instance out of what it waits for in the run before the restore.
void withdraw(vmiProcessorP instance) {
    // A pending restart means the instance waits for a delay, a waitEvent that it stands in an
    // event's queue. With neither there is nothing to cancel and pseRestart is not called; this is
    // also what emptyQueue leaves behind for a former waiter.
    pseHeader *h = pseGetHeader(instance);
    if ((h->flags & PSE_WAIT_MASK) == PSE_WAIT_EVENT && (h->restartEvent || h->waitEvent)) {
        pseRestart(instance);
    }
}

bool readNames(srRestoreCxt *cxt, std::string &peripheral, std::string &thread) {
    peripheral = srReadString(cxt, nullptr);
    thread = srReadString(cxt, nullptr);
    return cxt->ok;
}

void waitOn(vmiProcessorP instance, pseEvent *event) {
    // The header has a single pair of queue links, so an instance can stand in one queue at a
    // time. Appending it while it is still linked elsewhere would damage the other queue.
    withdraw(instance);
    pseEventAppendWaiter(event, instance);
}

void emptyQueue(pseEvent *event) {
    for (vmiProcessorP p = event->first; p;) {
        pseHeader *h = pseGetHeader(p);
        // The successor is read before the links are cleared, else the walk would end at the first
        // waiter. The waiters are only unlinked, not woken: those that waited in the checkpoint
        // are queued again from the stream.
        vmiProcessorP next = h->next;
        h->next = h->prev = nullptr;
        h->waitEvent = nullptr;
        p = next;
    }
    event->first = event->last = nullptr;
}

// The events in the order they are saved: by peripheral, then by handle.
struct savedEvent {
    vmiProcessorP base;
    pseEvent *event;
};

std::vector<savedEvent> eventsOf(pcSchedRoot *root) {
    std::vector<savedEvent> events;
    for (vmiProcessorP base : basesOf(root)) {
        // pseEventRestore moves through this list in one direction only, so the table has to give
        // the handles in the same order when saving and when restoring.
        for (auto &[handle, object] : pseGetBaseInfo(base)->tables[PSE_TABLE_EVENT]) {
            events.push_back({base, static_cast<pseEvent *>(object)});
        }
    }
    return events;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Peripherals.

bool pseSave(srSaveCxt *cxt, pcSchedRoot *root, uint32_t phase) {
    for (vmiProcessorP base : basesOf(root)) {
        if (!cxt->ok) {
            break;
        }
        if (phase == PSE_SAVE_FIRST) {
            saveBase(cxt, base);
        } else {
            runModelSave(cxt, base, phase);
        }
    }
    return cxt->ok;
}

bool pseRestore(srRestoreCxt *cxt, pcSchedRoot *root, uint32_t phase, double fileVersion) {
    // The peripherals are matched by their position in this walk. The restoring platform therefore
    // needs the same peripherals in the same scheduling order as the one that saved.
    for (vmiProcessorP base : basesOf(root)) {
        if (!cxt->ok) {
            break;
        }
        if (phase == PSE_SAVE_FIRST) {
            restoreBase(cxt, base, fileVersion);
        } else {
            runModelRestore(cxt, base, phase);
        }
    }
    return cxt->ok;
}

// ---------------------------------------------------------------------------------------------
// Events.

bool pseEventSave(srSaveCxt *cxt, pcSchedRoot *root) {
    srWriteString(cxt, "PSE_EVENT_START");
    for (const savedEvent &e : eventsOf(root)) {
        if (!cxt->ok) {
            break;
        }
        srWriteString(cxt, "PSE_EVENT");
        srSaveValue(cxt, "PSE_EVENT_NUM", &e.event->handle, 4);
        srWriteString(cxt, "PSE_START");
        // Written from the head of the queue, and restored by appending, so the threads keep their
        // places. Each waiter has its own marker, which makes a stored count unnecessary.
        for (vmiProcessorP p = e.event->first; p; p = pseGetHeader(p)->next) {
            srWriteString(cxt, "PSE");
            srWriteString(cxt, pseName(p));
            srWriteString(cxt, pseThreadName(p));
        }
        srWriteString(cxt, "PSE_END");
    }
    srWriteString(cxt, "PSE_EVENT_END");
    return cxt->ok;
}

bool pseEventRestore(srRestoreCxt *cxt, pcSchedRoot *root) {
    // Handles are counted per peripheral, so the same handle names an event of each; the saved
    // events come in the order of the peripherals, which the search follows.
    std::vector<savedEvent> events = eventsOf(root);
    // Index of the first event not matched yet. With peripherals A and B that each own events 1
    // and 2, the list is A1, A2, B1, B2. The saved handles 1, 2, 1, 2 match indexes 0, 1, 2, 3:
    // the second 1 is searched from index 2 and so finds B1, not A1.
    size_t cursor = 0;
    srReadString(cxt, "PSE_EVENT_START");
    while (cxt->ok && srReadAlternateString(cxt, "PSE_EVENT", "PSE_EVENT_END")) {
        uint32_t handle = 0;
        if (!srRestoreValue(cxt, "PSE_EVENT_NUM", &handle, 4)) {
            break;
        }
        size_t found = cursor;
        while (found < events.size() && events[found].event->handle != handle) {
            found++;
        }
        if (found == events.size()) {
            iMessage("F", "PP_ENF", "Event %u not found during restore", handle);
            cxt->ok = false;
            break;
        }
        cursor = found + 1;
        pseEvent *event = events[found].event;
        // Waiters of the current run are removed before the saved ones are added; otherwise a
        // trigger would also release threads that were not waiting when the checkpoint was made.
        emptyQueue(event);
        srReadString(cxt, "PSE_START");
        std::string peripheral, thread;
        while (cxt->ok && srReadAlternateString(cxt, "PSE", "PSE_END")) {
            if (!readNames(cxt, peripheral, thread)) {
                break;
            }
            if (vmiProcessorP instance = findInstance(root, peripheral, thread)) {
                waitOn(instance, event);
            }
        }
    }
    return cxt->ok;
}

uint32_t pseGetDynamicEventCode(pseSchedEventFn callback) {
    // The numbers come back as the code argument of pseRestoreDynamicEventDetail, so their meaning
    // has to stay the same there. The other switches in this file rely on them too.
    if (callback == pseRestartCallback()) {
        return 1;
    }
    return callback == pseDelayedTriggerCallback() ? 2 : 0;
}

void pseSaveDynamicEventDetail(srSaveCxt *cxt, pseSchedEventFn callback, void *userData) {
    // The callback decides the type behind userData: an instance for a restart, a pseEvent for a
    // delayed trigger. The allocations in pseRestoreDynamicEventDetail pass the same types, and
    // both have to agree for the casts to be valid.
    switch (pseGetDynamicEventCode(callback)) {
    case 1: {
        auto instance = static_cast<vmiProcessorP>(userData);
        srWriteString(cxt, pseName(instance));
        srWriteString(cxt, pseThreadName(instance));
        break;
    }
    case 2: {
        // Handles are counted per peripheral: the trigger is saved with its peripheral's name.
        auto *event = static_cast<pseEvent *>(userData);
        vmiProcessorP base = nullptr;
        for (const savedEvent &e : eventsOf(event->root)) {
            if (e.event == event) {
                base = e.base;
            }
        }
        srWriteString(cxt, base ? pseName(base) : "");
        srSaveValue(cxt, "PSE_EVENT_NUM", &event->handle, 4);
        break;
    }
    default:
        break;
    }
}

void pseRestoreDynamicEventDetail(srRestoreCxt *cxt, pcSchedRoot *root, uint32_t code,
                                  long double time) {
    if (code == 1) {
        std::string peripheral, thread;
        if (!readNames(cxt, peripheral, thread)) {
            return;
        }
        vmiProcessorP instance = findInstance(root, peripheral, thread);
        if (!instance) {
            return;
        }
        // The instance first leaves whatever it waits for in the current run. Then its wait bits
        // and run code are reset and the new restart event is stored in the header, where withdraw
        // and pseRestoreEventDelete look for it.
        withdraw(instance);
        pseHeader *h = pseGetHeader(instance);
        h->flags &= uint8_t(~PSE_WAIT_MASK);
        h->runCode = PSE_RUN_NORMAL;
        h->waitEvent = nullptr;
        h->restartEvent = pseExtAllocEvent(root, pseRestartCallback(), instance, nullptr, time);
    } else if (code == 2) {
        std::string peripheral = srReadString(cxt, nullptr);
        uint32_t handle = 0;
        if (!srRestoreValue(cxt, "PSE_EVENT_NUM", &handle, 4)) {
            return;
        }
        vmiProcessorP base = findBase(root, peripheral);
        if (!base) {
            return;
        }
        auto *event = static_cast<pseEvent *>(pseValidateHandle(base, handle, PSE_TABLE_EVENT));
        // The handle is looked up in the table of the named peripheral only, since another one may
        // use the same number. A system event is refused just like a handle that does not exist.
        if (!event || event->system) {
            iMessage("F", "PP_ENF", "Event %u not found during restore", handle);
            cxt->ok = false;
            return;
        }
        // An event remembers one pending trigger. An older one is deleted before the pointer is
        // replaced, because it would otherwise still fire with nothing left to cancel it by.
        if (event->delayed) {
            pseExtDeleteEvent(root, event->delayed);
        }
        event->delayed = pseExtAllocEvent(root, pseDelayedTriggerCallback(), event, nullptr, time);
    } else {
        iMessage("F", "PP_UEC", "Peripheral event of unknown kind %u during restore", code);
        cxt->ok = false;
    }
}

void pseRestoreEventDelete(pcSchedRoot *root, pcSchedEvent *event, pseSchedEventFn callback,
                           void *userData) {
    // The owner's pointer is cleared before the event is deleted, so that a later withdraw or a
    // restored trigger does not act on an event that is gone. Other kinds return before the
    // deletion.
    switch (pseGetDynamicEventCode(callback)) {
    case 1:
        pseGetHeader(static_cast<vmiProcessorP>(userData))->restartEvent = nullptr;
        break;
    case 2:
        static_cast<pseEvent *>(userData)->delayed = nullptr;
        break;
    default:
        return;
    }
    pseExtDeleteEvent(root, event);
}

// ---------------------------------------------------------------------------------------------
// The program's calls.

uint32_t pseSaveValue(vmiProcessorP instance, const char *functionName, uint64_t nameAddress,
                      uint64_t dataAddress, uint32_t bytes) {
    srSaveCxt *cxt = saveStream(instance, functionName);
    if (!cxt) {
        return 0;
    }
    std::vector<uint8_t> data = programBytes(instance, dataAddress, bytes);
    return srSaveValue(cxt, programString(instance, nameAddress).c_str(), data.data(), bytes);
}

uint32_t pseRestoreValue(vmiProcessorP instance, const char *functionName, uint64_t nameAddress,
                         uint64_t dataAddress, uint32_t bytes) {
    srRestoreCxt *cxt = restoreStream(instance, functionName);
    if (!cxt) {
        return 0;
    }
    // The value goes into a host buffer first, and the program's memory is written only once the
    // whole read has succeeded. After a failure the program gets 0 and its variable is unchanged.
    std::vector<uint8_t> data(bytes);
    if (!srRestoreValue(cxt, programString(instance, nameAddress).c_str(), data.data(), bytes)) {
        return 0;
    }
    if (bytes) {
        pseWriteNBytePSEDomain(instance, dataAddress, data.data(), bytes);
    }
    return 1;
}

uint32_t pseSaveElement(vmiProcessorP instance, const char *functionName, uint64_t nameAddress,
                        uint64_t absentNameAddress, uint64_t dataAddress, uint32_t bytes) {
    srSaveCxt *cxt = saveStream(instance, functionName);
    if (!cxt) {
        return 0;
    }
    std::string name = programString(instance, nameAddress);
    // A data address of 0 is how the program says that there is no element, for instance after the
    // last entry of a list. The absent name is then written without data, and pseRestoreElement
    // reports it through its result.
    if (!dataAddress) {
        return srSaveElement(cxt, name.c_str(), programString(instance, absentNameAddress).c_str(),
                             nullptr, 0);
    }
    std::vector<uint8_t> data = programBytes(instance, dataAddress, bytes);
    return srSaveElement(cxt, name.c_str(), "", data.data(), bytes);
}

uint32_t pseRestoreElement(vmiProcessorP instance, const char *functionName, uint64_t nameAddress,
                           uint64_t absentNameAddress, uint64_t dataAddress, uint32_t bytes) {
    srRestoreCxt *cxt = restoreStream(instance, functionName);
    if (!cxt) {
        return 0;
    }
    std::vector<uint8_t> data(bytes);
    uint32_t result = srRestoreElement(cxt, programString(instance, nameAddress).c_str(),
                                       programString(instance, absentNameAddress).c_str(),
                                       data.data(), bytes);
    // An absent element has no bytes: the program's buffer keeps what it holds.
    if (result == 1 && bytes) {
        pseWriteNBytePSEDomain(instance, dataAddress, data.data(), bytes);
    }
    return result;
}
