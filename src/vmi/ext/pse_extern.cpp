// Forwarders of the peripheral engine. A line ZLK_EXT_ABORTS(...) ends the run naming the forwarder
// until the functions it names are built; landing them replaces the line with the call.
#include "vmi/ext/pse_extern.h"
#include "platform/build_ext.h"
#include "platform/nl_build.h"
#include "platform/nl_construct.h"
#include "platform/nl_param.h"
#include "platform/nl_periph.h"
#include "platform/nl_query.h"
#include "session/driver.h"
#include "session/nets.h"
#include "session/periph_rt.h"
#include "session/runtime_control.h"
#include "vmi/ext/abort_forwarder.h"
#include "vmi/harness.h"
#include "vmi/vlnv.h"

// The peripheral's ports and buses. Texts named by "...Address" lie in the program's domain.
memDomainP pseExtGetDomainByPortName(vmiProcessorP peripheral, const char *portName) {
    return nlPeripheralPortDomain(peripheral, portName);
}
memDomainP pseExtGetPortDomain(vmiProcessorP peripheral, const char *portName) {
    return nlPeripheralPortDomain(peripheral, portName);
}
memDomainP pseExtGetDomainByBusName(vmiProcessorP peripheral, const char *busName) {
    return nlPeripheralBusDomain(peripheral, busName);
}
memDomainP pseExtGetPortDetails(vmiProcessorP peripheral, const char *portName, uint64_t *low,
                                uint64_t *high, bool *isMaster, bool *isDynamic, void *unused,
                                pseExtBusMapFn *callback, void **userData) {
    return nlPeripheralPortAttrs(peripheral, portName, low, high, isMaster, isDynamic, unused,
                                 reinterpret_cast<void **>(callback), userData);
}
void pseExtSetPortType(vmiProcessorP peripheral, const char *portName, bool isMaster,
                       uint64_t offset, uint64_t size) {
    nlPeripheralPortTypeSet(peripheral, portName, isMaster, offset, size);
}
void pseExtNewBusPort(vmiProcessorP peripheral, memDomainP domain, uint64_t nameAddress,
                      uint64_t descriptionAddress, uint32_t type, bool mustConnect, bool isDynamic,
                      uint32_t defaultBits, uint32_t minBits, uint32_t maxBits, uint64_t size) {
    nlNewBusPort(peripheral, domain, nameAddress, descriptionAddress, type, mustConnect, isDynamic,
                 defaultBits, minBits, maxBits, size);
}
void pseExtNewNetPort(vmiProcessorP peripheral, memDomainP domain, uint32_t handle,
                      uint64_t nameAddress, uint64_t descriptionAddress, uint32_t type,
                      bool mustConnect, uint64_t callback, uint64_t userData,
                      uint64_t handleAddress) {
    nlNewNetPort(peripheral, domain, handle, nameAddress, descriptionAddress, type, mustConnect,
                 callback, userData, handleAddress);
}
void pseExtNewPacketnetPort(vmiProcessorP peripheral, memDomainP domain, uint32_t handle,
                            uint64_t nameAddress, uint64_t descriptionAddress, bool mustConnect,
                            uint64_t callback, uint64_t userData, uint64_t handleAddress,
                            uint64_t sharedDataAddress, uint32_t sharedDataBytes) {
    nlNewPacketnetPort(peripheral, domain, handle, nameAddress, descriptionAddress, mustConnect,
                       callback, userData, handleAddress, sharedDataAddress, sharedDataBytes);
}
void pseExtNewConnPort(vmiProcessorP peripheral, memDomainP domain, uint32_t handle,
                       uint64_t nameAddress, uint64_t descriptionAddress, uint32_t type,
                       uint32_t width, bool mustConnect, uint64_t handleAddress) {
    nlNewConnPort(peripheral, domain, handle, nameAddress, descriptionAddress, type, width,
                  mustConnect, handleAddress);
}

