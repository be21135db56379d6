// Model commands: commands that processor models, memory-model components and extension
// libraries publish (for example a processor's "dumpTLB"), run from the debugger console, a
// control file or the command layer. A command takes either the raw argument vector or typed
// argument values parsed from "-name value" words.
#pragma once

#include <cstdint>

#include "common/common_ext.h"
#include "common/pool.h"

enum cmdArgType : uint32_t {
    CMD_AT_BOOL = 1,
    CMD_AT_INT32 = 2,
    CMD_AT_INT64 = 3,
    CMD_AT_UNS32 = 4,
    CMD_AT_UNS64 = 5,
    CMD_AT_DOUBLE = 6,
    CMD_AT_STRING = 7,
    CMD_AT_ENUM = 8,
    CMD_AT_ENDIAN = 9,
    CMD_AT_POINTER = 10,
};

// Values of an endian argument.
enum cmdEndian : uint32_t {
    CMD_ENDIAN_LITTLE = 1,
    CMD_ENDIAN_BIG = 2,
    CMD_ENDIAN_EITHER = 3,
};

// Argument flag: the current value is read through an accessor instead of a variable.
constexpr uint32_t CMD_ARG_ACCESSOR = 0x20;
// Command flag: a raw-callback command still handles "-help" itself.
constexpr uint32_t CMD_HANDLES_HELP = 0x100000;

typedef struct cmdSpecS *cmdSpecP;
typedef struct cmdArgS *cmdArgP;

union cmdValue {
    bool b;
    int32_t i32;
    int64_t i64;
    uint32_t u32; // also enum and endian values
    uint64_t u64;
    double d;
    const char *s;
    void *p;
};

// One parsed argument, as a parsed callback receives them (indexed by argument index).
struct cmdArgValue {
    const char *name;
    uint32_t type;
    uint8_t given;
    uint8_t changed;
    cmdValue value;
};
static_assert(sizeof(cmdArgValue) == 24, "cmdArgValue layout");

typedef const char *(*cmdRawFn)(void *user, int argc, const char **argv);
typedef const char *(*cmdParsedFn)(void *user, uint32_t argc, cmdArgValue *values);
// Reads an argument's current value into *value.
typedef void (*cmdAccessFn)(vmiProcessorP owner, uint32_t type, uint32_t argIndex, cmdValue *value,
                            cmdSpecP command);

typedef void (*cmdArgsFn)(const char *name, uint32_t type, uint32_t flags, const char *help,
                          uint32_t id, const char *value, bool changed, void *user);
typedef void (*cmdValuesFn)(const char *name, const char *help, uint32_t type, uint32_t flags,
                            bool hasValue, const char *value, uint32_t id, void *user);

void cmdInit(memoryAccountP account);

cmdSpecP cmdSpecNew(vmiProcessorP owner, const char *name, const char *help, uint32_t flags,
                    cmdRawFn raw, cmdParsedFn parsed, void *user);
// variable is the variable's address, or the cmdAccessFn when flags has CMD_ARG_ACCESSOR. NULL
// (with an error) for a name already used in the command.
cmdArgP cmdArgNew(cmdSpecP spec, const char *name, const char *help, uint32_t type, uint32_t flags,
                  bool mandatory, void *variable);
void cmdArgEnumNew(cmdArgP arg, const char *name, const char *help, uint32_t value);

// Runs the command; argv[0] is its name. NULL when the arguments were wrong.
const char *cmdCall(cmdSpecP spec, int argc, const char **argv);
void cmdDelete(cmdSpecP spec);

// Arguments in name order with their current value and whether it changed since last seen.
void cmdCallOnArgs(cmdSpecP spec, cmdArgsFn callback, void *user);
// Arguments in argument-index order, optionally only those whose value changed.
void cmdCallOnValues(cmdSpecP spec, cmdValuesFn callback, bool onlyChanged, void *user);
cmdArgValue *cmdFindArgValue(uint32_t count, cmdArgValue *values, const char *name);

bool cmdMightHaveChanged(void); // returns and clears the flag
void cmdChanged(void);

const char *cmdArgTypeString(uint32_t type);
uint32_t cmdSpecId(cmdSpecP spec);
const char *cmdSpecName(cmdSpecP spec);
const char *cmdSpecHelp(cmdSpecP spec); // NULL without help text
uint32_t cmdSpecFlags(cmdSpecP spec);
uint32_t cmdArgId(cmdArgP arg);
