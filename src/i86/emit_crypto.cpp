// Carry-less multiply (PMUL) and the AES round steps. PCLMULQDQ and AES-NI do the work when the
// host has them (after the feature masks, so the debug overrides take them away); otherwise the
// operands go to a block at the bottom of the node's stack frame and a C evaluator works on it in
// place. Operands are read from their homes (after writing back the cached copies that overlap
// them), and 128-bit AES destinations are written to theirs.
#include "i86/emit_crypto.h"

#include "i86/crypto_eval.h"
#include "i86/emit_driver.h"
#include "i86/emitters.h"
#include "i86/i86_support.h"
#include "i86/int_emit.h"
#include "i86/statics.h"

#include "common/message.h"

namespace {

unsigned memRex(const i86Mem &m) {
    unsigned rex = 0;
    if (memHasBase(m) && (memBase(m) & 8))
        rex |= REX_B;
    if (memHasIndex(m) && (memIndex(m) & 8))
        rex |= REX_X;
    return rex;
}

// [prefix] [REX] 0F [escape] op /r [imm8]: reg is the ModRM reg field (hardware number), the r/m
// operand a memory reference or (mem null) the hardware register rm.
void sse(unsigned prefix, bool w, unsigned escape, unsigned op, unsigned reg, const i86Mem *mem,
         unsigned rm, int imm = -1) {
    if (mem)
        I86_ASSERT(memIsRIP(*mem) || i86FitsS32(mem->disp), "operand displacement out of range");
    if (prefix)
        emit1((uint8_t)prefix);
    unsigned rex = (w ? REX_W : 0) | ((reg & 8) ? REX_R : 0);
    rex |= mem ? memRex(*mem) : ((rm & 8) ? REX_B : 0);
    if (rex)
        emit1((uint8_t)(0x40 | rex));
    emit1(0x0F);
    if (escape)
        emit1((uint8_t)escape);
    emit1((uint8_t)op);
    if (mem)
        emitModRMMem(mem->disp, mem->desc, reg & 7);
    else
        emit1((uint8_t)(0xC0 | (reg & 7) << 3 | (rm & 7)));
    if (imm >= 0)
        emit1((uint8_t)imm);
}

inline unsigned hw(i86Reg r) { return i86RegHW(r); }

// MOVQ xmm, r64 and MOVQ r64, xmm.
void movqToXmm(unsigned x, i86Reg gpr) { sse(0x66, true, 0, 0x6E, x, nullptr, hw(gpr)); }
void movqFromXmm(i86Reg gpr, unsigned x) { sse(0x66, true, 0, 0x7E, x, nullptr, hw(gpr)); }
// MOVDQU xmm, m128 and MOVDQU m128, xmm.
void movdquLoad(unsigned x, i86Mem m) { sse(0xF3, false, 0, 0x6F, x, &m, 0); }
void movdquStore(unsigned x, i86Mem m) { sse(0xF3, false, 0, 0x7F, x, &m, 0); }

inline i86Mem frame(int32_t offset) { return newMemRef(offset, I86_RSP); }

inline uint64_t truncate(uint64_t v, unsigned bits) {
    return bits >= 64 ? v : v & ((1ull << bits) - 1);
}

// A source value of at most 64 bits in a temporary general register, zero-extended.
i86Reg sourceToGpr(const i86CryptoOperand &o, unsigned bits) {
    unsigned t = raTmp(64);
    i86Reg r = raSlotReg(t, 64);
    if (o.isReg && regHasHome(o.reg)) {
        i86Mem m = raHomeMem(o.reg, bits);
        if (bits >= 32)
            I86_mov_mem_gpr(m, raSlotReg(t, bits));
        else
            I86_movzx_mem_gpr(m, bits, raSlotReg(t, 32));
    } else {
        I86_mov_literal_gpr((int64_t)truncate(o.isReg ? 0 : o.value, bits), r);
    }
    return r;
}

// A 128-bit operand into an XMM register; a constant fills the low 64 bits.
void load128(const i86CryptoOperand &o, unsigned x) {
    if (o.isReg && regHasHome(o.reg)) {
        raWriteBackOverlapRange(o.reg, 16);
        movdquLoad(x, raHomeAddress(o.reg));
        return;
    }
    i86Reg r = raSlotReg(raTmp(64), 64);
    I86_mov_literal_gpr((int64_t)(o.isReg ? 0 : o.value), r);
    movqToXmm(x, r);
}

// XMM0 to a 128-bit destination.
void store128(nmiReg rd) {
    if (!regHasHome(rd))
        return;
    raWriteBackInvalidateOverlapRange(rd, 16);
    movdquStore(0, raHomeAddress(rd));
}

// Calls an evaluator on the block at the frame's bottom. Every cached register is written back
// and forgotten: the callee may use any caller-saved register.
void callEvaluator(nmiNode *node, i86CryptoEvalFn fn) {
    raClaim(I86_RDI);
    I86_mov_reg_reg(I86_RDI, I86_RSP);
    raKillTempsInvalidateAll();
    raResetTmpGPRLiteral();
    I86_call_absolute_morph(node, node->platformData, reinterpret_cast<const void *>(fn), 0,
                            false);
    // The return address must lie inside the block's code.
    if (i86IsLastNode(node))
        I86_nop();
}

void flushForCall() {
    raFlushAll();
    raResetTmpGPRLiteral();
}

} // namespace

