// Morph-time slots: the intermediate code's morph-time interface. The register identifiers,
// flag records, labels and domains of the model interface are the intermediate code's own.
#pragma once

#include <cstddef>

#include "fp/fp_types.h"
#include "nmi/dec_table.h"
#include "nmi/nmimt.h"
#include "vmi/ext/slot_binding.h"

// RP hands a model's register descriptor to the intermediate code by pointer, so both types must
// agree in memory. A change of size, or a moved info field, on one side alone stops the build
// here.
static_assert(sizeof(vmiReg) == sizeof(nmiReg) && offsetof(vmiReg, info) == offsetof(nmiReg, info));
// F reinterprets flag records without copying them. Size and two field positions are checked; the
// remaining fields are not, so reordering them on one side would still compile and must be matched
// by hand on the other.
static_assert(sizeof(vmiFlags) == sizeof(nmiFlagRegs) &&
              offsetof(vmiFlags, overflowOut) == offsetof(nmiFlagRegs, of) &&
              offsetof(vmiFlags, negate) == offsetof(nmiFlagRegs, negate));

namespace morphSlots {

// Converts a descriptor by value, field by field. The braces fill nmiReg in declaration order, so
// that type must keep the offset ahead of info.
inline nmiReg R(vmiReg r) { return {r.offset, r.info}; }
// The way back, for the wrappers that return a register to the model.
inline vmiReg V(nmiReg r) { return vmiRegMake(r.offset, r.info); }
// Gives the intermediate code the model's own flag record. A null pointer stays null, and no copy
// is taken here.
inline const nmiFlagRegs *F(vmiFlagsCP f) { return reinterpret_cast<const nmiFlagRegs *>(f); }
// For registers the intermediate code updates in place. R would pass a copy, and the change would
// be lost to the model.
inline nmiReg *RP(vmiReg *r) { return reinterpret_cast<nmiReg *>(r); }
// Shorthand for the leading string argument that the emitting wrappers take and hand on unchanged.
typedef const char *N;

// Takes no leading string. The descriptor arrives by value, so the model's own register is
// unchanged and the adjusted one is the return value.
inline vmiReg regDelta(vmiReg r, Int32 d) { return V(nmimtRegDelta(R(r), d)); }
// The suffix letters give the operand kinds in order: R for a register, which goes through the
// converter, and C for a constant, which is passed as it stands.
inline void moveRC(N n, Uns32 b, vmiReg rd, Uns64 c) { nmimtMoveRC(n, b, R(rd), c); }
inline void moveRSimPC(N n, Uns32 b, vmiReg rd) { nmimtMoveRSimPC(n, b, R(rd)); }
inline void moveRR(N n, Uns32 b, vmiReg rd, vmiReg rs) { nmimtMoveRR(n, b, R(rd), R(rs)); }
// Carries two widths, db beside the destination and sb beside the source, unlike moveRR with its
// single width for both.
inline void moveExtendRR(N n, Uns32 db, vmiReg rd, Uns32 sb, vmiReg rs, Bool s) {
    nmimtMoveExtendRR(n, db, R(rd), sb, R(rs), s);
}
// The four conditional moves differ in whether t and e are registers or constants. The selecting
// register f and the sense s keep their places in all four.
inline void condMoveRRR(N n, Uns32 b, vmiReg f, Bool s, vmiReg rd, vmiReg t, vmiReg e) {
    nmimtCondMoveRRR(n, b, R(f), s, R(rd), R(t), R(e));
}
// Here t is a register and e a constant. condMoveRCR is the mirror case, so picking the wrong one
// of the two exchanges the roles of the operands.
inline void condMoveRRC(N n, Uns32 b, vmiReg f, Bool s, vmiReg rd, vmiReg t, Uns64 e) {
    nmimtCondMoveRRC(n, b, R(f), s, R(rd), R(t), e);
}
inline void condMoveRCR(N n, Uns32 b, vmiReg f, Bool s, vmiReg rd, Uns64 t, vmiReg e) {
    nmimtCondMoveRCR(n, b, R(f), s, R(rd), t, R(e));
}
// Both candidates are constants, which leaves f and rd as the registers to convert.
inline void condMoveRCC(N n, Uns32 b, vmiReg f, Bool s, vmiReg rd, Uns64 t, Uns64 e) {
    nmimtCondMoveRCC(n, b, R(f), s, R(rd), t, e);
}
// Two registers with separate widths: b goes with rd, and ib with the index register ri. The
// offset, scale and check are handed on untouched.
inline void zeroRV(N n, Uns32 b, vmiReg rd, Uns32 ib, vmiReg ri, Int32 o, Uns32 sc, vmiVCheck c) {
    nmimtZeroRV(n, b, R(rd), ib, R(ri), o, sc, c);
}
// Has the operands of zeroRV plus a source register rs, placed directly after the destination.
inline void moveRRV(N n, Uns32 b, vmiReg rd, vmiReg rs, Uns32 ib, vmiReg ri, Int32 o, Uns32 sc,
                    vmiVCheck c) {
    nmimtMoveRRV(n, b, R(rd), R(rs), ib, R(ri), o, sc, c);
}
// In the unary, binary, multiply and divide wrappers f is a pointer to a flag record and goes
// through F. In the compare and test wrappers the same letter is a register and goes through R.
inline void unopR(N n, Uns32 b, vmiUnop op, vmiReg rd, vmiFlagsCP f) {
    nmimtUnopR(n, b, op, R(rd), F(f));
}
inline void unopRR(N n, Uns32 b, vmiUnop op, vmiReg rd, vmiReg rs, vmiFlagsCP f) {
    nmimtUnopRR(n, b, op, R(rd), R(rs), F(f));
}
inline void unopRC(N n, Uns32 b, vmiUnop op, vmiReg rd, Uns64 c, vmiFlagsCP f) {
    nmimtUnopRC(n, b, op, R(rd), c, F(f));
}
// Names two registers where binopRRR names three, so rd is the only place for the result and rs
// the only separate source.
inline void binopRR(N n, Uns32 b, vmiBinop op, vmiReg rd, vmiReg rs, vmiFlagsCP f) {
    nmimtBinopRR(n, b, op, R(rd), R(rs), F(f));
}
inline void binopRRR(N n, Uns32 b, vmiBinop op, vmiReg rd, vmiReg r1, vmiReg r2, vmiFlagsCP f) {
    nmimtBinopRRR(n, b, op, R(rd), R(r1), R(r2), F(f));
}
inline void binopRC(N n, Uns32 b, vmiBinop op, vmiReg rd, Uns64 c, vmiFlagsCP f) {
    nmimtBinopRC(n, b, op, R(rd), c, F(f));
}
// Both sources are constants, yet the operation still goes to the intermediate code with its flag
// record; nothing is folded here.
inline void binopRCC(N n, Uns32 b, vmiBinop op, vmiReg rd, Uns64 c1, Uns64 c2, vmiFlagsCP f) {
    nmimtBinopRCC(n, b, op, R(rd), c1, c2, F(f));
}
// The constant is the second source here and the first in binopRCR. For an operation such as
// subtraction, whose operands cannot be exchanged, the choice between the two decides the result.
inline void binopRRC(N n, Uns32 b, vmiBinop op, vmiReg rd, vmiReg r1, Uns64 c, vmiFlagsCP f) {
    nmimtBinopRRC(n, b, op, R(rd), R(r1), c, F(f));
}
inline void binopRCR(N n, Uns32 b, vmiBinop op, vmiReg rd, Uns64 c, vmiReg r2, vmiFlagsCP f) {
    nmimtBinopRCR(n, b, op, R(rd), c, R(r2), F(f));
}
// Takes two registers, h and l, ahead of the two sources. Both are plain vmiReg, so exchanging
// them would compile without complaint.
inline void mulopRRR(N n, Uns32 b, vmiBinop op, vmiReg h, vmiReg l, vmiReg r1, vmiReg r2,
                     vmiFlagsCP f) {
    nmimtMulopRRR(n, b, op, R(h), R(l), R(r1), R(r2), F(f));
}
// Five registers in a row share one type, so the compiler cannot notice a wrong order. Keep q, r,
// h, l, d in step with nmimtDivopRRR.
inline void divopRRR(N n, Uns32 b, vmiBinop op, vmiReg q, vmiReg r, vmiReg h, vmiReg l, vmiReg d,
                     vmiFlagsCP f) {
    nmimtDivopRRR(n, b, op, R(q), R(r), R(h), R(l), R(d), F(f));
}
// The outcome goes to the register f, which is a single descriptor and not a flag record.
inline void compareRR(N n, Uns32 b, vmiCondition c, vmiReg r1, vmiReg r2, vmiReg f) {
    nmimtCompareRR(n, b, c, R(r1), R(r2), R(f));
}
inline void compareRC(N n, Uns32 b, vmiCondition c, vmiReg r, Uns64 k, vmiReg f) {
    nmimtCompareRC(n, b, c, R(r), k, R(f));
}
// The constant stands on the left of the condition. With compareRC this lets a model state an
// ordered comparison either way round without reversing the condition.
inline void compareCR(N n, Uns32 b, vmiCondition c, Uns64 k, vmiReg r, vmiReg f) {
    nmimtCompareCR(n, b, c, k, R(r), R(f));
}
// Same parameter list as compareRR, so the compiler would not catch one being bound or called in
// place of the other.
inline void testRR(N n, Uns32 b, vmiCondition c, vmiReg r1, vmiReg r2, vmiReg f) {
    nmimtTestRR(n, b, c, R(r1), R(r2), R(f));
}
inline void testRC(N n, Uns32 b, vmiCondition c, vmiReg r, Uns64 k, vmiReg f) {
    nmimtTestRC(n, b, c, R(r), k, R(f));
}
inline void setShiftMask(N n, Uns8 m) { nmimtSetShiftMask(n, m); }
// The offset comes ahead of both registers. storeRCO has a constant in the place of rb, which
// shows rb to be the stored value and ra the address side.
inline void storeRRO(N n, Uns32 b, Offset o, vmiReg ra, vmiReg rb, memDomainP d, vmiEndian e,
                     vmiConstraint c) {
    nmimtStoreRRO(n, b, o, R(ra), R(rb), d, e, c);
}
inline void storeRCO(N n, Uns32 b, Offset o, vmiReg ra, Uns64 k, memDomainP d, vmiEndian e,
                     vmiConstraint c) {
    nmimtStoreRCO(n, b, o, R(ra), k, d, e, c);
}
// Loads take two widths, db for the destination and mb for memory, with s for the extension
// between them. The destination precedes ra here, whereas ra comes first in storeRRO.
inline void loadRRO(N n, Uns32 db, Uns32 mb, Offset o, vmiReg rd, vmiReg ra, memDomainP d,
                    vmiEndian e, Bool s, vmiConstraint c) {
    nmimtLoadRRO(n, db, mb, o, R(rd), R(ra), d, e, s, c);
}
// Takes an address but no value register and no endianness, so no data passes through this call.
// tryLoadRC has the same shape.
inline void tryStoreRC(N n, Uns32 b, Offset o, vmiReg ra, memDomainP d, vmiConstraint c) {
    nmimtTryStoreRC(n, b, o, R(ra), d, c);
}
inline void tryLoadRC(N n, Uns32 b, Offset o, vmiReg ra, memDomainP d, vmiConstraint c) {
    nmimtTryLoadRC(n, b, o, R(ra), d, c);
}
// Has no width argument, and takes an access kind where the neighbouring try wrappers take a
// constraint.
inline void preLoadRC(N n, Offset o, vmiReg ra, memDomainP d, vmiAccessKind k) {
    nmimtPreLoadRC(n, o, R(ra), d, k);
}
inline void noFlushRC(N n, Uns32 b, Offset o, vmiReg ra, memDomainP d) {
    nmimtNoFlushRC(n, b, o, R(ra), d);
}
inline void setAddressMask(N n, Uns64 m) { nmimtSetAddressMask(n, m); }
// The register ra supplies the target and lr is a second register; both are vmiReg, so their order
// matters and the compiler cannot check it.
inline void condJumpReg(N n, vmiReg f, Bool s, Addr l, vmiReg ra, vmiReg lr, vmiJumpHint h) {
    nmimtCondJumpReg(n, R(f), s, l, R(ra), R(lr), h);
}
// The delay-slot forms extend the plain jump at both ends: sl follows the leading string and lv
// comes last. The arguments between them keep their order.
inline void condJumpRegDelaySlot(N n, Int32 sl, vmiReg f, Bool s, Addr l, vmiReg ra, vmiReg lr,
                                 vmiJumpHint h, Uns64 lv) {
    nmimtCondJumpRegDelaySlot(n, sl, R(f), s, l, R(ra), R(lr), h, lv);
}
// The parameter list is identical to that of condJumpRegDelaySlot, so the function name is all
// that separates the two behaviours.
inline void condJumpRegDelaySlotAnnul(N n, Int32 sl, vmiReg f, Bool s, Addr l, vmiReg ra, vmiReg lr,
                                      vmiJumpHint h, Uns64 lv) {
    nmimtCondJumpRegDelaySlotAnnul(n, sl, R(f), s, l, R(ra), R(lr), h, lv);
}
// The target t comes before l here, while uncondJump takes l before t. Both are addresses, so code
// copied from one to the other compiles with the two exchanged.
inline void condJump(N n, vmiReg f, Bool s, Addr t, Addr l, vmiReg lr, vmiJumpHint h) {
    nmimtCondJump(n, R(f), s, t, l, R(lr), h);
}
inline void condJumpDelaySlot(N n, Int32 sl, vmiReg f, Bool s, Addr t, Addr l, vmiReg lr,
                              vmiJumpHint h, Uns64 lv) {
    nmimtCondJumpDelaySlot(n, sl, R(f), s, t, l, R(lr), h, lv);
}
inline void condJumpDelaySlotAnnul(N n, Int32 sl, vmiReg f, Bool s, Addr t, Addr l, vmiReg lr,
                                   vmiJumpHint h, Uns64 lv) {
    nmimtCondJumpDelaySlotAnnul(n, sl, R(f), s, t, l, R(lr), h, lv);
}
// The unconditional forms lack the register f and the sense s; the rest follows condJumpReg.
inline void uncondJumpReg(N n, Addr l, vmiReg ra, vmiReg lr, vmiJumpHint h) {
    nmimtUncondJumpReg(n, l, R(ra), R(lr), h);
}
inline void uncondJumpRegDelaySlot(N n, Int32 sl, Addr l, vmiReg ra, vmiReg lr, vmiJumpHint h,
                                   Uns64 lv) {
    nmimtUncondJumpRegDelaySlot(n, sl, l, R(ra), R(lr), h, lv);
}
// Note the order l, then t, the reverse of condJump.
inline void uncondJump(N n, Addr l, Addr t, vmiReg lr, vmiJumpHint h) {
    nmimtUncondJump(n, l, t, R(lr), h);
}
// Keeps the order l, then t of uncondJump, not that of condJumpDelaySlot.
inline void uncondJumpDelaySlot(N n, Int32 sl, Addr l, Addr t, vmiReg lr, vmiJumpHint h, Uns64 lv) {
    nmimtUncondJumpDelaySlot(n, sl, l, t, R(lr), h, lv);
}
// Here c is an address known at morph time. enterDelaySlotR takes a register in its place, for a
// value known when the code runs.
inline void enterDelaySlotC(N n, Int32 sl, Addr c, Addr t, Uns64 lv) {
    nmimtEnterDelaySlotC(n, sl, c, t, lv);
}
inline void enterDelaySlotR(N n, Int32 sl, vmiReg c, Addr t, Uns64 lv) {
    nmimtEnterDelaySlotR(n, sl, R(c), t, lv);
}
inline void getDelaySlotNextPC(N n, vmiReg rd, Bool next) {
    nmimtGetDelaySlotNextPC(n, R(rd), next);
}
inline void endBlock(N n) { nmimtEndBlock(n); }
inline void getBlockMask(N n, vmiReg rd) { nmimtGetBlockMask(n, R(rd)); }
// The constant mask has 32 bits; setBlockMaskR takes the mask from a register and has no width
// argument.
inline void setBlockMaskC(N n, Uns32 m) { nmimtSetBlockMaskC(n, m); }
inline void setBlockMaskR(N n, vmiReg rs) { nmimtSetBlockMaskR(n, R(rs)); }
inline void validateBlockMask(N n, Uns32 m) { nmimtValidateBlockMask(n, m); }
// Checks against a register the model chooses, of width b and with a 64-bit mask, where
// validateBlockMask takes a 32-bit mask and names no register.
inline void validateBlockMaskR(N n, Uns32 b, vmiReg r, Uns64 m) {
    nmimtValidateBlockMaskR(n, b, R(r), m);
}
inline void tagBlock(N n, Uns8 t) { nmimtTagBlock(n, t); }
inline void polymorphicBlock(N n, Uns32 b, vmiReg r) { nmimtPolymorphicBlock(n, b, R(r)); }
// Answers the model directly, so the result can steer which calls the model makes next while it is
// translating.
inline Bool isDirtyR(N n, Uns32 b, vmiReg r) { return nmimtIsDirtyR(n, b, R(r)); }
inline Bool isPair(N n) { return nmimtIsPair(n); }
// The handle returned is what insertLabel and the label jumps take. Creating and placing a label
// are separate calls, so a model can name a label in a jump and insert it afterwards.
inline vmiLabelP newLabel(N n) { return nmimtNewLabel(n); }
inline void insertLabel(N n, vmiLabelP l) { nmimtInsertLabel(n, l); }
inline void uncondJumpLabel(N n, vmiLabelP l) { nmimtUncondJumpLabel(n, l); }
inline void condJumpLabel(N n, vmiReg f, Bool s, vmiLabelP l) { nmimtCondJumpLabel(n, R(f), s, l); }
// Needs no flag register, unlike condJumpLabel: the condition is the result of a function, and s
// gives the sense to jump on.
inline void condJumpLabelFunctionResult(N n, Bool s, vmiLabelP l) {
    nmimtCondJumpLabelFunctionResult(n, s, l);
}
// Joins the test and the jump in one call, so there is no register f to receive the outcome. The
// same holds for the three test and compare forms that follow.
inline void testRRJumpLabel(N n, Uns32 b, vmiCondition c, vmiReg r1, vmiReg r2, vmiLabelP l) {
    nmimtTestRRJumpLabel(n, b, c, R(r1), R(r2), l);
}
inline void testRCJumpLabel(N n, Uns32 b, vmiCondition c, vmiReg r, Uns64 k, vmiLabelP l) {
    nmimtTestRCJumpLabel(n, b, c, R(r), k, l);
}
inline void compareRRJumpLabel(N n, Uns32 b, vmiCondition c, vmiReg r1, vmiReg r2, vmiLabelP l) {
    nmimtCompareRRJumpLabel(n, b, c, R(r1), R(r2), l);
}
inline void compareRCJumpLabel(N n, Uns32 b, vmiCondition c, vmiReg r, Uns64 k, vmiLabelP l) {
    nmimtCompareRCJumpLabel(n, b, c, R(r), k, l);
}
// Two widths, vb for the value register rv and ib for the index register ri, in the same order as
// the registers.
inline void testBitVRJumpLabel(N n, Uns32 vb, Uns32 ib, Bool s, vmiReg rv, vmiReg ri, vmiLabelP l) {
    nmimtTestBitVRJumpLabel(n, vb, ib, s, R(rv), R(ri), l);
}
// Shares the width and register order of testBitVRJumpLabel, but has an operation in the place of
// the sense and a register f in the place of the label.
inline void bitopVR(N n, Uns32 vb, Uns32 ib, vmiBitop op, vmiReg rv, vmiReg ri, vmiReg f) {
    nmimtBitopVR(n, vb, ib, op, R(rv), R(ri), R(f));
}
inline void djnzLabel(N n, Uns32 b, vmiReg r, vmiLabelP l) { nmimtDJNZLabel(n, b, R(r), l); }
// This and the next seven wrappers carry no operands. They share one signature, so binding one to
// the slot of another would go unnoticed by the compiler.
inline void skipIfAnnul(N n) { nmimtSkipIfAnnul(n); }
inline void yield(N n) { nmimtYield(n); }
inline void halt(N n) { nmimtHalt(n); }
inline void interrupt(N n) { nmimtInterrupt(n); }
inline void exit(N n) { nmimtExit(n); }
inline void finish(N n) { nmimtFinish(n); }
inline void idle(N n) { nmimtIdle(n); }
inline void atomic(N n) { nmimtAtomic(n); }
inline void iCount(N n, Uns32 b, vmiReg rd) { nmimtICount(n, b, R(rd)); }
// The arg wrappers supply the arguments of a call one at a time, because call itself has no
// argument list. This one needs no operand beyond the leading string.
inline void argProcessor(N n) { nmimtArgProcessor(n); }
inline void argUns32(N n, Uns32 a) { nmimtArgUns32(n, a); }
inline void argUns64(N n, Uns64 a) { nmimtArgUns64(n, a); }
inline void argFlt64(N n, Flt64 a) { nmimtArgFlt64(n, a); }
// Passes the contents of a register of width b, so the descriptor is converted. The constant forms
// above hand their value straight on.
inline void argReg(N n, Uns32 b, vmiReg r) { nmimtArgReg(n, b, R(r)); }
// Adds a usage argument ahead of the width, which argReg does not have.
inline void argRegP(N n, vmiPRegUsage u, Uns32 b, vmiReg r) { nmimtArgRegP(n, u, b, R(r)); }
inline void argRegSimAddress(N n, Uns32 b, vmiReg r) { nmimtArgRegSimAddress(n, b, R(r)); }
inline void argSimAddress(N n, Addr a) { nmimtArgSimAddress(n, a); }
inline void argSimPC(N n, Uns32 b) { nmimtArgSimPC(n, b); }
// The host pointer is handed on as it is, and nothing it points to is copied here.
inline void argNatAddress(N n, const void *a) { nmimtArgNatAddress(n, a); }
// The cast to an untyped pointer discards the helper's signature. Nothing here can check that the
// arguments given through the arg wrappers, or the result width b, match what fn expects.
inline void call(N n, vmiCallFn fn, Uns32 b, vmiReg rd, vmiCallAttrs a) {
    nmimtCall(n, reinterpret_cast<const void *>(fn), b, R(rd), a);
}
// Converts in both directions: the model's register goes in through R, and the one found at the
// given level comes back through V.
inline vmiReg getSMPParentRegister(N n, vmiReg r, Uns32 level) {
    return V(nmimtGetSMPParentRegister(n, R(r), level));
}
inline void regNotReadR(N n, Uns32 b, vmiReg r) { nmimtRegNotReadR(n, b, R(r)); }
inline void regReadImpl(N n, const char *name) { nmimtRegReadImpl(n, name); }
inline void regWriteImpl(N n, const char *name) { nmimtRegWriteImpl(n, name); }
inline void instructionClassAdd(N n, vmiInstructionClass c) { nmimtInstructionClassAdd(n, c); }
inline void instructionClassSub(N n, vmiInstructionClass c) { nmimtInstructionClassSub(n, c); }
inline void setInstructionCondition(N n, vmiInstructionCondition c) {
    nmimtSetInstructionCondition(n, c);
}
// One side is a register description and the other a descriptor, so rd alone goes through R. In
// setR the roles are reversed: rd is the description and ra is converted.
inline void getR(N n, vmiProcessorP p, Uns32 b, vmiReg rd, vmiRegInfoCP ra) {
    nmimtGetR(n, p, b, R(rd), ra);
}
inline void setR(N n, vmiProcessorP p, Uns32 b, vmiRegInfoCP rd, vmiReg ra) {
    nmimtSetR(n, p, b, rd, R(ra));
}
// The last argument is a host pointer w, handed on untouched. connGetRNB takes a register f in
// that place, and the two put forms differ in the same way.
inline void connGetRB(N n, Uns32 b, vmiReg rd, vmiReg c, Bool peek, void *w) {
    nmimtConnGetRB(n, b, R(rd), R(c), peek, w);
}
inline void connGetRNB(N n, Uns32 b, vmiReg rd, vmiReg c, Bool peek, vmiReg f) {
    nmimtConnGetRNB(n, b, R(rd), R(c), peek, R(f));
}
// The connection register c comes before the data register here and after it in the get forms.
// Both have the same type, so a mix-up compiles.
inline void connPutRB(N n, Uns32 b, vmiReg c, vmiReg rs, void *w) {
    nmimtConnPutRB(n, b, R(c), R(rs), w);
}
inline void connPutRNB(N n, Uns32 b, vmiReg c, vmiReg rs, vmiReg f) {
    nmimtConnPutRNB(n, b, R(c), R(rs), R(f));
}
// Both registers go by address through RP, so the intermediate code can rewrite the model's
// descriptors. This is the use that depends on the matching layouts asserted at the top.
inline void getIndexedRegister(N n, vmiReg *rd, vmiReg *base, Uns32 bytes) {
    nmimtGetIndexedRegister(n, RP(rd), RP(base), bytes);
}
inline void addSubBaseC(N n, vmiReg base, Int32 d, Uns32 w) { nmimtAddSubBaseC(n, R(base), d, w); }
// Two counts and then two truth values stand side by side, so callers must keep the order sc, w,
// lo, hi with no help from the type system.
inline void addSubBaseR(N n, vmiReg base, vmiReg i, Uns32 sc, Uns32 w, Bool lo, Bool hi) {
    nmimtAddSubBaseR(n, R(base), R(i), sc, w, lo, hi);
}
inline void getBaseOffset(N n, Uns32 b, vmiReg rd, vmiReg base) {
    nmimtGetBaseOffset(n, b, R(rd), R(base));
}
inline void addSkipCountC(N n, Uns64 c) { nmimtAddSkipCountC(n, c); }
inline void addSkipCountR(N n, Uns32 b, vmiReg r) { nmimtAddSkipCountR(n, b, R(r)); }

// Decode tables of models: the model interface's handle is the decode table itself.
inline decDecodeTable *D(vmidDecodeTableP t) { return reinterpret_cast<decDecodeTable *>(t); }
// Returns the table under the model's handle type with its address unchanged, so D recovers it
// later and a null result stays null.
inline vmidDecodeTableP newDecodeTable(const char *name, Uns32 bits, Uns32 defaultValue,
                                       Bool printDecoders, Bool noCoverage) {
    return reinterpret_cast<vmidDecodeTableP>(
        decNewDecodeTable(name, bits, defaultValue, printDecoders, noCoverage));
}
// The mask precedes the pattern, and both are 64-bit values, so exchanging them would compile. The
// decoder's answer is reduced to 0 or 1 for the model.
inline Bool newEntry(const char *tableName, vmidDecodeTableP t, const char *entryName, Uns32 value,
                     Uns64 mask, Uns64 pattern, Uns32 priority) {
    return decNewEntry(tableName, D(t), entryName, value, mask, pattern, priority) != 0;
}
// One format string stands in the place of the mask and pattern pair of newEntry; the other
// arguments are the same.
inline Bool newEntryFmtBin(const char *tableName, vmidDecodeTableP t, const char *entryName,
                           Uns32 value, const char *format, Uns32 priority) {
    return decNewEntryFmtBin(tableName, D(t), entryName, value, format, priority) != 0;
}
// Hands back the decoder's value unchanged. The table name travels beside the handle and is not
// used to find the table here.
inline Uns32 decode(const char *tableName, vmidDecodeTableP t, Uns64 instruction) {
    return decDecode(tableName, D(t), instruction);
}

// Floating point: the model interface's configuration record is the emulation's.
inline const pcFPUConfig *C(vmiFPConfigCP c) { return static_cast<const pcFPUConfig *>(c); }
// The configuration goes through C, a static_cast, which compiles only while the two record types
// are related; the flag records use a reinterpret_cast backed by assertions. The register f is a
// descriptor here, not a flag record.
inline void fConvertRR(N n, vmiFType dt, vmiReg fd, vmiFType st, vmiReg fs, vmiFPRC rc, vmiReg f,
                       vmiFPConfigCP c) {
    nmimtFConvertRR(n, dt, R(fd), st, R(fs), rc, R(f), C(c));
}
// The element count num comes ahead of both types here, while the other SIMD wrappers place it
// after the type.
inline void fConvertSimdRR(N n, Uns32 num, vmiFType dt, vmiReg fd, vmiFType st, vmiReg fs,
                           vmiFPRC rc, vmiReg f, vmiFPConfigCP c) {
    nmimtFConvertSimdRR(n, num, dt, R(fd), st, R(fs), rc, R(f), C(c));
}
inline void fUnopRR(N n, vmiFType t, vmiFUnop op, vmiReg fd, vmiReg fs, vmiReg f, vmiFPConfigCP c) {
    nmimtFUnopRR(n, t, op, R(fd), R(fs), R(f), C(c));
}
// Adds num between the type and the operation; the registers and configuration follow as in
// fUnopRR.
inline void fUnopSimdRR(N n, vmiFType t, Uns32 num, vmiFUnop op, vmiReg fd, vmiReg fs, vmiReg f,
                        vmiFPConfigCP c) {
    nmimtFUnopSimdRR(n, t, num, op, R(fd), R(fs), R(f), C(c));
}
inline void fBinopRRR(N n, vmiFType t, vmiFBinop op, vmiReg fd, vmiReg f1, vmiReg f2, vmiReg f,
                      vmiFPConfigCP c) {
    nmimtFBinopRRR(n, t, op, R(fd), R(f1), R(f2), R(f), C(c));
}
inline void fBinopSimdRRR(N n, vmiFType t, Uns32 num, vmiFBinop op, vmiReg fd, vmiReg f1,
                          vmiReg f2, vmiReg f, vmiFPConfigCP c) {
    nmimtFBinopSimdRRR(n, t, num, op, R(fd), R(f1), R(f2), R(f), C(c));
}
// Three sources, then the register f, then the truth value o, which the unary and binary forms
// lack.
inline void fTernopRRRR(N n, vmiFType t, vmiFTernop op, vmiReg fd, vmiReg f1, vmiReg f2,
                        vmiReg f3, vmiReg f, Bool o, vmiFPConfigCP c) {
    nmimtFTernopRRRR(n, t, op, R(fd), R(f1), R(f2), R(f3), R(f), o, C(c));
}
inline void fTernopSimdRRRR(N n, vmiFType t, Uns32 num, vmiFTernop op, vmiReg fd, vmiReg f1,
                            vmiReg f2, vmiReg f3, vmiReg f, Bool o, vmiFPConfigCP c) {
    nmimtFTernopSimdRRRR(n, t, num, op, R(fd), R(f1), R(f2), R(f3), R(f), o, C(c));
}
// The values un, eq, lt and gt are adjacent and of one type, so a changed order would silently
// attach them to the wrong outcomes. Here b is the width of the result register rd, apart from the
// operand type t.
inline void fCompareRR(N n, Uns32 b, vmiFType t, vmiReg rd, vmiReg f1, vmiReg f2, vmiReg f, Bool o,
                       Uns32 un, Uns32 eq, Uns32 lt, Uns32 gt, vmiFPConfigCP c) {
    nmimtFCompareRR(n, b, t, R(rd), R(f1), R(f2), R(f), o, un, eq, lt, gt, C(c));
}
// Same as fCompareRR with num after the type. The four outcome values are given once for the whole
// operation, not per element.
inline void fCompareSimdRR(N n, Uns32 b, vmiFType t, Uns32 num, vmiReg rd, vmiReg f1, vmiReg f2,
                           vmiReg f, Bool o, Uns32 un, Uns32 eq, Uns32 lt, Uns32 gt,
                           vmiFPConfigCP c) {
    nmimtFCompareSimdRR(n, b, t, num, R(rd), R(f1), R(f2), R(f), o, un, eq, lt, gt, C(c));
}
inline void fStart(N n) { nmimtFStart(n); }
// The element count, the register f and the configuration are supplied here; fStart takes none of
// them.
inline void fEnd(N n, Uns32 num, vmiReg f, vmiFPConfigCP c) { nmimtFEnd(n, num, R(f), C(c)); }
inline void fSetRounding(N n, vmiFPRC rc) { nmimtFSetRounding(n, rc); }

} // namespace morphSlots

