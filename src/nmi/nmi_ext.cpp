// Forwarders of the intermediate code. Each body calls the service of another subsystem; where
// that service is not part of the build the run ends with "Abort reached" naming it.
#include "nmi/nmi_ext.h"

#include <cstddef>

#include "dict/dict.h"
#include "core/pc_core.h"
#include "fp/fp_types.h"
#include "core/pc_count.h"
#include "core/pc_except.h"
#include "core/pc_intercept.h"
#include "core/pc_proc_core.h"
#include "core/pc_query.h"
#include "core/pc_registers.h"
#include "core/pc_trace.h"
#include "core/profile.h"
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
#include "pse/pse.h"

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

// Captures the generator state reached at first into the caller's state structure.
// nmiExtRestoreCGState takes the same type back, and nmiExtFillAddressMapEntry reads its
// write-back position and length.
void nmiExtSaveCGState(nmiNode *first, i86RACxt *raCxt, i86CGState *state) {
    i86SaveCGState(first, raCxt, state);
}

void nmiExtRestoreCGState(amBlock *block, i86CGState *state) {
    // The cross references are deleted only when the restore reports true. The restore has to come
    // first because its result decides this, and nativeSize is read from the state after it has
    // run.
    if (i86RestoreCGState(block, state)) {
        amDeleteCodeBlockSourceXRefs(block, state->nativeSize);
    }
}

const uint8_t *nmiExtGetCGSaveFragment(uint32_t *bytes) {
    // No context is passed in: the fragment comes from nmiState.current, so the context whose
    // state was saved must still be the current one when this is called.
    return i86GetCGSaveFragment(nmiState.current, bytes);
}

// The numeric result and the flags come back through the pointers, and the return value is the
// evaluator's own verdict. The array bound in the parameter is not enforced by the language, so
// callers must supply five flag bytes themselves.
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

// The address is passed by pointer, which lets the disassembler move the caller's cursor.
// nmiExtNextNativeInstruction instead takes the address by value and returns the following one.
const char *nmiExtDisassembleNat(const uint8_t **address) {
    return i86Disassemble(address);
}

const uint8_t *nmiExtNextNativeInstruction(const uint8_t *address) {
    return i86NextNativeInstruction(address);
}

// The argument order differs from nmiExtUnresolvedJump: here kind follows the target and its code,
// there it comes before the target. Check the order when turning one call into the other.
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
    // The service writes an unsigned offset into the caller's signed variable. The bits are kept,
    // so an offset of -0x1000 is stored as 0xFFFFFFFFFFFFF000 and reads back as -0x1000.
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

