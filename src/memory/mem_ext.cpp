// The memory model's forwarders. Each one reaches a service of another subsystem; until that
// subsystem is part of the build, the forwarder ends the run.

#include "common/message.h"
#include "memory/mem_ext.h"
#include "nmi/nmi_driver.h"

#define MEM_EXT_ABSENT(service) ZLK_ABORT("%s", service " not available")

vmiProcessorP memExtGetCreateDomainContext(pcSchedRoot *) { MEM_EXT_ABSENT("pcGetCreateDomainContext"); }
memDomain **memExtGetDomainList(pcSchedRoot *) { MEM_EXT_ABSENT("pcSchedGetDomainList"); }
uint64_t ***memExtGetFreeAttrs(pcSchedRoot *) { MEM_EXT_ABSENT("pcSchedGetFreeAttrs"); }
memAccounts *memExtGetAccounts(pcSchedRoot *) { MEM_EXT_ABSENT("pcSchedRootGetAccounts"); }
memDomain **memExtGetNativeDomainHandle(pcSchedRoot *) { MEM_EXT_ABSENT("pcSchedGetNativeDomainHandle"); }
const char *memExtGetRootName(pcSchedRoot *) { MEM_EXT_ABSENT("pcSchedRootGetName"); }
void **memExtGetMMCList(pcSchedRoot *) { MEM_EXT_ABSENT("pcSchedRootGetMMCList"); }
void memExtSchedRootAllocMemory(pcSchedRoot *, int64_t) { MEM_EXT_ABSENT("pcSchedRootAllocMemory"); }
const char *memExtGetProcessorName(vmiProcessorP) { MEM_EXT_ABSENT("pcGetName"); }
vmiProcessorP memExtGetCurrentProcessor(void) { MEM_EXT_ABSENT("pcCurrentProcessor"); }
void memExtThreadSuspend(uint32_t) { MEM_EXT_ABSENT("pcThreadSuspendInt"); }
const uint64_t *memExtGetASID(vmiProcessorP) { MEM_EXT_ABSENT("pcGetASIDP"); }
void memExtPushContext(void) { MEM_EXT_ABSENT("pcEnterProtectedRegion"); }
void memExtPopContext(void) { MEM_EXT_ABSENT("pcExitProtectedRegion"); }
vmiProcessorP memExtGetDeviceContext(vmiProcessorP) { MEM_EXT_ABSENT("pcGetDeviceContext"); }
void memExtResumeScheduleProcessor(vmiProcessorP, vmiProcessorP) { MEM_EXT_ABSENT("pcResumeScheduleProcessor"); }
void memExtRestoreFPEnvCurrent(vmiProcessorP) { MEM_EXT_ABSENT("pcRestoreFPEnvCurrent"); }
bool memExtRdPrivException(memDomain *, uint64_t, uint32_t, void *, uint32_t) { MEM_EXT_ABSENT("pcReadPrivException"); }
bool memExtWrPrivException(memDomain *, uint64_t, uint32_t, void *, uint32_t) { MEM_EXT_ABSENT("pcWritePrivException"); }
uint32_t memExtRdAlignException(memDomain *, uint64_t, uint32_t, void *, uint32_t) { MEM_EXT_ABSENT("pcReadAlignException"); }
uint32_t memExtWrAlignException(memDomain *, uint64_t, uint32_t, void *, uint32_t) { MEM_EXT_ABSENT("pcWriteAlignException"); }
bool memExtRdDeviceException(memDomain *, uint64_t, uint32_t, void *, uint32_t) { MEM_EXT_ABSENT("pcReadDeviceException"); }
bool memExtWrDeviceException(memDomain *, uint64_t, uint32_t, void *, uint32_t) { MEM_EXT_ABSENT("pcWriteDeviceException"); }
bool memExtIsPCSet(vmiProcessorP) { MEM_EXT_ABSENT("pcIsPCSet"); }
memDomain *memExtGetDataDomain(vmiProcessorP) { MEM_EXT_ABSENT("pcGetDataDomain"); }
memDomain *memExtGetCodeDomain(vmiProcessorP) { MEM_EXT_ABSENT("pcGetCodeDomain"); }
void memExtSetRWAbort(vmiProcessorP, bool) { MEM_EXT_ABSENT("pcSetRWAbort"); }
bool memExtGetRWAbort(vmiProcessorP) { MEM_EXT_ABSENT("pcGetRWAbort"); }
vmiProcessorP memExtSetCurrentProcessor(vmiProcessorP) { MEM_EXT_ABSENT("pcSetCurrentProcessor"); }
bool memExtSetInCallback(vmiProcessorP, bool) { MEM_EXT_ABSENT("pcSetInCallback"); }
void memExtSetStopNextBreakpoint(vmiProcessorP, uint32_t) { MEM_EXT_ABSENT("pcSetStopNextBreakpoint"); }
void memExtRemorphVolatile(void) { MEM_EXT_ABSENT("pcRemorphVolatile"); }
void memExtSwitchPairBlockWindow(vmiProcessorP, amBlock *) { MEM_EXT_ABSENT("pcSwitchPairBlockWindow"); }
wpListNode *memExtGetTriggeredList(pcSchedRoot *) { MEM_EXT_ABSENT("pcGetTriggeredList"); }
wpListNode *memExtGetGlobalList(pcSchedRoot *) { MEM_EXT_ABSENT("pcGetGlobalList"); }
amDict *memExtGetCurrentDict(vmiProcessorP) { MEM_EXT_ABSENT("pcGetCurrentDict"); }
void memExtSetCurrentDict(vmiProcessorP, amDict *) { MEM_EXT_ABSENT("pcSetCurrentDict"); }
void memExtSetVAToPAWindow(vmiProcessorP, uint64_t, uint64_t, uint64_t) { MEM_EXT_ABSENT("pcSetVAToPAWindow"); }

