// What the run-time processor, memory and bus interface asks of the processor core, the memory
// model and the documentation tree. The product links the real forwarders
// (runtime_access_ext.cpp, library zlk_session_ext); tests may link fakes.
#pragma once

#include <cstdint>

#include "vmi/vmi_proc_info.h"
#include "vmi/vmi_reg_info.h"
#include "vmi/vmi_types.h"

struct pcSchedRoot;

// Registers (kinds are the model's register-list kinds).
vmiRegGroupCP rtExtNextRegGroup(vmiProcessorP processor, vmiRegGroupCP previous);
vmiRegGroupCP rtExtRegGroupByName(vmiProcessorP processor, const char *name);
vmiRegInfoCP rtExtNextRegInfo(vmiProcessorP processor, vmiRegGroupCP group, vmiRegInfoCP previous,
                              uint32_t kind);
vmiRegInfoCP rtExtIndexedRegInfo(vmiProcessorP processor, uint32_t index);
vmiRegInfoCP rtExtNthRegInfo(vmiProcessorP processor, uint32_t n);
vmiRegInfoCP rtExtRegByName(vmiProcessorP processor, const char *name);
vmiRegInfoCP rtExtRegByUsage(vmiProcessorP processor, uint32_t usage);
const char *rtExtRegDescription(vmiRegInfoCP reg);
// Whether an intercept library of the processor owns the register.
bool rtExtRegFromLibrary(vmiProcessorP processor, vmiRegInfoCP reg);

// The diagnostic level of a peripheral program.
void rtExtPSESetDiagnostics(vmiProcessorP processor, uint32_t level);

// Exceptions and modes.
vmiExceptionInfoCP rtExtNextException(vmiProcessorP processor, vmiExceptionInfoCP previous);
vmiExceptionInfoCP rtExtCurrentException(vmiProcessorP processor);
vmiModeInfoCP rtExtNextMode(vmiProcessorP processor, vmiModeInfoCP previous);
vmiModeInfoCP rtExtCurrentMode(vmiProcessorP processor);

// FIFO ports of processor models.
vmiFifoPortP rtExtNextFifoPort(vmiProcessorP processor, vmiFifoPortP previous);
vmiFifoPortP rtExtFifoPortByName(vmiProcessorP processor, const char *name);

// Hierarchy and identity.
vmiProcessorP rtExtParent(vmiProcessorP processor);
vmiProcessorP rtExtChild(vmiProcessorP processor);
vmiProcessorP rtExtPrevSibling(vmiProcessorP processor);
vmiProcessorP rtExtNextSibling(vmiProcessorP processor);
uint32_t rtExtSMPIndex(vmiProcessorP processor);
bool rtExtIsLeaf(vmiProcessorP processor);
typedef void (*rtExtProcessorIterFn)(vmiProcessorP processor, void *user);
// which: 0 children, 1 descendants, 2 every processor of the hierarchy.
void rtExtIterate(vmiProcessorP processor, uint32_t which, rtExtProcessorIterFn fn, void *user);
void *rtExtUserObject(vmiProcessorP processor);
const char *rtExtName(vmiProcessorP processor);
const char *rtExtVariant(vmiProcessorP processor);
const char *rtExtDescription(vmiProcessorP processor);
const char *rtExtGdbPath(vmiProcessorP processor);
const char *rtExtGdbFlags(vmiProcessorP processor);
const vmiProcInfo *rtExtProcInfo(vmiProcessorP processor);
// 0 little, 1 big.
uint32_t rtExtDataEndian(vmiProcessorP processor);
void *rtExtInstructionAttrs(vmiProcessorP processor, uint64_t address, uint32_t kind,
                            uint32_t flags);
uint32_t rtExtInstructionBytes(vmiProcessorP processor, uint64_t address);

// Timing.
uint64_t rtExtClocksUntilTime(vmiProcessorP processor, long double time);
void rtExtSetDerate(vmiProcessorP processor, double factor);
void rtExtAddDelay(vmiProcessorP processor, long double time);
long double rtExtDelay(vmiProcessorP processor);
void rtExtAddSkipCycles(vmiProcessorP processor, uint64_t cycles, bool pending);
uint64_t rtExtSkipCycles(vmiProcessorP processor, uint32_t which);

// Documentation nodes.
const char *rtExtDocText(void *node);
uint32_t rtExtDocType(void *node);
uint32_t rtExtDocFieldOffset(void *node);
uint32_t rtExtDocFieldWidth(void *node);
void *rtExtDocChild(void *node);
void *rtExtDocNext(void *node);

// Memory: whole accesses (true when all bytes were done) of a domain.
void *rtExtDataDomain(vmiProcessorP processor);
bool rtExtDomainRead(void *domain, vmiProcessorP context, uint64_t address, void *buffer,
                     uint32_t bytes);
bool rtExtDomainWrite(void *domain, vmiProcessorP context, uint64_t address, const void *buffer,
                      uint32_t bytes);
bool rtExtDomainReadDebug(vmiProcessorP processor, uint64_t address, void *buffer,
                          uint32_t bytes);
bool rtExtDomainWriteDebug(vmiProcessorP processor, uint64_t address, const void *buffer,
                           uint32_t bytes);
void rtExtReadAbort(vmiProcessorP processor, uint64_t address);
void rtExtWriteAbort(vmiProcessorP processor, uint64_t address);

// Monitors: kind 0 read, 1 write, 2 fetch; a processor watches only its own accesses, none
// watches every accessor. The callback receives the accessor's platform object.
typedef void (*rtExtMonitorFn)(void *processorObject, uint64_t address, uint32_t bytes,
                               const void *value, void *userData, uint64_t va);
void rtExtMonitor(bool add, uint32_t kind, void *domain, vmiProcessorP processor, uint64_t low,
                  uint64_t high, rtExtMonitorFn callback, void *userData, const char *context);

// Mapping.
void rtExtInvalidateCode(void *domain, uint64_t low, uint64_t high);
void rtExtInvalidateNativeCode(pcSchedRoot *sched, void *host, uint64_t bytes);
bool rtExtDefineBridge(void *master, void *slave, uint64_t masterLow, uint64_t masterHigh,
                       uint64_t slaveLow);
bool rtExtUndefineBridge(void *master, uint64_t low, uint64_t high);
bool rtExtMapNative(void *domain, uint64_t low, uint64_t high, void *host, uint32_t priv);
bool rtExtNextMappedRange(void *domain, uint64_t *low, uint64_t *high);
