// Morph libraries and the code generator's callbacks into the translator.
//
// A library hands out executable memory in aligned pieces from chunks that are never freed one
// by one. A library over fixed memory (the code generator's intrinsics area) has exactly that
// memory: when it is used up the run stops, because the only memory left to reuse holds live
// helper functions that translated code calls.
#include "dict/morph_lib.h"

#include <sys/mman.h>

#include "common/env.h"
#include "common/message.h"
#include "common/page_map.h"
#include "common/pool.h"
#include "dict/dict.h"
#include "dict/dict_internal.h"
#include "nmi/block_request.h"
#include "nmi/nmi_alloc.h"
#include "nmi/nmi_ext.h"
#include "nmi/nmi_node.h"

namespace {

// Builds native helper functions in executable memory and answers the code generator while it
// emits a block. nmiMorphlibFuncCreate runs a generator under a temporary context, reads the
// resulting code size, gets room from place and has the code written there; place opens chunks
// through newChunk when the current one cannot hold the function. The emission callbacks work from
// nmiState.current, which must be set for those that go through current(). A library owns its
// chunk records, and nmiMorphlibRemove releases them together with the memory that was mapped for
// them.
nmiMorphChunk *newChunk(nmiMorphlib *library, uint8_t *memory, uint32_t bytes, uint32_t mapped) {
    auto *chunk = static_cast<nmiMorphChunk *>(
        memoryCalloc(nmiState.account, sizeof(nmiMorphChunk), 8));
    chunk->memory = chunk->nextFree = memory;
    chunk->freeBytes = bytes;
    chunk->mappedBytes = mapped;
    chunk->next = library->chunks;
    library->chunks = chunk;
    return chunk;
}

uint8_t *mapExecutable(uint32_t bytes) {
    return static_cast<uint8_t *>(
        mmpAlloc(nullptr, bytes, PROT_READ | PROT_WRITE | PROT_EXEC, 0));
}

[[noreturn]] void reportFull(nmiMorphlib *library, const char *function, uint32_t size,
                             uint32_t left) {
    iMessage("F", "NMI_MLF",
             "Morph library '%s' is full: function '%s' needs %u bytes but only %u of its %u "
             "bytes are left",
             library->name, function, size, left, library->chunkSize);
    iExit(1);
}

// Finds room for size bytes (already aligned) of a new function.
uint8_t *place(nmiMorphlib *library, uint32_t size, const char *function) {
    // A function larger than a chunk gets a mapping of its own, rounded up to whole chunks: 9000
    // bytes with a chunk size of 4096 map 12288. It is recorded with no free bytes and does not
    // become current, so later functions go on filling the chunk that was in use.
    if (size > library->chunkSize && !library->fixedMemory) {
        uint32_t bytes = (size + library->chunkSize - 1) / library->chunkSize * library->chunkSize;
        nmiMorphChunk *alone = newChunk(library, mapExecutable(bytes), 0, bytes);
        library->total += size;
        return alone->memory;
    }
    nmiMorphChunk *chunk = library->current;
    if (!chunk || chunk->freeBytes < size) {
        if (library->fixedMemory) {
            // The fixed area becomes a chunk on the first call. If that chunk exists and is too
            // small, there is nothing to fall back on.
            if (chunk) {
                reportFull(library, function, size, chunk->freeBytes);
            }
            chunk = newChunk(library, library->fixedMemory, library->chunkSize, 0);
        } else {
            // The unused tail of the previous chunk is given up, since place looks only at the
            // current chunk and not back through the list.
            chunk = newChunk(library, mapExecutable(library->chunkSize), library->chunkSize,
                             library->chunkSize);
        }
        library->current = chunk;
        // Can be true only for fixed memory, whose first function may exceed the whole area; a
        // mapped chunk has chunkSize bytes and larger requests were handled above.
        if (chunk->freeBytes < size) {
            reportFull(library, function, size, chunk->freeBytes);
        }
    }
    uint8_t *at = chunk->nextFree;
    chunk->nextFree += size;
    chunk->freeBytes -= size;
    library->total += size;
    return at;
}

nmiContext *current() {
    nmiContext *cxt = nmiState.current;
    ZLK_ASSERT(cxt, "no current code-generation context");
    return cxt;
}

// The block's dictionary wins; a context without a block must carry a request, because that
// pointer is followed without a check.
amDict *currentDict() {
    nmiContext *cxt = current();
    return cxt->codeBlock ? blockDict(cxt->codeBlock) : cxt->request->dict;
}

} // namespace

// Maps nothing yet: the first function placed opens the first chunk. The name is kept as a
// pointer, so the string must outlive the library.
nmiMorphlib *nmiMorphlibCreate(uint32_t size, uint32_t alignment, const char *name,
                               void *fixedMemory) {
    auto *library =
        static_cast<nmiMorphlib *>(memoryCalloc(nmiState.account, sizeof(nmiMorphlib), 8));
    library->fixedMemory = static_cast<uint8_t *>(fixedMemory);
    // Fixed memory is exactly what it is: rounding it up would run past its end.
    library->chunkSize = fixedMemory ? size : uint32_t(mmpRoundUpToPage(size));
    library->alignment = alignment;
    library->name = name;
    return library;
}

