// Internal interfaces shared by the files of the memory model.
#pragma once

#include <cstdint>
#include <vector>

#include "common/async_state.h"
#include "common/message.h"
#include "memory/mem_ext.h"
#include "memory/memory.h"

// ---------------------------------------------------------------------------------------------
// Process-wide settings.

constexpr uint32_t MEM_LOOKUP_HIT1 = 0;
constexpr uint32_t MEM_LOOKUP_HIT2 = 1;
constexpr uint32_t MEM_LOOKUP_HIT3 = 2;
constexpr uint32_t MEM_LOOKUP_MISS1 = 3;
constexpr uint32_t MEM_LOOKUP_MISS2 = 4;

constexpr uint32_t MEM_STRING_BUFFERS = 8;

struct memStatics {
    uint32_t hostPageSize;
    uint32_t regionDebug; // CORVANE_DBG_MEM_REGIONS
    uint32_t vmOpt;       // CORVANE_NO_OPT_VM
    bool noQuickRegions;  // CORVANE_DBG_NO_QUICK_REGIONS
    bool smallDemandWindows; // CORVANE_DBG_NO_WIDE_DEMAND_MAP
    bool noHugePages;        // CORVANE_DBG_NO_HUGE_PAGES
    bool noHostAddresses;    // CORVANE_DBG_NO_HOST_ADDRESS_MEMORY
    const uint8_t *wayTable;       // 4-way table, [position * 24 + state]
    const uint32_t *nextState[4];  // 4-way next-state rows
    uint32_t noAccessPattern = 0xbadc0de4;
    uint32_t uninitPattern;
    uint32_t traceVirtual;
    uint64_t traceAddress;
    uint64_t traceSize;
    stringVar strings[MEM_STRING_BUFFERS];
    uint32_t stringIndex;
    uint32_t lookupCounters[5];
    bool initialised;
};

extern memStatics memStaticsInst;

// Counts changes of region bounds, rights and host offsets.
extern uint64_t memRegionsGeneration;

// A region's bounds, rights or host offset changed, or a region went: counted, and told to the
// translated code's range entries.
inline void regionsChanged() {
    __atomic_add_fetch(&memRegionsGeneration, 1, __ATOMIC_RELAXED);
    memExtRegionsChanged();
}

constexpr uint32_t MEM_DBG_PRINT_REGIONS = 0x1;
constexpr uint32_t MEM_DBG_PRINT_COUNTERS = 0x2;
constexpr uint32_t MEM_DBG_REPORT_BRIDGES = 0x4;
constexpr uint32_t MEM_DBG_PRINT_CHANGES = 0x8;
constexpr uint32_t MEM_DBG_VALIDATE = 0x10;

// CORVANE_NO_OPT_VM bit 1: aliases are resolved when they are linked, never lazily.
constexpr uint32_t MEM_NO_OPT_VM_RESOLVE = 0x2;

constexpr uint32_t MEM_MRU_STATES4 = 24;
// The unit in which host address space is set aside: host pages, and the regions on them, join
// across any boundary inside it but never across one of its boundaries.
constexpr uint64_t MEM_HOST_UNIT = 0x40000000;
constexpr uint64_t MEM_HOST_UNIT_M1 = MEM_HOST_UNIT - 1;
// What is set aside when a whole unit cannot be.
constexpr uint64_t MEM_256K = 0x40000;
constexpr uint64_t MEM_256K_M1 = MEM_256K - 1;
inline bool atHostUnitBoundary(uint64_t address) { return !(address & MEM_HOST_UNIT_M1); }
constexpr uint64_t MEM_ALL_ONES = ~uint64_t(0);

// Eject reasons of translated code.
constexpr uint32_t MEM_EJECT_SELF_MODIFYING = 3;
constexpr uint32_t MEM_EJECT_MMU_REMAP = 9;
constexpr uint32_t MEM_EJECT_RANGE_FLUSH = 14;

void memEnsureInit(void);

// ---------------------------------------------------------------------------------------------
// Region field helpers.

