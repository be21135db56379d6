// Register-allocator state: 13 host registers caching simulated registers, and R15 as a literal
// cache.
#pragma once

#include "i86/encoder.h"

#include <cstdint>

enum i86SlotStatus : uint8_t { RA_FREE = 0, RA_CLEAN, RA_DIRTY, RA_TEMP, RA_LOCKED };

enum : unsigned { RA_NUM_SLOTS = 13 };

// Slots 0-12 hold RAX, RDX, RCX, RBX, RSI, RDI, R8-R14 in this order.
extern const uint8_t raSlotToHost[RA_NUM_SLOTS];

struct i86RASlot {
    int64_t offset;
    uint64_t info;
    uint8_t status, size, age, topZero;
    uint32_t pad;
};

struct i86RACxt {
    i86RASlot slots[RA_NUM_SLOTS];
    int64_t rmOffset; // cached rounding-mode register (0/0: none)
    uint64_t rmInfo;
    uint64_t r15Literal; // 0: R15 holds nothing known
    uint32_t fpWord;
    uint8_t fpState;
    uint16_t restrictMask;
    uint16_t pinnedMask;
    i86RACxt *nextFree;
};

extern i86RACxt raCurrent;
extern i86RACxt raSaved;

// nmiReg info word fields.
inline unsigned regKey(uint64_t info) { return info & 0xf; }
inline unsigned regBaseKey(uint64_t info) { return (info >> 4) & 0xf; }
inline unsigned regKind(uint64_t info) { return (info >> 8) & 3; }
inline unsigned regClass(uint64_t info) { return (info >> 10) & 3; }
inline bool regIsTemp(uint64_t info) { return info & (1u << 12); }
inline bool regWriteThrough(uint64_t info) { return info & (1u << 15); }

i86Reg raSlotReg(unsigned slot, unsigned bits);
void raEmptyContext(i86RACxt *cxt);
i86RACxt *i86AllocRACxt();
void i86FreeRACxt(i86RACxt *cxt);

// The R15 literal.
i86Reg raTmpGPRLiteral(uint64_t value);
void raLargeDisplacement(i86Mem &mem);
inline void raResetTmpGPRLiteral() { raCurrent.r15Literal = 0; }

// Slot bookkeeping used by the per-node policy.
void raNewNode();
void raWriteBackSlot(unsigned slot);
void raForgetSlot(unsigned slot);
void raWriteBackAll();
void raWriteBackAllNonTemp();
void raKillTempsInvalidateAll();
// Writes back every dirty slot and forgets every slot that is not locked.
void raFlushAll();
void raForgetRoundingRegister();
bool raAnyDirty();
