// The run-time processor, memory and bus interface: registers, exceptions and modes, processor
// hierarchy and model information, documentation nodes, timing, and reads, writes and monitors of
// buses, memories and processors while a platform simulates.
#pragma once

#include <stdint.h>

#include "platform/nl_lookup.h"
#include "platform/nl_module.h"
#include "platform/nl_object.h"
#include "vmi/vmi_proc_info.h"
#include "vmi/vmi_reg_info.h"
#include "vmi/vmi_types.h"

NL_EXTERN_C_BEGIN

// An access seen by a monitor: the accessing processor (NULL when the accessor is not a processor
// model), the address, the size, the bytes read or written, the user data and the virtual address.
typedef void (*nlMonitorFn)(nlProcessorP processor, uint64_t address, uint32_t bytes,
                            const void *value, void *userData, uint64_t va);
// Called when the bus window low..high of a remappable slave connection is mapped (true) or
// unmapped (false), with the user data given with the callback.
typedef void (*nlBusPortConnMapFn)(void *userData, uint64_t low, uint64_t high, bool mapped);

// Registers.
vmiRegGroupCP opiProcessorRegGroupNext(nlProcessorP processor, vmiRegGroupCP previous);
vmiRegGroupCP opiProcessorRegGroupByName(nlProcessorP processor, const char *name);
vmiRegInfoCP opiProcessorRegNext(nlProcessorP processor, vmiRegInfoCP previous);
vmiRegInfoCP opiProcessorRegNextGPacket(nlProcessorP processor, vmiRegInfoCP previous);
vmiRegInfoCP opiProcessorRegNextPPacket(nlProcessorP processor, vmiRegInfoCP previous);
vmiRegInfoCP opiRegGroupRegNext(nlProcessorP processor, vmiRegGroupCP group,
                                vmiRegInfoCP previous);
vmiRegInfoCP opiProcessorRegByIndex(nlProcessorP processor, uint32_t index);
vmiRegInfoCP opiProcessorNthReg(nlProcessorP processor, uint32_t n);
vmiRegInfoCP opiProcessorRegByName(nlProcessorP processor, const char *name);
vmiRegInfoCP opiProcessorRegByUsage(nlProcessorP processor, uint32_t usage);
const char *opiRegGroupName(vmiRegGroupCP group);
const char *opiRegName(vmiRegInfoCP reg);
uint32_t opiRegBits(vmiRegInfoCP reg);
uint32_t opiRegIndex(vmiRegInfoCP reg);
vmiRegGroupCP opiRegGroup(vmiRegInfoCP reg);
const char *opiRegDescription(vmiRegInfoCP reg);
bool opiRegIsAlias(vmiRegInfoCP reg);
bool opiRegReadOnly(vmiRegInfoCP reg);
uint32_t opiRegUsageEnum(vmiRegInfoCP reg);
const char *opiRegUsageString(vmiRegInfoCP reg);
uint32_t opiRegAccessEnum(vmiRegInfoCP reg);
const char *opiRegAccessString(vmiRegInfoCP reg);
bool opiProcessorRegIsExtension(nlProcessorP processor, vmiRegInfoCP reg);
vmiRegInfoCP opiRegConvert(vmiRegInfoCP reg);

// Exceptions and modes.
vmiExceptionInfoCP opiProcessorExceptionNext(nlProcessorP processor, vmiExceptionInfoCP previous);
vmiExceptionInfoCP opiProcessorExceptionCurrent(nlProcessorP processor);
vmiModeInfoCP opiProcessorModeNext(nlProcessorP processor, vmiModeInfoCP previous);
vmiModeInfoCP opiProcessorModeCurrent(nlProcessorP processor);
const char *opiExceptionName(vmiExceptionInfoCP info);
uint32_t opiExceptionCode(vmiExceptionInfoCP info);
const char *opiExceptionDescription(vmiExceptionInfoCP info);
const char *opiModeName(vmiModeInfoCP info);
uint32_t opiModeCode(vmiModeInfoCP info);
const char *opiModeDescription(vmiModeInfoCP info);