inline uint32_t regionClass(const memRegion *r) { return r->attrs & MR_CLASS_MASK; }
inline uint32_t regionKind(const memRegion *r) { return (r->attrs & MR_KIND_MASK) >> MR_KIND_SHIFT; }
inline bool isSlave(const memRegion *r) { return r->attrs & (MR_KIND_SLAVE << MR_KIND_SHIFT); }
inline bool isMaster(const memRegion *r) { return !isSlave(r); }
inline bool isAliasedMaster(const memRegion *r) {
    return regionKind(r) == MR_KIND_ALIASED_MASTER;
}
inline bool isVMPage(const memRegion *r) { return regionKind(r) == MR_KIND_VM_SLAVE; }
inline bool hasCBWords(const memRegion *r) { return r->attrs & MR_HAS_CB_WORDS; }
inline uint32_t regionFlags(const memRegion *r) { return r->attrs & MR_FLAG_MASK; }
inline bool isMapped(const memRegion *r) { return r->attrs & MR_MAPPED; }
inline bool hasCode(const memRegion *r) { return r->attrs & MR_ISCODE; }
inline uint32_t rawPriv(const memRegion *r) {
    return (r->attrs & MR_RAW_PRIV_MASK) >> MR_RAW_PRIV_SHIFT;
}
inline uint32_t effPriv(const memRegion *r) {
    return (r->attrs & MR_EFF_PRIV_MASK) >> MR_EFF_PRIV_SHIFT;
}
inline bool isActive(const memRegion *r) { return !(r->attrs & MR_MEM_INACTIVE_BIT); }
inline memType regionType(const memRegion *r) {
    return memType((r->code & MR_CODE_TYPE_MASK) >> MR_CODE_TYPE_SHIFT);
}
inline void setRegionTypeField(memRegion *r, memType type) {
    r->code = (r->code & ~MR_CODE_TYPE_MASK) | (uint32_t(type) << MR_CODE_TYPE_SHIFT);
}
inline uint32_t blockNum(const memRegion *r) { return r->code & MR_CODE_BLOCKNUM_MASK; }
inline void setBlockNum(memRegion *r, uint32_t n) {
    r->code = (r->code & ~MR_CODE_BLOCKNUM_MASK) | (n & MR_CODE_BLOCKNUM_MASK);
}
inline bool isWithdrawn(const memRegion *r) { return r->code & MR_CODE_WITHDRAWN; }
inline bool isDead(const memRegion *r) { return regionType(r) == MEM_DEAD; }
inline bool isTrap(const memRegion *r) { return regionType(r) == MEM_TRAP; }
inline bool regionHolds(const memRegion *r, uint64_t address) {
    return address >= r->low && address <= r->high;
}
inline bool regionHoldsRange(const memRegion *r, uint64_t low, uint64_t high) {
    return low >= r->low && high <= r->high && low <= high;
}
inline bool isEmptyRegion(const memRegion *r) { return r == &r->domain->emptyRegion; }
inline uint8_t *hostAddress(const memRegion *r, uint64_t address) {
    return reinterpret_cast<uint8_t *>(uintptr_t(address + uint64_t(r->delta)));
}
inline uint32_t accessMode(const memDomain *d) {
    return (d->modeFlags & MEM_MODE_ACCESS_MASK) >> MEM_MODE_ACCESS_SHIFT;
}
inline void setAccessMode(memDomain *d, uint32_t mode) {
    d->modeFlags = uint8_t((d->modeFlags & ~MEM_MODE_ACCESS_MASK) |
                           ((mode << MEM_MODE_ACCESS_SHIFT) & MEM_MODE_ACCESS_MASK));
}
inline bool isNativeDomain(const memDomain *d) { return d->modeFlags & MEM_MODE_NATIVE; }
// Fresh host memory of the domain takes the pattern for uninitialised memory.
inline bool fillsUninitPattern(const memDomain *d) {
    return memStaticsInst.uninitPattern && !(d->modeFlags & MEM_MODE_QUIET) && !isNativeDomain(d);
}

memSlaveWords *getSlaveWords(const memRegion *r);
memVMWords *getVMWords(const memRegion *r);
memCBWords *getCBWords(const memRegion *r);

// Main-thread guard of everything that changes regions.
void memCheckMainThread(void);

