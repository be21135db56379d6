// Forwarders of the intermediate code. Each body calls the service of another subsystem; where
// that subsystem is not part of the build yet the run ends with "Abort reached".
#include "nmi/nmi_ext.h"

#include <cstddef>

#include "dict/dict.h"
#include "core/pc_proc_core.h"
#include "i86/code_area.h"
#include "i86/code_buffer.h"
#include "i86/const_eval.h"
#include "i86/decode_gen.h"
#include "i86/emit_driver.h"
#include "i86/host_decoder.h"
#include "i86/reg_alloc.h"
#include "memory/memory.h"
#include "nmi/dec_table.h"
#include "nmi/nmi_alloc.h"

#include "common/message.h"
#include "i86/emit_call.h"
#include "i86/jump_link.h"

// Base key 1 of every code-generation context addresses the core's memory-window base slot.
static_assert(NMI_WINDOW_BASE_OFFSET == PC_CORE_OFF(windowBase));

void nmiExtSetCodeBuffer(nmiContext *context) {
    i86SetCodeBuffer(context);
}

void nmiExtResetNode(nmiNode *node) {
    i86ResetNode(node);
}

void nmiExtEmitNode(nmiNode *node) {
    i86EmitNode(node);
}

void nmiExtGenerateCode(amBlock *block, void *nativeMemory) {
    i86GenerateCode(block, nativeMemory);
}

void nmiExtSaveCGState(nmiNode *first, i86RACxt *raCxt, i86CGState *state) {
    i86SaveCGState(first, raCxt, state);
}

void nmiExtRestoreCGState(amBlock *block, i86CGState *state) {
    if (i86RestoreCGState(block, state)) {
        amDeleteCodeBlockSourceXRefs(block, state->nativeSize);
    }
}

const uint8_t *nmiExtGetCGSaveFragment(uint32_t *bytes) {
    return i86GetCGSaveFragment(nmiState.current, bytes);
}

bool nmiExtEvaluateUnop(uint32_t op, uint32_t bits, uint64_t value, uint64_t *result,
                        uint8_t flags[5]) {
    return i86EvaluateUnop(op, bits, value, result, flags);
}

bool nmiExtEvaluateBinop(uint32_t op, uint32_t bits, uint64_t a, uint64_t b, uint64_t *result,
                         uint8_t flags[5]) {
    return i86EvaluateBinop(op, bits, a, b, result, flags);
}

i86RACxt *nmiExtAllocRACxt() {
    return i86AllocRACxt();
}

void nmiExtFreeRACxt(i86RACxt *cxt) {
    i86FreeRACxt(cxt);
}

void nmiExtGetParamDesc(nmiNode *node, uint32_t bytes, uint32_t slotClass) {
    i86GetParamDesc(node, bytes, slotClass);
}

const char *nmiExtDisassembleNat(const uint8_t **address) {
    return i86Disassemble(address);
}

const uint8_t *nmiExtNextNativeInstruction(const uint8_t *address) {
    return i86NextNativeInstruction(address);
}

void nmiExtResolvedJump(nmiContext *context, amBlock *target, void *targetCode, uint32_t kind,
                        uint8_t flags) {
    i86ResolvedJump(context, target, targetCode, kind, flags);
}

void nmiExtUnresolvedJump(nmiContext *context, uint32_t kind, amBlock *target, uint8_t flags) {
    i86UnresolvedJump(context, kind, target, flags);
}

uint32_t nmiExtGetDomainAddressBits(memDomain *domain) {
    return memGetDomainAddressBits(domain);
}

memRegion *nmiExtGetMemCRegion(memDomain *domain) {
    return memEmptyRegion(domain);
}

uint32_t nmiExtGetVMMode(memDomain *domain, uint64_t low, uint64_t high, uint64_t retLow,
                         uint64_t retHigh, int64_t *offset) {
    return memGetVMMode(domain, low, high, retLow, retHigh, (uint64_t *)offset);
}

