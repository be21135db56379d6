// Anonymous host page mappings, counted. Failures go straight to standard error and end the
// process with status 1 (the message system allocates, so it cannot report them).
#pragma once

#include <cstddef>
#include <cstdint>
#include <sys/mman.h>

size_t mmpGetPageSize(void);
size_t mmpRoundUpToPage(size_t bytes);
// Maps bytes (rounded up to pages), private and anonymous, at the hint when one is given. With
// MAP_FIXED in flags the hint is mandatory: an occupied range is never replaced, and a mapping
// that cannot be placed there is fatal.
void *mmpAlloc(void *hint, size_t bytes, int protection, int flags);
void mmpFree(void *address, size_t bytes);
void *mmpRealloc(void *address, size_t oldBytes, size_t newBytes, int protection, int flags);
// The leak checker of sanitizer builds searches the heap and the program's data for pointers,
// not mappings of its own: mapped pages that hold pointers to heap blocks (pools, lookup tables)
// are declared to it, or every block they alone point to is reported as leaked. No-ops in
// other builds. A declared range is withdrawn with exactly the address and size it was given.
void mmpDeclarePointerPages(const void *address, size_t bytes);
void mmpWithdrawPointerPages(const void *address, size_t bytes);
size_t mmpGetBytes(void);
size_t mmpGetMaxBytes(void);
