/*
 * Turns raw instruction bits into the riscvInstr record that translation and disassembly share.
 * riscvFetchDecode gathers one or two 16-bit parcels and passes them to riscvDecodeBits, which
 * looks the pattern up in an engine decode table, has decode32 or decode16 extract the operands,
 * and then rejects what the processor's XLEN and extensions do not offer. The tables are shared by
 * all processors and built once; the values they hold are instruction ids, which also index
 * riscvInsns and riscvCInsns. A rejected encoding ends with id INSN_ILLEGAL and a null info, so
 * info must be tested before use.
 */
#include "riscv_decode.h"

#include "vmi/vmi_message.h"
#include "vmi/vmi_rt.h"

// Row 0 is an empty placeholder for INSN_ILLEGAL. The rows and the enum riscvInsnId expand the
// same list, which keeps an id equal to the index of its row.
const riscvInsnInfo riscvInsns[INSN_COUNT] = {
    {},
#define RV_INSN(id, mnemonic, picture, family, format, op, width, ext, flags)                      \
    {mnemonic, picture, family, format, (Uns32)(op), width, ext, flags},
#include "riscv_insns.def"
#undef RV_INSN
};

// Operand encodings of the compressed instructions.
enum riscvCKind : Uns32 {
    CK_NONE,
    CK_ADDI4SPN,
    CK_LW,
    CK_LD,
    CK_SW,
    CK_SD,
    CK_ADDI,
    CK_JAL,
    CK_ADDIW,
    CK_LI,
    CK_LUI,
    CK_ADDI16SP,
    CK_SHIFTP,
    CK_ANDI,
    CK_ARITH,
    CK_J,
    CK_BRANCH,
    CK_SLLI,
    CK_LWSP,
    CK_LDSP,
    CK_JR,
    CK_MV,
    CK_JALR,
    CK_ADD,
    CK_SWSP,
    CK_SDSP,
    CK_FLWSP,
    CK_FLDSP,
};

