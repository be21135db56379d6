// Jumps between blocks: the fixed byte forms of direct block jumps, the per-root resolver stubs
// that unresolved forms call, and the operations that rewrite a jump site between its forms.
//
// Every form of a site has the same length and keeps its 32-bit field in the same place, so a
// site flips between resolved and unresolved without moving code:
//   kind 0      unresolved E8 rel32 90 (calls "nmiUncondJump")   resolved E9 rel32 90
//   kind 1      unresolved 7x 05 E8 rel32 (x: stay condition)    resolved 0F 8y rel32 90
//   kind 2      unresolved E8 rel32 90, never resolved (delay-slot jump)
//   kind 3      4C 8B 2D disp32: MOV R13 from an object-map slot holding the target block
//   kind 4+c    unresolved E8 rel32 90 (calls "nmiCondJump<c>")  resolved 0F 8c rel32
//   kind 20     E8 rel32 90 calling "nmiNoWriteBack", never resolved
// Sites are rewritten only while no other host thread runs translated code: the scheduler
// suspends every other simulation thread before a block is translated, freed or re-targeted.
#pragma once

#include <cstdint>

struct amBlock;
struct nmiContext;
struct i86PlatformData;

enum : uint32_t {
    I86_JK_UNCOND = 0,
    I86_JK_COND_SKIP = 1,
    I86_JK_DELAY_SLOT = 2,
    I86_JK_HANDLE = 3,
    I86_JK_COND = 4, // 4 + x86 condition
    I86_JK_NO_WRITE_BACK = 20,
    I86_JK_COUNT = 21,
};

// Condition table: the condition of a kind and its negation.
struct i86JumpInfo {
    uint8_t cond, negated;
};
extern const i86JumpInfo jumpInfo[I86_JK_COUNT];

// The per-root jump table, indexed by kind, creating the resolver stubs on first use.
void *const *getPrimLibJumpTable(i86PlatformData *pd);

// Emission of a direct jump of the current block (called back by the translator's block-jump
// service). skipForm selects the 7-byte skip form of a conditional kind.
void i86UnresolvedJump(nmiContext *context, uint32_t kind, amBlock *emptyBlock, uint8_t skipForm);
void i86ResolvedJump(nmiContext *context, amBlock *target, void *targetCode, uint32_t kind,
                     uint8_t skipForm);

// Rewriting placed sites.
void i86ResolveJmp(uint8_t *site, amBlock *target, uint8_t *targetCode);
// Without a site (the block is not placed yet) the un-resolution is applied at placement.
void i86UnresolveJmp(amBlock *block, uint8_t *site, uint32_t offset);
void i86PatchUnresolvedJump(amBlock *block, uint8_t *site, bool unconditional);
void i86NegateJumpCondition(amBlock *block, uint8_t *site);
uint32_t i86GetUnresolvedJumpBytes();

// Targets of jump and call sites.
uint8_t *i86GetJumpTarget(const uint8_t *site);
uint8_t *i86GetJumpTargetFromReturnAddress(const uint8_t *returnAddress);
void i86PatchCall(uint8_t *site, const void *target);

// Applies (and frees) the pending un-resolutions of a block just placed at code.
void i86ApplyPendingJumps(amBlock *block, uint8_t *code);

// Writes the 32-bit field at p (a rel32 or displacement) only when it changes.
void i86PatchField32(uint8_t *p, int32_t value);
// Asserts that no other host thread may be running translated code.
void i86CheckPatchAllowed();
