/*
 * Reserves one executable mapping per platform and uses its first part as a ring for translated
 * blocks, evicting older ones as the cursor comes round. Behind the code lies an equally large map
 * with one 8-byte word per 8 code bytes, then a library region for helpers and literals.
 * i86AllocNatMem claims units by writing the block pointer with bit 0 set into their map words;
 * i86GenerateCode then replaces some of these tags with object values and emits the code.
 * i86DeregisterCodeBlock clears or re-tags the words, and i86GetCodeBlockNatPC reads them to get
 * from a host address to its block.
 */
#include "i86/code_area.h"

#include "i86/code_buffer.h"
#include "i86/cold_area.h"
#include "i86/i86_alloc.h"
#include "i86/i86_ext.h"
#include "i86/i86_support.h"
#include "i86/jump_link.h"
#include "i86/mem_windows.h"
#include "i86/reg_alloc.h"
#include "i86/statics.h"
#include "i86/stub_cache.h"

#include "common/hash_table.h"
#include "common/page_map.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

// Platform whose helper code is being generated. i86GenerateCode falls back to it when there is no
// block to ask, so i86MorphFuncCreate sets it around each generation.
i86PlatformData *i86CurrentPD;

namespace {

// Every live platform data, to find the one whose code area holds a jump site.
std::vector<i86PlatformData *> livePlatformData;

constexpr uint32_t EJECT_DICTIONARY_FULL = 23;
constexpr int64_t REACH = (int64_t)1 << 31;
// Room left between the code area and the program text for the rel32 of the instruction that holds
// it.
constexpr int64_t REACH_MARGIN = 64;

// With perElement set, four different values are stored side by side; otherwise values[0] is
// repeated to fill 32 bytes. Offsets count from libBase.
struct LiteralInit {
    uint32_t offset;
    uint32_t elementBytes;
    uint64_t values[4]; // x87 control words and MXCSR values differ per element
    bool perElement;
};

// Indexed by i86Literal, so the order must match that enum. Entries must not overlap: the first
// takes 4 * 4 = 16 bytes from 0xFFEE0 and ends exactly at 0xFFEF0, where the second begins.
const LiteralInit literalPool[I86_NUM_LITERALS] = {
    {0xFFEE0, 4, {0x032F, 0x072F, 0x0B2F, 0x0F2F}, true},
    {0xFFEF0, 4, {0x1F80, 0x3F80, 0x5F80, 0x7F80}, true},
    {0xFFF00, 8, {0x8000000000000000ull}, false},
    {0xFFF20, 8, {0x3FE0000000000000ull}, false},
    {0xFFF40, 8, {0x7FFFFFFFFFFFFFFFull}, false},
    {0xFFF60, 8, {0x0010000000000000ull}, false},
    {0xFFF80, 4, {0x80000000u}, false},
    {0xFFFA0, 4, {0x3F000000u}, false},
    {0xFFFC0, 4, {0x7FFFFFFFu}, false},
    {0xFFFE0, 4, {0x00800000u}, false},
};

void fillLiteralPool(i86PlatformData *pd) {
    for (int i = I86_NUM_LITERALS - 1; i >= 0; i--) {
        const LiteralInit &l = literalPool[i];
        uint8_t *p = pd->libBase + l.offset;
        unsigned count = l.perElement ? 4 : 32 / l.elementBytes;
        for (unsigned e = 0; e < count; e++) {
            uint64_t v = l.perElement ? l.values[e] : l.values[0];
            // Copies the low elementBytes of v, which come first in memory on a little-endian
            // host.
            memcpy(p + e * l.elementBytes, &v, l.elementBytes);
        }
        pd->literals[i] = p;
    }
}

// The executable mapping that holds the code generator itself.
bool ownTextRange(uintptr_t &low, uintptr_t &high) {
    // Any function of this engine would do as a probe; the mapping whose range contains its
    // address is the text that generated code has to reach.
    uintptr_t self = reinterpret_cast<uintptr_t>(&i86AllocPlatformData);
    FILE *f = fopen("/proc/self/maps", "r");
    if (!f)
        return false;
    char line[512];
    bool found = false;
    while (fgets(line, sizeof line, f)) {
        uintptr_t lo, hi;
        if (sscanf(line, "%" SCNxPTR "-%" SCNxPTR, &lo, &hi) == 2 && self >= lo && self < hi) {
            low = lo;
            high = hi;
            found = true;
            break;
        }
    }
    fclose(f);
    return found;
}

std::string readMaps() {
    std::string text;
    FILE *f = fopen("/proc/self/maps", "r");
    if (!f)
        return text;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0)
        text.append(buf, n);
    fclose(f);
    return text;
}