const riscvCInsnInfo riscvCInsns[CINSN_COUNT] = {
    {},
#define RV_CINSN(id, mnemonic, picture, expansion, kind, flags)                                    \
    {mnemonic, picture, INSN_##expansion, kind, flags},
#include "riscv_cinsns.def"
#undef RV_CINSN
};

namespace {

// Null until riscvDecodeInit has run, which is how that function knows whether to build the
// tables.
vmidDecodeTableP table32;
// Indexed by xlen == 64. RV32 and RV64 need separate tables because they give some 16-bit patterns
// different meanings, such as c.jal and c.addiw.
vmidDecodeTableP table16[2]; // RV32, RV64

const char *const TABLE32 = "riscv32bit";
const char *const TABLE16[2] = {"riscv16bitRV32", "riscv16bitRV64"};

// Automatic priority: entries that fix more bits win.
constexpr Uns32 AUTO_PRIORITY = 0x80000000u;

// Extracts bits high to low, both included, and right-aligns them: field(0x00a50513, 11, 7) is 10.
// The range must be narrower than 32 bits, or the mask shift would be undefined.
inline Uns32 field(Uns32 bits, unsigned high, unsigned low) {
    return (bits >> low) & ((1u << (high - low + 1)) - 1);
}
// Moves the top bit of the field to bit 63 and shifts back arithmetically, so with 12 bits 0xfff
// becomes -1 and 0x7ff stays 2047.
inline Int64 signExtend(Uns64 value, unsigned bits) {
    return (Int64)(value << (64 - bits)) >> (64 - bits);
}
inline Uns32 bit(Uns32 bits, unsigned n) { return (bits >> n) & 1; }

// Reads the register fields first, since the formats share their positions, and then zeroes those
// that a format uses for something else. The zeroing matters: riscvDecodeBits tests rd, rs1 and
// rs2 together for RV32E, and leftover immediate bits would look like high registers.
void decode32(Uns32 b, riscvInstr *in) {
    const riscvInsnInfo *info = in->info;
    in->rd = (Uns8)field(b, 11, 7);
    in->rs1 = (Uns8)field(b, 19, 15);
    in->rs2 = (Uns8)field(b, 24, 20);
    switch (info->format) {
    case FMT_R:
        break;
    case FMT_I:
        in->imm = signExtend(field(b, 31, 20), 12);
        in->rs2 = 0;
        break;
    case FMT_S:
        in->imm = signExtend(field(b, 31, 25) << 5 | field(b, 11, 7), 12);
        in->rd = 0;
        break;
    case FMT_B:
        // The offset is scattered over the word and its bit 0 is implied zero. For 0xfe000ee3 the
        // pieces assemble to 0x1ffc, which as a 13-bit signed value is -4.
        in->imm = signExtend(
            bit(b, 31) << 12 | bit(b, 7) << 11 | field(b, 30, 25) << 5 | field(b, 11, 8) << 1, 13);
        in->rd = 0;
        break;
    case FMT_U:
        // The immediate is kept already shifted into bits 31 to 12 and sign-extended, so an upper
        // field of 0x80000 gives 0xffffffff80000000. The disassembler shifts it back.
        in->imm = signExtend(b & 0xfffff000u, 32);
        in->rs1 = in->rs2 = 0;
        break;
    case FMT_J:
        in->imm = signExtend(bit(b, 31) << 20 | field(b, 19, 12) << 12 | bit(b, 20) << 11 |
                                 field(b, 30, 21) << 1,
                             21);
        in->rs1 = in->rs2 = 0;
        break;
    case FMT_SHIFT:
        // Takes six bits whatever the XLEN; riscvDecodeBits refuses bit 5 on RV32.
        in->imm = field(b, 25, 20);
        in->rs2 = 0;
        break;
    case FMT_CSR:
    case FMT_CSRI:
        in->csr = field(b, 31, 20);
        in->imm = in->rs1; // the CSR immediate of the I forms
        in->rs2 = 0;
        break;
    case FMT_AMO:
    case FMT_LR:
        in->aq = (Uns8)bit(b, 26);
        in->rl = (Uns8)bit(b, 25);
        break;
    case FMT_FENCE:
        in->fm = (Uns8)field(b, 31, 28);
        in->pred = (Uns8)field(b, 27, 24);
        in->succ = (Uns8)field(b, 23, 20);
        in->rs2 = 0;
        break;
    case FMT_SFENCE:
        in->rd = 0;
        break;
    case FMT_NONE:
        in->rd = in->rs1 = in->rs2 = 0;
        break;
    case FMT_FR4:
        in->rs3 = (Uns8)field(b, 31, 27);
        [[fallthrough]];
    case FMT_FR:
        in->rm = (Uns8)field(b, 14, 12);
        break;
    }
}

// Compressed register fields name x8-x15.
inline Uns8 cReg(Uns32 b, unsigned low) { return (Uns8)(8 + field(b, low + 2, low)); }

// Expands a compressed instruction into its 32-bit form; false for a reserved encoding.
Bool decode16(riscvP cpu, Uns32 b, riscvInstr *in) {
    // in->cid must already hold a valid compressed id, because it selects the operand layout.
    const riscvCInsnInfo *c = &riscvCInsns[in->cid];
    Uns8 r = (Uns8)field(b, 11, 7), r2 = (Uns8)field(b, 6, 2);
    // Signed 6-bit immediate, -32 to 31, with its sign in bit 12.
    Int64 ci = signExtend(bit(b, 12) << 5 | field(b, 6, 2), 6);
    Int64 cj =
        signExtend(bit(b, 12) << 11 | bit(b, 8) << 10 | field(b, 10, 9) << 8 | bit(b, 6) << 7 |
                       bit(b, 7) << 6 | bit(b, 2) << 5 | bit(b, 11) << 4 | field(b, 5, 3) << 1,
                   12);
    switch (c->kind) {
    case CK_NONE:
        break;
    case CK_ADDI4SPN:
        in->rd = cReg(b, 2);
        in->rs1 = 2;
        in->imm = field(b, 12, 11) << 4 | field(b, 10, 7) << 6 | bit(b, 6) << 2 | bit(b, 5) << 3;
        // A zero immediate is reserved here, which also makes the all-zero halfword illegal.
        return in->imm != 0;
    case CK_LW:
    case CK_SW:
        (c->kind == CK_LW ? in->rd : in->rs2) = cReg(b, 2);
        in->rs1 = cReg(b, 7);
        // The offset is a multiple of 4 up to 124: 56 from bits 12 to 10, 4 from bit 6 and 64 from
        // bit 5.
        in->imm = field(b, 12, 10) << 3 | bit(b, 6) << 2 | bit(b, 5) << 6;
        break;
    case CK_LD:
    case CK_SD:
        (c->kind == CK_LD ? in->rd : in->rs2) = cReg(b, 2);
        in->rs1 = cReg(b, 7);
        in->imm = field(b, 12, 10) << 3 | field(b, 6, 5) << 6;
        break;
    case CK_ADDI:
        in->rd = in->rs1 = r;
        in->imm = ci;
        break;
    case CK_ADDIW:
        in->rd = in->rs1 = r;
        in->imm = ci;
        return r != 0;
    case CK_JAL:
        in->rd = 1;
        in->imm = cj;
        break;
    case CK_J:
        in->rd = 0;
        in->imm = cj;
        break;
    case CK_LI:
        in->rd = r;
        in->rs1 = 0;
        in->imm = ci;
        break;
    case CK_LUI:
        in->rd = r;
        // Matches the form FMT_U produces: a field of -1 becomes -4096, that is 0xfffff000
        // sign-extended.
        in->imm = ci << 12;
        return ci != 0;
    case CK_ADDI16SP:
        in->rd = in->rs1 = 2;
        in->imm = signExtend(bit(b, 12) << 9 | bit(b, 6) << 4 | bit(b, 5) << 6 |
                                 field(b, 4, 3) << 7 | bit(b, 2) << 5,
                             10);
        return in->imm != 0;
    case CK_SHIFTP:
    case CK_SLLI:
        in->rd = in->rs1 = c->kind == CK_SLLI ? r : cReg(b, 7);
        in->imm = bit(b, 12) << 5 | field(b, 6, 2);
        // Bit 12 is bit 5 of the shift amount, which RV32 does not have.
        return cpu->xlen == 64 || !bit(b, 12);
    case CK_ANDI:
        in->rd = in->rs1 = cReg(b, 7);
        in->imm = ci;
        break;
    case CK_ARITH:
        in->rd = in->rs1 = cReg(b, 7);
        in->rs2 = cReg(b, 2);
        break;
    case CK_BRANCH:
        in->rs1 = cReg(b, 7);
        // The compressed branches compare with zero, so the expansion gets x0 as its second
        // operand.
        in->rs2 = 0;
        in->imm = signExtend(bit(b, 12) << 8 | field(b, 11, 10) << 3 | field(b, 6, 5) << 6 |
                                 field(b, 4, 3) << 1 | bit(b, 2) << 5,
                             9);
        break;
    case CK_LWSP:
        in->rd = r;
        in->rs1 = 2;
        in->imm = bit(b, 12) << 5 | field(b, 6, 4) << 2 | field(b, 3, 2) << 6;
        return r != 0;
    case CK_LDSP:
        in->rd = r;
        in->rs1 = 2;
        in->imm = bit(b, 12) << 5 | field(b, 6, 5) << 3 | field(b, 4, 2) << 6;
        return r != 0;
    case CK_FLWSP:
        // f0 is a valid destination, unlike x0 for c.lwsp.
        in->rd = r;
        in->rs1 = 2;
        in->imm = bit(b, 12) << 5 | field(b, 6, 4) << 2 | field(b, 3, 2) << 6;
        break;
    case CK_FLDSP:
        in->rd = r;
        in->rs1 = 2;
        in->imm = bit(b, 12) << 5 | field(b, 6, 5) << 3 | field(b, 4, 2) << 6;
        break;
    case CK_JR:
    case CK_JALR:
        // Both jumps share one expansion and differ in the link register: ra for c.jalr, x0 to
        // discard the return address for c.jr.
        in->rd = c->kind == CK_JALR ? 1 : 0;
        in->rs1 = r;
        in->imm = 0;
        return r != 0;
    case CK_MV:
        in->rd = r;
        in->rs1 = 0;
        in->rs2 = r2;
        break;
    case CK_ADD:
        in->rd = in->rs1 = r;
        in->rs2 = r2;
        break;
    case CK_SWSP:
        in->rs2 = r2;
        in->rs1 = 2;
        // Stores have no rd, so the offset takes bits 12 to 7, giving multiples of 4 up to 252.
        in->imm = field(b, 12, 9) << 2 | field(b, 8, 7) << 6;
        break;
    case CK_SDSP:
        in->rs2 = r2;
        in->rs1 = 2;
        in->imm = field(b, 12, 10) << 3 | field(b, 9, 7) << 6;
        break;
    }
    return true;
}

void addEntry(const char *tableName, vmidDecodeTableP table, const char *name, Uns32 value,
              const char *picture) {
    if (!vmidNewEntryFmtBin(tableName, table, name, value, picture, AUTO_PRIORITY))
        vmiAbort("RISCV_DEC", "cannot add decode entry %s to table %s", name, tableName);
}

} // namespace

void riscvDecodeInit() {
    // riscvDecodeBits calls this for each decode, so repeated calls must return at once.
    if (table32)
        return;
    table32 = vmidNewDecodeTable(TABLE32, 32, INSN_ILLEGAL, false, false);
    for (Uns32 i = 1; i < INSN_COUNT; i++)
        addEntry(TABLE32, table32, riscvInsns[i].mnemonic, i, riscvInsns[i].picture);
    for (Uns32 x = 0; x < 2; x++) {
        table16[x] = vmidNewDecodeTable(TABLE16[x], 16, CINSN_ILLEGAL, false, false);
        // x is 1 for the RV64 table, which leaves out the RV32ONLY forms, and 0 for the RV32
        // table, which leaves out the RV64ONLY ones.
        Uns32 skip = x ? RV32ONLY : RV64ONLY;
        for (Uns32 i = 1; i < CINSN_COUNT; i++)
            if (!(riscvCInsns[i].flags & skip))
                addEntry(TABLE16[x], table16[x], riscvCInsns[i].mnemonic, i,
                         riscvCInsns[i].picture);
    }
}

void riscvDecodeBits(riscvP cpu, Addr pc, Uns32 bits, riscvInstr *in) {
    riscvDecodeInit();
    *in = riscvInstr{};
    // The address, bits and length are set before any early return, so an illegal encoding can
    // still be printed and measured.
    in->pc = pc;
    in->bits = bits;
    Bool ok;
    if ((bits & 3) == 3) {
        in->bytes = 4;
        in->id = (riscvInsnId)vmidDecode(TABLE32, table32, bits);
        if (in->id == INSN_ILLEGAL)
            return;
        in->info = &riscvInsns[in->id];
        decode32(bits, in);
        ok = true;
        // RV32 shifts have 5-bit amounts.
        if (in->info->format == FMT_SHIFT && cpu->xlen == 32 && (in->imm & 0x20))
            ok = false;
    } else {
        in->bytes = 2;
        in->bits = bits & 0xffff;
        if (!riscvHas(cpu, EXT_C))
            return;
        in->cid =
            (riscvCInsnId)vmidDecode(TABLE16[cpu->xlen == 64], table16[cpu->xlen == 64], in->bits);
        if (in->cid == CINSN_ILLEGAL)
            return;
        // From here the record describes the 32-bit expansion, so the checks below serve both
        // encodings.
        in->id = riscvCInsns[in->cid].expansion;
        in->info = &riscvInsns[in->id];
        ok = decode16(cpu, in->bits, in);
    }
    const riscvInsnInfo *info = in->info;
    if (ok && (info->flags & RV64ONLY) && cpu->xlen != 64)
        ok = false;
    // The base instructions are those of I or E.
    Uns32 needs = info->extensions == EXT_I ? (EXT_I | EXT_E) : info->extensions;
    if (ok && !(cpu->misa & needs))
        ok = false;
    // RV32E has registers x0-x15 only.
    if (ok && riscvHas(cpu, EXT_E) && ((in->rd | in->rs1 | in->rs2) & 0x10) &&
        info->format != FMT_CSRI)
        ok = false;
    // In this format rs1 holds an immediate up to 31, so rd alone is tested: an immediate of 16 is
    // legal on RV32E.
    if (ok && info->format == FMT_CSRI && riscvHas(cpu, EXT_E) && (in->rd & 0x10))
        ok = false;
    if (!ok) {
        in->id = INSN_ILLEGAL;
        in->info = nullptr;
    }
}

Bool riscvFetchDecode(riscvP cpu, Addr pc, riscvInstr *in) {
    vmiProcessorP processor = processorOf(cpu);
    // The first parcel tells the length, so a 2-byte instruction at the end of an executable
    // region does not need the next parcel.
    Uns32 bits = vmirtFetch2Byte(processor, pc);
    Bool complete = true;
    if ((bits & 3) == 3) {
        if (vmirtIsExecutable(processor, pc + 2))
            bits |= (Uns32)vmirtFetch2Byte(processor, pc + 2) << 16;
        else
            complete = false;
    }
    riscvDecodeBits(cpu, pc, bits, in);
    // The upper half of bits is zero here and might still match some instruction by accident, so
    // the decoded result is overridden.
    if (!complete) {
        in->bytes = 4;
        in->id = INSN_ILLEGAL;
        in->info = nullptr;
    }
    return complete;
}
