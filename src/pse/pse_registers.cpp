// Bus accesses to a peripheral's local bus become calls of the program's read and write
// callbacks; register models add names, widths, memory-mapped registers of the platform and
// N-byte registers kept in the program's memory behind read and write masks.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "common/message.h"
#include "memory/mem_records.h"
#include "pse/pse_bus.h"
#include "pse/pse_ext.h"
#include "pse/pse_info_ext.h"
#include "vmi/ext/pse_extern.h"

namespace {

// Bits for pseExtRemovePrivilege; createRegister and pseInstallPeripheralNByteCB use them to take
// single rights off a register's range.
constexpr uint32_t PRIV_READ = 1;
constexpr uint32_t PRIV_WRITE = 2;
// Writes always reach a register's write path, also those that store the value already there:
// a register without a write callback keeps its value in storage that only the write path sets.
constexpr uint32_t DEVICE_EVERY_WRITE = 1;
// These two go only into the flag argument of defineCallbacks: DEVICE_CHANGE for write callbacks
// installed by pseInstallPeripheralChangeCB, DEVICE_KEEP for read callbacks installed by
// pseInstallPeripheralReadCB.
constexpr uint32_t DEVICE_CHANGE = 0;
constexpr uint32_t DEVICE_KEEP = 2;

// An access with neither the processor bit nor the fetch bit counts as an artifact, and callbacks
// receive that as their last argument so that they can tell it from one made by running code.
bool isReal(uint32_t accessMode) { return accessMode & (MEM_AA_PROCESSOR | MEM_AA_FETCH); }

// Null stands for both no register and an unnamed one, so callers use the result to choose between
// the message that names the register and the one that gives only sizes or offsets.
const char *registerName(const pseRegister *reg) {
    return reg && reg->named ? reg->name.c_str() : nullptr;
}

// Bytes as "0x" and two hex digits each from the last to the first, a space after every fourth
// byte counted from the end.
std::string hexBytes(const uint8_t *data, uint32_t bytes) {
    std::string s = "0x";
    // The bytes 01 02 03 04 05 are taken as 05, 04, 03, 02 and 01; the space follows the fourth,
    // which gives "0x05040302 01". The second test keeps a space from ending the text when the
    // count is a multiple of four.
    for (uint32_t i = 0; i < bytes; i++) {
        char two[3];
        snprintf(two, sizeof two, "%02x", data[bytes - 1 - i]);
        s += two;
        if ((i + 1) % 4 == 0 && i + 1 < bytes) {
            s += ' ';
        }
    }
    return s;
}

// The bytes 34 12 give 0x1234. Bytes after the fourth are ignored, since a shift of 32 or more on
// a 32-bit value would be undefined.
uint32_t littleEndian(const uint8_t *data, uint32_t bytes) {
    uint32_t value = 0;
    for (uint32_t i = 0; i < bytes && i < 4; i++) {
        value |= uint32_t(data[i]) << (8 * i);
    }
    return value;
}

// The guard against re-entry: an access from inside the device's own callback, or from the
// peripheral itself when it asked for no recursive callbacks, does nothing.
struct DeviceAccess {
    pseBusState *bus;
    const pseDeviceInfo *saved;
    bool allowed;
    explicit DeviceAccess(const pseDeviceInfo *device) : bus(pseBus(device->peripheral)) {
        // Accesses nest: while the callback of one device runs, it may reach another device. The
        // device found here is put back by the destructor, so the outer callback is guarded again
        // once the inner access ends.
        saved = bus->inProgress;
        // Comparing pointers is enough because pseGetDeviceRWInfo hands out the same record for
        // equal settings. Only the innermost device in progress is compared, not the whole chain
        // of outer ones.
        allowed = device != saved;
        vmiProcessorP current = pseExtCurrentProcessor();
        // With PSE_NO_RECURSIVE set, an access is also refused when the processor now running is a
        // PSE of this same peripheral. Accesses by other processors, or with no current processor,
        // still go through.
        if (allowed && (pseGetHeader(device->peripheral)->flags & PSE_NO_RECURSIVE) && current &&
            pseExtIsPSE(current) && pseGetPeripheralBase(current) == device->peripheral) {
            allowed = false;
        }
        if (allowed) {
            bus->inProgress = device;
        }
    }
    // A refused access has changed nothing, so it must restore nothing: the outer access still
    // owns the inProgress mark.
    ~DeviceAccess() {
        if (allowed) {
            bus->inProgress = saved;
        }
    }
};

// Fetches the mask from the platform's register at the first call and keeps the answer, also when
// there is no mask. Null means that every bit can be read, which is the case for a register
// without a platform register.
const uint8_t *readMask(pseRegister *reg) {
    if (!reg->readMaskLoaded) {
        reg->readMaskLoaded = true;
        if (reg->mmRegister && pseExtPeripheralMMRegisterHasReadMask(reg->mmRegister)) {
            reg->readMask.assign(reg->width, 0xff);
            pseExtPeripheralMMRegisterReadMask(reg->mmRegister, reg->readMask.data());
        }
    }
    return reg->readMask.empty() ? nullptr : reg->readMask.data();
}

// Works like readMask: one fetch at first use, and null when there is no mask, which maskedWrite
// takes to mean that whole bytes are replaced.
const uint8_t *writeMask(pseRegister *reg) {
    if (!reg->writeMaskLoaded) {
        reg->writeMaskLoaded = true;
        if (reg->mmRegister && pseExtPeripheralMMRegisterHasWriteMask(reg->mmRegister)) {
            reg->writeMask.assign(reg->width, 0);
            pseExtPeripheralMMRegisterWriteMask(reg->mmRegister, reg->writeMask.data());
        }
    }
    return reg->writeMask.empty() ? nullptr : reg->writeMask.data();
}

// Turns a bus address into a byte index within the register. With base 0x1000 and offset 0x10,
// address 0x1012 gives 2. Address 0 is reserved for callers that want the register from its first
// byte, such as pseViewRegisterValue.
uint64_t startOf(const pseRegister *reg, uint64_t address) {
    return address ? address - reg->base - reg->offset : 0;
}

// Serves a read from the program's memory: the whole register is loaded, then the requested part
// is copied through the mask. A stored byte 0xa5 under mask 0x0f is returned as 0x05.
void maskedRead(pseRegister *reg, uint64_t address, uint32_t bytes, uint8_t *buffer) {
    const uint8_t *mask = readMask(reg);
    vmiProcessorP base = reg->owner;
    if (mask && pseGetDiagnosticLevel(base) > 15) {
        iMessage("I", "PP_WRN", "PSE %s: read  register '%s'  mask:%s", pseName(base),
                 reg->name.c_str(), hexBytes(mask, reg->width).c_str());
    }
    std::vector<uint8_t> value(reg->width);
    pseReadNBytePSEDomain(base, reg->storage, value.data(), reg->width);
    uint64_t start = startOf(reg, address);
    // Stops at the register's end, so an access that runs past it leaves the remaining bytes of
    // the buffer as the caller set them.
    for (uint32_t i = 0; i < bytes && start + i < reg->width; i++) {
        buffer[i] = value[start + i] & (mask ? mask[start + i] : 0xff);
    }
}

// Read, modify and write back of the whole register, so that bits outside the mask and bytes
// outside the access keep their stored value.
void maskedWrite(pseRegister *reg, uint64_t address, uint32_t bytes, const uint8_t *data) {
    const uint8_t *mask = writeMask(reg);
    vmiProcessorP base = reg->owner;
    std::vector<uint8_t> value(reg->width);
    pseReadNBytePSEDomain(base, reg->storage, value.data(), reg->width);
    uint64_t start = startOf(reg, address);
    for (uint32_t i = 0; i < bytes && start + i < reg->width; i++) {
        uint8_t &v = value[start + i];
        // Masked bits come from the new data, the others from storage: stored 0xa5, mask 0x0f and
        // data 0x3c give 0x0c | 0xa0 = 0xac.
        v = mask ? uint8_t((data[i] & mask[start + i]) | (v & ~mask[start + i])) : data[i];
    }
    pseWriteNBytePSEDomain(base, reg->storage, value.data(), reg->width);
    if (pseGetDiagnosticLevel(base) > 15) {
        if (mask) {
            iMessage("I", "PP_WRN", "PSE %s: write register '%s'  mask:%s", pseName(base),
                     reg->name.c_str(), hexBytes(mask, reg->width).c_str());
        }
        if (reg->named) {
            iMessage("I", "PP_WRN", "PSE %s: write register '%s'  bytes:%u %s", pseName(base),
                     reg->name.c_str(), bytes, hexBytes(data, bytes).c_str());
        } else {
            iMessage("I", "PP_WMN", "PSE %s: write bytes:%u %s", pseName(base), bytes,
                     hexBytes(data, bytes).c_str());
        }
    }
}

// Events exist only for registers that addRegisterView has put into the view, and only for the
// directions they support, so null is an ordinary case here.
void triggerEvent(void *event) {
    if (event) {
        pseExtTriggerViewEvent(static_cast<dvEventP>(event));
    }
}

// View value types by width: uns8, int16, uns32, uns64; others have none.
int32_t valueTypeOfWidth(uint32_t width) {
    switch (width) {
    case 1: return 5;
    case 2: return 6;
    case 4: return 9;
    case 8: return 11;
    default: return 0;
    }
}
constexpr int32_t VIEW_STRING = 14;

// ---------------------------------------------------------------------------------------------
// The memory model's device functions.

void read14(vmiProcessorP, uint64_t address, uint32_t bytes, void *value, void *userData,
            uint64_t fullAddress, bool, uint32_t accessMode) {
    auto *device = static_cast<const pseDeviceInfo *>(userData);
    DeviceAccess access(device);
    // A refused read, or a device with no read callback, returns without touching the value
    // buffer.
    if (!access.allowed || !device->readCB) {
        return;
    }
    vmiProcessorP base = device->peripheral;
    pseRegister *reg = device->readRegister;
    // The event fires before the width check, so a read that is then refused for its size still
    // shows as a read of the register.
    triggerEvent(reg ? reg->readEvent : nullptr);
    // The callback returns its value in 32 bits, so a wider read cannot be served here; such
    // registers need the N-byte kind, which passes a buffer.
    if (bytes > 4) {
        if (const char *name = registerName(reg)) {
            iMessage("E", "PP_RRNS", "PSE %s: register '%s' does not support a %u byte read",
                     pseName(base), name, bytes);
        } else {
            iMessage("E", "PP_MRNS", "PSE %s: unsupported %u byte read", pseName(base), bytes);
        }
        return;
    }
    bool artifact = !isReal(accessMode);
    // The order is the parameter list of the program's callback: address, byte count, user data,
    // artifact flag. The address is the full bus address, unlike in runNByteRead, which passes one
    // relative to the base.
    pseArg args[] = {{pseArg::ADDR, address, nullptr},
                     {pseArg::U32, bytes, nullptr},
                     {pseArg::ADDR, device->readUserData, nullptr},
                     {pseArg::U32, artifact, nullptr}};
    uint32_t result = uint32_t(pseCallback(base, PSE_READ, device->readCB, args, 4, artifact,
                                           address, bytes, 0, nullptr, false, false, fullAddress));
    auto *out = static_cast<uint8_t *>(value);
    // Spreads the result with the lowest byte first. A two-byte read with result 0x12345678
    // delivers 78 56 and drops the upper half.
    for (uint32_t i = 0; i < bytes; i++) {
        out[i] = uint8_t(result >> (8 * i));
    }
    if (pseGetDiagnosticLevel(base) > 15) {
        if (const char *name = registerName(reg)) {
            // The field width is two digits for each byte, so a one-byte value 5 prints as 0x05.
            iMessage("I", "PP_RDR", "PSE %s: read register '%s' = 0x%0*x", pseName(base), name,
                     int(bytes * 2), result);
        } else {
            iMessage("I", "PP_RDP", "PSE %s: read (0x%lx) = 0x%0*x", pseName(base),
                     address - (reg ? reg->base : 0), int(bytes * 2), result);
        }
    }
}

void write14(vmiProcessorP, uint64_t address, uint32_t bytes, const void *value, void *userData,
             uint64_t fullAddress, uint32_t accessMode) {
    auto *device = static_cast<const pseDeviceInfo *>(userData);
    DeviceAccess access(device);
    // A device that has only a read half ends here, so the written data is dropped without a
    // message.
    if (!access.allowed || !device->writeCB) {
        return;
    }
    vmiProcessorP base = device->peripheral;
    pseRegister *reg = device->writeRegister;
    if (bytes > 4) {
        if (const char *name = registerName(reg)) {
            iMessage("E", "PP_RWNS", "PSE %s: register '%s' does not support a %u byte write",
                     pseName(base), name, bytes);
        } else {
            iMessage("E", "PP_MWNS", "PSE %s: unsupported %u byte write", pseName(base), bytes);
        }
        return;
    }
    auto *data = static_cast<const uint8_t *>(value);
    // The copy is filled only where addRegisterView has sized it, which it does for registers that
    // have a "value" child. The smaller size is taken because an access of up to four bytes may be
    // wider than the register.
    if (reg && !reg->lastWritten.empty()) {
        memcpy(reg->lastWritten.data(), data, std::min<size_t>(bytes, reg->lastWritten.size()));
    }
    // The bytes must be stored before the event fires, so that a view that looks up the value in
    // response to the event finds the new one.
    triggerEvent(reg ? reg->writeEvent : nullptr);
    uint32_t word = littleEndian(data, bytes);
    if (pseGetDiagnosticLevel(base) > 15) {
        if (const char *name = registerName(reg)) {
            iMessage("I", "PP_WRR", "PSE %s: write register '%s' = 0x%0*x", pseName(base), name,
                     int(bytes * 2), word);
        } else {
            iMessage("I", "PP_WRP", "PSE %s: write (0x%lx) = 0x%0*x", pseName(base),
                     address - (reg ? reg->base : 0), int(bytes * 2), word);
        }
    }
    bool artifact = !isReal(accessMode);
    // The same list as for a read, with the data word placed between the user data and the
    // artifact flag.
    pseArg args[] = {{pseArg::ADDR, address, nullptr},
                     {pseArg::U32, bytes, nullptr},
                     {pseArg::ADDR, device->writeUserData, nullptr},
                     {pseArg::U32, word, nullptr},
                     {pseArg::U32, artifact, nullptr}};
    pseCallback(base, PSE_WRITE, device->writeCB, args, 5, artifact, address, bytes, 0, nullptr,
                false, false, fullAddress);
}

// Calls an N-byte read callback. It receives the address relative to the register's base, so the
// first byte of a register at base 0x1000 and offset 0x10 arrives as 0x10. The BUFFER argument has
// no input data here; the bytes come back through the buffer given to pseCallback.
void runNByteRead(pseRegister *reg, uint32_t callback, uint32_t userData, uint64_t address,
                  uint32_t bytes, uint8_t *buffer, bool artifact, uint64_t fullAddress) {
    pseArg args[] = {{pseArg::ADDR, address - reg->base, nullptr},
                     {pseArg::BUFFER, bytes, nullptr},
                     {pseArg::U32, bytes, nullptr},
                     {pseArg::ADDR, userData, nullptr},
                     {pseArg::U32, artifact, nullptr}};
    pseCallback(reg->owner, PSE_READ, callback, args, 5, artifact, address, bytes, 0, buffer, false,
                false, fullAddress);
}

// The mirror of runNByteRead: the data travels in with the BUFFER argument, and pseCallback gets
// no buffer to fill because nothing comes back.
void runNByteWrite(pseRegister *reg, uint32_t callback, uint32_t userData, uint64_t address,
                   uint32_t bytes, const uint8_t *data, bool artifact, uint64_t fullAddress) {
    pseArg args[] = {{pseArg::ADDR, address - reg->base, nullptr},
                     {pseArg::BUFFER, bytes, data},
                     {pseArg::U32, bytes, nullptr},
                     {pseArg::ADDR, userData, nullptr},
                     {pseArg::U32, artifact, nullptr}};
    pseCallback(reg->owner, PSE_WRITE, callback, args, 5, artifact, address, bytes, 0, nullptr,
                false, false, fullAddress);
}

void readN(vmiProcessorP, uint64_t address, uint32_t bytes, void *value, void *userData,
           uint64_t fullAddress, bool, uint32_t accessMode) {
    auto *device = static_cast<const pseDeviceInfo *>(userData);
    DeviceAccess access(device);
    pseRegister *reg = device->readRegister;
    if (!access.allowed || !reg) {
        return;
    }
    vmiProcessorP base = device->peripheral;
    triggerEvent(reg->readEvent);
    // Both paths below fill this copy, not the caller's buffer, so that the bytes can be reversed
    // before they are handed over. It starts as zeros, or as the caller's bytes for a
    // byte-reversed register; maskedRead leaves positions past the register's end at that start
    // content.
    std::vector<uint8_t> data(bytes);
    if (reg->bigEndian) {
        memcpy(data.data(), value, bytes);
    }
    // A read callback takes precedence over storage; the storage and its read mask are used only
    // when there is none.
    if (device->readCB) {
        runNByteRead(reg, device->readCB, device->readUserData, address, bytes, data.data(),
                     !isReal(accessMode), fullAddress);
        if (pseGetDiagnosticLevel(base) > 15) {
            if (reg->named) {
                iMessage("I", "PP_RRN", "PSE %s: read  register '%s'  bytes:%u %s", pseName(base),
                         reg->name.c_str(), bytes, hexBytes(data.data(), bytes).c_str());
            } else {
                iMessage("I", "PP_RMN", "PSE %s: read bytes:%u %s", pseName(base), bytes,
                         hexBytes(data.data(), bytes).c_str());
            }
        }
    } else {
        maskedRead(reg, address, bytes, data.data());
    }
    // Reversal comes last, so callbacks, masks and messages work in the register's own order and
    // only the bus sees the other one: 11 22 33 44 goes out as 44 33 22 11.
    if (reg->bigEndian) {
        std::reverse(data.begin(), data.end());
    }
    memcpy(value, data.data(), bytes);
}

void writeN(vmiProcessorP, uint64_t address, uint32_t bytes, const void *value, void *userData,
            uint64_t fullAddress, uint32_t accessMode) {
    auto *device = static_cast<const pseDeviceInfo *>(userData);
    DeviceAccess access(device);
    pseRegister *reg = device->writeRegister;
    if (!access.allowed || !reg) {
        return;
    }
    vmiProcessorP base = device->peripheral;
    // Also protects the copy into lastWritten below, which is either empty or exactly as long as
    // the register is wide.
    if (bytes > reg->width) {
        if (reg->named) {
            iMessage("E", "PP_RWNS", "PSE %s: register '%s' does not support a %u byte write",
                     pseName(base), reg->name.c_str(), bytes);
        } else {
            iMessage("E", "PP_MWNS", "PSE %s: unsupported %u byte write", pseName(base), bytes);
        }
        return;
    }
    std::vector<uint8_t> data(static_cast<const uint8_t *>(value),
                              static_cast<const uint8_t *>(value) + bytes);
    // Taken before the reversal, so lastWritten keeps the bytes in the order in which they came
    // over the bus.
    if (!reg->lastWritten.empty()) {
        memcpy(reg->lastWritten.data(), data.data(), bytes);
    }
    triggerEvent(reg->writeEvent);
    // Must precede both paths below, because the callback and the write mask expect the register's
    // own byte order. It undoes the reversal that readN applies.
    if (reg->bigEndian) {
        std::reverse(data.begin(), data.end());
    }
    if (device->writeCB) {
        if (pseGetDiagnosticLevel(base) > 15) {
            if (reg->named) {
                iMessage("I", "PP_WRN", "PSE %s: write register '%s'  bytes:%u %s", pseName(base),
                         reg->name.c_str(), bytes, hexBytes(data.data(), bytes).c_str());
            } else {
                iMessage("I", "PP_WMN", "PSE %s: write bytes:%u %s", pseName(base), bytes,
                         hexBytes(data.data(), bytes).c_str());
            }
        }
        runNByteWrite(reg, device->writeCB, device->writeUserData, address, bytes, data.data(),
                      !isReal(accessMode), fullAddress);
    } else {
        maskedWrite(reg, address, bytes, data.data());
    }
}

// Kind 0 selects the functions that pass values of up to four bytes as a word; any other kind
// selects the N-byte ones that pass a buffer.
memDeviceReadFn readFunction(uint8_t kind) { return kind ? readN : read14; }
memDeviceWriteFn writeFunction(uint8_t kind) { return kind ? writeN : write14; }
// Tells whether a read function found on an address range comes from here. Only then, or when
// isEngineWrite says the same of the write function, does the user data next to it point to a
// pseDeviceInfo that pseGetDeviceRWInfo may copy.
bool isEngineRead(void *fn) {
    return fn == reinterpret_cast<void *>(read14) || fn == reinterpret_cast<void *>(readN);
}
bool isEngineWrite(void *fn) {
    return fn == reinterpret_cast<void *>(write14) || fn == reinterpret_cast<void *>(writeN);
}

// Compares what decides the behaviour of an access. The links next and inProgress are left out,
// since they differ or are unset in a record that is not yet in the list. A new field that affects
// accesses must be added here, or distinct devices would be merged.
bool sameDevice(const pseDeviceInfo &a, const pseDeviceInfo &b) {
    return a.peripheral == b.peripheral && a.readKind == b.readKind && a.writeKind == b.writeKind &&
           a.readCB == b.readCB && a.readUserData == b.readUserData &&
           a.readRegister == b.readRegister && a.writeCB == b.writeCB &&
           a.writeUserData == b.writeUserData && a.writeRegister == b.writeRegister;
}

// The bus state owns the register through its list, and the plain pointer returned here stays
// valid until pseDeleteRegisters. Device records and view callbacks keep such pointers, so a
// register must not be freed alone.
pseRegister *newRegister(vmiProcessorP instance) {
    vmiProcessorP base = pseGetPeripheralBase(instance);
    auto reg = std::make_unique<pseRegister>();
    reg->owner = base;
    pseRegister *r = reg.get();
    pseBus(base)->owned.push_back(std::move(reg));
    return r;
}

// Both ends of the range belong to it, and it lies in the external data domain of the peripheral's
// base instance, whichever instance made the call.
bool defineCallbacks(vmiProcessorP instance, pseDeviceCallbacks &callbacks, uint64_t low,
                     uint64_t high, uint32_t deviceFlag, const char *name) {
    vmiProcessorP base = pseGetPeripheralBase(instance);
    return pseExtDefinePeripheralCB(base, pseExtExternalDataDomain(base), &callbacks, low, high,
                                    deviceFlag, name);
}

// Wraps a plain callback in an unnamed register of its own, which gives messages a base to print
// offsets from. Only one direction is marked present, so pseGetDeviceRWInfo can keep the other
// direction already set on the same range.
void installCallback(vmiProcessorP instance, const char *functionName, uint64_t callback,
                     uint64_t userData, uint64_t low, uint32_t bytes, bool write,
                     uint32_t deviceFlag) {
    pseRegister *reg = newRegister(instance);
    reg->base = low;
    reg->width = bytes;
    pseDeviceCallbacks callbacks = {};
    if (write) {
        reg->writeCB = uint32_t(callback);
        callbacks.writeCB = uint32_t(callback);
        callbacks.writeUserData = uint32_t(userData);
        callbacks.writeRegister = reg;
        callbacks.writePresent = 1;
    } else {
        reg->readCB = uint32_t(callback);
        callbacks.readCB = uint32_t(callback);
        callbacks.readUserData = uint32_t(userData);
        callbacks.readRegister = reg;
        callbacks.readPresent = 1;
    }
    reg->userData = uint32_t(userData);
    // The last address is inclusive: four bytes at 0x1000 cover 0x1000 to 0x1003.
    defineCallbacks(instance, callbacks, low, low + bytes - 1, deviceFlag, functionName);
}

// The value of a register's view object: the register view without side effects; storage
// wider than 8 bytes as "(0x" and its bytes in hex from the last to the first, then ")".
int32_t registerViewValue(dvObjectP, void *user, void *buffer, uint32_t *size) {
    auto *reg = static_cast<pseRegister *>(user);
    if (!reg->named) {
        return 0;
    }
    if (reg->storage && reg->width > 8) {
        // Two digits for each byte plus five characters: "(0x", ")" and the terminating zero. A
        // register of 16 bytes needs 37.
        uint32_t needed = 2 * reg->width + 5;
        // When the buffer is too small nothing is copied: the needed size goes back through size
        // and the result is -1. The raw path below and lastWrittenValue keep the same rule.
        if (*size < needed) {
            *size = needed;
            return -1;
        }
        std::vector<uint8_t> bytes(reg->width);
        pseViewRegisterValue(reg, bytes.data());
        std::string text = "(0x";
        // The decrement sits in the test because the index is unsigned: it runs from width - 1
        // down to 0 and stops without wrapping into the body.
        for (uint32_t i = reg->width; i-- > 0;) {
            char digits[3];
            snprintf(digits, sizeof digits, "%02x", bytes[i]);
            text += digits;
        }
        text += ")";
        memcpy(buffer, text.c_str(), text.size() + 1);
        *size = uint32_t(text.size() + 1);
        return VIEW_STRING;
    }
    if (*size < reg->width) {
        *size = reg->width;
        return -1;
    }
    *size = reg->width;
    pseViewRegisterValue(reg, buffer);
    // The raw bytes are delivered for each width, but a width such as 3 has no matching view type
    // and yields 0.
    return valueTypeOfWidth(reg->width);
}

// The "value" child of a register with a write callback: the bytes last written.
int32_t lastWrittenValue(dvObjectP, void *user, void *buffer, uint32_t *size) {
    auto *reg = static_cast<pseRegister *>(user);
    uint32_t width = uint32_t(reg->lastWritten.size());
    if (*size < width) {
        *size = width;
        return -1;
    }
    *size = width;
    memcpy(buffer, reg->lastWritten.data(), width);
    return valueTypeOfWidth(width);
}

// A register shows in the peripheral's view objects, with its "read" and "write" events.
void addRegisterView(vmiProcessorP base, pseRegister *reg) {
    auto *parent = static_cast<dvObjectP>(pseExtGetProcessorViewObject(base));
    // Without a view object for the peripheral the register gets neither entry nor events; its
    // event pointers stay null and triggerEvent skips them.
    if (!parent) {
        return;
    }
    // The handle is made first with an empty table slot, because adding the object already needs
    // it as a key. The slot is filled once the object exists. The child object and the events
    // below follow the same two steps.
    uint32_t handle = pseCreateHandleFor(base, PSE_TABLE_VIEW_OBJECT, nullptr);
    dvObjectP object = pseExtAddViewObject(parent, reg->name.c_str(),
                                           reg->description.empty() ? nullptr
                                                                    : reg->description.c_str(),
                                           handle);
    pseGetBaseInfo(base)->tables[PSE_TABLE_VIEW_OBJECT][handle] = object;
    bool readable = reg->readCB || (reg->nByte && reg->readable);
    bool writable = reg->writeCB || (reg->nByte && reg->writable);
    // N-byte registers and those with a view callback can show a current value. A plain register
    // with only a write callback shows the last written bytes in a child instead, and one with
    // just a read callback gets no value at all.
    if (reg->nByte || reg->viewCB) {
        pseExtSetViewObjectValueCallback(object, registerViewValue, reg);
    } else if (reg->writeCB) {
        // Giving the vector its size is what switches on the recording in write14, which skips an
        // empty one. Until the first write the child shows zeros.
        reg->lastWritten.assign(reg->width, 0);
        uint32_t child = pseCreateHandleFor(base, PSE_TABLE_VIEW_OBJECT, nullptr);
        dvObjectP value = pseExtAddViewObject(object, "value", "last write", child);
        pseGetBaseInfo(base)->tables[PSE_TABLE_VIEW_OBJECT][child] = value;
        pseExtSetViewObjectValueCallback(value, lastWrittenValue, reg);
    }
    auto addEvent = [&](const char *name) -> void * {
        uint32_t key = pseCreateHandleFor(base, PSE_TABLE_VIEW_EVENT, nullptr);
        dvEventP event = pseExtAddViewEvent(object, name, nullptr, key);
        pseGetBaseInfo(base)->tables[PSE_TABLE_VIEW_EVENT][key] = event;
        return event;
    };
    if (readable) {
        reg->readEvent = addEvent("read");
    }
    if (writable) {
        reg->writeEvent = addEvent("write");
    }
}

// What the four creation functions hand to createRegister. They fill it by position, so a field
// inserted or moved here shifts the values in their brace lists, often without a compile error
// because many fields share a type.
struct RegisterSpec {
    uint64_t name, description, base, offset;
    uint32_t width;
    uint64_t readCB, writeCB, viewCB, storage, userData;
    bool isVolatile, readable, writable, byteReversed, nByte;
};

// Common path of the creation functions: fill the register, attach it to the bus, remove rights,
// link it for lookups, show it in the view and return a handle. The register must be filled first,
// since the later steps read its fields or pass its pointer on.
uint32_t createRegister(vmiProcessorP instance, const char *functionName, const RegisterSpec &s) {
    vmiProcessorP base = pseGetPeripheralBase(instance);
    pseRegister *reg = newRegister(instance);
    // The name's address decides this, not its text.
    reg->named = s.name != 0;
    reg->name = pseProgramString(instance, s.name);
    reg->description = pseProgramString(instance, s.description);
    reg->width = s.width;
    reg->offset = s.offset;
    reg->base = s.base;
    reg->readCB = uint32_t(s.readCB);
    reg->writeCB = uint32_t(s.writeCB);
    reg->viewCB = uint32_t(s.viewCB);
    reg->userData = uint32_t(s.userData);
    reg->nByte = s.nByte;
    reg->bigEndian = s.byteReversed;
    reg->storage = uint32_t(s.storage);
    // A callback implies the right, whatever the caller's flag says.
    reg->readable = s.readable || s.readCB;
    reg->writable = s.writable || s.writeCB;

    pseDeviceCallbacks callbacks = {};
    uint8_t kind = s.nByte ? 1 : 0;
    // An N-byte register takes both directions even without callbacks, because readN and writeN
    // then fall back to its storage. A plain register takes only the directions that have a
    // callback, leaving the other one marked as not present.
    if (s.readCB || s.nByte) {
        callbacks.readKind = kind;
        callbacks.readCB = uint32_t(s.readCB);
        callbacks.readUserData = uint32_t(s.userData);
        callbacks.readRegister = reg;
        callbacks.readPresent = 1;
    }
    if (s.writeCB || s.nByte) {
        callbacks.writeKind = kind;
        callbacks.writeCB = uint32_t(s.writeCB);
        callbacks.writeUserData = uint32_t(s.userData);
        callbacks.writeRegister = reg;
        callbacks.writePresent = 1;
    }
    uint64_t low = s.base + s.offset;
    uint64_t high = low + s.width - 1;
    // A width of 0 would put high below low, so no range is defined then. Otherwise base 0x1000,
    // offset 0x10 and width 4 cover 0x1010 to 0x1013.
    if (s.width && (s.readCB || s.writeCB || s.nByte)) {
        defineCallbacks(instance, callbacks, low, high, DEVICE_EVERY_WRITE, "register");
        memDomain *local = pseExtExternalDataDomain(base);
        // Follows the definition of the range, whose rights it narrows. Only N-byte registers need
        // this, as they have just been given both directions regardless of the flags.
        if (s.nByte && !s.readable) {
            pseExtRemovePrivilege(local, low, high, PRIV_READ, functionName);
        }
        if (s.nByte && !s.writable) {
            pseExtRemovePrivilege(local, low, high, PRIV_WRITE, functionName);
        }
    }
    // A register with base 0 stays out of the list and gets no platform register. It is therefore
    // not found by pseGetRegisterByName, has no masks and takes no fields.
    if (s.base) {
        pseBusState *bus = pseBus(base);
        // New registers go to the front, so a walk through the list meets the newest first and
        // indexes shift as registers are added.
        reg->next = bus->registers;
        bus->registers = reg;
        // The platform counts the width in bits, so 4 bytes become 32. The register itself goes
        // along as the last argument.
        reg->mmRegister = pseExtAddMMRegister(base, s.base, s.offset, reg->name.c_str(),
                                              s.width * 8, s.isVolatile, s.readable, s.writable,
                                              s.nByte, reg->description.c_str(), reg);
    }
    if (reg->named) {
        addRegisterView(base, reg);
    }
    return pseCreateHandleFor(base, PSE_TABLE_REGISTER, reg);
}

} // namespace

