// Forwarders through which the processor core and the scheduler reach the code generator, the
// translator and translation cache, the memory model, object files, intercept libraries, shared
// model data and peripheral programs. Each is one line in pc_ext.cpp (library zlk_core_ext) with
// the arguments and result of the operation it calls; tests link fakes of the same shape.
#pragma once

#include <cstdint>

#include "host/tos_signal.h"
#include "vmi/vmi_types.h"

// These records stay incomplete here: a caller can hold and pass pointers to them, but reading a
// field, taking a size or allocating one needs the header of the subsystem that defines them.
struct amDict;
struct amBlock;
struct amBPDict;
struct amBlockRequest;
struct amSwitchModeInfo;
struct amDSJumpRecord;
struct amTagFilter;
struct amAccounts;
struct memDomain;
struct memPhysicalInfo;
struct wpListNode;
struct nmiContext;
struct pcIASAttrs;
struct pcSchedRoot;
struct i86PlatformData;
// Each of these typedefs already is a pointer, so putting const before one fixes the pointer and
// not the record behind it. pc_intercept.h repeats two of them; C++ accepts that only while both
// declarations name the same type.
typedef struct hash64TableS *hash64TableP;
typedef struct memoryAccountS *memoryAccountP;
typedef struct symbolTableS *symbolTableP;
typedef struct ofdObjDescS *ofdObjDescP;
typedef struct labSimLabelS *labSimLabelP;
typedef struct labSimLineS *labSimLineP;
typedef struct pcScopeEntryS *pcScopeList;
typedef void (*pcExtFileFn)(const char *file, void *user);
// The user value comes first here but next to last in pcExtMemCallbackFn, so one function cannot
// serve as both kinds of callback.
typedef void (*pcExtPCCallbackFn)(void *userData, vmiProcessorP processor, uint64_t address);
// Called with the accessing processor (or what the object function makes of it), the address,
// the byte count, the value's bytes, the user value and the virtual address.
typedef void (*pcExtMemCallbackFn)(vmiProcessorP processor, uint64_t address, uint32_t bytes,
                                   void *value, void *userData, uint64_t va);
// The result replaces the accessing processor as the first argument of the memory callback, so a
// callback registered with such a function must not assume that it sees the processor that made
// the access.
typedef vmiProcessorP (*pcExtObjectFn)(vmiProcessorP processor);

// ---------------------------------------------------------------------------------------------
// Code generator.

double pcExtGetDictUsage(const i86PlatformData *platformData);
// The record returned is what the other calls of this group take as platformData, and
// pcExtFreePlatformData ends its life.
i86PlatformData *pcExtAllocPlatformData(uint32_t dictSizeMB, int32_t parallel);
void pcExtFreePlatformData(i86PlatformData *platformData);
void pcExtWarnDictFull(i86PlatformData *platformData, bool reportAtMaximum);
// Looks a block up by host code address and needs no dictionary; pcExtGetCodeBlockForSimLowAddress
// is the lookup by simulated address and works within one dictionary.
amBlock *pcExtGetCodeBlockNatPC(const i86PlatformData *platformData, const void *address);
hash64TableP pcExtGetFPOpDescHashTable(const i86PlatformData *platformData);
void *pcExtGetPlatformProfile(const i86PlatformData *platformData);
void pcExtSetPlatformProfile(i86PlatformData *platformData, void *profile);
// Context, info and frame are all untyped, so the compiler accepts them in any order and the
// caller has to get it right.
bool pcExtFillDivideInfo(void *context, void *info, const uint8_t *fault, void *frame,
                         uint32_t kind);