uint32_t nmiExtGetFetchType(memDomain *domain, uint64_t low, uint64_t high) {
    return memGetFetchType(domain, low, high);
}

uint64_t nmiExtGetExecuteLimitAddr(memDomain *domain, uint64_t address, uint64_t limit) {
    return memGetExecuteLimitAddr(domain, address, limit);
}

void nmiExtIterateMRUSets(memDomain *domain, uint64_t low, uint64_t high,
                          void (*fn)(memMRUSet *set, void *data), void *data) {
    memIterateMRUSets(domain, low, high, fn, data);
}

bool nmiExtEvaluateLoad(memDomain *domain, uint64_t address, void *buffer, uint32_t bytes) {
    ZLK_ABORT("%s", "nmiExtEvaluateLoad: the memory model is not available");
}

void nmiExtAddDictSimAttrs(amDict *dict, uint32_t bits) {
    amAddDictSimAttrs(dict, bits);
}

uint32_t nmiExtGetDictSimAttrs(amDict *dict) {
    return amGetDictSimAttrs(dict);
}

uint32_t nmiExtGetDictDBusBits(amDict *dict) {
    return amGetDictDataBusBits(dict);
}

uint32_t nmiExtGetDictIBusBitsVA(amDict *dict) {
    return amGetVirtualDictInstructionBusBits(dict);
}

uint32_t nmiExtGetDictIBusBitsPA(amDict *dict) {
    return amGetDictInstructionBusBits(dict);
}

uint64_t nmiExtGetNextBlockAddr(amDict *dict, amBlock *ring, uint64_t address) {
    return amGetDictFractureAddress(dict, ring, address);
}

amBlock *nmiExtAllocBlock(amBlockRequest *request) {
    return amAllocCodeBlock(request);
}

void *nmiExtAllocBlockMemory(amBlock *block, uint32_t bytes) {
    return amCodeBlockAllocMemory(block, bytes);
}

void nmiExtBlockComplete(amBlock *block, int32_t exitOffset) {
    amCodeBlockComplete(block, exitOffset);
}

amBlock *nmiExtFindBlockSimLowAddr(amDict *dict, uint64_t address) {
    return amGetCodeBlockForSimLowAddressNoDS(dict, address);
}

uint64_t nmiExtGetBlockSimLow(amBlock *block) {
    return amGetCodeBlockSimLow(block);
}

uint32_t nmiExtGetBlockPageSize(amBlock *block) {
    return amGetBlockPageSize(block);
}

void *nmiExtGetBlockNatMem(amBlock *block) {
    return amGetCodeBlockNatMem(block);
}

void *nmiExtGetBlockWriteBackMem(amBlock *block, uint32_t *bytes) {
    return amGetBlockWriteBackMem(block, bytes);
}

uint8_t *nmiExtGetBlockFetchedBytes(amBlock *block) {
    uint32_t size = 0;
    return amGetBlockFetchedBytes(block, &size);
}

void nmiExtDebugShowWriteBackUsage(amBlock *block) {
    amDebugShowWriteBackUsage(block);
}

amBlock *nmiExtGetEmptyBlock(amDict *dict) {
    return amEmptyBlock(dict);
}

void nmiExtLockAliasBlocks(amBlock *ring) {
    amLockAliasBlocks(ring);
}

void nmiExtUnlockAliasBlocks(amBlock *ring) {
    amUnlockAliasBlocks(ring);
}

void nmiExtCreateXRef(amBlock *source, uint32_t nativeOffset, uint64_t target, uint8_t flags) {
    ZLK_ABORT("%s", "nmiExtCreateXRef: the dictionary is not available");
}

void nmiExtAllocAddressMap(amBlock *block, uint32_t count, const uint64_t *addresses) {
    amCodeBlockAllocAddressMap(block, count, addresses);
}

void nmiExtAllocWriteBackFragment(amBlock *block, const uint8_t *bytes, uint32_t length) {
    amCodeBlockAllocWriteBackFragment(block, bytes, length);
}

