// Moves, extensions, constants, conditional moves, register-vector fills and copies, register
// wrap-around, address arithmetic and bit operations on bit vectors.
#include "i86/emit_driver.h"
#include "i86/emitters.h"
#include "i86/i86_support.h"
#include "i86/int_emit.h"
#include "i86/statics.h"

namespace {

// Piece widths in bytes, largest first, that cover `bytes` at ascending offsets.
template <typename Fn> void forPieces(unsigned bytes, unsigned largest, Fn fn) {
    // The offset carries on from one width to the next and advances only when a piece fits, so
    // bytes - offset cannot wrap below zero. With 14 bytes and a largest piece of 8 the calls are
    // 8 at 0, 4 at 8 and 2 at 12.
    unsigned offset = 0;
    for (unsigned piece = largest; piece; piece /= 2)
        for (; bytes - offset >= piece; offset += piece)
            fn(offset, piece);
}

[[noreturn]] void unimplementedBits(const char *name, unsigned bits) {
    i86Fatal("I86_UBW", "'%s' unimplemented for bits=%u", name, bits);
}

// Copies through memory, for registers too wide to go through the allocator piece by piece.
void copyInMemory(nmiReg rd, nmiReg rs, unsigned bytes) {
    // The copy runs from home to home: cached parts of the source must reach memory first, and
    // cached parts of the destination must go, or they would hide the new bytes.
    raWriteBackOverlapRange(rs, bytes);
    raWriteBackInvalidateOverlapRange(rd, bytes);
    unsigned t = raTmp(64);
    i86Mem from = raHomeAddress(rs), to = raHomeAddress(rd);
    forPieces(bytes, 8, [&](unsigned offset, unsigned piece) {
        i86Mem f = from, d = to;
        f.disp += offset;
        d.disp += offset;
        I86_mov_mem_gpr(f, raSlotReg(t, piece * 8));
        I86_mov_gpr_mem(raSlotReg(t, piece * 8), d);
    });
}

// True when the LEA reads the moved register as its base and also overwrites it. emit_MOVE_RPROC
// asks this about its next node and then emits nothing; emit_LEA_RRRC asks it about its previous
// node and then takes RBP as the base. Both sides must get the same answer.
inline bool isRProcFoldedInto(const nmiNode *rproc, const nmiNode *lea) {
    return lea && lea->type == NMI_LEA_RRRC && sameRegister(lea->u.lea.base, rproc->u.move.rd) &&
           sameRegister(lea->u.lea.rd, rproc->u.move.rd);
}

} // namespace

// Register bookkeeping
// ---------------------------------------------------------------------------------------------

void emit_TOUCH_R(nmiNode *node) {
    checkNodeType(node, NMI_TOUCH_R);
    raTouch(node->u.reg.r, node->u.reg.bits);
}

void emit_KILL_R(nmiNode *node) {
    checkNodeType(node, NMI_KILL_R);
    // Bits round up to whole bytes, so a 1-bit register covers one byte.
    raInvalidateOverlapInt(node->u.reg.r, (node->u.reg.bits + 7) / 8, -1);
}

void emit_WBI_R(nmiNode *node) {
    checkNodeType(node, NMI_WBI_R);
    raWriteBackInvalidateOverlapRange(node->u.reg.r, (node->u.reg.bits + 7) / 8);
}

// Moves
// ---------------------------------------------------------------------------------------------

