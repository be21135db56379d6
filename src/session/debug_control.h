// The debug interface's control of processors: breakpoints by address and by instruction count,
// freezing, the program counter, registers and disassembly.
#pragma once

#include <cstdint>

#include "platform/nl_object.h"
#include "vmi/vmi_reg_info.h"
#include "vmi/vmi_types.h"


extern "C" {

void opiProcessorBreakpointAddrSet(nlProcessorP processor, uint64_t address);
// False when the processor had no breakpoint there.
bool opiProcessorBreakpointAddrClear(nlProcessorP processor, uint64_t address);
// Stops the processor when it has executed count further instructions (1: after the next one).
void opiProcessorBreakpointICountSet(nlProcessorP processor, uint64_t count);
void opiProcessorBreakpointICountClear(nlProcessorP processor);

// A frozen processor is not scheduled. One flag: freezing twice and unfreezing once unfreezes.
void opiProcessorFreeze(nlProcessorP processor);
void opiProcessorUnfreeze(nlProcessorP processor);
bool opiProcessorFrozen(nlProcessorP processor);

uint64_t opiProcessorPC(nlProcessorP processor);
uint64_t opiProcessorPCDS(nlProcessorP processor, bool *inDelaySlot);
bool opiProcessorPCInDS(nlProcessorP processor);
uint64_t opiProcessorPCNext(nlProcessorP processor, uint64_t address);
bool opiProcessorFaultAddress(nlProcessorP processor, uint64_t *address);
// Through the model's program-counter register when it has one, so that the model sees it.
void opiProcessorPCSet(nlProcessorP processor, uint64_t value);

bool opiProcessorRegRead(nlProcessorP processor, vmiRegInfoCP reg, void *buffer);
bool opiProcessorRegWrite(nlProcessorP processor, vmiRegInfoCP reg, const void *buffer);
// False when the model has no register of that name.
bool opiProcessorRegReadByName(nlProcessorP processor, const char *name, void *buffer);
bool opiProcessorRegWriteByName(nlProcessorP processor, const char *name, const void *buffer);
void opiProcessorRegDump(nlProcessorP processor);
const char *opiProcessorDisassemble(nlProcessorP processor, uint64_t address, uint32_t form);

#define OP_ENTRY(result, name, parameters, arguments) result op##name parameters;
#include "platform/debug_control_entries.def"
#undef OP_ENTRY
}
