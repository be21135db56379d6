// The lane machinery of the native floating-point forms (emit_fp_native.cpp), shared with the
// forms of the less common operations (emit_fp_more.cpp).
#pragma once

#include "i86/emit_fp_native.h"
#include "i86/emit_fp_shared.h"
#include "i86/i86_support.h"
#include "i86/statics.h"

#include <initializer_list>

namespace i86fp {

inline i86Mem home(nmiReg r) { return raHomeAddress(r); }

bool operandsDirect(std::initializer_list<nmiReg> regs);
uint32_t neutralRounding(const nmiOpsFP &f);

void comisReg(unsigned bits, unsigned a, unsigned b);
void movsLoad(unsigned bits, unsigned x, i86Mem m);
void xmmToGpr(unsigned bits, unsigned x);
// xmm0 rounded to an integral value, ties away from zero (xmm1-xmm5 and RAX scratch).
void emitTiesAway(nmiNode *node, unsigned bits);
// Half and bfloat16 operands widened exactly to single (RAX and RCX scratch); the registers the
// half forms use.
void loadHalf(const Native &n, uint32_t type, i86Mem m, unsigned x);
void claimHalfScratch();

// Lanes. A node of several lanes runs in groups: 8 singles or 4 doubles in a YMM register (when
// the host has AVX and 256-bit registers are allowed), 4 or 2 in an XMM register, and single
// lanes for what is left, the loop over the groups unrolled here. Each group's result goes to
// the lane area at the bottom of the native call frame (lane k at [RSP + w k]); the area is
// copied to the destination only after the host flags passed the check, so that the slow path,
// which recomputes every lane, sees the sources as they were whatever registers overlap.
struct Groups {
    unsigned n = 0;
    uint8_t first[MAX_LANES], size[MAX_LANES];
};

inline bool useYmm() { return i86Statics.ymmAllowed && i86HasFeature(I86_FEAT_AVX); }
Groups groupsOf(unsigned bits, unsigned count, bool packed);

void vexPrefix(unsigned map, unsigned prefix, bool l, bool w, unsigned reg, unsigned vvvv,
               unsigned rexXB);
unsigned memRexBits(const i86Mem &m);

// One group of lanes: its width and the prefix of its instructions.
struct Group {
    unsigned bits, size;
    unsigned prefix() const { return size == 1 ? scalarPrefix(bits) : packedPrefix(bits); }
    bool ymm() const { return bits * size == 256; }
    void load(unsigned x, i86Mem m) const { xopMem(prefix(), 0x10, x, 0, m, ymm()); }
    void store(unsigned x, i86Mem m) const { xopMem(prefix(), 0x11, x, 0, m, ymm()); }
    // A NaN raises invalid, a subnormal denormal: COMIS of a lane with itself, or a signalling
    // compare of the lanes with themselves into xmm(scratch).
    // A NaN in lane of either x or y raises invalid: COMIS, or a compare signalling on NaN
    // (less-than) of the two into xmm(scratch).
    void checkPair(unsigned x, unsigned y, unsigned scratch) const {
        if (size == 1) {
            xop(bits == 64 ? 0x66 : 0, 0x2F, x, 0, y);
        } else if (useVex()) {
            xop(prefix(), 0xC2, scratch, x, y, ymm()); // VCMPLTPS/PD
            emit1(1);
        } else {
            sseReg(prefix(), 0x10, scratch, x);
            sseReg(prefix(), 0xC2, scratch, y);
            emit1(1);
        }
    }
    void check(unsigned x, unsigned scratch) const {
        if (size == 1) {
            xop(bits == 64 ? 0x66 : 0, 0x2F, x, 0, x);
        } else if (useVex()) {
            xop(prefix(), 0xC2, scratch, x, x, ymm()); // VCMPLTPS/PD
            emit1(1);
        } else {
            sseReg(prefix(), 0x10, scratch, x); // MOVUPS/MOVUPD
            sseReg(prefix(), 0xC2, scratch, scratch);
            emit1(1);
        }
    }
};

void vzeroupper();
// The lane area to the destination (RCX scratch).
void commitLanes(nmiReg rd, unsigned bytes);

// The less common operations (emit_fp_more.cpp): the predicate compares, the unary operations
// other than the square root, the unfused multiply-adds; and their native form.
bool isPredicateCompare(uint32_t op);
Plan planPredicateCompare(const nmiNode *node);
Plan planMoreUnop(const nmiNode *node);
Plan planUnfused(const nmiNode *node);
void emitMore(nmiNode *node, const Plan &plan, i86FPSlowPathFn slow);

} // namespace i86fp
