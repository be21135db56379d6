// Morph libraries: executable memory into which the code generator places helper functions it
// builds from intermediate nodes, and the callbacks it makes into the translator while it emits
// a block.
#pragma once

#include <cstdint>

struct nmiNode;
struct memDomain;
struct amBlock;
typedef struct vmiProcessorS *vmiProcessorP;

struct nmiMorphChunk {
    uint8_t *memory;
    uint8_t *nextFree;
    uint32_t freeBytes;
    uint32_t mappedBytes;  // 0 for the library's fixed memory
    nmiMorphChunk *next;
};

struct nmiMorphlib {
    nmiMorphChunk *chunks;   // newest first
    nmiMorphChunk *current;
    uint32_t total;          // bytes handed out
    uint32_t chunkSize;
    uint32_t alignment;      // a power of two
    const char *name;
    uint8_t *fixedMemory;
};

// Appends the nodes of a helper function after first.
typedef void (*nmiMorphGenFn)(nmiNode *first, void *data);
// Resets the code generator's temporary state before the generator runs.
typedef void (*nmiMorphPrepareFn)();

nmiMorphlib *nmiMorphlibCreate(uint32_t size, uint32_t alignment, const char *name,
                               void *fixedMemory);
int nmiMorphlibRemove(nmiMorphlib *library);
void *nmiMorphlibFuncCreate(nmiMorphlib *library, nmiMorphGenFn generator, void *data,
                            const char *name, bool print, nmiMorphPrepareFn prepare);
bool nmiInMorphlibContext();

// Callbacks for the emission of a block, all about the current code-generation context.
void nmiEmitCodeBlockJump(uint64_t target, uint32_t kind, uint8_t flag);
amBlock *nmiGetThisBlock();
amBlock *nmiGetEmptyBlock();
vmiProcessorP nmiGetNthLevelAncestor(uint32_t n);
void nmiSetLongLabels();
bool nmiNoDirectJumps(nmiNode *node, uint64_t target, int64_t offset);
memDomain *nmiGetCodeDomain();
int64_t nmiGetOffsetFromProcessor(const void *address);
bool nmiValidateRC();

// Jump kinds of nmiEmitCodeBlockJump that need the dictionary's attention.
constexpr uint32_t NMI_JUMP_DELAY_SLOT = 2;
