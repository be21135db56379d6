// The morph-time interface: what a processor model calls (through its binding table) to describe
// one simulated instruction. Every function except nmimtRegDelta takes first the name of the
// model-facing entry point that called it, used only in messages. The parameter list after the
// name is the entry point's own list, unchanged.
#pragma once

#include <cstdint>

#include "nmi/nmi_node.h"

// Declares the calls that describe one instruction step by step, together with the checks they
// share. The void functions hand nothing back, so what they describe builds up in shared
// morph-time state and the order of the calls carries meaning. Letters at the end of many names
// show the operand kinds in order: nmimtBinopRRC takes two registers and then a constant.
// Registers share one type, and widths, operations and counts are plain uint32_t, so the compiler
// does not catch two swapped arguments of the same type.
struct memDomain;
typedef const struct vmiRegInfoS *nmiRegDescCP;
typedef const char *nmiName;

// Validation and register identifiers.
nmiReg nmimtRegDelta(nmiReg r, int32_t delta);
// rd and base are passed by address, so the call can replace both; the caller has to go on with
// the values as they stand afterwards.
void nmimtGetIndexedRegister(nmiName name, nmiReg *rd, nmiReg *base, uint32_t bytes);
void nmimtAddSubBaseC(nmiName name, nmiReg base, int32_t delta, uint32_t wrapSize);
void nmimtAddSubBaseR(nmiName name, nmiReg base, nmiReg index, uint32_t scale, uint32_t wrapSize,
                      uint8_t wrapLow, uint8_t wrapHigh);
void nmimtGetBaseOffset(nmiName name, uint32_t bits, nmiReg rd, nmiReg base);
nmiReg nmimtGetSMPParentRegister(nmiName name, nmiReg r, uint32_t level);
void nmimtAddSkipCountC(nmiName name, uint64_t c);
void nmimtAddSkipCountR(nmiName name, uint32_t bits, nmiReg r);
// adjustShiftRotate applies the context's mask to constant counts, so the mask has to be set
// before the shift or rotate it is meant for.
void nmimtSetShiftMask(nmiName name, uint8_t mask);

// Moves.
void nmimtMoveRC(nmiName name, uint32_t bits, nmiReg rd, uint64_t c);
void nmimtMoveRR(nmiName name, uint32_t bits, nmiReg rd, nmiReg rs);
void nmimtMoveRSimPC(nmiName name, uint32_t bits, nmiReg rd);
// sext is a uint8_t: a test such as x & 0x100 would arrive as 0, so reduce it to 0 or 1 first.
void nmimtMoveExtendRR(nmiName name, uint32_t dstBits, nmiReg rd, uint32_t srcBits, nmiReg rs,
                       uint8_t sext);
// The four conditional moves differ in which of the two candidates are constants. Each candidate
// keeps its place: the RCR form has its constant before rsNe, the RRC form after rsEq.
void nmimtCondMoveRRR(nmiName name, uint32_t bits, nmiReg flag, uint8_t select, nmiReg rd,
                      nmiReg rsEq, nmiReg rsNe);
void nmimtCondMoveRRC(nmiName name, uint32_t bits, nmiReg flag, uint8_t select, nmiReg rd,
                      nmiReg rsEq, uint64_t c);
void nmimtCondMoveRCR(nmiName name, uint32_t bits, nmiReg flag, uint8_t select, nmiReg rd,
                      uint64_t c, nmiReg rsNe);
void nmimtCondMoveRCC(nmiName name, uint32_t bits, nmiReg flag, uint8_t select, nmiReg rd,
                      uint64_t c1, uint64_t c2);
void nmimtZeroRV(nmiName name, uint32_t bits, nmiReg rd, uint32_t indexBits, nmiReg ri,
                 int32_t offset, uint32_t scale, uint32_t check);
void nmimtMoveRRV(nmiName name, uint32_t bits, nmiReg rd, nmiReg rs, uint32_t indexBits, nmiReg ri,
                  int32_t offset, uint32_t scale, uint32_t check);

// Integer operations.
void nmimtUnopR(nmiName name, uint32_t bits, uint32_t op, nmiReg rd, const nmiFlagRegs *flags);
void nmimtUnopRR(nmiName name, uint32_t bits, uint32_t op, nmiReg rd, nmiReg rs,
                 const nmiFlagRegs *flags);