constexpr int RWX = PROT_READ | PROT_WRITE | PROT_EXEC;

// Checks the two farthest distances: from the end of the area down to the start of the text, and
// from the start of the area up to the end of the text. For an area wholly on one side of the
// text, one difference is negative and passes, and the other decides.
bool withinReach(uintptr_t base, size_t size, uintptr_t textLow, uintptr_t textHigh) {
    return (int64_t)(base + size - textLow) <= REACH - REACH_MARGIN &&
           (int64_t)(textHigh - base) <= REACH - REACH_MARGIN;
}

// The code area goes into a free hole within a 32-bit displacement of the program text so that
// calls from generated code into the engine stay direct; failing that, anywhere.
uint8_t *mapCodeArea(size_t size) {
    uintptr_t textLow, textHigh;
    if (ownTextRange(textLow, textHigh)) {
        for (int attempt = 0; attempt < 4; attempt++) {
            // The map is read afresh on each attempt, since a failed one means the address space
            // changed after the previous reading.
            std::string maps = readMaps();
            uintptr_t hole =
                i86FindNearHole(maps.c_str(), textLow, textHigh, size, mmpGetPageSize());
            if (!hole)
                break;
            void *p = mmpAlloc(reinterpret_cast<void *>(hole), size, RWX, 0);
            if (withinReach((uintptr_t)p, size, textLow, textHigh))
                return static_cast<uint8_t *>(p);
            mmpFree(p, size); // the hole was taken meanwhile
        }
    }
    return static_cast<uint8_t *>(
        mmpAlloc(reinterpret_cast<void *>(&i86AllocPlatformData), size, RWX, 0));
}

// Code offset in 8-byte units: an address 0x40 bytes past base is unit 8, and its map word lies
// 0x40 bytes into the map.
inline uint32_t unitOf(const i86PlatformData *pd, const void *code) {
    return (uint32_t)((reinterpret_cast<const uint8_t *>(code) - pd->base) / 8);
}

inline uint64_t *mapWordOfUnit(const i86PlatformData *pd, uint32_t unit) {
    return reinterpret_cast<uint64_t *>(pd->base + i86CodeAreaBytes(pd)) + unit;
}

[[noreturn]] void cannotPlace(const i86PlatformData *pd, uint32_t units) {
    i86Fatal("I86_DFNS",
             "JIT code dictionary of %uMb cannot place a block of %u bytes: the space is held by "
             "blocks that are "
             "being executed",
             pd->dictSizeMB, units * 8);
}

} // namespace

