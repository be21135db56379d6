// Debug view objects: one tree per process through which models and engine components show
// their inner state to debuggers and tools.
//
// Objects have names, optional values (a constant, a reference to live data, or a callback that
// produces the value), actions a debugger may invoke and events it may listen to. Objects,
// events and actions share one sequence of ids. Paths are "/" plus the names below the root
// ("/cpu/pc"); the root's own path is "/" plus its name. Searches match a pattern against the
// end of a path at a component boundary; a leading "/" anchors it at the start.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/pool.h"
#include "common/strings.h"

typedef struct dvObjectS *dvObjectP;
typedef struct dvEventS *dvEventP;
typedef struct dvActionS *dvActionP;

// Value types and the bytes their values occupy (strings: their length plus the NUL).
enum dvValueType : int32_t {
    DV_VT_NOSPACE = -1, // a value callback's "buffer too small" answer
    DV_VT_NONE = 0,     // no constant: the value, if any, comes from the value callback
    DV_VT_BOOL = 1,     // 1
    DV_VT_CHAR = 2,     // 1, signed
    DV_VT_UCHAR = 3,    // 1
    DV_VT_SINT8 = 4,    // 1
    DV_VT_UNS8 = 5,     // 1
    DV_VT_SINT16 = 6,   // 2
    DV_VT_UNS16 = 7,    // 2
    DV_VT_SINT32 = 8,   // 4
    DV_VT_UNS32 = 9,    // 4
    DV_VT_SINT64 = 10,  // 8
    DV_VT_UNS64 = 11,   // 8
    DV_VT_ADDR = 12,    // 8
    DV_VT_DOUBLE = 13,  // 8
    DV_VT_STRING = 14,
    DV_VT_MULTILINE = 15,
};

// Largest buffer a value callback may ask for.
constexpr uint32_t DV_VALUE_MAX = 0x100000;

// Writes the value into buffer (*size bytes) and returns its type, 0 for no value, or
// DV_VT_NOSPACE after storing the size it needs in *size.
typedef int32_t (*dvValueFn)(dvObjectP object, void *user, void *buffer, uint32_t *size);
typedef int32_t (*dvActionFn)(void *user);
typedef void (*dvListenerFn)(dvEventP event, void *user);
// Called with on = true when an event gets its first listener, false when it loses its last.
typedef void (*dvEventUpdateFn)(void *user, dvEventP event, bool on);
// Called with deleting = false for each new object (or event), true before one is deleted.
typedef void (*dvObjectNotifyFn)(dvObjectP object, void *user, bool deleting);
typedef void (*dvEventNotifyFn)(dvEventP event, void *user, bool deleting);

extern "C" {

void dvInit(memoryPoolP pool);
void dvAddNamedRoot(const char *name);
void dvClose(void);

dvObjectP dvAddObject(dvObjectP parent, const char *name, const char *description, uint32_t key);
dvObjectP dvAddRootObject(const char *name, const char *description, uint32_t key);
void dvDeleteObject(dvObjectP object);
void dvSetObjectName(dvObjectP object, const char *name);
const char *dvGetObjectName(dvObjectP object);
const char *dvGetObjectPath(dvObjectP object);
const char *dvGetObjectDescription(dvObjectP object);
dvObjectP dvGetObjectParent(dvObjectP object);
dvObjectP dvGetObjectChild(dvObjectP object);
dvObjectP dvGetObjectSibling(dvObjectP object);
uint32_t dvGetObjectKey(dvObjectP object);
// Client data shares its field with the value callback's user data and a reference's address.
void dvSetObjectClientData(dvObjectP object, void *data);
void *dvGetObjectClientData(dvObjectP object);
void *dvGetObjectMemory(dvObjectP object, size_t size, uint32_t alignment);

void dvSetObjectConstValue(dvObjectP object, int32_t type, const void *value);
void dvSetObjectRefValue(dvObjectP object, int32_t type, const void *pointer);
void dvSetObjectValueCallback(dvObjectP object, dvValueFn callback, void *user);
int32_t dvGetObjectValue(dvObjectP object, void *buffer, uint32_t *size);
stringVar dvGetObjectValueString(dvObjectP object);
char *dvGetObjectValueStringBuffer(dvObjectP object, char *buffer, uint32_t *size);

dvActionP dvAddAction(dvObjectP object, const char *name, const char *description,
                      dvActionFn callback, void *user);
int32_t dvInvokeAction(dvActionP action);
dvActionP dvGetNextAction(dvObjectP object, dvActionP previous);
const char *dvGetActionName(dvActionP action);
const char *dvGetActionPath(dvActionP action);
const char *dvGetActionDescription(dvActionP action);

dvEventP dvAddEvent(dvObjectP object, const char *name, const char *description, uint32_t key);
dvEventP dvAddEventWithUpdateCB(dvObjectP object, const char *name, const char *description,
                                uint32_t key, dvEventUpdateFn update, void *updateUser);
dvEventP dvNextEvent(dvObjectP object, dvEventP previous);
dvEventP dvGetNextEvent(dvObjectP object, dvEventP previous);
const char *dvGetEventName(dvEventP event);
const char *dvGetEventPath(dvEventP event);
const char *dvGetEventDescription(dvEventP event);
dvObjectP dvGetEventParent(dvEventP event);
uint32_t dvGetEventKey(dvEventP event);
void dvAddEventListener(dvEventP event, dvListenerFn callback, void *user);
void dvRemoveEventListener(dvEventP event, dvListenerFn callback, void *user);
void dvRemoveEventListeners(void);
void dvTriggerEvent(dvEventP event);

void dvAddObjectNotificationCallback(dvObjectNotifyFn callback, void *user);
void dvRemoveObjectNotificationCallback(dvObjectNotifyFn callback, void *user);
void dvAddEventNotificationCallback(dvEventNotifyFn callback, void *user);
void dvRemoveEventNotificationCallback(dvEventNotifyFn callback, void *user);

// A non-null pattern starts a new search and returns its first result; NULL returns the next.
dvObjectP dvFindObject(const char *pattern);
dvActionP dvFindAction(const char *pattern);
dvEventP dvFindEvent(const char *pattern);
dvEventP dvFindEventsIn(const char *pattern);

uint32_t dvViewObjectId(dvObjectP object);
uint32_t dvViewEventId(dvEventP event);
uint32_t dvActionId(dvActionP action);
// Whatever the id names (object, event or action), or NULL.
dvObjectP dvViewObjectById(uint32_t id);
dvEventP dvViewEventById(uint32_t id);
dvActionP dvActionById(uint32_t id);

bool dvIsValidValueType(int32_t type);
bool dvIsStringValueType(int32_t type);
uint32_t dvGetValueTypeSize(int32_t type);

void dvPrintTree(dvObjectP object);
}
