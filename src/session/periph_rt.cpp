// Peripheral programs at run time: the parameter readers and the net port entry points that the
// peripheral engine calls for a program, over the peripheral's connections and run-time nets.
#include <cstring>

#include "common/message.h"
#include "platform/nl_names.h"
#include "platform/nl_param.h"
#include "platform/nl_query.h"
#include "platform/nl_runtime.h"
#include "session/nets.h"
#include "session/periph_rt.h"
#include "session/session_ext.h"

namespace {

// Serves peripheral programs by turning the processor handle they pass into the peripheral kept as
// its user object, and asserts when there is none. Parameter reads go on to the opiObjectParam
// functions. For nets, a program first gets a connection handle from nlNetPortConnHandle and
// passes it to the later calls, where connOfHandle searches the connection again each time. Handle
// 0 means unconnected and leads to an empty result, not an error. The register functions at the
// end skip this path and use the engine's record held in the register object.
nlPeripheralP peripheralOf(vmiProcessorP processor, const char *fault) {
    nlPeripheralP peripheral =
        nlCastPeripheral(processor ? static_cast<nlObjectP>(sessExtUserObject(processor)) : nullptr);
    ZLK_ASSERT(peripheral, "%s", fault);
    return peripheral;
}

constexpr const char *PARAM_FAULT = "Wrong type on Peripheral vmiProcessorP";

// The first net port connection of the peripheral with that handle.
nlNetPortConnP connOfHandle(vmiProcessorP processor, uint32_t handle) {
    nlPeripheralP peripheral = peripheralOf(processor, "Not a PSE");
    // Zero is the answer for an unconnected port, so it must not match a connection whose own
    // handle is 0. The peripheral is checked before this, so a wrong processor asserts even with
    // handle 0.
    if (!handle) {
        return nullptr;
    }
    for (nlObjectP c = peripheral->netPortConns; c; c = c->next) {
        auto conn = static_cast<nlNetPortConnP>(c);
        if (conn->handle == handle) {
            return conn;
        }
    }
    return nullptr;
}

} // namespace

