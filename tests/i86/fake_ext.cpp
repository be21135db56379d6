// Fakes of the code generator's forwarders, with the same shape as src/i86/i86_ext.cpp.
#include "i86/i86_ext.h"

#include "i86_test_util.h"

#include "common/page_map.h"
#include "nmi/nmi_node.h"

#include <algorithm>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

FakeExtState fakeExt;

[[noreturn]] static void notFaked(const char *name) {
    fprintf(stderr, "fake forwarder %s called\n", name);
    abort();
}

bool i86ExtInMorphlibContext() { return fakeExt.inMorphlib; }
void i86ExtEmitBlockJump(uint64_t, uint32_t, bool) { notFaked("i86ExtEmitBlockJump"); }
void *i86ExtGetNthLevelAncestor(uint32_t) { notFaked("i86ExtGetNthLevelAncestor"); }
void i86ExtSetLongLabels() { fakeExt.longLabels = true; }
bool i86ExtNoDirectJumps(nmiNode *, uint64_t, int64_t) { notFaked("i86ExtNoDirectJumps"); }
amBlock *i86ExtGetThisBlock() { notFaked("i86ExtGetThisBlock"); }
amBlock *i86ExtGetEmptyBlock() { notFaked("i86ExtGetEmptyBlock"); }
const uint8_t *i86ExtGetBlockFetchedBytes(amBlock *) { notFaked("i86ExtGetBlockFetchedBytes"); }
uint32_t i86ExtGetCodeBlockSimSize(amBlock *) { notFaked("i86ExtGetCodeBlockSimSize"); }
void *i86ExtGetNativeAddress(memDomain *, uint64_t) { notFaked("i86ExtGetNativeAddress"); }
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
    delete library;
    return 1;
}

void *i86ExtMorphFuncCreate(nmiMorphlib *library, i86MorphGenFn generator, void *data,
                            const char *name, bool, i86MorphPrepareFn prepare) {
    i86CodeBuffer cb{};
    i86CodeBuffer *previous = i86GetCodeBuffer();
    bool wasInMorphlib = fakeExt.inMorphlib;
    i86SetCodeBuffer(&cb);
    fakeExt.inMorphlib = true;
    if (prepare)
        prepare();
    generator(nullptr, data);
    size_t size = cb.nativeSize;
    size_t rounded = (size + library->alignment - 1) / library->alignment * library->alignment;
    if (library->left < rounded) {
        if (library->fixed)
            notFaked("i86ExtMorphFuncCreate (fixed library full)");
        size_t chunk = std::max<size_t>(library->chunkSize, mmpRoundUpToPage(rounded));
        library->next =
            static_cast<uint8_t *>(mmpAlloc(nullptr, chunk, PROT_READ | PROT_WRITE | PROT_EXEC, 0));
        library->left = chunk;
    }
    uint8_t *code = library->next;
    library->next += rounded;
    library->left -= rounded;
    i86GenerateCode(nullptr, code);
    i86SetCodeBuffer(previous);
    fakeExt.inMorphlib = wasInMorphlib;
    fakeExt.morphFunctions.push_back(name);
    fakeExt.lastFunctionSize = (uint32_t)size;
    fakeExt.lastFunction = code;
    return code;
}
memRegion *i86ExtDefaultRegion(memDomain *) { notFaked("i86ExtDefaultRegion"); }
memDomain *i86ExtCodeDomain() { notFaked("i86ExtCodeDomain"); }
nmiLocalLabel *i86ExtNewLocalLabel(nmiNode *node) {
    nmiLocalLabel *label = new nmiLocalLabel{};
    label->position = NMI_LABEL_UNPLACED_LONG;
    label->next = node->localLabels;
    node->localLabels = label;
    return label;
}
void i86ExtFreeLocalLabels(nmiNode *node) {
    for (nmiLocalLabel *l = node->localLabels, *next; l; l = next) {
        next = l->next;
        delete l;
    }
    node->localLabels = nullptr;
}
uint32_t i86ExtGetIBusBitsVA() { notFaked("i86ExtGetIBusBitsVA"); }
uint32_t i86ExtGetIBusBitsPA() { notFaked("i86ExtGetIBusBitsPA"); }
i86PlatformData *i86ExtGetPlatformDataCodeBlock(amBlock *block) { return block->pd; }
void i86ExtFreeCodeBlock(amBlock *block, uint32_t reason) {
    block->freedReason = (int)reason;
    fakeExt.freed.push_back(block);
    i86DeregisterCodeBlock(block, nullptr, block->natMem, block->natSize);
    block->natMem = nullptr;
}
bool i86ExtIsCodeBlockInactiveNonAlias(amBlock *block, amBlock *requester) {
    return !block->active && block != requester;
}
void *i86ExtGetCodeBlockNatMem(amBlock *block) { return block->natMem; }
uint32_t i86ExtGetCodeBlockNatSize(amBlock *block) { return block->natSize; }
int64_t i86ExtGetOffsetFromProcessor(const void *) { notFaked("i86ExtGetOffsetFromProcessor"); }
void *i86ExtGetPrfNode(void *, nmiNode *) { notFaked("i86ExtGetPrfNode"); }
int64_t i86ExtGetKeyIndex(uint32_t key) { return fakeExt.keyOffsets[key & 15]; }
uint32_t i86ExtGetIndexKey(int64_t) { notFaked("i86ExtGetIndexKey"); }
bool i86ExtValidateRC() { notFaked("i86ExtValidateRC"); }
uint64_t i86ExtGetExactICount() { return fakeExt.exactICount; }

// An interpreted decode table: the matching entry of highest priority, then numerically highest
// mask, then highest pattern, as the decode-table builder orders a slot's entries.
struct decDecodeTable {
    std::string name;
    unsigned bits;
    uint32_t defaultValue;
    std::vector<FakeDecodeEntry> entries;
};

decDecodeTable *i86ExtNewDecodeTable(const char *name, uint32_t bits, uint32_t defaultValue,
                                     uint8_t, uint8_t) {
    return new decDecodeTable{name, bits, defaultValue, {}};
}

int i86ExtNewEntryFmtBin(const char *, decDecodeTable *table, const char *label, uint32_t value,
                         const char *format, int32_t priority) {
    uint64_t mask = 0, pattern = 0;
    unsigned n = 0;
    for (const char *f = format; *f; f++) {
        char c = *f;
        if (c == ' ' || c == '\t' || c == ',' || c == '/' || c == '|')
            continue;
        mask <<= 1;
        pattern <<= 1;
        if (c == '0' || c == '1') {
            mask |= 1;
            pattern |= c == '1';
        }
        n++;
    }
    if (n != table->bits) {
        fakeExt.decodeErrors.push_back(std::string(label) + ": " + format);
        return 0;
    }
    table->entries.push_back({label, value, mask, pattern, priority});
    return 1;
}

int i86ExtElaborateDecodeTable(const char *, decDecodeTable *) { return 1; }

uint32_t i86ExtDecode(const char *, decDecodeTable *table, uint64_t word) {
    const FakeDecodeEntry *e = fakeFirstMatch(table->entries, word);
    return e ? e->value : table->defaultValue;
}

const FakeDecodeEntry *fakeFirstMatch(const std::vector<FakeDecodeEntry> &entries, uint64_t word) {
    const FakeDecodeEntry *best = nullptr;
    for (const auto &e : entries) {
        if ((word & e.mask) != e.pattern)
            continue;
        if (!best || e.priority > best->priority ||
            (e.priority == best->priority &&
             (e.mask > best->mask || (e.mask == best->mask && e.pattern > best->pattern))))
            best = &e;
    }
    return best;
}
