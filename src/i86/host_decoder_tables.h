// Attribute rows and instruction types shared by the host decoder and the disassembler.
#pragma once

#include <cstdint>

// Operand kinds of an attribute row.
enum : uint8_t {
    OPK_NONE = 0,
    OPK_R0 = 1,    // register 0
    OPK_R1 = 2,    // register 1
    OPK_OPREG = 3, // low three bits of the last opcode byte
    OPK_VEX = 4,   // VEX.vvvv
    OPK_RM = 5,    // r/m at the operand size
    OPK_RM8 = 6,
    OPK_RM16 = 7,
    OPK_RM32 = 8,
    OPK_REG = 9, // ModRM reg field
};

struct i86OpAttrs {
    uint16_t type;
    uint8_t size; // operand-size code
    uint8_t
        flags; // 0-3 immediate kind, 4-5 ModRM position, 6 condition in opcode, 7 REX.W-only row
    uint8_t ops[3];
};

const i86OpAttrs *i86GetOpAttrs(unsigned row);

// Disassembly formats: codes 1-2 general operands 0-1, 3-4 x87 operands 0-1, 5-7 vector operands
// 0-2, 8 immediate, 9 branch target, 10 repeat prefix, 11 VEX source; ',' separator; other bytes
// copied.
struct i86DisAttrs {
    const char *mnemonic;
    const char *format;
    uint8_t suffixMode; // 0 with a memory operand and no register, 1 never, 2 always
};

extern const i86DisAttrs disAttrsArray[];
