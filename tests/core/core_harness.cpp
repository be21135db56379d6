// The harness's translator and translation cache, its models and its platform.
#include "core_harness.h"

#include <sys/mman.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "common/message.h"
#include "core/pc_except.h"
#include "core/pc_stop.h"
#include "harness_internal.h"
#include "nmi/block_request.h"

namespace coretest {

namespace {

// ---------------------------------------------------------------------------------------------
// The code area: code in the first half, one block-map word per 8 code bytes in the second, so
// that the map word of code address x lies CODE_BYTES above it.

constexpr size_t CODE_BYTES = 1 << 20;
constexpr size_t CELL_BYTES = 64 << 10; // cells and literals at the top of the code half
// The emitter checks no bounds, so translate asserts that this much room is left before it starts
// a block.
constexpr uint32_t MAX_BLOCK_BYTES = 4096;

// Blocks grow upward from the start of the code half and cells upward from the start of its top 64
// KB. Neither is ever reclaimed. A null base means that initArea has not run.
struct CodeArea {
    uint8_t *base = nullptr;
    size_t cursor = 0;
    size_t cellCursor = CODE_BYTES - CELL_BYTES;
    uint8_t *resolverStub = nullptr;
    uint8_t *jumpIndirectStub = nullptr;   // 32-bit targets
    uint8_t *jumpIndirectStub64 = nullptr; // 64-bit targets
    uint8_t *guestMXCSR = nullptr;
    uint8_t *guestX87CW = nullptr;
};
CodeArea area;

// One direct jump in emitted code. While to is null the site is a call to the resolver stub; once
// resolved it is a jump to that block.
struct XRef {
    amBlock *from;
    uint8_t *site;
    uint64_t target;
    amBlock *to;
};

// Statistics and settings return to their defaults in resetTranslationCache, but dicts and blocks
// only grow.
struct Cache {
    std::vector<amDict *> dicts;
    std::vector<BlockInfo *> blocks;
    std::vector<XRef> xrefs;
    Stats stats;
    uint32_t maxInstructions = 8;
    bool wideIndirect = false;
};
// Never destroyed: the blocks and dictionaries it lists stay reachable until the process ends,
// after the last processor that may still point at them.
Cache &cache = *new Cache;

amBlock theEmptyBlock;
Helper helpers[16];
FPSeen seen;
uint32_t savedMXCSR;
uint16_t savedX87CW;

// ---------------------------------------------------------------------------------------------
// A hand assembler writing in place.

struct Asm {
    uint8_t *start;
    uint8_t *at;

