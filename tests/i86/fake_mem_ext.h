// The state of the memory model's fakes in tests of translated memory accesses.
#pragma once

#include "memory/memory.h"

#include <cstdint>
#include <functional>
#include <vector>

struct FakeMemState {
    memDomain *data = nullptr;    // the processor's data and code domain
    std::vector<uint64_t> faults; // addresses of refused accesses
    std::function<void()> onFault; // runs at each refused access, as a model's handler would
    unsigned setCalls = 0;        // call sites re-targeted
    unsigned pairSwitches = 0;    // blocks sent to their pair translation
    amBlock *pairBlock = nullptr;
    unsigned replacedBlocks = 0;
};
extern FakeMemState fakeMem;

// The scheduler root whose domains the tests create.
pcSchedRoot *fakeMemRoot();
