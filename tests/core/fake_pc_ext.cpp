// Fakes of the processor core's forwarders: a small translation cache and memory model that
// the harness's translator fills (core_harness.cpp). Forwarders the tests do not reach end the
// run naming themselves.
#include <vector>
#include "common/message.h"
#include "core/pc_ext.h"
#include "core/trace_internal.h"
#include "dict/dict.h"
#include "harness_internal.h"
#include "memory/mem_records.h"

using namespace coretest;

// Answers the processor core's pcExt calls by passing translation, lookup and release of blocks to
// the harness's translator and reading the rest from the block, dictionary and BlockInfo records.
// Handles that look opaque are plain storage behind a cast: word arrays for platform data, NMI
// contexts and breakpoint dictionaries, FakeDomain records for domains. Watchpoints sit in
// circular lists whose heads need pcExtWPInitializeList before the first link. FAKE_ABSENT is a
// macro so that __func__ names the forwarder using it, and forwarders with a result rely on
// ZLK_ABORT not returning.
#define FAKE_ABSENT() ZLK_ABORT("%s", __func__)

double pcExtGetDictUsage(const i86PlatformData *platformData) { FAKE_ABSENT(); }
// The words are zeroed, so a profile read before pcExtSetPlatformProfile comes back null. They are
// allocated as uint64_t, and pcExtFreePlatformData casts back to that type because delete[] must
// match the new[].
i86PlatformData *pcExtAllocPlatformData(uint32_t dictSizeMB, int32_t parallel) { return reinterpret_cast<i86PlatformData *>(new uint64_t[4]()); }
void pcExtFreePlatformData(i86PlatformData *platformData) { delete[] reinterpret_cast<uint64_t *>(platformData); }
void pcExtWarnDictFull(i86PlatformData *platformData, bool reportAtMaximum) { FAKE_ABSENT(); }
amBlock *pcExtGetCodeBlockNatPC(const i86PlatformData *platformData, const void *address) { return blockAtNative(address); }
hash64TableP pcExtGetFPOpDescHashTable(const i86PlatformData *platformData) { FAKE_ABSENT(); }
// The profile is the first word of the fake platform data.
void *pcExtGetPlatformProfile(const i86PlatformData *platformData) { return reinterpret_cast<void *const *>(platformData)[0]; }
void pcExtSetPlatformProfile(i86PlatformData *platformData, void *profile) { reinterpret_cast<void **>(platformData)[0] = profile; }
void pcExtEnableCheckDomain(i86PlatformData *platformData, const uint8_t *code, uint32_t bytes) { FAKE_ABSENT(); }
void pcExtInvalidateMemTags() {}
const uint8_t *pcExtNextNativeInstruction(const uint8_t *address) { return address; }
// The new context goes both to the caller's slot and back as the result. pcExtFreeNMIContext
// clears the slot, so freeing the same slot again is a delete[] of null, which does nothing.
nmiContext *pcExtAllocNMIContext(nmiContext **context) { return *context = reinterpret_cast<nmiContext *>(new uint64_t[8]()); }
void pcExtFreeNMIContext(nmiContext **context) { delete[] reinterpret_cast<uint64_t *>(*context); *context = nullptr; }
nmiContext *pcExtEnterNMIContext(nmiContext *context) { return context; }
int64_t pcExtGetKeyIndexContext(nmiContext *context, uint32_t key) { FAKE_ABSENT(); }
// Shares translate() with pcExtMorphSched; the null routine is the only difference between an
// ordinary request and one made for a scheduler routine.
amBlock *pcExtMorph(vmiProcessorP processor, amBlockRequest *request) { return translate(processor, request, nullptr); }
amBlock *pcExtMorphSched(vmiProcessorP processor, amBlockRequest *request, const void *routine) { return translate(processor, request, routine); }
void pcExtMorphAtomic(void) { stats().atomics++; }
// The true is the ends argument of emitProcessorCall: the planted call is the last thing in the
// block. pcExtMorphProcessorCall passes false, so translation can go on after its call.
void pcExtMorphSegv(const void *routine) { emitProcessorCall(routine, true); }
void pcExtMorphProcessorCall(const void *routine) { emitProcessorCall(routine, false); }
void pcExtStartIntercept(void) {}
// Hands the type back unchanged whether or not discard is set, so the start and end pair leaves no
// trace.
uint32_t pcExtEndIntercept(uint32_t type, bool discard) { return type; }
void pcExtStartInstructionIntercept(void) { FAKE_ABSENT(); }
void pcExtMorphInterceptOSS(const void *callback, uint64_t pc, uint32_t type, const void *object, const char *name, const void *userData, bool parallel) { FAKE_ABSENT(); }
void pcExtMorphInterceptReturn(const char *name) { FAKE_ABSENT(); }
void pcExtSetPostMorphCxt(void *context) { FAKE_ABSENT(); }
void pcExtPostMorph(void) { FAKE_ABSENT(); }
// A test that leads the core here has to set the hook first, as there are no default attributes
// and an unset hook ends the run. What the hook returns is the list that the three register
// accessors below walk.
void *pcExtGetInstructionAttrs(vmiProcessorP processor, amBlockRequest *request, uint32_t kind, uint32_t flags) {
    if (!instructionAttrsHook()) {
        FAKE_ABSENT();
    }
    return instructionAttrsHook()(processor, request, kind, flags);
}
// The hook's attributes are a null-terminated array of the registers written, owned by the test.
void pcExtFreeInstructionAttrs(void *) {}
// The attributes handle is the array itself and an entry is a pointer to one of its slots. For {a,
// b, null} the walk gives slot 0, then slot 1, then null. An array that starts with the terminator
// gives null at once, so the caller sees an empty list and not an entry holding a null register.
void *pcExtGetFirstWrittenReg(void *attrs) {
    auto *regs = static_cast<vmiRegInfoCP *>(attrs);
    return *regs ? regs : nullptr;
}
// Looks one slot ahead, so the entry must be one that the walk returned; stepping on from the
// terminator would read past the array.
void *pcExtGetRegListNext(void *entry) {
    auto *next = static_cast<vmiRegInfoCP *>(entry) + 1;
    return *next ? next : nullptr;
}
// Turns an entry into the register it holds. The const_cast is there only because the forwarder's
// result is a plain void pointer.
void *pcExtGetRegListReg(void *entry) {
    return const_cast<vmiRegInfo *>(*static_cast<vmiRegInfoCP *>(entry));
}
// Just the two domains, the mode index and the simulation attributes reach newDict; the remaining
// arguments have no effect on the fake dictionary.
amDict *pcExtDictionaryCreate(pcSchedRoot *root, amAccounts *accounts, amDict *first, int32_t modeIndex, memDomain *codeDomain, memDomain *dataDomain, uint32_t simAttrs, const pcIASAttrs *modelAttrs, amBPDict *bpDict) { return newDict(codeDomain, dataDomain, modeIndex, simAttrs); }
void pcExtAddProcessorToDict(amDict *dict, vmiProcessorP processor) {}
void pcExtRemoveProcessorFromDict(amDict *dict, vmiProcessorP processor) {}
amBPDict *pcExtBPDictCreate(vmiProcessorP processor, memoryAccountP account) { return reinterpret_cast<amBPDict *>(new uint64_t[4]()); }
void pcExtBPDictDelete(amBPDict *bpDict) { delete[] reinterpret_cast<uint64_t *>(bpDict); }
void pcExtSetBPMasterDict(amBPDict *bpDict, amDict *dict) {}
memDomain *pcExtGetDictCodeDomain(amDict *dict) { return dict->codeDomain; }
memDomain *pcExtGetDictDataDomain(amDict *dict) { return dict->dataDomain; }
void pcExtSetDictCodeDomain(amDict *dict, memDomain *domain) { dict->codeDomain = domain; }
void pcExtSetDictDataDomain(amDict *dict, memDomain *domain) { dict->dataDomain = domain; }
// A dictionary is its own virtual dictionary and has no pair, so code that asks for either stays
// with the dictionary it started from.
amDict *pcExtGetVirtualDict(amDict *dict) { return dict; }
amDict *pcExtGetVMPairDict(amDict *dict) { return nullptr; }
uint32_t pcExtGetDictSimAttrs(amDict *dict) { return dict->simAttrs; }
void pcExtAddDictSimAttrs(amDict *dict, uint32_t bits) { dict->simAttrs |= bits; }
void pcExtRemoveDictSimAttrs(amDict *dict, uint32_t bits) { dict->simAttrs &= ~bits; }
// Fills in the two domains and nothing else; other fields of the record keep what the caller put
// there.
void pcExtFillSwitchModeInfo(amDict *dict, amSwitchModeInfo *info) { info->codeDomain = dict->codeDomain; info->dataDomain = dict->dataDomain; }
bool pcExtSetProcessorBreakpoint(amBPDict *bpDict, uint64_t address) { FAKE_ABSENT(); }
bool pcExtClearProcessorBreakpoint(amBPDict *bpDict, uint64_t address) { FAKE_ABSENT(); }
bool pcExtAddPCCallback(amBPDict *bpDict, uint64_t address, pcExtPCCallbackFn callback, void *userData) { FAKE_ABSENT(); }
bool pcExtRemovePCCallback(amBPDict *bpDict, uint64_t address, pcExtPCCallbackFn callback, void *userData) { FAKE_ABSENT(); }
bool pcExtUpdatePCCallbackCondition(amBPDict *bpDict, uint64_t address, pcExtPCCallbackFn callback, void *userData, const char *condition) { FAKE_ABSENT(); }
const char *pcExtGetPCCallbackCondition(amBPDict *bpDict, uint64_t address, pcExtPCCallbackFn callback, void *userData) { FAKE_ABSENT(); }
// Finds the guest instruction whose host code covers a host address by comparing the offset into
// the block with the end offsets in BlockInfo. The block needs at least one instruction, since
// address[i] is read even when the loop does not run.
uint64_t pcExtMapNativeToSimulatedBlock(amBlock *block, const uint8_t *native, uint8_t *slot) {
    BlockInfo *info = blockInfo(block);
    uint32_t offset = uint32_t(native - block->nativeCode);
    size_t i = 0;
    // An end offset is exclusive, so an offset equal to it belongs to the next instruction. With
    // ends {10, 25, 40}, offset 9 gives index 0, 10 gives 1 and 30 gives 2. The i + 1 bound stops
    // at the last instruction, so an offset of 40 or more also gives 2 and does not run off the
    // vector.
    while (i + 1 < info->nativeEnd.size() && offset >= info->nativeEnd[i]) {
        i++;
    }
    *slot = 0;
    return info->address[i];
}
bool pcExtGetDSJumpAttrs(amBlock *block, amDSJumpRecord *record) { FAKE_ABSENT(); }
amBlock *pcExtGetCodeBlockForSimLowAddress(amDict *dict, uint64_t address, uint8_t delayByte) { return findBlock(dict, address, delayByte); }
// Neither the dictionary nor the filter narrows the flush: what blocksAt yields for the address is
// freed, and the result is the number of blocks freed.
uint32_t pcExtFlushAddress(amDict *dict, uint64_t address, const amTagFilter *filter) {
    uint32_t freed = 0;
    for (amBlock *block : blocksAt(address)) {
        freeBlock(block);
        freed++;
    }
    return freed;
}
void pcExtFlushDict(amDict *dict) {
    // Starts again from the head after each release, because the block just freed can no longer be
    // asked for its successor. This ends only because freeBlock takes the block off the
    // dictionary's list.
    for (amBlock *block = dict->firstBlock; block; block = dict->firstBlock) {
        freeBlock(block);
    }
}
// The dictionary is ignored; the harness's empty block does for whichever one asks.
amBlock *pcExtEmptyBlock(amDict *dict) { return emptyBlock(); }
uint64_t pcExtGetCodeBlockSimLow(amBlock *block) { return block->start; }
// Guest instructions count as four bytes here, so a block of three reports 12.
// pcExtGetCodeBlockICount takes the same vector's length without the factor.
uint32_t pcExtGetCodeBlockSimSize(amBlock *block) { return uint32_t(blockInfo(block)->address.size() * 4); }
uint32_t pcExtGetCodeBlockICount(amBlock *block) { return uint32_t(blockInfo(block)->address.size()); }
uint8_t *pcExtGetCodeBlockFetchedBytes(amBlock *block, uint32_t *size) { FAKE_ABSENT(); }
// Tells how many instructions of the block come after the one containing the host address, for a
// caller that must take back instructions counted in advance. It uses the same search as
// pcExtMapNativeToSimulatedBlock, so both agree on which instruction an address belongs to.
uint32_t pcExtGetCountedUnexecutedAfter(amBlock *block, const uint8_t *native) {
    BlockInfo *info = blockInfo(block);
    // Such a block counts its instructions one at a time, so nothing beyond the current one has
    // been counted yet and there is nothing to take back.
    if (info->perInstruction) {
        return 0;
    }
    uint32_t offset = uint32_t(native - block->nativeCode);
    uint32_t i = 0;
    while (i + 1 < info->nativeEnd.size() && offset >= info->nativeEnd[i]) {
        i++;
    }
    // With three instructions ending at {10, 25, 40}, offset 12 gives i = 1 and 3 - 1 - 1 = 1
    // left. In the last instruction the result is 0; an empty block would wrap below zero, so
    // blocks must not be empty.
    return uint32_t(info->address.size()) - 1 - i;
}
bool pcExtIsLastCodeBlockInstruction(amBlock *block, const uint8_t *native) { FAKE_ABSENT(); }
uint8_t pcExtGetCodeBlockSlotDelta(amBlock *block) { return block->slotDelta; }
uint16_t pcExtGetCodeBlockKey(amBlock *block) { return block->key; }
uint32_t pcExtGetCodeBlockAttrs(amBlock *block) { return block->attrs; }
// The cast keeps the low 16 bits, so attribute bits above them are dropped here. Bits already set
// stay set.
void pcExtSetCodeBlockAttrs(amBlock *block, uint32_t bits) { block->attrs |= uint16_t(bits); }
void pcExtClearCodeBlockAttrs(amBlock *block, uint32_t bits) { block->attrs &= uint16_t(~bits); }
// The lowest bit of the dict field is not part of the pointer and has to be masked off, so code
// should come through here and not cast the field itself.
amDict *pcExtGetCodeBlockDict(amBlock *block) { return reinterpret_cast<amDict *>(block->dict & ~uintptr_t(1)); }
uint8_t *pcExtGetCodeBlockNatMem(amBlock *block) { return block->nativeCode; }
// Goes the other way from pcExtMapNativeToSimulatedBlock: from a guest address to the start of its
// host code. The search is linear and wants an exact instruction address; one that falls inside an
// instruction or outside the block gives null.
uint8_t *pcExtGetCodeBlockNatMemAddress(amBlock *block, uint64_t address) {
    BlockInfo *info = blockInfo(block);
    for (size_t i = 0; i < info->address.size(); i++) {
        if (info->address[i] == address) {
            // Only end offsets are stored, so an instruction starts where the one before it ends:
            // index 0 at offset 0, and index 2 at nativeEnd[1], which is 25 for ends {10, 25, 40}.
            return block->nativeCode + (i ? info->nativeEnd[i - 1] : 0);
        }
    }
    return nullptr;
}
// The end of the last instruction is the size of the whole block. back() needs a non-empty vector,
// so the block must hold an instruction.
uint32_t pcExtGetCodeBlockNatSize(amBlock *block) { return blockInfo(block)->nativeEnd.back(); }
uint8_t *pcExtGetCodeBlockJumpNatMem(amBlock *block) { FAKE_ABSENT(); }
void pcExtResolveCodeBlockXRefs(amBlock *block) { resolveXRefs(block); }
// The reason is not used, and the result is null whichever block was freed, so a caller gets no
// block to go on with.
amBlock *pcExtFreeCodeBlock(amBlock *block, uint32_t reason) { freeBlock(block); return nullptr; }
void pcExtTagCodeBlockForDelete(amBlock *block, uint32_t reason) { tagBlock(block); }
// The harness never reports a delay slot, so the flag is cleared on each call and only the target
// is looked up from the site.
uint64_t pcExtGetXRefSimPC(amBlock *block, const uint8_t *site, bool *delaySlot) { *delaySlot = false; return xrefTarget(site); }
bool pcExtSwitchJumpTargets(amBlock *block, uint8_t *siteA, uint8_t *siteB) { FAKE_ABSENT(); }
void pcExtShowDictMorphStats(amDict *dict) { FAKE_ABSENT(); }
// Translated code of the harness needs no fence.
void pcExtEnableMemFence(pcSchedRoot *) {}
void pcExtDisassembleNative(amBlock *block) { iPrintf("host code of 0x%lx\n", block->start); }
// Makes a FakeDomain and hands it out as a memDomain; the domain fakes below cast it back, so they
// accept nothing of another layout. The root, name and isPSE arguments are ignored.
memDomain *pcExtDomainCreate(pcSchedRoot *root, const char *name, uint8_t addressBits, bool isPSE) {
    // Fake domains live as long as the process, like the processors that keep them.
    static auto &made = *new std::vector<FakeDomain *>;
    // The mask has one bit set per address bit: 32 bits give 0xffffffff. A width of 64 is handled
    // apart because shifting a 64-bit value by 64 is undefined. The ASID and its change counter
    // start at 0.
    made.push_back(new FakeDomain{addressBits, addressBits >= 64 ? ~0ull : (1ull << addressBits) - 1, 0, 0});
    return reinterpret_cast<memDomain *>(made.back());
}
void *pcExtGetFirstDomainObjDesc(memDomain *domain) { FAKE_ABSENT(); }
void *pcExtGetDomainObjDescByAddr(memDomain *domain, uint64_t address, uint64_t *offset, uint32_t flag) { FAKE_ABSENT(); }
const char *pcExtGetDomainName(const memDomain *domain) { FAKE_ABSENT(); }
const char *pcExtGetString(memDomain *domain, uint64_t address) { FAKE_ABSENT(); }
// An entry in noExecute decides first, and its stored value is the answer even when the address
// also holds a word. Otherwise the result is 0 for an address found in words and 1 for one that is
// not. Both lookups are by exact address, so an address inside a word is not matched to it.
uint32_t pcExtGetExecutePermission(memDomain *domain, uint64_t address) {
    auto &g = guest();
    auto no = g.noExecute.find(address);
    if (no != g.noExecute.end()) {
        return no->second;
    }
    return g.words.count(address) ? 0 : 1;
}
uint32_t pcExtMemGetAddressBits(const memDomain *domain) { return reinterpret_cast<const FakeDomain *>(domain)->bits; }
uint64_t pcExtGetDomainAddressMask(const memDomain *domain) { return reinterpret_cast<const FakeDomain *>(domain)->mask; }
bool pcExtMemAddReadCallback(memDomain *domain, uint64_t low, uint64_t high, vmiProcessorP filter, pcExtMemCallbackFn callback, pcExtObjectFn object, void *userData, const char *name) { FAKE_ABSENT(); }
bool pcExtMemRemoveReadCallback(memDomain *domain, uint64_t low, uint64_t high, vmiProcessorP filter, pcExtMemCallbackFn callback, pcExtObjectFn object, void *userData, const char *name) { FAKE_ABSENT(); }
bool pcExtMemAddWriteCallback(memDomain *domain, uint64_t low, uint64_t high, vmiProcessorP filter, pcExtMemCallbackFn callback, pcExtObjectFn object, void *userData, const char *name) { FAKE_ABSENT(); }
bool pcExtMemRemoveWriteCallback(memDomain *domain, uint64_t low, uint64_t high, vmiProcessorP filter, pcExtMemCallbackFn callback, pcExtObjectFn object, void *userData, const char *name) { FAKE_ABSENT(); }
bool pcExtMemAddFetchCallback(memDomain *domain, uint64_t low, uint64_t high, vmiProcessorP filter, pcExtMemCallbackFn callback, pcExtObjectFn object, void *userData, const char *name) { FAKE_ABSENT(); }
bool pcExtMemRemoveFetchCallback(memDomain *domain, uint64_t low, uint64_t high, vmiProcessorP filter, pcExtMemCallbackFn callback, pcExtObjectFn object, void *userData, const char *name) { FAKE_ABSENT(); }
memDomain *pcExtGetUserCBVADomain(memDomain *domain) { FAKE_ABSENT(); }
void pcExtMemFetchMonitor(uint64_t address, uint32_t bytes, const void *data) { FAKE_ABSENT(); }
uint8_t pcExtMemFetch1Byte(memDomain *domain, uint64_t address) { FAKE_ABSENT(); }
uint16_t pcExtMemFetch2Byte(memDomain *domain, uint64_t address) { FAKE_ABSENT(); }
uint32_t pcExtMemFetch4Byte(memDomain *domain, uint64_t address) { FAKE_ABSENT(); }
uint64_t pcExtMemFetch8Byte(memDomain *domain, uint64_t address) { FAKE_ABSENT(); }
bool pcExtMemMapToDomain(memDomain *target, memDomain *source, uint64_t *address) { FAKE_ABSENT(); }
bool pcExtMapVAToPA(memDomain *domain, uint64_t *address) { FAKE_ABSENT(); }
uint64_t pcExtMapVAToPAForcePhysicalInfo(memDomain *domain, uint64_t address, memPhysicalInfo *info) { FAKE_ABSENT(); }
// Accepts whatever pair it is given, so a change of domains is not refused here.
bool pcExtValidateDomainPhysicalPair(memDomain *oldDomain, memDomain *newDomain, const char *name) { return true; }
void pcExtSetDomainASID(memDomain *domain, const uint64_t *asid) {
    auto *d = reinterpret_cast<FakeDomain *>(domain);
    // The comparison has to come before the store, or no change would be seen. On a new domain,
    // whose ASID is 0, setting 5, 5 and 7 leaves the counter at 2.
    d->asidChanges += d->asid != *asid;
    d->asid = *asid;
}
void pcExtInvalidateCodeForNativeDomain(pcSchedRoot *root, uint64_t address, uint64_t bytes) { FAKE_ABSENT(); }
void pcExtMMCInitialize(pcSchedRoot *root) { FAKE_ABSENT(); }
void pcExtMMCRefreshPair(memDomain *codeDomain, memDomain *dataDomain, bool active) { FAKE_ABSENT(); }
bool pcExtMemSaveAll(void *stream, pcSchedRoot *root) { FAKE_ABSENT(); }
bool pcExtMemRestoreAll(void *stream, pcSchedRoot *root) { FAKE_ABSENT(); }
bool pcExtRootModuleStateSaveCxt(void *stream, void *rootModule) { FAKE_ABSENT(); }
bool pcExtRootModuleStateRestoreCxt(void *stream, void *rootModule) { FAKE_ABSENT(); }
void pcExtAddRaceCheckCallbacks(pcSchedRoot *root) { FAKE_ABSENT(); }
// An empty list is a head linked to itself. fakeLink and fakeUnlink follow neighbours without null
// checks, so a head must pass through here before use. The null owner sets it apart from a
// watchpoint's node.
void pcExtWPInitializeList(wpListNode *head) { head->owner = nullptr; head->next = head->prev = head; }
void pcExtWPFreeList(wpListNode *head) {
    // Takes the first node each time and reaches its watchpoint through owner. The loop ends only
    // when the head points to itself again, so each destructor on the way has to let its
    // watchpoint go.
    while (head->next != head) {
        pcExtWPFree(static_cast<wpWatchpoint *>(head->next->owner));
    }
}
bool pcExtObjDescHasScope(ofdObjDescP descriptor) { FAKE_ABSENT(); }
ofdObjDescP pcExtGetObjDescFirstProcessor(vmiProcessorP processor, ofdObjDescP chain) { FAKE_ABSENT(); }
ofdObjDescP pcExtGetObjDescNextProcessor(vmiProcessorP processor, ofdObjDescP descriptor) { FAKE_ABSENT(); }
ofdObjDescP pcExtGetProcessorObjDescByAddr(vmiProcessorP processor, memDomain *domain, ofdObjDescP first, uint64_t address, bool symbols, bool noDomainOnly) { FAKE_ABSENT(); }
labSimLabelP pcExtProgramSymbolVA(ofdObjDescP descriptor, uint64_t address, uint64_t *offset) { FAKE_ABSENT(); }
labSimLabelP pcExtProgramSymbolLA(ofdObjDescP descriptor, uint64_t virtualAddress, uint64_t loadAddress, uint64_t *offset) { FAKE_ABSENT(); }
bool pcExtMatchVA(ofdObjDescP descriptor, uint64_t virtualAddress, uint64_t loadAddress) { FAKE_ABSENT(); }
bool pcExtMatchObjectScope(vmiProcessorP processor, ofdObjDescP descriptor) { FAKE_ABSENT(); }
labSimLabelP pcExtProgramSymbolByNameDomain(memDomain **domain, ofdObjDescP first, const char *name) { FAKE_ABSENT(); }
labSimLabelP pcExtProgramSymbolByNameProcessor(vmiProcessorP processor, memDomain **domain, ofdObjDescP first, const char *name) { FAKE_ABSENT(); }
const char *pcExtGetLabelName(labSimLabelP label) { FAKE_ABSENT(); }
uint64_t pcExtGetLabelAddress(labSimLabelP label) { FAKE_ABSENT(); }
uint64_t pcExtGetLabelLoadAddress(labSimLabelP label) { FAKE_ABSENT(); }
labSimLabelP pcExtNextSymbolByName(ofdObjDescP descriptor, labSimLabelP label) { FAKE_ABSENT(); }
labSimLabelP pcExtNextSymbolByAddr(ofdObjDescP descriptor, labSimLabelP label) { FAKE_ABSENT(); }
labSimLabelP pcExtPrevSymbolByAddr(ofdObjDescP descriptor, labSimLabelP label) { FAKE_ABSENT(); }
labSimLineP pcExtGetFLByAddr(ofdObjDescP descriptor, uint64_t address) { FAKE_ABSENT(); }
uint32_t pcExtGetFLByFL(ofdObjDescP descriptor, const char *file, uint32_t line, uint64_t *addresses, uint32_t *actualLine, uint32_t maximum) { FAKE_ABSENT(); }
labSimLineP pcExtNextFLByAddr(ofdObjDescP descriptor, labSimLineP line) { FAKE_ABSENT(); }
labSimLineP pcExtPrevFLByAddr(ofdObjDescP descriptor, labSimLineP line) { FAKE_ABSENT(); }
const char *pcExtGetLineFileName(labSimLineP line) { FAKE_ABSENT(); }
uint32_t pcExtGetLineNumber(labSimLineP line) { FAKE_ABSENT(); }
uint64_t pcExtGetLineAddr(labSimLineP line) { FAKE_ABSENT(); }
void pcExtAllFileLineFiles(ofdObjDescP descriptor, pcExtFileFn function, void *user) { FAKE_ABSENT(); }
// A null table goes with the empty pcExtFreeSharedTable: nothing is allocated, so nothing has to
// be released.
symbolTableP pcExtNewSharedTable(memoryAccountP account) { return nullptr; }
void pcExtFreeSharedTable(memoryAccountP account, symbolTableP table) {}
void pcExtRunScheduledThreads(pcSchedRoot *root) { FAKE_ABSENT(); }
void pcExtActivateQuantumThreads(pcSchedRoot *root) { FAKE_ABSENT(); }
// Not a stub: the event goes back into the core's own trigger function, so what the core does on
// system events runs in the tests too.
void pcExtSystemEventTrigger(pcSchedRoot *root, uint32_t event) { pcSchedRootTriggerSystemEvent(root, event); }
void pcExtFreeEvents(pcSchedRoot *root) {}
bool pcExtPSESave(void *, pcSchedRoot *, uint32_t) { FAKE_ABSENT(); }
bool pcExtPSERestore(void *, pcSchedRoot *, uint32_t, double) { FAKE_ABSENT(); }
bool pcExtPSEEventSave(void *, pcSchedRoot *) { FAKE_ABSENT(); }
bool pcExtPSEEventRestore(void *, pcSchedRoot *) { FAKE_ABSENT(); }
uint32_t pcExtPSEGetDynamicEventCode(pcSchedEventFn) { FAKE_ABSENT(); }
void pcExtPSESaveDynamicEventDetail(void *, pcSchedEventFn, void *) { FAKE_ABSENT(); }
void pcExtPSERestoreDynamicEventDetail(void *, pcSchedRoot *, uint32_t, long double) { FAKE_ABSENT(); }
void pcExtPSERestoreEventDelete(pcSchedRoot *, pcSchedEvent *, pcSchedEventFn, void *) { FAKE_ABSENT(); }
void pcExtHandleX87Underflow(vmiProcessorP, tosSigContextP) { FAKE_ABSENT(); }

