/*
 * Renders a decoded riscvInstr as objdump-style text. riscvDisassembleInstr takes one of three
 * routes: a data directive for an illegal encoding, canonical for the name and operands of the
 * encoding itself, or aliased for the pseudo-instruction names. aliased tries its special cases
 * first and otherwise falls back to canonical on a copy without the compressed id, so compressed
 * instructions appear in 32-bit form. The text passes through a writer that appends to the buffer
 * and drops what does not fit. riscvDisassemble adds the fetch and returns a static buffer that
 * its next call overwrites.
 */
#include "riscv_disassemble.h"

#include "riscv_csr.h"

#include <cstdarg>
#include <cstdio>

// Indexed by register number, so the order is fixed by the calling convention: x8 is s0 and x10 is
// a0.
const char *const riscvABINames[32] = {
    "zero", "ra", "sp", "gp", "tp",  "t0",  "t1", "t2", "s0", "s1", "a0",
    "a1",   "a2", "a3", "a4", "a5",  "a6",  "a7", "s2", "s3", "s4", "s5",
    "s6",   "s7", "s8", "s9", "s10", "s11", "t3", "t4", "t5", "t6",
};

namespace {

// Appends formatted text to a buffer it does not own. used counts the characters requested, not
// those stored, so it can pass size once the text has been cut.
struct writer {
    char *buffer;
    size_t size;
    size_t used = 0;

