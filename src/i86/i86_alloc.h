// The code generator's memory accounts.
#pragma once

#include <cstddef>

enum i86Account {
    I86_ACC_MORPHLIB_OBJECTS, // "morphlib-objects": platform data, decoder tables
    I86_ACC_REG_ALLOC,        // "register allocator"
    I86_ACC_FP_CONFIG,        // "fp config list"
    I86_ACC_FP_ARGS,          // "fp arguments"
    I86_ACC_THING_MAP,        // "thing-map"
    I86_ACC_CODE_ENTRY,       // "code entry"
    I86_ACC_UNRESOLVED_JUMPS, // "unresolved jumps"
    I86_ACC_COUNT
};

// Zero-filled memory from an account; never fails (the foundation ends the run instead).
void *i86AccountAlloc(i86Account account, size_t bytes);
void i86AccountFree(i86Account account, void *p, size_t bytes);
// Creates the accounts in the given pool (called once by i86Init).
void i86CreateAccounts(void *pool);

typedef struct memoryAccountS *memoryAccountP;
memoryAccountP i86GetAccount(i86Account account);
