// Forwarders of the peripheral engine. A line ZLK_EXT_ABORTS(...) ends the run naming the forwarder
// until the functions it names are built; landing them replaces the line with the call.
#include "vmi/ext/pse_extern.h"
#include "platform/build_ext.h"
#include "platform/nl_build.h"
#include "platform/nl_construct.h"
#include "platform/nl_param.h"
#include "platform/nl_query.h"
#include "session/driver.h"
#include "session/runtime_control.h"
#include "vmi/ext/abort_forwarder.h"
#include "vmi/harness.h"
#include "vmi/vlnv.h"

// The peripheral's ports and buses. Texts named by "...Address" lie in the program's domain.
memDomainP pseExtGetDomainByPortName(vmiProcessorP peripheral, const char *portName) {
    return static_cast<memDomainP>(nlPeripheralPortDomain(peripheral, portName));
}
memDomainP pseExtGetPortDomain(vmiProcessorP peripheral, const char *portName) {
    return static_cast<memDomainP>(nlPeripheralPortDomain(peripheral, portName));
}
memDomainP pseExtGetDomainByBusName(vmiProcessorP peripheral, const char *busName) {
    return static_cast<memDomainP>(nlPeripheralBusDomain(peripheral, busName));
}
memDomainP pseExtGetPortDetails(vmiProcessorP peripheral, const char *portName, uint64_t *low,
                                uint64_t *high, bool *isMaster, bool *isDynamic, void *unused,
                                pseExtBusMapFn *callback, void **userData) {
    return static_cast<memDomainP>(nlPeripheralPortAttrs(peripheral, portName, low, high,
                                                         isMaster, isDynamic, unused,
                                                         reinterpret_cast<void **>(callback),
                                                         userData));
}
void pseExtSetPortType(vmiProcessorP peripheral, const char *portName, bool isMaster,
                       uint64_t offset, uint64_t size) {
    nlPeripheralPortTypeSet(peripheral, portName, isMaster, offset, size);
}
ZLK_EXT_ABORTS(void, pseExtNewBusPort,
               (vmiProcessorP, memDomainP, uint64_t, uint64_t, uint32_t, bool, bool, uint32_t,
                uint32_t, uint32_t, uint64_t),
               "nlNewBusPort");
ZLK_EXT_ABORTS(void, pseExtNewNetPort,
               (vmiProcessorP, memDomainP, uint32_t, uint64_t, uint64_t, uint32_t, bool, uint64_t,
                uint64_t, uint64_t),
               "nlNewNetPort");
ZLK_EXT_ABORTS(void, pseExtNewPacketnetPort,
               (vmiProcessorP, memDomainP, uint32_t, uint64_t, uint64_t, bool, uint64_t, uint64_t,
                uint64_t, uint64_t, uint32_t),
               "nlNewPacketnetPort");
ZLK_EXT_ABORTS(void, pseExtNewConnPort,
               (vmiProcessorP, memDomainP, uint32_t, uint64_t, uint64_t, uint32_t, uint32_t, bool,
                uint64_t),
               "nlNewConnPort");

// Formals, identity and checks of the object model.
ZLK_EXT_ABORTS(void, pseExtNewFormal,
               (vmiProcessorP, memDomainP, uint32_t, uint32_t, uint64_t, uint64_t, double, double,
                double, uint32_t, bool, int32_t, int32_t, int32_t, uint32_t, uint32_t, uint32_t,
                int64_t, int64_t, int64_t, uint64_t, uint64_t, uint64_t, uint64_t),
               "nlNewPeriphFormal");
ZLK_EXT_ABORTS(void, pseExtNewFormalEnum, (vmiProcessorP, memDomainP, uint64_t, uint64_t, uint32_t),
               "nlNewPeriphFormalEnum");
ZLK_EXT_ABORTS(void, pseExtAddInfo,
               (vmiProcessorP, memDomainP, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t,
                uint64_t, uint32_t, uint32_t, bool, bool),
               "nlReadPeripheralInfo");
