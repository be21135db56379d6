// A processor as the floating-point emulation sees it, standing in for the processor core.
#pragma once

#include <cstdint>
#include <map>

#include "fp/fp_emulate.h"
#include "fp/fp_internal.h"

struct FakeFPProcessor {
    uint32_t fpcsr = 0x3F;             // every exception masked, round to nearest
    pcFPUConfig config{};
    uint32_t hostStatus = 0;
    uint8_t checkMask = 0x1F;
    bool pcSetOnException = false;     // the model's exception handling changes the PC
    bool pcSet = false;
    int exceptionCalls = 0;
    uint32_t exceptionFlags = 0;
    uint32_t exceptionEnabled = 0;
    std::map<uint32_t, int64_t> keys;  // base key -> register offset from the handle
    alignas(16) uint8_t state[256] = {};

    FakeFPProcessor();
    vmiProcessorP handle() { return reinterpret_cast<vmiProcessorP>(this); }
};

// The fake whose handle this is.
FakeFPProcessor &fakeOf(vmiProcessorP processor);
