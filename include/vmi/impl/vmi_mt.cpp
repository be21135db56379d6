/*
 * The morph-time entry points. Compiled into the engine, where they call the engine's own
 * binding table, and into every model, where they call the model's copy; both reach the same
 * engine functions. Each passes its own name first so that the engine can name it in messages.
 */
#include "vmi/vmi_mt.h"
#include "vmi/vmi_message.h"
#include "vmi/vmi_stubs.h"

// A fixed string rather than __FILE__, so the null-argument message reads the same whatever path
// the compiler is given for the source.
#define VMIMT_SOURCE "include/vmi/impl/vmi_mt.cpp"

/* Calls morph-time slot `slot` with the calling entry point's name first. */
#define MT(slot, ...) vmiStubs.slot(__func__ __VA_OPT__(, ) __VA_ARGS__)

// The message names the entry point through __func__ and the check through __LINE__, so the macro
// has to be expanded in the entry point itself. `what` must be a string literal, because it is
// joined to "NULL " at compile time: a null label in vmimtInsertLabel ends its message with
// "vmimtInsertLabel : NULL label". vmiAbort does not return, so the slot call after a check is not
// reached with a null pointer. The do/while makes the macro one statement.
#define VMIMT_CHECK(pointer, what)                                                                 \
    do {                                                                                           \
        if (!(pointer))                                                                            \
            vmiAbort("VMIMTASRT", "%s:%d:%s : NULL " what, VMIMT_SOURCE, __LINE__, __func__);      \
    } while (0)

