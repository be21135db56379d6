// Liveness masks and the backward dataflow walk over a block: which bytes of processor state each
// node reads and writes, which nodes are dead, and how soon the value of every register operand
// is used again (the use class the register allocator relies on).
#pragma once

#include <cstdint>

#include "common/mr_mask.h"
#include "nmi/nmi_node.h"

struct nmiRWMasks {
    mrMask written;
    mrMask read;
};

struct nmiDFAMasks {
    mrMask live; // may be read after this point
    mrMask near; // read after this point before the next memory access, fence or write-back
    mrMask temp; // read later within the same instruction
    nmiReg addressReg; // last seen (walking back) as an address base or jump target; kind 0: none
    nmiDFAMasks *nextFree;
};

// Transfer-function results.
constexpr int32_t DFA_OPT = 0;      // no decision (only without a state)
constexpr int32_t DFA_REMOVE = 1;   // no effect that is needed later
constexpr int32_t DFA_KEEP = 2;
constexpr int32_t DFA_KEEP_MEM = 3; // a memory access that did not act as a fence

// Mask operations on the component's range allocator.
mrAllocator *nmiMaskAllocator();
void nmiMaskResetAll0(mrMask *mask);
void nmiMaskResetAll1(mrMask *mask);
void nmiMaskCopy(mrMask *dst, mrMask src);
bool nmiMaskOverlap(mrMask a, mrMask b);
void nmiMaskAdd(mrMask *dst, mrMask src);
void nmiMaskRemove(mrMask *dst, mrMask src);
void nmiMaskMerge(mrMask *dst, mrMask remove, mrMask add);
void nmiMaskAddRange(mrMask *mask, uint32_t key, int64_t offset, uint32_t bytes);
void nmiMaskRemoveRange(mrMask *mask, uint32_t key, int64_t offset, uint32_t bytes);

void nmiResetRWDFAMasks(nmiRWMasks *rw, nmiDFAMasks *state);
void nmiDoDFA(nmiRWMasks *rw, nmiDFAMasks *state, nmiNode *first, nmiNode *last, bool remove);
void nmiFreeRWDFAMasks(nmiRWMasks *rw, nmiDFAMasks *state, nmiNode *first, nmiNode *last);

// Empties rw and runs the node's transfer function; applyDFA adds the removal policy.
int32_t applyMasks(nmiNode *node, nmiRWMasks *rw, nmiDFAMasks *state);
int32_t applyDFA(nmiNode *node, nmiRWMasks *rw, nmiDFAMasks *state);

// The walk over the whole current block, removing dead nodes.
void nmiDataflowBlock();
