// Queries of platform objects: which list of children each kind holds, the iterators over them,
// field readers, and the parent, module and root of an object.
#pragma once

#include "platform/nl_object.h"

NL_EXTERN_C_BEGIN

// First child of one family for an object of any kind; NULL for kinds that hold none. A
// Processor answers with its ProcRoot's ports, connections and parameters; the ports of a
// ProcRoot and of an MMC are copied from the model on the first request.
nlBusPortP nlObjectBusPortN(nlObjectP object);
nlBusPortConnP nlObjectBusPortConnN(nlObjectP object);
nlNetPortP nlObjectNetPortN(nlObjectP object);
nlNetPortConnP nlObjectNetPortConnN(nlObjectP object);
nlFIFOPortP nlObjectFIFOPortN(nlObjectP object);
nlFIFOPortConnP nlObjectFIFOPortConnN(nlObjectP object);
nlPacketnetPortP nlObjectPacketnetPortN(nlObjectP object);
nlPacketnetPortConnP nlObjectPacketnetPortConnN(nlObjectP object);
nlFormalP nlObjectFormalN(nlObjectP object);
nlFormalGroupP nlObjectFormalGroupN(nlObjectP object);
nlExtensionP nlObjectExtensionN(nlObjectP object);
nlExtElabP nlObjectExtElabN(nlObjectP object);
nlCommandP nlObjectCommandN(nlObjectP object);
nlApplicationP nlObjectApplicationN(nlObjectP object);
// The parameter list including its cursor; a kind without one is an internal abort.
nlParamP nlObjectParamN(nlObjectP object);
// Addresses of the Formal and Param list heads, for code that appends to them: NULL for kinds
// without formals; a Processor's parameters are its ProcRoot's, and a kind without a parameter
// list is an internal abort.
nlObjectP *nlObjectFormalList(nlObjectP object);
nlObjectP *nlObjectParamList(nlObjectP object);
// Address of the FormalGroup list head, for code that appends to it; NULL for other kinds.
nlObjectP *nlObjectFormalGroupList(nlObjectP object);

// Port lists filled from the model on their first request.
nlBusPortP nlProcRootGetBusPortList(nlProcRootP procRoot);
nlNetPortP nlProcRootGetNetPortList(nlProcRootP procRoot);
nlFIFOPortP nlProcRootGetFIFOPortList(nlProcRootP procRoot);
nlBusPortP nlMMCGetBusPortList(nlMMCP mmc);
nlFIFOPortP nlPeripheralGetFIFOPortList(nlPeripheralP peripheral);

// Iterators: the first child when previous is NULL, else the one after previous; NULL at the end.
nlModuleP opiModuleNext(nlModuleP module, nlModuleP previous);
nlBridgeP opiBridgeNext(nlModuleP module, nlBridgeP previous);
nlBusP opiBusNext(nlModuleP module, nlBusP previous);
nlFIFOP opiFIFONext(nlModuleP module, nlFIFOP previous);
nlMemoryP opiMemoryNext(nlModuleP module, nlMemoryP previous);
nlMMCP opiMMCNext(nlModuleP module, nlMMCP previous);
nlNetP opiNetNext(nlModuleP module, nlNetP previous);
nlPacketnetP opiPacketnetNext(nlModuleP module, nlPacketnetP previous);
nlPeripheralP opiPeripheralNext(nlModuleP module, nlPeripheralP previous);
nlFIFOPortConnP opiModuleFIFOPortConnNext(nlModuleP module, nlFIFOPortConnP previous);
// The first Processor of each ProcRoot of the module.
nlProcessorP opiProcessorNext(nlModuleP module, nlProcessorP previous);
nlBusSlaveP opiBusSlaveNext(nlBusP bus, nlBusSlaveP previous);
// Chains of the connections to a bus, net, FIFO or packet network.
nlBusPortConnP opiBusPortConnNext(nlBusP bus, nlBusPortConnP previous);
nlNetPortConnP opiNetPortConnNext(nlNetP net, nlNetPortConnP previous);
nlFIFOPortConnP opiFIFOPortConnNext(nlFIFOP fifo, nlFIFOPortConnP previous);
nlPacketnetPortConnP opiPacketnetPortConnNext(nlPacketnetP packetnet,
                                              nlPacketnetPortConnP previous);
nlNetMonitorP opiNetMonitorNext(nlNetP net, nlNetMonitorP previous);
nlPacketnetMonitorP opiPacketnetMonitorNext(nlPacketnetP packetnet, nlPacketnetMonitorP previous);
nlMMRegisterP opiBusPortMMRegisterNext(nlBusPortP busPort, nlMMRegisterP previous);
nlMMRegisterFieldP opiMMRegisterFieldNext(nlMMRegisterP reg, nlMMRegisterFieldP previous);

