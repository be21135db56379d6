// The translation cache: dictionaries of translated blocks per processor mode, code blocks,
// cross-references between blocks, breakpoints and PC callbacks, ejection and invalidation.
//
// Everything here belongs to the main simulation thread. Other subsystems are reached through
// the amExt* forwarders (dict_ext.h).
#pragma once

#include <cstdint>

#include "nmi/block_request.h"
#include "dict/dict_layout.h"

struct memoryPoolS;
struct memoryAccountS;
struct i86PlatformData;

// The scheduler root's accounts used by the translation cache.
struct amAccounts {
    memoryAccountS *dict;    // "amDict": dictionaries and processor entries
    // releaseBlockRecord does not give records back to this account; it keeps them on the
    // dictionary's free lists for reuse.
    memoryAccountS *block;   // "amBlock"
    memoryAccountS *xref;    // "amXRef"
    // One array per block, sized by its instruction count. It is freed with a size worked out from
    // that count, so the count must not change while the map is held.
    memoryAccountS *map;     // "amMap"
    // Charged only for fragments longer than AM_INLINE_BYTES; shorter ones live in the block
    // record.
    memoryAccountS *wbFrag;  // "amWBFrag"
    // Used when the bytes a block covers exceed AM_INLINE_BYTES.
    memoryAccountS *fBytes;  // "amFBytes"
};
void amCreateAccounts(memoryPoolS *pool, amAccounts *accounts);

// Dictionary simulation attribute bits interpreted by the dictionary itself.
constexpr uint32_t AM_DA_NO_FENCE = 0x1;
constexpr uint32_t AM_DA_PAIRED_GROUP = 0x2;
constexpr uint32_t AM_DA_PHYSICAL = 0x4;
// Copied into a block's flags at allocation, so a later change of the dictionary attribute does
// not by itself alter blocks that already exist.
constexpr uint32_t AM_DA_TRACE_BUFFER = 0x100;
constexpr uint32_t AM_DA_MEM_FENCE = 0x20000000;
constexpr uint32_t AM_DA_VALIDATE_RC = 0x80000000;

// Eject reasons; the index of a dictionary's eject counters.
enum amEjectReason : uint32_t {
    AM_EJ_TOTAL = 0,
    // Given when a new master block takes the start address of one already in the dictionary.
    AM_EJ_COLLIDING = 1,
    // Replaces AM_EJ_COLLIDING when the block being displaced carries AM_BA_WINDOW.
    AM_EJ_BAD_WINDOW = 2,
    AM_EJ_SELF_MODIFYING = 3,
    AM_EJ_CHECKPOINT_RESTORE = 4,
    AM_EJ_BREAKPOINT_INSERT = 5,
    AM_EJ_BREAKPOINT_REMOVE = 6,
    AM_EJ_BREAKPOINT_EXECUTE = 7,
    AM_EJ_DICT_DELETE = 8,
    AM_EJ_MMU_REMAP = 9,
    AM_EJ_PAGE_SIZE = 10,
    AM_EJ_PRIVILEGE = 11,
    AM_EJ_DICT_FLUSH = 12,
    AM_EJ_ATTR_FLUSH = 13,
    AM_EJ_RANGE_FLUSH = 14,
    AM_EJ_REMORPH_ICOUNT = 15,
    AM_EJ_REMORPH_VOLATILE = 16,
    AM_EJ_SCHED_BLOCK = 17,
    AM_EJ_SET_MODE = 18,
    AM_EJ_SET_MASK = 19,
    AM_EJ_NON_RELOCATABLE = 20,
    AM_EJ_BLOCKMASK = 21,
    AM_EJ_PARENT = 22,
    AM_EJ_DICT_FULL = 23,
    AM_EJ_ROUNDING = 24,
};
const char *amEjectReasonName(uint32_t reason);
const char *amEjectReasonCode(uint32_t reason);

// Range-invalidation filter on block tags: passes when ((tag & mask) == value) == expected.
struct amTagFilter {
    // With mask 0x0f, value 0x03 and expected 1, tag 0x13 passes and tag 0x14 does not; expected 0
    // swaps the two. Mask 0, value 0 and expected 1 let every tag through. As the comparison
    // yields 0 or 1, expected must be one of these.
    uint8_t mask;
    uint8_t value;
    uint8_t expected;
};