// FIFO ports: the model's own descriptors (the core's), and the platform's port objects.
vmiFifoPortP opiProcessorFIFOPortNext(nlProcessorP processor, vmiFifoPortP previous);
vmiFifoPortP opiProcessorFIFOPortByName(nlProcessorP processor, const char *name);
uint32_t opiFIFOPortWidth(nlFIFOPortP port);
bool opiFIFOPortMustConnect(nlFIFOPortP port);
uint32_t opiFIFOPortType(nlFIFOPortP port);
const char *opiFIFOPortDescription(nlFIFOPortP port);
const char *opiFIFOPortTypeString(nlFIFOPortP port);

// The processor hierarchy; a related processor that is not a Processor object is NULL.
nlProcessorP opiProcessorParent(nlProcessorP processor);
nlProcessorP opiProcessorChild(nlProcessorP processor);
nlProcessorP opiProcessorSiblingPrevious(nlProcessorP processor);
nlProcessorP opiProcessorSiblingNext(nlProcessorP processor);
uint32_t opiProcessorIndex(nlProcessorP processor);
bool opiProcessorIsLeaf(nlProcessorP processor);
void opiProcessorIterChildren(nlProcessorP processor, nlProcessorIterFn callback, void *userData);
void opiProcessorIterDescendants(nlProcessorP processor, nlProcessorIterFn callback,
                                 void *userData);
void opiProcessorIterAll(nlProcessorP processor, nlProcessorIterFn callback, void *userData);
// The threads of a peripheral program for the debugger: its first child (no previous thread),
// then each thread's next sibling.
vmiProcessorP nlNextPSEThread(vmiProcessorP pseProcessor, vmiProcessorP previous);

// The first processor of a processor root.
nlProcessorP opiProcessorProcessor(nlProcRootP procRoot);

// What the model tells of itself; false, NULL or 0 when it gives no information record.
const char *opiProcessorDescription(nlProcessorP processor);
const char *opiProcessorVariant(nlProcessorP processor);
const char *opiProcessorGdbPath(nlProcessorP processor);
const char *opiProcessorGdbFlags(nlProcessorP processor);
bool opiProcessorAMP(nlProcessorP processor);
bool opiProcessorKZQualified(nlProcessorP processor);
bool opiProcessorLoadPhysical(nlProcessorP processor);
const char *opiProcessorFamily(nlProcessorP processor);
const char *opiProcessorGroupH(nlProcessorP processor);
const char *opiProcessorGroupL(nlProcessorP processor);
const char *opiProcessorAlternateName(nlProcessorP processor);
const vmiVLNV *opiProcessorDefaultSemihost(nlProcessorP processor);
const vmiVLNV *opiProcessorHelper(nlProcessorP processor);
const vmiVLNV *opiProcessorDebugHelper(nlProcessorP processor);
// NL_ENDIAN_*: of the data accesses now (ofData), or of the model.
uint32_t opiProcessorEndian(nlProcessorP processor, bool ofData);
// The model's ELF machine codes (as many as fit); the result counts them all.
uint32_t opiProcessorElfCodes(nlProcessorP processor, uint32_t *codes, uint32_t capacity,
                              bool *elfFlag);
// The VLNV of an extension, extension elaboration, MMC, module, peripheral or processor.
vlnvRecordP opiObjectVLNV(nlObjectP object);
void *opiProcessorInstructionAttributes(nlProcessorP processor, uint64_t address, uint32_t kind,
                                        uint32_t flags);
uint32_t opiProcessorInstructionBytes(nlProcessorP processor, uint64_t address);

// Timing (times in seconds).
uint64_t opiProcessorClocksUntilTime(nlProcessorP processor, long double time);
void opiProcessorDerate(nlProcessorP processor, double factor);
void opiProcessorDelayAdd(nlProcessorP processor, long double time);
long double opiProcessorDelay(nlProcessorP processor);
void opiProcessorSkipCyclesAdd(nlProcessorP processor, uint64_t cycles, bool pending);
uint64_t opiProcessorSkipCycles(nlProcessorP processor, uint32_t which);

// Documentation nodes.
const char *opiDocText(void *node);
uint32_t opiDocNodeType(void *node);
uint32_t opiDocFieldOffset(void *node);
uint32_t opiDocFieldWidth(void *node);
bool opiDocIsTitle(void *node);
// The first child of the node when child is NULL, else the child's next sibling.
void *opiDocChildNext(void *node, void *child);