// Called without MT because this slot takes no entry point name. The result is a register value
// handed back to the caller.
vmiReg vmimtRegDelta(vmiReg r, Int32 delta) { return vmiStubs.morphRegDelta(r, delta); }
void vmimtMoveRC(Uns32 bits, vmiReg rd, Uns64 c) { MT(morphMoveRC, bits, rd, c); }
void vmimtMoveRSimPC(Uns32 bits, vmiReg rd) { MT(morphMoveRSimPC, bits, rd); }
void vmimtMoveRR(Uns32 bits, vmiReg rd, vmiReg rs) { MT(morphMoveRR, bits, rd, rs); }
// The destination pair, width and register, comes before the source pair. Widening 8 bits to 32
// therefore passes 32, rd, 8, rs.
void vmimtMoveExtendRR(Uns32 destBits, vmiReg rd, Uns32 srcBits, vmiReg rs, Bool signExtend) {
    MT(morphMoveExtendRR, destBits, rd, srcBits, rs, signExtend);
}
// In this family the last two letters give the kinds of the two sources, t and then f: R is a
// register, C a 64-bit constant. The four forms have a slot each, so none is rewritten here in
// terms of another.
void vmimtCondMoveRRR(Uns32 bits, vmiReg flag, Bool select, vmiReg rd, vmiReg rt, vmiReg rf) {
    MT(morphCondMoveRRR, bits, flag, select, rd, rt, rf);
}
void vmimtCondMoveRRC(Uns32 bits, vmiReg flag, Bool select, vmiReg rd, vmiReg rt, Uns64 f) {
    MT(morphCondMoveRRC, bits, flag, select, rd, rt, f);
}
void vmimtCondMoveRCR(Uns32 bits, vmiReg flag, Bool select, vmiReg rd, Uns64 t, vmiReg rf) {
    MT(morphCondMoveRCR, bits, flag, select, rd, t, rf);
}
void vmimtCondMoveRCC(Uns32 bits, vmiReg flag, Bool select, vmiReg rd, Uns64 t, Uns64 f) {
    MT(morphCondMoveRCC, bits, flag, select, rd, t, f);
}
// The index is described by its own width, register, offset and scale, apart from the operand
// width in `bits`. All of it, and the check, goes to the slot unchanged; no range is tested here.
void vmimtZeroRV(Uns32 bits, vmiReg rd, Uns32 indexBits, vmiReg index, Int32 offset, Uns32 scale,
                 vmiVCheck check) {
    MT(morphZeroRV, bits, rd, indexBits, index, offset, scale, check);
}
void vmimtMoveRRV(Uns32 bits, vmiReg rd, vmiReg rs, Uns32 indexBits, vmiReg index, Int32 offset,
                  Uns32 scale, vmiVCheck check) {
    MT(morphMoveRRV, bits, rd, rs, indexBits, index, offset, scale, check);
}
// The flags pointer is not checked in the integer operations: a null reaches the slot as it is,
// unlike a null label further down, which aborts.
void vmimtUnopR(Uns32 bits, vmiUnop op, vmiReg rd, vmiFlagsCP flags) {
    MT(morphUnopR, bits, op, rd, flags);
}
void vmimtUnopRR(Uns32 bits, vmiUnop op, vmiReg rd, vmiReg rs, vmiFlagsCP flags) {
    MT(morphUnopRR, bits, op, rd, rs, flags);
}
void vmimtUnopRC(Uns32 bits, vmiUnop op, vmiReg rd, Uns64 c, vmiFlagsCP flags) {
    MT(morphUnopRC, bits, op, rd, c, flags);
}
// The two-operand form has a slot of its own; it is not turned into vmimtBinopRRR with rd given
// twice.
void vmimtBinopRR(Uns32 bits, vmiBinop op, vmiReg rd, vmiReg rs, vmiFlagsCP flags) {
    MT(morphBinopRR, bits, op, rd, rs, flags);
}
void vmimtBinopRRR(Uns32 bits, vmiBinop op, vmiReg rd, vmiReg rs1, vmiReg rs2, vmiFlagsCP flags) {
    MT(morphBinopRRR, bits, op, rd, rs1, rs2, flags);
}
void vmimtBinopRC(Uns32 bits, vmiBinop op, vmiReg rd, Uns64 c, vmiFlagsCP flags) {
    MT(morphBinopRC, bits, op, rd, c, flags);
}
void vmimtBinopRCC(Uns32 bits, vmiBinop op, vmiReg rd, Uns64 c1, Uns64 c2, vmiFlagsCP flags) {
    MT(morphBinopRCC, bits, op, rd, c1, c2, flags);
}
// The constant is the second source here and the first in vmimtBinopRCR. The two need separate
// slots because the order counts for an operator such as subtraction: rs1 - 5 is not 5 - rs1.
void vmimtBinopRRC(Uns32 bits, vmiBinop op, vmiReg rd, vmiReg rs1, Uns64 c, vmiFlagsCP flags) {
    MT(morphBinopRRC, bits, op, rd, rs1, c, flags);
}
void vmimtBinopRCR(Uns32 bits, vmiBinop op, vmiReg rd, Uns64 c, vmiReg rs2, vmiFlagsCP flags) {
    MT(morphBinopRCR, bits, op, rd, c, rs2, flags);
}
// Two destinations, rdH before rdL. All four registers have the same type, so the compiler does
// not notice an exchanged pair.
void vmimtMulopRRR(Uns32 bits, vmiBinop op, vmiReg rdH, vmiReg rdL, vmiReg rs1, vmiReg rs2,
                   vmiFlagsCP flags) {
    MT(morphMulopRRR, bits, op, rdH, rdL, rs1, rs2, flags);
}
// Five registers in a row share one type: the destinations rdQ and rdR, then rsH, rsL and rs. The
// order is the slot's order and must be kept in both places.
void vmimtDivopRRR(Uns32 bits, vmiBinop op, vmiReg rdQ, vmiReg rdR, vmiReg rsH, vmiReg rsL,
                   vmiReg rs, vmiFlagsCP flags) {
    MT(morphDivopRRR, bits, op, rdQ, rdR, rsH, rsL, rs, flags);
}
// The two widths belong to different registers: vBits to rv and iBits to ri.
void vmimtBitopVR(Uns32 vBits, Uns32 iBits, vmiBitop op, vmiReg rv, vmiReg ri, vmiReg flag) {
    MT(morphBitopVR, vBits, iBits, op, rv, ri, flag);
}
void vmimtCompareRR(Uns32 bits, vmiCondition cond, vmiReg rs1, vmiReg rs2, vmiReg flag) {
    MT(morphCompareRR, bits, cond, rs1, rs2, flag);
}
void vmimtCompareRC(Uns32 bits, vmiCondition cond, vmiReg rs, Uns64 c, vmiReg flag) {
    MT(morphCompareRC, bits, cond, rs, c, flag);
}
// A comparison is not symmetric, so the constant-first form has its own slot: 5 < x and x < 5
// differ. Mapping it to morphCompareRC would also require exchanging the condition.
void vmimtCompareCR(Uns32 bits, vmiCondition cond, Uns64 c, vmiReg rs, vmiReg flag) {
    MT(morphCompareCR, bits, cond, c, rs, flag);
}
void vmimtTestRR(Uns32 bits, vmiCondition cond, vmiReg rs1, vmiReg rs2, vmiReg flag) {
    MT(morphTestRR, bits, cond, rs1, rs2, flag);
}
void vmimtTestRC(Uns32 bits, vmiCondition cond, vmiReg rs, Uns64 c, vmiReg flag) {
    MT(morphTestRC, bits, cond, rs, c, flag);
}
// A test is symmetric: the constant form with its operands exchanged.
void vmimtTestCR(Uns32 bits, vmiCondition cond, Uns64 c, vmiReg rs, vmiReg flag) {
    // Although the slot is shared with vmimtTestRC, __func__ still yields vmimtTestCR, so the
    // engine is given the name of the entry point that was called.
    MT(morphTestRC, bits, cond, rs, c, flag);
}
void vmimtSetShiftMask(Uns8 mask) { MT(morphSetShiftMask, mask); }

