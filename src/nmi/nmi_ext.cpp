// Forwarders of the intermediate code. Each body calls the service of another subsystem; where
// that subsystem is not part of the build yet the run ends with "Abort reached".
#include "nmi/nmi_ext.h"

#include <cstddef>

#include "i86/decode_gen.h"
#include "nmi/dec_table.h"

#include "common/message.h"

void nmiExtSetCodeBuffer(nmiContext *context) {
    ZLK_ABORT("%s", "nmiExtSetCodeBuffer: the code generator is not available");
}

void nmiExtResetNode(nmiNode *node) {
    ZLK_ABORT("%s", "nmiExtResetNode: the code generator is not available");
}

void nmiExtEmitNode(nmiNode *node) {
    ZLK_ABORT("%s", "nmiExtEmitNode: the code generator is not available");
}

void nmiExtGenerateCode(amBlock *block, void *nativeMemory) {
    ZLK_ABORT("%s", "nmiExtGenerateCode: the code generator is not available");
}

void nmiExtSaveCGState(nmiNode *first, i86RACxt *raCxt, i86CGState *state) {
    ZLK_ABORT("%s", "nmiExtSaveCGState: the code generator is not available");
}

void nmiExtRestoreCGState(amBlock *block, i86CGState *state) {
    ZLK_ABORT("%s", "nmiExtRestoreCGState: the code generator is not available");
}

const uint8_t *nmiExtGetCGSaveFragment(uint32_t *bytes) {
    ZLK_ABORT("%s", "nmiExtGetCGSaveFragment: the code generator is not available");
}

bool nmiExtEvaluateUnop(uint32_t op, uint32_t bits, uint64_t value, uint64_t *result,
                        uint8_t flags[5]) {
    ZLK_ABORT("%s", "nmiExtEvaluateUnop: the code generator is not available");
}

bool nmiExtEvaluateBinop(uint32_t op, uint32_t bits, uint64_t a, uint64_t b, uint64_t *result,
                         uint8_t flags[5]) {
    ZLK_ABORT("%s", "nmiExtEvaluateBinop: the code generator is not available");
}

i86RACxt *nmiExtAllocRACxt() {
    ZLK_ABORT("%s", "nmiExtAllocRACxt: the code generator is not available");
}

void nmiExtFreeRACxt(i86RACxt *cxt) {
    ZLK_ABORT("%s", "nmiExtFreeRACxt: the code generator is not available");
}

void nmiExtGetParamDesc(nmiNode *node, uint32_t bytes, uint32_t slotClass) {
    ZLK_ABORT("%s", "nmiExtGetParamDesc: the code generator is not available");
}

const char *nmiExtDisassembleNat(const uint8_t **address) {
    ZLK_ABORT("%s", "nmiExtDisassembleNat: the code generator is not available");
}

const uint8_t *nmiExtNextNativeInstruction(const uint8_t *address) {
    ZLK_ABORT("%s", "nmiExtNextNativeInstruction: the code generator is not available");
}

void nmiExtResolvedJump(nmiContext *context, amBlock *target, void *targetCode, uint32_t kind,
                        uint8_t flags) {
    ZLK_ABORT("%s", "nmiExtResolvedJump: the code generator is not available");
}

void nmiExtUnresolvedJump(nmiContext *context, uint32_t kind, amBlock *target, uint8_t flags) {
    ZLK_ABORT("%s", "nmiExtUnresolvedJump: the code generator is not available");
}

uint32_t nmiExtGetDomainAddressBits(memDomain *domain) {
    ZLK_ABORT("%s", "nmiExtGetDomainAddressBits: the memory model is not available");
}

memRegion *nmiExtGetMemCRegion(memDomain *domain) {
    ZLK_ABORT("%s", "nmiExtGetMemCRegion: the memory model is not available");
}

uint32_t nmiExtGetVMMode(memDomain *domain, uint64_t low, uint64_t high, uint64_t retLow,
                         uint64_t retHigh, int64_t *offset) {
    ZLK_ABORT("%s", "nmiExtGetVMMode: the memory model is not available");
}

uint32_t nmiExtGetFetchType(memDomain *domain, uint64_t low, uint64_t high) {
    ZLK_ABORT("%s", "nmiExtGetFetchType: the memory model is not available");
}

uint64_t nmiExtGetExecuteLimitAddr(memDomain *domain, uint64_t address, uint64_t limit) {
    ZLK_ABORT("%s", "nmiExtGetExecuteLimitAddr: the memory model is not available");
}

void nmiExtIterateMRUSets(memDomain *domain, uint64_t low, uint64_t high,
                          void (*fn)(memMRUSet *set, void *data), void *data) {
    ZLK_ABORT("%s", "nmiExtIterateMRUSets: the memory model is not available");
}

bool nmiExtEvaluateLoad(memDomain *domain, uint64_t address, void *buffer, uint32_t bytes) {
    ZLK_ABORT("%s", "nmiExtEvaluateLoad: the memory model is not available");
}

void nmiExtAddDictSimAttrs(amDict *dict, uint32_t bits) {
    ZLK_ABORT("%s", "nmiExtAddDictSimAttrs: the dictionary is not available");
}

