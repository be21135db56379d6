// The platform's pool, its accounts and the current interface-function name.
#include "platform/nl_pool.h"

namespace {

// Creates the platform's memory pool and its accounts on first use and hands out the same ones
// afterwards. Asking for an account also brings the pool into being, so callers need no set-up
// order. The context name is read through a registered address, so a reader gets what that pointer
// holds at the time.
memoryPoolP platformPool;
memoryAccountP acctStructs;
memoryAccountP acctStrings;
memoryAccountP acctSymbols;
memoryAccountP acctCommands;
const char **contextAddress;

memoryAccountP account(memoryAccountP &slot, const char *name) {
    if (!slot) {
        slot = memoryAccountCreate(nlPool(), name);
    }
    return slot;
}

} // namespace

extern "C" {

memoryPoolP nlPool(void) {
    if (!platformPool) {
        platformPool = memoryPoolCreate("platform", 0x10000);
        memoryPoolSetBucket(platformPool, 512);
    }
    return platformPool;
}

memoryAccountP nlAcctStructs(void) { return account(acctStructs, "structs"); }
memoryAccountP nlAcctStrings(void) { return account(acctStrings, "strings"); }
memoryAccountP nlAcctSymbols(void) { return account(acctSymbols, "symbols"); }
memoryAccountP getAcctCommands(void) { return account(acctCommands, "commands"); }

void opiSetContextStringAddress(const char **address) { contextAddress = address; }

const char *opiGetContext(void) {
    // Covers both an address that was not registered and a registered pointer that is null.
    return contextAddress && *contextAddress ? *contextAddress : "unknown context";
}
}