void emit_MOVE_RR(nmiNode *node) {
    checkNodeType(node, NMI_MOVE_RR);
    const nmiOpsMove &m = node->u.move;
    unsigned bits = m.bits;
    if (!regHasHome(m.rd))
        return;
    if (bits % 8)
        unimplementedBits("emit_MOVE_RR", bits);
    // A source without a home reads as zero.
    if (!regHasHome(m.rs)) {
        forPieces(bits / 8, 8, [&](unsigned offset, unsigned piece) {
            raSetRegConst(raRegDelta(m.rd, offset), piece * 8, 0, false, true);
        });
        return;
    }
    if (sameRegister(m.rd, m.rs))
        return;
    if (bits > 128) {
        copyInMemory(m.rd, m.rs, bits / 8);
        return;
    }
    // A destination that nothing in the block reads again goes straight to its home when the
    // source stays in its host register: a copy there would only be written back later.
    // A store through a memory window from a register used again soon goes to the window
    // from the register's host register too.
    // A value read through a base pointer (a memory window's access) into a register that a host
    // loop carries in a host register of its own goes straight there: a move into that register
    // would lie on the path from this load to the next one the value addresses (a pointer chase).
    if (i86Statics.windowLoadPin && (bits == 32 || bits == 64) && regKey(m.rs.info) &&
        !regKey(m.rd.info) && !regBaseKey(m.rd.info) && !regIsTemp(m.rd.info) &&
        raMatchReg(m.rs.offset, m.rs.info, bits / 8) < 0) {
        int pin = i86LoopCarriedSlotFor(m.rd, bits / 8);
        // indexSlot is a slot number plus one, hence pin + 1. A pin that is the current index is
        // taken only if shared, and one marked indexed is not taken at all; the move then goes the
        // general way below.
        if (pin >= 0 && (raCurrent.indexSlot != pin + 1 || raSharedIndex((unsigned)pin)) &&
            !raCurrent.slots[pin].indexed) {
            // The operand is formed before the slot changes hands, so in a pointer chase it can
            // still address through the very register that the load overwrites.
            i86Mem mem = raHomeMem(m.rs, bits);
            raTouchBase(m.rs);
            raReassignDst(m.rd, bits, (unsigned)pin);
            I86_mov_mem_gpr(mem, raSlotReg((unsigned)pin, bits));
            raCurrent.slots[pin].topZero = bits == 32;
            return;
        }
    }
    bool keyedOk = !regKey(m.rd.info) || (i86Statics.nearPendingStores && !regKey(m.rs.info) &&
                                           !regBaseKey(m.rs.info));
    bool direct = i86Statics.peepholes && regClass(m.rd.info) == 1 && keyedOk &&
                  !regBaseKey(m.rd.info) && !regsOverlap(m.rd, bits / 8, m.rs, bits / 8);
    forPieces(bits / 8, 8, [&](unsigned offset, unsigned piece) {
        unsigned s = raSrc(raRegDelta(m.rs, offset), piece * 8);
        nmiReg rd = raRegDelta(m.rd, offset);
        // Even with direct set, the 2-byte and 1-byte tails of an odd width take the slot path
        // below.
        if (direct && piece >= 4 && regClass(raCurrent.slots[s].info) == 0) {
            raSetRegReg(rd, piece * 8, raSlotReg(s, 64), true);
            return;
        }
        raDstKeepTopZero(rd, piece * 8, (int)s);
    });
}

