// A plain reference interpreter of the integer nodes: results and the five condition flags, for
// the flags each operation defines.
#pragma once

#include <cstdint>

enum : unsigned { F_CF = 1, F_PF = 2, F_ZF = 4, F_SF = 8, F_OF = 16, F_ALL = 31 };

struct RefFlags {
    uint8_t v[5] = {}; // CF, PF, ZF, SF, OF
};

struct RefResult {
    uint64_t r = 0;  // result, quotient, high half
    uint64_t r2 = 0; // remainder, low half
    RefFlags f;
    unsigned defined = 0; // F_* flags the operation defines
};

inline uint64_t maskBits(unsigned bits) { return bits >= 64 ? ~0ull : (1ull << bits) - 1; }
inline uint64_t signExt(uint64_t v, unsigned bits) {
    return bits >= 64 ? v : (uint64_t)((int64_t)(v << (64 - bits)) >> (64 - bits));
}

// count: the shift or rotate count as the node delivers it (already masked or adjusted).
RefResult refBinop(uint32_t op, unsigned bits, uint64_t a, uint64_t b, unsigned carryIn);
RefResult refUnop(uint32_t op, unsigned bits, uint64_t a);
// r = high half, r2 = low half.
RefResult refMulop(uint32_t op, unsigned bits, uint64_t a, uint64_t b);
// r = quotient, r2 = remainder; dividend = high:low when hasHigh, else low extended.
RefResult refDivop(uint32_t op, unsigned bits, bool hasHigh, uint64_t high, uint64_t low,
                   uint64_t divisor);
// Whether the operation has a reference (not replaced before emission and not built elsewhere).
bool refBinopKnown(uint32_t op);
// Whether a division of these operands raises the host's divide fault.
bool refDivFaults(uint32_t op, unsigned bits, bool hasHigh, uint64_t high, uint64_t low,
                  uint64_t divisor);
// A host condition code on the reference flags.
bool refCond(unsigned cond, const RefFlags &f);
// The constant count a translator delivers for a shift or rotate (morph-time adjustment).
uint64_t adjustConstCount(uint32_t &op, unsigned bits, uint64_t count);
