/*
 * Control and status registers: which exist for a configuration, who may access them, and
 * their reads and writes (WARL fields, side effects on interrupts and translation state).
 */
#pragma once

#include "riscv_cpu.h"

struct riscvCsr {
    Uns32 number;
    const char *name;
    Uns32 needs;      // CSR_NEEDS_* conditions of existence
    Uns32 counterBit; // for the user counters: the bit of mcounteren and scounteren
    Uns64 (*read)(riscvP cpu);
    void (*write)(riscvP cpu, Uns64 value); // null: the CSR ignores writes
    size_t field;                           // offset of the field that holds the whole value, or 0
};

enum riscvCsrNeeds : Uns32 {
    CSR_NEEDS_S = 1,
    CSR_NEEDS_F = 2,
    CSR_RV32ONLY = 4,
    CSR_COUNTER = 8,      // cycle, time, instret: gated by the counter-enable CSRs
    CSR_NO_ASM_NAME = 16, // the assembler knows it only by number, so disassembly prints that
};

// The CSR numbers the model refers to by name.
enum riscvCsrNumber : Uns32 {
    CSR_FFLAGS = 0x001,
    CSR_FRM = 0x002,
    CSR_FCSR = 0x003,
    CSR_SATP = 0x180,
    CSR_MSTATUS = 0x300,
    CSR_MISA = 0x301,
};

extern const riscvCsr riscvCsrs[];
Uns32 riscvCsrCount();

// The CSR of a number if this processor has it, else null.
const riscvCsr *riscvCsrFind(riscvP cpu, Uns32 number);
Bool riscvCsrExists(riscvP cpu, const riscvCsr *csr);

Uns64 riscvCsrRead(riscvP cpu, const riscvCsr *csr);
void riscvCsrWrite(riscvP cpu, const riscvCsr *csr, Uns64 value);

// Entry points of translated code; index is the CSR's position in riscvCsrs.
Uns64 riscvCsrReadRT(vmiProcessorP processor, Uns32 index);
void riscvCsrWriteRT(vmiProcessorP processor, Uns32 index, Uns64 value);

// Recomputes the block mask from the states that translations depend on.
void riscvUpdateBlockMask(riscvP cpu);

// mstatus as software reads it, with SD and the XLEN fields.
Uns64 riscvReadMstatus(riscvP cpu);

// The instruction count as the counters see it: instructions retired before the current one.
Uns64 riscvRetired(riscvP cpu);

// mip as software reads it: the software-written bits and the levels of the interrupt nets.
Uns64 riscvReadMip(riscvP cpu);
