// The mandatory passes over a block's node list and the helpers they share. Only the pipeline
// (nmi_pipeline.cpp) knows the order in which they run.
#pragma once

#include <cstdint>
#include <vector>

#include "nmi/nmi_alloc.h"
#include "nmi/nmi_pipeline.h"

struct amBlockRequest;

// Instrumentation, counting and checks.
void mandatoryPassProfile(nmiBlockDesc *desc);
void mandatoryPassCompound();
void mandatoryPassFences();
void mandatoryPassValidate();
void mandatoryPassFunction();
void mandatoryPassMRUSets(nmiBlockDesc *desc);
// Returns the fetch type collected over the block (bits 0-3 of the memory model's fetch type).
uint32_t mandatoryPassVolatileFetch(nmiBlockDesc *desc);
void mandatoryPassVolatileCheck(nmiBlockDesc *desc, uint32_t fetchType);
void mandatoryPassTrace(nmiBlockDesc *desc, void *interceptReturn);
void mandatoryPassWatchRegisters();
void mandatoryPassBreakpoints(nmiBlockDesc *desc);
void mandatoryPassPCRegister();
void mandatoryPassCountInsert(nmiBlockDesc *desc, uint32_t fetchType);
void mandatoryPassBlockMasks(nmiBlockDesc *desc);
void mandatoryPassBranchInfoPostCount(nmiBlockDesc *desc);

// Branch resolution.
void mandatoryPassPCConstant();
void mandatoryPassBranchFixups(nmiBlockDesc *desc);
void mandatoryPassCleanup();
void mandatoryPassReplaceDSTarget(nmiBlockDesc *desc);

// Control flow.
void optimizationPassNoMergePoints(const amBlockRequest &request);

// The run-time check that a block's first instruction may be fetched.
void nmiValidateFetch(vmiProcessorP processor, uint64_t address);

namespace nmipass {

inline nmiContext &cxt() { return *nmiState.current; }

// The first node of every instruction, in order.
std::vector<nmiNode *> instructionStarts();
// The addresses of the block's instructions in the order it runs them, as the count was made.
const std::vector<uint64_t> &countedInstructionPCs();
// The address after the block: start + simulated size + slot bytes.
uint64_t blockAfter(const amBlockRequest &request);
// The address after the instruction that starts at node first, given the first node of the
// instruction that runs after it (null for the last): in a block continued through a jump the
// two need not be neighbours in memory.
uint64_t instructionEnd(const amBlockRequest &request, const nmiNode *first,
                        const nmiNode *following);
// A block continued through jumps: sets its simulated size and the bytes below its start from
// its code ranges (the span from the lowest to the highest byte). Nothing for other blocks.
void setBlockExtent(amBlockRequest &request);
// The delta from node addresses to simulated program counters.
int64_t linkDelta(const nmiNode *node);
// The block is translated position-independently.
bool positionIndependent();
// The block starts inside a delay slot.
bool startsInDelaySlot(const amBlockRequest &request);

// A register of the core's run state.
nmiReg coreReg(uint32_t which);
// The width of registers holding instruction addresses: the bus width rounded up to 32 or 64.
uint32_t pcBits();

// The FP configuration of a node that has one.
nmiFPConfig *fpConfig(nmiNode *node);
// Whether an FP node may leave the instruction through an exception: only a configuration with
// an exception handler delivers one. Other FP nodes end like any computation.
bool fpMayTrap(nmiNode *node);
bool isArgument(const nmiNode *node);
// A call inserted by the passes: the arguments are already in place before `before`.
nmiNode *insertCall(uint64_t pc, nmiNode *before, const void *function, uint32_t flags);
// Frees a node; a label jump gives back its reference to the label first.
void freeNode(nmiNode *node, bool noOptOk = false);

} // namespace nmipass
