// The executable code area of one scheduler root: translated blocks, their block map, and the
// run-time intrinsics library with its literal pool.
#pragma once

#include <cstddef>
#include <cstdint>

#include "i86/i86_ext.h"

struct amBlock;
struct nmiMorphlib;
struct i86StubCache;
typedef struct hash64TableS *hash64TableP;

enum : unsigned {
    I86_LIB_SIZE = 0x100000,
    I86_LIB_LAST_USABLE = 0xFFEDF,
    I86_LITERAL_POOL = 0xFFEE0,
    I86_NUM_LITERALS = 10,
    I86_MIN_DICT_MB = 32,
    I86_MAX_DICT_MB = 512,
    I86_DICT_RESERVE = 6144,
    I86_NUM_JUMP_KINDS = 21,
};

// Literal-pool entries, in pool order (offsets I86_LITERAL_POOL + 0x10 * i for the first two, then
// 0x20 each).
enum i86Literal {
    I86_LIT_X87_CW, // 4 x 32-bit x87 control words by rounding mode
    I86_LIT_MXCSR,  // 4 x 32-bit MXCSR values by rounding mode
    I86_LIT_D_SIGN, // double sign mask
    I86_LIT_D_HALF, // double 0.5
    I86_LIT_D_MAG,  // double magnitude mask
    I86_LIT_D_MIN,  // smallest normal double
    I86_LIT_F_SIGN, // float sign mask
    I86_LIT_F_HALF, // float 0.5
    I86_LIT_F_MAG,  // float magnitude mask
    I86_LIT_F_MIN,  // smallest normal float
};

uint32_t i86LiteralOffset(i86Literal lit);

struct i86PlatformData {
    uint32_t dictSizeMB;
    int32_t parallel;
    uint32_t mapSize;
    uint32_t capacity; // N: 8-byte units of the code area
    uint32_t unitsInUse;
    uint32_t cursor;
    uint8_t *base;
    uint8_t dictWasFull;
    uint8_t *libBase;
    uint8_t *libLast;
    nmiMorphlib *library;
    hash64TableP fpOpDescs;
    void *profile;
    uint8_t *literals[I86_NUM_LITERALS];
    void *windowMiss, *windowMap, *rwBase;
    void *jumpTable[I86_NUM_JUMP_KINDS];
    // Helper functions and trampolines generated on first use, one cell per role and index.
    i86StubCache *stubs;
};

// The platform data whose mapping holds address, or null.
i86PlatformData *i86PlatformDataOf(const void *address);

// Block-map word of the unit holding code address x.
inline uint64_t *i86MapWord(const i86PlatformData *pd, const void *x) {
    return reinterpret_cast<uint64_t *>(reinterpret_cast<uintptr_t>(x) +
                                        (uint64_t)pd->capacity * 8);
}
inline size_t i86CodeAreaBytes(const i86PlatformData *pd) { return (size_t)pd->capacity * 8; }

i86PlatformData *i86AllocPlatformData(uint32_t dictSizeMB, int32_t parallel);
void i86FreePlatformData(i86PlatformData *pd);
void i86WarnDictFull(i86PlatformData *pd, bool reportAtMaximum);
double i86GetDictUsage(const i86PlatformData *pd);
void *i86AllocNatMem(amBlock *block, uint32_t bytes);
void i86DeregisterCodeBlock(amBlock *block, amBlock *newOwner, void *code, uint32_t bytes);
amBlock *i86GetCodeBlockNatPC(const i86PlatformData *pd, const void *address);
void i86SetPlatformProfile(i86PlatformData *pd, void *profile);
void *i86GetPlatformProfile(const i86PlatformData *pd);
hash64TableP i86GetFPOpDescHashTable(const i86PlatformData *pd);
uint32_t i86GetInitialMXCSR(const i86PlatformData *pd);
uint32_t i86GetInitialFPCW(const i86PlatformData *pd);
// Places the current code buffer's entries at code (a block, or a helper function when block is
// null).
void i86GenerateCode(amBlock *block, void *code);

// Creates a helper function in a morph library without disturbing the block being emitted: the
// register allocator's state is saved around the generator, which runs in a private code-generation
// context. pd is the platform data whose intrinsics library receives the function, or null.
void *i86MorphFuncCreate(i86PlatformData *pd, nmiMorphlib *library, i86MorphGenFn generator,
                         void *data, const char *name, bool print);

// Platform data whose intrinsics library serves library references and object-map slots of the code
// being emitted.
extern i86PlatformData *i86CurrentPD;

// Chooses where a mapping of size bytes goes: a free hole whose every byte is within a signed
// 32-bit displacement of [textLow, textHigh), nearest to it; 0 when there is none. maps is the text
// of /proc/self/maps.
uintptr_t i86FindNearHole(const char *maps, uintptr_t textLow, uintptr_t textHigh, size_t size,
                          size_t page);
