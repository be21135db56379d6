// The memory model's interface: domains, regions, defining and mapping memory, privileges and
// address-space identifiers, MRU permutation tables.
#pragma once

#include <cstdint>

#include "memory/mem_records.h"

// ---------------------------------------------------------------------------------------------
// Settings.

// Reads the memory-model settings from the environment and builds the 4-way MRU table.
void memInit(void);
void memSetTraceVA(bool flag);
void memSetTraceAddr(uint64_t address);
void memSetTraceSize(uint64_t size);
uint32_t memGetNoAccessPattern(void);
uint32_t memGetUninitializedPattern(void);

// ---------------------------------------------------------------------------------------------
// MRU permutation tables for 2 to 8 ways (null or 0 outside that range).

// Way-at-position table: entry [position * states + state].
const uint8_t *memGetMRUTable(unsigned ways);
// Next-state row of a way: entry [state].
const uint32_t *memGetMRUStateTable(unsigned ways, unsigned way);
unsigned memGetNthStateIndex(unsigned ways, uint32_t state, unsigned position);
uint32_t memGetMRUStateCount(unsigned ways);

// ---------------------------------------------------------------------------------------------
// Domains.

memDomain *memDomainCreate(pcSchedRoot *root, const char *name, uint32_t addressBits, bool quiet);
void memDomainDelete(memDomain *domain);
void memDomainDeleteAll(pcSchedRoot *root);

const char *memGetDomainName(const memDomain *domain);
vmiProcessorP memGetDomainProcessor(const memDomain *domain);
uint32_t memGetDomainAddressBits(const memDomain *domain);
uint64_t memGetDomainAddressMask(const memDomain *domain);
uint32_t memGetDomainVMPageSizeM1(const memDomain *domain);
memDomain *memGetPhysicalDomain(const memDomain *domain);
memDomain *memGetNextDomain(const memDomain *domain);
void memSetDomainMMCSlavePort(memDomain *domain, void *port);
void *memGetDomainMMCSlavePort(const memDomain *domain);
void memSetDomainMMCMasterPorts(memDomain *domain, void *ports);
void *memGetDomainMMCMasterPorts(const memDomain *domain);
void memAddDictToDomain(memDomain *domain, amDict *dict);
void memRemoveDictFromDomain(memDomain *domain, amDict *dict);

// The domain's inline region that matches no address; new cache slots hold it.
memRegion *memEmptyRegion(memDomain *domain);

// ---------------------------------------------------------------------------------------------
// Regions.

memRegion *memFindInRegion(memDomain *domain, uint64_t address);
memRegion *memGetNextRegion(memDomain *domain, memRegion *region);
memRegion *memGetPrevRegion(memDomain *domain, memRegion *region);

// ---------------------------------------------------------------------------------------------
// Defining memory.

bool memDefineMemory(memType type, uint64_t low, uint64_t high, uint32_t priv, memDomain *domain,
                     const char *name);
bool memCreateDevice(uint64_t low, uint64_t high, uint32_t priv, memDomain *domain,
                     memDeviceReadFn read, memDeviceWriteFn write, void *userData, bool context,
                     bool everyWrite, const char *name);
bool memCreateDeviceNative(uint64_t low, uint64_t high, uint32_t priv, memDomain *domain,
                           memDeviceReadFn read, memDeviceWriteFn write, void *userData,
                           void *hostBuffer, bool context, bool everyWrite, const char *name);
bool memMapNativeMemory(memDomain *domain, uint64_t low, uint64_t high, uint32_t priv,
                        void *hostBuffer, const char *name);
void memDeleteDomainRegions(memDomain *domain);

// Makes [slaveLow, slaveLow + masterHigh - masterLow] of the slave domain an alias of
// [masterLow, masterHigh] of the master (storage) domain.
bool memDefineBridge(memDomain *masterDomain, memDomain *slaveDomain, uint64_t masterLow,
                     uint64_t masterHigh, uint64_t slaveLow, memMRUSet *mruSet, bool isVM,
                     uint32_t priv, uint64_t asidMask, uint64_t asid, const char *name);
