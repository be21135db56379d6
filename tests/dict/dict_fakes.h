// Stand-ins for the neighbours of the translation cache: a scheduler root, processors, memory
// domains with an optional virtual-to-physical mapping, and a code generator that hands out
// native memory filled with marker bytes and records every patch it is asked for.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "dict/dict.h"

struct memDomain {
    uint32_t bits = 32;
    memDomain *physical = nullptr;  // the physical domain of a virtual one
    uint32_t pageSizeM1 = 0;
    bool mapped = false;            // virtual addresses map to physical ones by adding offset
    uint64_t offset = 0;
    std::vector<std::string> events;  // stitch, code marks and breakpoint notices, in order
};

struct pcSchedRoot {
    amDict *dicts = nullptr;
    bool fence = false;
    int blockAllocs = 0;
    int blockFrees = 0;
    std::vector<amBlock *> traceNotices;
};

struct vmiProcessorS {
    uint8_t *resume = nullptr;  // saved native resume address, null outside translated code
    int64_t countdown = 0;      // corrections made through amExtCorrectICount
    bool artifactScope = false;
    bool debugScopeActive = true;
    int fpRestores = 0;
};

// A scope list of the fake core: one entry whose text is "on" or "off".
struct pcScopeEntryS {
    std::string text;
};

// One call of the fake code generator's patching services.
struct Patch {
    std::string kind;  // resolve, unresolve, negate, patch, retarget, deregister
    amBlock *block;    // the block concerned (the target for resolve)
    uint8_t *site;
    uint32_t value;    // offset, flag or size, by kind
};

struct DictFakes {
    std::vector<Patch> patches;
    std::vector<std::unique_ptr<uint8_t[]>> arena;
    uint32_t scopeClears = 0;
    const char *const *modeNames = nullptr;
};
extern DictFakes fakes;

// Marker byte that fills fresh native memory of the fake code generator.
constexpr uint8_t NATIVE_FILL = 0xa5;

// Forgets every recorded patch and allocation.
void resetFakes();