// The check reads only the root module of the object, which every kind of object records.
void pseExtPreSimulationCheck(vmiProcessorP peripheral, const char *action) {
    auto *object = static_cast<nlObjectP>(nlExtProcessorGetUserObject(peripheral));
    nlPreSimulationCheck(reinterpret_cast<nlProcessorP>(object), action);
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
ZLK_EXT_ABORTS(int32_t, pseExtInt32Attribute, (const char *, vmiProcessorP, const char *, bool *),
               "nlPeriphParamInt32");
ZLK_EXT_ABORTS(int64_t, pseExtInt64Attribute, (const char *, vmiProcessorP, const char *, bool *),
               "nlPeriphParamInt64");
ZLK_EXT_ABORTS(uint32_t, pseExtUns32Attribute, (const char *, vmiProcessorP, const char *, bool *),
               "nlPeriphParamUns32");
uint64_t pseExtUns64Attribute(const char *caller, vmiProcessorP peripheral, const char *name,
                              bool *wasSet) {
    return nlProcessorParamUns64(caller, peripheral, name, wasSet);
}
ZLK_EXT_ABORTS(bool, pseExtBoolAttribute, (const char *, vmiProcessorP, const char *, bool *),
               "nlPeriphParamBool");
ZLK_EXT_ABORTS(double, pseExtDoubleAttribute, (const char *, vmiProcessorP, const char *, bool *),
               "nlPeriphParamDouble");
ZLK_EXT_ABORTS(uint32_t, pseExtEnumAttribute, (const char *, vmiProcessorP, const char *, bool *),
               "nlPeriphParamEnum");
ZLK_EXT_ABORTS(void *, pseExtPtrAttribute, (const char *, vmiProcessorP, const char *, bool *),
               "nlPeriphParamPtr");
ZLK_EXT_ABORTS(bool, pseExtEndianAttribute, (const char *, vmiProcessorP, const char *, bool *),
               "nlPeriphParamEndian is 2");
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
ZLK_EXT_ABORTS(uint32_t, pseExtFindNetPort, (vmiProcessorP, const char *), "nlNetPortConnHandle");
ZLK_EXT_ABORTS(bool, pseExtWriteNetPort, (vmiProcessorP, uint32_t, uint64_t),
               "nlPeripheralNetPortWrite");
ZLK_EXT_ABORTS(uint64_t, pseExtReadNetPort, (vmiProcessorP, uint32_t), "nlPeripheralNetPortRead");
ZLK_EXT_ABORTS(const char *, pseExtNetPortNameFromHandle, (vmiProcessorP, uint32_t),
               "pseNetPortNameFromHandle");
ZLK_EXT_ABORTS(void, pseExtInstallNetCallback, (vmiProcessorP, uint32_t, uint64_t, uint64_t),
               "nlPeripheralNetCallbackInstall");
ZLK_EXT_ABORTS(uint32_t, pseExtWritePacketnet, (vmiProcessorP, uint32_t, uint64_t, uint32_t),
               "nlPeripheralPacketnetPortWrite");
ZLK_EXT_ABORTS(uint32_t, pseExtEtherPacketnetHandleByName, (vmiProcessorP, const char *),
               "nlPacketnetPortFind");
ZLK_EXT_ABORTS(uint32_t, pseExtWriteEthernet, (vmiProcessorP, uint32_t, const void *, uint32_t),
               "nlPeripheralEthernetWrite");
ZLK_EXT_ABORTS(void, pseExtAddEtherCB, (vmiProcessorP, uint32_t, uint64_t, uint64_t),
               "nlAddEthernetReceiver");
ZLK_EXT_ABORTS(bool, pseExtConnPut, (vmiProcessorP, uint32_t, uint64_t), "nlPeripheralConnPut");
ZLK_EXT_ABORTS(bool, pseExtConnGet, (vmiProcessorP, uint32_t, uint64_t, uint32_t),
               "nlPeripheralConnGet, peek as a boolean");
ZLK_EXT_ABORTS(void, pseExtConnGetInfo, (vmiProcessorP, uint32_t, uint64_t),
               "nlPeripheralConnGetInfo");
ZLK_EXT_ABORTS(uint32_t, pseExtGetConnValueSize, (vmiProcessorP, uint32_t),
               "nlPeripheralGetConnValueSize");
ZLK_EXT_ABORTS(bool, pseExtRegisterConnOutputEvent, (vmiProcessorP, uint32_t, uint32_t),
               "nlPeripheralRegisterConnOutputEvent");
ZLK_EXT_ABORTS(bool, pseExtRegisterConnInputEvent, (vmiProcessorP, uint32_t, uint32_t),
               "nlPeripheralRegisterConnInputEvent");
ZLK_EXT_ABORTS(uint32_t, pseExtSerialConnect, (vmiProcessorP, uint32_t, uint32_t),
               "nlPeripheralSerialConnect");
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
bool pseExtIsValidViewObjectValueType(int32_t type) { return dvIsValidValueType(type); }
bool pseExtIsStringViewObjectValueType(int32_t type) { return dvIsStringValueType(type); }
uint32_t pseExtGetViewObjectValueTypeSize(int32_t type) { return dvGetValueTypeSize(type); }
