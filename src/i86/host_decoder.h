// Decoder and disassembler of the host instructions the code generator and its helpers emit.
#pragma once

#include <cstdint>

// Instruction types whose numbers users of the decoder rely on.
enum i86InstrType : uint16_t {
    I86IT_NONE = 0,
    I86IT_CALL_REL = 14,
    I86IT_CALL_RM = 15,
    I86IT_CBW = 16,
    I86IT_CDQ = 17,
    I86IT_CDQE = 18,
    I86IT_CQO = 25,
    I86IT_CWD = 27,
    I86IT_CWDE = 28,
    I86IT_DIV = 30,
    I86IT_IDIV = 32,
    I86IT_JCC = 38,
    I86IT_JMP_REL = 39,
    I86IT_JMP_RM = 40,
    I86IT_MOV_IMM = 42,
    I86IT_MOV = 43,
    I86IT_NOP = 53,
    I86IT_RET = 65,
    I86IT_FSTP = 129,
    I86IT_RORX = 242,
    I86IT_COUNT = 248,
};

enum : uint8_t { I86OPK_NONE = 0, I86OPK_REG, I86OPK_RIP, I86OPK_BASE, I86OPK_SIB };

struct i86DecodedOperand {
    uint8_t kind;  // I86OPK_*
    uint8_t reg;   // register, or base register of a memory operand
    uint8_t width; // bits
};

struct i86DecodedInstr {
    uint16_t type;
    uint8_t condition; // 0-15, 16 for none
    uint8_t rex;
    uint8_t vex;
    uint8_t repeat;
    uint8_t vexL;
    uint8_t length;
    uint8_t opSize;
    uint8_t addrSize;
    uint8_t immSize;
    uint8_t mod;   // set when a SIB byte is present
    uint8_t scale; // 1, 2, 4, 8 with a SIB byte
    uint8_t index; // SIB index (4 = none)
    i86DecodedOperand op[3];
    int32_t disp;
    int64_t imm;
};

// Builds the decode tables; returns what the last table elaboration returns.
int i86CreateDecode();
bool i86Decode(const uint8_t *code, bool mode64, i86DecodedInstr *r);
// Text of the instruction at *code, which is advanced past it (static buffer, overwritten by the
// next call).
const char *i86Disassemble(const uint8_t **code);
const char *i86GetGPRName(unsigned reg, unsigned width, bool rex);
void i86IterateCalls(void (*callback)(const uint8_t *instruction, void *user), const uint8_t *code,
                     uint32_t length, void *user);
// Every instruction of a code range, in order.
void i86IterateInstructions(void (*callback)(uint8_t *instruction, void *user), uint8_t *code,
                            uint32_t length, void *user);
void i86RetargetEscape(uint8_t *code, uint32_t start, uint32_t escape, uint32_t oldSize);
const uint8_t *i86NextNativeInstruction(const uint8_t *address);
const uint8_t *i86NextNativeTarget(const uint8_t *address);

// Mnemonic of an instruction type (for tests and listings).
const char *i86TypeMnemonic(unsigned type);
