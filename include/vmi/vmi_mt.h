/*
 * The morph-time interface: while a processor model translates an instruction it describes
 * the instruction's behaviour with these calls. Each checks the few pointers that must not be
 * null and calls the matching morph-time slot of its unit's binding table with its own name
 * first; the engine's code generator does the work.
 */
#ifndef VMI_MT_H
#define VMI_MT_H

#include "vmi/vmi_types.h"

/* Declares the operations from which a processor model builds the translation of one instruction,
   from register arithmetic and floating point to memory accesses, jumps and calls back into the
   model. A vmiReg operand names a register whose content is used when the translated code runs,
   while plain C values such as constants, widths and addresses are fixed at translation time.
   Operations take effect in the order they are described, so a result must be produced before a
   later call names it. Some sequences span several calls: labels are created, jumped to and
   inserted, and arguments are queued before the call that takes them. */
VMI_BEGIN_DECLS

vmiReg vmimtRegDelta(vmiReg r, Int32 delta);
/* The constant travels as 64 bits whatever bits is, and becomes part of the translation. A value
   that can change between runs of the same translated code must therefore come from a register
   instead. */
void vmimtMoveRC(Uns32 bits, vmiReg rd, Uns64 c);
void vmimtMoveRSimPC(Uns32 bits, vmiReg rd);
void vmimtMoveRR(Uns32 bits, vmiReg rd, vmiReg rs);
/* Each width belongs to the register that follows it. Widening 0xFF80 from 16 to 32 bits gives
   0xFFFFFF80 with signExtend and 0x0000FF80 without. */
void vmimtMoveExtendRR(Uns32 destBits, vmiReg rd, Uns32 srcBits, vmiReg rs, Bool signExtend);
/* The flag is tested when the translated code runs: rd takes rt if it equals select, otherwise rf.
   A C condition in the model would decide once, during translation. The three forms below replace
   rt, rf or both with constants. */
void vmimtCondMoveRRR(Uns32 bits, vmiReg flag, Bool select, vmiReg rd, vmiReg rt, vmiReg rf);
void vmimtCondMoveRRC(Uns32 bits, vmiReg flag, Bool select, vmiReg rd, vmiReg rt, Uns64 f);
void vmimtCondMoveRCR(Uns32 bits, vmiReg flag, Bool select, vmiReg rd, Uns64 t, vmiReg rf);
void vmimtCondMoveRCC(Uns32 bits, vmiReg flag, Bool select, vmiReg rd, Uns64 t, Uns64 f);
/* The element is picked at run time from index, scale and the signed offset, so its position is
   unknown during translation; check says how an index out of range is treated. */
void vmimtZeroRV(Uns32 bits, vmiReg rd, Uns32 indexBits, vmiReg index, Int32 offset, Uns32 scale,
                 vmiVCheck check);
void vmimtMoveRRV(Uns32 bits, vmiReg rd, vmiReg rs, Uns32 indexBits, vmiReg index, Int32 offset,
                  Uns32 scale, vmiVCheck check);
void vmimtUnopR(Uns32 bits, vmiUnop op, vmiReg rd, vmiFlagsCP flags);
void vmimtUnopRR(Uns32 bits, vmiUnop op, vmiReg rd, vmiReg rs, vmiFlagsCP flags);
void vmimtUnopRC(Uns32 bits, vmiUnop op, vmiReg rd, Uns64 c, vmiFlagsCP flags);
void vmimtBinopRR(Uns32 bits, vmiBinop op, vmiReg rd, vmiReg rs, vmiFlagsCP flags);
void vmimtBinopRRR(Uns32 bits, vmiBinop op, vmiReg rd, vmiReg rs1, vmiReg rs2, vmiFlagsCP flags);
void vmimtBinopRC(Uns32 bits, vmiBinop op, vmiReg rd, Uns64 c, vmiFlagsCP flags);
void vmimtBinopRCC(Uns32 bits, vmiBinop op, vmiReg rd, Uns64 c1, Uns64 c2, vmiFlagsCP flags);
void vmimtBinopRRC(Uns32 bits, vmiBinop op, vmiReg rd, vmiReg rs1, Uns64 c, vmiFlagsCP flags);
/* The constant is the left operand here, which matters for operations that do not commute:
   subtracting with c 10 and rs2 3 gives 7, where the form above, with the same values, gives -7. */