void emit_MOVE_EXTEND_RR(nmiNode *node) {
    checkNodeType(node, NMI_MOVE_EXTEND_RR);
    nmiOpsMoveExtend &m = node->u.moveExtend;
    unsigned D = m.dstBits, S = m.srcBits;
    if (D > 128)
        unimplementedBits("emit_MOVE_EXTEND_RR", D);
    if (!regHasHome(m.rd))
        return;
    // The low part, up to 64 bits, is made first, and a 128-bit destination gets its upper half
    // from it at the end. A signed 32 to 128 extension is a movsx from 32 to 64 bits, then cqo.
    unsigned low = D < 64 ? D : 64;
    if (S < low) {
        if (S != 8 && S != 16 && S != 32)
            unimplementedBits("emit_MOVE_EXTEND_RR", S);
        // Looked up before raSrc can load the source: a negative slot means no host register holds
        // it, and a single extending load from its home then replaces a load and a separate
        // extension.
        int s = raMatchReg(m.rs.offset, m.rs.info, S / 8);
        if (!regHasHome(m.rs)) {
            raSetRegConst(m.rd, low, 0, false, true);
        } else if (s >= 0) {
            s = (int)raSrc(m.rs, S);
            const i86RASlot &sl = raCurrent.slots[s];
            if (!m.sext && S == 32 && sl.topZero && sl.size == 4 && low == 64) {
                // Already zero-extended: the register is renamed or copied whole.
                unsigned d = raDstKeepTopZero(m.rd, 64, s);
                m.optimizedAway = (int)d == s;
                raCurrent.slots[d].topZero = 1;
            } else {
                unsigned d = raDst(m.rd, low);
                i86Reg dr = raSlotReg(d, low), sr = raSlotReg((unsigned)s, S);
                if (m.sext && (int)d == s && i86LoopDeferredExtend(node)) {
                    // The loop's copy extends it where it leaves.
                } else if (m.sext)
                    I86_movsx_gpr_gpr(dr, sr);
                else
                    I86_movzx_gpr_gpr(dr, sr);
                // A sign extension to 64 bits can fill the upper half with ones (0x80000000
                // becomes 0xFFFFFFFF80000000), so the mark is cleared for it.
                raCurrent.slots[d].topZero = low == 64 ? (m.sext ? 0 : 1) : 1;
            }
        } else {
            // Loaded with the extension straight from the source's home.
            i86Mem mem = raHomeMem(m.rs, S);
            raTouchBase(m.rs);
            unsigned d = raDst(m.rd, low);
            i86Reg dr = raSlotReg(d, low);
            if (m.sext)
                I86_movsx_mem_gpr(mem, S, dr);
            else
                I86_movzx_mem_gpr(mem, S, dr);
            raCurrent.slots[d].topZero = low == 64 ? (m.sext ? 0 : 1) : 1;
        }
    } else if (S == 64 || S == 128) {
        // No extension is needed for the low part, so a temporary copy of the node goes through
        // emit_MOVE_RR as a plain move and the original node keeps its operands.
        nmiOpsMove copy{m.rd, m.rs, 0, S};
        nmiNode tmp = *node;
        tmp.type = NMI_MOVE_RR;
        tmp.u.move = copy;
        emit_MOVE_RR(&tmp);
    } else {
        unimplementedBits("emit_MOVE_EXTEND_RR", S);
    }
    if (D == 128) {
        nmiReg high = raRegDelta(m.rd, 8);
        if (m.sext) {
            int s = (int)raSrc(m.rd, 64);
            // cqo spreads the sign of RAX over RDX, so the low half must sit in RAX and RDX must
            // be free beforehand. A low half of -5 gives -1 in RDX, which then becomes the high
            // half.
            raDstRequire(m.rd, 64, I86_RAX, s);
            raClaim(I86_RDX);
            emit1(0x48); // cqo
            emit1(0x99);
            raReassignDst(high, 64, RA_SLOT_RDX);
        } else {
            raSetRegConst(high, 64, 0, false, true);
        }
    }
}

void emit_MOVE_RC(nmiNode *node) {
    checkNodeType(node, NMI_MOVE_RC);
    const nmiOpsMove &m = node->u.move;
    unsigned bits = m.bits;
    if (bits % 8 || !bits)
        unimplementedBits("emit_MOVE_RC", bits);
    if (!regHasHome(m.rd))
        return;
    unsigned start = 0;
    if (bits >= 129) {
        unsigned words = bits / 64;
        // rep stos writes the home directly, so cached copies must go first. It takes the address
        // from RDI, the count from RCX and the value from RAX; the three are claimed before the
        // first is loaded, so no claim can disturb a loaded value.
        raWriteBackInvalidateOverlapRange(m.rd, bits / 8);
        raClaim(I86_RDI);
        raClaim(I86_RCX);
        raClaim(I86_RAX);
        I86_lea_mem_gpr(raHomeAddress(m.rd), I86_RDI);
        I86_mov_literal_gpr(words, I86_ECX);
        I86_mov_literal_gpr(m.c, I86_RAX);
        I86_cld();
        I86_rep_stos(64);
        start = words * 8;
    }
    // Every 64-bit word of the register receives the constant.
    forPieces(bits / 8 - start, 8, [&](unsigned offset, unsigned piece) {
        unsigned at = start + offset;
        // A piece takes its part of the constant by its position in the word. For 176 bits the
        // string store fills 16 bytes; the other 6 are 4 bytes at 16 with shift 0 and 2 bytes at
        // 20 with shift 32.
        uint64_t value = (uint64_t)m.c >> ((at % 8) * 8);
        raSetRegConst(raRegDelta(m.rd, at), piece * 8, value, false, true);
    });
}