void nmiExtFillAddressMapEntry(amBlock *block, uint32_t *position, uint64_t address,
                               i86CGState *state, uint32_t nativeOffset) {
    amNativeRecord record = {nativeOffset, (int16_t)state->wbStart, state->wbLength};
    amCodeBlockFillAddressMapEntry(block, position, address, &record);
}

uint32_t nmiExtGetBlockVMMode(amBlock *block) {
    return amGetBlockVMMode(block);
}

amDict *nmiExtGetAllocationDict(amDict *dict, uint32_t vmMode) {
    return amGetAllocationDict(dict, vmMode);
}

uint32_t nmiExtGetDictBlockAttrs(amDict *dict, uint64_t low, uint64_t high) {
    return amGetDictBlockAttrs(dict, low, high);
}

void *nmiExtGetBPs(amDict *dict, uint64_t address, uint8_t delaySlot) {
    return amGetBreakpoints(dict, address, delaySlot);
}

nmiContext *nmiExtGetProcNMIContext(vmiProcessorP processor) {
    ZLK_ABORT("%s", "nmiExtGetProcNMIContext: the processor core is not available");
}

const char *nmiExtGetProcName(vmiProcessorP processor) {
    ZLK_ABORT("%s", "nmiExtGetProcName: the processor core is not available");
}

rangeEntryS *nmiExtGetNextRegMapEntry(vmiProcessorP processor, rangeEntryS *previous, int64_t low,
                                      int64_t high) {
    ZLK_ABORT("%s", "nmiExtGetNextRegMapEntry: the processor core is not available");
}

uint32_t nmiExtGetBlockMask(vmiProcessorP processor) {
    ZLK_ABORT("%s", "nmiExtGetBlockMask: the processor core is not available");
}

memDomain *nmiExtGetProcCodeDomain(vmiProcessorP processor) {
    ZLK_ABORT("%s", "nmiExtGetProcCodeDomain: the processor core is not available");
}

memDomain *nmiExtGetProcDataDomain(vmiProcessorP processor) {
    ZLK_ABORT("%s", "nmiExtGetProcDataDomain: the processor core is not available");
}

i86PlatformData *nmiExtGetProcPlatformData(vmiProcessorP processor) {
    ZLK_ABORT("%s", "nmiExtGetProcPlatformData: the processor core is not available");
}

int64_t nmiExtGetProcBranchInfo(vmiProcessorP processor) {
    ZLK_ABORT("%s", "nmiExtGetProcBranchInfo: the processor core is not available");
}

bool nmiExtIsExecutable(vmiProcessorP processor, uint64_t address) {
    ZLK_ABORT("%s", "nmiExtIsExecutable: the processor core is not available");
}

void *nmiExtValidateVMMode() {
    ZLK_ABORT("%s", "nmiExtValidateVMMode: the processor core is not available");
}

const pcFPUConfig *nmiExtGetFPUConfig(vmiProcessorP processor) {
    ZLK_ABORT("%s", "nmiExtGetFPUConfig: the processor core is not available");
}

uint32_t nmiExtGetSIMDMaxUnroll(vmiProcessorP processor) {
    ZLK_ABORT("%s", "nmiExtGetSIMDMaxUnroll: the processor core is not available");
}

vmiProcessorP nmiExtGetNthLevelAncestor(vmiProcessorP processor, uint32_t level) {
    ZLK_ABORT("%s", "nmiExtGetNthLevelAncestor: the processor core is not available");
}

void *nmiExtForceInstructionAttrs(vmiProcessorP processor, uint64_t address) {
    ZLK_ABORT("%s", "nmiExtForceInstructionAttrs: the processor core is not available");
}

bool nmiExtMorphInstruction(vmiProcessorP processor, uint64_t address, uint32_t dsDelta, bool first,
                            uint8_t tag) {
    ZLK_ABORT("%s", "nmiExtMorphInstruction: the processor core is not available");
}