// Both results travel as unsigned 64-bit values; a signed result of -1 arrives as
// 0xffffffffffffffff.
void pcExtSetDivRemResults(void *context, void *info, uint64_t quotient, uint64_t remainder);
void pcExtEnableCheckDomain(i86PlatformData *platformData, const uint8_t *code, uint32_t bytes);
void pcExtInvalidateMemTags();
bool pcExtInFloatEmulationIntrinsic(const uint8_t *address);
// The x87 underflow completion of the floating-point emulation.
void pcExtHandleX87Underflow(vmiProcessorP processor, tosSigContextP context);
// Host code addresses are byte pointers throughout this header and simulated addresses are
// uint64_t, so mixing the two up fails to compile.
const uint8_t *pcExtNextNativeInstruction(const uint8_t *address);
const uint8_t *pcExtNextNativeTarget(const uint8_t *address);
bool pcExtIsMorphedIntrinsic(vmiProcessorP processor);

// ---------------------------------------------------------------------------------------------
// Translator.

nmiContext *pcExtAllocNMIContext(nmiContext **context);
// Takes the address of the caller's pointer, as the allocation does, and not the context itself.
void pcExtFreeNMIContext(nmiContext **context);
nmiContext *pcExtEnterNMIContext(nmiContext *context);
int64_t pcExtGetKeyIndexContext(nmiContext *context, uint32_t key);
amBlock *pcExtMorph(vmiProcessorP processor, amBlockRequest *request);
// The routine is a plain const void pointer, so a function needs an explicit cast and nothing
// checks its signature here. The same holds for the two calls below that take a routine and for
// the callback of pcExtMorphInterceptOSS.
amBlock *pcExtMorphSched(vmiProcessorP processor, amBlockRequest *request, const void *routine);
// Neither processor nor block is passed, so what this works on is translation state kept behind
// the call; it makes sense only while a translation is under way.
void pcExtMorphAtomic(void);
void pcExtMorphSegv(const void *routine);
void pcExtMorphProcessorCall(const void *routine);
void pcExtStartIntercept(void);
// Start and end share no handle, so the pass they enclose is implicit state and the caller must
// keep the two calls paired.
uint32_t pcExtEndIntercept(uint32_t type, bool discard);
void pcExtStartInstructionIntercept(void);
void pcExtMorphInterceptOSS(const void *callback, uint64_t pc, uint32_t type, const void *object,
                            const char *name, const void *userData, bool parallel);
void pcExtMorphInterceptReturn(const char *name);
void pcExtSetPostMorphCxt(void *context);
void pcExtPostMorph(void);
// The result goes back through pcExtFreeInstructionAttrs. Finish the walk over its registers
// first.
void *pcExtGetInstructionAttrs(vmiProcessorP processor, amBlockRequest *request, uint32_t kind,
                               uint32_t flags);
void pcExtFreeInstructionAttrs(void *attrs);
// Starts a walk: the entry returned goes to pcExtGetRegListReg for its register and to
// pcExtGetRegListNext for the following entry. Attributes, entries and registers are all void
// pointers, so passing the wrong one still compiles.
void *pcExtGetFirstWrittenReg(void *attrs);
void *pcExtGetRegListNext(void *entry);
void *pcExtGetRegListReg(void *entry);

// ---------------------------------------------------------------------------------------------
// Translation cache.

amDict *pcExtDictionaryCreate(pcSchedRoot *root, amAccounts *accounts, amDict *first,
                              int32_t modeIndex, memDomain *codeDomain, memDomain *dataDomain,
                              uint32_t simAttrs, const pcIASAttrs *modelAttrs, amBPDict *bpDict);