void emit_MOVE_RPROC(nmiNode *node) {
    checkNodeType(node, NMI_MOVE_RPROC);
    const nmiOpsMove &m = node->u.move;
    if (isRProcFoldedInto(node, node->next))
        return;
    raSetRegReg(m.rd, 64, I86_RBP, raMatchReg(m.rd.offset, m.rd.info, 8) < 0);
}

// Conditional moves
// ---------------------------------------------------------------------------------------------

namespace {

void emitWideCondMove(nmiNode *node) {
    const nmiOpsMoveCond &m = node->u.moveCond;
    unsigned bytes = m.bits / 8;
    // Both sources are written back although one arm alone will run: the allocator's records
    // change at translation time and must hold on either path. The scratch register is obtained
    // before the branch for the same reason.
    raWriteBackOverlapRange(m.rsEq, bytes);
    raWriteBackOverlapRange(m.rsNe, bytes);
    raWriteBackInvalidateOverlapRange(m.rd, bytes);
    unsigned t = raTmp(64);
    i86Mem eq = raHomeAddress(m.rsEq), ne = raHomeAddress(m.rsNe), rd = raHomeAddress(m.rd);
    unsigned keep = emitLabelTest(node, m.flag, (m.select & 1) ^ 1);
    nmiLocalLabel *takeEq = newLocalLabel(node), *done = newLocalLabel(node);
    auto copy = [&](i86Mem from) {
        forPieces(bytes, 8, [&](unsigned offset, unsigned piece) {
            i86Mem f = from, d = rd;
            f.disp += offset;
            d.disp += offset;
            I86_mov_mem_gpr(f, raSlotReg(t, piece * 8));
            I86_mov_gpr_mem(raSlotReg(t, piece * 8), d);
        });
    };
    // The 32-bit jump forms are used because an arm grows with the width: 1024 bits make 16 load
    // and store pairs.
    I86_jmp_cond_label_32(keep, takeEq);
    copy(ne);
    I86_jmp_label_32(done);
    insertLocalLabel(takeEq);
    copy(eq);
    insertLocalLabel(done);
}

void emitCondMove(nmiNode *node, bool eqReg, bool neReg) {
    const nmiOpsMoveCond &m = node->u.moveCond;
    unsigned bits = m.bits;
    if (!regHasHome(m.rd))
        return;
    if (bits > 64) {
        I86_ASSERT(eqReg && neReg && bits % 64 == 0, "illegal %s bits", "conditional move");
        emitWideCondMove(node);
        return;
    }
    eqReg = eqReg && regHasHome(m.rsEq);
    neReg = neReg && regHasHome(m.rsNe);
    int64_t eqC = eqReg ? 0 : m.cEq, neC = neReg ? 0 : m.cNe;
    i86Opnd ne = neReg ? srcOpnd(m.rsNe, bits, regKey(m.rsNe.info) == 0) : opndImm(neC);
    int eqSlot = eqReg ? (int)raSrc(m.rsEq, bits) : -1;
    // The first value is put into the result before the test, which would destroy the second if
    // both share a register. For rd = r1, rsEq = r2, rsNe = r1 the result is built in a scratch
    // slot: it gets r2, then r1 unless the jump is taken, and the slot becomes r1 at the end. If
    // both sources are the same register, the order does not matter.
    bool aliasNe = ne.kind == i86Opnd::REG && sameRegister(m.rd, m.rsNe) &&
                   !(eqReg && sameRegister(m.rsEq, m.rsNe));
    unsigned d = aliasNe ? raTmp(bits, eqSlot) : raDst(m.rd, bits, eqSlot);
    i86Reg dr = raSlotReg(d, bits);
    // Loaded ahead of the flag test, so that nothing comes between the test and its jump.
    if (!eqReg)
        I86_mov_literal_gpr(truncTo(eqC, bits), dr);
    // Keep the first value when flag == select.
    unsigned keep = emitLabelTest(node, m.flag, (m.select & 1) ^ 1);
    nmiLocalLabel *l = newLocalLabel(node);
    I86_jmp_cond_label(keep, l);
    emitMovOpnd(dr, ne);
    insertLocalLabel(l);
    if (bits == 32)
        raCurrent.slots[d].topZero = 1;
    if (aliasNe)
        raReassignDst(m.rd, bits, d);
}

} // namespace