void nmimtUnopRC(nmiName name, uint32_t bits, uint32_t op, nmiReg rd, uint64_t c,
                 const nmiFlagRegs *flags);
// flags can name an output that the operation leaves undefined, such as CF for NMI_DIV; setFlags
// reports such a request once and emits no node for it.
void nmimtBinopRR(nmiName name, uint32_t bits, uint32_t op, nmiReg rd, nmiReg rs,
                  const nmiFlagRegs *flags);
void nmimtBinopRC(nmiName name, uint32_t bits, uint32_t op, nmiReg rd, uint64_t c,
                  const nmiFlagRegs *flags);
void nmimtBinopRRR(nmiName name, uint32_t bits, uint32_t op, nmiReg rd, nmiReg rs1, nmiReg rs2,
                   const nmiFlagRegs *flags);
void nmimtBinopRRC(nmiName name, uint32_t bits, uint32_t op, nmiReg rd, nmiReg rs1, uint64_t c,
                   const nmiFlagRegs *flags);
// The constant is the first operand here. Order matters for operations such as NMI_SUB, so this
// form cannot be exchanged for the RRC form with the same values.
void nmimtBinopRCR(nmiName name, uint32_t bits, uint32_t op, nmiReg rd, uint64_t c, nmiReg rs2,
                   const nmiFlagRegs *flags);
void nmimtBinopRCC(nmiName name, uint32_t bits, uint32_t op, nmiReg rd, uint64_t c1, uint64_t c2,
                   const nmiFlagRegs *flags);
void nmimtMulopRRR(nmiName name, uint32_t bits, uint32_t op, nmiReg rdH, nmiReg rdL, nmiReg rs1,
                   nmiReg rs2, const nmiFlagRegs *flags);
// Five registers of one type follow op, two results and then three sources, so a swapped pair
// compiles without a message.
void nmimtDivopRRR(nmiName name, uint32_t bits, uint32_t op, nmiReg rdQ, nmiReg rdR, nmiReg rsH,
                   nmiReg rsL, nmiReg rsD, const nmiFlagRegs *flags);
void nmimtCompareRR(nmiName name, uint32_t bits, uint8_t cond, nmiReg rs1, nmiReg rs2, nmiReg flag);
void nmimtCompareRC(nmiName name, uint32_t bits, uint8_t cond, nmiReg rs, uint64_t c, nmiReg flag);
// For an ordered condition, testing c against rs is not the same as testing rs against c, so the
// constant's side matters when choosing between this and the RC form.
void nmimtCompareCR(nmiName name, uint32_t bits, uint8_t cond, uint64_t c, nmiReg rs, nmiReg flag);
void nmimtTestRR(nmiName name, uint32_t bits, uint8_t cond, nmiReg rs1, nmiReg rs2, nmiReg flag);
void nmimtTestRC(nmiName name, uint32_t bits, uint8_t cond, nmiReg rs, uint64_t c, nmiReg flag);

// Memory.
void nmimtStoreRRO(nmiName name, uint32_t bits, int64_t offset, nmiReg ra, nmiReg rs,
                   memDomain *domain, uint32_t endian, uint32_t constraint);
void nmimtStoreRCO(nmiName name, uint32_t bits, int64_t offset, nmiReg ra, uint64_t c,
                   memDomain *domain, uint32_t endian, uint32_t constraint);
// The register and memory widths are separate, so 8 bits of memory can fill a 32-bit register,
// with sext saying how to extend them. The address register ra follows rd here, but comes before
// the value in the store forms.
void nmimtLoadRRO(nmiName name, uint32_t dstBits, uint32_t memBits, int64_t offset, nmiReg rd,
                  nmiReg ra, memDomain *domain, uint32_t endian, uint8_t sext, uint32_t constraint);
void nmimtTryStoreRC(nmiName name, uint32_t bits, int64_t offset, nmiReg ra, memDomain *domain,
                     uint32_t constraint);
void nmimtTryLoadRC(nmiName name, uint32_t bits, int64_t offset, nmiReg ra, memDomain *domain,
                    uint32_t constraint);
void nmimtPreLoadRC(nmiName name, int64_t offset, nmiReg ra, memDomain *domain, uint32_t kind);
void nmimtNoFlushRC(nmiName name, uint32_t bits, int64_t offset, nmiReg ra, memDomain *domain);
void nmimtSetAddressMask(nmiName name, uint64_t mask);

