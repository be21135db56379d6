// Pieces of the memory-access emitters shared with the memory windows.
#pragma once

#include "i86/encoder.h"

#include "nmi/nmi_reg.h"

#include <cstdint>

// Puts the simulated address base + offset, wrapped to addrBits, into EBX (addrBits <= 32) or
// RBX. Without forceCopy an unchanged base register may simply be bound to that host register.
i86Reg emitAddressCommon(unsigned addrBits, int64_t offset, nmiReg base, bool forceCopy);
// The same for an access that keeps the allocator's registers: the base register is cached in a
// register of its own and copied into the address register, which the access owns.
i86Reg emitAddressKeep(unsigned addrBits, int64_t offset, nmiReg base);
// Compares an address in r (replaced) with the range entry at entry, for accesses of unit bytes:
// r rotated right by the unit's bits, less the entry's base (its first unit's index), is below
// the entry's count (flags below) only for an address of that alignment inside the entry's
// range.
void emitRangeEntryTest(uint32_t entry, i86Reg r, unsigned unit);
// The same for an address in from that stays, r taking the rotated address.
void emitRangeEntryTestFrom(uint32_t entry, i86Reg r, i86Reg from, unsigned unit);
