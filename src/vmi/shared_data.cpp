// Data shared between models.
#include "vmi/shared_data.h"

#include <cstring>
#include <unordered_map>

#include "common/message.h"
#include "common/strings.h"
#include "vmi/shd_ext.h"

namespace {

// Keeps named 64-bit values that models find by name, and lets one party call the listeners
// registered on an entry. Finding or adding looks the name up in the scheduler root's table and
// returns the record as an opaque handle; reading, writing and calling listeners then use the
// record without the table. Storing a value calls no listener: that takes a separate
// shdWriteListeners. Records, strings and listeners come from the root's account, so
// shdFreeSharedTable must be given the same one. The opi functions forward to the shd functions,
// finding the root from an object where one is needed.
struct shdListener {
    shdListener *next;
    vmiSharedDataListenerFn callback;
    void *userData;
};

// A handle is the entry record itself, not its node of the table: other models may still hold a
// handle after one of them removed the entry, so a removed record stays allocated (without its
// listeners and out of the table) until the table is freed. Its holders then read and write a
// value nobody else sees and call no listener, instead of using freed memory.
struct shdSharedData {
    shdListener *listeners;
    Uns64 value;
    // Copy of the version given when the entry was created; later finds are compared with it.
    char *version;
    // Copy of the name as the table holds it, needed to take the entry out again.
    char *name;
    bool removed;
    // Next record in the table's list in removedRecords; set only on removal.
    shdSharedData *nextRemoved;
};

// Removed records of each table, freed with it.
std::unordered_map<symbolTableP, shdSharedData *> removedRecords;

vmiSharedDataHandleP handleOf(shdSharedData *data) {
    return reinterpret_cast<vmiSharedDataHandleP>(data);
}

// A null handle gives a null record, which shdRemoveSharedData relies on for its test.
shdSharedData *dataOf(vmiSharedDataHandleP handle) {
    return reinterpret_cast<shdSharedData *>(handle);
}

void freeListeners(memoryAccountP account, shdSharedData *data) {
    for (shdListener *listener = data->listeners, *next; listener; listener = next) {
        next = listener->next;
        memoryFree(account, listener, sizeof *listener);
    }
    // The cleared head lets freeData run later on a removed record whose listeners are already
    // gone.
    data->listeners = nullptr;
}

void freeData(memoryAccountP account, shdSharedData *data) {
    freeListeners(account, data);
    memoryStrFree(account, data->version);
    memoryStrFree(account, data->name);
    memoryFree(account, data, sizeof *data);
}

int freeEntryData(symbolEntryP entry, void *account) {
    freeData(static_cast<memoryAccountP>(account),
             static_cast<shdSharedData *>(symbolValue(entry)));
    return 0;
}

} // namespace

symbolTableP shdNewSharedTable(memoryAccountP account) { return symbolTableCreate(account); }

void shdFreeSharedTable(memoryAccountP account, symbolTableP table) {
    // Live records are reached through the table and removed ones through removedRecords. Removal
    // moves a record from one to the other, so the two passes do not free the same record twice.
    symbolFindAll(table, freeEntryData, account);
    auto removed = removedRecords.find(table);
    if (removed != removedRecords.end()) {
        for (shdSharedData *data = removed->second, *next; data; data = next) {
            next = data->nextRemoved;
            freeData(account, data);
        }
        // The map is keyed by the table's address, which a later table may be given again; a list
        // left here would then be taken for that table's.
        removedRecords.erase(removed);
    }
    symbolTableDestroy(table);
}

vmiSharedDataHandleP shdFindSharedData(vmiSchedRootP root, const char *version,
                                       const char *const *nameParts) {
    symbolTableP table = shdExtGetSharedDataTable(root);
    symbolEntryP entry = symbolFindN(table, const_cast<const char **>(nameParts));
    if (!entry) {
        return nullptr;
    }
    auto *data = static_cast<shdSharedData *>(symbolValue(entry));
    // The texts must be identical: "1.0" and "1.00" count as different versions.
    if (strcmp(data->version, version) != 0) {
        iMessage("F", "SHD_ISH", "Shared data versions incompatible (%s vs %s)", version,
                 data->version);
    }
    return handleOf(data);
}

vmiSharedDataHandleP shdFindAddSharedData(vmiSchedRootP root, const char *version,
                                          const char *const *nameParts, Uns64 value) {
    // Looking first means that an existing entry also has its version compared before its value is
    // changed.
    vmiSharedDataHandleP handle = shdFindSharedData(root, version, nameParts);
    if (!handle) {
        memoryAccountP account = shdExtGetAccounts(root);
        auto *data = static_cast<shdSharedData *>(memoryCalloc(account, sizeof(shdSharedData), 8));
        data->version = memoryStralloc(account, version);
        symbolTableP table = shdExtGetSharedDataTable(root);
        symbolEntryP entry = symbolAddN(table, const_cast<const char **>(nameParts), data);
        // The name is taken from the new entry, not from the parts, because shdRemoveSharedData
        // later needs the joined form to find the entry.
        data->name = memoryStralloc(account, symbolName(entry));
        handle = handleOf(data);
    }
    // Runs for new and existing entries alike: adding with 9 where the entry holds 5 returns the
    // same handle and leaves 9.
    dataOf(handle)->value = value;
    return handle;
}

