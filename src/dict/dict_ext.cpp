// Forwarders of the translation cache. Each body calls the service of another subsystem; where
// that service is not part of the build the run ends with "Abort reached" naming it.
#include "dict/dict_ext.h"

#include "common/message.h"
#include "core/pc_core.h"
#include "core/pc_count.h"
#include "core/pc_except.h"
#include "core/pc_sched.h"
#include "core/pc_trace.h"
#include "i86/code_area.h"
#include "i86/cold_area.h"
#include "i86/host_decoder.h"
#include "i86/i86_init.h"
#include "i86/jump_link.h"
#include "i86/mem_windows.h"
#include "memory/memory.h"

// No peripheral program exists whose artefact scope could refuse a breakpoint.
bool amExtAcceptBreakpoint(vmiProcessorP) { return true; }

void amExtRestoreFPEnvCurrent(vmiProcessorP processor) { pcRestoreFPEnvCurrent(processor); }

i86PlatformData *amExtGetPlatformData(pcSchedRoot *root) { return pcSchedGetPlatformData(root); }

// The cast lets the root's list head be used as a dictionary pointer; dict_layout.h asserts that
// nextInRoot sits at offset 0 for this list.
amDict **amExtGetDictList(pcSchedRoot *root) {
    return reinterpret_cast<amDict **>(pcSchedGetDictList(root));
}

uint32_t amExtEnableMemFence(pcSchedRoot *root) { return pcSchedRootEnableMemFence(root); }

bool amExtMemGetFence(pcSchedRoot *root) { return pcSchedRootGetMemFence(root); }

// The range is native code, both ends included. The result is the place where the address is
// stored, so a caller can replace it there.
uint8_t **amExtRemoveCodeBlockFromProcessor(vmiProcessorP processor, uint8_t *low, uint8_t *high) {
    return reinterpret_cast<uint8_t **>(pcRemoveCodeBlockFromProcessor(processor, low, high));
}

// Takes simulated addresses, unlike the native range above, and so also the dictionary, since one
// simulated address can have blocks in several.
amBlock *amExtRemoveSimRangeFromProcessor(vmiProcessorP processor, amDict *dict, uint64_t low,
                                          uint64_t high) {
    return pcRemoveSimRangeFromProcessor(processor, dict, low, high);
}

void amExtCorrectICount(vmiProcessorP processor, uint32_t count) {
    pcCorrectICount(processor, count);
}

uint64_t amExtGetASID(vmiProcessorP processor) { return pcGetASID(processor); }

uint8_t *amExtGetNativeAddress(vmiProcessorP processor) {
    return static_cast<uint8_t *>(pcGetNativeAddress(processor));
}

void amExtSchedRootAllocBlock(pcSchedRoot *root) { pcSchedRootAllocBlock(root); }

void amExtSchedRootFreeBlock(pcSchedRoot *root) { pcSchedRootFreeBlock(root); }

// Block records are recycled through the dictionary's free lists, so a pointer left in the cache
// could later name a different block.
void amExtForgetIndirectTarget(amBlock *block) { pcJumpCacheForget(block); }

void amExtNotifyDeleteTraceBuffer(pcSchedRoot *root, amBlock *block) {
    pcSchedRootNotifyDeleteTraceBuffer(root, block);
}

// Conditions (scopes) of breakpoints and PC callbacks belong to the processor core.
void amExtClearScope(vmiProcessorP processor, pcScopeList *list) {
    // A null pointer and an empty list both end here, so entries without a condition can be
    // cleared freely.
    if (list && *list) {
        pcClearScope(processor, list);
    }
}

// Passes the address of the list head, so the core can set or replace the condition in place.
bool amExtUpdateScope(vmiProcessorP processor, pcScopeList *list, const char *text) {
    return pcUpdateScope(processor, list, text);
}

const char *amExtGetScope(vmiProcessorP processor, pcScopeList *list) {
    // An entry without a condition reads as the empty scope, "clear".
    return pcGetScope(processor, list);
}

