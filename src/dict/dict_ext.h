// Forwarders through which the translation cache reaches the processor core, the code generator
// and the memory model. Each is one line in dict_ext.cpp (library zlk_dict_ext); the tests link
// fakes of the same shape instead.
#pragma once

#include <cstdint>

#include "dict/dict_layout.h"

struct i86PlatformData;

// Processor core and scheduler.
bool amExtAcceptBreakpoint(vmiProcessorP processor);
void amExtRestoreFPEnvCurrent(vmiProcessorP processor);
i86PlatformData *amExtGetPlatformData(pcSchedRoot *root);
amDict **amExtGetDictList(pcSchedRoot *root);
uint32_t amExtEnableMemFence(pcSchedRoot *root);
bool amExtMemGetFence(pcSchedRoot *root);
// Location of the processor's saved native resume address when it lies in [low, high].
uint8_t **amExtRemoveCodeBlockFromProcessor(vmiProcessorP processor, uint8_t *low, uint8_t *high);
amBlock *amExtRemoveSimRangeFromProcessor(vmiProcessorP processor, amDict *dict, uint64_t low,
                                          uint64_t high);
void amExtCorrectICount(vmiProcessorP processor, uint32_t count);
uint64_t amExtGetASID(vmiProcessorP processor);
uint8_t *amExtGetNativeAddress(vmiProcessorP processor);
void amExtSchedRootAllocBlock(pcSchedRoot *root);
void amExtSchedRootFreeBlock(pcSchedRoot *root);
// The block leaves its dictionary's index: the run-time indirect-jump cache must drop it.
void amExtForgetIndirectTarget(amBlock *block);
void amExtNotifyDeleteTraceBuffer(pcSchedRoot *root, amBlock *block);
void amExtClearScope(vmiProcessorP processor, pcScopeList *list);
bool amExtUpdateScope(vmiProcessorP processor, pcScopeList *list, const char *text);
const char *amExtGetScope(vmiProcessorP processor, pcScopeList *list);
uint32_t amExtActiveScope(vmiProcessorP processor, pcScopeList *list);
// The model's list of dictionary names (mode 1 first), from its attribute record.
const char *const *amExtGetDictNames(const pcIASAttrs *attrs);

// Code generator.
void amExtResolveJump(uint8_t *site, amBlock *target, uint8_t *targetCode);
void amExtUnresolveJump(amBlock *block, uint8_t *site, uint32_t offset);
void amExtNegateJumpCondition(amBlock *block, uint8_t *site);
uint32_t amExtGetJumpBytes(void);
void amExtPatchJump(amBlock *block, uint8_t *site, bool unconditional);
void amExtRetargetEscape(uint8_t *code, uint32_t from, uint32_t to, uint32_t size);
// Where the rarely run code placed after a block's instructions starts (size: none), and the
// offset inside its owning instruction that stands for an offset in it.
uint32_t amExtColdStart(const uint8_t *code, uint32_t size);
uint32_t amExtColdHomeOffset(const uint8_t *code, uint32_t offset);
uint8_t *amExtFixJumpIndirect32(void);
uint8_t *amExtFixJumpIndirect64(void);
uint8_t *amExtAllocNatMem(amBlock *block, uint32_t bytes);
void amExtDeregisterCodeBlock(amBlock *block, amBlock *replacement, uint8_t *code,
                              uint32_t bytes);
void amExtEnablePageCheck(i86PlatformData *platformData, uint8_t *code, uint32_t bytes);
const char *amExtDisassembleNative(const uint8_t **address);

// Memory model.
void amExtStitchJITMemory(memDomain *domain, uint64_t address, uint32_t bytes);
void amExtMemMarkHasCode(memDomain *domain, uint64_t address, uint32_t bytes, bool add);
void amExtMemModifyBreakpoint(memDomain *domain, uint64_t address, uint32_t reason);
bool amExtMapVAToPA(memDomain *domain, uint64_t *address);
uint32_t amExtGetDomainVMPageSizeM1(memDomain *domain);
memDomain *amExtGetPhysicalDomain(memDomain *domain);
uint32_t amExtMemGetAddressBits(memDomain *domain);
void amExtMemAddDictToDomain(memDomain *domain, amDict *dict);
void amExtMemRemoveDictFromDomain(memDomain *domain, amDict *dict);
