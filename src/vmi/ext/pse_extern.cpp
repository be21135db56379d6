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
ZLK_EXT_ABORTS(memDomainP, pseExtGetDomainByPortName, (vmiProcessorP, const char *),
               "nlPeripheralPortDomain");
ZLK_EXT_ABORTS(memDomainP, pseExtGetPortDomain, (vmiProcessorP, const char *),
               "nlPeripheralPortDomain");
ZLK_EXT_ABORTS(memDomainP, pseExtGetDomainByBusName, (vmiProcessorP, const char *),
               "nlPeripheralBusDomain");
ZLK_EXT_ABORTS(memDomainP, pseExtGetPortDetails,
               (vmiProcessorP, const char *, uint64_t *, uint64_t *, bool *, bool *, void *,
                pseExtBusMapFn *, void **),
               "nlPeripheralPortAttrs");
ZLK_EXT_ABORTS(void, pseExtSetPortType, (vmiProcessorP, const char *, bool, uint64_t, uint64_t),
               "nlPeripheralPortTypeSet");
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
void pseExtPreSimulationCheck(vmiProcessorP peripheral, const char *action) {
    // The platform's check works on platform objects, so the engine's processor handle is
    // translated first. The action text is passed on as given.
    nlPreSimulationCheck(nlProcessorFromVmiProc(peripheral), action);
}
// The setting is read from the root module above the peripheral, not from the peripheral itself,
// so one value on the root answers for the peripherals beneath it.
bool pseExtNoSimulation(vmiProcessorP peripheral) {
    // The object comes from the user object attached to the processor, not from
    // nlProcessorFromVmiProc as in the function above.
    auto *object = static_cast<nlObjectP>(nlExtProcessorGetUserObject(peripheral));
    // The null test has to come first, as it keeps opiObjectRootModule from being called without
    // an object; a peripheral with no user object gets the answer false. The last argument is null
    // because the caller is not told whether the parameter was set, just its value.
    return object && opiObjectParamBoolValue(opiObjectRootModule(object), "nosimulation", nullptr);
}
nlExtensionP pseExtExtensionAdd(nlPeripheralP peripheral, const char *path, const char *name) {
    // The null at the end means that nothing beyond the path and the name is supplied for the new
    // extension.
    return opiPeripheralExtensionNew(peripheral, path, name, nullptr);
}

// Parameters: the caller's name for messages, the peripheral, the parameter's name and whether it
// was set.
ZLK_EXT_ABORTS(int32_t, pseExtInt32Attribute, (const char *, vmiProcessorP, const char *, bool *),
               "nlPeriphParamInt32");
ZLK_EXT_ABORTS(int64_t, pseExtInt64Attribute, (const char *, vmiProcessorP, const char *, bool *),
               "nlPeriphParamInt64");
// The value is the result and the flag goes out through wasSet, the reverse of uns32Attr in the
// platform slots, which returns the flag and writes the value. The result alone cannot tell a
// caller whether a 0 was really given, so wasSet has to be looked at before the value replaces a
// default.
uint32_t pseExtUns32Attribute(const char *caller, vmiProcessorP peripheral, const char *name,
                              bool *wasSet) {
    return nlProcessorParamUns32(caller, peripheral, name, wasSet);
}
// A separate function is needed for the width: a parameter of 4294967296 fits this result, whereas
// the uint32_t of pseExtUns32Attribute ends at 4294967295.
uint64_t pseExtUns64Attribute(const char *caller, vmiProcessorP peripheral, const char *name,
                              bool *wasSet) {
    return nlProcessorParamUns64(caller, peripheral, name, wasSet);
}
// Two booleans are in play here and must not be confused: a parameter explicitly set to false
// gives the result false with wasSet true.
bool pseExtBoolAttribute(const char *caller, vmiProcessorP peripheral, const char *name,
                         bool *wasSet) {
    return nlProcessorParamBool(caller, peripheral, name, wasSet);
}
ZLK_EXT_ABORTS(double, pseExtDoubleAttribute, (const char *, vmiProcessorP, const char *, bool *),
               "nlPeriphParamDouble");
ZLK_EXT_ABORTS(uint32_t, pseExtEnumAttribute, (const char *, vmiProcessorP, const char *, bool *),
               "nlPeriphParamEnum");
ZLK_EXT_ABORTS(void *, pseExtPtrAttribute, (const char *, vmiProcessorP, const char *, bool *),
               "nlPeriphParamPtr");
ZLK_EXT_ABORTS(bool, pseExtEndianAttribute, (const char *, vmiProcessorP, const char *, bool *),
               "nlPeriphParamEndian is 2");
// Has no wasSet, unlike the numeric and boolean forms, so the returned pointer is all the caller
// has to go by. This function makes no copy of the text.
const char *pseExtStringAttribute(const char *caller, vmiProcessorP peripheral, const char *name) {
    return nlProcessorParamString(caller, peripheral, name);
}

// Memory-mapped registers of the object model.
ZLK_EXT_ABORTS(nlMMRegisterP, pseExtAddMMRegister,
               (vmiProcessorP, uint64_t, uint64_t, const char *, uint32_t, bool, bool, bool, bool,
                const char *, void *),
               "nlPeripheralAddMMRegister");
