/*
 * Ends the run on fatal messages and keeps one lazily created memory account per i86Account value,
 * through which allocations and frees are routed. i86CreateAccounts has to run before the other
 * account functions, since they index the table without checking it.
 */
#include "i86/i86_support.h"

#include "i86/i86_alloc.h"

#include "common/pool.h"

#include <cstdarg>

void i86Fatal(const char *id, const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    iVMessage("F", id, fmt, ap);
    va_end(ap);
    iExit(1);
}

namespace {

// Indexed by i86Account, so the order must follow that enum.
const char *const accountNames[I86_ACC_COUNT] = {
    "morphlib-objects", "register allocator", "fp config list",  "fp arguments",
    "thing-map",        "code entry",         "unresolved jumps"};
memoryAccountP accounts[I86_ACC_COUNT];

} // namespace

void i86CreateAccounts(void *pool) {
    // Existing accounts are kept, so a repeated call creates no duplicates.
    for (unsigned i = 0; i < I86_ACC_COUNT; i++)
        if (!accounts[i])
            accounts[i] = memoryAccountCreate(static_cast<memoryPoolP>(pool), accountNames[i]);
}

void *i86AccountAlloc(i86Account account, size_t bytes) {
    return memoryCalloc(accounts[account], bytes, 8);
}

void i86AccountFree(i86Account account, void *p, size_t bytes) {
    memoryFree(accounts[account], p, bytes);
}

memoryAccountP i86GetAccount(i86Account account) { return accounts[account]; }
