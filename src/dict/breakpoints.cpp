// Breakpoints and PC callbacks of one processor, by simulated address.
//
// Translated code refers to the first entry of an address, found when the block was translated,
// so that record keeps its identity for as long as the address has entries. Any change of an
// address's entries ejects the blocks that cover it, and the next translation sees the new
// state.
#include <vector>

#include "common/lut_table.h"
#include "common/message.h"
#include "common/pool.h"
#include "dict/dict_ext.h"
#include "dict/dict_internal.h"

namespace {

// Stores the breakpoints and callbacks of a processor in a table with one record per address, and
// chains further entries of the address behind it. Adding an entry, or removing the last one,
// ejects the affected blocks from the dictionaries of the master's group. On a hit,
// amTriggerBreakpoint walks the chain and decides between a stop and the callbacks. Removed
// records wait on a free list for reuse.
constexpr uint32_t ADDRESS_KEY = offsetof(amBreakpoint, address);

amBreakpoint *firstEntry(amBPDict *bpDict, uint64_t address) {
    return static_cast<amBreakpoint *>(lut25664Find(&bpDict->table, address));
}

// The entry with this callback and user data, and its predecessor in the address's chain.
amBreakpoint *findEntry(amBPDict *bpDict, uint64_t address, amPCCallbackFn callback,
                        void *userData, amBreakpoint **prev) {
    *prev = nullptr;
    // A null prev with a match means the first record, which removeBreakpoint treats apart. Equal
    // pairs may be stored twice, and each removal takes one of them.
    for (amBreakpoint *e = firstEntry(bpDict, address); e; *prev = e, e = e->next) {
        if (e->callback == callback && e->userData == userData) {
            return e;
        }
    }
    return nullptr;
}

void refreshBreakpointAddress(amBPDict *bpDict, uint64_t address, uint32_t reason) {
    for (amDict *dict = bpDict->master; dict; dict = dict->nextInGroup) {
        if (isPhysicalDict(dict) && dict->vmPair) {
            continue;
        }
        amInvalidateRange(dict, address, address, reason, nullptr);
        // The pair is keyed by physical addresses, so the address is first mapped in this code
        // domain. If the mapping fails, nothing is ejected there.
        if (reason == AM_EJ_BREAKPOINT_INSERT && dict->vmPair) {
            uint64_t physical = address;
            if (amExtMapVAToPA(dict->codeDomain, &physical)) {
                amInvalidateRange(dict->vmPair, physical, physical, reason, nullptr);
            }
        }
        amExtMemModifyBreakpoint(dict->codeDomain, address, reason);
    }
}

void setBreakpoint(amBPDict *bpDict, uint64_t address, amPCCallbackFn callback, void *userData) {
    // A reused record must be cleared, since it still carries the link and data of its former use.
    amBreakpoint *entry = bpDict->freeEntries;
    if (entry) {
        bpDict->freeEntries = entry->next;
        *entry = {};
    } else {
        entry = static_cast<amBreakpoint *>(
            memoryCalloc(bpDict->account, sizeof(amBreakpoint), 8));
    }
    entry->address = address;
    entry->callback = callback;
    entry->userData = userData;
    if (amBreakpoint *first = firstEntry(bpDict, address)) {
        // The new entry goes second so that the first record keeps its place in the table. Adding
        // A, B and C gives the chain A, C, B, which is also the order in which callbacks run.
        entry->next = first->next;
        first->next = entry;
    } else {
        lut25664InsertOrReplace(&bpDict->table, entry, ADDRESS_KEY, true);
    }
    refreshBreakpointAddress(bpDict, address, AM_EJ_BREAKPOINT_INSERT);
}

void recycle(amBPDict *bpDict, amBreakpoint *entry) {
    entry->next = bpDict->freeEntries;
    bpDict->freeEntries = entry;
}

bool removeBreakpoint(amBPDict *bpDict, uint64_t address, amPCCallbackFn callback,
                      void *userData) {
    amBreakpoint *prev;
    amBreakpoint *entry = findEntry(bpDict, address, callback, userData, &prev);
    if (!entry) {
        return false;
    }
    amExtClearScope(bpDict->owner, &entry->condition);
    if (prev) {
        prev->next = entry->next;
        recycle(bpDict, entry);
    } else if (amBreakpoint *successor = entry->next) {
        // The first record stays where translated code points: it takes over its successor.
        entry->callback = successor->callback;
        // Removing A from the chain A, B, C leaves A's record with B's data and a link to C, and
        // B's record goes to the free list.
        entry->userData = successor->userData;
        entry->condition = successor->condition;
        entry->next = successor->next;
        successor->condition = nullptr;
        recycle(bpDict, successor);
    } else {
        lut25664Remove(&bpDict->table, entry, ADDRESS_KEY);
        recycle(bpDict, entry);
        // Removal ejects blocks only once the address has no entry left. Until then the first
        // record stays valid, and its chain is read afresh at each hit.
        refreshBreakpointAddress(bpDict, address, AM_EJ_BREAKPOINT_REMOVE);
    }
    return true;
}

struct ActiveCall {
    amPCCallbackFn callback;
    void *userData;
};

} // namespace

amBPDict *amBPDictCreate(vmiProcessorP owner, memoryAccountS *account) {
    auto *bpDict = static_cast<amBPDict *>(memoryCalloc(account, sizeof(amBPDict), 8));
    bpDict->owner = owner;
    bpDict->account = account;
    return bpDict;
}

