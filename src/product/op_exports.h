// The table of the interface functions the product exports by name (ends at a row without
// name): every op entry and the opi and nl functions nothing else in the product calls.
#pragma once

typedef void (*exportedEntryFn)(void);
struct exportedEntry {
    const char *name;
    exportedEntryFn address;
};
extern const exportedEntry exportedEntries[];
