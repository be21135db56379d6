// Forwarders of the translation cache. Each body calls the service of another subsystem; where
// that subsystem is not part of the build yet the run ends with "Abort reached".
#include "dict/dict_ext.h"

#include "common/message.h"
#include "i86/code_area.h"
#include "i86/host_decoder.h"
#include "i86/i86_init.h"
#include "i86/jump_link.h"
#include "i86/mem_windows.h"
#include "memory/memory.h"

bool amExtAcceptBreakpoint(vmiProcessorP processor) {
    ZLK_ABORT("%s", "amExtAcceptBreakpoint: the processor core is not available");
}

void amExtRestoreFPEnvCurrent(vmiProcessorP processor) {
    ZLK_ABORT("%s", "amExtRestoreFPEnvCurrent: the processor core is not available");
}

i86PlatformData *amExtGetPlatformData(pcSchedRoot *root) {
    ZLK_ABORT("%s", "amExtGetPlatformData: the processor core is not available");
}

amDict **amExtGetDictList(pcSchedRoot *root) {
    ZLK_ABORT("%s", "amExtGetDictList: the processor core is not available");
}

uint32_t amExtEnableMemFence(pcSchedRoot *root) {
    ZLK_ABORT("%s", "amExtEnableMemFence: the processor core is not available");
}

bool amExtMemGetFence(pcSchedRoot *root) {
    ZLK_ABORT("%s", "amExtMemGetFence: the processor core is not available");
}

uint8_t **amExtRemoveCodeBlockFromProcessor(vmiProcessorP processor, uint8_t *low, uint8_t *high) {
    ZLK_ABORT("%s", "amExtRemoveCodeBlockFromProcessor: the processor core is not available");
}

amBlock *amExtRemoveSimRangeFromProcessor(vmiProcessorP processor, amDict *dict, uint64_t low, uint64_t high) {
    ZLK_ABORT("%s", "amExtRemoveSimRangeFromProcessor: the processor core is not available");
}

void amExtCorrectICount(vmiProcessorP processor, uint32_t count) {
    ZLK_ABORT("%s", "amExtCorrectICount: the processor core is not available");
}

uint64_t amExtGetASID(vmiProcessorP processor) {
    ZLK_ABORT("%s", "amExtGetASID: the processor core is not available");
}

uint8_t *amExtGetNativeAddress(vmiProcessorP processor) {
    ZLK_ABORT("%s", "amExtGetNativeAddress: the processor core is not available");
}

void amExtSchedRootAllocBlock(pcSchedRoot *root) {
    ZLK_ABORT("%s", "amExtSchedRootAllocBlock: the processor core is not available");
}

void amExtSchedRootFreeBlock(pcSchedRoot *root) {
    ZLK_ABORT("%s", "amExtSchedRootFreeBlock: the processor core is not available");
}

void amExtNotifyDeleteTraceBuffer(pcSchedRoot *root, amBlock *block) {
    ZLK_ABORT("%s", "amExtNotifyDeleteTraceBuffer: the processor core is not available");
}

void amExtClearScope(vmiProcessorP processor, pcScopeList *list) {
    ZLK_ABORT("%s", "amExtClearScope: the processor core is not available");
}

bool amExtUpdateScope(vmiProcessorP processor, pcScopeList *list, const char *text) {
    ZLK_ABORT("%s", "amExtUpdateScope: the processor core is not available");
}

const char *amExtGetScope(vmiProcessorP processor, pcScopeList *list) {
    ZLK_ABORT("%s", "amExtGetScope: the processor core is not available");
}

uint32_t amExtActiveScope(vmiProcessorP processor, pcScopeList *list) {
    ZLK_ABORT("%s", "amExtActiveScope: the processor core is not available");
}

const char *const *amExtGetDictNames(const pcIASAttrs *attrs) {
    ZLK_ABORT("%s", "amExtGetDictNames: the processor core is not available");
}

void amExtResolveJump(uint8_t *site, amBlock *target, uint8_t *targetCode) {
    i86ResolveJmp(site, target, targetCode);
}

void amExtUnresolveJump(amBlock *block, uint8_t *site, uint32_t offset) {
    i86UnresolveJmp(block, site, offset);
}

void amExtNegateJumpCondition(amBlock *block, uint8_t *site) {
    i86NegateJumpCondition(block, site);
}

uint32_t amExtGetJumpBytes(void) {
    return i86GetUnresolvedJumpBytes();
}

void amExtPatchJump(amBlock *block, uint8_t *site, bool unconditional) {
    i86PatchUnresolvedJump(block, site, unconditional);
}

void amExtRetargetEscape(uint8_t *code, uint32_t from, uint32_t to, uint32_t size) {
    i86RetargetEscape(code, from, to, size);
}

uint8_t *amExtFixJumpIndirect32(void) {
    return static_cast<uint8_t *>(i86GetFixJumpIndirect32());
}

uint8_t *amExtFixJumpIndirect64(void) {
    return static_cast<uint8_t *>(i86GetFixJumpIndirect64());
}

uint8_t *amExtAllocNatMem(amBlock *block, uint32_t bytes) {
    return static_cast<uint8_t *>(i86AllocNatMem(block, bytes));
}

void amExtDeregisterCodeBlock(amBlock *block, amBlock *replacement, uint8_t *code, uint32_t bytes) {
    i86DeregisterCodeBlock(block, replacement, code, bytes);
}

void amExtEnablePageCheck(i86PlatformData *platformData, uint8_t *code, uint32_t bytes) {
    i86EnablePageCheck(platformData, code, bytes);
}

const char *amExtDisassembleNative(const uint8_t **address) {
    return i86Disassemble(address);
}

void amExtStitchJITMemory(memDomain *domain, uint64_t address, uint32_t bytes) {
    ZLK_ABORT("%s", "amExtStitchJITMemory: the memory model is not available");
}

void amExtMemMarkHasCode(memDomain *domain, uint64_t address, uint32_t bytes, bool add) {
    memMarkHasCode(domain, address, bytes, add);
}

void amExtMemModifyBreakpoint(memDomain *domain, uint64_t address, uint32_t reason) {
    ZLK_ABORT("%s", "amExtMemModifyBreakpoint: the memory model is not available");
}

bool amExtMapVAToPA(memDomain *domain, uint64_t *address) {
    ZLK_ABORT("%s", "amExtMapVAToPA: the memory model is not available");
}

uint32_t amExtGetDomainVMPageSizeM1(memDomain *domain) {
    return memGetDomainVMPageSizeM1(domain);
}

memDomain *amExtGetPhysicalDomain(memDomain *domain) {
    return memGetPhysicalDomain(domain);
}

uint32_t amExtMemGetAddressBits(memDomain *domain) {
    return memGetDomainAddressBits(domain);
}

void amExtMemAddDictToDomain(memDomain *domain, amDict *dict) {
    memAddDictToDomain(domain, dict);
}

void amExtMemRemoveDictFromDomain(memDomain *domain, amDict *dict) {
    memRemoveDictFromDomain(domain, dict);
}