// Destination type and register come first, then the source pair. The rounding choice travels with
// the call itself, as an argument separate from config.
void vmimtFConvertRR(vmiFType destType, vmiReg fd, vmiFType srcType, vmiReg fs, vmiFPRC round,
                     vmiReg flags, vmiFPConfigCP config) {
    MT(morphFConvertRR, destType, fd, srcType, fs, round, flags, config);
}
void vmimtFUnopRR(vmiFType type, vmiFUnop op, vmiReg fd, vmiReg fs, vmiReg flags,
                  vmiFPConfigCP config) {
    MT(morphFUnopRR, type, op, fd, fs, flags, config);
}
void vmimtFBinopRRR(vmiFType type, vmiFBinop op, vmiReg fd, vmiReg fs1, vmiReg fs2, vmiReg flags,
                    vmiFPConfigCP config) {
    MT(morphFBinopRRR, type, op, fd, fs1, fs2, flags, config);
}
// roundInt stands between flags and config, both here and in the slot.
void vmimtFTernopRRRR(vmiFType type, vmiFTernop op, vmiReg fd, vmiReg fs1, vmiReg fs2, vmiReg fs3,
                      vmiReg flags, Bool roundInt, vmiFPConfigCP config) {
    MT(morphFTernopRRRR, type, op, fd, fs1, fs2, fs3, flags, roundInt, config);
}
void vmimtFCompareRR(vmiFType type, vmiReg rd, vmiReg fs1, vmiReg fs2, vmiReg flags, Bool allowQNaN,
                     vmiFPConfigCP config) {
    // The slot is the one used by vmimtFCompareRRC, which lets the caller choose the result. This
    // form fixes the result width at 8 bits and the four outcome values at the VMI_FCMP_
    // constants, in the slot's order: unordered, equal, less, greater.
    MT(morphFCompareRR, 8, type, rd, fs1, fs2, flags, allowQNaN, VMI_FCMP_UNORDERED, VMI_FCMP_EQUAL,
       VMI_FCMP_LESS, VMI_FCMP_GREATER, config);
}
// The caller supplies the value for each outcome. Passing 0, 1, 0, 0 for UN, EQ, LT and GT asks
// for 1 on equal operands and 0 otherwise. The values are 32-bit parameters whatever resultBits
// says.
void vmimtFCompareRRC(Uns32 resultBits, vmiFType type, vmiReg rd, vmiReg fs1, vmiReg fs2,
                      vmiReg flags, Bool allowQNaN, Uns32 valueUN, Uns32 valueEQ, Uns32 valueLT,
                      Uns32 valueGT, vmiFPConfigCP config) {
    MT(morphFCompareRR, resultBits, type, rd, fs1, fs2, flags, allowQNaN, valueUN, valueEQ, valueLT,
       valueGT, config);
}
// The element count comes first in this form, whereas the other SIMD operations take it after the
// type. A type and a count are easily exchanged when a call is copied from one to the other.
void vmimtFConvertSimdRR(Uns32 num, vmiFType destType, vmiReg fd, vmiFType srcType, vmiReg fs,
                         vmiFPRC round, vmiReg flags, vmiFPConfigCP config) {
    MT(morphFConvertSimdRR, num, destType, fd, srcType, fs, round, flags, config);
}
void vmimtFUnopSimdRR(vmiFType type, Uns32 num, vmiFUnop op, vmiReg fd, vmiReg fs, vmiReg flags,
                      vmiFPConfigCP config) {
    MT(morphFUnopSimdRR, type, num, op, fd, fs, flags, config);
}
void vmimtFBinopSimdRRR(vmiFType type, Uns32 num, vmiFBinop op, vmiReg fd, vmiReg fs1, vmiReg fs2,
                        vmiReg flags, vmiFPConfigCP config) {
    MT(morphFBinopSimdRRR, type, num, op, fd, fs1, fs2, flags, config);
}
void vmimtFTernopSimdRRRR(vmiFType type, Uns32 num, vmiFTernop op, vmiReg fd, vmiReg fs1,
                          vmiReg fs2, vmiReg fs3, vmiReg flags, Bool roundInt,
                          vmiFPConfigCP config) {
    MT(morphFTernopSimdRRRR, type, num, op, fd, fs1, fs2, fs3, flags, roundInt, config);
}
void vmimtFCompareSimdRR(vmiFType type, Uns32 num, vmiReg rd, vmiReg fs1, vmiReg fs2, vmiReg flags,
                         Bool allowQNaN, vmiFPConfigCP config) {
    // Same fixed choices as vmimtFCompareRR: width 8 and the four VMI_FCMP_ values, with the count
    // added after the type.
    MT(morphFCompareSimdRR, 8, type, num, rd, fs1, fs2, flags, allowQNaN, VMI_FCMP_UNORDERED,
       VMI_FCMP_EQUAL, VMI_FCMP_LESS, VMI_FCMP_GREATER, config);
}
void vmimtFCompareSimdRRC(Uns32 resultBits, vmiFType type, Uns32 num, vmiReg rd, vmiReg fs1,
                          vmiReg fs2, vmiReg flags, Bool allowQNaN, Uns32 valueUN, Uns32 valueEQ,
                          Uns32 valueLT, Uns32 valueGT, vmiFPConfigCP config) {
    MT(morphFCompareSimdRR, resultBits, type, num, rd, fs1, fs2, flags, allowQNaN, valueUN, valueEQ,
       valueLT, valueGT, config);
}
// With no arguments MT drops the comma after __func__, so the slot receives just the entry point's
// name. The other calls without parameters rely on this too.
void vmimtFStart(void) { MT(morphFStart); }
void vmimtFEnd(Uns32 num, vmiReg flags, vmiFPConfigCP config) { MT(morphFEnd, num, flags, config); }
void vmimtFSetRounding(vmiFPRC round) { MT(morphFSetRounding, round); }

