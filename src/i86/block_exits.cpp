#include "i86/block_exits.h"

#include "i86/code_area.h"
#include "i86/code_buffer.h"
#include "i86/emit_driver.h"
#include "i86/i86_ext.h"
#include "i86/i86_init.h"
#include "i86/i86_support.h"
#include "i86/int_emit.h"
#include "i86/jump_link.h"
#include "i86/mem_windows.h"
#include "i86/reg_alloc.h"
#include "i86/statics.h"
#include "i86/stub_cache.h"

#include "core/pc_proc_core.h"
#include "dict/dict_layout.h"
#include "nmi/nmi_node.h"

#include <cstddef>

namespace {

enum : unsigned {
    PRIM_JUMP_INDIRECT_32 = 8,
    PRIM_JUMP_INDIRECT_64 = 9,
    PRIM_TRACE_CALL = 20,
    PRIM_TRACE_RETURN = 21,
};

const char *const indirectNames[I86_INDIRECT_STUBS] = {
    "JUMPI32", "CALLI32", "RETURN32", nullptr,    "JUMPIDS32", "CALLIDS32", nullptr,
    nullptr,   "JUMPI64", "CALLI64",  "RETURN64", nullptr,     "JUMPIDS64", "CALLIDS64",
};

inline i86Mem core(int32_t offset) { return newMemRef(offset, I86_RBP); }
inline i86Mem at(i86Reg base, size_t offset) { return newMemRef((int64_t)offset, base); }

// Pushes R13 (the return address's block) onto the 256-byte hint ring; uses RAX. The ring
// pointer wraps in its low byte. Added to in a register and stored whole: a byte added in
// memory makes the next 8-byte read of the pointer (the return's, or the next call's) wait for
// the byte store to reach the cache, since a wider load cannot take its data from a narrower
// store; CORVANE_DBG_NO_WHOLE_HINT_POINTER adds the byte in memory.
void pushReturnHint() {
    I86_mov_mem_gpr(core(PC_CORE_OFF(traceCache)), I86_RAX);
    I86_mov_gpr_mem(I86_R13, at(I86_RAX, 0));
    if (i86Statics.wholeHintPointer) {
        I86_binop_literal_gpr(I86_OP_ADD, 8, i86Gpr8(I86_RAX_N));
        I86_mov_gpr_mem(I86_RAX, core(PC_CORE_OFF(traceCache)));
    } else {
        I86_binop_literal_mem(I86_OP_ADD, 8, core(PC_CORE_OFF(traceCache)), 8);
    }
}

struct LongJump {
    i86PlatformData *pd;
    void *routine;
};

void generateLongJump(nmiNode *, void *data) {
    const LongJump &j = *static_cast<const LongJump *>(data);
    I86_jmp_absolute(j.pd, j.routine);
}

struct IndirectStub {
    i86PlatformData *pd;
    unsigned index;
    i86StubLabels labels;
};

// A site-cache miss probes the run-time jump cache here (RDX holding the current dictionary), as
// the run-time lookup would first, and saves the lookup when the entry serves: a block of the
// current dictionary starting at the target, enterable, with the expected slot delta. A hit is
// counted as the lookup counts its searches and refills the site's cell; anything else goes on
// to the lookup, which probes again and counts the search itself.
void emitJumpCacheProbe(IndirectStub &s, amBlock **cache) {
    nmiLocalLabel *lookup = s.labels.make();
    if (!(s.index & I86_IJ_64))
        I86_mov_reg_reg(I86_EBX, I86_EBX); // the whole of RBX is compared with the start
    I86_mov_reg_reg(I86_ECX, I86_EBX);
    I86_shiftop_literal_gpr(I86_OP_SHR, 1, I86_ECX);
    I86_binop_literal_gpr(I86_OP_AND, PC_JUMP_CACHE_ENTRIES - 1, I86_ECX);
    I86_mov_literal_gpr(static_cast<int64_t>(reinterpret_cast<uintptr_t>(cache)), I86_RAX);
    I86_mov_mem_gpr(newMemRefSIB(0, 8, I86_RAX, I86_RCX), I86_RAX);
    I86_test_gpr_gpr(I86_RAX, I86_RAX);
    I86_jmp_cond_label(I86_CC_E, lookup);
    I86_binop_mem_gpr(I86_OP_CMP, at(I86_RAX, offsetof(amBlock, start)), I86_RBX);
    I86_jmp_cond_label(I86_CC_NE, lookup);
    I86_binop_mem_gpr(I86_OP_CMP, at(I86_RAX, offsetof(amBlock, dict)), I86_RDX);
    I86_jmp_cond_label(I86_CC_NE, lookup);
    I86_test_literal_mem(AM_BA_NOT_ENTERED, at(I86_RAX, offsetof(amBlock, attrs)), 16);
    I86_jmp_cond_label(I86_CC_NE, lookup);
    I86_mov_mem_gpr(at(I86_RAX, offsetof(amBlock, slotDelta)), I86_CL);
    I86_binop_mem_gpr(I86_OP_CMP, core(PC_CORE_OFF(delayByte)), I86_CL);
    I86_jmp_cond_label(I86_CC_NE, lookup);
    I86_binop_literal_mem(I86_OP_ADD, 1, at(I86_RDX, offsetof(amDict, mispredicted)), 64);
    I86_mov_gpr_mem(I86_RAX, at(I86_R11, 0));
    I86_mov_mem_gpr(at(I86_RAX, offsetof(amBlock, nativeCode)), I86_RAX);
    I86_ret();
    insertLocalLabel(lookup);
}

// Entered by a call from translated code with the simulated target in EBX/RBX and R11 at the
// site's cache cell (a call also has the return block's handle in R13); returns the native code
// of the target in RAX.
void generateIndirectStub(nmiNode *, void *data) {
    auto &s = *static_cast<IndirectStub *>(data);
    bool call = s.index & I86_IJ_CALL, ret = s.index & I86_IJ_RETURN, ds = s.index & I86_IJ_DS,
         w64 = s.index & I86_IJ_64;
    i86Reg target = w64 ? I86_RBX : I86_EBX;
    bool trace = i86Statics.callReturnDebug;
    nmiLocalLabel *miss = s.labels.make();
    if (call) {
        pushReturnHint();
        if (trace)
            I86_call_absolute_common(s.pd, i86GetPrimLibFn(PRIM_TRACE_CALL), 8, false, false);
    }
    if (ret) {
        I86_mov_mem_gpr(core(PC_CORE_OFF(traceCache)), I86_R11);
        I86_binop_literal_gpr(I86_OP_SUB, 8, i86Gpr8(I86_R11_N));
        I86_mov_gpr_mem(I86_R11, core(PC_CORE_OFF(traceCache)));
    }
    I86_mov_mem_gpr(at(I86_R11, 0), I86_RAX);
    I86_mov_mem_gpr(core(PC_CORE_OFF(dict)), I86_RDX); // kept for the jump-cache probe too
    if (ret) {
        // A return that no call announced (more returns than calls so far, or a jump through
        // the link register that is not a return) finds an empty hint: look the target up.
        I86_test_gpr_gpr(I86_RAX, I86_RAX);
        I86_jmp_cond_label(I86_CC_E, miss);
    }
    if (ret && trace)
        I86_call_absolute_common(s.pd, i86GetPrimLibFn(PRIM_TRACE_RETURN), 8, false, false);
    if (ds) {
        I86_mov_mem_gpr(at(I86_RAX, offsetof(amBlock, slotDelta)), I86_CL);
        I86_binop_mem_gpr(I86_OP_CMP, core(PC_CORE_OFF(delayByte)), I86_CL);
        I86_jmp_cond_label(I86_CC_NE, miss);
    }
    // The start first: a cell of a megamorphic site mostly holds another target of the same
    // dictionary.
    I86_binop_mem_gpr(I86_OP_CMP, at(I86_RAX, offsetof(amBlock, start)), target);
    I86_jmp_cond_label(I86_CC_NE, miss);
    I86_binop_mem_gpr(I86_OP_CMP, at(I86_RAX, offsetof(amBlock, dict)), I86_RDX);
    I86_jmp_cond_label(I86_CC_NE, miss);
    I86_mov_mem_gpr(at(I86_RAX, offsetof(amBlock, nativeCode)), I86_RAX);
    I86_ret();
    insertLocalLabel(miss);
    if (amBlock **cache = i86ExtGetJumpCache())
        emitJumpCacheProbe(s, cache);
    I86_jmp_absolute(s.pd, i86GetPrimLibFn(w64 ? PRIM_JUMP_INDIRECT_64 : PRIM_JUMP_INDIRECT_32));
}

// The miss path of a site whose test of its cell (or of the return hint) is made in the block:
// entered by a call with the target in EBX/RBX, R11 at the cell or the hint's slot and RDX
// holding the current dictionary, as the stubs' own miss path is.
void generateIndirectMiss(nmiNode *, void *data) {
    auto &s = *static_cast<IndirectStub *>(data);
    if (amBlock **cache = i86ExtGetJumpCache())
        emitJumpCacheProbe(s, cache);
    I86_jmp_absolute(s.pd, i86GetPrimLibFn(s.index & I86_IJ_64 ? PRIM_JUMP_INDIRECT_64
                                                               : PRIM_JUMP_INDIRECT_32));
}

void *getIndirectMiss(i86PlatformData *pd, bool w64) {
    void *&cell = pd->stubs->indirectMiss[w64];
    if (!cell) {
        IndirectStub s{pd, w64 ? I86_IJ_64 : 0, {}};
        cell = i86MorphFuncCreate(pd, pd->library, generateIndirectMiss, &s,
                                  w64 ? "JUMPIMISS64" : "JUMPIMISS32", true);
    }
    return cell;
}

constexpr unsigned SITE_CELLS = 4;

// Whether a site may keep several targets: its cells come from the block's object map, one word
// per 8 bytes of the block's code. The code so far must cover them and leave a margin, so that
// each handle the rest of the block takes (an instruction of at least 7 bytes each) still finds
// its word.
bool siteCellsFit() {
    const i86CodeBuffer *cb = i86CurrentCB;
    uint32_t first = cb->thingLast ? cb->thingLast->slot + 1 : 1;
    return i86Statics.siteCells && (first + SITE_CELLS + 2) * 8 <= i86NativeOffset();
}

// The stub's work made in the block: a return pops the hint ring, a call pushes its return
// block's handle (R13), anything else tests its own cells; a hit jumps through the block's
// native-code pointer, so that the host predicts each site's jump on its own and no call and
// return to a shared stub come between the simulated jump and the target's first instruction.
// A site with several cells tests them in turn, each with its own jump: a cell changes only
// when every cell missed (the oldest target then gives way), so that each of those jumps mostly
// goes where it went before.
void emitInlineIndirect(nmiNode *node, bool call, bool ret) {
    i86PlatformData *pd = node->platformData;
    bool w64 = i86IndirectAddress64(node);
    i86Reg target = w64 ? I86_RBX : I86_EBX;
    unsigned cells = 1;
    if (ret) {
        I86_mov_mem_gpr(core(PC_CORE_OFF(traceCache)), I86_R11);
        I86_binop_literal_gpr(I86_OP_SUB, 8, i86Gpr8(I86_R11_N));
        I86_mov_gpr_mem(I86_R11, core(PC_CORE_OFF(traceCache)));
    } else {
        if (call)
            pushReturnHint();
        cells = siteCellsFit() ? SITE_CELLS : 1;
        I86_lea_handles_gpr(reinterpret_cast<uint64_t>(i86ExtGetEmptyBlock()), cells, I86_R11);
    }
    I86_mov_mem_gpr(core(PC_CORE_OFF(dict)), I86_RDX); // kept for the miss path's probe
    nmiLocalLabel *miss = newLocalLabel(node);
    for (unsigned cell = 0; cell < cells; cell++) {
        nmiLocalLabel *next = cell + 1 < cells ? newLocalLabel(node) : miss;
        I86_mov_mem_gpr(at(I86_R11, cell * 8), I86_RAX);
        if (ret) {
            I86_test_gpr_gpr(I86_RAX, I86_RAX);
            I86_jmp_cond_label(I86_CC_E, next);
        }
        I86_binop_mem_gpr(I86_OP_CMP, at(I86_RAX, offsetof(amBlock, start)), target);
        I86_jmp_cond_label(I86_CC_NE, next);
        I86_binop_mem_gpr(I86_OP_CMP, at(I86_RAX, offsetof(amBlock, dict)), I86_RDX);
        I86_jmp_cond_label(I86_CC_NE, next);
        I86_jmp_mem(at(I86_RAX, offsetof(amBlock, nativeCode)));
        if (next != miss)
            insertLocalLabel(next);
    }
    insertLocalLabel(miss);
    // The miss path puts the target it finds in the first cell.
    for (unsigned cell = cells - 1; cell > 0; cell--) {
        I86_mov_mem_gpr(at(I86_R11, (cell - 1) * 8), I86_RAX);
        I86_mov_gpr_mem(I86_RAX, at(I86_R11, cell * 8));
    }
    I86_call_absolute_morph(node, pd, getIndirectMiss(pd, w64), 0, true);
    I86_jmp_gpr(I86_RAX);
}

inline int64_t mappingDelta(const nmiNode *node) {
    return node->linkInfo ? node->linkInfo->delta : 0;
}
inline bool relocatable(const nmiNode *node) {
    return node->linkInfo && (node->linkInfo->flags & 1);
}

} // namespace