void pcExtAddProcessorToDict(amDict *dict, vmiProcessorP processor);
void pcExtRemoveProcessorFromDict(amDict *dict, vmiProcessorP processor);
// Has to come before pcExtDictionaryCreate, which takes the breakpoint dictionary as an argument;
// the link in the other direction is set afterwards with pcExtSetBPMasterDict.
amBPDict *pcExtBPDictCreate(vmiProcessorP processor, memoryAccountP account);
void pcExtBPDictDelete(amBPDict *bpDict);
void pcExtSetBPMasterDict(amBPDict *bpDict, amDict *dict);
memDomain *pcExtGetDictCodeDomain(amDict *dict);
memDomain *pcExtGetDictDataDomain(amDict *dict);
void pcExtSetDictCodeDomain(amDict *dict, memDomain *domain);
void pcExtSetDictDataDomain(amDict *dict, memDomain *domain);
amDict *pcExtGetVirtualDict(amDict *dict);
amDict *pcExtGetVMPairDict(amDict *dict);
uint32_t pcExtGetDictSimAttrs(amDict *dict);
// The argument is a mask and not a bit number: 0x6 names bits 1 and 2.
void pcExtAddDictSimAttrs(amDict *dict, uint32_t bits);
void pcExtRemoveDictSimAttrs(amDict *dict, uint32_t bits);
void pcExtFillSwitchModeInfo(amDict *dict, amSwitchModeInfo *info);
bool pcExtSetProcessorBreakpoint(amBPDict *bpDict, uint64_t address);
bool pcExtClearProcessorBreakpoint(amBPDict *bpDict, uint64_t address);
// A registration is named by address, callback and user value together, because removal and both
// condition calls take those three again. Keep all of them for as long as the callback is
// registered.
bool pcExtAddPCCallback(amBPDict *bpDict, uint64_t address, pcExtPCCallbackFn callback,
                        void *userData);
bool pcExtRemovePCCallback(amBPDict *bpDict, uint64_t address, pcExtPCCallbackFn callback,
                           void *userData);
// Registration takes no condition, so one is attached in this separate step, as text.
bool pcExtUpdatePCCallbackCondition(amBPDict *bpDict, uint64_t address,
                                    pcExtPCCallbackFn callback, void *userData,
                                    const char *condition);
const char *pcExtGetPCCallbackCondition(amBPDict *bpDict, uint64_t address,
                                        pcExtPCCallbackFn callback, void *userData);
// Turns a host address inside the block back into a simulated one, and gives a second, byte-wide
// result through slot.
uint64_t pcExtMapNativeToSimulatedBlock(amBlock *block, const uint8_t *native, uint8_t *slot);
bool pcExtGetDSJumpAttrs(amBlock *block, amDSJumpRecord *record);
// The address alone does not settle the lookup, since the delay byte takes part too. In the layout
// of pcProcCore's delayByte, 0x14 means inside a delay slot (bit 4) with offset 4 (bits 0-3).
amBlock *pcExtGetCodeBlockForSimLowAddress(amDict *dict, uint64_t address, uint8_t delayByte);
uint32_t pcExtFlushAddress(amDict *dict, uint64_t address, const amTagFilter *filter);
void pcExtFlushDict(amDict *dict);
amBlock *pcExtEmptyBlock(amDict *dict);
uint64_t pcExtGetCodeBlockSimLow(amBlock *block);
// Counts bytes of simulated code; pcExtGetCodeBlockNatSize is the size of the host code made from
// it, and the two must not be interchanged.
uint32_t pcExtGetCodeBlockSimSize(amBlock *block);
uint32_t pcExtGetCodeBlockICount(amBlock *block);
uint8_t *pcExtGetCodeBlockFetchedBytes(amBlock *block, uint32_t *size);
// Expects a host address within the block's own code, not a simulated address.
uint32_t pcExtGetCountedUnexecutedAfter(amBlock *block, const uint8_t *native);
bool pcExtIsLastCodeBlockInstruction(amBlock *block, const uint8_t *native);
uint8_t pcExtGetCodeBlockSlotDelta(amBlock *block);
uint16_t pcExtGetCodeBlockKey(amBlock *block);
uint32_t pcExtGetCodeBlockAttrs(amBlock *block);
void pcExtSetCodeBlockAttrs(amBlock *block, uint32_t bits);
void pcExtClearCodeBlockAttrs(amBlock *block, uint32_t bits);
amDict *pcExtGetCodeBlockDict(amBlock *block);
uint8_t *pcExtGetCodeBlockNatMem(amBlock *block);
uint8_t *pcExtGetCodeBlockNatMemAddress(amBlock *block, uint64_t address);
uint32_t pcExtGetCodeBlockNatSize(amBlock *block);
uint8_t *pcExtGetCodeBlockJumpNatMem(amBlock *block);
void pcExtResolveCodeBlockXRefs(amBlock *block);
// The argument must not be used after this call, so read whatever is still needed from the block,
// such as its dictionary or simulated range, beforehand.
amBlock *pcExtFreeCodeBlock(amBlock *block, uint32_t reason);
void pcExtTagCodeBlockForDelete(amBlock *block, uint32_t reason);
uint64_t pcExtGetXRefSimPC(amBlock *block, const uint8_t *site, bool *delaySlot);
// The sites are not const, unlike the one given to pcExtGetXRefSimPC, because the jumps at them
// are what changes.
bool pcExtSwitchJumpTargets(amBlock *block, uint8_t *siteA, uint8_t *siteB);
void pcExtShowDictMorphStats(amDict *dict);
// Takes the scheduler root and no dictionary, so it cannot be limited to the code of one
// dictionary.
void pcExtEnableMemFence(pcSchedRoot *root);
void pcExtDisassembleNative(amBlock *block);

