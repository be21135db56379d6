// One-line forwarders of the code generator. A callee that is not part of the build yet ends the
// run.
#include "fp/fp_emulate.h"
#include "i86/i86_ext.h"

#include "common/message.h"
#include "core/pc_core.h"
#include "core/pc_count.h"
#include "core/profile.h"
#include "dict/dict.h"
#include "dict/morph_lib.h"
#include "memory/memory.h"
#include "nmi/dec_table.h"
#include "nmi/nmi_alloc.h"
#include "nmi/nmi_pipeline.h"

bool i86ExtInMorphlibContext() { return nmiInMorphlibContext(); }
// These two calls feed the translator: the jump target, its kind and the skipForm choice pass
// through unchanged, so all range and form decisions are left to the callee.
void i86ExtEmitBlockJump(uint64_t target, uint32_t kind, bool skipForm) {
    nmiEmitCodeBlockJump(target, kind, skipForm);
}
void *i86ExtGetNthLevelAncestor(uint32_t n) { return nmiGetNthLevelAncestor(n); }
void i86ExtSetLongLabels() { nmiSetLongLabels(); }
bool i86ExtNoDirectJumps(nmiNode *node, uint64_t base, int64_t offset) {
    return nmiNoDirectJumps(node, base, offset);
}
amBlock *i86ExtGetThisBlock() { return nmiGetThisBlock(); }
amBlock *i86ExtGetEmptyBlock() { return nmiGetEmptyBlock(); }
amBlock **i86ExtGetJumpCache() { return pcJumpCacheForStubs(); }
// The callee insists on reporting a byte count through its second argument. It lands in a local
// and is dropped, so a caller gets the pointer alone and must know by other means how far it may
// read.
const uint8_t *i86ExtGetBlockFetchedBytes(amBlock *block) {
    uint32_t size;
    return amGetBlockFetchedBytes(block, &size);
}
// Simulated size, as opposed to i86ExtGetCodeBlockNatSize, which reports on the host code of the
// same block; the two share a type and are easily swapped.
uint32_t i86ExtGetCodeBlockSimSize(amBlock *block) { return amGetCodeBlockSimSize(block); }
void *i86ExtGetNativeAddress(memDomain *domain, uint64_t address) {
    return memGetNativeAddress(domain, address);
}
nmiMorphlib *i86ExtMorphLibCreate(uint32_t size, uint32_t alignment, const char *name,
                                  void *fixedMemory) {
    return nmiMorphlibCreate(size, alignment, name, fixedMemory);
}
int i86ExtMorphLibDelete(nmiMorphlib *library) { return nmiMorphlibRemove(library); }
// The generator gets data back as its second argument, untyped and unchecked, so the pointer must
// match what that generator casts it to and must stay valid until it has run.
void *i86ExtMorphFuncCreate(nmiMorphlib *library, i86MorphGenFn generator, void *data,
                            const char *name, bool print, i86MorphPrepareFn prepare) {
    return nmiMorphlibFuncCreate(library, generator, data, name, print, prepare);
}
// The generator's default region is what the memory model calls its empty region; a comparison
// against this result tests for that one region.
memRegion *i86ExtDefaultRegion(memDomain *domain) { return memEmptyRegion(domain); }
bool i86ExtDomainAtHostAddresses(memDomain *domain) { return memDomainAtHostAddresses(domain); }
memDomain *i86ExtCodeDomain() { return nmiGetCodeDomain(); }
// Labels are created one at a time but released by node: the interface has no way to free a single
// label. newLocalLabel builds on this call and sets the fields itself.
nmiLocalLabel *i86ExtNewLocalLabel(nmiNode *node) { return nmiNewLocalLabel(node); }
void i86ExtFreeLocalLabels(nmiNode *node) { nmiFreeLocalLabels(node); }
uint32_t i86ExtGetIBusBitsVA() { return nmiGetIBusBitsVA(); }
uint32_t i86ExtGetIBusBitsPA() { return nmiGetIBusBitsPA(); }
i86PlatformData *i86ExtGetPlatformDataCodeBlock(amBlock *block) { return amGetPlatformData(block); }
void i86ExtFreeCodeBlock(amBlock *block, uint32_t reason) { amFreeCodeBlock(block, reason); }
// Both parameters have the same type, so the compiler cannot catch a swap: the block being asked
// about comes first, the one asking second.
bool i86ExtIsCodeBlockInactiveNonAlias(amBlock *block, amBlock *requester) {
    return amIsCodeBlockInactiveNonAlias(block, requester);
}
void *i86ExtGetCodeBlockNatMem(amBlock *block) { return amGetCodeBlockNatMem(block); }
uint32_t i86ExtGetCodeBlockNatSize(amBlock *block) { return amGetCodeBlockNatSize(block); }
// The result is signed and 64 bits wide; a caller that wants to use it as a displacement has to
// check that it fits the encoding.
int64_t i86ExtGetOffsetFromProcessor(const void *address) {
    return nmiGetOffsetFromProcessor(address);
}
void *i86ExtGetPrfNode(void *profile, nmiNode *node) { return nmiGetPrfNode(profile, node); }
// The generator carries the profile as a plain void pointer. The static_cast here and in the next
// forwarder checks nothing, so the pointer must really come from a prfContext.
uint64_t i86ExtPrfGetPeriodNS(void *profile) {
    return prfGetPeriodNS(static_cast<prfContext *>(profile));
}
void *i86ExtPrfGetCurrentNodeHandle(void *profile) {
    return prfGetCurrentNodeHandle(static_cast<prfContext *>(profile));
}
int64_t i86ExtGetKeyIndex(uint32_t key) { return nmiGetKeyIndex(key); }
uint32_t i86ExtGetIndexKey(int64_t offset) { return nmiGetIndexKey(offset); }
bool i86ExtValidateRC() { return nmiValidateRC(); }
// Blocks are translated on behalf of the current processor.
uint64_t i86ExtGetExactICount() { return pcGetExactICount(pcGetCurrentProcessor()); }
// The processor is looked up on every call instead of being passed in, here and in the other
// descriptor forwarders. The answer therefore depends on which processor is current, and a result
// must not be assumed to hold for another one. Here lanes comes first, ahead of the destination
// and source types.
const pcFPOpDesc *i86ExtGetFConvertDesc(uint8_t lanes, uint32_t destType, uint32_t srcType,
                                        const pcFPUConfig *config, uint8_t rounding,
                                        uint8_t compound) {
    return pcGetFConvertDesc(pcGetCurrentProcessor(), lanes, destType, srcType, config, rounding,
                             compound);
}
// Type precedes lanes from here on, the reverse of the convert request. Both are integers that
// convert silently, so arguments copied from a convert call would still compile.
const pcFPOpDesc *i86ExtGetFUnopDesc(uint32_t type, uint8_t lanes, uint32_t op,
                                     const pcFPUConfig *config, uint8_t rounding,
                                     uint8_t compound) {
    return pcGetFUnopDesc(pcGetCurrentProcessor(), type, lanes, op, config, rounding, compound);
}
const pcFPOpDesc *i86ExtGetFBinopDesc(uint32_t type, uint8_t lanes, uint32_t op,
                                      const pcFPUConfig *config, uint8_t rounding,
                                      uint8_t compound) {
    return pcGetFBinopDesc(pcGetCurrentProcessor(), type, lanes, op, config, rounding, compound);
}
// The extra unfused argument sits between rounding and compound; all three are uint8_t, so their
// order is up to the caller to get right.
const pcFPOpDesc *i86ExtGetFTernopDesc(uint32_t type, uint8_t lanes, uint32_t op,
                                       const pcFPUConfig *config, uint8_t rounding,
                                       uint8_t unfused, uint8_t compound) {
    return pcGetFTernopDesc(pcGetCurrentProcessor(), type, lanes, op, config, rounding, unfused,
                            compound);
}
// A compare takes no rounding argument. The four result values go in the order UN, EQ, LT, GT and
// share one type, so a mix-up would go unnoticed by the compiler.
const pcFPOpDesc *i86ExtGetFCompareDesc(uint8_t resultBits, uint32_t type, uint8_t lanes,
                                        uint8_t quiet, uint32_t valueUN, uint32_t valueEQ,
                                        uint32_t valueLT, uint32_t valueGT,
                                        const pcFPUConfig *config, uint8_t compound) {
    return pcGetFCompareDesc(pcGetCurrentProcessor(), resultBits, type, lanes, quiet, valueUN,
                             valueEQ, valueLT, valueGT, config, compound);
}
decDecodeTable *i86ExtNewDecodeTable(const char *name, uint32_t bits, uint32_t defaultValue,
                                     uint8_t printDecoders, uint8_t noCoverage) {
    return decNewDecodeTable(name, bits, defaultValue, printDecoders, noCoverage);
}
// The priority is signed on this side and unsigned on the other. The cast keeps the bits, so 5
// stays 5 but -1 arrives as 4294967295.
int i86ExtNewEntryFmtBin(const char *name, decDecodeTable *table, const char *label, uint32_t value,
                         const char *format, int32_t priority) {
    return decNewEntryFmtBin(name, table, label, value, format, (uint32_t)priority);
}
int i86ExtElaborateDecodeTable(const char *name, decDecodeTable *table) {
    return decElaborateDecodeTable(name, table);
}
// The result has the same 32-bit type as an entry's value and the table's defaultValue, so a
// default that equals some entry's value could not be told apart from a match.
uint32_t i86ExtDecode(const char *name, decDecodeTable *table, uint64_t word) {
    return decDecode(name, table, word);
}
