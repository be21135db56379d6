/*
 * What the RISC-V intercept libraries share: registers by number, the instruction at an
 * address, and program symbols. Header-only, so that each library stays one shared object
 * built against include/ alone.
 */
#pragma once

#include "vmi/vmi_reg_info.h"
#include "vmi/vmi_rt.h"

namespace riscvlib {

inline const char *const abiNames[32] = {
    "zero", "ra", "sp", "gp", "tp",  "t0",  "t1", "t2", "s0", "s1", "a0",
    "a1",   "a2", "a3", "a4", "a5",  "a6",  "a7", "s2", "s3", "s4", "s5",
    "s6",   "s7", "s8", "s9", "s10", "s11", "t3", "t4", "t5", "t6",
};

// The integer register xN, or null when the processor has none (N > 31, or N > 15 on RV32E).
inline vmiRegInfoCP integerRegister(vmiProcessorP processor, Uns32 n) {
    return n < 32 ? vmirtGetRegByName(processor, abiNames[n]) : nullptr;
}

// A register's value, zero-extended from its width.
inline Uns64 readRegister(vmiProcessorP processor, vmiRegInfoCP reg) {
    Uns64 value = 0;
    vmirtRegRead(processor, reg, &value);
    return reg->bits < 64 ? value & ((1ull << reg->bits) - 1) : value;
}

// The encoding of the instruction at address, fetched in 2-byte parcels: the second parcel is
// read only when the first says the instruction has four bytes (and that parcel is
// executable), so that looking never faults. *bytes is 2 or 4, or 0 for a 4-byte instruction
// whose second parcel cannot be fetched.
inline Uns32 instructionAt(vmiProcessorP processor, Addr address, Uns32 *bytes) {
    Uns32 low = vmirtFetch2Byte(processor, address);
    if ((low & 3) != 3) {
        *bytes = 2;
        return low;
    }
    if (!vmirtIsExecutable(processor, address + 2)) {
        *bytes = 0;
        return low;
    }
    *bytes = 4;
    return low | (Uns32)vmirtFetch2Byte(processor, address + 2) << 16;
}

// Whether a program is loaded: symbols can be looked up only then.
inline bool programLoaded(vmiProcessorP processor) {
    return vmirtNextSymbolFile(processor, nullptr) != nullptr;
}

// The address of the first of the names that the program defines.
inline bool findSymbol(vmiProcessorP processor, const char *const *names, Uns32 count,
                       Addr *address) {
    for (Uns32 i = 0; i < count; i++)
        if (vmirtAddressLookup(processor, names[i], address))
            return true;
    return false;
}

} // namespace riscvlib
