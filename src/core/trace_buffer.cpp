// The trace buffer of a scheduler root: a ring of the last 256 blocks entered (and fetch
// exceptions) by processors with the trace-buffer attribute, printed after the simulation.
#include <array>
#include <unordered_map>

#include "common/log.h"
#include "common/message.h"
#include "core/pc_count.h"
#include "core/pc_query.h"
#include "core/pc_stop.h"
#include "core/proc_internal.h"
#include "core/trace_internal.h"

namespace {

constexpr uintptr_t DELETED_BLOCK = 1;
constexpr uintptr_t EXCEPTION = 2;

struct Entry {
    vmiProcessorP processor;
    amBlock *block; // or DELETED_BLOCK / EXCEPTION
    uint64_t address; // live block: offset from its start; otherwise the address
    uint64_t count;
    uint64_t asid;
    uint32_t mode;
    bool written;
};

struct Ring {
    std::array<Entry, 256> entries{};
    uint8_t index = 0;
};

std::unordered_map<pcSchedRoot *, Ring> &rings() {
    static std::unordered_map<pcSchedRoot *, Ring> table;
    return table;
}

void add(vmiProcessorP processor, amBlock *block, uint64_t address) {
    Ring &ring = rings()[pcGetSchedRoot(processor)];
    // Translated code calls at block entry, when the block's first instruction counts as begun.
    uint64_t count = pcGetExactICount(processor);
    if (reinterpret_cast<uintptr_t>(block) != EXCEPTION && count) {
        count--;
    }
    ring.entries[ring.index] = {processor, block, address, count,
                                pcGetASID(processor), pcGetMode(processor), true};
    ring.index++;
}

} // namespace

extern "C" void pcUpdateTraceBufferCurrent(void) {
    vmiProcessorP processor = pcGetCurrentProcessor();
    if (!processor) {
        return;
    }
    amBlock *block = pcResumeBlockOwner(processor);
    if (!block) {
        return;
    }
    add(processor, block, 0);
}

void pcTraceBufferFetchException(vmiProcessorP processor, uint64_t address) {
    add(processor, reinterpret_cast<amBlock *>(EXCEPTION), address);
}

void pcSchedRootNotifyDeleteTraceBuffer(pcSchedRoot *root, amBlock *block) {
    auto found = rings().find(root);
    if (found == rings().end()) {
        return;
    }
    for (Entry &e : found->second.entries) {
        if (e.written && e.block == block) {
            e.address += pcBlockStartPC(e.processor, block);
            e.block = reinterpret_cast<amBlock *>(DELETED_BLOCK);
        }
    }
}

void pcSchedRootDumpTraceBuffer(pcSchedRoot *root) {
    auto found = rings().find(root);
    if (found == rings().end()) {
        return;
    }
    Ring &ring = found->second;
    // Until the ring has wrapped its oldest entry is the first.
    unsigned first = ring.entries[ring.index].written ? ring.index : 0;
    if (!ring.entries[first].written) {
        return;
    }
    for (unsigned i = 0; i < 256; i++) {
        const Entry &e = ring.entries[(first + i) & 0xff];
        if (!e.written) {
            break;
        }
        uintptr_t kind = reinterpret_cast<uintptr_t>(e.block);
        bool live = kind != DELETED_BLOCK && kind != EXCEPTION;
        uint64_t va = live ? pcBlockStartPC(e.processor, e.block) + e.address : e.address;
        const char *modeName = pcGetModeName(e.processor, e.mode);
        ipcTrace("\n'%s' iCount:%lu VA:0x%lx ASID:0x%lx mode:%u (%s)%s\n",
                 pcTraceContext(e.processor), (unsigned long)e.count, (unsigned long)va,
                 (unsigned long)e.asid, e.mode, modeName ? modeName : "",
                 kind == DELETED_BLOCK ? " (DELETED BLOCK)" : kind == EXCEPTION ? " (EXCEPTION)" : "");
        if (live) {
            // The listing goes where its header went: to the trace file when there is one.
            ipcRedirectVMI(true);
            pcDisassembleBlock(e.processor, e.block, e.address);
            ipcRedirectVMI(false);
        }
    }
    ipcTrace("\n");
}

void pcSchedRootClearTraceBuffer(pcSchedRoot *root) { rings().erase(root); }