// Tries to read memory at translation time so that a load can be replaced by its value. A false
// return means the buffer must not be used as the loaded value.
bool nmiExtEvaluateLoad(memDomain *domain, uint64_t address, void *buffer, uint32_t bytes) {
    // Only the result 2 counts as success; any other result, nonzero ones included, is reported as
    // false. The read is tagged as an artefact access and is made in the context of the current
    // processor, which the caller does not choose.
    return memReadNByteDomainInContext(domain, address, buffer, bytes, nullptr, MEM_AA_ARTEFACT,
                                       pcGetCurrentProcessor()) == 2;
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

uint32_t nmiExtGetBlockMapCount(amBlock *block) {
    return amGetCodeBlockMapCount(block);
}

uint64_t nmiExtGetBlockMapAddress(amBlock *block, uint32_t index) {
    return amGetCodeBlockMapAddress(block, index);
}

uint32_t nmiExtGetBlockPageSize(amBlock *block) {
    return amGetBlockPageSize(block);
}

void *nmiExtGetBlockNatMem(amBlock *block) {
    return amGetCodeBlockNatMem(block);
}

// The length is handed back through bytes, unlike nmiExtGetBlockFetchedBytes, which drops it.
void *nmiExtGetBlockWriteBackMem(amBlock *block, uint32_t *bytes) {
    return amGetBlockWriteBackMem(block, bytes);
}

uint8_t *nmiExtGetBlockFetchedBytes(amBlock *block) {
    // The service needs somewhere to store the size, but this interface returns only the pointer.
    // Callers have to know the number of fetched bytes from elsewhere.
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

void nmiExtAllocAddressMap(amBlock *block, uint32_t count, const uint64_t *addresses) {
    amCodeBlockAllocAddressMap(block, count, addresses);
}

void nmiExtAllocWriteBackFragment(amBlock *block, const uint8_t *bytes, uint32_t length) {
    amCodeBlockAllocWriteBackFragment(block, bytes, length);
}

void nmiExtFillAddressMapEntry(amBlock *block, uint32_t *position, uint64_t address,
                               i86CGState *state, uint32_t nativeOffset) {
    // The record is a local, passed by address for the duration of the call. Brace initialisation
    // rejects narrowing, hence the explicit cast of wbStart, which must lie between -32768 and
    // 32767 to keep its value. Only wbStart and wbLength are taken from the state; the native
    // offset is the caller's.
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
    return pcGetNMIContext(processor);
}

const char *nmiExtGetProcName(vmiProcessorP processor) {
    return pcGetName(processor);
}

rangeEntryS *nmiExtGetNextRegMapEntry(vmiProcessorP processor, rangeEntryS *previous, int64_t low,
                                      int64_t high) {
    // The bounds are signed here and unsigned in the core. The conversion keeps the bits, so a low
    // of -1 arrives as 0xFFFFFFFFFFFFFFFF.
    return pcGetNextRegMapEntry(processor, previous, uint64_t(low), uint64_t(high));
}

uint32_t nmiExtGetBlockMask(vmiProcessorP processor) {
    return pcGetBlockMask(processor);
}

memDomain *nmiExtGetProcCodeDomain(vmiProcessorP processor) {
    return pcGetCodeDomain(processor);
}

memDomain *nmiExtGetProcDataDomain(vmiProcessorP processor) {
    return pcGetDataDomain(processor);
}

i86PlatformData *nmiExtGetProcPlatformData(vmiProcessorP processor) {
    return pcGetPlatformData(processor);
}

// No branch notifier can be registered, so translated code keeps no branch information.
int64_t nmiExtGetProcBranchInfo(vmiProcessorP processor) {
    return 0;
}

// The fence setting is held by the scheduling root, so processors under one root get the same
// answer.
bool nmiExtRootMemFence(vmiProcessorP processor) {
    return pcSchedRootGetMemFence(pcGetSchedRoot(processor));
}

bool nmiExtIsExecutable(vmiProcessorP processor, uint64_t address) {
    return pcIsExecutable(processor, address);
}

void *nmiExtValidateVMMode() {
    // Hands out the address of the function without calling it. The type is lost in the cast, so
    // whoever calls through this pointer must use the signature of pcValidateVMMode.
    return reinterpret_cast<void *>(pcValidateVMMode);
}

const pcFPUConfig *nmiExtGetFPUConfig(vmiProcessorP processor) {
    return pcGetFPUConfig(processor);
}

uint32_t nmiExtGetSIMDMaxUnroll(vmiProcessorP processor) {
    return pcGetSIMDMaxUnroll(processor);
}

// Climbs level steps towards the root. Level 0 returns the processor itself and level 1 its
// parent.
vmiProcessorP nmiExtGetNthLevelAncestor(vmiProcessorP processor, uint32_t level) {
    // The processor is tested before level is decremented, so the climb stops as soon as the chain
    // runs out. For a processor with one ancestor, level 2 moves to the parent, then to null, and
    // null is returned; callers must be ready for that.
    while (processor && level--) {
        processor = pcGetProcessorParentRaw(processor);
    }
    return processor;
}

void *nmiExtForceInstructionAttrs(vmiProcessorP processor, uint64_t address) {
    // Every attribute: nodes, registers read and written, ranges, fetches, next PCs, accesses.
    constexpr uint32_t allAttributes = 0xff;
    return pcGetInstructionAttrs(processor, address, 0, 0, allAttributes, 0);
}

bool nmiExtMorphInstruction(vmiProcessorP processor, uint64_t address, uint32_t dsDelta, bool first,
                            uint8_t tag) {
    // The delay-slot delta is cut to eight bits, so it must stay below 256: 256 would arrive as 0.
    // The tag is reduced to zero or nonzero, which means tags 1 and 2 look the same to the core.
    return pcMorph(processor, address, uint8_t(dsDelta), first, tag != 0);
}

void nmiExtPostMorph(vmiProcessorP processor, void *context, uint64_t lastAddress) {
    pcPostMorph(processor, context, lastAddress);
}

uint64_t nmiExtNextInstruction(vmiProcessorP processor, uint64_t address) {
    return pcNextInstruction(processor, address);
}

const char *nmiExtDisassembleSim(vmiProcessorP processor, uint64_t address, uint32_t mode) {
    return pcDisassemble(processor, address, mode);
}

void *nmiExtGetTraceCallback(bool intercept, uint32_t variant) {
    return pcGetTraceCallback(intercept, variant);
}

void *nmiExtGetWatchRegRefreshCallback() { return pcGetWatchRegRefreshCallback(); }

uint64_t nmiExtGetExactICount(vmiProcessorP processor) {
    return pcGetExactICount(processor);
}

bool nmiExtEvaluateInstructionCondition(vmiProcessorP processor, uint32_t condition) {
    return pcEvaluateInstructionCondition(processor, condition);
}

void *nmiExtGetAsyncInterceptCB() {
    return pseGetAsyncInterceptCB();
}

nmiRegDescCP nmiExtGetPCRegInfo(vmiProcessorP processor) {
    // The program counter is looked up by its usage and not by name, so the model may give the
    // register any name. nmiExtGetRegInfo is the lookup by name.
    return pcGetRegDescByUsage(processor, vmi_REG_PC, VMI_REGLIST_ALL);
}

nmiRegDescCP nmiExtGetRegInfo(vmiProcessorP processor, const char *name) {
    return pcGetRegDescByName(processor, name, VMI_REGLIST_ALL);
}

bool nmiExtReadReg(vmiProcessorP processor, nmiRegDescCP reg, void *buffer) {
    // No buffer size is passed, so the caller must provide room for the whole register;
    // nmiExtGetRegDescBits gives its width.
    return pcReadReg(processor, reg, buffer);
}

void *nmiExtGetFPScratch(vmiProcessorP processor, uint32_t *bytes) {
    return pcGetFPScratch(processor, bytes);
}

void *nmiExtGetPlatformProfile(vmiProcessorP processor) {
    return pcGetProcessorProfile(processor);
}

void *nmiExtGetProfileRoot(vmiProcessorP processor) {
    // Each pass moves to the parent until there is none. A processor without a parent skips the
    // loop and is its own root.
    while (vmiProcessorP parent = pcGetProcessorParentRaw(processor)) {
        processor = parent;
    }
    // The untyped result is the top processor itself, not a profile object.
    return processor;
}

void *nmiExtGetJITNode(vmiProcessorP processor) {
    return pcGetProcessorJITNode(processor);
}

const void *nmiExtGetRegReadCB(vmiProcessorP processor, nmiRegDescCP reg) {
    // The callback's type is erased for the intermediate code. It has to be cast back to its exact
    // function type before a call, as does the result of nmiExtGetRegWriteCB.
    return reinterpret_cast<const void *>(pcGetRegReadCB(processor, reg));
}

const void *nmiExtGetRegWriteCB(vmiProcessorP processor, nmiRegDescCP reg) {
    return reinterpret_cast<const void *>(pcGetRegWriteCB(processor, reg));
}

void *nmiExtGetRegReadRawPtr(vmiProcessorP processor, nmiRegDescCP reg) {
    return pcGetRegReadRawPtr(processor, reg);
}

void *nmiExtGetRegWriteRawPtr(vmiProcessorP processor, nmiRegDescCP reg) {
    return pcGetRegWriteRawPtr(processor, reg);
}

void nmiExtFillSkipInfo(vmiProcessorP processor, nmiSkipInfo *info) {
    // This local starts uninitialised, so pcFillSkipInfo must set both fields copied below, also
    // when no skip is active.
    pcSkipInfo skip;
    pcFillSkipInfo(processor, &skip);
    info->skipFlag = skip.active;
    info->skipCount = skip.pendingSkip;
}

bool nmiExtCheckNative(vmiProcessorP processor) {
    return pcCheckNative(processor);
}

void *nmiExtGetInterceptContext(vmiProcessorP processor, nmiRegDescCP reg) {
    return pcGetInterceptContext(processor, reg);
}

uint32_t nmiExtGetRegDescBits(nmiRegDescCP reg) {
    return reg->bits;
}

const char *nmiExtGetRegDescName(nmiRegDescCP reg) {
    return reg->name;
}

// Builds the register from the raw offset and info words by value, so the result does not depend
// on the descriptor's lifetime. The descriptor is dereferenced unchecked and must not be null.
nmiReg nmiExtGetRegDescDirect(nmiRegDescCP reg) {
    return nmiReg{reg->raw.offset, reg->raw.info};
}

// Translates a symbolic core register into the byte offset of its field in the processor core. The
// offsets come from the structure layout at build time, so moving a field needs no change here,
// while a new enumerator needs its own case.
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
    // With no default label, a value outside the listed cases falls through to here. The function
    // has no return after this point, so it relies on the abort not coming back.
    ZLK_ABORT("unknown core register %u", (unsigned)which);
}

// A missing configuration counts as having no per-element flags; nmiExtFPUStickyFlags treats null
// the same way.
bool nmiExtFPUPerElementFlags(const pcFPUConfig *config) { return config && config->perLaneFlags; }

bool nmiExtFPUStickyFlags(const pcFPUConfig *config) { return config && config->stickyFlags; }

// The handler that is offered the flags of a compound operation at its end.
const void *nmiExtFPUCompoundHandler(const pcFPUConfig *config) {
    // Null is returned both without a configuration and for a configuration with no handler, so
    // the caller cannot tell the two apart.
    return config ? reinterpret_cast<const void *>(config->exceptionCB) : nullptr;
}

// The flags a configuration reports.
uint32_t nmiExtFPUFlagMask(const pcFPUConfig *config) {
    // Six flag bits exist, and suppressed ones are removed. With suppressFlags 0x10 the result is
    // 0x2F; with nothing suppressed, or no configuration, it is 0x3F. The outer mask clears the
    // high bits that the complement sets.
    return config ? 0x3Fu & ~(uint32_t)config->suppressFlags : 0x3Fu;
}

// Profile objects cross this interface as void pointers. The cast back is unchecked, so the
// argument must really be a prfContext; in the same way, the node arguments below must be prfNode
// pointers.
bool nmiExtPrfWithCount(void *profile) { return prfWithCount(static_cast<prfContext *>(profile)); }

void nmiExtPrfEnterContext(void *node, uint32_t count) {
    prfEnterContext(static_cast<prfNode *>(node), count);
}

void *nmiExtPrfGetNode(void *profile, const char *name, void *root, bool create) {
    return prfGetNode(static_cast<prfContext *>(profile), name, root, create);
}

// Returns the address of the 64-bit sample cell and not its value, so the holder can read or
// update it in place.
uint64_t *nmiExtPrfGetNodeSampleP(void *node) {
    return prfGetNodeSampleP(static_cast<prfNode *>(node));
}

// The decoder generator reads the leading fields of the decode entries.
static_assert(offsetof(decEntry, next) == offsetof(i86DecodeEntry, next));
// A field moved in just one of the two structures stops the build here. Only offsets are compared,
// so a field's type must be changed in both structures together.
static_assert(offsetof(decEntry, name) == offsetof(i86DecodeEntry, name));
static_assert(offsetof(decEntry, value) == offsetof(i86DecodeEntry, value));
static_assert(offsetof(decEntry, mask) == offsetof(i86DecodeEntry, mask));
static_assert(offsetof(decEntry, pattern) == offsetof(i86DecodeEntry, pattern));
static_assert(offsetof(decEntry, priority) == offsetof(i86DecodeEntry, priority));

decDecoderFn decExtGenerateDecodeFunction(const decEntry *entries, uint32_t bytes,
                                          uint32_t defaultValue, uint8_t print) {
    // The entry cast relies on the offset checks above. The result is cast as well, so the
    // generated function must follow the signature of decDecoderFn.
    return (decDecoderFn)i86GenerateDecodeFunction((const i86DecodeEntry *)entries, bytes,
                                                   defaultValue, print);
}
