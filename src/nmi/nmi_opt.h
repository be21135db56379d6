// The optimisation passes over a block's node list and the helpers they share. Each pass lives
// in a file of its own (nmi_opt_*.cpp); only the pipeline (nmi_pipeline.cpp) knows their order.
#pragma once

#include <cstdint>

#include "nmi/nmi_passes.h"

// Local optimisations.
void optimizationPassKillShiftRotateFlags();
void optimizationPassConstantFold();
void optimizationPassTrivialBinops();
void optimizationPassZeroExtendShiftPairs();
nmiNode *optimizationPassCombineMovOrInt(nmiNode *node);
void optimizationPassCombineMovOrIntAll(nmiNode *from = nullptr, bool sameInstruction = false);
void optimizationPassCombineOpMov();
// A temporary filled from a register for one FP operation of the instruction: the operation
// reads the register itself.
void optimizationPassMoveIntoFPOperands();
void optimizationPassMergeMovePair();
void optimizationPassMovePairs();
// `across`: also past plain work of other registers between the writer and the extension.
void optimizationPassMergeMoveExtendRR(bool across = false);
void optimizationPassSignExtendNonNegative();
// Shifts by 1-3 next to additions become one LEA.
void optimizationPassShiftAddLea();
void optimizationPassCondMove(nmiNode *from = nullptr);
void optimizationPassDeriveCompositeFlags();
void optimizationPassHoistBinops();
// A block whose last jump goes back to one of its later instructions: that instruction starts
// with a no-merge point, so that no operation moves into or out of the loop that starts there.
void optimizationPassInnerLoopStart(const amBlockRequest &r);
// Drops the fences of divisions that cannot trap on the host.
void optimizationPassUnfenceSafeDivisions();
void optimizationPassFuseGuardedDivisions();
// Follows the values the block gives registers forward, joined at labels: conditional jumps on
// known registers and ORs/ANDs of bits a register already has go.
void optimizationPassKnownValues();

// Memory windows.
bool isOptMemBlock(const amBlockRequest &request, uint32_t fetchType);
// Marks the accesses whose instructions may run again from their start.
void optimizationPassMemWindowReplay();
bool validateReplay(nmiNode *access);
// Builds the windows; the second pass turns their accesses into moves and says whether any
// window is left.
void optimizationPassMemWindows();
bool doMemWindowSecondPass();
nmiNode *emitMemWindowMoveRR(nmiNode *before, nmiReg rd, nmiReg rs, uint32_t dstBits,
                             uint32_t srcBits, bool bigEndian, bool sext);
// Folds in-place updates of window address registers into the windows.
void optimizationPassMemWindowBaseUpdates();
// OPT_MEM_KILL after the last use of each window.
void optimizationPassMemWindowKills();

// Control flow.
void optimizationPassLabels();
void optimizationPassStripJumpLabel();
void optimizationPassCombinePrePost();
// Moves the branch of the delayed jump that ends the block behind its delay slot; returns the
// node before the moved group, or null when nothing moved.
nmiNode *optimizationPassDSHoistInt(nmiNode *post);
void optimizationPassIndirectToDirect();
void optimizationPassSpinLoop(nmiBlockDesc *desc);
// A block that ends with a direct jump to its own start loops inside its host code.
void optimizationPassLoopBlock(const amBlockRequest &request);

namespace nmiopt {

// Binop classes: 0 never folded or hoisted, 1 plain, 2 shifts and rotates.
uint32_t binopClass(uint32_t op);
// A SET_FLAG directly follows the node.
bool setFlagFollows(const nmiNode *node);
// A SET_FLAG of the run directly after the node reads the carry (condition B or NB).
bool carryFlagFollows(const nmiNode *node);
// Evaluates a binop on constants as the generated code would; false when it must not be folded.
bool evalConstBinop(const nmiNode *node, uint32_t op, uint32_t bits, uint64_t a, uint64_t b,
                    uint64_t *result, uint8_t flags[5]);
// Puts a MOVE_RC of `value` in place of `node` and turns the SET_FLAG nodes after it into
// constant moves of their conditions; returns the new move.
nmiNode *replaceConstOp(nmiNode *node, nmiReg rd, uint32_t bits, uint64_t value,
                        const uint8_t flags[5]);
// The register operand's use class is dead.
inline bool isDead(nmiReg r) { return nmiRegClass(r) == NMI_CLASS_DEAD; }
inline bool optimisable(const nmiNode *node) { return !(node->flags & NMI_NF_NOOPT); }
// Copies the use class and negMark of `from` into `to`.
inline void takeClass(nmiReg &to, nmiReg from) {
    const uint64_t m = NMI_REG_CLASS_MASK | NMI_REG_NEG_MARK;
    to.info = (to.info & ~m) | (from.info & m);
}
// Whether a condition (0-15) holds for the five host flags CF, PF, ZF, SF, OF.
bool conditionHolds(uint32_t cond, const uint8_t flags[5]);
inline uint64_t maskBits(uint64_t value, uint32_t bits) {
    return bits >= 64 ? value : value & ((1ull << bits) - 1);
}
// The block's last node before the fences that follow a linked jump (they are never reached).
nmiNode *lastBeforeFences();
// Frees a node that the pass replaces, inheriting nothing.
void dropNode(nmiNode *node);
// The node's transfer result without a state: 0 for a plain register operation.
int32_t transferResult(nmiNode *node);
// Whether the node reads (mode 1), writes (mode 2) or either (3) any byte of the register.
bool touchesReg(nmiNode *node, nmiReg r, uint32_t bits, uint32_t mode);
// Whether the register ranges of two registers overlap.
bool regsOverlap(nmiReg a, uint32_t aBits, nmiReg b, uint32_t bBits);

} // namespace nmiopt