// Formals, identity and checks of the object model.
void pseExtNewFormal(vmiProcessorP peripheral, memDomainP domain, uint32_t type, uint32_t number,
                     uint64_t nameAddress, uint64_t descriptionAddress, double doubleDefault,
                     double doubleMin, double doubleMax, uint32_t unused, bool boolDefault,
                     int32_t int32Default, int32_t int32Min, int32_t int32Max,
                     uint32_t uns32Default, uint32_t uns32Min, uint32_t uns32Max,
                     int64_t int64Default, int64_t int64Min, int64_t int64Max,
                     uint64_t uns64Default, uint64_t uns64Min, uint64_t uns64Max,
                     uint64_t stringDefaultAddress) {
    nlNewPeriphFormal(peripheral, domain, type, number, nameAddress, descriptionAddress,
                      doubleDefault, doubleMin, doubleMax, unused, boolDefault, int32Default,
                      int32Min, int32Max, uns32Default, uns32Min, uns32Max, int64Default,
                      int64Min, int64Max, uns64Default, uns64Min, uns64Max, stringDefaultAddress);
}
void pseExtNewFormalEnum(vmiProcessorP peripheral, memDomainP domain, uint64_t nameAddress,
                         uint64_t descriptionAddress, uint32_t value) {
    nlNewPeriphFormalEnum(peripheral, domain, nameAddress, descriptionAddress, value);
}
void pseExtAddInfo(vmiProcessorP peripheral, memDomainP domain, uint64_t vendorAddress,
                   uint64_t libraryAddress, uint64_t nameAddress, uint64_t versionAddress,
                   uint64_t semihostAddress, uint64_t unused, uint32_t releaseStatus,
                   uint32_t visibility, bool saveRestore, bool notRecursive) {
    nlReadPeripheralInfo(peripheral, domain, vendorAddress, libraryAddress, nameAddress,
                         versionAddress, semihostAddress, unused, releaseStatus, visibility,
                         saveRestore, notRecursive);
}
// The check reads only the object's root module, which a Peripheral has as a Processor does.
void pseExtPreSimulationCheck(vmiProcessorP peripheral, const char *action) {
    nlPreSimulationCheck(static_cast<nlProcessorP>(nlExtProcessorGetUserObject(peripheral)), action);
}
bool pseExtNoSimulation(vmiProcessorP peripheral) {
    auto *object = static_cast<nlObjectP>(nlExtProcessorGetUserObject(peripheral));
    return object && opiObjectParamBoolValue(opiObjectRootModule(object), "nosimulation", nullptr);
}
nlExtensionP pseExtExtensionAdd(nlPeripheralP peripheral, const char *path, const char *name) {
    return opiPeripheralExtensionNew(peripheral, path, name, nullptr);
}

// Parameters: the caller's name for messages, the peripheral, the parameter's name and whether it
// was set.
int32_t pseExtInt32Attribute(const char *caller, vmiProcessorP peripheral, const char *name, bool *wasSet) {
    return nlPeriphParamInt32(caller, peripheral, name, wasSet);
}
int64_t pseExtInt64Attribute(const char *caller, vmiProcessorP peripheral, const char *name, bool *wasSet) {
    return nlPeriphParamInt64(caller, peripheral, name, wasSet);
}
uint32_t pseExtUns32Attribute(const char *caller, vmiProcessorP peripheral, const char *name, bool *wasSet) {
    return nlPeriphParamUns32(caller, peripheral, name, wasSet);
}
uint64_t pseExtUns64Attribute(const char *caller, vmiProcessorP peripheral, const char *name,
                              bool *wasSet) {
    return nlProcessorParamUns64(caller, peripheral, name, wasSet);
}
bool pseExtBoolAttribute(const char *caller, vmiProcessorP peripheral, const char *name, bool *wasSet) {
    return nlPeriphParamBool(caller, peripheral, name, wasSet);
}
double pseExtDoubleAttribute(const char *caller, vmiProcessorP peripheral, const char *name, bool *wasSet) {
    return nlPeriphParamDouble(caller, peripheral, name, wasSet);
}
uint32_t pseExtEnumAttribute(const char *caller, vmiProcessorP peripheral, const char *name, bool *wasSet) {
    return nlPeriphParamEnum(caller, peripheral, name, wasSet);
}
void *pseExtPtrAttribute(const char *caller, vmiProcessorP peripheral, const char *name, bool *wasSet) {
    return nlPeriphParamPtr(caller, peripheral, name, wasSet);
}
bool pseExtEndianAttribute(const char *caller, vmiProcessorP peripheral, const char *name,
                           bool *wasSet) {
    return nlPeriphParamEndian(caller, peripheral, name, wasSet) == 2;
}
const char *pseExtStringAttribute(const char *caller, vmiProcessorP peripheral, const char *name) {
    return nlProcessorParamString(caller, peripheral, name);
}

