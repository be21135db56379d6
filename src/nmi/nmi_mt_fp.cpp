// Morph-time interface: floating-point conversions, unary, binary and ternary operations,
// comparisons, the pending rounding mode and compound operations.
#include "common/message.h"
#include "nmi/nmi_debug.h"
#include "nmi/nmi_ext.h"
#include "nmi/nmi_mt_common.h"

using namespace nmimt;

namespace {

// Pairs a type code with the text used in messages. The table built from it also serves as the
// list of accepted type codes.
struct FTypeRow {
    uint32_t type;
    const char *name;
};

// Bits 12 to 15 of a code hold its class and the low 12 bits carry its size. Codes in classes 3
// and 4 pass checkValidFType, so conversions accept them, but checkValidFloatOpFType turns them
// away from arithmetic and compares.
constexpr FTypeRow fTypes[] = {
    {0x1010, "vmi_FT_16_IEEE_754"}, {0x1011, "vmi_FT_BFLOAT16"},  {0x1020, "vmi_FT_32_IEEE_754"},
    {0x1040, "vmi_FT_64_IEEE_754"}, {0x2020, "vmi_FT_32_X87"},    {0x2040, "vmi_FT_64_X87"},
    {0x2050, "vmi_FT_80_X87"},      {0x3008, "vmi_FT_8_INT"},     {0x3010, "vmi_FT_16_INT"},
    {0x3020, "vmi_FT_32_INT"},      {0x3040, "vmi_FT_64_INT"},    {0x4008, "vmi_FT_8_UNS"},
    {0x4010, "vmi_FT_16_UNS"},      {0x4020, "vmi_FT_32_UNS"},    {0x4040, "vmi_FT_64_UNS"},
};

constexpr uint32_t FT_X80 = 0x2050;

// A null result means the code is not in the table. checkValidFType uses that as its test for an
// illegal type.
const FTypeRow *getFTypeDesc(uint32_t type) {
    for (const FTypeRow &r : fTypes) {
        if (r.type == type) {
            return &r;
        }
    }
    return nullptr;
}

inline uint32_t typeClass(uint32_t type) { return (type >> 12) & 0xf; }
inline bool isFloatType(uint32_t type) { return typeClass(type) == 1 || typeClass(type) == 2; }
// Dropping the three low bits turns a bit size into bytes and also removes small variant numbers:
// 0x2050 gives 10 and 0x1011 gives 2. The mask strips the class.
inline uint32_t elemBytes(uint32_t type) { return (type >> 3) & 0x1ff; }

// Each constant is a separate bit, so an operation can combine several of them in one classAdd
// call.
constexpr uint64_t CLASS_FLOAT = 0x4, CLASS_SIMD = 0x80, CLASS_FMA = 0x40, CLASS_TRIG = 0x100,
                   CLASS_LOG = 0x200, CLASS_RECIP = 0x400, CLASS_SQRT = 0x800,
                   CLASS_FCONVERT = 0x800000, CLASS_FCOMPARE = 0x1000000;

struct FUnopRow {
    uint64_t classBits;
    uint8_t takesRounding;
};

// Indexed directly by the unary operation number, so the row order must follow the NMI_F...
// enumeration; a new operation needs its row at the same position. A zero in the second column
// makes nmimtFUnopSimdRR discard a pending rounding mode instead of passing it on.
constexpr FUnopRow funopAttrs[NMI_FUNOP_COUNT + 1] = {
    {0, 1}, {0, 1}, {0, 1}, {0, 1}, {0, 1}, {CLASS_RECIP, 1}, {CLASS_SQRT, 1},
    {CLASS_RECIP | CLASS_SQRT, 1}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 1}, {0, 0},
    {CLASS_TRIG, 1}, {CLASS_TRIG, 1}, {CLASS_LOG, 1}, {0, 1}, {0, 0},
};

// Operations other than multiply and divide add no class of their own and are recorded just by the
// bits from simdClass.
inline uint64_t fbinopClass(uint32_t op) {
    return op == NMI_FMUL ? NMI_CLASS_MULTIPLY : op == NMI_FDIV ? NMI_CLASS_DIVIDE : 0;
}
// A range test, which holds as long as the enumerators between these two stay contiguous.
inline bool fbinopNot80(uint32_t op) { return op >= NMI_FQCMPEQ && op <= NMI_FBINUD; }

