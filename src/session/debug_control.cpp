// The debug interface's control of processors: each operation maps onto the processor core
// through the debug forwarders, on the model handle behind the platform's processor object.
#include "session/debug_control.h"

#include "session/debug_watch_ext.h"
#include "session/runtime_control.h"

namespace {

// Bit 0 of the core's processor flags: set by the user, it keeps the processor from running.
constexpr uint8_t FROZEN_BY_USER = 0x01;

// Each opi operation below converts its platform object here first, so the forwarders are handed
// the model handle and not the platform object.
vmiProcessorP handleOf(nlProcessorP processor) { return opiProcessorData(processor); }

// The forms the model knows are passed on; any other is the normal one.
uint32_t disassembleForm(uint32_t form) {
    // The form is compared as a whole value, not tested bit by bit, so an unknown number still
    // gives a disassembly instead of a failure.
    switch (form) {
    case NL_DSA_UNCOOKED:
    case NL_DSA_BASE:
    case NL_DSA_MODEL:
        return form;
    default:
        return NL_DSA_NORMAL;
    }
}

} // namespace

extern "C" {

void opiProcessorBreakpointAddrSet(nlProcessorP processor, uint64_t address) {
    sessExtSetAddressBreakpoint(handleOf(processor), address);
}

bool opiProcessorBreakpointAddrClear(nlProcessorP processor, uint64_t address) {
    return sessExtClearAddressBreakpoint(handleOf(processor), address);
}

// The count is a distance from where the processor is now: set to 5 after 1000 executed
// instructions, it stops the processor at 1005.
void opiProcessorBreakpointICountSet(nlProcessorP processor, uint64_t count) {
    sessExtSetRelativeICountBreakpoint(handleOf(processor), count);
}

void opiProcessorBreakpointICountClear(nlProcessorP processor) {
    sessExtClearICountBreakpoint(handleOf(processor));
}

void opiProcessorFreeze(nlProcessorP processor) {
    sessExtSetProcessorFlag(handleOf(processor), FROZEN_BY_USER);
}

void opiProcessorUnfreeze(nlProcessorP processor) {
    sessExtClearProcessorFlag(handleOf(processor), FROZEN_BY_USER);
}

// Tests the user's bit alone, the one opiProcessorFreeze sets and opiProcessorUnfreeze clears; a
// processor that is idle for another reason still answers false.
bool opiProcessorFrozen(nlProcessorP processor) {
    return sessExtGetProcessorFlag(handleOf(processor), FROZEN_BY_USER);
}

uint64_t opiProcessorPC(nlProcessorP processor) { return sessExtFullPC(handleOf(processor)); }

uint64_t opiProcessorPCDS(nlProcessorP processor, bool *inDelaySlot) {
    vmiProcessorP handle = handleOf(processor);
    // The flag is optional: a caller that wants just the address may pass null.
    if (inDelaySlot) {
        *inDelaySlot = sessExtInDelaySlot(handle);
    }
    return sessExtFullPC(handle);
}

bool opiProcessorPCInDS(nlProcessorP processor) { return sessExtInDelaySlot(handleOf(processor)); }

// Works from the address given, not from the current program counter; to look past the current
// instruction, pass the result of opiProcessorPC.
uint64_t opiProcessorPCNext(nlProcessorP processor, uint64_t address) {
    return sessExtNextInstruction(handleOf(processor), address);
}

bool opiProcessorFaultAddress(nlProcessorP processor, uint64_t *address) {
    return sessExtFaultAddress(handleOf(processor), address);
}

void opiProcessorPCSet(nlProcessorP processor, uint64_t value) {
    vmiProcessorP handle = handleOf(processor);
    // The register is found by its usage because its name differs between models. A 32-bit
    // register given 0x100002000 takes the low four bytes and ends up as 0x2000.
    if (vmiRegInfoCP pc = sessExtRegByUsage(handle, vmi_REG_PC)) {
        // The register takes its own width of the little-endian value.
        sessExtWriteReg(handle, pc, &value);
    } else {
        // A model that describes no program-counter register has nothing to write through, so the
        // core's own program counter is set directly.
        sessExtSetPC(handle, value);
    }
}

// No length is passed, so the buffer must hold at least the register's full width.
bool opiProcessorRegRead(nlProcessorP processor, vmiRegInfoCP reg, void *buffer) {
    return sessExtReadReg(handleOf(processor), reg, buffer);
}

bool opiProcessorRegWrite(nlProcessorP processor, vmiRegInfoCP reg, const void *buffer) {
    return sessExtWriteReg(handleOf(processor), reg, buffer);
}

bool opiProcessorRegReadByName(nlProcessorP processor, const char *name, void *buffer) {
    vmiProcessorP handle = handleOf(processor);
    vmiRegInfoCP reg = sessExtRegByName(handle, name);
    // An unknown name stops here and leaves the buffer untouched; false therefore means either no
    // such register or a failed read.
    return reg && sessExtReadReg(handle, reg, buffer);
}

bool opiProcessorRegWriteByName(nlProcessorP processor, const char *name, const void *buffer) {
    vmiProcessorP handle = handleOf(processor);
    vmiRegInfoCP reg = sessExtRegByName(handle, name);
    // As for reading, false covers both an unknown name and a write the core did not accept.
    return reg && sessExtWriteReg(handle, reg, buffer);
}

void opiProcessorRegDump(nlProcessorP processor) { sessExtDumpRegisters(handleOf(processor)); }

// The form goes through disassembleForm first, so the core receives one of the four forms named
// there.
const char *opiProcessorDisassemble(nlProcessorP processor, uint64_t address, uint32_t form) {
    return sessExtDisassemble(handleOf(processor), address, disassembleForm(form));
}
}
