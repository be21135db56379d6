// Forwarders through which the intermediate code reaches the code generator, the memory model,
// the dictionary and the processor core. Each is one line in nmi_ext.cpp (library zlk_nmi_ext);
// tests link fakes of the same shape instead.
#pragma once

#include <cstdint>

#include "nmi/nmi_node.h"

struct amDict;
struct amBlock;
struct amBlockRequest;
struct memDomain;
struct memRegion;
struct memMRUSet;
struct pcFPUConfig;
struct i86RACxt;
struct i86CGState;
struct vmiRegInfoS;
typedef const struct vmiRegInfoS *nmiRegDescCP;
struct rangeEntryS;

// Fields of the core's run state, before the processor structure, used as registers.
enum nmiCoreReg : uint32_t {
    NMI_CORE_DS_TARGET,    // delay-slot jump target (64 bits)
    NMI_CORE_DS_LINK,      // delay-slot link value (64 bits)
    NMI_CORE_BRANCH_TAKEN, // branch-taken flag (8 bits)
    NMI_CORE_DS_STATE,     // delay-slot descriptor byte written by PREPARE_DS
    NMI_CORE_BLOCK_MASK,   // block mask (32 bits)
    NMI_CORE_TEMP,         // one 64-bit temporary
};

// Host addresses of the processor's skip flag (8 bits) and skip count (64 bits).
struct nmiSkipInfo {
    uint8_t *skipFlag;
    uint64_t *skipCount;
};

// Room for the code generator's state at an instruction boundary.
struct nmiCGStateBuffer {
    alignas(16) unsigned char bytes[128];
    i86CGState *get() { return reinterpret_cast<i86CGState *>(bytes); }
};

// Code generator.
void nmiExtSetCodeBuffer(nmiContext *context);
void nmiExtResetNode(nmiNode *node);
void nmiExtEmitNode(nmiNode *node);
void nmiExtGenerateCode(amBlock *block, void *nativeMemory);
void nmiExtSaveCGState(nmiNode *first, i86RACxt *raCxt, i86CGState *state);
// Also drops the cross-references the block recorded since the state was saved.
void nmiExtRestoreCGState(amBlock *block, i86CGState *state);
const uint8_t *nmiExtGetCGSaveFragment(uint32_t *bytes);
bool nmiExtEvaluateUnop(uint32_t op, uint32_t bits, uint64_t value, uint64_t *result,
                        uint8_t flags[5]);
bool nmiExtEvaluateBinop(uint32_t op, uint32_t bits, uint64_t a, uint64_t b, uint64_t *result,
                         uint8_t flags[5]);
i86RACxt *nmiExtAllocRACxt();
void nmiExtFreeRACxt(i86RACxt *cxt);
void nmiExtGetParamDesc(nmiNode *node, uint32_t bytes, uint32_t slotClass);
const char *nmiExtDisassembleNat(const uint8_t **address);
const uint8_t *nmiExtNextNativeInstruction(const uint8_t *address);
void nmiExtResolvedJump(nmiContext *context, amBlock *target, void *targetCode, uint32_t kind,
                        uint8_t flags);
void nmiExtUnresolvedJump(nmiContext *context, uint32_t kind, amBlock *target, uint8_t flags);

// Memory model.
uint32_t nmiExtGetDomainAddressBits(memDomain *domain);
memRegion *nmiExtGetMemCRegion(memDomain *domain);
uint32_t nmiExtGetVMMode(memDomain *domain, uint64_t low, uint64_t high, uint64_t retLow,
                         uint64_t retHigh, int64_t *offset);
uint32_t nmiExtGetFetchType(memDomain *domain, uint64_t low, uint64_t high);
uint64_t nmiExtGetExecuteLimitAddr(memDomain *domain, uint64_t address, uint64_t limit);
void nmiExtIterateMRUSets(memDomain *domain, uint64_t low, uint64_t high,
                          void (*fn)(memMRUSet *set, void *data), void *data);
bool nmiExtEvaluateLoad(memDomain *domain, uint64_t address, void *buffer, uint32_t bytes);

// Dictionary and code blocks.
void nmiExtAddDictSimAttrs(amDict *dict, uint32_t bits);
uint32_t nmiExtGetDictSimAttrs(amDict *dict);
uint32_t nmiExtGetDictDBusBits(amDict *dict);
uint32_t nmiExtGetDictIBusBitsVA(amDict *dict);
uint32_t nmiExtGetDictIBusBitsPA(amDict *dict);
// Where a translation starting at address must stop (0: anywhere); a re-translation of a ring
// member covers the same bytes.
uint64_t nmiExtGetNextBlockAddr(amDict *dict, amBlock *ring, uint64_t address);
amBlock *nmiExtAllocBlock(amBlockRequest *request);
void *nmiExtAllocBlockMemory(amBlock *block, uint32_t bytes);
void nmiExtBlockComplete(amBlock *block, int32_t exitOffset);
amBlock *nmiExtFindBlockSimLowAddr(amDict *dict, uint64_t address);
uint64_t nmiExtGetBlockSimLow(amBlock *block);
uint32_t nmiExtGetBlockMapCount(amBlock *block);
uint64_t nmiExtGetBlockMapAddress(amBlock *block, uint32_t index);
uint32_t nmiExtGetBlockPageSize(amBlock *block);
void *nmiExtGetBlockNatMem(amBlock *block);
void *nmiExtGetBlockWriteBackMem(amBlock *block, uint32_t *bytes);
uint8_t *nmiExtGetBlockFetchedBytes(amBlock *block);
void nmiExtDebugShowWriteBackUsage(amBlock *block);
amBlock *nmiExtGetEmptyBlock(amDict *dict);
void nmiExtLockAliasBlocks(amBlock *ring);
void nmiExtUnlockAliasBlocks(amBlock *ring);
void nmiExtAllocAddressMap(amBlock *block, uint32_t count, const uint64_t *addresses);
void nmiExtAllocWriteBackFragment(amBlock *block, const uint8_t *bytes, uint32_t length);
// The map entry of the instruction at address: its native offset and the write-back fragment
// recorded in the state saved at its start.
void nmiExtFillAddressMapEntry(amBlock *block, uint32_t *position, uint64_t address,
                               i86CGState *state, uint32_t nativeOffset);