nmiLocalLabel *i86StubLabels::make() {
    labels.emplace_back();
    nmiLocalLabel *l = &labels.back();
    l->position = NMI_LABEL_UNPLACED_LONG;
    return l;
}

void *getLongJumpFn(i86PlatformData *pd, const char *name, void *routine, void **cell) {
    if (targetInRange(pd, routine))
        return routine;
    if (!*cell) {
        LongJump j{pd, routine};
        *cell = i86MorphFuncCreate(pd, pd->library, generateLongJump, &j, name, true);
    }
    return *cell;
}

void *getIndirectStub(i86PlatformData *pd, unsigned index) {
    I86_ASSERT(index < I86_INDIRECT_STUBS && indirectNames[index], "indirect stub %u", index);
    void *&cell = pd->stubs->indirect[index];
    if (!cell) {
        IndirectStub s{pd, index, {}};
        cell = i86MorphFuncCreate(pd, pd->library, generateIndirectStub, &s, indirectNames[index],
                                  true);
    }
    return cell;
}

// A physically-mapped block's target is virtual until the page check has made it physical, and
// stays virtual when the check misses: both widths count.
bool i86IndirectAddress64(const nmiNode *node) {
    uint32_t bits = i86ExtGetIBusBitsVA();
    if (node->linkInfo && i86ExtGetIBusBitsPA() > bits)
        bits = i86ExtGetIBusBitsPA();
    return bits > 32;
}

