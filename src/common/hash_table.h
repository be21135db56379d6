// Integer-keyed tables: binary trees ordered by the bit-reversed key, so that runs of
// consecutive keys build balanced trees. Each entry holds one pointer value.
#pragma once

#include <cstdint>

#include "common/pool.h"

typedef struct hash32TableS *hash32TableP;
typedef struct hash32EntryS *hash32EntryP;
typedef struct hash64TableS *hash64TableP;
typedef struct hash64EntryS *hash64EntryP;

typedef void (*hash32CallbackFn)(hash32EntryP entry, void *user);
typedef void (*hash64CallbackFn)(hash64EntryP entry, void *user);

hash32TableP hash32TableCreate(memoryAccountP account);
hash32EntryP hash32Find(hash32TableP table, uint32_t key);
hash32EntryP hash32FindAdd(hash32TableP table, uint32_t key);
void *hash32GetValue(hash32EntryP entry);
void hash32SetValue(hash32EntryP entry, void *value);
uint32_t hash32GetKey(hash32EntryP entry);
bool hash32Remove(hash32TableP table, uint32_t key);
// Every entry in descending order of reversed key; the callback must not free the entry.
void hash32FindAll(hash32TableP table, void *user, hash32CallbackFn callback);
void hash32TableDelete(hash32TableP table);
void hash32UnitTest(void);

hash64TableP hash64TableCreate(memoryAccountP account);
hash64EntryP hash64Find(hash64TableP table, uint64_t key);
hash64EntryP hash64FindAdd(hash64TableP table, uint64_t key);
hash64EntryP hash64Add(hash64TableP table, uint64_t key, void *value);
void *hash64GetValue(hash64EntryP entry);
void hash64SetValue(hash64EntryP entry, void *value);
uint64_t hash64GetKey(hash64EntryP entry);
bool hash64Remove(hash64TableP table, uint64_t key);
void hash64FindAll(hash64TableP table, void *user, hash64CallbackFn callback);
void hash64TableDelete(hash64TableP table);
void hash64UnitTest(void);

// Depth of the tree (0 when empty); for tests and reports.
uint32_t hash32Depth(hash32TableP table);
uint32_t hash64Depth(hash64TableP table);
