// Named memory pools with named accounts. Every allocation names an account and every free
// repeats the account and the size; a null account is the host heap, counted globally.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/page_map.h"

typedef struct memoryPoolS *memoryPoolP;
typedef struct memoryAccountS *memoryAccountP;

// Page action callback: action 0 after a page was mapped, 1 before it is released.
typedef void (*memoryPageActionFn)(memoryPoolP pool, void *start, size_t bytes, int action);

memoryPoolP memoryPoolCreate(const char *name, size_t pageSize);
void memoryPoolSetBucket(memoryPoolP pool, size_t limit);
memoryAccountP memoryAccountCreate(memoryPoolP pool, const char *name);

// Alignment 1 to 256; 0 is refused (diagnostic, NULL). Size 0 gives NULL.
void *memoryAlloc(memoryAccountP account, size_t size, uint32_t alignment);
void *memoryCalloc(memoryAccountP account, size_t size, uint32_t alignment);
char *memoryStralloc(memoryAccountP account, const char *text);
void memoryFree(memoryAccountP account, void *block, size_t size);
void memoryStrFree(memoryAccountP account, const char *text);

void memoryPoolEmpty(memoryPoolP pool);
void memoryPoolDelete(memoryPoolP pool);
void memoryPoolActionInstall(memoryPoolP pool, memoryPageActionFn callback);
void memoryPoolActionUninstall(memoryPoolP pool);
void memoryEnterSignalHandler(void);
void memoryExitSignalHandler(void);

// Prints the report of one pool, or of every pool and the mapped pages for NULL.
void memoryUsage(memoryPoolP pool);

// Queries used by reports and tests.
const char *memoryPoolName(memoryPoolP pool);
const char *memoryAccountName(memoryAccountP account);
uint64_t memoryAccountObjects(memoryAccountP account);
uint64_t memoryAccountBytes(memoryAccountP account);
uint64_t memoryAccountMaxBytes(memoryAccountP account);
uint64_t memoryAccountAllocs(memoryAccountP account);
uint64_t memoryAccountFrees(memoryAccountP account);
uint64_t memoryUnaccountedBytes(void);
