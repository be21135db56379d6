// Forwarders through which the memory model reaches other subsystems. The product links the
// real set (zlk_memory_ext); the memory model's tests link fakes with the same signatures.
#pragma once

#include <cstdint>

#include "memory/mem_records.h"
#include "vmi/vmi_types.h"

// Suspend reasons passed to memExtThreadSuspend.
constexpr uint32_t MEM_SUSPEND_MEMORY_RD = 2;
constexpr uint32_t MEM_SUSPEND_MEMORY_WR = 3;
constexpr uint32_t MEM_SUSPEND_ASID = 4;

// Processor core and scheduler.
vmiProcessorP memExtGetCreateDomainContext(pcSchedRoot *root);
memDomain **memExtGetDomainList(pcSchedRoot *root);
uint64_t ***memExtGetFreeAttrs(pcSchedRoot *root);
memAccounts *memExtGetAccounts(pcSchedRoot *root);
memDomain **memExtGetNativeDomainHandle(pcSchedRoot *root);
// The root's flag that turns memory save and restore off.
bool *memExtSchedRootDisableMemSaveRestore(pcSchedRoot *root);
const char *memExtGetRootName(pcSchedRoot *root);
// The head of the scheduler's list of memory-model components.
void **memExtGetMMCList(pcSchedRoot *root);
void memExtSchedRootAllocMemory(pcSchedRoot *root, int64_t bytes);
const char *memExtGetProcessorName(vmiProcessorP processor);
vmiProcessorP memExtGetCurrentProcessor(void);
void memExtThreadSuspend(uint32_t reason);
const uint64_t *memExtGetASID(vmiProcessorP processor);
void memExtPushContext(void);
void memExtPopContext(void);
vmiProcessorP memExtGetDeviceContext(vmiProcessorP processor);
void memExtResumeScheduleProcessor(vmiProcessorP previous, vmiProcessorP current);
void memExtRestoreFPEnvCurrent(vmiProcessorP processor);
bool memExtRdPrivException(memDomain *domain, uint64_t address, uint32_t size, void *buffer,
                           uint32_t mode);
bool memExtWrPrivException(memDomain *domain, uint64_t address, uint32_t size, void *buffer,
                           uint32_t mode);
uint32_t memExtRdAlignException(memDomain *domain, uint64_t address, uint32_t size, void *buffer,
                                uint32_t mode);
uint32_t memExtWrAlignException(memDomain *domain, uint64_t address, uint32_t size, void *buffer,
                                uint32_t mode);
bool memExtRdDeviceException(memDomain *domain, uint64_t address, uint32_t size, void *buffer,
                             uint32_t mode);
bool memExtWrDeviceException(memDomain *domain, uint64_t address, uint32_t size, void *buffer,
                             uint32_t mode);
bool memExtIsPCSet(vmiProcessorP processor);
memDomain *memExtGetDataDomain(vmiProcessorP processor);
memDomain *memExtGetCodeDomain(vmiProcessorP processor);
void memExtSetRWAbort(vmiProcessorP processor, bool flag);
bool memExtGetRWAbort(vmiProcessorP processor);
// Makes processor (or none) the current processor of this thread; returns the previous one.
vmiProcessorP memExtSetCurrentProcessor(vmiProcessorP processor);
// Sets or clears the processor's inside-a-callback mark; returns its previous state.
bool memExtSetInCallback(vmiProcessorP processor, bool flag);
void memExtSetStopNextBreakpoint(vmiProcessorP processor, uint32_t reason);
void memExtRemorphVolatile(void);
void memExtSwitchPairBlockWindow(vmiProcessorP processor, amBlock *block);
wpListNode *memExtGetTriggeredList(pcSchedRoot *root);
wpListNode *memExtGetGlobalList(pcSchedRoot *root);
// The processor's current dictionary and its virtual-to-physical page window.
amDict *memExtGetCurrentDict(vmiProcessorP processor);
void memExtSetCurrentDict(vmiProcessorP processor, amDict *dict);
void memExtSetVAToPAWindow(vmiProcessorP processor, uint64_t low, uint64_t high, uint64_t offset);

// Race detection: the accessing instruction and the scheduler's race bookkeeping.
bool memExtIsPSE(vmiProcessorP processor);
bool memExtCheckICountCeiling(vmiProcessorP processor);
uint64_t memExtGetFullPC(vmiProcessorP processor);
bool memExtInSyncRange(vmiProcessorP processor, uint64_t address);
uint64_t memExtGetExactICount(vmiProcessorP processor);
const char *memExtDisassemble(vmiProcessorP processor, uint64_t address);
const char *memExtGetLabel(vmiProcessorP processor, uint64_t address);
void memExtIncrementRaceCount(pcSchedRoot *root);