    explicit Asm(uint8_t *where) : start(where), at(where) {}
    uint32_t size() const { return uint32_t(at - start); }
    void u8(uint8_t v) { *at++ = v; }
    void u32(uint32_t v) {
        memcpy(at, &v, 4);
        at += 4;
    }
    void u64(uint64_t v) {
        memcpy(at, &v, 8);
        at += 8;
    }
    // The displacement counts from the end of its own four bytes: a field at 0x100 that targets
    // 0x180 holds 0x7c. This is right only where the field is the last part of the instruction,
    // and the target must lie within 2 GB.
    void rel32To(const void *target) { u32(uint32_t(int32_t((const uint8_t *)target - (at + 4)))); }
    // MOV R15, imm64; CALL R15 (or JMP R15).
    void callAbs(const void *target) {
        // An absolute address reaches routines that may be too far away for a 32-bit displacement.
        // It overwrites R15, so emitted code cannot keep a value there.
        u8(0x49), u8(0xbf), u64(uint64_t(target));
        u8(0x41), u8(0xff), u8(0xd7);
    }
    void jmpAbs(const void *target) {
        u8(0x49), u8(0xbf), u64(uint64_t(target));
        u8(0x41), u8(0xff), u8(0xe7);
    }
    // [RBP + disp32] operand with the given register field.
    void rbp32(uint8_t reg, int32_t disp) {
        // Builds the ModRM byte for RBP plus a 32-bit displacement; register field 3 gives 0x9d.
        u8(uint8_t(0x85 | reg << 3));
        u32(uint32_t(disp));
    }
};

// The offset is relative to RBP, which holds the processor in emitted code. Register numbers wrap
// at 8, so 9 means the same as 1.
int32_t regOffset(uint32_t reg) { return int32_t(offsetof(TestState, r) + 8 * (reg & 7)); }

// Cells lie in the code half, where emitted code can reach them relative to its own position.
uint8_t *allocCell(uint64_t value) {
    uint8_t *cell = area.base + area.cellCursor;
    area.cellCursor += 8;
    memcpy(cell, &value, 8);
    return cell;
}

// Counts a violation when an engine routine is entered with a floating-point environment other
// than the one saved at start. The low six bits of MXCSR are left out because they are sticky
// exception flags that ordinary arithmetic sets.
void checkFP() {
    uint32_t mxcsr;
    uint16_t cw;
    __asm__ volatile("stmxcsr %0" : "=m"(mxcsr));
    __asm__ volatile("fnstcw %0" : "=m"(cw));
    if ((mxcsr & ~0x3fu) != (savedMXCSR & ~0x3fu) || cw != savedX87CW) {
        seen.violations++;
    }
}

void initArea() {
    if (area.base) {
        return;
    }
    // One mapping holds both halves, which keeps the map at a fixed distance from the code.
    // Anonymous memory starts as zeros, so every map word begins as no block.
    void *p = mmap(nullptr, 2 * CODE_BYTES, PROT_READ | PROT_WRITE | PROT_EXEC,
                   MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ZLK_ASSERT(p != MAP_FAILED, "code area");
    area.base = static_cast<uint8_t *>(p);
    Asm a(area.base);
    area.resolverStub = a.at;
    // Direct jump sites have only a 32-bit reach, so they call this nearby stub. It jumps on
    // without pushing anything, which leaves the site's return address on the stack for the
    // resolver.
    a.jmpAbs(reinterpret_cast<const void *>(pcResolveJumpASM));
    // The indirect-jump stubs of a site's cache cell (R11), RBX the target: a cached block of
    // the current dictionary with the target's start is entered at once, anything else goes to
    // the core's lookup.
    for (bool wide : {false, true}) {
        (wide ? area.jumpIndirectStub64 : area.jumpIndirectStub) = a.at;
        // The stub reads amBlock by fixed offsets: start at 0, dict at 8 and native code at 32.
        // Moving any of these fields means changing the bytes here.
        a.u8(0x49), a.u8(0x8b), a.u8(0x03);             // mov rax, [r11]
        a.u8(0x48), a.u8(0x8b), a.u8(0x50), a.u8(0x08); // mov rdx, [rax + dict]
        a.u8(0x48), a.u8(0x3b), a.rbp32(2, PC_CORE_OFF(dict));
        // The distance skips the rest of the hit path: compare 2, jump 2, load 4 and return 1 make
        // 9 bytes, and the 64-bit compare has a prefix byte more.
        a.u8(0x75), a.u8(wide ? 10 : 9);                // jne miss
        if (wide) {
            a.u8(0x48);
        }
        a.u8(0x3b), a.u8(0x18);                         // cmp ebx/rbx, [rax]
        a.u8(0x75), a.u8(5);                            // jne miss
        a.u8(0x48), a.u8(0x8b), a.u8(0x40), a.u8(32);   // mov rax, [rax + native code]
        a.u8(0xc3);
        a.jmpAbs(reinterpret_cast<const void *>(wide ? pcJumpIndirect64IntASM
                                                     : pcJumpIndirect32IntASM));
    }
    // Blocks start on 8-byte boundaries because the map has one word for each 8 code bytes.
    area.cursor = (a.size() + 7) & ~size_t(7);
    area.guestMXCSR = allocCell(GUEST_MXCSR);
    area.guestX87CW = allocCell(GUEST_X87CW);
    // No dictionary pointer equals 1, so a cell that holds this block fails the stub's first
    // compare.
    theEmptyBlock.dict = 1;
    theEmptyBlock.nativeCode = reinterpret_cast<uint8_t *>(pcFixJumpIndirect32ASM);
    theEmptyBlock.ringNext = &theEmptyBlock;
}

uint64_t *mapWord(const void *code) {
    return reinterpret_cast<uint64_t *>(reinterpret_cast<uintptr_t>(code) + CODE_BYTES);
}

// ---------------------------------------------------------------------------------------------
// The block index: page levels of 256 pointers, then chains of blocks in ascending order.

void **indexSlot(amDict *dict, uint64_t address, bool create) {
    // Wide addresses go through seven levels and narrow ones through three. The low 8 bits are not
    // indexed, so blocks from 0x1200 to 0x12ff share one slot, which points at the first of them
    // in the chain.
    bool wide = dict->iBusBits > 32;
    int shift = wide ? 56 : 24;
    void **slot = &dict->indexRoot;
    for (; shift >= 8; shift -= 8) {
        if (!*slot) {
            // A plain lookup must not build levels, so a missing one means that the address has no
            // slot.
            if (!create) {
                return nullptr;
            }
            *slot = calloc(256, sizeof(void *));
        }
        slot = static_cast<void **>(*slot) + ((address >> shift) & 0xff);
    }
    return slot;
}

void linkBlock(amBlock *block) {
    amDict *dict = reinterpret_cast<amDict *>(block->dict);
    amBlock **link = &dict->firstBlock;
    // The strict comparison puts a new block ahead of others with the same start, so findBlock
    // meets the newest first.
    while (*link && (*link)->start < block->start) {
        link = &(*link)->chainNext;
    }
    block->chainNext = *link;
    *link = block;
    void **slot = indexSlot(dict, block->start, true);
    auto *head = static_cast<amBlock *>(*slot);
    // The slot must keep pointing at the first block of its page. If it holds 0x1210, a new block
    // at 0x1204 replaces it and one at 0x1220 does not.
    if (!head || head->start >= block->start) {
        *slot = block;
    }
}

void unlinkBlock(amBlock *block) {
    // The low bit marks a freed block and has to be masked off to get the dictionary pointer.
    amDict *dict = reinterpret_cast<amDict *>(block->dict & ~uintptr_t(1));
    amBlock **link = &dict->firstBlock;
    while (*link && *link != block) {
        link = &(*link)->chainNext;
    }
    // Alternatives live only on a ring and are not in the chain, so for them there is nothing to
    // undo.
    if (!*link) {
        return;
    }
    *link = block->chainNext;
    void **slot = indexSlot(dict, block->start, false);
    if (slot && *slot == block) {
        // The next block takes over the slot only if it lies in the same page: after 0x1204 goes,
        // 0x1210 inherits it, but 0x1300 leaves it null.
        amBlock *next = block->chainNext;
        *slot = next && (next->start >> 8) == (block->start >> 8) ? next : nullptr;
    }
    // As the translation cache does for a block leaving its index.
    pcJumpCacheForget(block);
}

// ---------------------------------------------------------------------------------------------
// Translation.

struct Builder {
    vmiProcessorP processor;
    BlockInfo *info;
    Asm *a;
    bool ended = false;
};
// The core calls the model's morph function without knowing about the builder, so the translation
// in progress is passed through this global. It is null outside translate.
Builder *building;

// Emits the check that stops a processor when its instruction count runs out. It subtracts the
// count and skips the exit if there was no borrow. For a whole block the exit first adds the count
// back, as none of its instructions has run; the single form leaves it subtracted.
void emitCountdown(Asm &a, uint32_t count, bool single) {
    uint8_t *node = a.at;
    // The countdown field must lie within a signed byte of RBP, since the short form of the
    // operand is used.
    int8_t countdown = int8_t(PC_CORE_OFF(countdown));
    a.u8(0x81), a.u8(0x6d), a.u8(uint8_t(countdown)), a.u32(count); // sub dword [rbp+cd], n
    a.u8(0x73);                                                      // jae over the exit
    uint8_t *skip = a.at;
    a.u8(0);
    if (!single) {
        a.u8(0x81), a.u8(0x45), a.u8(uint8_t(countdown)), a.u32(count); // the count back
        a.u8(0x48), a.u8(0xba), a.u64(CODE_BYTES);                      // mov rdx, map distance
    }
    a.u8(0xb8);                                                         // mov eax, distance
    uint8_t *distance = a.at;
    a.u32(0);
    a.callAbs(reinterpret_cast<const void *>(single ? pcProcessorReturn1ASM : pcProcessorReturnNASM));
    // The distance runs from the check to the return address of the call, so the called routine
    // can subtract it to find where the check begins. It is known only now and is written into the
    // space left for it.
    uint32_t d = uint32_t(a.at - node);
    memcpy(distance, &d, 4);
    *skip = uint8_t(a.at - skip - 1);
}

void emitDirectJump(Builder &b, uint64_t target) {
    Asm &a = *b.a;
    // The site is recorded before its bytes are emitted, while the write position is still its
    // address. Call and padding take 6 bytes, a length the branch in OP_BNEZ relies on.
    cache.xrefs.push_back({b.info->block, a.at, target, nullptr});
    a.u8(0xe8), a.rel32To(area.resolverStub), a.u8(0x90);
}

void emitInstruction(Builder &b, uint64_t pc, uint32_t word) {
    Asm &a = *b.a;
    // The low byte is the operation, the next the register, and the upper half the immediate.
    // Arithmetic extends the immediate's sign, so 0xffff adds -1, while jumps use it as an
    // absolute address without a sign.
    uint32_t reg = (word >> 8) & 0xff;
    uint32_t imm = word >> 16;
    switch (word & 0xff) {
    case OP_ADDI:
        a.u8(0x48), a.u8(0x81), a.rbp32(0, regOffset(reg)), a.u32(uint32_t(int32_t(int16_t(imm))));
        break;
    case OP_LI:
        a.u8(0x48), a.u8(0xc7), a.rbp32(0, regOffset(reg)), a.u32(uint32_t(int32_t(int16_t(imm))));
        break;
    case OP_J:
        emitDirectJump(b, imm);
        b.ended = true;
        break;
    case OP_BNEZ:
        a.u8(0x48), a.u8(0x83), a.rbp32(7, regOffset(reg)), a.u8(0); // cmp qword [reg], 0
        // Skips the 6 bytes of the taken jump, so a zero register arrives at the jump to pc + 4.
        // Each way has its own cross-reference and is resolved on its own.
        a.u8(0x74), a.u8(6);                                         // je not taken
        emitDirectJump(b, imm);
        emitDirectJump(b, pc + 4);
        b.ended = true;
        break;
    case OP_JR: {
        // Each indirect jump has its own cell, which starts with the empty block so that the first
        // pass always goes to the lookup. The block information keeps only the first cell.
        uint8_t *cell = allocCell(uint64_t(&theEmptyBlock));
        if (!b.info->cell) {
            b.info->cell = cell;
        }
        // The width must agree between the register load and the stub chosen, or the compare would
        // use a half-loaded target.
        bool wide = cache.wideIndirect || pcGetCurrentDict(b.processor)->iBusBits > 32;
        if (wide) {
            a.u8(0x48);
        }
        a.u8(0x8b), a.rbp32(3, regOffset(reg));      // mov ebx/rbx, [reg]
        a.u8(0x4c), a.u8(0x8d), a.u8(0x1d), a.rel32To(cell); // lea r11, [rip + cell]
        // The address to enter comes back in RAX, both from a hit in the stub and from the core's
        // lookup.
        a.u8(0xe8), a.rel32To(wide ? area.jumpIndirectStub64 : area.jumpIndirectStub);
        a.u8(0xff), a.u8(0xe0);                      // jmp rax
        b.ended = true;
        break;
    }
    case OP_EXIT:
    case OP_HALT:
        // The reason is stored before the call because that routine leaves the emitted code.
        a.u8(0xc6), a.rbp32(0, PC_CORE_OFF(stopReason));
        a.u8((word & 0xff) == OP_EXIT ? PC_SR_EXIT : PC_SR_HALT);
        a.callAbs(reinterpret_cast<const void *>(pcProcessorReturnImmD0ASM));
        a.u8(0x90);
        if ((word & 0xff) == OP_HALT) {
            emitDirectJump(b, pc + 4);
        }
        b.ended = true;
        break;
    case OP_CALLH: {
        // Helpers are engine routines called directly, as the code generator's run-time
        // callbacks are: through the thunks that give them the simulator's FP environment.
        void *routines[16];
        void *wrapped[16];
        for (uint32_t i = 0; i < 16; i++) {
            routines[i] = reinterpret_cast<void *>(helpers[i]);
        }
        // The helper table is read during translation, so a setHelper afterwards does not change
        // blocks already built.
        pcFPSafeWrap(routines, wrapped, 16);
        a.u8(0x48), a.u8(0x89), a.u8(0xef); // mov rdi, rbp
        a.callAbs(wrapped[imm & 15]);
        break;
    }
    case OP_FPSET:
        // The flag is set before the guest's values are loaded, so the core can tell that the
        // environment is no longer its own.
        a.u8(0x80), a.u8(0x4d), a.u8(uint8_t(int8_t(PC_CORE_OFF(flags)))), a.u8(PC_CF_FP_ENV_CHANGED);
        a.u8(0x0f), a.u8(0xae), a.u8(0x15), a.rel32To(area.guestMXCSR);
        a.u8(0xd9), a.u8(0x2d), a.rel32To(area.guestX87CW);
        break;
    // Any other operation emits nothing but still counts as an instruction of the block.
    default:
        break;
    }
}

} // namespace

// ---------------------------------------------------------------------------------------------
// The cache, as the fake forwarders see it.

BlockInfo *blockInfo(amBlock *block) {
    // Freed blocks stay in this list, so their information can still be found.
    for (BlockInfo *info : cache.blocks) {
        if (info->block == block) {
            return info;
        }
    }
    ZLK_ABORT("not a harness block %p", static_cast<void *>(block));
}

amBlock *blockAtNative(const void *native) {
    checkFP();
    auto *p = static_cast<const uint8_t *>(native);
    if (p < area.base || p >= area.base + CODE_BYTES) {
        return nullptr;
    }
    // Walks back to the nearest block start at or before the address. For a block at offset 0x40,
    // address 0x51 tries 0x50, 0x48 and then 0x40, whose word has its low bit set. Addresses in
    // the stubs reach the base and give null. Freeing a block does not clear its word.
    for (uintptr_t a = uintptr_t(p) & ~uintptr_t(7); a >= uintptr_t(area.base); a -= 8) {
        uint64_t word = *mapWord(reinterpret_cast<void *>(a));
        if (word & 1) {
            return reinterpret_cast<amBlock *>(word & ~1ull);
        }
    }
    return nullptr;
}

amBlock *findBlock(amDict *dict, uint64_t address, uint8_t delayByte) {
    checkFP();
    for (amBlock *b = dict->firstBlock; b; b = b->chainNext) {
        // The low four bits of the delay byte are the distance from the requested address to the
        // block's start: address 0x100 with 4 looks for a block at 0x104. translate stores starts
        // in the same way.
        if (b->start == address + (delayByte & 0xf) && b->slotDelta == delayByte &&
            !(b->attrs & AM_BA_NOT_FOUND)) {
            return b;
        }
    }
    return nullptr;
}

amBlock *translate(vmiProcessorP processor, amBlockRequest *request, const void *schedRoutine) {
    checkFP();
    initArea();
    auto *block = static_cast<amBlock *>(calloc(1, sizeof(amBlock)));
    auto *info = new BlockInfo{block, {}, {}};
    cache.blocks.push_back(info);
    block->dict = reinterpret_cast<uintptr_t>(request->dict);
    block->start = request->start + (request->slotDelta & 0xf);
    block->slotDelta = request->slotDelta;
    block->key = request->key;
    block->ringNext = block;
    block->nativeCode = area.base + area.cursor;
    // This must hold before the first byte is written, since nothing later checks the limit.
    ZLK_ASSERT(area.cursor + MAX_BLOCK_BYTES < CODE_BYTES - CELL_BYTES, "code area full");
    *mapWord(block->nativeCode) = uint64_t(block) | 1;

    cache.stats.translations++;
    Asm a(block->nativeCode);
    Builder b{processor, info, &a};
    building = &b;
    bool alternative = request->tag != 0;
    info->perInstruction = request->pair != 0;
    // A scheduler block translates no guest code: it counts as one instruction, calls the routine
    // and leaves through the null native address.
    if (schedRoutine) {
        cache.stats.schedBlocks++;
        info->address.push_back(block->start);
        emitCountdown(a, 1, true);
        a.u8(0x48), a.u8(0x89), a.u8(0xef);
        a.callAbs(schedRoutine);
        a.jmpAbs(pcGetNullNativeAddress());
        info->nativeEnd.push_back(a.size());
    } else {
        uint8_t *prologue = a.at;
        // The number of instructions is not known until the block ends, so 0 is emitted here and
        // replaced after the loop.
        if (!info->perInstruction) {
            emitCountdown(a, 0, false);
        }
        for (uint32_t i = 0; !b.ended; i++) {
            uint64_t pc = block->start + 4 * i;
            if (info->perInstruction) {
                emitCountdown(a, 1, true);
            }
            info->address.push_back(pc);
            // The core calls back into the model, which emits the instruction through the builder
            // and may end the block.
            pcMorph(processor, pc, 0, i == 0, alternative);
            info->nativeEnd.push_back(a.size());
            // A block that reaches the limit continues in the next one through a direct jump. The
            // jump's bytes are counted with the last instruction.
            if (!b.ended && i + 1 == cache.maxInstructions) {
                emitDirectJump(b, pc + 4);
                info->nativeEnd.back() = a.size();
                b.ended = true;
            }
        }
        if (!info->perInstruction) {
            uint32_t n = uint32_t(info->address.size());
            // The count stands twice in the prologue. The subtract has it at byte 3, behind three
            // opcode bytes; it ends at 7, the conditional jump takes 7 and 8, and the add begins
            // at 9, so its count is at 12.
            memcpy(prologue + 3, &n, 4);
            memcpy(prologue + 12, &n, 4);
        }
    }
    building = nullptr;
    area.cursor = (area.cursor + a.size() + 7) & ~size_t(7);

    // An alternative joins the ring of the existing block and stays out of the chain, so findBlock
    // returns only blocks that were linked there.
    if (request->ring) {
        cache.stats.alternatives++;
        block->flags = request->pair ? AM_BF_PAIR : 0;
        block->ringNext = request->ring->ringNext;
        request->ring->ringNext = block;
    } else {
        linkBlock(block);
    }
    return block;
}

void resolveXRefs(amBlock *block) {
    checkFP();
    // Turns waiting sites with this target into direct jumps, but only within the same dictionary.
    // A freed source block has the low bit set in its dict, does not compare equal and is left
    // alone.
    for (XRef &x : cache.xrefs) {
        if (!x.to && x.target == block->start && !(block->dict & 1) &&
            x.from->dict == block->dict) {
            x.site[0] = 0xe9;
            Asm a(x.site + 1);
            a.rel32To(block->nativeCode);
            x.to = block;
            cache.stats.resolutions++;
        }
    }
}

uint64_t xrefTarget(const uint8_t *site) {
    checkFP();
    for (XRef &x : cache.xrefs) {
        if (x.site == site) {
            return x.target;
        }
    }
    ZLK_ABORT("no cross-reference at %p", static_cast<const void *>(site));
}

void freeBlock(amBlock *block) {
    // The low bit makes a second call harmless. The memory is kept, since the map and the block
    // list still point to it.
    if (block->dict & 1) {
        return;
    }
    unlinkBlock(block);
    block->dict |= 1;
    block->attrs |= AM_BA_DISABLED;
    // Jumps into the block go back to calling the resolver, so the next pass finds or builds a
    // replacement.
    for (XRef &x : cache.xrefs) {
        if (x.to == block) {
            x.site[0] = 0xe8;
            Asm a(x.site + 1);
            a.rel32To(area.resolverStub);
            x.to = nullptr;
        }
    }
    cache.stats.blocksFreed++;
}

void tagBlock(amBlock *block) {
    cache.stats.blocksTagged++;
    freeBlock(block);
}

// Lets the core add a call to the block being translated. If the call ends the block, control
// leaves through the null native address, and the loop in translate stops.
void emitProcessorCall(const void *routine, bool ends) {
    ZLK_ASSERT(building, "call outside a translation");
    Asm &a = *building->a;
    a.u8(0x48), a.u8(0x89), a.u8(0xef);
    a.callAbs(routine);
    if (ends) {
        a.jmpAbs(pcGetNullNativeAddress());
        building->ended = true;
        stats().segvCalls++;
    } else {
        stats().processorCalls++;
    }
}

amDict *newDict(memDomain *code, memDomain *data, int32_t mode, uint32_t simAttrs) {
    auto *dict = static_cast<amDict *>(calloc(1, sizeof(amDict)));
    dict->codeDomain = code;
    dict->dataDomain = data;
    dict->modeIndex = mode;
    dict->simAttrs = simAttrs;
    // The width of the code domain decides how many index levels indexSlot uses.
    dict->iBusBits = uint8_t(reinterpret_cast<FakeDomain *>(code)->bits);
    cache.dicts.push_back(dict);
    return dict;
}

amBlock *emptyBlock() { return &theEmptyBlock; }

// ---------------------------------------------------------------------------------------------
// Public harness operations.

uint32_t insn(Op op, uint32_t reg, uint32_t imm) { return op | (reg & 0xff) << 8 | imm << 16; }

void setHelper(uint32_t index, Helper helper) { helpers[index & 15] = helper; }

void Guest::load(uint64_t address, const std::vector<uint32_t> &program) {
    for (uint32_t word : program) {
        words[address] = word;
        address += 4;
    }
}

Guest &guest() {
    static Guest g;
    return g;
}

Stats &stats() { return cache.stats; }

InstructionAttrsFn &instructionAttrsHook() {
    static InstructionAttrsFn hook = nullptr;
    return hook;
}

void resetTranslationCache() {
    for (amDict *dict : cache.dicts) {
        // unlinkBlock removes the head each time, so the loop ends with an empty chain.
        while (amBlock *b = dict->firstBlock) {
            unlinkBlock(b);
        }
    }
    for (BlockInfo *info : cache.blocks) {
        // Marks alternatives as well, which the loop over the chains did not reach. Helpers set by
        // a test are not cleared here.
        info->block->dict |= 1;
    }
    cache.xrefs.clear();
    cache.stats = Stats();
    cache.maxInstructions = 8;
    cache.wideIndirect = false;
    guest() = Guest();
    seen = FPSeen();
    instructionAttrsHook() = nullptr;
}

std::vector<amBlock *> blocksAt(uint64_t address) {
    std::vector<amBlock *> result;
    for (BlockInfo *info : cache.blocks) {
        // Includes alternatives, which findBlock does not see, and leaves out freed blocks.
        if (info->block->start == address && !(info->block->dict & 1)) {
            result.push_back(info->block);
        }
    }
    return result;
}

amBlock *indirectCacheCell(amBlock *block) {
    uint8_t *cell = blockInfo(block)->cell;
    return cell ? *reinterpret_cast<amBlock **>(cell) : nullptr;
}

void setMaxBlockInstructions(uint32_t count) { cache.maxInstructions = count; }
void setWideIndirectStubs(bool wide) { cache.wideIndirect = wide; }

uint32_t engineMXCSR() { return savedMXCSR; }
uint16_t engineX87CW() { return savedX87CW; }
FPSeen &fpSeen() { return seen; }

void recordFP() {
    // The values are stored before the check, so a test can see what the helper was given even
    // when it counts as a violation.
    __asm__ volatile("stmxcsr %0" : "=m"(seen.mxcsr));
    __asm__ volatile("fnstcw %0" : "=m"(seen.x87cw));
    seen.calls++;
    checkFP();
}

// ---------------------------------------------------------------------------------------------
// Models.

namespace {

const char *const modeNames[] = {"USER", "SUPERVISOR", nullptr};

void translatedMorph(vmiProcessorP processor, Addr pc, Uns8, Bool, Bool, void *, void *) {
    ZLK_ASSERT(building, "morph outside a translation");
    auto word = guest().words.find(pc);
    // An address with no loaded word runs as a no-operation.
    emitInstruction(*building, pc, word == guest().words.end() ? uint32_t(OP_NOP) : word->second);
}

Addr nextPC(vmiProcessorP, Addr address) { return address + 4; }

pcIASAttrs makeTranslated() {
    pcIASAttrs attrs = {};
    attrs.versionString = VMI_VERSION;
    attrs.dictNames = modeNames;
    attrs.stateSize = sizeof(TestState);
    attrs.blockStateSize = 16;
    attrs.morphStateSize = 8;
    attrs.morphCB = translatedMorph;
    attrs.nextPCCB = nextPC;
    return attrs;
}

Uns32 simulate(vmiProcessorP processor, Uns32 count) {
    auto *s = reinterpret_cast<SimulatedState *>(processor);
    uint64_t run = count;
    // Stops exactly at haltAt, where 0 means no halt. With haltAt 100, 90 executed and a count of
    // 25, it runs 10, asks for the halt and returns 10.
    if (s->haltAt && s->haltAt - s->executed <= run) {
        run = s->haltAt - s->executed;
        s->executed += run;
        pcHaltNext(processor);
        return Uns32(run);
    }
    s->executed += run;
    return Uns32(run);
}

Addr simulatedPC(vmiProcessorP processor, Uns8 *) {
    return reinterpret_cast<SimulatedState *>(processor)->executed * 4;
}

pcIASAttrs makeSimulated() {
    pcIASAttrs attrs = {};
    attrs.versionString = VMI_VERSION;
    attrs.dictNames = modeNames;
    attrs.stateSize = sizeof(SimulatedState);
    attrs.simulateCB = simulate;
    attrs.simulatePCCB = simulatedPC;
    attrs.nextPCCB = nextPC;
    return attrs;
}

bool coreInitialised;

} // namespace

const pcIASAttrs *translatedModel() {
    // The static outlives all processors, so the pointer handed to pcCreate stays valid.
    static const pcIASAttrs attrs = makeTranslated();
    return &attrs;
}

const pcIASAttrs *simulatedModel() {
    static const pcIASAttrs attrs = makeSimulated();
    return &attrs;
}

Platform::Platform(const pcIASAttrs *model, uint32_t addressBits) {
    initArea();
    // The core is initialised once per process. The floating-point state is saved just before, as
    // the reference that checkFP compares with.
    if (!coreInitialised) {
        __asm__ volatile("stmxcsr %0" : "=m"(savedMXCSR));
        __asm__ volatile("fnstcw %0" : "=m"(savedX87CW));
        pcInit(reinterpret_cast<void *>(pcJumpSimAddressASM),
               reinterpret_cast<void *>(pcInJumpSimAddressASM));
        coreInitialised = true;
    }
    root = pcSchedRootNew(nullptr, nullptr, nullptr);
    pcCreateAttrs attrs = {};
    attrs.modelAttrs = model;
    attrs.addressBits = addressBits;
    attrs.extraHeaderSize = pcGetPhysicalInfoSize();
    cpu = pcCreate("cpu", pcSchedRootGetGroup(root), &attrs, true);
}

Platform::~Platform() {
    // The processor goes before the scheduler root that its group came from, and the cache is
    // reset last, when no processor is left to use its blocks.
    pcDelete(cpu);
    pcSchedRootFree(root);
    resetTranslationCache();
}

} // namespace coretest