void checkValidFType(nmiName name, uint32_t type) {
    if (!getFTypeDesc(type)) {
        iMessage("F", "NMI_IFT", "'%s' illegal floating point type %u", name, type);
    }
}

// Table membership is tested first because the second message takes the type's name from the table
// row.
void checkValidFloatOpFType(nmiName name, uint32_t type) {
    checkValidFType(name, type);
    if (!isFloatType(type)) {
        iMessage("F", "NMI_UFT", "'%s' unimplemented for type %s", name, getFTypeDesc(type)->name);
    }
}

void checkSIMDRepeats(nmiName name, uint32_t count) {
    if (count < 1 || count > 16) {
        iMessage("F", "NMI_UR", "'%s' unimplemented for num=%u", name, count);
    }
}

// A single element gives 0x4, while a count of 4 gives 0x84.
uint64_t simdClass(uint32_t count) { return CLASS_FLOAT | (count >= 2 ? CLASS_SIMD : 0); }

// The pending rounding mode, taken by the operation that uses it.
uint32_t takeRC() {
    // Reading also resets the mode, so a rounding prefix applies to one operation and cannot leak
    // into the next one.
    uint32_t rc = cxt().pendingRounding;
    cxt().pendingRounding = NMI_FPR_CURRENT;
    return rc;
}

// Operations that do not use a pending rounding mode discard it.
void ignoreRC(nmiName name) {
    uint32_t rc = takeRC();
    // The warning is limited to a mode that was really set; an operation with no prefix stays
    // silent.
    if (rc != NMI_FPR_CURRENT) {
        iMessage("W", "NMI_RCI", "'%s' rounding control prefix '%s' ignored", name, nmiRCText(rc));
    }
}

// Decides between a loop and separate code per element. With a limit of 4, a count of 4 gives
// false and 8 gives true. A limit of 0 turns loops off, unless forceSimdLoops is set, which wins
// even for a count of 1.
bool loopWanted(uint32_t count) {
    if (nmiState.forceSimdLoops) {
        return true;
    }
    uint32_t limit = nmiExtGetSIMDMaxUnroll(cxt().processor);
    return count > 1 && limit && count > limit;
}

// A loop needs the register sources to share one base key.
bool sameKeys(std::initializer_list<nmiReg> sources) {
    bool seen = false;
    uint32_t key = 0;
    for (nmiReg r : sources) {
        // Operands that are not registers have no key to compare and cannot prevent a loop.
        if (!nmiRegIsReg(r)) {
            continue;
        }
        // Comparing with the previous key is enough, since an earlier mismatch would already have
        // returned.
        if (seen && nmiRegKey(r) != key) {
            return false;
        }
        seen = true;
        key = nmiRegKey(r);
    }
    return true;
}

// A null config stands for the processor's own configuration. The emitting calls in these
// functions receive the caller's pointer as given, null included.
const pcFPUConfig *configOf(const pcFPUConfig *config) {
    return config ? config : nmiExtGetFPUConfig(cxt().processor);
}

// Operations that raise no exception leave a non-sticky flags register clear.
void zeroSimpleFOpFlags(nmiName name, nmiReg flags, const pcFPUConfig *config) {
    // Sticky flags must keep what earlier operations left in them, so they are not touched. Inside
    // a compound operation the clear is skipped too, because nmimtFEnd hands a flags register to
    // the closing node.
    if (nmiRegIsReg(flags) && !nmiExtFPUStickyFlags(configOf(config)) && !cxt().inCompound) {
        nmimtMoveRC(name, 8, flags, 0);
    }
}

// rd = rs with the sign of each element cleared (ANDN) or flipped (XOR).
void signOp(nmiName name, uint32_t type, uint32_t count, uint32_t op, nmiReg rd, nmiReg rs) {
    bool x80 = type == FT_X80;
    uint32_t bytes = elemBytes(type);
    // An x87 80-bit element has no matching integer width, so the operation works on its top byte,
    // where the sign is bit 7. Other types use the whole element and its highest bit, for example
    // 0x80000000 for 32 bits.
    uint32_t bits = x80 ? 8 : nmiFTypeBits(type);
    uint64_t sign = x80 ? 0x80 : 1ull << (bits - 1);
    for (uint32_t i = 0; i < count; i++) {
        // Byte offset of the part holding the sign. Element 1 of an 80-bit vector gives 10 + 9 =
        // 19; element 2 of a 32-bit vector gives 8.
        int32_t at = (int32_t)(i * bytes + (x80 ? 9 : 0));
        nmimtBinopRRC(name, bits, op, nmimtRegDelta(rd, at), nmimtRegDelta(rs, at), sign, nullptr);
    }
}