void nmiExtPostMorph(vmiProcessorP processor, void *context, uint64_t lastAddress) {
    ZLK_ABORT("%s", "nmiExtPostMorph: the processor core is not available");
}

uint64_t nmiExtNextInstruction(vmiProcessorP processor, uint64_t address) {
    ZLK_ABORT("%s", "nmiExtNextInstruction: the processor core is not available");
}

const char *nmiExtDisassembleSim(vmiProcessorP processor, uint64_t address, uint32_t mode) {
    ZLK_ABORT("%s", "nmiExtDisassembleSim: the processor core is not available");
}

void *nmiExtGetTraceCallback(bool intercept, uint32_t variant) {
    ZLK_ABORT("%s", "nmiExtGetTraceCallback: the processor core is not available");
}

void *nmiExtGetWatchRegRefreshCallback() {
    ZLK_ABORT("%s", "nmiExtGetWatchRegRefreshCallback: the processor core is not available");
}

uint64_t nmiExtGetExactICount(vmiProcessorP processor) {
    ZLK_ABORT("%s", "nmiExtGetExactICount: the processor core is not available");
}

bool nmiExtEvaluateInstructionCondition(vmiProcessorP processor, uint32_t condition) {
    ZLK_ABORT("%s", "nmiExtEvaluateInstructionCondition: the processor core is not available");
}

void *nmiExtGetAsyncInterceptCB() {
    ZLK_ABORT("%s", "nmiExtGetAsyncInterceptCB: the processor core is not available");
}

nmiRegDescCP nmiExtGetPCRegInfo(vmiProcessorP processor) {
    ZLK_ABORT("%s", "nmiExtGetPCRegInfo: the processor core is not available");
}

nmiRegDescCP nmiExtGetRegInfo(vmiProcessorP processor, const char *name) {
    ZLK_ABORT("%s", "nmiExtGetRegInfo: the processor core is not available");
}

bool nmiExtReadReg(vmiProcessorP processor, nmiRegDescCP reg, void *buffer) {
    ZLK_ABORT("%s", "nmiExtReadReg: the processor core is not available");
}

void *nmiExtGetFPScratch(vmiProcessorP processor, uint32_t *bytes) {
    ZLK_ABORT("%s", "nmiExtGetFPScratch: the processor core is not available");
}

void *nmiExtGetPlatformProfile(vmiProcessorP processor) {
    ZLK_ABORT("%s", "nmiExtGetPlatformProfile: the processor core is not available");
}

void *nmiExtGetProfileRoot(vmiProcessorP processor) {
    ZLK_ABORT("%s", "nmiExtGetProfileRoot: the processor core is not available");
}

void *nmiExtGetJITNode(vmiProcessorP processor) {
    ZLK_ABORT("%s", "nmiExtGetJITNode: the processor core is not available");
}

const void *nmiExtGetRegReadCB(vmiProcessorP processor, nmiRegDescCP reg) {
    ZLK_ABORT("%s", "nmiExtGetRegReadCB: the processor core is not available");
}

const void *nmiExtGetRegWriteCB(vmiProcessorP processor, nmiRegDescCP reg) {
    ZLK_ABORT("%s", "nmiExtGetRegWriteCB: the processor core is not available");
}

void *nmiExtGetRegReadRawPtr(vmiProcessorP processor, nmiRegDescCP reg) {
    ZLK_ABORT("%s", "nmiExtGetRegReadRawPtr: the processor core is not available");
}

void *nmiExtGetRegWriteRawPtr(vmiProcessorP processor, nmiRegDescCP reg) {
    ZLK_ABORT("%s", "nmiExtGetRegWriteRawPtr: the processor core is not available");
}

void nmiExtFillSkipInfo(vmiProcessorP processor, nmiSkipInfo *info) {
    ZLK_ABORT("%s", "nmiExtFillSkipInfo: the processor core is not available");
}

bool nmiExtCheckNative(vmiProcessorP processor) {
    ZLK_ABORT("%s", "nmiExtCheckNative: the processor core is not available");
}

