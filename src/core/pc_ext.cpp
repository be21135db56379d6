// Forwarders of the processor core and the scheduler. Each body calls the one operation of
// another subsystem that serves it; where that operation is not part of the build yet the run
// ends with "Abort reached" naming the forwarder.
#include "core/pc_ext.h"
#include "pse/pse.h"
#include "pse/pse_save.h"

#include "common/message.h"
#include "core/pc_sched.h"
#include "dict/dict.h"
#include "fp/fp_emulate.h"
#include "i86/code_area.h"
#include "i86/divide_fault.h"
#include "i86/host_decoder.h"
#include "i86/mem_stubs.h"
#include "i86/mem_tags.h"
#include "memory/memory.h"
#include "memory/mmc.h"
#include "memory/watchpoint.h"
#include "nmi/nmi_alloc.h"
#include "nmi/nmi_attrs.h"
#include "nmi/nmi_driver.h"
#include "nmi/nmi_services.h"
#include "objfile/objfile.h"
#include "vmi/shared_data.h"
#include "vmi/vmi_arith_except.h"


// Code generator.
double pcExtGetDictUsage(const i86PlatformData *pd) { return i86GetDictUsage(pd); }
// The object returned here is the handle that the other code generator forwarders take as their pd
// argument. Its counterpart is pcExtFreePlatformData, so the handle must not be used in them after
// that call.
i86PlatformData *pcExtAllocPlatformData(uint32_t mb, int32_t parallel) { return i86AllocPlatformData(mb, parallel); }
void pcExtFreePlatformData(i86PlatformData *pd) { i86FreePlatformData(pd); }
void pcExtWarnDictFull(i86PlatformData *pd, bool atMaximum) { i86WarnDictFull(pd, atMaximum); }
amBlock *pcExtGetCodeBlockNatPC(const i86PlatformData *pd, const void *address) { return i86GetCodeBlockNatPC(pd, address); }
hash64TableP pcExtGetFPOpDescHashTable(const i86PlatformData *pd) { return i86GetFPOpDescHashTable(pd); }
void *pcExtGetPlatformProfile(const i86PlatformData *pd) { return i86GetPlatformProfile(pd); }
// The profile crosses as a bare pointer in both directions, and nothing here records its type.
// Whoever stores it and whoever reads it through pcExtGetPlatformProfile must agree on what it
// points to.
void pcExtSetPlatformProfile(i86PlatformData *pd, void *profile) { i86SetPlatformProfile(pd, profile); }
// The faulting division of translated code, decoded from the interrupted host context.
bool pcExtFillDivideInfo(void *context, void *info, const uint8_t *, void *, uint32_t) {
    // The decoder fills its own structure, which is a different type from the vmiArithExceptInfo
    // the caller supplies. The result is therefore built in a local and copied across field by
    // field.
    i86DivideInfo division;
    // The context arrives untyped and the cast does no checking, so the caller must pass the host
    // signal context of the interrupted division. The last argument is false here and in
    // pcExtSetDivRemResults, so both calls use the same setting.
    i86FillDivideInfo(static_cast<tosSigContextP>(context), &division, false);
    // The info pointer must refer to a vmiArithExceptInfo owned by the caller. Just the five
    // fields below are written, so a field outside them keeps whatever the caller had put there.
    auto *out = static_cast<vmiArithExceptInfo *>(info);
    // This width is more than a report to the caller: pcExtSetDivRemResults reads it back from the
    // same structure when the quotient and remainder are stored.
    out->bits = division.bits;
    out->isSigned = division.isSigned;
    // The dividend is carried in two halves because an x86 divide takes a dividend twice as wide
    // as its divisor. A 64-bit divide, for example, has a 128-bit dividend, which does not fit in
    // one 64-bit field.
    out->dividendLow = division.dividendLow;
    out->dividendHigh = division.dividendHigh;
    out->divisor = division.divisor;
    // There is no other exit, so the result is true on each call. The three unnamed parameters
    // belong to the forwarder's signature and play no part in the decode.
    return true;
}
// Run pcExtFillDivideInfo on the same info first: the operand width is taken from info->bits, not
// decoded again. With a structure that was never filled, the width handed to the code generator
// would be arbitrary. Quotient and remainder have the same type, so a swapped pair would compile.
void pcExtSetDivRemResults(void *context, void *info, uint64_t quotient, uint64_t remainder) { i86SetDivRemResults(static_cast<tosSigContextP>(context), static_cast<vmiArithExceptInfo *>(info)->bits, quotient, remainder, false); }
// The callee takes a non-const pointer, so the cast drops the qualifier. The caller should pass an
// address in storage that is not itself declared const, because writing to such storage would be
// undefined.
void pcExtEnableCheckDomain(i86PlatformData *pd, const uint8_t *code, uint32_t bytes) { i86EnableCheckDomain(pd, const_cast<uint8_t *>(code), bytes); }
// Unlike pcExtEnableCheckDomain this takes no platform data, so a caller cannot name one code
// generator instance for the call to act on.
void pcExtInvalidateMemTags() { i86InvalidateMemTags(); }
// The emulation's routines run with host FP exceptions masked: none of them can fault.
bool pcExtInFloatEmulationIntrinsic(const uint8_t *) { return false; }
void pcExtHandleX87Underflow(vmiProcessorP processor, tosSigContextP context) {
    pcHandleX87Underflow(processor, context);
}
const uint8_t *pcExtNextNativeInstruction(const uint8_t *address) { return i86NextNativeInstruction(address); }
const uint8_t *pcExtNextNativeTarget(const uint8_t *address) { return i86NextNativeTarget(address); }
// No instruction is ever reported as a translated intrinsic.
bool pcExtIsMorphedIntrinsic(vmiProcessorP) { return false; }

