// Forwarders of the peripheral engine: the object model of peripherals, their parameters, ports
// and registers, model libraries and view objects.
// Each calls the one function that serves the request; one whose service is not built yet ends
// the run with "Abort reached" naming it.
#pragma once

#include <cstddef>

#include "debug/view_object.h"
#include "platform/nl_object.h"
#include "vmi/ext/extern_handles.h"
#include "vmi/model_attrs.h"
#include "vmi/vmi_types.h"

// The peripheral's ports and buses. Texts named by "...Address" lie in the program's domain.
memDomainP pseExtGetDomainByPortName(vmiProcessorP peripheral, const char *portName);
// Only the domain comes back here, as in the other two lookups by name. pseExtGetPortDetails is
// the call that also gives the bounds and flags.
memDomainP pseExtGetPortDomain(vmiProcessorP peripheral, const char *portName);
memDomainP pseExtGetDomainByBusName(vmiProcessorP peripheral, const char *busName);
// Besides the returned domain, the results go out through the pointers. The callback and user data
// are host pointers here, not the program addresses that the port constructors below take.
memDomainP pseExtGetPortDetails(vmiProcessorP peripheral, const char *portName, uint64_t *low,
                                uint64_t *high, bool *isMaster, bool *isDynamic, void *unused,
                                pseExtBusMapFn *callback, void **userData);
// The range is a start and a length, whereas pseExtGetPortDetails speaks of a low and a high
// bound, so values can't be carried from one to the other without converting them.
void pseExtSetPortType(vmiProcessorP peripheral, const char *portName, bool isMaster,
                       uint64_t offset, uint64_t size);
// The texts are integers locating strings in the given domain, so a host string can't be passed.
// The widths come in the order default, minimum, maximum. Neighbouring integers and flags convert
// into each other silently, so a swapped pair still compiles.
void pseExtNewBusPort(vmiProcessorP peripheral, memDomainP domain, uint64_t nameAddress,
                      uint64_t descriptionAddress, uint32_t type, bool mustConnect, bool isDynamic,
                      uint32_t defaultBits, uint32_t minBits, uint32_t maxBits, uint64_t size);
// The handle is passed by value, while handleAddress is a location in the program's domain. Both
// are plain integers, as are callback and userData, so the compiler won't notice if they are
// exchanged.
void pseExtNewNetPort(vmiProcessorP peripheral, memDomainP domain, uint32_t handle,
                      uint64_t nameAddress, uint64_t descriptionAddress, uint32_t type,
                      bool mustConnect, uint64_t callback, uint64_t userData,
                      uint64_t handleAddress);
// Unlike a net port this takes no type, but it adds a shared data area, given as an address with
// its length in bytes.
void pseExtNewPacketnetPort(vmiProcessorP peripheral, memDomainP domain, uint32_t handle,
                            uint64_t nameAddress, uint64_t descriptionAddress, bool mustConnect,
                            uint64_t callback, uint64_t userData, uint64_t handleAddress,
                            uint64_t sharedDataAddress, uint32_t sharedDataBytes);
// No callback or user data is taken here. A connection is tied to an event number by
// pseExtRegisterConnInputEvent and pseExtRegisterConnOutputEvent instead.
void pseExtNewConnPort(vmiProcessorP peripheral, memDomainP domain, uint32_t handle,
                       uint64_t nameAddress, uint64_t descriptionAddress, uint32_t type,
                       uint32_t width, bool mustConnect, uint64_t handleAddress);

// Formals, identity and checks of the object model.
void pseExtNewFormal(vmiProcessorP peripheral, memDomainP domain, uint32_t type, uint32_t number,
                     uint64_t nameAddress, uint64_t descriptionAddress, double doubleDefault,
                     double doubleMin, double doubleMax, uint32_t unused, bool boolDefault,
                     int32_t int32Default, int32_t int32Min, int32_t int32Max,
                     uint32_t uns32Default, uint32_t uns32Min, uint32_t uns32Max,
                     int64_t int64Default, int64_t int64Min, int64_t int64Max,
                     uint64_t uns64Default, uint64_t uns64Min, uint64_t uns64Max,
                     uint64_t stringDefaultAddress);
// Adds one named value for an enumerated formal. No argument says which formal it belongs to, so a
// caller can't select one through this call.
void pseExtNewFormalEnum(vmiProcessorP peripheral, memDomainP domain, uint64_t nameAddress,
                         uint64_t descriptionAddress, uint32_t value);