// The plain memory forms use the processor's own data domain, which the engine selects for a
// null domain.
void vmimtStoreRRO(Uns32 bits, Offset offset, vmiReg ra, vmiReg rb, vmiEndian endian,
                   vmiConstraint constraint) {
    // The slot takes the domain between the registers and the endianness. The Domain form further
    // down shares this slot and differs in that one argument and in the name passed.
    MT(morphStoreRRO, bits, offset, ra, rb, nullptr, endian, constraint);
}
void vmimtStoreRCO(Uns32 bits, Offset offset, vmiReg ra, Uns64 c, vmiEndian endian,
                   vmiConstraint constraint) {
    MT(morphStoreRCO, bits, offset, ra, c, nullptr, endian, constraint);
}
// destBits is the width of rd and memBits the width of the access. Loading a byte into a 32-bit
// register passes 32 and 8, and signExtend then decides how the upper 24 bits are filled.
void vmimtLoadRRO(Uns32 destBits, Uns32 memBits, Offset offset, vmiReg rd, vmiReg ra,
                  vmiEndian endian, Bool signExtend, vmiConstraint constraint) {
    MT(morphLoadRRO, destBits, memBits, offset, rd, ra, nullptr, endian, signExtend, constraint);
}
// The try forms carry no data register and no endianness: the slot is told just the width, address
// and constraint of the access.
void vmimtTryStoreRC(Uns32 bits, Offset offset, vmiReg ra, vmiConstraint constraint) {
    MT(morphTryStoreRC, bits, offset, ra, nullptr, constraint);
}
void vmimtTryLoadRC(Uns32 bits, Offset offset, vmiReg ra, vmiConstraint constraint) {
    MT(morphTryLoadRC, bits, offset, ra, nullptr, constraint);
}
void vmimtPreLoadRC(Offset offset, vmiReg ra, vmiAccessKind kind) {
    MT(morphPreLoadRC, offset, ra, nullptr, kind);
}
// This call has no Domain counterpart here, so it passes a null domain in every case.
void vmimtNoFlushRC(Uns32 bits, Offset offset, vmiReg ra) {
    MT(morphNoFlushRC, bits, offset, ra, nullptr);
}
// The domain is the first parameter here but follows the registers in the slot, so the arguments
// are reordered, not just passed on. A null domain gives the slot the same arguments as the plain
// form, apart from the name.
void vmimtStoreRRODomain(memDomainP domain, Uns32 bits, Offset offset, vmiReg ra, vmiReg rb,
                         vmiEndian endian, vmiConstraint constraint) {
    MT(morphStoreRRO, bits, offset, ra, rb, domain, endian, constraint);
}
void vmimtStoreRCODomain(memDomainP domain, Uns32 bits, Offset offset, vmiReg ra, Uns64 c,
                         vmiEndian endian, vmiConstraint constraint) {
    MT(morphStoreRCO, bits, offset, ra, c, domain, endian, constraint);
}
// The widths, offset and registers move up one place and the domain goes in after ra. The two
// widths are of one type, so destBits must stay ahead of memBits.
void vmimtLoadRRODomain(memDomainP domain, Uns32 destBits, Uns32 memBits, Offset offset, vmiReg rd,
                        vmiReg ra, vmiEndian endian, Bool signExtend, vmiConstraint constraint) {
    MT(morphLoadRRO, destBits, memBits, offset, rd, ra, domain, endian, signExtend, constraint);
}
void vmimtTryStoreRCDomain(memDomainP domain, Uns32 bits, Offset offset, vmiReg ra,
                           vmiConstraint constraint) {
    MT(morphTryStoreRC, bits, offset, ra, domain, constraint);
}
void vmimtTryLoadRCDomain(memDomainP domain, Uns32 bits, Offset offset, vmiReg ra,
                          vmiConstraint constraint) {
    MT(morphTryLoadRC, bits, offset, ra, domain, constraint);
}
void vmimtPreLoadRCDomain(memDomainP domain, Offset offset, vmiReg ra, vmiAccessKind kind) {
    MT(morphPreLoadRC, offset, ra, domain, kind);
}
void vmimtSetAddressMask(Uns64 mask) { MT(morphSetAddressMask, mask); }

