// Entry points of the block translation driver used by the morph-time interface.
#pragma once

#include <cstdint>

// Morphs the delay-slot instructions of a jump just emitted into the current block; returns how
// many were morphed and stores the address of the last node through lastPC.
uint32_t nmiMorphDelaySlotInstructions(uint8_t dsState, uint64_t *lastPC);