// wantOpen states what the caller needs: true requires a compound operation in progress, false
// requires that none is. This keeps start and end paired and forbids nesting.
void checkValidCompound(nmiName name, bool wantOpen) {
    checkValidContext(name);
    if (!wantOpen && cxt().inCompound) {
        iMessage("F", "NMI_ISC", "'%s' called when already in compound operation", name);
    } else if (wantOpen && !cxt().inCompound) {
        iMessage("F", "NMI_IEC", "'%s' called when not in compound operation", name);
    }
}

// The 32-bit value widens with zeros before the width check, so an 8-bit result takes values from
// 0 to 0xff.
void checkCompareValue(nmiName name, const char *arg, uint32_t value, uint32_t bits) {
    checkConstWidth(name, arg, value, bits);
}

} // namespace

void nmimtFSetRounding(nmiName name, uint32_t mode) {
    checkValidContext(name);
    // NMI_FPR_CURRENT is the highest mode accepted, and setting it cancels a mode that is still
    // pending.
    if (mode > NMI_FPR_CURRENT) {
        iMessage("F", "NMI_IRC", "'%s' illegal rounding control %u", name, mode);
    }
    cxt().pendingRounding = mode;
}

// Unlike the arithmetic entry points, a conversion takes its rounding mode as an argument. A
// pending mode set by nmimtFSetRounding is discarded with a warning.
void nmimtFConvertSimdRR(nmiName name, uint32_t count, uint32_t dstType, nmiReg rd,
                         uint32_t srcType, nmiReg rs, uint32_t rounding, nmiReg flags,
                         const pcFPUConfig *config) {
    checkValidContext(name);
    checkValidFType(name, dstType);
    checkValidFType(name, srcType);
    checkSIMDRepeats(name, count);
    // NMI_FPR_USER is a flag on top of the mode, so it is masked off before the range test and
    // stays in the value passed on.
    if ((rounding & ~NMI_FPR_USER) > NMI_FPR_CURRENT) {
        iMessage("F", "NMI_IRC", "'%s' illegal rounding control %u", name, rounding);
    }
    classAdd(CLASS_FCONVERT | simdClass(count));
    // Conversions to or from an integer type skip this block and keep the requested mode.
    if (isFloatType(dstType) && isFloatType(srcType)) {
        uint32_t db = nmiFTypeBits(dstType), sb = nmiFTypeBits(srcType);
        // A conversion that loses no precision needs no mode: 32 to 64 bits drops it, 64 to 32
        // bits keeps it. Equal widths drop it as well, except towards BFLOAT16 from another 16-bit
        // type, whose shorter fraction can still force rounding.
        bool cannotRound = sb < db || dstType == srcType || (sb == db && dstType != NMI_FT_BFLOAT16);
        if (cannotRound) {
            rounding = NMI_FPR_CURRENT;
        }
    }
    ignoreRC(name);
    // There is one register source, so the loop choice needs no sameKeys test, unlike the binary,
    // ternary and compare forms.
    nmiAlloc_MOVE_FP_RR(pc(), nullptr, rd, rs, dstType, srcType, count, rounding, flags, config,
                        loopWanted(count));
}

void nmimtFConvertRR(nmiName name, uint32_t dstType, nmiReg rd, uint32_t srcType, nmiReg rs,
                     uint32_t rounding, nmiReg flags, const pcFPUConfig *config) {
    nmimtFConvertSimdRR(name, 1, dstType, rd, srcType, rs, rounding, flags, config);
}

