// The core information record of a processor: the core's bookkeeping beside the processor
// block, reached through the core state's coreInfo field. Only the processor core's own files
// see it; everything else uses the functions of core/pc_core.h.
#pragma once

#include <cstdint>

#include "common/strings.h"
#include "core/pc_core.h"
#include "core/pc_count.h"
#include "core/pc_proc_core.h"
#include "memory/mem_records.h"

struct amBPDict;
struct pcInterceptState;
struct pcRegisterState;
struct pcTraceState;
typedef struct memoryAccountS *memoryAccountP;

// A memory callback requested before the processor had memory, run by pcInitMemory.
struct pcPendingMemCallback {
    pcPendingMemCallback *next;
    void (*apply)(vmiProcessorP processor, memDomain *domain, void *data);
    void *data;
    bool internalData; // applies to the internal data domain, else the internal code domain
};

// Core state flags (pcCoreInfo::stateFlags).
constexpr uint8_t PC_STATE_MEMORY_INIT = 0x01;
constexpr uint8_t PC_STATE_SYMBOLIC = 0x02;
constexpr uint8_t PC_STATE_EXIT_ALL = 0x04;
constexpr uint8_t PC_STATE_GDB_BASIC = 0x08;
constexpr uint8_t PC_STATE_NO_FETCH_CB = 0x20;
constexpr uint8_t PC_STATE_PC_CHANGED = 0x40;
constexpr uint8_t PC_STATE_SMP_CONTAINER = 0x80;

// Mode flags (pcCoreInfo::modeFlags).
constexpr uint8_t PC_MODE_INITIAL_PC = 0x01;
constexpr uint8_t PC_MODE_IN_PRIV_CB = 0x02;
constexpr uint8_t PC_MODE_NO_ENDIAN_CB = 0x04;
constexpr uint8_t PC_MODE_MEM_TRACE = 0x08;
constexpr uint8_t PC_MODE_PHYSICAL = 0x10;

struct pcCoreInfo {
    stringVar name; // null: the hierarchical name is used
    stringVar variant;
    stringVar gdbPath, gdbFlags;
    const pcIASAttrs *modelAttrs;
    const char *threadName; // non-null marks a peripheral program
    memDomain *internalCode, *internalData;
    memDomain *externalCode, *externalData;
    pcSchedObject *schedObject;
    i86PlatformData *platformData;
    nmiContext *nmiCxt;
    void *blockState;           // while a block is translated
    vmiProcessorP runProcessor; // the processor current when a PSE was entered
    amBPDict *bpDict;
    void *userObject;
    memoryAccountP account; // the processor account of its scheduler group
    // Peripheral-program threads: terminated threads are chained through deadThread from their
    // program, which counts them by kind; hostTicks is the host time-stamp-counter time the
    // program or thread has run. All zero for ordinary processors.
    vmiProcessorP deadThread;
    uint32_t threadCount;
    uint32_t callbackCount;
    uint64_t hostTicks;
    uint32_t cpuId;
    uint32_t uid;               // creation order within the root processor's hierarchy
    uint32_t processorsCreated; // on the root processor
    uint32_t headerSize;        // extra header plus core state
    uint32_t modelFlags;
    uint32_t addressBits;
    uint32_t simAttrs; // used while there is no dictionary
    uint8_t fetchByte;
    uint8_t stateFlags;
    uint8_t modeFlags;
    void *objectFiles;
    vmiProcessorP self;
    pcCoreSchedInfo sched;
    void *instructionAttrs;
    uint64_t traceLowPC, traceHighPC, traceOnPC, traceOffPC;
    uint32_t currentMode;
    uint32_t modeCount;
    amDict **dicts; // modeCount + 1 entries; 0 is the master dictionary
    uint64_t threadId;
    void *fpScratch;
    uint32_t fpScratchSize;
    alignas(8) uint8_t fpConfig[160]; // the model's pcFPUConfig, twenty words
    wpListNode regWatchpoints, modeWatchpoints, exceptWatchpoints;
    pcPendingMemCallback *pendingMemCallbacks;
    uint32_t pcChangeReason;
    uint32_t simdMaxUnroll; // 0: unlimited
    void *viewObject;
    vmiViewEventP exceptionEvent, modeSwitchEvent;
    pcInterceptState *intercepts; // intercept libraries and tables; made on first use
    pcRegisterState *registers;   // register lookup tables and map; made on first use
    pcTraceState *trace;          // tracing, watchpoints, scopes, notifiers; made on first use
};

// Settings and addresses of the core, set once by pcInit.
struct pcCoreStatics {
    bool archaicNames;
    uint32_t hotBlocks;
    uint32_t threadDebug;
    bool traceNull;
    bool traceOnSet, traceOffSet;
    uint64_t traceOnCount, traceOffCount;
    bool morphDebug;
    uint32_t saveRestoreMode;
    double saveRestoreTime;
    void *nullNative;
    void *remorphNative;
};
extern pcCoreStatics pcCoreStats;

inline pcCoreInfo *pcInfo(vmiProcessorP processor) {
    return pcGetProcCore(processor)->coreInfo;
}
inline const pcIASAttrs *pcAttrs(vmiProcessorP processor) { return pcInfo(processor)->modelAttrs; }

// The resume slot: the own slot while the nesting count is nonzero, else the live one.
inline void **pcResumeSlot(pcProcCore *core) {
    return core->resumeNesting ? &core->ownResume : core->liveResume;
}
inline bool pcIsSpecialNative(const void *address) {
    return address == pcCoreStats.nullNative || address == pcCoreStats.remorphNative;
}
