// Records of the translation cache: dictionaries, code blocks, address maps, cross-references
// and breakpoint entries.
//
// The dictionary and block records are a contract with hand-written assembly: the processor
// core's indirect-jump lookup walks the block index of the current dictionary and the chain of
// blocks directly, and the code generator's indirect-jump stubs compare cached blocks field by
// field. The offsets below are checked here and exported to the generated header
// dict/dict_offsets.h (dict_offsets_gen.cpp) from which the assembly takes them; change a
// field only together with both.
//
// Block index. A radix tree of lutPage pages (256 pointers each, from the lookup-table page
// pool) rooted at amDict::indexRoot. Instruction buses of up to 32 bits use three page levels
// indexed by address bits 31-24, 23-16 and 15-8; wider buses seven levels indexed by bits 63-56
// down to 15-8. A slot of the last level covers one 256-byte window and holds the entered block
// with the lowest start address in that window, or NULL. Entered blocks are chained in ascending
// start order through amBlock::chainNext, so the block for an address is found by walking the
// chain from its window's slot to the first block whose start is not below the address. A hit
// must also have attribute bits 0x1 and 0x2 clear (the low byte of amBlock::attrs) and the
// expected slot delta.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/lut_table.h"

struct amDict;
struct amBlock;
struct amXRef;
struct amBPDict;
struct amAccounts;
struct memDomain;
struct pcSchedRoot;
struct pcIASAttrs;
typedef struct vmiProcessorS *vmiProcessorP;

// Number of eject reasons (eject.cpp); one counter each per dictionary.
constexpr uint32_t AM_EJECT_REASON_COUNT = 25;

// Processor entry of a dictionary's processor list.
struct amProcEntry {
    amProcEntry *next;
    vmiProcessorP processor;
};

struct amDict {
    amDict *nextInRoot;            // list of all dictionaries of the scheduler root
    amDict *nextInGroup;           // next dictionary of the processor group
    amDict *groupFirst;            // the group's dictionary of mode 0
    amDict *vmPair;                // virtual <-> physical partner
    amBlock *firstBlock;           // entered block with the lowest start
    amBlock *lastBlock;            // entered block with the highest start
    amProcEntry *processors;       // processors using this dictionary
    int32_t modeIndex;             // negated partner index for a physical pair dictionary
    const pcIASAttrs *modelAttrs;  // names of the modes
    memDomain *codeDomain;
    memDomain *dataDomain;
    lut256Table unresolved;        // waiting cross-references by target address
    void *indexRoot;               // root page of the block index, NULL when empty
    amBPDict *bpDict;
    uint64_t mispredicted;         // index searches made by the run-time indirect-jump path
    uint8_t iBusBits;
    uint8_t dBusBits;
    pcSchedRoot *root;
    amAccounts *accounts;
    amBlock *freeBlocks[4];        // by (slot delta or one-shot) * 2 + (key non-zero)
    uint32_t simAttrs;
    uint32_t ejectCounts[AM_EJECT_REASON_COUNT];
    uint32_t blocksEnabled;        // "block +exec"
    uint32_t blocksDisabled;       // "block -exec"
    uint32_t xrefsCut;             // "xRef -exec (range)"
    uint32_t maxBelow;             // the most code any entered block has below its start
};

// One address-map entry per simulated instruction, in the order the instructions run. A block
// continued through a direct jump may hold instructions below its start: the offset is signed.
struct amMap {
    uint16_t simOffset;   // instruction address - block start, modulo 2^16
    int16_t fragOffset;   // write-back code in the block's fragment; -1: dirty, no fragment
    uint32_t fragNative;  // bits 0-7 write-back code size, bits 8-31 native offset
};
constexpr uint32_t AM_MAP_NATIVE_UNSET = 0xffffff;

// Up to eight bytes held inside the record, anything longer in a separate buffer.
union amSmallBytes {
    uint8_t bytes[8];
    uint8_t *buffer;
};