void amSetBPMasterDict(amBPDict *bpDict, amDict *dict) { bpDict->master = dict; }

void amBPDictDelete(amBPDict *bpDict) {
    // Each pass removes the first entry of the lowest address, and removeBreakpoint also clears
    // its condition. It ejects blocks through master too, so a dictionary group set there must
    // still exist.
    while (auto *entry = static_cast<amBreakpoint *>(lut25664FindNext(&bpDict->table, 0))) {
        removeBreakpoint(bpDict, entry->address, entry->callback, entry->userData);
    }
    lut25664Free(&bpDict->table, ADDRESS_KEY);
    while (amBreakpoint *entry = bpDict->freeEntries) {
        bpDict->freeEntries = entry->next;
        memoryFree(bpDict->account, entry, sizeof(amBreakpoint));
    }
    memoryFree(bpDict->account, bpDict, sizeof(amBPDict));
}

// Calls add up: an address set twice needs two clears.
bool amSetProcessorBreakpoint(amBPDict *bpDict, uint64_t address) {
    setBreakpoint(bpDict, address, nullptr, nullptr);
    return true;
}

bool amClearProcessorBreakpoint(amBPDict *bpDict, uint64_t address) {
    return removeBreakpoint(bpDict, address, nullptr, nullptr);
}

bool amAddPCCallback(amBPDict *bpDict, uint64_t address, amPCCallbackFn callback,
                     void *userData) {
    setBreakpoint(bpDict, address, callback, userData);
    return true;
}

bool amRemovePCCallback(amBPDict *bpDict, uint64_t address, amPCCallbackFn callback,
                        void *userData) {
    return removeBreakpoint(bpDict, address, callback, userData);
}

// No block is ejected, because amTriggerBreakpoint tests the condition at each hit. The result is
// false if there is no such entry.
bool amUpdatePCCallbackCondition(amBPDict *bpDict, uint64_t address, amPCCallbackFn callback,
                                 void *userData, const char *condition) {
    amBreakpoint *prev;
    amBreakpoint *entry = findEntry(bpDict, address, callback, userData, &prev);
    return entry && amExtUpdateScope(bpDict->owner, &entry->condition, condition);
}

const char *amGetPCCallbackCondition(amBPDict *bpDict, uint64_t address,
                                     amPCCallbackFn callback, void *userData) {
    amBreakpoint *prev;
    amBreakpoint *entry = findEntry(bpDict, address, callback, userData, &prev);
    return entry ? amExtGetScope(bpDict->owner, &entry->condition) : nullptr;
}

amBreakpoint *amGetBreakpoints(amDict *dict, uint64_t address, bool callbacksOnly) {
    amBPDict *bpDict = dict->bpDict;
    if (!bpDict) {
        return nullptr;
    }
    amBreakpoint *first = firstEntry(bpDict, address);
    if (first && callbacksOnly) {
        for (amBreakpoint *e = first; e; e = e->next) {
            if (e->callback) {
                // Returns the head of the chain even if the callback sits further on, since
                // amTriggerBreakpoint walks from the first entry.
                return first;
            }
        }
        return nullptr;
    }
    return first;
}

bool amBreakpointInRange(amDict *dict, uint64_t first, uint64_t last) {
    amBPDict *bpDict = dict->bpDict;
    if (!bpDict) {
        return false;
    }
    // The nearest entry from first upward settles it. With one at 0x1010, the range 0x1004 to
    // 0x100f finds it but fails the test against last.
    auto *entry = static_cast<amBreakpoint *>(lut25664FindNext(&bpDict->table, first));
    return entry && entry->address <= last;
}

uint32_t amTriggerBreakpoint(vmiProcessorP processor, amBreakpoint *first, bool ignorePlain) {
    if (!first) {
        return 0;
    }
    uint32_t active = 0;
    amBreakpoint *last = nullptr;
    // This pass only counts callbacks, so an accepted plain breakpoint returns 1 before any
    // callback of the address has run, wherever it stands in the chain.
    for (amBreakpoint *e = first; e; e = e->next) {
        if (!e->callback) {
            if (amExtActiveScope(processor, nullptr) && !ignorePlain &&
                amExtAcceptBreakpoint(processor)) {
                amExtCorrectICount(processor, 1);
                return 1;
            }
        } else if (amExtActiveScope(processor, &e->condition)) {
            active++;
            last = e;
        }
    }
    if (!active) {
        return 0;
    }
    amExtRestoreFPEnvCurrent(processor);
    // Read before any callback runs, since a callback may remove the entry and recycle its record.
    uint64_t address = first->address;
    if (active == 1) {
        last->callback(last->userData, processor, address);
        return 0;
    }
    // Callbacks may add or remove entries of this address: call from a copy.
    std::vector<ActiveCall> calls;
    calls.reserve(active);
    for (amBreakpoint *e = first; e; e = e->next) {
        if (e->callback && amExtActiveScope(processor, &e->condition)) {
            calls.push_back({e->callback, e->userData});
        }
    }
    // An entry removed by an earlier callback is still called this time, and an added one waits
    // for the next hit.
    for (const ActiveCall &call : calls) {
        call.callback(call.userData, processor, address);
    }
    return 0;
}
