// Run-time FIFOs: a ring of fixed-width entries shared by the FIFO objects joined through FIFO
// ports, with the waiters that a full or empty FIFO blocks and a later get or put wakes.
#include <cstdlib>
#include <cstring>

#include "common/message.h"
#include "common/pool.h"
#include "platform/nl_construct.h"
#include "platform/nl_lookup.h"
#include "platform/nl_names.h"
#include "platform/nl_pool.h"
#include "platform/nl_query.h"
#include "platform/nl_root.h"
#include "session/nets.h"
#include "session/session_ext.h"
#include "vmi/vmi_ports.h"

namespace {

struct waiterList;

// A waiter serves a single wake: registerWaiter allocates it, and wake or freeList frees it.
// Nothing may keep a pointer to one across a put or get.
struct waiter {
    waiterList *list;
    waiter *previous, *next;
    nlFIFONotifyFn callback;
    vmiProcessorP processor;
    void *userData;
    // Instruction count of the processor at its latest registration. wake hands it to
    // sessExtDoUnblock, whose answer decides whether the callback runs.
    uint64_t icount;
};

// Waiters are appended at the tail and walked from the head, so they are woken in the order they
// first registered. Both pointers are null when the list is empty.
struct waiterList {
    waiter *head, *tail;
};

// An event of a peripheral program that every put (or get) triggers.
struct fifoEvent {
    fifoEvent *next;
    vmiProcessorP peripheral;
    uint32_t number;
};

} // namespace

// The entries lie in slots head to head + filled - 1, modulo depth. filled runs from 0 to depth
// and so tells a full ring from an empty one. nlFlatFIFONew creates the object without storage,
// and nlFlatFIFOInit completes it.
struct nlFlatFIFOS {
    nlFlatFIFOS *next;
    // Capacity in entries. It may grow only while storage is null, because the allocation, the
    // wrap in slot and the size passed to memoryFree all derive from it.
    uint32_t depth;
    // 0 means that no port has been initialised yet, which is how nlFlatFIFOInit recognises the
    // first one.
    uint32_t bits;
    uint32_t entryBytes;
    uint32_t inputs, outputs;
    uint32_t head;
    uint32_t filled;
    uint8_t *storage;
    // Holds getters and peekers that found the FIFO empty, and callbacks from nlConnNotifyPutVMI.
    waiterList wokenByPut;
    // Holds putters that found the FIFO full, and callbacks from nlConnNotifyGetVMI.
    waiterList wokenByGet;
    fifoEvent *putEvents;
    fifoEvent *getEvents;
};