// Object-level iterators over the first-child families above. Given a Bus, Net, FIFO or
// Packetnet the connection iterators follow that object's chain of connections.
nlBusPortP opiObjectBusPortNext(nlObjectP object, nlBusPortP previous);
nlBusPortConnP opiObjectBusPortConnNext(nlObjectP object, nlBusPortConnP previous);
nlNetPortP opiObjectNetPortNext(nlObjectP object, nlNetPortP previous);
nlNetPortConnP opiObjectNetPortConnNext(nlObjectP object, nlNetPortConnP previous);
nlFIFOPortP opiObjectFIFOPortNext(nlObjectP object, nlFIFOPortP previous);
nlFIFOPortConnP opiObjectFIFOPortConnNext(nlObjectP object, nlFIFOPortConnP previous);
nlPacketnetPortP opiObjectPacketnetPortNext(nlObjectP object, nlPacketnetPortP previous);
nlPacketnetPortConnP opiObjectPacketnetPortConnNext(nlObjectP object,
                                                    nlPacketnetPortConnP previous);
nlExtensionP opiObjectExtensionNext(nlObjectP object, nlExtensionP previous);
nlExtElabP opiObjectExtElabNext(nlObjectP object, nlExtElabP previous);
nlCommandP opiObjectCommandNext(nlObjectP object, nlCommandP previous);
nlApplicationP opiObjectApplicationNext(nlObjectP object, nlApplicationP previous);
// Parameters without the cursor that heads the list.
nlParamP opiObjectParamNext(nlObjectP object, nlParamP previous);
// Formals of one class: NL_PARAM_SYSTEM, NL_PARAM_MODEL, anything else all.
nlFormalP opiObjectFormalNext(nlObjectP object, nlFormalP previous, uint32_t paramClass);

// Field readers.
uint32_t opiBusAddrBits(nlBusP bus);
uint64_t opiBusMaxAddress(nlBusP bus);
uint64_t opiBusSlaveAddrLo(nlBusSlaveP slave);
uint64_t opiBusSlaveAddrHi(nlBusSlaveP slave);
uint32_t opiBusSlavePriv(nlBusSlaveP slave);
uint32_t opiBusPortType(nlBusPortP port);
bool opiBusPortIsDynamic(nlBusPortP port);
uint32_t opiBusPortDomainType(nlBusPortP port);
const char *opiBusPortDescription(nlBusPortP port);
uint32_t opiBusPortAddrBitsDefault(nlBusPortP port);
uint32_t opiBusPortAddrBitsMin(nlBusPortP port);
uint32_t opiBusPortAddrBitsMax(nlBusPortP port);
bool opiBusPortMustConnect(nlBusPortP port);
uint64_t opiBusPortAddrHi(nlBusPortP port);
uint64_t opiBusPortConnAddrHi(nlBusPortConnP conn);
uint64_t opiBusPortConnAddrLo(nlBusPortConnP conn);
nlBusP opiBusPortConnBus(nlBusPortConnP conn);
bool opiBusPortConnIsDynamic(nlBusPortConnP conn);
uint32_t opiBusPortConnType(nlBusPortConnP conn);
const char *opiFormalEnumDescription(nlFormalEnumP value);
uint32_t opiFormalEnumValue(nlFormalEnumP value);
nlExtensionP opiExtElabExtension(nlExtElabP extElab);
const char *opiExtensionPath(nlExtensionP extension);
uint32_t opiFIFODepth(nlFIFOP fifo);
bool opiObjectFIFOPortConnected(nlFIFOPortP port);
nlFIFOP opiFIFOPortConnFIFO(nlFIFOPortConnP conn);
uint64_t opiMemoryMaxAddress(nlMemoryP memory);
uint32_t opiMemoryPriv(nlMemoryP memory);
const char *opiMMCPath(nlMMCP mmc);
bool opiMMCTransparent(nlMMCP mmc);
void *opiModuleObject(nlModuleP module);
const char *opiModulePath(nlModuleP module);
uint32_t opiNetPortType(nlNetPortP port);
const char *opiNetPortDescription(nlNetPortP port);
bool opiNetPortMustConnect(nlNetPortP port);
uint32_t opiNetPortConnType(nlNetPortConnP conn);
nlNetP opiNetPortConnNet(nlNetPortConnP conn);
nlPacketnetP opiPacketnetPortConnPacketnet(nlPacketnetPortConnP conn);
const char *opiPacketnetPortDescription(nlPacketnetPortP port);
bool opiPacketnetPortMustConnect(nlPacketnetPortP port);
const char *opiPeripheralPath(nlPeripheralP peripheral);
const char *opiMMRegisterName(nlMMRegisterP reg);
const char *opiMMRegisterDescription(nlMMRegisterP reg);
uint32_t opiMMRegisterBits(nlMMRegisterP reg);
bool opiMMRegisterIsVolatile(nlMMRegisterP reg);
bool opiMMRegisterReadable(nlMMRegisterP reg);
bool opiMMRegisterWritable(nlMMRegisterP reg);
uint32_t opiMMRegisterIndex(nlMMRegisterP reg);
uint64_t opiMMRegisterOffset(nlMMRegisterP reg);
// A peripheral register's value: without side effects (view), as a bus read, or written as a bus
// write. False when the register has no peripheral behind it.
bool opiMMRegisterView(nlMMRegisterP reg, void *buffer);
bool opiMMRegisterRead(nlMMRegisterP reg, void *buffer);
bool opiMMRegisterWrite(nlMMRegisterP reg, uint64_t value);
uint32_t opiMMRegisterFieldBits(nlMMRegisterFieldP field);
const char *opiMMRegisterFieldDescription(nlMMRegisterFieldP field);
uint32_t opiMMRegisterFieldOffset(nlMMRegisterFieldP field);
bool opiMMRegisterFieldReadable(nlMMRegisterFieldP field);
bool opiMMRegisterFieldWritable(nlMMRegisterFieldP field);
uint64_t opiMMRegisterFieldReset(nlMMRegisterFieldP field);
const char *opiProcessorPath(nlProcessorP processor);

