// Registers of a processor: groups and registers as the model and its intercept libraries
// describe them, lookups, reads and writes, and the register map of model-state offsets.
#pragma once

#include <cstdint>

#include "vmi/vmi_reg_info.h"

typedef struct rangeEntryS *rangeEntryP;

// Groups and registers: the model's first, then those of each intercept library of the processor
// and its ancestors. Kinds are the model's register-list kinds (VMI_REGLIST_*).
vmiRegGroupCP pcGetNextRegGroup(vmiProcessorP processor, vmiRegGroupCP previous);
vmiRegGroupCP pcGetRegGroupByName(vmiProcessorP processor, const char *name);
// Restricted to the group when one is given; invalid descriptions are skipped with a warning.
vmiRegInfoCP pcGetNextRegInfo(vmiProcessorP processor, vmiRegGroupCP group, vmiRegInfoCP previous,
                              uint32_t kind);
// The same without warnings (save and restore).
vmiRegInfoCP pcGetNextRegInfoNoWarn(vmiProcessorP processor, vmiRegInfoCP previous,
                                    uint32_t kind);
// Case is ignored; the model's name mapping applies first.
vmiRegInfoCP pcGetRegDescByName(vmiProcessorP processor, const char *name, uint32_t kind);
vmiRegInfoCP pcGetRegDescByUsage(vmiProcessorP processor, uint32_t usage, uint32_t kind);
vmiRegInfoCP pcGetIndexedRegInfo(vmiProcessorP processor, uint32_t index, uint32_t kind);
vmiRegInfoCP pcGetNthRegInfo(vmiProcessorP processor, uint32_t n);
vmiRegGroupCP pcGetRegGroup(vmiRegInfoCP reg);
uint32_t pcRegUsage(vmiRegInfoCP reg);
uint32_t pcGetRegisterBytes(vmiRegInfoCP reg);
uint32_t pcGetRegIndex(vmiRegInfoCP reg);
const char *pcGetRegDesc(vmiRegInfoCP reg);
bool pcIsRegReadOnly(vmiProcessorP processor, vmiRegInfoCP reg);
void pcSetRegIndex(vmiRegInfoCP reg, uint32_t index);
// The library instance that supplied a register or group, or null for the model's own.
vmiosObjectP pcGetRegisterOrigin(vmiProcessorP processor, const void *regOrGroup);

bool pcReadReg(vmiProcessorP processor, vmiRegInfoCP reg, void *buffer);
bool pcWriteReg(vmiProcessorP processor, vmiRegInfoCP reg, const void *buffer);
// Callbacks and raw storage as translated code uses them: null when the register is raw / not.
vmiRegAccessFn pcGetRegReadCB(vmiProcessorP processor, vmiRegInfoCP reg);
vmiRegAccessFn pcGetRegWriteCB(vmiProcessorP processor, vmiRegInfoCP reg);
void *pcGetRegReadRawPtr(vmiProcessorP processor, vmiRegInfoCP reg);
void *pcGetRegWriteRawPtr(vmiProcessorP processor, vmiRegInfoCP reg);

// Register map: entries (user data: the register, null for the core's own record) overlapping
// the model-state offsets low..high; previous null gives the first.
rangeEntryP pcGetNextRegMapEntry(vmiProcessorP processor, rangeEntryP previous, uint64_t low,
                                 uint64_t high);
void pcRegImplRaw(vmiProcessorP processor, vmiRegInfoCP reg, vmiReg raw, uint32_t bits);

bool pcEvaluateInstructionCondition(vmiProcessorP processor, uint32_t condition);
uint64_t pcCacheRegister(vmiProcessorP processor, uint8_t command, void *data);
// The attributes of the instruction at the address (registers read and written among others,
// kind selecting which), found by translating it in a scratch block state; slotOffset and
// slotState give its delay-slot position. Null with a warning when the model cannot name the
// registers its state holds. The caller frees the result through the translator.
void *pcGetInstructionAttrs(vmiProcessorP processor, uint64_t address, uint32_t slotOffset,
                            uint32_t slotState, uint32_t kind, uint32_t flags);

// Frees the processor's lookup tables and register map.
void pcRegistersFree(vmiProcessorP processor);
