// The records of the memory model: domains, regions, devices, MRU sets, host pages, ASID
// records. memRegion's leading eight words, memMRUSet and three memDomain fields are read by
// generated stubs and hand-written assembly; their offsets are fixed here and checked below.
// Assembly takes them from the generated header memory/mem_offsets.h, never from literals.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/lut_table.h"
#include "memory/mem_handles.h"

struct memRegion;
struct memDomain;
struct memPage;
struct memReserve;
struct memASIDRecord;
struct memDictLink;
struct memAccounts;
struct memCB;
struct memOptCB;

typedef struct stringVarS *stringVar;
typedef struct hash64TableS *hash64TableP;
typedef struct memoryAccountS *memoryAccountP;

// ---------------------------------------------------------------------------------------------
// MRU sets: a next-state table row of 32-bit states and the state word it steps.

struct memMRUSet {
    const uint32_t *table; // next-state row, indexed by state
    uint32_t *state;       // current state word
};

static_assert(offsetof(memMRUSet, table) == 0);
static_assert(offsetof(memMRUSet, state) == 8);
static_assert(sizeof(memMRUSet) == 16);

// ---------------------------------------------------------------------------------------------
// Devices: the callbacks behind a device range. A callback of all ones means host memory at the
// device's host offset plus the master address.

typedef void (*memDeviceReadFn)(vmiProcessorP context, uint64_t address, uint32_t bytes,
                                void *value, void *userData, uint64_t fullAddress, bool isFetch,
                                uint32_t accessMode);
typedef void (*memDeviceWriteFn)(vmiProcessorP context, uint64_t address, uint32_t bytes,
                                 const void *value, void *userData, uint64_t fullAddress,
                                 uint32_t accessMode);

#define MEM_DEVICE_HOST_READ ((memDeviceReadFn)(~uintptr_t(0)))
#define MEM_DEVICE_HOST_WRITE ((memDeviceWriteFn)(~uintptr_t(0)))

struct memDevice {
    memDevice *next;
    memDeviceReadFn read;
    memDeviceWriteFn write;
    void *userData;
    uint64_t hostOffset;
    uint8_t context;    // callbacks run with the processor's callback context handle
    uint8_t everyWrite; // the write callback sees writes that change nothing
};

// ---------------------------------------------------------------------------------------------
// Regions.

// Alias link: the region pointer is only a hint; the offset leads from this region's addresses
// to the linked region's addresses.
struct memAliasLink {
    memRegion *region;
    uint64_t offset;
};

struct memRegion {
    int64_t delta;      // host address = simulated address + delta (flag M)
    uint64_t readLow;   // optimised read range; off is low all ones, high 0
    uint64_t readHigh;
    uint64_t writeLow;  // optimised write range
    uint64_t writeHigh;
    memRegion *hint;    // region the cached lookup tries when this one misses
    memDomain *domain;
    memMRUSet *mruSet;
    uint64_t low;       // inclusive bounds
    uint64_t high;
    memRegion *next;    // address order
    memRegion *prev;
    memDevice *device;
    memAliasLink alias;
    uint64_t *attrWords; // slave, VM and callback words by kind, or null
    uint32_t code;       // MR_CODE_* fields
    uint32_t attrs;      // MR_* fields
};

// The layout read by generated stubs and assembly.
static_assert(offsetof(memRegion, delta) == 0);
static_assert(offsetof(memRegion, readLow) == 8);
static_assert(offsetof(memRegion, readHigh) == 16);
static_assert(offsetof(memRegion, writeLow) == 24);
static_assert(offsetof(memRegion, writeHigh) == 32);
static_assert(offsetof(memRegion, hint) == 40);
static_assert(offsetof(memRegion, domain) == 48);
static_assert(offsetof(memRegion, mruSet) == 56);
static_assert(offsetof(memRegion, low) == 64);
static_assert(offsetof(memRegion, high) == 72);
static_assert(offsetof(memRegion, next) == 80);
static_assert(offsetof(memRegion, prev) == 88);
static_assert(offsetof(memRegion, device) == 96);
static_assert(offsetof(memRegion, alias) == 104);
static_assert(offsetof(memRegion, attrWords) == 120);
static_assert(offsetof(memRegion, code) == 128);
static_assert(offsetof(memRegion, attrs) == 132);
static_assert(sizeof(memRegion) == 136);

