// Ways out of a block: direct block jumps, jumps that may have to go indirect, the indirect-jump
// stubs with their per-site inline caches and the return-hint ring, and the long-jump trampolines
// through which generated code reaches routines beyond 32-bit reach.
#pragma once

#include "i86/encoder.h"

#include "nmi/nmi_node.h"

#include <cstdint>
#include <deque>

struct nmiNode;
struct nmiLinkRecord;
struct nmiLocalLabel;
struct i86PlatformData;

// Indirect-jump stub index bits.
constexpr unsigned I86_IJ_CALL = 1, I86_IJ_RETURN = 2, I86_IJ_DS = 4, I86_IJ_64 = 8;

// Labels of a helper function being generated: they must outlive the generator, until the
// function is placed, so they live in the generator's argument record.
struct i86StubLabels {
    std::deque<nmiLocalLabel> labels;
    nmiLocalLabel *make();
};

// The routine itself when it is within reach of the whole code area, else a trampoline named name
// that jumps to it, kept in cell.
void *getLongJumpFn(i86PlatformData *pd, const char *name, void *routine, void **cell);

// The indirect-jump stub of an index, generated on first use.
void *getIndirectStub(i86PlatformData *pd, unsigned index);

// Whether simulated addresses of the current block's instruction bus need 64 bits (the physical
// width counts for blocks translated at physical addresses).
bool i86IndirectAddress64(const nmiNode *node);
// The host register that carries a simulated jump target: RBX or EBX.
i86Reg i86TargetReg(const nmiNode *node);

// Forgets all registers and emits a direct block jump of a kind to the block at target (masked
// when mask is not 0).
void emitBlockJump(uint64_t target, uint64_t mask, uint32_t kind, bool skipForm = false);
// A direct exit at the last node, or (elsewhere) a direct exit that leaves the registers cached
// for the code after it; an indirect exit when the target may not be reached directly. kind is
// 0, or 2 for a jump into a delay slot.
void emitBlockJumpCheckNoDirect(nmiNode *node, uint64_t target, const nmiLinkRecord *link,
                                uint32_t kind);
// Points R11 at a new inline cache cell holding the empty block.
void emitSetIJumpCache();
// Pushes R13 (a block handle) onto the return-hint ring; uses RAX.
void emitSetReturnHintFrag();
// ANDs the target register with the link mask (masks 0 and all ones are not applied).
void emitMaskIndirectAddress(const nmiNode *node, uint64_t mask);
// Calls the indirect stub for the jump (call stubs when the link says call) with R11 and R13 set;
// the caller emits JMP RAX.
void emitCallOrJumpIndirect(nmiNode *node, const nmiLinkRecord *link, unsigned call32,
                            unsigned call64, unsigned jump32, unsigned jump64);
// Mask, page check, then return, call or jump stub, then JMP RAX. The target is in RBX/EBX.
void emitCallOrJumpOrReturnIndirect(nmiNode *node, const nmiLinkRecord *link, bool maskTarget);
