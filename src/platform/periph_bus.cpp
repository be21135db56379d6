// The memory-mapped registers and fields a peripheral program declares, attached to the slave
// port whose window holds them, with the read and write masks their fields give.
#include <cstring>

#include "build_ext.h"
#include "common/message.h"
#include "platform/nl_build.h"
#include "platform/nl_names.h"

namespace {

// Finds the peripheral through the processor's user object. A null processor, or one without a
// user object, ends in the assertion and not in a null dereference.
nlPeripheralP peripheralOf(vmiProcessorP vmiProc) {
    nlObjectP object =
        vmiProc ? static_cast<nlObjectP>(nlExtProcessorGetUserObject(vmiProc)) : nullptr;
    nlPeripheralP peripheral = object ? nlCastPeripheral(object) : nullptr;
    ZLK_ASSERT(peripheral, "%s", "Not a PSE");
    return peripheral;
}

// Calls f on each field in list order. The list is linked as plain objects, so the cast relies on
// nothing but fields being added to it.
template <class F> void eachField(nlMMRegisterP reg, F f) {
    for (nlObjectP o = reg->fields; o; o = o->next) {
        f(static_cast<nlMMRegisterFieldP>(o));
    }
}

// Sets or clears count bits from first on, with bit 0 the lowest bit of mask[0]. Setting first 6,
// count 4 in a 16-bit register turns on 0xC0 in mask[0] and 0x03 in mask[1]. The limit keeps a
// field that runs past the register from writing outside the mask.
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

// Creates the register on the port of the first slave connection whose window holds the address.
// The windows come from nlPeripheralPortTypeSet, so that has to run first. Returns null when no
// window fits.
nlMMRegisterP nlPeripheralAddMMRegister(vmiProcessorP vmiProc, uint64_t address, uint64_t offset,
                                        const char *name, uint32_t bits, bool isVolatile,
                                        bool readable, bool writable, bool nByte,
                                        const char *description, void *handle) {
    nlPeripheralP peripheral = peripheralOf(vmiProc);
    for (nlObjectP o = peripheral->busPortConns; o; o = o->next) {
        auto *conn = static_cast<nlBusPortConnP>(o);
        // Both window ends are inclusive. A connection that has no port yet cannot own registers
        // and is skipped.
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
        // The count belongs to the peripheral, so numbers do not restart on each port.
        reg->index = ++peripheral->registerIndex;
        reg->parent = conn->busPort;
        reg->rootModule = peripheral->rootModule;
        nlBusPortAddMMRegister(conn->busPort, reg);
        return reg;
    }
    return nullptr;
}

// Adds a field whose access can be no wider than its register's. An excess right is reported and
// dropped, and the field is still created. Registers with nByte set are exempt from both tests.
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

// Clears the bits of unreadable fields and leaves all others as the caller set them. Starting from
// all ones, a 32-bit register with an unreadable field at offset 8, 8 bits wide, ends with bytes
// FF 00 FF FF.
void nlPeripheralMMRegisterReadMask(nlMMRegisterP reg, uint8_t *mask) {
    eachField(reg, [&](nlMMRegisterFieldP f) {
        if (!f->readable) {
            setBits(mask, f->offset, f->bits, reg->bits, false);
        }
    });
}

// Works the other way round from the read mask: it sets the bits of writable fields. Starting from
// zeros, bits that belong to no writable field stay 0.
void nlPeripheralMMRegisterWriteMask(nlMMRegisterP reg, uint8_t *mask) {
    eachField(reg, [&](nlMMRegisterFieldP f) {
        if (f->writable) {
            setBits(mask, f->offset, f->bits, reg->bits, true);
        }
    });
}

// True once one field is unreadable. Bits outside the fields do not count, and a register without
// fields gives false.
bool nlPeripheralMMRegisterHasReadMask(nlMMRegisterP reg) {
    bool any = false;
    eachField(reg, [&](nlMMRegisterFieldP f) { any |= !f->readable; });
    return any;
}

// The same test for fields that are not writable, again false for a register without fields.
bool nlPeripheralMMRegisterHasWriteMask(nlMMRegisterP reg) {
    bool any = false;
    eachField(reg, [&](nlMMRegisterFieldP f) { any |= !f->writable; });
    return any;
}

} // extern "C"
