// Watchpoint objects with their owner, global and triggered lists, and the memory watchpoints
// of a domain built on read and write callbacks.

#include "memory/watchpoint.h"

#include "common/pool.h"
#include "memory/mem_internal.h"

namespace {

// Tracks watchpoints on circular lists whose heads are sentinels, so a head must point at itself
// before its first use. wpNew links an object to its owner; for a memory watchpoint,
// allocWatchPoint then fills the client data and registers triggerWatchPoint with the domain. An
// access brings that client data back, from which the watchpoint is found, offered to the
// notifier, queued as triggered and followed by a processor stop. wpFree runs the destructor,
// which takes the callbacks away, before it unlinks the object.
void linkTail(wpListNode *head, wpListNode *node) {
    node->prev = head->prev;
    node->next = head;
    head->prev->next = node;
    head->prev = node;
}

// A null next marks a node that is on no list, so wpFree can pass its three nodes without asking
// which are linked. Clearing the pointers also makes wpIsTriggered return false.
void unlink(wpListNode *node) {
    if (node->next) {
        node->prev->next = node->next;
        node->next->prev = node->prev;
        node->next = node->prev = nullptr;
    }
}

bool valid(const wpWatchpoint *wp) {
    if (wp && wp->magic == WP_MAGIC) {
        return true;
    }
    iMessage("E", "WPI", "invalid watchpoint object %p", static_cast<const void *>(wp));
    return false;
}

// Client data of a memory watchpoint.
struct memWatch {
    uint32_t type;
    memDomain *domain;
    uint64_t low;
    uint64_t high;
    memWatchNotifierFn notifier;
    memWatchProcessorMapFn map;
    vmiProcessorP filter;
    vmiProcessorP excluded;
};
static_assert(sizeof(memWatch) == 64);

memWatch *watchOf(wpWatchpoint *wp) { return reinterpret_cast<memWatch *>(wp->clientData); }

void stopProcessor(vmiProcessorP processor) {
    constexpr uint32_t WATCHPOINT_POST = 7;
    memExtSetStopNextBreakpoint(processor, WATCHPOINT_POST);
}

// The notifier is shown the mapped processor, while the watchpoint records the unmapped one. A
// null processor skips the map and the stop but still triggers. When the notifier returns false
// the watchpoint must still be alive, as it is used afterwards.
void triggerWatchPoint(vmiProcessorP processor, uint64_t address, uint32_t bytes, void *value,
                       void *client, uint64_t va) {
    memWatch *watch = static_cast<memWatch *>(client);
    wpWatchpoint *wp = wpGetWatchpointForClientData(client);
    if (!wp || (watch->excluded && processor == watch->excluded)) {
        return;
    }
    if (watch->notifier) {
        vmiProcessorP shown = processor && watch->map ? watch->map(processor) : processor;
        if (watch->notifier(shown, wp, address, va, bytes, wp->userData, value)) {
            return;
        }
    }
    wpTriggerWatchpoint(wp, processor);
    if (processor) {
        stopProcessor(processor);
    }
}

// An access watchpoint passes both type tests and gets a read and a write callback. Removal passes
// the same range, filter and client pointer as addition, so these fields must not change while the
// callbacks are registered.
bool changeWatchCallbacks(memWatch *watch, bool add) {
    auto change = [&](auto addFn, auto removeFn) {
        (add ? addFn : removeFn)(watch->domain, watch->low, watch->high,
                                 reinterpret_cast<uintptr_t>(watch->filter), triggerWatchPoint,
                                 nullptr, watch, "Watchpoint");
    };
    if (watch->type != WP_MEM_WRITE) {
        change(memAddReadCallback, memRemoveReadCallback);
    }
    if (watch->type != WP_MEM_READ) {
        change(memAddWriteCallback, memRemoveWriteCallback);
    }
    return true;
}

uint64_t memWatchLow(wpWatchpoint *wp) { return watchOf(wp)->low; }
uint64_t memWatchHigh(wpWatchpoint *wp) { return watchOf(wp)->high; }

bool memWatchDestructor(wpWatchpoint *wp) {
    memWatch *watch = watchOf(wp);
    // A domain being deleted takes its regions, and their callbacks, with it.
    if (watch->domain->statusFlags & MEM_STATUS_DELETING) {
        return true;
    }
    return changeWatchCallbacks(watch, false);
}

const wpMethods memWatchMethods = {memWatchLow, memWatchHigh, nullptr, nullptr,
                                   nullptr,     nullptr,      memWatchDestructor};

wpWatchpoint *allocWatchPoint(uint32_t type, memDomain *domain, uint64_t low, uint64_t high,
                              memWatchNotifierFn notifier, memWatchProcessorMapFn map,
                              vmiProcessorP filter, vmiProcessorP excluded, void *userData) {
    if (!domain) {
        return nullptr;
    }
    pcSchedRoot *root = domain->root;
    wpWatchpoint *wp = wpNew(domain->accounts->callbacks, type, &domain->watchpoints,
                             memExtGetTriggeredList(root), memExtGetGlobalList(root),
                             &memWatchMethods, userData, sizeof(memWatch));
    memWatch *watch = watchOf(wp);
    *watch = {type, domain, low, high, notifier, map, filter, excluded};
    // Comes last because from here on an access can call triggerWatchPoint, which reads the client
    // data.
    changeWatchCallbacks(watch, true);
    return wp;
}

} // namespace

