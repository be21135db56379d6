// The cells in which a platform data keeps the helper functions and trampolines it generates on
// first use. Helpers live as long as the platform data; none is freed on its own.
#pragma once

#include <cstdint>
#include <unordered_map>

enum : unsigned {
    I86_EXPIRY_DISTANCES = 17, // distance from the counting node's start: 0-15, or 16 (in EAX)
    I86_EXPIRY_KINDS = 3,      // count of 1, a signed byte, a dword
    I86_INDIRECT_STUBS = 14,   // index bits: call, return, delay slot, 64-bit addresses
};

struct i86StubCache {
    void *countExpiry[I86_EXPIRY_DISTANCES][I86_EXPIRY_KINDS] = {};
    void *coldCountExpiry[2] = {}; // entered from a block's cold area: count of 1, any other
    void *returnImmD0 = nullptr;
    void *returnImmDN = nullptr;
    void *remorphBlockMask = nullptr;
    void *selectPolymorphic = nullptr;
    void *indirect[I86_INDIRECT_STUBS] = {};
    void *indirectMiss[2] = {}; // the miss path of an inline site test: 32-bit, 64-bit targets
    void *physPageCheck32 = nullptr;
    void *physPageCheck64 = nullptr;
    void *mapVAtoPA = nullptr;
    void *fpHarvest = nullptr; // flags left in MXCSR to their register (emit_fp_native.cpp)
    // Memory-access and window stubs by key (stub kind, byte index, flags index, attributes),
    // and the key of each stub.
    std::unordered_map<uint64_t, void *> memStubs;
    std::unordered_map<const void *, uint64_t> memStubKeys;
};
