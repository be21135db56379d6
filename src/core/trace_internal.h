// State of tracing and watching kept per processor, shared by the core's trace, watchpoint and
// scope files, and their forwarders to the memory model and the translation cache.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/pc_trace.h"

constexpr const char *PC_FETCH_EXCEPTION_TEXT = "*** FETCH EXCEPTION ***";

// A memory access printed after the instruction line of the instruction being fetched.
struct pcDeferredMem {
    memDomain *domain = nullptr;
    uint64_t va = 0, address = 0;
    uint32_t bytes = 0, kind = 0;
    std::vector<uint8_t> value;
    std::string annotation;
};

struct pcBranchNotifier {
    pcBranchNotifierFn fn;
    void *userData;
    bool deleted;
};

struct pcStopHandler {
    pcStopHandlerFn fn;
    void *user1, *user2;
};

struct pcTraceState {
    bool suppressed = false;
    bool memInstalled = false;
    bool exceptionContext = false;
    bool onFeatures = false, offFeatures = false;
    uint32_t onFlags = 0;
    uint32_t callDepth = 0;
    memDomain *memData = nullptr, *memCode = nullptr;
    std::vector<wpWatchpoint *> regTrace;
    std::vector<pcDeferredMem> deferred;
    // Watchpoints.
    uint32_t writtenCount = 0, nonTraceCount = 0;
    bool sweepPending = false;
    bool modeWatch = false, exceptionWatch = false;
    // Scopes, branch notifiers, stop handlers.
    pcScopeList debugScope = nullptr;
    pcScopeEntryS *freeScopes = nullptr;
    std::string scopeText, currentScopeText;
    std::vector<pcBranchNotifier> notifiers;
    uint64_t previousPC = 0, expectedPC = 0;
    uint32_t branchKind = 0;
    bool notifying = false, notifierDeletions = false;
    std::vector<pcStopHandler> stopHandlers;
};

pcTraceState *pcTraceStateOf(vmiProcessorP processor);
void pcTraceInstall(vmiProcessorP processor);
void pcTraceSetOnOffPC(vmiProcessorP processor, uint64_t pc, bool on);
void pcTraceSetExceptionContext(vmiProcessorP processor, bool on);
bool pcIsRegisterTraceCallback(pcWatchChangeFn fn);
void pcScopeFreeAll(vmiProcessorP processor);
void pcRemoveSimAttrs(vmiProcessorP processor, uint32_t bits);
// Checkpoints: the trace timers of a leaf (made disabled when missing), the instruction trace
// switched as its timers switch it, and the register-change trace's baselines re-read.
void pcCreateTraceTimers(vmiProcessorP leaf);
void pcSetInstructionTrace(vmiProcessorP leaf, bool on);
void pcRefreshRegisterTraceBaselines(vmiProcessorP leaf);

// Forwarders (core/trace_ext.cpp).
void pcExtWPFree(wpWatchpoint *wp);
wpWatchpoint *pcExtWPNew(memoryAccountP account, uint32_t type, wpListNode *owner,
                         wpListNode *triggered, wpListNode *global, const wpMethods *methods,
                         void *userData, uint32_t clientBytes);
void pcExtWPTrigger(wpWatchpoint *wp, vmiProcessorP processor);
bool pcExtMemWatch(uint32_t kind, bool add, memDomain *domain, uint64_t low, uint64_t high,
                   vmiProcessorP filter, memUserCBFn cb, memProcessorMapFn map, void *user,
                   const char *name);