// Translator.
nmiContext *pcExtAllocNMIContext(nmiContext **context) { return nmiAllocNMIContext(context); }
// This takes the address of the caller's context pointer, as pcExtAllocNMIContext does, while
// pcExtEnterNMIContext and pcExtGetKeyIndexContext take the pointer itself.
void pcExtFreeNMIContext(nmiContext **context) { nmiFreeNMIContext(context); }
nmiContext *pcExtEnterNMIContext(nmiContext *context) { return nmiSetContext(context); }
int64_t pcExtGetKeyIndexContext(nmiContext *context, uint32_t key) { return nmiGetKeyIndexContext(context, key); }
amBlock *pcExtMorph(vmiProcessorP processor, amBlockRequest *request) { return nmiMorphBlock(processor, request); }
amBlock *pcExtMorphSched(vmiProcessorP processor, amBlockRequest *request, const void *routine) { return nmiMorphSchedBlock(processor, request, routine); }
void pcExtMorphAtomic(void) { nmiMorphAtomic(); }
void pcExtMorphSegv(const void *routine) { nmiMorphSegv(routine); }
void pcExtMorphProcessorCall(const void *routine) { nmiMorphProcessorCall(routine); }
// No handle comes back from the start call, so the caller has nothing to carry over to
// pcExtEndIntercept. The type and the choice to discard are given at the end, not here.
void pcExtStartIntercept(void) { nmiStartIntercept(); }
uint32_t pcExtEndIntercept(uint32_t type, bool discard) { return nmiEndIntercept(type, discard); }
void pcExtStartInstructionIntercept(void) { nmiStartInstructionIntercept(); }
void pcExtMorphInterceptOSS(const void *cb, uint64_t pc, uint32_t type, const void *object, const char *name, const void *userData, bool parallel) { nmiMorphInterceptOSS(cb, pc, type, object, name, userData, parallel); }
// The cast only adapts to a callee whose parameter is not const. String literals are const
// storage, so this forwarder relies on the name being read and not modified.
void pcExtMorphInterceptReturn(const char *name) { nmiMorphInterceptReturn(const_cast<char *>(name)); }
// pcExtPostMorph has no parameters, so a context meant for it has to be set through this call
// beforehand.
void pcExtSetPostMorphCxt(void *context) { nmiSetPostMorphCxt(context); }
void pcExtPostMorph(void) { nmiPostMorph(); }
// The flags word is reduced to a yes or no before it goes down: 0 becomes false, while 1, 2 and
// 0x80 all become true. Which bits were set is lost, so a caller cannot select separate options
// through them.
void *pcExtGetInstructionAttrs(vmiProcessorP processor, amBlockRequest *request, uint32_t kind, uint32_t flags) { return nmiGetInstructionAttrs(processor, request, kind, flags != 0); }
// The argument must be the pointer that pcExtGetInstructionAttrs returned. The cast from void * is
// unchecked, so passing a register list entry here by mistake would compile.
void pcExtFreeInstructionAttrs(void *attrs) { nmiFreeInstructionAttrs(static_cast<nmiInstructionAttrs *>(attrs)); }
// This starts a walk over the written registers. The entry it returns goes to pcExtGetRegListReg
// to obtain the register and to pcExtGetRegListNext to advance; the attributes object itself is
// valid in neither of them.
void *pcExtGetFirstWrittenReg(void *attrs) { return nmiGetFirstWrittenReg(static_cast<nmiInstructionAttrs *>(attrs)); }
void *pcExtGetRegListNext(void *entry) { return nmiGetRegListNext(static_cast<nmiRegList *>(entry)); }
// The callee returns a const register description, and the cast is needed because this interface
// returns plain void *. Treat the result as read-only even though its type no longer says so.
void *pcExtGetRegListReg(void *entry) { return const_cast<vmiRegInfoS *>(nmiGetRegListReg(static_cast<nmiRegList *>(entry))); }

