// Host instruction decoder: opcode recognition through decode tables of the decode-table builder,
// operand layout from the attribute rows.
#include "i86/host_decoder.h"
#include "i86/host_decoder_tables.h"

#include "i86/i86_ext.h"
#include "i86/i86_support.h"

#include <cstring>
#include <deque>
#include <string>
#include <vector>

namespace {

// Decodes one x86 instruction into an i86DecodedInstr. The build functions fill a list of
// attribute rows and a set of decode tables whose entries map opcode bit patterns to row numbers,
// and i86CreateDecode runs them, so it has to be called before i86Decode. A decode strips the
// prefixes, looks up the opcode in one table after another until a row is found, and then lets
// that row say where ModRM, operands and immediate lie. Rows and tables are shared global state,
// written during the build and just read while decoding.
enum Table { T1, T2, T2_F2, T2_F3, T2_66, T2_NP, T3_38, T3_3A, T3_AE, T3_F2_38, NUM_TABLES };

const char *const tableNames[NUM_TABLES] = {"1-byte",
                                            "2-byte",
                                            "2-byte (0xf2 0x0f)",
                                            "2-byte (0xf3 0x0f)",
                                            "2-byte (0x66 0x0f)",
                                            "2-byte (0x0f)",
                                            "3-byte (0x0f 0x38)",
                                            "3-byte (0x0f 0x3a)",
                                            "3-byte (0x0f 0xae)",
                                            "3-byte (0xf2 0x0f 0x38)"};
// Key width of each table, in the order of the Table enum. T2 takes two bytes, the first in the
// high half of the key. The others take a single byte, because the bytes before it have already
// selected the table.
const unsigned tableBits[NUM_TABLES] = {8, 16, 8, 8, 8, 8, 8, 8, 8, 8};

decDecodeTable *tables[NUM_TABLES];

// Two results that are not row numbers. ITD_DEFAULT says that no pattern matched, ITD_LONGER that
// the bytes so far are just the start of a longer key. Both lie above the largest row number, 364,
// which the assertion in addRow guarantees.
constexpr uint32_t ITD_DEFAULT = 365, ITD_LONGER = 366;

// The 25 first bytes that start a two-byte key.
const uint8_t decode2Prefixes[] = {0x0F, 0x80, 0x81, 0x83, 0x8F, 0x9B, 0xC0, 0xC1, 0xC6,
                                   0xC7, 0xD0, 0xD1, 0xD2, 0xD3, 0xD8, 0xD9, 0xDA, 0xDB,
                                   0xDD, 0xDE, 0xDF, 0xF6, 0xF7, 0xFE, 0xFF};

// Attribute rows (opAttrsArray), indexed by an entry's value.
std::vector<i86OpAttrs> opAttrsArray;

// Row flags: bits 0-3 immediate kind, 4-5 ModRM position, 6 condition in the opcode, 7 REX.W-only
// row.
constexpr uint8_t MODRM(unsigned n) { return (uint8_t)(n << 4); }
// F_WROW marks a row valid with REX.W set. The row for a clear REX.W must directly follow it,
// since i86Decode gets there by adding one to the row number.
constexpr uint8_t F_COND = 0x40, F_WROW = 0x80;

// Size codes resolved at decode time, kept apart from the literal sizes 0, 8 and 16 that rows also
// use. SZ65 follows the mode (64 or 32), SZ66 follows REX.W (64 or 32), SZ67 follows prefix 66 (16
// or 32), and SZ68 follows both, with REX.W taking precedence.
enum : uint8_t { SZ65 = 65, SZ66 = 66, SZ67 = 67, SZ68 = 68 };
// Immediate kinds, held in the low four bits of the row flags. IMM_ONE is an implied 1 that takes
// no bytes. IMM_16_32 is two bytes for 16-bit operands and otherwise four, even for 64-bit
// operands. IMM_FULL is as wide as the operand, so it can take eight bytes.
enum : uint8_t { IMM_NONE, IMM_ONE, IMM_16_32, IMM_FULL, IMM8, IMM16, IMM32 };

// Appends a row and returns its index, which becomes the value of a table entry. Operands are
// listed source first. Call order matters where two rows form a REX.W pair.
uint32_t addRow(uint16_t type, uint8_t size, uint8_t flags, uint8_t op0 = OPK_NONE,
                uint8_t op1 = OPK_NONE, uint8_t op2 = OPK_NONE) {
    I86_ASSERT(opAttrsArray.size() < ITD_DEFAULT, "too many attribute rows");
    opAttrsArray.push_back(i86OpAttrs{type, size, flags, {op0, op1, op2}});
    return (uint32_t)opAttrsArray.size() - 1;
}

// Writes the low eight bits of v as text, highest bit first, the form in which table patterns are
// given. For 0x83 the result is 10000011.
std::string bin8(unsigned v) {
    std::string s(8, '0');
    for (int i = 0; i < 8; i++)
        if (v & (0x80 >> i))
            s[i] = '1';
    return s;
}
// ModRM byte with the reg field fixed.
std::string regField(unsigned d) { return ".." + bin8(d << 3).substr(2, 3) + "..."; }
// Opcode byte with its low three bits free (a register in the opcode).
std::string lowFree(unsigned b) { return bin8(b).substr(0, 5) + "..."; }

int lastResult;
// 90 is NOP, except that with REX.B it exchanges R8 with RAX.
uint32_t nopRow, xchgR0Row;

void entry(Table t, const std::string &label, const std::string &pattern, uint32_t value,
           int priority = 0) {
    // The tables keep entry names by reference; they live as long as the process, held here
    // (a deque never moves its elements).
    static std::deque<std::string> &names = *new std::deque<std::string>;
    // The deque is held through a reference to a heap object that is not freed, so the pointer
    // stays valid for the tables even while static objects are destroyed at exit.
    const char *name = names.emplace_back(label).c_str();
    i86ExtNewEntryFmtBin("i86", tables[t], name, value, pattern.c_str(), priority);
}

// Adds a T2 entry for a first byte and a pattern for the second. For group bytes such as 0x83 the
// second byte is the ModRM byte, so SUB with an 8-bit immediate becomes 10000011|..101..., which
// leaves mod and rm free and fixes the reg field at 5.
void entry2(const std::string &label, unsigned first, const std::string &second, uint32_t value,
            int priority = 0) {
    entry(T2, label, bin8(first) + "|" + second, value, priority);
}

// One arithmetic family. base is the first of its six consecutive one-byte opcodes, and group is
// the ModRM reg value that selects it under 80, 81 and 83; in this list base equals 8 times group.
// immType and regType are the instruction types reported for the immediate and register forms.
struct Alu {
    const char *name;
    unsigned base, group;
    uint16_t immType, regType;
};
const Alu aluFamilies[] = {{"ADC", 0x10, 2, 1, 2},   {"ADD", 0x00, 0, 3, 4},
                           {"AND", 0x20, 4, 5, 6},   {"CMP", 0x38, 7, 22, 23},
                           {"OR", 0x08, 1, 55, 56},  {"SBB", 0x18, 3, 72, 73},
                           {"SUB", 0x28, 5, 81, 82}, {"XOR", 0x30, 6, 86, 87}};

// One shift or rotate family. group is the ModRM reg value under C0, C1 and D0 to D3. Value 6 has
// no family here, so those encodings end as not recognized.
struct Shift {
    const char *name;
    unsigned group;
    uint16_t immType, regType;
};
const Shift shiftFamilies[] = {{"ROL", 0, 66, 67}, {"ROR", 1, 68, 69}, {"RCL", 2, 61, 62},
                               {"RCR", 3, 63, 64}, {"SHL", 4, 75, 76}, {"SHR", 5, 77, 78},
                               {"SAR", 7, 70, 71}};

// Fills T1, the table looked up first for code without a VEX prefix. Bytes that cannot be decided
// alone get ITD_LONGER at the end and send the lookup on to T2.
void buildOneByte() {
    for (const Alu &a : aluFamilies) {
        std::string n = std::string("I86IT1_") + a.name;
        // The six opcodes from base on: reg to r/m in 8 bits and in full size, r/m to reg in the
        // same two sizes, then an immediate with register 0 in both. For SUB, base 0x28, opcode
        // 0x2B is thus r/m to reg in full size. Swapping OPK_REG and OPK_RM would swap source and
        // destination.
        entry(T1, n + "_R8_RM8", bin8(a.base), addRow(a.regType, 8, MODRM(1), OPK_REG, OPK_RM));
        entry(T1, n + "_R_RM", bin8(a.base + 1),
              addRow(a.regType, SZ68, MODRM(1), OPK_REG, OPK_RM));
        entry(T1, n + "_RM8_R8", bin8(a.base + 2), addRow(a.regType, 8, MODRM(1), OPK_RM, OPK_REG));
        entry(T1, n + "_RM_R", bin8(a.base + 3),
              addRow(a.regType, SZ68, MODRM(1), OPK_RM, OPK_REG));
        entry(T1, n + "_IMM_R0_8", bin8(a.base + 4), addRow(a.immType, 8, IMM8, OPK_R0));
        entry(T1, n + "_IMM_R0", bin8(a.base + 5), addRow(a.immType, SZ68, IMM_16_32, OPK_R0));
    }
    entry(T1, "I86IT1_MOV_R8_RM8", bin8(0x88), addRow(43, 8, MODRM(1), OPK_REG, OPK_RM));
    entry(T1, "I86IT1_MOV_R_RM", bin8(0x89), addRow(43, SZ68, MODRM(1), OPK_REG, OPK_RM));
    entry(T1, "I86IT1_MOV_RM8_R8", bin8(0x8A), addRow(43, 8, MODRM(1), OPK_RM, OPK_REG));
    entry(T1, "I86IT1_MOV_RM_R", bin8(0x8B), addRow(43, SZ68, MODRM(1), OPK_RM, OPK_REG));
    entry(T1, "I86IT1_MOV_IMM8_R", lowFree(0xB0), addRow(42, 8, IMM8, OPK_OPREG));
    // This is the one form with IMM_FULL: B8 with REX.W carries eight immediate bytes, whereas C7
    // carries four and sign-extends them.
    entry(T1, "I86IT1_MOV_IMM_R", lowFree(0xB8), addRow(42, SZ68, IMM_FULL, OPK_OPREG));
    entry(T1, "I86IT1_TEST_R8_RM8", bin8(0x84), addRow(84, 8, MODRM(1), OPK_REG, OPK_RM));
    entry(T1, "I86IT1_TEST_R_RM", bin8(0x85), addRow(84, SZ68, MODRM(1), OPK_REG, OPK_RM));
    entry(T1, "I86IT1_TEST_IMM_R0_8", bin8(0xA8), addRow(83, 8, IMM8, OPK_R0));
    entry(T1, "I86IT1_TEST_IMM_R0", bin8(0xA9), addRow(83, SZ68, IMM_16_32, OPK_R0));
    entry(T1, "I86IT1_XCHG_R8_RM8", bin8(0x86), addRow(85, 8, MODRM(1), OPK_REG, OPK_RM));
    entry(T1, "I86IT1_XCHG_R_RM", bin8(0x87), addRow(85, SZ68, MODRM(1), OPK_REG, OPK_RM));
    // The row number is kept because i86Decode needs it a second time, for 90 with REX.B.
    xchgR0Row = addRow(85, SZ68, 0, OPK_OPREG, OPK_R0);
    entry(T1, "I86IT1_XCHG_R_R0", lowFree(0x90), xchgR0Row);
    entry(T1, "I86IT1_LEA_RM_R", bin8(0x8D), addRow(41, SZ68, MODRM(1), OPK_RM, OPK_REG));
    entry(T1, "I86IT1_IMUL_IMM_RM_R_8", bin8(0x6B),
          addRow(34, SZ68, MODRM(1) | IMM8, OPK_RM, OPK_REG));
    entry(T1, "I86IT1_IMUL_IMM_RM_R", bin8(0x69),
          addRow(34, SZ68, MODRM(1) | IMM_16_32, OPK_RM, OPK_REG));
    // Stack operations use SZ65, so in 64-bit mode the operand is 64 bits wide without a REX.W
    // prefix.
    entry(T1, "I86IT1_PUSH_R", lowFree(0x50), addRow(60, SZ65, 0, OPK_OPREG));
    entry(T1, "I86IT1_POP_R", lowFree(0x58), addRow(57, SZ65, 0, OPK_OPREG));
    entry(T1, "I86IT1_PUSH_IMM1_8", bin8(0x6A), addRow(59, SZ65, IMM8));
    entry(T1, "I86IT1_PUSH_IMM1", bin8(0x68), addRow(59, SZ65, IMM_16_32));
    // Relative branches have operand size 0. The displacement is delivered as the immediate,
    // sign-extended, and counts from the end of the instruction, so a target needs the decoded
    // length too.
    entry(T1, "I86IT1_CALL_REL", bin8(0xE8), addRow(14, 0, IMM32));
    entry(T1, "I86IT1_JMP_REL8", bin8(0xEB), addRow(39, 0, IMM8));
    entry(T1, "I86IT1_JMP_REL32", bin8(0xE9), addRow(39, 0, IMM32));
    // One pattern covers 70 to 7F. F_COND makes i86Decode take the condition from the low four
    // bits, so 74 gives condition 4.
    entry(T1, "I86IT1_JCC", "0111....", addRow(38, 0, F_COND | IMM8));
    entry(T1, "I86IT1_RET", bin8(0xC3), addRow(65, 0, 0));
    entry(T1, "I86IT1_CMPS_R0_8", bin8(0xA6), addRow(24, 8, 0));
    entry(T1, "I86IT1_CMPS_R0", bin8(0xA7), addRow(24, SZ68, 0));
    entry(T1, "I86IT1_MOVS_R0_8", bin8(0xA4), addRow(44, 8, 0));
    entry(T1, "I86IT1_MOVS_R0", bin8(0xA5), addRow(44, SZ68, 0));
    entry(T1, "I86IT1_STOS_R0_8", bin8(0xAA), addRow(80, 8, 0));
    entry(T1, "I86IT1_STOS_R0", bin8(0xAB), addRow(80, SZ68, 0));
    // A single row serves the three widths of opcode 98, and the next one those of 99. i86Decode
    // replaces the type once the operand size is known.
    entry(T1, "I86IT1_CBW", bin8(0x98), addRow(16, SZ68, 0), 1);
    entry(T1, "I86IT1_CWD", bin8(0x99), addRow(27, SZ68, 0), 1);
    entry(T1, "I86IT1_CLC", bin8(0xF8), addRow(19, 0, 0), 1);
    entry(T1, "I86IT1_STC", bin8(0xF9), addRow(79, 0, 0), 1);
    entry(T1, "I86IT1_CMC", bin8(0xF5), addRow(21, 0, 0), 1);
    entry(T1, "I86IT1_CLD", bin8(0xFC), addRow(20, 0, 0), 1);
    entry(T1, "I86IT1_HLT", bin8(0xF4), addRow(31, 0, 0), 1);
    entry(T1, "I86IT1_INT3", bin8(0xCC), addRow(37, 0, 0), 1);
    nopRow = addRow(53, 0, 0);
    // 90 also matches the XCHG pattern 10010... above. The priority of 1 lets this exact entry
    // take the byte.
    entry(T1, "I86IT1_NOP", bin8(0x90), nopRow, 1);
    entry(T1, "I86IT1_FWAIT", bin8(0x9B), addRow(135, 0, 0), 1);
    // The source is 32 bits wide whatever the operand size, hence OPK_RM32; the destination
    // follows REX.W.
    entry(T1, "I86IT1_MOVSL", bin8(0x63), addRow(48, SZ66, MODRM(1), OPK_RM32, OPK_REG), 1);
    for (uint8_t b : decode2Prefixes)
        entry(T1, "I86ITD_LONGER", bin8(b), ITD_LONGER);
}

// Fills T2. It holds the group opcodes, told apart by the reg field of ModRM, the x87
// instructions, and those 0F opcodes whose meaning does not hinge on a mandatory prefix. A 0F
// opcode missing here falls through to the prefix tables, so adding one here hides its entries
// there.
void buildTwoByte() {
    for (const Alu &a : aluFamilies) {
        std::string n = a.name;
        // MODRM(1) puts the ModRM byte at op + 1, which is also the second byte of the key. It is
        // therefore read twice, once to pick the row and once for the operands.
        entry2(n + "_IMM_RM_8", 0x80, regField(a.group),
               addRow(a.immType, 8, MODRM(1) | IMM8, OPK_RM));
        entry2(n + "_IMM_RM", 0x81, regField(a.group),
               addRow(a.immType, SZ68, MODRM(1) | IMM_16_32, OPK_RM));
        entry2(n + "_IMM8_RM", 0x83, regField(a.group),
               addRow(a.immType, SZ68, MODRM(1) | IMM8, OPK_RM));
    }
    entry2("MOV_IMM_RM_8", 0xC6, regField(0), addRow(42, 8, MODRM(1) | IMM8, OPK_RM));
    entry2("MOV_IMM_RM", 0xC7, regField(0), addRow(42, SZ68, MODRM(1) | IMM_16_32, OPK_RM));
    // F6 and F7 show why the reg field must be part of the key: value 0 is TEST, which has an
    // immediate, and values 2 to 7 are the unary operations below, which have none. A wrong row
    // would give a wrong instruction length.
    entry2("TEST_IMM_RM_8", 0xF6, regField(0), addRow(83, 8, MODRM(1) | IMM8, OPK_RM));
    entry2("TEST_IMM_RM", 0xF7, regField(0), addRow(83, SZ68, MODRM(1) | IMM_16_32, OPK_RM));
    struct Unary {
        const char *name;
        unsigned group;
        uint16_t type;
    } const unary[] = {{"NOT", 2, 54},  {"NEG", 3, 52}, {"MUL", 4, 51},
                       {"IMUL", 5, 33}, {"DIV", 6, 30}, {"IDIV", 7, 32}};
    for (const Unary &u : unary) {
        entry2(std::string(u.name) + "_RM_8", 0xF6, regField(u.group),
               addRow(u.type, 8, MODRM(1), OPK_RM));
        entry2(std::string(u.name) + "_RM", 0xF7, regField(u.group),
               addRow(u.type, SZ68, MODRM(1), OPK_RM));
    }
    entry2("INC_RM_8", 0xFE, regField(0), addRow(36, 8, MODRM(1), OPK_RM));
    entry2("DEC_RM_8", 0xFE, regField(1), addRow(29, 8, MODRM(1), OPK_RM));
    entry2("INC_RM", 0xFF, regField(0), addRow(36, SZ68, MODRM(1), OPK_RM));
    entry2("DEC_RM", 0xFF, regField(1), addRow(29, SZ68, MODRM(1), OPK_RM));
    entry2("CALL_RM", 0xFF, regField(2), addRow(15, SZ65, MODRM(1), OPK_RM));
    entry2("JMP_RM", 0xFF, regField(4), addRow(40, SZ65, MODRM(1), OPK_RM));
    entry2("PUSH_RM", 0xFF, regField(6), addRow(60, SZ65, MODRM(1), OPK_RM));
    entry2("POP_RM", 0x8F, regField(0), addRow(57, SZ65, MODRM(1), OPK_RM));
    for (const Shift &s : shiftFamilies) {
        std::string n = s.name;
        std::string g = regField(s.group);
        // Three ways to give the count: D0 and D1 imply one, C0 and C1 carry an 8-bit immediate,
        // D2 and D3 take it from CL, which is reported as register 1 with 8 bits.
        entry2(n + "_IMM1_RM_8", 0xD0, g, addRow(s.immType, 8, MODRM(1) | IMM_ONE, OPK_RM));
        entry2(n + "_IMM1_RM", 0xD1, g, addRow(s.immType, SZ68, MODRM(1) | IMM_ONE, OPK_RM));
        entry2(n + "_IMM_RM_8", 0xC0, g, addRow(s.immType, 8, MODRM(1) | IMM8, OPK_RM));
        entry2(n + "_IMM_RM", 0xC1, g, addRow(s.immType, SZ68, MODRM(1) | IMM8, OPK_RM));
        entry2(n + "_R1_RM_8", 0xD2, g, addRow(s.regType, 8, MODRM(1), OPK_R1, OPK_RM));
        entry2(n + "_R1_RM", 0xD3, g, addRow(s.regType, SZ68, MODRM(1), OPK_R1, OPK_RM));
    }
    // Operands source first: BSF/BSR read r/m, the bit tests read reg.
    entry2("BSF", 0x0F, bin8(0xBC), addRow(7, SZ68, MODRM(2), OPK_RM, OPK_REG));
    entry2("BSR", 0x0F, bin8(0xBD), addRow(8, SZ68, MODRM(2), OPK_RM, OPK_REG));
    // There is no ModRM byte. The register is in the low three bits of the second opcode byte,
    // extended by REX.B.
    entry2("BSWAP", 0x0F, lowFree(0xC8), addRow(9, SZ66, 0, OPK_OPREG));
    entry2("BT", 0x0F, bin8(0xA3), addRow(10, SZ68, MODRM(2), OPK_REG, OPK_RM));
    entry2("BTC", 0x0F, bin8(0xBB), addRow(11, SZ68, MODRM(2), OPK_REG, OPK_RM));
    entry2("BTR", 0x0F, bin8(0xB3), addRow(12, SZ68, MODRM(2), OPK_REG, OPK_RM));
    entry2("BTS", 0x0F, bin8(0xAB), addRow(13, SZ68, MODRM(2), OPK_REG, OPK_RM));
    entry2("IMUL_RM_R", 0x0F, bin8(0xAF), addRow(35, SZ68, MODRM(2), OPK_RM, OPK_REG));
    entry2("JCC", 0x0F, "1000....", addRow(38, 0, F_COND | IMM32));
    // F_COND reads the last opcode byte, here the second: 0F 94 gives condition 4. The ModRM byte
    // follows it, so its position is 2.
    entry2("SET", 0x0F, "1001....", addRow(74, 8, F_COND | MODRM(2), OPK_RM));
    entry2("CMOV", 0x0F, "0100....", addRow(245, SZ68, F_COND | MODRM(2), OPK_RM, OPK_REG));
    // The row size describes the destination; OPK_RM8 and OPK_RM16 fix the width of the source
    // independently of it.
    entry2("MOVSB", 0x0F, bin8(0xBE), addRow(46, SZ68, MODRM(2), OPK_RM8, OPK_REG));
    entry2("MOVSW", 0x0F, bin8(0xBF), addRow(47, SZ66, MODRM(2), OPK_RM16, OPK_REG));
    entry2("MOVZB", 0x0F, bin8(0xB6), addRow(49, SZ68, MODRM(2), OPK_RM8, OPK_REG));
    entry2("MOVZW", 0x0F, bin8(0xB7), addRow(50, SZ66, MODRM(2), OPK_RM16, OPK_REG));

    // x87 instructions with a memory operand, selected by the first byte and the reg field. The
    // operand size is 0 because the type already implies the width in memory.
    struct X87Mem {
        const char *name;
        unsigned op, group;
        uint16_t type;
    } const x87Mem[] = {{"FLDS", 0xD9, 0, 117},   {"FSTS", 0xD9, 2, 126},   {"FSTPS", 0xD9, 3, 127},
                        {"FLDCW", 0xD9, 5, 115},  {"FNSTCW", 0xD9, 7, 110}, {"FILDL", 0xDB, 0, 104},
                        {"FISTPL", 0xDB, 3, 107}, {"FLDT", 0xDB, 5, 118},   {"FSTPT", 0xDB, 7, 128},
                        {"FLDL", 0xDD, 0, 116},   {"FSTL", 0xDD, 2, 124},   {"FSTPL", 0xDD, 3, 125},
                        {"FNSTSW", 0xDD, 7, 111}, {"FILD", 0xDF, 0, 103},   {"FISTP", 0xDF, 3, 106},
                        {"FILDLL", 0xDF, 5, 105}, {"FISTPLL", 0xDF, 7, 108}};
    for (const X87Mem &x : x87Mem)
        entry2(x.name, x.op, regField(x.group), addRow(x.type, 0, MODRM(1), OPK_RM));

    // x87 instructions without a memory operand, recognized by their whole second byte or, with
    // range set, by its upper five bits. D9 C9, for example, matches 11001... and yields FXCH with
    // register 1.
    struct X87Reg {
        const char *name;
        unsigned op, second;
        bool range; // the low three bits of the second byte name a register
        uint16_t type;
        uint8_t op0, op1;
    } const x87Reg[] = {
        {"FCOM_R", 0xD8, 0xD0, true, 95, OPK_OPREG, 0},
        {"FXCH_R0_R", 0xD9, 0xC8, true, 136, OPK_OPREG, OPK_R0},
        {"FCHS", 0xD9, 0xE0, false, 90, 0, 0},
        {"FABS", 0xD9, 0xE1, false, 88, 0, 0},
        {"FLD1", 0xD9, 0xE8, false, 114, 0, 0},
        {"FLD0", 0xD9, 0xEE, false, 113, 0, 0},
        {"FYL2X", 0xD9, 0xF1, false, 137, 0, 0},
        {"FSQRT", 0xD9, 0xFA, false, 123, 0, 0},
        {"FRNDINT", 0xD9, 0xFC, false, 120, 0, 0},
        {"FSCALE", 0xD9, 0xFD, false, 121, 0, 0},
        {"FSIN", 0xD9, 0xFE, false, 122, 0, 0},
        {"FCOS", 0xD9, 0xFF, false, 99, 0, 0},
        {"FCMOVB_R0_R", 0xDA, 0xC0, true, 91, OPK_OPREG, OPK_R0},
        {"FCMOVU_R0_R", 0xDA, 0xD8, true, 94, OPK_OPREG, OPK_R0},
        {"FUCOMPP", 0xDA, 0xE9, false, 134, 0, 0},
        {"FCMOVNB_R0_R", 0xDB, 0xC0, true, 92, OPK_OPREG, OPK_R0},
        {"FCMOVNBE_R0_R", 0xDB, 0xD0, true, 93, OPK_OPREG, OPK_R0},
        {"FNCLEX", 0xDB, 0xE2, false, 109, 0, 0},
        {"FUCOMI_R", 0xDB, 0xE8, true, 132, OPK_OPREG, 0},
        {"FCOMI_R", 0xDB, 0xF0, true, 96, OPK_OPREG, 0},
        {"FFREE_R", 0xDD, 0xC0, true, 102, OPK_OPREG, 0},
        {"FSTPR_R", 0xDD, 0xD8, true, 129, OPK_OPREG, 0},
        {"FADDP_R0_R", 0xDE, 0xC0, true, 89, OPK_OPREG, OPK_R0},
        {"FMULP_R0_R", 0xDE, 0xC8, true, 119, OPK_OPREG, OPK_R0},
        {"FCOMPP", 0xDE, 0xD9, false, 98, 0, 0},
        {"FSUBRP_R0_R", 0xDE, 0xE0, true, 131, OPK_OPREG, OPK_R0},
        {"FSUBP_R0_R", 0xDE, 0xE8, true, 130, OPK_OPREG, OPK_R0},
        {"FDIVRP_R0_R", 0xDE, 0xF0, true, 101, OPK_OPREG, OPK_R0},
        {"FDIVP_R0_R", 0xDE, 0xF8, true, 100, OPK_OPREG, OPK_R0},
        {"FUCOMIP_R", 0xDF, 0xE8, true, 133, OPK_OPREG, 0},
        {"FCOMIP_R", 0xDF, 0xF0, true, 97, OPK_OPREG, 0},
    };
    // The memory patterns leave mod free and so match some of these bytes as well: D9 E8 is FLD1
    // but also fits ..101..., the FLDCW pattern. Priority 1 gives the register form precedence.
    for (const X87Reg &x : x87Reg)
        entry2(x.name, x.op, x.range ? lowFree(x.second) : bin8(x.second),
               addRow(x.type, 0, 0, x.op0, x.op1), 1);
    entry2("FNSTSW_AX", 0xDF, bin8(0xE0), addRow(112, 16, MODRM(1), OPK_R0), 1);
    entry2("I86ITD_LONGER", 0x0F, bin8(0x38), ITD_LONGER);
    entry2("I86ITD_LONGER", 0x0F, bin8(0x3A), ITD_LONGER);
    entry2("I86ITD_LONGER", 0x0F, bin8(0xAE), ITD_LONGER);
}

// One SSE instruction. op is the opcode byte after 0F; the mandatory prefix is not stored but
// implied by the table that the list goes into.
struct Sse {
    const char *name;
    unsigned op;
    uint16_t type;
    uint8_t form; // 0 arithmetic, 1 compare, 2 unary/convert, 3 store move, 4 load move
};

// Turns the form into an operand layout. Forms 0 and 1 have the VEX source register as operand 0.
// Without a VEX prefix its number stays 0, so a reader must check the vex field before using it.
uint32_t sseRow(const Sse &s) {
    switch (s.form) {
    case 0:
        return addRow(s.type, SZ66, MODRM(2), OPK_VEX, OPK_RM, OPK_REG);
    case 1:
        return addRow(s.type, 0, MODRM(2) | IMM8, OPK_VEX, OPK_RM, OPK_REG);
    case 2:
        return addRow(s.type, SZ66, MODRM(2), OPK_RM, OPK_REG);
    case 3:
        return addRow(s.type, 0, MODRM(2), OPK_REG, OPK_RM);
    default:
        return addRow(s.type, 0, MODRM(2), OPK_RM, OPK_REG);
    }
}

void sseTable(Table t, const Sse *rows, size_t n) {
    for (size_t i = 0; i < n; i++)
        entry(t, std::string("I86IT2_") + rows[i].name, bin8(rows[i].op), sseRow(rows[i]));
}

// Fills the four tables chosen by mandatory prefix. The same opcode byte recurs in them with
// different meanings: 58 is ADDSD after F2, ADDSS after F3, ADDPD after 66 and ADDPS with none.
void buildSse() {
    static const Sse f2[] = {
        {"ADDSD", 0x58, 140, 0},      {"MULSD", 0x59, 205, 0},     {"CVTSD2SS", 0x5A, 160, 2},
        {"SUBSD", 0x5C, 233, 0},      {"MINSD", 0x5D, 196, 0},     {"DIVSD", 0x5E, 187, 0},
        {"MAXSD", 0x5F, 192, 0},      {"SQRTSD", 0x51, 228, 2},    {"CMPSD", 0xC2, 153, 1},
        {"CVTSI2SD", 0x2A, 163, 2},   {"CVTSD2SI", 0x2D, 167, 2},  {"CVTPD2DQ", 0xE6, 165, 2},
        {"CVTTSD2SI", 0x2C, 243, 2},
        {"MOVSD_R_RM", 0x11, 199, 3}, {"MOVSD_RM_R", 0x10, 199, 4}};
    static const Sse f3[] = {
        {"ADDSS", 0x58, 141, 0},      {"MULSS", 0x59, 206, 0},      {"CVTSS2SD", 0x5A, 159, 2},
        {"SUBSS", 0x5C, 234, 0},      {"MINSS", 0x5D, 197, 0},      {"DIVSS", 0x5E, 188, 0},
        {"MAXSS", 0x5F, 193, 0},      {"SQRTSS", 0x51, 229, 2},     {"CMPSS", 0xC2, 154, 1},
        {"CVTSI2SS", 0x2A, 164, 2},   {"CVTSS2SI", 0x2D, 168, 2},   {"CVTDQ2PD", 0xE6, 161, 2},
        {"CVTTSS2SI", 0x2C, 244, 2},
        {"MOVSS_R_RM", 0x11, 200, 3}, {"MOVSS_RM_R", 0x10, 200, 4}, {"RCPSS", 0x53, 217, 2},
        {"RSQRTSS", 0x52, 225, 2}};
    static const Sse p66[] = {
        {"ADDPD", 0x58, 138, 0},    {"MULPD", 0x59, 203, 0},       {"CVTPD2PS", 0x5A, 158, 2},
        {"CVTPS2DQ", 0x5B, 166, 2}, {"SUBPD", 0x5C, 231, 0},       {"MINPD", 0x5D, 194, 0},
        {"DIVPD", 0x5E, 185, 0},    {"MAXPD", 0x5F, 190, 0},       {"SQRTPD", 0x51, 226, 2},
        {"ANDPD", 0x54, 147, 0},    {"ANDNPD", 0x55, 149, 0},      {"ORPD", 0x56, 207, 0},
        {"XORPD", 0x57, 237, 0},    {"CMPPD", 0xC2, 151, 1},       {"UCOMISD", 0x2E, 235, 2},
        {"COMISD", 0x2F, 155, 2},   {"MOVUPD_R_RM", 0x11, 201, 3}, {"MOVUPD_RM_R", 0x10, 201, 4}};
    static const Sse np[] = {
        {"ADDPS", 0x58, 139, 0},    {"MULPS", 0x59, 204, 0},       {"CVTPS2PD", 0x5A, 157, 2},
        {"CVTDQ2PS", 0x5B, 162, 2}, {"SUBPS", 0x5C, 232, 0},       {"MINPS", 0x5D, 195, 0},
        {"DIVPS", 0x5E, 186, 0},    {"MAXPS", 0x5F, 191, 0},       {"SQRTPS", 0x51, 227, 2},
        {"ANDPS", 0x54, 148, 0},    {"ANDNPS", 0x55, 150, 0},      {"ORPS", 0x56, 208, 0},
        {"XORPS", 0x57, 238, 0},    {"CMPPS", 0xC2, 152, 1},       {"UCOMISS", 0x2E, 236, 2},
        {"COMISS", 0x2F, 156, 2},   {"MOVUPS_R_RM", 0x11, 202, 3}, {"MOVUPS_RM_R", 0x10, 202, 4},
        {"RCPPS", 0x53, 215, 2},    {"RSQRTPS", 0x52, 223, 2},     {"MOVLHPS", 0x16, 198, 2}};
    sseTable(T2_F2, f2, sizeof f2 / sizeof f2[0]);
    sseTable(T2_F3, f3, sizeof f3 / sizeof f3[0]);
    entry(T2_F3, "I86IT2_POPCNT", bin8(0xB8), addRow(58, SZ68, MODRM(2), OPK_RM, OPK_REG));
    sseTable(T2_66, p66, sizeof p66 / sizeof p66[0]);
    // MOVD/MOVQ between a general register (or memory) and an XMM register.
    entry(T2_66, "I86IT2_MOVD_X_RM", bin8(0x6E), addRow(246, SZ66, MODRM(2), OPK_RM, OPK_REG));
    // 6E and 7E move in opposite directions, so the operands are swapped: here reg is the source.
    // REX.W decides between 32 and 64 bits.
    entry(T2_66, "I86IT2_MOVD_RM_X", bin8(0x7E), addRow(247, SZ66, MODRM(2), OPK_REG, OPK_RM));
    sseTable(T2_NP, np, sizeof np / sizeof np[0]);
    // Emitted in VEX form only, after 256-bit lane groups.
    entry(T2_NP, "I86IT2_VZEROUPPER", bin8(0x77), addRow(239, 0, 0));
}

// Fills the tables for opcodes behind 0F 38, 0F 3A and 0F AE. MODRM(3) counts both escape bytes
// and the opcode. Code with a VEX prefix has no escape bytes, so i86Decode ignores this position
// there and reads the byte after the opcode.
void buildThreeByte() {
    entry(T3_38, "MOVBE_R_RM", bin8(0xF1), addRow(45, SZ68, MODRM(3), OPK_REG, OPK_RM));
    entry(T3_38, "MOVBE_RM_R", bin8(0xF0), addRow(45, SZ68, MODRM(3), OPK_RM, OPK_REG));
    // FMA: the row with REX.W gives the pd/sd type, the next row the ps/ss type.
    const char *fma[] = {"FMADD", "FMSUB", "FNMADD", "FNMSUB"};
    for (unsigned f = 0; f < 4; f++) {
        // Each family takes four consecutive types and two opcodes. For FMSUB, f is 1: types 173
        // to 176 are pd, ps, sd and ss, opcode 9A leads to the pd row and 9B to the sd row. The ps
        // and ss rows get no entry of their own and are reached by stepping one row on when REX.W
        // is clear.
        uint16_t t = (uint16_t)(169 + 4 * f);
        uint32_t pd = addRow(t, SZ66, MODRM(3) | F_WROW, OPK_VEX, OPK_RM, OPK_REG);
        addRow((uint16_t)(t + 1), SZ66, MODRM(3), OPK_VEX, OPK_RM, OPK_REG);
        uint32_t sd = addRow((uint16_t)(t + 2), SZ66, MODRM(3) | F_WROW, OPK_VEX, OPK_RM, OPK_REG);
        addRow((uint16_t)(t + 3), SZ66, MODRM(3), OPK_VEX, OPK_RM, OPK_REG);
        entry(T3_38, std::string(fma[f]) + "PD", bin8(0x98 + 2 * f), pd);
        entry(T3_38, std::string(fma[f]) + "SD", bin8(0x99 + 2 * f), sd);
    }
    entry(T3_38, "AESIMC", bin8(0xDB), addRow(146, 0, MODRM(3), OPK_RM, OPK_REG));
    entry(T3_38, "AESENC", bin8(0xDC), addRow(144, 0, MODRM(3), OPK_VEX, OPK_RM, OPK_REG));
    entry(T3_38, "AESENCLAST", bin8(0xDD), addRow(145, 0, MODRM(3), OPK_VEX, OPK_RM, OPK_REG));
    entry(T3_38, "AESDEC", bin8(0xDE), addRow(142, 0, MODRM(3), OPK_VEX, OPK_RM, OPK_REG));
    entry(T3_38, "AESDECLAST", bin8(0xDF), addRow(143, 0, MODRM(3), OPK_VEX, OPK_RM, OPK_REG));

    entry(T3_3A, "ROUNDPS", bin8(0x08), addRow(219, 0, MODRM(3) | IMM8, OPK_RM, OPK_REG));
    entry(T3_3A, "ROUNDPD", bin8(0x09), addRow(218, 0, MODRM(3) | IMM8, OPK_RM, OPK_REG));
    entry(T3_3A, "ROUNDSS", bin8(0x0A), addRow(221, 0, MODRM(3) | IMM8, OPK_RM, OPK_REG));
    entry(T3_3A, "ROUNDSD", bin8(0x0B), addRow(220, 0, MODRM(3) | IMM8, OPK_RM, OPK_REG));
    entry(T3_3A, "PEXTRB", bin8(0x14), addRow(210, 8, MODRM(3) | IMM8, OPK_REG, OPK_RM));
    entry(T3_3A, "PEXTRW", bin8(0x15), addRow(212, 16, MODRM(3) | IMM8, OPK_REG, OPK_RM));
    entry(T3_3A, "PEXTRDQ", bin8(0x16), addRow(211, SZ66, MODRM(3) | IMM8, OPK_REG, OPK_RM));
    entry(T3_3A, "PINSR", bin8(0x22), addRow(213, SZ66, MODRM(3) | IMM8, OPK_RM, OPK_REG));
    entry(T3_3A, "PCLMULQDQ", bin8(0x44), addRow(209, SZ66, MODRM(3) | IMM8, OPK_RM, OPK_REG));
    // VEX only (F2, W1): the BMI2 rotate.
    entry(T3_3A, "RORX", bin8(0xF0), addRow(I86IT_RORX, SZ68, MODRM(3) | IMM8, OPK_RM, OPK_REG));
    // Half-precision conversions (F16C, VEX form only).
    entry(T3_38, "VCVTPH2PS", bin8(0x13), addRow(240, 0, MODRM(3), OPK_RM, OPK_REG));
    entry(T3_3A, "VCVTPS2PH", bin8(0x1D), addRow(241, 0, MODRM(3) | IMM8, OPK_REG, OPK_RM));

    // The key in this table is the ModRM byte itself. It is the third byte of the instruction
    // proper, hence MODRM(2).
    entry(T3_AE, "LDMXCSR", regField(2), addRow(189, 0, MODRM(2), OPK_RM));
    entry(T3_AE, "STMXCSR", regField(3), addRow(230, 0, MODRM(2), OPK_RM));

    // F0 and F1 after 0F 38 mean MOVBE without F2 and CRC32 with it, which is why F2 has a table
    // of its own.
    entry(T3_F2_38, "CRC32_R_RM8", bin8(0xF0), addRow(26, 8, MODRM(3), OPK_RM, OPK_REG));
    entry(T3_F2_38, "CRC32_R_RM", bin8(0xF1), addRow(26, SZ68, MODRM(3), OPK_RM, OPK_REG));
}

inline uint32_t lookup(Table t, uint64_t key) {
    return i86ExtDecode(tableNames[t], tables[t], key);
}

Table prefixTable(uint8_t mandatory) {
    switch (mandatory) {
    case 0xF2:
        return T2_F2;
    case 0xF3:
        return T2_F3;
    case 0x66:
        return T2_66;
    default:
        return T2_NP;
    }
}

// Reads a little-endian displacement or immediate and sign-extends it to 64 bits, so the byte FB
// gives -5. memcpy is used because these fields have no alignment. Any count other than 1, 2 or 4
// reads eight bytes.
int64_t readSigned(const uint8_t *p, unsigned bytes) {
    switch (bytes) {
    case 1:
        return (int8_t)p[0];
    case 2: {
        int16_t v;
        memcpy(&v, p, 2);
        return v;
    }
    case 4: {
        int32_t v;
        memcpy(&v, p, 4);
        return v;
    }
    default: {
        int64_t v;
        memcpy(&v, p, 8);
        return v;
    }
    }
}

} // namespace

