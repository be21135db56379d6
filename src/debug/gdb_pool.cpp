// The pool of GDB processes: hand-out, reuse, stealing at the limit, tear-down, locking.
#include "debug/gdb_pool.h"

#include <algorithm>
#include <cstdarg>

#include "common/env.h"
#include "common/message.h"
#include "vmi/ext/mp_debug_extern.h"

namespace {

// Serves requests for a GDB in a fixed order of preference: the one already bound to the record, a
// free compatible one, a new one while below the limit, then a stolen compatible one, and last a
// new one in place of a torn-down one. The entry list carries the shared state: handOut moves each
// served entry to the front, so the back holds the least recently used. An entry's record pointer
// and the record's own GDB slots must agree, which is why unbinding goes through dropFromRecord.
// Locked entries are passed over by stealing and by expiry.
constexpr uint32_t POOL_MAX = 250;

void report(qdxGdbPoolP pool, const char *id, const char *format, ...) ZLK_PRINTF(3, 4);
void report(qdxGdbPoolP pool, const char *id, const char *format, ...) {
    if (!pool->debug) {
        return;
    }
    char text[1024];
    va_list ap;
    va_start(ap, format);
    vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    iMessage("I", id, "%s", text);
}

qdxPoolSetting setting(const char *text) {
    // A null text becomes an unset setting, which never equals a set one: a processor without
    // flags does not match a GDB started with the flags "".
    return text ? qdxPoolSetting{true, text} : qdxPoolSetting{};
}

const char *orNone(const qdxPoolSetting &s) { return s.set ? s.text.c_str() : "(none)"; }

// The settings with which the record's processor wants its GDB started.
struct Wanted {
    qdxPoolSetting path, flags, executable, initCommands;
    uint64_t loadOffset = 0;
};

Wanted wantedBy(qdxProcessorP record) {
    vmiProcessorP p = record->processor;
    Wanted w;
    w.path = setting(qdxExtPmGetGdbPath(p));
    w.flags = setting(qdxExtPmGetGdbFlags(p));
    w.initCommands = setting(qdxExtPmGetGdbCmds(p));
    w.executable = setting(qdxExtPmGetDebugExe(p, &w.loadOffset));
    return w;
}

// A GDB is interchangeable only when all four start settings are equal, because they were fixed
// when its process was created. A processor with the basic setting matches nothing.
bool compatible(const qdxPoolEntry *entry, qdxProcessorP record) {
    if (qdxExtPmGetGdbBasic(record->processor)) {
        return false;
    }
    Wanted w = wantedBy(record);
    return entry->path == w.path && entry->executable == w.executable &&
           entry->flags == w.flags && entry->initCommands == w.initCommands;
}

// Linear search by handle; null when the pool does not hold the GDB, which callers must check.
qdxPoolEntry *entryOf(qdxGdbPoolP pool, gdbwProcessP gdb) {
    for (qdxPoolEntry *entry : pool->entries) {
        if (entry->gdb == gdb) {
            return entry;
        }
    }
    return nullptr;
}

// Clears the slot of whichever record holds the GDB, when one does.
void dropFromRecord(qdxPoolEntry *entry) {
    qdxProcessorP record = entry->record;
    // A record has two slots, main and temporary. It is told to disconnect only while one of them
    // still holds this very GDB.
    if (record && (record->mainGdb == entry->gdb || record->tempGdb == entry->gdb)) {
        qdxProcessorPoolDisconnect(record, entry->gdb);
    }
}

// Detaches a GDB from its processor so that another one can take it.
void disconnect(qdxGdbPoolP pool, qdxPoolEntry *entry) {
    qdxExtGdbDetachTarget(entry->gdb);
    qdxExtGdbClearSourcePath(entry->gdb);
    report(pool, "MPT_DISC", "disconnecting a gdb %p", static_cast<void *>(entry->gdb));
    qdxExtGdbSetMemoryAccessMode(entry->gdb, 0);
}

// Ends the entry's GDB and forgets the entry.
void retire(qdxGdbPoolP pool, qdxPoolEntry *entry) {
    // Only a bound GDB has a target to detach. The entry is deleted at the end, so a caller must
    // not touch it or a list iterator standing on it afterwards.
    if (entry->record) {
        qdxExtGdbDetachTarget(entry->gdb);
    }
    qdxExtGdbExit(entry->gdb);
    dropFromRecord(entry);
    report(pool, "MPT_FPE", "Free pool entry %u for (%s:%s)", entry->id, orNone(entry->path),
           orNone(entry->executable));
    pool->entries.remove(entry);
    delete entry;
}

// Configuration follows a successful attach only; on false the GDB has not been configured for the
// record.
bool attachAndConfigure(gdbwProcessP gdb, qdxProcessorP record) {
    if (!qdxExtGdbAttachTarget(gdb, record->processor, record)) {
        return false;
    }
    qdxConfigureGdb(gdb, record);
    return true;
}

qdxPoolEntry *newEntry(qdxGdbPoolP pool, qdxProcessorP record) {
    const char *name = qdxExtPmGetName(record->processor);
    Wanted w = wantedBy(record);
    if (!w.path.set || w.path.text.empty()) {
        iMessage("W", "QDX_CGP", "Missing GDB executable path for processor \"%s\" (%s)", name,
                 qdxExtPmGetProcessorType(record->processor));
        return nullptr;
    }
    gdbwProcessP gdb = qdxExtGdbCreateProcess(
        w.path.text.c_str(), w.flags.set ? w.flags.text.c_str() : nullptr,
        w.initCommands.set ? w.initCommands.text.c_str() : nullptr,
        w.executable.set ? w.executable.text.c_str() : "", name, w.loadOffset);
    // A GDB that started but could not attach is ended here, before any entry exists, so the pool
    // never lists it.
    if (gdb && !attachAndConfigure(gdb, record)) {
        qdxExtGdbExit(gdb);
        gdb = nullptr;
    }
    if (!gdb) {
        iMessage("W", "QDX_CGN", "Unable to create GDB process for processor \"%s\" (%s)", name,
                 qdxExtPmGetProcessorType(record->processor));
        return nullptr;
    }
    // The id is the running count of GDBs ever created: the first gets 1, and an id is not reused
    // after its entry is retired.
    auto *entry = new qdxPoolEntry{gdb, record, w.path, w.flags, w.executable, w.initCommands,
                                   false, ++pool->total};
    pool->entries.push_front(entry);
    report(pool, "MPT_NPE", "New pool entry %u for (%s:%s)", entry->id, orNone(entry->path),
           orNone(entry->executable));
    return entry;
}

// Binds the entry and moves it to the front of the list. That move keeps the list in order of use,
// on which the choice of a victim at the limit depends.
gdbwProcessP handOut(qdxGdbPoolP pool, qdxPoolEntry *entry, qdxProcessorP record,
                     bool temporary) {
    entry->record = record;
    pool->entries.remove(entry);
    pool->entries.push_front(entry);
    // A temporary GDB is locked from the start, so that a nested request cannot steal it while it
    // is in use; qdxFreePoolGdb releases the lock along with the binding.
    if (temporary) {
        ZLK_ASSERT(!entry->locked, "Temporary pool GDB already locked ID=%u GDB-PID=%u", entry->id,
                   (uint32_t)qdxExtGetPID(entry->gdb));
        entry->locked = true;
    }
    report(pool, "MPT_DONE", "Done: ID=%u GDB-PID=%u", entry->id,
           (uint32_t)qdxExtGetPID(entry->gdb));
    return entry->gdb;
}

} // namespace