// Validates, settles the rounding mode, then picks one of three routes: a plain move, an integer
// operation on the sign bits, or a floating-point node. The class bits are taken from the
// requested operation, before NMI_FROUNDC may be replaced below.
void nmimtFUnopSimdRR(nmiName name, uint32_t type, uint32_t count, uint32_t op, nmiReg rd,
                      nmiReg rs, nmiReg flags, const pcFPUConfig *config) {
    checkValidContext(name);
    checkValidFloatOpFType(name, type);
    checkSIMDRepeats(name, count);
    // This must come before funopAttrs is indexed with op.
    if (op >= NMI_FUNOP_COUNT) {
        iMessage("F", "NMI_IM", "'%s' invalid floating-point unary operation %u", name, op);
    }
    classAdd(funopAttrs[op].classBits | simdClass(count));
    uint8_t loop = loopWanted(count);
    uint32_t rounding = NMI_FPR_CURRENT;
    // A rounding prefix on NMI_FROUNDC selects a fixed-mode operation where one exists. Mode 1
    // becomes NMI_FFLOOR and needs no further mode, while mode 5 and above stay NMI_FROUNDC and
    // carry the mode along.
    if (op == NMI_FROUNDC && cxt().pendingRounding != NMI_FPR_CURRENT) {
        static const uint32_t roundMap[] = {NMI_FNEAREST, NMI_FFLOOR, NMI_FCEIL,
                                            NMI_FTRUNC,   NMI_FAWAY,  NMI_FROUNDC};
        uint32_t pending = takeRC();
        op = pending < 6 ? roundMap[pending] : NMI_FROUNDC;
        if (op == NMI_FROUNDC) {
            rounding = pending;
        }
    } else if (funopAttrs[op].takesRounding) {
        rounding = takeRC();
    } else {
        ignoreRC(name);
    }
    // A move needs no floating-point node: four 32-bit elements are copied as one 128-bit value.
    if (op == NMI_FMOV) {
        nmimtMoveRR(name, count * nmiFTypeBits(type), rd, rs);
    } else if (op == NMI_FQABS || op == NMI_FQNEG) {
        signOp(name, type, count, op == NMI_FQABS ? NMI_ANDN : NMI_XOR, rd, rs);
    } else {
        nmiAlloc_FUNOP_RR(pc(), nullptr, op, rd, rs, type, count, rounding, flags, config, loop);
        // The node was given the flags register itself, so this route skips the explicit clear
        // that the move and sign routes need.
        return;
    }
    zeroSimpleFOpFlags(name, flags, config);
}

void nmimtFUnopRR(nmiName name, uint32_t type, uint32_t op, nmiReg rd, nmiReg rs, nmiReg flags,
                  const pcFPUConfig *config) {
    nmimtFUnopSimdRR(name, type, 1, op, rd, rs, flags, config);
}

void nmimtFBinopSimdRRR(nmiName name, uint32_t type, uint32_t count, uint32_t op, nmiReg rd,
                        nmiReg rs1, nmiReg rs2, nmiReg flags, const pcFPUConfig *config) {
    checkValidContext(name);
    checkValidFloatOpFType(name, type);
    checkSIMDRepeats(name, count);
    if (op >= NMI_FBINOP_COUNT) {
        iMessage("F", "NMI_IM", "'%s' invalid floating-point binary operation %u", name, op);
    }
    // This has to follow the type and operation checks, since the message looks up the operation's
    // text.
    if (fbinopNot80(op) && type == FT_X80) {
        iMessage("F", "NMI_IM",
                 "'%s' floating-point binary operation %s not supported for vmi_FT_80_X87 type",
                 name, nmiFBinopText(op));
    }
    classAdd(fbinopClass(op) | simdClass(count));
    uint8_t loop = loopWanted(count) && sameKeys({rs1, rs2});
    // Taken whatever the operation is, so a binary operation never gives the ignored-prefix
    // warning.
    uint32_t rounding = takeRC();
    nmiAlloc_FBINOP_RRR(pc(), nullptr, op, rd, rs1, rs2, type, count, rounding, flags, config,
                        loop);
}

void nmimtFBinopRRR(nmiName name, uint32_t type, uint32_t op, nmiReg rd, nmiReg rs1, nmiReg rs2,
                    nmiReg flags, const pcFPUConfig *config) {
    nmimtFBinopSimdRRR(name, type, 1, op, rd, rs1, rs2, flags, config);
}

