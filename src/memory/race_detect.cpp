// Race detection between bus masters: read and write callbacks on every master region record
// each distinct access (processor, instruction address, bytes), and each new access is compared
// with the recorded accesses of the other processors. A race is reported once per distinct pair
// of accesses, with the arguments that suppress it or stop just before it in the debugger.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "common/message.h"
#include "common/range_table.h"
#include "memory/mem_ext.h"
#include "memory/mem_internal.h"
#include "memory/mem_records.h"
#include "memory/memory.h"

namespace {

enum : uint32_t { RACE_READS = 0, RACE_WRITES = 1 };

// One recorded access. The address range is not stored here but in the range table entry that
// points to this record, and both texts are copies owned by the record.
struct memRace {
    vmiProcessorP processor;
    uint64_t pc;
    uint64_t iCount;
    char *disassembly;
    char *label;
};

struct raceSuggestion {
    raceSuggestion *next;
    vmiProcessorP processor;
    uint64_t pc;
};

void readRaceCB(vmiProcessorP processor, uint64_t address, uint32_t bytes, void *value,
                void *userData, uint64_t va);
void writeRaceCB(vmiProcessorP processor, uint64_t address, uint32_t bytes, void *value,
                 void *userData, uint64_t va);

// Tables are made on first use, one for reads and one for writes in each domain, so a domain
// without recorded accesses has none.
rangeTableP raceTable(memDomain *domain, uint32_t which) {
    if (!domain->raceTables[which]) {
        rangeTableP table = nullptr;
        rangeTableAlloc(&table, memExtGetAccounts(domain->root)->callbacks);
        domain->raceTables[which] = table;
    }
    return static_cast<rangeTableP>(domain->raceTables[which]);
}

struct regionBounds {
    uint64_t low, high;
};

// Returns copied bounds instead of region pointers, so callers can add or remove callbacks, which
// may change the regions, without walking a list that shifts under them.
std::vector<regionBounds> masterRegions(memDomain *domain) {
    std::vector<regionBounds> bounds;
    for (memRegion *r = memGetNextRegion(domain, nullptr); r; r = memGetNextRegion(domain, r)) {
        if (isMaster(r)) {
            bounds.push_back({r->low, r->high});
        }
    }
    return bounds;
}

// The functions and the domain passed as user data are the same as in memAddRaceCheckCallbacks, so
// that the removal names the callbacks added there.
void removeRaceCallbacks(memDomain *domain) {
    for (const regionBounds &b : masterRegions(domain)) {
        memRemoveReadCallback(domain, b.low, b.high, 0, readRaceCB, nullptr, domain, nullptr);
        memRemoveWriteCallback(domain, b.low, b.high, 0, writeRaceCB, nullptr, domain, nullptr);
    }
}

// Whether the access takes part: a processor's, not a peripheral program's, and below the
// instruction-count ceiling of race debugging (past it, detection ends for the domain).
bool checkICountCeiling(memDomain *domain, vmiProcessorP processor) {
    if (!processor || memExtIsPSE(processor)) {
        return false;
    }
    if (!memExtCheckICountCeiling(processor)) {
        removeRaceCallbacks(domain);
        return false;
    }
    return true;
}

char *copyText(const char *text, const char *none) {
    // A null or empty text is replaced by the placeholder, so the report lines have something to
    // print.
    return strdup(text && *text ? text : none);
}

// The access's record when it is new in the table; none when the same instruction already made
// it over the same bytes, or the instruction lies in a synchronous range.
memRace *newUniqueEntry(rangeTableP table, uint64_t address, uint32_t bytes,
                        vmiProcessorP processor) {
    // Needs bytes above 0, which both callbacks check first; with 0 the high address would fall
    // below the low one.
    uint64_t high = address + bytes - 1;
    uint64_t pc = memExtGetFullPC(processor);
    for (rangeEntryP e = rangeFindFirst(table, address, high); e;
         e = rangeFindNext(table, address, high)) {
        auto *r = static_cast<memRace *>(rangeGetUserData(e));
        // The bounds must be equal, not just overlap: the same instruction reading 4 bytes at
        // 0x100 and later at 0x102 gives two records.
        if (r->processor == processor && r->pc == pc && rangeGetLow(e) == address &&
            rangeGetHigh(e) == high) {
            return nullptr;
        }
    }
    if (memExtInSyncRange(processor, pc)) {
        return nullptr;
    }
    auto *r = static_cast<memRace *>(calloc(1, sizeof(memRace)));
    r->processor = processor;
    r->pc = pc;
    // The count is kept so that a later report can tell the debugger where to stop this processor.
    r->iCount = memExtGetExactICount(processor);
    r->disassembly = copyText(memExtDisassemble(processor, pc), "(no disassembly)");
    r->label = copyText(memExtGetLabel(processor, pc), "(no label)");
    rangeInsert(table, address, high, r);
    return r;
}

void suggest(memDomain *domain, const memRace *r) {
    // Suggestions are remembered per domain by processor and instruction address. A repeat is
    // still printed, because it belongs to the race being reported, but it is marked and not
    // stored twice.
    bool reported = false;
    for (auto *s = static_cast<raceSuggestion *>(domain->raceSuggestions); s; s = s->next) {
        if (s->processor == r->processor && s->pc == r->pc) {
            reported = true;
            break;
        }
    }
    iMessage("I", "MEMS2", "\t\t--callcommand '%s/isync --addresslo 0x%lx'%s",
             memExtGetProcessorName(r->processor), (unsigned long)r->pc,
             reported ? " (already reported)" : "");
    if (!reported) {
        auto *s = static_cast<raceSuggestion *>(calloc(1, sizeof(raceSuggestion)));
        s->processor = r->processor;
        s->pc = r->pc;
        s->next = static_cast<raceSuggestion *>(domain->raceSuggestions);
        domain->raceSuggestions = s;
    }
}

void accessLine(const memRace *r, uint64_t low, uint64_t high) {
    iMessage("I", "MEMR2", "\t'%s %s: 0x%lx: %s (accesses 0x%lx:0x%lx)",
             memExtGetProcessorName(r->processor), r->label, (unsigned long)r->pc,
             r->disassembly, (unsigned long)low, (unsigned long)high);
}

void searchConflicts(memDomain *domain, rangeTableP table, uint64_t address, uint32_t bytes,
                     const memRace *access, const char *kind, bool suggestThis,
                     bool suggestOther) {
    uint64_t high = address + bytes - 1;
    // The matches are gathered before reporting, as rangeFindNext takes no entry and so relies on
    // a position kept elsewhere; other work on the table during the walk could disturb it.
    std::vector<rangeEntryP> found;
    for (rangeEntryP e = rangeFindFirst(table, address, high); e;
         e = rangeFindNext(table, address, high)) {
        found.push_back(e);
    }
    for (rangeEntryP e : found) {
        auto *other = static_cast<memRace *>(rangeGetUserData(e));
        // Accesses by one processor do not race with each other. This also skips the access
        // itself, which is already in the table when writes are compared with writes.
        if (other->processor == access->processor) {
            continue;
        }
        iMessage("I", "MEMR1", "Found %s race between:", kind);
        accessLine(access, address, high);
        accessLine(other, rangeGetLow(e), rangeGetHigh(e));
        iMessage("I", "MEMS1", "\tSuppress this race using:");
        if (suggestThis) {
            suggest(domain, access);
            if (suggestOther) {
                iMessage("I", "MEMS3", "    or:");
                suggest(domain, other);
            }
        } else {
            suggest(domain, other);
        }
        iMessage("I", "MEMD1", "\tDebug this race using additional arguments:");
        // The ceiling is set on the processor of the earlier recorded access, one past the
        // instruction count saved with it: a count of 500 gives 501.
        iMessage("I", "MEMD2", "\t\t--mpdigui --callcommand '%s/icountceiling --value %lu'",
                 memExtGetProcessorName(other->processor), (unsigned long)(other->iCount + 1));
        iMessage("I", "MEMD3", "\tand in the debugger, type:");
        iMessage("I", "MEMD4", "\t\t::isetmessagepoint -message \"Found R/W race between\"");
        iMessage("I", "MEMD5", "\t\tcont");
        iMessage("I", "MEMD6", " ");
        memExtIncrementRaceCount(domain->root);
    }
}

void readRaceCB(vmiProcessorP processor, uint64_t address, uint32_t bytes, void *,
                void *userData, uint64_t) {
    auto *domain = static_cast<memDomain *>(userData);
    if (!bytes || !checkICountCeiling(domain, processor)) {
        return;
    }
    // The read is recorded before the writes are searched, so a later write by another processor
    // will find it. Two reads do not conflict, so the read table is not searched. The flags
    // suggest suppressing the writing instruction.
    if (memRace *r = newUniqueEntry(raceTable(domain, RACE_READS), address, bytes, processor)) {
        searchConflicts(domain, raceTable(domain, RACE_WRITES), address, bytes, r, "R/W", false,
                        true);
    }
}

void writeRaceCB(vmiProcessorP processor, uint64_t address, uint32_t bytes, void *,
                 void *userData, uint64_t) {
    auto *domain = static_cast<memDomain *>(userData);
    if (!bytes || !checkICountCeiling(domain, processor)) {
        return;
    }
    if (memRace *r = newUniqueEntry(raceTable(domain, RACE_WRITES), address, bytes, processor)) {
        // A write is compared with both tables. Against reads, the suggestion names this write,
        // matching what readRaceCB proposes; against writes, either instruction may be suppressed,
        // so both are offered.
        searchConflicts(domain, raceTable(domain, RACE_READS), address, bytes, r, "R/W", true,
                        false);
        searchConflicts(domain, raceTable(domain, RACE_WRITES), address, bytes, r, "W/W", true,
                        true);
    }
}

} // namespace

void memAddRaceCheckCallbacks(pcSchedRoot *root) {
    for (memDomain *d = *memExtGetDomainList(root); d; d = memGetNextDomain(d)) {
        // Aliases are left out, as masterRegions returns master regions alone. The domain goes
        // along as user data, and the callbacks use it to find their tables.
        for (const regionBounds &b : masterRegions(d)) {
            memAddReadCallback(d, b.low, b.high, 0, readRaceCB, nullptr, d, nullptr);
            memAddWriteCallback(d, b.low, b.high, 0, writeRaceCB, nullptr, d, nullptr);
        }
    }
}
