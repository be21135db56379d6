// Native forms of the less common floating-point operations on single and double values, scalar
// and in lanes: the predicate compares (a lane mask of ones or zeros), the unary operations other
// than the square root (absolute value, negation, reciprocal, rounding to an integral value; sine,
// cosine, logarithm and reciprocal square root in the x87 unit) and the unfused multiply-adds
// (product rounded, then the sum).
//
// As everywhere in the native forms, every NaN or subnormal operand, intermediate or result
// raises a host flag in the check mask (invalid or denormal), so that the emulation handles it:
// the fast path sees only zeros, infinities and normal values, for which each of these
// operations is the host's IEEE operation (or a sequence of them that rounds where the emulation
// rounds) and raises what the emulation raises.
#include "i86/emit_fp_lanes.h"

#include "i86/code_area.h"
#include "i86/emit_driver.h"
#include "i86/encoder.h"
#include "i86/i86_support.h"
#include "i86/int_emit.h"
#include "i86/reg_alloc.h"

#include "fp/fp_types.h"
#include "nmi/nmi_node.h"

namespace i86fp {

namespace {

// Any result callback of the model: compare masks pass through the one of their width, and the
// fix-up knows no masks, rounded steps or lanes of these forms.
bool anyResultCallback(const pcFPUConfig *c) {
    return c->resultCB8 || c->resultCB16 || c->resultCB32 || c->resultCB64;
}

bool common(const nmiNode *node, std::initializer_list<nmiReg> regs) {
    const nmiOpsFP &f = node->u.fp;
    return nativeAllowed(node, true) && !anyResultCallback(f.cfg.config) && lanesFit(f, regs) &&
           hostRounding(f.cfg.rounding) && operandsDirect(regs);
}

// Predicate compares: the host predicate of each relation and whether the operands swap. Every
// NaN operand is the emulation's (the operand check signals), so the host predicate's own NaN
// behaviour never matters.
struct Predicate {
    uint8_t imm;
    bool swap;
};
const Predicate predicates[12] = {{0, false}, {4, false}, {1, false}, {5, false},
                                  {2, false}, {6, false}, {1, true},  {5, true},
                                  {2, true},  {6, true},  {7, false}, {3, false}};

// Unfused multiply-adds: the second step (add or subtract the addend, or the product from it),
// then halving and negation.
struct Unfused {
    bool sub, reverse, negate, halve;
};
const Unfused unfusedRows[8] = {
    {false, false, false, false}, // FMADD   a·b + c
    {true, false, false, false},  // FMSUB   a·b − c
    {false, false, true, false},  // FNMADD  −(a·b + c)
    {true, false, true, false},   // FNMSUB  −(a·b − c)
    {true, true, false, false},   // FMSUBR  c − a·b
    {false, false, false, true},  // FMADDH  (a·b + c)/2
    {true, false, false, true},   // FMSUBH  (a·b − c)/2
    {true, true, false, true},    // FMSUBRH (c − a·b)/2
};

bool roundingOp(uint32_t op) { return op >= NMI_FCEIL && op <= NMI_FAWAY; }

// xmm(reg) := xmm(reg) op literal (a sign or magnitude mask, or 0.5, broadcast in the pool).
void literalOp(const Group &g, unsigned op, unsigned reg, i86Literal lit, bool packed = false) {
    xopMem(packed ? packedPrefix(g.bits) : g.prefix(), op, reg, reg, newMemRefRIP(0), g.ymm());
    i86MakeLibraryReference(i86LiteralOffset(lit));
}
i86Literal signMask(unsigned bits) { return bits == 64 ? I86_LIT_D_SIGN : I86_LIT_F_SIGN; }
i86Literal magnitudeMask(unsigned bits) { return bits == 64 ? I86_LIT_D_MAG : I86_LIT_F_MAG; }
i86Literal half(unsigned bits) { return bits == 64 ? I86_LIT_D_HALF : I86_LIT_F_HALF; }

// ROUNDSx/ROUNDPx xmm(reg), xmm(rm), imm (VEX where the host has AVX, for 256-bit groups).
void roundGroup(const Group &g, unsigned reg, unsigned rm, unsigned imm) {
    unsigned op = (g.size == 1 ? 0x0A : 0x08) + (g.bits == 64);
    if (useVex()) {
        vexPrefix(3, 0x66, g.ymm(), false, reg, g.size == 1 ? reg : 0, (rm & 8) ? REX_B : 0);
    } else {
        emit1(0x66);
        if ((reg | rm) & 8)
            emit1((uint8_t)(0x40 | ((reg & 8) ? REX_R : 0) | ((rm & 8) ? REX_B : 0)));
        emit1(0x0F);
        emit1(0x3A);
    }
    emit1((uint8_t)op);
    emit1((uint8_t)(0xC0 | (reg & 7) << 3 | (rm & 7)));
    emit1((uint8_t)imm);
}

// The ROUNDSx immediate of a rounding operation: its fixed mode (the node's for FROUNDC, 4 for
// MXCSR's), the precision exception raised.
unsigned roundImmediate(const nmiOpsFP &f) {
    switch (f.op) {
    case NMI_FCEIL: return 2;
    case NMI_FFLOOR: return 1;
    case NMI_FNEAREST: return 0;
    case NMI_FTRUNC: return 3;
    default: return f.cfg.rounding == NMI_FPR_CURRENT ? 4 : f.cfg.rounding;
    }
}

// One group of lanes at byte offset off; the result to the lane area.
void unopGroup(const Native &n, const Group &g, unsigned off) {
    const nmiOpsFP &f = n.node->u.fp;
    g.load(0, at(f.rs1, off));
    switch (f.op) {
    case NMI_FABS:
    case NMI_FNEG:
        g.check(0, 1);
        literalOp(g, f.op == NMI_FABS ? 0x54 : 0x57, 0, f.op == NMI_FABS ? magnitudeMask(g.bits) : signMask(g.bits),
                  true);
        break;
    case NMI_FRECIP:
        // 1.0 as 0.5 + 0.5, then divided: the result checked as a quotient's.
        g.load(1, newMemRefRIP(0));
        i86MakeLibraryReference(i86LiteralOffset(half(g.bits)));
        xop(g.prefix(), 0x58, 1, 1, 1, g.ymm());
        xop(g.prefix(), 0x5E, 1, 1, 0, g.ymm());
        g.check(1, 2);
        g.store(1, laneArea(off));
        return;
    case NMI_FAWAY:
        g.check(0, 1);
        emitTiesAway(n.node, g.bits);
        break;
    default:
        g.check(0, 1); // ROUNDSx raises nothing for a subnormal
        roundGroup(g, 0, 0, roundImmediate(f));
        break;
    }
    g.store(0, laneArea(off));
}

void compareGroup(const Native &n, const Group &g, unsigned off) {
    const nmiOpsFP &f = n.node->u.fp;
    const Predicate &p = predicates[(f.op - NMI_FQCMPEQ) % 12];
    g.load(0, at(f.rs1, off));
    g.load(1, at(f.rs2, off));
    g.checkPair(0, 1, 2);
    unsigned r = p.swap ? 1 : 0;
    xop(g.prefix(), 0xC2, r, r, r ^ 1, g.ymm());
    emit1(p.imm);
    g.store(r, laneArea(off));
}

void unfusedGroup(const Native &n, const Group &g, unsigned off) {
    const nmiOpsFP &f = n.node->u.fp;
    const Unfused &u = unfusedRows[f.op];
    g.load(0, at(f.rs1, off));
    g.load(1, at(f.rs2, off));
    g.load(2, at(f.rs3, off));
    xop(g.prefix(), 0x59, 0, 0, 1, g.ymm()); // the product, rounded
    g.check(0, 3);                           // a NaN or subnormal product is the emulation's
    unsigned r = u.reverse ? 2 : 0;
    xop(g.prefix(), u.sub ? 0x5C : 0x58, r, r, r ^ 2, g.ymm());
    if (u.halve) {
        g.check(r, 3);
        literalOp(g, 0x59, r, half(g.bits));
    }
    if (u.negate)
        literalOp(g, 0x57, r, signMask(g.bits), true);
    g.check(r, 3);
    g.store(r, laneArea(off));
}

// Half and bfloat16 compares, lane by lane in single precision (exact widening; NaN, infinite
// and subnormal operands are the emulation's).
void halfCompareLane(const Native &n, unsigned k) {
    const nmiOpsFP &f = n.node->u.fp;
    const Predicate &p = predicates[(f.op - NMI_FQCMPEQ) % 12];
    loadHalf(n, f.type, at(f.rs1, 2 * k), 0);
    loadHalf(n, f.type, at(f.rs2, 2 * k), 1);
    unsigned r = p.swap ? 1 : 0;
    sseReg(0xF3, 0xC2, r, r ^ 1);
    emit1(p.imm);
    xmmToGpr(32, r);
    I86_mov_gpr_mem(I86_AX, laneArea(2 * k));
}

// Sine, cosine, base-2 logarithm and the reciprocal square root: in the x87 unit, as the
// emulation computes them. Sine, cosine and logarithm run under the emulation's control word
// (extended precision, toward zero), the reciprocal square root's two steps in extended
// precision with the node's rounding; the result is then stored with the node's rounding. The
// control words, and the status word on its way to MXCSR, in the frame.
constexpr int32_t X87_STATUS = STATUS_SCRATCH - 6, CW_TRIG = STATUS_SCRATCH - 4,
                  CW_ROUND = STATUS_SCRATCH - 2;

bool x87Op(uint32_t op) {
    return op == NMI_FSIN || op == NMI_FCOS || op == NMI_FLOG2 || op == NMI_FRSQRT;
}

void emitX87Lanes(const Native &n) {
    const nmiOpsFP &f = n.node->u.fp;
    unsigned bits = typeBits(f.type), w = bits / 8;
    i86Mem cwTrig = newMemRef(CW_TRIG, I86_RSP), cwRound = newMemRef(CW_ROUND, I86_RSP);
    I86_binop_literal_mem(I86_OP_OR, PC_CF_FP_ENV_CHANGED, core(PC_CORE_OFF(flags)), 8);
    if (f.cfg.rounding == NMI_FPR_CURRENT) {
        I86_movzx_mem_gpr(core(PC_CORE_OFF(x87cw)), 16, I86_EAX);
        I86_binop_literal_gpr(I86_OP_OR, 0x3F, I86_EAX);
        I86_mov_gpr_mem(I86_AX, cwRound);
    } else {
        I86_mov_literal_mem(0x037F | f.cfg.rounding << 10, cwRound, 16);
    }
    I86_mov_literal_mem(0x0F3F, cwTrig, 16);
    x87Mem(0xD9, 5, cwRound); // FLDCW
    emit1(0xDB);              // FNCLEX
    emit1(0xE2);
    raClaim(I86_RCX);
    for (unsigned k = 0; k < f.cfg.count; k++) {
        i86Mem src = at(f.rs1, w * k), dst = laneArea(w * k);
        // A NaN or subnormal operand raises a host flag (the x87 unit passes quiet NaNs on
        // silently).
        movsLoad(bits, 0, src);
        comisReg(bits, 0, 0);
        x87Move(f.type, src, false);
        if (f.op == NMI_FRSQRT) {
            emit1(0xD9); // FSQRT
            emit1(0xFA);
            emit1(0xD9); // FLD1
            emit1(0xE8);
            emit1(0xDE); // FDIVRP ST(1), ST(0): the reciprocal
            emit1(0xF1);
        } else {
            x87Mem(0xD9, 5, cwTrig);
            if (f.op == NMI_FLOG2) {
                emit1(0xD9); // FLD1
                emit1(0xE8);
                emit1(0xD9); // FXCH
                emit1(0xC9);
                emit1(0xD9); // FYL2X: 1 · log2(x)
                emit1(0xF1);
            } else {
                emit1(0xD9);
                emit1(f.op == NMI_FSIN ? 0xFE : 0xFF);
            }
            x87Mem(0xD9, 5, cwRound);
        }
        x87Move(f.type, dst, true);
        // Results at or below the smallest normal magnitude (but zero) are the emulation's:
        // tininess is judged as the model judges it.
        nmiLocalLabel *fine = newLocalLabel(n.node);
        i86Reg r = bits == 64 ? I86_RCX : I86_ECX;
        I86_mov_mem_gpr(dst, r);
        I86_binop_gpr_gpr(I86_OP_ADD, r, r);
        I86_jmp_cond_label_32(I86_CC_E, fine);
        I86_shiftop_literal_gpr(I86_OP_SHR, bits == 64 ? 53 : 24, r);
        I86_binop_literal_gpr(I86_OP_CMP, 1, I86_ECX);
        I86_jmp_cond_label_32(I86_CC_BE, n.slow);
        insertLocalLabel(fine);
    }
    // The x87 flags join MXCSR's, which the operand checks raised.
    i86Mem status = newMemRef(X87_STATUS, I86_RSP);
    x87Mem(0xDD, 7, status); // FNSTSW
    emitOp2SubopMem(3, statusScratch());
    I86_movzx_mem_gpr(status, 8, I86_EAX);
    I86_binop_literal_gpr(I86_OP_AND, 0x3F, I86_EAX);
    I86_binop_gpr_mem(I86_OP_OR, I86_EAX, statusScratch());
    emitOp2SubopMem(2, statusScratch());
}

} // namespace

bool isPredicateCompare(uint32_t op) { return op >= NMI_FQCMPEQ && op <= NMI_FSCMPNOR; }

Plan planPredicateCompare(const nmiNode *node) {
    const nmiOpsFP &f = node->u.fp;
    if (!common(node, {f.rd, f.rs1, f.rs2}) || (!isScalarIEEE(f.type) && !isHalf(f.type)))
        return {};
    return {true, neutralRounding(f), false};
}

Plan planMoreUnop(const nmiNode *node) {
    const nmiOpsFP &f = node->u.fp;
    if (!common(node, {f.rd, f.rs1}) || !isScalarIEEE(f.type))
        return {};
    switch (f.op) {
    case NMI_FABS:
    case NMI_FNEG:
        return {true, neutralRounding(f), false};
    case NMI_FSIN:
    case NMI_FCOS:
    case NMI_FLOG2:
    case NMI_FRSQRT:
        // MXCSR only for the operand checks; the x87 unit rounds by the node's mode (the
        // current one checked for the modes the host lacks).
        if (f.cfg.rounding == NMI_FPR_CURRENT)
            return {true, NMI_FPR_CURRENT, true};
        return {true, neutralRounding(f), false};
    case NMI_FRECIP:
        // As a quotient: a result that rounds to the smallest normal underflows when tininess is
        // judged before rounding.
        if (f.cfg.config->tininessBeforeRounding)
            return {};
        return {true, f.cfg.rounding, true};
    default:
        break;
    }
    if (!roundingOp(f.op) || !i86HasFeature(I86_FEAT_SSE4_1))
        return {};
    // The current mode is MXCSR's (checked for the modes the host lacks); the others are the
    // instruction's own.
    if (f.op == NMI_FROUNDC && f.cfg.rounding == NMI_FPR_CURRENT)
        return {true, NMI_FPR_CURRENT, true};
    return {true, neutralRounding(f), false};
}

Plan planUnfused(const nmiNode *node) {
    const nmiOpsFP &f = node->u.fp;
    if (!common(node, {f.rd, f.rs1, f.rs2, f.rs3}) || !isScalarIEEE(f.type) ||
        f.op > NMI_FMSUBRH || f.cfg.config->tininessBeforeRounding)
        return {};
    return {true, f.cfg.rounding, true};
}

void emitMore(nmiNode *node, const Plan &plan, i86FPSlowPathFn slow) {
    const nmiOpsFP &f = node->u.fp;
    Native n = begin(node, plan);
    unsigned bits = typeBits(f.type), w = bits / 8, count = f.cfg.count;
    if (node->type == NMI_FUNOP_RR && x87Op(f.op)) {
        emitX87Lanes(n);
    } else if (node->type == NMI_FBINOP_RRR && isHalf(f.type)) {
        claimHalfScratch();
        for (unsigned k = 0; k < count; k++)
            halfCompareLane(n, k);
    } else {
        // Ties away is a scalar sequence: one lane at a time.
        bool packed = !(node->type == NMI_FUNOP_RR && f.op == NMI_FAWAY);
        Groups groups = groupsOf(bits, count, packed);
        bool ymm = false;
        for (unsigned i = 0; i < groups.n; i++) {
            Group g{bits, groups.size[i]};
            unsigned off = w * groups.first[i];
            ymm |= g.ymm();
            if (node->type == NMI_FBINOP_RRR)
                compareGroup(n, g, off);
            else if (node->type == NMI_FUNOP_RR)
                unopGroup(n, g, off);
            else
                unfusedGroup(n, g, off);
        }
        // The upper halves clean again before anything else runs, the slow path's C code
        // included.
        if (ymm)
            vzeroupper();
    }
    checkAndSaveFlags(n);
    commitLanes(f.rd, w * count);
    finish(n, slow);
}

} // namespace i86fp