// Returns null for a number beyond the last row. The pointer refers into the vector, so it does
// not survive another call of i86CreateDecode.
const i86OpAttrs *i86GetOpAttrs(unsigned row) {
    return row < opAttrsArray.size() ? &opAttrsArray[row] : nullptr;
}

// Builds everything in a fixed order. The tables must exist before entries are added to them, and
// they are elaborated after the last entry. Clearing the rows first makes row numbers start at 0
// again on a repeated call.
int i86CreateDecode() {
    opAttrsArray.clear();
    for (unsigned t = 0; t < NUM_TABLES; t++)
        tables[t] = i86ExtNewDecodeTable(tableNames[t], tableBits[t], ITD_DEFAULT, 0, 1);
    buildOneByte();
    buildTwoByte();
    buildSse();
    buildThreeByte();
    for (unsigned t = 0; t < NUM_TABLES; t++)
        lastResult = i86ExtElaborateDecodeTable(tableNames[t], tables[t]);
    return lastResult;
}

// Decodes the instruction at code, which must be complete in memory since no end is passed. For 48
// 83 EC 20, REX.W is taken off, 83 leads to T2, key 83EC finds SUB with an 8-bit immediate, and
// ModRM EC names register 4; the result is size 64, immediate 32, length 4. Returns false when no
// row matches.
bool i86Decode(const uint8_t *code, bool mode64, i86DecodedInstr *r) {
    memset(r, 0, sizeof *r);
    const uint8_t *p = code;
    bool p66 = false, p67 = false;
    uint8_t rep = 0;
    for (;; p++) {
        uint8_t b = *p;
        // Segment prefixes count towards the length but leave no trace in the result.
        if (b == 0x26 || b == 0x2E || b == 0x36 || b == 0x3E || b == 0x64 || b == 0x65)
            continue;
        if (b == 0x66) {
            p66 = true;
            continue;
        }
        if (b == 0x67) {
            p67 = true;
            continue;
        }
        // The last of these prefixes wins. F0 is stored too, so repeat is also set for a locked
        // instruction, but F0 does not select a table.
        if (b == 0xF0 || b == 0xF2 || b == 0xF3) {
            rep = b;
            continue;
        }
        break;
    }
    unsigned rexW = 0, rexR = 0, rexX = 0, rexB = 0, vvvv = 0, vexMap = 0;
    bool rex = false, vex = false, vexL = false;
    // REX exists in 64-bit mode only, and it must directly precede the opcode, so it is looked for
    // after the other prefixes.
    if (mode64 && (*p & 0xF0) == 0x40) {
        uint8_t b = *p++;
        rex = true;
        rexW = (b >> 3) & 1;
        rexR = (b >> 2) & 1;
        rexX = (b >> 1) & 1;
        rexB = b & 1;
    } else if (mode64 && (*p == 0xC4 || *p == 0xC5)) {
        unsigned pp;
        vex = rex = true;
        if (*p == 0xC5) {
            uint8_t v = p[1];
            // VEX stores R, X, B and vvvv inverted. In C5 F8 77 the second byte F8 has its top bit
            // and vvvv all set, so rexR and vvvv become 0. This short form has no X, B or W, which
            // stay 0, and implies the 0F opcode map.
            rexR = !(v & 0x80);
            vvvv = (~v >> 3) & 15;
            vexL = (v >> 2) & 1;
            pp = v & 3;
            vexMap = 1;
            p += 2;
        } else {
            uint8_t v1 = p[1], v2 = p[2];
            rexR = !(v1 & 0x80);
            rexX = !(v1 & 0x40);
            rexB = !(v1 & 0x20);
            // Maps 1, 2 and 3 stand for the escapes 0F, 0F 38 and 0F 3A. Other maps have no table
            // here and abort.
            vexMap = v1 & 0x1F;
            if (vexMap < 1 || vexMap > 3)
                I86_ABORT("unimplemented");
            rexW = v2 >> 7;
            vvvv = (~v2 >> 3) & 15;
            vexL = (v2 >> 2) & 1;
            pp = v2 & 3;
            p += 3;
        }
        // The pp field replaces the prefixes 66, F3 and F2. Feeding it into the same variables
        // lets table choice and operand size work as for code without VEX; it also means that pp
        // values 2 and 3 set repeat.
        if (pp == 1)
            p66 = true;
        if (pp == 2)
            rep = 0xF3;
        if (pp == 3)
            rep = 0xF2;
    }
    // F2 and F3 take precedence over 66 as the mandatory prefix. 66 can then still act as operand
    // size, as in CRC32 with a 16-bit source.
    uint8_t mandatory = (rep == 0xF2 || rep == 0xF3) ? rep : p66 ? 0x66 : 0;

    const uint8_t *op = p;
    unsigned opLen = 1;
    uint32_t v;
    // Under VEX the map has replaced the escape bytes, so op[0] is the opcode and opLen stays 1.
    // For AE the key is the ModRM byte that follows.
    if (vex) {
        if (vexMap == 1)
            v = op[0] == 0xAE ? lookup(T3_AE, op[1]) : lookup(prefixTable(mandatory), op[0]);
        else if (vexMap == 2)
            v = lookup(mandatory == 0xF2 ? T3_F2_38 : T3_38, op[0]);
        else
            v = lookup(T3_3A, op[0]);
        if (v == ITD_LONGER)
            I86_ABORT("unimplemented");
    } else {
        // The lookup widens step by step: one byte, then two, then a table chosen by the second
        // byte. opLen grows along with it, because the register and condition fields are later
        // read from the last opcode byte.
        v = lookup(T1, op[0]);
        if (v == ITD_LONGER) {
            opLen = 2;
            v = lookup(T2, (uint64_t)op[0] << 8 | op[1]);
            if (v == ITD_LONGER) {
                Table t;
                if (op[0] != 0x0F)
                    I86_ABORT("unimplemented");
                if (op[1] == 0x38)
                    t = mandatory == 0xF2 ? T3_F2_38 : T3_38;
                else if (op[1] == 0x3A)
                    t = T3_3A;
                else if (op[1] == 0xAE)
                    t = T3_AE;
                else
                    I86_ABORT("unimplemented");
                opLen = 3;
                v = lookup(t, op[2]);
                if (v == ITD_LONGER)
                    I86_ABORT("unimplemented");
            } else if (v == ITD_DEFAULT && op[0] == 0x0F) {
                v = lookup(prefixTable(mandatory), op[1]);
            }
        }
    }
    // For an unknown opcode the length covers the prefixes and the opcode bytes examined, and the
    // other fields stay zero.
    if (v == ITD_DEFAULT) {
        r->length = (uint8_t)(op - code + opLen);
        return false;
    }
    I86_ASSERT(v < opAttrsArray.size(), "unimplemented");
    if ((opAttrsArray[v].flags & F_WROW) && !rexW)
        v++;
    // 41 90 is XCHG of R8 with RAX, not a no-op. The table sees only the byte 90, so the row is
    // replaced here, where REX.B is known.
    if (v == nopRow && rexB)
        v = xchgR0Row;
    const i86OpAttrs &a = opAttrsArray[v];

    r->type = a.type;
    r->rex = rex;
    r->vex = vex;
    r->repeat = rep != 0;
    r->vexL = vexL;
    // Index 4 means no index register, as in the SIB encoding itself. R12 can still be an index,
    // since REX.X turns it into 12.
    r->index = 4;

    // ModRM, SIB and displacement.
    const uint8_t *after = op + opLen;
    unsigned modrmPos = (a.flags >> 4) & 3;
    unsigned mod = 0, regf = 0, rm = 0, sibBase = 0;
    bool hasModrm = modrmPos != 0, sib = false;
    if (hasModrm) {
        // Reading from here resets the end pointer to just behind ModRM, even where that byte was
        // already counted in opLen as part of a two-byte key.
        const uint8_t *m = vex ? op + 1 : op + modrmPos;
        mod = *m >> 6;
        regf = (*m >> 3) & 7;
        rm = *m & 7;
        after = m + 1;
        // The test uses the raw three bits, before REX.B is added, so R12 as a base needs a SIB
        // byte just like RSP. In 49 8B 04 24, rm is 4 and the SIB byte 24 gives scale 1, index 4
        // for none and base 4, which REX.B makes 12.
        if (mod != 3 && rm == 4) {
            uint8_t s = *after++;
            sib = true;
            // mod is stored only together with a SIB byte. It is needed there because base 5 with
            // mod 0 means a 32-bit displacement and no base, while the operand still carries the
            // number.
            r->mod = (uint8_t)mod;
            r->scale = (uint8_t)(1u << (s >> 6));
            r->index = (uint8_t)(((s >> 3) & 7) + 8 * rexX);
            sibBase = s & 7;
        }
        unsigned dispBytes = 0;
        if (mod == 1)
            dispBytes = 1;
        else if (mod == 2)
            dispBytes = 4;
        else if (mod == 0 && ((!sib && rm == 5) || (sib && sibBase == 5)))
            dispBytes = 4;
        if (dispBytes) {
            r->disp = (int32_t)readSigned(after, dispBytes);
            after += dispBytes;
        }
    }

    // Operand size and the types it renames.
    unsigned size;
    switch (a.size) {
    case SZ65:
        size = mode64 ? 64 : 32;
        break;
    case SZ66:
        size = rexW ? 64 : 32;
        break;
    case SZ67:
        size = p66 ? 16 : 32;
        break;
    case SZ68:
        size = rexW ? 64 : p66 ? 16 : 32;
        // REX.W is tested before 66 because it overrides that prefix when both are present.
        break;
    default:
        size = a.size;
    }
    r->opSize = (uint8_t)size;
    if (r->type == I86IT_CBW || r->type == I86IT_CWD) {
        bool cbw = r->type == I86IT_CBW;
        if (size == 32)
            r->type = cbw ? I86IT_CWDE : I86IT_CDQ;
        else if (size == 64)
            r->type = cbw ? I86IT_CDQE : I86IT_CQO;
        else if (size != 16)
            I86_ABORT("unimplemented");
    }
    r->addrSize = mode64 ? (p67 ? 32 : 64) : (p67 ? 16 : 32);
    // 16 stands for no condition, as real ones run from 0 to 15.
    r->condition = (a.flags & F_COND) ? op[opLen - 1] & 15 : 16;

    for (unsigned i = 0; i < 3; i++) {
        i86DecodedOperand &o = r->op[i];
        unsigned k = a.ops[i];
        switch (k) {
        case OPK_NONE:
            break;
        case OPK_R0:
            o = {I86OPK_REG, 0, (uint8_t)size};
            break;
        case OPK_R1:
            o = {I86OPK_REG, 1, 8};
            break; // the shift count register CL
        case OPK_OPREG:
            o = {I86OPK_REG, (uint8_t)((op[opLen - 1] & 7) + 8 * rexB), (uint8_t)size};
            break;
        case OPK_VEX:
            o = {I86OPK_REG, (uint8_t)vvvv, (uint8_t)size};
            break;
        case OPK_REG:
            o = {I86OPK_REG, (uint8_t)(regf + 8 * rexR), (uint8_t)size};
            break;
        case OPK_RM:
        case OPK_RM8:
        case OPK_RM16:
        case OPK_RM32: {
            // The width comes from the operand kind where the row fixes it, as for the source of
            // MOVZB, and otherwise from the operand size.
            uint8_t w = k == OPK_RM8 ? 8 : k == OPK_RM16 ? 16 : k == OPK_RM32 ? 32 : (uint8_t)size;
            if (sib)
                o = {I86OPK_SIB, (uint8_t)(sibBase + 8 * rexB), w};
            else if (mod == 3)
                o = {I86OPK_REG, (uint8_t)(rm + 8 * rexB), w};
            else if (mod == 0 && rm == 5)
                o = {I86OPK_RIP, 0, w};
            else
                o = {I86OPK_BASE, (uint8_t)(rm + 8 * rexB), w};
            break;
        }
        default:
            I86_ABORT("unimplemented");
        }
    }

    // The immediate follows the displacement, so it can be read only after the ModRM part has
    // moved the end pointer past it.
    unsigned immBits = 0;
    switch (a.flags & 15) {
    case IMM_NONE:
        break;
    case IMM_ONE:
        // immSize stays 0 here, which tells an implied count of one from an encoded one.
        r->imm = 1;
        break;
    case IMM_16_32:
        if (size != 16 && size != 32 && size != 64)
            I86_ABORT("unimplemented");
        // A 64-bit operation still has a four-byte immediate. It is sign-extended on reading, so
        // 48 81 followed by ModRM takes seven bytes in all when there is no SIB byte or
        // displacement.
        immBits = size == 16 ? 16 : 32;
        break;
    case IMM_FULL:
        if (size != 16 && size != 32 && size != 64)
            I86_ABORT("unimplemented");
        immBits = size;
        break;
    case IMM8:
        immBits = 8;
        break;
    case IMM16:
        immBits = 16;
        break;
    case IMM32:
        immBits = 32;
        break;
    default:
        I86_ABORT("unimplemented");
    }
    if (immBits) {
        r->imm = readSigned(after, immBits / 8);
        after += immBits / 8;
    }
    r->immSize = (uint8_t)immBits;
    // The end pointer has now passed each part, so its distance from code includes the prefixes.
    r->length = (uint8_t)(after - code);
    return true;
}