// Code word.
constexpr uint32_t MR_CODE_BLOCKNUM_MASK = 0x03ffffff; // translated blocks with code here
constexpr uint32_t MR_CODE_CHANGED = 1u << 26;         // optimised bounds recomputed
constexpr uint32_t MR_CODE_MARK27 = 1u << 27;          // partial invalidation left blocks
constexpr uint32_t MR_CODE_MARK28 = 1u << 28;          // follows a split-off code-free piece
constexpr uint32_t MR_CODE_MARKS = MR_CODE_MARK27 | MR_CODE_MARK28;
constexpr uint32_t MR_CODE_WITHDRAWN = 1u << 29;       // VM page kept for reinstatement
constexpr uint32_t MR_CODE_TYPE_SHIFT = 30;
constexpr uint32_t MR_CODE_TYPE_MASK = 3u << MR_CODE_TYPE_SHIFT;

enum memType : uint32_t { MEM_DEAD = 0, MEM_ROM = 1, MEM_RAM = 2, MEM_TRAP = 3 };

// Attribute word.
constexpr uint32_t MR_CLASS_MASK = 0x7f; // access class, also the free list index
constexpr uint32_t MR_KIND_SHIFT = 7;
constexpr uint32_t MR_KIND_MASK = 3u << MR_KIND_SHIFT;
constexpr uint32_t MR_HAS_CB_WORDS = 1u << 9;
constexpr uint32_t MR_ALLOC_BITS = 0x3ff; // class, kind and callback words: fixed per record

enum memKind : uint32_t {
    MR_KIND_MASTER = 0,         // plain master
    MR_KIND_ALIASED_MASTER = 1, // master with slaves
    MR_KIND_SLAVE = 2,
    MR_KIND_VM_SLAVE = 3, // page with an ASID
};

constexpr uint32_t MR_FLAG_SHIFT = 10;
constexpr uint32_t MR_FLAG_MASK = 0x7fu << MR_FLAG_SHIFT;
constexpr uint32_t MR_MAPPED = 1u << 10;    // M: host memory present
constexpr uint32_t MR_DEMAND = 1u << 11;    // D: mapped on demand
constexpr uint32_t MR_READ_CB = 1u << 12;   // read callbacks in the family
constexpr uint32_t MR_WRITE_CB = 1u << 13;  // write callbacks
constexpr uint32_t MR_FETCH_CB = 1u << 14;  // fetch callbacks
constexpr uint32_t MR_ISCODE = 1u << 15;    // C: some block count in the family is non-zero
constexpr uint32_t MR_ISVMX_OPT_BIT = 0x00010000;
constexpr uint32_t MR_CB_FLAGS = MR_READ_CB | MR_WRITE_CB | MR_FETCH_CB;

constexpr uint32_t MR_RAW_PRIV_SHIFT = 17;
constexpr uint32_t MR_RAW_PRIV_MASK = 0x7fu << MR_RAW_PRIV_SHIFT;
constexpr uint32_t MR_EFF_PRIV_SHIFT = 24;
constexpr uint32_t MR_EFF_PRIV_MASK = 0x7fu << MR_EFF_PRIV_SHIFT;
constexpr uint32_t MR_MEM_PRIV_R_BIT = 0x01000000;
constexpr uint32_t MR_MEM_PRIV_W_BIT = 0x02000000;
constexpr uint32_t MR_MEM_PRIV_X_BIT = 0x04000000;
constexpr uint32_t MR_MEM_INACTIVE_BIT = 0x80000000;

static_assert(MR_MAPPED == 0x400 && MR_ISCODE == 0x8000);
static_assert(MR_MEM_PRIV_X_BIT == 1u << 26);

// Access class bits.
constexpr uint32_t MC_SLOW_READ = 0x01;
constexpr uint32_t MC_SLOW_WRITE = 0x02;
constexpr uint32_t MC_ALIGN_READ = 0x04;
constexpr uint32_t MC_ALIGN_WRITE = 0x08;
constexpr uint32_t MC_MRU = 0x10;
constexpr uint32_t MC_DEVX_0 = 0x20;
constexpr uint32_t MC_DEVX_1 = 0x40;
constexpr uint32_t MEM_CLASS_COUNT = 127;

// Privilege values (raw and effective).
constexpr uint32_t MEM_PRIV_NONE = 0x00;
constexpr uint32_t MEM_PRIV_R = 0x01;
constexpr uint32_t MEM_PRIV_W = 0x02;
constexpr uint32_t MEM_PRIV_RW = 0x03;
constexpr uint32_t MEM_PRIV_X = 0x04;
constexpr uint32_t MEM_PRIV_RX = 0x05;
constexpr uint32_t MEM_PRIV_RWX = 0x07;
constexpr uint32_t MEM_PRIV_ALIGN_R = 0x08;
constexpr uint32_t MEM_PRIV_ALIGN_W = 0x10;
constexpr uint32_t MEM_PRIV_DEVX = 0x60;
constexpr uint32_t MEM_PRIV_ALL = 0x7f;