i86Reg i86TargetReg(const nmiNode *node) { return i86ExtGetIBusBitsVA() > 32 ? I86_RBX : I86_EBX; }

namespace {

void blockJump(uint64_t target, uint32_t kind, bool skipForm) {
    i86ExtEmitBlockJump(target, kind, skipForm);
    i86CountBlockJump();
}

} // namespace

void emitBlockJump(uint64_t target, uint64_t mask, uint32_t kind, bool skipForm) {
    raKillTempsInvalidateAll();
    blockJump(mask ? target & mask : target, kind, skipForm);
}

void emitSetIJumpCache() {
    I86_lea_handle_gpr(reinterpret_cast<uint64_t>(i86ExtGetEmptyBlock()), I86_R11);
}

void emitSetReturnHintFrag() { pushReturnHint(); }

void emitMaskIndirectAddress(const nmiNode *node, uint64_t mask) {
    if (i86ExtGetIBusBitsVA() > 32) {
        if (mask && mask != ~0ull) {
            int s = raMatchReg(0, 0, 8); // RBX is scratch here; nothing to write back
            (void)s;
            I86_binop_literal_gpr(I86_OP_AND, (int64_t)mask, I86_RBX);
        }
        return;
    }
    uint32_t m = (uint32_t)mask;
    if (m && m != 0xFFFFFFFFu)
        I86_binop_literal_gpr(I86_OP_AND, (int32_t)m, I86_EBX);
}

