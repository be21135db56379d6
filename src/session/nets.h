// Run-time nets, packet networks and FIFOs: the records shared by every object joined through
// ports (flat net, flat packetnet, flat FIFO), the writes, deliveries, puts and gets on them,
// and the entry points that the platform interface, processor models and the reports use.
#pragma once

#include <cstdint>

#include "platform/nl_object.h"
#include "platform/nl_session.h"
#include "vmi/vmi_types.h"

extern "C" {

// ---------------------------------------------------------------------------------------------
// Nets.

typedef struct nlFlatNetS nlFlatNet;
// A model's net input: told the value with the user data the model gave its port.
typedef void (*nlNetInputFn)(void *userData, uint64_t value);
// A peripheral program's net input, run inside its peripheral by the peripheral engine.
typedef void (*nlPeripheralNetFn)(void *userData, uint64_t value);

enum nlNetReceiverKind : uint32_t { NL_NETRX_MODULE, NL_NETRX_PERIPHERAL, NL_NETRX_PROCESSOR };

// Construction and destruction.
nlFlatNet *nlFlatNetNew(nlModuleP rootModule);
void nlFlatNetOld(nlModuleP rootModule);
void nlNetPortConnTableOld(void *table);

// Monitoring: the root module whose scheduler times the trace lines; NULL clears it.
nlModuleP nlNetEnableMonitor(nlNetP net);
void nlNetDisableMonitor(nlNetP net);

// The platform interface.
bool opiNetWrite(nlNetP net, uint64_t value);
uint64_t opiNetValue(nlNetP net);
uint64_t opiNetValuePrevious(nlNetP net);
void opiNetWriteMonitorAdd(nlNetP net, nlNetWriteFn callback, void *userData);

// Receivers installed by construction.
void nlProcessorNetCallbackInstall(vmiProcessorP processor, nlNetPortConnP conn,
                                   nlNetInputFn callback, void *userData);
void nlPeripheralNetConnCallbackInstall(vmiProcessorP pseProcessor, nlNetPortConnP conn,
                                        nlPeripheralNetFn callback, void *userData);

// Entry points of processor models; caller names the interface function in messages.
uint32_t nlObjectNetPortHandle(const char *caller, vmiProcessorP processor, const char *portName);
uint32_t nlProcessorNetPropagate(const char *caller, vmiProcessorP processor, uint32_t handle,
                                 uint64_t value);
// The same for a peripheral program's handle only (any other object is an internal fault).
uint32_t nlPeripheralNetPropagate(const char *caller, vmiProcessorP pseProcessor, uint32_t handle,
                                  uint64_t value);
uint64_t nlProcessorNetPortRead(const char *caller, vmiProcessorP processor, uint32_t handle);
void *nlProcessorNetPortCallbackAdd(const char *caller, vmiProcessorP processor,
                                    const char *portConnName, nlNetInputFn callback,
                                    void *userData);
// The same for the port connection a model holds by its handle.
void *nlProcessorNetHandleCallbackAdd(const char *caller, vmiProcessorP processor, uint32_t handle,
                                      nlNetInputFn callback, void *userData);

// Entry points of the debugger server.
bool nlSetNet(vmiProcessorP processor, const char *netName, uint64_t value);
bool nlGetNet(vmiProcessorP processor, const char *netName, uint64_t *value);
void nlProcessorNetPortWrite(vmiProcessorP processor, uint32_t handle, uint64_t value);

// For the net report: each receiver installed through filterNet, in list order, with its kind
// word and the module, peripheral or processor that owns it.
typedef void (*nlNetTraceFn)(const char *kind, nlObjectP owner, void *userData);
void nlNetTrace(nlNetP net, nlNetP filterNet, nlNetTraceFn visit, void *userData);

// Nested writes of one net deeper than this still store the value but tell no receiver: a
// callback that writes its own net cannot recurse without end.
constexpr uint32_t NL_NET_MAX_NESTING = 16;

// ---------------------------------------------------------------------------------------------
// Packet networks.

typedef struct nlFlatPacketnetS nlFlatPacketnet;

nlFlatPacketnet *nlFlatPacketnetNew(nlModuleP rootModule, nlPacketnetP packetnet);
void nlFlatPacketnetOld(nlModuleP rootModule);
uint32_t nlFlatPacketnetGetBytes(nlFlatPacketnet *flat);
// Records that a peripheral port of sharedBytes bytes joined the network; a different size from
// the first one's is fatal OP_PKTSE.
void nlFlatPacketnetSetData(nlPacketnetPortConnP conn, uint32_t sharedBytes);

nlPacketnetReceiverP opiPacketnetWriteMonitorAdd(nlPacketnetP packetnet,
                                                 nlPacketnetWriteFn callback, void *userData);
// The number of receivers that were told of the packet.
uint32_t opiPacketnetWrite(nlPacketnetP packetnet, void *data, uint32_t bytes);

// The packet trace of a network: set once (false when one is set already); packets are stamped
// with simulated time unless realTime.
typedef struct wsFileS *wsFileP;
bool nlFlatPacketnetSetWSC(nlFlatPacketnet *flat, wsFileP writer, bool realTime);
wsFileP nlFlatPacketnetGetWSC(nlFlatPacketnet *flat);

// Ethernet devices of peripherals on a packetnet port. The handle of the named port connection
// when another peripheral shares its network, else 0.
uint32_t nlPacketnetPortFind(vmiProcessorP pseProcessor, const char *portName);
// Sends a frame from the peripheral's device; 0 when the handle has no packetnet.
uint32_t nlPeripheralEthernetWrite(vmiProcessorP pseProcessor, uint32_t handle, const void *frame,
                                   uint32_t length);
// Sends the packet at an address of the peripheral's memory through the shared buffer, which is
// written back afterwards; the delivery count, 0 when the handle has no packetnet.
uint32_t nlPeripheralPacketnetPortWrite(vmiProcessorP pseProcessor, uint32_t handle,
                                        uint64_t address, uint32_t bytes);
// A peripheral port's callback (a program address) hears the network's other packets in the
// shared buffer, which is mapped into the program's memory at bufferAddress.
void nlPeripheralPacketnetConnect(vmiProcessorP pseProcessor, uint32_t handle, uint32_t bytes,
                                  void *callback, uint64_t bufferAddress, void *userData);
// The device's receive callback (a program address) hears the network's other packets.
void nlAddEthernetReceiver(vmiProcessorP pseProcessor, uint32_t handle, void *callback,
                           void *userData);

// Nested deliveries on one network beyond this depth are refused with OP_PKRE.
constexpr uint32_t NL_PACKETNET_MAX_NESTING = 4;

// ---------------------------------------------------------------------------------------------
// FIFOs.

typedef struct nlFlatFIFOS nlFlatFIFO;
// Called when a waiter is woken: the processor it was registered for and its user data.
typedef void (*nlFIFONotifyFn)(vmiProcessorP processor, void *userData);

// The status record of a FIFO, six host-order words.
struct nlFIFOInfo {
    uint32_t depth, bits, filled, available, inputs, outputs;
};
static_assert(sizeof(nlFIFOInfo) == 24, "FIFO status record");

nlFlatFIFO *nlFlatFIFONew(nlModuleP rootModule, nlFlatFIFO *outer, uint32_t depth);
void nlFlatFIFOInit(nlFIFOPortConnP conn, uint32_t width, uint32_t direction);
void nlFlatFIFOOld(nlModuleP rootModule);
uint32_t nlGetFlatFIFOBits(nlFlatFIFO *flat);

// Processor models: connections are the FIFOPortConn objects.
nlFIFOPortConnP nlConnGetOutput(vmiProcessorP processor, const char *portName, uint32_t width);
nlFIFOPortConnP nlConnGetInput(vmiProcessorP processor, const char *portName, uint32_t width);
bool nlConnPutVMI(nlFIFOPortConnP conn, const void *source);
bool nlConnGetVMI(nlFIFOPortConnP conn, void *destination);
bool nlConnPeekVMI(nlFIFOPortConnP conn, void *destination);
bool nlConnGetOrPeekVMI(nlFIFOPortConnP conn, void *destination, bool peek);
bool nlConnPutOrBlockVMI(nlFIFOPortConnP conn, const void *source, nlFIFONotifyFn callback,
                         vmiProcessorP processor);
bool nlConnGetOrBlockVMI(nlFIFOPortConnP conn, void *destination, nlFIFONotifyFn callback,
                         vmiProcessorP processor);
bool nlConnPeekOrBlockVMI(nlFIFOPortConnP conn, void *destination, nlFIFONotifyFn callback,
                          vmiProcessorP processor);
void nlConnNotifyGetVMI(nlFIFOPortConnP conn, nlFIFONotifyFn callback, void *userData);
void nlConnNotifyPutVMI(nlFIFOPortConnP conn, nlFIFONotifyFn callback, void *userData);
void nlConnGetInfoVMI(nlFIFOPortConnP conn, nlFIFOInfo *info);

// Peripheral programs: the FIFO of the peripheral's connection with the handle; address is in the
// program's memory. False (0, nothing) when there is no such FIFO.
bool nlPeripheralConnPut(vmiProcessorP processor, uint32_t handle, uint64_t address);
bool nlPeripheralConnGet(vmiProcessorP processor, uint32_t handle, uint64_t address, bool peekOnly);
// The peripheral's event is triggered by every put (input event) or get (output event).
bool nlPeripheralRegisterConnInputEvent(vmiProcessorP processor, uint32_t handle, uint32_t event);
bool nlPeripheralRegisterConnOutputEvent(vmiProcessorP processor, uint32_t handle, uint32_t event);
uint32_t nlPeripheralGetConnValueSize(vmiProcessorP processor, uint32_t handle);
// Writes the six-word status record.
void nlPeripheralConnGetInfo(vmiProcessorP processor, uint32_t handle, uint64_t address);

// Waiters on a FIFO's lists (for tests and the save/restore front end).
uint32_t nlFlatFIFOWaiters(nlFlatFIFO *flat, bool wokenByPut);
void nlFlatFIFOCancelAll(nlFlatFIFO *flat);

// ---------------------------------------------------------------------------------------------
// Saved state: the "NET" and "FIFO" records of a save/restore stream, and the walks over every
// net or FIFO of a platform in module pre-order. Each returns whether the stream is still good.

struct srSaveCxt;
struct srRestoreCxt;
bool nlNetSave(srSaveCxt *cxt, nlNetP net);
bool nlNetRestore(srRestoreCxt *cxt, nlNetP net);
bool nlFIFOSave(srSaveCxt *cxt, nlFIFOP fifo);
// Cancels the FIFO's waiters first; a depth or width other than the FIFO's (FIFO_RM1, FIFO_RM2)
// or a head or fill outside its depth (FIFO_RM3) fails the stream and leaves the contents.
bool nlFIFORestore(srRestoreCxt *cxt, nlFIFOP fifo);
bool nlNetSaveHier(srSaveCxt *cxt, nlModuleP root);
bool nlNetRestoreHier(srRestoreCxt *cxt, nlModuleP root);
bool nlFIFOSaveHier(srSaveCxt *cxt, nlModuleP root);
bool nlFIFORestoreHier(srRestoreCxt *cxt, nlModuleP root);
}

// The parts of the flat records that the saved state carries.
struct nlFlatNetState {
    uint64_t *value, *previous;
};
extern "C" nlFlatNetState nlFlatNetStateOf(nlNetP net);
struct nlFlatFIFOState {
    uint32_t depth, bits, entryBytes;
    uint32_t *head, *filled;
    uint8_t *storage;
};
extern "C" nlFlatFIFOState nlFlatFIFOStateOf(nlFIFOP fifo);

extern "C" {

// ---------------------------------------------------------------------------------------------
// Connectivity reports.

void opiNetShow(nlNetP net);
void nlModuleNetShow(nlModuleP module);
void opiPacketnetShow(nlPacketnetP packetnet);
void nlModulePacketnetShow(nlModuleP module);
void opiFIFOShow(nlFIFOP fifo);
void nlModuleFIFOShow(nlModuleP module);
void opiBusShow(nlBusP bus);
void opiModuleBusShow(nlModuleP module);
}
