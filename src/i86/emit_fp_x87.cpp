// Arithmetic of the x87 types (extended, and the x87 single and double formats) in the x87
// unit: add, subtract, multiply and divide, of one extended lane or up to four narrower ones.
//
// The model computes these in extended precision and rounds the result once more to single or
// double for the narrower types, which is what the x87 unit does with extended precision control
// and a store of the result. Every exception is masked, so the status word reports what the
// operation and the store raised; any flag in the processor's check mask takes the slow path (the
// emulation). NaN results raise invalid (FCOMI of the result with itself, which signals on any
// NaN) and subnormal ones denormal (FCOMI for an extended result; loading a single or double
// result back), so NaN rules and subnormal results are the emulation's. Tininess is judged after
// rounding here, as the host does: a model that judges it before rounding is emulated.
#include "i86/emit_fp_native.h"
#include "i86/emit_fp_shared.h"

#include "i86/encoder.h"
#include "i86/i86_support.h"
#include "i86/int_emit.h"
#include "i86/reg_alloc.h"

#include "core/pc_proc_core.h"
#include "fp/fp_types.h"
#include "nmi/nmi_node.h"

namespace i86fp {

namespace {

bool isX87Type(uint32_t t) { return t == X32 || t == X64 || t == X80; }

} // namespace

Plan planX87Binop(const nmiNode *node) {
    const nmiOpsFP &f = node->u.fp;
    // Extended values one lane at a time; the narrower ones up to four.
    if (!nativeAllowed(node, true) || !isX87Type(f.type) || f.op > NMI_FDIV ||
        f.cfg.count > (f.type == X80 ? 1u : 4u) || !hostRounding(f.cfg.rounding) ||
        laneFlagBytes(f) || resultCallback(node) || f.cfg.config->tininessBeforeRounding ||
        !directReg(f.rd) || !directReg(f.rs1) || !directReg(f.rs2) ||
        !lanesFit(f, {f.rd, f.rs1, f.rs2}))
        return {};
    return {true, f.cfg.rounding, true, true};
}

void emitX87Binop(const Native &n) {
    const nmiOpsFP &f = n.node->u.fp;
    // The second operation byte of FADDP, FSUBP, FMULP, FDIVP: ST(1) := ST(1) op ST(0), popped.
    static const uint8_t ops[] = {0xC1, 0xE9, 0xC9, 0xF9};
    unsigned bits = typeBits(f.type), w = bits / 8, lanes = f.cfg.count;
    i86Mem result = x87Result();
    x87Prepare(n);
    // The status word collects the flags of every lane.
    for (unsigned k = 0; k < lanes; k++) {
        i86Mem out = lanes == 1 ? result : laneArea(w * k);
        x87Move(f.type, at(f.rs1, w * k), false);
        x87Move(f.type, at(f.rs2, w * k), false);
        emit1(0xDE);
        emit1(ops[f.op]);
        emit1(0xDB); // FCOMI ST(0), ST(0): invalid for a NaN, denormal for a subnormal
        emit1(0xF0);
        x87Move(f.type, out, true);
        if (bits < 80) {
            // The rounded result loaded back: denormal for a subnormal one (exact, so the
            // store raised nothing); FSTP ST(0).
            x87Move(f.type, out, false);
            emit1(0xDD);
            emit1(0xD8);
        }
    }
    x87Mem(0xDD, 7, statusScratch()); // FNSTSW
    I86_movzx_mem_gpr(statusScratch(), 16, I86_EAX);
    emitOp1GPRMem(0x84, 0x85, I86_AL, core(PC_CORE_OFF(fpCheckMask)));
    I86_jmp_cond_label_32(I86_CC_NE, n.slow);
    checkEnabled(n);
    saveFlags(f);
    if (lanes > 1) {
        commitLanes(f.rd, w * lanes);
        return;
    }
    // The result to its register; an extended one fills 16 bytes, the last six zero.
    x87ResultTo(result, f.rd, bits);
}

} // namespace i86fp