void emitCallOrJumpIndirect(nmiNode *node, const nmiLinkRecord *link, unsigned call32,
                            unsigned call64, unsigned jump32, unsigned jump64) {
    i86PlatformData *pd = node->platformData;
    bool w64 = i86IndirectAddress64(node);
    unsigned index;
    if (link && (link->hint & NMI_HINT_CALL)) {
        emitBlockJump(link->returnAddr, link->addressMask, I86_JK_HANDLE);
        index = w64 ? call64 : call32;
    } else {
        raKillTempsInvalidateAll();
        index = w64 ? jump64 : jump32;
    }
    emitSetIJumpCache();
    I86_call_absolute_morph(node, pd, getIndirectStub(pd, index), 0, true);
}

void emitCallOrJumpOrReturnIndirect(nmiNode *node, const nmiLinkRecord *link, bool maskTarget) {
    if (maskTarget && link)
        emitMaskIndirectAddress(node, link->addressMask);
    emitPageCheck(node);
    bool ret = link && (link->hint & NMI_HINT_RETURN);
    if (i86Statics.inlineSiteJumps && !i86Statics.callReturnDebug) {
        bool call = !ret && link && (link->hint & NMI_HINT_CALL);
        if (call)
            emitBlockJump(link->returnAddr, link->addressMask, I86_JK_HANDLE);
        else
            raKillTempsInvalidateAll();
        emitInlineIndirect(node, call, ret);
        return;
    }
    if (ret) {
        raKillTempsInvalidateAll();
        unsigned index = I86_IJ_RETURN | (i86IndirectAddress64(node) ? I86_IJ_64 : 0);
        I86_call_absolute_morph(node, node->platformData,
                                getIndirectStub(node->platformData, index), 0, true);
    } else {
        emitCallOrJumpIndirect(node, link, I86_IJ_CALL, I86_IJ_CALL | I86_IJ_64, 0, I86_IJ_64);
    }
    I86_jmp_gpr(I86_RAX);
}

