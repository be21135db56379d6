// Divisor entries of unsigned 32-bit divisions. A division site owns one entry that holds the
// last divisor it worked out a reciprocal for, and that reciprocal,
//     magic = floor((2^64 - 1) / divisor) + 1
// with which, for every 32-bit dividend n and divisor d >= 2,
//     n / d = high 64 bits of (magic * n)
//     n % d = high 64 bits of ((magic * n mod 2^64) * d)
// (two multiplies in place of a host division). The entry depends only on the divisor, so it
// never needs emptying. Each entry has a budget of fills: a site whose divisor keeps changing
// stops filling and divides. Entries live in the first 2 GB so that translated code reaches them
// with 32-bit absolute addresses.
#pragma once

#include <cstdint>

struct i86DivisorEntry {
    uint64_t divisor; // zero-extended; all ones (no 32-bit divisor) while empty
    uint64_t magic;   // reciprocal of divisor
    uint64_t scratch; // the dividend while the entry is filled
    uint8_t fills;    // fills left
    uint8_t pad[7];
};
static_assert(sizeof(i86DivisorEntry) == 32);

// Fills a new entry may make.
constexpr uint8_t I86_DIVISOR_FILLS = 32;

// A new empty entry, or null when the table is full or could not be placed in the first 2 GB
// (the site then divides).
i86DivisorEntry *i86NewDivisorEntry();
// Entries handed out so far, for inspection.
unsigned i86DivisorEntriesInUse();
i86DivisorEntry *i86DivisorEntryAt(unsigned index);