// The five texts from vendor to semihost are all program addresses of the same type, so their
// order is the only thing that tells them apart.
void pseExtAddInfo(vmiProcessorP peripheral, memDomainP domain, uint64_t vendorAddress,
                   uint64_t libraryAddress, uint64_t nameAddress, uint64_t versionAddress,
                   uint64_t semihostAddress, uint64_t unused, uint32_t releaseStatus,
                   uint32_t visibility, bool saveRestore, bool notRecursive);
// Returns nothing, so a caller can't learn the outcome of the check from a result.
void pseExtPreSimulationCheck(vmiProcessorP peripheral, const char *action);
bool pseExtNoSimulation(vmiProcessorP peripheral);
// Takes the object model's own peripheral handle, not the vmiProcessorP used by most calls here.
// Path and name are host strings.
nlExtensionP pseExtExtensionAdd(nlPeripheralP peripheral, const char *path, const char *name);

// Parameters: the caller's name for messages, the peripheral, the parameter's name and whether it
// was set.
int32_t pseExtInt32Attribute(const char *caller, vmiProcessorP peripheral, const char *name,
                             bool *wasSet);
// The value and the "was set" answer travel separately, so a result of 0 need not mean that the
// parameter was left unset.
int64_t pseExtInt64Attribute(const char *caller, vmiProcessorP peripheral, const char *name,
                             bool *wasSet);
uint32_t pseExtUns32Attribute(const char *caller, vmiProcessorP peripheral, const char *name,
                              bool *wasSet);
uint64_t pseExtUns64Attribute(const char *caller, vmiProcessorP peripheral, const char *name,
                              bool *wasSet);
bool pseExtBoolAttribute(const char *caller, vmiProcessorP peripheral, const char *name,
                         bool *wasSet);
double pseExtDoubleAttribute(const char *caller, vmiProcessorP peripheral, const char *name,
                             bool *wasSet);
// Gives the chosen value as a number, of the same type as the value registered through
// pseExtNewFormalEnum, and not its name.
uint32_t pseExtEnumAttribute(const char *caller, vmiProcessorP peripheral, const char *name,
                             bool *wasSet);
// A null result alone doesn't distinguish an unset parameter from one set to null; wasSet is there
// for that.
void *pseExtPtrAttribute(const char *caller, vmiProcessorP peripheral, const char *name,
                         bool *wasSet);
// Byte order is squeezed into a bool, so callers must convert it to the endian type they use.
bool pseExtEndianAttribute(const char *caller, vmiProcessorP peripheral, const char *name,
                           bool *wasSet);
// The one query of this group without wasSet: the returned text is all that a caller gets.
const char *pseExtStringAttribute(const char *caller, vmiProcessorP peripheral, const char *name);

// Memory-mapped registers of the object model.
nlMMRegisterP pseExtAddMMRegister(vmiProcessorP peripheral, uint64_t address, uint64_t offset,
                                  const char *name, uint32_t bits, bool isVolatile, bool readable,
                                  bool writable, bool nByte, const char *description, void *handle);
// Needs the register returned by pseExtAddMMRegister, so the register has to be added first. The
// field is placed by its lowest bit and its width: bitOffset 4 with bits 3 covers bits 4 to 6.
void pseExtAddMMRegisterField(nlMMRegisterP reg, const char *name, const char *description,
                              uint32_t bitOffset, uint32_t bits, bool readable, bool writable,
                              uint64_t reset);
// The mask goes through a bare byte pointer with no length, so the caller must know from elsewhere
// how many bytes the register needs.
void pseExtPeripheralMMRegisterReadMask(nlMMRegisterP reg, uint8_t *mask);
// Ask this first: pseExtPeripheralMMRegisterReadMask returns nothing and so can't report that
// there is no mask.
bool pseExtPeripheralMMRegisterHasReadMask(nlMMRegisterP reg);
void pseExtPeripheralMMRegisterWriteMask(nlMMRegisterP reg, uint8_t *mask);
// Plays the same part for the write mask; the two masks are queried independently.
bool pseExtPeripheralMMRegisterHasWriteMask(nlMMRegisterP reg);

