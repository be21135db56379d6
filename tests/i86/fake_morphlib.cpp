// Fakes of the morph-library services: helper functions are generated into executable memory
// the fakes map themselves.
#include "fake_morphlib.h"

#include "i86/code_area.h"
#include "i86/code_buffer.h"
#include "i86/i86_ext.h"

#include "common/page_map.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

// Turns a generator callback into callable helper code, as the morph library does for the code
// generator. The generator fills a private code buffer, whose size decides how much library memory
// is taken, and the code is then written at its final address. The shared state tells the code
// generator when a helper is in progress and keeps the name, size and address for tests.
FakeMorphlibState fakeMorphlib;

bool i86ExtInMorphlibContext() { return fakeMorphlib.inMorphlib; }

// A morph library: a bump allocator over fixed memory or over executable chunks mapped on demand.
struct nmiMorphlib {
    uint32_t chunkSize, alignment;
    std::string name;
    uint8_t *next;
    size_t left;
    bool fixed;
};

nmiMorphlib *i86ExtMorphLibCreate(uint32_t size, uint32_t alignment, const char *name,
                                  void *fixedMemory) {
    uint32_t chunk = (uint32_t)mmpRoundUpToPage(size);
    return new nmiMorphlib{chunk,
                           alignment,
                           name,
                           static_cast<uint8_t *>(fixedMemory),
                           fixedMemory ? size : 0,
                           fixedMemory != nullptr};
}

int i86ExtMorphLibDelete(nmiMorphlib *library) {
    // Only the bookkeeping goes; the mapped code stays in place.
    delete library;
    return 1;
}

void *i86ExtMorphFuncCreate(nmiMorphlib *library, i86MorphGenFn generator, void *data,
                            const char *name, bool, i86MorphPrepareFn prepare) {
    i86CodeBuffer cb{};
    // The previous buffer and flag are put back at the end, so a helper can be generated in the
    // middle of other generation.
    i86CodeBuffer *previous = i86GetCodeBuffer();
    bool wasInMorphlib = fakeMorphlib.inMorphlib;
    i86SetCodeBuffer(&cb);
    fakeMorphlib.inMorphlib = true;
    if (prepare)
        prepare();
    generator(nullptr, data);
    size_t size = cb.nativeSize;
    // Rounds up to the alignment: 35 bytes at alignment 16 take 48.
    size_t rounded = (size + library->alignment - 1) / library->alignment * library->alignment;
    if (library->left < rounded) {
        if (library->fixed) {
            fprintf(stderr, "fake morph library %s is full\n", library->name.c_str());
            abort();
        }
        size_t chunk = std::max<size_t>(library->chunkSize, mmpRoundUpToPage(rounded));
        // A new chunk replaces the old one, whose remaining bytes are given up.
        library->next =
            static_cast<uint8_t *>(mmpAlloc(nullptr, chunk, PROT_READ | PROT_WRITE | PROT_EXEC, 0));
        library->left = chunk;
    }
    uint8_t *code = library->next;
    library->next += rounded;
    library->left -= rounded;
    i86GenerateCode(nullptr, code);
    i86SetCodeBuffer(previous);
    fakeMorphlib.inMorphlib = wasInMorphlib;
    fakeMorphlib.functions.push_back(name);
    fakeMorphlib.lastSize = (uint32_t)size;
    fakeMorphlib.lastFunction = code;
    return code;
}