// Translation cache.
amDict *pcExtDictionaryCreate(pcSchedRoot *root, amAccounts *accounts, amDict *first, int32_t mode, memDomain *code, memDomain *data, uint32_t simAttrs, const pcIASAttrs *attrs, amBPDict *bpDict) { return amDictionaryCreate(root, accounts, first, mode, code, data, simAttrs, attrs, bpDict); }
void pcExtAddProcessorToDict(amDict *dict, vmiProcessorP processor) { amAddProcessorToDict(dict, processor); }
void pcExtRemoveProcessorFromDict(amDict *dict, vmiProcessorP processor) { amRemoveProcessorFromDict(dict, processor); }
amBPDict *pcExtBPDictCreate(vmiProcessorP processor, memoryAccountP account) { return amBPDictCreate(processor, account); }
void pcExtBPDictDelete(amBPDict *bpDict) { amBPDictDelete(bpDict); }
void pcExtSetBPMasterDict(amBPDict *bpDict, amDict *dict) { amSetBPMasterDict(bpDict, dict); }
memDomain *pcExtGetDictCodeDomain(amDict *dict) { return amGetDictCodeDomain(dict); }
memDomain *pcExtGetDictDataDomain(amDict *dict) { return amGetDictDataDomain(dict); }
// The code and data domains are set one at a time. Changing both takes this call and
// pcExtSetDictDataDomain, and between the two calls the dictionary has been given only one of the
// new domains.
void pcExtSetDictCodeDomain(amDict *dict, memDomain *domain) { amSetDictCodeDomain(dict, domain); }
void pcExtSetDictDataDomain(amDict *dict, memDomain *domain) { amSetDictDataDomain(dict, domain); }
amDict *pcExtGetVirtualDict(amDict *dict) { return amGetVirtualDict(dict); }
amDict *pcExtGetVMPairDict(amDict *dict) { return amGetVMPairDict(dict); }
uint32_t pcExtGetDictSimAttrs(amDict *dict) { return amGetDictSimAttrs(dict); }
void pcExtAddDictSimAttrs(amDict *dict, uint32_t bits) { amAddDictSimAttrs(dict, bits); }
void pcExtRemoveDictSimAttrs(amDict *dict, uint32_t bits) { amRemoveDictSimAttrs(dict, bits); }
void pcExtFillSwitchModeInfo(amDict *dict, amSwitchModeInfo *info) { amFillSwitchModeInfo(dict, info); }
bool pcExtSetProcessorBreakpoint(amBPDict *bpDict, uint64_t address) { return amSetProcessorBreakpoint(bpDict, address); }
bool pcExtClearProcessorBreakpoint(amBPDict *bpDict, uint64_t address) { return amClearProcessorBreakpoint(bpDict, address); }
// The address, the function and the user pointer are what the remove, update and query forwarders
// below also pass to pick out a callback. Keep all three as registered: the same function with
// another user pointer is a different request.
bool pcExtAddPCCallback(amBPDict *bpDict, uint64_t address, pcExtPCCallbackFn cb, void *user) { return amAddPCCallback(bpDict, address, cb, user); }
bool pcExtRemovePCCallback(amBPDict *bpDict, uint64_t address, pcExtPCCallbackFn cb, void *user) { return amRemovePCCallback(bpDict, address, cb, user); }
// The condition is text, and no separate call here clears it. It is passed on as received,
// together with the same address, function and user pointer that identify the callback.
bool pcExtUpdatePCCallbackCondition(amBPDict *bpDict, uint64_t address, pcExtPCCallbackFn cb, void *user, const char *condition) { return amUpdatePCCallbackCondition(bpDict, address, cb, user, condition); }
const char *pcExtGetPCCallbackCondition(amBPDict *bpDict, uint64_t address, pcExtPCCallbackFn cb, void *user) { return amGetPCCallbackCondition(bpDict, address, cb, user); }
// The simulated address is the return value, and slot is a writable pointer through which the
// callee can hand back a second value. Code that uses the address alone may miss what slot says
// about it.
uint64_t pcExtMapNativeToSimulatedBlock(amBlock *block, const uint8_t *native, uint8_t *slot) { return amMapNativeToSimulatedCodeBlock(block, native, slot); }
bool pcExtGetDSJumpAttrs(amBlock *block, amDSJumpRecord *record) { return amGetDSJumpAttrs(block, record); }
amBlock *pcExtGetCodeBlockForSimLowAddress(amDict *dict, uint64_t address, uint8_t delayByte) { return amGetCodeBlockForSimLowAddressDSPair(dict, address, delayByte); }
// One address, freed with the range-flush reason.
uint32_t pcExtFlushAddress(amDict *dict, uint64_t address, const amTagFilter *filter) { return amInvalidateRange(dict, address, address, AM_EJ_RANGE_FLUSH, filter); }
void pcExtFlushDict(amDict *dict) { amFlushDict(dict); }
amBlock *pcExtEmptyBlock(amDict *dict) { return amEmptyBlock(dict); }
uint64_t pcExtGetCodeBlockSimLow(amBlock *block) { return amGetCodeBlockSimLow(block); }
uint32_t pcExtGetCodeBlockSimSize(amBlock *block) { return amGetCodeBlockSimSize(block); }
uint32_t pcExtGetCodeBlockICount(amBlock *block) { return amGetCodeBlockICount(block); }
uint8_t *pcExtGetCodeBlockFetchedBytes(amBlock *block, uint32_t *size) { return amGetBlockFetchedBytes(block, size); }
uint32_t pcExtGetCountedUnexecutedAfter(amBlock *block, const uint8_t *native) { return amGetCountedUnexecutedAfter(block, native); }
bool pcExtIsLastCodeBlockInstruction(amBlock *block, const uint8_t *native) { return amIsLastCodeBlockInstruction(block, native); }
uint8_t pcExtGetCodeBlockSlotDelta(amBlock *block) { return amGetCodeBlockSlotDelta(block); }
uint16_t pcExtGetCodeBlockKey(amBlock *block) { return amGetCodeBlockKey(block); }
uint32_t pcExtGetCodeBlockAttrs(amBlock *block) { return amGetCodeBlockAttrs(block); }
void pcExtSetCodeBlockAttrs(amBlock *block, uint32_t bits) { amSetCodeBlockAttrs(block, bits); }
void pcExtClearCodeBlockAttrs(amBlock *block, uint32_t bits) { amClearCodeBlockAttrs(block, bits); }
amDict *pcExtGetCodeBlockDict(amBlock *block) { return amGetCodeBlockDict(block); }
uint8_t *pcExtGetCodeBlockNatMem(amBlock *block) { return amGetCodeBlockNatMem(block); }
uint8_t *pcExtGetCodeBlockNatMemAddress(amBlock *block, uint64_t address) { return amGetCodeBlockNatMemAddress(block, address); }
uint32_t pcExtGetCodeBlockNatSize(amBlock *block) { return amGetCodeBlockNatSize(block); }
uint8_t *pcExtGetCodeBlockJumpNatMem(amBlock *block) { return amGetCodeBlockJumpNatMem(block); }
void pcExtResolveCodeBlockXRefs(amBlock *block) { amResolveCodeBlockXRefs(block); }
amBlock *pcExtFreeCodeBlock(amBlock *block, uint32_t reason) { return amFreeCodeBlock(block, reason); }
void pcExtTagCodeBlockForDelete(amBlock *block, uint32_t reason) { amTagCodeBlockForDelete(block, reason); }
// As with the block mapping above, the answer can come in two parts: the PC as the result and a
// flag through delaySlot.
uint64_t pcExtGetXRefSimPC(amBlock *block, const uint8_t *site, bool *delaySlot) { return amGetXRefSimPC(block, site, delaySlot); }
bool pcExtSwitchJumpTargets(amBlock *block, uint8_t *siteA, uint8_t *siteB) { return amSwitchJumpTargets(block, siteA, siteB); }
// With the memory model's statistics printer as the report callback.
void pcExtShowDictMorphStats(amDict *dict) { amShowDictMorphStats(dict, memReportMemoryStats); }
void pcExtEnableMemFence(pcSchedRoot *root) { amEnableMemFence(root); }
void pcExtDisassembleNative(amBlock *block) { amDisassembleNative(block); }