// ---------------------------------------------------------------------------------------------
// Region table (ordered pair table) and list.

memRegion *tableFindRegion(memDomain *domain, uint64_t address);
// The region holding address, or the region before it when address lies in a gap.
memRegion *tableFindRegionOrPrev(memDomain *domain, uint64_t address);
// The region holding address, or the first region after it.
memRegion *tableFindRegionOrNext(memDomain *domain, uint64_t address);

// ---------------------------------------------------------------------------------------------
// Region store.

memRegion *regionAlloc(uint64_t low, uint64_t high, memDomain *domain, uint32_t bits);
void regionFree(memRegion *region);
void insertRegion(memRegion *region);
void removeRegion(memRegion *region);
// Puts replacement in region's place in the list and the table (same bounds).
void replaceRegion(memRegion *region, memRegion *replacement);
void setRegionLow(memRegion *region, uint64_t low);
void setRegionHigh(memRegion *region, uint64_t high);
void setRegionOptBounds(memRegion *region);
uint64_t getOptHighBound(uint64_t low, uint64_t high, uint32_t size);
memRegion *getFirstRegionInRange(uint64_t low, uint64_t high, memDomain *domain);
memRegion *getAccessibleRegionInRange(memRegion *region, uint64_t high);

typedef void (*memRegionIterFn)(memRegion *region, void *data);
void memIterRegionsMod(memRegion *region, uint64_t high, memRegionIterFn fn, void *data);

uint64_t applyTBI(memDomain *domain, uint64_t address);
memDevice *createDeviceInfo(memDomain *domain, const memDevice *fields, bool share);
uint32_t computeRegionClass(const memRegion *region);

// Re-targeting hooks of translated code's call sites.
void setCallRead(memRegion *oldRegion, memRegion *newRegion, uint32_t accessFlags,
                 vmiProcessorP processor);
void setCallWrite(memRegion *oldRegion, memRegion *newRegion, uint32_t accessFlags,
                  vmiProcessorP processor);
void setCallTryRead(memRegion *oldRegion, memRegion *newRegion, uint32_t accessFlags,
                    vmiProcessorP processor);
void setCallTryWrite(memRegion *oldRegion, memRegion *newRegion, uint32_t accessFlags,
                     vmiProcessorP processor);
bool setCachedRegionR(memRegion *region, vmiProcessorP processor);
bool setCachedRegionW(memRegion *region, vmiProcessorP processor);

void memRegionAllocTable(memDomain *domain);
void memRegionFreeTable(memDomain *domain);

// ---------------------------------------------------------------------------------------------
// Alias graph (master side and the links every operation keeps aligned).

memRegion *getAliasRegion(memAliasLink *link, uint64_t address);
memRegion *memGetFirstSlaveRegion(memRegion *master, uint64_t *address);
memRegion *getFirstSlaveRegionByAddress(memRegion *master, uint64_t *address);
memRegion *memGetNextSlaveRegion(memRegion *slave, uint64_t *address);
memRegion *getMasterRegionByAddressMap(memRegion *region, uint64_t *address);
std::vector<memRegion *> resolvedSlaves(memRegion *master);
uint64_t offsetToResolvedMaster(const memRegion *region);

typedef void (*memMasterIterFn)(memRegion *master, uint64_t low, uint64_t high, void *data);
void iterMasterRegionsRangeMod(memRegion *region, uint64_t low, uint64_t high, memMasterIterFn fn,
                               void *data);

memRegion *createMasterRegion(memType type, uint64_t low, uint64_t high, memDomain *domain,
                              memDevice *device);
void cloneRegionProperties(memRegion *to, const memRegion *from);
memRegion *regionCloneInt(memRegion *region, uint64_t low, uint64_t high, memDomain *domain);
memRegion *correctRegionList(memRegion *region, uint32_t kindBits);
memRegion *correctRegion(memRegion *region); // keeps kind and callback words
memRegion *setRegionFlagsInt(memRegion *region, uint32_t flags);
memRegion *setMasterRegionFlags(memRegion *master, uint32_t flags);
memRegion *splitMasterRegion(uint64_t low, uint64_t high, memRegion *master, uint32_t flags);
void setMasterRegionLow(memRegion *master, uint64_t low);
void setMasterRegionHigh(memRegion *master, uint64_t high);
memRegion *regionDeriveInt(memRegion *region, uint64_t low, uint64_t high, uint32_t andMask,
                           uint32_t orMask);