// Slots carry the prefix morph before the wrapper's name, and the decode-table slots the prefix
// vmid. Several wrappers share a signature, such as testRR and compareRR, so check both names of a
// pair when adding or moving one.
VMI_BIND(morphRegDelta, morphSlots::regDelta)
VMI_BIND(morphMoveRC, morphSlots::moveRC)
VMI_BIND(morphMoveRSimPC, morphSlots::moveRSimPC)
VMI_BIND(morphMoveRR, morphSlots::moveRR)
VMI_BIND(morphMoveExtendRR, morphSlots::moveExtendRR)
VMI_BIND(morphCondMoveRRR, morphSlots::condMoveRRR)
VMI_BIND(morphCondMoveRRC, morphSlots::condMoveRRC)
VMI_BIND(morphCondMoveRCR, morphSlots::condMoveRCR)
VMI_BIND(morphCondMoveRCC, morphSlots::condMoveRCC)
VMI_BIND(morphZeroRV, morphSlots::zeroRV)
VMI_BIND(morphMoveRRV, morphSlots::moveRRV)
VMI_BIND(morphUnopR, morphSlots::unopR)
VMI_BIND(morphUnopRR, morphSlots::unopRR)
VMI_BIND(morphUnopRC, morphSlots::unopRC)
VMI_BIND(morphBinopRR, morphSlots::binopRR)
VMI_BIND(morphBinopRRR, morphSlots::binopRRR)
VMI_BIND(morphBinopRC, morphSlots::binopRC)
VMI_BIND(morphBinopRCC, morphSlots::binopRCC)
VMI_BIND(morphBinopRRC, morphSlots::binopRRC)
VMI_BIND(morphBinopRCR, morphSlots::binopRCR)
VMI_BIND(morphMulopRRR, morphSlots::mulopRRR)
VMI_BIND(morphDivopRRR, morphSlots::divopRRR)
VMI_BIND(morphCompareRR, morphSlots::compareRR)
VMI_BIND(morphCompareRC, morphSlots::compareRC)
VMI_BIND(morphCompareCR, morphSlots::compareCR)
VMI_BIND(morphTestRR, morphSlots::testRR)
VMI_BIND(morphTestRC, morphSlots::testRC)
VMI_BIND(morphSetShiftMask, morphSlots::setShiftMask)
VMI_BIND(morphFConvertRR, morphSlots::fConvertRR)
VMI_BIND(morphFUnopRR, morphSlots::fUnopRR)
VMI_BIND(morphFBinopRRR, morphSlots::fBinopRRR)
VMI_BIND(morphFTernopRRRR, morphSlots::fTernopRRRR)
VMI_BIND(morphFCompareRR, morphSlots::fCompareRR)
VMI_BIND(morphFConvertSimdRR, morphSlots::fConvertSimdRR)
VMI_BIND(morphFUnopSimdRR, morphSlots::fUnopSimdRR)
VMI_BIND(morphFBinopSimdRRR, morphSlots::fBinopSimdRRR)
VMI_BIND(morphFTernopSimdRRRR, morphSlots::fTernopSimdRRRR)
VMI_BIND(morphFCompareSimdRR, morphSlots::fCompareSimdRR)
VMI_BIND(morphFStart, morphSlots::fStart)
VMI_BIND(morphFEnd, morphSlots::fEnd)
VMI_BIND(morphFSetRounding, morphSlots::fSetRounding)
VMI_BIND(morphStoreRRO, morphSlots::storeRRO)
VMI_BIND(morphStoreRCO, morphSlots::storeRCO)
VMI_BIND(morphLoadRRO, morphSlots::loadRRO)
VMI_BIND(morphTryStoreRC, morphSlots::tryStoreRC)
VMI_BIND(morphTryLoadRC, morphSlots::tryLoadRC)
VMI_BIND(morphPreLoadRC, morphSlots::preLoadRC)
VMI_BIND(morphNoFlushRC, morphSlots::noFlushRC)
VMI_BIND(morphSetAddressMask, morphSlots::setAddressMask)
VMI_BIND(morphCondJumpReg, morphSlots::condJumpReg)
VMI_BIND(morphCondJumpRegDelaySlot, morphSlots::condJumpRegDelaySlot)
VMI_BIND(morphCondJumpRegDelaySlotAnnul, morphSlots::condJumpRegDelaySlotAnnul)
VMI_BIND(morphCondJump, morphSlots::condJump)
VMI_BIND(morphCondJumpDelaySlot, morphSlots::condJumpDelaySlot)
VMI_BIND(morphCondJumpDelaySlotAnnul, morphSlots::condJumpDelaySlotAnnul)
VMI_BIND(morphUncondJumpReg, morphSlots::uncondJumpReg)
VMI_BIND(morphUncondJumpRegDelaySlot, morphSlots::uncondJumpRegDelaySlot)
VMI_BIND(morphUncondJump, morphSlots::uncondJump)
VMI_BIND(morphUncondJumpDelaySlot, morphSlots::uncondJumpDelaySlot)
VMI_BIND(morphEnterDelaySlotC, morphSlots::enterDelaySlotC)
VMI_BIND(morphEnterDelaySlotR, morphSlots::enterDelaySlotR)
VMI_BIND(morphGetDelaySlotNextPC, morphSlots::getDelaySlotNextPC)
VMI_BIND(morphEndBlock, morphSlots::endBlock)
VMI_BIND(morphGetBlockMask, morphSlots::getBlockMask)
VMI_BIND(morphSetBlockMaskC, morphSlots::setBlockMaskC)
VMI_BIND(morphSetBlockMaskR, morphSlots::setBlockMaskR)
VMI_BIND(morphValidateBlockMask, morphSlots::validateBlockMask)
VMI_BIND(morphValidateBlockMaskR, morphSlots::validateBlockMaskR)
VMI_BIND(morphTagBlock, morphSlots::tagBlock)
VMI_BIND(morphPolymorphicBlock, morphSlots::polymorphicBlock)
VMI_BIND(morphIsDirtyR, morphSlots::isDirtyR)
VMI_BIND(morphIsPair, morphSlots::isPair)
VMI_BIND(morphNewLabel, morphSlots::newLabel)
VMI_BIND(morphInsertLabel, morphSlots::insertLabel)
VMI_BIND(morphUncondJumpLabel, morphSlots::uncondJumpLabel)
VMI_BIND(morphCondJumpLabel, morphSlots::condJumpLabel)
VMI_BIND(morphCondJumpLabelFunctionResult, morphSlots::condJumpLabelFunctionResult)
VMI_BIND(morphTestRRJumpLabel, morphSlots::testRRJumpLabel)
VMI_BIND(morphTestRCJumpLabel, morphSlots::testRCJumpLabel)
VMI_BIND(morphCompareRRJumpLabel, morphSlots::compareRRJumpLabel)
VMI_BIND(morphCompareRCJumpLabel, morphSlots::compareRCJumpLabel)
VMI_BIND(morphTestBitVRJumpLabel, morphSlots::testBitVRJumpLabel)
VMI_BIND(morphBitopVR, morphSlots::bitopVR)
VMI_BIND(morphDJNZLabel, morphSlots::djnzLabel)
VMI_BIND(morphSkipIfAnnul, morphSlots::skipIfAnnul)
VMI_BIND(morphYield, morphSlots::yield)
VMI_BIND(morphHalt, morphSlots::halt)
VMI_BIND(morphInterrupt, morphSlots::interrupt)
VMI_BIND(morphExit, morphSlots::exit)
VMI_BIND(morphFinish, morphSlots::finish)
VMI_BIND(morphIdle, morphSlots::idle)
VMI_BIND(morphAtomic, morphSlots::atomic)
VMI_BIND(morphICount, morphSlots::iCount)
VMI_BIND(morphArgProcessor, morphSlots::argProcessor)
VMI_BIND(morphArgUns32, morphSlots::argUns32)
VMI_BIND(morphArgUns64, morphSlots::argUns64)
VMI_BIND(morphArgFlt64, morphSlots::argFlt64)
VMI_BIND(morphArgReg, morphSlots::argReg)
VMI_BIND(morphArgRegP, morphSlots::argRegP)
VMI_BIND(morphArgRegSimAddress, morphSlots::argRegSimAddress)
VMI_BIND(morphArgSimAddress, morphSlots::argSimAddress)
VMI_BIND(morphArgSimPC, morphSlots::argSimPC)
VMI_BIND(morphArgNatAddress, morphSlots::argNatAddress)
VMI_BIND(morphCall, morphSlots::call)
VMI_BIND(morphGetSMPParentRegister, morphSlots::getSMPParentRegister)
VMI_BIND(morphRegNotReadR, morphSlots::regNotReadR)
VMI_BIND(morphRegReadImpl, morphSlots::regReadImpl)
VMI_BIND(morphRegWriteImpl, morphSlots::regWriteImpl)
VMI_BIND(morphInstructionClassAdd, morphSlots::instructionClassAdd)
VMI_BIND(morphInstructionClassSub, morphSlots::instructionClassSub)
VMI_BIND(morphSetInstructionCondition, morphSlots::setInstructionCondition)
VMI_BIND(morphGetR, morphSlots::getR)
VMI_BIND(morphSetR, morphSlots::setR)
VMI_BIND(morphConnGetRB, morphSlots::connGetRB)
VMI_BIND(morphConnGetRNB, morphSlots::connGetRNB)
VMI_BIND(morphConnPutRB, morphSlots::connPutRB)
VMI_BIND(morphConnPutRNB, morphSlots::connPutRNB)
VMI_BIND(morphGetIndexedRegister, morphSlots::getIndexedRegister)
VMI_BIND(morphAddSubBaseC, morphSlots::addSubBaseC)
VMI_BIND(morphAddSubBaseR, morphSlots::addSubBaseR)
VMI_BIND(morphGetBaseOffset, morphSlots::getBaseOffset)
VMI_BIND(morphAddSkipCountC, morphSlots::addSkipCountC)
VMI_BIND(morphAddSkipCountR, morphSlots::addSkipCountR)
VMI_BIND(vmidNewDecodeTable, morphSlots::newDecodeTable)
VMI_BIND(vmidNewEntry, morphSlots::newEntry)
VMI_BIND(vmidNewEntryFmtBin, morphSlots::newEntryFmtBin)
VMI_BIND(vmidDecode, morphSlots::decode)
