// Records and shared state of the view-object tree, for the files that implement it.
#pragma once

#include "common/hash_table.h"
#include "debug/view_object.h"

// A block owned by an object, freed with it.
struct dvAllocS {
    dvAllocS *next;
    void *block;
    size_t size;
};

// A listener of an event, or a notification callback.
struct dvCallbackS {
    void (*function)();
    void *user;
    dvCallbackS *next;
};

struct dvObjectS {
    char *name;
    char *description;
    char *path;           // cached on first request
    int32_t valueType;    // 0: the value, if any, comes from valueCallback
    dvValueFn valueCallback;
    void *userData;       // callback user data, reference address and client data
    void *valueBuffer;
    uint32_t valueSize;
    dvActionP firstAction;
    dvEventP firstEvent;
    dvAllocS *allocations;
    dvObjectP parent;
    dvObjectP sibling;
    dvObjectP child;
    dvObjectP lastChild;
    uint32_t key;
    uint32_t id;
};

struct dvEventS {
    char *name;
    char *description;
    char *path;
    dvCallbackS *listeners;
    dvObjectP object;
    dvEventP next;
    uint32_t key;
    uint32_t id;
    dvEventUpdateFn update;
    void *updateUser;
};

struct dvActionS {
    char *name;
    char *description;
    char *path;
    dvActionFn callback;
    void *user;
    dvObjectP object;
    dvActionP next;
    uint32_t id;
};

// A pending search result, by id, so that a result deleted before it is fetched is skipped.
struct dvPendingS {
    uint32_t id;
    dvPendingS *next;
};

struct dvState {
    memoryAccountP account;
    bool initialised;
    dvObjectP root;
    dvPendingS *pendingObjects;
    dvPendingS *pendingActions;
    dvPendingS *pendingEvents;
    dvCallbackS *objectNotify;
    dvCallbackS *eventNotify;
    uint32_t nextId;
    hash32TableP ids;
    hash32TableP kinds; // what each id names (objects, events and actions share the ids)
};

// The kinds of record an id may name.
enum dvKind : uintptr_t { DV_KIND_OBJECT = 1, DV_KIND_EVENT, DV_KIND_ACTION };

extern dvState dv;

// What an id names, or NULL; with a kind, NULL also when the id names another kind.
void *dvLookupId(uint32_t id, uintptr_t kind = 0);
// Visits object and its descendants, an object before its children.
template <class F> void dvWalk(dvObjectP object, F &&visit) {
    visit(object);
    for (dvObjectP child = object->child; child; child = child->sibling) {
        dvWalk(child, visit);
    }
}
// Drops the pending results of a search.
void dvPendingClear(dvPendingS *&list);
// The value of an object: its type (0 for none), its bytes and, for strings, its length with NUL.
int32_t dvRetrieveValue(dvObjectP object, const uint8_t **data, uint32_t *size);