memRegion *splitRegion(memDomain *domain, uint64_t low, uint64_t high);
bool canMergeRegions(memRegion *a, memRegion *b);
memRegion *mergeRegions(memRegion *a, memRegion *b);
void mergeCompatibleRegions(memDomain *domain, uint64_t low, uint64_t high);
void mergeCompatibleRegionsInside(memDomain *domain, uint64_t low, uint64_t high);
memRegion *mergeAdjacentRegions(memRegion *region);
bool matchRegions(memRegion *a, memRegion *b);
void deleteRegionInt(memRegion *region, memRegion *replacement);
bool isParentOfAny(memRegion *region);

// Slave side: linking, resolution of aliases, bridge properties, and the removal of slave
// regions from a range.
struct memBridgeRequest {
    memMRUSet *mruSet;
    uint32_t priv;
    bool isVM;
    uint64_t asidMask;
    uint64_t asid;
};
void linkSlave(memRegion *parent, memRegion *child, uint64_t offset);
// Makes one slave for the master-side piece of a bridge at piece low - offset in the slave domain.
using memCreateSlaveFn = memRegion *(*)(const memBridgeRequest &request, memRegion *piece,
                                        uint64_t offset, memDomain *slaveDomain);
void bridgePieces(const memBridgeRequest &request, memDomain *masterDomain, memDomain *slaveDomain,
                  uint64_t masterLow, uint64_t masterHigh, uint64_t offset, memCreateSlaveFn create);
memRegion *createSlaveRegion(memRegion *parent, uint64_t low, uint64_t high, uint64_t offset,
                             memDomain *domain, uint32_t kind);
void setRegionMaster(memRegion *slave, memRegion *master);
memRegion *updateRegionPropertiesBridge(const memBridgeRequest *request, memRegion *master,
                                        memRegion *slave, bool updateChildren);
void resolveSlaveRegionsDomainRange(uint64_t low, uint64_t high, memDomain *domain, bool force);
// Resolves every unresolved alias of a master (forced); returns the region then at its low.
memRegion *resolveFamily(memRegion *master);
// Cuts [low, high] out of an unresolved slave record and returns that piece.
memRegion *splitUnresolvedSlave(memRegion *slave, uint64_t low, uint64_t high);
void undefineSlaveRegions(memDomain *domain, uint64_t low, uint64_t high);
void deleteAliasesOfDomain(memDomain *domain);

// VM pages (bridges whose slaves are pages of a virtual domain with ASIDs).
bool memDefineBridgeVM(memDomain *masterDomain, memDomain *slaveDomain, uint64_t masterLow,
                       uint64_t masterHigh, uint64_t slaveLow, memMRUSet *mruSet, uint32_t priv,
                       uint64_t asidMask, uint64_t asid, const char *name);
bool memUndefineBridgeVM(memDomain *domain, uint64_t low, uint64_t high, uint64_t asidMask,
                         uint64_t asid);

// ---------------------------------------------------------------------------------------------
// Privileges and ASIDs.

memRegion *setRegionPrivRaw(memRegion *region, uint32_t raw);
memRegion *setMasterRegionPrivRaw(memRegion *master, uint32_t raw);
void setSlaveRegionPrivRaw(memRegion *slave, uint32_t raw);
memRegion *setRegionExecutablePriv(memRegion *region, uint32_t oldEffective);
uint32_t effectiveFromRaw(memType type, uint32_t raw);
void removeAllPermissions(memDomain *domain, uint64_t low, uint64_t high);
bool validatePrivRWX(memRegion *region, uint32_t priv);
bool mayDoOptRead(memRegion *region, uint64_t address, uint64_t size);
bool mayDoOptWrite(memRegion *region, uint64_t address, uint64_t size);
bool mayDoOptFetch(memRegion *region, uint64_t address, uint64_t size);
bool memActivateASID(memRegion *region);
void updateRegionASID(memRegion *region, uint64_t asid, uint64_t mask);
void addToASIDList(memRegion *region);
void removeFromASIDList(memRegion *region);
memRegion *enableRegionASID(memRegion *region);
memRegion *disableRegionASID(memRegion *region);