void emit_MOVE_COND_RRR(nmiNode *node) {
    checkNodeType(node, NMI_MOVE_COND_RRR);
    emitCondMove(node, true, true);
}

void emit_MOVE_COND_RRC(nmiNode *node) {
    checkNodeType(node, NMI_MOVE_COND_RRC);
    emitCondMove(node, true, false);
}

void emit_MOVE_COND_RCC(nmiNode *node) {
    checkNodeType(node, NMI_MOVE_COND_RCC);
    emitCondMove(node, false, false);
}

// Register-vector fills and copies
// ---------------------------------------------------------------------------------------------

namespace {

// The repeat count in ECX: ((index + offset) x scale) bytes in elements of the returned width. A
// zero-check mode returns the label that skips the string instruction.
nmiLocalLabel *prepareCount(nmiNode *node, const nmiOpsVector &v, unsigned &elementBits) {
    unsigned scale = v.scale ? v.scale : 1;
    if (regHasHome(v.index)) {
        // The code below changes RCX, so the slot is made scratch and no longer stands for the
        // index.
        raSrcRequire(v.index, v.indexBits, I86_RCX);
        raMakeScratch(RA_SLOT_RCX);
        if (v.indexBits < 32)
            I86_movzx_gpr_gpr(I86_ECX, i86RegMake(I86_RCX_N, v.indexBits));
    } else {
        raClaim(I86_RCX);
        I86_mov_literal_gpr(0, I86_ECX);
    }
    // The element is the widest power of two, up to 8 bytes, that divides the scale; the rest of
    // the scale multiplies the count. Scale 16 gives 64-bit elements and m = 2, a shift by 1;
    // scale 12 gives 32-bit elements and m = 3, a multiplication.
    elementBits = (scale & 1) ? 8 : (scale & 2) ? 16 : (scale & 4) ? 32 : 64;
    // Tells whether the last instruction left the zero and sign flags of the final count, which
    // saves the OR before the zero check.
    bool flagsFromCount = false;
    if (v.offset) {
        I86_binop_literal_gpr(I86_OP_ADD, v.offset, I86_ECX);
        flagsFromCount = true;
    }
    unsigned m = scale / (elementBits / 8);
    if (m > 1 && !(m & (m - 1))) {
        unsigned k = 0;
        while ((1u << k) != m)
            k++;
        I86_shiftop_literal_gpr(I86_OP_SHL, k, I86_ECX);
        flagsFromCount = true;
    } else if (m > 1) {
        // MUL takes EAX and overwrites EDX:EAX, so the count moves to EBX and the product comes
        // back to ECX. MUL leaves the zero and sign flags undefined, so they must be set again.
        raClaim(I86_RAX);
        raClaim(I86_RBX);
        raClaim(I86_RDX);
        I86_mov_reg_reg(I86_EBX, I86_ECX);
        I86_mov_literal_gpr(m, I86_EAX);
        I86_mulop_gpr_gpr(I86_OP_MULOP_MUL, I86_EBX);
        I86_mov_reg_reg(I86_ECX, I86_EAX);
        flagsFromCount = false;
    }
    if (!v.check)
        return nullptr;
    // The label skips the string instruction for a count of zero, and in mode 2 for a negative one
    // as well. The caller must insert it after that instruction.
    nmiLocalLabel *skip = newLocalLabel(node);
    if (!flagsFromCount)
        I86_binop_gpr_gpr(I86_OP_OR, I86_ECX, I86_ECX);
    I86_jmp_cond_label_32(I86_CC_E, skip);
    if (v.check == 2)
        I86_jmp_cond_label_32(I86_CC_S, skip);
    return skip;
}

} // namespace

