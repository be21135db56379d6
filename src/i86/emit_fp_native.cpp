// Native scalar floating point on SSE (and FMA3 for fused multiply-add).
//
// The host computes the common case; everything unusual is left to the emulation. After the host
// operation the code reads MXCSR: when any raised flag is in the processor's FP check mask (invalid,
// denormal, divide by zero, overflow, underflow, and inexact unless the model masks it), control
// passes to the slow path, which runs the whole operation again through the emulation. NaN and
// subnormal results are made to raise a host flag (a COMIS of the result with itself signals
// invalid for any NaN and denormal for a subnormal), so NaN rules, tininess and flushing are always
// the emulation's. The fast path therefore only ever sees normal (or zero, or infinite from finite
// operands without overflow) results, where the host's IEEE arithmetic is the model's.
//
// MXCSR: every native operation loads the control value of its rounding (the literal pool for
// the static modes, the processor's MXCSR image for the current mode) unless the register-allocator
// state records that the same value was loaded for the same flags register and the model's flags
// are sticky. The processor's "host FP environment changed" flag, which the core clears when it
// gives C code the simulator's environment back, is tested at run time so that such a restore in
// the middle of a block (a device callback, say) is followed by a reload.
#include "i86/emit_fp_native.h"

#include "i86/code_area.h"
#include "i86/emit_driver.h"
#include "i86/encoder.h"
#include "i86/i86_ext.h"
#include "i86/i86_support.h"
#include "i86/int_emit.h"
#include "i86/reg_alloc.h"
#include "i86/statics.h"

#include "core/pc_proc_core.h"
#include "fp/fp_types.h"
#include "nmi/nmi_node.h"

#include <initializer_list>