// The target is the register ra, while linkPC is a constant address and linkReg another register.
// ra and linkReg share a type, and linkPC stands before both.
void vmimtCondJumpReg(vmiReg flag, Bool select, Addr linkPC, vmiReg ra, vmiReg linkReg,
                      vmiJumpHint hint) {
    MT(morphCondJumpReg, flag, select, linkPC, ra, linkReg, hint);
}
// The delay-slot forms put the slot count in front and add linkValue at the end. linkValue is
// separate from linkPC, and both are passed on; neither is derived from the other here.
void vmimtCondJumpRegDelaySlot(Int32 slots, vmiReg flag, Bool select, Addr linkPC, vmiReg ra,
                               vmiReg linkReg, vmiJumpHint hint, Uns64 linkValue) {
    MT(morphCondJumpRegDelaySlot, slots, flag, select, linkPC, ra, linkReg, hint, linkValue);
}
// The parameters are the same as in the form without Annul. The difference lies wholly in which
// slot is called, so choosing the wrong entry point still compiles.
void vmimtCondJumpRegDelaySlotAnnul(Int32 slots, vmiReg flag, Bool select, Addr linkPC, vmiReg ra,
                                    vmiReg linkReg, vmiJumpHint hint, Uns64 linkValue) {
    MT(morphCondJumpRegDelaySlotAnnul, slots, flag, select, linkPC, ra, linkReg, hint, linkValue);
}
// The conditional jumps take toAddress before linkPC, while vmimtUncondJump and its delay-slot
// form take linkPC first. Both are of type Addr, so a call copied from one family to the other
// compiles with the target and the link address exchanged.
void vmimtCondJump(vmiReg flag, Bool select, Addr toAddress, Addr linkPC, vmiReg linkReg,
                   vmiJumpHint hint) {
    MT(morphCondJump, flag, select, toAddress, linkPC, linkReg, hint);
}
void vmimtCondJumpDelaySlot(Int32 slots, vmiReg flag, Bool select, Addr toAddress, Addr linkPC,
                            vmiReg linkReg, vmiJumpHint hint, Uns64 linkValue) {
    MT(morphCondJumpDelaySlot, slots, flag, select, toAddress, linkPC, linkReg, hint, linkValue);
}
void vmimtCondJumpDelaySlotAnnul(Int32 slots, vmiReg flag, Bool select, Addr toAddress, Addr linkPC,
                                 vmiReg linkReg, vmiJumpHint hint, Uns64 linkValue) {
    MT(morphCondJumpDelaySlotAnnul, slots, flag, select, toAddress, linkPC, linkReg, hint,
       linkValue);
}
void vmimtUncondJumpReg(Addr linkPC, vmiReg ra, vmiReg linkReg, vmiJumpHint hint) {
    MT(morphUncondJumpReg, linkPC, ra, linkReg, hint);
}
void vmimtUncondJumpRegDelaySlot(Int32 slots, Addr linkPC, vmiReg ra, vmiReg linkReg,
                                 vmiJumpHint hint, Uns64 linkValue) {
    MT(morphUncondJumpRegDelaySlot, slots, linkPC, ra, linkReg, hint, linkValue);
}
// linkPC comes first here, the reverse of vmimtCondJump.
void vmimtUncondJump(Addr linkPC, Addr toAddress, vmiReg linkReg, vmiJumpHint hint) {
    MT(morphUncondJump, linkPC, toAddress, linkReg, hint);
}
void vmimtUncondJumpDelaySlot(Int32 slots, Addr linkPC, Addr toAddress, vmiReg linkReg,
                              vmiJumpHint hint, Uns64 linkValue) {
    MT(morphUncondJumpDelaySlot, slots, linkPC, toAddress, linkReg, hint, linkValue);
}
// The C and R forms differ in the continuation, a constant address here and a register in the next
// one. The target is a constant address in both.
void vmimtEnterDelaySlotC(Int32 slots, Addr continuation, Addr target, Uns64 linkValue) {
    MT(morphEnterDelaySlotC, slots, continuation, target, linkValue);
}
void vmimtEnterDelaySlotR(Int32 slots, vmiReg continuation, Addr target, Uns64 linkValue) {
    MT(morphEnterDelaySlotR, slots, continuation, target, linkValue);
}
void vmimtGetDelaySlotNextPC(vmiReg rd, Bool nextPC) { MT(morphGetDelaySlotNextPC, rd, nextPC); }

