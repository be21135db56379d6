// Constructors of the platform interface: interconnect (buses, bus slaves, bridges, memories,
// memory-model components, nets, packet networks, FIFOs), processors, peripherals and extension
// libraries; program loading; destruction; the documentation sections of modules.
//
// Each constructor makes its object inside a module, enters its name in the module's name space
// (a second object of the same name is fatal), binds its parameter list, gives it the formals of
// its kind and builds it at once.
#pragma once

#include <stdint.h>

#include "platform/op_types.h"
#ifdef __cplusplus
#include "objfile/objfile.h"
#endif
#include "platform/nl_module.h"

NL_EXTERN_C_BEGIN

// ---------------------------------------------------------------------------------------------
// Interconnect.

// A bus of width bits (0: 32) in module; with portName the bus stands for that bus port of the
// module and shares the domain of the bus connected to it from outside.
nlBusP opiBusNew(nlModuleP module, const char *name, uint32_t width, const char *portName,
                 nlParamP params);
// Maps [low, high] of the bus as a device or host memory; NULL when it records no object.
nlBusSlaveP opiBusSlaveNew(nlBusP bus, const char *name, void *ignored, uint32_t priv, uint64_t low,
                           uint64_t high, void *readCB, void *writeCB, void *nativeMemory,
                           void *userData);
// Sets the privileges of the mapped regions of [low, high] on the bus.
void opiBusPrivSet(nlBusP bus, uint64_t low, uint64_t high, uint32_t priv);
nlBridgeP opiBridgeNew(nlModuleP module, const char *name, const opConnections *connections);
nlBusPortConnP opiBridgeBusConnect(nlBridgeP bridge, nlBusP bus, const char *portName,
                                   bool isMaster, uint64_t low, uint64_t high);
// A memory whose highest offset is maxAddress.
nlMemoryP opiMemoryNew(nlModuleP module, const char *name, uint32_t priv, uint64_t maxAddress,
                       const opConnections *connections, nlParamP params);
nlMemoryP opiMemoryNativeNew(nlModuleP module, const char *name, uint32_t priv, uint64_t maxAddress,
                             void *nativeMemory, const opConnections *connections, nlParamP params);
nlBusPortConnP opiMemoryBusConnect(nlMemoryP memory, nlBusP bus, const char *portName, uint64_t low,
                                   uint64_t high);
nlMMCP opiMMCNew(nlModuleP module, const char *path, const char *name,
                 const opConnections *connections, nlParamP params);
nlBusPortConnP opiMMCBusConnect(nlMMCP mmc, nlBusP bus, const char *portName);
nlNetP opiNetNew(nlModuleP module, const char *name, const char *portName, nlParamP params);
nlPacketnetP opiPacketnetNew(nlModuleP module, const char *name, const char *portName,
                             nlParamP params);
nlFIFOP opiFIFONew(nlModuleP module, const char *name, uint32_t depth, const char *portName,
                   nlParamP params);
nlObjectP opiObjectNetConnect(nlObjectP object, nlNetP net, const char *portName);
// Connection records in front of previous (the result is the new head); the net, FIFO and
// packet-network forms also enter the connection in the object's chain.
nlBusPortConnP opiBusConnect(nlBusPortConnP previous, nlBusP bus, const char *portName);
nlNetPortConnP opiNetConnect(nlNetPortConnP previous, nlNetP net, const char *portName);
nlFIFOPortConnP opiFIFOConnect(nlFIFOPortConnP previous, nlFIFOP fifo, const char *portName);
nlPacketnetPortConnP opiPacketnetConnect(nlPacketnetPortConnP previous, nlPacketnetP packetnet,
                                         const char *portName);
nlNetPortP nlNetPortNew(nlObjectP owner, uint32_t type, const char *name, const char *description,
                        bool mustConnect);
uint32_t opiFIFOPortConnWidth(nlFIFOPortConnP conn);
nlFIFOPortP fifoPortByName(nlObjectP object, const char *name);

// ---------------------------------------------------------------------------------------------
// Processors, peripherals and extension libraries.

// The first Processor of the new instance, or NULL when it could not be built.
nlProcessorP opiProcessorNew(nlModuleP module, const char *path, const char *name,
                             const opConnections *connections, nlParamP params);
nlProcessorP opiProcessorNewWithSemihost(nlModuleP module, const char *path, const char *name,
                                         const opConnections *connections, nlParamP params,
                                         const char *semihost);
// From an attribute record, filling the model's binding table first when one is given.
nlProcessorP opiProcessorNewFromAttrs(nlModuleP module, const void *attrs, void *bindingTable,
                                      const char *name, const opConnections *connections,
                                      nlParamP params);