// Reads and writes: true when the whole access was done and no callback aborted it.
bool opiBusRead(nlBusP bus, nlProcessorP processor, uint64_t address, void *buffer,
                uint32_t bytes);
bool opiBusWrite(nlBusP bus, nlProcessorP processor, uint64_t address, const void *buffer,
                 uint32_t bytes);
bool opiMemoryRead(nlMemoryP memory, uint64_t offset, void *buffer, uint32_t bytes);
bool opiMemoryWrite(nlMemoryP memory, uint64_t offset, const void *buffer, uint32_t bytes);
// objects of objectBytes each, byte order converted to hostEndian (NL_HOSTENDIAN_*).
bool opiProcessorRead(nlProcessorP processor, uint64_t address, void *buffer,
                      uint32_t objectBytes, uint32_t objects, bool debug, uint32_t hostEndian);
bool opiProcessorWrite(nlProcessorP processor, uint64_t address, const void *buffer,
                       uint32_t objectBytes, uint32_t objects, bool debug, uint32_t hostEndian);
// From a memory callback: make the access in progress fail.
void opiProcessorReadAbort(nlProcessorP processor, uint64_t address);
void opiProcessorWriteAbort(nlProcessorP processor, uint64_t address);

// Monitors; with a processor only that processor's accesses are seen.
#define NL_MONITOR_DECL(Object, Kind)                                                              \
    void opi##Object##Kind##MonitorAdd(nl##Object##P object, nlProcessorP processor, uint64_t low, \
                                       uint64_t high, nlMonitorFn callback, void *userData);       \
    void opi##Object##Kind##MonitorDelete(nl##Object##P object, nlProcessorP processor,            \
                                          uint64_t low, uint64_t high, nlMonitorFn callback,       \
                                          void *userData);
NL_MONITOR_DECL(Bus, Read)
NL_MONITOR_DECL(Bus, Write)
NL_MONITOR_DECL(Bus, Fetch)
NL_MONITOR_DECL(Memory, Read)
NL_MONITOR_DECL(Memory, Write)
NL_MONITOR_DECL(Memory, Fetch)
#undef NL_MONITOR_DECL
void opiProcessorReadMonitorAdd(nlProcessorP processor, uint64_t low, uint64_t high,
                                nlMonitorFn callback, void *userData);
void opiProcessorReadMonitorDelete(nlProcessorP processor, uint64_t low, uint64_t high,
                                   nlMonitorFn callback, void *userData);
void opiProcessorWriteMonitorAdd(nlProcessorP processor, uint64_t low, uint64_t high,
                                 nlMonitorFn callback, void *userData);
void opiProcessorWriteMonitorDelete(nlProcessorP processor, uint64_t low, uint64_t high,
                                    nlMonitorFn callback, void *userData);
void opiProcessorFetchMonitorAdd(nlProcessorP processor, uint64_t low, uint64_t high,
                                 nlMonitorFn callback, void *userData);
void opiProcessorFetchMonitorDelete(nlProcessorP processor, uint64_t low, uint64_t high,
                                    nlMonitorFn callback, void *userData);

// Remapping and invalidation.
void opiBusFlush(nlBusP bus, uint64_t low, uint64_t high);
void opiMemoryNativeFlush(nlModuleP module, void *hostAddress, uint64_t bytes);
bool opiDynamicBridge(nlBusP masterBus, nlBusP slaveBus, uint64_t masterLow, uint64_t masterHigh,
                      uint64_t slaveLow);
bool opiDynamicUnbridge(nlBusP masterBus, uint64_t low, uint64_t high);
bool opiMemoryNativeDynamic(nlBusP bus, uint64_t low, uint64_t high, void *hostMemory,
                            uint32_t privileges);
bool opiBusMappedRangeNext(nlBusP bus, uint64_t *low, uint64_t *high);
bool opiBusPortConnMapNotify(nlBusPortConnP conn, nlBusPortConnMapFn callback, void *userData);

// Diagnostic levels.
void opiPeripheralDiagnosticLevelSet(nlPeripheralP peripheral, uint32_t level);
void opiModuleDiagnosticLevelSet(nlModuleP module, uint32_t level);
// Stores the callback that a peripheral's serial connection notifies.
void opiPeripheralSerialNotify(nlPeripheralP peripheral, void *callback, void *userData);
NL_EXTERN_C_END