extern "C" {

// The leading caller name is accepted but unused in this and the other parameter readers. The
// lookup, the conversion and the filling of wasSet are left to the opi function.
int32_t nlPeriphParamInt32(const char *, vmiProcessorP processor, const char *name, bool *wasSet) {
    return opiObjectParamInt32Value(peripheralOf(processor, PARAM_FAULT), name, wasSet);
}
int64_t nlPeriphParamInt64(const char *, vmiProcessorP processor, const char *name, bool *wasSet) {
    return opiObjectParamInt64Value(peripheralOf(processor, PARAM_FAULT), name, wasSet);
}
uint32_t nlPeriphParamUns32(const char *, vmiProcessorP processor, const char *name,
                            bool *wasSet) {
    return opiObjectParamUns32Value(peripheralOf(processor, PARAM_FAULT), name, wasSet);
}
bool nlPeriphParamBool(const char *, vmiProcessorP processor, const char *name, bool *wasSet) {
    return opiObjectParamBoolValue(peripheralOf(processor, PARAM_FAULT), name, wasSet);
}
double nlPeriphParamDouble(const char *, vmiProcessorP processor, const char *name, bool *wasSet) {
    return opiObjectParamDoubleValue(peripheralOf(processor, PARAM_FAULT), name, wasSet);
}
uint32_t nlPeriphParamEndian(const char *, vmiProcessorP processor, const char *name,
                             bool *wasSet) {
    return opiObjectParamEndianValue(peripheralOf(processor, PARAM_FAULT), name, wasSet);
}
uint32_t nlPeriphParamEnum(const char *, vmiProcessorP processor, const char *name, bool *wasSet) {
    return opiObjectParamEnumValue(peripheralOf(processor, PARAM_FAULT), name, wasSet);
}
void *nlPeriphParamPtr(const char *, vmiProcessorP processor, const char *name, bool *wasSet) {
    return opiObjectParamPtrValue(peripheralOf(processor, PARAM_FAULT), name, wasSet);
}

// Separates two cases that both give 0: a port missing from the model is reported, while a
// declared port without a net is silent.
uint32_t nlNetPortConnHandle(vmiProcessorP processor, const char *portName) {
    nlPeripheralP peripheral = peripheralOf(processor, "Not a PSE");
    if (!nlPeripheralFindNetPortBySymbol(peripheral, portName)) {
        iMessage("E", "OP_NPDNF",
                 "Peripheral '%s' tried to connect to net port '%s' which is undefined in the "
                 "model",
                 nlObjectHierName(peripheral), portName);
        return 0;
    }
    nlNetPortConnP conn = nlPeripheralFindNetPortConnBySymbol(peripheral, portName);
    return conn && conn->net ? conn->handle : 0;
}

bool nlPeripheralNetPortWrite(vmiProcessorP processor, uint32_t handle, uint64_t value) {
    nlNetPortConnP conn = connOfHandle(processor, handle);
    return conn && conn->net ? opiNetWrite(conn->net, value) : false;
}

// An unconnected port reads as 0, which the caller cannot tell from a net whose value is 0.
uint64_t nlPeripheralNetPortRead(vmiProcessorP processor, uint32_t handle) {
    nlNetPortConnP conn = connOfHandle(processor, handle);
    return conn && conn->net && conn->net->flat ? opiNetValue(conn->net) : 0;
}

void nlPeripheralNetCallbackInstall(vmiProcessorP processor, uint32_t handle, uint64_t callback,
                                    uint64_t userData) {
    nlNetPortConnP conn = connOfHandle(processor, handle);
    if (conn && conn->net) {
        // Callback and user data arrive as 64-bit integers; uintptr_t brings them to the host's
        // pointer size before the cast.
        nlPeripheralNetConnCallbackInstall(
            processor, conn, reinterpret_cast<nlPeripheralNetFn>(uintptr_t(callback)),
            reinterpret_cast<void *>(uintptr_t(userData)));
    }
}

vmiProcessorP nlNextPSEThread(vmiProcessorP pseProcessor, vmiProcessorP previous) {
    return sessExtPSENextThread(pseProcessor, previous);
}

const char *pseNetPortNameFromHandle(vmiProcessorP processor, uint32_t handle) {
    nlNetPortConnP conn = connOfHandle(processor, handle);
    return conn && conn->name ? conn->name : "";
}

// Finds the net through the first connection of the port's peripheral that shares the port's
// handle and has a flat net; without one the value shown is 0.
int32_t nlPeripheralNetPortViewValue(dvObjectP, void *user, void *buffer, uint32_t *size) {
    auto port = static_cast<nlNetPortP>(user);
    auto peripheral = nlCastPeripheral(port->parent);
    uint32_t value = 0;
    for (nlObjectP c = peripheral ? peripheral->netPortConns : nullptr; c; c = c->next) {
        auto conn = static_cast<nlNetPortConnP>(c);
        if (conn->handle == port->handle && conn->net && conn->net->flat) {
            // Only the low 32 bits are shown: a net value of 0x100000001 appears as 1.
            value = uint32_t(opiNetValue(conn->net));
            break;
        }
    }
    // On entry size is the buffer's capacity, on return the size needed. A capacity of 2 gives
    // DV_VT_NOSPACE with size set to 4 and the buffer untouched.
    if (*size < sizeof value) {
        *size = sizeof value;
        return DV_VT_NOSPACE;
    }
    memcpy(buffer, &value, sizeof value);
    *size = sizeof value;
    return DV_VT_UNS32;
}
}

// Memory-mapped registers of peripherals, for debuggers and platforms: the register's handle is
// the peripheral engine's own record of it.
bool opiMMRegisterView(nlMMRegisterP reg, void *buffer) {
    return reg && reg->handle && sessExtPSERegisterView(reg->handle, buffer);
}
bool opiMMRegisterRead(nlMMRegisterP reg, void *buffer) {
    return reg && reg->handle && sessExtPSERegisterRead(reg->handle, buffer);
}
bool opiMMRegisterWrite(nlMMRegisterP reg, uint64_t value) {
    if (!reg || !reg->handle) {
        return false;
    }
    // The value's low bytes, as many as the register has (registers wider than 64 bits take
    // the value zero-extended).
    uint8_t bytes[64] = {};
    // Rounds up to whole bytes, so a 12-bit register takes 2.
    uint32_t size = (reg->bits + 7) / 8;
    // Registers above 512 bits do not fit the local buffer and are refused before anything is
    // copied.
    if (size > sizeof bytes) {
        return false;
    }
    // The first bytes in memory are the low ones only on a little-endian host, which this copy
    // relies on. A 128-bit register gets the 8 bytes of value followed by 8 zero bytes.
    memcpy(bytes, &value, size < sizeof value ? size : sizeof value);
    return sessExtPSERegisterWrite(reg->handle, bytes);
}