bool memUndefineBridge(memDomain *domain, uint64_t low, uint64_t high, bool isVM,
                       uint64_t asidMask, uint64_t asid, const char *name);

// ---------------------------------------------------------------------------------------------
// Translated code in regions.

// Adds or removes one translated block over [address, address + bytes - 1]; false when unmapped.
bool memMarkHasCode(memDomain *domain, uint64_t address, uint32_t bytes, bool add);
// Invalidates translated code of a range; true when some region of it held code.
bool memInvalidateCodeForDomain(memDomain *domain, uint64_t low, uint64_t high, bool partial);
// The same over the root's native domain; nothing for a range that wraps.
void memInvalidateCodeForNativeDomain(pcSchedRoot *root, uint64_t address, uint64_t bytes);
// Makes [low, high] of a region with code a code-free region of its own when no block lies
// there; false when one does.
bool memSplitCodeRegionNoCode(memRegion *region, uint64_t low, uint64_t high);
// The first address a block starting at address may not reach (0: the end of the domain).
uint64_t memGetExecuteLimitAddr(memDomain *domain, uint64_t address, uint64_t limit);
// Merges regions so that one region serves [address, address + bytes - 1] for a block.
memRegion *memStitchJITMemory(memDomain *domain, uint64_t address, uint32_t bytes);

// Virtual-to-physical translations.
uint64_t memMapVAToPA(memDomain *domain, uint64_t address, memDomain **physical, memRegion **hint);
bool memMapVAToPAPhysical(memDomain *domain, uint64_t *address);
struct memPhysicalInfo {
    uint64_t low;
    uint64_t high;
    uint64_t offset;
};
uint64_t memMapVAToPAForcePhysicalInfo(memDomain *domain, uint64_t address, memPhysicalInfo *info);
// 2 all of the range mapped with the privileges, 1 part of it, 0 none.
uint32_t memGetAddressRangeMapped(memDomain *domain, uint64_t low, uint64_t high, uint32_t priv);
// Keeps the VM-optimisation marks of a page after a breakpoint was inserted (reason 5) or removed.
void memModifyBreakpoint(memDomain *domain, uint64_t address, uint32_t reason);
uint32_t memGetVMMode(memDomain *domain, uint64_t low, uint64_t high, uint64_t checkLow,
                      uint64_t checkHigh, uint64_t *offset);

// ---------------------------------------------------------------------------------------------
// Access paths of translated code. Generated stubs call them when the region cached in a call
// site's slot cannot serve an access; values are in host order, zero-extended.

uint64_t memRead_B1_AL0(uint64_t address, uint32_t flags);
uint64_t memRead_B2_AL0(uint64_t address, uint32_t flags);
uint64_t memRead_B2_AL1(uint64_t address, uint32_t flags);
uint64_t memRead_B4_AL0(uint64_t address, uint32_t flags);
uint64_t memRead_B4_AL1(uint64_t address, uint32_t flags);
uint64_t memRead_B8_AL0(uint64_t address, uint32_t flags);
uint64_t memRead_B8_AL1(uint64_t address, uint32_t flags);
void memWrite_B1_AL0(uint64_t address, uint32_t flags, uint64_t value);
void memWrite_B2_AL0(uint64_t address, uint32_t flags, uint64_t value);
void memWrite_B2_AL1(uint64_t address, uint32_t flags, uint64_t value);
void memWrite_B4_AL0(uint64_t address, uint32_t flags, uint64_t value);
void memWrite_B4_AL1(uint64_t address, uint32_t flags, uint64_t value);
void memWrite_B8_AL0(uint64_t address, uint32_t flags, uint64_t value);
void memWrite_B8_AL1(uint64_t address, uint32_t flags, uint64_t value);

