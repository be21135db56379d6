// Parameters of a peripheral program: the program asks for a parameter by name and the engine
// writes its value from the object model into the program's variable. "Attribute" calls write
// only a value that an override or the platform set; "ParamValue" calls always write, the
// default when nothing set it. Both tell whether it was set.
#include <cstring>
#include <string>

#include "pse/pse_ext.h"
#include "pse/pse_info.h"
#include "pse/pse_internal.h"
#include "vmi/ext/pse_extern.h"

namespace {

// Copies named settings from the object model into a peripheral program's memory. An entry point
// picks a value type, a reader and a write policy, then hands over to fetch or fetchString, which
// first go through request to find the peripheral, run the pre-simulation check and read the name.
// The value is then written through the calling instance. Apart from the plain boolean query,
// which returns the value itself, entry points return 1 when a value was found and accepted, else
// 0. The phrases below only reach the check and have no effect on conversion or size.
constexpr const char *FETCH_STRING = "fetch a string parameter";
constexpr const char *FETCH_UNS64 = "fetch an Uns64 parameter";
constexpr const char *FETCH_INTEGER = "fetch an integer parameter";
constexpr const char *FETCH_ENDIAN = "fetch an Endian parameter";
constexpr const char *FETCH_ENUM = "fetch an Enum parameter";

// The peripheral, checked to be before the simulation, and the parameter's name.
struct Request {
    vmiProcessorP base;
    std::string name;
};

// Runs before any lookup, so the check comes ahead of reading the name and of writing to the
// program's memory.
Request request(vmiProcessorP instance, const char *action, uint64_t nameAddress) {
    vmiProcessorP base = pseGetPeripheralBase(instance);
    pseExtPreSimulationCheck(base, action);
    const char *name = nameAddress ? pseExtGetString(pseExtDataDomain(base), nameAddress) : nullptr;
    // A std::string must not be built from null, so a zero address or a failed read becomes an
    // empty name. Holding a copy also frees later calls from depending on how long the returned
    // pointer stays valid.
    return {base, name ? name : ""};
}

// T fixes how many bytes land in the program's variable, whatever type the reader returns, so it
// must match the variable's size: uint8_t writes one byte, double writes eight.
template <typename T, typename Read>
bool fetch(vmiProcessorP instance, const char *function, const char *action, uint64_t name,
           uint64_t valueAddress, bool always, Read read) {
    Request r = request(instance, action, name);
    // Starts false so that a reader that leaves the flag alone counts as not set.
    bool found = false;
    T value = read(function, r.base, r.name.c_str(), &found);
    // With always false, an unset parameter leaves the program's variable as it was; with always
    // true, the reader's result is stored, yet the return value still says it was not set.
    if (found || always) {
        pseWriteNBytePSEDomain(instance, valueAddress, &value, sizeof value);
    }
    return found;
}

// The value and its terminating zero when it is set and shorter than the buffer.
bool fetchString(vmiProcessorP instance, const char *function, uint64_t name,
                 uint64_t valueAddress, uint32_t bytes) {
    Request r = request(instance, FETCH_STRING, name);
    const char *value = pseExtStringAttribute(function, r.base, r.name.c_str());
    // Equal length is refused too, because the terminating zero needs a byte: with bytes at 8,
    // seven characters fit and eight do not. A string that is too long is never truncated; the
    // buffer stays untouched and the result is the same as for an unset one.
    if (!value || strlen(value) >= bytes) {
        return false;
    }
    pseWriteNBytePSEDomain(instance, valueAddress, value, uint32_t(strlen(value) + 1));
    return true;
}

uint32_t endianValue(const char *function, vmiProcessorP base, const char *name, bool *found) {
    return pseExtEndianAttribute(function, base, name, found);
}
uint32_t ptrValue(const char *function, vmiProcessorP base, const char *name, bool *found) {
    // A pointer does not convert to an integer implicitly, hence this adapter for fetch. Only the
    // low 32 bits are kept: 0x123456789 becomes 0x23456789.
    return uint32_t(uintptr_t(pseExtPtrAttribute(function, base, name, found)));
}

} // namespace