nlBusPortConnP opiProcessorBusConnectMaster(nlProcessorP processor, nlBusP bus,
                                            const char *portName);
nlBusPortConnP opiProcessorBusConnect(nlProcessorP processor, nlBusP bus, const char *portName);
nlBusPortConnP opiProcessorBusConnectSlave(nlProcessorP processor, nlBusP bus, const char *portName,
                                           uint64_t low, uint64_t high);
nlNetPortConnP opiProcessorNetConnect(nlProcessorP processor, nlNetP net, const char *portName);
nlFIFOPortConnP opiProcessorFIFOConnect(nlProcessorP processor, nlFIFOP fifo, const char *portName);

nlPeripheralP opiPeripheralNew(nlModuleP module, const char *path, const char *name,
                               const opConnections *connections, nlParamP params);
nlBusPortConnP opiPeripheralBusConnectMaster(nlPeripheralP peripheral, nlBusP bus,
                                             const char *portName, uint64_t low, uint64_t high);
nlBusPortConnP opiPeripheralBusConnectSlave(nlPeripheralP peripheral, nlBusP bus,
                                            const char *portName, uint64_t low, uint64_t high);
nlBusPortConnP opiPeripheralBusConnectSlaveDynamic(nlPeripheralP peripheral, nlBusP bus,
                                                   const char *portName);
nlNetPortConnP opiPeripheralNetConnect(nlPeripheralP peripheral, nlNetP net, const char *portName);
nlPacketnetPortConnP opiPeripheralPacketnetConnect(nlPeripheralP peripheral, nlPacketnetP packetnet,
                                                   const char *portName);
nlFIFOPortConnP opiPeripheralFIFOConnect(nlPeripheralP peripheral, nlFIFOP fifo,
                                         const char *portName);

nlExtensionP opiExtensionNew(nlModuleP module, void *ignored, const char *name, nlParamP params);
nlExtensionP opiProcessorExtensionNew(nlProcessorP processor, const char *path, const char *name,
                                      nlParamP params);
nlExtensionP opiPeripheralExtensionNew(nlPeripheralP peripheral, const char *path, const char *name,
                                       nlParamP params);

// ---------------------------------------------------------------------------------------------
// Programs.

nlApplicationP opiProcessorApplicationLoad(nlProcessorP processor, const char *path,
                                           uint32_t controls, uint64_t offset);
nlApplicationP opiProcessorApplicationRead(nlProcessorP processor, const char *path,
                                           uint32_t controls, uint64_t offset,
                                           const ofdReaderCallbacks *callbacks, void *user);
nlApplicationP opiMemoryApplicationLoad(nlMemoryP memory, const char *path, uint32_t controls,
                                        uint64_t offset);
nlApplicationP opiBusApplicationLoad(nlBusP bus, const char *path, uint32_t controls,
                                     uint64_t offset);
void opiProcessorApplicationSymbolAdd(nlProcessorP processor, const char *name, uint64_t value,
                                      uint64_t size, uint32_t type, uint32_t binding);
uint16_t opiApplicationElfCode(nlApplicationP application);
uint64_t opiApplicationOffset(nlApplicationP application);
uint32_t opiApplicationEndian(nlApplicationP application);
uint64_t opiApplicationEntry(nlApplicationP application);
const char *opiApplicationPath(nlApplicationP application);
uint32_t opiApplicationControls(nlApplicationP application);
bool opiApplicationLoaderInstall(const char *path);
bool opiApplicationHeaderRead(const char *path, ofdHeaderInfo *header);

// ---------------------------------------------------------------------------------------------
// Destruction.

typedef void (*nlDestFn)(nlObjectP object, void *user);
// Called for each object of a kind just before its record is freed; any slot may be NULL.
typedef struct nlDestNotifiersS {
    nlDestFn processor;
    nlDestFn bridge;
    nlDestFn bus;
    nlDestFn busPortConn;
    nlDestFn fifo;
    nlDestFn fifoPortConn;
    nlDestFn memory;
    nlDestFn mmc;
    nlDestFn module;
    nlDestFn net;
    nlDestFn netPortConn;
    nlDestFn packetnet;
    nlDestFn packetnetPortConn;
    nlDestFn peripheral;
} nlDestNotifiers;
void opiSessionDestFnSet(const nlDestNotifiers *notifiers, void *user);
// 0 for a module without root record; true, doing nothing, while a processor is suspended.
bool opiRootModuleDelete(nlModuleP root);

// ---------------------------------------------------------------------------------------------
// Documentation sections of modules.

void *opiModuleDocSectionAdd(nlModuleP module, const char *title);
void *opiDocSectionAdd(void *node, const char *title);
void *opiDocTextAdd(void *node, const char *text);
NL_EXTERN_C_END