// Returns the page-aligned base nearest to the text at which size bytes fit between the mappings
// listed in maps, or 0 when there is none. The masks need page to be a power of two, and the gap
// walk needs the lines in ascending address order, as /proc/self/maps gives them.
uintptr_t i86FindNearHole(const char *maps, uintptr_t textLow, uintptr_t textHigh, size_t size,
                          size_t page) {
    // Every byte of [b, b + size) must reach every byte of the text and back with a signed 32-bit
    // displacement.
    int64_t minBase = (int64_t)textHigh - REACH + REACH_MARGIN;
    // Example with text 0x100000000 to 0x100010000, size 0x200000 and page 0x1000: minBase is
    // 0x80010040, rounded up to 0x80011000, and maxBase is 0x17FDFFFC0, rounded down to
    // 0x17FDFF000. Rounding goes inward so that alignment cannot push the base out of reach.
    int64_t maxBase = (int64_t)textLow + REACH - REACH_MARGIN - (int64_t)size;
    // Keeps the first page out of the search, so that a result of 0 can mean failure.
    if (minBase < (int64_t)page)
        minBase = (int64_t)page;
    minBase = (minBase + (int64_t)page - 1) & ~(int64_t)(page - 1);
    maxBase &= ~(int64_t)(page - 1);
    if (maxBase < minBase)
        return 0;

    uintptr_t best = 0;
    uint64_t bestDistance = UINT64_MAX;
    uintptr_t previousEnd = page;
    const char *p = maps;
    // Clips a gap to the allowed bases, aligns inward and keeps the candidate if it is strictly
    // closer than the best so far, so the earlier gap wins a tie.
    auto consider = [&](uintptr_t gapLo, uintptr_t gapHi) {
        if (gapHi <= gapLo || gapHi - gapLo < size)
            return;
        int64_t lo = std::max<int64_t>((int64_t)gapLo, minBase);
        int64_t hi = std::min<int64_t>((int64_t)(gapHi - size), maxBase);
        lo = (lo + (int64_t)page - 1) & ~(int64_t)(page - 1);
        hi &= ~(int64_t)(page - 1);
        if (hi < lo)
            return;
        // Nearest to the text: the top of a hole below it, the bottom of a hole above it.
        uintptr_t b = (uintptr_t)hi < textLow ? (uintptr_t)hi : (uintptr_t)lo;
        uint64_t distance = b < textLow ? textLow - b : b - textHigh;
        if (distance < bestDistance) {
            best = b;
            bestDistance = distance;
        }
    };
    while (*p) {
        uintptr_t lo, hi;
        if (sscanf(p, "%" SCNxPTR "-%" SCNxPTR, &lo, &hi) == 2) {
            consider(previousEnd, lo);
            // The end moves only upward, so an overlapping line cannot reopen space that is
            // already known to be taken.
            if (hi > previousEnd)
                previousEnd = hi;
        }
        const char *nl = strchr(p, '\n');
        if (!nl)
            break;
        p = nl + 1;
    }
    // The space above the last mapping has no following line to close it, so it is offered here
    // with a fixed upper limit.
    consider(previousEnd, (uintptr_t)0x7ffffffff000ull);
    return best;
}

uint32_t i86LiteralOffset(i86Literal lit) { return literalPool[lit].offset; }

// Matches the whole mapping, so addresses in the object map and the library region count as well
// as code. Gives null when no live platform holds the address.
i86PlatformData *i86PlatformDataOf(const void *address) {
    auto a = reinterpret_cast<uintptr_t>(address);
    for (i86PlatformData *pd : livePlatformData) {
        auto lo = reinterpret_cast<uintptr_t>(pd->base);
        if (a >= lo && a < lo + pd->mapSize)
            return pd;
    }
    return nullptr;
}

i86PlatformData *i86AllocPlatformData(uint32_t dictSizeMB, int32_t parallel) {
    uint32_t m = dictSizeMB < I86_MIN_DICT_MB ? I86_MIN_DICT_MB
                                              : std::min<uint32_t>(dictSizeMB, I86_MAX_DICT_MB);
    // Bytes for code. The map needs one 8-byte word per 8-byte unit and is therefore just as
    // large, which is why the mapping takes 2 * c plus the library.
    uint64_t c = (uint64_t)m * 1048576 - I86_DICT_RESERVE;
    uint64_t mapSize = mmpRoundUpToPage(2 * c + I86_LIB_SIZE);

    auto *pd = static_cast<i86PlatformData *>(
        i86AccountAlloc(I86_ACC_MORPHLIB_OBJECTS, sizeof(i86PlatformData)));
    pd->dictSizeMB = m;
    pd->parallel = parallel;
    pd->mapSize = (uint32_t)mapSize;
    pd->capacity = (uint32_t)(c / 8);
    pd->base = mapCodeArea(mapSize);
    pd->libBase = pd->base + 2 * c;
    // Needs libBase, and records in pd->literals where each constant ended up.
    fillLiteralPool(pd);
    pd->libLast = pd->libBase + I86_LIB_LAST_USABLE;
    pd->library = i86ExtMorphLibCreate(I86_LIB_SIZE, 16, "run-time intrinsics", pd->libBase);
    pd->stubs = new i86StubCache();
    // From here on i86PlatformDataOf can find pd, so base and mapSize have to be set before this
    // point.
    livePlatformData.push_back(pd);
    i86CreateWindowFunctions(pd);
    pd->fpOpDescs = hash64TableCreate(i86GetAccount(I86_ACC_FP_ARGS));
    return pd;
}