// ---------------------------------------------------------------------------------------------
// Memory model.

memDomain *pcExtDomainCreate(pcSchedRoot *root, const char *name, uint8_t addressBits,
                             bool isPSE);
// Returned untyped, while the object-file calls further down take ofdObjDescP, so a caller that
// hands the result on to them has to cast it.
void *pcExtGetFirstDomainObjDesc(memDomain *domain);
void *pcExtGetDomainObjDescByAddr(memDomain *domain, uint64_t address, uint64_t *offset,
                                  uint32_t flag);
const char *pcExtGetDomainName(const memDomain *domain);
const char *pcExtGetString(memDomain *domain, uint64_t address);
uint32_t pcExtGetExecutePermission(memDomain *domain, uint64_t address);
uint32_t pcExtMemGetAddressBits(const memDomain *domain);
// A 32-bit domain has the mask 0xffffffff. Ask for the mask instead of shifting 1 by the address
// bits: a 64-bit value shifted by 64 is undefined in C++.
uint64_t pcExtGetDomainAddressMask(const memDomain *domain);
uint32_t pcExtGetDomainPrivilegesRangeTBI(memDomain *domain, uint64_t address, uint64_t size,
                                          const uint64_t *asid);
// The range is given by its two end addresses and not by a start and a length. Removal takes the
// same eight arguments, so the caller has to keep them.
bool pcExtMemAddReadCallback(memDomain *domain, uint64_t low, uint64_t high,
                             vmiProcessorP filter, pcExtMemCallbackFn callback,
                             pcExtObjectFn object, void *userData, const char *name);
bool pcExtMemRemoveReadCallback(memDomain *domain, uint64_t low, uint64_t high,
                                vmiProcessorP filter, pcExtMemCallbackFn callback,
                                pcExtObjectFn object, void *userData, const char *name);
// The read, write and fetch calls have identical signatures, so the compiler does not notice a
// callback that is added as one kind and removed as another.
bool pcExtMemAddWriteCallback(memDomain *domain, uint64_t low, uint64_t high,
                              vmiProcessorP filter, pcExtMemCallbackFn callback,
                              pcExtObjectFn object, void *userData, const char *name);
bool pcExtMemRemoveWriteCallback(memDomain *domain, uint64_t low, uint64_t high,
                                 vmiProcessorP filter, pcExtMemCallbackFn callback,
                                 pcExtObjectFn object, void *userData, const char *name);
bool pcExtMemAddFetchCallback(memDomain *domain, uint64_t low, uint64_t high,
                              vmiProcessorP filter, pcExtMemCallbackFn callback,
                              pcExtObjectFn object, void *userData, const char *name);
bool pcExtMemRemoveFetchCallback(memDomain *domain, uint64_t low, uint64_t high,
                                 vmiProcessorP filter, pcExtMemCallbackFn callback,
                                 pcExtObjectFn object, void *userData, const char *name);