// Memory-mapped registers of the object model.
nlMMRegisterP pseExtAddMMRegister(vmiProcessorP peripheral, uint64_t address, uint64_t offset,
                                  const char *name, uint32_t bits, bool isVolatile, bool readable,
                                  bool writable, bool nByte, const char *description,
                                  void *handle) {
    return nlPeripheralAddMMRegister(peripheral, address, offset, name, bits, isVolatile,
                                     readable, writable, nByte, description, handle);
}
void pseExtAddMMRegisterField(nlMMRegisterP reg, const char *name, const char *description,
                              uint32_t bitOffset, uint32_t bits, bool readable, bool writable,
                              uint64_t reset) {
    nlPeripheralAddMMRegisterField(reg, name, description, bitOffset, bits, readable, writable,
                                   reset);
}
void pseExtPeripheralMMRegisterReadMask(nlMMRegisterP reg, uint8_t *mask) {
    nlPeripheralMMRegisterReadMask(reg, mask);
}
bool pseExtPeripheralMMRegisterHasReadMask(nlMMRegisterP reg) {
    return nlPeripheralMMRegisterHasReadMask(reg);
}
void pseExtPeripheralMMRegisterWriteMask(nlMMRegisterP reg, uint8_t *mask) {
    nlPeripheralMMRegisterWriteMask(reg, mask);
}
bool pseExtPeripheralMMRegisterHasWriteMask(nlMMRegisterP reg) {
    return nlPeripheralMMRegisterHasWriteMask(reg);
}

// Nets, packet networks, Ethernet, FIFOs and serial channels; callbacks and user data are program
// addresses.
uint32_t pseExtFindNetPort(vmiProcessorP peripheral, const char *portName) {
    return nlNetPortConnHandle(peripheral, portName);
}
bool pseExtWriteNetPort(vmiProcessorP peripheral, uint32_t handle, uint64_t value) {
    return nlPeripheralNetPortWrite(peripheral, handle, value);
}
uint64_t pseExtReadNetPort(vmiProcessorP peripheral, uint32_t handle) {
    return nlPeripheralNetPortRead(peripheral, handle);
}
const char *pseExtNetPortNameFromHandle(vmiProcessorP peripheral, uint32_t handle) {
    return pseNetPortNameFromHandle(peripheral, handle);
}
void pseExtInstallNetCallback(vmiProcessorP peripheral, uint32_t handle, uint64_t callback,
                              uint64_t userData) {
    nlPeripheralNetCallbackInstall(peripheral, handle, callback, userData);
}
uint32_t pseExtWritePacketnet(vmiProcessorP peripheral, uint32_t handle, uint64_t address,
                              uint32_t bytes) {
    return nlPeripheralPacketnetPortWrite(peripheral, handle, address, bytes);
}
uint32_t pseExtEtherPacketnetHandleByName(vmiProcessorP peripheral, const char *portName) {
    return nlPacketnetPortFind(peripheral, portName);
}
uint32_t pseExtWriteEthernet(vmiProcessorP peripheral, uint32_t handle, const void *frame,
                             uint32_t length) {
    return nlPeripheralEthernetWrite(peripheral, handle, frame, length);
}
void pseExtAddEtherCB(vmiProcessorP peripheral, uint32_t handle, uint64_t callback,
                      uint64_t userData) {
    nlAddEthernetReceiver(peripheral, handle, reinterpret_cast<void *>(callback),
                          reinterpret_cast<void *>(userData));
}
bool pseExtConnPut(vmiProcessorP peripheral, uint32_t handle, uint64_t address) {
    return nlPeripheralConnPut(peripheral, handle, address);
}
bool pseExtConnGet(vmiProcessorP peripheral, uint32_t handle, uint64_t address, uint32_t peek) {
    return nlPeripheralConnGet(peripheral, handle, address, peek != 0);
}
void pseExtConnGetInfo(vmiProcessorP peripheral, uint32_t handle, uint64_t address) {
    nlPeripheralConnGetInfo(peripheral, handle, address);
}
uint32_t pseExtGetConnValueSize(vmiProcessorP peripheral, uint32_t handle) {
    return nlPeripheralGetConnValueSize(peripheral, handle);
}
bool pseExtRegisterConnOutputEvent(vmiProcessorP peripheral, uint32_t handle, uint32_t event) {
    return nlPeripheralRegisterConnOutputEvent(peripheral, handle, event);
}
bool pseExtRegisterConnInputEvent(vmiProcessorP peripheral, uint32_t handle, uint32_t event) {
    return nlPeripheralRegisterConnInputEvent(peripheral, handle, event);
}
uint32_t pseExtSerialConnect(vmiProcessorP peripheral, uint32_t channel, uint32_t port) {
    return nlPeripheralSerialConnect(peripheral, channel, port);
}
void pseExtNotifyStartThread(vmiProcessorP) {}

