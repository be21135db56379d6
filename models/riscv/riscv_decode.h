/*
 * Decoding: the 32-bit and compressed encodings through the engine's decode tables, into one
 * record that the morph functions and the disassembler share. A compressed instruction decodes
 * to the 32-bit instruction it stands for, remembering its own form.
 */
#pragma once

#include "riscv_cpu.h"

enum riscvFamily {
    F_LUI,
    F_AUIPC,
    F_JAL,
    F_JALR,
    F_BRANCH,
    F_LOAD,
    F_STORE,
    F_ALU_I,
    F_SLT_I,
    F_ALU_R,
    F_SLT_R,
    F_MULH,
    F_DIV,
    F_LR,
    F_SC,
    F_AMO,
    F_CSR,
    F_FENCE,
    F_FENCE_I,
    F_ECALL,
    F_EBREAK,
    F_MRET,
    F_SRET,
    F_WFI,
    F_SFENCE_VMA,
    // F and D
    F_FLOAD,
    F_FSTORE,
    F_FMA,
    F_FARITH,
    F_FSQRT,
    F_FSGNJ,
    F_FMINMAX,
    F_FCMP,
    F_FCLASS,
    F_FCVT_IF, // FP to integer
    F_FCVT_FI, // integer to FP
    F_FCVT_FF, // between FP formats
    F_FMV_XF,  // FP register bits to an integer register
    F_FMV_FX,  // integer register bits to an FP register
};

// Operand encodings of the 32-bit instructions.
enum riscvFormat {
    FMT_R,
    FMT_I,
    FMT_S,
    FMT_B,
    FMT_U,
    FMT_J,
    FMT_SHIFT,
    FMT_CSR,
    FMT_CSRI,
    FMT_AMO,
    FMT_LR,
    FMT_FENCE,
    FMT_SFENCE,
    FMT_NONE,
    FMT_FR,  // rd, rs1, rs2 and the rounding mode
    FMT_FR4, // FMT_FR with rs3
};

enum riscvCsrOp { CSROP_W, CSROP_S, CSROP_C };
// The atomic swap, beside the vmiBinop of the other atomic operations.
constexpr Uns32 AMO_SWAP = 0x100;

enum riscvInsnFlags : Uns32 { RV64ONLY = 1, RV32ONLY = 2 };

enum riscvInsnId : Uns32 {
    INSN_ILLEGAL = 0,
#define RV_INSN(id, mnemonic, picture, family, format, op, width, ext, flags) INSN_##id,
#include "riscv_insns.def"
#undef RV_INSN
    INSN_COUNT
};

enum riscvCInsnId : Uns32 {
    CINSN_ILLEGAL = 0,
#define RV_CINSN(id, mnemonic, picture, expansion, kind, flags) CINSN_##id,
#include "riscv_cinsns.def"
#undef RV_CINSN
    CINSN_COUNT
};

struct riscvInsnInfo {
    const char *mnemonic;
    const char *picture;
    riscvFamily family;
    riscvFormat format;
    Uns32 op;
    Uns32 width; // 0: XLEN
    Uns32 extensions;
    Uns32 flags;
};

struct riscvCInsnInfo {
    const char *mnemonic;
    const char *picture;
    riscvInsnId expansion;
    Uns32 kind;
    Uns32 flags;
};

struct riscvInstr {
    Addr pc;
    Uns32 bits;                // the encoding (16 or 32 bits)
    Uns8 bytes;                // 2 or 4
    riscvInsnId id;            // INSN_ILLEGAL when the encoding is not an instruction here
    riscvCInsnId cid;          // the compressed form, or CINSN_ILLEGAL for a 32-bit encoding
    const riscvInsnInfo *info; // null for INSN_ILLEGAL
    Uns8 rd, rs1, rs2, rs3;
    Uns8 rm; // rounding mode field of the FP instructions
    Uns8 aq, rl;
    Uns8 pred, succ, fm; // fence
    Uns32 csr;
    Int64 imm; // immediate, shift amount or CSR immediate
};

extern const riscvInsnInfo riscvInsns[INSN_COUNT];
extern const riscvCInsnInfo riscvCInsns[CINSN_COUNT];

// Creates the decode tables; the first processor's constructor does it.
void riscvDecodeInit();

// Decodes the instruction at pc from its first parcel (and the second when the first says the
// instruction has 4 bytes). The decoding follows the processor's XLEN and extensions: an
// instruction of an extension that misa does not enable is illegal.
void riscvDecodeBits(riscvP cpu, Addr pc, Uns32 bits, riscvInstr *instr);

// Fetches through the engine and decodes. Returns false when the second parcel of a 4-byte
// instruction is not executable (the instruction has only its first parcel in instr->bits).
Bool riscvFetchDecode(riscvP cpu, Addr pc, riscvInstr *instr);