// Attribute words: the slave words come first, then the VM words, then the callback words.
struct memSlaveWords {
    memRegion *parent;     // parent hint
    uint64_t parentOffset; // offset to the parent address; for a VM page the VA-to-PA offset
    memRegion *master;     // resolved master, null while unresolved
};

struct memVMWords {
    memSlaveWords slave;
    memASIDRecord *asidRecord; // null for ASID mask 0
    memRegion *prevActive;     // the record's active list
    memRegion *nextActive;
    uint64_t asid; // already masked
};

struct memCBWords {
    memCB *lists[3];      // read, write, fetch user-callback lists
    memOptCB *opt[3];     // optimised descriptor lists, null until built
};

constexpr uint32_t MEM_SLAVE_WORDS = 3;
constexpr uint32_t MEM_VM_WORDS = 7;
constexpr uint32_t MEM_CB_WORDS = 6;
constexpr uint32_t MEM_ATTR_FREE_LISTS = 14; // by attribute block size in words

static_assert(sizeof(memSlaveWords) == MEM_SLAVE_WORDS * 8);
static_assert(sizeof(memVMWords) == MEM_VM_WORDS * 8);
static_assert(sizeof(memCBWords) == MEM_CB_WORDS * 8);
static_assert(MEM_VM_WORDS + MEM_CB_WORDS < MEM_ATTR_FREE_LISTS);

// Callback entry and lists (interned per domain, never freed).
struct memCBEntry {
    uint64_t filter; // processor, 0 for any, all ones; low two bits are collection flags
    void *callback;
    void *processorMap;
    void *userData;
};

struct memCB {
    uint32_t count;
    memCBEntry entries[];
};

struct memOptCBDesc {
    uint64_t filter;
    void *callback;
    void *processorMap;
    void *userData;
    memDomain *domain;
    uint64_t offset;
};

struct memOptCB {
    uint32_t count;
    memOptCBDesc descs[];
};

// ---------------------------------------------------------------------------------------------
// Access flags of a memory call site of translated code.

constexpr uint32_t MEM_AF_ADDR64 = 0x001;        // 64-bit address
constexpr uint32_t MEM_AF_ALIGN = 0x002;         // alignment check requested by the model
constexpr uint32_t MEM_AF_DEVX_SHIFT = 2;        // 2-bit device-access class
constexpr uint32_t MEM_AF_DOMAIN_CHECK_SHIFT = 4; // 2-bit domain check of the stub
constexpr uint32_t MEM_AF_WINDOW = 0x040;        // stack or window access
constexpr uint32_t MEM_AF_BIG_ENDIAN = 0x080;
constexpr uint32_t MEM_AF_SIGN_EXTEND = 0x100;
constexpr uint32_t MEM_AF_EXTEND_64 = 0x200;
constexpr uint32_t MEM_AF_NO_REGION_ALIGN = 0x400; // skip the per-region alignment checks
constexpr uint32_t MEM_AF_WIDTH_SHIFT = 11;      // 12-bit access width in bits
constexpr uint32_t MEM_AF_WIDTH_MASK = 0xfffu << MEM_AF_WIDTH_SHIFT;

// ---------------------------------------------------------------------------------------------
// Host memory pages.

struct memPage {
    uint8_t *block; // start of the host mapping, or null
    uint64_t low;   // simulated range covered, inclusive
    uint64_t high;
    memPage *next;
    memPage *prev;
    uint32_t hostOffset; // low minus low rounded down to the host page
    uint8_t mapped;
    // The host address space the block lies in (see memReserve).
    memReserve *reserve;
};

// Host address space set aside for a whole unit (or several) of simulated addresses: every page
// of the unit lies in it at its own simulated offset, so pages grow and join without moving.
// Untouched host pages of it cost nothing until first written. It goes when its last page does.
struct memReserve {
    memReserve *next; // the domain's list
    uint8_t *base;
    uint64_t low; // the simulated address (host-page aligned) at base
    size_t bytes;
    uint32_t pages; // pages whose block lies in it
    bool counted;   // made through the counted mapping routines
};

// ---------------------------------------------------------------------------------------------
// ASID records and dictionary links.

struct memASIDRecord {
    memASIDRecord *next;
    memRegion *firstActive;
    uint64_t mask;
};

struct memDictLink {
    memDictLink *next;
    amDict *dict;
};

// The scheduler root's accounts that domains allocate from.
struct memAccounts {
    memoryAccountP domains;
    memoryAccountP regions;
    memoryAccountP attrs;
    memoryAccountP dictLinks;
    memoryAccountP asids;
    memoryAccountP devices;
    memoryAccountP hashTables;
    memoryAccountP pages;
    memoryAccountP callbacks;
};

