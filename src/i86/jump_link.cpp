/*
 * Emits, links and unlinks the direct jumps between translated x86 blocks by rewriting a few bytes
 * at the jump site. An unresolved site calls a small resolver stub, built on first use and kept in
 * the platform data's jumpTable; resolving turns that call into a direct jump to the target's
 * code, and unresolving restores the call. The rewriting functions are given no kind: they read it
 * from the opcode bytes and from which stub the site calls. Un-resolutions without a site address
 * wait in the shared pending list until i86ApplyPendingJumps is called for their block.
 */
#include "i86/jump_link.h"

#include "i86/code_area.h"
#include "i86/emit_driver.h"
#include "i86/encoder.h"
#include "i86/i86_alloc.h"
#include "i86/i86_ext.h"
#include "i86/i86_init.h"
#include "i86/i86_support.h"

#include "common/async_state.h"

#include <cstdio>
#include <cstring>

// Indexed by kind. Kinds 4 to 19 hold x86 condition kind - 4 and its negation, which differs only
// in bit 0: kind 9 gives {5, 4}, not-equal and equal. The other rows are placeholders.
const i86JumpInfo jumpInfo[I86_JK_COUNT] = {
    {0, 0},   {0, 0},   {0, 0},   {0, 0},   {0, 1},   {1, 0},   {2, 3},
    {3, 2},   {4, 5},   {5, 4},   {6, 7},   {7, 6},   {8, 9},   {9, 8},
    {10, 11}, {11, 10}, {12, 13}, {13, 12}, {14, 15}, {15, 14}, {0, 0},
};