// Nets, packet networks, Ethernet, FIFOs and serial channels; callbacks and user data are program
// addresses.
uint32_t pseExtFindNetPort(vmiProcessorP peripheral, const char *portName);
// The handle identifies the net port within this peripheral; pseExtFindNetPort obtains one from a
// port name.
bool pseExtWriteNetPort(vmiProcessorP peripheral, uint32_t handle, uint64_t value);
// The result is the net's value itself, which leaves no separate way to signal a failure.
uint64_t pseExtReadNetPort(vmiProcessorP peripheral, uint32_t handle);
// The reverse of pseExtFindNetPort, from handle to name.
const char *pseExtNetPortNameFromHandle(vmiProcessorP peripheral, uint32_t handle);
void pseExtInstallNetCallback(vmiProcessorP peripheral, uint32_t handle, uint64_t callback,
                              uint64_t userData);
// The packet is named by a 64-bit address, while pseExtWriteEthernet takes its frame through a
// host pointer.
uint32_t pseExtWritePacketnet(vmiProcessorP peripheral, uint32_t handle, uint64_t address,
                              uint32_t bytes);
// Supplies the handle that pseExtWriteEthernet and pseExtAddEtherCB expect.
uint32_t pseExtEtherPacketnetHandleByName(vmiProcessorP peripheral, const char *portName);
uint32_t pseExtWriteEthernet(vmiProcessorP peripheral, uint32_t handle, const void *frame,
                             uint32_t length);
void pseExtAddEtherCB(vmiProcessorP peripheral, uint32_t handle, uint64_t callback,
                      uint64_t userData);
bool pseExtConnPut(vmiProcessorP peripheral, uint32_t handle, uint64_t address);
// Shares its address argument with pseExtConnPut, but peek is an integer here and not a bool.
bool pseExtConnGet(vmiProcessorP peripheral, uint32_t handle, uint64_t address, uint32_t peek);
void pseExtConnGetInfo(vmiProcessorP peripheral, uint32_t handle, uint64_t address);
uint32_t pseExtGetConnValueSize(vmiProcessorP peripheral, uint32_t handle);
bool pseExtRegisterConnOutputEvent(vmiProcessorP peripheral, uint32_t handle, uint32_t eventNumber);
bool pseExtRegisterConnInputEvent(vmiProcessorP peripheral, uint32_t handle, uint32_t eventNumber);
uint32_t pseExtSerialConnect(vmiProcessorP peripheral, uint32_t channel, uint32_t port);
void pseExtNotifyStartThread(vmiProcessorP thread);

// Model libraries.
void *pseExtLoadModel(const char *path, mdlModelType kind, const char *requiredVersion, bool quiet);
const char *pseExtSemihostPath(const char *psePath, const char *library);

// View objects.
uint32_t pseExtGetViewObjectKey(dvObjectP object);
uint32_t pseExtGetViewEventKey(dvEventP event);
dvObjectP pseExtAddViewObject(dvObjectP parent, const char *name, const char *description,
                              uint32_t key);
// The type tells how the memory behind value is to be read. As value is untyped, the compiler
// can't catch a mismatch between the two.
void pseExtSetViewObjectConstValue(dvObjectP object, int32_t type, const void *value);
// The counterpart of a constant value: a host function and its user pointer are attached to the
// object instead of a fixed value.
void pseExtSetViewObjectValueCallback(dvObjectP object, dvValueFn callback, void *user);
void *pseExtGetViewObjectMemory(dvObjectP object, size_t size, uint32_t alignment);
dvActionP pseExtAddViewAction(dvObjectP object, const char *name, const char *description,
                              dvActionFn callback, void *user);
dvEventP pseExtAddViewEvent(dvObjectP object, const char *name, const char *description,
                            uint32_t key);
// Walks the events of one object: the event returned by one call is passed as previous to the
// next.
dvEventP pseExtNextViewEvent(dvObjectP object, dvEventP previous);
void pseExtTriggerViewEvent(dvEventP event);
void pseExtDeleteViewObject(dvObjectP object);
dvObjectP pseExtGetViewObjectParent(dvObjectP object);
dvObjectP pseExtGetViewEventParent(dvEventP event);
// Types arrive as raw integers, so any number can be passed; this tells whether one is a known
// value type.
bool pseExtIsValidViewObjectValueType(int32_t type);
bool pseExtIsStringViewObjectValueType(int32_t type);
uint32_t pseExtGetViewObjectValueTypeSize(int32_t type);
