// Range tables: possibly overlapping address intervals with user data.
//
// Entries are kept in one list ordered by ascending low, then ascending high, the latest
// insertion first among equal intervals. An entry is hidden wherever an entry before it in that
// order covers the address, so a lookup at an address yields at most one visible entry, while an
// overlap walk (rangeFindFirst, then rangeFindNext with the same bounds until NULL) still reaches
// every overlapping entry, visible or hidden. One walk at a time per table.
#pragma once

#include <cstdint>

#include "common/pool.h"

typedef struct rangeTableS *rangeTableP;
typedef struct rangeEntryS *rangeEntryP;

void rangeTableAlloc(rangeTableP *table, memoryAccountP account);
void rangeTableFree(rangeTableP *table);  // every entry too; clears the handle

// Bounds are inclusive.
rangeEntryP rangeInsert(rangeTableP table, uint64_t low, uint64_t high, void *userData);
void rangeRemove(rangeTableP table, rangeEntryP entry);

// The visible entry met first at or above low, when it starts at or below high.
rangeEntryP rangeFindFirst(rangeTableP table, uint64_t low, uint64_t high);
// The next entry after the last one returned that overlaps low..high, visible or hidden.
rangeEntryP rangeFindNext(rangeTableP table, uint64_t low, uint64_t high);

rangeEntryP rangeGetNext(rangeEntryP entry);  // next in list order
uint64_t rangeGetLow(rangeEntryP entry);
uint64_t rangeGetHigh(rangeEntryP entry);
void *rangeGetUserData(rangeEntryP entry);
void rangeSetUserData(rangeEntryP entry, void *userData);
