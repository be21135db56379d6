// A peripheral's bus side: its bus windows, address spaces, device callback records and
// register models.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/nl_object.h"
#include "pse/pse_internal.h"

struct pseDeviceInfo;

struct pseRegister {
    pseRegister *next; // registers with a bus address, newest first
    std::string name, description;
    bool named;
    vmiProcessorP owner; // the base
    nlMMRegisterP mmRegister;
    uint64_t offset, base;
    uint32_t viewCB, readCB, writeCB;
    uint32_t storage; // N-byte registers without callbacks keep their value here
    uint32_t userData;
    uint32_t width;
    std::vector<uint8_t> lastWritten;
    bool writeMaskLoaded, readMaskLoaded, bigEndian, nByte;
    bool readable, writable;
    std::vector<uint8_t> writeMask, readMask;
    void *readEvent, *writeEvent; // view events of the register's view object, or none
};

// What a range of the local bus does on reads and writes, handed to the memory model.
struct pseDeviceCallbacks {
    uint8_t readKind, writeKind; // 0 one to four bytes, 1 N bytes
    uint32_t readCB, readUserData;
    pseRegister *readRegister;
    uint8_t readPresent;
    uint32_t writeCB, writeUserData;
    pseRegister *writeRegister;
    uint8_t writePresent;
};

// The record the memory model keeps as a device's user data; shared by equal installations.
struct pseDeviceInfo {
    pseDeviceInfo *next;
    const pseDeviceInfo **inProgress;
    vmiProcessorP peripheral;
    uint8_t readKind, writeKind;
    uint32_t readCB, readUserData;
    pseRegister *readRegister;
    uint32_t writeCB, writeUserData;
    pseRegister *writeRegister;
};

struct pseBusHandle {
    memDomain *target, *source;
    uint64_t low, high;
    uint32_t handle;
    bool master;
    std::string name;
};

struct pseAddressSpace {
    uint64_t low, high;
    memDomain *domain;
    uint32_t handle;
    std::string portName;
};

struct pseBusState {
    pseRegister *registers = nullptr;
    std::vector<std::unique_ptr<pseRegister>> owned;
    pseDeviceInfo *devices = nullptr;
    const pseDeviceInfo *inProgress = nullptr;
    std::vector<std::unique_ptr<pseBusHandle>> windows;
    std::vector<std::unique_ptr<pseAddressSpace>> spaces;
};

pseBusState *pseBus(vmiProcessorP instance);
void *pseValidateHandle(vmiProcessorP instance, uint32_t handle, uint32_t table);
void pseDeleteHandle(vmiProcessorP instance, uint32_t handle, uint32_t table);
std::string pseProgramString(vmiProcessorP instance, uint64_t address);