// ---------------------------------------------------------------------------------------------
// The peripheral's bus state and the program's strings.

pseBusState *pseBus(vmiProcessorP instance) {
    pseBaseInfo *info = pseGetBaseInfo(instance);
    // Made at first use, so a peripheral that never touches its bus has none. Code that only
    // looks, such as pseGetNextRegister, tests info->bus directly and does not create one.
    if (!info->bus) {
        info->bus = new pseBusState;
    }
    return info->bus;
}

// The text is copied, so it stays valid if the program later changes its memory. The fallback
// covers both a zero address and a failed lookup, because building a std::string from a null
// pointer is undefined.
std::string pseProgramString(vmiProcessorP instance, uint64_t address) {
    const char *s = address ? pseExtGetString(pseExtDataDomain(instance), address) : nullptr;
    return s ? s : "";
}

void pseDeleteRegisters(vmiProcessorP base) {
    pseBaseInfo *info = pseGetBaseInfo(base);
    if (!info || !info->bus) {
        return;
    }
    // Device records form a plain linked list and are freed by hand, with the link read before the
    // record goes. The registers they point to go with the bus state that owns them, so nothing
    // may use either after this.
    for (pseDeviceInfo *d = info->bus->devices; d;) {
        pseDeviceInfo *next = d->next;
        delete d;
        d = next;
    }
    delete info->bus;
    // Makes a second call harmless, and a later pseBus call starts with a fresh state.
    info->bus = nullptr;
}

