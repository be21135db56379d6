// Memory specification strings: "[name:]low:high[:privilege][:shared]" entries separated by ','.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "platform/op_types.h"

NL_EXTERN_C_BEGIN

// One memory or privilege region; the caller supplies the array.
typedef struct opMemorySpecS {
    char name[32]; // NUL-terminated; "mem<index>" when the entry names none
    uint64_t addrLo;
    uint64_t addrHi; // inclusive
    uint32_t priv;   // NL_PRIV_* bits; 7 when the entry gives no privilege field
    uint8_t zero;    // always 0
} opMemorySpec, *opMemorySpecP;
VMI_STATIC_ASSERT(sizeof(opMemorySpec) == 56, "memory specification record");
VMI_STATIC_ASSERT(offsetof(opMemorySpec, addrLo) == 32, "low address offset");
VMI_STATIC_ASSERT(offsetof(opMemorySpec, priv) == 48, "privilege offset");
VMI_STATIC_ASSERT(offsetof(opMemorySpec, zero) == 52, "zero byte offset");

// Fills one record per entry (at most count) and returns their number; 0 after an error
// (OP_MSE, or OP_MSNL for a name that does not fit its field). When fewer than count records
// were filled, the one after the last gets an empty name.
uint32_t opiMemorySpecParse(const char *text, opMemorySpec *specs, uint32_t count);
NL_EXTERN_C_END
