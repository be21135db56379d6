/*
 * Save and restore callbacks of the model: phase 0 the variant, phase 2 (after the engine has
 * restored the registers) the raw state.
 */
#pragma once

#include "riscv_cpu.h"

void riscvSave(vmiProcessorP processor, vmiSaveContextP cxt, Uns32 phase);
void riscvRestore(vmiProcessorP processor, vmiRestoreContextP cxt, Uns32 phase);