void emit_ZERO_RV(nmiNode *node) {
    checkNodeType(node, NMI_ZERO_RV);
    const nmiOpsVector &v = node->u.vector;
    // The index is known only at run time, so the whole vector leaves the host registers, not just
    // the part that will be cleared.
    raWriteBackInvalidateOverlapRange(v.rd, (v.bits + 7) / 8);
    unsigned e;
    nmiLocalLabel *skip = prepareCount(node, v, e);
    // Claimed after prepareCount, whose multiplication uses RAX.
    raClaim(I86_RDI);
    raClaim(I86_RAX);
    I86_lea_mem_gpr(raHomeAddress(v.rd), I86_RDI);
    I86_mov_literal_gpr(0, I86_EAX);
    I86_cld();
    I86_rep_stos(e);
    if (skip)
        insertLocalLabel(skip);
}

void emit_MOVE_RRV(nmiNode *node) {
    checkNodeType(node, NMI_MOVE_RRV);
    const nmiOpsVector &v = node->u.vector;
    unsigned bytes = (v.bits + 7) / 8;
    // The source is only read, so its cached copies stay valid; the destination's are dropped
    // because the string move changes its home.
    raWriteBackOverlapRange(v.rs, bytes);
    raWriteBackInvalidateOverlapRange(v.rd, bytes);
    unsigned e;
    nmiLocalLabel *skip = prepareCount(node, v, e);
    raClaim(I86_RSI);
    raClaim(I86_RDI);
    I86_lea_mem_gpr(raHomeAddress(v.rs), I86_RSI);
    I86_lea_mem_gpr(raHomeAddress(v.rd), I86_RDI);
    I86_cld();
    I86_rep_movs(e);
    if (skip)
        insertLocalLabel(skip);
}

// Wrap-around of a pointer into a register vector at the processor structure
// ---------------------------------------------------------------------------------------------

void emit_WRAP_R(nmiNode *node) {
    checkNodeType(node, NMI_WRAP_R);
    const nmiOpsWrap &w = node->u.wrap;
    unsigned s = raSrc(w.base, 64);
    unsigned d = raDst(w.base, 64, (int)s);
    i86Reg r = raSlotReg(d, 64);
    // A pointer below RBP moves up by one vector: with vectorSize 0x100, RBP - 8 becomes RBP +
    // 0xF8. This is a single addition and no modulo, so the pointer may be at most one vector size
    // too low.
    if (w.wrapLow) {
        nmiLocalLabel *l = newLocalLabel(node);
        I86_binop_gpr_gpr(I86_OP_CMP, r, I86_RBP);
        I86_jmp_cond_label(I86_CC_AE, l);
        I86_binop_literal_gpr(I86_OP_ADD, w.vectorSize, r);
        insertLocalLabel(l);
    }
    if (w.wrapHigh) {
        // The vector ends vectorSize bytes after the processor structure.
        nmiLocalLabel *l = newLocalLabel(node);
        // The upper bound is exclusive: with the same size RBP + 0x100 becomes RBP, and RBP + 0xFF
        // stays.
        unsigned t = raTmp(64);
        I86_lea_mem_gpr(newMemRef(w.vectorSize, I86_RBP), raSlotReg(t, 64));
        I86_binop_gpr_gpr(I86_OP_CMP, r, raSlotReg(t, 64));
        I86_jmp_cond_label(I86_CC_B, l);
        I86_binop_literal_gpr(I86_OP_SUB, w.vectorSize, r);
        insertLocalLabel(l);
    }
}

// Address arithmetic
// ---------------------------------------------------------------------------------------------

