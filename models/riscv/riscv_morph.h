/*
 * Translation of one instruction into the engine's intermediate code.
 */
#pragma once

#include "riscv_cpu.h"

void riscvMorph(vmiProcessorP processor, Addr pc, Uns8 slotOffset, Bool first, Bool trace,
                void *blockState, void *morphState);
Addr riscvNextPC(vmiProcessorP processor, Addr address);