void emitBlockJumpCheckNoDirect(nmiNode *node, uint64_t target, const nmiLinkRecord *link,
                                uint32_t kind) {
    if (kind != I86_JK_UNCOND && kind != I86_JK_DELAY_SLOT)
        I86_ABORT("unexpected conditional jump");
    if (link) {
        if (link->addressMask)
            target &= link->addressMask;
        if (link->addICount)
            I86_binop_literal_mem(I86_OP_ADD, link->addICount, core(PC_CORE_OFF(countdown)), 32);
    }
    if (!i86ExtNoDirectJumps(node, target, mappingDelta(node))) {
        if (i86IsLastNode(node)) {
            emitBlockJump(target, 0, kind);
        } else {
            raWriteBackAllNonTemp();
            blockJump(target, kind, false);
        }
        return;
    }
    if (link && link->addICount)
        I86_ABORT("illegal indirect count-adjusting jump");
    raKillTempsInvalidateAll();
    i86Reg rbx = i86TargetReg(node);
    if (relocatable(node)) {
        I86_mov_literal_gpr((int64_t)target, rbx);
        I86_binop_mem_gpr(I86_OP_SUB, core(PC_PHYS_OFF(offset)), rbx);
    } else {
        I86_mov_literal_gpr_opt((int64_t)(target + (uint64_t)mappingDelta(node)), rbx);
    }
    emitPageCheck(node);
    bool ds = kind == I86_JK_DELAY_SLOT;
    emitCallOrJumpIndirect(node, link, ds ? I86_IJ_CALL | I86_IJ_DS : I86_IJ_CALL,
                           ds ? I86_IJ_CALL | I86_IJ_DS | I86_IJ_64 : I86_IJ_CALL | I86_IJ_64,
                           ds ? I86_IJ_DS : 0, ds ? I86_IJ_DS | I86_IJ_64 : I86_IJ_64);
    I86_jmp_gpr(I86_RAX);
}