// Memory model.
// The domain's whole address range is defined as read-write-execute memory.
memDomain *pcExtDomainCreate(pcSchedRoot *root, const char *name, uint8_t bits, bool isPSE) {
    // The domain has to exist first, because the definition that follows needs both the domain
    // itself and its address mask.
    memDomain *domain = memDomainCreate(root, name, bits, isPSE);
    // The mask serves as the inclusive top of the range. With a mask of 0xFFFFFFFF, for instance,
    // memory is defined from 0 to 0xFFFFFFFF. Giving the last address instead of a size also lets
    // a full 64-bit range be expressed, whose size would not fit in 64 bits.
    memDefineMemory(MEM_RAM, 0, memGetDomainAddressMask(domain), 7, domain, nullptr);
    return domain;
}
void *pcExtGetFirstDomainObjDesc(memDomain *domain) { return memGetFirstObjDesc(domain); }
void *pcExtGetDomainObjDescByAddr(memDomain *domain, uint64_t address, uint64_t *offset, uint32_t flag) { return memGetObjDescByAddr(domain, address, offset, flag); }
const char *pcExtGetDomainName(const memDomain *domain) { return memGetDomainName(domain); }
const char *pcExtGetString(memDomain *domain, uint64_t address) { return memGetString(domain, address); }
uint32_t pcExtGetExecutePermission(memDomain *domain, uint64_t address) { return memCheckExecutePermission(domain, address); }
uint32_t pcExtMemGetAddressBits(const memDomain *domain) { return memGetDomainAddressBits(domain); }
uint64_t pcExtGetDomainAddressMask(const memDomain *domain) { return memGetDomainAddressMask(domain); }
uint32_t pcExtGetDomainPrivilegesRangeTBI(memDomain *domain, uint64_t address, uint64_t size, const uint64_t *asid) { return memGetDomainPrivilegesRangeTBI(domain, address, size, asid); }
// The memory model takes the filter as a 64-bit integer, not a processor pointer. The pointer is
// first converted to an integer of its own width and then widened, so a given processor yields the
// same value on each call and a null filter yields 0.
bool pcExtMemAddReadCallback(memDomain *domain, uint64_t low, uint64_t high, vmiProcessorP filter, pcExtMemCallbackFn callback, pcExtObjectFn object, void *userData, const char *name) { return memAddReadCallback(domain, low, high, uint64_t(uintptr_t(filter)), callback, object, userData, name); }
// The filter is converted just as in the add call, so passing the same processor produces the same
// value. The range, callback, object function, user data and name also go down in the same order
// as for the add.
bool pcExtMemRemoveReadCallback(memDomain *domain, uint64_t low, uint64_t high, vmiProcessorP filter, pcExtMemCallbackFn callback, pcExtObjectFn object, void *userData, const char *name) { return memRemoveReadCallback(domain, low, high, uint64_t(uintptr_t(filter)), callback, object, userData, name); }
bool pcExtMemAddWriteCallback(memDomain *domain, uint64_t low, uint64_t high, vmiProcessorP filter, pcExtMemCallbackFn callback, pcExtObjectFn object, void *userData, const char *name) { return memAddWriteCallback(domain, low, high, uint64_t(uintptr_t(filter)), callback, object, userData, name); }
bool pcExtMemRemoveWriteCallback(memDomain *domain, uint64_t low, uint64_t high, vmiProcessorP filter, pcExtMemCallbackFn callback, pcExtObjectFn object, void *userData, const char *name) { return memRemoveWriteCallback(domain, low, high, uint64_t(uintptr_t(filter)), callback, object, userData, name); }
bool pcExtMemAddFetchCallback(memDomain *domain, uint64_t low, uint64_t high, vmiProcessorP filter, pcExtMemCallbackFn callback, pcExtObjectFn object, void *userData, const char *name) { return memAddFetchCallback(domain, low, high, uint64_t(uintptr_t(filter)), callback, object, userData, name); }
bool pcExtMemRemoveFetchCallback(memDomain *domain, uint64_t low, uint64_t high, vmiProcessorP filter, pcExtMemCallbackFn callback, pcExtObjectFn object, void *userData, const char *name) { return memRemoveFetchCallback(domain, low, high, uint64_t(uintptr_t(filter)), callback, object, userData, name); }
memDomain *pcExtGetUserCBVADomain(memDomain *domain) { return memGetUserCBVADomain(domain); }
void pcExtMemFetchMonitor(uint64_t address, uint32_t bytes, const void *data) { memMemFetchMonitor(address, bytes, data); }
uint8_t pcExtMemFetch1Byte(memDomain *domain, uint64_t address) { return memFetch1Byte(domain, address); }
// No byte order is passed, and the result is already a host integer. How the bytes are combined is
// therefore settled in the memory model; a caller that swaps them must know which order was
// applied. The same holds for the 4 and 8 byte forms.
uint16_t pcExtMemFetch2Byte(memDomain *domain, uint64_t address) { return memFetch2Byte(domain, address); }
uint32_t pcExtMemFetch4Byte(memDomain *domain, uint64_t address) { return memFetch4Byte(domain, address); }
uint64_t pcExtMemFetch8Byte(memDomain *domain, uint64_t address) { return memFetch8Byte(domain, address); }
// The target comes before the source, and both have the same type, so the compiler cannot catch a
// swap. The address goes by pointer and may be replaced in place; keep a copy if the original is
// needed afterwards.
bool pcExtMemMapToDomain(memDomain *target, memDomain *source, uint64_t *address) { return memMapToDomain(target, source, address); }
bool pcExtMapVAToPA(memDomain *domain, uint64_t *address) { return memMapVAToPAPhysical(domain, address); }
// Here the address goes by value and the mapped one is the return value, unlike pcExtMapVAToPA,
// which works on the caller's variable and returns a bool.
uint64_t pcExtMapVAToPAForcePhysicalInfo(memDomain *domain, uint64_t address, memPhysicalInfo *info) { return memMapVAToPAForcePhysicalInfo(domain, address, info); }
// The old domain goes first and the new one second; their types are identical, so only the order
// tells them apart.
bool pcExtValidateDomainPhysicalPair(memDomain *oldDomain, memDomain *newDomain, const char *name) { return memValidateDomainPhysicalPair(oldDomain, newDomain, name); }
void pcExtSetDomainASID(memDomain *domain, const uint64_t *asid) { memSetASID(domain, asid); }
void pcExtInvalidateCodeForNativeDomain(pcSchedRoot *root, uint64_t address, uint64_t bytes) { memInvalidateCodeForNativeDomain(root, address, bytes); }
void pcExtMMCInitialize(pcSchedRoot *root) { mmcInitialize(root); }
// Code domain first, data domain second, with nothing in the types to expose a mistake.
void pcExtMMCRefreshPair(memDomain *codeDomain, memDomain *dataDomain, bool active) { mmcRefreshPair(codeDomain, dataDomain, active); }
// The stream must be a srSaveCxt, while pcExtMemRestoreAll needs a srRestoreCxt. Both are passed
// as void *, so mixing up the two kinds compiles and would make the callee read the wrong
// structure.
bool pcExtMemSaveAll(void *stream, pcSchedRoot *root) { return memSaveAll(static_cast<srSaveCxt *>(stream), root); }
bool pcExtMemRestoreAll(void *stream, pcSchedRoot *root) { return memRestoreAll(static_cast<srRestoreCxt *>(stream), root); }
void pcExtAddRaceCheckCallbacks(pcSchedRoot *root) { memAddRaceCheckCallbacks(root); }
void pcExtWPInitializeList(wpListNode *head) { wpInitializeList(head); }
void pcExtWPFreeList(wpListNode *head) { wpFreeList(head); }