void vmimtEndBlock(void) { MT(morphEndBlock); }
void vmimtGetBlockMask(vmiReg rd) { MT(morphGetBlockMask, rd); }
void vmimtSetBlockMaskC(Uns32 mask) { MT(morphSetBlockMaskC, mask); }
void vmimtSetBlockMaskR(vmiReg rs) { MT(morphSetBlockMaskR, rs); }
void vmimtValidateBlockMask(Uns32 mask) { MT(morphValidateBlockMask, mask); }
// The value to validate is in a register of the given width and modeMask is 64 bits wide, where
// vmimtValidateBlockMask takes a single 32-bit constant.
void vmimtValidateBlockMaskR(Uns32 bits, vmiReg r, Uns64 modeMask) {
    MT(morphValidateBlockMaskR, bits, r, modeMask);
}
void vmimtTagBlock(Uns8 tag) { MT(morphTagBlock, tag); }
void vmimtPolymorphicBlock(Uns32 bits, vmiReg r) { MT(morphPolymorphicBlock, bits, r); }
// The answer is returned to the caller at morph time, not written to a simulated register, so a
// model can use it to decide which calls to make next.
Bool vmimtIsDirtyR(Uns32 bits, vmiReg r) { return MT(morphIsDirtyR, bits, r); }
Bool vmimtIsPair(void) { return MT(morphIsPair); }

// The engine supplies the label. The same pointer is then given to vmimtInsertLabel and to the
// jumps that lead to it, all of which abort on a null label before the engine is called.
vmiLabelP vmimtNewLabel(void) { return MT(morphNewLabel); }
void vmimtInsertLabel(vmiLabelP label) {
    VMIMT_CHECK(label, "label");
    MT(morphInsertLabel, label);
}
void vmimtUncondJumpLabel(vmiLabelP toLabel) {
    VMIMT_CHECK(toLabel, "toLabel");
    MT(morphUncondJumpLabel, toLabel);
}
void vmimtCondJumpLabel(vmiReg flag, Bool select, vmiLabelP toLabel) {
    VMIMT_CHECK(toLabel, "toLabel");
    MT(morphCondJumpLabel, flag, select, toLabel);
}
// No flag register is passed, unlike in vmimtCondJumpLabel: the slot gets just select and the
// label.
void vmimtCondJumpLabelFunctionResult(Bool select, vmiLabelP toLabel) {
    VMIMT_CHECK(toLabel, "toLabel");
    MT(morphCondJumpLabelFunctionResult, select, toLabel);
}
// Test and jump are one call, so no flag register is needed to carry the outcome. The separate
// way, vmimtTestRR followed by vmimtCondJumpLabel, needs one.
void vmimtTestRRJumpLabel(Uns32 bits, vmiCondition cond, vmiReg rs1, vmiReg rs2,
                          vmiLabelP toLabel) {
    VMIMT_CHECK(toLabel, "toLabel");
    MT(morphTestRRJumpLabel, bits, cond, rs1, rs2, toLabel);
}
void vmimtTestRCJumpLabel(Uns32 bits, vmiCondition cond, vmiReg rs, Uns64 c, vmiLabelP toLabel) {
    VMIMT_CHECK(toLabel, "toLabel");
    MT(morphTestRCJumpLabel, bits, cond, rs, c, toLabel);
}
void vmimtCompareRRJumpLabel(Uns32 bits, vmiCondition cond, vmiReg rs1, vmiReg rs2,
                             vmiLabelP toLabel) {
    VMIMT_CHECK(toLabel, "toLabel");
    MT(morphCompareRRJumpLabel, bits, cond, rs1, rs2, toLabel);
}
void vmimtCompareRCJumpLabel(Uns32 bits, vmiCondition cond, vmiReg rs, Uns64 c, vmiLabelP toLabel) {
    VMIMT_CHECK(toLabel, "toLabel");
    MT(morphCompareRCJumpLabel, bits, cond, rs, c, toLabel);
}
// As in vmimtBitopVR, vBits is the width of rv and iBits that of ri; select goes ahead of the
// registers.
void vmimtTestBitVRJumpLabel(Uns32 vBits, Uns32 iBits, Bool select, vmiReg rv, vmiReg ri,
                             vmiLabelP toLabel) {
    VMIMT_CHECK(toLabel, "toLabel");
    MT(morphTestBitVRJumpLabel, vBits, iBits, select, rv, ri, toLabel);
}
void vmimtDJNZLabel(Uns32 bits, vmiReg r, vmiLabelP toLabel) {
    VMIMT_CHECK(toLabel, "toLabel");
    MT(morphDJNZLabel, bits, r, toLabel);
}
void vmimtSkipIfAnnul(void) { MT(morphSkipIfAnnul); }