bool pseGetDeviceRWInfo(vmiProcessorP peripheral, void **readFn, void **writeFn, void **deviceInfo,
                        void *description) {
    vmiProcessorP base = pseGetPeripheralBase(peripheral);
    pseBusState *bus = pseBus(base);
    auto *callbacks = static_cast<const pseDeviceCallbacks *>(description);
    pseDeviceInfo record = {};
    // Starts from the settings already on the range when they come from here, so a write callback
    // added after a read callback yields one record with both halves. It works on a copy, since
    // the old record may still serve other addresses.
    if ((isEngineRead(*readFn) || isEngineWrite(*writeFn)) && *deviceInfo) {
        record = *static_cast<const pseDeviceInfo *>(*deviceInfo);
    }
    // A copied record brings its old list link along, which must not carry over.
    record.next = nullptr;
    record.peripheral = base;
    // The present flag counts as well as the callback, so an N-byte register without a callback
    // still installs its read function. A direction that is neither present nor has a callback
    // keeps its function and its half of the record.
    if (callbacks->readCB || callbacks->readPresent) {
        *readFn = reinterpret_cast<void *>(readFunction(callbacks->readKind));
        record.readKind = callbacks->readKind;
        record.readCB = callbacks->readCB;
        record.readUserData = callbacks->readUserData;
        record.readRegister = callbacks->readRegister;
    }
    if (callbacks->writeCB || callbacks->writePresent) {
        *writeFn = reinterpret_cast<void *>(writeFunction(callbacks->writeKind));
        record.writeKind = callbacks->writeKind;
        record.writeCB = callbacks->writeCB;
        record.writeUserData = callbacks->writeUserData;
        record.writeRegister = callbacks->writeRegister;
    }
    // An equal record is reused and reported with true. That keeps the list short and gives
    // DeviceAccess one pointer for each distinct device; false means a new record was made.
    for (pseDeviceInfo *d = bus->devices; d; d = d->next) {
        if (sameDevice(*d, record)) {
            *deviceInfo = d;
            return true;
        }
    }
    auto *made = new pseDeviceInfo(record);
    made->inProgress = &bus->inProgress;
    made->next = bus->devices;
    bus->devices = made;
    *deviceInfo = made;
    return false;
}