// Object files, labels and source lines.
bool pcExtObjDescHasScope(ofdObjDescP descriptor) { return ofdHasScope(descriptor); }
ofdObjDescP pcExtGetObjDescFirstProcessor(vmiProcessorP processor, ofdObjDescP chain) { return ofdGetObjDescFirstProcessor(processor, chain); }
ofdObjDescP pcExtGetObjDescNextProcessor(vmiProcessorP processor, ofdObjDescP descriptor) { return ofdGetObjDescNextProcessor(processor, descriptor); }
// The callee may write the address back; the caller's copy stays as it was.
ofdObjDescP pcExtGetProcessorObjDescByAddr(vmiProcessorP processor, memDomain *domain, ofdObjDescP first, uint64_t address, bool symbols, bool noDomainOnly) { return ofdObjFileByAddressProcessor(processor, domain, first, &address, symbols, noDomainOnly); }
labSimLabelP pcExtProgramSymbolVA(ofdObjDescP descriptor, uint64_t address, uint64_t *offset) { return ofdProgramSymbolVA(descriptor, address, offset); }
// This takes both a virtual and a load address where pcExtProgramSymbolVA takes one. They are
// adjacent arguments of the same type, va before la, as in pcExtMatchVA.
labSimLabelP pcExtProgramSymbolLA(ofdObjDescP descriptor, uint64_t va, uint64_t la, uint64_t *offset) { return ofdProgramSymbolLA(descriptor, va, la, offset); }
bool pcExtMatchVA(ofdObjDescP descriptor, uint64_t va, uint64_t la) { return ofdMatchVA(descriptor, va, la); }
bool pcExtMatchObjectScope(vmiProcessorP processor, ofdObjDescP descriptor) { return ofdMatchScope(processor, descriptor); }
// The domain is passed as a pointer to the caller's pointer, so the callee can change which domain
// the caller holds. Read it again after the call instead of assuming it is unchanged.
labSimLabelP pcExtProgramSymbolByNameDomain(memDomain **domain, ofdObjDescP first, const char *name) { return ofdProgramSymbolByNameDomain(domain, first, name); }
labSimLabelP pcExtProgramSymbolByNameProcessor(vmiProcessorP processor, memDomain **domain, ofdObjDescP first, const char *name) { return ofdProgramSymbolByNameProcessor(processor, domain, first, name); }
const char *pcExtGetLabelName(labSimLabelP label) { return ofdGetLabelName(label); }
uint64_t pcExtGetLabelAddress(labSimLabelP label) { return ofdGetLabelAddr(label); }
uint64_t pcExtGetLabelLoadAddress(labSimLabelP label) { return ofdGetLabelLoadAddr(label); }
// Stepping by name and stepping by address are separate orders over labels. A walk should stay
// with one of them, since the neighbour of a label in one order need not be its neighbour in the
// other. Backward steps are offered by address only.
labSimLabelP pcExtNextSymbolByName(ofdObjDescP descriptor, labSimLabelP label) { return ofdNextLabelByName(descriptor, label); }
labSimLabelP pcExtNextSymbolByAddr(ofdObjDescP descriptor, labSimLabelP label) { return ofdNextLabelByAddr(descriptor, label); }
labSimLabelP pcExtPrevSymbolByAddr(ofdObjDescP descriptor, labSimLabelP label) { return ofdPrevLabelByAddr(descriptor, label); }
labSimLineP pcExtGetFLByAddr(ofdObjDescP descriptor, uint64_t address) { return ofdProgramLine(descriptor, address); }
// The address buffer and its maximum are passed down as given and not checked here, so the caller
// must make sure that they agree. The line actually used can come back through actual, next to the
// addresses and the returned number.
uint32_t pcExtGetFLByFL(ofdObjDescP descriptor, const char *file, uint32_t line, uint64_t *addresses, uint32_t *actual, uint32_t maximum) { return ofdProgramLineByFL(descriptor, file, line, addresses, actual, maximum); }
labSimLineP pcExtNextFLByAddr(ofdObjDescP descriptor, labSimLineP line) { return ofdNextLineByAddr(descriptor, line); }
labSimLineP pcExtPrevFLByAddr(ofdObjDescP descriptor, labSimLineP line) { return ofdPrevLineByAddr(descriptor, line); }
const char *pcExtGetLineFileName(labSimLineP line) { return ofdGetLineFileName(line); }
uint32_t pcExtGetLineNumber(labSimLineP line) { return ofdGetLineNumber(line); }
uint64_t pcExtGetLineAddr(labSimLineP line) { return ofdGetLineAddr(line); }
// The user pointer is handed on untouched beside the function, which lets the caller give its
// callback some state without using globals.
void pcExtAllFileLineFiles(ofdObjDescP descriptor, pcExtFileFn function, void *user) { ofdAllFileNames(descriptor, function, user); }