uint32_t nmiExtGetDictSimAttrs(amDict *dict) {
    ZLK_ABORT("%s", "nmiExtGetDictSimAttrs: the dictionary is not available");
}

uint32_t nmiExtGetDictDBusBits(amDict *dict) {
    ZLK_ABORT("%s", "nmiExtGetDictDBusBits: the dictionary is not available");
}

uint32_t nmiExtGetDictIBusBitsVA(amDict *dict) {
    ZLK_ABORT("%s", "nmiExtGetDictIBusBitsVA: the dictionary is not available");
}

uint32_t nmiExtGetDictIBusBitsPA(amDict *dict) {
    ZLK_ABORT("%s", "nmiExtGetDictIBusBitsPA: the dictionary is not available");
}

uint64_t nmiExtGetNextBlockAddr(amDict *dict, uint64_t address) {
    ZLK_ABORT("%s", "nmiExtGetNextBlockAddr: the dictionary is not available");
}

amBlock *nmiExtAllocBlock(amBlockRequest *request) {
    ZLK_ABORT("%s", "nmiExtAllocBlock: the dictionary is not available");
}

void *nmiExtAllocBlockMemory(amBlock *block, uint32_t bytes) {
    ZLK_ABORT("%s", "nmiExtAllocBlockMemory: the dictionary is not available");
}

void nmiExtBlockComplete(amBlock *block, int32_t exitOffset) {
    ZLK_ABORT("%s", "nmiExtBlockComplete: the dictionary is not available");
}

amBlock *nmiExtFindBlockSimLowAddr(amDict *dict, uint64_t address) {
    ZLK_ABORT("%s", "nmiExtFindBlockSimLowAddr: the dictionary is not available");
}

uint64_t nmiExtGetBlockSimLow(amBlock *block) {
    ZLK_ABORT("%s", "nmiExtGetBlockSimLow: the dictionary is not available");
}

uint32_t nmiExtGetBlockPageSize(amDict *dict) {
    ZLK_ABORT("%s", "nmiExtGetBlockPageSize: the dictionary is not available");
}

void *nmiExtGetBlockNatMem(amBlock *block) {
    ZLK_ABORT("%s", "nmiExtGetBlockNatMem: the dictionary is not available");
}

void *nmiExtGetBlockWriteBackMem(amBlock *block, uint32_t *bytes) {
    ZLK_ABORT("%s", "nmiExtGetBlockWriteBackMem: the dictionary is not available");
}

uint8_t *nmiExtGetBlockFetchedBytes(amBlock *block) {
    ZLK_ABORT("%s", "nmiExtGetBlockFetchedBytes: the dictionary is not available");
}

void nmiExtDebugShowWriteBackUsage(amBlock *block) {
    ZLK_ABORT("%s", "nmiExtDebugShowWriteBackUsage: the dictionary is not available");
}

amBlock *nmiExtGetEmptyBlock(amDict *dict) {
    ZLK_ABORT("%s", "nmiExtGetEmptyBlock: the dictionary is not available");
}

void nmiExtLockAliasBlocks(amBlock *ring) {
    ZLK_ABORT("%s", "nmiExtLockAliasBlocks: the dictionary is not available");
}

void nmiExtUnlockAliasBlocks(amBlock *ring) {
    ZLK_ABORT("%s", "nmiExtUnlockAliasBlocks: the dictionary is not available");
}

void nmiExtCreateXRef(amBlock *source, uint32_t nativeOffset, uint64_t target, uint8_t flags) {
    ZLK_ABORT("%s", "nmiExtCreateXRef: the dictionary is not available");
}

void nmiExtAllocAddressMap(amBlock *block, uint32_t count, const uint64_t *addresses) {
    ZLK_ABORT("%s", "nmiExtAllocAddressMap: the dictionary is not available");
}

void nmiExtAllocWriteBackFragment(amBlock *block, const uint8_t *bytes, uint32_t length) {
    ZLK_ABORT("%s", "nmiExtAllocWriteBackFragment: the dictionary is not available");
}

void nmiExtFillAddressMapEntry(amBlock *block, uint32_t *position, uint64_t address,
                               i86CGState *state, uint32_t nativeOffset) {
    ZLK_ABORT("%s", "nmiExtFillAddressMapEntry: the dictionary is not available");
}

uint32_t nmiExtGetBlockVMMode(amBlock *block) {
    ZLK_ABORT("%s", "nmiExtGetBlockVMMode: the dictionary is not available");
}

amDict *nmiExtGetAllocationDict(amDict *dict, uint32_t vmMode) {
    ZLK_ABORT("%s", "nmiExtGetAllocationDict: the dictionary is not available");
}

uint32_t nmiExtGetDictBlockAttrs(amDict *dict, uint64_t low, uint64_t high) {
    ZLK_ABORT("%s", "nmiExtGetDictBlockAttrs: the dictionary is not available");
}

void *nmiExtGetBPs(amDict *dict, uint64_t address, uint8_t delaySlot) {
    ZLK_ABORT("%s", "nmiExtGetBPs: the dictionary is not available");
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
    ZLK_ABORT("%s", "nmiExtGetCoreRegOffset: the processor core is not available");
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
