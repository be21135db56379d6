// The block request of a translation (temporary copy until the intermediate code lands).
#pragma once

#include <cstdint>

struct amDict;
struct amBlock;

struct amBlockRequest {
    amDict *dict;        // replaced by the allocation dictionary
    amBlock *ring;       // existing ring to join (an alternative translation), or null
    uint64_t start;      // simulated start address
    uint64_t dsTarget;   // delay-slot target of the final jump
    uint64_t dsSecond;   // delay-slot second address (link value of the final jump)
    uint32_t attrs;      // code-block attribute bits
    uint8_t slotDelta;   // delay-slot state byte
    uint32_t slotBytes;  // bytes of delay-slot instructions
    uint32_t simSize;    // simulated size without slot bytes
    uint16_t key;        // polymorphic key
    uint8_t pair;        // translated as the VM pair of another block
    uint8_t tag;         // tag byte, given to the model's morph callback
};