// ---------------------------------------------------------------------------------------------
// Installation of callbacks.

void pseInstallPeripheralReadCB(vmiProcessorP instance, const char *functionName, uint64_t readCB,
                                uint64_t userData, uint64_t low, uint32_t bytes) {
    installCallback(instance, functionName, readCB, userData, low, bytes, false, DEVICE_KEEP);
}

void pseInstallPeripheralWriteCB(vmiProcessorP instance, const char *functionName, uint64_t writeCB,
                                 uint64_t userData, uint64_t low, uint32_t bytes) {
    installCallback(instance, functionName, writeCB, userData, low, bytes, true,
                    DEVICE_EVERY_WRITE);
}

void pseInstallPeripheralChangeCB(vmiProcessorP instance, const char *functionName,
                                  uint64_t writeCB, uint64_t userData, uint64_t low,
                                  uint32_t bytes) {
    // Differs from pseInstallPeripheralWriteCB only in the device flag; the callback gets the same
    // arguments through write14.
    installCallback(instance, functionName, writeCB, userData, low, bytes, true, DEVICE_CHANGE);
}

void pseInstallPeripheralNByteCB(vmiProcessorP instance, const char *functionName, uint64_t readCB,
                                 uint64_t writeCB, uint64_t userData, uint64_t low, uint32_t offset,
                                 uint32_t bytes, uint32_t readable, uint32_t writable,
                                 uint32_t flag, uint32_t byteReversed) {
    // This register is unnamed, is not linked into the bus list and has no platform register. It
    // is therefore reached only through its callbacks on the bus and has neither masks nor a view
    // object.
    pseRegister *reg = newRegister(instance);
    reg->base = low;
    reg->offset = offset;
    reg->width = bytes;
    reg->readCB = uint32_t(readCB);
    reg->writeCB = uint32_t(writeCB);
    reg->userData = uint32_t(userData);
    reg->nByte = true;
    reg->bigEndian = byteReversed != 0;
    // Both directions are marked present with kind 1, so readN and writeN serve the range even
    // where a callback is zero.
    pseDeviceCallbacks callbacks = {1,   1, uint32_t(readCB),  uint32_t(userData),
                                    reg, 1, uint32_t(writeCB), uint32_t(userData),
                                    reg, 1};
    uint64_t first = low + offset;
    uint64_t last = first + bytes - 1;
    defineCallbacks(instance, callbacks, first, last, flag, functionName);
    memDomain *local = pseExtExternalDataDomain(pseGetPeripheralBase(instance));
    // A right is removed only when the direction has neither a callback nor the caller's flag.
    if (!readCB && !readable) {
        pseExtRemovePrivilege(local, first, last, PRIV_READ, functionName);
    }
    if (!writeCB && !writable) {
        pseExtRemovePrivilege(local, first, last, PRIV_WRITE, functionName);
    }
}

