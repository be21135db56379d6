// Peripheral programs at run time: their parameters and their net ports, reached by the
// peripheral engine through its forwarders. The processor handle must be a peripheral's.
#pragma once

#include <cstdint>

#include "debug/view_object.h"
#include "vmi/vmi_types.h"

extern "C" {

// Parameters of the peripheral; caller names the interface function in messages, wasSet (when
// given) tells whether an override or a parameter supplied the value.
int32_t nlPeriphParamInt32(const char *caller, vmiProcessorP processor, const char *name,
                           bool *wasSet);
int64_t nlPeriphParamInt64(const char *caller, vmiProcessorP processor, const char *name,
                           bool *wasSet);
uint32_t nlPeriphParamUns32(const char *caller, vmiProcessorP processor, const char *name,
                            bool *wasSet);
bool nlPeriphParamBool(const char *caller, vmiProcessorP processor, const char *name,
                       bool *wasSet);
double nlPeriphParamDouble(const char *caller, vmiProcessorP processor, const char *name,
                           bool *wasSet);
uint32_t nlPeriphParamEndian(const char *caller, vmiProcessorP processor, const char *name,
                             bool *wasSet);
uint32_t nlPeriphParamEnum(const char *caller, vmiProcessorP processor, const char *name,
                           bool *wasSet);
void *nlPeriphParamPtr(const char *caller, vmiProcessorP processor, const char *name,
                       bool *wasSet);

// Net ports. The handle of the named port's connection: 0 when it is not connected; a port the
// program does not declare is the error OP_NPDNF and 0.
uint32_t nlNetPortConnHandle(vmiProcessorP processor, const char *portName);
// Writes the net of the connection with that handle (false when unconnected or nobody heard).
bool nlPeripheralNetPortWrite(vmiProcessorP processor, uint32_t handle, uint64_t value);
uint64_t nlPeripheralNetPortRead(vmiProcessorP processor, uint32_t handle);
// The program's callback, run with its user data on every write of that connection's net.
void nlPeripheralNetCallbackInstall(vmiProcessorP processor, uint32_t handle, uint64_t callback,
                                    uint64_t userData);
// The name of the connection with that handle, "" for none.
const char *pseNetPortNameFromHandle(vmiProcessorP processor, uint32_t handle);
// The value of a net port's view object (user: the NetPort): the 32-bit value of its net.
int32_t nlPeripheralNetPortViewValue(dvObjectP object, void *user, void *buffer, uint32_t *size);
}