// Takes no address to write to and passes null for the found flag, so a caller cannot tell an
// unset parameter from one set to false.
uint32_t pseBoolAttribute(vmiProcessorP instance, const char *function, uint64_t name) {
    Request r = request(instance, FETCH_STRING, name);
    return pseExtBoolAttribute(function, r.base, r.name.c_str(), nullptr);
}
uint32_t pseDoubleAttribute(vmiProcessorP instance, const char *function, uint64_t name,
                        uint64_t value) {
    return fetch<double>(instance, function, FETCH_UNS64, name, value, false,
                         pseExtDoubleAttribute);
}
uint32_t pseInt32Attribute(vmiProcessorP instance, const char *function, uint64_t name,
                       uint64_t value) {
    return fetch<int32_t>(instance, function, FETCH_INTEGER, name, value, false,
                          pseExtInt32Attribute);
}
uint32_t pseUns32Attribute(vmiProcessorP instance, const char *function, uint64_t name,
                       uint64_t value) {
    return fetch<uint32_t>(instance, function, FETCH_INTEGER, name, value, false,
                           pseExtUns32Attribute);
}
uint32_t pseInt64Attribute(vmiProcessorP instance, const char *function, uint64_t name,
                       uint64_t value) {
    return fetch<int64_t>(instance, function, FETCH_UNS64, name, value, false,
                          pseExtInt64Attribute);
}
uint32_t pseUns64Attribute(vmiProcessorP instance, const char *function, uint64_t name,
                       uint64_t value) {
    return fetch<uint64_t>(instance, function, FETCH_UNS64, name, value, false,
                           pseExtUns64Attribute);
}
uint32_t pseStringAttribute(vmiProcessorP instance, const char *function, uint64_t name,
                        uint64_t value, uint32_t bytes) {
    return fetchString(instance, function, name, value, bytes);
}

uint32_t pseBoolParameter(vmiProcessorP instance, const char *function, uint64_t name,
                      uint64_t value) {
    // The program's variable is a single byte here, so its neighbours are not overwritten.
    return fetch<uint8_t>(instance, function, FETCH_STRING, name, value, true,
                          pseExtBoolAttribute);
}
uint32_t pseDoubleParameter(vmiProcessorP instance, const char *function, uint64_t name,
                        uint64_t value) {
    return fetch<double>(instance, function, FETCH_UNS64, name, value, true,
                         pseExtDoubleAttribute);
}
uint32_t pseEndianParameter(vmiProcessorP instance, const char *function, uint64_t name,
                        uint64_t value) {
    return fetch<uint32_t>(instance, function, FETCH_ENDIAN, name, value, true, endianValue);
}
uint32_t pseEnumParameter(vmiProcessorP instance, const char *function, uint64_t name,
                      uint64_t value) {
    return fetch<uint32_t>(instance, function, FETCH_ENUM, name, value, true,
                           pseExtEnumAttribute);
}
uint32_t psePtrParameter(vmiProcessorP instance, const char *function, uint64_t name,
                     uint64_t value) {
    return fetch<uint32_t>(instance, function, FETCH_ENUM, name, value, true, ptrValue);
}
uint32_t pseInt32Parameter(vmiProcessorP instance, const char *function, uint64_t name,
                       uint64_t value) {
    return fetch<int32_t>(instance, function, FETCH_INTEGER, name, value, true,
                          pseExtInt32Attribute);
}
uint32_t pseUns32Parameter(vmiProcessorP instance, const char *function, uint64_t name,
                       uint64_t value) {
    return fetch<uint32_t>(instance, function, FETCH_INTEGER, name, value, true,
                           pseExtUns32Attribute);
}
uint32_t pseInt64Parameter(vmiProcessorP instance, const char *function, uint64_t name,
                       uint64_t value) {
    return fetch<int64_t>(instance, function, FETCH_UNS64, name, value, true,
                          pseExtInt64Attribute);
}
uint32_t pseUns64Parameter(vmiProcessorP instance, const char *function, uint64_t name,
                       uint64_t value) {
    return fetch<uint64_t>(instance, function, FETCH_UNS64, name, value, true,
                           pseExtUns64Attribute);
}
uint32_t pseStringParameter(vmiProcessorP instance, const char *function, uint64_t name,
                        uint64_t value, uint32_t bytes) {
    // Takes the same path as the attribute form: the always-write policy of fetch does not apply,
    // and the program must check the result before using its buffer.
    return fetchString(instance, function, name, value, bytes);
}
