// The view-object tree: objects, events, actions, listeners, notifications and ids.
#include <cstring>

#include "common/async_state.h"
#include "common/log.h"
#include "common/message.h"
#include "debug/debug_ext.h"
#include "debug/view_internal.h"

// Keeps one tree of named objects, with their events and actions, and tells interested callbacks
// about changes. All of it hangs on this shared state, so dvInit must run first and dvAddNamedRoot
// second; until there is a root, objects cannot be added and notification callbacks are not
// registered. Names, events, actions, listeners and cached paths are allocations recorded on their
// object, which is why deleting an object needs no separate cleanup for each of them. Every
// object, event and action also gets an id, entered in two tables when it is made and removed when
// it is freed.
dvState dv;

// These are macros so that __func__ names the public function that was called.
#define DV_NEED_OBJECT(o) ZLK_ASSERT(o, "%s: NULL object", __func__)
#define DV_NEED_EVENT(e) ZLK_ASSERT(e, "%s: NULL event", __func__)
#define DV_NEED_ACTION(a) ZLK_ASSERT(a, "%s: NULL action", __func__)
#define DV_NEED_CALLBACK(c) ZLK_ASSERT(c, "%s: NULL callback", __func__)

namespace {

void *accountAlloc(size_t size, uint32_t alignment = 8) {
    return memoryCalloc(dv.account, size, alignment);
}

// Blocks owned by an object are recorded on it and freed with it.
void *objectAlloc(dvObjectP object, size_t size, uint32_t alignment = 8) {
    // A request for 0 bytes becomes 1, and the same adjusted size is recorded, because memoryFree
    // is given the size again later.
    void *block = accountAlloc(size ? size : 1, alignment);
    auto *record = static_cast<dvAllocS *>(accountAlloc(sizeof(dvAllocS)));
    *record = {object->allocations, block, size ? size : 1};
    object->allocations = record;
    return block;
}

// The block must have been allocated on this same object: the search covers its list alone and
// aborts if the block is not there. Null is accepted, so callers can pass a path that was not
// cached yet.
void objectFree(dvObjectP object, void *block) {
    if (!block) {
        return;
    }
    for (dvAllocS **link = &object->allocations; *link; link = &(*link)->next) {
        dvAllocS *record = *link;
        if (record->block == block) {
            *link = record->next;
            memoryFree(dv.account, block, record->size);
            memoryFree(dv.account, record, sizeof(dvAllocS));
            return;
        }
    }
    ZLK_ABORT("%s: Allocation not found in list", __func__);
}

char *objectString(dvObjectP object, const char *text) {
    if (!text) {
        return nullptr;
    }
    size_t length = strlen(text);
    auto *copy = static_cast<char *>(objectAlloc(object, length + 1, 1));
    memcpy(copy, text, length + 1);
    return copy;
}

// The two tables must change together: ids gives the record and kinds tells which type it may be
// cast to. Numbers are not reused after a deletion, so a stale id finds nothing instead of a newer
// record.
uint32_t newId(void *record, dvKind kind) {
    uint32_t id = dv.nextId++;
    hash32SetValue(hash32FindAdd(dv.ids, id), record);
    hash32SetValue(hash32FindAdd(dv.kinds, id), reinterpret_cast<void *>(kind));
    return id;
}

void forgetId(uint32_t id) {
    hash32Remove(dv.ids, id);
    hash32Remove(dv.kinds, id);
}

template <class F> F callbackFunction(dvCallbackS *c) { return reinterpret_cast<F>(c->function); }

// The caller supplies the record because its owner differs: a listener's comes from the event's
// object, a notification's from the account. Adding at the tail makes callbacks run in the order
// they were registered.
template <class F> void appendCallback(dvCallbackS *&list, F function, void *user, dvCallbackS *record) {
    *record = {reinterpret_cast<void (*)()>(function), user, nullptr};
    dvCallbackS **link = &list;
    while (*link) {
        link = &(*link)->next;
    }
    *link = record;
}

// Unlinks the first record of (function, user); NULL when there is none.
template <class F> dvCallbackS *unlinkCallback(dvCallbackS *&list, F function, void *user) {
    // Walking the links rather than the records lets the head be removed like any other entry. A
    // pair registered twice loses only its earlier record. The record is not freed here, since
    // only the caller knows which allocator it came from.
    for (dvCallbackS **link = &list; *link; link = &(*link)->next) {
        dvCallbackS *c = *link;
        if (c->function == reinterpret_cast<void (*)()>(function) && c->user == user) {
            *link = c->next;
            return c;
        }
    }
    return nullptr;
}

template <class F> void removeNotification(dvCallbackS *&list, F callback, void *user, const char *caller) {
    // Without a root the add functions register nothing, so a removal then is ignored instead of
    // aborting.
    if (!dv.root) {
        return;
    }
    dvCallbackS *record = unlinkCallback(list, callback, user);
    if (!record) {
        ZLK_ABORT("%s: Callback not found in list", caller);
    }
    memoryFree(dv.account, record, sizeof(dvCallbackS));
}

void notifyObject(dvObjectP object, bool deleting) {
    for (dvCallbackS *c = dv.objectNotify; c; c = c->next) {
        callbackFunction<dvObjectNotifyFn>(c)(object, c->user, deleting);
    }
}

void notifyEvent(dvEventP event, bool deleting) {
    for (dvCallbackS *c = dv.eventNotify; c; c = c->next) {
        callbackFunction<dvEventNotifyFn>(c)(event, c->user, deleting);
    }
}

// Depends on zeroed memory: the strings are recorded on the object's allocation list before any
// code here sets that list. A null parent makes a root, which is linked to nothing.
dvObjectP newObject(dvObjectP parent, const char *name, const char *description, uint32_t key) {
    auto *object = static_cast<dvObjectP>(accountAlloc(sizeof(dvObjectS)));
    object->name = objectString(object, name);
    object->description = objectString(object, description);
    object->key = key;
    object->parent = parent;
    object->id = newId(object, DV_KIND_OBJECT);
    if (parent) {
        // lastChild saves a walk over the siblings and keeps children in the order they were
        // added. With no children yet, both child and lastChild become the new object.
        if (parent->lastChild) {
            parent->lastChild->sibling = object;
        } else {
            parent->child = object;
        }
        parent->lastChild = object;
    }
    return object;
}

// Frees an object's subtree and everything they own, and forgets their ids.
void freeObject(dvObjectP object) {
    for (dvObjectP child = object->child, next; child; child = next) {
        // The sibling link lies inside the child, so it has to be read before the child is freed.
        next = child->sibling;
        freeObject(child);
    }
    // Events and actions are themselves blocks on the allocation list, so their ids must be
    // dropped before the loop that frees that list.
    for (dvEventP e = object->firstEvent; e; e = e->next) {
        forgetId(e->id);
    }
    for (dvActionP a = object->firstAction; a; a = a->next) {
        forgetId(a->id);
    }
    forgetId(object->id);
    for (dvAllocS *record = object->allocations, *next; record; record = next) {
        next = record->next;
        memoryFree(dv.account, record->block, record->size);
        memoryFree(dv.account, record, sizeof(dvAllocS));
    }
    // The value buffer is freed on its own with valueSize, apart from the blocks on the allocation
    // list.
    if (object->valueBuffer) {
        memoryFree(dv.account, object->valueBuffer, object->valueSize);
    }
    memoryFree(dv.account, object, sizeof(dvObjectS));
}

void unlinkChild(dvObjectP object) {
    dvObjectP parent = object->parent;
    dvObjectP previous = nullptr;
    for (dvObjectP c = parent->child; c; previous = c, c = c->sibling) {
        if (c == object) {
            (previous ? previous->sibling : parent->child) = object->sibling;
            // Removing C from A, B, C makes B the last child. Removing an only child leaves both
            // child and lastChild null, which newObject takes as an empty list.
            if (parent->lastChild == object) {
                parent->lastChild = previous;
            }
            return;
        }
    }
    ZLK_ABORT("%s: Child object not found in list", __func__);
}

// Paths are cached; a rename drops the cached paths below the renamed object.
void dropPaths(dvObjectP object) {
    dvWalk(object, [](dvObjectP o) {
        // Paths of events and actions are allocated on their object, so all three kinds are
        // released through o. Clearing each pointer makes the next request build the path again.
        objectFree(o, o->path);
        o->path = nullptr;
        for (dvEventP e = o->firstEvent; e; e = e->next) {
            objectFree(o, e->path);
            e->path = nullptr;
        }
        for (dvActionP a = o->firstAction; a; a = a->next) {
            objectFree(o, a->path);
            a->path = nullptr;
        }
    });
}

void appendPath(stringVar sv, dvObjectP object) {
    // Recursion stops below the root, so the root's name is left out: pc under cpu under the root
    // gives "/cpu/pc".
    if (object->parent && object->parent != dv.root) {
        appendPath(sv, object->parent);
    }
    svAppendC(sv, '/');
    svAppendS(sv, object->name ? object->name : "");
}

// The cache is the path field of the event or action, passed by reference so that it is filled on
// first use. An event "halt" on "/cpu" gives "/cpu/halt"; on the root, the root's name stays in,
// as dvGetObjectPath includes it.
const char *memberPath(dvObjectP object, char *&cache, const char *name) {
    if (!cache) {
        stringVar sv = svTemp();
        svAppendS(sv, dvGetObjectPath(object));
        svAppendC(sv, '/');
        svAppendS(sv, name ? name : "");
        cache = objectString(object, svString(sv));
    }
    return cache;
}

// Lets the event functions take null for the root. Object functions that use DV_NEED_OBJECT do not
// accept null.
dvObjectP objectOrRoot(dvObjectP object) {
    if (!object) {
        if (!dv.root) {
            iMessage("F", "DV_NI",
                     "View objects not initialised. Access to view objects may not be available "
                     "in this product (%s)",
                     iProductName());
        }
        object = dv.root;
    }
    return object;
}

} // namespace

