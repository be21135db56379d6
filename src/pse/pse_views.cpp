// View objects, view events and documentation of peripheral programs: the program names them by
// handles of the engine's tables, the engine keeps them in the debug view-object tree (the handle
// is also the key there) and in the peripheral's documentation. A value callback of the program
// returns a record in its memory that says where its value lies.
#include <cstring>
#include <string>

#include "common/message.h"
#include "pse/pse_ext.h"
#include "pse/pse_info.h"
#include "pse/pse_info_ext.h"
#include "pse/pse_internal.h"
#include "vmi/ext/pse_extern.h"

// Looks the handle up in one of the engine's tables. The result is untyped, so the caller casts it
// to the type that table holds, and callers here take null to mean there is no such entry.
void *pseValidateHandle(vmiProcessorP instance, uint32_t handle, uint32_t table);
void pseDeleteHandle(vmiProcessorP instance, uint32_t handle, uint32_t table);

namespace {

// What a view object's value callback or action runs in the program.
struct ViewCallback {
    // The peripheral's base rather than the calling instance; the callback is invoked on it,
    // whichever instance registered it.
    vmiProcessorP base;
    // A program address, cut from the 64 bits the handlers receive to 32, as is the user data.
    uint32_t callback;
    uint32_t userData;
};
static_assert(sizeof(ViewCallback) <= 24);

// The record a program's value callback returns.
struct ViewValue {
    // Where the value lies in the program's memory; it is not read when bytes is 0.
    uint32_t address;
    uint32_t unused;
    // A view value type; one the engine does not accept makes the callback report no value.
    int32_t type;
    uint32_t bytes;
};
// The record is copied byte for byte out of program memory, so its four 32-bit fields must lie
// without padding: 4 * 4 = 16.
static_assert(sizeof(ViewValue) == 16);

// Copies a string of the program. A zero address and a string that cannot be fetched both give an
// empty result, so callers cannot tell these apart from a string that is really empty.
std::string text(vmiProcessorP instance, uint64_t address) {
    const char *s = address ? pseExtGetString(pseExtDataDomain(instance), address) : nullptr;
    return s ? s : "";
}
// The pointer belongs to the string passed in, so callers keep that string in a named variable
// until the engine call is over.
const char *orNull(const std::string &s) { return s.empty() ? nullptr : s.c_str(); }

dvObjectP viewObject(vmiProcessorP instance, uint32_t handle) {
    return static_cast<dvObjectP>(pseValidateHandle(instance, handle, PSE_TABLE_VIEW_OBJECT));
}

// The object of the handle, else the peripheral's own view object.
dvObjectP parentObject(vmiProcessorP instance, uint32_t handle) {
    // Any handle that finds nothing takes the fallback, not just 0, so an item added under a
    // forgotten handle lands on the peripheral's own object.
    if (dvObjectP object = viewObject(instance, handle)) {
        return object;
    }
    return static_cast<dvObjectP>(pseExtGetProcessorViewObject(pseGetPeripheralBase(instance)));
}

// Places the record in memory obtained from the view object itself, so nothing here frees it. The
// engine hands the pointer back as the user argument of the value callback or action.
ViewCallback *callbackRecord(vmiProcessorP instance, dvObjectP object, uint64_t callback,
                             uint64_t userData) {
    auto *record = static_cast<ViewCallback *>(
        pseExtGetViewObjectMemory(object, sizeof(ViewCallback), alignof(ViewCallback)));
    *record = {pseGetPeripheralBase(instance), uint32_t(callback), uint32_t(userData)};
    return record;
}

// Returns the type of the value, or 0 for none. On entry size is the room in the buffer, on return
// the size of the value. The program's callback runs anew on each call, so a repeated call may see
// another value.
int32_t invokeViewValueCallbackCB(dvObjectP, void *user, void *buffer, uint32_t *size) {
    auto *record = static_cast<ViewCallback *>(user);
    uint64_t address = pseInvokeViewCallback(record->base, record->callback, record->userData);
    if (!address) {
        return 0;
    }
    ViewValue value = {};
    // The type is only looked at once the whole record has been read; a record that cannot be read
    // counts as no value.
    if (!pseReadNBytePSEDomain(record->base, address, &value, sizeof value) ||
        !pseExtIsValidViewObjectValueType(value.type)) {
        return 0;
    }
    if (value.bytes <= *size) {
        if (value.bytes && !pseReadNBytePSEDomain(record->base, value.address, buffer, value.bytes)) {
            return 0;
        }
        *size = value.bytes;
        return value.type;
    }
    // The value is valid but does not fit: with room for 8 bytes and a value of 16, size becomes
    // 16 and the buffer stays untouched, which tells the caller how much room is needed.
    if (value.bytes <= DV_VALUE_MAX) {
        *size = value.bytes;
        return DV_VT_NOSPACE;
    }
    iMessage("E", "PSE_DVC", "PSE value callback returned too much data: %u bytes", value.bytes);
    return 0;
}

// The result of the program's callback is dropped; an action has no value to deliver.
int32_t invokeViewAction(void *user) {
    auto *record = static_cast<ViewCallback *>(user);
    pseInvokeViewCallback(record->base, record->callback, record->userData);
    return 0;
}

// Whether the object is the deleted one or lies below it.
bool within(dvObjectP object, dvObjectP deleted) {
    // The walk goes from the object up through its parents, starting with the object itself, and
    // ends at the root. A null object is within nothing.
    for (; object; object = pseExtGetViewObjectParent(object)) {
        if (object == deleted) {
            return true;
        }
    }
    return false;
}

// Forgets the handles of an object about to be deleted and of everything below it, so that a
// stale handle of the program finds nothing instead of freed memory.
void forgetHandlesWithin(vmiProcessorP instance, dvObjectP deleted) {
    // Has to run while the objects still exist, since the test follows their parent links.
    pseBaseInfo *info = pseGetBaseInfo(instance);
    auto &objects = info->tables[PSE_TABLE_VIEW_OBJECT];
    for (auto i = objects.begin(); i != objects.end();) {
        // Erasing invalidates the iterator, so the loop continues from the one that erase returns.
        i = within(static_cast<dvObjectP>(i->second), deleted) ? objects.erase(i) : std::next(i);
    }
    auto &events = info->tables[PSE_TABLE_VIEW_EVENT];
    for (auto i = events.begin(); i != events.end();) {
        // An event is judged by the object it belongs to. The objects dropped above have only left
        // the table and are still alive, so their parents can still be followed.
        dvObjectP owner = pseExtGetViewEventParent(static_cast<dvEventP>(i->second));
        i = within(owner, deleted) ? events.erase(i) : std::next(i);
    }
}

// A documentation node of the handle; 0 is none, anything else that is not a node is fatal.
void *docParent(vmiProcessorP instance, uint32_t handle) {
    // Null stands for the top level. Unlike view objects, an unknown handle does not fall back to
    // it.
    if (!handle) {
        return nullptr;
    }
    void *node = pseValidateHandle(instance, handle, PSE_TABLE_DOC_NODE);
    if (!node) {
        iMessage("F", "PSE_NPD", "%s: Parent documentation node %u does not exist",
                 pseName(instance), handle);
    }
    return node;
}

// Enters a new node in the table; a top-level node joins the peripheral's documentation.
uint32_t docNode(vmiProcessorP instance, void *parent, void *node) {
    vmiProcessorP base = pseGetPeripheralBase(instance);
    // A node with a parent was already attached to it when it was made, so only a node without one
    // is handed to the peripheral.
    if (!parent) {
        pseExtDocumentProcessor(base, node);
    }
    return pseCreateHandleFor(base, PSE_TABLE_DOC_NODE, node);
}

} // namespace