// ---------------------------------------------------------------------------------------------
// Registers.

uint32_t pseCreateRegister(vmiProcessorP instance, const char *functionName, uint64_t name,
                           uint64_t description, uint64_t base, uint32_t offset, uint32_t width,
                           uint64_t readCB, uint64_t writeCB, uint64_t viewCB, uint64_t userData,
                           uint32_t isVolatile) {
    // The rights follow from the callbacks, and the storage address is 0 because a plain
    // register's value lives behind its callbacks.
    RegisterSpec s = {name,         description, base, offset,   width,           readCB,
                      writeCB,      viewCB,      0,    userData, isVolatile != 0, readCB != 0,
                      writeCB != 0, false,       false};
    return createRegister(instance, functionName, s);
}

uint32_t pseCreateInternalRegister(vmiProcessorP instance, const char *functionName, uint64_t name,
                                   uint64_t description, uint32_t width, uint64_t viewCB,
                                   uint64_t userData) {
    // With base 0 and no bus callbacks, createRegister defines no range and does not list the
    // register. What remains is its handle and, if it is named, a view object whose value comes
    // from the view callback.
    RegisterSpec s = {name, description, 0,     0,     width, 0,     0,    viewCB,
                      0,    userData,    false, false, false, false, false};
    return createRegister(instance, functionName, s);
}

