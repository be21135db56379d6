// The indirect-jump cache that the run-time lookup (run_stubs.S) reads and fills.
#include "common/env.h"
#include "core/pc_core.h"
#include "core/pc_proc_core.h"
#include "dict/dict_layout.h"

// Holds blocks in a table indexed by low bits of their start address. Two environment switches,
// read at initialisation, decide whether the stubs are handed the table or null.
amBlock *pcJumpCache[PC_JUMP_CACHE_ENTRIES];
uint8_t pcJumpCacheOff;

namespace {
bool stubProbeOff;
}

void pcJumpCacheForget(amBlock *block) {
    amBlock *&entry = pcJumpCache[(block->start >> 1) & (PC_JUMP_CACHE_ENTRIES - 1)];
    // Blocks can share an index, so another block's entry is left alone.
    if (entry == block) {
        entry = nullptr;
    }
}

void pcJumpCacheInit(void) {
    pcJumpCacheOff = iGetEnvBool(CORVANE_DBG_NO_JUMP_CACHE);
    stubProbeOff = iGetEnvBool(CORVANE_DBG_NO_STUB_JUMP_CACHE);
}

amBlock **pcJumpCacheForStubs(void) {
    return pcJumpCacheOff || stubProbeOff ? nullptr : pcJumpCache;
}