uint32_t pseAddViewObject(vmiProcessorP instance, uint32_t parentHandle, uint64_t nameAddress,
                          uint64_t descriptionAddress) {
    dvObjectP parent = parentObject(instance, parentHandle);
    if (!parent) {
        return 0;
    }
    std::string name = text(instance, nameAddress);
    std::string description = text(instance, descriptionAddress);
    pseBaseInfo *info = pseGetBaseInfo(instance);
    // The handle is the object's key, so it is chosen first and the entry filled after.
    uint32_t handle = pseCreateHandleFor(instance, PSE_TABLE_VIEW_OBJECT, nullptr);
    // The table entry is still null at this point; the next line replaces it with the object.
    dvObjectP object = pseExtAddViewObject(parent, name.c_str(), orNull(description), handle);
    info->tables[PSE_TABLE_VIEW_OBJECT][handle] = object;
    return handle;
}

void pseSetViewObjectConstValue(vmiProcessorP instance, uint32_t handle, uint32_t type,
                                uint64_t valueAddress) {
    dvObjectP object = viewObject(instance, handle);
    // Only an object the program made itself can get a value here: an unknown handle is ignored
    // and does not fall back to the peripheral's object.
    if (!object || !pseExtIsValidViewObjectValueType(int32_t(type)) || !valueAddress) {
        return;
    }
    uint32_t bytes = 0;
    std::string value;
    if (pseExtIsStringViewObjectValueType(int32_t(type))) {
        value = text(instance, valueAddress);
        bytes = uint32_t(value.size() + 1);
    } else {
        // Other types have a fixed size given by the type. A size of 0 means there is nothing to
        // read, and the object keeps its present value.
        bytes = pseExtGetViewObjectValueTypeSize(int32_t(type));
        value.resize(bytes);
        if (!bytes || !pseReadNBytePSEDomain(instance, valueAddress, value.data(), bytes)) {
            return;
        }
    }
    // No length is passed along, so the type alone tells how the bytes are to be taken. For types
    // that are not strings they are raw and may contain zeros.
    pseExtSetViewObjectConstValue(object, int32_t(type), value.c_str());
}