// Watchpoint list node; a head has a null owner and is circular once initialised.
struct wpListNode {
    void *owner;
    wpListNode *next;
    wpListNode *prev;
};

// ---------------------------------------------------------------------------------------------
// Domains.

// Mode flags.
constexpr uint8_t MEM_MODE_TBI_CLEAR_SHIFT = 0; // top-byte-ignore mode when the bit is 0
constexpr uint8_t MEM_MODE_TBI_SET_SHIFT = 2;   // ... when it is 1
constexpr uint8_t MEM_MODE_ACCESS_SHIFT = 4;
constexpr uint8_t MEM_MODE_ACCESS_MASK = 0x30;
constexpr uint8_t MEM_MODE_NATIVE = 0x40;
constexpr uint8_t MEM_MODE_QUIET = 0x80;

// Access modes (mode flag bits 4-5).
constexpr uint32_t MEM_AA_ARTEFACT = 0;
constexpr uint32_t MEM_AA_PROCESSOR = 1;
constexpr uint32_t MEM_AA_FETCH = 2;

// Status flags.
constexpr uint8_t MEM_STATUS_ABORTED = 0x01;
constexpr uint8_t MEM_STATUS_DELETING = 0x04;
constexpr uint8_t MEM_STATUS_NO_WARN = 0x08;

enum memDomainCounter : uint32_t {
    MEM_CNT_FAST_LOOKUP,
    MEM_CNT_UNCACHED_READ,
    MEM_CNT_READ_SET_REGION,
    MEM_CNT_READ_SET_FUNCTION,
    MEM_CNT_UNCACHED_WRITE,
    MEM_CNT_WRITE_SET_REGION,
    MEM_CNT_WRITE_SET_FUNCTION,
    MEM_CNT_WINDOW_HIT,
    MEM_CNT_WINDOW_MISS,
    MEM_CNT_WINDOW_SET_REGION,
    MEM_CNT_WINDOW_SET_FUNCTION,
    MEM_CNT_LAST
};

constexpr unsigned MEM_CACHE_WAYS = 4;
// Regions that served a call site's lookup, direct-mapped by 4 KB page, so that the assembly
// lookup finds them without the C path. An entry is only a candidate: it serves when it is still
// active, mapped and holds the address (recycled regions hold nothing).
constexpr unsigned MEM_QUICK_SHIFT = 12;
constexpr unsigned MEM_QUICK_ENTRIES = 512;

struct memDomain {
    uint64_t addressMask; // 2^bits - 1
    stringVar name;
    memDomain *next; // the root's domain list
    memRegion *firstRegion;
    memRegion *lastRegion;
    memASIDRecord *asidList;
    memDictLink *dictList;
    memDomain *physicalDomain; // the one domain VM pages map onto
    uint64_t currentASID;
    memRegion emptyRegion; // matches no address
    memRegion *accessRegion;
    memRegion *regionCache[MEM_CACHE_WAYS];
    memRegion *regionFree[MEM_CLASS_COUNT];
    uint64_t **attrFree; // the root's MEM_ATTR_FREE_LISTS lists of attribute blocks
    memAccounts *accounts;
    lut64kTable regionTable;
    uint32_t vmPageSizeM1;
    uint32_t mruState;
    uint8_t addressBits;
    uint8_t tbiBit;
    uint8_t modeFlags;
    uint8_t statusFlags;
    uint64_t addressAdjust;
    uint64_t counters[MEM_CNT_LAST];
    void *mmcSlavePort;
    void *mmcMasterPorts;
    wpListNode watchpoints;
    memDevice *devices;
    pcSchedRoot *root;
    vmiProcessorP processor;
    memDomain *cbVADomain;
    uint64_t deviceAddressAdjust;
    void *objFileChain;
    hash64TableP cbListTable;
    hash64TableP cbDescTable;
    void *raceTables[2];
    void *raceSuggestions;
    // host pages
    lut64kTable pageTable;
    memPage *firstPage;
    memPage *pageHint; // the page last found, a shortcut past the page table
    memReserve *reserves;
    memRegion *quickRegions[MEM_QUICK_ENTRIES];
    // memDomainAtHostAddresses's last answer (bit 0) with the regions' generation it holds for
    // (above it); 0 when there is none.
    uint64_t hostAddressAnswer;
};

// The fields generated stubs and assembly read.
static_assert(offsetof(memDomain, addressMask) == 0);
static_assert(offsetof(memDomain, currentASID) == 64);
static_assert(offsetof(memDomain, emptyRegion) == 72);
static_assert(offsetof(memDomain, accessRegion) == 72 + sizeof(memRegion));
static_assert(offsetof(memDomain, regionCache) == 216);
