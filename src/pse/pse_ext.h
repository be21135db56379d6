// What the peripheral engine asks of the processor core, the scheduler, the memory model, the
// program loader and the platform. The product links the real forwarders (zlk_pse_ext).
#pragma once

#include <cstdint>

#include "vmi/vmi_types.h"

struct pcSchedRoot;
struct pcSchedEvent;
struct memDomain;
struct itcCallDesc;
struct ossAttrsS;
typedef struct ofdObjDescS *ofdObjDescP;
typedef void (*pseSchedEventFn)(void *userData, void *object, long double time);

// Scheduler.
bool pseExtTriggerSystemEvent(pcSchedRoot *root, uint32_t index);
// The peripheral programs and their threads in scheduling order (NULL previous: the first).
vmiProcessorP pseExtNextPeripheral(pcSchedRoot *root, vmiProcessorP previous);
pcSchedRoot *pseExtSchedRoot(vmiProcessorP processor);
long double pseExtGetCurrentTime(pcSchedRoot *root);
long double pseExtGetLocalTime(vmiProcessorP processor);
pcSchedEvent *pseExtAllocEvent(pcSchedRoot *root, pseSchedEventFn callback, void *userData,
                               void *object, long double time);
void pseExtDeleteEvent(pcSchedRoot *root, pcSchedEvent *event);
void **pseExtActiveThreadList(pcSchedRoot *root);
void **pseExtQuantumThreadList(pcSchedRoot *root);
void *pseExtCallbackRecord(pcSchedRoot *root);
void pseExtSimulationFinish(pcSchedRoot *root);
// Asynchronous intercepts: peripheral programs run beside processors from now on; the mutex and
// condition that guard the lists of asynchronous threads.
void pseExtSchedSetParallelPSE(pcSchedRoot *root);
void *pseExtEventMutex(pcSchedRoot *root);
void *pseExtEventCond(pcSchedRoot *root);

// Processor core.
vmiProcessorP pseExtCurrentProcessor(void);
bool pseExtIsPSE(vmiProcessorP processor);
void *pseExtHeader(vmiProcessorP processor);
const void *pseExtPSEAttrs(vmiProcessorP processor);
const char *pseExtName(vmiProcessorP processor);
const char *pseExtThreadName(vmiProcessorP processor);
void pseExtSetThreadName(vmiProcessorP processor, const char *name);
void pseExtRunPSE(vmiProcessorP processor, uint32_t mode, bool detached);
vmiProcessorP pseExtCreateThread(vmiProcessorP base, vmiProcessorP source, const char *name,
                                 uint64_t startPC);
void pseExtClonePSEState(vmiProcessorP destination, vmiProcessorP source);
void pseExtTerminateThread(vmiProcessorP thread, vmiProcessorP base, bool isCallback);
void pseExtDeleteDeadThreads(vmiProcessorP base);
vmiProcessorP pseExtGetRunProcessor(vmiProcessorP processor);
bool pseExtHasExited(vmiProcessorP processor);
uint64_t pseExtGetPC(vmiProcessorP processor);
void pseExtSetPC(vmiProcessorP processor, uint64_t pc);
void pseExtSetPCInitial(vmiProcessorP processor, uint64_t pc);
void pseExtYieldNext(vmiProcessorP processor);
void pseExtBlockNext(vmiProcessorP processor);
bool pseExtDoUnblock(vmiProcessorP processor, uint64_t count);
void pseExtRestartNow(vmiProcessorP processor);
void pseExtRemorphNext(vmiProcessorP processor);
void pseExtStopNext(void);
void pseExtFinishNext(int32_t status);
uint64_t pseExtExecutedICount(vmiProcessorP processor);
memDomain *pseExtDataDomain(vmiProcessorP processor);
void pseExtSetPackageIntercepts(vmiProcessorP processor, const itcCallDesc *table);
void pseExtCreateInterceptLibrary(vmiProcessorP processor, const void *attrs, const char *name);
void pseExtInitIntercepts(vmiProcessorP processor);
void pseExtSetObjDesc(vmiProcessorP processor, ofdObjDescP program);
// A processor's core state in a checkpoint; a processor of the scheduler by its name.
struct srSaveCxt;
struct srRestoreCxt;
bool pseExtProcessorSave(srSaveCxt *cxt, vmiProcessorP processor);
bool pseExtProcessorRestore(srRestoreCxt *cxt, vmiProcessorP processor);
vmiProcessorP pseExtGetProcessorByName(pcSchedRoot *root, const char *name);