void pseSetViewObjectValueCallback(vmiProcessorP instance, uint32_t handle, uint64_t callback,
                                   uint64_t userData) {
    dvObjectP object = viewObject(instance, handle);
    if (object && callback) {
        pseExtSetViewObjectValueCallback(object, invokeViewValueCallbackCB,
                                         callbackRecord(instance, object, callback, userData));
    }
}

void pseAddViewAction(vmiProcessorP instance, uint32_t handle, uint64_t nameAddress,
                      uint64_t descriptionAddress, uint64_t callback, uint64_t userData) {
    // An unknown handle puts the action on the peripheral's own object.
    dvObjectP object = parentObject(instance, handle);
    if (!object) {
        return;
    }
    std::string name = text(instance, nameAddress);
    std::string description = text(instance, descriptionAddress);
    pseExtAddViewAction(object, name.c_str(), orNull(description), invokeViewAction,
                        callbackRecord(instance, object, callback, userData));
}

uint32_t pseAddViewEvent(vmiProcessorP instance, uint32_t handle, uint64_t nameAddress,
                         uint64_t descriptionAddress) {
    dvObjectP object = parentObject(instance, handle);
    if (!object) {
        return 0;
    }
    std::string name = text(instance, nameAddress);
    std::string description = text(instance, descriptionAddress);
    // As with view objects, the handle serves as the event's key, so it is made first and its
    // entry filled once the event exists.
    uint32_t key = pseCreateHandleFor(instance, PSE_TABLE_VIEW_EVENT, nullptr);
    dvEventP event = pseExtAddViewEvent(object, name.c_str(), orNull(description), key);
    pseGetBaseInfo(instance)->tables[PSE_TABLE_VIEW_EVENT][key] = event;
    return key;
}

