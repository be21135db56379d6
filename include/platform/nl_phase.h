// The simulator phase of a root module, which only moves forward, and conversions between the
// model interface's enumerations and the platform interface's.
#pragma once

#include "platform/nl_object.h"

NL_EXTERN_C_BEGIN

// A module without root record, or a phase below the current one, is an internal fault.
void nlRootModulePhaseSet(nlModuleP rootModule, uint32_t phase);
uint32_t opiObjectSimulatorPhase(nlObjectP object);
// "construction", "pre-simulation", ...; the query mask NL_PHS_QUERY is an internal fault.
const char *opiObjectSimulatorPhaseString(nlObjectP object);

// The platform keeps 0 for "none" in these three: the model's value plus one.
uint32_t nlBusPortTypeFromVMI(uint32_t type);
uint32_t nlNetPortTypeFromVMI(uint32_t type);
uint32_t nlParamTypeFromVMI(uint32_t type);
// The same numbers on both sides.
uint32_t nlBusPortDomainTypeFromVMI(uint32_t type);
uint32_t nlArgTypeFromVMI(uint32_t type);
uint32_t nlFIFOPortTypeFromVMI(uint32_t type);
uint32_t nlEndianFromOrd(uint32_t endian);
uint32_t opiPrivMap(uint32_t priv);
NL_EXTERN_C_END
