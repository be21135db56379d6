// Watchpoints: persistent objects that report when something is touched. The memory model makes
// them for address ranges of a domain (on read and write callbacks); the processor core makes
// them for registers, modes and exceptions with its own method table and client data.
#pragma once

#include <cstddef>
#include <cstdint>

#include "memory/mem_records.h"

struct wpWatchpoint;

// The kind-specific answers of a watchpoint; any slot may be null. The destructor returns
// whether deletion may proceed.
struct wpMethods {
    uint64_t (*getLowAddress)(wpWatchpoint *wp);
    uint64_t (*getHighAddress)(wpWatchpoint *wp);
    void *(*getRegInfo)(wpWatchpoint *wp);
    void *(*getNewValue)(wpWatchpoint *wp);
    void *(*getOldValue)(wpWatchpoint *wp);
    void (*reset)(wpWatchpoint *wp);
    bool (*destructor)(wpWatchpoint *wp);
};

constexpr uint32_t WP_MAGIC = 0x12c0de34;

// Types; the core adds 3 register, 4 mode and 5 exception.
constexpr uint32_t WP_MEM_READ = 0;
constexpr uint32_t WP_MEM_WRITE = 1;
constexpr uint32_t WP_MEM_ACCESS = 2;

struct wpWatchpoint {
    uint32_t magic; // WP_MAGIC while alive, 0 after deletion
    uint32_t type;
    uint32_t size; // in 32-bit words, client data included
    memoryAccountP account;
    const wpMethods *methods;
    void *userData;
    wpListNode globalNode;    // the scheduler root's list of all watchpoints
    wpListNode ownerNode;     // the owner's list
    wpListNode triggeredNode; // the triggered list while triggered (next null otherwise)
    wpListNode *triggeredList;
    vmiProcessorP processor; // the processor that triggered it
    alignas(8) uint8_t clientData[];
};

// Allocates a zeroed watchpoint with clientBytes of client data from account and links it at
// the tail of the owner list and, when given, of the global list.
wpWatchpoint *wpNew(memoryAccountP account, uint32_t type, wpListNode *owner,
                    wpListNode *triggered, wpListNode *global, const wpMethods *methods,
                    void *userData, uint32_t clientBytes);
void wpFree(wpWatchpoint *wp);
void wpFreeList(wpListNode *owner);
void wpTriggerWatchpoint(wpWatchpoint *wp, vmiProcessorP processor);
void wpResetTriggeredWatchpoint(wpWatchpoint *wp);
bool wpIsTriggered(const wpWatchpoint *wp);
wpWatchpoint *wpGetWatchpointForClientData(void *clientData);
inline void *wpGetClientData(wpWatchpoint *wp) { return wp->clientData; }

// Memory watchpoints. The notifier's true result means the access is ignored.
typedef bool (*memWatchNotifierFn)(vmiProcessorP processor, wpWatchpoint *wp, uint64_t address,
                                   uint64_t va, uint32_t bytes, void *userData, void *value);
typedef vmiProcessorP (*memWatchProcessorMapFn)(vmiProcessorP processor);

wpWatchpoint *memAddReadWatchPoint(memDomain *domain, uint64_t low, uint64_t high,
                                   memWatchNotifierFn notifier, memWatchProcessorMapFn map,
                                   vmiProcessorP filter, vmiProcessorP excluded, void *userData);
wpWatchpoint *memAddWriteWatchPoint(memDomain *domain, uint64_t low, uint64_t high,
                                    memWatchNotifierFn notifier, memWatchProcessorMapFn map,
                                    vmiProcessorP filter, vmiProcessorP excluded, void *userData);
wpWatchpoint *memAddAccessWatchPoint(memDomain *domain, uint64_t low, uint64_t high,
                                     memWatchNotifierFn notifier, memWatchProcessorMapFn map,
                                     vmiProcessorP filter, vmiProcessorP excluded, void *userData);
memDomain *memGetWatchPointDomain(void *clientData);
void memDeleteDomainWatchPoints(memDomain *domain);
