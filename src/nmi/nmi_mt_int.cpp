// Morph-time interface: validation, register identifiers, moves and integer operations.
#include <initializer_list>
#include <utility>

#include "common/message.h"
#include "nmi/nmi_ext.h"
#include "nmi/nmi_mt_common.h"
#include "nmi/nmi_services.h"

using namespace nmimt;

// ---------------------------------------------------------------------------------------------
// Operation tables of the morph-time interface.

namespace {

// Static properties of one binary operation. A zeroed row describes the ordinary case: no reversed
// form, not commutative, usual integer widths and no class bits.
struct BinopInfo {
    // Zero serves as the marker for none, so the operation numbered 0 cannot be the target of a
    // reversal.
    uint32_t reverseOf; // 0: none
    uint8_t commutative;
    // Set where x op x gives the same result for any x. x & ~x is 0, just as 0 & ~0 is, so the
    // register need not be read.
    uint8_t sameOperandConstant;
    uint8_t isMultiply;
    uint8_t isDivide;
    uint32_t width; // 0: any of 8/16/32/64
    uint64_t classBits;
};

// Starts from zeroed rows and sets just the exceptions. The order of the loops does not matter,
// because no two of them write different values to the same field of a row.
struct BinopTable {
    BinopInfo rows[NMI_BINOP_COUNT + 1] = {};
    BinopTable() {
        for (nmiBinop op :
             {NMI_ADD,   NMI_ADC,    NMI_ADDSQ,  NMI_ADCSQ, NMI_ADDUQ, NMI_ADCUQ, NMI_ADDSH,
              NMI_ADDUH, NMI_ADDSHR, NMI_ADDUHR, NMI_OR,    NMI_AND,   NMI_XOR,   NMI_NOR,
              NMI_NAND,  NMI_XNOR,   NMI_IMIN,   NMI_MIN,   NMI_IMAX,  NMI_MAX}) {
            rows[op].commutative = 1;
        }
        // Each pair names a reversed operation and the forward one that replaces it once the
        // operands are swapped: RSUB(a, b) is SUB(b, a).
        const std::pair<nmiBinop, nmiBinop> reversed[] = {
            {NMI_RSBB, NMI_SBB},      {NMI_RSUB, NMI_SUB},     {NMI_RSUBSQ, NMI_SUBSQ},
            {NMI_RSBBSQ, NMI_SBBSQ},  {NMI_RSUBUQ, NMI_SUBUQ}, {NMI_RSBBUQ, NMI_SBBUQ},
            {NMI_RSUBSH, NMI_SUBSH},  {NMI_RSUBUH, NMI_SUBUH}, {NMI_RSUBSHR, NMI_SUBSHR},
            {NMI_RSUBUHR, NMI_SUBUHR}};
        for (auto [op, of] : reversed) {
            rows[op].reverseOf = of;
        }
        for (nmiBinop op : {NMI_ORN, NMI_ANDN, NMI_XORN}) {
            rows[op].sameOperandConstant = 1;
        }
        for (nmiBinop op : {NMI_IMUL, NMI_MUL, NMI_IMULSU, NMI_IMULUS, NMI_PMUL}) {
            rows[op].isMultiply = 1;
            rows[op].classBits = NMI_CLASS_MULTIPLY;
        }
        // The mixed-sign multiplies are left out because swapping their operands would change
        // which one is treated as signed.
        for (nmiBinop op : {NMI_IMUL, NMI_MUL, NMI_PMUL}) {
            rows[op].commutative = 1;
        }
        for (nmiBinop op : {NMI_IDIV, NMI_DIV}) {
            rows[op].isDivide = 1;
        }
        // Remainders share the divide class but not isDivide, so nmimtDivopRRR refuses them while
        // the ordinary binary entry points accept them.
        for (nmiBinop op : {NMI_IDIV, NMI_DIV, NMI_IREM, NMI_REM}) {
            rows[op].classBits = NMI_CLASS_DIVIDE;
        }
        // Relies on the AES enumerators being contiguous from the first to the last named here.
        // They work on 128 bits and no other width.
        for (uint32_t op = NMI_AESENC1; op <= NMI_AESDEC2L; op++) {
            rows[op].width = 128;
            rows[op].classBits = NMI_CLASS_AES;
        }
    }
};
const BinopTable binopTable;

// No range check is made here, so op must have passed checkValidBinOp first.
const BinopInfo &binopInfo(uint32_t op) { return binopTable.rows[op]; }

struct UnopInfo {
    uint32_t width;
    uint64_t classBits;
};
// A width of 0 has the same meaning as in BinopInfo: any of 8, 16, 32 or 64.
UnopInfo unopInfo(uint32_t op) {
    return op == NMI_AESMC || op == NMI_AESIMC ? UnopInfo{128, NMI_CLASS_AES} : UnopInfo{0, 0};
}

// Tells whether at least one flag result is wanted. A null set counts as none, which lets NMI_MOV
// become a plain move.
bool anyFlagOut(const nmiFlagRegs *flags) {
    if (!flags) {
        return false;
    }
    for (uint32_t i = 0; i < NMI_FLAG_COUNT; i++) {
        if (nmiRegIsReg(nmiFlagOut(flags, i))) {
            return true;
        }
    }
    return false;
}

// The operations whose constant second operand is a count to be reduced by adjustShiftRotate
// rather than a value that must fit the operand width.
bool isShiftRotate(uint32_t op) {
    switch (op) {
    case NMI_ROL:
    case NMI_ROR:
    case NMI_RCL:
    case NMI_RCR:
    case NMI_SHL:
    case NMI_SHR:
    case NMI_SAR:
        return true;
    default:
        return false;
    }
}

[[noreturn]] void unimplemented(nmiName name, uint32_t bits) {
    iMessage("F", "NMI_UO", "'%s' unimplemented for bits=%u", name, bits);
    // Upholds the noreturn promise should iMessage come back; callers rely on not continuing with
    // a bad width.
    iExit(1);
}

void checkBinopWidth(nmiName name, uint32_t op, uint32_t bits) {
    uint32_t width = binopInfo(op).width;
    // A fixed width must match exactly, so an AES operation at 64 bits is refused, and so is an
    // ADD at 128.
    if (width ? bits != width : (bits != 8 && bits != 16 && bits != 32 && bits != 64)) {
        unimplemented(name, bits);
    }
}

void checkUnopWidth(nmiName name, uint32_t op, uint32_t bits) {
    uint32_t width = unopInfo(op).width;
    if (width ? bits != width : (bits != 8 && bits != 16 && bits != 32 && bits != 64)) {
        unimplemented(name, bits);
    }
}

// Guards the table index, so it runs before any binopInfo lookup for an operation number supplied
// by a caller.
void checkValidBinOp(nmiName name, uint32_t op) {
    if (op >= NMI_BINOP_COUNT) {
        iMessage("F", "NMI_IM", "'%s' invalid binary operation %u", name, op);
    }
}

void checkValidUnOp(nmiName name, uint32_t op) {
    if (op >= NMI_UNOP_COUNT) {
        iMessage("F", "NMI_IM", "'%s' invalid unary operation %u", name, op);
    }
}

void checkBaseRegister(nmiName name, nmiReg base) {
    // A base key of 0 marks a register that is not a base. nmimtGetIndexedRegister is where a base
    // gets its key.
    if (!nmiRegBaseKey(base)) {
        iMessage("F", "NMI_NBR", "'%s' argument '%s' is not a base register", name, "base");
    }
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Validation.

void checkValidContext(nmiName name) {
    nmiContext *c = nmiState.current;
    if (!c || !c->inMorph) {
        iMessage("F", "NMI_NMC", "'%s' may not be called outside morphing context", name);
    }
}

// Accepts a constant that is either zero- or sign-extended from the given width and returns the
// sign-extended form. With 8 bits, 0xff and 0xffffffffffffffff both return -1, while 0x180 fits
// neither form and is refused.
int64_t checkConstWidth(nmiName name, const char *argName, uint64_t value, uint32_t bits) {
    // Leaving early also keeps the mask below valid, since shifting a 64-bit value by 64 is
    // undefined.
    if (bits >= 64) {
        return (int64_t)value;
    }
    uint64_t mask = (1ULL << bits) - 1;
    uint64_t low = value & mask;
    uint32_t shift = 64 - bits;
    // Moves the value's top bit to bit 63, then shifts back arithmetically so that this bit fills
    // the upper part.
    uint64_t extended = (uint64_t)((int64_t)(low << shift) >> shift);
    if (value != low && value != extended) {
        iMessage("F", "NMI_CW2", "'%s' argument '%s' value 0x%lx cannot be represented in %u bits",
                 name, argName, value, bits);
    }
    return (int64_t)extended;
}

void checkValidRegId(nmiName name, const char *argName, nmiReg r) {
    if (nmiRegIsFuncResult(r)) {
        iMessage("F", "NMI_IR", "'%s' argument '%s' may not be VMI_FUNCRESULT", name, argName);
    } else if (nmiRegIsNone(r)) {
        iMessage("F", "NMI_IR", "'%s' argument '%s' may not be VMI_NOREG", name, argName);
    }
}

void checkBitWidth_8_16_32_64(nmiName name, uint32_t bits) {
    if (bits != 8 && bits != 16 && bits != 32 && bits != 64) {
        unimplemented(name, bits);
    }
}

void checkBitWidth_8_16_32(nmiName name, uint32_t bits) {
    if (bits != 8 && bits != 16 && bits != 32) {
        unimplemented(name, bits);
    }
}

void checkBitWidth_8_16_32_64_128(nmiName name, uint32_t bits) {
    if (bits != 8 && bits != 16 && bits != 32 && bits != 64 && bits != 128) {
        unimplemented(name, bits);
    }
}

// Accepts any whole number of bytes up to 128, for moves that treat a register range as one block.
void checkBitWidth128Bytes(nmiName name, uint32_t bits) {
    if (bits % 8 || bits > 1024) {
        unimplemented(name, bits);
    }
}

void checkBitWidth_x8(nmiName name, uint32_t bits) {
    if (bits % 8) {
        unimplemented(name, bits);
    }
}

// Reduces a constant count to an equivalent small one and may change the operation, so callers
// must use *op afterwards. The shift mask, if set, applies first: with mask 31, a count of 33
// becomes 1. A mask of 0 means no masking.
uint64_t adjustShiftRotate(uint32_t *op, uint64_t count, uint32_t bits) {
    uint8_t mask = cxt().shiftMask;
    if (mask) {
        count &= mask;
    }
    uint64_t w = bits;
    switch (*op) {
    case NMI_ROL:
    case NMI_ROR:
        // A full turn leaves the value unchanged but is still a rotate. A nonzero multiple of the
        // width therefore becomes the width and not 0: for 8 bits, 16 gives 8 and 17 gives 1.
        if (count >= w) {
            count %= w;
            if (count == 0) {
                count = w;
            }
        }
        break;
    case NMI_RCL:
    case NMI_RCR:
        // Rotating through carry has one position more than the width, so the cycle for 8 bits is
        // 9 long and a count of 9 becomes 0.
        if (count >= w) {
            count %= w + 1;
        }
        // The shorter way round is chosen by reversing the direction: an 8-bit RCL by 7 becomes an
        // RCR by 9 - 7 = 2.
        if (count > w / 2) {
            *op = *op == NMI_RCL ? NMI_RCR : NMI_RCL;
            count = w + 1 - count;
        }
        break;
    case NMI_SHL:
    case NMI_SHR:
        // Past the width the result is zero, but the last bit shifted out still differs: at width
        // it comes from the operand, at width + 1 it is 0. Capping at width + 1 preserves that, so
        // an 8-bit shift by 200 becomes 9.
        if (count > w + 1) {
            count = w + 1;
        }
        break;
    case NMI_SAR:
        // From the width onwards both the result and the last bit shifted out are copies of the
        // sign, so the width itself is a sufficient cap.
        if (count > w) {
            count = w;
        }
        break;
    default:
        break;
    }
    return count;
}

// ---------------------------------------------------------------------------------------------
// Register identifiers.

nmiReg nmimtRegDelta(nmiReg r, int32_t delta) {
    if (!nmiRegIsReg(r)) {
        return r;
    }
    if (nmiRegIsTemp(r)) {
        r.offset += delta;
        return r;
    }
    // While attributes are being collected, a keyed register keeps its original identity and the
    // delta is dropped.
    if (nmiRegKey(r) && nmiState.current && nmiState.current->attrsObject) {
        return r;
    }
    r.offset += delta;
    // The part delta moves the opposite way, so offset plus part delta stays constant: a delta of
    // 4 raises the offset by 4 and lowers the part delta by 4.
    return nmiRegWithPartDelta(r, nmiRegPartDelta(r) - (uint32_t)delta);
}

// Prepares an access through an indexed base. Both *rd and *base are updated in place, so
// successive accesses must pass the same variables again for the key and position to carry over.
void nmimtGetIndexedRegister(nmiName name, nmiReg *rd, nmiReg *base, uint32_t bytes) {
    checkValidContext(name);
    checkValidRegId(name, "*base", *base);
    if (!nmiRegIsReg(*rd)) {
        return;
    }
    checkValidRegId(name, "*r", *rd);
    // Emitted with the register as the caller passed it, before its key and part delta change
    // below.
    nmiAlloc_WBI_R(pc(), nullptr, *rd, bytes * 8);
    uint32_t key = nmiGetIndexKey(base->offset);
    // The first use of a base stores its key in the identifier and emits the node that sets the
    // base up. Later calls with the same identifier find the key and skip this.
    if (nmiRegBaseKey(*base) != key) {
        base->info =
            (base->info & ~NMI_REG_BASEKEY_MASK) | ((uint64_t)key << NMI_REG_BASEKEY_SHIFT);
        nmiAlloc_MOVE_RPROC(pc(), nullptr, *base);
    }
    nmiReg r = *rd;
    // The register takes the base's key and its part delta grows by the access size, so with
    // 4-byte accesses the second call starts 4 bytes further on.
    r.info = (r.info & ~NMI_REG_KEY_MASK) | key;
    *rd = nmiRegWithPartDelta(r, nmiRegPartDelta(r) + bytes);
}

void nmimtAddSubBaseC(nmiName name, nmiReg base, int32_t delta, uint32_t wrapSize) {
    checkValidContext(name);
    checkValidRegId(name, "base", base);
    checkBaseRegister(name, base);
    nmiAlloc_BINOP_RRC(pc(), nullptr, NMI_ADD, base, delta, base, 64);
    // The sign of a constant step shows which end can be crossed: -8 asks for the low check alone,
    // +8 for the high one. A zero step or a zero wrapSize needs no wrap.
    if (delta && wrapSize) {
        nmiAlloc_WRAP_R(pc(), nullptr, base, wrapSize, delta<0, delta> 0);
    }
}

// Adds index * scale to the base. The index value is not known at morph time, so the caller says
// through wrapLow and wrapHigh which ends must be checked.
void nmimtAddSubBaseR(nmiName name, nmiReg base, nmiReg index, uint32_t scale, uint32_t wrapSize,
                      uint8_t wrapLow, uint8_t wrapHigh) {
    checkValidContext(name);
    checkValidRegId(name, "base", base);
    checkBaseRegister(name, base);
    if (scale != 1 && scale != 2 && scale != 4 && scale != 8) {
        iMessage("F", "NMI_ILS", "'%s' argument %u must be 1, 2, 4 or 8", name, scale);
    }
    nmiAlloc_LEA_RRRC(pc(), nullptr, base, base, index, 0, (uint8_t)scale, 64);
    if (wrapSize) {
        nmiAlloc_WRAP_R(pc(), nullptr, base, wrapSize, wrapLow, wrapHigh);
    }
}

void nmimtGetBaseOffset(nmiName name, uint32_t bits, nmiReg rd, nmiReg base) {
    checkValidContext(name);
    checkBaseRegister(name, base);
    checkBitWidth_8_16_32_64(name, bits);
    // Without a destination nothing is emitted, though the arguments have been validated by then.
    if (nmiRegIsReg(rd)) {
        nmiAlloc_BASE_OFFSET(pc(), nullptr, rd, base, bits);
    }
}

// Maps a processor register to the same register of an ancestor at the given level.
nmiReg nmimtGetSMPParentRegister(nmiName name, nmiReg r, uint32_t level) {
    checkValidContext(name);
    vmiProcessorP processor = cxt().processor;
    vmiProcessorP ancestor = nmiExtGetNthLevelAncestor(processor, level);
    if (!ancestor) {
        iMessage("F", "NMI_NSA", "processor '%s' has no parent at level %u",
                 nmiExtGetProcName(processor), level);
    }
    if (level > 0 && nmiRegIsReg(r)) {
        // Register offsets are byte distances from the processor structure, so adding the distance
        // between the two structures makes the same offset refer to the ancestor.
        r.offset += (const char *)ancestor - (const char *)processor;
        if (cxt().blockAttrs & NMI_BA_PARENTMASK) {
            // Level 1 uses bit 0, so level 3 gives the mask 4. The node is emitted just for blocks
            // that have the parent-mask attribute.
            nmiAlloc_PARENTMASK(pc(), nullptr, 1u << (level - 1));
        }
    }
    return r;
}

// Sets the skip flag, then adds to the 64-bit skip count, from the register if rs is given and
// from c otherwise. Both fields are reached as registers by their distance from the processor
// structure.
static void addSkipCount(nmiName name, const nmiReg *rs, uint64_t c) {
    nmiSkipInfo info = {};
    nmiExtFillSkipInfo(cxt().processor, &info);
    const char *proc = (const char *)cxt().processor;
    nmiReg flag = nmiRegMake((const char *)info.skipFlag - proc);
    nmiReg count = nmiRegMake((const char *)info.skipCount - proc);
    nmiAlloc_MOVE_RC(pc(), nullptr, flag, 1, 8);
    if (rs) {
        nmimtBinopRR(name, 64, NMI_ADD, count, *rs, nullptr);
    } else {
        nmimtBinopRC(name, 64, NMI_ADD, count, c, nullptr);
    }
}

void nmimtAddSkipCountC(nmiName name, uint64_t c) {
    checkValidContext(name);
    addSkipCount(name, nullptr, c);
}

void nmimtAddSkipCountR(nmiName name, uint32_t bits, nmiReg r) {
    checkValidContext(name);
    if (bits != 64) {
        unimplemented(name, bits);
    }
    addSkipCount(name, &r, 0);
}

void nmimtSetShiftMask(nmiName name, uint8_t mask) {
    checkValidContext(name);
    // The mask lasts until endBinop clears it, so it must be set directly before the shift it is
    // meant for; an unrelated binary operation in between would use it up.
    cxt().shiftMask = mask;
}

// ---------------------------------------------------------------------------------------------
// Moves.

void nmimtMoveRC(nmiName name, uint32_t bits, nmiReg rd, uint64_t c) {
    checkValidContext(name);
    // The constant is checked even when rd is not a register, so a bad argument is reported
    // whether or not code is emitted.
    int64_t value = checkConstWidth(name, "c", c, bits);
    checkBitWidth_x8(name, bits);
    if (nmiRegIsReg(rd)) {
        nmiAlloc_MOVE_RC(pc(), nullptr, rd, value, bits);
    }
}

void nmimtMoveRR(nmiName name, uint32_t bits, nmiReg rd, nmiReg rs) {
    checkValidContext(name);
    checkBitWidth128Bytes(name, bits);
    if (nmiRegIsReg(rd)) {
        nmiAlloc_MOVE_RR(pc(), nullptr, rd, rs, bits);
    }
}

void nmimtMoveRSimPC(nmiName name, uint32_t bits, nmiReg rd) {
    checkValidContext(name);
    checkBitWidth_8_16_32_64(name, bits);
    if (nmiRegIsReg(rd)) {
        nmiAlloc_MOVE_RPC(pc(), nullptr, rd, bits);
    }
    // The program counter does not appear as an ordinary source operand here, so its read is
    // reported by hand while attributes are collected. This happens even without a destination.
    if (inAttrs()) {
        nmiRegReadImpl(nmiExtGetPCRegInfo(cxt().processor));
    }
}

void nmimtMoveExtendRR(nmiName name, uint32_t dstBits, nmiReg rd, uint32_t srcBits, nmiReg rs,
                       uint8_t sext) {
    checkValidContext(name);
    checkBitWidth_8_16_32_64_128(name, dstBits);
    checkBitWidth_8_16_32_64_128(name, srcBits);
    if (dstBits < srcBits) {
        iMessage("F", "NMI_UBP", "'%s' unimplemented for destBits=%u srcBits=%u", name, dstBits,
                 srcBits);
    }
    // Equal widths leave nothing to extend, and sext then has no effect.
    if (dstBits == srcBits) {
        nmimtMoveRR(name, dstBits, rd, rs);
    } else if (nmiRegIsReg(rd)) {
        nmiAlloc_MOVE_EXTEND_RR(pc(), nullptr, rd, rs, sext, dstBits, srcBits);
    }
}

// Gives rd the value of rsEq when the flag equals select, and rsNe otherwise. Operands that are
// not sources read as zero, and the simpler constant forms take over where they fit.
void nmimtCondMoveRRR(nmiName name, uint32_t bits, nmiReg flag, uint8_t select, nmiReg rd,
                      nmiReg rsEq, nmiReg rsNe) {
    checkValidContext(name);
    checkBitWidth128Bytes(name, bits);
    // Keep the register operand first, and make a form that keeps rd read rd = cond ? x : rd.
    if (!isSrc(rsEq) || nmiRegSame(rd, rsEq)) {
        std::swap(rsEq, rsNe);
        // Exchanging the operands reverses the choice, so select is inverted to keep the meaning.
        select ^= 1;
    }
    if (!nmiRegIsReg(rd)) {
        return;
    }
    if (isSrc(flag)) {
        // The constant form stops at 64 bits, so wider moves stay in the register form even when
        // the second operand is not a source.
        if (bits > 64 || isSrc(rsNe)) {
            nmiAlloc_MOVE_COND_RRR(pc(), nullptr, bits, rd, select, rsEq, rsNe, flag);
        } else {
            nmimtCondMoveRRC(name, bits, flag, select, rd, rsEq, 0);
        }
    } else {
        // Without a flag register the flag counts as 0 and the choice is made now: select 0 takes
        // rsEq, select 1 takes rsNe.
        nmimtMoveRR(name, bits, rd, select ? rsNe : rsEq);
    }
}

void nmimtCondMoveRRC(nmiName name, uint32_t bits, nmiReg flag, uint8_t select, nmiReg rd,
                      nmiReg rsEq, uint64_t c) {
    checkValidContext(name);
    int64_t value = checkConstWidth(name, "c", c, bits);
    checkBitWidth_8_16_32_64(name, bits);
    if (!nmiRegIsReg(rd)) {
        return;
    }
    if (isSrc(flag)) {
        if (isSrc(rsEq)) {
            nmiAlloc_MOVE_COND_RRC(pc(), nullptr, bits, rd, value, rsEq, flag, select);
        } else {
            // With no source register the first value is zero, which leaves a choice between two
            // constants. The checked value is representable in the same width, so it passes the
            // second check too.
            nmimtCondMoveRCC(name, bits, flag, select, rd, 0, (uint64_t)value);
        }
    } else if (select) {
        nmimtMoveRC(name, bits, rd, (uint64_t)value);
    } else {
        nmimtMoveRR(name, bits, rd, rsEq);
    }
}

// The constant belongs to the equal case here, so inverting select lets the register-first form do
// the work.
void nmimtCondMoveRCR(nmiName name, uint32_t bits, nmiReg flag, uint8_t select, nmiReg rd,
                      uint64_t c, nmiReg rsNe) {
    nmimtCondMoveRRC(name, bits, flag, select ^ 1, rd, rsNe, c);
}

void nmimtCondMoveRCC(nmiName name, uint32_t bits, nmiReg flag, uint8_t select, nmiReg rd,
                      uint64_t c1, uint64_t c2) {
    checkValidContext(name);
    int64_t v1 = checkConstWidth(name, "c1", c1, bits);
    int64_t v2 = checkConstWidth(name, "c2", c2, bits);
    checkBitWidth_8_16_32_64(name, bits);
    if (!nmiRegIsReg(rd)) {
        return;
    }
    if (isSrc(flag)) {
        nmiAlloc_MOVE_COND_RCC(pc(), nullptr, bits, rd, v1, v2, flag, select);
    } else {
        // A missing flag counts as 0, so select 1 means not equal and yields the second constant.
        nmimtMoveRC(name, bits, rd, (uint64_t)(select ? v2 : v1));
    }
}

// Checks shared by the vector-length moves. The element count must come from a real register of at
// most 32 bits, while the data width can be any whole number of bytes.
static void checkVector(nmiName name, uint32_t bits, uint32_t indexBits, nmiReg ri) {
    checkValidContext(name);
    checkValidRegId(name, "count", ri);
    checkBitWidth_8_16_32(name, indexBits);
    checkBitWidth_x8(name, bits);
}

void nmimtZeroRV(nmiName name, uint32_t bits, nmiReg rd, uint32_t indexBits, nmiReg ri,
                 int32_t offset, uint32_t scale, uint32_t check) {
    checkVector(name, bits, indexBits, ri);
    if (nmiRegIsReg(rd)) {
        // A scale of 0 stands for 1, as in nmimtMoveRRV.
        nmiAlloc_ZERO_RV(pc(), nullptr, rd, ri, offset, scale ? scale : 1, check, bits, indexBits);
    }
}

void nmimtMoveRRV(nmiName name, uint32_t bits, nmiReg rd, nmiReg rs, uint32_t indexBits, nmiReg ri,
                  int32_t offset, uint32_t scale, uint32_t check) {
    checkVector(name, bits, indexBits, ri);
    scale = scale ? scale : 1;
    // Copying a register onto itself changes nothing, so it ends here, after validation.
    if (!nmiRegIsReg(rd) || nmiRegSame(rd, rs)) {
        return;
    }
    // An operand that is not a source reads as zero, so the copy becomes a clear of the same
    // elements.
    if (!isSrc(rs)) {
        nmiAlloc_ZERO_RV(pc(), nullptr, rd, ri, offset, scale, check, bits, indexBits);
    } else {
        nmiAlloc_MOVE_RRV(pc(), nullptr, rd, rs, ri, offset, scale, check, bits, indexBits);
    }
}

// ---------------------------------------------------------------------------------------------
// Unary operations.

static void unopCommon(nmiName name, uint32_t bits, uint32_t op, const nmiFlagRegs *flags) {
    checkValidContext(name);
    checkValidUnOp(name, op);
    classAdd(unopInfo(op).classBits);
    checkUnopWidth(name, op, bits);
}

void nmimtUnopRR(nmiName name, uint32_t bits, uint32_t op, nmiReg rd, nmiReg rs,
                 const nmiFlagRegs *flags) {
    unopCommon(name, bits, op, flags);
    // A move that produces no flags needs no unary node. If a flag is wanted, the operation
    // continues below so that nmiSetUnopFlags has a node to follow.
    if (op == NMI_MOV && !anyFlagOut(flags)) {
        if (nmiRegIsReg(rd)) {
            nmiAlloc_MOVE_RR(pc(), nullptr, rd, rs, bits);
        }
        return;
    }
    if (isSrc(rs)) {
        nmiAlloc_UNOP_RR(pc(), nullptr, op, rd, bits, rs);
    } else {
        nmiAlloc_UNOP_RC(pc(), nullptr, op, rd, 0, bits);
    }
    // The flags describe the node just emitted, so nothing may be placed between the two.
    nmiSetUnopFlags(pc(), op, flags, name);
}

void nmimtUnopR(nmiName name, uint32_t bits, uint32_t op, nmiReg rd, const nmiFlagRegs *flags) {
    nmimtUnopRR(name, bits, op, rd, rd, flags);
}

void nmimtUnopRC(nmiName name, uint32_t bits, uint32_t op, nmiReg rd, uint64_t c,
                 const nmiFlagRegs *flags) {
    unopCommon(name, bits, op, flags);
    if (op == NMI_MOV && !anyFlagOut(flags)) {
        if (nmiRegIsReg(rd)) {
            nmiAlloc_MOVE_RC(pc(), nullptr, rd, (int64_t)c, bits);
        }
        return;
    }
    nmiAlloc_UNOP_RC(pc(), nullptr, op, rd, (int64_t)c, bits);
    nmiSetUnopFlags(pc(), op, flags, name);
}

// ---------------------------------------------------------------------------------------------
// Binary operations.

namespace {

// Rewrites shared by the forms with a destination register.
void commonRewrites(uint32_t &op, nmiReg &rd) {
    // For example, 8-bit 0xff * 2 is 0x1fe unsigned and 0xfffe signed; the low byte is 0xfe both
    // ways.
    if (op == NMI_IMULSU || op == NMI_IMULUS) {
        op = NMI_IMUL; // the low half of the product does not depend on signedness
    }
    // A compare keeps no result, so its destination is dropped. A subtraction without a
    // destination is the same thing and becomes a compare.
    if (op == NMI_CMP) {
        rd = NMI_NOREG;
    } else if (op == NMI_SUB && !nmiRegIsReg(rd)) {
        op = NMI_CMP;
    }
}

// Ends each of the four binary forms. The flags must follow the operation's node directly, and
// clearing the shift mask limits it to one operation.
void endBinop(nmiName name, uint32_t op, const nmiFlagRegs *flags) {
    nmiSetBinopFlags(pc(), op, flags, name);
    cxt().shiftMask = 0;
}

void binopRRR(nmiName name, uint32_t bits, uint32_t op, nmiReg rd, nmiReg rs1, nmiReg rs2,
              const nmiFlagRegs *flags) {
    commonRewrites(op, rd);
    // Puts the destination first, giving rd = rd op x, which the operation permits because its
    // operands can be exchanged.
    if (binopInfo(op).commutative && nmiRegSame(rs2, rd)) {
        std::swap(rs1, rs2);
    }
    // Carry input is fetched before the operation's node, since that node consumes it.
    nmiGetBinopCarry(pc(), nullptr, op, flags, true);
    checkBinopWidth(name, op, bits);
    // The result does not depend on the register, so two zeros replace it and no read of the
    // register is emitted.
    if (binopInfo(op).sameOperandConstant && nmiRegSame(rs1, rs2)) {
        nmiAlloc_BINOP_RCC(pc(), nullptr, op, rd, 0, 0, bits);
    } else if (isSrc(rs1) && isSrc(rs2)) {
        nmiAlloc_BINOP_RRR(pc(), nullptr, op, rd, bits, rs1, rs2);
    } else if (isSrc(rs1)) {
        // An operand that is not a source takes part as the constant 0, and the form is chosen by
        // which operands remain registers.
        nmiAlloc_BINOP_RRC(pc(), nullptr, op, rd, 0, rs1, bits);
    } else if (isSrc(rs2)) {
        nmiAlloc_BINOP_RCR(pc(), nullptr, op, rd, 0, rs2, bits);
    } else {
        nmiAlloc_BINOP_RCC(pc(), nullptr, op, rd, 0, 0, bits);
    }
    endBinop(name, op, flags);
}

// A constant second operand: shift and rotate counts are adjusted, other constants checked.
int64_t secondConstant(nmiName name, const char *argName, uint32_t &op, uint64_t c, uint32_t bits) {
    return isShiftRotate(op) ? (int64_t)adjustShiftRotate(&op, c, bits)
                             : checkConstWidth(name, argName, c, bits);
}

void binopRRC(nmiName name, uint32_t bits, uint32_t op, nmiReg rd, nmiReg rs1, uint64_t c,
              const nmiFlagRegs *flags) {
    commonRewrites(op, rd);
    checkBinopWidth(name, op, bits);
    int64_t value = secondConstant(name, "c", op, c, bits);
    // The last argument tells whether the constant is nonzero. It is computed after the count is
    // reduced, so an 8-bit RCL by 9 counts as zero here.
    nmiGetBinopCarry(pc(), nullptr, op, flags, value != 0);
    if (isSrc(rs1)) {
        nmiAlloc_BINOP_RRC(pc(), nullptr, op, rd, value, rs1, bits);
    } else {
        nmiAlloc_BINOP_RCC(pc(), nullptr, op, rd, 0, value, bits);
    }
    endBinop(name, op, flags);
}

void binopRCR(nmiName name, uint32_t bits, uint32_t op, nmiReg rd, uint64_t c, nmiReg rs2,
              const nmiFlagRegs *flags) {
    commonRewrites(op, rd);
    int64_t value = checkConstWidth(name, "c", c, bits);
    nmiGetBinopCarry(pc(), nullptr, op, flags, true);
    checkBinopWidth(name, op, bits);
    if (!isSrc(rs2)) {
        // A commutative operation moves its constant to the second place: 5 + r is emitted as r +
        // 5. Others, such as 5 - r, must keep the order.
        nmiAlloc_BINOP_RCC(pc(), nullptr, op, rd, value, 0, bits);
    } else if (binopInfo(op).commutative) {
        nmiAlloc_BINOP_RRC(pc(), nullptr, op, rd, value, rs2, bits);
    } else {
        nmiAlloc_BINOP_RCR(pc(), nullptr, op, rd, value, rs2, bits);
    }
    endBinop(name, op, flags);
}

void binopRCC(nmiName name, uint32_t bits, uint32_t op, nmiReg rd, uint64_t c1, uint64_t c2,
              const nmiFlagRegs *flags) {
    if (op == NMI_IMULSU || op == NMI_IMULUS) {
        op = NMI_IMUL;
    }
    int64_t v1 = checkConstWidth(name, "c1", c1, bits);
    checkBinopWidth(name, op, bits);
    // Has to come before the carry, the node and the flags, since it may replace op.
    int64_t v2 = secondConstant(name, "c2", op, c2, bits);
    nmiGetBinopCarry(pc(), nullptr, op, flags, v2 != 0);
    nmiAlloc_BINOP_RCC(pc(), nullptr, op, rd, v1, v2, bits);
    endBinop(name, op, flags);
}

// Checks shared by the four entry points; returns the operation a reversed one stands for (or
// the operation itself).
uint32_t binopEntry(nmiName name, uint32_t op) {
    checkValidContext(name);
    checkValidBinOp(name, op);
    // The class is recorded from the operation as requested, before any reversal.
    classAdd(binopInfo(op).classBits);
    // The result is 0 for an operation that is not a reversed one. The entry points test for that
    // and then keep their own op and operand order.
    return binopInfo(op).reverseOf;
}

} // namespace

void nmimtBinopRRR(nmiName name, uint32_t bits, uint32_t op, nmiReg rd, nmiReg rs1, nmiReg rs2,
                   const nmiFlagRegs *flags) {
    if (uint32_t of = binopEntry(name, op)) {
        // The operands trade places with the operation: RSUB of a and b becomes SUB of b and a.
        binopRRR(name, bits, of, rd, rs2, rs1, flags);
    } else {
        binopRRR(name, bits, op, rd, rs1, rs2, flags);
    }
}

void nmimtBinopRRC(nmiName name, uint32_t bits, uint32_t op, nmiReg rd, nmiReg rs1, uint64_t c,
                   const nmiFlagRegs *flags) {
    if (uint32_t of = binopEntry(name, op)) {
        // Reversal moves the constant to the front: RSUB of r and 5 means 5 - r, which needs the
        // constant-first form.
        binopRCR(name, bits, of, rd, c, rs1, flags);
    } else {
        binopRRC(name, bits, op, rd, rs1, c, flags);
    }
}

void nmimtBinopRCR(nmiName name, uint32_t bits, uint32_t op, nmiReg rd, uint64_t c, nmiReg rs2,
                   const nmiFlagRegs *flags) {
    if (uint32_t of = binopEntry(name, op)) {
        // Here the constant ends up second: RSUB of 5 and r is r - 5.
        binopRRC(name, bits, of, rd, rs2, c, flags);
    } else {
        binopRCR(name, bits, op, rd, c, rs2, flags);
    }
}

void nmimtBinopRCC(nmiName name, uint32_t bits, uint32_t op, nmiReg rd, uint64_t c1, uint64_t c2,
                   const nmiFlagRegs *flags) {
    if (uint32_t of = binopEntry(name, op)) {
        binopRCC(name, bits, of, rd, c2, c1, flags);
    } else {
        binopRCC(name, bits, op, rd, c1, c2, flags);
    }
}

void nmimtBinopRR(nmiName name, uint32_t bits, uint32_t op, nmiReg rd, nmiReg rs,
                  const nmiFlagRegs *flags) {
    // The two-operand form uses rd as both destination and first source.
    nmimtBinopRRR(name, bits, op, rd, rd, rs, flags);
}

void nmimtBinopRC(nmiName name, uint32_t bits, uint32_t op, nmiReg rd, uint64_t c,
                  const nmiFlagRegs *flags) {
    nmimtBinopRRC(name, bits, op, rd, rd, c, flags);
}

// Produces a double-width product in rdH and rdL. The operation goes to the node unchanged,
// because the high half, unlike the low one, depends on the signedness of the operands.
void nmimtMulopRRR(nmiName name, uint32_t bits, uint32_t op, nmiReg rdH, nmiReg rdL, nmiReg rs1,
                   nmiReg rs2, const nmiFlagRegs *flags) {
    checkValidContext(name);
    checkValidBinOp(name, op);
    if (!binopInfo(op).isMultiply) {
        iMessage("F", "NMI_IM", "'%s' illegal multiply operation", name);
    }
    classAdd(binopInfo(op).classBits);
    // If just the low half is wanted, an ordinary binary multiply is enough, and that path does
    // its own width check and rewrites.
    if (!nmiRegIsReg(rdH) && nmiRegIsReg(rdL)) {
        nmimtBinopRRR(name, bits, op, rdL, rs1, rs2, flags);
        return;
    }
    checkBitWidth_8_16_32_64(name, bits);
    nmiAlloc_MULOP_RRR(pc(), nullptr, op, rdH, bits, rdL, rs1, rs2);
    nmiSetBinopFlags(pc(), op, flags, name);
}

void nmimtDivopRRR(nmiName name, uint32_t bits, uint32_t op, nmiReg rdQ, nmiReg rdR, nmiReg rsH,
                   nmiReg rsL, nmiReg rsD, const nmiFlagRegs *flags) {
    checkValidContext(name);
    checkValidBinOp(name, op);
    // Refuses remainders as well, since they lack isDivide; a remainder is obtained here through
    // rdR.
    if (!binopInfo(op).isDivide) {
        iMessage("F", "NMI_ID", "'%s' illegal divide operation", name);
    }
    classAdd(binopInfo(op).classBits);
    // A single-width dividend with no remainder wanted is an ordinary binary divide.
    if (nmiRegIsReg(rdQ) && !nmiRegIsReg(rdR) && !isSrc(rsH)) {
        nmimtBinopRRR(name, bits, op, rdQ, rsL, rsD, flags);
        return;
    }
    // With a high half the dividend is twice the operand width, so 32 bits already means a 64-bit
    // dividend and 64 is refused. Without it, 64 is allowed.
    if (isSrc(rsH)) {
        checkBitWidth_8_16_32(name, bits);
    } else {
        checkBitWidth_8_16_32_64(name, bits);
    }
    nmiAlloc_DIVOP_RRR(pc(), nullptr, op, rdQ, bits, rdR, rsH, rsL, rsD);
    nmiSetBinopFlags(pc(), op, flags, name);
}

// ---------------------------------------------------------------------------------------------
// Compare and test.

static void compareCommon(nmiName name, uint32_t bits) {
    checkValidContext(name);
    checkBitWidth_8_16_32_64(name, bits);
}

// Stores the outcome of the compare or test node emitted just before it, so the two must stay
// adjacent.
static void setFlagAfter(nmiReg flag, uint8_t cond) {
    nmiAlloc_SET_FLAG(pc(), nullptr, flag, cond, 0, 0, nullptr, nullptr, 0);
}

void nmimtCompareRR(nmiName name, uint32_t bits, uint8_t cond, nmiReg rs1, nmiReg rs2,
                    nmiReg flag) {
    compareCommon(name, bits);
    // The flag is the sole result, so without one nothing is emitted; the arguments have still
    // been checked.
    if (!nmiRegIsReg(flag)) {
        return;
    }
    if (isSrc(rs2)) {
        nmiAlloc_COMPARE_RR(pc(), nullptr, rs1, rs2, bits);
    } else {
        // A second operand that is not a source is compared as the constant 0.
        nmiAlloc_COMPARE_RC(pc(), nullptr, rs1, 0, bits);
    }
    setFlagAfter(flag, cond);
}

void nmimtCompareRC(nmiName name, uint32_t bits, uint8_t cond, nmiReg rs, uint64_t c, nmiReg flag) {
    compareCommon(name, bits);
    if (nmiRegIsReg(flag)) {
        nmiAlloc_COMPARE_RC(pc(), nullptr, rs, (int64_t)c, bits);
        setFlagAfter(flag, cond);
    }
}

void nmimtCompareCR(nmiName name, uint32_t bits, uint8_t cond, uint64_t c, nmiReg rs, nmiReg flag) {
    compareCommon(name, bits);
    if (nmiRegIsReg(flag)) {
        // Keeps its own constant-first node because an ordering condition depends on operand
        // order: 5 < r is not r < 5.
        nmiAlloc_COMPARE_CR(pc(), nullptr, (int64_t)c, rs, bits);
        setFlagAfter(flag, cond);
    }
}

// Follows the same pattern as nmimtCompareRR but with a test node, and a second operand that is
// not a source again becomes the constant 0.
void nmimtTestRR(nmiName name, uint32_t bits, uint8_t cond, nmiReg rs1, nmiReg rs2, nmiReg flag) {
    compareCommon(name, bits);
    if (!nmiRegIsReg(flag)) {
        return;
    }
    if (isSrc(rs2)) {
        nmiAlloc_TEST_RR(pc(), nullptr, rs1, rs2, bits);
    } else {
        nmiAlloc_TEST_RC(pc(), nullptr, rs1, 0, bits);
    }
    setFlagAfter(flag, cond);
}

void nmimtTestRC(nmiName name, uint32_t bits, uint8_t cond, nmiReg rs, uint64_t c, nmiReg flag) {
    compareCommon(name, bits);
    // With no flag register both nodes are left out together, since neither has a use alone.
    if (nmiRegIsReg(flag)) {
        nmiAlloc_TEST_RC(pc(), nullptr, rs, (int64_t)c, bits);
        setFlagAfter(flag, cond);
    }
}