// Model libraries.
void *pseExtLoadModel(const char *path, mdlModelType kind, const char *requiredVersion,
                      bool quiet) {
    return harLoadModel(path, kind, requiredVersion, quiet);
}
const char *pseExtSemihostPath(const char *psePath, const char *library) {
    return vlnvPseSemihostPath(psePath, library);
}

// View objects.
uint32_t pseExtGetViewObjectKey(dvObjectP object) { return dvGetObjectKey(object); }
uint32_t pseExtGetViewEventKey(dvEventP event) { return dvGetEventKey(event); }
dvObjectP pseExtAddViewObject(dvObjectP parent, const char *name, const char *description,
                              uint32_t key) {
    return dvAddObject(parent, name, description, key);
}
void pseExtSetViewObjectConstValue(dvObjectP object, int32_t type, const void *value) {
    dvSetObjectConstValue(object, type, value);
}
void pseExtSetViewObjectValueCallback(dvObjectP object, dvValueFn callback, void *user) {
    dvSetObjectValueCallback(object, callback, user);
}
void *pseExtGetViewObjectMemory(dvObjectP object, size_t size, uint32_t alignment) {
    return dvGetObjectMemory(object, size, alignment);
}
dvActionP pseExtAddViewAction(dvObjectP object, const char *name, const char *description,
                              dvActionFn callback, void *user) {
    return dvAddAction(object, name, description, callback, user);
}
dvEventP pseExtAddViewEvent(dvObjectP object, const char *name, const char *description,
                            uint32_t key) {
    return dvAddEvent(object, name, description, key);
}
dvEventP pseExtNextViewEvent(dvObjectP object, dvEventP previous) {
    return dvNextEvent(object, previous);
}
void pseExtTriggerViewEvent(dvEventP event) { dvTriggerEvent(event); }
void pseExtDeleteViewObject(dvObjectP object) { dvDeleteObject(object); }
dvObjectP pseExtGetViewObjectParent(dvObjectP object) { return dvGetObjectParent(object); }
dvObjectP pseExtGetViewEventParent(dvEventP event) { return dvGetEventParent(event); }
bool pseExtIsValidViewObjectValueType(int32_t type) { return dvIsValidValueType(type); }
bool pseExtIsStringViewObjectValueType(int32_t type) { return dvIsStringValueType(type); }
uint32_t pseExtGetViewObjectValueTypeSize(int32_t type) { return dvGetValueTypeSize(type); }