int nmiMorphlibRemove(nmiMorphlib *library) {
    if (!library) {
        return 0;
    }
    while (nmiMorphChunk *chunk = library->chunks) {
        library->chunks = chunk->next;
        // Fixed memory has a mappedBytes of 0 and belongs to the caller, so only its chunk record
        // is freed.
        if (chunk->mappedBytes) {
            mmpFree(chunk->memory, chunk->mappedBytes);
        }
        memoryFree(nmiState.account, chunk, sizeof(nmiMorphChunk));
    }
    memoryFree(nmiState.account, library, sizeof(nmiMorphlib));
    return 1;
}

// The context lives on this stack frame, so the previous one must be current again before the
// return. The nodes are freed while the temporary context is still in place.
void *nmiMorphlibFuncCreate(nmiMorphlib *library, nmiMorphGenFn generator, void *data,
                            const char *name, bool print, nmiMorphPrepareFn prepare) {
    nmiContext context = {};
    context.inMorphLib = 1;
    nmiContext *previous = nmiSetContext(&context);
    nmiNode *first = nmiAlloc_NOP(0, nullptr);
    context.codeBuffer.nativeSize = 0;
    if (prepare) {
        prepare();
    }
    generator(first, data);

    // Room is reserved before any code is written, so the generator's nodes must have added up
    // their native size by now.
    uint32_t size = context.codeBuffer.nativeSize;
    uint32_t alignment = library->alignment;
    // Adding a full alignment is right only because exact multiples are excluded: with alignment
    // 16, 20 becomes 36 and is cut to 32, while 32 stays 32.
    uint32_t aligned = size % alignment ? (size + alignment) & ~(alignment - 1) : size;
    uint8_t *function = place(library, aligned, name);
    nmiExtGenerateCode(nullptr, function);
    while (context.firstNode) {
        nmiFreeNodeNoOptOk(context.firstNode);
    }

    if (print && iGetEnvBool(CORVANE_DBG_MORPH_LIB)) {
        const char *dashes = "morphlib: ---------------------------------------\n";
        iPrintf("%s", dashes);
        iPrintf("morphlib: Library name: %s\nmorphlib: Function name: %s, size: %u\n",
                library->name, name, size);
        const uint8_t *at = function;
        while (at < function + size) {
            iPrintf("morphlib:       %s\n", nmiExtDisassembleNat(&at));
        }
        iPrintf("%s", dashes);
    }
    nmiSetContext(previous);
    return function;
}

bool nmiInMorphlibContext() {
    nmiContext *cxt = nmiState.current;
    return cxt && cxt->inMorphLib;
}

// ---------------------------------------------------------------------------------------------
// Callbacks for the emission of a block.

void nmiEmitCodeBlockJump(uint64_t target, uint32_t kind, uint8_t flag) {
    nmiContext *cxt = current();
    amBlock *block = cxt->codeBlock;
    amDict *dict = blockDict(block);
    // Taken before the jump is emitted, so it is the offset at which the jump starts.
    uint32_t site = cxt->codeBuffer.nativeSize;
    amBlock *found = nullptr;
    // A one-shot block never links: its jumps stay resolver calls, so that no direct jump can
    // outlive the block it goes to.
    if (kind != NMI_JUMP_DELAY_SLOT && !isOneShot(block)) {
        found = amGetCodeBlockForSimLowAddressNoDS(dict, target);
    }
    // With no block found, the reference waits in the unresolved table under its target until
    // amResolveCodeBlockXRefs links it.
    amXRefCreate(block, found, site, target, kind == NMI_JUMP_DELAY_SLOT);
    if (found) {
        nmiExtResolvedJump(cxt, found, linkEntry(block, found), kind, flag);
    } else {
        nmiExtUnresolvedJump(cxt, kind, amEmptyBlock(dict), flag);
    }
}

amBlock *nmiGetThisBlock() { return current()->codeBlock; }

amBlock *nmiGetEmptyBlock() { return amEmptyBlock(currentDict()); }

vmiProcessorP nmiGetNthLevelAncestor(uint32_t n) {
    return nmiExtGetNthLevelAncestor(current()->processor, n);
}

void nmiSetLongLabels() { nmiState.longLabelsRequested = 1; }

bool nmiNoDirectJumps(nmiNode *node, uint64_t target, int64_t offset) {
    if (node->flags & NMI_NF_SM) {
        return true;
    }
    nmiContext *cxt = current();
    amBlock *block = cxt->codeBlock;
    // With a page size, a direct jump must stay in the block's own page: for 4096-byte pages, a
    // block at 0x1ff0 and a target of 0x2000 give pages 1 and 2, so the answer is true. The offset
    // plays no part here.
    if (uint32_t page = block ? amGetBlockPageSize(block) : 0) {
        return target / page != block->start / page;
    }
    uint64_t address = target + uint64_t(offset);
    return nmiExtGetVMMode(cxt->codeDomain, address, address, ~uint64_t(0), 0, nullptr) == 1;
}

memDomain *nmiGetCodeDomain() { return current()->codeDomain; }

int64_t nmiGetOffsetFromProcessor(const void *address) {
    // The subtraction is unsigned and then read as signed, so an address 16 bytes below the
    // processor gives -16.
    return int64_t(reinterpret_cast<uintptr_t>(address) -
                   reinterpret_cast<uintptr_t>(current()->processor));
}

bool nmiValidateRC() { return amGetDictSimAttrs(currentDict()) & AM_DA_VALIDATE_RC; }
