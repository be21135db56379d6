// Fakes of the code generator's forwarders, with the same shape as src/i86/i86_ext.cpp.
#include "i86/i86_ext.h"

#include "i86_test_util.h"

#include <cstdio>
#include <cstdlib>

FakeExtState fakeExt;

[[noreturn]] static void notFaked(const char *name) {
    fprintf(stderr, "fake forwarder %s called\n", name);
    abort();
}

bool i86ExtInMorphlibContext() { return fakeExt.inMorphlib; }
void i86ExtEmitBlockJump(uint64_t, uint32_t, bool) { notFaked("i86ExtEmitBlockJump"); }
void *i86ExtGetNthLevelAncestor(uint32_t) { notFaked("i86ExtGetNthLevelAncestor"); }
void i86ExtSetLongLabels() { notFaked("i86ExtSetLongLabels"); }
bool i86ExtNoDirectJumps(nmiNode *, uint64_t, int64_t) { notFaked("i86ExtNoDirectJumps"); }
amBlock *i86ExtGetThisBlock() { notFaked("i86ExtGetThisBlock"); }
amBlock *i86ExtGetEmptyBlock() { notFaked("i86ExtGetEmptyBlock"); }
const uint8_t *i86ExtGetBlockFetchedBytes(amBlock *) { notFaked("i86ExtGetBlockFetchedBytes"); }
uint32_t i86ExtGetCodeBlockSimSize(amBlock *) { notFaked("i86ExtGetCodeBlockSimSize"); }
void *i86ExtGetNativeAddress(memDomain *, uint64_t) { notFaked("i86ExtGetNativeAddress"); }
nmiMorphlib *i86ExtMorphLibCreate(uint32_t, uint32_t, const char *, void *) { notFaked("i86ExtMorphLibCreate"); }
int i86ExtMorphLibDelete(nmiMorphlib *) { notFaked("i86ExtMorphLibDelete"); }
void *i86ExtMorphFuncCreate(nmiMorphlib *, i86MorphGenFn, void *, const char *, bool, i86MorphPrepareFn) {
    notFaked("i86ExtMorphFuncCreate");
}
memRegion *i86ExtDefaultRegion(memDomain *) { notFaked("i86ExtDefaultRegion"); }
memDomain *i86ExtCodeDomain() { notFaked("i86ExtCodeDomain"); }
nmiLocalLabel *i86ExtNewLocalLabel(nmiNode *) { notFaked("i86ExtNewLocalLabel"); }
void i86ExtFreeLocalLabels(nmiNode *) { notFaked("i86ExtFreeLocalLabels"); }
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
uint64_t i86ExtGetExactICount(void *) { notFaked("i86ExtGetExactICount"); }

decDecodeTable *i86ExtNewDecodeTable(const char *, uint32_t, uint32_t, uint8_t, uint8_t) {
    notFaked("i86ExtNewDecodeTable");
}
int i86ExtNewEntryFmtBin(const char *, decDecodeTable *, const char *, uint32_t, const char *, int32_t) {
    notFaked("i86ExtNewEntryFmtBin");
}
int i86ExtElaborateDecodeTable(const char *, decDecodeTable *) { notFaked("i86ExtElaborateDecodeTable"); }
uint32_t i86ExtDecode(const char *, decDecodeTable *, uint64_t) { notFaked("i86ExtDecode"); }