void emit_LEA_RRRC(nmiNode *node) {
    checkNodeType(node, NMI_LEA_RRRC);
    const nmiOpsLea &l = node->u.lea;
    unsigned bits = l.bits;
    I86_ASSERT(bits == 16 || bits == 32 || bits == 64, "illegal %s bits", "lea");
    if (!regHasHome(l.rd))
        return;
    i86Reg base = 0, index = 0;
    if (node->prev && node->prev->type == NMI_MOVE_RPROC && isRProcFoldedInto(node->prev, node))
        base = I86_RBP;
    else if (regHasHome(l.base))
        base = raSlotReg(raSrc(l.base, bits), 64);
    // The address is formed from full 64-bit registers even for narrower operands. Stray upper
    // bits do no harm, since carries only move upward and just the low bits of the sum are kept.
    if (regHasHome(l.index))
        index = raSlotReg(raSrc(l.index, bits), 64);
    unsigned d = raDst(l.rd, bits);
    unsigned scale = l.scale ? l.scale : 1;
    i86Mem mem = newMemRefSIB((int32_t)l.disp, index ? scale : 0, base, index);
    I86_lea_mem_gpr(mem, raSlotReg(d, bits));
}

void emit_BASE_OFFSET(nmiNode *node) {
    checkNodeType(node, NMI_BASE_OFFSET);
    const nmiOpsBaseOffset &b = node->u.baseOffset;
    if (!regHasHome(b.rd))
        return;
    unsigned s = raSrc(b.base, 64);
    if (b.bits == 128) {
        // The difference can be negative, so it is formed in RAX for cqo to extend: a base 16
        // bytes below RBP gives -16, and RDX becomes -1.
        raDstRequire(b.rd, 64, I86_RAX, (int)s);
        I86_binop_gpr_gpr(I86_OP_SUB, I86_RAX, I86_RBP);
        raClaim(I86_RDX);
        emit1(0x48); // cqo
        emit1(0x99);
        raReassignDst(raRegDelta(b.rd, 8), 64, RA_SLOT_RDX);
        return;
    }
    I86_ASSERT(b.bits == 8 || b.bits == 16 || b.bits == 32 || b.bits == 64, "illegal %s bits",
               "base offset");
    unsigned d = raDst(b.rd, b.bits, (int)s);
    I86_binop_gpr_gpr(I86_OP_SUB, raSlotReg(d, b.bits), i86RegWidth(I86_RBP, b.bits));
}

// Bit operations on bit vectors
// ---------------------------------------------------------------------------------------------

// The bit index zero-extended to 64 bits in a host register.
i86Reg i86BitIndex(nmiReg ri, unsigned bits) {
    if (!regHasHome(ri)) {
        unsigned t = raTmp(64);
        I86_mov_literal_gpr(0, raSlotReg(t, 32));
        return raSlotReg(t, 64);
    }
    unsigned s = raSrc(ri, bits);
    if (bits == 64)
        return raSlotReg(s, 64);
    const i86RASlot &sl = raCurrent.slots[s];
    // A 32-bit index with a clear upper half is used where it is, so the returned register may be
    // the allocator's own and callers must not change it. Other narrow indexes are extended in a
    // scratch slot.
    if (bits == 32 && sl.size == 4 && sl.topZero)
        return raSlotReg(s, 64);
    unsigned t = raTmp(64);
    I86_movzx_gpr_gpr(raSlotReg(t, 32), raSlotReg(s, bits));
    return raSlotReg(t, 64);
}

void emit_BITOP_VR(nmiNode *node) {
    checkNodeType(node, NMI_BITOP_VR);
    const nmiOpsBitop &b = node->u.bitop;
    unsigned bytes = (b.vbits + 7) / 8;
    // With an index in a register, the memory forms of the x86 bit instructions reach beyond the
    // addressed word: bit 70 is bit 6 of the byte-offset-8 quadword. The index is signed there, so
    // stray upper bits would select a distant address; hence the zero extension.
    i86Reg index = i86BitIndex(b.ri, b.ibits);
    // NMI_BT only reads the vector, so cached parts stay valid. The other operations change it in
    // memory, and cached parts must be dropped.
    if (b.op == NMI_BT)
        raWriteBackOverlapRange(b.rv, bytes);
    else
        raWriteBackInvalidateOverlapRange(b.rv, bytes);
    raTouchBase(b.rv);
    I86_bitop_gpr_mem(b.op, index, raHomeAddress(b.rv));
}