// Memory model.
const char *pseExtGetString(memDomain *domain, uint64_t address);
bool pseExtReadNByteDomain(memDomain *domain, uint64_t address, void *buffer, uint64_t bytes);
bool pseExtWriteNByteDomain(memDomain *domain, uint64_t address, const void *buffer,
                            uint64_t bytes);
bool pseExtProtectMemory(memDomain *domain, uint64_t low, uint64_t high, uint32_t privilege,
                         const char *name);

// Program loader.
ofdObjDescP pseExtReadProgram(memDomain *domain, vmiProcessorP processor, const char *path);
uint64_t pseExtProgramEntry(ofdObjDescP program);
bool pseExtSymbolAddress(ofdObjDescP program, const char *name, uint64_t *address);

// Bus windows, address spaces, device callbacks and aborts.
memDomain *pseExtExternalDataDomain(vmiProcessorP processor);
// source's addresses from sourceLow reach target's targetLow to targetHigh.
bool pseExtDefineBridge(memDomain *target, memDomain *source, uint64_t targetLow,
                        uint64_t targetHigh, uint64_t sourceLow, const char *name);
bool pseExtUndefineBridge(memDomain *domain, uint64_t low, uint64_t high, const char *name);
bool pseExtDefineMemory(memDomain *domain, uint64_t low, uint64_t high, uint32_t privilege,
                        const char *name);
bool pseExtRemovePrivilege(memDomain *domain, uint64_t low, uint64_t high, uint32_t privilege,
                           const char *name);
uint32_t pseExtGetAddressRangeMapped(memDomain *domain, uint64_t low, uint64_t high,
                                     uint32_t access);
void pseExtSetAccessAborted(memDomain *domain, bool flag);
uint64_t pseExtGetDomainAddressMask(memDomain *domain);
bool pseExtDefinePeripheralCB(vmiProcessorP processor, memDomain *domain, void *callbacks,
                              uint64_t low, uint64_t high, uint32_t deviceFlag, const char *name);
// A bus access on behalf of the running peripheral: true when all of it was made.
bool pseExtReadBus(memDomain *domain, uint64_t address, void *buffer, uint64_t bytes);
bool pseExtWriteBus(memDomain *domain, uint64_t address, const void *buffer, uint64_t bytes);
void pseExtReadAbortException(vmiProcessorP processor, uint64_t address);
void pseExtWriteAbortException(vmiProcessorP processor, uint64_t address);


// HTTP visualisation: the peripheral's port parameter, and its channels by their ids.
uint32_t pseExtHTTPPortParam(vmiProcessorP peripheral);
// The channel records and replays its requests with the peripheral's record state.
uint32_t pseExtHTTPOpen(vmiProcessorP peripheral, uint32_t port, const char *directory,
                        struct recStateS *recState, bool recording, bool replaying, uint64_t get,
                        uint64_t post, uint64_t bufferAddress, uint32_t bufferSize,
                        uint64_t userData);
void pseExtHTTPAppendBuffer(vmiProcessorP peripheral, uint32_t channel, const char *text);
void pseExtHTTPTruncateBuffer(vmiProcessorP peripheral, uint32_t channel, uint32_t count);
void pseExtHTTPSend(vmiProcessorP peripheral, uint32_t channel);
void pseExtHTTPClose(vmiProcessorP peripheral, uint32_t channel);