// Native record of one instruction, given to amCodeBlockFillAddressMapEntry.
struct amNativeRecord {
    // Stored in the upper 24 bits of a map word. The limit of 0xfffff on a block's native size
    // keeps offsets within that.
    uint32_t nativeOffset;
    int16_t fragOffset;  // -1: dirty registers, no fragment
    // Shares the map word with the native offset and fills its low byte.
    uint8_t fragSize;
};

// The core's delay-slot record filled by amGetDSJumpAttrs.
struct amDSJumpRecord {
    uint8_t flags;  // in: bits 0-3 byte offset reached in the slot; out: bits 4-7 as well
    // In and out: a conditional jump keeps or inverts the value the caller put here, any other
    // jump sets it to 1.
    uint8_t taken;
    // Written only if the block carries AM_BA_DS_TARGET; otherwise the caller's value stays.
    uint64_t target;
    // Overwritten on each call, whether or not a target is supplied.
    uint64_t second;
};

typedef void (*amDomainReportFn)(memDomain *code, memDomain *data);

// ---------------------------------------------------------------------------------------------
// Dictionaries.

void amInit(void);
// The block-event and native-listing bits of CORVANE_DBG_MORPH (bits 2-9) read by amInit.
uint32_t amGetDebugFlags(void);

amDict *amDictionaryCreate(pcSchedRoot *root, amAccounts *accounts, amDict *groupFirst,
                           int32_t modeIndex, memDomain *codeDomain, memDomain *dataDomain,
                           uint32_t attrs, const pcIASAttrs *modelAttrs, amBPDict *bpDict);
void amDictionaryDeleteAll(pcSchedRoot *root);
void amCodeBlockDeleteAll(amDict *dict);
void amFlushDict(amDict *dict);

uint32_t amGetDictSimAttrs(amDict *dict);
void amAddDictSimAttrs(amDict *dict, uint32_t bits);
void amRemoveDictSimAttrs(amDict *dict, uint32_t bits);
void amEnableMemFence(pcSchedRoot *root);

uint32_t amGetDictVMMode(amDict *dict);
amDict *amGetVMPairDict(amDict *dict);
amDict *amGetVirtualDict(amDict *dict);
amDict *amGetAllocationDict(amDict *dict, uint32_t vmMode);

memDomain *amGetDictCodeDomain(amDict *dict);
memDomain *amGetDictDataDomain(amDict *dict);
void amSetDictCodeDomain(amDict *dict, memDomain *domain);
void amSetDictDataDomain(amDict *dict, memDomain *domain);
// The mode-switch record of the processor core begins with the code and data domains.
struct amSwitchModeInfo {
    memDomain *codeDomain;
    memDomain *dataDomain;
};
void amFillSwitchModeInfo(amDict *dict, amSwitchModeInfo *info);

uint32_t amGetDictInstructionBusBits(amDict *dict);
uint32_t amGetDictDataBusBits(amDict *dict);
uint32_t amGetVirtualDictInstructionBusBits(amDict *dict);
int32_t amGetDictIndex(amDict *dict);
const char *amGetDictName(amDict *dict);

void amAddProcessorToDict(amDict *dict, vmiProcessorP processor);
void amRemoveProcessorFromDict(amDict *dict, vmiProcessorP processor);

uint64_t amGetDictFractureAddress(amDict *dict, amBlock *retranslated, uint64_t address);
uint64_t amGetBlockFractureAddress(amDict *dict, uint64_t address);
void amSetPageSize(amDict *dict, uint32_t pageSize);
uint32_t amGetBlockPageSize(amBlock *block);
uint32_t amGetBlockVMMode(amBlock *block);
amDict *amGetCodeBlockDict(amBlock *block);
i86PlatformData *amGetPlatformData(amBlock *block);

void amShowDictMorphStats(amDict *dict, amDomainReportFn report);

// ---------------------------------------------------------------------------------------------
// Code blocks.

amBlock *amAllocCodeBlock(amBlockRequest *request);
// The returned memory is recorded in the block, and a second call would replace that pointer.
uint8_t *amCodeBlockAllocMemory(amBlock *block, uint32_t nativeSize);
// The addresses are given in execution order, one for each instruction. With null only the array
// and the count are set, and the caller has to write the entries.
void amCodeBlockAllocAddressMap(amBlock *block, uint32_t count, const uint64_t *addresses);
// Start with *position at 0 and pass the same variable on for each following instruction. An
// address that is not in the remaining entries asserts.
void amCodeBlockFillAddressMapEntry(amBlock *block, uint32_t *position, uint64_t address,
                                    const amNativeRecord *record);