// Block control.
void nmimtEndBlock(nmiName name);
void nmimtGetBlockMask(nmiName name, nmiReg rd);
void nmimtSetBlockMaskC(nmiName name, uint32_t mask);
void nmimtSetBlockMaskR(nmiName name, nmiReg rs);
void nmimtValidateBlockMask(nmiName name, uint32_t mask);
void nmimtValidateBlockMaskR(nmiName name, uint32_t bits, nmiReg r, uint64_t modeMask);
void nmimtTagBlock(nmiName name, uint8_t tag);
void nmimtPolymorphicBlock(nmiName name, uint32_t bits, nmiReg r);
// Answers the model while it is still morphing, so the model can choose what to describe next; the
// void functions nearby give nothing to decide on.
bool nmimtIsDirtyR(nmiName name, uint32_t bits, nmiReg r);
bool nmimtIsPair(nmiName name);

// Jumps and delay slots.
void nmimtUncondJump(nmiName name, uint64_t returnAddr, uint64_t target, nmiReg linkReg,
                     uint32_t hint);
void nmimtUncondJumpDelaySlot(nmiName name, int32_t slots, uint64_t returnAddr, uint64_t target,
                              nmiReg linkReg, uint32_t hint, uint64_t linkValue);
void nmimtUncondJumpReg(nmiName name, uint64_t returnAddr, nmiReg target, nmiReg linkReg,
                        uint32_t hint);
void nmimtUncondJumpRegDelaySlot(nmiName name, int32_t slots, uint64_t returnAddr, nmiReg target,
                                 nmiReg linkReg, uint32_t hint, uint64_t linkValue);
// target comes before returnAddr here, but after it in nmimtUncondJump. Both are uint64_t, so a
// call copied from one to the other still compiles with the two addresses exchanged.
void nmimtCondJump(nmiName name, nmiReg flag, uint8_t select, uint64_t target, uint64_t returnAddr,
                   nmiReg linkReg, uint32_t hint);
void nmimtCondJumpDelaySlot(nmiName name, int32_t slots, nmiReg flag, uint8_t select,
                            uint64_t target, uint64_t returnAddr, nmiReg linkReg, uint32_t hint,
                            uint64_t linkValue);
// Has the same argument list as nmimtCondJumpDelaySlot, so annulling is chosen by the function
// that is called and not by an argument.
void nmimtCondJumpDelaySlotAnnul(nmiName name, int32_t slots, nmiReg flag, uint8_t select,
                                 uint64_t target, uint64_t returnAddr, nmiReg linkReg,
                                 uint32_t hint, uint64_t linkValue);
void nmimtCondJumpReg(nmiName name, nmiReg flag, uint8_t select, uint64_t returnAddr, nmiReg target,
                      nmiReg linkReg, uint32_t hint);
void nmimtCondJumpRegDelaySlot(nmiName name, int32_t slots, nmiReg flag, uint8_t select,
                               uint64_t returnAddr, nmiReg target, nmiReg linkReg, uint32_t hint,
                               uint64_t linkValue);
void nmimtCondJumpRegDelaySlotAnnul(nmiName name, int32_t slots, nmiReg flag, uint8_t select,
                                    uint64_t returnAddr, nmiReg target, nmiReg linkReg,
                                    uint32_t hint, uint64_t linkValue);
// The C and R forms differ only in continuation, which is a constant or a register; target is a
// constant in both.
void nmimtEnterDelaySlotC(nmiName name, int32_t slots, uint64_t continuation, uint64_t target,
                          uint64_t linkValue);
void nmimtEnterDelaySlotR(nmiName name, int32_t slots, nmiReg continuation, uint64_t target,
                          uint64_t linkValue);
void nmimtGetDelaySlotNextPC(nmiName name, nmiReg rd, uint8_t nextPC);
void nmimtSkipIfAnnul(nmiName name);

// Labels.
nmiLabel *nmimtNewLabel(nmiName name);
// Takes the pointer that nmimtNewLabel returned. Creating and placing are separate steps, so a
// jump can name a label whose place comes later in the instruction.
void nmimtInsertLabel(nmiName name, nmiLabel *label);
void nmimtUncondJumpLabel(nmiName name, nmiLabel *label);
void nmimtCondJumpLabel(nmiName name, nmiReg flag, uint8_t select, nmiLabel *label);
// Has no flag register argument, so the value it tests has to come from an earlier step, the call
// whose result it uses.
void nmimtCondJumpLabelFunctionResult(nmiName name, uint8_t select, nmiLabel *label);
void nmimtTestRRJumpLabel(nmiName name, uint32_t bits, uint8_t cond, nmiReg rs1, nmiReg rs2,
                          nmiLabel *label);