// Platform.
pcSchedRoot *memExtSchedRootCurrent(void);

// Memory-model components: the scheduler's list, the domain fields, bridges, devices and
// callbacks they are built from, and what the platform knows of them.
void **mmcExtGetList(pcSchedRoot *root);
const char *mmcExtGetDomainName(memDomain *domain);
void mmcExtSetDomainMMCSlavePort(memDomain *domain, void *port);
void *mmcExtGetDomainMMCSlavePort(memDomain *domain);
void mmcExtSetDomainMMCMasterPorts(memDomain *domain, void *ports);
void *mmcExtGetDomainMMCMasterPorts(memDomain *domain);
bool mmcExtCreateBridge(const char *name, memDomain *master, memDomain *slave);
bool mmcExtCreateDevice(const char *name, memDomain *domain, memDeviceReadFn read,
                        memDeviceWriteFn write, void *userData);
bool mmcExtAddReadCallback(memDomain *domain, uint64_t filter, void *callback, void *userData);
bool mmcExtAddWriteCallback(memDomain *domain, uint64_t filter, void *callback, void *userData);
bool mmcExtAddFetchCallback(memDomain *domain, uint64_t filter, void *callback, void *userData);
// Served by the model interface's harness: the platform object's hierarchical name, and a model
// command on it (a raw command as the callback, a parse-style one as the user data).
const char *mmcExtGetComponentName(vmimmcComponentP component);
vmiCommandP mmcExtInstallCommand(vmimmcComponentP component, const char *name, const char *help,
                                 const char *argSpec, vmiCommandFn callback, void *userData,
                                 uint32_t flags);

// Code generator: call sites of translated code and their stubs.
// A region's bounds, rights or host delta changed, or a region was freed: copies of them that
// translated code keeps must be dropped.
void memExtRegionsChanged();
memRegion **memExtGetRegionCache(vmiProcessorP processor);
void memExtSetCall(vmiProcessorP processor, void *stub);
void *memExtGetReadCB(vmiProcessorP processor, uint32_t accessFlags, uint32_t stubAttrs);
void *memExtGetWriteCB(vmiProcessorP processor, uint32_t accessFlags, uint32_t stubAttrs);
void *memExtGetTryReadCB(vmiProcessorP processor, uint32_t accessFlags, uint32_t stubAttrs);
void *memExtGetTryWriteCB(vmiProcessorP processor, uint32_t accessFlags, uint32_t stubAttrs);
void *memExtGetWindowCB(vmiProcessorP processor, uint32_t windowFlags, uint32_t stubAttrs);

// Dictionaries of translated code.
void memExtEnableMemFence(pcSchedRoot *root);
uint32_t memExtCountRange(amDict *dict, uint64_t low, uint64_t high);
bool memExtGetFirstBlockAddressInRange(amDict *dict, uint64_t *address, uint64_t low,
                                       uint64_t high);
uint32_t memExtInvalidateRange(amDict *dict, uint64_t low, uint64_t high, uint32_t reason);
void memExtEnableExecute(amDict *dict, uint64_t low, uint64_t high);
void memExtDisableExecute(amDict *dict, uint64_t low, uint64_t high);
bool memExtBreakpointInRange(amDict *dict, uint64_t low, uint64_t high);
amDict *memExtGetVMPairDict(amDict *dict);
// 1 for the physical dictionary of a VM pair, else 0.
uint32_t memExtGetDictVMMode(amDict *dict);
// Replaces a block after repeated memory-window misses.
amBlock *memExtNotifyWindowMiss(amBlock *block);
// The 2-bit count of consecutive memory-window misses kept in a block's record.
uint32_t memExtGetWindowMissCount(amBlock *block);
void memExtSetWindowMissCount(amBlock *block, uint32_t count);

// Intermediate code: the fetch monitor (the domain is not passed on).
void memExtFetchMonitor(memDomain *domain, uint64_t address, uint32_t bytes, const void *data);

// Peripheral engine: replaces the read and write callbacks and user data of a device range by
// its own dispatch; true when it reused a shared information record.
bool memExtGetPeriphDeviceRWInfo(vmiProcessorP processor, memDeviceReadFn *read,
                                 memDeviceWriteFn *write, void **userData, void *description);

// Program loading: the object file of a domain's chain whose sections hold the address.
void *memExtObjDescByAddr(memDomain *domain, void *first, uint64_t *address, uint32_t flag);