struct amBlock {
    uint64_t start;        // simulated start address
    uintptr_t dict;        // owning amDict*; bit 0 set while the block is disabled
    amBlock *ringNext;     // ring of alternative translations of this start
    amBlock *chainNext;    // next entered block in ascending start order
    uint8_t *nativeCode;
    uint8_t slotDelta;     // low 4 bits: bytes from the delay-slot branch to the start
    uint8_t flags;         // AM_BF_*
    uint16_t attrs;        // AM_BA_*
    uint8_t jumpCode;      // 0/1 no exit jump, else native size - exit offset + 2
    uint8_t icountM1;      // instructions - 1
    uint16_t fragWord;     // bits 0-11 fragment length, bits 12-15 slot bytes
    uint32_t sizeWord;     // bits 0-19 native size, 20-29 simulated size - 1, 30-31 window misses
    uint16_t key;          // 0 for the master translation
    uint8_t tag;
    uint64_t dsTarget;     // taken target of the ending delay-slot branch (AM_BA_DS_TARGET)
    uint64_t dsSecond;     // second address given for that branch
    amBlock *chainPrev;
    amSmallBytes fetched;  // instruction bytes the block was translated from
    amSmallBytes wbFrag;   // write-back fragment
    amMap *map;
    amXRef *outgoing;      // cross-references whose jump sites lie in this block
    amXRef *incoming;      // resolved cross-references that jump to this block
    uint16_t below;        // bytes of code below start (a block continued through a jump back)
    // A direct jump from a block that tested the same single mask of the core's block-mask word
    // and that cannot change that word without leaving through the core may enter past the
    // mask test: linkSkip is the test's length (0: every jump enters at the start), linkSource
    // says the block may jump so, linkMask/linkValue are the mask and value it tests.
    uint8_t linkSkip;
    uint8_t linkSource;
    uint16_t linkMask;
    uint16_t linkValue;
};

// amBlock::flags
constexpr uint8_t AM_BF_PAIR = 0x01;   // a second translation of an existing block
constexpr uint8_t AM_BF_TRACE = 0x02;  // may be referenced from the block trace buffer

// amBlock::attrs
constexpr uint16_t AM_BA_ONESHOT = 0x0001;
constexpr uint16_t AM_BA_DISABLED = 0x0002;
constexpr uint16_t AM_BA_EJECT_ON_NOEXEC = 0x0004;
constexpr uint16_t AM_BA_ICOUNT1 = 0x0008;
constexpr uint16_t AM_BA_FRACTURE = 0x0010;
constexpr uint16_t AM_BA_MODE = 0x0020;
constexpr uint16_t AM_BA_MASK = 0x0040;
constexpr uint16_t AM_BA_WINDOW = 0x0080;
constexpr uint16_t AM_BA_RELOCATABLE = 0x0100;
constexpr uint16_t AM_BA_TAGGED = 0x0200;
constexpr uint16_t AM_BA_BUSY = 0x0400;
constexpr uint16_t AM_BA_DS_ANNUL_A = 0x0800;
constexpr uint16_t AM_BA_DS_ANNUL_B = 0x1000;
constexpr uint16_t AM_BA_DS_COND = 0x2000;
constexpr uint16_t AM_BA_DS_INVERT = 0x4000;
constexpr uint16_t AM_BA_DS_TARGET = 0x8000;
// Bits that keep an entered block from being found.
constexpr uint16_t AM_BA_NOT_FOUND = AM_BA_ONESHOT | AM_BA_DISABLED | AM_BA_TAGGED;
// Bits that keep the run-time indirect-jump path from entering a block.
constexpr uint16_t AM_BA_NOT_ENTERED = AM_BA_ONESHOT | AM_BA_DISABLED;

