// Forwarders of tracing and watching to the memory model.
#include "core/trace_internal.h"
#include "memory/memory.h"
#include "memory/watchpoint.h"

// Passes watchpoint and memory-watch requests from the core on to the memory model, so the callers
// need only the trace header. The watchpoint calls go through unchanged, while pcExtMemWatch picks
// one of six functions from the access kind and the add flag.
void pcExtWPFree(wpWatchpoint *wp) { wpFree(wp); }
wpWatchpoint *pcExtWPNew(memoryAccountP account, uint32_t type, wpListNode *owner, wpListNode *triggered, wpListNode *global, const wpMethods *methods, void *userData, uint32_t clientBytes) { return wpNew(account, type, owner, triggered, global, methods, userData, clientBytes); }
void pcExtWPTrigger(wpWatchpoint *wp, vmiProcessorP processor) { wpTriggerWatchpoint(wp, processor); }

// kind: 1 read, 2 write, 4 fetch.
bool pcExtMemWatch(uint32_t kind, bool add, memDomain *domain, uint64_t low, uint64_t high, vmiProcessorP filter, memUserCBFn cb, memProcessorMapFn map, void *user, const char *name) {
    // The filter travels as an integer, so the processor pointer is converted once for the three
    // cases.
    uint64_t f = reinterpret_cast<uintptr_t>(filter);
    switch (kind) {
    case 1: return (add ? memAddReadCallback : memRemoveReadCallback)(domain, low, high, f, cb, map, user, name);
    case 2: return (add ? memAddWriteCallback : memRemoveWriteCallback)(domain, low, high, f, cb, map, user, name);
    // Anything but 1 or 2 lands here and is handled as a fetch.
    default: return (add ? memAddFetchCallback : memRemoveFetchCallback)(domain, low, high, f, cb, map, user, name);
    }
}