memDomain *pcExtGetUserCBVADomain(memDomain *domain);
void pcExtMemFetchMonitor(uint64_t address, uint32_t bytes, const void *data);
// The whole range of the result is data, here and in the wider fetches, so a fetch that fails
// cannot be recognised by the value returned.
uint8_t pcExtMemFetch1Byte(memDomain *domain, uint64_t address);
uint16_t pcExtMemFetch2Byte(memDomain *domain, uint64_t address);
uint32_t pcExtMemFetch4Byte(memDomain *domain, uint64_t address);
uint64_t pcExtMemFetch8Byte(memDomain *domain, uint64_t address);
bool pcExtMemMapToDomain(memDomain *target, memDomain *source, uint64_t *address);
// The address is replaced in place: virtual on entry, physical after success. Keep a copy if the
// virtual address is still needed, and check the result before using the new one.
bool pcExtMapVAToPA(memDomain *domain, uint64_t *address);
// Takes the address by value and returns the translation, so the caller's copy survives, but there
// is no success flag as in pcExtMapVAToPA.
uint64_t pcExtMapVAToPAForcePhysicalInfo(memDomain *domain, uint64_t address,
                                         memPhysicalInfo *info);
bool pcExtValidateDomainPhysicalPair(memDomain *oldDomain, memDomain *newDomain,
                                     const char *name);
void pcExtSetDomainASID(memDomain *domain, const uint64_t *asid);
void pcExtInvalidateCodeForNativeDomain(pcSchedRoot *root, uint64_t address, uint64_t bytes);
void pcExtMMCInitialize(pcSchedRoot *root);
void pcExtMMCRefreshPair(memDomain *codeDomain, memDomain *dataDomain, bool active);
bool pcExtMemSaveAll(void *stream, pcSchedRoot *root);
// Reads the stream that pcExtMemSaveAll wrote, so it must be called at the same point in the
// sequence of restores as that call has among the saves.
bool pcExtMemRestoreAll(void *stream, pcSchedRoot *root);
void pcExtAddRaceCheckCallbacks(pcSchedRoot *root);
// The caller supplies the head node itself; initialise it here before its first use and hand the
// same node to pcExtWPFreeList at the end.
void pcExtWPInitializeList(wpListNode *head);
void pcExtWPFreeList(wpListNode *head);

// ---------------------------------------------------------------------------------------------
// Object files, labels and source lines.

bool pcExtObjDescHasScope(ofdObjDescP descriptor);
ofdObjDescP pcExtGetObjDescFirstProcessor(vmiProcessorP processor, ofdObjDescP chain);
// Continues the walk begun by pcExtGetObjDescFirstProcessor; pass the same processor at each step,
// since it takes part in choosing the next descriptor.
ofdObjDescP pcExtGetObjDescNextProcessor(vmiProcessorP processor, ofdObjDescP descriptor);
// The last two arguments are both bool and easily swapped without a warning: symbols first, then
// noDomainOnly.
ofdObjDescP pcExtGetProcessorObjDescByAddr(vmiProcessorP processor, memDomain *domain,
                                           ofdObjDescP first, uint64_t address, bool symbols,
                                           bool noDomainOnly);
labSimLabelP pcExtProgramSymbolVA(ofdObjDescP descriptor, uint64_t address, uint64_t *offset);
// Virtual and load address are passed separately because a program can be loaded somewhere other
// than where it runs.
labSimLabelP pcExtProgramSymbolLA(ofdObjDescP descriptor, uint64_t virtualAddress,
                                  uint64_t loadAddress, uint64_t *offset);
bool pcExtMatchVA(ofdObjDescP descriptor, uint64_t virtualAddress, uint64_t loadAddress);
bool pcExtMatchObjectScope(vmiProcessorP processor, ofdObjDescP descriptor);
// The domain is passed by address, so the call can change the caller's pointer; use the value
// found there afterwards and not an older copy.
labSimLabelP pcExtProgramSymbolByNameDomain(memDomain **domain, ofdObjDescP first,
                                            const char *name);