// A second removal through a stale handle must not remove a newer entry of the same name.
Bool shdRemoveSharedData(vmiSchedRootP root, vmiSharedDataHandleP handle) {
    shdSharedData *data = dataOf(handle);
    if (!data || data->removed) {
        return false;
    }
    symbolTableP table = shdExtGetSharedDataTable(root);
    freeListeners(shdExtGetAccounts(root), data);
    data->removed = true;
    // The first use of a table creates a null head in the map, which ends the list. The old head
    // must be saved here before the next line replaces it.
    data->nextRemoved = removedRecords[table];
    removedRecords[table] = data;
    // The name is still valid at this point, since the record is kept rather than freed.
    return symbolRemove(table, data->name);
}

void shdSetSharedDataValue(vmiSharedDataHandleP handle, Uns64 value) {
    dataOf(handle)->value = value;
}

Uns64 shdGetSharedDataValue(vmiSharedDataHandleP handle) { return dataOf(handle)->value; }

void *shdRegisterListener(vmiSchedRootP root, vmiSharedDataHandleP handle,
                          vmiSharedDataListenerFn callback, void *userData) {
    auto *listener =
        static_cast<shdListener *>(memoryCalloc(shdExtGetAccounts(root), sizeof(shdListener), 8));
    listener->callback = callback;
    listener->userData = userData;
    // Walking by the address of each link lets an empty list and a filled one take the same path.
    // Appending at the end makes listeners run in the order they were registered.
    shdListener **tail = &dataOf(handle)->listeners;
    while (*tail) {
        tail = &(*tail)->next;
    }
    *tail = listener;
    return listener;
}

Bool shdUnregisterListener(vmiSchedRootP root, vmiSharedDataHandleP handle,
                           vmiSharedDataListenerFn callback, void *userData) {
    // link addresses the pointer that leads to the current listener, so taking out the first one
    // updates the record's head. Only the first match goes: a pair registered twice needs two
    // calls.
    for (shdListener **link = &dataOf(handle)->listeners; *link; link = &(*link)->next) {
        shdListener *listener = *link;
        if (listener->callback == callback && listener->userData == userData) {
            *link = listener->next;
            memoryFree(shdExtGetAccounts(root), listener, sizeof *listener);
            return true;
        }
    }
    return false;
}

Uns32 shdWriteListeners(vmiSharedDataHandleP handle, Uns32 id, Uns64 value) {
    // One result is shared by the whole walk. Each listener gets its address and can see or
    // replace what earlier ones wrote; if none writes it, 0 is returned.
    Uns32 result = 0;
    Uns32 called = 0;
    // The next link is read after the callback returns, so a listener has to stay registered
    // during its own call.
    for (shdListener *listener = dataOf(handle)->listeners; listener; listener = listener->next) {
        listener->callback(listener->userData, &result, id, value);
        called++;
    }
    if (shdExtVerboseListeners()) {
        const char *name = dataOf(handle)->name;
        if (called) {
            iMessage("I", "SHD_TSD", "'%s' id=%d  listeners=%d", name, id, called);
        } else {
            iMessage("W", "SHD_TSDNL", "'%s'  id=%d called with no listeners", name, id);
        }
    }
    return result;
}

vmiSharedDataHandleP opiSharedDataFind(nlObjectP object, const char *version, const char *name) {
    // The platform form has a single component, so the list is that name and the closing null.
    const char *parts[] = {name, nullptr};
    return shdFindSharedData(shdExtObjectSchedRoot(object), version, parts);
}

vmiSharedDataHandleP opiSharedDataFindAdd(nlObjectP object, const char *version, const char *name,
                                          Uns64 value) {
    const char *parts[] = {name, nullptr};
    return shdFindAddSharedData(shdExtObjectSchedRoot(object), version, parts, value);
}

Bool opiSharedDataDelete(nlObjectP object, vmiSharedDataHandleP handle) {
    return shdRemoveSharedData(shdExtObjectSchedRoot(object), handle);
}

Uns64 opiSharedDataValueGet(vmiSharedDataHandleP handle) { return shdGetSharedDataValue(handle); }

void opiSharedDataValueSet(vmiSharedDataHandleP handle, Uns64 value) {
    shdSetSharedDataValue(handle, value);
}

void *opiSharedDataListenerRegister(nlObjectP object, vmiSharedDataHandleP handle,
                                    vmiSharedDataListenerFn callback, void *userData) {
    return shdRegisterListener(shdExtObjectSchedRoot(object), handle, callback, userData);
}

Bool opiSharedDataListenerUnregister(nlObjectP object, vmiSharedDataHandleP handle,
                                     vmiSharedDataListenerFn callback, void *userData) {
    return shdUnregisterListener(shdExtObjectSchedRoot(object), handle, callback, userData);
}

// No object is needed, because the handle leads straight to the listeners; registering and
// deleting need the root for its account or table.
Uns32 opiSharedDataListenersWrite(vmiSharedDataHandleP handle, Uns32 id, Uns64 value) {
    return shdWriteListeners(handle, id, value);
}