// Accepts null. The library goes first because its storage lies inside the mapping that is
// released next; pd itself goes last, as the steps before still read its fields.
void i86FreePlatformData(i86PlatformData *pd) {
    if (!pd)
        return;
    if (pd->library)
        i86ExtMorphLibDelete(pd->library);
    mmpFree(pd->base, pd->mapSize);
    if (pd->fpOpDescs)
        hash64TableDelete(pd->fpOpDescs);
    if (i86CurrentPD == pd)
        i86CurrentPD = nullptr;
    delete pd->stubs;
    std::erase(livePlatformData, pd);
    i86AccountFree(I86_ACC_MORPHLIB_OBJECTS, pd, sizeof *pd);
}

// Silent unless an allocation had to evict a block. Below the maximum size it warns and suggests a
// larger dictionary; at the maximum nothing can be raised, so it reports only on request.
void i86WarnDictFull(i86PlatformData *pd, bool reportAtMaximum) {
    if (!pd->dictWasFull)
        return;
    const char *stars = "***************************************************";
    if (pd->dictSizeMB < I86_MAX_DICT_MB) {
        iMessage("W", "I86_DF", "\n");
        iMessage("W", "I86_DF", "%s", stars);
        iMessage("W", "I86_DF",
                 "JIT code dictionary was full during this simulation - consider increasing the "
                 "code dictionary "
                 "size from its current value (%uMb) for better performance (up to a maximum value "
                 "of %uMb), for "
                 "example by using '--override dictsize=<sizeMB>' on the simulator command line",
                 pd->dictSizeMB, (unsigned)I86_MAX_DICT_MB);
        iMessage("W", "I86_DF", "%s", stars);
        iMessage("W", "I86_DF", "\n");
    } else if (reportAtMaximum) {
        iMessage("I", "I86_DF", "\n");
        iMessage("I", "I86_DF", "%s", stars);
        iMessage("I", "I86_DF",
                 "JIT code dictionary was full during this simulation and is already at maximum "
                 "size (%uMb)",
                 (unsigned)I86_MAX_DICT_MB);
        iMessage("I", "I86_DF", "%s", stars);
        iMessage("I", "I86_DF", "\n");
    }
}

double i86GetDictUsage(const i86PlatformData *pd) { return pd->unitsInUse * 100.0 / pd->capacity; }

