// The block request: started by the processor core when it asks for a translation, completed by
// the translator, and turned into a code block by the dictionary. Shared by all three, so it is
// declared once here.
#pragma once

#include <cstdint>

struct amDict;
struct amBlock;

struct amBlockRequest {
    amDict *dict;       // replaced by the allocation dictionary
    amBlock *ring;      // existing ring to join (an alternative translation), or null
    uint64_t start;     // simulated start address
    uint64_t dsTarget;  // delay-slot target of the final jump
    uint64_t dsSecond;  // delay-slot second address (link value of the final jump)
    uint32_t attrs;     // code-block attribute bits
    uint8_t slotDelta;  // delay-slot state byte
    uint32_t slotBytes; // bytes of delay-slot instructions
    uint32_t simSize;   // simulated size without slot bytes
    uint16_t key;       // polymorphic key
    uint8_t pair;       // translated as the VM pair of another block
    uint8_t tag;        // tag byte, given to the model's morph callback
    uint32_t below;     // bytes of code below start, in a block continued through a jump back
};

// Request attribute bits read by the intermediate code.
constexpr uint32_t AM_REQ_ANNUL_NT = 0x800; // delay slot annulled when not taken
constexpr uint32_t AM_REQ_ANNUL_T = 0x1000; // delay slot annulled when taken
constexpr uint32_t AM_REQ_BLOCKING = 0x8;   // holds a blocking connection transfer