#define MEM_TRY_DECL(N)                                                                            \
    void memTryRead_B##N##_AL0(uint64_t address, uint32_t flags);                                 \
    void memTryRead_B##N##_AL1(uint64_t address, uint32_t flags);                                 \
    void memTryWrite_B##N##_AL0(uint64_t address, uint32_t flags);                                \
    void memTryWrite_B##N##_AL1(uint64_t address, uint32_t flags);
void memTryRead_B1_AL0(uint64_t address, uint32_t flags);
void memTryWrite_B1_AL0(uint64_t address, uint32_t flags);
MEM_TRY_DECL(2)
MEM_TRY_DECL(4)
MEM_TRY_DECL(8)
MEM_TRY_DECL(16)
MEM_TRY_DECL(32)
MEM_TRY_DECL(64)
MEM_TRY_DECL(128)
#undef MEM_TRY_DECL

uint64_t memReadRegion_B1(memRegion *region, uint64_t address);
uint64_t memReadRegion_B2(memRegion *region, uint64_t address);
uint64_t memReadRegion_B4(memRegion *region, uint64_t address);
uint64_t memReadRegion_B8(memRegion *region, uint64_t address);
void memWriteRegion_B1(memRegion *region, uint64_t address, uint64_t value);
void memWriteRegion_B2(memRegion *region, uint64_t address, uint64_t value);
void memWriteRegion_B4(memRegion *region, uint64_t address, uint64_t value);
void memWriteRegion_B8(memRegion *region, uint64_t address, uint64_t value);

// Memory windows: the host address of [address, highAddress] when one host-backed region
// allows the access (the slot refreshed, the call re-targeted), else 0 after switching the
// block to its pair translation.
uint64_t memWindowMap(vmiProcessorP processor, memRegion **slot, uint64_t address,
                      uint64_t highAddress, uint32_t windowFlags, amBlock *block);
void memWindowMiss(vmiProcessorP processor, memRegion **slot, amBlock *block);

// Statistics: a domain's report for the processor statistics (one report when code and data
// domains are the same), and a region's mapped bytes when its demand-mapped flag equals dynamic.
void memReportMemoryStats(memDomain *codeDomain, memDomain *dataDomain);
uint64_t memGetRegionMappedSize(const memRegion *region, bool dynamic);

extern "C" {
// The region serving address for the call site whose slot is given; a compatible region found
// by lookup replaces the slot's.
memRegion *memLookupRegion(uint64_t address, memRegion **slot);
// Maps [address, top of the domain] as one read-write region and returns it.
memRegion *memRefreshStack(memDomain *domain, uint64_t address);

// Register routines of generated code (processor in RBP, slot in R14). Each keeps every general
// and XMM register but its outputs:
//   memLookupRegionASM  in RBX address             out R13 region
//   memRefreshASIDASM   in R13 region              makes the processor's ASID current there
//   memRefreshStackASM  in R13 region, RBX address out RAX region (also stored in the slot)
//   memMapVAToPAASM     in RBX virtual address     out RBX physical address
void memLookupRegionASM(void);
void memRefreshASIDASM(void);
void memRefreshStackASM(void);
void memMapVAToPAASM(void);
}

// ---------------------------------------------------------------------------------------------
// Domain accesses by models, loaders, debuggers and the engine. attrs is the access mode
// (MEM_AA_*); endian 1 is big-endian.

uint8_t memRead1ByteDomain(memDomain *domain, uint64_t address, uint32_t attrs);
uint16_t memRead2ByteDomain(memDomain *domain, uint64_t address, uint32_t endian, uint32_t attrs);
uint32_t memRead4ByteDomain(memDomain *domain, uint64_t address, uint32_t endian, uint32_t attrs);
uint64_t memRead8ByteDomain(memDomain *domain, uint64_t address, uint32_t endian, uint32_t attrs);
void memWrite1ByteDomain(memDomain *domain, uint64_t address, uint8_t value, uint32_t attrs);
void memWrite2ByteDomain(memDomain *domain, uint64_t address, uint32_t endian, uint16_t value,
                         uint32_t attrs);