namespace {

// Primitive-library entries the resolver stubs leave to.
enum : unsigned {
    PRIM_RESOLVE = 12,
    PRIM_RESOLVE_COND_I = 13,
    PRIM_RESOLVE_COND = 14,
    PRIM_NO_WRITE_BACK = 15,
};

struct ResolverStub {
    i86PlatformData *pd;
    int cond; // -1: none
    unsigned prim;
};

void generateResolverStub(nmiNode *, void *data) {
    const ResolverStub &s = *static_cast<const ResolverStub *>(data);
    if (s.cond >= 0) {
        // The core reads BL to learn whether the jump was taken.
        emit1(0x0F);
        // SETcc BL: it has to come first, while the flags still are those of the jump site.
        emit1(0x90 + s.cond);
        emit1(0xC3);
    }
    // A jump, not a call, so the return address pushed by the site stays on top of the stack and
    // still tells which site was reached.
    I86_jmp_absolute(s.pd, i86GetPrimLibFn(s.prim));
}

void *makeResolverStub(i86PlatformData *pd, const char *name, int cond, unsigned prim) {
    // The generator gets a pointer to this local, so it must have run by the time
    // i86MorphFuncCreate returns.
    ResolverStub s{pd, cond, prim};
    return i86MorphFuncCreate(pd, pd->library, generateResolverStub, &s, name, true);
}

inline int32_t rel32At(const uint8_t *p) {
    int32_t v;
    memcpy(&v, p, 4);
    return v;
}

// The rel32 of a jump or call at site counts from the end of that instruction.
void patchJmp(uint8_t *site, const void *target) {
    unsigned at, length;
    if (site[0] == 0xE8 || site[0] == 0xE9) {
        at = 1;
        length = 5;
    } else if (site[0] == 0x0F && (site[1] & 0xF0) == 0x80) {
        at = 2;
        length = 6;
    } else {
        I86_ABORT("unknown jump/call opcode found");
    }
    // A null target leaves displacement 0, which leads to the instruction right after this one.
    int64_t delta = 0;
    if (target) {
        delta = reinterpret_cast<const uint8_t *>(target) - (site + length);
        if (!i86FitsS32(delta)) {
            if (length == 5)
                I86_ABORT("jump offset %ld out of range", (long)delta);
            I86_ABORT("jump offset out of range");
        }
    }
    i86PatchField32(site + at, (int32_t)delta);
}

inline void patchByte(uint8_t *p, uint8_t value) {
    if (*p != value)
        *p = value;
}

// Matches MOV R13,[RIP+disp32]; the two low REX bits are masked out of the comparison.
inline bool isHandleSite(const uint8_t *site) {
    return (site[0] & 0xFC) == 0x4C && site[1] == 0x8B && site[2] == 0x2D;
}

inline const void *callTarget(const uint8_t *call) { return call + 5 + rel32At(call + 1); }

// The kind (4-20) whose stub a conditional call site calls.
uint32_t getPrimLibCBKind(i86PlatformData *pd, const void *called) {
    // Searches by stub address, so it works only on a call that still points into this platform
    // data's own table. The unconditional stub is not in the range and aborts.
    void *const *table = getPrimLibJumpTable(pd);
    for (uint32_t k = I86_JK_COND; k <= I86_JK_NO_WRITE_BACK; k++)
        if (table[k] == called)
            return k;
    I86_ABORT("unknown jump/call function found");
}

i86PlatformData *siteOwner(const uint8_t *site) {
    i86PlatformData *pd = i86PlatformDataOf(site);
    I86_ASSERT(pd, "unknown jump/call target found");
    return pd;
}

// The opcode goes first since patchJmp reads it. The filler restores the sixth byte, which in a 0F
// 8x jump was the top byte of the displacement.
void writeCall(uint8_t *site, const void *stub, bool filler) {
    patchByte(site, 0xE8);
    patchJmp(site, stub);
    if (filler)
        patchByte(site + 5, 0x90);
}

// Accepts handle loads and resolved jumps only; a site that is already a call aborts.
void unresolveJumpInt(i86PlatformData *pd, uint8_t *site) {
    void *const *table = getPrimLibJumpTable(pd);
    if (isHandleSite(site))
        return; // the slot keeps the block; the dictionary marks a removed block disabled
    if (site[0] == 0xE9) {
        writeCall(site, table[I86_JK_UNCOND], true);
        return;
    }
    if (site[0] == 0x0F && (site[1] & 0xF0) == 0x80) {
        unsigned y = site[1] & 0xF;
        if (site[6] == 0x90) {
            // The resolved skip form: stay on the negated condition, call the inverted resolver.
            patchByte(site, (uint8_t)(0x70 + (y ^ 1)));
            // A resolved 0F 85 has y = 5, so the site becomes 74 05: when the branch is not taken,
            // the short jump steps over the 5-byte call.
            patchByte(site + 1, 0x05);
            writeCall(site + 2, table[I86_JK_COND_SKIP], false);
        } else {
            writeCall(site, table[I86_JK_COND + y], true);
        }
        return;
    }
    I86_ABORT("unknown jump type found");
}

// Pending un-resolutions of blocks that are not placed yet, newest first.
struct i86PendingJump {
    i86PendingJump *prev, *next;
    amBlock *block;
    // Distance of the site from the start of the block's code.
    uint32_t offset;
};

i86PendingJump *pending;

void unlink(i86PendingJump *p) {
    if (p->prev)
        p->prev->next = p->next;
    else
        pending = p->next;
    if (p->next)
        p->next->prev = p->prev;
}

} // namespace

void i86CheckPatchAllowed() {
    I86_ASSERT(asyncStateCurrent != 2, "translated code patched while other threads may run it");
}

void i86PatchField32(uint8_t *p, int32_t value) {
    if (rel32At(p) != value)
        memcpy(p, &value, 4);
}

void *const *getPrimLibJumpTable(i86PlatformData *pd) {
    void **t = pd->jumpTable;
    // The unconditional entry doubles as the mark that the whole table is built.
    if (t[I86_JK_UNCOND])
        return t;
    t[I86_JK_UNCOND] = makeResolverStub(pd, "nmiUncondJump", -1, PRIM_RESOLVE);
    t[I86_JK_COND_SKIP] = makeResolverStub(pd, "nmiCondIJump", -1, PRIM_RESOLVE_COND_I);
    // Shares the unconditional stub, so a placed delay-slot call has the same bytes as an
    // unresolved unconditional one.
    t[I86_JK_DELAY_SLOT] = t[I86_JK_UNCOND];
    t[I86_JK_HANDLE] = nullptr;
    for (int c = 0; c < 16; c++) {
        char name[32];
        snprintf(name, sizeof name, "nmiCondJump%u", (unsigned)c);
        // One stub per condition: the stub's address is what later identifies the condition of a
        // 6-byte site, whose own bytes do not hold it.
        t[I86_JK_COND + c] = makeResolverStub(pd, name, c, PRIM_RESOLVE_COND);
    }
    t[I86_JK_NO_WRITE_BACK] = makeResolverStub(pd, "nmiNoWriteBack", -1, PRIM_NO_WRITE_BACK);
    return t;
}

