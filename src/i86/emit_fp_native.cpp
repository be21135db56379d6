// Native floating point on SSE (AVX and FMA3 where the host has them): scalars, lanes in XMM and
// YMM groups, and half precision and bfloat16 computed in single precision.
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
#include "i86/emit_fp_shared.h"
#include "i86/emit_fp_lanes.h"

#include "i86/code_area.h"
#include "i86/code_buffer.h"
#include "i86/stub_cache.h"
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

#include <cstring>
#include <initializer_list>

namespace i86fp {

constexpr int32_t FIXUP_RESULT = STATUS_SCRATCH - 8;
// Bits on their way between a general and an XMM register (the host decoder, which must read
// every instruction of a block, knows no MOVD), above the lane area.
constexpr int32_t BITS_SCRATCH = 128;


unsigned memRexBits(const i86Mem &m) {
    unsigned rex = 0;
    if (memHasBase(m) && (memBase(m) & 8))
        rex |= REX_B;
    if (memHasIndex(m) && (memIndex(m) & 8))
        rex |= REX_X;
    return rex;
}

void sseMem(unsigned prefix, unsigned op, unsigned reg, i86Mem mem, bool w) {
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

void sseReg(unsigned prefix, unsigned op, unsigned reg, unsigned rm, bool w) {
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

bool directReg(nmiReg r) {
    return regHasHome(r) && regKey(r.info) == 0 && i86FitsS32(r.offset) &&
           i86FitsS32(r.offset + 8);
}

inline bool isFloatType(uint32_t t) { return typeClass(t) == CLASS_IEEE || typeClass(t) == 0x2000; }

bool resultCallback(const nmiNode *node) {
    const nmiOpsFP &f = node->u.fp;
    const pcFPUConfig *c = f.cfg.config;
    if (node->type == NMI_FCOMPARE_RR || (node->type == NMI_MOVE_FP_RR && !isFloatType(f.type)))
        return c->resultCB8 || c->resultCB16 || c->resultCB32 || c->resultCB64;
    switch (typeBits(f.type)) {
    case 8: return c->resultCB8 != nullptr;
    case 16: return c->resultCB16 != nullptr;
    case 32: return c->resultCB32 != nullptr;
    default: return c->resultCB64 != nullptr;
    }
}

// Results the fix-up can take: single and double values, one at a time.
bool fixUpResult(const nmiNode *node) {
    const nmiOpsFP &f = node->u.fp;
    return node->type != NMI_FCOMPARE_RR && isScalarIEEE(f.type) && f.cfg.count == 1 &&
           (node->type != NMI_MOVE_FP_RR || isFloatType(f.srcType) ||
            typeClass(f.srcType) == CLASS_INT || typeClass(f.srcType) == CLASS_UNS);
}

bool laneFlagBytes(const nmiOpsFP &f) {
    return f.cfg.config && f.cfg.config->perLaneFlags && regHasHome(f.cfg.flags);
}

bool nativeAllowed(const nmiNode *node, bool lanes) {
    const nmiOpsFP &f = node->u.fp;
    const pcFPUConfig *c = f.cfg.config;
    if (i86Statics.forceFPEmulate || !c)
        return false;
    bool compound = f.cfg.bits & NMI_FPC_COMPOUND, laneBytes = laneFlagBytes(f);
    // A result callback of the model sees every result of its width: only scalar single and
    // double results can hand theirs to it (through the result fix-up), which keeps neither
    // lane flag bytes nor a group's flags.
    if (resultCallback(node) && (!fixUpResult(node) || laneBytes || compound || c->exceptionCB))
        return false;
    if ((f.cfg.count != 1 && !lanes) || (f.cfg.bits & NMI_FPC_LOOP))
        return false;
    // Lane flag bytes need each lane's own flags: forms of one lane, and those that run their
    // lanes one at a time.
    if (laneBytes && f.cfg.count != 1 && !laneByLane(node))
        return false;
    if (regHasHome(f.cfg.flags) &&
        (!directReg(f.cfg.flags) || (laneBytes && !i86FitsS32(f.cfg.flags.offset + 1 + MAX_LANES))))
        return false;
    if (f.cfg.cgOp)
        return false;
    return true;
}

bool envFlagsRegister(const nmiOpsFP &f) {
    return raCurrent.rmInfo && raCurrent.rmInfo == (f.cfg.flags.info & ENV_INFO_MASK) &&
           raCurrent.rmOffset == f.cfg.flags.offset;
}

bool envCached(const nmiOpsFP &f, uint32_t rc) {
    return envFlagsRegister(f) && raCurrent.fpState == rc + 1;
}

void envRecord(const nmiOpsFP &f, uint32_t rc) {
    raCurrent.rmOffset = f.cfg.flags.offset;
    raCurrent.rmInfo = f.cfg.flags.info & ENV_INFO_MASK;
    raCurrent.fpState = (uint8_t)(rc + 1);
}

// Rounding for operations that do not round: whatever is prepared already, else the current mode.
uint32_t neutralRounding(const nmiOpsFP &f) {
    if (envFlagsRegister(f) && raCurrent.fpState)
        return raCurrent.fpState - 1u;
    return NMI_FPR_CURRENT;
}

// The flags that a run of operations left to accrue in MXCSR, which the pending mask and offset
// of the processor record describe, ORed into their register (the register form of scalar
// operations, emit_fp_scalar.cpp). Keeps every register but the host flags.
void generateHarvestFn(nmiNode *, void *) {
    I86_push_gpr(I86_RAX);
    I86_push_gpr(I86_RCX);
    emitOp2SubopMem(3, newMemRef(-4, I86_RSP)); // STMXCSR
    I86_movzx_mem_gpr(newMemRef(-4, I86_RSP), 8, I86_EAX);
    I86_binop_mem_gpr(I86_OP_AND, core(PC_CORE_OFF(fpPendingMask)), I86_AL);
    I86_movzx_mem_gpr(core(PC_CORE_OFF(fpPendingOffset)), 16, I86_ECX);
    I86_binop_gpr_mem(I86_OP_OR, I86_AL, newMemRefSIB(0, 1, I86_RBP, I86_RCX));
    I86_mov_literal_mem(0, core(PC_CORE_OFF(fpPendingMask)), 8);
    I86_pop_gpr(I86_RCX);
    I86_pop_gpr(I86_RAX);
    I86_ret();
}

void harvestPending() {
    i86PlatformData *pd = i86CurrentPD;
    void *&cell = pd->stubs->fpHarvest;
    if (!cell)
        cell = i86MorphFuncCreate(pd, pd->library, generateHarvestFn, nullptr, "fpHarvest_ASM", true);
    // CMP byte [pending mask], 0; JE over the call; CALL the helper.
    I86_binop_literal_mem(I86_OP_CMP, 0, core(PC_CORE_OFF(fpPendingMask)), 8);
    emit1(0x74);
    emit1(0x05);
    emit1(0xE8);
    emitEntry(ICET_ABS32, reinterpret_cast<uint64_t>(cell), 4);
}

void loadMXCSR(uint32_t rc) {
    // Loading MXCSR clears its flags: any a run left there go to their register first.
    harvestPending();
    I86_binop_literal_mem(I86_OP_OR, PC_CF_FP_ENV_CHANGED, core(PC_CORE_OFF(flags)), 8);
    if (rc == NMI_FPR_CURRENT) {
        emitOp2SubopMem(2, core(PC_CORE_OFF(mxcsr)));
        return;
    }
    I86_ASSERT(rc <= NMI_FPR_ZERO, "unexpected rounding mode %u", rc);
    emitOp2SubopMem(2, newMemRefRIP(0));
    i86MakeLibraryReference(i86LiteralOffset(I86_LIT_MXCSR) + 4 * rc);
}


bool operandsDirect(std::initializer_list<nmiReg> regs) {
    for (nmiReg r : regs)
        if (!directReg(r))
            return false;
    return true;
}

bool lanesFit(const nmiOpsFP &f, std::initializer_list<nmiReg> regs) {
    if (f.cfg.count == 1)
        return true;
    if (f.cfg.count > MAX_LANES)
        return false;
    for (nmiReg r : regs)
        if (!i86FitsS32(r.offset + 8 * MAX_LANES))
            return false;
    return true;
}

// The host converts halves itself (F16C); otherwise halves are widened and narrowed by integer
// code, which is also how bfloat16 is always handled.
inline bool hostF16C() { return i86HasFeature(I86_FEAT_F16C) && i86HasFeature(I86_FEAT_AVX); }
inline bool viaF16C(uint32_t t) { return t == T16 && hostF16C(); }

Plan planBinop(const nmiNode *node) {
    const nmiOpsFP &f = node->u.fp;
    // Minimum and maximum of the x87 single and double types are single and double ones.
    bool x87MinMax = (f.type == X32 || f.type == X64) && (f.op == NMI_FMIN || f.op == NMI_FMAX);
    if (typeClass(f.type) == 0x2000 && !x87MinMax)
        return planX87Binop(node);
    if (isPredicateCompare(f.op))
        return planPredicateCompare(node);
    if (!nativeAllowed(node, true) || !lanesFit(f, {f.rd, f.rs1, f.rs2}) ||
        (!isScalarIEEE(f.type) && !isHalf(f.type) && !x87MinMax) || f.op > NMI_FMAX ||
        (isHalf(f.type) && f.op > NMI_FDIV) || !hostRounding(f.cfg.rounding) ||
        !operandsDirect({f.rd, f.rs1, f.rs2}))
        return {};
    // Minimum and maximum round nothing: they take whatever rounding is prepared.
    if (f.op >= NMI_FMIN)
        return {true, neutralRounding(f), false};
    // Tininess before rounding: a product or quotient that rounds to the smallest normal may
    // still underflow, which the host does not report.
    if (f.cfg.config->tininessBeforeRounding && (f.op == NMI_FMUL || f.op == NMI_FDIV))
        return {};
    return {true, f.cfg.rounding, true};
}

Plan planUnop(const nmiNode *node) {
    const nmiOpsFP &f = node->u.fp;
    if (f.op != NMI_FSQRT)
        return planMoreUnop(node);
    if (!nativeAllowed(node, true) || !lanesFit(f, {f.rd, f.rs1}) ||
        (!isScalarIEEE(f.type) && !isHalf(f.type)) || f.op != NMI_FSQRT ||
        !hostRounding(f.cfg.rounding) || !operandsDirect({f.rd, f.rs1}))
        return {};
    return {true, f.cfg.rounding, true};
}

Plan planTernop(const nmiNode *node) {
    const nmiOpsFP &f = node->u.fp;
    bool fused = f.option == 0;
    if (!fused)
        return planUnfused(node);
    if (!nativeAllowed(node, true) || !lanesFit(f, {f.rd, f.rs1, f.rs2, f.rs3}) ||
        !isScalarIEEE(f.type) || f.op > NMI_FMSUBR || !fused ||
        !i86Statics.fmaAllowed || !i86HasFeature(I86_FEAT_FMA) || !i86HasFeature(I86_FEAT_AVX) ||
        !hostRounding(f.cfg.rounding) || !operandsDirect({f.rd, f.rs1, f.rs2, f.rs3}) ||
        f.cfg.config->tininessBeforeRounding)
        return {};
    return {true, f.cfg.rounding, true};
}

Plan planCompare(const nmiNode *node) {
    const nmiOpsFP &f = node->u.fp;
    if (!nativeAllowed(node, true) || !lanesFit(f, {f.rd, f.rs1, f.rs2}) ||
        (!isScalarIEEE(f.type) && !isHalf(f.type)) ||
        (f.dstBits != 8 && f.dstBits != 16 && f.dstBits != 32) ||
        !operandsDirect({f.rd, f.rs1, f.rs2}))
        return {};
    return {true, neutralRounding(f), false};
}



// Single and double, IEEE or x87 (the same formats): what SSE converts.
inline bool isSSEScalar(uint32_t t) { return isScalarIEEE(t) || t == X32 || t == X64; }

// What the x87 unit loads and stores: the three x87 types, single, double and signed integers of
// 16 to 64 bits.
inline bool x87Type(uint32_t t) {
    return isSSEScalar(t) || t == X80 ||
           (typeClass(t) == CLASS_INT && typeBits(t) >= 16 && typeBits(t) <= 64);
}


ConvKind convKind(const nmiOpsFP &f) {
    uint32_t dt = f.type, st = f.srcType;
    unsigned db = typeBits(dt), sb = typeBits(st);
    // Halves to single and (exactly) to double; single and double to halves.
    if (isHalf(st) && isScalarIEEE(dt))
        return CONV_FROM_HALF;
    if (isHalf(dt) && isScalarIEEE(st))
        return CONV_TO_HALF;
    if ((dt == X80 || st == X80) && dt != st && x87Type(dt) && x87Type(st))
        return CONV_X87;
    if (isSSEScalar(dt) && isSSEScalar(st))
        return db != sb ? CONV_FF : CONV_NONE;
    if (isSSEScalar(dt) && isIntType(st) && sb >= 8 && sb <= 64)
        return CONV_IF;
    if (!isSSEScalar(st) || !isIntType(dt) || db < 8 || db > 64)
        return CONV_NONE;
    bool wide = db == 32 || db == 64;
    if (i86HasFeature(I86_FEAT_SSE4_1) &&
        (!wide || typeClass(dt) == CLASS_UNS || f.cfg.rounding == NMI_FPR_AWAY))
        return CONV_FI_RANGE;
    return wide ? CONV_FI : CONV_NONE;
}

Plan planConvert(const nmiNode *node) {
    const nmiOpsFP &f = node->u.fp;
    uint32_t rc = f.cfg.rounding;
    // Ties away from zero to an integer: rounded explicitly (SSE4.1), whatever MXCSR holds.
    bool away = rc == NMI_FPR_AWAY && convKind(f) == CONV_FI_RANGE;
    if (!nativeAllowed(node, true) || (!hostRounding(rc) && !away) ||
        !operandsDirect({f.rd, f.rs1}) || !lanesFit(f, {f.rd, f.rs1}) ||
        (f.cfg.count > 1 && convKind(f) == CONV_X87))
        return {};
    unsigned db = typeBits(f.type), sb = typeBits(f.srcType);
    switch (convKind(f)) {
    case CONV_FF:
        // A narrowing that rounds up to the smallest normal underflows when tininess is judged
        // before rounding; the host judges it after.
        if (db < sb && f.cfg.config->tininessBeforeRounding)
            return {};
        return db < sb ? Plan{true, rc, true} : Plan{true, neutralRounding(f), false};
    case CONV_IF: {
        bool exact = (db == 64 && sb == 32) || sb <= 16;
        return exact ? Plan{true, neutralRounding(f), false} : Plan{true, rc, true};
    }
    case CONV_FI:
        return {true, rc, true};
    case CONV_FI_RANGE:
        // The rounding is the instruction's own unless it is the current mode.
        return rc == NMI_FPR_CURRENT ? Plan{true, rc, true} : Plan{true, neutralRounding(f), false};
    case CONV_FROM_HALF:
        return {true, neutralRounding(f), false};
    case CONV_TO_HALF:
        return {true, rc, true};
    case CONV_X87: {
        // Tininess is judged after rounding here too.
        bool narrows = isFloatType(f.type) && db < sb;
        if (rc > NMI_FPR_ZERO && rc != NMI_FPR_CURRENT)
            return {};
        if (narrows && f.cfg.config->tininessBeforeRounding)
            return {};
        bool rounds = db < sb || isIntType(f.type);
        return {true, rc, rounds, true};
    }
    default:
        return {};
    }
}

// 66 [REX] 0F 3A 0A/0B.
void roundScalar(unsigned bits, unsigned reg, unsigned rm, unsigned imm) {
    emit1(0x66);
    if ((reg | rm) & 8)
        emit1((uint8_t)(0x40 | ((reg & 8) ? REX_R : 0) | ((rm & 8) ? REX_B : 0)));
    emit1(0x0F);
    emit1(0x3A);
    emit1(bits == 64 ? 0x0B : 0x0A);
    emit1((uint8_t)(0xC0 | (reg & 7) << 3 | (rm & 7)));
    emit1((uint8_t)imm);
}

// EAX (RAX) into the low element of xmm(x), the rest cleared; and back.
void gprToXmm(unsigned bits, unsigned x) {
    i86Mem m = newMemRef(BITS_SCRATCH, I86_RSP);
    I86_mov_gpr_mem(bits == 64 ? I86_RAX : I86_EAX, m);
    movsLoad(bits, x, m);
}
void xmmToGpr(unsigned bits, unsigned x) {
    i86Mem m = newMemRef(BITS_SCRATCH, I86_RSP);
    movsStore(bits, x, m);
    I86_mov_mem_gpr(m, bits == 64 ? I86_RAX : I86_EAX);
}

// A floating constant into xmm(x) through RAX.
void constantToXmm(unsigned bits, double value, unsigned x) {
    uint64_t b;
    if (bits == 64) {
        memcpy(&b, &value, 8);
    } else {
        float v = (float)value;
        uint32_t w;
        memcpy(&w, &v, 4);
        b = w;
    }
    I86_mov_literal_gpr((int64_t)b, I86_RAX);
    gprToXmm(bits, x);
}

// xmm0 := xmm0 rounded to an integral value with ties away from zero; inexact is raised exactly
// when the value was not integral. t = trunc(x); then t moves one away from zero when
// 2 (x - t), which is exact, reaches 1 in magnitude. Infinities and NaNs come out unchanged or
// as NaN, which the conversion then reports as invalid.
void emitTiesAway(nmiNode *node, unsigned bits) {
    unsigned p = scalarPrefix(bits);
    roundScalar(bits, 2, 0, 0x03); // truncate, precision exception raised
    roundScalar(bits, 1, 0, 0x0B); // truncate quietly
    sseReg(0, 0x10, 3, 0);         // MOVUPS xmm3, xmm0
    sseReg(p, 0x5C, 3, 1);         // x - t
    sseReg(p, 0x58, 3, 3);         // doubled
    constantToXmm(bits, 1.0, 4);
    constantToXmm(bits, -1.0, 5);
    nmiLocalLabel *notUp = newLocalLabel(node), *done = newLocalLabel(node);
    sseReg(bits == 64 ? 0x66 : 0, 0x2E, 3, 4); // UCOMIS 2f, 1
    I86_jmp_cond_label_32(I86_CC_B, notUp);    // below, or unordered
    sseReg(p, 0x58, 1, 4);
    I86_jmp_label_32(done);
    insertLocalLabel(notUp);
    sseReg(bits == 64 ? 0x66 : 0, 0x2E, 5, 3); // UCOMIS -1, 2f
    I86_jmp_cond_label_32(I86_CC_B, done);
    sseReg(p, 0x58, 1, 5);
    insertLocalLabel(done);
    sseReg(0, 0x10, 0, 1); // MOVUPS xmm0, xmm1
}

// The range-checking conversion helpers (hand-written, beside the code generator).
extern "C" {
#define CVT_HELPERS(X)                                                                             \
    X(Int8) X(Uns8) X(Int16) X(Uns16) X(Int32) X(Uns32) X(Int64) X(Uns64)
#define DECLARE(T) void i86CvtXMM32to##T##ASM(); void i86CvtXMM64to##T##ASM();
CVT_HELPERS(DECLARE)
#undef DECLARE
}

const void *rangeHelper(uint32_t dt, unsigned srcBits) {
    typedef void (*Fn)();
#define ENTRY(T) {i86CvtXMM32to##T##ASM, i86CvtXMM64to##T##ASM},
    static const Fn helpers[][2] = {CVT_HELPERS(ENTRY)};
#undef ENTRY
    unsigned row = 0;
    for (unsigned bits = typeBits(dt); bits > 8; bits /= 2)
        row += 2;
    row += typeClass(dt) == CLASS_UNS;
    return reinterpret_cast<const void *>(helpers[row][srcBits == 64]);
}

Plan planOf(const nmiNode *node) {
    switch (node->type) {
    case NMI_FBINOP_RRR: return planBinop(node);
    case NMI_FUNOP_RR: return planUnop(node);
    case NMI_FTERNOP_RRRR: return planTernop(node);
    case NMI_FCOMPARE_RR: return planCompare(node);
    case NMI_MOVE_FP_RR: return planConvert(node);
    default: return {};
    }
}

// Start of every native form: registers to memory, the FP environment, and the run-time checks
// that send the operation to the emulation before it runs.
Native begin(nmiNode *node, const Plan &plan) {
    const nmiOpsFP &f = node->u.fp;
    uint32_t rc = plan.rc;
    Native n{node, rc, newLocalLabel(node), newLocalLabel(node), resultCallback(node)};
    // Operands are read and results written in memory; the slow path needs the same.
    raFlushAll();
    raResetTmpGPRLiteral();
    raClaim(I86_RAX);

    // The environment first: a slow path taken by the checks below hands over the flags MXCSR
    // holds, which must be this run's. (The x87 unit prepares its own, after these checks.)
    // Lane flag bytes take the flags of this operation alone.
    bool keep = f.cfg.config->stickyFlags && regHasHome(f.cfg.flags) && !laneFlagBytes(f);
    if (plan.x87) {
    } else if (keep && envCached(f, rc)) {
        nmiLocalLabel *ready = newLocalLabel(node);
        I86_test_literal_mem(PC_CF_FP_ENV_CHANGED, core(PC_CORE_OFF(flags)), 8);
        I86_jmp_cond_label_32(I86_CC_NE, ready);
        loadMXCSR(rc);
        insertLocalLabel(ready);
    } else {
        loadMXCSR(rc);
    }
    if (plan.x87) {
    } else if (keep) {
        envRecord(f, rc);
    } else {
        i86ForgetFPEnvironment();
    }
    // When the model has ever used ties-away or round-to-odd as its current mode, a Current
    // operation checks the mode and leaves such cases to the emulation.
    if (rc == NMI_FPR_CURRENT && plan.sensitive && i86ExtValidateRC()) {
        I86_test_literal_mem(0x04, core(PC_CORE_OFF(fpcsr) + 1), 8);
        I86_jmp_cond_label_32(I86_CC_NE, n.slow);
    }
    return n;
}

// The host flags into AL; any flag in the check mask takes the slow path. Then the flags the model
// keeps go into its flags register.
void checkAndSaveFlags(const Native &n) {
    if (n.fixUp) {
        // The fix-up tests and stores them.
        emitOp2SubopMem(3, core(PC_CORE_OFF(fpStatus)));
        return;
    }
    const nmiOpsFP &f = n.node->u.fp;
    emitOp2SubopMem(3, statusScratch());
    I86_mov_mem_gpr(statusScratch(), I86_EAX);
    emitOp1GPRMem(0x84, 0x85, I86_AL, core(PC_CORE_OFF(fpCheckMask)));
    I86_jmp_cond_label_32(I86_CC_NE, n.slow);
    checkEnabled(n);
    saveFlags(f);
}

// With an exception handler, an enabled exception is the emulation's, which offers it to the
// handler. (The check mask holds every flag the control word can enable, so this never jumps
// while they agree.) Inside a compound group FEND offers the group's flags.
void checkEnabled(const Native &n) {
    const nmiOpsFP &f = n.node->u.fp;
    if (!f.cfg.config->exceptionCB || (f.cfg.bits & NMI_FPC_COMPOUND))
        return;
    I86_binop_literal_gpr(I86_OP_AND, 0x3f, I86_AL);
    emitOp1GPRMem(0x84, 0x85, I86_AL, core(PC_CORE_OFF(fpEnabled)));
    I86_jmp_cond_label_32(I86_CC_NE, n.slow);
}

// AL: the host flags of an operation that passed the check. What the model keeps of them goes to
// its flags register and, with lane flag bytes, to lane 0's byte after it; inside a compound
// group they accumulate, and a group with lane flag bytes keeps only those.
void saveFlags(const nmiOpsFP &f) {
    if (!regHasHome(f.cfg.flags))
        return;
    const pcFPUConfig *c = f.cfg.config;
    bool compound = f.cfg.bits & NMI_FPC_COMPOUND;
    I86_binop_literal_gpr(I86_OP_AND, (uint8_t)(~c->suppressFlags & 0x3f), I86_AL);
    if (laneFlagBytes(f)) {
        i86Mem lane = at(f.cfg.flags, 1);
        if (compound) {
            I86_binop_gpr_mem(I86_OP_OR, I86_AL, lane);
            return;
        }
        I86_mov_gpr_mem(I86_AL, lane);
    }
    if (c->stickyFlags || compound)
        I86_binop_gpr_mem(I86_OP_OR, I86_AL, home(f.cfg.flags));
    else
        I86_mov_gpr_mem(I86_AL, home(f.cfg.flags));
}

// The end of the fast path, the slow path, and the join. The emulation may leave checked flags in
// MXCSR, so the environment is prepared again for whatever follows.
void finish(const Native &n, i86FPSlowPathFn slow) {
    if (n.fixUp) {
        // Both paths end in the fix-up; the slow one makes it emulate.
        nmiLocalLabel *fix = newLocalLabel(n.node);
        I86_jmp_label_32(fix);
        insertLocalLabel(n.slow);
        I86_mov_literal_mem(0xFF, core(PC_CORE_OFF(fpStatus)), 32);
        insertLocalLabel(fix);
        i86FPFixUp record{typeBits(n.node->u.fp.type), FIXUP_RESULT};
        n.node->u.fp.cfg.cgOp = &record;
        slow(n.node);
        n.node->u.fp.cfg.cgOp = nullptr;
        if (raCurrent.rmInfo)
            loadMXCSR(raCurrent.fpState - 1u);
        insertLocalLabel(n.done);
        return;
    }
    I86_jmp_label_32(n.done);
    insertLocalLabel(n.slow);
    slow(n.node);
    if (raCurrent.rmInfo)
        loadMXCSR(raCurrent.fpState - 1u);
    insertLocalLabel(n.done);
}

// The scalar result in xmm0 to the destination (to the frame, for the fix-up).
void storeResult(const Native &n, unsigned bits) {
    movsStore(bits, 0, n.fixUp ? newMemRef(FIXUP_RESULT, I86_RSP) : home(n.node->u.fp.rd));
}

// The end of a scalar form with its result in xmm0: unless told the result needs no check, a NaN
// or subnormal result raises a host flag, then flags, result and slow path.
void finishScalar(const Native &n, unsigned bits, i86FPSlowPathFn slow, bool checkResult) {
    if (checkResult)
        comisReg(bits, 0, 0);
    checkAndSaveFlags(n);
    storeResult(n, bits);
    finish(n, slow);
}

bool useVex() { return i86HasFeature(I86_FEAT_AVX); }

// The widest group the lane count allows; when fewer lanes are left, 8 singles become 4 and
// 4 doubles 2, and then single lanes.
Groups groupsOf(unsigned bits, unsigned count, bool packed) {
    unsigned g = 1;
    if (packed && bits == 32)
        g = useYmm() && count >= 8 ? 8 : count >= 4 ? 4 : 1;
    else if (packed)
        g = useYmm() && count >= 4 ? 4 : count >= 2 ? 2 : 1;
    Groups r;
    for (unsigned done = 0; done < count; done += g) {
        unsigned left = count - done;
        if (left < g) {
            g = bits == 32 ? (g == 8 ? 4 : 1) : (g == 4 ? 2 : 1);
            if (left < g)
                g = 1;
        }
        r.first[r.n] = (uint8_t)done;
        r.size[r.n++] = (uint8_t)g;
    }
    return r;
}

unsigned vexPP(unsigned prefix) {
    switch (prefix) {
    case 0x66: return 1;
    case 0xF3: return 2;
    case 0xF2: return 3;
    default: return 0;
    }
}

void vexPrefix(unsigned map, unsigned prefix, bool l, bool w, unsigned reg, unsigned vvvv,
               unsigned rexXB) {
    emit1(0xC4);
    emit1((uint8_t)(((reg & 8) ? 0 : 0x80) | ((rexXB & REX_X) ? 0 : 0x40) |
                    ((rexXB & REX_B) ? 0 : 0x20) | map));
    emit1((uint8_t)((w ? 0x80 : 0) | ((~vvvv & 15) << 3) | (l ? 4 : 0) | vexPP(prefix)));
}

void xop(unsigned prefix, unsigned op, unsigned reg, unsigned vvvv, unsigned rm, bool l) {
    if (!useVex()) {
        I86_ASSERT(!l, "256-bit operation without AVX");
        sseReg(prefix, op, reg, rm);
        return;
    }
    vexPrefix(1, prefix, l, false, reg, vvvv, (rm & 8) ? REX_B : 0);
    emit1((uint8_t)op);
    emit1((uint8_t)(0xC0 | (reg & 7) << 3 | (rm & 7)));
}

void xopMem(unsigned prefix, unsigned op, unsigned reg, unsigned vvvv, i86Mem m, bool l) {
    if (!useVex()) {
        I86_ASSERT(!l, "256-bit operation without AVX");
        sseMem(prefix, op, reg, m);
        return;
    }
    I86_ASSERT(memIsRIP(m) || i86FitsS32(m.disp), "FP operand displacement out of range");
    vexPrefix(1, prefix, l, false, reg, vvvv, memRexBits(m));
    emit1((uint8_t)op);
    emitModRMMem(m.disp, m.desc, reg & 7);
}

void vzeroupper() {
    emit1(0xC5);
    emit1(0xF8);
    emit1(0x77);
}

// The lane area to the destination, widest pieces first.
void commitLanes(nmiReg rd, unsigned bytes) {
    raClaim(I86_RCX);
    unsigned o = 0;
    for (; bytes - o >= 16; o += 16) {
        xopMem(0, 0x10, 0, 0, laneArea(o));
        xopMem(0, 0x11, 0, 0, at(rd, o));
    }
    for (unsigned w = 8; w; w /= 2) {
        for (; bytes - o >= w; o += w) {
            I86_mov_mem_gpr(laneArea(o), i86RegWidth(I86_RCX, 8 * w));
            I86_mov_gpr_mem(i86RegWidth(I86_RCX, 8 * w), at(rd, o));
        }
    }
}

enum LaneOp { LANE_BINOP, LANE_SQRT, LANE_FMA };

bool laneByLane(const nmiNode *node) {
    const nmiOpsFP &f = node->u.fp;
    if (node->type == NMI_FCOMPARE_RR)
        return true;
    if (!isScalarIEEE(f.type))
        return false;
    switch (node->type) {
    case NMI_FBINOP_RRR: return f.op <= NMI_FMAX;
    case NMI_FUNOP_RR: return f.op == NMI_FSQRT;
    case NMI_FTERNOP_RRRR: return f.option == 0;
    default: return false;
    }
}

// Lanes with lane flag bytes, one at a time: each lane's host flags to its byte of the frame
// (and ORed into the node's), MXCSR's flags cleared for the next lane.
constexpr int32_t LANE_FLAGS = BITS_SCRATCH + 8, LANE_FLAGS_ALL = LANE_FLAGS + MAX_LANES;

void keepLaneFlags(unsigned lane) {
    emitOp2SubopMem(3, statusScratch()); // STMXCSR
    I86_mov_mem_gpr(statusScratch(), I86_EAX);
    I86_mov_gpr_mem(I86_AL, laneArea(LANE_FLAGS + lane));
    if (lane)
        I86_binop_gpr_mem(I86_OP_OR, I86_AL, laneArea(LANE_FLAGS_ALL));
    else
        I86_mov_gpr_mem(I86_AL, laneArea(LANE_FLAGS_ALL));
}

void clearLaneFlags() {
    I86_binop_literal_mem(I86_OP_AND, ~0x3f, statusScratch(), 32);
    emitOp2SubopMem(2, statusScratch()); // LDMXCSR
}

// The check of every lane's flags together; then each lane's byte (ORed inside a compound
// group, which keeps nothing else) and the union in the flags register.
void checkAndSaveLaneFlags(const Native &n) {
    const nmiOpsFP &f = n.node->u.fp;
    const pcFPUConfig *c = f.cfg.config;
    bool compound = f.cfg.bits & NMI_FPC_COMPOUND;
    I86_movzx_mem_gpr(laneArea(LANE_FLAGS_ALL), 8, I86_EAX);
    emitOp1GPRMem(0x84, 0x85, I86_AL, core(PC_CORE_OFF(fpCheckMask)));
    I86_jmp_cond_label_32(I86_CC_NE, n.slow);
    checkEnabled(n);
    uint8_t keep = (uint8_t)(~c->suppressFlags & 0x3f);
    for (unsigned k = 0; k < f.cfg.count; k++) {
        I86_mov_mem_gpr(laneArea(LANE_FLAGS + k), I86_AL);
        I86_binop_literal_gpr(I86_OP_AND, keep, I86_AL);
        if (compound)
            I86_binop_gpr_mem(I86_OP_OR, I86_AL, at(f.cfg.flags, 1 + k));
        else
            I86_mov_gpr_mem(I86_AL, at(f.cfg.flags, 1 + k));
    }
    if (compound)
        return;
    I86_mov_mem_gpr(laneArea(LANE_FLAGS_ALL), I86_AL);
    I86_binop_literal_gpr(I86_OP_AND, keep, I86_AL);
    if (c->stickyFlags)
        I86_binop_gpr_mem(I86_OP_OR, I86_AL, home(f.cfg.flags));
    else
        I86_mov_gpr_mem(I86_AL, home(f.cfg.flags));
}

void emitLaneArith(const Native &n, LaneOp kind) {
    const nmiOpsFP &f = n.node->u.fp;
    static const uint8_t binops[] = {0x58, 0x5C, 0x59, 0x5E, 0x5D, 0x5F}; // ADD .. DIV, MIN, MAX
    static const uint8_t fmas[] = {0x99, 0x9B, 0x9F, 0x9D, 0x9D}; // scalar 132 forms
    unsigned bits = typeBits(f.type), w = bits / 8;
    bool byLane = laneFlagBytes(f);
    Groups groups = groupsOf(bits, f.cfg.count, !byLane);
    bool ymm = false;
    for (unsigned i = 0; i < groups.n; i++) {
        if (byLane && i)
            clearLaneFlags();
        Group g{bits, groups.size[i]};
        unsigned off = w * groups.first[i];
        ymm |= g.ymm();
        g.load(0, at(f.rs1, off));
        switch (kind) {
        case LANE_BINOP:
            g.load(1, at(f.rs2, off));
            if (f.op >= NMI_FMIN) {
                // A NaN in either operand raises invalid; the result is an operand.
                g.checkPair(0, 1, 2);
                xop(g.prefix(), binops[f.op], 0, 0, 1, g.ymm());
                break;
            }
            xop(g.prefix(), binops[f.op], 0, 0, 1, g.ymm());
            g.check(0, 2);
            break;
        case LANE_SQRT:
            g.check(0, 2); // a NaN or subnormal operand is the emulation's
            xop(g.prefix(), 0x51, 0, 0, 0, g.ymm());
            break;
        case LANE_FMA: {
            // xmm0 := ±(xmm0 · rs2) ± xmm1 (the packed opcodes lie one below the scalar ones)
            g.load(1, at(f.rs3, off));
            i86Mem b = at(f.rs2, off);
            vexPrefix(2, 0x66, g.ymm(), bits == 64, 0, 1, memRexBits(b));
            emit1((uint8_t)(fmas[f.op] - (g.size > 1)));
            emitModRMMem(b.disp, b.desc, 0);
            g.check(0, 2);
            break;
        }
        }
        g.store(0, laneArea(off));
        if (byLane)
            keepLaneFlags(i);
    }
    // The upper halves clean again before anything else runs, the slow path's C code included.
    if (ymm)
        vzeroupper();
    if (byLane)
        checkAndSaveLaneFlags(n);
    else
        checkAndSaveFlags(n);
    commitLanes(f.rd, w * f.cfg.count);
}

void loadHalf(const Native &n, uint32_t type, i86Mem m, unsigned x);

// Compares lane by lane: each lane's result value (of the node's result width) to the lane area.
void emitLaneCompare(const Native &n) {
    const nmiOpsFP &f = n.node->u.fp;
    unsigned bits = typeBits(f.type), w = bits / 8, r = f.dstBits / 8;
    bool byLane = laneFlagBytes(f);
    raClaim(I86_RCX);
    for (unsigned k = 0; k < f.cfg.count; k++) {
        if (byLane && k)
            clearLaneFlags();
        if (isHalf(f.type)) {
            // Widened exactly (NaNs and subnormals are the emulation's), compared as singles.
            loadHalf(n, f.type, at(f.rs1, w * k), 0);
            loadHalf(n, f.type, at(f.rs2, w * k), 1);
            sseReg(0, 0x2F, 0, 1); // COMISS
        } else {
            Group g{bits, 1};
            g.load(0, at(f.rs1, w * k));
            // Any NaN operand raises invalid: unordered results are the emulation's.
            xopMem(bits == 64 ? 0x66 : 0, 0x2F, 0, 0, at(f.rs2, w * k));
        }
        nmiLocalLabel *decided = newLocalLabel(n.node);
        I86_mov_literal_gpr(f.values[1], I86_ECX); // equal
        I86_jmp_cond_label_32(I86_CC_E, decided);
        I86_mov_literal_gpr(f.values[2], I86_ECX); // less
        I86_jmp_cond_label_32(I86_CC_B, decided);
        I86_mov_literal_gpr(f.values[3], I86_ECX); // greater
        insertLocalLabel(decided);
        I86_mov_gpr_mem(i86RegWidth(I86_RCX, f.dstBits), laneArea(r * k));
        if (byLane)
            keepLaneFlags(k);
    }
    if (byLane)
        checkAndSaveLaneFlags(n);
    else
        checkAndSaveFlags(n);
    commitLanes(f.rd, r * f.cfg.count);
}

// A 16-bit operand in EAX is widened only when it is zero or normal: subnormals, infinities and
// NaNs are the emulation's. The masks select its exponent and mantissa. RAX and RCX are scratch.
void narrowFormatCheck(const Native &n, int64_t exponentMask, int64_t mantissaMask) {
    nmiLocalLabel *zeroExp = newLocalLabel(n.node), *ok = newLocalLabel(n.node);
    I86_mov_reg_reg(I86_ECX, I86_EAX);
    I86_binop_literal_gpr(I86_OP_AND, exponentMask, I86_ECX);
    I86_jmp_cond_label_32(I86_CC_E, zeroExp);
    I86_binop_literal_gpr(I86_OP_CMP, exponentMask, I86_ECX);
    I86_jmp_cond_label_32(I86_CC_E, n.slow);
    I86_jmp_label_32(ok);
    insertLocalLabel(zeroExp);
    I86_test_literal_gpr(mantissaMask, I86_EAX);
    I86_jmp_cond_label_32(I86_CC_NE, n.slow);
    insertLocalLabel(ok);
}
void halfCheck(const Native &n) { narrowFormatCheck(n, 0x7c00, 0x3ff); }
void bf16Check(const Native &n) { narrowFormatCheck(n, 0x7f80, 0x7f); }

// A half or bfloat16 operand widened exactly to single in xmm(x). RAX and RCX are scratch.
void loadHalf(const Native &n, uint32_t type, i86Mem m, unsigned x) {
    I86_movzx_mem_gpr(m, 16, I86_EAX);
    if (type == BF16) {
        bf16Check(n);
        I86_shiftop_literal_gpr(I86_OP_SHL, 16, I86_EAX);
    } else if (!viaF16C(type)) {
        // Rebias the exponent (15 to 127) and move sign, exponent and fraction into place.
        halfCheck(n);
        nmiLocalLabel *zero = newLocalLabel(n.node);
        I86_mov_reg_reg(I86_ECX, I86_EAX);
        I86_binop_literal_gpr(I86_OP_AND, 0x7fff, I86_ECX);
        I86_jmp_cond_label_32(I86_CC_E, zero);
        I86_binop_literal_gpr(I86_OP_ADD, 112 << 10, I86_ECX);
        I86_shiftop_literal_gpr(I86_OP_SHL, 13, I86_ECX);
        insertLocalLabel(zero);
        I86_binop_literal_gpr(I86_OP_AND, 0x8000, I86_EAX);
        I86_shiftop_literal_gpr(I86_OP_SHL, 16, I86_EAX);
        I86_binop_gpr_gpr(I86_OP_OR, I86_EAX, I86_ECX);
    } else {
        halfCheck(n);
    }
    gprToXmm(32, x);
    if (viaF16C(type)) {
        // VCVTPH2PS xmm(x), xmm(x): VEX.128.66.0F38.W0 13 /r
        emit1(0xC4);
        emit1(0xE2);
        emit1(0x79);
        emit1(0x13);
        emit1((uint8_t)(0xC0 | (x & 7) << 3 | (x & 7)));
    }
}

// Integer narrowing of the single in EAX (or the double in RAX) to the half type: sign to EBX; a
// magnitude outside the normal range of the target (or one whose rounding might leave it) is the
// emulation's; the discarded bits round by the node's mode (the current one read from the MXCSR
// image) and raise the host's inexact flag. The half result in AX. RBX, RCX, RDX and RSI are
// scratch. A double is narrowed from its high word, with any nonzero bit of its low word kept as
// a sticky bit below every rounding position.
void softNarrow(const Native &n, uint32_t type, unsigned bits = 32) {
    bool bf = type == BF16, wide = bits == 64;
    // Thresholds (the largest finite and the smallest normal value of the target), exponent
    // rebias and the position of the target's last fraction bit.
    static const struct {
        uint32_t over, under, rebias;
        unsigned shift;
    } k[2][2] = {{{0x477fe000, 0x38800000, 0x38000000, 13}, {0x7f7f0000, 0x00800000, 0, 16}},
                 {{0x40effc00, 0x3f100000, 0x3f000000, 10}, {0x47efe000, 0x38100000, 0x38000000, 13}}};
    const auto &c = k[wide][bf];
    unsigned s = c.shift, unit = 1u << s, halfUnit = unit >> 1;
    nmiLocalLabel *exact = newLocalLabel(n.node);
    if (wide) {
        nmiLocalLabel *whole = newLocalLabel(n.node);
        I86_mov_reg_reg(I86_RBX, I86_RAX);
        I86_shiftop_literal_gpr(I86_OP_SHR, 32, I86_RAX);
        I86_test_gpr_gpr(I86_EBX, I86_EBX);
        I86_jmp_cond_label_32(I86_CC_E, whole);
        I86_binop_literal_gpr(I86_OP_OR, 1, I86_EAX);
        insertLocalLabel(whole);
    }
    I86_mov_reg_reg(I86_EBX, I86_EAX);
    I86_binop_literal_gpr(I86_OP_AND, (int32_t)0x80000000, I86_EBX);
    I86_shiftop_literal_gpr(I86_OP_SHR, 16, I86_EBX);
    I86_binop_literal_gpr(I86_OP_AND, 0x7fffffff, I86_EAX);
    I86_jmp_cond_label_32(I86_CC_E, exact); // a signed zero
    I86_binop_literal_gpr(I86_OP_CMP, (int32_t)c.over, I86_EAX);
    I86_jmp_cond_label_32(I86_CC_A, n.slow);
    I86_binop_literal_gpr(I86_OP_CMP, (int32_t)c.under, I86_EAX);
    I86_jmp_cond_label_32(I86_CC_B, n.slow);
    if (c.rebias)
        I86_binop_literal_gpr(I86_OP_SUB, (int32_t)c.rebias, I86_EAX);
    I86_mov_reg_reg(I86_EDX, I86_EAX);
    I86_binop_literal_gpr(I86_OP_AND, unit - 1, I86_EDX);
    I86_jmp_cond_label_32(I86_CC_E, exact);
    // Inexact: a conversion of 2^24 + 1 to single raises it on the host.
    I86_mov_literal_gpr(0x1000001, I86_ECX);
    sseReg(0xF3, 0x2A, 15, 1 /* ECX */); // CVTSI2SS xmm15, ecx

    auto nearest = [&] {
        nmiLocalLabel *add = newLocalLabel(n.node);
        I86_binop_literal_gpr(I86_OP_CMP, halfUnit, I86_EDX);
        I86_jmp_cond_label_32(I86_CC_NE, add);
        I86_test_literal_gpr(unit, I86_EAX); // a tie goes to the even result
        I86_jmp_cond_label_32(I86_CC_E, exact);
        insertLocalLabel(add);
        I86_binop_literal_gpr(I86_OP_ADD, halfUnit, I86_EAX);
    };
    auto directed = [&](bool up) {
        I86_test_gpr_gpr(I86_EBX, I86_EBX);
        I86_jmp_cond_label_32(up ? I86_CC_NE : I86_CC_E, exact); // towards zero: truncate
        I86_binop_literal_gpr(I86_OP_ADD, unit, I86_EAX);
    };
    switch (n.rc) {
    case NMI_FPR_NEAREST: nearest(); break;
    case NMI_FPR_NEG_INF: directed(false); break;
    case NMI_FPR_POS_INF: directed(true); break;
    case NMI_FPR_ZERO: break;
    default: {
        // The current mode: MXCSR's rounding field as the image holds it.
        nmiLocalLabel *down = newLocalLabel(n.node), *up = newLocalLabel(n.node);
        I86_mov_mem_gpr(core(PC_CORE_OFF(mxcsr)), I86_ESI);
        I86_shiftop_literal_gpr(I86_OP_SHR, 13, I86_ESI);
        I86_binop_literal_gpr(I86_OP_AND, 3, I86_ESI);
        I86_binop_literal_gpr(I86_OP_CMP, 1, I86_ESI);
        I86_jmp_cond_label_32(I86_CC_E, down);
        I86_binop_literal_gpr(I86_OP_CMP, 2, I86_ESI);
        I86_jmp_cond_label_32(I86_CC_E, up);
        I86_binop_literal_gpr(I86_OP_CMP, 3, I86_ESI);
        I86_jmp_cond_label_32(I86_CC_E, exact);
        nearest();
        I86_jmp_label_32(exact);
        insertLocalLabel(down);
        directed(false);
        I86_jmp_label_32(exact);
        insertLocalLabel(up);
        directed(true);
        break;
    }
    }
    // A carry out of the fraction moves into the exponent, which the range check keeps finite.
    insertLocalLabel(exact);
    I86_shiftop_literal_gpr(I86_OP_SHR, s, I86_EAX);
    I86_binop_gpr_gpr(I86_OP_OR, I86_EAX, I86_EBX);
}

// xmm0 (single) to the half type in AX: F16C rounds by MXCSR's mode, and a subnormal, infinite
// or NaN result is the emulation's; integer code otherwise.
void narrowHalf(const Native &n, uint32_t type) {
    if (viaF16C(type)) {
        // VCVTPS2PH xmm2, xmm0, 4: VEX.128.66.0F3A.W0 1D /r ib (reg = source, r/m = destination)
        emit1(0xC4);
        emit1(0xE3);
        emit1(0x79);
        emit1(0x1D);
        emit1(0xC2);
        emit1(0x04);
        xmmToGpr(32, 2);
        halfCheck(n);
    } else {
        xmmToGpr(32, 0);
        softNarrow(n, type);
    }
}

void claimHalfScratch() {
    raClaim(I86_RBX);
    raClaim(I86_RCX);
    raClaim(I86_RDX);
    raClaim(I86_RSI);
}

// One lane of a half operation, computed in single: two rounding steps in the same mode give
// the correctly rounded half result for these operations (single has more than twice the half
// precision plus two bits). The result in AX.
void halfLane(const Native &n, unsigned k) {
    const nmiOpsFP &f = n.node->u.fp;
    static const uint8_t opcodes[] = {0x58, 0x5C, 0x59, 0x5E}; // ADD, SUB, MUL, DIV
    loadHalf(n, f.type, at(f.rs1, 2 * k), 0);
    if (n.node->type == NMI_FBINOP_RRR) {
        loadHalf(n, f.type, at(f.rs2, 2 * k), 1);
        sseReg(0xF3, opcodes[f.op], 0, 1);
    } else {
        sseReg(0xF3, 0x51, 0, 0);
    }
    comisReg(32, 0, 0); // a subnormal single result is the emulation's
    narrowHalf(n, f.type);
}

void emitHalfArith(const Native &n) {
    const nmiOpsFP &f = n.node->u.fp;
    claimHalfScratch();
    if (f.cfg.count == 1) {
        halfLane(n, 0);
        I86_mov_reg_reg(I86_EDX, I86_EAX); // the flags take EAX
        checkAndSaveFlags(n);
        I86_mov_gpr_mem(I86_DX, home(f.rd));
        return;
    }
    for (unsigned k = 0; k < f.cfg.count; k++) {
        halfLane(n, k);
        I86_mov_gpr_mem(I86_AX, laneArea(2 * k));
    }
    checkAndSaveFlags(n);
    commitLanes(f.rd, 2 * f.cfg.count);
}

// x87 conversions. The control word: extended precision, every exception masked (the status word
// reports them), the node's rounding (for the current mode, the processor's image's).
constexpr int32_t X87_RESULT = STATUS_SCRATCH - 24; // 10 bytes, below the fix-up result
constexpr int32_t X87_CW = STATUS_SCRATCH - 2;

// [REX] op /sub with a memory operand.
void x87Mem(unsigned op, unsigned sub, i86Mem mem) {
    I86_ASSERT(memIsRIP(mem) || i86FitsS32(mem.disp), "FP operand displacement out of range");
    if (unsigned rex = memRexBits(mem))
        emit1((uint8_t)(0x40 | rex));
    emit1((uint8_t)op);
    emitModRMMem(mem.disp, mem.desc, sub);
}

// FLD / FILD of a value of type t, or FSTP / FISTP (store) to one.
void x87ResultTo(i86Mem result, nmiReg rd, unsigned bits) {
    raClaim(I86_RCX);
    i86Mem to = home(rd);
    if (bits >= 64) {
        I86_mov_mem_gpr(result, I86_RCX);
        I86_mov_gpr_mem(I86_RCX, to);
    } else {
        I86_mov_mem_gpr(result, i86RegWidth(I86_RCX, bits));
        I86_mov_gpr_mem(i86RegWidth(I86_RCX, bits), to);
    }
    if (bits == 80) {
        // Sign and exponent, and the rest of the 16 bytes clear, as the emulation leaves them.
        i86Mem hi = result, toHi = to;
        hi.disp += 8;
        toHi.disp += 8;
        I86_movzx_mem_gpr(hi, 16, I86_ECX);
        I86_mov_gpr_mem(I86_RCX, toHi);
    }
}

void x87Move(uint32_t t, i86Mem m, bool store) {
    unsigned bits = typeBits(t);
    if (typeClass(t) == CLASS_INT) {
        // FILD/FISTP m16 (DF /0, /3), m32 (DB /0, /3), m64 (DF /5, /7)
        if (bits == 64)
            x87Mem(0xDF, store ? 7 : 5, m);
        else
            x87Mem(bits == 16 ? 0xDF : 0xDB, store ? 3 : 0, m);
    } else if (bits == 80) {
        x87Mem(0xDB, store ? 7 : 5, m); // FLD/FSTP m80
    } else {
        x87Mem(bits == 64 ? 0xDD : 0xD9, store ? 3 : 0, m); // FLD/FSTP m64, m32
    }
}

i86Mem x87Result() { return newMemRef(X87_RESULT, I86_RSP); }

void x87Prepare(const Native &n) {
    i86Mem cw = newMemRef(X87_CW, I86_RSP);
    I86_binop_literal_mem(I86_OP_OR, PC_CF_FP_ENV_CHANGED, core(PC_CORE_OFF(flags)), 8);
    if (n.rc == NMI_FPR_CURRENT) {
        I86_movzx_mem_gpr(core(PC_CORE_OFF(x87cw)), 16, I86_EAX);
        I86_binop_literal_gpr(I86_OP_OR, 0x3F, I86_EAX);
        I86_mov_gpr_mem(I86_AX, cw);
    } else {
        I86_mov_literal_mem(0x037F | n.rc << 10, cw, 16);
    }
    x87Mem(0xD9, 5, cw); // FLDCW
    emit1(0xDB);         // FNCLEX
    emit1(0xE2);
}

void emitX87Convert(const Native &n) {
    const nmiOpsFP &f = n.node->u.fp;
    uint32_t dt = f.type, st = f.srcType;
    unsigned db = typeBits(dt);
    i86Mem result = x87Result();
    x87Prepare(n);
    x87Move(st, home(f.rs1), false);
    if (typeClass(st) != CLASS_INT) {
        emit1(0xDB); // FCOMI ST(0), ST(0): invalid for any NaN, denormal for a denormal
        emit1(0xF0);
    }
    x87Move(dt, result, true);
    // The status word's flags (bits 0-5, as the model orders them); any checked one takes the
    // slow path.
    x87Mem(0xDD, 7, statusScratch()); // FNSTSW
    I86_movzx_mem_gpr(statusScratch(), 16, I86_EAX);
    emitOp1GPRMem(0x84, 0x85, I86_AL, core(PC_CORE_OFF(fpCheckMask)));
    I86_jmp_cond_label_32(I86_CC_NE, n.slow);
    if (!isIntType(dt) && db < 80) {
        // A subnormal result (exact, so the host raised nothing) is the emulation's.
        raClaim(I86_RCX);
        if (db == 64) {
            I86_mov_mem_gpr(result, I86_RCX);
            I86_binop_gpr_gpr(I86_OP_ADD, I86_RCX, I86_RCX);
            I86_shiftop_literal_gpr(I86_OP_SHR, 53, I86_RCX);
        } else {
            I86_mov_mem_gpr(result, I86_ECX);
            I86_binop_gpr_gpr(I86_OP_ADD, I86_ECX, I86_ECX);
            I86_shiftop_literal_gpr(I86_OP_SHR, 24, I86_ECX);
        }
        // The exponent is zero: a zero result gives the same (its copy is checked below).
        nmiLocalLabel *normal = newLocalLabel(n.node);
        I86_jmp_cond_label_32(I86_CC_NE, normal);
        if (db == 64) {
            I86_mov_mem_gpr(result, I86_RCX);
            I86_binop_gpr_gpr(I86_OP_ADD, I86_RCX, I86_RCX);
        } else {
            I86_mov_mem_gpr(result, I86_ECX);
            I86_binop_gpr_gpr(I86_OP_ADD, I86_ECX, I86_ECX);
        }
        I86_jmp_cond_label_32(I86_CC_NE, n.slow);
        insertLocalLabel(normal);
    }
    checkEnabled(n);
    saveFlags(f);
    // The result to its register.
    x87ResultTo(result, f.rd, db);
}

} // namespace i86fp

using namespace i86fp;

void i86PrepareFPEnvironment(uint32_t rc) { loadMXCSR(rc); }

void i86TakePendingFPFlags() {
    if (i86Statics.fpPendingBlocks)
        harvestPending();
}

void i86ForgetFPEnvironment() {
    raForgetRoundingRegister();
    raCurrent.fpState = 0;
}

bool i86NativeFBinop(nmiNode *node, i86FPSlowPathFn slow) {
    const nmiOpsFP &f = node->u.fp;
    static const uint8_t opcodes[] = {0x58, 0x5C, 0x59, 0x5E, 0x5D, 0x5F}; // ADD .. DIV, MIN, MAX
    Plan plan = planBinop(node);
    if (!plan.ok)
        return false;
    if (isPredicateCompare(f.op)) {
        emitMore(node, plan, slow);
        return true;
    }
    unsigned bits = typeBits(f.type);
    Native n = begin(node, plan);
    if (plan.x87) {
        emitX87Binop(n);
        finish(n, slow);
        return true;
    }
    if (f.cfg.count > 1 || isHalf(f.type)) {
        if (isHalf(f.type))
            emitHalfArith(n);
        else
            emitLaneArith(n, LANE_BINOP);
        finish(n, slow);
        return true;
    }
    movsLoad(bits, 0, home(f.rs1));
    if (f.op >= NMI_FMIN) {
        // Any NaN operand raises invalid here (the emulation's NaN rules apply), and the result,
        // one of the operands (the second when they are equal, as MINSx and MAXSx give it), needs
        // no check.
        comisMem(bits, 0, home(f.rs2));
        sseMem(scalarPrefix(bits), opcodes[f.op], 0, home(f.rs2));
        finishScalar(n, bits, slow, false);
        return true;
    }
    sseMem(scalarPrefix(bits), opcodes[f.op], 0, home(f.rs2));
    finishScalar(n, bits, slow, true);
    return true;
}

bool i86NativeFUnop(nmiNode *node, i86FPSlowPathFn slow) {
    const nmiOpsFP &f = node->u.fp;
    Plan plan = planUnop(node);
    if (!plan.ok)
        return false;
    if (f.op != NMI_FSQRT) {
        emitMore(node, plan, slow);
        return true;
    }
    unsigned bits = typeBits(f.type);
    Native n = begin(node, plan);
    if (f.cfg.count > 1 || isHalf(f.type)) {
        if (isHalf(f.type))
            emitHalfArith(n);
        else
            emitLaneArith(n, LANE_SQRT);
        finish(n, slow);
        return true;
    }
    movsLoad(bits, 0, home(f.rs1));
    comisReg(bits, 0, 0); // a NaN operand, or a subnormal one, is the emulation's
    sseReg(scalarPrefix(bits), 0x51, 0, 0);
    finishScalar(n, bits, slow, false);
    return true;
}

bool i86NativeFTernop(nmiNode *node, i86FPSlowPathFn slow) {
    const nmiOpsFP &f = node->u.fp;
    // FMA3 132 form, scalar opcodes: a = ±(a·b) ± c.
    static const uint8_t opcodes[] = {0x99, 0x9B, 0x9F, 0x9D, 0x9D};
    Plan plan = planTernop(node);
    if (!plan.ok)
        return false;
    if (f.option != 0) {
        emitMore(node, plan, slow);
        return true;
    }
    unsigned bits = typeBits(f.type);
    Native n = begin(node, plan);
    if (f.cfg.count > 1) {
        emitLaneArith(n, LANE_FMA);
        finish(n, slow);
        return true;
    }
    movsLoad(bits, 0, home(f.rs1));
    movsLoad(bits, 1, home(f.rs3));
    vex0F38Mem(opcodes[f.op], bits == 64, 0, 1, home(f.rs2));
    finishScalar(n, bits, slow, true);
    return true;
}

bool i86NativeFCompare(nmiNode *node, i86FPSlowPathFn slow) {
    const nmiOpsFP &f = node->u.fp;
    Plan plan = planCompare(node);
    if (!plan.ok)
        return false;
    unsigned bits = typeBits(f.type);
    Native n = begin(node, plan);
    if (f.cfg.count > 1 || isHalf(f.type)) {
        emitLaneCompare(n);
        finish(n, slow);
        return true;
    }
    raClaim(I86_RCX);
    movsLoad(bits, 0, home(f.rs1));
    // Any NaN operand raises invalid here, so unordered results are always the emulation's.
    comisMem(bits, 0, home(f.rs2));
    nmiLocalLabel *decided = newLocalLabel(node);
    I86_mov_literal_gpr(f.values[1], I86_ECX); // equal
    I86_jmp_cond_label_32(I86_CC_E, decided);
    I86_mov_literal_gpr(f.values[2], I86_ECX); // less
    I86_jmp_cond_label_32(I86_CC_B, decided);
    I86_mov_literal_gpr(f.values[3], I86_ECX); // greater
    insertLocalLabel(decided);
    checkAndSaveFlags(n);
    I86_mov_gpr_mem(i86RegWidth(I86_RCX, f.dstBits), home(f.rd));
    finish(n, slow);
    return true;
}

namespace {

// Where a converted lane is left: xmm0 (a floating result), RCX (an integer one) or DX (a half).
enum Place { IN_XMM0, IN_XMM0_CHECK, IN_RCX, IN_DX };

// One lane of a conversion (not x87), from lane k of the source.
Place convertLane(const Native &n, unsigned k) {
    nmiNode *node = n.node;
    const nmiOpsFP &f = node->u.fp;
    uint32_t dt = f.type, st = f.srcType;
    unsigned db = typeBits(dt), sb = typeBits(st);
    i86Mem src = at(f.rs1, sb / 8 * k);
    switch (convKind(f)) {
    case CONV_FROM_HALF:
        loadHalf(n, st, src, 0); // exact: zero and normal halves only
        if (db == 64)
            sseReg(0xF3, 0x5A, 0, 0); // CVTSS2SD, exact
        return IN_XMM0;
    case CONV_TO_HALF:
        movsLoad(sb, 0, src);
        comisReg(sb, 0, 0); // NaN and subnormal sources are the emulation's
        if (sb == 64) {
            // Straight from the double: through single it would round twice.
            xmmToGpr(64, 0);
            softNarrow(n, dt, 64);
        } else {
            narrowHalf(n, dt);
        }
        I86_mov_reg_reg(I86_EDX, I86_EAX); // the flags take EAX
        return IN_DX;
    case CONV_FF:
        movsLoad(sb, 0, src);
        comisReg(sb, 0, 0);
        sseReg(scalarPrefix(sb), 0x5A, 0, 0); // CVTSD2SS / CVTSS2SD
        return IN_XMM0_CHECK;
    case CONV_IF:
        if (typeClass(st) == CLASS_UNS && sb == 32) {
            // Zero-extended to 64 bits, an unsigned word converts as a signed doubleword.
            I86_mov_mem_gpr(src, I86_EAX);
            sseReg(scalarPrefix(db), 0x2A, 0, 0, true);
        } else if (typeClass(st) == CLASS_UNS && sb == 64) {
            // Above the signed range: halve, keeping the lost bit as a sticky bit (the value has
            // more bits than any result precision), convert, and double, which is exact.
            nmiLocalLabel *high = newLocalLabel(node), *join = newLocalLabel(node);
            I86_mov_mem_gpr(src, I86_RAX);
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
        } else if (sb <= 16) {
            // Bytes and halfwords, extended to a doubleword, convert exactly.
            if (typeClass(st) == CLASS_INT)
                I86_movsx_mem_gpr(src, sb, I86_EAX);
            else
                I86_movzx_mem_gpr(src, sb, I86_EAX);
            sseReg(scalarPrefix(db), 0x2A, 0, 0);
        } else {
            sseMem(scalarPrefix(db), 0x2A, 0, src, sb == 64);
        }
        return IN_XMM0;
    case CONV_FI: {
        bool toUns = typeClass(dt) == CLASS_UNS;
        movsLoad(sb, 0, src);
        // Subnormal operands (which a model may flush) and NaNs are the emulation's; values out of
        // the signed range raise invalid in the conversion and give the integer indefinite.
        comisReg(sb, 0, 0);
        sseReg(scalarPrefix(sb), 0x2D, 1 /* RCX */, 0, db == 64 || toUns); // CVTSx2SI
        if (toUns && db == 32) {
            // Unsigned words convert through the 64-bit form; anything above 32 bits (negative
            // results included) is out of range.
            I86_mov_reg_reg(I86_RDX, I86_RCX);
            I86_shiftop_literal_gpr(I86_OP_SHR, 32, I86_RDX);
            I86_jmp_cond_label_32(I86_CC_NE, n.slow);
        } else if (toUns) {
            // Negative results are out of range; so are values from 2^63 (invalid on the host).
            I86_test_gpr_gpr(I86_RCX, I86_RCX);
            I86_jmp_cond_label_32(I86_CC_S, n.slow);
        }
        return IN_RCX;
    }
    case CONV_FI_RANGE: {
        // xmm14: the value rounded to an integral value (no host flag but invalid for a
        // signalling NaN), xmm15: the value itself; the helper checks the range and raises
        // denormal and inexact as the conversion would.
        uint32_t rc = f.cfg.rounding;
        if (rc == NMI_FPR_AWAY) {
            movsLoad(sb, 0, src);
            emitTiesAway(node, sb);
            sseReg(0, 0x10, 14, 0); // MOVUPS xmm14, xmm0
            movsLoad(sb, 15, src);
        } else {
            movsLoad(sb, 15, src);
            roundScalar(sb, 14, 15, (rc == NMI_FPR_CURRENT ? 4 : rc) | 8);
        }
        I86_call_absolute_morph(node, node->platformData, rangeHelper(dt, sb), 0, true);
        I86_mov_reg_reg(I86_RCX, I86_RAX); // the flags take RAX
        return IN_RCX;
    }
    default:
        ZLK_ABORT("no native form for this conversion");
    }
}

} // namespace

bool i86NativeFConvert(nmiNode *node, i86FPSlowPathFn slow) {
    const nmiOpsFP &f = node->u.fp;
    Plan plan = planConvert(node);
    if (!plan.ok)
        return false;
    uint32_t dt = f.type;
    unsigned db = typeBits(dt);
    Native n = begin(node, plan);
    if (convKind(f) == CONV_X87) {
        emitX87Convert(n);
        finish(n, slow);
        return true;
    }
    raClaim(I86_RCX);
    raClaim(I86_RDX);
    if (isHalf(f.type) || isHalf(f.srcType)) {
        raClaim(I86_RBX);
        raClaim(I86_RSI);
    }
    if (f.cfg.count == 1) {
        Place p = convertLane(n, 0);
        if (p == IN_XMM0 || p == IN_XMM0_CHECK) {
            finishScalar(n, db, slow, p == IN_XMM0_CHECK);
            return true;
        }
        checkAndSaveFlags(n);
        I86_mov_gpr_mem(p == IN_DX ? I86_DX : i86RegWidth(I86_RCX, db), home(f.rd));
        finish(n, slow);
        return true;
    }
    unsigned w = db / 8;
    for (unsigned k = 0; k < f.cfg.count; k++) {
        Place p = convertLane(n, k);
        if (p == IN_XMM0_CHECK)
            comisReg(db, 0, 0); // a NaN or subnormal result raises a host flag
        if (p == IN_XMM0 || p == IN_XMM0_CHECK)
            movsStore(db, 0, laneArea(w * k));
        else
            I86_mov_gpr_mem(p == IN_DX ? I86_DX : i86RegWidth(I86_RCX, db), laneArea(w * k));
    }
    checkAndSaveFlags(n);
    commitLanes(f.rd, w * f.cfg.count);
    finish(n, slow);
    return true;
}