namespace {

constexpr uint32_t CLASS_IEEE = 0x1000, CLASS_INT = 0x3000, CLASS_UNS = 0x4000;
constexpr uint32_t T32 = 0x1020, T64 = 0x1040;

// Scratch word for STMXCSR: the top of the native call frame, free while a node runs.
constexpr int32_t STATUS_SCRATCH = 248;

inline i86Mem core(int32_t offset) { return newMemRef(offset, I86_RBP); }
inline i86Mem statusScratch() { return newMemRef(STATUS_SCRATCH, I86_RSP); }

inline unsigned typeClass(uint32_t t) { return t & 0xf000; }
inline unsigned typeBits(uint32_t t) { return t & 0xff8; }
inline bool isScalarIEEE(uint32_t t) { return t == T32 || t == T64; }

// Legacy SSE prefix of a scalar operation on elements of this width.
inline unsigned scalarPrefix(unsigned bits) { return bits == 64 ? 0xF2 : 0xF3; }

unsigned memRexBits(const i86Mem &m) {
    unsigned rex = 0;
    if (memHasBase(m) && (memBase(m) & 8))
        rex |= REX_B;
    if (memHasIndex(m) && (memIndex(m) & 8))
        rex |= REX_X;
    return rex;
}

// prefix [REX] 0F op /r with register number reg (XMM or general) and a memory operand.
void sseMem(unsigned prefix, unsigned op, unsigned reg, i86Mem mem, bool w = false) {
    I86_ASSERT(memIsRIP(mem) || i86FitsS32(mem.disp), "FP operand displacement out of range");
    if (prefix)
        emit1((uint8_t)prefix);
    unsigned rex = (w ? REX_W : 0) | ((reg & 8) ? REX_R : 0) | memRexBits(mem);
    if (rex)
        emit1((uint8_t)(0x40 | rex));
    emit1(0x0F);
    emit1((uint8_t)op);
    emitModRMMem(mem.disp, mem.desc, reg & 7);
}

// prefix [REX] 0F op /r with two registers (reg field, r/m field).
void sseReg(unsigned prefix, unsigned op, unsigned reg, unsigned rm, bool w = false) {
    if (prefix)
        emit1((uint8_t)prefix);
    unsigned rex = (w ? REX_W : 0) | ((reg & 8) ? REX_R : 0) | ((rm & 8) ? REX_B : 0);
    if (rex)
        emit1((uint8_t)(0x40 | rex));
    emit1(0x0F);
    emit1((uint8_t)op);
    emit1((uint8_t)(0xC0 | (reg & 7) << 3 | (rm & 7)));
}

// COMISS/COMISD a, b: ZF/PF/CF from the comparison; invalid for any NaN operand, denormal for a
// subnormal one.
void comisReg(unsigned bits, unsigned a, unsigned b) { sseReg(bits == 64 ? 0x66 : 0, 0x2F, a, b); }
void comisMem(unsigned bits, unsigned a, i86Mem m) { sseMem(bits == 64 ? 0x66 : 0, 0x2F, a, m); }

void movsLoad(unsigned bits, unsigned x, i86Mem m) { sseMem(scalarPrefix(bits), 0x10, x, m); }
void movsStore(unsigned bits, unsigned x, i86Mem m) { sseMem(scalarPrefix(bits), 0x11, x, m); }

// VEX.LIG.66.0F38.W(64-bit) op /r: reg = reg op ... with vvvv and a memory r/m (FMA3 132 form).
void vex0F38Mem(unsigned op, bool w, unsigned reg, unsigned vvvv, i86Mem mem) {
    I86_ASSERT(memIsRIP(mem) || i86FitsS32(mem.disp), "FP operand displacement out of range");
    unsigned rex = memRexBits(mem);
    emit1(0xC4);
    emit1((uint8_t)(((reg & 8) ? 0 : 0x80) | ((rex & REX_X) ? 0 : 0x40) | ((rex & REX_B) ? 0 : 0x20) |
                    0x02));
    emit1((uint8_t)((w ? 0x80 : 0) | ((~vvvv & 15) << 3) | 0x01));
    emit1((uint8_t)op);
    emitModRMMem(mem.disp, mem.desc, reg & 7);
}

// A register operand the native forms can address directly: in memory, from the processor.
bool directReg(nmiReg r) {
    return regHasHome(r) && regKey(r.info) == 0 && i86FitsS32(r.offset) &&
           i86FitsS32(r.offset + 8);
}

inline i86Mem home(nmiReg r) { return raHomeAddress(r); }

// What every native form needs of the node and its configuration.
bool nativeAllowed(const nmiNode *node) {
    const nmiOpsFP &f = node->u.fp;
    const pcFPUConfig *c = f.cfg.config;
    if (i86Statics.forceFPEmulate || !c)
        return false;
    if (c->exceptionCB || c->perLaneFlags || c->resultCB8 || c->resultCB16 || c->resultCB32 ||
        c->resultCB64)
        return false;
    if (f.cfg.count != 1 || (f.cfg.bits & (NMI_FPC_COMPOUND | NMI_FPC_PERELEM | NMI_FPC_LOOP)))
        return false;
    if (regHasHome(f.cfg.perElemFlags))
        return false;
    if (regHasHome(f.cfg.flags) && !directReg(f.cfg.flags))
        return false;
    if (f.cfg.cgOp)
        return false;
    return true;
}

// Rounding controls the host can apply: the four IEEE modes and the current mode.
inline bool hostRounding(uint32_t rc) { return rc <= NMI_FPR_ZERO || rc == NMI_FPR_CURRENT; }

// The cached host FP environment: the flags register whose MXCSR was last prepared, and the
// rounding control (plus one) it was prepared with.
bool envCached(const nmiOpsFP &f, uint32_t rc) {
    return raCurrent.rmInfo && raCurrent.rmInfo == f.cfg.flags.info &&
           raCurrent.rmOffset == f.cfg.flags.offset && raCurrent.fpState == rc + 1;
}

// Rounding for operations that do not round: whatever is prepared already, else the current mode.
uint32_t neutralRounding(const nmiOpsFP &f) {
    if (raCurrent.rmInfo && raCurrent.rmInfo == f.cfg.flags.info &&
        raCurrent.rmOffset == f.cfg.flags.offset && raCurrent.fpState)
        return raCurrent.fpState - 1u;
    return NMI_FPR_CURRENT;
}

void loadMXCSR(uint32_t rc) {
    I86_binop_literal_mem(I86_OP_OR, PC_CF_FP_ENV_CHANGED, core(PC_CORE_OFF(flags)), 8);
    if (rc == NMI_FPR_CURRENT) {
        emitOp2SubopMem(2, core(PC_CORE_OFF(mxcsr)));
        return;
    }
    I86_ASSERT(rc <= NMI_FPR_ZERO, "unexpected rounding mode %u", rc);
    emitOp2SubopMem(2, newMemRefRIP(0));
    i86MakeLibraryReference(i86LiteralOffset(I86_LIT_MXCSR) + 4 * rc);
}

struct Native {
    nmiNode *node;
    uint32_t rc;
    nmiLocalLabel *slow, *done;
};

// Start of every native form: registers to memory, the FP environment, and the rounding check.
Native begin(nmiNode *node, uint32_t rc, bool roundingSensitive) {
    const nmiOpsFP &f = node->u.fp;
    Native n{node, rc, newLocalLabel(node), newLocalLabel(node)};
    // Operands are read and results written in memory; the slow path needs the same.
    raFlushAll();
    raResetTmpGPRLiteral();
    raClaim(I86_RAX);

    // When the model has ever used ties-away or round-to-odd as its current mode, a Current
    // operation checks the mode and leaves such cases to the emulation.
    if (rc == NMI_FPR_CURRENT && roundingSensitive && i86ExtValidateRC()) {
        I86_test_literal_mem(0x04, core(PC_CORE_OFF(fpcsr) + 1), 8);
        I86_jmp_cond_label_32(I86_CC_NE, n.slow);
    }

    bool keep = f.cfg.config->stickyFlags && regHasHome(f.cfg.flags);
    if (keep && envCached(f, rc)) {
        nmiLocalLabel *ready = newLocalLabel(node);
        I86_test_literal_mem(PC_CF_FP_ENV_CHANGED, core(PC_CORE_OFF(flags)), 8);
        I86_jmp_cond_label_32(I86_CC_NE, ready);
        loadMXCSR(rc);
        insertLocalLabel(ready);
    } else {
        loadMXCSR(rc);
    }
    if (keep) {
        raCurrent.rmOffset = f.cfg.flags.offset;
        raCurrent.rmInfo = f.cfg.flags.info;
        raCurrent.fpState = (uint8_t)(rc + 1);
    } else {
        i86ForgetFPEnvironment();
    }
    return n;
}

// The host flags into AL; any flag in the check mask takes the slow path. Then the flags the model
// keeps go into its flags register.
void checkAndSaveFlags(const Native &n) {
    const nmiOpsFP &f = n.node->u.fp;
    emitOp2SubopMem(3, statusScratch());
    I86_mov_mem_gpr(statusScratch(), I86_EAX);
    emitOp1GPRMem(0x84, 0x85, I86_AL, core(PC_CORE_OFF(fpCheckMask)));
    I86_jmp_cond_label_32(I86_CC_NE, n.slow);
    if (!regHasHome(f.cfg.flags))
        return;
    const pcFPUConfig *c = f.cfg.config;
    I86_binop_literal_gpr(I86_OP_AND, (uint8_t)(~c->suppressFlags & 0x3f), I86_AL);
    if (c->stickyFlags)
        I86_binop_gpr_mem(I86_OP_OR, I86_AL, home(f.cfg.flags));
    else
        I86_mov_gpr_mem(I86_AL, home(f.cfg.flags));
}

// The slow path after the fast one, and the join. The emulation may leave checked flags in MXCSR,
// so the environment is prepared again for whatever follows.
void finish(const Native &n, i86FPSlowPathFn slow) {
    I86_jmp_label_32(n.done);
    insertLocalLabel(n.slow);
    slow(n.node);
    if (raCurrent.rmInfo)
        loadMXCSR(raCurrent.fpState - 1u);
    insertLocalLabel(n.done);
}

bool operandsDirect(std::initializer_list<nmiReg> regs) {
    for (nmiReg r : regs)
        if (!directReg(r))
            return false;
    return true;
}

} // namespace

