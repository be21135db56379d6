/*
 * Disassembly in the assembler's syntax with ABI register names, as objdump prints it: with
 * the usual aliases (li, mv, ret, beqz, csrr, ...) by default, and in the canonical form whose
 * first word is the instruction's own mnemonic (c.addi, addi, csrrs, ...) on request.
 */
#pragma once

#include "riscv_cpu.h"
#include "riscv_decode.h"

// Disassembly attributes: bit 0 asks for the canonical form.
constexpr Uns32 RISCV_DIS_CANONICAL = 1;

const char *riscvDisassemble(vmiProcessorP processor, Addr address, Uns32 attrs);
// Disassembles a decoded instruction into buffer.
void riscvDisassembleInstr(riscvP cpu, const riscvInstr *instr, Uns32 attrs, char *buffer,
                           size_t size);

extern const char *const riscvABINames[32];
