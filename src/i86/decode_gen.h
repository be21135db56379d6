// Generated decode functions: native code that picks, among the decode entries of one primary slot
// of a decode table, the first whose masked bits equal its pattern.
#pragma once

#include <cstdint>

// The leading fields of a decode-table entry, as the decode-table builder hands them over.
struct i86DecodeEntry {
    i86DecodeEntry *next;
    const char *name;
    uint32_t value;
    uint64_t mask;
    uint64_t pattern;
    int32_t priority;
};

// entries: one slot's entries in the builder's order (priority, then mask, then pattern, all
// descending). Returns the address of a function taking the instruction word in RDI and returning
// the value in EAX, or defaultValue when no entry matches.
void *i86GenerateDecodeFunction(const i86DecodeEntry *entries, uint32_t widthBytes,
                                uint32_t defaultValue, bool print);

typedef uint32_t (*i86DecodeFn)(uint64_t word);