void vmimtBinopRCR(Uns32 bits, vmiBinop op, vmiReg rd, Uns64 c, vmiReg rs2, vmiFlagsCP flags);
/* The product is twice as wide as the operands and is split over two registers. Unsigned at 32
   bits, 0xFFFFFFFF times itself is 0xFFFFFFFE00000001, so rdH gets 0xFFFFFFFE and rdL gets 1. */
void vmimtMulopRRR(Uns32 bits, vmiBinop op, vmiReg rdH, vmiReg rdL, vmiReg rs1, vmiReg rs2,
                   vmiFlagsCP flags);
/* The dividend is the double-width pair rsH:rsL, so rsH must hold a proper extension even for a
   small dividend. At 32 bits, rsH 1 and rsL 0 divided by 2 give quotient 0x80000000 and remainder
   0; divided by 1, the quotient needs 33 bits and does not fit. The exception kinds in
   vmi_arith_except.h cover both overflow and a zero divisor. */
void vmimtDivopRRR(Uns32 bits, vmiBinop op, vmiReg rdQ, vmiReg rdR, vmiReg rsH, vmiReg rsL,
                   vmiReg rs, vmiFlagsCP flags);
/* The value and the bit index have separate widths, so a narrow index register can address a wide
   value. */
void vmimtBitopVR(Uns32 vBits, Uns32 iBits, vmiBitop op, vmiReg rv, vmiReg ri, vmiReg flag);
void vmimtCompareRR(Uns32 bits, vmiCondition cond, vmiReg rs1, vmiReg rs2, vmiReg flag);
void vmimtCompareRC(Uns32 bits, vmiCondition cond, vmiReg rs, Uns64 c, vmiReg flag);
void vmimtCompareCR(Uns32 bits, vmiCondition cond, Uns64 c, vmiReg rs, vmiReg flag);
void vmimtTestRR(Uns32 bits, vmiCondition cond, vmiReg rs1, vmiReg rs2, vmiReg flag);
void vmimtTestRC(Uns32 bits, vmiCondition cond, vmiReg rs, Uns64 c, vmiReg flag);
void vmimtTestCR(Uns32 bits, vmiCondition cond, Uns64 c, vmiReg rs, vmiReg flag);
/* The parameter is eight bits wide, so C silently drops higher bits of a larger argument: 0x13F
   arrives as 0x3F. */
void vmimtSetShiftMask(Uns8 mask);

/* Each type stands directly before its own register, destination first. The layout behind config
   is defined in vmi_fp.h, which a model must include to fill one in. */
void vmimtFConvertRR(vmiFType destType, vmiReg fd, vmiFType srcType, vmiReg fs, vmiFPRC round,
                     vmiReg flags, vmiFPConfigCP config);
void vmimtFUnopRR(vmiFType type, vmiFUnop op, vmiReg fd, vmiReg fs, vmiReg flags,
                  vmiFPConfigCP config);
void vmimtFBinopRRR(vmiFType type, vmiFBinop op, vmiReg fd, vmiReg fs1, vmiReg fs2, vmiReg flags,
                    vmiFPConfigCP config);
void vmimtFTernopRRRR(vmiFType type, vmiFTernop op, vmiReg fd, vmiReg fs1, vmiReg fs2, vmiReg fs3,
                      vmiReg flags, Bool roundInt, vmiFPConfigCP config);
void vmimtFCompareRR(vmiFType type, vmiReg rd, vmiReg fs1, vmiReg fs2, vmiReg flags,
                     Bool allowQNaN, vmiFPConfigCP config);
/* Writes one of four constants to rd, resultBits wide, according to the relation of fs1 to fs2.
   With valueUN 3, valueEQ 0, valueLT 1 and valueGT 2, comparing 1.0 with 2.0 gives 1, and a NaN
   operand gives 3. */
void vmimtFCompareRRC(Uns32 resultBits, vmiFType type, vmiReg rd, vmiReg fs1, vmiReg fs2,
                      vmiReg flags, Bool allowQNaN, Uns32 valueUN, Uns32 valueEQ, Uns32 valueLT,
                      Uns32 valueGT, vmiFPConfigCP config);
/* The element count comes first here, but after the type in the other SIMD forms. Both are plain
   integer codes to C, so exchanging them can compile unnoticed. */
void vmimtFConvertSimdRR(Uns32 num, vmiFType destType, vmiReg fd, vmiFType srcType, vmiReg fs,
                         vmiFPRC round, vmiReg flags, vmiFPConfigCP config);