    void add(const char *format, ...) __attribute__((format(printf, 2, 3))) {
        // Once the buffer is full, size - used would wrap to a huge unsigned value and let
        // vsnprintf write past the end.
        if (used >= size)
            return;
        va_list ap;
        va_start(ap, format);
        // vsnprintf returns the length of the full text even when it stores less. With 5 bytes
        // left, an 8-character text stores 4 characters and a terminator, and used ends 3 past
        // size.
        int n = vsnprintf(buffer + used, size - used, format, ap);
        va_end(ap);
        if (n > 0)
            used += (size_t)n;
    }
    // The mnemonic, padded so that operands line up.
    void mnemonic(const char *name) { add("%-7s ", name); }
    // Strips the padding that mnemonic leaves behind. Cut text is left alone: used is then past
    // size, or equals it with the terminator in the last byte, and the loop does not run.
    void done() {
        // No trailing blanks after an instruction without operands.
        while (used > 0 && used <= size && buffer[used - 1] == ' ')
            buffer[--used] = 0;
    }
};

// The mask keeps any number inside the table of 32 names.
const char *R(Uns32 n) { return riscvABINames[n & 31]; }

const char *const fpNames[32] = {
    "ft0", "ft1", "ft2", "ft3", "ft4",  "ft5",  "ft6", "ft7", "fs0",  "fs1",  "fa0",
    "fa1", "fa2", "fa3", "fa4", "fa5",  "fa6",  "fa7", "fs2", "fs3",  "fs4",  "fs5",
    "fs6", "fs7", "fs8", "fs9", "fs10", "fs11", "ft8", "ft9", "ft10", "ft11",
};
const char *FR(Uns32 n) { return fpNames[n & 31]; }

// A static rounding mode follows the operands; the dynamic one is not shown.
void roundingMode(writer &w, Uns32 rm) {
    // Indexed by the 3-bit mode. 5 and 6 are reserved values, printed as rm5 and rm6 so that the
    // encoding stays visible; 7 is the dynamic mode.
    static const char *const names[8] = {"rne", "rtz", "rdn", "rup", "rmm", "rm5", "rm6", ""};
    if (rm != 7)
        w.add(",%s", names[rm & 7]);
}

// Conversions that are always exact have no rounding mode to show.
Bool exactConversion(const riscvInstr *in) {
    // A double has a 53-bit significand, so it holds any 32-bit integer and any single-precision
    // value without rounding.
    return in->id == INSN_FCVT_D_W || in->id == INSN_FCVT_D_WU || in->id == INSN_FCVT_D_S;
}

// The family decides which operands are integer registers (R) and which are FP registers (FR),
// since the record stores plain numbers for both.
void fpOperands(writer &w, const riscvInstr *in) {
    const riscvInsnInfo *info = in->info;
    switch (info->family) {
    case F_FMA:
        w.add("%s,%s,%s,%s", FR(in->rd), FR(in->rs1), FR(in->rs2), FR(in->rs3));
        roundingMode(w, in->rm);
        break;
    case F_FARITH:
        w.add("%s,%s,%s", FR(in->rd), FR(in->rs1), FR(in->rs2));
        roundingMode(w, in->rm);
        break;
    case F_FSGNJ:
    case F_FMINMAX:
        // For these the rm field selects the operation instead of a rounding mode, so it is not
        // printed.
        w.add("%s,%s,%s", FR(in->rd), FR(in->rs1), FR(in->rs2));
        break;
    case F_FCMP:
        w.add("%s,%s,%s", R(in->rd), FR(in->rs1), FR(in->rs2));
        break;
    case F_FSQRT:
    case F_FCVT_FF:
        // Shared by the square root and the format conversions. fcvt.s.d can round and shows its
        // mode, fcvt.d.s cannot and does not.
        w.add("%s,%s", FR(in->rd), FR(in->rs1));
        if (!exactConversion(in))
            roundingMode(w, in->rm);
        break;
    case F_FCVT_IF:
        w.add("%s,%s", R(in->rd), FR(in->rs1));
        roundingMode(w, in->rm);
        break;
    case F_FCVT_FI:
        w.add("%s,%s", FR(in->rd), R(in->rs1));
        if (!exactConversion(in))
            roundingMode(w, in->rm);
        break;
    case F_FCLASS:
    case F_FMV_XF:
        w.add("%s,%s", R(in->rd), FR(in->rs1));
        break;
    case F_FMV_FX:
        w.add("%s,%s", FR(in->rd), R(in->rs1));
        break;
    default:
        break;
    }
}

void csrName(writer &w, riscvP cpu, Uns32 number) {
    // Searches the whole table, not just the CSRs this processor has, so the name of a CSR it
    // lacks still prints.
    for (Uns32 i = 0; i < riscvCsrCount(); i++)
        if (riscvCsrs[i].number == number && !(riscvCsrs[i].needs & CSR_NO_ASM_NAME)) {
            w.add("%s", riscvCsrs[i].name);
            return;
        }
    // Numbers without a table entry, and those marked CSR_NO_ASM_NAME, print in hex.
    w.add("0x%x", number);
}

// Letters follow the order i, o, r, w from bit 3 down to bit 0, so 3 prints as rw and 15 as iorw.
// An empty set prints 0 to keep the operand from vanishing.
void fenceSet(writer &w, Uns32 set) {
    if (set & 8)
        w.add("i");
    if (set & 4)
        w.add("o");
    if (set & 2)
        w.add("r");
    if (set & 1)
        w.add("w");
    if (!set)
        w.add("0");
}

const char *amoSuffix(const riscvInstr *in) {
    return in->aq && in->rl ? ".aqrl" : in->aq ? ".aq" : in->rl ? ".rl" : "";
}

// The mnemonic of the shift and register-immediate aliases: addi prints as add, slli as sll.
const char *immediateAlias(riscvInsnId id) {
    // Null tells aliased that the instruction has no such alias and must print another way.
    switch (id) {
    case INSN_ADDI:
        return "add";
    case INSN_XORI:
        return "xor";
    case INSN_ORI:
        return "or";
    case INSN_ANDI:
        return "and";
    case INSN_SLLI:
        return "sll";
    case INSN_SRLI:
        return "srl";
    case INSN_SRAI:
        return "sra";
    case INSN_ADDIW:
        return "addw";
    case INSN_SLLIW:
        return "sllw";
    case INSN_SRLIW:
        return "srlw";
    case INSN_SRAIW:
        return "sraw";
    default:
        return nullptr;
    }
}

Addr target(riscvP cpu, const riscvInstr *in) {
    // Unsigned arithmetic wraps, and the mask cuts the result to XLEN: on RV32, pc 0x10 with
    // offset -0x20 gives 0xfffffff0.
    return (in->pc + (Uns64)in->imm) & riscvXlenMask(cpu);
}

// The instruction as its own encoding names it (objdump -M no-aliases).
void canonical(writer &w, riscvP cpu, const riscvInstr *in) {
    const riscvInsnInfo *info = in->info;
    // The compressed id is tested first because info describes the expansion, whose mnemonic and
    // operand list differ from the compressed form.
    if (in->cid != CINSN_ILLEGAL) {
        const char *name = riscvCInsns[in->cid].mnemonic;
        w.mnemonic(name);
        switch (in->cid) {
        case CINSN_C_ADDI4SPN:
            // The base is written as a literal sp because decode16 sets rs1 to 2 for this form.
            w.add("%s,sp,%ld", R(in->rd), (long)in->imm);
            break;
        case CINSN_C_LW:
        case CINSN_C_LD:
        case CINSN_C_LWSP:
        case CINSN_C_LDSP:
            w.add("%s,%ld(%s)", R(in->rd), (long)in->imm, R(in->rs1));
            break;
        case CINSN_C_SW:
        case CINSN_C_SD:
        case CINSN_C_SWSP:
        case CINSN_C_SDSP:
            w.add("%s,%ld(%s)", R(in->rs2), (long)in->imm, R(in->rs1));
            break;
        case CINSN_C_FLD:
        case CINSN_C_FLW:
        case CINSN_C_FLDSP:
        case CINSN_C_FLWSP:
            w.add("%s,%ld(%s)", FR(in->rd), (long)in->imm, R(in->rs1));
            break;
        case CINSN_C_FSD:
        case CINSN_C_FSW:
        case CINSN_C_FSDSP:
        case CINSN_C_FSWSP:
            w.add("%s,%ld(%s)", FR(in->rs2), (long)in->imm, R(in->rs1));
            break;
        case CINSN_C_ADDI:
        case CINSN_C_ADDIW:
        case CINSN_C_LI:
        case CINSN_C_ANDI:
        case CINSN_C_ADDI16SP:
            w.add("%s,%ld", R(in->rd), (long)in->imm);
            break;
        case CINSN_C_LUI:
            // The immediate is stored shifted and sign-extended, so it is moved back and cut to 20
            // bits: -4096 prints as 0xfffff.
            w.add("%s,0x%lx", R(in->rd), (unsigned long)((in->imm >> 12) & 0xfffff));
            break;
        case CINSN_C_SRLI:
        case CINSN_C_SRAI:
        case CINSN_C_SLLI:
            w.add("%s,0x%lx", R(in->rd), (unsigned long)in->imm);
            break;
        case CINSN_C_SUB:
        case CINSN_C_XOR:
        case CINSN_C_OR:
        case CINSN_C_AND:
        case CINSN_C_SUBW:
        case CINSN_C_ADDW:
        case CINSN_C_MV:
        case CINSN_C_ADD:
            // In the arithmetic forms rd is also the first source, so it is written once; c.mv has
            // no other source to show.
            w.add("%s,%s", R(in->rd), R(in->rs2));
            break;
        case CINSN_C_J:
        case CINSN_C_JAL:
            w.add("%lx", (unsigned long)target(cpu, in));
            break;
        case CINSN_C_BEQZ:
        case CINSN_C_BNEZ:
            w.add("%s,%lx", R(in->rs1), (unsigned long)target(cpu, in));
            break;
        case CINSN_C_JR:
        case CINSN_C_JALR:
            w.add("%s", R(in->rs1));
            break;
        default:
            break;
        }
        return;
    }
    const char *name = info->mnemonic;
    switch (info->format) {
    case FMT_R:
        w.mnemonic(name);
        w.add("%s,%s,%s", R(in->rd), R(in->rs1), R(in->rs2));
        break;
    case FMT_I:
        w.mnemonic(name);
        // Loads and jalr share this format with the arithmetic immediates but are written as
        // offset(base). FP loads differ again in naming an FP destination.
        if (info->family == F_FLOAD)
            w.add("%s,%ld(%s)", FR(in->rd), (long)in->imm, R(in->rs1));
        else if (info->family == F_LOAD || info->family == F_JALR)
            w.add("%s,%ld(%s)", R(in->rd), (long)in->imm, R(in->rs1));
        else
            w.add("%s,%s,%ld", R(in->rd), R(in->rs1), (long)in->imm);
        break;
    case FMT_S:
        w.mnemonic(name);
        // rs2 is the stored value, so an FP store takes it from the FP registers, while the base
        // in rs1 stays an integer register.
        w.add("%s,%ld(%s)", info->family == F_FSTORE ? FR(in->rs2) : R(in->rs2), (long)in->imm,
              R(in->rs1));
        break;
    case FMT_B:
        w.mnemonic(name);
        w.add("%s,%s,%lx", R(in->rs1), R(in->rs2), (unsigned long)target(cpu, in));
        break;
    case FMT_U:
        w.mnemonic(name);
        w.add("%s,0x%lx", R(in->rd), (unsigned long)(((Uns64)in->imm >> 12) & 0xfffff));
        break;
    case FMT_J:
        w.mnemonic(name);
        w.add("%s,%lx", R(in->rd), (unsigned long)target(cpu, in));
        break;
    case FMT_SHIFT:
        w.mnemonic(name);
        w.add("%s,%s,0x%lx", R(in->rd), R(in->rs1), (unsigned long)in->imm);
        break;
    case FMT_CSR:
    case FMT_CSRI:
        w.mnemonic(name);
        w.add("%s,", R(in->rd));
        csrName(w, cpu, in->csr);
        // In the immediate form rs1 holds the same five bits as imm, so printing it as a register
        // would be misleading.
        if (info->format == FMT_CSR)
            w.add(",%s", R(in->rs1));
        else
            w.add(",%ld", (long)in->imm);
        break;
    case FMT_AMO:
    case FMT_LR: {
        char full[24];
        // The ordering suffix is joined to the name before padding, so the operands still line up.
        snprintf(full, sizeof full, "%s%s", name, amoSuffix(in));
        w.mnemonic(full);
        // A load-reserved has no source value, so rs2 is left out.
        if (info->format == FMT_LR)
            w.add("%s,(%s)", R(in->rd), R(in->rs1));
        else
            w.add("%s,%s,(%s)", R(in->rd), R(in->rs2), R(in->rs1));
        break;
    }
    case FMT_FENCE:
        // fence.tso is the encoding with fm 8 and both sets equal to rw. Its sets are implied by
        // the name and not printed.
        if (in->fm == 8 && in->pred == 3 && in->succ == 3) {
            w.mnemonic("fence.tso");
        } else {
            w.mnemonic(name);
            fenceSet(w, in->pred);
            w.add(",");
            fenceSet(w, in->succ);
        }
        break;
    case FMT_SFENCE:
        w.mnemonic(name);
        w.add("%s,%s", R(in->rs1), R(in->rs2));
        break;
    case FMT_NONE:
        w.mnemonic(name);
        break;
    case FMT_FR:
    case FMT_FR4:
        w.mnemonic(name);
        fpOperands(w, in);
        break;
    }
}

// The aliases of the FP CSR accesses: frflags, fsrm, fscsr and the others.
Bool fpCsrAlias(writer &w, riscvP cpu, const riscvInstr *in) {
    // In the order of the CSR numbers 1, 2 and 3, so subtracting CSR_FFLAGS gives the index.
    static const char *const kinds[] = {"flags", "rm", "csr"};
    // The range test also keeps the index into kinds within 0 to 2. When the function returns
    // false it has written nothing, so the caller can go on with the general CSR forms.
    if (!riscvHas(cpu, EXT_F) || in->csr < CSR_FFLAGS || in->csr > CSR_FCSR)
        return false;
    const char *kind = kinds[in->csr - CSR_FFLAGS];
    char name[16];
    switch (in->id) {
    case INSN_CSRRS:
        // With a nonzero rs1 the instruction sets bits as well as reading, so the read alias would
        // hide the write.
        if (in->rs1)
            return false;
        snprintf(name, sizeof name, "fr%s", kind);
        w.mnemonic(name);
        w.add("%s", R(in->rd));
        return true;
    case INSN_CSRRW:
        snprintf(name, sizeof name, "fs%s", kind);
        w.mnemonic(name);
        // With rd zero the old value is discarded, and the alias drops that operand.
        if (in->rd)
            w.add("%s,%s", R(in->rd), R(in->rs1));
        else
            w.add("%s", R(in->rs1));
        return true;
    case INSN_CSRRWI:
        // There is no immediate alias for the whole fcsr; the general csrrwi path prints it.
        if (in->csr == CSR_FCSR)
            return false;
        snprintf(name, sizeof name, "fs%si", kind);
        w.mnemonic(name);
        w.add("%s,%ld", R(in->rd), (long)in->imm);
        return true;
    default:
        return false;
    }
}

// The instruction with the aliases objdump prints by default.
void aliased(writer &w, riscvP cpu, const riscvInstr *in) {
    const riscvInsnInfo *info = in->info;
    riscvInsnId id = in->id;
    Uns32 rd = in->rd, rs1 = in->rs1, rs2 = in->rs2;
    long imm = (long)in->imm;
    unsigned long tgt = (unsigned long)target(cpu, in);
    // Two compressed forms print differently from their expansions: c.mv as mv, and c.addi
    // (even with 0) as add.
    if (in->cid == CINSN_C_MV) {
        w.mnemonic("mv");
        w.add("%s,%s", R(rd), R(rs2));
        return;
    }
    if (in->cid == CINSN_C_ADDI) {
        // c.addi on x0 with a zero immediate is the compressed nop.
        if (rd == 0 && imm == 0) {
            w.mnemonic("nop");
        } else {
            w.mnemonic("add");
            w.add("%s,%s,%ld", R(rd), R(rs1), imm);
        }
        return;
    }
    if (info->format == FMT_CSR || info->format == FMT_CSRI) {
        if (fpCsrAlias(w, cpu, in))
            return;
    }
    switch (id) {
    case INSN_FSGNJ_S:
    case INSN_FSGNJ_D:
    case INSN_FSGNJN_S:
    case INSN_FSGNJN_D:
    case INSN_FSGNJX_S:
    case INSN_FSGNJX_D:
        // Injecting a register's own sign copies it, injecting the inverted sign negates it, and
        // the xor form clears the sign, which is the absolute value. op picks the row and width
        // the column. With different sources the break leads to the canonical form.
        if (rs1 == rs2) {
            static const char *const forms[3][2] = {
                {"fmv.s", "fmv.d"}, {"fneg.s", "fneg.d"}, {"fabs.s", "fabs.d"}};
            w.mnemonic(forms[info->op][info->width == 64]);
            w.add("%s,%s", FR(rd), FR(rs1));
            return;
        }
        break;
    case INSN_JAL:
        // x0 as the link register makes a plain jump, and ra is the implied link register; any
        // other rd has to be written.
        if (rd == 0) {
            w.mnemonic("j");
            w.add("%lx", tgt);
        } else if (rd == 1) {
            w.mnemonic("jal");
            w.add("%lx", tgt);
        } else {
            w.mnemonic("jal");
            w.add("%s,%lx", R(rd), tgt);
        }
        return;
    case INSN_JALR:
        // ret must be tested before jr, since it is the special case of jr through ra with no
        // offset.
        if (rd == 0 && rs1 == 1 && imm == 0) {
            w.mnemonic("ret");
        } else if (rd == 0 || rd == 1) {
            w.mnemonic(rd ? "jalr" : "jr");
            if (imm)
                w.add("%ld(%s)", imm, R(rs1));
            else
                w.add("%s", R(rs1));
        } else {
            w.mnemonic("jalr");
            if (imm)
                w.add("%s,%ld(%s)", R(rd), imm, R(rs1));
            else
                w.add("%s,%s", R(rd), R(rs1));
        }
        return;
    case INSN_BEQ:
    case INSN_BNE:
    case INSN_BLT:
    case INSN_BGE:
        // objdump's alias order: blez before bgez, bltz before bgtz.
        if (id == INSN_BGE && rs1 == 0) {
            // bge zero,rs2 asks whether 0 >= rs2, so the alias names rs2 and reverses the
            // comparison.
            w.mnemonic("blez");
            w.add("%s,%lx", R(rs2), tgt);
            return;
        }
        // This comes before the bgtz test, so blt with both registers zero prints as bltz.
        if (rs2 == 0) {
            static const char *zeroForms[] = {"beqz", "bnez", "bltz", "bgez"};
            // Maps the id to its column: beq 0, bne 1, blt 2, bge 3.
            w.mnemonic(zeroForms[id == INSN_BNE ? 1 : id == INSN_BLT ? 2 : id == INSN_BGE ? 3 : 0]);
            w.add("%s,%lx", R(rs1), tgt);
            return;
        }
        if (rs1 == 0 && id == INSN_BLT) {
            w.mnemonic("bgtz");
            w.add("%s,%lx", R(rs2), tgt);
            return;
        }
        // The break leaves these to the common branch output below the switch.
        break;
    case INSN_ADDI:
        // The order of the tests decides overlaps: addi a0,zero,0 prints as li a0,0 and not as mv
        // a0,zero.
        if (rd == 0 && rs1 == 0 && imm == 0) {
            w.mnemonic("nop");
        } else if (rs1 == 0) {
            w.mnemonic("li");
            w.add("%s,%ld", R(rd), imm);
        } else if (imm == 0) {
            w.mnemonic("mv");
            w.add("%s,%s", R(rd), R(rs1));
        } else {
            // Leaves the switch, so an addi with a real source and a nonzero immediate reaches
            // immediateAlias and prints as add.
            break;
        }
        return;
    case INSN_SLTIU:
        // An unsigned value is below 1 just when it is 0.
        if (imm == 1) {
            w.mnemonic("seqz");
            w.add("%s,%s", R(rd), R(rs1));
            return;
        }
        break;
    case INSN_ANDI:
        // A mask of 255 keeps the low byte and clears the rest.
        if (imm == 255) {
            w.mnemonic("zext.b");
            w.add("%s,%s", R(rd), R(rs1));
            return;
        }
        break;
    case INSN_XORI:
        // The immediate is sign-extended, so -1 flips all the bits of the register.
        if (imm == -1) {
            w.mnemonic("not");
            w.add("%s,%s", R(rd), R(rs1));
            return;
        }
        break;
    case INSN_ADDIW:
        // Adding 0 in 32 bits leaves just the sign extension of the low word.
        if (imm == 0) {
            w.mnemonic("sext.w");
            w.add("%s,%s", R(rd), R(rs1));
            return;
        }
        break;
    case INSN_SUB:
    case INSN_SUBW:
        if (rs1 == 0) {
            w.mnemonic(id == INSN_SUB ? "neg" : "negw");
            w.add("%s,%s", R(rd), R(rs2));
            return;
        }
        break;
    case INSN_SLT:
        // rs2 zero asks whether rs1 < 0, rs1 zero asks whether 0 < rs2. If both are zero, sltz
        // wins.
        if (rs2 == 0 || rs1 == 0) {
            w.mnemonic(rs2 == 0 ? "sltz" : "sgtz");
            w.add("%s,%s", R(rd), R(rs2 == 0 ? rs1 : rs2));
            return;
        }
        break;
    case INSN_SLTU:
        // An unsigned value is above 0 just when it is not 0.
        if (rs1 == 0) {
            w.mnemonic("snez");
            w.add("%s,%s", R(rd), R(rs2));
            return;
        }
        break;
    case INSN_CSRRS:
        // csrrs with x0 sets no bits, so it is a pure read.
        if (rs1 == 0) {
            static const struct {
                Uns32 csr;
                const char *name;
            } counters[] = {{0xc00, "rdcycle"},  {0xc01, "rdtime"},  {0xc02, "rdinstret"},
                            {0xc80, "rdcycleh"}, {0xc81, "rdtimeh"}, {0xc82, "rdinstreth"}};
            // The numbers from 0xc80 up are the high halves, which exist on RV32 alone; on RV64
            // they fall through to csrr.
            for (auto &c : counters)
                if (c.csr == in->csr && (c.csr < 0xc80 || cpu->xlen == 32)) {
                    w.mnemonic(c.name);
                    w.add("%s", R(rd));
                    return;
                }
            w.mnemonic("csrr");
            w.add("%s,", R(rd));
            csrName(w, cpu, in->csr);
            return;
        }
        // A csrrs with a nonzero rs1 does change the CSR and prints like the other
        // read-modify-write forms.
        [[fallthrough]];
    case INSN_CSRRW:
    case INSN_CSRRC:
    case INSN_CSRRWI:
    case INSN_CSRRSI:
    case INSN_CSRRCI: {
        Bool immediate = info->format == FMT_CSRI;
        // Both lists follow the order of riscvCsrOp, since op is the index. The immediate
        // instructions share them without a trailing i: csrrwi prints as csrrw, and the numeric
        // operand shows the difference.
        static const char *const shortForms[] = {"csrw", "csrs", "csrc"};
        static const char *const longForms[] = {"csrrw", "csrrs", "csrrc"};
        // With rd zero the old value goes nowhere, so the short name is used and the operand
        // dropped.
        if (rd == 0) {
            w.mnemonic(shortForms[info->op]);
            csrName(w, cpu, in->csr);
        } else {
            w.mnemonic(longForms[info->op]);
            w.add("%s,", R(rd));
            csrName(w, cpu, in->csr);
        }
        if (immediate)
            w.add(",%ld", imm);
        else
            w.add(",%s", R(rs1));
        return;
    }
    case INSN_FENCE:
        // A fence over the full sets with fm 0 prints bare; other fences go to canonical, which
        // lists their sets.
        if (in->fm == 0 && in->pred == 15 && in->succ == 15) {
            w.mnemonic("fence");
            return;
        }
        break;
    case INSN_SFENCE_VMA:
        w.mnemonic("sfence.vma");
        // Operands are positional, so a nonzero rs2 forces rs1 to be written even when it is zero.
        // Trailing zero operands are dropped.
        if (rs2)
            w.add("%s,%s", R(rs1), R(rs2));
        else if (rs1)
            w.add("%s", R(rs1));
        return;
    default:
        break;
    }
    // Register-immediate instructions print under the register-register name.
    if (const char *alias = immediateAlias(id)) {
        w.mnemonic(alias);
        // Shift amounts print in hex, other immediates in signed decimal.
        if (info->format == FMT_SHIFT)
            w.add("%s,%s,0x%lx", R(rd), R(rs1), (unsigned long)imm);
        else
            w.add("%s,%s,%ld", R(rd), R(rs1), imm);
        return;
    }
    if (id == INSN_BEQ || id == INSN_BNE || id == INSN_BLT || id == INSN_BGE || id == INSN_BLTU ||
        id == INSN_BGEU) {
        w.mnemonic(info->mnemonic);
        w.add("%s,%s,%lx", R(rs1), R(rs2), tgt);
        return;
    }
    // Everything else prints as its canonical 32-bit form.
    riscvInstr plain = *in;
    // Without the compressed id canonical takes the 32-bit path, so a c.lw prints as lw. The copy
    // leaves the caller's record unchanged.
    plain.cid = CINSN_ILLEGAL;
    canonical(w, cpu, &plain);
}

} // namespace