// Kind 0 skips the check and returns a record of any type, so the caller must not assume one.
// Before dvInit and after dvClose there are no tables, and the result is null.
void *dvLookupId(uint32_t id, uintptr_t kind) {
    hash32EntryP entry = dv.ids ? hash32Find(dv.ids, id) : nullptr;
    if (entry && kind) {
        hash32EntryP named = hash32Find(dv.kinds, id);
        if (!named || reinterpret_cast<uintptr_t>(hash32GetValue(named)) != kind) {
            return nullptr;
        }
    }
    return entry ? hash32GetValue(entry) : nullptr;
}

void dvPendingClear(dvPendingS *&list) {
    for (dvPendingS *p = list, *next; p; p = next) {
        next = p->next;
        memoryFree(dv.account, p, sizeof(dvPendingS));
    }
    list = nullptr;
}

extern "C" {

void dvInit(memoryPoolP pool) {
    // The account outlives dvClose, so a later dvInit reuses it and ignores its pool argument. Ids
    // start again at 1 after such a restart.
    if (!dv.account) {
        dv.account = memoryAccountCreate(pool, "debugView");
    }
    if (!dv.initialised) {
        dv.initialised = true;
        dv.nextId = 1;
        dv.ids = hash32TableCreate(dv.account);
        dv.kinds = hash32TableCreate(dv.account);
    }
}

void dvAddNamedRoot(const char *name) {
    // Only the first call after dvInit has an effect; later ones leave the existing root and its
    // name alone. No notification is sent for the root, but a callback added later is shown it by
    // the initial walk.
    if (!dv.root && dv.account && dv.initialised) {
        dv.root = newObject(nullptr, name, nullptr, 0);
    }
}

void dvClose(void) {
    if (!dv.initialised) {
        return;
    }
    dv.initialised = false;
    if (dv.root) {
        // The tree must go before the id tables, because freeObject removes each id from them.
        // Deletion notifications are not sent on this path.
        freeObject(dv.root);
    }
    dvPendingClear(dv.pendingObjects);
    dvPendingClear(dv.pendingActions);
    dvPendingClear(dv.pendingEvents);
    hash32TableDelete(dv.ids);
    hash32TableDelete(dv.kinds);
    dv.ids = dv.kinds = nullptr;
    dv.root = nullptr;
}

dvObjectP dvAddObject(dvObjectP parent, const char *name, const char *description, uint32_t key) {
    // A null parent is refused, not taken as the root. dvAddRootObject therefore also returns null
    // while there is no root. Equal names or keys among siblings are accepted.
    if (!parent || !dv.account || !name) {
        return nullptr;
    }
    dvObjectP object = newObject(parent, name, description, key);
    // Sent once the object is linked and has its id, so a callback can already ask for its path or
    // parent.
    notifyObject(object, false);
    return object;
}

dvObjectP dvAddRootObject(const char *name, const char *description, uint32_t key) {
    return dvAddObject(dv.root, name, description, key);
}

void dvDeleteObject(dvObjectP object) {
    DV_NEED_OBJECT(object);
    // Both walks run before anything is unlinked, so callbacks can still read names, paths and
    // ids. Every object of the subtree is announced first, parents before children, and then the
    // events.
    dvWalk(object, [](dvObjectP o) { notifyObject(o, true); });
    dvWalk(object, [](dvObjectP o) {
        for (dvEventP e = o->firstEvent; e; e = e->next) {
            notifyEvent(e, true);
        }
    });
    ZLK_ASSERT(object != dv.root && object->parent, "%s: Attempt to delete root object", __func__);
    unlinkChild(object);
    freeObject(object);
}

void dvSetObjectName(dvObjectP object, const char *name) {
    DV_NEED_OBJECT(object);
    if (!name) {
        return;
    }
    // The copy is made before the old name is freed, so the argument may point into the current
    // name.
    char *copy = objectString(object, name);
    objectFree(object, object->name);
    object->name = copy;
    // Renaming cpu to core turns "/cpu/pc" into "/core/pc", so the whole subtree loses its cached
    // paths. Path strings handed out earlier for it are freed here.
    dropPaths(object);
}

const char *dvGetObjectName(dvObjectP object) {
    DV_NEED_OBJECT(object);
    return object->name;
}

const char *dvGetObjectPath(dvObjectP object) {
    DV_NEED_OBJECT(object);
    if (!object->path) {
        stringVar sv = svTemp();
        // The root is the one object whose own name appears in its path; appendPath would leave it
        // out for the objects below.
        if (object == dv.root || !object->parent) {
            svAppendC(sv, '/');
            svAppendS(sv, object->name ? object->name : "");
        } else {
            appendPath(sv, object);
        }
        object->path = objectString(object, svString(sv));
    }
    return object->path;
}

const char *dvGetObjectDescription(dvObjectP object) {
    DV_NEED_OBJECT(object);
    return object->description;
}

dvObjectP dvGetObjectParent(dvObjectP object) {
    DV_NEED_OBJECT(object);
    return object->parent;
}

dvObjectP dvGetObjectChild(dvObjectP object) {
    DV_NEED_OBJECT(object);
    return object->child;
}

dvObjectP dvGetObjectSibling(dvObjectP object) {
    DV_NEED_OBJECT(object);
    return object->sibling;
}

uint32_t dvGetObjectKey(dvObjectP object) {
    DV_NEED_OBJECT(object);
    return object->key;
}

void dvSetObjectClientData(dvObjectP object, void *data) {
    DV_NEED_OBJECT(object);
    object->userData = data;
}

void *dvGetObjectClientData(dvObjectP object) {
    DV_NEED_OBJECT(object);
    return object->userData;
}

// The block lives until the object is deleted; callers do not free it themselves.
void *dvGetObjectMemory(dvObjectP object, size_t size, uint32_t alignment) {
    DV_NEED_OBJECT(object);
    return objectAlloc(object, size, alignment);
}

dvActionP dvAddAction(dvObjectP object, const char *name, const char *description,
                      dvActionFn callback, void *user) {
    DV_NEED_OBJECT(object);
    auto *action = static_cast<dvActionP>(objectAlloc(object, sizeof(dvActionS)));
    action->name = objectString(object, name);
    action->description = objectString(object, description);
    action->callback = callback;
    action->user = user;
    action->object = object;
    action->id = newId(action, DV_KIND_ACTION);
    // Added at the tail, so dvGetNextAction returns actions in the order they were added.
    dvActionP *link = &object->firstAction;
    while (*link) {
        link = &(*link)->next;
    }
    *link = action;
    return action;
}

int32_t dvInvokeAction(dvActionP action) {
    DV_NEED_ACTION(action);
    // An action without a callback gives 0, which a caller cannot tell from a callback that
    // returned 0.
    return action->callback ? action->callback(action->user) : 0;
}

dvActionP dvGetNextAction(dvObjectP object, dvActionP previous) {
    DV_NEED_OBJECT(object);
    // Passing null starts the iteration and passing the last action ends it with null. Once
    // previous is given, object no longer affects the result.
    return previous ? previous->next : object->firstAction;
}

const char *dvGetActionName(dvActionP action) {
    DV_NEED_ACTION(action);
    return action->name;
}

const char *dvGetActionPath(dvActionP action) {
    DV_NEED_ACTION(action);
    return memberPath(action->object, action->path, action->name);
}

const char *dvGetActionDescription(dvActionP action) {
    DV_NEED_ACTION(action);
    return action->description;
}

dvEventP dvAddEventWithUpdateCB(dvObjectP object, const char *name, const char *description,
                                uint32_t key, dvEventUpdateFn update, void *updateUser) {
    object = objectOrRoot(object);
    auto *event = static_cast<dvEventP>(objectAlloc(object, sizeof(dvEventS)));
    event->name = objectString(object, name);
    event->description = objectString(object, description);
    event->object = object;
    event->key = key;
    event->update = update;
    event->updateUser = updateUser;
    event->id = newId(event, DV_KIND_EVENT);
    dvEventP *link = &object->firstEvent;
    while (*link) {
        link = &(*link)->next;
    }
    *link = event;
    // The event is already linked and has its id, so callbacks can look it up or ask for its path.
    notifyEvent(event, false);
    return event;
}

dvEventP dvAddEvent(dvObjectP object, const char *name, const char *description, uint32_t key) {
    return dvAddEventWithUpdateCB(object, name, description, key, nullptr, nullptr);
}

dvEventP dvNextEvent(dvObjectP object, dvEventP previous) {
    object = objectOrRoot(object);
    return previous ? previous->next : object->firstEvent;
}

dvEventP dvGetNextEvent(dvObjectP object, dvEventP previous) { return dvNextEvent(object, previous); }

const char *dvGetEventName(dvEventP event) {
    DV_NEED_EVENT(event);
    return event->name;
}

const char *dvGetEventPath(dvEventP event) {
    DV_NEED_EVENT(event);
    return memberPath(event->object, event->path, event->name);
}

const char *dvGetEventDescription(dvEventP event) {
    DV_NEED_EVENT(event);
    return event->description;
}

dvObjectP dvGetEventParent(dvEventP event) {
    DV_NEED_EVENT(event);
    return event->object;
}

uint32_t dvGetEventKey(dvEventP event) {
    DV_NEED_EVENT(event);
    return event->key;
}

void dvAddEventListener(dvEventP event, dvListenerFn callback, void *user) {
    DV_NEED_EVENT(event);
    DV_NEED_CALLBACK(callback);
    // Has to be read before the append, after which the list is no longer empty.
    bool first = !event->listeners;
    auto *record = static_cast<dvCallbackS *>(objectAlloc(event->object, sizeof(dvCallbackS)));
    appendCallback(event->listeners, callback, user, record);
    // The update callback runs with the listener in place, so an event triggered from inside it
    // already reaches that listener.
    if (first && event->update) {
        event->update(event->updateUser, event, true);
    }
}

void dvRemoveEventListener(dvEventP event, dvListenerFn callback, void *user) {
    DV_NEED_EVENT(event);
    DV_NEED_CALLBACK(callback);
    dvCallbackS *record = unlinkCallback(event->listeners, callback, user);
    if (!record) {
        ZLK_ABORT("%s: Callback not found in list", __func__);
    }
    objectFree(event->object, record);
    // Pairs with the call in dvAddEventListener. Adding two listeners and removing both gives one
    // call with true at the first add and one with false at the second removal.
    if (!event->listeners && event->update) {
        event->update(event->updateUser, event, false);
    }
}

void dvRemoveEventListeners(void) {}

void dvTriggerEvent(dvEventP event) {
    DV_NEED_EVENT(event);
    // Without listeners the trigger ends here, before the thread suspend below is even considered.
    if (!event->listeners) {
        return;
    }
    if (asyncStateCurrent) {
        dvExtThreadSuspend();
    }
    for (dvCallbackS *c = event->listeners; c; c = c->next) {
        callbackFunction<dvListenerFn>(c)(event, c->user);
    }
}

void dvAddObjectNotificationCallback(dvObjectNotifyFn callback, void *user) {
    DV_NEED_CALLBACK(callback);
    if (!dv.root) {
        return;
    }
    // Existing objects are replayed as if new, root first, so a late callback sees the same set as
    // an early one. It joins the list only afterwards.
    dvWalk(dv.root, [&](dvObjectP o) { callback(o, user, false); });
    appendCallback(dv.objectNotify, callback, user,
                   static_cast<dvCallbackS *>(accountAlloc(sizeof(dvCallbackS))));
}

void dvAddEventNotificationCallback(dvEventNotifyFn callback, void *user) {
    DV_NEED_CALLBACK(callback);
    if (!dv.root) {
        return;
    }
    dvWalk(dv.root, [&](dvObjectP o) {
        for (dvEventP e = o->firstEvent; e; e = e->next) {
            callback(e, user, false);
        }
    });
    // The record belongs to no object, so it comes straight from the account; removeNotification
    // frees it the same way.
    appendCallback(dv.eventNotify, callback, user,
                   static_cast<dvCallbackS *>(accountAlloc(sizeof(dvCallbackS))));
}

void dvRemoveObjectNotificationCallback(dvObjectNotifyFn callback, void *user) {
    DV_NEED_CALLBACK(callback);
    removeNotification(dv.objectNotify, callback, user, __func__);
}

void dvRemoveEventNotificationCallback(dvEventNotifyFn callback, void *user) {
    DV_NEED_CALLBACK(callback);
    removeNotification(dv.eventNotify, callback, user, __func__);
}

uint32_t dvViewObjectId(dvObjectP object) {
    DV_NEED_OBJECT(object);
    return object->id;
}

uint32_t dvViewEventId(dvEventP event) {
    DV_NEED_EVENT(event);
    return event->id;
}

uint32_t dvActionId(dvActionP action) {
    DV_NEED_ACTION(action);
    return action->id;
}

// Ids come from debuggers too: an id of another kind gives no record, never one read as this kind.
dvObjectP dvViewObjectById(uint32_t id) {
    return static_cast<dvObjectP>(dvLookupId(id, DV_KIND_OBJECT));
}
dvEventP dvViewEventById(uint32_t id) {
    return static_cast<dvEventP>(dvLookupId(id, DV_KIND_EVENT));
}
dvActionP dvActionById(uint32_t id) {
    return static_cast<dvActionP>(dvLookupId(id, DV_KIND_ACTION));
}
}