void vmimtFUnopSimdRR(vmiFType type, Uns32 num, vmiFUnop op, vmiReg fd, vmiReg fs, vmiReg flags,
                      vmiFPConfigCP config);
void vmimtFBinopSimdRRR(vmiFType type, Uns32 num, vmiFBinop op, vmiReg fd, vmiReg fs1,
                        vmiReg fs2, vmiReg flags, vmiFPConfigCP config);
void vmimtFTernopSimdRRRR(vmiFType type, Uns32 num, vmiFTernop op, vmiReg fd, vmiReg fs1,
                          vmiReg fs2, vmiReg fs3, vmiReg flags, Bool roundInt,
                          vmiFPConfigCP config);
void vmimtFCompareSimdRR(vmiFType type, Uns32 num, vmiReg rd, vmiReg fs1, vmiReg fs2,
                         vmiReg flags, Bool allowQNaN, vmiFPConfigCP config);
void vmimtFCompareSimdRRC(Uns32 resultBits, vmiFType type, Uns32 num, vmiReg rd, vmiReg fs1,
                          vmiReg fs2, vmiReg flags, Bool allowQNaN, Uns32 valueUN, Uns32 valueEQ,
                          Uns32 valueLT, Uns32 valueGT, vmiFPConfigCP config);
/* Opens a group of floating-point operations that vmimtFEnd closes; the flags register and
   configuration for the group are given at the end, so the two calls belong together. */
void vmimtFStart(void);
void vmimtFEnd(Uns32 num, vmiReg flags, vmiFPConfigCP config);
void vmimtFSetRounding(vmiFPRC round);

void vmimtStoreRRO(Uns32 bits, Offset offset, vmiReg ra, vmiReg rb, vmiEndian endian,
                   vmiConstraint constraint);
void vmimtStoreRCO(Uns32 bits, Offset offset, vmiReg ra, Uns64 c, vmiEndian endian,
                   vmiConstraint constraint);
/* memBits is the width in memory and destBits the width written to rd. Loading the byte 0x80 into
   32 bits gives 0xFFFFFF80 with signExtend and 0x00000080 without. */
void vmimtLoadRRO(Uns32 destBits, Uns32 memBits, Offset offset, vmiReg rd, vmiReg ra,
                  vmiEndian endian, Bool signExtend, vmiConstraint constraint);
/* There is no value to store here, and no destination in the load form below, so these describe a
   trial of the access rather than a transfer of data. */
void vmimtTryStoreRC(Uns32 bits, Offset offset, vmiReg ra, vmiConstraint constraint);
void vmimtTryLoadRC(Uns32 bits, Offset offset, vmiReg ra, vmiConstraint constraint);
void vmimtPreLoadRC(Offset offset, vmiReg ra, vmiAccessKind kind);
void vmimtNoFlushRC(Uns32 bits, Offset offset, vmiReg ra);
/* The domain forms match the ones above with the domain added in front. It is a pointer fixed at
   translation, so the translated code keeps using the domain chosen then. */
void vmimtStoreRRODomain(memDomainP domain, Uns32 bits, Offset offset, vmiReg ra, vmiReg rb,
                         vmiEndian endian, vmiConstraint constraint);
void vmimtStoreRCODomain(memDomainP domain, Uns32 bits, Offset offset, vmiReg ra, Uns64 c,
                         vmiEndian endian, vmiConstraint constraint);
void vmimtLoadRRODomain(memDomainP domain, Uns32 destBits, Uns32 memBits, Offset offset,
                        vmiReg rd, vmiReg ra, vmiEndian endian, Bool signExtend,
                        vmiConstraint constraint);
void vmimtTryStoreRCDomain(memDomainP domain, Uns32 bits, Offset offset, vmiReg ra,
                           vmiConstraint constraint);
void vmimtTryLoadRCDomain(memDomainP domain, Uns32 bits, Offset offset, vmiReg ra,
                          vmiConstraint constraint);
void vmimtPreLoadRCDomain(memDomainP domain, Offset offset, vmiReg ra, vmiAccessKind kind);
void vmimtSetAddressMask(Uns64 mask);

void vmimtCondJumpReg(vmiReg flag, Bool select, Addr linkPC, vmiReg ra, vmiReg linkReg,
                      vmiJumpHint hint);