uint32_t pseCreateNByteRegister(vmiProcessorP instance, const char *functionName, uint64_t name,
                                uint64_t description, uint64_t base, uint32_t offset,
                                uint32_t width, uint64_t readCB, uint64_t writeCB, uint64_t viewCB,
                                uint64_t storage, uint64_t userData, uint32_t isVolatile,
                                uint32_t readable, uint32_t writable, uint32_t byteReversed) {
    std::string text = pseProgramString(instance, name);
    // The messages do not end the call. createRegister then leaves a register with base 0 out of
    // the list, and defines no bus range for one with width 0.
    if (!base) {
        iMessage("E", "PSE_RZB", "Creating register '%s' with a zero base address", text.c_str());
    }
    if (!width) {
        iMessage("E", "PSE_RZS", "Creating register '%s' with zero size", text.c_str());
    }
    RegisterSpec s = {name,
                      description,
                      base,
                      offset,
                      width,
                      readCB,
                      writeCB,
                      viewCB,
                      storage,
                      userData,
                      isVolatile != 0,
                      readable != 0 || readCB != 0,
                      writable != 0 || writeCB != 0,
                      byteReversed != 0,
                      true};
    return createRegister(instance, functionName, s);
}

uint32_t pseCreateNByteInternalRegister(vmiProcessorP instance, const char *functionName,
                                        uint64_t name, uint64_t description, uint32_t width,
                                        uint64_t viewCB, uint64_t storage, uint64_t userData) {
    // Having storage and no read callback, its view value comes straight from the program's memory
    // through maskedRead. With base 0 there is no platform register, so no mask applies.
    RegisterSpec s = {name,    description, 0,     0,     width, 0,     0,   viewCB,
                      storage, userData,    false, false, false, false, true};
    return createRegister(instance, functionName, s);
}