void memWrite4ByteDomain(memDomain *domain, uint64_t address, uint32_t endian, uint32_t value,
                         uint32_t attrs);
void memWrite8ByteDomain(memDomain *domain, uint64_t address, uint32_t endian, uint64_t value,
                         uint32_t attrs);

// Results of the N-byte accesses.
constexpr uint32_t MEM_NBYTE_NONE = 0;
constexpr uint32_t MEM_NBYTE_PARTIAL = 1;
constexpr uint32_t MEM_NBYTE_ALL = 2;

// A null buffer makes the access a probe; hint (or null) is a region in and out; va is the
// address callbacks receive as virtual address.
uint32_t memReadNByteDomain(memDomain *domain, uint64_t address, void *buffer, uint64_t bytes,
                            memRegion **hint, uint64_t va, uint32_t attrs);
uint32_t memWriteNByteDomain(memDomain *domain, uint64_t address, const void *buffer,
                             uint64_t bytes, memRegion **hint, uint64_t va, uint32_t attrs);
uint32_t memReadNByteDomainInContext(memDomain *domain, uint64_t address, void *buffer,
                                     uint64_t bytes, memRegion **hint, uint32_t attrs,
                                     vmiProcessorP processor);
uint32_t memWriteNByteDomainInContext(memDomain *domain, uint64_t address, const void *buffer,
                                      uint64_t bytes, memRegion **hint, uint32_t attrs,
                                      vmiProcessorP processor);
uint32_t memReadNByteDomainDebug(vmiProcessorP processor, memDomain *fallback, memDomain *first,
                                 uint64_t address, void *buffer, uint64_t bytes);
uint32_t memWriteNByteDomainDebug(vmiProcessorP processor, memDomain *fallback, memDomain *first,
                                  uint64_t address, const void *buffer, uint64_t bytes);
void *memGetReadNByteSrc(memRegion *region, uint64_t address, uint64_t bytes);
void *memGetWriteNByteDst(memRegion *region, uint64_t address, uint64_t bytes);

// Instruction fetches.
uint8_t memFetch1Byte(memDomain *domain, uint64_t address);
uint16_t memFetch2Byte(memDomain *domain, uint64_t address);
uint32_t memFetch4Byte(memDomain *domain, uint64_t address);
uint64_t memFetch8Byte(memDomain *domain, uint64_t address);
uint8_t memFetchVolatile1(memDomain *domain, uint64_t address);
uint16_t memFetchVolatile2(memDomain *domain, uint64_t address);
uint32_t memFetchVolatile4(memDomain *domain, uint64_t address);
uint64_t memFetchVolatile8(memDomain *domain, uint64_t address);
void memCheckVolatileFetch1(memDomain *domain, uint64_t address, uint8_t expected);
void memCheckVolatileFetch2(memDomain *domain, uint64_t address, uint16_t expected);
void memCheckVolatileFetch4(memDomain *domain, uint64_t address, uint32_t expected);
void memCheckVolatileFetch8(memDomain *domain, uint64_t address, uint64_t expected);
// Bit 0 fetch callbacks, bit 1 device reads, bit 2 native memory, bit 3 native with one delta.
uint32_t memGetFetchType(memDomain *domain, uint64_t low, uint64_t high);
void memMemFetchMonitor(uint64_t address, uint32_t bytes, const void *data);

// The NUL-terminated text at address in one of 8 buffers used in rotation; null for address 0.
// Reading stops at MEM_STRING_MAX bytes and at the top of the domain.
constexpr uint32_t MEM_STRING_MAX = 65536;
const char *memGetString(memDomain *domain, uint64_t address);
void memSetLoadStoreMask(memDomain *domain, uint32_t bit, uint32_t modeClear, uint32_t modeSet);
void memSetAccessAborted(memDomain *domain, bool flag);
void **memGetDomainObjFileChain(memDomain *domain);
void *memGetFirstObjDesc(memDomain *domain);
void *memGetObjDescByAddr(memDomain *domain, uint64_t address, uint64_t *offset, uint32_t flag);