void i86ForgetFPEnvironment() {
    raForgetRoundingRegister();
    raCurrent.fpState = 0;
}

bool i86NativeFBinop(nmiNode *node, i86FPSlowPathFn slow) {
    const nmiOpsFP &f = node->u.fp;
    static const uint8_t opcodes[] = {0x58, 0x5C, 0x59, 0x5E}; // ADD, SUB, MUL, DIV
    if (!nativeAllowed(node) || !isScalarIEEE(f.type) || f.op > NMI_FDIV ||
        !hostRounding(f.cfg.rounding) || !operandsDirect({f.rd, f.rs1, f.rs2}))
        return false;
    // Tininess before rounding: a product or quotient that rounds to the smallest normal may
    // still underflow, which the host does not report.
    if (f.cfg.config->tininessBeforeRounding && (f.op == NMI_FMUL || f.op == NMI_FDIV))
        return false;
    unsigned bits = typeBits(f.type);
    Native n = begin(node, f.cfg.rounding, true);
    movsLoad(bits, 0, home(f.rs1));
    sseMem(scalarPrefix(bits), opcodes[f.op], 0, home(f.rs2));
    comisReg(bits, 0, 0);
    checkAndSaveFlags(n);
    movsStore(bits, 0, home(f.rd));
    finish(n, slow);
    return true;
}