void i86EmitPMul(nmiNode *node, unsigned bits, nmiReg low, nmiReg high, const i86CryptoOperand &a,
                 const i86CryptoOperand &b) {
    I86_ASSERT(bits == 8 || bits == 16 || bits == 32 || bits == 64, "illegal %s bits", "pmul");
    unsigned B = bits / 8;
    if (i86HasFeature(I86_FEAT_PCLMULQDQ)) {
        movqToXmm(0, sourceToGpr(a, bits));
        movqToXmm(1, sourceToGpr(b, bits));
        // PCLMULQDQ xmm0, xmm1, 0
        sse(0x66, false, 0x3A, 0x44, 0, nullptr, 1, 0);
        i86Reg lo = raSlotReg(raTmp(64), 64);
        movqFromXmm(lo, 0);
        i86Reg hi = raSlotReg(raTmp(64), 64);
        if (bits == 64) {
            // PSRLDQ xmm0, 8
            sse(0x66, false, 0, 0x73, 3, nullptr, 0, 8);
            movqFromXmm(hi, 0);
        } else {
            I86_mov_reg_reg(hi, lo);
            I86_shiftop_literal_gpr(I86_OP_SHR, bits, hi);
        }
        raSetRegReg(low, bits, lo, false);
        raSetRegReg(high, bits, hi, false);
        return;
    }
    flushForCall();
    i86Reg va = sourceToGpr(a, bits);
    I86_mov_gpr_mem(i86RegWidth(va, bits), frame(0));
    i86Reg vb = sourceToGpr(b, bits);
    I86_mov_gpr_mem(i86RegWidth(vb, bits), frame((int32_t)B));
    callEvaluator(node, i86PMulEvaluator(bits));
    for (unsigned k = 0; k < 2; k++) {
        nmiReg rd = k ? high : low;
        if (!regHasHome(rd))
            continue;
        i86Reg v = raSlotReg(raTmp(64), bits);
        I86_mov_mem_gpr(frame((int32_t)(k * B)), v);
        raSetRegReg(rd, bits, v, false);
    }
}

void i86EmitAES(nmiNode *node, unsigned row, nmiReg rd, const i86CryptoOperand *ops,
                unsigned count) {
    const i86AESRow &info = i86AESInfo[row];
    if (info.opcode && i86HasFeature(I86_FEAT_AES)) {
        load128(ops[0], 0);
        unsigned second = 0;
        if (count == 2) {
            bool same = ops[0].isReg == ops[1].isReg &&
                        (ops[0].isReg ? sameRegister(ops[0].reg, ops[1].reg)
                                      : ops[0].value == ops[1].value);
            if (!same) {
                load128(ops[1], 1);
                second = 1;
            }
        }
        sse(0x66, false, 0x38, info.opcode, 0, nullptr, second);
        store128(rd);
        return;
    }
    flushForCall();
    for (unsigned i = 0; i < count; i++) {
        load128(ops[i], 0);
        i86Mem m = frame((int32_t)(16 * i));
        movdquStore(0, m);
    }
    callEvaluator(node, info.eval);
    movdquLoad(0, frame(0));
    store128(rd);
}