// Words for users.
const char *opiBusPortTypeString(nlBusPortP port);
const char *opiBusPortConnTypeString(nlBusPortConnP conn);
const char *opiBusPortDomainTypeString(nlBusPortP port);
const char *opiNetPortTypeString(nlNetPortP port);
const char *opiNetPortConnTypeString(nlNetPortConnP conn);

// The header's parent, except that an object owned by a ProcRoot answers its first Processor.
nlObjectP opiObjectParent(nlObjectP object);
nlObjectP opiVoidParent(nlObjectP object);
// The object itself when it is a Module, else its nearest Module ancestor.
nlModuleP opiObjectModule(nlObjectP object);

// Answers from the models behind objects. Release status and visibility exist for extensions,
// MMCs, modules, peripherals, processors and processor instances (any other kind is an internal
// abort); modules without attribute record answer 0.
void *nlObjectDocNode(nlObjectP object);
void *opiObjectDocNodeNext(nlObjectP object, void *previous);
uint32_t opiModulePurpose(nlModuleP module);
uint32_t opiPacketnetMaxBytes(nlPacketnetP packetnet);
uint32_t opiObjectReleaseStatus(nlObjectP object);
uint32_t opiObjectVisibility(nlObjectP object);
const char *opiObjectReleaseStatusString(nlObjectP object);
const char *opiObjectVisibilityString(nlObjectP object);
bool opiObjectSaveRestoreSupported(nlObjectP object);

// Settings every object asks its root module for.
bool nlObjectModeIsSystemC(nlObjectP object);
uint32_t nlObjectModeSystemCVersion(nlObjectP object);
bool nlAllowUnconnectedPorts(nlObjectP object);
struct pcSchedRoot *nlModuleSchedRoot(nlModuleP module);
bool nlModuleHTTPEnabled(nlModuleP module);
void *nlModuleHTTPObject(nlModuleP module);
const char *nlModuleHTTPDirParam(nlModuleP module);
const char *nlPeriphHTTPDirParam(struct vmiProcessorS *vmiProc);
bool nlModuleSystemDiags(nlModuleP module);
// For intercept libraries, given the handle a library receives.
const char *nlInterceptHTPPath(void *library);
const char *nlInterceptHTTPName(void *library);
bool nlInterceptHTTPEnabled(void *library);
void *nlInterceptHTTPObject(void *library);
const char *nlInterceptHTTPDirParam(void *library);

// Model commands: the help text and the arguments of a command's specification. An argument
// record lives only during the callback (arguments come in name order).
const char *opiCommandHelp(nlCommandP command);
typedef struct nlCommandArgS {
    const char *name;
    uint32_t type; // nlParamType
    const char *description;
} nlCommandArg, *nlCommandArgP;
typedef void (*nlCommandArgFn)(nlCommandArgP arg, void *user);
void opiCommandArgIterAll(nlCommandP command, nlCommandArgFn callback, void *user);
const char *opiCommandArgName(nlCommandArgP arg);
const char *opiCommandArgDescription(nlCommandArgP arg);
uint32_t opiCommandArgType(nlCommandArgP arg);
const char *opiCommandArgTypeString(nlCommandArgP arg);
NL_EXTERN_C_END