qdxGdbPoolP qdxNewGdbPool(void) {
    auto *pool = new qdxGdbPoolS{};
    pool->debug = iGetEnvBool(CORVANE_DBG_POOL);
    uint32_t limit = iGetEnvIsSet(CORVANE_QDX_MAX_POOL) ? iGetEnvUns32(CORVANE_QDX_MAX_POOL) : 0;
    // Unset and 0 both mean the maximum, and larger values are cut to it: 0 gives 250, 40 stays
    // 40, 400 gives 250 with a message.
    if (limit == 0) {
        limit = POOL_MAX;
    } else if (limit > POOL_MAX) {
        limit = POOL_MAX;
        iMessage("I", "MPT_MXI", "GDB pool size limited to %u because of resourse limitations",
                 limit);
    }
    pool->limit = limit;
    return pool;
}

void qdxFreePool(qdxGdbPoolP pool) {
    if (!pool) {
        return;
    }
    // The entries are deleted while the list still holds their pointers; the list itself is
    // emptied only after the loop, so the iteration stays valid.
    for (qdxPoolEntry *entry : pool->entries) {
        if (entry->record) {
            qdxExtGdbDetachTarget(entry->gdb);
            dropFromRecord(entry);
        }
        qdxExtGdbExit(entry->gdb);
        report(pool, "MPT_FPE", "Free pool entry %u for (%s:%s)", entry->id, orNone(entry->path),
               orNone(entry->executable));
        delete entry;
    }
    pool->entries.clear();
    report(pool, "MPT_LIM", "GDB Pool process limit : %u", pool->limit);
    report(pool, "MPT_PPK", "GDB Pool process peak  : %u", pool->peak);
    report(pool, "MPT_NUM", "GDB Pool process total : %u", pool->total);
    delete pool;
}