// Shared model data.
symbolTableP pcExtNewSharedTable(memoryAccountP account) { return shdNewSharedTable(account); }
// The account comes before the table and has to be supplied again, as it was to
// pcExtNewSharedTable; this forwarder does not look it up from the table.
void pcExtFreeSharedTable(memoryAccountP account, symbolTableP table) { shdFreeSharedTable(account, table); }

// Peripheral programs.
void pcExtRunScheduledThreads(pcSchedRoot *root) { pseRunScheduledThreads(root); }
void pcExtActivateQuantumThreads(pcSchedRoot *root) { pseActivateQuantumThreads(root); }
void pcExtSystemEventTrigger(pcSchedRoot *root, uint32_t event) { pseSystemEventTrigger(root, event); }
// Each peripheral frees its events when it is finalised, before its processor goes.
void pcExtFreeEvents(pcSchedRoot *) {}
// One call handles one phase. There is no loop over phases here, so the caller decides which are
// run and in what order, and pcExtPSERestore is driven in the same way.
bool pcExtPSESave(void *stream, pcSchedRoot *root, uint32_t phase) { return pseSave(static_cast<srSaveCxt *>(stream), root, phase); }
// The version goes to this restore only; pcExtPSEEventRestore receives none, so version-dependent
// handling of events cannot rely on an argument there.
bool pcExtPSERestore(void *stream, pcSchedRoot *root, uint32_t phase, double version) { return pseRestore(static_cast<srRestoreCxt *>(stream), root, phase, version); }
bool pcExtPSEEventSave(void *stream, pcSchedRoot *root) { return pseEventSave(static_cast<srSaveCxt *>(stream), root); }
bool pcExtPSEEventRestore(void *stream, pcSchedRoot *root) { return pseEventRestore(static_cast<srRestoreCxt *>(stream), root); }
// A host function address can differ from one run to the next, so it is no use in a saved state.
// This turns the callback into a number, and pcExtPSERestoreDynamicEventDetail takes such a code
// instead of a function pointer.
uint32_t pcExtPSEGetDynamicEventCode(pcSchedEventFn callback) { return pseGetDynamicEventCode(callback); }
// Saving still identifies the event by its callback and user data, because both are live in the
// running simulation. This call is not given the code or the event time, although the restore
// needs both, so the caller has to keep them itself.
void pcExtPSESaveDynamicEventDetail(void *stream, pcSchedEventFn callback, void *userData) { pseSaveDynamicEventDetail(static_cast<srSaveCxt *>(stream), callback, userData); }
// The caller must already have the code and the time in hand, since they are arguments and not
// results. The time stays a long double all the way down, so no precision is lost in this step.
void pcExtPSERestoreDynamicEventDetail(void *stream, pcSchedRoot *root, uint32_t code, long double time) { pseRestoreDynamicEventDetail(static_cast<srRestoreCxt *>(stream), root, code, time); }
void pcExtPSERestoreEventDelete(pcSchedRoot *root, pcSchedEvent *event, pcSchedEventFn callback, void *userData) { pseRestoreEventDelete(root, event, callback, userData); }
