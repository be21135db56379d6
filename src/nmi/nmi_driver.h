// The block translation driver: turns a processor's instructions, from the address of a block
// request, into a finished code block, and records the code bytes the model fetched meanwhile.
#pragma once

#include <cstdint>

#include "nmi/nmi_node.h"

struct amBlock;
struct amBlockRequest;

// One contiguous fetch of code bytes made while the block was morphed. The context keeps them
// in address order, and at equal address in ascending byte count.
struct nmiFetchRecord {
    nmiFetchRecord *prev, *next;
    uint64_t low;
    uint32_t bytes; // 1 to 8
    uint8_t data[8];
    void *userData; // for the instruction-attributes clients
};

// Limits of one block.
constexpr uint32_t NMI_BLOCK_MAX_BYTES = 1024;
constexpr uint32_t NMI_BLOCK_MAX_INSTRUCTIONS = 256;

amBlock *nmiMorphBlock(vmiProcessorP processor, amBlockRequest *request);
// A block whose only content is a call of function with the processor as argument.
amBlock *nmiMorphSchedBlock(vmiProcessorP processor, amBlockRequest *request,
                            const void *function);

// Morphs the delay-slot instructions of a jump just emitted into the current block; returns how
// many were morphed and stores the address of the last node through lastPC.
uint32_t nmiMorphDelaySlotInstructions(uint8_t dsState, uint64_t *lastPC);

// Records code bytes that the model fetched (ignored unless a block is being morphed).
void nmiFetchMonitor(void *ignored, uint64_t address, uint32_t bytes, const void *data);
