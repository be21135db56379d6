// One-line forwarders of the code generator. A callee that is not part of the build yet ends the
// run.
#include "i86/i86_ext.h"

#include "common/message.h"
#include "memory/memory.h"
#include "nmi/nmi_alloc.h"

#define NOT_BUILT(callee) ZLK_ABORT("%s is not available in this build", callee)

bool i86ExtInMorphlibContext() { NOT_BUILT("nmiInMorphlibContext"); }
void i86ExtEmitBlockJump(uint64_t target, uint32_t kind, bool skipForm) {
    NOT_BUILT("nmiEmitCodeBlockJump");
}
void *i86ExtGetNthLevelAncestor(uint32_t n) { NOT_BUILT("nmiGetNthLevelAncestor"); }
void i86ExtSetLongLabels() { NOT_BUILT("nmiSetLongLabels"); }
bool i86ExtNoDirectJumps(nmiNode *node, uint64_t base, int64_t offset) {
    NOT_BUILT("nmiNoDirectJumps");
}
amBlock *i86ExtGetThisBlock() { NOT_BUILT("nmiGetThisBlock"); }
amBlock *i86ExtGetEmptyBlock() { NOT_BUILT("nmiGetEmptyBlock"); }
const uint8_t *i86ExtGetBlockFetchedBytes(amBlock *block) { NOT_BUILT("amGetBlockFetchedBytes"); }
uint32_t i86ExtGetCodeBlockSimSize(amBlock *block) { NOT_BUILT("amGetCodeBlockSimSize"); }
void *i86ExtGetNativeAddress(memDomain *domain, uint64_t address) {
    return memGetNativeAddress(domain, address);
}
nmiMorphlib *i86ExtMorphLibCreate(uint32_t size, uint32_t alignment, const char *name,
                                  void *fixedMemory) {
    NOT_BUILT("nmiMorphlibCreate");
}
int i86ExtMorphLibDelete(nmiMorphlib *library) { NOT_BUILT("nmiMorphlibRemove"); }
void *i86ExtMorphFuncCreate(nmiMorphlib *library, i86MorphGenFn generator, void *data,
                            const char *name, bool print, i86MorphPrepareFn prepare) {
    NOT_BUILT("nmiMorphlibFuncCreate");
}
memRegion *i86ExtDefaultRegion(memDomain *domain) { return memEmptyRegion(domain); }
memDomain *i86ExtCodeDomain() { NOT_BUILT("nmiGetCodeDomain"); }
nmiLocalLabel *i86ExtNewLocalLabel(nmiNode *node) { return nmiNewLocalLabel(node); }
void i86ExtFreeLocalLabels(nmiNode *node) { nmiFreeLocalLabels(node); }
uint32_t i86ExtGetIBusBitsVA() { return nmiGetIBusBitsVA(); }
uint32_t i86ExtGetIBusBitsPA() { return nmiGetIBusBitsPA(); }
i86PlatformData *i86ExtGetPlatformDataCodeBlock(amBlock *block) { NOT_BUILT("amGetPlatformData"); }
void i86ExtFreeCodeBlock(amBlock *block, uint32_t reason) { NOT_BUILT("amFreeCodeBlock"); }
bool i86ExtIsCodeBlockInactiveNonAlias(amBlock *block, amBlock *requester) {
    NOT_BUILT("amIsCodeBlockInactiveNonAlias");
}
void *i86ExtGetCodeBlockNatMem(amBlock *block) { NOT_BUILT("amGetCodeBlockNatMem"); }
uint32_t i86ExtGetCodeBlockNatSize(amBlock *block) { NOT_BUILT("amGetCodeBlockNatSize"); }
int64_t i86ExtGetOffsetFromProcessor(const void *address) {
    NOT_BUILT("nmiGetOffsetFromProcessor");
}
void *i86ExtGetPrfNode(void *profile, nmiNode *node) { NOT_BUILT("nmiGetPrfNode"); }
int64_t i86ExtGetKeyIndex(uint32_t key) { return nmiGetKeyIndex(key); }
uint32_t i86ExtGetIndexKey(int64_t offset) { return nmiGetIndexKey(offset); }
bool i86ExtValidateRC() { NOT_BUILT("nmiValidateRC"); }
uint64_t i86ExtGetExactICount() { NOT_BUILT("pcGetExactICount"); }
decDecodeTable *i86ExtNewDecodeTable(const char *name, uint32_t bits, uint32_t defaultValue,
                                     uint8_t printDecoders, uint8_t noCoverage) {
    NOT_BUILT("decNewDecodeTable");
}
int i86ExtNewEntryFmtBin(const char *name, decDecodeTable *table, const char *label, uint32_t value,
                         const char *format, int32_t priority) {
    NOT_BUILT("decNewEntryFmtBin");
}
int i86ExtElaborateDecodeTable(const char *name, decDecodeTable *table) {
    NOT_BUILT("decElaborateDecodeTable");
}
uint32_t i86ExtDecode(const char *name, decDecodeTable *table, uint64_t word) {
    NOT_BUILT("decDecode");
}
