// Register operands of the intermediate code and the operation numbers of the morph-time
// interface. A register operand is the same two 64-bit words that a processor model passes
// through the model interface (a byte offset and an info word), so the two convert freely.
#pragma once

#include <cstdint>

// ---------------------------------------------------------------------------------------------
// Register operand.

struct nmiReg {
    int64_t offset; // from the processor structure, or from the base pointer of `key`
    uint64_t info;  // bit fields below
};
static_assert(sizeof(nmiReg) == 16);

// Info word fields.
constexpr uint64_t NMI_REG_KEY_MASK = 0xfULL; // bits 0-3: index key 1-7, 0 = unkeyed
constexpr uint32_t NMI_REG_BASEKEY_SHIFT = 4; // bits 4-7: holds the base pointer of a key
constexpr uint64_t NMI_REG_BASEKEY_MASK = 0xf0ULL;
constexpr uint32_t NMI_REG_KIND_SHIFT = 8; // bits 8-9: kind
constexpr uint64_t NMI_REG_KIND_MASK = 0x300ULL;
constexpr uint32_t NMI_REG_CLASS_SHIFT = 10; // bits 10-11: use class
constexpr uint64_t NMI_REG_CLASS_MASK = 0xc00ULL;
constexpr uint64_t NMI_REG_TEMP = 1ULL << 12;     // a core temporary
constexpr uint64_t NMI_REG_PREFER_B = 1ULL << 13; // allocate in RBX if possible
constexpr uint64_t NMI_REG_PREFER_A = 1ULL << 14; // allocate in RAX if possible
constexpr uint64_t NMI_REG_NEG_MARK = 1ULL << 15; // per-use mark kept with the use class
constexpr uint32_t NMI_REG_PART_SHIFT = 16;       // bits 16-31: part delta (size field)
constexpr uint64_t NMI_REG_PART_MASK = 0xffff0000ULL;

// Kinds.
constexpr uint32_t NMI_KIND_NOREG = 0;
constexpr uint32_t NMI_KIND_REG = 1;
constexpr uint32_t NMI_KIND_FUNCRESULT = 3;

// Use classes left by the dataflow pass.
constexpr uint32_t NMI_CLASS_NEAR = 0;
constexpr uint32_t NMI_CLASS_LIVE = 1;
constexpr uint32_t NMI_CLASS_DEAD = 2;

// The two info words the model interface makes for plain registers and temporaries.
constexpr uint64_t NMI_INFO_REG = 0x100ULL;
constexpr uint64_t NMI_INFO_TEMP = 0x1100ULL;

constexpr nmiReg NMI_NOREG = {0, 0};
constexpr nmiReg NMI_FUNCRESULT = {0, (uint64_t)NMI_KIND_FUNCRESULT << NMI_REG_KIND_SHIFT};

constexpr nmiReg nmiRegMake(int64_t offset, uint64_t info = NMI_INFO_REG) { return {offset, info}; }
constexpr nmiReg nmiTempMake(int64_t offset) { return {offset, NMI_INFO_TEMP}; }

constexpr uint32_t nmiRegKey(nmiReg r) { return (uint32_t)(r.info & NMI_REG_KEY_MASK); }
constexpr uint32_t nmiRegBaseKey(nmiReg r) {
    return (uint32_t)((r.info & NMI_REG_BASEKEY_MASK) >> NMI_REG_BASEKEY_SHIFT);
}
constexpr uint32_t nmiRegKind(nmiReg r) {
    return (uint32_t)((r.info & NMI_REG_KIND_MASK) >> NMI_REG_KIND_SHIFT);
}
constexpr uint32_t nmiRegClass(nmiReg r) {
    return (uint32_t)((r.info & NMI_REG_CLASS_MASK) >> NMI_REG_CLASS_SHIFT);
}
constexpr uint32_t nmiRegPartDelta(nmiReg r) {
    return (uint32_t)((r.info & NMI_REG_PART_MASK) >> NMI_REG_PART_SHIFT);
}
constexpr bool nmiRegIsReg(nmiReg r) { return nmiRegKind(r) == NMI_KIND_REG; }
constexpr bool nmiRegIsFuncResult(nmiReg r) { return nmiRegKind(r) == NMI_KIND_FUNCRESULT; }
// Kinds 0 and 2 both mean "no register".
constexpr bool nmiRegIsNone(nmiReg r) { return (nmiRegKind(r) & 1) == 0; }
constexpr bool nmiRegIsTemp(nmiReg r) { return (r.info & NMI_REG_TEMP) != 0; }