void nmimtFTernopSimdRRRR(nmiName name, uint32_t type, uint32_t count, uint32_t op, nmiReg rd,
                          nmiReg rs1, nmiReg rs2, nmiReg rs3, nmiReg flags, uint8_t option,
                          const pcFPUConfig *config) {
    checkValidContext(name);
    checkValidFloatOpFType(name, type);
    checkSIMDRepeats(name, count);
    if (op >= NMI_FTERNOP_COUNT) {
        iMessage("F", "NMI_IM", "'%s' invalid floating-point ternary operation %u", name, op);
    }
    // The multiply-add class is recorded for every ternary operation, whatever op is.
    classAdd(CLASS_FMA | simdClass(count));
    // All three sources must agree on their key; one register with a different key is enough to
    // give up the loop.
    uint8_t loop = loopWanted(count) && sameKeys({rs1, rs2, rs3});
    uint32_t rounding = takeRC();
    nmiAlloc_FTERNOP_RRRR(pc(), nullptr, op, rd, rs1, rs2, rs3, type, count, rounding, flags,
                          option, config, loop);
}

void nmimtFTernopRRRR(nmiName name, uint32_t type, uint32_t op, nmiReg rd, nmiReg rs1, nmiReg rs2,
                      nmiReg rs3, nmiReg flags, uint8_t option, const pcFPUConfig *config) {
    nmimtFTernopSimdRRRR(name, type, 1, op, rd, rs1, rs2, rs3, flags, option, config);
}

// Writes one of four caller-supplied constants per element as a resultBits-wide value, and can
// also update a flags register.
void nmimtFCompareSimdRR(nmiName name, uint32_t resultBits, uint32_t type, uint32_t count,
                         nmiReg rd, nmiReg rs1, nmiReg rs2, nmiReg flags, uint8_t option,
                         uint32_t valueUN, uint32_t valueEQ, uint32_t valueLT, uint32_t valueGT,
                         const pcFPUConfig *config) {
    checkValidContext(name);
    checkValidFloatOpFType(name, type);
    checkSIMDRepeats(name, count);
    checkCompareValue(name, "valueUN", valueUN, resultBits);
    checkCompareValue(name, "valueEQ", valueEQ, resultBits);
    checkCompareValue(name, "valueLT", valueLT, resultBits);
    checkCompareValue(name, "valueGT", valueGT, resultBits);
    if (resultBits != 8 && resultBits != 16 && resultBits != 32) {
        iMessage("F", "NMI_UO", "'%s' unimplemented for bits=%u", name, resultBits);
    }
    classAdd(CLASS_FCOMPARE | simdClass(count));
    uint8_t loop = loopWanted(count) && sameKeys({rs1, rs2});
    // A compare produces no rounded value, so a prefix set before it is dropped here rather than
    // reaching the next arithmetic operation.
    ignoreRC(name);
    nmiAlloc_FCOMPARE_RR(pc(), nullptr, rd, rs1, rs2, resultBits, type, count, flags, option,
                         valueUN, valueEQ, valueLT, valueGT, config, loop);
}

void nmimtFCompareRR(nmiName name, uint32_t resultBits, uint32_t type, nmiReg rd, nmiReg rs1,
                     nmiReg rs2, nmiReg flags, uint8_t option, uint32_t valueUN, uint32_t valueEQ,
                     uint32_t valueLT, uint32_t valueGT, const pcFPUConfig *config) {
    nmimtFCompareSimdRR(name, resultBits, type, 1, rd, rs1, rs2, flags, option, valueUN, valueEQ,
                        valueLT, valueGT, config);
}

void nmimtFStart(nmiName name) {
    checkValidCompound(name, false);
    nmiAlloc_FSTART(pc(), nullptr);
    // While this is set, zeroSimpleFOpFlags emits nothing and another start is refused, until
    // nmimtFEnd resets it.
    cxt().inCompound = 1;
}

// Needs a preceding nmimtFStart. The count, flags and config given here go to the closing node, so
// they describe the compound operation as a whole.
void nmimtFEnd(nmiName name, uint32_t count, nmiReg flags, const pcFPUConfig *config) {
    checkValidCompound(name, true);
    cxt().inCompound = 0;
    nmiAlloc_FEND(pc(), nullptr, count, flags, config);
}
