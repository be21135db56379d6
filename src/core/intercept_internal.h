// The records behind the intercept interface: library records, instance headers, intercept
// tables and a processor's intercept state. Only the intercept files of the core see them.
#pragma once

#include <cstdint>
#include <unordered_map>
#include <unordered_set>

#include "core/pc_intercept.h"

// One attach request, listed on the processor that owns the intercept state.
struct pcInterceptLibrary {
    pcInterceptLibrary *next;
    vmiProcessorP processor;
    stringVar name; // null: the library's default name
    const ossAttrs *attrs;
    void *parameterTree;
    uint8_t extension;
};

// The header in front of every instance's object.
struct ossHeader {
    const ossAttrs *attrs;
    vmiosObjectP parent;
    const char *name;
    vmiProcessorP processor;
    pcInterceptLibrary *library;
    vmiosInterceptNotifierFn notifier;
    void *notifierUserData;
    void *platformObject;
    struct pcScopeEntryS *scope; // the scope list of the programs it applies to
};
static_assert(sizeof(ossHeader) == 9 * sizeof(void *));

inline ossHeader *ossHeaderOf(vmiosObjectP object) {
    return reinterpret_cast<ossHeader *>(object) - 1;
}

// One resolved intercept.
struct itcIntercept {
    uint64_t address;
    const vmiosInterceptDesc *desc; // null for a package row
    itcCallDesc call;
};

struct itcTable {
    itcTable *next;
    const itcCallDesc *package;
    const ossAttrs *attrs;
    vmiosObjectP instance;
    uint32_t count;
    uint8_t guard; // set while an override callback of the table runs
    const char *name;
    pcInterceptLibrary *library;
    itcIntercept *entries;
};

// The intercept state of a processor's main handle.
struct pcInterceptState {
    pcInterceptLibrary *libraries, *lastLibrary;
    itcTable *tables;
    bool instantiated;   // applicable libraries have instances
    bool resolved;       // tables are resolved for the current program
    bool scopedComputed; // scoped addresses are recorded for this resolution
    std::unordered_set<uint64_t> scopedAddresses;
    ofdObjDescP program;
    uint64_t loadOffset;
    std::unordered_map<const void *, vmiosObjectP> contexts;
};

// The state of the processor's main handle, made on first use; find without making it.
pcInterceptState *interceptState(vmiProcessorP processor);
pcInterceptState *findInterceptState(vmiProcessorP processor);
// The main handle (for a thread of a peripheral program, the program).
vmiProcessorP interceptOwner(vmiProcessorP processor);
memoryAccountP ossAccount(vmiProcessorP processor);

// The intercept trace: a call with its decoded arguments (one 64-bit word each, in the order of
// the descriptor's format) and a call's result, as information messages ABI_ITCPT.
void itcTraceCall(const itcCallDesc *call, const uint64_t *args);
void itcTraceResult(const itcCallDesc *call, uint64_t value);
