// Slots served by run-time nets and FIFOs. Models name no caller, so the adapters give the
// model-facing name in messages; FIFO connections are the platform's port connections.
#pragma once

#include "core/pc_core.h"
#include "session/nets.h"
#include "vmi/ext/slot_binding.h"

namespace netSlots {

// Looks the port up by name. The handle is what writeNetPort, readNetPort and installNetCB take,
// together with a processor.
inline Uns32 getNetPortHandle(vmiProcessorP processor, const char *name) {
    return nlObjectNetPortHandle("vmirtGetNetPortHandle", processor, name);
}
inline void writeNetPort(vmiProcessorP processor, Uns32 handle, Uns64 value) {
    pcWriteNet(processor, handle, value, nullptr);
}
inline Uns64 readNetPort(vmiProcessorP processor, Uns32 handle) {
    return nlProcessorNetPortRead("vmirtReadNetPort", processor, handle);
}
inline void installNetCB(vmiProcessorP processor, Uns32 handle, vmiNetChangeFn callback,
                         void *userData) {
    // The text is the model-facing name, which differs from the slot name installNetCB. It has to
    // follow the model's function, not this adapter.
    nlProcessorNetHandleCallbackAdd("vmirtInstallNetCallback", processor, handle, callback,
                                    userData);
}

// Input and output handles both convert to void pointers, so one helper serves both directions.
// The cast checks nothing at run time: the handle must come from connGetOutput or connGetInput.
inline nlFIFOPortConnP conn(void *handle) { return static_cast<nlFIFOPortConnP>(handle); }

inline vmiConnOutputP connGetOutput(vmiProcessorP processor, const char *portName, Uns32 *width) {
    // A null width is allowed and is passed on as 0; a pointer to 32 passes 32.
    return reinterpret_cast<vmiConnOutputP>(nlConnGetOutput(processor, portName, width ? *width : 0));
}
inline vmiConnInputP connGetInput(vmiProcessorP processor, const char *portName, Uns32 *width) {
    return reinterpret_cast<vmiConnInputP>(nlConnGetInput(processor, portName, width ? *width : 0));
}
inline Bool connGet(vmiConnInputP input, void *value, Bool peek) {
    // One call serves both reads, with peek choosing between them.
    return nlConnGetOrPeekVMI(conn(input), value, peek);
}
inline Bool connPut(vmiConnOutputP output, const void *value) {
    return nlConnPutVMI(conn(output), value);
}
inline void connNotifyGet(vmiConnInputP input, vmiConnUpdateFn callback, void *userData) {
    nlConnNotifyGetVMI(conn(input), callback, userData);
}
inline void connNotifyPut(vmiConnOutputP output, vmiConnUpdateFn callback, void *userData) {
    nlConnNotifyPutVMI(conn(output), callback, userData);
}
// Both records are six host-order words in the same order.
inline void connGetInfo(void *handle, vmiConnInfoP info) {
    // Guards the cast below at compile time. It catches a difference in size but not two swapped
    // fields, so the order must be kept by hand.
    static_assert(sizeof(vmiConnInfo) == sizeof(nlFIFOInfo), "FIFO status record");
    nlConnGetInfoVMI(conn(handle), reinterpret_cast<nlFIFOInfo *>(info));
}

} // namespace netSlots

// Each line pairs a slot with its adapter, named in full because the bindings stand outside the
// namespace. The helper conn has no slot and is not bound.
VMI_BIND(getNetPortHandle, netSlots::getNetPortHandle)
VMI_BIND(writeNetPort, netSlots::writeNetPort)
VMI_BIND(readNetPort, netSlots::readNetPort)
VMI_BIND(installNetCB, netSlots::installNetCB)
VMI_BIND(connGetOutput, netSlots::connGetOutput)
VMI_BIND(connGetInput, netSlots::connGetInput)
VMI_BIND(connGet, netSlots::connGet)
VMI_BIND(connPut, netSlots::connPut)
VMI_BIND(connNotifyGet, netSlots::connNotifyGet)
VMI_BIND(connNotifyPut, netSlots::connNotifyPut)
VMI_BIND(connGetInfo, netSlots::connGetInfo)