bool i86NativeFUnop(nmiNode *node, i86FPSlowPathFn slow) {
    const nmiOpsFP &f = node->u.fp;
    if (!nativeAllowed(node) || !isScalarIEEE(f.type) || f.op != NMI_FSQRT ||
        !hostRounding(f.cfg.rounding) || !operandsDirect({f.rd, f.rs1}))
        return false;
    unsigned bits = typeBits(f.type);
    Native n = begin(node, f.cfg.rounding, true);
    movsLoad(bits, 0, home(f.rs1));
    comisReg(bits, 0, 0); // a NaN operand, or a subnormal one, is the emulation's
    sseReg(scalarPrefix(bits), 0x51, 0, 0);
    checkAndSaveFlags(n);
    movsStore(bits, 0, home(f.rd));
    finish(n, slow);
    return true;
}

bool i86NativeFTernop(nmiNode *node, i86FPSlowPathFn slow) {
    const nmiOpsFP &f = node->u.fp;
    // FMA3 132 form, scalar opcodes: a = ±(a·b) ± c.
    static const uint8_t opcodes[] = {0x99, 0x9B, 0x9F, 0x9D, 0x9D};
    bool fused = f.option == 0;
    if (!nativeAllowed(node) || !isScalarIEEE(f.type) || f.op > NMI_FMSUBR || !fused ||
        !i86Statics.fmaAllowed || !i86HasFeature(I86_FEAT_FMA) || !i86HasFeature(I86_FEAT_AVX) ||
        !hostRounding(f.cfg.rounding) || !operandsDirect({f.rd, f.rs1, f.rs2, f.rs3}))
        return false;
    if (f.cfg.config->tininessBeforeRounding)
        return false;
    unsigned bits = typeBits(f.type);
    Native n = begin(node, f.cfg.rounding, true);
    movsLoad(bits, 0, home(f.rs1));
    movsLoad(bits, 1, home(f.rs3));
    vex0F38Mem(opcodes[f.op], bits == 64, 0, 1, home(f.rs2));
    comisReg(bits, 0, 0);
    checkAndSaveFlags(n);
    movsStore(bits, 0, home(f.rd));
    finish(n, slow);
    return true;
}

bool i86NativeFCompare(nmiNode *node, i86FPSlowPathFn slow) {
    const nmiOpsFP &f = node->u.fp;
    if (!nativeAllowed(node) || !isScalarIEEE(f.type) ||
        (f.dstBits != 8 && f.dstBits != 16 && f.dstBits != 32) ||
        !operandsDirect({f.rd, f.rs1, f.rs2}))
        return false;
    unsigned bits = typeBits(f.type);
    Native n = begin(node, neutralRounding(f), false);
    raClaim(I86_RCX);
    raClaim(I86_RDX);
    movsLoad(bits, 0, home(f.rs1));
    // Any NaN operand raises invalid here, so unordered results are always the emulation's.
    comisMem(bits, 0, home(f.rs2));
    I86_mov_literal_gpr(f.values[3], I86_ECX); // greater
    I86_mov_literal_gpr(f.values[2], I86_EDX); // less
    emitOp2GPRGPR(0x42, I86_ECX, I86_EDX, true); // CMOVB
    I86_mov_literal_gpr(f.values[1], I86_EDX); // equal
    emitOp2GPRGPR(0x44, I86_ECX, I86_EDX, true); // CMOVE
    checkAndSaveFlags(n);
    I86_mov_gpr_mem(i86RegWidth(I86_RCX, f.dstBits), home(f.rd));
    finish(n, slow);
    return true;
}