namespace {

bool debugFIFO() {
    // The environment is read once, on the first call, so setting the variable later in the run
    // has no effect.
    static const bool on = getenv("CORVANE_DBG_FIFO") != nullptr;
    return on;
}

void trace(const char *id, const char *format, uint32_t value = 0) {
    if (debugFIFO()) {
        iMessage("I", id, format, value);
    }
}

// Gives null for a null connection or one without a FIFO; put, get and peek accept that null and
// return false.
nlFlatFIFO *flatOf(nlFIFOPortConnP conn) {
    return conn && conn->fifo ? static_cast<nlFlatFIFO *>(conn->fifo->flat) : nullptr;
}

// The index may run past the end: with depth 4 and head 3, the third entry has index 5 and lies in
// slot 1. A depth of 0 does not reach the modulo, since the callers' full and empty tests return
// first.
uint8_t *slot(nlFlatFIFO *f, uint32_t index) {
    return f->storage + size_t(index % f->depth) * f->entryBytes;
}

void restartNow(vmiProcessorP processor, void *) { sessExtRestartNow(processor); }

// A processor can retry and fail several times before the FIFO changes. A waiter with the same
// callback and processor is therefore refreshed, not added again, and is called once per wake.
void registerWaiter(waiterList *list, nlFIFONotifyFn callback, vmiProcessorP processor,
                    void *userData) {
    if (!callback) {
        // Replaced before the search, so that two registrations of one processor with the default
        // callback also count as duplicates.
        callback = restartNow;
    }
    uint64_t icount = sessExtExecutedICount(processor);
    for (waiter *w = list->head; w; w = w->next) {
        if (w->callback == callback && w->processor == processor) {
            w->icount = icount;
            return;
        }
    }
    auto *w = static_cast<waiter *>(memoryCalloc(nlAcctStructs(), sizeof(waiter), 8));
    *w = {list, list->tail, nullptr, callback, processor, userData, icount};
    (list->tail ? list->tail->next : list->head) = w;
    list->tail = w;
}

// Drops the waiters without calling them back. next is read before the node that holds it is
// freed.
void freeList(waiterList *list) {
    for (waiter *w = list->head, *next; w; w = next) {
        next = w->next;
        memoryFree(nlAcctStructs(), w, sizeof(waiter));
    }
    *list = {};
}

// The list is detached first, so a callback that blocks again registers on a fresh list.
void wake(waiterList *list) {
    waiter *w = list->head;
    *list = {};
    // Every waiter is taken, not just one, and no entry is reserved for it. After a single put
    // into an empty FIFO, three blocked getters may all be called, so each has to try its get
    // again and may block again.
    for (waiter *next; w; w = next) {
        next = w->next;
        // When this is false the waiter is dropped without its callback, and it is still freed
        // below.
        if (sessExtDoUnblock(w->processor, w->icount)) {
            if (debugFIFO()) {
                iMessage("I", "FIFO_NOT", "Notify: FIFO notifying '%s'",
                         sessExtProcessorName(w->processor));
            }
            w->callback(w->processor, w->userData);
        }
        memoryFree(nlAcctStructs(), w, sizeof(waiter));
    }
}

// All events are triggered before any scheduled threads are run, and the threads are run once,
// through the peripheral of the last event. An empty list runs nothing.
void triggerEvents(fifoEvent *list) {
    fifoEvent *last = nullptr;
    for (fifoEvent *e = list; e; e = e->next) {
        trace("FIFO_EVT", "Trigger event %u", e->number);
        sessExtPSEEventTrigger(e->peripheral, "FIFO event", e->number);
        last = e;
    }
    if (last) {
        sessExtPSERunScheduledThreads(last->peripheral);
    }
}

// link points at the pointer to fill in, either the list head or the last next, so an empty list
// needs no special case. A repeated peripheral and number pair is ignored and triggers once per
// put or get.
void registerEvent(fifoEvent **list, vmiProcessorP peripheral, uint32_t number) {
    fifoEvent **link = list;
    for (; *link; link = &(*link)->next) {
        if ((*link)->peripheral == peripheral && (*link)->number == number) {
            return;
        }
    }
    auto *e = static_cast<fifoEvent *>(memoryCalloc(nlAcctStructs(), sizeof(fifoEvent), 8));
    e->peripheral = peripheral;
    e->number = number;
    *link = e;
}

void freeEvents(fifoEvent **list) {
    for (fifoEvent *e = *list, *next; e; e = next) {
        next = e->next;
        memoryFree(nlAcctStructs(), e, sizeof(fifoEvent));
    }
    *list = nullptr;
}

bool put(nlFlatFIFO *f, const void *source) {
    if (!f) {
        return false;
    }
    // The full test comes before the poll test, so a null source asks whether there is room and
    // gets false when there is none.
    if (f->filled == f->depth) {
        trace("FIFO_PF", "Put: FIFO is full");
        return false;
    }
    if (!source) {
        trace("FIFO_PP", "Put: FIFO poll");
        return true;
    }
    // head + filled is the first free slot: with depth 4, head 2 and filled 3, slots 2, 3 and 0
    // are taken and index 5 wraps to slot 1.
    memcpy(slot(f, f->head + f->filled), source, f->entryBytes);
    f->filled++;
    trace("FIFO_P1", "Put: FIFO content increased to %u", f->filled);
    // The entry and the count are in place before anyone is told, so an event or a woken callback
    // can get the new entry at once.
    triggerEvents(f->putEvents);
    wake(&f->wokenByPut);
    return true;
}

bool get(nlFlatFIFO *f, void *destination) {
    if (!f) {
        return false;
    }
    if (f->filled == 0) {
        trace("FIFO_GE", "Get: empty");
        return false;
    }
    // A null destination polls: the result says that an entry is waiting, while nothing is removed
    // and nobody is woken.
    if (!destination) {
        trace("FIFO_GE", "Get: poll");
        return true;
    }
    // The entry is copied out before the waiters run, because a putter woken below may write into
    // the slot that this get frees.
    memcpy(destination, slot(f, f->head), f->entryBytes);
    f->filled--;
    f->head = (f->head + 1) % f->depth;
    trace("FIFO_GD", "Get: reduced contents to %u", f->filled);
    triggerEvents(f->getEvents);
    wake(&f->wokenByGet);
    return true;
}

// Leaves head and filled alone, so it triggers no event and wakes nobody. Unlike in get, a null
// destination is no poll: it must point at entryBytes bytes.
bool peek(nlFlatFIFO *f, void *destination) {
    if (!f) {
        return false;
    }
    if (f->filled == 0) {
        trace("FIFO_KE", "Peek: empty");
        return false;
    }
    trace("FIFO_KN", "Peek: not empty");
    memcpy(destination, slot(f, f->head), f->entryBytes);
    return true;
}

// Called when the view is read, with the FIFO as user pointer. A buffer under four bytes gets the
// needed size back instead of a value.
int32_t filledValue(dvObjectP, void *user, void *buffer, uint32_t *size) {
    if (*size < sizeof(int32_t)) {
        *size = sizeof(int32_t);
        return VMI_VVT_NOSPACE;
    }
    auto *f = static_cast<nlFlatFIFO *>(user);
    *static_cast<int32_t *>(buffer) = int32_t(f->filled);
    return VMI_VVT_SINT32;
}

int32_t emptyValue(dvObjectP, void *user, void *buffer, uint32_t *size) {
    if (*size < sizeof(int32_t)) {
        *size = sizeof(int32_t);
        return VMI_VVT_NOSPACE;
    }
    auto *f = static_cast<nlFlatFIFO *>(user);
    *static_cast<int32_t *>(buffer) = int32_t(f->depth - f->filled);
    return VMI_VVT_SINT32;
}

// Runs once per FIFO, after nlFlatFIFOInit has settled the width and the depth. The two changing
// counts go through callbacks that hold f, so f has to outlive any reading of the views.
void publishViews(nlFIFOP fifo, nlFlatFIFO *f) {
    dvObjectP root = sessExtViewAddRootObject(nlObjectHierName(fifo), "FIFO");
    if (!root) {
        return;
    }
    sessExtViewSetConstValue(sessExtViewAddObject(root, "bits", "width in bits"), VMI_VVT_UNS32,
                             &f->bits);
    sessExtViewSetConstValue(sessExtViewAddObject(root, "words", "max capacity"), VMI_VVT_UNS32,
                             &f->depth);
    sessExtViewSetValueCallback(sessExtViewAddObject(root, "filled", "words filled"), filledValue,
                                f);
    sessExtViewSetValueCallback(sessExtViewAddObject(root, "empty", "words available"),
                                emptyValue, f);
}

// Finds the connection by name on the processor root, the parent of the processor object.
// direction is 1 for an output and 0 for an input and must equal the type of the connection. An
// unknown name or another kind of object gives null without a message.
nlFIFOPortConnP processorConn(vmiProcessorP processor, const char *portName, uint32_t width,
                              uint32_t direction) {
    auto object = static_cast<nlObjectP>(sessExtUserObject(processor));
    if (opiObjectType(object) != NL_OBJ_PROCESSOR) {
        return nullptr;
    }
    auto procRoot = static_cast<nlProcRootP>(object->parent);
    nlFIFOPortConnP conn = nullptr;
    for (nlObjectP c = procRoot->fifoPortConns; c && !conn; c = c->next) {
        if (strcmp(static_cast<nlFIFOPortConnP>(c)->name, portName) == 0) {
            conn = static_cast<nlFIFOPortConnP>(c);
        }
    }
    if (!conn) {
        return nullptr;
    }
    if (conn->type != direction) {
        iMessage("F", "OP_FPCDE", "FIFO Port connection '%s' has the wrong type",
                 nlObjectHierName(conn));
    }
    nlFlatFIFO *f = flatOf(conn);
    if (f && f->bits != width) {
        iMessage("F", "OP_FPCWE", "FIFO Port connection '%s' has the wrong width",
                 nlObjectHierName(conn));
    }
    return conn;
}

} // namespace