void vmimtCondJumpRegDelaySlot(Int32 slots, vmiReg flag, Bool select, Addr linkPC, vmiReg ra,
                               vmiReg linkReg, vmiJumpHint hint, Uns64 linkValue);
void vmimtCondJumpRegDelaySlotAnnul(Int32 slots, vmiReg flag, Bool select, Addr linkPC,
                                    vmiReg ra, vmiReg linkReg, vmiJumpHint hint,
                                    Uns64 linkValue);
/* The target precedes linkPC here, but vmimtUncondJump takes linkPC first. Both are Addr, so the
   compiler does not notice an exchange. */
void vmimtCondJump(vmiReg flag, Bool select, Addr toAddress, Addr linkPC, vmiReg linkReg,
                   vmiJumpHint hint);
void vmimtCondJumpDelaySlot(Int32 slots, vmiReg flag, Bool select, Addr toAddress, Addr linkPC,
                            vmiReg linkReg, vmiJumpHint hint, Uns64 linkValue);
void vmimtCondJumpDelaySlotAnnul(Int32 slots, vmiReg flag, Bool select, Addr toAddress,
                                 Addr linkPC, vmiReg linkReg, vmiJumpHint hint, Uns64 linkValue);
void vmimtUncondJumpReg(Addr linkPC, vmiReg ra, vmiReg linkReg, vmiJumpHint hint);
void vmimtUncondJumpRegDelaySlot(Int32 slots, Addr linkPC, vmiReg ra, vmiReg linkReg,
                                 vmiJumpHint hint, Uns64 linkValue);
void vmimtUncondJump(Addr linkPC, Addr toAddress, vmiReg linkReg, vmiJumpHint hint);
void vmimtUncondJumpDelaySlot(Int32 slots, Addr linkPC, Addr toAddress, vmiReg linkReg,
                              vmiJumpHint hint, Uns64 linkValue);
void vmimtEnterDelaySlotC(Int32 slots, Addr continuation, Addr target, Uns64 linkValue);
/* Only the continuation moves into a register in this form; the target is still a translation-time
   constant. */
void vmimtEnterDelaySlotR(Int32 slots, vmiReg continuation, Addr target, Uns64 linkValue);
void vmimtGetDelaySlotNextPC(vmiReg rd, Bool nextPC);

void vmimtEndBlock(void);
void vmimtGetBlockMask(vmiReg rd);
void vmimtSetBlockMaskC(Uns32 mask);
void vmimtSetBlockMaskR(vmiReg rs);
void vmimtValidateBlockMask(Uns32 mask);
void vmimtValidateBlockMaskR(Uns32 bits, vmiReg r, Uns64 modeMask);
/* Tags have eight bits, so 256 would arrive as 0. */
void vmimtTagBlock(Uns8 tag);
void vmimtPolymorphicBlock(Uns32 bits, vmiReg r);
/* This and vmimtIsPair answer the model's own C code during translation, so the result can steer
   which operations are described but is not a run-time test. */
Bool vmimtIsDirtyR(Uns32 bits, vmiReg r);
Bool vmimtIsPair(void);

/* Creates a label without placing it. Jumps may name it before vmimtInsertLabel fixes its
   position, which is how code is skipped forwards: create, jump, describe the skipped operations,
   insert. */
vmiLabelP vmimtNewLabel(void);
void vmimtInsertLabel(vmiLabelP label);
void vmimtUncondJumpLabel(vmiLabelP toLabel);
void vmimtCondJumpLabel(vmiReg flag, Bool select, vmiLabelP toLabel);
/* Takes no flag register because it tests the result of the function called just before, so it
   must directly follow that call. */
void vmimtCondJumpLabelFunctionResult(Bool select, vmiLabelP toLabel);
void vmimtTestRRJumpLabel(Uns32 bits, vmiCondition cond, vmiReg rs1, vmiReg rs2,
                          vmiLabelP toLabel);
void vmimtTestRCJumpLabel(Uns32 bits, vmiCondition cond, vmiReg rs, Uns64 c, vmiLabelP toLabel);
void vmimtCompareRRJumpLabel(Uns32 bits, vmiCondition cond, vmiReg rs1, vmiReg rs2,
                             vmiLabelP toLabel);
void vmimtCompareRCJumpLabel(Uns32 bits, vmiCondition cond, vmiReg rs, Uns64 c,
                             vmiLabelP toLabel);
