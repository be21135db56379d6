// Model information of peripheral programs, parameters, view objects, documentation and net ports:
// what the engine's start-up and the object model call in these parts of the engine.
#pragma once

#include <cstdint>

#include "vmi/vmi_types.h"

typedef struct stringVarS *stringVar;
typedef struct dvObjectS *dvObjectP;

// The functions that read a program's model information, one row per pointer size.
struct pseInfoFuns {
    uint32_t ptrSize;
    void (*getModelInfo)(vmiProcessorP base, const char *programPath);
    void (*writeParamValues)(vmiProcessorP base);
    bool (*getSHLPath)(vmiProcessorP base, stringVar path);
    void (*invokeDocConstructor)(vmiProcessorP base);
    uint32_t (*getSaveCB)(vmiProcessorP base);
    uint32_t (*getRestoreCB)(vmiProcessorP base);
};

// Chooses the row of the program's pointer size (another size is fatal).
void pseSetSizedFuns(vmiProcessorP instance);
// Declares the program's formals, ports and identity to the object model; nothing for a program
// without modelAttrs.
void pseGetModelInfo(vmiProcessorP instance, const char *programPath);
// Writes the peripheral's parameter values into the variables the program's formals name.
void pseWriteParamValues(vmiProcessorP instance);
// Appends the semihost library the program names; false when it names none.
bool pseGetSHLPath(vmiProcessorP instance, stringVar path);
void pseInvokeDocConstructor(vmiProcessorP instance);
uint32_t pseGetSaveCB(vmiProcessorP instance);
uint32_t pseGetRestoreCB(vmiProcessorP instance);
// Loads the semihost library the program names and attaches it to the peripheral.
void pseAttachNamedSemihost(vmiProcessorP instance, const char *programPath);

// A view object of a net port under the peripheral's own view object.
dvObjectP pseAddNetViewObject(vmiProcessorP instance, const char *name, const char *description,
                              void *valueCallback, void *netPort);

// ---------------------------------------------------------------------------------------------
// Handlers of the program's calls (arguments as the intercept table's letters give them).

uint32_t pseBoolAttribute(vmiProcessorP instance, const char *function, uint64_t name);
uint32_t pseDoubleAttribute(vmiProcessorP instance, const char *function, uint64_t name,
                        uint64_t value);
uint32_t pseInt32Attribute(vmiProcessorP instance, const char *function, uint64_t name,
                       uint64_t value);
uint32_t pseUns32Attribute(vmiProcessorP instance, const char *function, uint64_t name,
                       uint64_t value);
uint32_t pseInt64Attribute(vmiProcessorP instance, const char *function, uint64_t name,
                       uint64_t value);
uint32_t pseUns64Attribute(vmiProcessorP instance, const char *function, uint64_t name,
                       uint64_t value);
uint32_t pseStringAttribute(vmiProcessorP instance, const char *function, uint64_t name,
                        uint64_t value, uint32_t bytes);
uint32_t pseBoolParameter(vmiProcessorP instance, const char *function, uint64_t name,
                      uint64_t value);
uint32_t pseDoubleParameter(vmiProcessorP instance, const char *function, uint64_t name,
                        uint64_t value);
uint32_t pseEndianParameter(vmiProcessorP instance, const char *function, uint64_t name,
                        uint64_t value);
uint32_t pseEnumParameter(vmiProcessorP instance, const char *function, uint64_t name,
                      uint64_t value);
uint32_t psePtrParameter(vmiProcessorP instance, const char *function, uint64_t name,
                     uint64_t value);
uint32_t pseInt32Parameter(vmiProcessorP instance, const char *function, uint64_t name,
                       uint64_t value);
uint32_t pseUns32Parameter(vmiProcessorP instance, const char *function, uint64_t name,
                       uint64_t value);
uint32_t pseInt64Parameter(vmiProcessorP instance, const char *function, uint64_t name,
                       uint64_t value);
uint32_t pseUns64Parameter(vmiProcessorP instance, const char *function, uint64_t name,
                       uint64_t value);
uint32_t pseStringParameter(vmiProcessorP instance, const char *function, uint64_t name,
                        uint64_t value, uint32_t bytes);

uint32_t pseAddViewObject(vmiProcessorP instance, uint32_t parentHandle, uint64_t nameAddress,
                          uint64_t descriptionAddress);
void pseSetViewObjectConstValue(vmiProcessorP instance, uint32_t handle, uint32_t type,
                                uint64_t valueAddress);
void pseSetViewObjectValueCallback(vmiProcessorP instance, uint32_t handle, uint64_t callback,
                                   uint64_t userData);
void pseAddViewAction(vmiProcessorP instance, uint32_t handle, uint64_t nameAddress,
                      uint64_t descriptionAddress, uint64_t callback, uint64_t userData);
uint32_t pseAddViewEvent(vmiProcessorP instance, uint32_t handle, uint64_t nameAddress,
                         uint64_t descriptionAddress);
uint32_t pseNextViewEvent(vmiProcessorP instance, uint32_t objectHandle, uint32_t eventHandle);
void pseTriggerViewEvent(vmiProcessorP instance, uint32_t handle);
void pseDeleteViewObject(vmiProcessorP instance, uint32_t handle);

uint32_t pseDocAddSection(vmiProcessorP instance, uint32_t parentHandle, uint64_t textAddress);
uint32_t pseDocAddText(vmiProcessorP instance, uint32_t parentHandle, uint64_t textAddress);
uint32_t pseDocAddFields(vmiProcessorP instance, uint32_t parentHandle, uint64_t textAddress,
                         uint32_t fields);
uint32_t pseDocAddField(vmiProcessorP instance, uint32_t parentHandle, uint64_t textAddress,
                        uint32_t a, uint32_t b);
uint32_t pseDocAddConstField(vmiProcessorP instance, uint32_t parentHandle, uint64_t value,
                             uint32_t a, uint32_t b);

uint32_t pseOpenNetPort(vmiProcessorP instance, const char *function, uint64_t portNameAddress);
void pseWriteNetPort(vmiProcessorP instance, uint32_t handle, uint64_t value);
uint64_t pseReadNetPort(vmiProcessorP instance, uint32_t handle);
void pseInstallNetCallback(vmiProcessorP instance, uint32_t handle, uint64_t callback,
                           uint64_t userData);
uint32_t pseConnPut(vmiProcessorP instance, uint32_t handle, uint64_t address);
uint32_t pseConnGet(vmiProcessorP instance, uint32_t handle, uint64_t address, uint32_t peek);
uint32_t pseRegisterConnOutputEvent(vmiProcessorP instance, uint32_t handle, uint32_t event);
uint32_t pseRegisterConnInputEvent(vmiProcessorP instance, uint32_t handle, uint32_t event);
uint32_t pseGetConnValueSize(vmiProcessorP instance, uint32_t handle);
void pseConnGetInfo(vmiProcessorP instance, uint32_t handle, uint64_t address);