bool i86NativeFConvert(nmiNode *node, i86FPSlowPathFn slow) {
    const nmiOpsFP &f = node->u.fp;
    uint32_t dt = f.type, st = f.srcType, rc = f.cfg.rounding;
    if (!nativeAllowed(node) || !hostRounding(rc) || !operandsDirect({f.rd, f.rs1}))
        return false;
    unsigned db = typeBits(dt), sb = typeBits(st);

    if (isScalarIEEE(dt) && isScalarIEEE(st)) {
        if (db == sb)
            return false;
        // A narrowing that rounds up to the smallest normal underflows when tininess is judged
        // before rounding; the host judges it after.
        if (db < sb && f.cfg.config->tininessBeforeRounding)
            return false;
        Native n = begin(node, db < sb ? rc : neutralRounding(f), db < sb);
        movsLoad(sb, 0, home(f.rs1));
        comisReg(sb, 0, 0);
        sseReg(scalarPrefix(sb), 0x5A, 0, 0); // CVTSD2SS / CVTSS2SD
        comisReg(db, 0, 0);
        checkAndSaveFlags(n);
        movsStore(db, 0, home(f.rd));
        finish(n, slow);
        return true;
    }

    if (isScalarIEEE(dt) && (sb == 32 || sb == 64) &&
        (typeClass(st) == CLASS_INT || typeClass(st) == CLASS_UNS)) {
        bool exact = db == 64 && sb == 32;
        Native n = begin(node, exact ? neutralRounding(f) : rc, !exact);
        if (typeClass(st) == CLASS_UNS && sb == 32) {
            // Zero-extended to 64 bits, an unsigned word converts as a signed doubleword.
            I86_mov_mem_gpr(home(f.rs1), I86_EAX);
            sseReg(scalarPrefix(db), 0x2A, 0, 0, true);
        } else if (typeClass(st) == CLASS_UNS) {
            // Above the signed range: halve, keeping the lost bit as a sticky bit (the value has
            // more bits than any result precision), convert, and double, which is exact.
            raClaim(I86_RDX);
            nmiLocalLabel *high = newLocalLabel(node), *join = newLocalLabel(node);
            I86_mov_mem_gpr(home(f.rs1), I86_RAX);
            I86_test_gpr_gpr(I86_RAX, I86_RAX);
            I86_jmp_cond_label_32(I86_CC_S, high);
            sseReg(scalarPrefix(db), 0x2A, 0, 0, true);
            I86_jmp_label_32(join);
            insertLocalLabel(high);
            I86_mov_reg_reg(I86_RDX, I86_RAX);
            I86_shiftop_literal_gpr(I86_OP_SHR, 1, I86_RDX);
            I86_binop_literal_gpr(I86_OP_AND, 1, I86_EAX);
            I86_binop_gpr_gpr(I86_OP_OR, I86_RDX, I86_RAX);
            sseReg(scalarPrefix(db), 0x2A, 0, 2 /* RDX */, true);
            sseReg(scalarPrefix(db), 0x58, 0, 0); // ADDS: x + x
            insertLocalLabel(join);
        } else {
            sseMem(scalarPrefix(db), 0x2A, 0, home(f.rs1), sb == 64);
        }
        checkAndSaveFlags(n);
        movsStore(db, 0, home(f.rd));
        finish(n, slow);
        return true;
    }

    bool toUns = typeClass(dt) == CLASS_UNS;
    if (isScalarIEEE(st) && (typeClass(dt) == CLASS_INT || toUns) && (db == 32 || db == 64)) {
        // Truncation has its own instruction and needs no particular rounding in MXCSR.
        bool truncate = rc == NMI_FPR_ZERO;
        Native n = begin(node, truncate ? neutralRounding(f) : rc, !truncate);
        raClaim(I86_RCX);
        movsLoad(sb, 0, home(f.rs1));
        // Subnormal operands (which a model may flush) and NaNs are the emulation's; values out of
        // the signed range raise invalid in the conversion.
        comisReg(sb, 0, 0);
        sseReg(scalarPrefix(sb), truncate ? 0x2C : 0x2D, 1 /* RCX */, 0, db == 64 || toUns);
        if (toUns && db == 32) {
            // Unsigned words convert through the 64-bit form; anything above 32 bits (negative
            // results included) is out of range.
            raClaim(I86_RDX);
            I86_mov_reg_reg(I86_RDX, I86_RCX);
            I86_shiftop_literal_gpr(I86_OP_SHR, 32, I86_RDX);
            I86_jmp_cond_label_32(I86_CC_NE, n.slow);
        } else if (toUns) {
            // Negative results are out of range; so are values from 2^63 (invalid on the host).
            I86_test_gpr_gpr(I86_RCX, I86_RCX);
            I86_jmp_cond_label_32(I86_CC_S, n.slow);
        }
        checkAndSaveFlags(n);
        I86_mov_gpr_mem(i86RegWidth(I86_RCX, db), home(f.rd));
        finish(n, slow);
        return true;
    }
    return false;
}