uint32_t nmiExtGetBlockVMMode(amBlock *block);
amDict *nmiExtGetAllocationDict(amDict *dict, uint32_t vmMode);
uint32_t nmiExtGetDictBlockAttrs(amDict *dict, uint64_t low, uint64_t high);
void *nmiExtGetBPs(amDict *dict, uint64_t address, uint8_t delaySlot);

// Processor core.
nmiContext *nmiExtGetProcNMIContext(vmiProcessorP processor);
const char *nmiExtGetProcName(vmiProcessorP processor);
rangeEntryS *nmiExtGetNextRegMapEntry(vmiProcessorP processor, rangeEntryS *previous, int64_t low,
                                      int64_t high);
uint32_t nmiExtGetBlockMask(vmiProcessorP processor);
memDomain *nmiExtGetProcCodeDomain(vmiProcessorP processor);
memDomain *nmiExtGetProcDataDomain(vmiProcessorP processor);
i86PlatformData *nmiExtGetProcPlatformData(vmiProcessorP processor);
// Offset of the processor's branch-information registers, 0 when it has none.
int64_t nmiExtGetProcBranchInfo(vmiProcessorP processor);
bool nmiExtIsExecutable(vmiProcessorP processor, uint64_t address);
// Whether the scheduler root of the processor has its memory fence on (callbacks at accesses).
bool nmiExtRootMemFence(vmiProcessorP processor);
void *nmiExtValidateVMMode();
const pcFPUConfig *nmiExtGetFPUConfig(vmiProcessorP processor);
uint32_t nmiExtGetSIMDMaxUnroll(vmiProcessorP processor);
vmiProcessorP nmiExtGetNthLevelAncestor(vmiProcessorP processor, uint32_t level);
void *nmiExtForceInstructionAttrs(vmiProcessorP processor, uint64_t address);
bool nmiExtMorphInstruction(vmiProcessorP processor, uint64_t address, uint32_t dsDelta, bool first,
                            uint8_t tag);
void nmiExtPostMorph(vmiProcessorP processor, void *context, uint64_t lastAddress);
uint64_t nmiExtNextInstruction(vmiProcessorP processor, uint64_t address);
const char *nmiExtDisassembleSim(vmiProcessorP processor, uint64_t address, uint32_t mode);
void *nmiExtGetTraceCallback(bool intercept, uint32_t variant);
void *nmiExtGetWatchRegRefreshCallback();
uint64_t nmiExtGetExactICount(vmiProcessorP processor);
bool nmiExtEvaluateInstructionCondition(vmiProcessorP processor, uint32_t condition);
void *nmiExtGetAsyncInterceptCB();
nmiRegDescCP nmiExtGetPCRegInfo(vmiProcessorP processor);
nmiRegDescCP nmiExtGetRegInfo(vmiProcessorP processor, const char *name);
bool nmiExtReadReg(vmiProcessorP processor, nmiRegDescCP reg, void *buffer);
void *nmiExtGetFPScratch(vmiProcessorP processor, uint32_t *bytes);
void *nmiExtGetPlatformProfile(vmiProcessorP processor);
void *nmiExtGetProfileRoot(vmiProcessorP processor);
void *nmiExtGetJITNode(vmiProcessorP processor);
const void *nmiExtGetRegReadCB(vmiProcessorP processor, nmiRegDescCP reg);
const void *nmiExtGetRegWriteCB(vmiProcessorP processor, nmiRegDescCP reg);
void *nmiExtGetRegReadRawPtr(vmiProcessorP processor, nmiRegDescCP reg);
void *nmiExtGetRegWriteRawPtr(vmiProcessorP processor, nmiRegDescCP reg);
void nmiExtFillSkipInfo(vmiProcessorP processor, nmiSkipInfo *info);
bool nmiExtCheckNative(vmiProcessorP processor);
void *nmiExtGetInterceptContext(vmiProcessorP processor, nmiRegDescCP reg);
// Fields of a register description: width in bits, name, and the register it lives in when it
// is held in the processor structure (kind 0 otherwise).
uint32_t nmiExtGetRegDescBits(nmiRegDescCP reg);
const char *nmiExtGetRegDescName(nmiRegDescCP reg);
nmiReg nmiExtGetRegDescDirect(nmiRegDescCP reg);
// Offset from the processor structure of a core field used as a register.
int64_t nmiExtGetCoreRegOffset(nmiCoreReg which);
// Whether an FP configuration asks for per-element flags registers.
bool nmiExtFPUPerElementFlags(const pcFPUConfig *config);
// Whether new FP flags are ORed into the flags register rather than replacing it.
bool nmiExtFPUStickyFlags(const pcFPUConfig *config);
// The configuration's handler of compound operations (null: none) and its flag mask.
const void *nmiExtFPUCompoundHandler(const pcFPUConfig *config);
uint32_t nmiExtFPUFlagMask(const pcFPUConfig *config);

// Profiles.
bool nmiExtPrfWithCount(void *profile);
void nmiExtPrfEnterContext(void *node, uint32_t count);
void *nmiExtPrfGetNode(void *profile, const char *name, void *root, bool create);
uint64_t *nmiExtPrfGetNodeSampleP(void *node);
