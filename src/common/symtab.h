// Symbol tables: names to one pointer value each, in an unbalanced binary tree ordered by a
// 31-bit name hash, then by strcmp.
#pragma once

#include <cstdint>

#include "common/pool.h"

typedef struct symbolTableS *symbolTableP;
typedef struct symbolEntryS *symbolEntryP;

typedef int (*symbolCallbackFn)(symbolEntryP entry, void *user);

symbolTableP symbolTableCreate(memoryAccountP account);
symbolEntryP symbolFind(symbolTableP table, const char *name);
symbolEntryP symbolAdd(symbolTableP table, const char *name, void *value);
symbolEntryP symbolFindAdd(symbolTableP table, const char *name, void *value);
// The name is the NULL-terminated list of components joined with "/".
symbolEntryP symbolFindN(symbolTableP table, const char **components);
symbolEntryP symbolAddN(symbolTableP table, const char **components, void *value);
symbolEntryP symbolFindAddN(symbolTableP table, const char **components, void *value);
bool symbolRemove(symbolTableP table, const char *name);
const char *symbolName(symbolEntryP entry);
void *symbolValue(symbolEntryP entry);
void symbolSet(symbolEntryP entry, void *value);
uint32_t symbolCount(symbolTableP table);
// Children before their parent; the callback may free the entry it is given.
void symbolFindAll(symbolTableP table, symbolCallbackFn callback, void *user);
// In ascending strcmp order; the result of the last callback made.
int symbolFindAllSorted(symbolTableP table, symbolCallbackFn callback, void *user);
int symbolFindAllSortedGlob(symbolTableP table, const char *pattern, symbolCallbackFn callback,
                            void *user);
void symbolDumpSorted(symbolTableP table);
void symbolDeleteAll(symbolTableP table);
void symbolTableDestroy(symbolTableP table);
// The 31-bit name hash of the ordering.
int32_t symbolHash(const char *name);
