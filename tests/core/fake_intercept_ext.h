// Fakes of the intercept runtime's forwarders: a program with named symbols, simulated memory as
// a byte map, and the semihost output as a string, all reset between tests.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace itctest {

struct FakeProgram {
    std::map<std::string, uint64_t> symbols; // name -> load address
    uint64_t loadOffset = 0;
    bool scoped = false;
};

struct FakeWorld {
    FakeProgram *program = nullptr; // holds every address when set
    std::map<uint64_t, uint8_t> memory;
    std::vector<uint32_t> memoryWrites; // sizes of writes into simulated memory
    std::vector<uint64_t> writeAddresses;
    std::string semihost;               // what went to the semihost output
    std::vector<uint32_t> semihostChunks;
    int64_t semihostAccepts = -1;       // bytes a host write accepts at most; -1 all
    // Transfers of gigabytes: memory reads as zeros and keeps nothing, and the semihost output
    // only counts what it gets.
    bool bulk = false;
    uint64_t bulkBytes = 0;
    uint32_t commandsInstalled = 0;
};
FakeWorld &world();
void resetWorld();

} // namespace itctest