// ---------------------------------------------------------------------------------------------
// Defining and mapping.

bool checkLowHigh(const char *name, uint64_t low, uint64_t *high, uint64_t maximum);
memRegion *defineRange(memType type, uint64_t low, uint64_t high, memDomain *domain,
                       memDevice *device);
memRegion *setRegionTypeDevice(memRegion *region, memType type, memDevice *device);
void undefineBridgeInt(memDomain *domain, uint64_t low, uint64_t high);
bool createDeviceInt(memDomain *domain, uint64_t low, uint64_t high, uint32_t priv,
                     memDeviceReadFn read, memDeviceWriteFn write, void *userData,
                     void *hostBuffer, bool context, bool everyWrite, const char *name);
uint32_t getRegionsForSimAddressesResolve(uint64_t low, uint64_t high, memDomain *domain,
                                          memRegion **region);
memRegion *mapMasterRegion(uint64_t low, uint64_t high, memRegion *master, uint64_t page);
memRegion *getCompatibleDemandRegion(uint64_t address, memRegion *region);
bool mapRangePSPrivOnly(uint64_t low, uint64_t high, memDomain *domain, memRegion **cached,
                        uint32_t priv, void *buffer);

// ---------------------------------------------------------------------------------------------
// Region access routines.

memRegion *doDeviceRead(memRegion *region, uint64_t address, uint32_t size, void *buffer);
memRegion *doDeviceWrite(memRegion *region, uint64_t address, uint32_t size, const void *buffer);
bool checkReadAlignPS(memDomain *domain, uint64_t *address, uint32_t *rotation, void *buffer,
                      uint32_t size);
bool checkWriteAlignPS(memDomain *domain, uint64_t *address, uint64_t *value, uint32_t size);
uint64_t rotateLeft(uint64_t value, uint32_t by, uint32_t bits);
bool regionReadAlignMS(memRegion *region, uint64_t address, void *buffer, uint32_t size,
                       uint32_t accessFlags);
bool regionWriteAlignMS(memRegion *region, uint64_t address, uint64_t value, uint32_t size,
                        uint32_t accessFlags);
bool regionReadUser(memRegion *region, uint64_t address, void *buffer, uint32_t size,
                    uint32_t accessFlags);
bool regionWriteUser(memRegion *region, uint64_t address, uint64_t value, uint32_t size,
                     uint32_t accessFlags);
void updateMRU(memRegion *region);
memCB *getUserCBList(memoryAccountP account, hash64TableP table, const memCBEntry *entries,
                     uint32_t count);
void updateKeyUns64(uint32_t *hash, uint32_t *rotation, uint64_t value);
bool findUserCB(const memCB *list, const memCBEntry *entry);
bool regionCBPresent(memDomain *domain, uint32_t index, uint64_t low, uint64_t high,
                     const memCBEntry *entry);
bool regionCBAbsent(memDomain *domain, uint32_t index, uint64_t low, uint64_t high,
                    const memCBEntry *entry);
bool hasCallbacks(const memRegion *region);
bool regionAnyCBNonNull(const memRegion *region, uint32_t index);
uint32_t getMemRegionAttrs(bool slow, bool align, uint32_t classBits);
bool breakpointInRegionPage(memRegion *region);
bool firstCodeAddressDomain(memDictLink *dicts, uint64_t *address, uint64_t low, uint64_t high);
bool canStitchRegionsFast(const memRegion *a, const memRegion *b);
bool isMappedNonSlave(const memRegion *region, const memDomain *domain);
void resetAddressRange(memDomain *domain, memDomain *parentDomain, uint64_t low, uint64_t high);
void fillPattern(void *buffer, uint32_t bytes, uint32_t pattern);

// ---------------------------------------------------------------------------------------------
// Block counts and invalidation.