void *nmiExtGetInterceptContext(vmiProcessorP processor, nmiRegDescCP reg) {
    ZLK_ABORT("%s", "nmiExtGetInterceptContext: the processor core is not available");
}

uint32_t nmiExtGetRegDescBits(nmiRegDescCP reg) {
    ZLK_ABORT("%s", "nmiExtGetRegDescBits: the processor core is not available");
}

const char *nmiExtGetRegDescName(nmiRegDescCP reg) {
    ZLK_ABORT("%s", "nmiExtGetRegDescName: the processor core is not available");
}

nmiReg nmiExtGetRegDescDirect(nmiRegDescCP reg) {
    ZLK_ABORT("%s", "nmiExtGetRegDescDirect: the processor core is not available");
}

int64_t nmiExtGetCoreRegOffset(nmiCoreReg which) {
    switch (which) {
    case NMI_CORE_DS_TARGET:
        return PC_CORE_OFF(dsTarget);
    case NMI_CORE_DS_LINK:
        return PC_CORE_OFF(dsLink);
    case NMI_CORE_BRANCH_TAKEN:
        return PC_CORE_OFF(dsFlag);
    case NMI_CORE_DS_STATE:
        return PC_CORE_OFF(delayByte);
    case NMI_CORE_BLOCK_MASK:
        return PC_CORE_OFF(blockMask);
    case NMI_CORE_TEMP:
        return PC_CORE_OFF(temp);
    }
    ZLK_ABORT("unknown core register %u", (unsigned)which);
}

bool nmiExtFPUPerElementFlags(const pcFPUConfig *config) {
    ZLK_ABORT("%s", "nmiExtFPUPerElementFlags: the processor core is not available");
}

bool nmiExtFPUStickyFlags(const pcFPUConfig *config) {
    ZLK_ABORT("%s", "nmiExtFPUStickyFlags: the processor core is not available");
}

const void *nmiExtFPUCompoundHandler(const pcFPUConfig *config) {
    ZLK_ABORT("%s", "nmiExtFPUCompoundHandler: the processor core is not available");
}

uint32_t nmiExtFPUFlagMask(const pcFPUConfig *config) {
    ZLK_ABORT("%s", "nmiExtFPUFlagMask: the processor core is not available");
}

bool nmiExtPrfWithCount(void *profile) {
    ZLK_ABORT("%s", "nmiExtPrfWithCount: the processor core is not available");
}

void nmiExtPrfEnterContext(void *node, uint32_t count) {
    ZLK_ABORT("%s", "nmiExtPrfEnterContext: the processor core is not available");
}

void *nmiExtPrfGetNode(void *profile, const char *name, void *root, bool create) {
    ZLK_ABORT("%s", "nmiExtPrfGetNode: the processor core is not available");
}

uint64_t *nmiExtPrfGetNodeSampleP(void *node) {
    ZLK_ABORT("%s", "nmiExtPrfGetNodeSampleP: the processor core is not available");
}

// The decoder generator reads the leading fields of the decode entries.
static_assert(offsetof(decEntry, next) == offsetof(i86DecodeEntry, next));
static_assert(offsetof(decEntry, name) == offsetof(i86DecodeEntry, name));
static_assert(offsetof(decEntry, value) == offsetof(i86DecodeEntry, value));
static_assert(offsetof(decEntry, mask) == offsetof(i86DecodeEntry, mask));
static_assert(offsetof(decEntry, pattern) == offsetof(i86DecodeEntry, pattern));
static_assert(offsetof(decEntry, priority) == offsetof(i86DecodeEntry, priority));

decDecoderFn decExtGenerateDecodeFunction(const decEntry *entries, uint32_t bytes,
                                          uint32_t defaultValue, uint8_t print) {
    return (decDecoderFn)i86GenerateDecodeFunction((const i86DecodeEntry *)entries, bytes,
                                                   defaultValue, print);
}
