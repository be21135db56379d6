#include "i86/jump_link.h"

#include "i86/i86_alloc.h"
#include "i86/i86_support.h"

namespace {

i86PendingJump *pending; // newest first

void unlink(i86PendingJump *p) {
    if (p->prev)
        p->prev->next = p->next;
    else
        pending = p->next;
    if (p->next)
        p->next->prev = p->prev;
}

} // namespace

void i86AddPendingJump(amBlock *block, uint32_t offset) {
    auto *p = static_cast<i86PendingJump *>(
        i86AccountAlloc(I86_ACC_UNRESOLVED_JUMPS, sizeof(i86PendingJump)));
    p->block = block;
    p->offset = offset;
    p->prev = nullptr;
    p->next = pending;
    if (pending)
        pending->prev = p;
    pending = p;
}

void i86ApplyPendingJumps(amBlock *block, uint8_t *code) {
    // Oldest first, the order in which the jumps were unresolved.
    i86PendingJump *last = pending;
    while (last && last->next)
        last = last->next;
    for (i86PendingJump *p = last; p;) {
        i86PendingJump *prev = p->prev;
        if (p->block == block) {
            (void)code;
            I86_ABORT("%s", "un-resolution of block jumps is not built yet");
            unlink(p);
            i86AccountFree(I86_ACC_UNRESOLVED_JUMPS, p, sizeof *p);
        }
        p = prev;
    }
}