// Two operands name the same register when kind, key and offset agree; use class, marks and
// preferences do not take part.
constexpr bool nmiRegSame(nmiReg a, nmiReg b) {
    return nmiRegKind(a) == nmiRegKind(b) && nmiRegKey(a) == nmiRegKey(b) && a.offset == b.offset;
}

constexpr nmiReg nmiRegWithClass(nmiReg r, uint32_t useClass) {
    return {r.offset, (r.info & ~NMI_REG_CLASS_MASK) | ((uint64_t)useClass << NMI_REG_CLASS_SHIFT)};
}
constexpr nmiReg nmiRegWithPartDelta(nmiReg r, uint32_t part) {
    return {r.offset,
            (r.info & ~NMI_REG_PART_MASK) | ((uint64_t)(part & 0xffff) << NMI_REG_PART_SHIFT)};
}

// ---------------------------------------------------------------------------------------------
// Operation numbers of the morph-time interface (shared with the model interface).

enum nmiBinop : uint32_t {
    NMI_ADD,
    NMI_ADC,
    NMI_SUB,
    NMI_SBB,
    NMI_RSBB,
    NMI_RSUB,
    NMI_IMUL,
    NMI_MUL,
    NMI_IDIV,
    NMI_DIV,
    NMI_IREM,
    NMI_REM,
    NMI_CMP,
    NMI_ADDSQ,
    NMI_ADCSQ,
    NMI_SUBSQ,
    NMI_SBBSQ,
    NMI_RSUBSQ,
    NMI_RSBBSQ,
    NMI_ADDUQ,
    NMI_ADCUQ,
    NMI_SUBUQ,
    NMI_SBBUQ,
    NMI_RSUBUQ,
    NMI_RSBBUQ,
    NMI_ADDSH,
    NMI_SUBSH,
    NMI_RSUBSH,
    NMI_ADDUH,
    NMI_SUBUH,
    NMI_RSUBUH,
    NMI_ADDSHR,
    NMI_SUBSHR,
    NMI_RSUBSHR,
    NMI_ADDUHR,
    NMI_SUBUHR,
    NMI_RSUBUHR,
    NMI_OR,
    NMI_AND,
    NMI_XOR,
    NMI_ORN,
    NMI_ANDN,
    NMI_XORN,
    NMI_NOR,
    NMI_NAND,
    NMI_XNOR,
    NMI_ROL,
    NMI_ROR,
    NMI_RCL,
    NMI_RCR,
    NMI_SHL,
    NMI_SHR,
    NMI_SAR,
    NMI_SHLSQ,
    NMI_SHLUQ,
    NMI_SHRR,
    NMI_SARR,
    NMI_IMIN,
    NMI_MIN,
    NMI_IMAX,
    NMI_MAX,
    NMI_IMULSU,
    NMI_IMULUS,
    NMI_PMUL,
    NMI_AESENC1,
    NMI_AESENC1L,
    NMI_AESDEC1,
    NMI_AESDEC1L,
    NMI_AESENC2,
    NMI_AESENC2L,
    NMI_AESDEC2,
    NMI_AESDEC2L,
    NMI_BINOP_COUNT
};
static_assert(NMI_BINOP_COUNT == 72);

enum nmiUnop : uint32_t {
    NMI_MOV,
    NMI_SWP,
    NMI_NEG,
    NMI_ABS,
    NMI_NEGSQ,
    NMI_ABSSQ,
    NMI_NOT,
    NMI_RBIT,
    NMI_CNTZ,
    NMI_CNTO,
    NMI_CLS,
    NMI_CLZ,
    NMI_CLO,
    NMI_CTZ,
    NMI_CTO,
    NMI_BSFZ,
    NMI_BSFO,
    NMI_BSRZ,
    NMI_BSRO,
    NMI_AESMC,
    NMI_AESIMC,
    NMI_UNOP_COUNT
};
static_assert(NMI_UNOP_COUNT == 21);

enum nmiCondition : uint8_t {
    NMI_COND_O,
    NMI_COND_NO,
    NMI_COND_B,
    NMI_COND_NB,
    NMI_COND_Z,
    NMI_COND_NZ,
    NMI_COND_BE,
    NMI_COND_NBE,
    NMI_COND_S,
    NMI_COND_NS,
    NMI_COND_P,
    NMI_COND_NP,
    NMI_COND_L,
    NMI_COND_NL,
    NMI_COND_LE,
    NMI_COND_NLE,
    NMI_COND_COUNT
};

enum nmiBitop : uint32_t { NMI_BT, NMI_BTR, NMI_BTS, NMI_BTC };