uint32_t countBlocksRegion(memRegion *region, uint64_t low, uint64_t high);
bool blocksInMasterRegion(memRegion *master, uint64_t low, uint64_t high);
memRegion *updateBlockCount(memRegion *master);
// One block added (+1) or removed (-1) over a region; true when the last block of a master
// went away and the caller must merge compatible regions over the range afterwards.
bool updateUCountCB(memRegion *region, int delta, uint64_t address);
memRegion *invalidateCodeRegion(memRegion *region, uint64_t low, uint64_t high, uint32_t reason,
                                uint32_t *count);
memRegion *invalidateCodeForMasterRegionRange(memRegion *master, uint64_t low, uint64_t high,
                                              uint32_t reason);
memRegion *invalidateCodeForMasterRegion(memRegion *master, uint32_t reason);
memRegion *invalidateCodeCB(memRegion *region);
memRegion *memInvalidateCodeForRegion(memRegion *region, uint64_t low, uint64_t high,
                                      bool partial);
memRegion *invalidateCode(memRegion *region, uint64_t address, uint32_t bytes);

// ---------------------------------------------------------------------------------------------
// Sized access paths (every slow path ends in them).

// Directions of mapRangeMS.
constexpr uint32_t MEM_DIR_READ = 1;
constexpr uint32_t MEM_DIR_WRITE = 2;
constexpr uint32_t MEM_DIR_FETCH = 4;

inline uint32_t privOfDirection(uint32_t direction) {
    return direction == MEM_DIR_WRITE ? MEM_PRIV_W : direction == MEM_DIR_FETCH ? MEM_PRIV_X : MEM_PRIV_R;
}

// Callback list indices.
constexpr uint32_t MEM_CB_READ = 0;
constexpr uint32_t MEM_CB_WRITE = 1;
constexpr uint32_t MEM_CB_FETCH = 2;

// Maps [low, high] (not wrapping) asking a processor access for priv (MEM_PRIV_R, _W, _X or 0);
// a range that is not fully accessible raises the privilege exception (write for MEM_PRIV_W,
// else read) and, when the handler allows it (and, with checkPC, left the PC-set state alone),
// is looked up once more. The lookup result: 2 all, 1 part, 0 none.
uint32_t mapRangePriv(uint64_t low, uint64_t high, memDomain *domain, memRegion **region,
                      uint32_t priv, void *buffer, bool checkPC);
// Maps [address, address + bytes - 1] for the direction, raising the privilege exception for a
// refused range and running every region's alignment and device-access checks; the range may
// wrap past the top of the domain. On failure *region becomes null.
bool mapRangeMS(uint64_t address, memDomain *domain, memRegion **region, uint32_t direction,
                void *buffer, uint32_t bytes, uint32_t flags);
// Whether one region (or contiguous regions that behave as one) serves the access; translated
// code under a range crossing regions is invalidated first and *region found again.
bool inMergedRegion(memRegion **region, uint64_t address, uint32_t bytes);

// Region reads, fetches and writes of 1, 2, 4 or 8 bytes on a mapped region holding the range:
// host memory, MRU step, device and user callbacks. They return the region then holding the
// address (null when none does).
template <uint32_t N> memRegion *readRegionSized(memRegion *region, uint64_t address, uint64_t *value);
template <uint32_t N> memRegion *fetchRegionSized(memRegion *region, uint64_t address, uint64_t *value);
template <uint32_t N> memRegion *writeRegionSized(memRegion *region, uint64_t address, uint64_t value);

// The full sized paths: map, then one region or two halves. *region is the cached region on
// entry and the region used (or null) on return. Values are in host order.
template <uint32_t N>
uint64_t readSizedDomain(memDomain *domain, memRegion **region, uint64_t address, uint32_t flags);
template <uint32_t N>
uint64_t fetchSizedDomain(memDomain *domain, memRegion **region, uint64_t address);
template <uint32_t N>
void writeSizedDomain(memDomain *domain, memRegion **region, uint64_t address, uint64_t value,
                      uint32_t flags);

