// Processor commands and documentation: the built-in commands every processor gets (itrace,
// isync, icountceiling), the operations through which models add commands of their own, and the
// operations that build a processor's documentation tree.
#pragma once

#include <cstdint>

#include "vmi/vmi_types.h"

typedef struct docNodeS *docNodeP;

// Argument types of model commands (the command facility's numbering).
enum : uint32_t {
    PC_CMD_ARG_BOOL = 1,
    PC_CMD_ARG_UNS64 = 5,
    PC_CMD_ARG_STRING = 7,
};
// The current value of an argument is read through its accessor.
constexpr uint32_t PC_CMD_ARG_ACCESSOR = 0x20;

vmiCommandP pcAddCommand(vmiProcessorP processor, const char *name, const char *help,
                         vmiCommandFn callback, uint32_t flags);
vmiCommandP pcAddCommandParse(vmiProcessorP processor, const char *name, const char *help,
                              vmiCommandParseFn callback, uint32_t flags);
vmiCommandArgP pcAddCommandArg(vmiCommandP command, const char *name, const char *help,
                               uint32_t type, uint32_t flags, bool mandatory, void *accessor);
void pcAddCommandArgEnum(vmiCommandArgP argument, const char *name, const char *help,
                         uint32_t value);
// Adds itrace, isync and (for leaves in race-debug runs) icountceiling; called by pcCreate for
// processors that are not peripheral programs.
void pcAddBuiltinCommands(vmiProcessorP processor);
// Pushes a synchronous-execution range on every leaf below the processor.
void pcAddAtomicRange(vmiProcessorP processor, uint64_t low, uint64_t high);
// Whether an address lies in one of the processor's synchronous-execution ranges.
bool pcInAtomicRange(vmiProcessorP processor, uint64_t address);
void pcFreeAtomicRanges(vmiProcessorP processor);

vmiDocNodeP pcDocAddSection(vmiDocNodeP node, const char *name);
vmiDocNodeP pcDocAddText(vmiDocNodeP node, const char *text);
vmiDocNodeP pcDocAddFields(vmiDocNodeP node, const char *name, uint32_t width);
vmiDocNodeP pcDocAddField(vmiDocNodeP node, const char *name, uint32_t offset, uint32_t width);
vmiDocNodeP pcDocAddConstField(vmiDocNodeP node, uint64_t value, uint32_t width);
void pcBuildDocNodes(vmiProcessorP processor, void *argument);
// A processor's documentation: trees attached in order (each appended to the ones before).
void pcDocumentProcessor(vmiProcessorP processor, vmiDocNodeP tree);
vmiDocNodeP pcGetProcessorDoc(vmiProcessorP processor);

// The built-in commands' callbacks, and the parser of itrace's memory features.
const char *pcItraceCommand(vmiProcessorP processor, Uns32 argc, vmiCommandArgValueP values);
const char *pcIsyncCommand(vmiProcessorP processor, Uns32 argc, vmiCommandArgValueP values);
const char *pcICountCeilingCommand(vmiProcessorP processor, Uns32 argc,
                                   vmiCommandArgValueP values);
uint32_t pcTraceMemoryFeatures(const char *text);