ZLK_EXT_ABORTS(void, pseExtAddMMRegisterField,
               (nlMMRegisterP, const char *, const char *, uint32_t, uint32_t, bool, bool,
                uint64_t),
               "nlPeripheralAddMMRegisterField");
ZLK_EXT_ABORTS(void, pseExtPeripheralMMRegisterReadMask, (nlMMRegisterP, uint8_t *),
               "nlPeripheralMMRegisterReadMask");
ZLK_EXT_ABORTS(bool, pseExtPeripheralMMRegisterHasReadMask, (nlMMRegisterP),
               "nlPeripheralMMRegisterHasReadMask");
ZLK_EXT_ABORTS(void, pseExtPeripheralMMRegisterWriteMask, (nlMMRegisterP, uint8_t *),
               "nlPeripheralMMRegisterWriteMask");
ZLK_EXT_ABORTS(bool, pseExtPeripheralMMRegisterHasWriteMask, (nlMMRegisterP),
               "nlPeripheralMMRegisterHasWriteMask");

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
uint32_t pseExtSerialConnect(vmiProcessorP peripheral, uint32_t channel, uint32_t port) {
    // Channel and port are both uint32_t, so swapping them would compile without a warning; their
    // order must stay the same as in the platform function.
    return nlPeripheralSerialConnect(peripheral, channel, port);
}
// The body is empty, so the notice changes no state and callers can rely on no effect from it.
void pseExtNotifyStartThread(vmiProcessorP) {}

// Model libraries.
void *pseExtLoadModel(const char *path, mdlModelType kind, const char *requiredVersion,
                      bool quiet) {
    // The result is an untyped pointer passed on as it comes from the loader. The kind, the
    // required version and the quiet flag are left for harLoadModel to act on; nothing is tested
    // beforehand.
    return harLoadModel(path, kind, requiredVersion, quiet);
}
const char *pseExtSemihostPath(const char *psePath, const char *library) {
    return vlnvPseSemihostPath(psePath, library);
}

// View objects.
uint32_t pseExtGetViewObjectKey(dvObjectP object) { return dvGetObjectKey(object); }
uint32_t pseExtGetViewEventKey(dvEventP event) { return dvGetEventKey(event); }
// Each call adds one object under a given parent and returns it, so a tree is built from the top
// down: an object must exist before it can serve as a parent, or take a value, an action or an
// event through the functions below.
dvObjectP pseExtAddViewObject(dvObjectP parent, const char *name, const char *description,
                              uint32_t key) {
    return dvAddObject(parent, name, description, key);
}
// One of two ways to give an object its value: here it is supplied up front, while
// pseExtSetViewObjectValueCallback names a function to provide it. The value is an untyped
// pointer, so the type code alone says how to read it; a code that does not match the data would
// lead to a wrong read.
void pseExtSetViewObjectConstValue(dvObjectP object, int32_t type, const void *value) {
    dvSetObjectConstValue(object, type, value);
}
// The user pointer is stored with the callback for later calls, so what it points to has to stay
// valid for as long as the object can still ask for its value.
void pseExtSetViewObjectValueCallback(dvObjectP object, dvValueFn callback, void *user) {
    dvSetObjectValueCallback(object, callback, user);
}
// Size and alignment are separate arguments of different widths, size_t and uint32_t, in that
// order. The memory is obtained through the object, so callers need no separate table from objects
// to their data.
void *pseExtGetViewObjectMemory(dvObjectP object, size_t size, uint32_t alignment) {
    return dvGetObjectMemory(object, size, alignment);
}
// An action pairs a callback with the user pointer it works on, and both must remain usable while
// the action can still be invoked.
dvActionP pseExtAddViewAction(dvObjectP object, const char *name, const char *description,
                              dvActionFn callback, void *user) {
    return dvAddAction(object, name, description, callback, user);
}
// The returned event is the handle that pseExtTriggerViewEvent takes, so a peripheral adds the
// event once and keeps the handle for each later trigger.
dvEventP pseExtAddViewEvent(dvObjectP object, const char *name, const char *description,
                            uint32_t key) {
    return dvAddEvent(object, name, description, key);
}
// Steps through an object's events one at a time: the caller feeds each result back as the
// previous event. The object must stay the same throughout, since the position is held in the
// event passed in and not in any state kept here.
dvEventP pseExtNextViewEvent(dvObjectP object, dvEventP previous) {
    return dvNextEvent(object, previous);
}
// Reaches the same dvTriggerEvent as pcExtTriggerViewEvent, but needs no cast because the
// peripheral engine already uses the debug layer's event type.
void pseExtTriggerViewEvent(dvEventP event) { dvTriggerEvent(event); }
// The object's handle must not be used after this call, neither as a parent nor for values,
// actions or events.
void pseExtDeleteViewObject(dvObjectP object) { dvDeleteObject(object); }
// Type codes travel as plain int32_t, so a number that is no known type can arrive. Callers can
// test it here before they rely on the string test or the size below.
bool pseExtIsValidViewObjectValueType(int32_t type) { return dvIsValidValueType(type); }
bool pseExtIsStringViewObjectValueType(int32_t type) { return dvIsStringValueType(type); }
uint32_t pseExtGetViewObjectValueTypeSize(int32_t type) { return dvGetValueTypeSize(type); }
