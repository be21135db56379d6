// Site ranges of the inline memory check. An inline load or store site owns one entry that
// caches the aligned range of simulated addresses the site's last region serves for its width
// and kind (read or write), with the region's host delta. The site's check is
//     rotate right (address - base) by log2(width) < count
// one unsigned compare that fails below the range, above it and for a misaligned address (whose
// low bits rotate to the top). Entries live in the first 2 GB so that translated code reaches
// them with 32-bit absolute addresses.
//
// An entry is only a copy of what a region record said when it was filled: every change of a
// region's bounds, rights or host delta, every freed region, and every site switched off its
// inline path empties all entries (i86InvalidateMemTags).
#pragma once

#include <cstddef>
#include <cstdint>

struct i86MemTag {
    uint64_t base;  // first address of the range, aligned to the width, shifted right by its bits
    uint64_t count; // aligned addresses served from base on; 0 when empty
    int64_t delta;  // host address = simulated address + delta
    // A host loop's stepping access: the bound, set by the access from this entry, below which
    // its base register is served (0 when empty), or, for an access stepping down, above which it
    // is served (all ones when empty). Emptied with the count.
    uint64_t spare;
};
static_assert(sizeof(i86MemTag) == 32);

// A new empty entry, or null when the table is full or could not be placed in the first 2 GB
// (the site then keeps the region check alone).
// Zeroed memory of the given size wholly within the first 2 GB, which translated code reaches
// with sign-extended 32-bit absolute addresses; null where none can be placed there.
void *i86MapBelow2G(size_t bytes);

i86MemTag *i86NewMemTag();
// Makes an entry's loop bound one above which the base is served, empty.
void i86MemTagLowerBound(i86MemTag *tag);
// Empties every entry and every loop bound (cheap when nothing was filled since the last call:
// a bound is set only from a filled entry).
void i86InvalidateMemTags();
// The word the fill routines set when they fill an entry.
uint64_t *i86MemTagDirtyWord();
// Whether an entry serves an access of `bytes` at the address, as the inline check decides.
bool i86MemTagServes(const i86MemTag &tag, uint64_t address, unsigned bytes);
// Entries handed out so far, for inspection.
unsigned i86MemTagsInUse();
i86MemTag *i86MemTagAt(unsigned index);
