// Forwarders through which the code generator reaches the translator, the translation cache, the
// memory model and the processor core. The product links the real ones (library zlk_i86_ext); tests
// link fakes.
#pragma once

#include <cstdint>

struct amBlock;
struct nmiNode;
struct nmiLocalLabel;
struct nmiMorphlib;
struct memDomain;
struct memRegion;
struct decDecodeTable;
struct i86PlatformData;

// Generator of a helper function: appends the function's code to the current code buffer.
typedef void (*i86MorphGenFn)(nmiNode *first, void *data);
// Called before the generator, in the helper function's own context.
typedef void (*i86MorphPrepareFn)();

bool i86ExtInMorphlibContext();
void i86ExtEmitBlockJump(uint64_t target, uint32_t kind, bool skipForm);
void *i86ExtGetNthLevelAncestor(uint32_t n);
void i86ExtSetLongLabels();
bool i86ExtNoDirectJumps(nmiNode *node, uint64_t base, int64_t offset);
amBlock *i86ExtGetThisBlock();
amBlock *i86ExtGetEmptyBlock();
// The run-time indirect-jump cache (PC_JUMP_CACHE_ENTRIES blocks, indexed by (start >> 1)) that
// the indirect-jump stubs probe on a site-cache miss, or NULL when they must not.
amBlock **i86ExtGetJumpCache();
const uint8_t *i86ExtGetBlockFetchedBytes(amBlock *block);
uint32_t i86ExtGetCodeBlockSimSize(amBlock *block);
void *i86ExtGetNativeAddress(memDomain *domain, uint64_t address);
nmiMorphlib *i86ExtMorphLibCreate(uint32_t size, uint32_t alignment, const char *name,
                                  void *fixedMemory);
int i86ExtMorphLibDelete(nmiMorphlib *library);
void *i86ExtMorphFuncCreate(nmiMorphlib *library, i86MorphGenFn generator, void *data,
                            const char *name, bool print, i86MorphPrepareFn prepare);
memRegion *i86ExtDefaultRegion(memDomain *domain);
// Whether the domain's memory sits at the host addresses equal to its simulated ones.
bool i86ExtDomainAtHostAddresses(memDomain *domain);
memDomain *i86ExtCodeDomain();
nmiLocalLabel *i86ExtNewLocalLabel(nmiNode *node);
void i86ExtFreeLocalLabels(nmiNode *node);
uint32_t i86ExtGetIBusBitsVA();
uint32_t i86ExtGetIBusBitsPA();
i86PlatformData *i86ExtGetPlatformDataCodeBlock(amBlock *block);
void i86ExtFreeCodeBlock(amBlock *block, uint32_t reason);
bool i86ExtIsCodeBlockInactiveNonAlias(amBlock *block, amBlock *requester);
void *i86ExtGetCodeBlockNatMem(amBlock *block);
uint32_t i86ExtGetCodeBlockNatSize(amBlock *block);
int64_t i86ExtGetOffsetFromProcessor(const void *address);
void *i86ExtGetPrfNode(void *profile, nmiNode *node);
// The self-profiler's sampling period (0: not sampling) and its current-node slot.
uint64_t i86ExtPrfGetPeriodNS(void *profile);
void *i86ExtPrfGetCurrentNodeHandle(void *profile);
int64_t i86ExtGetKeyIndex(uint32_t key);
uint32_t i86ExtGetIndexKey(int64_t offset);
bool i86ExtValidateRC();
// Interned floating-point operation descriptors for the processor being translated (null when the
// emulation has no row for the request).
struct pcFPOpDesc;
struct pcFPUConfig;
const pcFPOpDesc *i86ExtGetFConvertDesc(uint8_t lanes, uint32_t destType, uint32_t srcType,
                                        const pcFPUConfig *config, uint8_t rounding,
                                        uint8_t compound);
const pcFPOpDesc *i86ExtGetFUnopDesc(uint32_t type, uint8_t lanes, uint32_t op,
                                     const pcFPUConfig *config, uint8_t rounding,
                                     uint8_t compound);
const pcFPOpDesc *i86ExtGetFBinopDesc(uint32_t type, uint8_t lanes, uint32_t op,
                                      const pcFPUConfig *config, uint8_t rounding,
                                      uint8_t compound);
const pcFPOpDesc *i86ExtGetFTernopDesc(uint32_t type, uint8_t lanes, uint32_t op,
                                       const pcFPUConfig *config, uint8_t rounding,
                                       uint8_t unfused, uint8_t compound);
const pcFPOpDesc *i86ExtGetFCompareDesc(uint8_t resultBits, uint32_t type, uint8_t lanes,
                                        uint8_t quiet, uint32_t valueUN, uint32_t valueEQ,
                                        uint32_t valueLT, uint32_t valueGT,
                                        const pcFPUConfig *config, uint8_t compound);
// Exact instruction count of the processor being translated.
uint64_t i86ExtGetExactICount();

// The decode-table builder.
decDecodeTable *i86ExtNewDecodeTable(const char *name, uint32_t bits, uint32_t defaultValue,
                                     uint8_t printDecoders, uint8_t noCoverage);
int i86ExtNewEntryFmtBin(const char *name, decDecodeTable *table, const char *label, uint32_t value,
                         const char *format, int32_t priority);
int i86ExtElaborateDecodeTable(const char *name, decDecodeTable *table);
uint32_t i86ExtDecode(const char *name, decDecodeTable *table, uint64_t word);