void riscvDisassembleInstr(riscvP cpu, const riscvInstr *in, Uns32 attrs, char *buffer,
                           size_t size) {
    writer w{buffer, size};
    // Gives the caller an empty string before anything is added; size must therefore be at least
    // 1.
    buffer[0] = 0;
    // A null info marks an illegal encoding. The length chosen by the decoder decides between a
    // 2-byte and a 4-byte directive.
    if (!in->info) {
        if (in->bytes == 2)
            w.add(".2byte   0x%04x", in->bits & 0xffff);
        else
            w.add(".word    0x%08x", in->bits);
    } else if (attrs & RISCV_DIS_CANONICAL) {
        canonical(w, cpu, in);
    } else {
        aliased(w, cpu, in);
    }
    // Runs last because instructions such as ret leave just a padded mnemonic.
    w.done();
}

const char *riscvDisassemble(vmiProcessorP processor, Addr address, Uns32 attrs) {
    // The returned pointer refers to this buffer, so the text must be used or copied before the
    // next call.
    static char buffer[128];
    riscvP cpu = riscvOf(processor);
    riscvInstr in;
    // The result can be ignored: when the second parcel is not executable, info is null and the
    // text becomes a .word with a zero upper half.
    riscvFetchDecode(cpu, address, &in);
    riscvDisassembleInstr(cpu, &in, attrs, buffer, sizeof buffer);
    return buffer;
}