// Returns null when the processor has GDB disabled, when attaching or creating fails, or when the
// limit is reached with every entry locked. A temporary request skips the record's own GDB.
gdbwProcessP qdxGetPoolGdb(qdxGdbPoolP pool, qdxProcessorP record, bool temporary) {
    vmiProcessorP p = record->processor;
    uint64_t offset = 0;
    const char *exe = qdxExtPmGetDebugExe(p, &offset);
    const char *path = qdxExtPmGetGdbPath(p);
    report(pool, "MPT_G", "Get GDB for proc:%s gdb:%s exe:%s@0x%lx", qdxExtPmGetName(p),
           path ? path : "(none)", exe ? exe : "(none)", (unsigned long)offset);
    if (qdxExtPmGetGdbBasic(p)) {
        report(pool, "MPT_BAS", "    GDB disabled for this processor");
        return nullptr;
    }
    if (temporary) {
        report(pool, "MPT_FN", "     Forced to make a new GDB");
    } else {
        for (qdxPoolEntry *entry : pool->entries) {
            // The record's temporary GDB never serves as its main one.
            if (entry->record == record && entry->gdb != record->tempGdb) {
                return handOut(pool, entry, record, false);
            }
        }
    }
    for (qdxPoolEntry *entry : pool->entries) {
        if (!entry->record && compatible(entry, record)) {
            report(pool, "MPT_FCF", "Found compatible free GDB");
            if (!attachAndConfigure(entry->gdb, record)) {
                return nullptr;
            }
            return handOut(pool, entry, record, temporary);
        }
    }
    uint32_t count = (uint32_t)pool->entries.size();
    pool->peak = std::max(pool->peak, count);
    if (count < pool->limit) {
        report(pool, "MPT_NXC", "    Not exceeded max pool size so making a new one");
    } else {
        report(pool, "MPT_XC", "    Exceeded count so search for a compatible gdb to re-use");
        // The loop runs to the end on purpose, so the last match wins, which is the least recently
        // handed out. With A, B, C from the front, all unlocked and only A and B compatible,
        // lastCompatible is B and lastUnlocked is C; B is stolen.
        qdxPoolEntry *lastUnlocked = nullptr, *lastCompatible = nullptr;
        for (qdxPoolEntry *entry : pool->entries) {
            if (!entry->locked) {
                lastUnlocked = entry;
                if (compatible(entry, record)) {
                    lastCompatible = entry;
                }
            }
        }
        if (lastCompatible) {
            report(pool, "MPT_DT", "    Stealing a compatible GDB");
            disconnect(pool, lastCompatible);
            dropFromRecord(lastCompatible);
            // Unbound before the new attach, so that the entry counts as free, not as the old
            // record's, if attaching fails.
            lastCompatible->record = nullptr;
            if (!attachAndConfigure(lastCompatible->gdb, record)) {
                return nullptr;
            }
            return handOut(pool, lastCompatible, record, temporary);
        }
        if (!lastUnlocked) {
            iMessage("W", "QDX_TMG", "Too many GDBs (%u). Likely breakpoint/watchpoint callback "
                     "recursion.", count);
            return nullptr;
        }
        report(pool, "MPT_TRD", "Tear down the oldest and make a new GDB");
        // Makes room first: at a limit of 250 the list drops to 249, and newEntry brings it back
        // to 250.
        retire(pool, lastUnlocked);
    }
    qdxPoolEntry *entry = newEntry(pool, record);
    return entry ? handOut(pool, entry, record, temporary) : nullptr;
}

