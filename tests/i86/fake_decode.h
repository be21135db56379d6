// The decode-table builder's fakes: interpreted tables of binary format entries.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct FakeDecodeEntry {
    std::string name;
    uint32_t value;
    uint64_t mask, pattern;
    int32_t priority;
};
// First entry in the decode-table builder's slot order (priority, mask, pattern; all descending)
// matching word.
const FakeDecodeEntry *fakeFirstMatch(const std::vector<FakeDecodeEntry> &entries, uint64_t word);

// Entries the fake decode tables refused.
extern std::vector<std::string> fakeDecodeErrors;