// Floating-point operations, types and rounding controls (the morph-time FP interface).
enum nmiFUnop : uint32_t {
    NMI_FMOV,
    NMI_FABS,
    NMI_FQABS,
    NMI_FNEG,
    NMI_FQNEG,
    NMI_FRECIP,
    NMI_FSQRT,
    NMI_FRSQRT,
    NMI_FCEIL,
    NMI_FFLOOR,
    NMI_FNEAREST,
    NMI_FTRUNC,
    NMI_FROUNDC,
    NMI_FAWAY,
    NMI_FSIN,
    NMI_FCOS,
    NMI_FLOG2,
    NMI_FUNUD,
    NMI_FUNOP_COUNT
};
enum nmiFBinop : uint32_t {
    NMI_FADD,
    NMI_FSUB,
    NMI_FMUL,
    NMI_FDIV,
    NMI_FMIN,
    NMI_FMAX,
    NMI_FSCALEF,
    NMI_FSCALEI,
    NMI_FQCMPEQ,
    NMI_FQCMPNEQ,
    NMI_FQCMPLT,
    NMI_FQCMPNLT,
    NMI_FQCMPLE,
    NMI_FQCMPNLE,
    NMI_FQCMPGT,
    NMI_FQCMPNGT,
    NMI_FQCMPGE,
    NMI_FQCMPNGE,
    NMI_FQCMPOR,
    NMI_FQCMPNOR,
    NMI_FSCMPEQ,
    NMI_FSCMPNEQ,
    NMI_FSCMPLT,
    NMI_FSCMPNLT,
    NMI_FSCMPLE,
    NMI_FSCMPNLE,
    NMI_FSCMPGT,
    NMI_FSCMPNGT,
    NMI_FSCMPGE,
    NMI_FSCMPNGE,
    NMI_FSCMPOR,
    NMI_FSCMPNOR,
    NMI_FBINUD,
    NMI_FBINOP_COUNT
};
enum nmiFTernop : uint32_t {
    NMI_FMADD,
    NMI_FMSUB,
    NMI_FNMADD,
    NMI_FNMSUB,
    NMI_FMSUBR,
    NMI_FMADDH,
    NMI_FMSUBH,
    NMI_FMSUBRH,
    NMI_FTERNUD,
    NMI_FTERNOP_COUNT
};
enum nmiFPRC : uint32_t {
    NMI_FPR_NEAREST = 0,
    NMI_FPR_NEG_INF = 1,
    NMI_FPR_POS_INF = 2,
    NMI_FPR_ZERO = 3,
    NMI_FPR_AWAY = 4,
    NMI_FPR_ODD = 5,
    NMI_FPR_CURRENT = 6,
    NMI_FPR_USER = 16
};
// FP type codes: class in bits 12-15 (1 IEEE, 2 x87, 3 signed, 4 unsigned), bits in 3-11.
constexpr uint32_t NMI_FT_BFLOAT16 = 0x1011;
constexpr uint32_t nmiFTypeBits(uint32_t type) { return type & 0xff8; }

// ---------------------------------------------------------------------------------------------
// Flag registers of an integer operation (same layout as the model interface's record): carry in,
// the five output flags, and a mask of outputs stored inverted (bit 2 << flag index).

struct nmiFlagRegs {
    nmiReg carryIn;
    nmiReg cf, pf, zf, sf, of;
    uint32_t negate;
};
constexpr uint32_t NMI_FLAG_CF = 0, NMI_FLAG_PF = 1, NMI_FLAG_ZF = 2, NMI_FLAG_SF = 3,
                   NMI_FLAG_OF = 4, NMI_FLAG_COUNT = 5;
// Output flag i of a record.
inline const nmiReg &nmiFlagOut(const nmiFlagRegs *f, uint32_t i) { return (&f->cf)[i]; }

// ---------------------------------------------------------------------------------------------
// Instruction-class bits set by the morph-time interface.

constexpr uint64_t NMI_CLASS_INTEGER = 0x2;
constexpr uint64_t NMI_CLASS_MULTIPLY = 0x10;
constexpr uint64_t NMI_CLASS_DIVIDE = 0x20;
constexpr uint64_t NMI_CLASS_ATOMIC = 0x80000;
constexpr uint64_t NMI_CLASS_BRANCH = 0x2000000;
constexpr uint64_t NMI_CLASS_BRANCH_DS = 0x4000000;
constexpr uint64_t NMI_CLASS_BRANCH_DSA = 0x8000000;
constexpr uint64_t NMI_CLASS_OPAQUE_INT = 0x10000000;
constexpr uint64_t NMI_CLASS_AES = 0x40000000;