void vmimtYield(void) { MT(morphYield); }
void vmimtHalt(void) { MT(morphHalt); }
void vmimtInterrupt(void) { MT(morphInterrupt); }
void vmimtExit(void) { MT(morphExit); }
void vmimtFinish(void) { MT(morphFinish); }
void vmimtIdle(void) { MT(morphIdle); }
void vmimtAtomic(void) { MT(morphAtomic); }
void vmimtICount(Uns32 bits, vmiReg rd) { MT(morphICount, bits, rd); }

// Arguments of a run-time call are handed over one at a time by the vmimtArg calls, in the order
// of the function's parameters and ahead of vmimtCallResultAttrs, which has no argument list of
// its own.
void vmimtArgProcessor(void) { MT(morphArgProcessor); }
void vmimtArgUns32(Uns32 arg) { MT(morphArgUns32, arg); }
void vmimtArgUns64(Uns64 arg) { MT(morphArgUns64, arg); }
void vmimtArgFlt64(Flt64 arg) { MT(morphArgFlt64, arg); }
void vmimtArgReg(Uns32 bits, vmiReg r) { MT(morphArgReg, bits, r); }
void vmimtArgRegP(vmiPRegUsage usage, Uns32 bits, vmiReg r) { MT(morphArgRegP, usage, bits, r); }
void vmimtArgRegSimAddress(Uns32 bits, vmiReg r) { MT(morphArgRegSimAddress, bits, r); }
void vmimtArgSimAddress(Addr arg) { MT(morphArgSimAddress, arg); }
void vmimtArgSimPC(Uns32 bits) { MT(morphArgSimPC, bits); }
// Takes a host pointer, where vmimtArgSimAddress takes an address of the simulated machine.
void vmimtArgNatAddress(const void *arg) { MT(morphArgNatAddress, arg); }
// bits and rd describe where the function's result goes, not an argument. The function pointer is
// not checked here.
void vmimtCallResultAttrs(vmiCallFn function, Uns32 bits, vmiReg rd, vmiCallAttrs attrs) {
    MT(morphCall, function, bits, rd, attrs);
}
vmiReg vmimtGetSMPParentRegister(vmiReg r, Uns32 level) {
    return MT(morphGetSMPParentRegister, r, level);
}

// This form takes a host pointer, waiter, where vmimtConnGetRNB has a flag register. In both, peek
// comes before that last argument, and the put forms have no peek.
void vmimtConnGetRB(Uns32 bits, vmiReg rd, vmiReg connReg, Bool peek, void *waiter) {
    MT(morphConnGetRB, bits, rd, connReg, peek, waiter);
}
void vmimtConnGetRNB(Uns32 bits, vmiReg rd, vmiReg connReg, Bool peek, vmiReg flag) {
    MT(morphConnGetRNB, bits, rd, connReg, peek, flag);
}
// Destination first, as elsewhere: in a put the connection register comes before rs, in a get rd
// comes before the connection register.
void vmimtConnPutRB(Uns32 bits, vmiReg connReg, vmiReg rs, void *waiter) {
    MT(morphConnPutRB, bits, connReg, rs, waiter);
}
void vmimtConnPutRNB(Uns32 bits, vmiReg connReg, vmiReg rs, vmiReg flag) {
    MT(morphConnPutRNB, bits, connReg, rs, flag);
}

