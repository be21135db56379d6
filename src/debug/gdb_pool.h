// The pool of GDB processes of the multiprocessor-debug layer. Starting a GDB is slow, so a GDB
// stays bound to one processor record and is moved to another compatible processor once the
// number of GDBs reaches the limit; a record can borrow a second, temporary GDB while its own
// one runs the target.
#pragma once

#include <cstdint>
#include <list>
#include <string>

#include "debug/mp_debug.h"

// An unset setting differs from any set one, the empty text included.
struct qdxPoolSetting {
    bool set = false;
    std::string text;
    bool operator==(const qdxPoolSetting &) const = default;
};

struct qdxPoolEntry {
    gdbwProcessP gdb;
    qdxProcessorP record; // bound to, or null when free
    qdxPoolSetting path, flags, executable, initCommands;
    bool locked;
    uint32_t id;
};

struct qdxGdbPoolS {
    uint32_t limit;
    uint32_t peak;
    uint32_t total;
    std::list<qdxPoolEntry *> entries; // most recently handed out first
    bool debug;                        // every step reported
};

qdxGdbPoolP qdxNewGdbPool(void);
void qdxFreePool(qdxGdbPoolP pool);
gdbwProcessP qdxGetPoolGdb(qdxGdbPoolP pool, qdxProcessorP record, bool temporary);
bool qdxHasPoolGdb(qdxGdbPoolP pool, qdxProcessorP record);
void qdxFreePoolGdb(qdxGdbPoolP pool, gdbwProcessP gdb, qdxProcessorP record);
void qdxRemoveOldPoolGdbs(qdxPlatformP platform);
void qdxLockPoolGdb(qdxGdbPoolP pool, gdbwProcessP gdb);
void qdxUnlockPoolGdb(qdxGdbPoolP pool, gdbwProcessP gdb);
bool qdxIsLockedPoolGdb(qdxGdbPoolP pool, gdbwProcessP gdb);