void nmimtTestRCJumpLabel(nmiName name, uint32_t bits, uint8_t cond, nmiReg rs, uint64_t c,
                          nmiLabel *label);
void nmimtCompareRRJumpLabel(nmiName name, uint32_t bits, uint8_t cond, nmiReg rs1, nmiReg rs2,
                             nmiLabel *label);
void nmimtCompareRCJumpLabel(nmiName name, uint32_t bits, uint8_t cond, nmiReg rs, uint64_t c,
                             nmiLabel *label);
void nmimtTestBitVRJumpLabel(nmiName name, uint32_t vbits, uint32_t ibits, uint8_t select,
                             nmiReg rv, nmiReg ri, nmiLabel *label);
void nmimtBitopVR(nmiName name, uint32_t vbits, uint32_t ibits, uint32_t op, nmiReg rv, nmiReg ri,
                  nmiReg flag);
void nmimtDJNZLabel(nmiName name, uint32_t bits, nmiReg counter, nmiLabel *label);

// Calls, returns and counters.
void nmimtArgProcessor(nmiName name);
// The argument calls carry no position, so their order is what sets each value's place in the
// callee's parameter list, and they have to come before nmimtCall.
void nmimtArgUns32(nmiName name, uint32_t value);
void nmimtArgUns64(nmiName name, uint64_t value);
void nmimtArgFlt64(nmiName name, double value);
void nmimtArgReg(nmiName name, uint32_t bits, nmiReg r);
void nmimtArgRegP(nmiName name, uint32_t usage, uint32_t bits, nmiReg r);
void nmimtArgRegSimAddress(nmiName name, uint32_t bits, nmiReg r);
void nmimtArgSimAddress(nmiName name, uint64_t address);
void nmimtArgSimPC(nmiName name, uint32_t bits);
void nmimtArgNatAddress(nmiName name, const void *pointer);
// function is a const void pointer, so the compiler cannot check it: the arguments given before,
// bits and result have to match the real signature by hand.
void nmimtCall(nmiName name, const void *function, uint32_t bits, nmiReg result, uint32_t attrs);
void nmimtICount(nmiName name, uint32_t bits, nmiReg rd);
void nmimtYield(nmiName name);
void nmimtHalt(nmiName name);
void nmimtInterrupt(nmiName name);
void nmimtExit(nmiName name);
void nmimtFinish(nmiName name);
void nmimtIdle(nmiName name);
void nmimtAtomic(nmiName name);

// Connections.
void nmimtConnGetRB(nmiName name, uint32_t bits, nmiReg rd, nmiReg conn, uint8_t peek,
                    const void *pointer);
void nmimtConnGetRNB(nmiName name, uint32_t bits, nmiReg rd, nmiReg conn, uint8_t peek,
                     nmiReg flag);
// The put forms have conn before the data register, the get forms have it after. Both are nmiReg,
// so a swapped pair is not caught.
void nmimtConnPutRB(nmiName name, uint32_t bits, nmiReg conn, nmiReg rs, const void *pointer);
void nmimtConnPutRNB(nmiName name, uint32_t bits, nmiReg conn, nmiReg rs, nmiReg flag);

// Registers by description, register effects for attributes, instruction classes.
void nmimtGetR(nmiName name, vmiProcessorP processor, uint32_t bits, nmiReg rd, nmiRegDescCP reg);
// reg is the destination here and the source in nmimtGetR; in both, the destination is listed
// first.
void nmimtSetR(nmiName name, vmiProcessorP processor, uint32_t bits, nmiRegDescCP reg, nmiReg rs);
void nmimtRegNotReadR(nmiName name, uint32_t bits, nmiReg r);
void nmimtRegReadImpl(nmiName name, const char *regName);
void nmimtRegWriteImpl(nmiName name, const char *regName);
// Classes are bits, as nmiEndIntercept shows by or-ing NMI_CLASS_OPAQUE_INT into iclass, so one
// call can carry several.
void nmimtInstructionClassAdd(nmiName name, uint64_t iclass);
void nmimtInstructionClassSub(nmiName name, uint64_t iclass);
void nmimtSetInstructionCondition(nmiName name, uint32_t condition);