// The bytes are copied, so the caller may reuse its buffer. A length of 0 is allowed and the
// largest is 0xfff.
void amCodeBlockAllocWriteBackFragment(amBlock *block, const uint8_t *bytes, uint32_t length);
// exitOffset is the native offset of the block's exit, at most 253 bytes before the end of its
// instructions. The negative values -1 and -2 are accepted too and make amGetCodeBlockJumpNatMem
// return null.
void amCodeBlockComplete(amBlock *block, int32_t exitOffset);
// The result is shared between dictionaries and owned by none of them, so it must not be released
// like an allocated block.
amBlock *amEmptyBlock(amDict *dict);

amBlock *amGetCodeBlockForSimLowAddressNoDS(amDict *dict, uint64_t address);
// Takes the address of the branch; the slot's own address is worked out from slotDelta. The result
// may belong to the paired dictionary instead of the one passed in.
amBlock *amGetCodeBlockForSimLowAddressDSPair(amDict *dict, uint64_t address, uint8_t slotDelta);

uint64_t amGetCodeBlockSimLow(amBlock *block);
uint32_t amGetCodeBlockSimSize(amBlock *block);
// The first address past the block, slot bytes included: 0x1010 for 16 bytes at 0x1000.
uint64_t amGetCodeBlockSimAfter(amBlock *block);
uint8_t amGetCodeBlockSlotDelta(amBlock *block);
uint16_t amGetCodeBlockKey(amBlock *block);
// May be 1 while the map holds more entries; use amGetCodeBlockMapCount to walk the map.
uint32_t amGetCodeBlockICount(amBlock *block);
// The entries of the block's address map, in the order its instructions run: their number and
// the address of one.
uint32_t amGetCodeBlockMapCount(amBlock *block);
// The index must be below amGetCodeBlockMapCount, which is 0 for a block without a map.
uint64_t amGetCodeBlockMapAddress(amBlock *block, uint32_t index);
uint8_t *amGetCodeBlockNatMem(amBlock *block);
uint32_t amGetCodeBlockNatSize(amBlock *block);
uint8_t *amGetCodeBlockJumpNatMem(amBlock *block);
uint8_t *amGetBlockFetchedBytes(amBlock *block, uint32_t *size);
// Returns null and a length of 0 when the block has no fragment. The memory belongs to the block
// and lasts no longer than it does.
uint8_t *amGetBlockWriteBackMem(amBlock *block, uint32_t *length);
uint32_t amGetCodeBlockAttrs(amBlock *block);
// Adds bits to those already set and clears none. Attributes are 16 bits wide, so higher bits of
// the argument are dropped.
void amSetCodeBlockAttrs(amBlock *block, uint32_t bits);
void amClearCodeBlockAttrs(amBlock *block, uint32_t bits);
uint8_t *amNatOffsetToNatAddress(amBlock *block, uint32_t offset);
uint32_t amNatAddressToNatOffset(amBlock *block, const uint8_t *address);

// The native address must lie within the block's native code. *slotByte is 0 for an instruction
// outside a delay slot.
uint64_t amMapNativeToSimulatedCodeBlock(amBlock *block, const uint8_t *nativePC,
                                         uint8_t *slotByte);
// The address must be the start of an instruction in the block; one inside an instruction asserts.
uint8_t *amGetCodeBlockNatMemAddress(amBlock *block, uint64_t address);
uint32_t amGetCountedUnexecutedAfter(amBlock *block, const uint8_t *nativePC);
bool amIsLastCodeBlockInstruction(amBlock *block, const uint8_t *nativePC);
// Fill in flags and, for a conditional jump, taken before the call. The result tells whether
// target was supplied by the block.
bool amGetDSJumpAttrs(amBlock *block, amDSJumpRecord *record);

// Applies to the whole ring, whichever member is passed.
bool amLockAliasBlocks(amBlock *block);
void amUnlockAliasBlocks(amBlock *block);
// Both bounds are inclusive. The result combines marks of earlier blocks that start at first, end
// at last, or count as a single instruction and start between the two.
uint32_t amGetDictBlockAttrs(amDict *dict, uint64_t first, uint64_t last);