pcSchedRoot *memExtSchedRootCurrent(void) { MEM_EXT_ABSENT("nlSchedRootCurrent"); }

memRegion **memExtGetRegionCache(vmiProcessorP) { MEM_EXT_ABSENT("i86GetRegionCache"); }
void memExtSetCall(vmiProcessorP, void *) { MEM_EXT_ABSENT("i86SetCall"); }
void *memExtGetReadCB(vmiProcessorP, uint32_t, uint32_t) { MEM_EXT_ABSENT("i86GetReadCB"); }
void *memExtGetWriteCB(vmiProcessorP, uint32_t, uint32_t) { MEM_EXT_ABSENT("i86GetWriteCB"); }
void *memExtGetTryReadCB(vmiProcessorP, uint32_t, uint32_t) { MEM_EXT_ABSENT("i86GetTryReadCB"); }
void *memExtGetTryWriteCB(vmiProcessorP, uint32_t, uint32_t) { MEM_EXT_ABSENT("i86GetTryWriteCB"); }
void *memExtGetWindowCB(vmiProcessorP, uint32_t, uint32_t) { MEM_EXT_ABSENT("i86GetWindowCB"); }

void memExtEnableMemFence(pcSchedRoot *) { MEM_EXT_ABSENT("amEnableMemFence"); }
uint32_t memExtCountRange(amDict *, uint64_t, uint64_t) { MEM_EXT_ABSENT("amCountRange"); }
bool memExtGetFirstBlockAddressInRange(amDict *, uint64_t *, uint64_t, uint64_t) { MEM_EXT_ABSENT("amGetFirstBlockAddressInRange"); }
uint32_t memExtInvalidateRange(amDict *, uint64_t, uint64_t, uint32_t) { MEM_EXT_ABSENT("amInvalidateRange"); }
void memExtEnableExecute(amDict *, uint64_t, uint64_t) { MEM_EXT_ABSENT("amAddressEnableExecute"); }
void memExtDisableExecute(amDict *, uint64_t, uint64_t) { MEM_EXT_ABSENT("amAddressDisableExecute"); }
bool memExtBreakpointInRange(amDict *, uint64_t, uint64_t) { MEM_EXT_ABSENT("amBreakpointInRange"); }
amDict *memExtGetVMPairDict(amDict *) { MEM_EXT_ABSENT("amGetVMPairDict"); }
uint32_t memExtGetDictVMMode(amDict *) { MEM_EXT_ABSENT("amGetDictVMMode"); }
void memExtNotifyWindowMiss(amBlock *) { MEM_EXT_ABSENT("amNotifyWindowMiss"); }
uint32_t memExtGetWindowMissCount(amBlock *) { MEM_EXT_ABSENT("amGetWindowMissCount"); }
void memExtSetWindowMissCount(amBlock *, uint32_t) { MEM_EXT_ABSENT("amSetWindowMissCount"); }

void memExtFetchMonitor(memDomain *domain, uint64_t address, uint32_t bytes, const void *data) { nmiFetchMonitor(domain, address, bytes, data); }

bool memExtGetPeriphDeviceRWInfo(vmiProcessorP, memDeviceReadFn *, memDeviceWriteFn *, void **, void *) { MEM_EXT_ABSENT("pseGetDeviceRWInfo"); }

void *memExtObjDescByAddr(memDomain *, void *, uint64_t *, uint32_t) { MEM_EXT_ABSENT("ofdObjFileByAddressDomain"); }
