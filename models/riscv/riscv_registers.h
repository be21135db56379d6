/*
 * Register descriptions for debuggers, tracing and the platform interface: x0-x31 under their
 * ABI names, pc, f0-f31 and the floating-point CSRs with F, and the CSRs by name, in the groups
 * cpu, fpu and csr, with GDB's RISC-V register numbers as debugger indices.
 */
#pragma once

#include "riscv_cpu.h"

void riscvBuildRegisters(riscvP cpu);
void riscvFreeRegisters(riscvP cpu);

vmiRegGroupCP riscvRegGroup(vmiProcessorP processor, vmiRegGroupCP previous);
vmiRegInfoCP riscvRegInfo(vmiProcessorP processor, vmiRegInfoCP previous, Uns32 kind);
const char *riscvRegNameMap(vmiProcessorP processor, const char *name);
void riscvRegImpl(vmiProcessorP processor);
void riscvRegDump(vmiProcessorP processor, Bool inTrace, Bool fetchException, Bool first);