// Floating point.
struct pcFPUConfig;
void nmimtFSetRounding(nmiName name, uint32_t mode);
void nmimtFConvertRR(nmiName name, uint32_t dstType, nmiReg rd, uint32_t srcType, nmiReg rs,
                     uint32_t rounding, nmiReg flags, const pcFPUConfig *config);
// count comes before the types here, but after type in the other Simd forms. All of them are
// uint32_t, so a count of 4 in the wrong place would be taken as a type.
void nmimtFConvertSimdRR(nmiName name, uint32_t count, uint32_t dstType, nmiReg rd,
                         uint32_t srcType, nmiReg rs, uint32_t rounding, nmiReg flags,
                         const pcFPUConfig *config);
void nmimtFUnopRR(nmiName name, uint32_t type, uint32_t op, nmiReg rd, nmiReg rs, nmiReg flags,
                  const pcFPUConfig *config);
void nmimtFUnopSimdRR(nmiName name, uint32_t type, uint32_t count, uint32_t op, nmiReg rd,
                      nmiReg rs, nmiReg flags, const pcFPUConfig *config);
void nmimtFBinopRRR(nmiName name, uint32_t type, uint32_t op, nmiReg rd, nmiReg rs1, nmiReg rs2,
                    nmiReg flags, const pcFPUConfig *config);
void nmimtFBinopSimdRRR(nmiName name, uint32_t type, uint32_t count, uint32_t op, nmiReg rd,
                        nmiReg rs1, nmiReg rs2, nmiReg flags, const pcFPUConfig *config);
void nmimtFTernopRRRR(nmiName name, uint32_t type, uint32_t op, nmiReg rd, nmiReg rs1, nmiReg rs2,
                      nmiReg rs3, nmiReg flags, uint8_t option, const pcFPUConfig *config);
void nmimtFTernopSimdRRRR(nmiName name, uint32_t type, uint32_t count, uint32_t op, nmiReg rd,
                          nmiReg rs1, nmiReg rs2, nmiReg rs3, nmiReg flags, uint8_t option,
                          const pcFPUConfig *config);
// The caller supplies one result for each outcome, in the order UN, EQ, LT, GT, so no condition
// code is needed. A test that holds for LT or EQ passes 0, 1, 1, 0.
void nmimtFCompareRR(nmiName name, uint32_t resultBits, uint32_t type, nmiReg rd, nmiReg rs1,
                     nmiReg rs2, nmiReg flags, uint8_t option, uint32_t valueUN, uint32_t valueEQ,
                     uint32_t valueLT, uint32_t valueGT, const pcFPUConfig *config);
void nmimtFCompareSimdRR(nmiName name, uint32_t resultBits, uint32_t type, uint32_t count,
                         nmiReg rd, nmiReg rs1, nmiReg rs2, nmiReg flags, uint8_t option,
                         uint32_t valueUN, uint32_t valueEQ, uint32_t valueLT, uint32_t valueGT,
                         const pcFPUConfig *config);
void nmimtFStart(nmiName name);
// count, flags and config are given only when the group closes; nmimtFStart takes none of them and
// has to come first.
void nmimtFEnd(nmiName name, uint32_t count, nmiReg flags, const pcFPUConfig *config);

// Validation shared by the family (reported with the interface name).
void checkValidContext(nmiName name);
int64_t checkConstWidth(nmiName name, const char *argName, uint64_t value, uint32_t bits);
void checkValidRegId(nmiName name, const char *argName, nmiReg r);
void checkBitWidth_8_16_32_64(nmiName name, uint32_t bits);
void checkBitWidth_8_16_32(nmiName name, uint32_t bits);
void checkBitWidth_8_16_32_64_128(nmiName name, uint32_t bits);
void checkBitWidth128Bytes(nmiName name, uint32_t bits);
void checkBitWidth_x8(nmiName name, uint32_t bits);
void checkNotCompound(nmiName name);
// The constant count of a shift or rotate after the context's shift mask and the width rules;
// the operation may change (RCL <-> RCR).
uint64_t adjustShiftRotate(uint32_t *op, uint64_t count, uint32_t bits);

// Recording of registers read and written while instruction attributes are computed (provided
// by the instruction-attributes service).
void nmiRegReadImpl(nmiRegDescCP reg);
// Takes one description per call, so two written registers need two calls.
void nmiRegWriteImpl(nmiRegDescCP reg);