constexpr uint32_t AM_MAX_INSTRUCTIONS = 256;
constexpr uint32_t AM_MAX_SIM_BYTES = 1024;
constexpr uint32_t AM_MAX_SLOT_BYTES = 15;
constexpr uint32_t AM_INLINE_BYTES = 8;

struct amXRef {
    uint64_t target;      // masked to the source dictionary's instruction-bus width
    amBlock *toBlock;     // NULL while waiting
    amXRef *next;         // incoming list of toBlock, or the chain waiting for the same target
    amBlock *fromBlock;
    amXRef *nextSource;   // outgoing list of fromBlock, newest first
    uint32_t siteFlags;   // bits 0-23 native site offset, bit 24 enters a delay slot
};
constexpr uint32_t AM_XREF_SITE_MASK = 0xffffff;
constexpr uint32_t AM_XREF_DS = 1u << 24;

// Conditions of PC callbacks are the processor core's scope lists.
typedef struct pcScopeEntryS *pcScopeList;

typedef void (*amPCCallbackFn)(void *userData, vmiProcessorP processor, uint64_t address);

struct amBreakpoint {
    amBreakpoint *next;        // next entry at the same address
    uint64_t address;
    amPCCallbackFn callback;   // NULL for a plain breakpoint
    pcScopeList condition;     // empty: always
    void *userData;
};

struct amBPDict {
    lut256Table table;         // first entry of each address, keyed by amBreakpoint::address
    amDict *master;
    vmiProcessorP owner;
    struct memoryAccountS *account;
    amBreakpoint *freeEntries;
};

// The offsets the assembly relies on.
static_assert(offsetof(amDict, nextInRoot) == 0, "the root's list links dictionaries first");
static_assert(offsetof(amDict, firstBlock) == 32);
static_assert(offsetof(amDict, modeIndex) == 56);
static_assert(offsetof(amDict, unresolved) == 88);
static_assert(offsetof(amDict, indexRoot) == 96);
static_assert(offsetof(amDict, mispredicted) == 112);
static_assert(offsetof(amDict, iBusBits) == 120);
static_assert(offsetof(amDict, dBusBits) == 121);
static_assert(offsetof(amDict, simAttrs) == 176);
static_assert(sizeof(amDict) == 296);

static_assert(offsetof(amBlock, start) == 0);
static_assert(offsetof(amBlock, dict) == 8);
static_assert(offsetof(amBlock, ringNext) == 16);
static_assert(offsetof(amBlock, chainNext) == 24);
static_assert(offsetof(amBlock, nativeCode) == 32);
static_assert(offsetof(amBlock, slotDelta) == 40);
static_assert(offsetof(amBlock, flags) == 41);
static_assert(offsetof(amBlock, attrs) == 42);
static_assert(offsetof(amBlock, jumpCode) == 44);
static_assert(offsetof(amBlock, icountM1) == 45);
static_assert(offsetof(amBlock, fragWord) == 46);
static_assert(offsetof(amBlock, sizeWord) == 48);
static_assert(offsetof(amBlock, key) == 52);
static_assert(offsetof(amBlock, tag) == 54);
static_assert(offsetof(amBlock, dsTarget) == 56);
static_assert(offsetof(amBlock, dsSecond) == 64);
static_assert(offsetof(amBlock, chainPrev) == 72);
static_assert(offsetof(amBlock, fetched) == 80);
static_assert(offsetof(amBlock, wbFrag) == 88);
static_assert(offsetof(amBlock, map) == 96);
static_assert(offsetof(amBlock, outgoing) == 104);
static_assert(offsetof(amBlock, incoming) == 112);
static_assert(offsetof(amBlock, linkSkip) == 122);
static_assert(sizeof(amBlock) == 128);

static_assert(sizeof(amMap) == 8, "one 8-byte address-map entry per instruction");
static_assert(offsetof(amMap, fragNative) == 4);

static_assert(sizeof(lutPage) == 256 * sizeof(void *), "index pages hold 256 pointers");