void amDebugCodeBlock(amBlock *block);
void amDebugCodeBlocks(amDict *dict, uint32_t flags);
void amDisassembleNative(amBlock *block);
void amDebugShowWriteBackUsage(amBlock *block);

// ---------------------------------------------------------------------------------------------
// Cross-references.

amXRef *amXRefCreate(amBlock *source, amBlock *target, uint32_t nativeOffset,
                     uint64_t targetAddress, bool delaySlot);
// amCodeBlockComplete runs this for each block it finishes, aliases that stay out of the index
// included.
void amResolveCodeBlockXRefs(amBlock *block);
void amUnresolveXRef(amXRef *xref);
void amUnresolveCodeBlockSourceXRefs(amBlock *block);
void amUnresolveCodeBlockTargetXRefs(amBlock *block);
void amReassignSourceXRefs(amBlock *oldBlock, amBlock *newBlock);
void amDeleteCodeBlockSourceXRefs(amBlock *block, uint32_t nativeOffset);
amXRef *amXRefClone(amBlock *oldBlock, amBlock *newBlock, uint32_t first, uint32_t last,
                    uint32_t unexecuted);
bool amSwitchJumpTargets(amBlock *block, uint8_t *siteA, uint8_t *siteB);
uint64_t amGetXRefSimPC(amBlock *block, const uint8_t *site, bool *delaySlot);
uint8_t *amGetXRefNatFromAddress(amXRef *xref);
amBlock *amGetXRefTargetBlock(amXRef *xref);
amXRef *amGetUnresolvedXRefsToSimAddress(amDict *dict, uint64_t address);
void amXRefDeleteUnresolved(amDict *dict);
void amDebugXRef(amXRef *xref);
void amDebugSourceXRefs(amBlock *block);
void amDebugTargetXRefs(amBlock *block);

// ---------------------------------------------------------------------------------------------
// Breakpoints and PC callbacks.

amBPDict *amBPDictCreate(vmiProcessorP owner, memoryAccountS *account);
void amSetBPMasterDict(amBPDict *bpDict, amDict *dict);
void amBPDictDelete(amBPDict *bpDict);
bool amSetProcessorBreakpoint(amBPDict *bpDict, uint64_t address);
bool amClearProcessorBreakpoint(amBPDict *bpDict, uint64_t address);
bool amAddPCCallback(amBPDict *bpDict, uint64_t address, amPCCallbackFn callback,
                     void *userData);
bool amRemovePCCallback(amBPDict *bpDict, uint64_t address, amPCCallbackFn callback,
                        void *userData);
bool amUpdatePCCallbackCondition(amBPDict *bpDict, uint64_t address, amPCCallbackFn callback,
                                 void *userData, const char *condition);
const char *amGetPCCallbackCondition(amBPDict *bpDict, uint64_t address,
                                     amPCCallbackFn callback, void *userData);
amBreakpoint *amGetBreakpoints(amDict *dict, uint64_t address, bool callbacksOnly);
bool amBreakpointInRange(amDict *dict, uint64_t first, uint64_t last);
uint32_t amTriggerBreakpoint(vmiProcessorP processor, amBreakpoint *first, bool ignorePlain);

// ---------------------------------------------------------------------------------------------
// Ejection, partial blocks and invalidation.

amBlock *amFreeCodeBlock(amBlock *block, uint32_t reason);
void amTagCodeBlockForDelete(amBlock *block, uint32_t reason);
uint32_t amInvalidateRange(amDict *dict, uint64_t first, uint64_t last, uint32_t reason,
                           const amTagFilter *filter);
uint32_t amCountRange(amDict *dict, uint64_t first, uint64_t last);
bool amGetFirstBlockAddressInRange(amDict *dict, uint64_t *address, uint64_t first,
                                   uint64_t last);
void amAddressDisableExecute(amDict *dict, uint64_t first, uint64_t last);
void amAddressEnableExecute(amDict *dict, uint64_t first, uint64_t last);
amBlock *amNotifyWindowMiss(amBlock *block);
bool amIsCodeBlockInactiveNonAlias(amBlock *block, amBlock *requester);
bool amReportEjectReasons(amDict *dict);
