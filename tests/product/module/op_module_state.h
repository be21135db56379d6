// The instance data of the test module model: what it built, what its monitors saw, and the
// operations the test asks of it. Each operation is written in the module with op entries only,
// so that calling it shows that the module bound to the interface the host exports.
#pragma once

#include <cstdint>

#include "platform/op.h"
#include "session/debug_control.h"
#include "session/op_session.h"

// The program's data words (programs/opmodule.S).
constexpr uint64_t OP_MODULE_VALUE = 0x1040;
constexpr uint64_t OP_MODULE_RESULT = 0x1044;
constexpr uint64_t OP_MODULE_CODE_END = 0x1023;

struct opModuleAccess {
    char kind; // 'r', 'w' or 'f'
    bool byCpu;
    uint32_t bytes;
    uint64_t address;
    uint32_t value;
};

struct opModuleState {
    nlBusP bus;
    nlMemoryP memory;
    nlProcessorP cpu;
    opModuleAccess accesses[64];
    uint32_t accessCount;
    // A register read-only description: its name, bits and index; NULL names: not found.
    const char *(*regName)(opModuleState *state, const char *name, uint32_t *bits,
                           uint32_t *index);
    const char *(*regNameByIndex)(opModuleState *state, uint32_t index);
    // Register values by name and by debugger index (32-bit registers).
    bool (*regRead)(opModuleState *state, const char *name, uint32_t *value);
    bool (*regReadByIndex)(opModuleState *state, uint32_t index, uint32_t *value);
    bool (*regWrite)(opModuleState *state, const char *name, uint32_t value);
    uint64_t (*pc)(opModuleState *state);
    // Breakpoints: at an address, and after a number of further instructions.
    void (*breakAt)(opModuleState *state, uint64_t address, bool set);
    void (*breakAfter)(opModuleState *state, uint64_t instructions);
    // Memory through the bus, the memory object and the processor.
    bool (*busRead)(opModuleState *state, uint64_t address, void *buffer, uint32_t bytes);
    bool (*busWrite)(opModuleState *state, uint64_t address, const void *buffer, uint32_t bytes);
    bool (*memoryRead)(opModuleState *state, uint64_t offset, void *buffer, uint32_t bytes);
    bool (*memoryWrite)(opModuleState *state, uint64_t offset, const void *buffer,
                        uint32_t bytes);
    bool (*processorRead)(opModuleState *state, uint64_t address, void *buffer,
                          uint32_t objectBytes, uint32_t objects, uint32_t hostEndian);
    bool (*processorWrite)(opModuleState *state, uint64_t address, const void *buffer,
                           uint32_t objectBytes, uint32_t objects, uint32_t hostEndian);
    // Runs the platform until it stops; the processor it stopped for.
    nlProcessorP (*run)(opModuleState *state);
    void (*stopMonitoring)(opModuleState *state);
};