void i86UnresolvedJump(nmiContext *, uint32_t kind, amBlock *emptyBlock, uint8_t skipForm) {
    i86PlatformData *pd = i86CurrentPD;
    if (kind == I86_JK_HANDLE) {
        I86_mov_handle_gpr(reinterpret_cast<uint64_t>(emptyBlock), I86_R13);
        return;
    }
    I86_ASSERT(kind < I86_JK_COUNT, "unknown jump type found");
    void *const *table = getPrimLibJumpTable(pd);
    if (skipForm) {
        // The short jump carries the negated condition, so the call is reached only when the
        // branch is taken and its stub needs no condition test.
        emit1((uint8_t)(0x70 + jumpInfo[kind].negated));
        emit1(0x05);
        emit1(0xE8);
        emitEntry(ICET_ABS32, reinterpret_cast<uint64_t>(table[I86_JK_COND_SKIP]), 4);
        return;
    }
    if (!table[kind])
        I86_ABORT("unknown jump type found");
    emit1(0xE8);
    emitEntry(ICET_ABS32, reinterpret_cast<uint64_t>(table[kind]), 4);
    // Fills the 5-byte call up to 6 bytes, the room a resolved 0F 8x rel32 takes.
    I86_nop();
}

void i86ResolvedJump(nmiContext *, amBlock *target, void *targetCode, uint32_t kind,
                     uint8_t skipForm) {
    if (kind == I86_JK_HANDLE) {
        I86_mov_handle_gpr(reinterpret_cast<uint64_t>(target), I86_R13);
        return;
    }
    if (kind == I86_JK_DELAY_SLOT)
        I86_ABORT("nmi_JDS unexpectedly resolved");
    if (kind == I86_JK_UNCOND) {
        emit1(0xE9);
        emitEntry(ICET_ABS32, reinterpret_cast<uint64_t>(targetCode), 4);
        I86_nop();
        return;
    }
    if (kind < I86_JK_COND || kind >= I86_JK_NO_WRITE_BACK)
        I86_ABORT("unknown jump type found");
    emit1(0x0F);
    emit1((uint8_t)(0x80 + jumpInfo[kind].cond));
    emitEntry(ICET_ABS32, reinterpret_cast<uint64_t>(targetCode), 4);
    // Brings the 6-byte jump to the 7 bytes of the unresolved skip form.
    if (skipForm)
        I86_nop();
}

void i86ResolveJmp(uint8_t *site, amBlock *target, uint8_t *targetCode) {
    i86CheckPatchAllowed();
    if (isHandleSite(site)) {
        I86_ASSERT(target, "expected block to patch");
        // The displacement counts from the end of the 7-byte MOV. Only the slot changes, the
        // instruction stays as it is.
        auto *slot = reinterpret_cast<amBlock **>(site + 7 + rel32At(site + 3));
        if (*slot != target)
            *slot = target;
        return;
    }
    // Already resolved: an unconditional jump can be re-aimed directly, whereas a resolved
    // conditional one aborts below and must be unresolved first.
    if (site[0] == 0xE9) {
        patchJmp(site, targetCode);
        return;
    }
    if (site[0] == 0xE8) {
        i86PlatformData *pd = siteOwner(site);
        void *const *table = getPrimLibJumpTable(pd);
        // Read the callee before any write, since the second opcode byte of the conditional form
        // overwrites the low byte of this displacement.
        const void *called = callTarget(site);
        if (called == table[I86_JK_UNCOND]) {
            patchByte(site, 0xE9);
            patchJmp(site, targetCode);
            return;
        }
        uint32_t k = getPrimLibCBKind(pd, called);
        patchByte(site, 0x0F);
        patchByte(site + 1, (uint8_t)(0x80 + jumpInfo[k].cond));
        patchJmp(site, targetCode);
        return;
    }
    if (site[0] >= 0x70 && site[0] <= 0x7F) {
        // Undoes the negation of the skip form: 74 gives y = 5 and so the near jump 0F 85.
        unsigned y = (site[0] & 0xF) ^ 1;
        patchByte(site, 0x0F);
        patchByte(site + 1, (uint8_t)(0x80 + y));
        patchJmp(site, targetCode);
        patchByte(site + 6, 0x90);
        return;
    }
    I86_ABORT("not call");
}