// Watchpoints as the memory model keeps them, enough for the core's register, mode and
// exception watchpoints; memory watch callbacks are not faked.
#include <cstdlib>

namespace {
// Inserts just before the head, which in a circular list is the tail, so a walk from head->next
// meets nodes in the order they were linked. head->prev is overwritten last because the earlier
// steps still need the old tail.
void fakeLink(wpListNode *head, wpListNode *node) {
    node->prev = head->prev;
    node->next = head;
    head->prev->next = node;
    head->prev = node;
}
// A null next means the node is in no list, which is also how calloc leaves it. Clearing both
// links afterwards keeps that rule, makes a second unlink harmless and lets pcExtWPTrigger link
// the node again.
void fakeUnlink(wpListNode *node) {
    if (node->next) {
        node->prev->next = node->next;
        node->next->prev = node->prev;
        node->next = node->prev = nullptr;
    }
}
} // namespace

// Links the new watchpoint into its owner's list and, if there is one, the global list. The
// triggered list is only remembered; pcExtWPTrigger does the linking later. The owner list is used
// without a check, so it must not be null.
wpWatchpoint *pcExtWPNew(memoryAccountP account, uint32_t type, wpListNode *owner, wpListNode *triggered, wpListNode *global, const wpMethods *methods, void *userData, uint32_t clientBytes) {
    // The client's bytes follow the record in the same allocation, so one free() releases both.
    // calloc matters: the zeroed links mark all three nodes as unlinked.
    auto *wp = static_cast<wpWatchpoint *>(calloc(1, sizeof(wpWatchpoint) + clientBytes));
    wp->magic = WP_MAGIC;
    wp->type = type;
    wp->account = account;
    wp->methods = methods;
    wp->userData = userData;
    // All three nodes point back to the watchpoint, so a walker gets from a node to its watchpoint
    // in the same way in whichever list it found it.
    wp->ownerNode.owner = wp->globalNode.owner = wp->triggeredNode.owner = wp;
    wp->triggeredList = triggered;
    fakeLink(owner, &wp->ownerNode);
    if (global) {
        fakeLink(global, &wp->globalNode);
    }
    return wp;
}
void pcExtWPFree(wpWatchpoint *wp) {
    // The destructor can refuse: if it returns false the watchpoint stays allocated and linked. It
    // runs before the unlinking, so it still finds the watchpoint in its lists. A watchpoint
    // without methods or destructor is freed directly.
    if (wp->methods && wp->methods->destructor && !wp->methods->destructor(wp)) {
        return;
    }
    // The nodes live inside the allocation, so they must leave their lists before free() or the
    // neighbours would point into released memory. Nodes that were never linked are skipped by
    // fakeUnlink.
    fakeUnlink(&wp->ownerNode);
    fakeUnlink(&wp->globalNode);
    fakeUnlink(&wp->triggeredNode);
    free(wp);
}
void pcExtWPTrigger(wpWatchpoint *wp, vmiProcessorP processor) {
    // Linking a node that is already in the list would break the chain, so a second trigger before
    // the first is dealt with leaves the list alone. The processor is still updated and names the
    // latest one to trigger.
    if (!wp->triggeredNode.next && wp->triggeredList) {
        fakeLink(wp->triggeredList, &wp->triggeredNode);
    }
    wp->processor = processor;
}
bool pcExtMemWatch(uint32_t, bool, memDomain *, uint64_t, uint64_t, vmiProcessorP, memUserCBFn, memProcessorMapFn, void *, const char *) { FAKE_ABSENT(); }