uint32_t amExtActiveScope(vmiProcessorP processor, pcScopeList *list) {
    return pcActiveScope(processor, list);
}

// Reads the field directly, so attrs must not be null. The names are not copied and stay the
// model's.
const char *const *amExtGetDictNames(const pcIASAttrs *attrs) { return attrs->dictNames; }

// targetCode is separate from target because a jump may enter past the block-mask test: with
// linkSkip 12, linkEntry gives nativeCode + 12.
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

// Since size stands for none, the range from the result up to size needs no special case: for size
// 0x80 without such code it is 0x80 to 0x80, empty.
uint32_t amExtColdStart(const uint8_t *code, uint32_t size) {
    return i86ColdStart(code, size);
}

// This code lies behind the last instruction, so its raw offset would lead to the last map entry
// instead of the owning instruction.
uint32_t amExtColdHomeOffset(const uint8_t *code, uint32_t offset) {
    return i86ColdHomeOffset(code, offset);
}

uint8_t *amExtFixJumpIndirect32(void) {
    return static_cast<uint8_t *>(i86GetFixJumpIndirect32());
}

uint8_t *amExtFixJumpIndirect64(void) {
    return static_cast<uint8_t *>(i86GetFixJumpIndirect64());
}

// The result is passed on unexamined, and the cast keeps a null pointer null.
uint8_t *amExtAllocNatMem(amBlock *block, uint32_t bytes) {
    return static_cast<uint8_t *>(i86AllocNatMem(block, bytes));
}

void amExtDeregisterCodeBlock(amBlock *block, amBlock *replacement, uint8_t *code, uint32_t bytes) {
    i86DeregisterCodeBlock(block, replacement, code, bytes);
}

void amExtEnablePageCheck(i86PlatformData *platformData, uint8_t *code, uint32_t bytes) {
    i86EnablePageCheck(platformData, code, bytes);
}

// Takes the address of the caller's cursor so that it can be moved past the decoded instruction;
// the loops of amDisassembleNative end only because it advances.
const char *amExtDisassembleNative(const uint8_t **address) {
    return i86Disassemble(address);
}

void amExtStitchJITMemory(memDomain *domain, uint64_t address, uint32_t bytes) {
    memStitchJITMemory(domain, address, bytes);
}

void amExtMemMarkHasCode(memDomain *domain, uint64_t address, uint32_t bytes, bool add) {
    memMarkHasCode(domain, address, bytes, add);
}

void amExtMemModifyBreakpoint(memDomain *domain, uint64_t address, uint32_t reason) {
    memModifyBreakpoint(domain, address, reason);
}

// The bool only reports the outcome, so the physical address comes back through the pointer. A
// caller that still needs the virtual address must keep a copy.
bool amExtMapVAToPA(memDomain *domain, uint64_t *address) {
    return memMapVAToPAPhysical(domain, address);
}

// Page size minus one, usable as a mask: a 4096-byte page gives 0xfff, and 0x12345 & 0xfff is the
// page offset 0x345.
uint32_t amExtGetDomainVMPageSizeM1(memDomain *domain) {
    return memGetDomainVMPageSizeM1(domain);
}

memDomain *amExtGetPhysicalDomain(memDomain *domain) {
    return memGetPhysicalDomain(domain);
}

// A width in bits, not a mask: 32 means addresses up to 0xffffffff.
uint32_t amExtMemGetAddressBits(memDomain *domain) {
    return memGetDomainAddressBits(domain);
}

// The domain receives a plain pointer, so the dictionary must be taken out again with
// amExtMemRemoveDictFromDomain while it still exists.
void amExtMemAddDictToDomain(memDomain *domain, amDict *dict) {
    memAddDictToDomain(domain, dict);
}

void amExtMemRemoveDictFromDomain(memDomain *domain, amDict *dict) {
    memRemoveDictFromDomain(domain, dict);
}