uint32_t pseNextViewEvent(vmiProcessorP instance, uint32_t objectHandle, uint32_t eventHandle) {
    dvObjectP object = parentObject(instance, objectHandle);
    if (!object) {
        return 0;
    }
    // The program walks the events by passing each result back in until it gets 0. A handle that
    // finds no event gives a null previous.
    auto previous =
        static_cast<dvEventP>(pseValidateHandle(instance, eventHandle, PSE_TABLE_VIEW_EVENT));
    dvEventP next = pseExtNextViewEvent(object, previous);
    return next ? pseExtGetViewEventKey(next) : 0;
}

void pseTriggerViewEvent(vmiProcessorP instance, uint32_t handle) {
    // The handle of an event whose object was deleted has left the table, so triggering it does
    // nothing.
    if (auto event = static_cast<dvEventP>(pseValidateHandle(instance, handle, PSE_TABLE_VIEW_EVENT))) {
        pseExtTriggerViewEvent(event);
    }
}

void pseDeleteViewObject(vmiProcessorP instance, uint32_t handle) {
    if (dvObjectP object = viewObject(instance, handle)) {
        // This must come before the deletion, which would leave the tables pointing to freed
        // objects and the parent links unusable.
        forgetHandlesWithin(instance, object);
        pseExtDeleteViewObject(object);
    }
}

dvObjectP pseAddNetViewObject(vmiProcessorP instance, const char *name, const char *description,
                              void *valueCallback, void *netPort) {
    auto parent = static_cast<dvObjectP>(pseExtGetProcessorViewObject(pseGetPeripheralBase(instance)));
    if (!parent) {
        return nullptr;
    }
    // The key is 0 and no table entry is made, so the program has no handle for this object.
    dvObjectP object = pseExtAddViewObject(parent, name, description, 0);
    // The callback arrives untyped and must really have the signature of dvValueFn. It gets the
    // net port as its user argument, not a ViewCallback record.
    pseExtSetViewObjectValueCallback(object, reinterpret_cast<dvValueFn>(valueCallback), netPort);
    return object;
}

// ---------------------------------------------------------------------------------------------
// Documentation.

uint32_t pseDocAddSection(vmiProcessorP instance, uint32_t parentHandle, uint64_t textAddress) {
    // The parent is resolved once and used twice: to attach the new node, and in docNode to decide
    // whether it is top-level.
    void *parent = docParent(instance, parentHandle);
    return docNode(instance, parent, pseExtDocAddSection(parent, text(instance, textAddress).c_str()));
}

uint32_t pseDocAddText(vmiProcessorP instance, uint32_t parentHandle, uint64_t textAddress) {
    void *parent = docParent(instance, parentHandle);
    return docNode(instance, parent, pseExtDocAddText(parent, text(instance, textAddress).c_str()));
}

uint32_t pseDocAddFields(vmiProcessorP instance, uint32_t parentHandle, uint64_t textAddress,
                         uint32_t fields) {
    void *parent = docParent(instance, parentHandle);
    return docNode(instance, parent,
                   pseExtDocAddFields(parent, text(instance, textAddress).c_str(), fields));
}

uint32_t pseDocAddField(vmiProcessorP instance, uint32_t parentHandle, uint64_t textAddress,
                        uint32_t a, uint32_t b) {
    // The parent is checked before the node is made, so a bad handle is reported before anything
    // is added.
    void *parent = docParent(instance, parentHandle);
    return docNode(instance, parent,
                   pseExtDocAddField(parent, text(instance, textAddress).c_str(), a, b));
}

uint32_t pseDocAddConstField(vmiProcessorP instance, uint32_t parentHandle, uint64_t value,
                             uint32_t a, uint32_t b) {
    void *parent = docParent(instance, parentHandle);
    // Room for the longest result: the prefix, 16 hex digits and the terminator take 19
    // characters.
    char printed[24];
    // Printed without leading zeros, so 255 becomes 0xff.
    snprintf(printed, sizeof printed, "0x%lx", value);
    return docNode(instance, parent, pseExtDocAddField(parent, printed, a, b));
}