// ---------------------------------------------------------------------------------------------
// Race detection: read and write callbacks on every master region of the root's domains that
// report accesses of different processors to the same bytes, at least one of them a write.
void memAddRaceCheckCallbacks(pcSchedRoot *root);

// Read, write and fetch callbacks.

typedef void (*memUserCBFn)(vmiProcessorP processor, uint64_t address, uint32_t bytes,
                            void *value, void *userData, uint64_t va);
typedef vmiProcessorP (*memProcessorMapFn)(vmiProcessorP processor);

// filter: a processor, 0 for any, or all ones; its low two bits are collection flags.
bool memAddReadCallback(memDomain *domain, uint64_t low, uint64_t high, uint64_t filter,
                        memUserCBFn callback, memProcessorMapFn map, void *userData,
                        const char *name);
bool memAddWriteCallback(memDomain *domain, uint64_t low, uint64_t high, uint64_t filter,
                         memUserCBFn callback, memProcessorMapFn map, void *userData,
                         const char *name);
bool memAddFetchCallback(memDomain *domain, uint64_t low, uint64_t high, uint64_t filter,
                         memUserCBFn callback, memProcessorMapFn map, void *userData,
                         const char *name);
bool memRemoveReadCallback(memDomain *domain, uint64_t low, uint64_t high, uint64_t filter,
                           memUserCBFn callback, memProcessorMapFn map, void *userData,
                           const char *name);
bool memRemoveWriteCallback(memDomain *domain, uint64_t low, uint64_t high, uint64_t filter,
                            memUserCBFn callback, memProcessorMapFn map, void *userData,
                            const char *name);
bool memRemoveFetchCallback(memDomain *domain, uint64_t low, uint64_t high, uint64_t filter,
                            memUserCBFn callback, memProcessorMapFn map, void *userData,
                            const char *name);
memDomain *memGetUserCBVADomain(memDomain *domain);
// Makes [low, high] device regions served by the peripheral engine's dispatch of the
// peripheral's callback description. Write mode 2 keeps the every-write setting of the device
// there before, 1 and 0 set it to write (1) or change (0) callbacks.
bool memDefinePeripheralCB(vmiProcessorP processor, memDomain *domain, void *description,
                           uint64_t low, uint64_t high, uint32_t writeMode, const char *name);

// ---------------------------------------------------------------------------------------------
// Mapping and range queries.

// 0 nothing there, 2 contiguous regions cover [low, high], 1 partly covered.
uint32_t memGetRegionsForSimAddresses(uint64_t low, uint64_t high, memDomain *domain,
                                      memRegion **region);
// The lookup behind every slow access; maps on demand. 2 mapped and allowed, 1 mapped but some
// region refuses, 0 not mapped or all refuse.
uint32_t memGetRegionsForSimAddressesMap(uint64_t low, uint64_t high, memDomain *domain,
                                         memRegion **cachedRegion, uint32_t priv);
// Host address of the byte at address when it is host memory, else 0.
void *memGetNativeAddress(memDomain *domain, uint64_t address);
// Whether [low, high] lies wholly in plain memory never given host storage, which reads as zero
// when first touched: writing zeros there changes nothing. False when in doubt.
bool memRangeReadsZeroUntouched(memDomain *domain, uint64_t low, uint64_t high);
bool memGetNextMappedRange(memDomain *domain, uint64_t *low, uint64_t *high, const char *name);
bool memGetUnmappedRegion(memDomain *domain, uint64_t low, uint64_t high, uint64_t *outLow,
                          uint64_t *outHigh);

struct memRegionDesc {
    uint64_t start;
    uint64_t end;
    memDeviceReadFn read;
    memDeviceWriteFn write;
    void *host;
    uint32_t priv;
    bool started;
};
bool memGetNextRegionDesc(memDomain *domain, memRegionDesc *iterator, uint64_t low,
                          uint64_t high);