void vmimtRegNotReadR(Uns32 bits, vmiReg r) { MT(morphRegNotReadR, bits, r); }
// The register is identified by a text, not a vmiReg. Just the pointer is tested for null; an
// empty or unknown name reaches the engine.
void vmimtRegReadImpl(const char *name) {
    VMIMT_CHECK(name, "name");
    MT(morphRegReadImpl, name);
}
void vmimtRegWriteImpl(const char *name) {
    VMIMT_CHECK(name, "name");
    MT(morphRegWriteImpl, name);
}
void vmimtInstructionClassAdd(vmiInstructionClass iClass) { MT(morphInstructionClassAdd, iClass); }
void vmimtInstructionClassSub(vmiInstructionClass iClass) { MT(morphInstructionClassSub, iClass); }
void vmimtSetInstructionCondition(vmiInstructionCondition condition) {
    MT(morphSetInstructionCondition, condition);
}
// The register on the processor's side is given by a vmiRegInfoCP descriptor, the other by a plain
// vmiReg. vmimtSetR mirrors this, with the descriptor as the destination. Processor and descriptor
// are both checked first.
void vmimtGetR(vmiProcessorP processor, Uns32 bits, vmiReg rd, vmiRegInfoCP ra) {
    VMIMT_CHECK(processor, "processor");
    VMIMT_CHECK(ra, "ra");
    MT(morphGetR, processor, bits, rd, ra);
}
void vmimtSetR(vmiProcessorP processor, Uns32 bits, vmiRegInfoCP rd, vmiReg ra) {
    VMIMT_CHECK(processor, "processor");
    VMIMT_CHECK(rd, "rd");
    MT(morphSetR, processor, bits, rd, ra);
}

// Describes host storage as a register by its distance in bytes from the processor structure. With
// the processor at 0x1000, a pointer of 0x1840 gives offset 0x840 and one of 0xFC0 gives -0x40,
// which is why the offset is signed. The same storage gives a different register for another
// processor, and the register fits only while the distance between the two stays the same.
static vmiReg extRegister(vmiProcessorP processor, const void *pointer, Uns64 kind) {
    return vmiRegMake((Int64)((const char *)pointer - (const char *)processor), kind);
}
// The result is computed here without a call through the binding table. Both pointers are checked
// first, since a null one would still yield an offset, but a meaningless one.
vmiReg vmimtGetExtReg(vmiProcessorP processor, const void *pointer) {
    VMIMT_CHECK(processor, "processor");
    VMIMT_CHECK(pointer, "pointer");
    return extRegister(processor, pointer, VMI_REG_KIND_REG);
}
// Same offset as vmimtGetExtReg for the same pointer; the added VMI_REG_TEMP bit in the kind is
// the whole difference.
vmiReg vmimtGetExtTemp(vmiProcessorP processor, const void *pointer) {
    VMIMT_CHECK(processor, "processor");
    VMIMT_CHECK(pointer, "pointer");
    return extRegister(processor, pointer, VMI_REG_KIND_REG | VMI_REG_TEMP);
}

// rd and base are passed by address, so the slot can write the caller's two variables. The base is
// what the calls below take, there by value.
void vmimtGetIndexedRegister(vmiReg *rd, vmiReg *base, Uns32 bytes) {
    MT(morphGetIndexedRegister, rd, base, bytes);
}
// One slot serves adding and subtracting. The delta is signed, so subtracting 8 is a call with
// delta -8.
void vmimtAddBaseC(vmiReg base, Int32 delta, Uns32 wrapSize) {
    MT(morphAddSubBaseC, base, delta, wrapSize);
}
void vmimtGetBaseOffset(Uns32 bits, vmiReg rd, vmiReg base) {
    MT(morphGetBaseOffset, bits, rd, base);
}
// Shares the add-and-subtract naming of its slot, but the amount comes from a register with a
// scale. wrapLow and wrapHigh are adjacent and of one type, so their order must match the slot's.
void vmimtAddBaseR(vmiReg base, vmiReg index, Uns32 scale, Uns32 wrapSize, Bool wrapLow,
                   Bool wrapHigh) {
    MT(morphAddSubBaseR, base, index, scale, wrapSize, wrapLow, wrapHigh);
}
void vmimtAddSkipCountC(Uns64 c) { MT(morphAddSkipCountC, c); }
// The count comes from a register, so its width has to be given; the constant form above takes a
// plain 64-bit value.
void vmimtAddSkipCountR(Uns32 bits, vmiReg r) { MT(morphAddSkipCountR, bits, r); }