labSimLabelP pcExtProgramSymbolByNameProcessor(vmiProcessorP processor, memDomain **domain,
                                               ofdObjDescP first, const char *name);
const char *pcExtGetLabelName(labSimLabelP label);
uint64_t pcExtGetLabelAddress(labSimLabelP label);
uint64_t pcExtGetLabelLoadAddress(labSimLabelP label);
// Steps in name order, while the two calls below step in address order; a walk that mixes them can
// skip or repeat labels.
labSimLabelP pcExtNextSymbolByName(ofdObjDescP descriptor, labSimLabelP label);
labSimLabelP pcExtNextSymbolByAddr(ofdObjDescP descriptor, labSimLabelP label);
labSimLabelP pcExtPrevSymbolByAddr(ofdObjDescP descriptor, labSimLabelP label);
labSimLineP pcExtGetFLByAddr(ofdObjDescP descriptor, uint64_t address);
// The array needs room for as many entries as maximum says: 16 entries take 128 bytes. The line
// found can differ from the one asked for and comes back through actualLine.
uint32_t pcExtGetFLByFL(ofdObjDescP descriptor, const char *file, uint32_t line,
                        uint64_t *addresses, uint32_t *actualLine, uint32_t maximum);
labSimLineP pcExtNextFLByAddr(ofdObjDescP descriptor, labSimLineP line);
labSimLineP pcExtPrevFLByAddr(ofdObjDescP descriptor, labSimLineP line);
const char *pcExtGetLineFileName(labSimLineP line);
uint32_t pcExtGetLineNumber(labSimLineP line);
uint64_t pcExtGetLineAddr(labSimLineP line);
// Hands each file name to the function together with the user value, which is the way to carry
// state into it.
void pcExtAllFileLineFiles(ofdObjDescP descriptor, pcExtFileFn function, void *user);

// ---------------------------------------------------------------------------------------------
// Shared model data.

symbolTableP pcExtNewSharedTable(memoryAccountP account);
// Give the same account that the table was created with.
void pcExtFreeSharedTable(memoryAccountP account, symbolTableP table);

// ---------------------------------------------------------------------------------------------
// Peripheral programs.

void pcExtRunScheduledThreads(pcSchedRoot *root);
void pcExtActivateQuantumThreads(pcSchedRoot *root);
void pcExtSystemEventTrigger(pcSchedRoot *root, uint32_t event);
void pcExtFreeEvents(pcSchedRoot *root);
// Peripheral programs in a checkpoint: their state in two passes (0 first, 1 second), their
// events, and the scheduler events of theirs that a checkpoint keeps (code 1 or 2).
struct pcSchedEvent;
typedef void (*pcSchedEventFn)(void *userData, void *object, long double time);
// The caller makes both passes itself, phase 0 and then phase 1, and the restore has to follow the
// same order on the stream.
bool pcExtPSESave(void *stream, pcSchedRoot *root, uint32_t phase);
bool pcExtPSERestore(void *stream, pcSchedRoot *root, uint32_t phase, double version);
bool pcExtPSEEventSave(void *stream, pcSchedRoot *root);
bool pcExtPSEEventRestore(void *stream, pcSchedRoot *root);
// A checkpoint can't hold a callback's address, which may differ in the next run, so the event is
// identified by a small code instead.
uint32_t pcExtPSEGetDynamicEventCode(pcSchedEventFn callback);
void pcExtPSESaveDynamicEventDetail(void *stream, pcSchedEventFn callback, void *userData);
// Takes the code where the save took the callback, and the event's time as a separate argument;
// the rest of the detail comes from the stream, at the position where
// pcExtPSESaveDynamicEventDetail wrote it.
void pcExtPSERestoreDynamicEventDetail(void *stream, pcSchedRoot *root, uint32_t code,
                                       long double time);
void pcExtPSERestoreEventDelete(pcSchedRoot *root, pcSchedEvent *event, pcSchedEventFn callback,
                                void *userData);
