// What the peripheral engine asks of the platform about a peripheral's buses: the connections of
// its bus ports (ranges, domains, master or slave use), the buses of its module, and the
// memory-mapped registers and fields the program declares with their read and write masks.
#include <cstring>

#include "build_ext.h"
#include "common/message.h"
#include "platform/nl_build.h"
#include "platform/nl_names.h"

namespace {

nlPeripheralP peripheralOf(vmiProcessorP vmiProc) {
    nlObjectP object =
        vmiProc ? static_cast<nlObjectP>(nlExtProcessorGetUserObject(vmiProc)) : nullptr;
    nlPeripheralP peripheral = object ? nlCastPeripheral(object) : nullptr;
    ZLK_ASSERT(peripheral, "%s", "Not a PSE");
    return peripheral;
}

template <class T> T *findNamed(nlObjectP first, const char *name) {
    for (nlObjectP o = first; o; o = o->next) {
        auto *object = static_cast<T *>(o);
        if (object->name && name && !strcmp(object->name, name)) {
            return object;
        }
    }
    return nullptr;
}

nlBusPortConnP connectionOf(vmiProcessorP vmiProc, const char *portName) {
    return findNamed<nlBusPortConnS>(peripheralOf(vmiProc)->busPortConns, portName);
}

template <class F> void eachField(nlMMRegisterP reg, F f) {
    for (nlObjectP o = reg->fields; o; o = o->next) {
        f(static_cast<nlMMRegisterFieldP>(o));
    }
}

void setBits(uint8_t *mask, uint32_t first, uint32_t count, uint32_t limit, bool value) {
    for (uint32_t bit = first; bit < first + count && bit < limit; bit++) {
        if (value) {
            mask[bit / 8] = uint8_t(mask[bit / 8] | (1u << (bit % 8)));
        } else {
            mask[bit / 8] = uint8_t(mask[bit / 8] & ~(1u << (bit % 8)));
        }
    }
}

} // namespace

