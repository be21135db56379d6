// A module model as a user writes one: built against the platform interface alone, loaded by
// path, it makes a bus, a memory and a RISC-V processor through op entries, loads the program
// named by its "program" parameter and watches the program's accesses.
#include <cstring>

#include "module/op_module_state.h"
#include "vmi/model_attrs.h"

namespace {

opModuleState *stateOf(void *object) { return static_cast<opModuleState *>(object); }

// Shared by the three monitor callbacks; appends one entry to the log in the order the accesses
// are reported.
void record(opModuleState *s, char kind, nlProcessorP processor, uint64_t address,
            uint32_t bytes, const void *value) {
    // Once the 64 entries are used, later accesses are dropped and accessCount stays at 64, so a
    // full log may be incomplete.
    if (s->accessCount == sizeof s->accesses / sizeof s->accesses[0]) {
        return;
    }
    opModuleAccess &a = s->accesses[s->accessCount++];
    a.kind = kind;
    // False for an access reported for anything but the processor built in construct.
    a.byCpu = processor == s->cpu;
    a.bytes = bytes;
    a.address = address;
    a.value = 0;
    // At most four bytes are kept, while a.bytes still tells the full size: an 8-byte access
    // stores its first four. Clearing value beforehand matters for short ones, where the copy
    // leaves the remaining bytes untouched.
    memcpy(&a.value, value, bytes < 4 ? bytes : 4);
}

// The user argument is the state pointer that construct passed when adding the monitor. The
// callbacks differ only in the letter they log.
void onRead(nlProcessorP p, uint64_t address, uint32_t bytes, const void *value, void *user,
            uint64_t) {
    record(stateOf(user), 'r', p, address, bytes, value);
}
void onWrite(nlProcessorP p, uint64_t address, uint32_t bytes, const void *value, void *user,
             uint64_t) {
    record(stateOf(user), 'w', p, address, bytes, value);
}
void onFetch(nlProcessorP p, uint64_t address, uint32_t bytes, const void *value, void *user,
             uint64_t) {
    record(stateOf(user), 'f', p, address, bytes, value);
}

// Writes bits and index only when the register exists; on a null result the caller's variables
// keep their old contents.
const char *regName(opModuleState *s, const char *name, uint32_t *bits, uint32_t *index) {
    vmiRegInfoCP reg = opProcessorRegByName(s->cpu, name);
    if (!reg) {
        return nullptr;
    }
    *bits = opRegBits(reg);
    *index = opRegIndex(reg);
    return opRegName(reg);
}
const char *regNameByIndex(opModuleState *s, uint32_t index) {
    vmiRegInfoCP reg = opProcessorRegByIndex(s->cpu, index);
    return reg ? opRegName(reg) : nullptr;
}

bool regRead(opModuleState *s, const char *name, uint32_t *value) {
    return opProcessorRegReadByName(s->cpu, name, value);
}
bool regReadByIndex(opModuleState *s, uint32_t index, uint32_t *value) {
    vmiRegInfoCP reg = opProcessorRegByIndex(s->cpu, index);
    // The lookup is tested first, so an unknown index gives false without attempting a read.
    return reg && opProcessorRegRead(s->cpu, reg, value);
}
// The value arrives by copy, and the address of that copy is handed on; the op entry takes a
// pointer to the data.
bool regWrite(opModuleState *s, const char *name, uint32_t value) {
    return opProcessorRegWriteByName(s->cpu, name, &value);
}
uint64_t pc(opModuleState *s) { return opProcessorPC(s->cpu); }
void breakAt(opModuleState *s, uint64_t address, bool set) {
    if (set) {
        opProcessorBreakpointAddrSet(s->cpu, address);
    } else {
        opProcessorBreakpointAddrClear(s->cpu, address);
    }
}
void breakAfter(opModuleState *s, uint64_t instructions) {
    opProcessorBreakpointICountSet(s->cpu, instructions);
}

// The null argument stands where a processor could be named, so the access is made on behalf of
// none.
bool busRead(opModuleState *s, uint64_t address, void *buffer, uint32_t bytes) {
    return opBusRead(s->bus, nullptr, address, buffer, bytes);
}
bool busWrite(opModuleState *s, uint64_t address, const void *buffer, uint32_t bytes) {
    return opBusWrite(s->bus, nullptr, address, buffer, bytes);
}
// Takes an offset within the memory, not a bus address. The two agree in this platform because
// construct maps the RAM from address 0.
bool memoryRead(opModuleState *s, uint64_t offset, void *buffer, uint32_t bytes) {
    return opMemoryRead(s->memory, offset, buffer, bytes);
}
bool memoryWrite(opModuleState *s, uint64_t offset, const void *buffer, uint32_t bytes) {
    return opMemoryWrite(s->memory, offset, buffer, bytes);
}
// The size is given as a number of objects of objectBytes each, and hostEndian is passed through
// unchanged. The false argument is fixed here, so callers cannot vary it.
bool processorRead(opModuleState *s, uint64_t address, void *buffer, uint32_t objectBytes,
                   uint32_t objects, uint32_t hostEndian) {
    return opProcessorRead(s->cpu, address, buffer, objectBytes, objects, false, hostEndian);
}
bool processorWrite(opModuleState *s, uint64_t address, const void *buffer,
                    uint32_t objectBytes, uint32_t objects, uint32_t hostEndian) {
    return opProcessorWrite(s->cpu, address, buffer, objectBytes, objects, false, hostEndian);
}

// The state keeps no module pointer, so the root is found from the processor.
nlProcessorP run(opModuleState *s) { return opRootModuleSimulate(opObjectRootModule(s->cpu)); }

// Each deletion repeats the range, callback and user pointer of its counterpart in construct;
// change both together. The log itself is kept, so accesses already recorded can still be read.
void stopMonitoring(opModuleState *s) {
    opBusReadMonitorDelete(s->bus, nullptr, OP_MODULE_VALUE, OP_MODULE_RESULT + 3, onRead, s);
    opMemoryWriteMonitorDelete(s->memory, nullptr, OP_MODULE_VALUE, OP_MODULE_RESULT + 3,
                               onWrite, s);
    opProcessorFetchMonitorDelete(s->cpu, 0x1000, OP_MODULE_CODE_END, onFetch, s);
}

// Builds in order of dependence: the bus, then the memory and processor connected to it, then the
// program load, the monitors and the operation table. It leaves accessCount alone, so record
// depends on the instance data starting at zero.
void construct(nlModuleP module, void *object) {
    opModuleState *s = stateOf(object);
    s->bus = opBusNew(module, "bus", 32, nullptr, nullptr);
    // The bounds are inclusive: 0 to 0xfffff is 1 MiB. The empty element ends the connection list.
    const opBusConnection ramBuses[] = {{s->bus, "sp1", 0, 0xfffff, 1, 0}, {}};
    const opConnections ramConnections = {ramBuses, nullptr, nullptr, nullptr};
    s->memory = opMemoryNew(module, "ram", 7, 0xfffff, &ramConnections, nullptr);

    // Both processor ports join the same bus, so fetches and data accesses reach the same RAM.
    const opBusConnection cpuBuses[] = {
        {s->bus, "INSTRUCTION", 0, 0, 0, 0}, {s->bus, "DATA", 0, 0, 0, 0}, {}};
    const opConnections cpuConnections = {cpuBuses, nullptr, nullptr, nullptr};
    // A null list starts a new one; each further call takes the list so far and returns it
    // extended, so the result must be kept.
    nlParamP params = opParamEnumSet(nullptr, "variant", "RV32I");
    params = opParamBoolSet(params, "defaultsemihost", true);
    const char *model = opVLNVString(nullptr, "partner.zlk.org", nullptr, "riscv", "1.0",
                                     MDL_PROCESSOR, 0, NL_VLNV_PRINT);
    s->cpu = opProcessorNew(module, model, "cpu", &cpuConnections, params);
    // Loading waits until the RAM and processor exist, and comes before the monitors are added, so
    // nothing the load does enters the log.
    opProcessorApplicationLoad(s->cpu, opObjectParamStringValue(module, "program"),
                               NL_LDR_FAIL_IS_ERROR | NL_LDR_SET_START, 0);

    // Reads seen on the bus, writes seen by the memory, fetches by the processor.
    opBusReadMonitorAdd(s->bus, nullptr, OP_MODULE_VALUE, OP_MODULE_RESULT + 3, onRead, s);
    // The inclusive end RESULT + 3 is 0x1047, so the range from 0x1040 covers both data words in
    // full.
    opMemoryWriteMonitorAdd(s->memory, nullptr, OP_MODULE_VALUE, OP_MODULE_RESULT + 3, onWrite,
                            s);
    // The range 0x1000 to 0x1023 is 36 bytes, room for nine 4-byte instructions.
    opProcessorFetchMonitorAdd(s->cpu, 0x1000, OP_MODULE_CODE_END, onFetch, s);

    // The functions have internal linkage, so code outside this module reaches them only through
    // these pointers; an operation added to opModuleState must be assigned here before it can be
    // called.
    s->regName = regName;
    s->regNameByIndex = regNameByIndex;
    s->regRead = regRead;
    s->regReadByIndex = regReadByIndex;
    s->regWrite = regWrite;
    s->pc = pc;
    s->breakAt = breakAt;
    s->breakAfter = breakAfter;
    s->busRead = busRead;
    s->busWrite = busWrite;
    s->memoryRead = memoryRead;
    s->memoryWrite = memoryWrite;
    s->processorRead = processorRead;
    s->processorWrite = processorWrite;
    s->run = run;
    s->stopMonitoring = stopMonitoring;
}

// There is a single formal, so any non-null previous ends the walk. The table is static because
// its address outlives the call.
const opParamSpec *paramSpecs(nlModuleP, const opParamSpec *previous) {
    static const opParamSpec specs[] = {
        {"program", "The program the processor runs", nullptr, NL_PARAM_STRING, 0, {}},
    };
    return previous ? nullptr : &specs[0];
}

} // namespace

// The initialisers are positional, so each null holds the place of a callback this module does not
// supply, and adding or removing one would shift paramSpecs to another slot. The sizeof entry must
// match the type that construct casts its object to.
extern "C" __attribute__((visibility("default"))) const nlModuleAttrs modelAttrs = {
    NL_OP_VERSION,
    MDL_MODULE,
    0,
    "opmodule",
    sizeof(opModuleState),
    NL_VISIBLE,
    NL_UNSET,
    NL_PP_MODULE,
    0,
    {},
    {"test.zlk.org", "module", "opmodule", "1.0"},
    construct,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    paramSpecs,
    nullptr,
};
