// Floating-point nodes: the native SSE forms (emit_fp_native.cpp) where the host computes what the
// model would, otherwise a call of the floating-point emulation with an encoded record of where
// its results, flags and operands live (offsets from the processor, or from a base register), so
// that the code is the same for every processor. The emulation call is also the slow path of the
// native forms.
#include "i86/emitters.h"

#include "i86/emit_fp_native.h"

#include "i86/emit_driver.h"
#include "i86/encoder.h"
#include "i86/int_emit.h"
#include "i86/i86_ext.h"
#include "i86/i86_init.h"
#include "i86/i86_support.h"
#include "i86/reg_alloc.h"

#include "common/message.h"
#include <initializer_list>
#include "fp/fp_types.h"
#include "nmi/nmi_node.h"

namespace {

// Callback slot of the encoded-record entry point of the emulation.
constexpr unsigned SLOT_EMULATE_FP = 61;

// The entry points are FP-safe thunks, which find the processor in RBP: C code calls them
// through this.
extern "C" uint32_t i86CallWithProcessorASM(void *routine, vmiProcessorP processor, const void *a,
                                            void *b);

// Called by translated code: the record's fields arrive in registers, two offsets to a register.
uint32_t emulateEncoded(vmiProcessorP processor, const pcFPOpDesc *desc, uint64_t resultFlags,
                        uint64_t operands01, uint64_t operand2Codes) {
    pcFPEncodedArgs record;
    record.desc = desc;
    record.offsets[0] = (int32_t)resultFlags;
    record.offsets[1] = (int32_t)(resultFlags >> 32);
    record.offsets[2] = (int32_t)operands01;
    record.offsets[3] = (int32_t)(operands01 >> 32);
    record.offsets[4] = (int32_t)operand2Codes;
    record.codes = (uint32_t)(operand2Codes >> 32);
    return i86CallWithProcessorASM(i86GetCallback(SLOT_EMULATE_FP), processor, &record, nullptr);
}

// Callback slots of the encoded-record result fix-ups of 16-, 32- and 64-bit results.
constexpr unsigned SLOT_RESULT_FP16 = 66, SLOT_RESULT_FP32 = 67, SLOT_RESULT_FP64 = 68;

// Called by translated code after a native operation whose result the model's result callback
// must see: the record arrives as for emulateEncoded, the native result in the caller's frame.
// The fix-up emulates in full when the host status holds a checked flag.
template <typename T, unsigned SLOT>
uint32_t fixUpEncoded(vmiProcessorP processor, const pcFPOpDesc *desc, uint64_t resultFlags,
                      uint64_t operands01, uint64_t operand2Codes, T *native) {
    pcFPEncodedArgs record;
    record.desc = desc;
    record.offsets[0] = (int32_t)resultFlags;
    record.offsets[1] = (int32_t)(resultFlags >> 32);
    record.offsets[2] = (int32_t)operands01;
    record.offsets[3] = (int32_t)(operands01 >> 32);
    record.offsets[4] = (int32_t)operand2Codes;
    record.codes = (uint32_t)(operand2Codes >> 32);
    return i86CallWithProcessorASM(i86GetCallback(SLOT), processor, &record, native);
}

const void *fixUpFor(unsigned bits) {
    switch (bits) {
    case 16: return reinterpret_cast<const void *>(&fixUpEncoded<uint16_t, SLOT_RESULT_FP16>);
    case 32: return reinterpret_cast<const void *>(&fixUpEncoded<uint32_t, SLOT_RESULT_FP32>);
    case 64: return reinterpret_cast<const void *>(&fixUpEncoded<uint64_t, SLOT_RESULT_FP64>);
    default: ZLK_ABORT("no result fix-up for %u-bit results", bits);
    }
}

const char *fpNodeName(const nmiNode *node) {
    switch (node->type) {
    case NMI_MOVE_FP_RR: return "MOVE_FP_RR";
    case NMI_FUNOP_RR: return "FUNOP_RR";
    case NMI_FBINOP_RRR: return "FBINOP_RRR";
    case NMI_FTERNOP_RRRR: return "FTERNOP_RRRR";
    default: return "FCOMPARE_RR";
    }
}

struct Slot {
    int32_t offset = FP_SLOT_ABSENT_OFFSET;
    uint32_t code = FP_SLOT_ABSENT_CODE;
};

Slot slotOf(const nmiNode *node, nmiReg r, bool required) {
    Slot s;
    if (regHasHome(r)) {
        I86_ASSERT(r.offset == (int32_t)r.offset, "FP operand offset out of range");
        s.offset = (int32_t)r.offset;
        s.code = regKey(r.info);
    } else if (required) {
        ZLK_ABORT("floating-point node %s needs a register operand", fpNodeName(node));
    }
    return s;
}

inline uint64_t pack(int32_t lo, uint32_t hi) { return (uint32_t)lo | (uint64_t)hi << 32; }

// The argument registers of an emulation call: RSI the descriptor, the encoded record's words in
// RDX, RCX and R8.
struct EmulationArgs {
    uint64_t rsi, rdx, rcx, r8;
};

EmulationArgs emulationArgs(nmiNode *node, const pcFPOpDesc *desc, nmiReg result, nmiReg flags,
                            std::initializer_list<nmiReg> operands) {
    if (!desc) {
        ZLK_ABORT("no floating-point emulation for node %s of type 0x%x", fpNodeName(node),
                  node->u.fp.type);
    }
    Slot slots[5];
    slots[0] = slotOf(node, result, false);
    slots[1] = slotOf(node, flags, false);
    unsigned i = 2;
    for (nmiReg r : operands) {
        slots[i++] = slotOf(node, r, true);
    }
    uint32_t codes = 0;
    for (unsigned k = 0; k < 5; k++) {
        codes |= slots[k].code << (5 + 5 * k);
    }
    return {(uint64_t)(uintptr_t)desc, pack(slots[0].offset, (uint32_t)slots[1].offset),
            pack(slots[2].offset, (uint32_t)slots[3].offset), pack(slots[4].offset, codes)};
}

// The call itself: RDI the processor, the arguments, and the call of the entry point (or of the
// result fix-up, when a native form passes its result through the model's rules).
void emitEmulationCall(nmiNode *node, const EmulationArgs &a, bool claim) {
    const struct {
        i86Reg reg;
        uint64_t value;
    } args[] = {{I86_RSI, a.rsi}, {I86_RDX, a.rdx}, {I86_RCX, a.rcx}, {I86_R8, a.r8}};
    if (claim)
        raClaim(I86_RDI);
    I86_mov_reg_reg(I86_RDI, I86_RBP);
    for (const auto &arg : args) {
        if (claim)
            raClaim(arg.reg);
        I86_mov_literal_gpr((int64_t)arg.value, arg.reg);
    }
    const void *target = reinterpret_cast<void *>(&emulateEncoded);
    if (const auto *fix = static_cast<const i86FPFixUp *>(node->u.fp.cfg.cgOp)) {
        // A native result to pass through the model's rules.
        if (claim)
            raClaim(I86_R9);
        I86_lea_mem_gpr(newMemRef(fix->nativeOffset, I86_RSP), I86_R9);
        target = fixUpFor(fix->bits);
    }
    if (claim)
        raKillTempsInvalidateAll();
    I86_call_absolute_morph(node, node->platformData, target, 0, false);
}

// The arguments of a node's emulation, by kind.
EmulationArgs nodeEmulationArgs(nmiNode *node);

void emitEmulatedOp(nmiNode *node) {
    EmulationArgs a = nodeEmulationArgs(node);
    // With an exception handler the emulation offers it the enabled flags (inside a compound
    // group FEND does); an exception it takes leaves through the call like any other. The
    // emulation reads and writes the registers in memory.
    raFlushAll();
    raResetTmpGPRLiteral();
    emitEmulationCall(node, a, true);
    // The return address must lie inside the block's code.
    if (i86IsLastNode(node))
        I86_nop();
}

uint8_t compoundOf(const nmiOpsFP &f) { return (f.cfg.bits & NMI_FPC_COMPOUND) ? 1 : 0; }

EmulationArgs nodeEmulationArgs(nmiNode *node) {
    const nmiOpsFP &f = node->u.fp;
    uint8_t compound = compoundOf(f), count = (uint8_t)f.cfg.count,
            rounding = (uint8_t)f.cfg.rounding;
    switch (node->type) {
    case NMI_MOVE_FP_RR:
        return emulationArgs(node,
                             i86ExtGetFConvertDesc(count, f.type, f.srcType, f.cfg.config,
                                                   rounding, compound),
                             f.rd, f.cfg.flags, {f.rs1});
    case NMI_FUNOP_RR:
        return emulationArgs(
            node, i86ExtGetFUnopDesc(f.type, count, f.op, f.cfg.config, rounding, compound), f.rd,
            f.cfg.flags, {f.rs1});
    case NMI_FBINOP_RRR:
        return emulationArgs(
            node, i86ExtGetFBinopDesc(f.type, count, f.op, f.cfg.config, rounding, compound),
            f.rd, f.cfg.flags, {f.rs1, f.rs2});
    case NMI_FTERNOP_RRRR:
        return emulationArgs(node,
                             i86ExtGetFTernopDesc(f.type, count, f.op, f.cfg.config, rounding,
                                                  (uint8_t)(f.option != 0), compound),
                             f.rd, f.cfg.flags, {f.rs1, f.rs2, f.rs3});
    default:
        return emulationArgs(node,
                             i86ExtGetFCompareDesc((uint8_t)f.dstBits, f.type, count,
                                                   (uint8_t)(f.option != 0), f.values[0],
                                                   f.values[1], f.values[2], f.values[3],
                                                   f.cfg.config, compound),
                             f.rd, f.cfg.flags, {f.rs1, f.rs2});
    }
}

// The register form where it applies, else the native form when the host can, else emulated;
// an emulated node leaves no prepared FP environment.
void emitFP(nmiNode *node, bool (*native)(nmiNode *, i86FPSlowPathFn)) {
    if (i86RegisterFormFP(node) || native(node, emitEmulatedOp))
        return;
    emitEmulatedOp(node);
    i86ForgetFPEnvironment();
}

} // namespace

void i86EmitFPEmulationCall(nmiNode *node) { emitEmulationCall(node, nodeEmulationArgs(node), false); }

void emit_MOVE_FP_RR(nmiNode *node) {
    checkNodeType(node, NMI_MOVE_FP_RR);
    emitFP(node, i86NativeFConvert);
}

void emit_FUNOP_RR(nmiNode *node) {
    checkNodeType(node, NMI_FUNOP_RR);
    emitFP(node, i86NativeFUnop);
}

void emit_FBINOP_RRR(nmiNode *node) {
    checkNodeType(node, NMI_FBINOP_RRR);
    emitFP(node, i86NativeFBinop);
}

void emit_FTERNOP_RRRR(nmiNode *node) {
    checkNodeType(node, NMI_FTERNOP_RRRR);
    emitFP(node, i86NativeFTernop);
}

void emit_FCOMPARE_RR(nmiNode *node) {
    checkNodeType(node, NMI_FCOMPARE_RR);
    emitFP(node, i86NativeFCompare);
}
