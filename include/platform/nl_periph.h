// What the peripheral engine tells the object model about a peripheral program, and asks of it:
// the formals, ports and identity the program declares, its documentation, and the bus port
// connections the program opens windows on. Every call that takes a processor handle works on
// the peripheral that owns it (another object is an internal fault, "Not a PSE"); texts named
// "...Address" lie in the program's memory domain.
#pragma once

#include <stdint.h>

#include "platform/nl_object.h"
#include "vmi/vmi_types.h"

NL_EXTERN_C_BEGIN

void nlNewPeriphFormal(vmiProcessorP processor, memDomainP domain, uint32_t type, uint32_t number,
                       uint64_t nameAddress, uint64_t descriptionAddress, double doubleDefault,
                       double doubleMin, double doubleMax, uint32_t unused, bool boolDefault,
                       int32_t int32Default, int32_t int32Min, int32_t int32Max,
                       uint32_t uns32Default, uint32_t uns32Min, uint32_t uns32Max,
                       int64_t int64Default, int64_t int64Min, int64_t int64Max,
                       uint64_t uns64Default, uint64_t uns64Min, uint64_t uns64Max,
                       uint64_t stringDefaultAddress);
// A value of the enumerated formal declared last.
void nlNewPeriphFormalEnum(vmiProcessorP processor, memDomainP domain, uint64_t nameAddress,
                           uint64_t descriptionAddress, uint32_t value);
// type: the program's 0 master, 1 slave, 2 master and slave.
void nlNewBusPort(vmiProcessorP processor, memDomainP domain, uint64_t nameAddress,
                  uint64_t descriptionAddress, uint32_t type, bool mustConnect, bool isDynamic,
                  uint32_t defaultBits, uint32_t minBits, uint32_t maxBits, uint64_t size);
// type: the program's 0 input, 1 output, 2 input and output; callback and user data are program
// addresses, handleAddress where the program wants the port's handle.
void nlNewNetPort(vmiProcessorP processor, memDomainP domain, uint32_t handle, uint64_t nameAddress,
                  uint64_t descriptionAddress, uint32_t type, bool mustConnect, uint64_t callback,
                  uint64_t userData, uint64_t handleAddress);
void nlNewConnPort(vmiProcessorP processor, memDomainP domain, uint32_t handle,
                   uint64_t nameAddress, uint64_t descriptionAddress, uint32_t type,
                   uint32_t width, bool mustConnect, uint64_t handleAddress);
void nlNewPacketnetPort(vmiProcessorP processor, memDomainP domain, uint32_t handle,
                        uint64_t nameAddress, uint64_t descriptionAddress, bool mustConnect,
                        uint64_t callback, uint64_t userData, uint64_t handleAddress,
                        uint64_t sharedDataAddress, uint32_t sharedDataBytes);
// The identity (stored when nameAddress is given) and flags of the peripheral.
void nlReadPeripheralInfo(vmiProcessorP processor, memDomainP domain, uint64_t vendorAddress,
                          uint64_t libraryAddress, uint64_t nameAddress, uint64_t versionAddress,
                          uint64_t semihostAddress, uint64_t unused, uint32_t releaseStatus,
                          uint32_t visibility, bool saveRestore, bool notRecursive);
// Stores the text as the peripheral's extension text when given; the current text.
const char *nlReadExtension(vmiProcessorP processor, const char *text);
// Runs the program's documentation constructor.
void nlPeripheralDocsRead(nlPeripheralP peripheral);
// The peripheral's model name, "pse" when the program gave none.
const char *nlPeripheralType(vmiProcessorP processor);

// Bus port connections. The bus domain of the connection of that name (NULL when there is none)
// and its range, direction, whether it is dynamic, and its map-change callback; each output may
// be NULL.
memDomainP nlPeripheralPortAttrs(vmiProcessorP processor, const char *portName, uint64_t *low,
                                 uint64_t *high, bool *isMaster, bool *isDynamic, void *unused,
                                 void **callback, void **userData);
memDomainP nlPeripheralPortDomain(vmiProcessorP processor, const char *portName);
// A bus of the peripheral's module by name (none: error OP_BPE and NULL).
memDomainP nlPeripheralBusDomain(vmiProcessorP processor, const char *busName);
// The same for an intercept library of the peripheral: the connection must exist (OP_MBPC, fatal).
memDomainP nlExtensionPortAttrs(vmiProcessorP processor, const char *portName, uint64_t *low,
                                uint64_t *high, bool *isMaster, bool *isDynamic);
// Shows the program's memory from 0 in the bus window low..high of the remappable slave
// connection of that name (OP_NDSP, fatal, for a static one); false when there is no such
// connection or the window cannot be mapped. The connection's map callback is told.
bool nlPeripheralAliasMemory(vmiProcessorP processor, memDomainP programDomain,
                             const char *portName, uint64_t low, uint64_t high);
// The program opens the port as a master or as a slave decoding offset to offset + size - 1.
void nlPeripheralPortTypeSet(vmiProcessorP processor, const char *portName, bool isMaster,
                             uint64_t offset, uint64_t size);
NL_EXTERN_C_END
