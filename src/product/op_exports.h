// The table of the op entries the product exports (ends at a row without name).
#pragma once

typedef void (*exportedEntryFn)(void);
struct exportedEntry {
    const char *name;
    exportedEntryFn address;
};
extern const exportedEntry exportedEntries[];
