// Native calls and the ways translated code stops the processor.
#pragma once

#include "nmi/nmi_reg.h"

#include <cstdint>

struct nmiNode;

// Places an argument node of a call (asked by the translator when it creates the node): the next
// argument register of its class, else the native call frame; returns the register index or the
// frame offset.
uint32_t i86GetParamDesc(nmiNode *node, uint32_t bytes, uint32_t fpClass);

// Stops the processor with a stop reason. With a distance d the core resumes d bytes before this
// sequence, else after it; with ring set an EXIT also makes this block the newest return hint.
void emitImmediateReturn(nmiNode *node, uint32_t reason, uint32_t distance, bool ring);

// Operands and results passed through the native call frame, in pieces of at most 64 bits.
void emitSetArgInMemBlock(unsigned width, nmiReg r, uint64_t constant, uint32_t offset);
void emitGetResultFromMemBlock(unsigned width, nmiReg r, uint32_t offset);
// The first argument of a call that takes the frame's scratch block.
void emitMemBlockArg();
