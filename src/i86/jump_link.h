// Jumps between blocks: pending un-resolutions of blocks that are not placed yet.
#pragma once

#include <cstdint>

struct amBlock;

struct i86PendingJump {
    i86PendingJump *prev, *next;
    amBlock *block;
    uint32_t offset; // jump site in the block's code
};

// Records that the jump at offset of a block not yet placed must be unresolved once it is.
void i86AddPendingJump(amBlock *block, uint32_t offset);
// Applies (and frees) the pending records of a block just placed at code.
void i86ApplyPendingJumps(amBlock *block, uint8_t *code);