extern "C" {

// With an outer FIFO, the inner one creates nothing and lends its depth: joining 4 and 8 words
// gives one ring of 12. Once the storage exists the depth stays as it is.
nlFlatFIFO *nlFlatFIFONew(nlModuleP rootModule, nlFlatFIFO *outer, uint32_t depth) {
    if (outer) {
        if (!outer->storage) {
            outer->depth += depth;
        }
        return outer;
    }
    auto *f = static_cast<nlFlatFIFO *>(memoryCalloc(nlAcctStructs(), sizeof(nlFlatFIFO), 8));
    f->depth = depth;
    nlRootData *data = rootModule->rootData;
    // The list at the root module owns the FIFO, and nlFlatFIFOOld frees it from there.
    f->next = static_cast<nlFlatFIFO *>(data->flatFIFOs);
    data->flatFIFOs = f;
    return f;
}

// Called for each connected port after the depths have been added up. The first call fixes the
// width, allocates the ring and publishes the views; later calls check the width and count their
// port.
void nlFlatFIFOInit(nlFIFOPortConnP conn, uint32_t width, uint32_t direction) {
    nlFlatFIFO *f = flatOf(conn);
    ZLK_ASSERT(f, "No flat FIFO");
    bool first = f->bits == 0;
    if (first) {
        f->bits = width;
    } else if (f->bits != width) {
        iMessage("F", "OP_FWE", "FIFO '%s' is connected to ports of differing widths",
                 nlObjectHierName(conn->fifo));
    }
    if (f->depth == 0) {
        iMessage("F", "OP_FZD", "Fifo '%s' has zero words storage", nlObjectHierName(conn->fifo));
    }
    if (!f->storage) {
        // Rounded up to whole bytes: 12 bits give 1 + 1 = 2 bytes, 16 bits give 2.
        f->entryBytes = width / 8 + (width % 8 ? 1 : 0);
        f->storage = static_cast<uint8_t *>(
            memoryCalloc(nlAcctStructs(), size_t(f->depth) * f->entryBytes, 8));
    }
    if (direction == 1) {
        f->outputs++;
    } else {
        f->inputs++;
    }
    if (first) {
        publishViews(conn->fifo, f);
    }
    if (opiObjectType(conn->parent) == NL_OBJ_PROCROOT) {
        nlFIFOPortP port = fifoPortByName(conn->parent, conn->name);
        auto model = port ? static_cast<vmiFifoPort *>(port->processorPort) : nullptr;
        // A processor model that declares a handle for this port receives its connection here, and
        // so needs no lookup by name.
        if (model && model->handle) {
            *model->handle = conn;
        }
    }
}

// Waiters and events go first, since their lists hang off the FIFO. The storage size is computed
// again from depth and entryBytes, which is why neither may change after the allocation.
void nlFlatFIFOOld(nlModuleP rootModule) {
    nlRootData *data = rootModule->rootData;
    for (auto *f = static_cast<nlFlatFIFO *>(data->flatFIFOs), *next = f; f; f = next) {
        next = f->next;
        nlFlatFIFOCancelAll(f);
        if (f->storage) {
            memoryFree(nlAcctStructs(), f->storage, size_t(f->depth) * f->entryBytes);
        }
        memoryFree(nlAcctStructs(), f, sizeof(nlFlatFIFO));
    }
    data->flatFIFOs = nullptr;
}

uint32_t nlGetFlatFIFOBits(nlFlatFIFO *flat) { return flat ? flat->bits : 0; }

nlFIFOPortConnP nlConnGetOutput(vmiProcessorP processor, const char *portName, uint32_t width) {
    return processorConn(processor, portName, width, 1);
}
nlFIFOPortConnP nlConnGetInput(vmiProcessorP processor, const char *portName, uint32_t width) {
    return processorConn(processor, portName, width, 0);
}

bool nlConnPutVMI(nlFIFOPortConnP conn, const void *source) { return put(flatOf(conn), source); }
bool nlConnGetVMI(nlFIFOPortConnP conn, void *destination) {
    return get(flatOf(conn), destination);
}
bool nlConnPeekVMI(nlFIFOPortConnP conn, void *destination) {
    return peek(flatOf(conn), destination);
}
bool nlConnGetOrPeekVMI(nlFIFOPortConnP conn, void *destination, bool isPeek) {
    return isPeek ? peek(flatOf(conn), destination) : get(flatOf(conn), destination);
}

// Only a get makes room, so a failed put waits on wokenByGet. With no FIFO behind the connection
// the result is also false, but nothing is registered and no wake will come.
bool nlConnPutOrBlockVMI(nlFIFOPortConnP conn, const void *source, nlFIFONotifyFn callback,
                         vmiProcessorP processor) {
    nlFlatFIFO *f = flatOf(conn);
    if (put(f, source)) {
        return true;
    }
    if (f) {
        registerWaiter(&f->wokenByGet, callback, processor, nullptr);
    }
    return false;
}

// An empty FIFO can only be helped by a put, hence wokenByPut. The woken caller has to repeat the
// get, as the wake delivers no data.
bool nlConnGetOrBlockVMI(nlFIFOPortConnP conn, void *destination, nlFIFONotifyFn callback,
                         vmiProcessorP processor) {
    nlFlatFIFO *f = flatOf(conn);
    if (get(f, destination)) {
        return true;
    }
    if (f) {
        registerWaiter(&f->wokenByPut, callback, processor, nullptr);
    }
    return false;
}

bool nlConnPeekOrBlockVMI(nlFIFOPortConnP conn, void *destination, nlFIFONotifyFn callback,
                          vmiProcessorP processor) {
    nlFlatFIFO *f = flatOf(conn);
    if (peek(f, destination)) {
        return true;
    }
    if (f) {
        registerWaiter(&f->wokenByPut, callback, processor, nullptr);
    }
    return false;
}

// Registers whatever the FIFO holds now, on behalf of the current processor. It covers the next
// get only; a callback that wants more has to register again.
void nlConnNotifyGetVMI(nlFIFOPortConnP conn, nlFIFONotifyFn callback, void *userData) {
    if (nlFlatFIFO *f = flatOf(conn)) {
        registerWaiter(&f->wokenByGet, callback, sessExtCurrentProcessor(), userData);
    }
}

void nlConnNotifyPutVMI(nlFIFOPortConnP conn, nlFIFONotifyFn callback, void *userData) {
    if (nlFlatFIFO *f = flatOf(conn)) {
        registerWaiter(&f->wokenByPut, callback, sessExtCurrentProcessor(), userData);
    }
}

// Leaves info untouched when the connection has no FIFO.
void nlConnGetInfoVMI(nlFIFOPortConnP conn, nlFIFOInfo *info) {
    if (nlFlatFIFO *f = flatOf(conn)) {
        *info = {f->depth, f->bits, f->filled, f->depth - f->filled, f->inputs, f->outputs};
    }
}

uint32_t nlFlatFIFOWaiters(nlFlatFIFO *flat, bool wokenByPut) {
    uint32_t n = 0;
    for (waiter *w = (wokenByPut ? flat->wokenByPut : flat->wokenByGet).head; w; w = w->next) {
        n++;
    }
    return n;
}

// Nobody is called back. The lists end up empty, so a second call does no harm and the FIFO can
// still be used.
void nlFlatFIFOCancelAll(nlFlatFIFO *flat) {
    freeList(&flat->wokenByGet);
    freeList(&flat->wokenByPut);
    freeEvents(&flat->putEvents);
    freeEvents(&flat->getEvents);
}

// Peripheral programs: the FIFO of the first of the peripheral's connections with the handle.
static nlFlatFIFO *peripheralFlat(vmiProcessorP processor, uint32_t handle) {
    nlPeripheralP peripheral =
        nlCastPeripheral(processor ? static_cast<nlObjectP>(sessExtUserObject(processor)) : nullptr);
    ZLK_ASSERT(peripheral, "Not a PSE");
    // Handle 0 stands for no connection and skips the search.
    for (nlObjectP c = handle ? peripheral->fifoPortConns : nullptr; c; c = c->next) {
        auto conn = static_cast<nlFIFOPortConnP>(c);
        if (conn->handle == handle) {
            return flatOf(conn);
        }
    }
    return nullptr;
}

bool nlPeripheralConnPut(vmiProcessorP processor, uint32_t handle, uint64_t address) {
    nlFlatFIFO *f = peripheralFlat(processor, handle);
    if (!f || !f->storage) {
        return false;
    }
    uint8_t entry[64];
    // Entries up to 64 bytes (512 bits) use the stack, and wider ones are allocated and freed
    // before the return.
    uint8_t *buffer = f->entryBytes <= sizeof entry ? entry : new uint8_t[f->entryBytes];
    // The entry is read from the peripheral's memory first, so a failed read puts nothing. The
    // buffer is never null, so this put cannot turn into a poll.
    bool done = sessExtPSERead(processor, address, buffer, f->entryBytes) && put(f, buffer);
    if (buffer != entry) {
        delete[] buffer;
    }
    return done;
}

bool nlPeripheralConnGet(vmiProcessorP processor, uint32_t handle, uint64_t address, bool peekOnly) {
    nlFlatFIFO *f = peripheralFlat(processor, handle);
    if (!f || !f->storage) {
        return false;
    }
    uint8_t entry[64];
    uint8_t *buffer = f->entryBytes <= sizeof entry ? entry : new uint8_t[f->entryBytes];
    bool done = peekOnly ? peek(f, buffer) : get(f, buffer);
    // An empty FIFO leaves the peripheral's memory as it was.
    if (done) {
        sessExtPSEWrite(processor, address, buffer, f->entryBytes);
    }
    if (buffer != entry) {
        delete[] buffer;
    }
    return done;
}

// False means that the handle leads to no FIFO; registering the same event again still returns
// true.
bool nlPeripheralRegisterConnInputEvent(vmiProcessorP processor, uint32_t handle, uint32_t event) {
    nlFlatFIFO *f = peripheralFlat(processor, handle);
    if (f) {
        registerEvent(&f->putEvents, processor, event);
    }
    return f != nullptr;
}

bool nlPeripheralRegisterConnOutputEvent(vmiProcessorP processor, uint32_t handle, uint32_t event) {
    nlFlatFIFO *f = peripheralFlat(processor, handle);
    if (f) {
        registerEvent(&f->getEvents, processor, event);
    }
    return f != nullptr;
}

// 0 stands for an unknown handle or a FIFO that has no initialised port yet.
uint32_t nlPeripheralGetConnValueSize(vmiProcessorP processor, uint32_t handle) {
    nlFlatFIFO *f = peripheralFlat(processor, handle);
    return f ? f->entryBytes : 0;
}

void nlPeripheralConnGetInfo(vmiProcessorP processor, uint32_t handle, uint64_t address) {
    if (nlFlatFIFO *f = peripheralFlat(processor, handle)) {
        nlFIFOInfo info = {f->depth, f->bits, f->filled, f->depth - f->filled, f->inputs,
                           f->outputs};
        sessExtPSEWrite(processor, address, &info, sizeof info);
    }
}

} // extern "C"

// Depth and widths are copied, while head and filled are pointers into the live FIFO, so the
// holder sees each put and get. Take it after nlFlatFIFOInit, as storage is null before, and drop
// it before nlFlatFIFOOld.
nlFlatFIFOState nlFlatFIFOStateOf(nlFIFOP fifo) {
    auto *f = static_cast<nlFlatFIFO *>(fifo->flat);
    ZLK_ASSERT(f, "No flat FIFO");
    return {f->depth, f->bits, f->entryBytes, &f->head, &f->filled, f->storage};
}