// Finds room for bytes of code at the ring cursor, evicting inactive blocks in the way and
// stepping over the others. The size is rounded up to whole units, so 13 bytes take 2. Ends the
// run through cannotPlace if no room can be made.
void *i86AllocNatMem(amBlock *block, uint32_t bytes) {
    i86PlatformData *pd = i86ExtGetPlatformDataCodeBlock(block);
    uint32_t n = (uint32_t)(((uint64_t)bytes + 7) / 8);
    uint64_t tag = reinterpret_cast<uint64_t>(block);
    I86_ASSERT(!(tag & 1), "expected untagged block");
    // Bit 0 marks a block tag. Object values stored in the map must have it clear, and a word of 0
    // means a free unit.
    tag |= 1;
    uint32_t N = pd->capacity;
    if (n > N)
        cannotPlace(pd, n);
    pd->unitsInUse += n;

    // Each restart moves the cursor forward past a block that may not be evicted; a second wrap to
    // the start means the whole ring has been seen without room for the block.
    unsigned wraps = 0;
    for (;;) {
        uint32_t cursor = pd->cursor;
        I86_ASSERT(cursor <= N, "insertElem %u exceeds maxEntries %u", cursor, N);
        uint32_t start = cursor;
        // An exact fit at the end also wraps: with N = 1000, cursor = 990 and n = 10 the block
        // goes to unit 0. Wrapping from cursor 0 is not counted, so a block as large as the whole
        // ring can still be tried.
        if (N - cursor <= n) {
            start = 0;
            if (cursor != 0 && ++wraps > 1)
                cannotPlace(pd, n);
        }
        // An empty block gets an address but no map words, so address lookups cannot find it.
        if (n == 0) {
            pd->cursor = start;
            return pd->base + 8ull * start;
        }
        bool restart = false;
        for (uint32_t u = start; u < start + n; u++) {
            uint64_t word = *mapWordOfUnit(pd, u);
            if (!word)
                continue;
            I86_ASSERT(word & 1, "block map unexpectedly contains non-zero");
            amBlock *other = reinterpret_cast<amBlock *>(word & ~1ull);
            if (i86ExtIsCodeBlockInactiveNonAlias(other, block)) {
                // Eviction has to clear all map words of the victim; the scan carries on at the
                // next unit and would otherwise meet its leftovers.
                i86ExtFreeCodeBlock(other, EJECT_DICTIONARY_FULL);
                pd->dictWasFull = 1;
                continue;
            }
            uint32_t first = unitOf(pd, i86ExtGetCodeBlockNatMem(other));
            // The scan starts on a block boundary and evicts whole blocks, so the first occupied
            // word it meets must be the first unit of its block.
            I86_ASSERT(first == u, "conflicting block starts at offset %u, expected %u", first, u);
            uint32_t after = u + (uint32_t)(((uint64_t)i86ExtGetCodeBlockNatSize(other) + 7) / 8);
            // Example: looking for 4 units from 100 with a live block in units 102 to 104, the
            // cursor moves to 105 and the search begins again there. Blocks evicted on the way
            // stay evicted.
            pd->cursor = after;
            restart = true;
            break;
        }
        if (restart)
            continue;
        for (uint32_t u = start; u < start + n; u++) {
            uint64_t *w = mapWordOfUnit(pd, u);
            I86_ASSERT(*w == 0, "block map unexpectedly contains non-zero");
            *w = tag;
        }
        pd->cursor = start + n;
        return pd->base + 8ull * start;
    }
}

// With newOwner the code stays where it is and its tags change to the new block, while object
// values are kept. Without it both kinds of word are zeroed and the units become free. bytes must
// round to the same unit count as at allocation, or words of a neighbour are touched.
void i86DeregisterCodeBlock(amBlock *block, amBlock *newOwner, void *code, uint32_t bytes) {
    i86PlatformData *pd = i86ExtGetPlatformDataCodeBlock(block);
    uint32_t n = (uint32_t)(((uint64_t)bytes + 7) / 8);
    uint64_t tag = reinterpret_cast<uint64_t>(block) | 1;
    uint64_t newTag = newOwner ? reinterpret_cast<uint64_t>(newOwner) | 1 : 0;
    uint32_t first = unitOf(pd, code);
    pd->unitsInUse -= n;
    if (!newOwner)
        i86ColdForget(code);
    for (uint32_t u = first; u < first + n; u++) {
        uint64_t *w = mapWordOfUnit(pd, u);
        // Odd words are tags and must name the block being released; even ones are object values
        // that i86GenerateCode put there, or 0.
        if (*w & 1) {
            I86_ASSERT(*w == tag, "block map unexpectedly mismatches");
            *w = newTag;
        } else if (!newOwner) {
            *w = 0;
        }
    }
    // Gives the space straight back if this block was the last one placed: for units 40 to 47 and
    // cursor 48, the cursor returns to 40.
    if (!newOwner && first + n == pd->cursor)
        pd->cursor -= n;
}