extern "C" {

void *nlPeripheralPortAttrs(vmiProcessorP vmiProc, const char *portName, uint64_t *low,
                            uint64_t *high, bool *isMaster, bool *dynamic, void *, void **callback,
                            void **userData) {
    nlBusPortConnP conn = connectionOf(vmiProc, portName);
    if (!conn) {
        return nullptr;
    }
    ZLK_ASSERT(conn->bus, "%s", "nlPeripheralPortAttrs: bus not connected");
    if (low) {
        *low = conn->addrLo;
    }
    if (high) {
        *high = conn->addrHi;
    }
    if (isMaster) {
        *isMaster = conn->type == NL_MASTER;
    }
    if (dynamic) {
        *dynamic = conn->isDynamic;
    }
    if (callback) {
        *callback = conn->cb;
    }
    if (userData) {
        *userData = conn->userData;
    }
    return conn->bus->domain;
}

void *nlPeripheralPortDomain(vmiProcessorP vmiProc, const char *portName) {
    nlBusPortConnP conn = connectionOf(vmiProc, portName);
    return conn && conn->bus ? conn->bus->domain : nullptr;
}

void *nlPeripheralBusDomain(vmiProcessorP vmiProc, const char *busName) {
    nlPeripheralP peripheral = peripheralOf(vmiProc);
    nlModuleP module = peripheral->parent ? nlCastModule(peripheral->parent) : nullptr;
    nlBusP bus = module ? findNamed<nlBusS>(module->buses, busName) : nullptr;
    if (!bus) {
        iMessage("E", "OP_BPE", "No bus called '%s' was found in the scope of peripheral '%s'",
                 busName ? busName : "", nlObjectHierName(peripheral));
        return nullptr;
    }
    return bus->domain;
}

void nlPeripheralPortTypeSet(vmiProcessorP vmiProc, const char *portName, bool isMaster,
                             uint64_t offset, uint64_t size) {
    nlPeripheralP peripheral = peripheralOf(vmiProc);
    nlBusPortP port = findNamed<nlBusPortS>(peripheral->busPorts, portName);
    if (!port) {
        iMessage("E", "OP_BPDNF",
                 "Peripheral '%s' tried to connect to bus port '%s' which is undefined in the "
                 "model",
                 nlObjectHierName(peripheral), portName ? portName : "");
        return;
    }
    nlBusPortConnP conn = findNamed<nlBusPortConnS>(peripheral->busPortConns, portName);
    if (!conn) {
        return;
    }
    conn->type = isMaster ? NL_MASTER : NL_SLAVE;
    if (!isMaster && size != 1 && port->addrHi && size != port->addrHi + 1) {
        iMessage("W", "OP_BPAE",
                 "Size of bus port %s required by the platform (0x%lx) does not match its "
                 "definition (0x%lx)",
                 portName, size, port->addrHi + 1);
    }
    conn->localLo = offset;
    conn->localHi = offset + size - 1;
}

nlMMRegisterP nlPeripheralAddMMRegister(vmiProcessorP vmiProc, uint64_t address, uint64_t offset,
                                        const char *name, uint32_t bits, bool isVolatile,
                                        bool readable, bool writable, bool nByte,
                                        const char *description, void *handle) {
    nlPeripheralP peripheral = peripheralOf(vmiProc);
    for (nlObjectP o = peripheral->busPortConns; o; o = o->next) {
        auto *conn = static_cast<nlBusPortConnP>(o);
        if (conn->type != NL_SLAVE || !conn->busPort || address < conn->localLo ||
            address > conn->localHi) {
            continue;
        }
        nlMMRegisterP reg = nlMMRegisterNewObject();
        nlMMRegisterSetName(reg, name);
        nlMMRegisterSetDescription(reg, description);
        reg->offset = offset;
        reg->bits = bits;
        reg->isVolatile = isVolatile;
        reg->readable = readable;
        reg->writable = writable;
        reg->nByte = nByte;
        reg->handle = handle;
        reg->index = ++peripheral->registerIndex;
        reg->parent = conn->busPort;
        reg->rootModule = peripheral->rootModule;
        nlBusPortAddMMRegister(conn->busPort, reg);
        return reg;
    }
    return nullptr;
}

nlMMRegisterFieldP nlPeripheralAddMMRegisterField(nlMMRegisterP reg, const char *name,
                                                  const char *description, uint32_t bitOffset,
                                                  uint32_t bits, bool readable, bool writable,
                                                  uint64_t reset) {
    nlMMRegisterFieldP field = nlMMRegisterFieldNewObject();
    nlMMRegisterFieldSetName(field, name);
    nlMMRegisterFieldSetDescription(field, description);
    field->offset = bitOffset;
    field->bits = bits;
    field->reset = reset;
    if (!reg->nByte && readable && !reg->readable) {
        iMessage("E", "OP_RFR",
                 "Memory mapped register field '%s' is specified as readable but register '%s' "
                 "is not",
                 name ? name : "", reg->name ? reg->name : "");
        readable = false;
    }
    if (!reg->nByte && writable && !reg->writable) {
        iMessage("E", "OP_RFR",
                 "Memory mapped register field '%s' is specified as writable but register '%s' "
                 "is not",
                 name ? name : "", reg->name ? reg->name : "");
        writable = false;
    }
    field->readable = readable;
    field->writable = writable;
    field->parent = reg;
    field->rootModule = reg->rootModule;
    nlMMRegisterAddMMRegisterField(reg, field);
    return field;
}

void nlPeripheralMMRegisterReadMask(nlMMRegisterP reg, uint8_t *mask) {
    eachField(reg, [&](nlMMRegisterFieldP f) {
        if (!f->readable) {
            setBits(mask, f->offset, f->bits, reg->bits, false);
        }
    });
}

void nlPeripheralMMRegisterWriteMask(nlMMRegisterP reg, uint8_t *mask) {
    eachField(reg, [&](nlMMRegisterFieldP f) {
        if (f->writable) {
            setBits(mask, f->offset, f->bits, reg->bits, true);
        }
    });
}

bool nlPeripheralMMRegisterHasReadMask(nlMMRegisterP reg) {
    bool any = false;
    eachField(reg, [&](nlMMRegisterFieldP f) { any |= !f->readable; });
    return any;
}

bool nlPeripheralMMRegisterHasWriteMask(nlMMRegisterP reg) {
    bool any = false;
    eachField(reg, [&](nlMMRegisterFieldP f) { any |= !f->writable; });
    return any;
}

} // extern "C"