bool qdxHasPoolGdb(qdxGdbPoolP pool, qdxProcessorP record) {
    return std::any_of(pool->entries.begin(), pool->entries.end(),
                       [record](const qdxPoolEntry *e) { return e->record == record; });
}

// Returns a GDB to the pool without ending it: the process keeps running, unbound and unlocked,
// for the next compatible request. The caller must pass the record it is bound to.
void qdxFreePoolGdb(qdxGdbPoolP pool, gdbwProcessP gdb, qdxProcessorP record) {
    qdxPoolEntry *entry = entryOf(pool, gdb);
    ZLK_ASSERT(entry && entry->record == record, "Attempt to free a pool GDB not bound to %s",
               record ? record->name.c_str() : "(none)");
    disconnect(pool, entry);
    dropFromRecord(entry);
    entry->record = nullptr;
    entry->locked = false;
}

void qdxRemoveOldPoolGdbs(qdxPlatformP platform) {
    qdxGdbPoolP pool = platform->pool;
    // Collected first and retired in a second loop, since retire removes the entry from the list
    // that is being walked.
    std::list<qdxPoolEntry *> expired;
    for (qdxPoolEntry *entry : pool->entries) {
        // A locked GDB is in the middle of an evaluation; it retires later.
        if (!entry->locked && qdxExtExpired(entry->gdb)) {
            expired.push_back(entry);
        }
    }
    for (qdxPoolEntry *entry : expired) {
        retire(pool, entry);
    }
}

// Locks do not nest: a second lock without an unlock between them fails the assertion, as does
// unlocking an entry that is not locked.
void qdxLockPoolGdb(qdxGdbPoolP pool, gdbwProcessP gdb) {
    qdxPoolEntry *entry = entryOf(pool, gdb);
    if (!entry) {
        ZLK_ABORT("Attempt to lock a non-existent pool GDB");
    }
    ZLK_ASSERT(!entry->locked, "Pool GDB already locked");
    entry->locked = true;
}

void qdxUnlockPoolGdb(qdxGdbPoolP pool, gdbwProcessP gdb) {
    qdxPoolEntry *entry = entryOf(pool, gdb);
    if (!entry) {
        ZLK_ABORT("Attempt to unlock a non-existent pool GDB");
    }
    ZLK_ASSERT(entry->locked, "Attempt to unlock a pool GDB which is not locked");
    entry->locked = false;
}

bool qdxIsLockedPoolGdb(qdxGdbPoolP pool, gdbwProcessP gdb) {
    qdxPoolEntry *entry = entryOf(pool, gdb);
    // A GDB the pool does not know counts as not locked, unlike in the lock and unlock calls,
    // which abort.
    return entry && entry->locked;
}
