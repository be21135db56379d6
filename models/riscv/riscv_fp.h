/*
 * Floating point of the model: the FPU configuration handed to the engine (RISC-V NaN and
 * conversion rules), the mapping of the engine's flags to fflags, the rounding modes, and the
 * helpers of the instructions the engine has no operation for (FMIN/FMAX, FCLASS).
 */
#pragma once

#include "riscv_cpu.h"
#include "vmi/vmi_fp.h"

extern const vmiFPConfig riscvFPConfig;

// Canonical quiet NaNs.
constexpr Uns32 RISCV_QNAN32 = 0x7fc00000u;
constexpr Uns64 RISCV_QNAN64 = 0x7ff8000000000000ull;

// fflags bits.
constexpr Uns32 FF_NX = 1, FF_UF = 2, FF_OF = 4, FF_DZ = 8, FF_NV = 16;

// The engine's flag bits (VMI_FPF_*) as fflags bits.
Uns32 riscvFflagsOf(Uns8 engineFlags);

// The engine's rounding mode of a RISC-V rounding mode (0-4); RMM is the ties-away mode.
vmiFPRC riscvRounding(Uns32 rm);

// The FP control word that gives frm to the operations with the current rounding mode.
void riscvUpdateFPControl(riscvP cpu);

// Entry points of translated code. width is 32 or 64; single values arrive NaN-unboxed.
Uns64 riscvFClassRT(Uns32 width, Uns64 value);