wpWatchpoint *wpNew(memoryAccountP account, uint32_t type, wpListNode *owner,
                    wpListNode *triggered, wpListNode *global, const wpMethods *methods,
                    void *userData, uint32_t clientBytes) {
    // Rounds client data up to whole 32-bit words: 5 bytes take 8, the 64 of a memWatch stay 64.
    // The total then fits the size field exactly, and wpFree gives back the same byte count.
    size_t bytes = offsetof(wpWatchpoint, clientData) + ((clientBytes + 3) & ~3u);
    wpWatchpoint *wp = static_cast<wpWatchpoint *>(memoryCalloc(account, bytes, 8));
    wp->magic = WP_MAGIC;
    wp->type = type;
    wp->size = uint32_t(bytes / 4);
    wp->account = account;
    wp->methods = methods;
    wp->userData = userData;
    wp->globalNode.owner = wp->ownerNode.owner = wp->triggeredNode.owner = wp;
    wp->triggeredList = triggered;
    linkTail(owner, &wp->ownerNode);
    if (global) {
        linkTail(global, &wp->globalNode);
    }
    return wp;
}

void wpFree(wpWatchpoint *wp) {
    if (!valid(wp)) {
        return;
    }
    // A destructor that returns false keeps the watchpoint alive and listed, so it must run before
    // anything is unlinked.
    if (wp->methods && wp->methods->destructor && !wp->methods->destructor(wp)) {
        return;
    }
    unlink(&wp->ownerNode);
    unlink(&wp->globalNode);
    unlink(&wp->triggeredNode);
    wp->magic = 0;
    memoryFree(wp->account, wp, size_t(wp->size) * 4);
}

void wpFreeList(wpListNode *owner) {
    for (wpListNode *node = owner->next; node != owner;) {
        // Read before the free, which releases the node. A watchpoint whose destructor refuses
        // stays listed, and the walk still moves past it.
        wpListNode *next = node->next;
        wpFree(static_cast<wpWatchpoint *>(node->owner));
        node = next;
    }
}

void wpTriggerWatchpoint(wpWatchpoint *wp, vmiProcessorP processor) {
    // A watchpoint already waiting keeps its place and its first processor until it is reset; one
    // without a triggered list cannot be triggered.
    if (wp->triggeredNode.next || !wp->triggeredList) {
        return;
    }
    linkTail(wp->triggeredList, &wp->triggeredNode);
    wp->processor = processor;
}

void wpResetTriggeredWatchpoint(wpWatchpoint *wp) {
    if (!valid(wp) || !wp->triggeredNode.next) {
        return;
    }
    // Unlinked before the reset method runs, so that method sees an untriggered watchpoint whose
    // processor is still set.
    unlink(&wp->triggeredNode);
    if (wp->methods && wp->methods->reset) {
        wp->methods->reset(wp);
    }
    wp->processor = nullptr;
}

bool wpIsTriggered(const wpWatchpoint *wp) { return wp->triggeredNode.next != nullptr; }

// Steps back from the client data to the enclosing object, so the pointer must be one that
// wpGetClientData returned.
wpWatchpoint *wpGetWatchpointForClientData(void *clientData) {
    auto *wp = reinterpret_cast<wpWatchpoint *>(static_cast<uint8_t *>(clientData) -
                                                offsetof(wpWatchpoint, clientData));
    return valid(wp) ? wp : nullptr;
}

wpWatchpoint *memAddReadWatchPoint(memDomain *d, uint64_t low, uint64_t high,
                                   memWatchNotifierFn n, memWatchProcessorMapFn m,
                                   vmiProcessorP f, vmiProcessorP x, void *u) {
    return allocWatchPoint(WP_MEM_READ, d, low, high, n, m, f, x, u);
}

wpWatchpoint *memAddWriteWatchPoint(memDomain *d, uint64_t low, uint64_t high,
                                    memWatchNotifierFn n, memWatchProcessorMapFn m,
                                    vmiProcessorP f, vmiProcessorP x, void *u) {
    return allocWatchPoint(WP_MEM_WRITE, d, low, high, n, m, f, x, u);
}

wpWatchpoint *memAddAccessWatchPoint(memDomain *d, uint64_t low, uint64_t high,
                                     memWatchNotifierFn n, memWatchProcessorMapFn m,
                                     vmiProcessorP f, vmiProcessorP x, void *u) {
    return allocWatchPoint(WP_MEM_ACCESS, d, low, high, n, m, f, x, u);
}

memDomain *memGetWatchPointDomain(void *clientData) {
    return static_cast<memWatch *>(clientData)->domain;
}

void memDeleteDomainWatchPoints(memDomain *domain) { wpFreeList(&domain->watchpoints); }
