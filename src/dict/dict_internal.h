// Helpers shared by the files of the translation cache.
#pragma once

#include <cstdint>

#include "dict/dict.h"

// Debug flags taken from CORVANE_DBG_MORPH by amInit.
constexpr uint32_t AM_DBG_EVENTS = 0xfc;     // any block-event line
constexpr uint32_t AM_DBG_ATTRS = 0x4;       // attribute letters, tag and key
constexpr uint32_t AM_DBG_REASON = 0x8;      // eject reason's name
constexpr uint32_t AM_DBG_DICT = 0x10;       // dictionary name
constexpr uint32_t AM_DBG_NATIVE = 0x20;     // native code range
constexpr uint32_t AM_DBG_XREFS = 0x40;      // cross-references of the block
constexpr uint32_t AM_DBG_CODE = 0x80;       // eject reason's two-letter code
constexpr uint32_t AM_DBG_LISTING = 0x300;   // native listings
constexpr uint32_t AM_DBG_NEW_TRACE = 0x200; // new dictionaries join the block trace buffer
extern uint32_t amDebugFlags;

// ---------------------------------------------------------------------------------------------
// Block fields.

inline amDict *blockDict(const amBlock *block) {
    return reinterpret_cast<amDict *>(block->dict & ~uintptr_t(1));
}
inline uint32_t natSize(const amBlock *block) { return block->sizeWord & 0xfffff; }
inline uint32_t simSizeM1(const amBlock *block) { return (block->sizeWord >> 20) & 0x3ff; }
inline uint32_t simSize(const amBlock *block) { return simSizeM1(block) + 1; }
inline uint32_t slotBytes(const amBlock *block) { return block->fragWord >> 12; }
inline uint32_t fragLength(const amBlock *block) { return block->fragWord & 0xfff; }
inline uint32_t icount(const amBlock *block) { return uint32_t(block->icountM1) + 1; }
inline uint64_t lastByte(const amBlock *block) { return block->start + simSizeM1(block); }
// A block continued through a jump covers [start - below, lastByte]: its code ranges and what
// lies between them, at most a block's largest size in all.
inline uint64_t firstByte(const amBlock *block) { return block->start - block->below; }
inline uint32_t coveredSize(const amBlock *block) { return block->below + simSize(block); }
inline int64_t mapOffset(const amMap &entry) { return int16_t(entry.simOffset); }
inline uint64_t mapAddress(const amBlock *block, uint32_t index) {
    return block->start + uint64_t(mapOffset(block->map[index]));
}
inline bool isOneShot(const amBlock *block) { return block->attrs & AM_BA_ONESHOT; }
inline bool isPair(const amBlock *block) { return block->flags & AM_BF_PAIR; }
inline bool isMaster(const amBlock *block) { return !isPair(block) && !block->key; }

// Where a direct jump from source enters target: past its block-mask test when the source tested
// the same mask and cannot have changed it since (see amBlock::linkSkip).
inline uint8_t *linkEntry(const amBlock *source, const amBlock *target) {
    bool past = source && source->linkSource && target->linkSkip &&
                source->linkMask == target->linkMask && source->linkValue == target->linkValue;
    return target->nativeCode + (past ? target->linkSkip : 0);
}
inline uint32_t mapNative(const amMap &entry) { return entry.fragNative >> 8; }
inline uint32_t mapFragSize(const amMap &entry) { return entry.fragNative & 0xff; }
// The fetched bytes cover the whole covered range; the pointer returned is that of start.
inline uint8_t *fetchedBytes(amBlock *block) {
    uint8_t *base =
        coveredSize(block) > AM_INLINE_BYTES ? block->fetched.buffer : block->fetched.bytes;
    return base + block->below;
}
inline uint8_t *fragBytes(amBlock *block) {
    return fragLength(block) > AM_INLINE_BYTES ? block->wbFrag.buffer : block->wbFrag.bytes;
}
inline bool isPhysicalDict(const amDict *dict) { return dict->simAttrs & AM_DA_PHYSICAL; }
// Whether the block is in its dictionary's address chain (and so in the index).
inline bool isEntered(const amBlock *block) {
    return block->chainPrev || (block->dict && blockDict(block)->firstBlock == block);
}

// ---------------------------------------------------------------------------------------------
// Block index (block_index.cpp).

amBlock *getBlock(amDict *dict, uint64_t address);
amBlock *getBlockNext(amDict *dict, uint64_t address);
amBlock *getBlockPrev(amDict *dict, uint64_t address);
void indexInsert(amDict *dict, amBlock *block);
void indexRemove(amDict *dict, amBlock *block);

// ---------------------------------------------------------------------------------------------
// Blocks (code_block.cpp).

void insertBlock(amBlock *block);
void removeBlock(amBlock *block);
// Gives the index the width of a new instruction address space (see amSetDictCodeDomain).
void reindexBlocks(amDict *dict, uint8_t bits);
// Returns a block record to its dictionary's free list together with what it owns.
void releaseBlockRecord(amBlock *block, bool keepOwned);
void assertMainThread(void);
// The debug line of a block event; reason AM_EJECT_REASON_COUNT for none.
void debugCodeBlock(amBlock *block, const char *label, uint32_t reason, uint32_t flags);
// Sets eject marks on a block, asking for a page check where a physical block becomes
// mode-dependent.
void setBlockMarks(amBlock *block, uint16_t marks);

// ---------------------------------------------------------------------------------------------
// Dictionaries (dictionary.cpp).

void flushDict(amDict *dict, uint32_t reason);

// ---------------------------------------------------------------------------------------------
// Cross-references (xref.cpp).

void insertXRefInUnresolvedList(amXRef *xref);
// Enters the waiting references again under the dictionary's new address width.
void rekeyUnresolved(amDict *dict, uint8_t oldBits);

// ---------------------------------------------------------------------------------------------
// Ejection (eject.cpp).

uint16_t ejectMarks(uint32_t reason);