typedef void (*memMRUSetFn)(memMRUSet *set, void *data);
void memIterateMRUSets(memDomain *domain, uint64_t low, uint64_t high, memMRUSetFn fn,
                       void *data);
bool memMapToDomain(memDomain *target, memDomain *source, uint64_t *address);
bool memValidateDomainPhysicalPair(memDomain *domain1, memDomain *domain2, const char *name);
bool memGetMappedPageBounds(memDomain *domain, uint64_t address, uint64_t *low, uint64_t *high);
// Whether the domain has host memory and every region of it with host memory has that memory at
// the host addresses equal to its simulated ones (its host offset is 0), as the regions stand now.
bool memDomainAtHostAddresses(memDomain *domain);
void memPagesDebug(memDomain *domain);

// Reports: region dumps (filter MEM_DEBUG_CHANGED prints only regions changed since they were
// last printed, MEM_DEBUG_CACHE adds the region cache), alias families, the end-of-run report of
// CORVANE_DBG_MEM_REGIONS, alias validation, and the access trace of CORVANE_DBG_TRACE_MEM.
constexpr uint32_t MEM_DEBUG_CHANGED = 0x1;
constexpr uint32_t MEM_DEBUG_CACHE = 0x2;
void memDebugDomain(memDomain *domain, uint32_t filter);
void memDebugAllDomains(memDomain *domain, uint32_t filter);
void memDebugRegion(memRegion *region);
void memDebugAliases(memRegion *region);
void memDebugAllAliases(memRegion *region);
void memDomainFinish(pcSchedRoot *root);
void memValidateAllDomainAliases(memDomain *domain);
void memValidateDomainAliases(memDomain *domain);
void memValidateRegionAliases(memRegion *region);
void memAddTracing(memDomain *domain);

// ---------------------------------------------------------------------------------------------
// Privileges and address-space identifiers.

constexpr uint32_t MEM_PROTECT_SET = 0;
constexpr uint32_t MEM_PROTECT_ADD = 1;
constexpr uint32_t MEM_PROTECT_REMOVE = 2;

bool memProtectMemory(memDomain *domain, uint64_t low, uint64_t high, uint32_t priv,
                      uint32_t mode, const char *name);
void memSetASID(memDomain *domain, const uint64_t *asid);
uint32_t memGetDomainPrivileges(memDomain *domain, uint64_t address);
uint32_t memGetDomainPrivilegesRangeTBI(memDomain *domain, uint64_t address, uint64_t size,
                                        const uint64_t *asid);
// 0 host memory or a device with a read callback, 1 unmapped, 2 not executable, 3 otherwise.
uint32_t memCheckExecutePermission(memDomain *domain, uint64_t address);
bool memIsAlias(memDomain *domain, uint64_t address);
uint32_t memGetDomainMappedASID(memDomain *domain, uint64_t low, uint64_t high, uint64_t asid,
                                const char *name);
uint32_t memGetDomainMapped(memDomain *domain, uint64_t low, uint64_t high, const char *name);

// ---------------------------------------------------------------------------------------------
// Memory-model components.

// Installs the callbacks of the scheduler's new transparent components and calls their
// post-initialisation callbacks; a second call does nothing more.
void mmcInitialize(pcSchedRoot *root);

// ---------------------------------------------------------------------------------------------
// Watchpoint lists.

void wpInitializeList(wpListNode *head);

// ---------------------------------------------------------------------------------------------
// Saving and restoring domain contents on the save/restore stream.

struct srSaveCxt;
struct srRestoreCxt;
bool memSave(srSaveCxt *cxt, memDomain *domain);
bool memRestore(srRestoreCxt *cxt, memDomain *domain);
// Every domain of the root except native ones, each under its name.
bool memSaveAll(srSaveCxt *cxt, pcSchedRoot *root);
bool memRestoreAll(srRestoreCxt *cxt, pcSchedRoot *root);