/* With rv 0x8 and ri 3 the tested bit is 1, so the jump is taken if select is true. */
void vmimtTestBitVRJumpLabel(Uns32 vBits, Uns32 iBits, Bool select, vmiReg rv, vmiReg ri,
                             vmiLabelP toLabel);
void vmimtDJNZLabel(Uns32 bits, vmiReg r, vmiLabelP toLabel);
void vmimtSkipIfAnnul(void);

/* These calls return to the model, which goes on describing the instruction; the effect comes when
   the translated code reaches that point. */
void vmimtYield(void);
void vmimtHalt(void);
void vmimtInterrupt(void);
void vmimtExit(void);
void vmimtFinish(void);
void vmimtIdle(void);
void vmimtAtomic(void);
void vmimtICount(Uns32 bits, vmiReg rd);

/* Arguments are queued one by one, in the order of the called function's parameters, and
   vmimtCallResultAttrs then uses them. The C compiler cannot check them against the function, so
   number, order and widths must be matched by hand. */
void vmimtArgProcessor(void);
void vmimtArgUns32(Uns32 arg);
void vmimtArgUns64(Uns64 arg);
void vmimtArgFlt64(Flt64 arg);
void vmimtArgReg(Uns32 bits, vmiReg r);
/* Passes a pointer to the register rather than its value; usage tells the code generator whether
   the function reads or writes through it, so it must match what the function does. */
void vmimtArgRegP(vmiPRegUsage usage, Uns32 bits, vmiReg r);
void vmimtArgRegSimAddress(Uns32 bits, vmiReg r);
void vmimtArgSimAddress(Addr arg);
void vmimtArgSimPC(Uns32 bits);
/* The pointer itself is built into the translation, so the object must live as long as the
   translated code can run. */
void vmimtArgNatAddress(const void *arg);
void vmimtCallResultAttrs(vmiCallFn function, Uns32 bits, vmiReg rd, vmiCallAttrs attrs);
vmiReg vmimtGetSMPParentRegister(vmiReg r, Uns32 level);

void vmimtConnGetRB(Uns32 bits, vmiReg rd, vmiReg connReg, Bool peek, void *waiter);
/* Reports through flag whether the transfer took place, whereas the form above has no flag and
   takes a waiter instead. */
void vmimtConnGetRNB(Uns32 bits, vmiReg rd, vmiReg connReg, Bool peek, vmiReg flag);
void vmimtConnPutRB(Uns32 bits, vmiReg connReg, vmiReg rs, void *waiter);
void vmimtConnPutRNB(Uns32 bits, vmiReg connReg, vmiReg rs, vmiReg flag);

void vmimtRegNotReadR(Uns32 bits, vmiReg r);
void vmimtRegReadImpl(const char *name);
void vmimtRegWriteImpl(const char *name);
void vmimtInstructionClassAdd(vmiInstructionClass iClass);
void vmimtInstructionClassSub(vmiInstructionClass iClass);
void vmimtSetInstructionCondition(vmiInstructionCondition condition);
void vmimtGetR(vmiProcessorP processor, Uns32 bits, vmiReg rd, vmiRegInfoCP ra);
void vmimtSetR(vmiProcessorP processor, Uns32 bits, vmiRegInfoCP rd, vmiReg ra);

/* Descriptors of model state outside the register file: the byte offset of pointer from the
   processor handle, as a plain register (0x100) or as a temporary (0x1100). */
vmiReg vmimtGetExtReg(vmiProcessorP processor, const void *pointer);
/* Both forms encode an offset, not the pointer: state 0x40 bytes past the handle has the same
   offset in either, and the extra 0x1000 marks the temporary. */
vmiReg vmimtGetExtTemp(vmiProcessorP processor, const void *pointer);

/* Takes descriptors by address so that it can update them; the base it leaves behind is what the
   base calls below work on. */
void vmimtGetIndexedRegister(vmiReg *rd, vmiReg *base, Uns32 bytes);
void vmimtAddBaseC(vmiReg base, Int32 delta, Uns32 wrapSize);
void vmimtGetBaseOffset(Uns32 bits, vmiReg rd, vmiReg base);
void vmimtAddBaseR(vmiReg base, vmiReg index, Uns32 scale, Uns32 wrapSize, Bool wrapLow,
                   Bool wrapHigh);
void vmimtAddSkipCountC(Uns64 c);
void vmimtAddSkipCountR(Uns32 bits, vmiReg r);

VMI_END_DECLS

#endif /* VMI_MT_H */