// The domain's address for an access: masked, top-byte-ignore applied, and the adjustment
// (given minus adjusted) recorded for exceptions.
inline uint64_t adjustAccessAddress(memDomain *domain, uint64_t address) {
    uint64_t adjusted = address & domain->addressMask;
    if (domain->tbiBit) {
        adjusted = applyTBI(domain, adjusted);
    }
    domain->addressAdjust = address - adjusted;
    return adjusted;
}

// Whether a processor's full address lies beyond the domain's width (without top-byte-ignore,
// where the top bits are not part of the address). Such an access reaches no memory of the
// domain: it faults rather than wrap onto low addresses. (An access that starts on the domain
// and runs past its top wraps, as the bus does.)
inline bool beyondDomain(const memDomain *domain, uint64_t address) {
    return !domain->tbiBit && (address & ~domain->addressMask);
}

// A cached region that can serve [address, address + size - 1] with the effective privilege bit
// (MR_MEM_PRIV_*_BIT) without mapping.
inline bool regionServes(memRegion *region, uint64_t address, uint32_t size, uint32_t privBit) {
    uint64_t last = address + size - 1;
    return isMapped(region) && last >= address && address >= region->low &&
           last <= region->high && (region->attrs & privBit) &&
           (isActive(region) || memActivateASID(region));
}

inline uint64_t sizeMask(uint32_t bytes) {
    return bytes >= 8 ? MEM_ALL_ONES : (uint64_t(1) << (8 * bytes)) - 1;
}

// Fills bytes of a buffer that starts at a pattern boundary from byte offset on.
void fillPatternAt(void *buffer, uint32_t offset, uint32_t bytes, uint32_t pattern);

// ---------------------------------------------------------------------------------------------
// User callbacks and device fetches.

memRegion *memTriggerUserCBs(memRegion *region, uint64_t address, uint32_t bytes, void *value,
                             uint32_t index);
memOptCB *createOptCBs(memRegion *region, uint32_t index);
memRegion *memDoDeviceFetch(memRegion *region, uint64_t address, uint32_t bytes, void *buffer);
void defineUnfilled(uint64_t low, uint64_t high, memDomain *domain);
// Replaces a resolved slave that carries callbacks by a TRAP master holding them.
memRegion *trapWithCallbacks(memRegion *slave);

// ---------------------------------------------------------------------------------------------
// Code tracking.

memRegion *stitchJITPair(memRegion *region, memRegion *next);

// ---------------------------------------------------------------------------------------------
// Helpers of the assembly routines (C linkage: the routines call them by name).

extern "C" {
void memRefreshASIDInt(memRegion *region, vmiProcessorP processor);
memRegion *memRefreshStackInt(memRegion *region, uint64_t address, memRegion **slot);
uint64_t memMapVAToPAInt(vmiProcessorP processor, memRegion **slot, uint64_t address);
extern const uint32_t memAsmPrivXBit;
extern const uint32_t memAsmInactiveBit;
}

// ---------------------------------------------------------------------------------------------
// Host memory pages.

void memMapRegionData(memRegion *region);
void memUnmapMasterPageData(memRegion *region);
void memDeleteDomainPages(memDomain *domain);
void memPageAllocTable(memDomain *domain);
void memPageFreeTable(memDomain *domain);
void memValidatePage(memRegion *region);

// ---------------------------------------------------------------------------------------------
// Alias families re-formed by bridges and undefinitions.

// Takes a slave out of its master's alias chain (its predecessor takes over its link).
void unlinkSlaveFromMaster(memRegion *slave);
// Sets a master family's callback words and callback flags (bits 12-14) from what its members
// still carry; returns the master's current record.
memRegion *syncFamilyCallbacks(memRegion *master);
// Gives a region the three user-callback lists (read, write, fetch) with callback words.
memRegion *giveCallbackLists(memRegion *region, memCB *const lists[3]);

// Region dumps and alias validation.
void memDebugRegionByAddress(memRegion *region, uint64_t address);
void debugMasterAliases(memRegion *master, memRegion *marked);
void validateMasterAliases(memRegion *master, memRegion *expected);
// After a bridge or undefinition: the domain printed (region debug bit 0x8) and every alias
// validated (bit 0x10).
void memDebugAfterChange(memDomain *domain);
// Before one: validation only (bit 0x10).
void memDebugValidate(memDomain *domain);