void pseCreateRegisterField(vmiProcessorP instance, uint32_t handle, uint64_t name,
                            uint64_t description, uint32_t bitOffset, uint32_t bitWidth,
                            uint32_t readable, uint32_t writable) {
    auto *reg = static_cast<pseRegister *>(pseValidateHandle(instance, handle, PSE_TABLE_REGISTER));
    // Fields belong to the platform's register, so a call for a register created with base 0 does
    // nothing, and neither does one whose handle is not valid.
    if (!reg || !reg->mmRegister) {
        return;
    }
    pseExtAddMMRegisterField(reg->mmRegister, pseProgramString(instance, name).c_str(),
                             pseProgramString(instance, description).c_str(), bitOffset, bitWidth,
                             readable != 0, writable != 0, 0);
}

// ---------------------------------------------------------------------------------------------
// Register access for debuggers and reports.

pseRegister *pseGetNextRegister(vmiProcessorP peripheral, pseRegister *previous) {
    // A null previous starts the walk and a null result ends it. The peripheral matters only for
    // the first step; after that the links alone are followed.
    if (previous) {
        return previous->next;
    }
    pseBaseInfo *info = pseGetBaseInfo(pseGetPeripheralBase(peripheral));
    return info && info->bus ? info->bus->registers : nullptr;
}