amBlock *i86GetCodeBlockNatPC(const i86PlatformData *pd, const void *address) {
    uintptr_t a = reinterpret_cast<uintptr_t>(address) & ~(uintptr_t)7;
    uintptr_t lo = reinterpret_cast<uintptr_t>(pd->base);
    if (a < lo || a >= lo + i86CodeAreaBytes(pd))
        return nullptr;
    // Walks down to the nearest tagged word, passing object values, which have bit 0 clear. Empty
    // words are passed too, so an address in a free gap yields the closest block below it.
    for (int64_t u = (int64_t)((a - lo) / 8); u >= 0; u--) {
        uint64_t w = *mapWordOfUnit(pd, (uint32_t)u);
        if (w & 1)
            return reinterpret_cast<amBlock *>(w & ~1ull);
    }
    return nullptr;
}

void i86SetPlatformProfile(i86PlatformData *pd, void *profile) { pd->profile = profile; }
void *i86GetPlatformProfile(const i86PlatformData *pd) { return pd->profile; }
hash64TableP i86GetFPOpDescHashTable(const i86PlatformData *pd) { return pd->fpOpDescs; }
// Equal to element 0 of the MXCSR entry in literalPool; the two have to change together.
uint32_t i86GetInitialMXCSR(const i86PlatformData *) { return 0x1F80; }
// Equal to element 0 of the x87 entry in literalPool; the two have to change together.
uint32_t i86GetInitialFPCW(const i86PlatformData *) { return 0x032F; }

// Places the buffered code at its final address. For a block, i86AllocNatMem must already have
// tagged the units at code; a null block means a helper, which has no object map and no pending
// jumps.
void i86GenerateCode(amBlock *block, void *code) {
    i86CodeBuffer *cb = i86GetCodeBuffer();
    i86PlatformData *pd = block ? i86ExtGetPlatformDataCodeBlock(block) : i86CurrentPD;
    if (block) {
        // The map word of a unit lies exactly one code-area size above the unit, so slot 3 belongs
        // to code bytes 24 to 31 of the block.
        auto *map0 =
            reinterpret_cast<uint64_t *>(reinterpret_cast<uintptr_t>(code) + i86CodeAreaBytes(pd));
        I86_ASSERT(!(reinterpret_cast<uintptr_t>(map0) & 7), "misaligned object map");
        for (i86Thing *t = cb->thingFirst; t; t = t->next) {
            I86_ASSERT(!(t->value & 1), "illegal misaligned thing");
            I86_ASSERT(map0[0] & 1, "expected tagged block in slot 0");
            // The slot must still carry this block's own tag. This catches a slot beyond the end
            // of the block as well as one already filled by another object.
            I86_ASSERT(map0[t->slot] == map0[0], "object map overflow");
            map0[t->slot] = t->value;
        }
    }
    i86FreeThingList(cb->thingFirst, cb->thingLast);
    cb->thingFirst = cb->thingLast = nullptr;
    emitCode(cb, static_cast<uint8_t *>(code), pd ? pd->libBase : nullptr);
    if (block) {
        // These steps come after emitCode because they work on code that is already at its final
        // address.
        i86ColdPlaced(code);
        i86ApplyPendingJumps(block, static_cast<uint8_t *>(code));
    }
}

namespace {

// Handed to i86ExtMorphFuncCreate as a callback, so that a helper starts with an empty register
// context instead of the one left by the code being translated.
void prepareHelper() { raEmptyContext(&raCurrent); }

} // namespace

// A helper may be requested in the middle of translating a block, so the register context, current
// platform and label mode are saved, replaced for the helper and put back afterwards. Without this
// the interrupted translation would go on with the helper's register state.
void *i86MorphFuncCreate(i86PlatformData *pd, nmiMorphlib *library, i86MorphGenFn generator,
                         void *data, const char *name, bool print) {
    i86RACxt saved = raCurrent;
    i86PlatformData *savedPD = i86CurrentPD;
    i86CurrentPD = pd;
    bool longLabels = i86SetLongLocalLabels(false);
    void *fn = i86ExtMorphFuncCreate(library, generator, data, name, print, prepareHelper);
    i86SetLongLocalLabels(longLabels);
    i86CurrentPD = savedPD;
    raCurrent = saved;
    return fn;
}