void i86UnresolveJmp(amBlock *block, uint8_t *site, uint32_t offset) {
    if (!site) {
        auto *p = static_cast<i86PendingJump *>(
            i86AccountAlloc(I86_ACC_UNRESOLVED_JUMPS, sizeof(i86PendingJump)));
        p->block = block;
        p->offset = offset;
        p->prev = nullptr;
        p->next = pending;
        if (pending)
            pending->prev = p;
        pending = p;
        return;
    }
    i86CheckPatchAllowed();
    unresolveJumpInt(i86ExtGetPlatformDataCodeBlock(block), site);
}

void i86ApplyPendingJumps(amBlock *block, uint8_t *code) {
    i86PendingJump *last = pending;
    while (last && last->next)
        last = last->next;
    // In the order in which the jumps were unresolved.
    for (i86PendingJump *p = last; p;) {
        // Fetched first because p may be freed below.
        i86PendingJump *prev = p->prev;
        if (p->block == block) {
            unresolveJumpInt(i86ExtGetPlatformDataCodeBlock(block), code + p->offset);
            unlink(p);
            i86AccountFree(I86_ACC_UNRESOLVED_JUMPS, p, sizeof *p);
        }
        p = prev;
    }
}

void i86PatchUnresolvedJump(amBlock *block, uint8_t *site, bool unconditional) {
    i86CheckPatchAllowed();
    void *const *table = getPrimLibJumpTable(i86ExtGetPlatformDataCodeBlock(block));
    writeCall(site, table[unconditional ? I86_JK_UNCOND : I86_JK_NO_WRITE_BACK], true);
}

void i86NegateJumpCondition(amBlock *block, uint8_t *site) {
    i86CheckPatchAllowed();
    if (site[0] != 0xE8)
        I86_ABORT("not call");
    i86PlatformData *pd = i86ExtGetPlatformDataCodeBlock(block);
    void *const *table = getPrimLibJumpTable(pd);
    uint32_t k = getPrimLibCBKind(pd, callTarget(site));
    if (k >= I86_JK_NO_WRITE_BACK)
        I86_ABORT("unknown condition found");
    // Only the callee changes: a site calling the stub of kind 9 (condition 5) now calls that of
    // kind 8 (condition 4).
    patchJmp(site, table[I86_JK_COND + jumpInfo[k].negated]);
}

// Length of the call form with its filler; the skip form takes 7.
uint32_t i86GetUnresolvedJumpBytes() { return 6; }

// For an unresolved site this is the resolver stub, not a block. Unrecognised bytes give null.
uint8_t *i86GetJumpTarget(const uint8_t *site) {
    if (site[0] == 0xE8 || site[0] == 0xE9)
        return const_cast<uint8_t *>(site) + 5 + rel32At(site + 1);
    if (site[0] == 0x0F && (site[1] & 0xF0) == 0x80)
        return const_cast<uint8_t *>(site) + 6 + rel32At(site + 2);
    if (site[0] >= 0x70 && site[0] <= 0x7F && site[1] == 0x05 && site[2] == 0xE8)
        return const_cast<uint8_t *>(site) + 7 + rel32At(site + 3);
    return nullptr;
}

// A rel32 call ends with its displacement, which counts from the return address itself, so no
// opcode needs to be read.
uint8_t *i86GetJumpTargetFromReturnAddress(const uint8_t *returnAddress) {
    return const_cast<uint8_t *>(returnAddress) + rel32At(returnAddress - 4);
}

void i86PatchCall(uint8_t *site, const void *target) {
    i86CheckPatchAllowed();
    if (site[0] != 0xE8)
        I86_ABORT("not call");
    patchJmp(site, target);
}
