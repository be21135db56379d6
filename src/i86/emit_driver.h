// The per-node emission loop, instruction checkpoints and write-back fragments.
#pragma once

#include "i86/code_buffer.h"
#include "i86/host_regs.h"

#include <cstdint>

struct nmiNode;
struct amBlock;
struct i86RACxt;

typedef void (*i86EmitFn)(nmiNode *node);

// Whether the node ends its block: only fences may follow it, which the translator places after
// jumps and which emit nothing that runs after a block's exit.
bool i86IsLastNode(const nmiNode *node);

// One row per intermediate opcode, in nmiType order. The actions describe what a node needs done
// after the node before it.
struct i86CBRow {
    int32_t writeBack; // 0 none, 1 write back dirty registers, 2 also forget them
    int32_t fpState;   // 0 none, 2 forget the simulated rounding-mode register in the host state
    i86EmitFn emit;
    const char *name;
};
extern const i86CBRow i86CBArray[];

// Taken at the start of each simulated instruction.
struct i86CGCheckpoint {
    uint32_t nativeSize;
    uint16_t wbStart; // offset of the instruction's fragment, 0xFFFF: dirty registers without one
    uint8_t wbLength; // 0 nothing dirty; 1 with start 0xFFFF; otherwise the fragment's length
    uint32_t blockJumps;
    i86Thing *thingFirst, *thingLast;
    i86CodeEntry *first, *last;
};
// The name under which the translator keeps its checkpoints.
struct i86CGState : i86CGCheckpoint {};

enum : unsigned { I86_WBFRAG_ENTRIES = 13, I86_WBFRAG_BYTES = 8192 };

// Write-back fragments of the block being generated: straight-line stores of dirty host registers.
struct i86WBFrag {
    uint32_t length; // bytes of fragment code so far
    uint32_t count;  // entries of the most recent fragment
    struct {
        i86Reg reg;        // host register with its width
        uint16_t position; // of the store's code in the fragment bytes
        uint16_t key;
        int32_t offset;
    } entries[I86_WBFRAG_ENTRIES];
    uint8_t code[I86_WBFRAG_BYTES];
};

// Loops inside a self-looping block: the loaded registers after the block's checks, the start
// of the body, and the final jump with its back edge (false: emit the jump as usual).
void i86LoopHead(nmiNode *countdown);
void i86LoopBodyStart(nmiNode *node);
bool i86EmitLoopBackEdge(nmiNode *jump);
// Whether a slot holds, dirty, a register that the loop being generated carries in that host
// register from one iteration to the next.
bool i86LoopCarriesInPlace(unsigned slot);
// Whether a slot holds, clean or dirty, a register that the loop being generated keeps there.
bool i86LoopPinInPlace(unsigned slot);
// The host register of the loop being emitted that carries register r (bytes wide) from one
// iteration to the next, when it is free or holds r: a value for r written there stays in place.
// -1 otherwise.
int i86LoopCarriedSlotFor(const struct nmiReg &r, unsigned bytes);
// An access of the loop being generated whose address steps up once per iteration: the word
// beside its range entry (`spare`) holds the bound below which its base register (zero-extended)
// is served by the entry, or 0; the loop's entry empties it unless the bound holds for the run
// starting there. add: the offset the access adds to the base; bytes, write, a64: the access the
// bound is for. down: the address steps down by a constant, and the base is served above the
// bound, all ones when empty.
struct i86MemTag;
struct i86LoopLimit {
    const nmiNode *access;
    i86MemTag *tag;
    int64_t add;
    unsigned bytes;
    bool write;
    bool a64;
    bool down = false;
};
// The bound of this access of the loop being generated, or null.
const i86LoopLimit *i86LoopAccessLimit(const nmiNode *access);
// Sets the bound of an access whose base register (zero-extended, in base) the range entry has
// just served, R12 holding the served unit's index in the entry; R13-R15 are free.
void i86EmitLoopAccessBound(const i86LoopLimit &l, i86Reg base);
// Whether the access being generated belongs to the check-free copy of a loop's body; an access
// of that copy that cannot go without its check (not below a bound) tells it so, and the loop's
// entry then never enters the copy.
bool i86LoopUncheckedCopy();
void i86LoopCopyNeedsCheck();
// Whether the copy being generated leaves this in-place sign extension to its exits.
bool i86LoopDeferredExtend(const nmiNode *node);
// Gives instructions back to the count, in memory and in a host register that carries it.
void i86AddToCount(uint32_t n);

void i86EmitNode(nmiNode *node);
void i86ResetNode(nmiNode *node);
void i86SaveCGState(nmiNode *first, i86RACxt *labelContext, i86CGCheckpoint *checkpoint);
// Rolls back to the checkpoint; returns how many block jumps were emitted since (their
// cross-references are to be dropped).
uint32_t i86RestoreCGState(amBlock *block, i86CGCheckpoint *checkpoint);
const uint8_t *i86GetCGSaveFragment(void *context, uint32_t *length);

// Counts a direct block jump emitted into the current block (see i86RestoreCGState).
void i86CountBlockJump();

// The fragment state, for tests.
const i86WBFrag &i86CurrentWBFrag();