pseRegister *pseGetNthRegister(vmiProcessorP peripheral, uint32_t n) {
    pseRegister *reg = pseGetNextRegister(peripheral, nullptr);
    // Counts from 0, newest register first, and an index past the end gives null. The register is
    // tested before the count, so the walk never steps off the list.
    while (reg && n--) {
        reg = reg->next;
    }
    return reg;
}

pseRegister *pseGetRegisterByName(vmiProcessorP peripheral, const char *name) {
    pseRegister *found = nullptr;
    for (pseRegister *reg = pseGetNextRegister(peripheral, nullptr); reg; reg = reg->next) {
        if (reg->named && name && reg->name == name) {
            // A name that occurs twice is ambiguous and gives null just like an unknown one, so
            // the whole list has to be searched even after a match.
            if (found) {
                return nullptr;
            }
            found = reg;
        }
    }
    return found;
}

// This pointer and the description's point into the register's own strings and must not be used
// after pseDeleteRegisters.
const char *pseGetRegisterName(pseRegister *reg) { return reg->name.c_str(); }
const char *pseGetRegisterDescription(pseRegister *reg) { return reg->description.c_str(); }
uint32_t pseGetRegisterBytes(pseRegister *reg) { return reg->width; }
uint32_t pseGetRegisterOffset(pseRegister *reg) { return uint32_t(reg->offset); }

// Fetches the value for display, trying plain storage, then the view callback, then a read at the
// register's address. The buffer must hold the full width of the register.
bool pseViewRegisterValue(pseRegister *reg, void *buffer) {
    ZLK_ASSERT(reg, "%s", "callViewFn with no client data");
    auto *out = static_cast<uint8_t *>(buffer);
    // Storage counts only when there is no read callback, the same precedence as in readN. Address
    // 0 asks maskedRead for the register from its first byte.
    if (reg->nByte && reg->storage && !reg->readCB) {
        maskedRead(reg, 0, reg->width, out);
    } else if (reg->viewCB) {
        // A view callback takes just the user data and the buffer, and it runs marked as an
        // artifact access.
        pseArg args[] = {{pseArg::ADDR, reg->userData, nullptr},
                         {pseArg::BUFFER, reg->width, nullptr}};
        pseCallback(reg->owner, PSE_READ, reg->viewCB, args, 2, true, 0, reg->width, 0, out, false,
                    false);
    } else {
        pseReadNBytePSEDomain(reg->owner, reg->base + reg->offset, out, reg->width);
    }
    return true;
}

// Unlike pseViewRegisterValue, this runs an N-byte register's read callback, with whatever effects
// it has, and never uses the view callback.
bool pseReadRegisterValue(pseRegister *reg, void *buffer) {
    ZLK_ASSERT(reg, "%s", "callReadFn with no client data");
    auto *out = static_cast<uint8_t *>(buffer);
    // This calls the callback directly and not through readN, so no read event fires, no re-entry
    // guard applies and a byte-reversed register delivers its bytes in its own order.
    if (reg->nByte && reg->readCB) {
        runNByteRead(reg, reg->readCB, reg->userData, reg->base + reg->offset, reg->width, out,
                     true, 0);
    } else if (reg->nByte && reg->storage) {
        maskedRead(reg, 0, reg->width, out);
    } else {
        pseReadNBytePSEDomain(reg->owner, reg->base + reg->offset, out, reg->width);
    }
    return true;
}

// Writes the full width. Storage without a write callback goes through maskedWrite, so protected
// bits keep their value here too; a write callback takes precedence over storage, as in writeN.
bool pseSetRegisterValue(pseRegister *reg, const void *data) {
    ZLK_ASSERT(reg, "%s", "callWriteFn with no client data");
    auto *in = static_cast<const uint8_t *>(data);
    if (reg->nByte && reg->storage && !reg->writeCB) {
        maskedWrite(reg, 0, reg->width, in);
    } else if (reg->nByte && reg->writeCB) {
        // The artifact flag is set, so the program can tell this write from one made by running
        // code. As in pseReadRegisterValue, the data is passed on without reversal.
        runNByteWrite(reg, reg->writeCB, reg->userData, reg->base + reg->offset, reg->width, in,
                      true, 0);
    } else {
        pseWriteNBytePSEDomain(reg->owner, reg->base + reg->offset, in, reg->width);
    }
    return true;
}
