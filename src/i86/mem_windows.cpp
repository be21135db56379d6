#include "i86/mem_windows.h"

#include "i86/block_exits.h"
#include "i86/code_area.h"
#include "i86/cold_area.h"
#include "i86/emit_driver.h"
#include "i86/emit_memory.h"
#include "i86/emitters.h"
#include "i86/host_decoder.h"
#include "i86/i86_ext.h"
#include "i86/i86_init.h"
#include "i86/i86_support.h"
#include "i86/int_emit.h"
#include "i86/jump_link.h"
#include "i86/mem_stubs.h"
#include "i86/mem_tags.h"
#include "i86/reg_alloc.h"
#include "i86/statics.h"
#include "i86/stub_cache.h"

#include "core/pc_proc_core.h"
#include "memory/mem_records.h"
#include "nmi/nmi_node.h"

#include <cstddef>
#include <cstring>
#include <string>

namespace {

enum : unsigned {
    SLOT_WINDOW_MISS = 58,
    SLOT_WINDOW_MAP = 59,
    PRIM_MAP_VA_TO_PA = 16,
    PRIM_REFRESH_STACK = 17,
    PRIM_LOOKUP_REGION = 23,
};

inline i86Mem region(size_t offset) { return newMemRef((int64_t)offset, I86_R13); }
inline i86Mem core(int32_t offset) { return newMemRef(offset, I86_RBP); }

inline void callOut(i86PlatformData *pd, const void *target, int32_t adjust) {
    i86StubCall(pd, target, adjust);
}
inline void jumpOut(i86PlatformData *pd, const void *target) { i86StubJump(pd, target); }

struct BaseSetup {
    i86PlatformData *pd;
    i86Reg result;
};

// Maps [RBX, R12] for the slot in R14 with the flags or map word in R13; every caller-saved
// register but the result survives, so that the allocator's registers live across the call.
void generateBaseSetupFn(nmiNode *, void *data) {
    const BaseSetup &b = *static_cast<const BaseSetup *>(data);
    static const i86Reg saved[] = {I86_RAX, I86_RBX, I86_RCX, I86_RDX, I86_RSI,
                                   I86_RDI, I86_R8,  I86_R9,  I86_R10, I86_R11};
    unsigned pushed = 0;
    for (i86Reg r : saved)
        if (r != b.result) {
            I86_push_gpr(r);
            pushed++;
        }
    // Entered with RSP 8 below a 16-byte boundary: an even number of pushes needs 8 more.
    bool pad = pushed % 2 == 0;
    I86_mov_reg_reg(I86_RDI, I86_RBP);
    I86_mov_reg_reg(I86_RSI, I86_R14);
    I86_mov_reg_reg(I86_RDX, I86_RBX);
    I86_mov_reg_reg(I86_RCX, I86_R12);
    I86_mov_reg_reg(I86_R8, I86_R13);
    emitGetCurrentBlock(b.pd, I86_R9);
    callOut(b.pd, i86GetCallback(SLOT_WINDOW_MAP), pad ? 8 : 0);
    I86_mov_reg_reg(b.result, I86_RAX);
    for (int i = (int)(sizeof saved / sizeof saved[0]) - 1; i >= 0; i--)
        if (saved[i] != b.result)
            I86_pop_gpr(saved[i]);
    I86_ret();
}

// Counts the miss and sends the block to its pair translation; entered by a jump from a stub.
void generateWindowMissFn(nmiNode *, void *data) {
    const BaseSetup &b = *static_cast<const BaseSetup *>(data);
    I86_mov_reg_reg(I86_RDI, I86_RBP);
    I86_mov_reg_reg(I86_RSI, I86_R14);
    emitGetCurrentBlock(b.pd, I86_RDX);
    callOut(b.pd, i86GetCallback(SLOT_WINDOW_MISS), 8);
    I86_zero_gpr_opt(I86_R11);
    I86_ret();
}

// Whether a window site's entry may serve it: without a domain check, or with the current-domain
// check, whose entries, like those of accesses, are emptied whenever a block may run in another
// data domain than the one they were filled in. A given domain's ASID is not checked there.
bool windowEntriesServe(uint32_t flags) {
    unsigned cd = (flags & I86_MAF_DOMAIN_MASK) >> I86_MAF_DOMAIN_SHIFT;
    return !cd || (cd == 1 && i86Statics.inlineDomainCheck);
}

// How many neighbouring regions, each way, a window entry may take in.
constexpr unsigned JOINED_WINDOW_REGIONS = 128;

struct WindowStub {
    i86PlatformData *pd;
    uint32_t flags, attrs;
    i86StubLabels labels;
};

// The host address of the window's first byte into R11: delta of the region in R13 plus RBX.
void emitWindowHit() {
    I86_mov_mem_gpr(region(offsetof(memRegion, delta)), I86_R11);
    I86_binop_gpr_gpr(I86_OP_ADD, I86_R11, I86_RBX);
    I86_ret();
}

// The site's window entry (R15, or 0 for a site without one) takes the range of window starts
// the region in R13 serves whole, for the window [RBX, R12] that region has just served: the
// region must be plain mapped memory of this access kind (no callbacks, watchpoints, MRU set or
// execution checks; aligned accesses only where the window checks alignment), and the window
// must lie inside its optimised range, which for 32-bit addresses stops at 4 GB. An entry that
// served a range before and missed it goes on through the neighbours of the region that serve
// both kinds of access whole alike (a virtual domain's pages onto contiguous physical memory),
// as an access's entry does: windows over two such pages and sites that walk many of them stay
// inline. Anything else leaves the entry empty. Starts count in alignment units from a base of
// the same misalignment as this window, so that the site's rotate-and-compare refuses the
// misaligned ones. R12, R14 and R11 are scratch; the routine ends with the hit.
void emitWindowFill(uint32_t f, i86StubLabels &labels) {
    bool a64 = f & I86_WF_ADDR64;
    bool loads = f & I86_WF_LOADS, stores = f & I86_WF_STORES;
    unsigned unit = i86WindowEntryUnit(f);
    nmiLocalLabel *out = labels.make();
    nmiLocalLabel *restore = labels.make();
    i86Mem count = newMemRef((int64_t)offsetof(i86MemTag, count), I86_R15);
    i86Mem tagDelta = newMemRef((int64_t)offsetof(i86MemTag, delta), I86_R15);
    I86_test_gpr_gpr(I86_R15, I86_R15);
    I86_jmp_cond_label_32(I86_CC_E, out);
    // R14: the count before emptying, which says whether the entry served a range.
    I86_mov_mem_gpr(count, I86_R14);
    I86_mov_literal_mem(0, count, 64);
    uint32_t plain = MC_MRU | MC_DEVX_0 | MC_DEVX_1;
    if (loads)
        plain |= MC_SLOW_READ;
    if (stores)
        plain |= MC_SLOW_WRITE;
    if (unit == 1)
        plain |= MC_ALIGN_READ | MC_ALIGN_WRITE;
    I86_test_literal_mem(plain, region(offsetof(memRegion, attrs)), 8);
    I86_jmp_cond_label_32(I86_CC_NE, out);
    I86_mov_mem_gpr(region(offsetof(memRegion, attrs)), i86Gpr32(I86_R11_N));
    I86_binop_literal_gpr(I86_OP_AND, (int64_t)(MR_MAPPED | MR_MEM_INACTIVE_BIT), i86Gpr32(I86_R11_N));
    I86_binop_literal_gpr(I86_OP_CMP, MR_MAPPED, i86Gpr32(I86_R11_N));
    I86_jmp_cond_label_32(I86_CC_NE, out);
    // The delta first: the neighbours' walk compares theirs with it.
    I86_mov_mem_gpr(region(offsetof(memRegion, delta)), I86_R11);
    I86_mov_gpr_mem(I86_R11, tagDelta);
    // R12: the window's size less one (both bounds have their upper half clear at 32 bits).
    I86_binop_gpr_gpr(I86_OP_SUB, I86_R12, I86_RBX);
    size_t readLow = offsetof(memRegion, readLow), readHigh = offsetof(memRegion, readHigh);
    size_t writeLow = offsetof(memRegion, writeLow), writeHigh = offsetof(memRegion, writeHigh);
    i86JoinedKind kinds[2];
    unsigned nKinds = 0;
    if (loads)
        kinds[nKinds++] = {readLow, readHigh};
    if (stores)
        kinds[nKinds++] = {writeLow, writeHigh};
    // RAX: the last region taken upward; R13: the last taken downward (the region itself comes
    // back before the hit).
    I86_push_gpr(I86_RAX);
    I86_push_gpr(I86_RCX);
    I86_push_gpr(I86_R13);
    if (i86Statics.joinedTags) {
        I86_test_gpr_gpr(I86_R14, I86_R14);
        I86_mov_literal_gpr(1, i86Gpr32(1));
        nmiLocalLabel *alone = labels.make();
        I86_jmp_cond_label(I86_CC_E, alone);
        I86_mov_literal_gpr(JOINED_WINDOW_REGIONS, i86Gpr32(1));
        insertLocalLabel(alone);
        I86_push_gpr(I86_RCX);
        i86EmitJoinedSide(labels, {kinds, nKinds}, tagDelta, true, I86_R14);
        I86_pop_gpr(I86_RCX);
        I86_mov_reg_reg(I86_R14, I86_R13);
        I86_mov_mem_gpr(newMemRef(0, I86_RSP), I86_R13);
        I86_push_gpr(I86_R14);
        i86EmitJoinedSide(labels, {kinds, nKinds}, tagDelta, false, I86_R14);
        I86_pop_gpr(I86_RAX);
    } else {
        I86_mov_reg_reg(I86_RAX, I86_R13);
    }
    auto upper = [](size_t offset) { return newMemRef((int64_t)offset, I86_RAX); };
    // R14: the last byte both kinds of access reach.
    I86_mov_mem_gpr(upper(loads ? readHigh : writeHigh), I86_R14);
    if (loads && stores) {
        nmiLocalLabel *lower = labels.make();
        I86_binop_mem_gpr(I86_OP_CMP, upper(writeHigh), I86_R14);
        I86_jmp_cond_label_32(I86_CC_BE, lower);
        I86_mov_mem_gpr(upper(writeHigh), I86_R14);
        insertLocalLabel(lower);
    }
    if (!a64) {
        nmiLocalLabel *within = labels.make();
        I86_mov_literal_gpr(0xffffffff, i86Gpr32(I86_R11_N));
        I86_binop_gpr_gpr(I86_OP_CMP, I86_R14, I86_R11);
        I86_jmp_cond_label_32(I86_CC_BE, within);
        I86_mov_reg_reg(I86_R14, I86_R11);
        insertLocalLabel(within);
    }
    // R14: the last start whose window ends there; none when the range is shorter than the
    // window, or ends before this one.
    I86_binop_gpr_gpr(I86_OP_CMP, I86_R14, I86_R12);
    I86_jmp_cond_label_32(I86_CC_B, restore);
    I86_binop_gpr_gpr(I86_OP_SUB, I86_R14, I86_R12);
    I86_binop_gpr_gpr(I86_OP_CMP, I86_R14, I86_RBX);
    I86_jmp_cond_label_32(I86_CC_B, restore);
    // R11: the first address both kinds reach, then the first start of this window's alignment.
    I86_mov_mem_gpr(region(loads ? readLow : writeLow), I86_R11);
    if (loads && stores) {
        nmiLocalLabel *higher = labels.make();
        I86_binop_mem_gpr(I86_OP_CMP, region(writeLow), I86_R11);
        I86_jmp_cond_label_32(I86_CC_AE, higher);
        I86_mov_mem_gpr(region(writeLow), I86_R11);
        insertLocalLabel(higher);
    }
    I86_binop_gpr_gpr(I86_OP_CMP, I86_RBX, I86_R11);
    I86_jmp_cond_label_32(I86_CC_B, restore);
    if (unit > 1) {
        I86_mov_reg_reg(I86_R12, I86_RBX);
        I86_binop_gpr_gpr(I86_OP_SUB, I86_R12, I86_R11);
        I86_binop_literal_gpr(I86_OP_AND, unit - 1, I86_R12);
        I86_binop_gpr_gpr(I86_OP_ADD, I86_R11, I86_R12);
    }
    // The start lies between both, so the count neither wraps nor overstates; a range of all
    // 2^64 starts leaves the entry empty (the count wraps to 0).
    // The entry's base is the index of its first unit.
    I86_binop_gpr_gpr(I86_OP_SUB, I86_R14, I86_R11);
    if (unit > 1) {
        unsigned k = unit == 8 ? 3 : unit == 4 ? 2 : 1;
        I86_shiftop_literal_gpr(I86_OP_SHR, k, I86_R14);
        I86_shiftop_literal_gpr(I86_OP_SHR, k, I86_R11);
    }
    I86_binop_literal_gpr(I86_OP_ADD, 1, I86_R14);
    I86_mov_gpr_mem(I86_R11, newMemRef((int64_t)offsetof(i86MemTag, base), I86_R15));
    I86_mov_gpr_mem(I86_R14, count);
    I86_mov_literal_mem(1, newMemRefAbs((uint32_t)(uintptr_t)i86MemTagDirtyWord()), 64);
    insertLocalLabel(restore);
    I86_pop_gpr(I86_R13);
    I86_pop_gpr(I86_RCX);
    I86_pop_gpr(I86_RAX);
    insertLocalLabel(out);
    emitWindowHit();
}

// Before the lookup routine, the domain's quick table (RBX the address, R14 the slot): a region
// there that is active, mapped, of the slot region's class and holds the address enters the slot
// and R13, as the lookup routine would have done, and the code continues at found; otherwise the
// routine runs after the probe (R13 undefined). R11 is free; R15 is kept.
void emitQuickProbe(i86StubLabels &labels, nmiLocalLabel *found) {
    const i86Reg r13d = i86Gpr32(I86_R13_N), r15d = i86Gpr32(15);
    nmiLocalLabel *miss = labels.make();
    I86_push_gpr(I86_R15);
    I86_mov_mem_gpr(newMemRef(0, I86_R14), I86_R11);
    I86_mov_mem_gpr(newMemRef((int64_t)offsetof(memRegion, domain), I86_R11), I86_R15);
    I86_mov_reg_reg(r13d, I86_EBX);
    I86_shiftop_literal_gpr(I86_OP_SHR, MEM_QUICK_SHIFT, r13d);
    I86_binop_literal_gpr(I86_OP_AND, MEM_QUICK_ENTRIES - 1, r13d);
    I86_mov_mem_gpr(newMemRefSIB((int64_t)offsetof(memDomain, quickRegions), 8, I86_R15, I86_R13), I86_R13);
    I86_test_gpr_gpr(I86_R13, I86_R13);
    I86_jmp_cond_label_32(I86_CC_E, miss);
    // Bounds in 64 bits: a 32-bit address has its upper half clear.
    I86_binop_gpr_mem(I86_OP_CMP, I86_RBX, region(offsetof(memRegion, low)));
    I86_jmp_cond_label_32(I86_CC_A, miss);
    I86_binop_gpr_mem(I86_OP_CMP, I86_RBX, region(offsetof(memRegion, high)));
    I86_jmp_cond_label_32(I86_CC_B, miss);
    I86_mov_mem_gpr(region(offsetof(memRegion, attrs)), r15d);
    I86_binop_literal_gpr(I86_OP_AND, (int64_t)(MR_MAPPED | MR_MEM_INACTIVE_BIT), r15d);
    I86_binop_literal_gpr(I86_OP_CMP, MR_MAPPED, r15d);
    I86_jmp_cond_label_32(I86_CC_NE, miss);
    I86_mov_mem_gpr(region(offsetof(memRegion, attrs)), r15d);
    I86_binop_mem_gpr(I86_OP_XOR, newMemRef((int64_t)offsetof(memRegion, attrs), I86_R11), r15d);
    I86_test_literal_gpr(MR_CLASS_MASK, r15d);
    I86_jmp_cond_label_32(I86_CC_NE, miss);
    I86_mov_gpr_mem(I86_R13, newMemRef(0, I86_R14));
    I86_mov_mem_gpr(region(offsetof(memRegion, domain)), I86_R15);
    I86_binop_literal_mem(I86_OP_ADD, 1, newMemRef((int64_t)offsetof(memDomain, counters[MEM_CNT_FAST_LOOKUP]), I86_R15), 64);
    I86_pop_gpr(I86_R15);
    I86_jmp_label(found);
    insertLocalLabel(miss);
    I86_pop_gpr(I86_R15);
}

void generateWindowFn(nmiNode *, void *data) {
    auto &s = *static_cast<WindowStub *>(data);
    uint32_t f = s.flags;
    bool a64 = f & I86_WF_ADDR64;
    i86Reg a = a64 ? I86_RBX : I86_EBX;
    i86Reg last = a64 ? I86_R12 : i86Gpr32(I86_R12_N);
    bool oneByte = f & I86_WF_ONE_BYTE;
    bool loads = f & I86_WF_LOADS, stores = f & I86_WF_STORES;
    bool misaligned = f & I86_WF_MISALIGNED;
    unsigned size = (i86AccessBits(f) + 7) / 8;
    size_t low = loads ? offsetof(memRegion, readLow) : offsetof(memRegion, writeLow);
    size_t high = loads ? offsetof(memRegion, readHigh) : offsetof(memRegion, writeHigh);
    nmiLocalLabel *map = s.labels.make();
    nmiLocalLabel *miss = s.labels.make();
    bool fills = windowEntriesServe(f);
    nmiLocalLabel *hit = s.labels.make();
    auto windowHit = [&] {
        if (fills)
            I86_jmp_label_32(hit);
        else
            emitWindowHit();
    };

    I86_mov_mem_gpr(newMemRef(0, I86_R14), I86_R13);
    emitCheckDomain(s.pd, f, misaligned ? 0 : I86_R11, s.labels);
    if (oneByte) {
        I86_mov_reg_reg(last, a);
    } else {
        I86_binop_gpr_gpr(I86_OP_ADD, last, a);
        I86_jmp_cond_label_32(I86_CC_B, miss);
        if (((f & I86_WF_ALIGN) || (s.attrs & I86_MSA_ALIGN)) && size > 1) {
            if (misaligned) {
                I86_binop_gpr_gpr(I86_OP_ADD, I86_R11, I86_RBX);
                I86_test_literal_gpr(size - 1, i86Gpr8(I86_R11_N));
            } else {
                I86_test_literal_gpr(size - 1, I86_BL);
            }
            I86_jmp_cond_label_32(I86_CC_NE, miss);
        }
    }
    auto writeCheck = [&] {
        // A window of loads and stores needs the region writable as well.
        if (loads && stores) {
            I86_binop_literal_mem(I86_OP_CMP, -1, region(offsetof(memRegion, writeLow)), 32);
            I86_jmp_cond_label_32(I86_CC_E, map);
        }
    };
    nmiLocalLabel *attempt1 = s.labels.make();
    nmiLocalLabel *cross = s.labels.make();
    nmiLocalLabel *attempt2 = s.labels.make();
    I86_binop_gpr_mem(I86_OP_CMP, a, region(low));
    I86_jmp_cond_label_32(I86_CC_A, attempt1);
    I86_binop_gpr_mem(I86_OP_CMP, last, region(high));
    I86_jmp_cond_label_32(I86_CC_B, cross);
    writeCheck();
    windowHit();
    // The window starts in the region but runs past its end.
    insertLocalLabel(cross);
    I86_binop_gpr_mem(I86_OP_CMP, a, region(high));
    I86_jmp_cond_label_32(I86_CC_AE, map);
    insertLocalLabel(attempt1);
    I86_mov_mem_gpr(region(offsetof(memRegion, hint)), I86_R13);
    I86_binop_gpr_mem(I86_OP_CMP, a, region(low));
    I86_jmp_cond_label_32(I86_CC_A, attempt2);
    I86_binop_gpr_mem(I86_OP_CMP, last, region(high));
    I86_jmp_cond_label_32(I86_CC_B, attempt2);
    writeCheck();
    I86_mov_gpr_mem(I86_R13, newMemRef(0, I86_R14));
    windowHit();
    insertLocalLabel(attempt2);
    nmiLocalLabel *found = s.labels.make();
    emitQuickProbe(s.labels, found);
    callOut(s.pd, i86GetPrimLibFn(PRIM_LOOKUP_REGION), 0);
    insertLocalLabel(found);
    I86_binop_gpr_mem(I86_OP_CMP, a, region(low));
    I86_jmp_cond_label_32(I86_CC_A, map);
    I86_binop_gpr_mem(I86_OP_CMP, last, region(high));
    I86_jmp_cond_label_32(I86_CC_B, map);
    writeCheck();
    windowHit();
    insertLocalLabel(map);
    I86_mov_literal_gpr(f, i86Gpr32(I86_R13_N));
    jumpOut(s.pd, s.pd->windowMap);
    insertLocalLabel(miss);
    if (!oneByte)
        jumpOut(s.pd, s.pd->windowMiss);
    if (fills) {
        insertLocalLabel(hit);
        emitWindowFill(f, s.labels);
    }
}

struct PageCheck {
    i86PlatformData *pd;
    bool w64;
};

// The simulated target in EBX/RBX becomes physical through the page cached in the core record;
// any other page goes to the memory model's mapping routine, which returns to translated code.
void generatePhysPageCheckFn(nmiNode *, void *data) {
    const PageCheck &p = *static_cast<const PageCheck *>(data);
    i86Reg a = p.w64 ? I86_RBX : I86_EBX;
    void *mapVAtoPA = getLongJumpFn(p.pd, "mapVAtoPA_ASM", i86GetPrimLibFn(PRIM_MAP_VA_TO_PA),
                                    &p.pd->stubs->mapVAtoPA);
    I86_binop_gpr_mem(I86_OP_CMP, a, core(PC_PHYS_OFF(low)));
    I86_jmp_cond_absolute(p.pd, I86_CC_A, mapVAtoPA);
    I86_binop_gpr_mem(I86_OP_CMP, a, core(PC_PHYS_OFF(high)));
    I86_jmp_cond_absolute(p.pd, I86_CC_B, mapVAtoPA);
    I86_binop_mem_gpr(I86_OP_ADD, core(PC_PHYS_OFF(offset)), a);
    I86_ret();
}

void *mapVAtoPAStub(i86PlatformData *pd) {
    return getLongJumpFn(pd, "mapVAtoPA_ASM", i86GetPrimLibFn(PRIM_MAP_VA_TO_PA),
                         &pd->stubs->mapVAtoPA);
}

void *physPageCheckStub(i86PlatformData *pd, bool w64) {
    void *&cell = w64 ? pd->stubs->physPageCheck64 : pd->stubs->physPageCheck32;
    if (!cell) {
        PageCheck p{pd, w64};
        cell = i86MorphFuncCreate(pd, pd->library, generatePhysPageCheckFn, &p,
                                  w64 ? "physPageCheck64_ASM" : "physPageCheck32_ASM", true);
    }
    return cell;
}

std::string windowName(uint32_t f, uint32_t attrs) {
    std::string n = "memWindow_B" + std::to_string((i86AccessBits(f) + 7) / 8);
    n += (f & I86_WF_ONE_BYTE) ? "_1B" : "_NB";
    n += (f & I86_WF_LOADS) ? "_LY" : "_LN";
    n += (f & I86_WF_STORES) ? "_SY" : "_SN";
    n += (f & I86_WF_MISALIGNED) ? "_AO" : "_AE";
    n += ((f & I86_WF_ALIGN) || (attrs & I86_MSA_ALIGN)) ? "_ALY" : "_ALN";
    return n + i86StubNameTail(f);
}

struct PageCheckRetarget {
    i86PlatformData *pd;
};

void retargetPageCheck(const uint8_t *instruction, void *user) {
    i86PlatformData *pd = static_cast<PageCheckRetarget *>(user)->pd;
    if (instruction[0] != 0xE8)
        return;
    const void *target = i86GetJumpTarget(instruction);
    const i86StubCache &c = *pd->stubs;
    if (target && (target == c.physPageCheck32 || target == c.physPageCheck64))
        i86PatchCall(const_cast<uint8_t *>(instruction), mapVAtoPAStub(pd));
}

// The page-check stub's own test, made in line: a target in EBX/RBX within the page cached in
// the core record becomes physical without a call; any other calls the stub, which tests again
// and maps. The first test's JA (rel32) is what disableInlinePageCheck turns into a jump.
void emitInlinePageCheck(nmiNode *node, bool w64, void *stub) {
    i86PlatformData *pd = node->platformData;
    i86Reg a = w64 ? I86_RBX : I86_EBX;
    nmiLocalLabel *slow = newLocalLabel(node);
    nmiLocalLabel *done = newLocalLabel(node);
    I86_binop_gpr_mem(I86_OP_CMP, a, core(PC_PHYS_OFF(low)));
    I86_jmp_cond_label_32(I86_CC_A, slow);
    I86_binop_gpr_mem(I86_OP_CMP, a, core(PC_PHYS_OFF(high)));
    I86_jmp_cond_label_32(I86_CC_B, slow);
    I86_binop_mem_gpr(I86_OP_ADD, core(PC_PHYS_OFF(offset)), a);
    auto callStub = [=] { emitMemCallSite(pd, i86ExtCodeDomain(), stub); };
    if (i86ColdAvailable()) {
        i86ColdDefer(node->nativeOffset, slow, [=] {
            callStub();
            I86_jmp_label(done);
        });
    } else {
        I86_jmp_label_32(done);
        insertLocalLabel(slow);
        callStub();
    }
    insertLocalLabel(done);
}

// CMP [RBP+disp32],EBX/RBX on the cached page's low bound followed by JA rel32: an inline page
// check's start.
bool isInlinePageCheck(const uint8_t *p, uint8_t **ja) {
    const uint8_t *q = p[0] == 0x48 ? p + 1 : p;
    if (q[0] != 0x39 || q[1] != 0x9D)
        return false;
    int32_t disp;
    memcpy(&disp, q + 2, 4);
    if (disp != PC_PHYS_OFF(low) || q[6] != 0x0F || q[7] != 0x87)
        return false;
    *ja = const_cast<uint8_t *>(q + 6);
    return true;
}

// A block whose jumps must always map: its inline page checks always take their stub call (the
// call itself is retargeted after this).
void disableInlinePageCheck(uint8_t *instruction, void *) {
    uint8_t *ja;
    if (!isInlinePageCheck(instruction, &ja))
        return;
    i86CheckPatchAllowed();
    // Both forms end at the same byte, so the displacement stays.
    uint8_t jump[2] = {0x90, 0xE9};
    memcpy(ja, jump, 2);
}

} // namespace

unsigned i86WindowEntryUnit(uint32_t flags) {
    unsigned size = (i86AccessBits(flags) + 7) / 8;
    return (flags & I86_WF_ALIGN) && !(flags & I86_WF_ONE_BYTE) && size > 1 ? size : 1;
}

void i86CreateWindowFunctions(i86PlatformData *pd) {
    BaseSetup miss{pd, I86_R11}, map{pd, I86_R11}, rw{pd, I86_R15};
    pd->windowMiss =
        i86MorphFuncCreate(pd, pd->library, generateWindowMissFn, &miss, "WindowMiss", true);
    pd->windowMap =
        i86MorphFuncCreate(pd, pd->library, generateBaseSetupFn, &map, "WindowMap", true);
    pd->rwBase = i86MorphFuncCreate(pd, pd->library, generateBaseSetupFn, &rw, "RWBase", true);
}

void *i86GenerateWindowStub(i86PlatformData *pd, uint32_t flags, uint32_t attrs, const char *) {
    WindowStub s{pd, flags, attrs, {}};
    std::string name = windowName(flags, attrs);
    return i86MorphFuncCreate(pd, pd->library, generateWindowFn, &s, name.c_str(), true);
}

void *i86GetWindowCB(i86PlatformData *pd, uint32_t flags, uint32_t attrs) {
    return i86GetMemStub(pd, I86_MS_WINDOW, flags, attrs);
}

void emitPageCheck(nmiNode *node) {
    i86PlatformData *pd = node->platformData;
    void *stub;
    if (node->flags & NMI_NF_SM) {
        if (!node->linkInfo && !(node->flags & NMI_NF_ATTR1))
            return;
        stub = mapVAtoPAStub(pd);
    } else {
        if (!node->linkInfo)
            return;
        uint32_t va = i86ExtGetIBusBitsVA();
        bool w64 = i86ExtGetIBusBitsPA() > 32 || va > 32;
        stub = physPageCheckStub(pd, w64);
        if (i86Statics.inlinePageCheck) {
            raKillTempsInvalidateAll();
            emitInlinePageCheck(node, w64, stub);
            return;
        }
    }
    raKillTempsInvalidateAll();
    emitMemCallSite(pd, i86ExtCodeDomain(), stub);
}

void i86EnablePageCheck(i86PlatformData *pd, uint8_t *code, uint32_t length) {
    // The inline tests first, while their paths still call the page-check stub.
    PageCheckRetarget r{pd};
    i86IterateInstructions(disableInlinePageCheck, code, length, &r);
    i86IterateCalls(retargetPageCheck, code, length, &r);
}

// Window nodes
// ---------------------------------------------------------------------------------------------

namespace {

// The window stub's flags: the access-attribute bits of the node, loads and stores, and the
// widest access as the alignment unit.
uint32_t nodeWindowFlags(const nmiOpsWindow &w, unsigned accessBytes) {
    uint32_t f = w.align & 0x3f;
    if (w.addrBits > 32)
        f |= I86_WF_ADDR64;
    if (w.windowFlags & 1)
        f |= I86_WF_LOADS;
    if (w.windowFlags & 2)
        f |= I86_WF_STORES;
    return f | accessBytes << 14;
}

// Whether a window site may check its entry inline: an entry that may serve it and every dirty
// register storable where the allocator holds it, at a plain home.
bool inlineWindowAllowed(uint32_t flags) {
    if (!i86Statics.inlineWindows || !windowEntriesServe(flags) || !i86MemTagDirtyWord())
        return false;
    for (const i86RASlot &sl : raCurrent.slots) {
        if (sl.status != RA_DIRTY || regIsTemp(sl.info))
            continue;
        if (regKey(sl.info) || !i86FitsS32(sl.offset))
            return false;
    }
    return true;
}

// Stores the dirty registers the allocator holds, which stay dirty: the code after the store
// joins a path that stored none. Registers this block overwrites before it reads them again are
// stored too: the pair translation runs the instruction again and may read them (a host loop's
// base register that the loop's next load replaces).
void storeDirtyRegisters() {
    for (int s = RA_NUM_SLOTS - 1; s >= 0; s--) {
        const i86RASlot &sl = raCurrent.slots[s];
        if (sl.status == RA_DIRTY && !regIsTemp(sl.info))
            I86_mov_gpr_mem(raSlotReg((unsigned)s, sl.size * 8u), newMemRef(sl.offset, I86_RBP));
    }
}

// The window's first address (RBX) less the entry's base, rotated right by the alignment unit's
// bits, is below the entry's count only for a start of the entry's alignment inside its range;
// R11 then takes the host address of the window's first byte (or, indexed, the entry's delta
// alone). A miss goes on at miss, which the caller places.
void emitWindowEntryCheck(i86MemTag *tag, uint32_t flags, nmiLocalLabel *miss, bool indexed,
                          i86Reg address = I86_RBX) {
    unsigned unit = i86WindowEntryUnit(flags);
    uint32_t entry = (uint32_t)(uintptr_t)tag;
    emitRangeEntryTestFrom(entry, I86_R12, address, unit);
    I86_jmp_cond_label_32(I86_CC_AE, miss);
    I86_mov_mem_gpr(newMemRefAbs(entry + offsetof(i86MemTag, delta)), I86_R11);
    if (!indexed)
        I86_binop_gpr_gpr(I86_OP_ADD, I86_R11, I86_RBX);
}

void stackWindow(nmiNode *node) {
    const nmiOpsWindow &w = node->u.window;
    if (w.addrBits > 64)
        I86_ASSERT_FAIL("bus bits %u not supported", (unsigned)w.addrBits);
    raWriteBackAllNonTemp();
    i86Reg a = emitAddressCommon(w.addrBits, w.low, w.addrReg, false);
    raInvalidateOverlapInt(w.base, 8, -1);
    raClaim(I86_RAX);
    raClaim(I86_R11);
    raClaim(I86_R13);
    raClaim(I86_R14);
    i86PlatformData *pd = node->platformData;
    I86_lea_handle_gpr(reinterpret_cast<uint64_t>(i86ExtDefaultRegion(w.domain)), I86_R14);
    I86_mov_mem_gpr(newMemRef(0, I86_R14), I86_RAX);
    I86_mov_reg_reg(I86_R13, I86_RAX);
    nmiLocalLabel *mapped = newLocalLabel(node);
    // The slot's region serves the window when the address lies at or above its read low bound
    // (above it for a one-byte window); otherwise the stack is refreshed.
    I86_binop_mem_gpr(I86_OP_CMP, newMemRef((int64_t)offsetof(memRegion, readLow), I86_RAX), a);
    bool oneByte = w.high == w.low;
    I86_jmp_cond_label(oneByte ? I86_CC_A : I86_CC_AE, mapped);
    I86_call_absolute_morph(node, pd, i86GetPrimLibFn(PRIM_REFRESH_STACK), 0, true);
    insertLocalLabel(mapped);
    I86_mov_mem_gpr(newMemRef(0, I86_RAX), I86_R11);
    I86_binop_gpr_gpr(I86_OP_ADD, I86_R11, I86_RBX);
}

// Whether a window may keep its address in RBX beside the delta in R11, so that its accesses add
// the two in their addressing mode instead of the window adding them once, on the path from the
// address to every access: the node after it must keep the index, or the base would be made whole
// at once. A window that writes its address register back keeps the plain form.
bool indexedWindow(const nmiNode *node, bool inlineCheck) {
    const nmiOpsWindow &w = node->u.window;
    return i86Statics.windowIndex && inlineCheck && !(w.flags & 8) && node->next &&
           node->next->type != NMI_OPT_MEM_KILL && i86WindowIndexKeeps(node->next);
}

// Host registers a loop keeps registers in that no node inside a window claims.
bool unclaimedLoopSlot(unsigned s) {
    return s == RA_SLOT_RSI || s == RA_SLOT_RDI || s == RA_SLOT_R8 || s == RA_SLOT_R9 ||
           s == RA_SLOT_R10;
}

// Whether a node inside a window keeps a shared index where it is: it names no host register of
// its own (no register shift count, no multiply or divide into RDX:RAX) and writes at most the
// destination in `written`, null when it writes no register. Anything else ends the sharing.
bool keepsSharedIndex(const nmiNode *n, const nmiReg *&written, unsigned &bits) {
    written = nullptr;
    bits = 0;
    switch (n->type) {
    case NMI_NOP:
    case NMI_TOUCH_R:
    case NMI_COMPARE_RR:
    case NMI_COMPARE_RC:
    case NMI_COMPARE_CR:
    case NMI_TEST_RR:
    case NMI_TEST_RC:
        return true;
    case NMI_MOVE_RR:
    case NMI_MOVE_RC:
        written = &n->u.move.rd;
        bits = n->u.move.bits;
        return bits <= 64;
    case NMI_MOVE_EXTEND_RR:
        written = &n->u.moveExtend.rd;
        bits = n->u.moveExtend.dstBits;
        return bits <= 64;
    case NMI_LEA_RRRC:
        written = &n->u.lea.rd;
        bits = n->u.lea.bits;
        return bits <= 64;
    case NMI_UNOP_RR:
    case NMI_UNOP_RC: {
        uint32_t op = n->u.unop.op;
        written = &n->u.unop.rd;
        bits = n->u.unop.bits;
        return bits <= 64 && (op == NMI_MOV || op == NMI_NEG || op == NMI_NOT);
    }
    case NMI_BINOP_RRR:
    case NMI_BINOP_RRC:
    case NMI_BINOP_RCR:
    case NMI_BINOP_RCC: {
        uint32_t op = n->u.binop.op;
        written = &n->u.binop.rd;
        bits = n->u.binop.bits;
        if (bits > 64)
            return false;
        switch (op) {
        case NMI_ADD:
        case NMI_SUB:
        case NMI_RSUB:
        case NMI_OR:
        case NMI_AND:
        case NMI_XOR:
            return true;
        case NMI_SHL:
        case NMI_SHR:
        case NMI_SAR:
        case NMI_ROL:
        case NMI_ROR:
            return n->type == NMI_BINOP_RRC;
        default:
            return false;
        }
    }
    default:
        return false;
    }
}

// The host register a host loop keeps the window's address register in, when the window's accesses
// may add it from there instead of from a copy in RBX: the copy would lie on the path from a load
// of the next address to the accesses it addresses (a pointer chase). Every node up to the window's
// end must keep the index, and none may write the address register but the window's last access,
// a load into it that ends the window's use of the index (the window's base is not needed after
// it). -1 when the window takes the copy.
int sharedWindowIndex(const nmiNode *node) {
    const nmiOpsWindow &w = node->u.window;
    const nmiReg &a = w.addrReg;
    if (!i86Statics.loopWindowIndex || w.low || (w.addrBits != 64 && w.addrBits != 32) ||
        !regHasHome(a) || regIsTemp(a.info) || regKey(a.info) || regBaseKey(a.info))
        return -1;
    unsigned bytes = w.addrBits / 8;
    int s = raMatchReg(a.offset, a.info, bytes);
    if (s < 0 || !unclaimedLoopSlot((unsigned)s) || !i86LoopPinInPlace((unsigned)s))
        return -1;
    const i86RASlot &sl = raCurrent.slots[s];
    if (sl.offset != a.offset || sl.size != bytes || (bytes == 4 && !sl.topZero))
        return -1;
    const nmiNode *writer = nullptr;
    for (const nmiNode *n = node->next; n; n = n->next) {
        if (n->type == NMI_OPT_MEM_KILL) {
            if (!sameRegister(n->u.window.base, w.base))
                return -1;
            // A base still live after the window takes the whole pointer from the index.
            if (writer && (writer->next != n || regClass(n->u.window.base.info) != 2))
                return -1;
            return s;
        }
        if (writer)
            return -1;
        const nmiReg *rd;
        unsigned bits;
        if (!keepsSharedIndex(n, rd, bits))
            return -1;
        if (!rd || !regHasHome(*rd) || !regsOverlap(*rd, (bits + 7) / 8, a, bytes))
            continue;
        // Only a load through the window (a source addressed through its base) may replace it.
        const nmiReg *rs = n->type == NMI_MOVE_RR          ? &n->u.move.rs
                           : n->type == NMI_MOVE_EXTEND_RR ? &n->u.moveExtend.rs
                                                           : nullptr;
        if (!rs || !regHasHome(*rs) || !regKey(rs->info))
            return -1;
        writer = n;
    }
    return -1;
}

} // namespace

bool i86WindowIndexKeeps(const nmiNode *node) {
    switch (node->type) {
    case NMI_NOP:
    case NMI_TOUCH_R:
    case NMI_KILL_R:
    case NMI_MOVE_RR:
    case NMI_MOVE_EXTEND_RR:
    case NMI_MOVE_RC:
    case NMI_UNOP_RR:
    case NMI_UNOP_RC:
    case NMI_COMPARE_RR:
    case NMI_COMPARE_RC:
    case NMI_COMPARE_CR:
    case NMI_TEST_RR:
    case NMI_TEST_RC:
    case NMI_LEA_RRRC:
    case NMI_CLEAR_CARRY:
    case NMI_GET_CARRY:
    case NMI_SET_FLAG:
    case NMI_OPT_MEM_KILL:
        return true;
    case NMI_BINOP_RRR:
    case NMI_BINOP_RRC:
    case NMI_BINOP_RCR:
    case NMI_BINOP_RCC: {
        uint32_t op = node->u.binop.op;
        return op != NMI_IDIV && op != NMI_DIV && op != NMI_IREM && op != NMI_REM;
    }
    default:
        return false;
    }
}

void emit_OPT_MEM_WINDOW(nmiNode *node) {
    checkNodeType(node, NMI_OPT_MEM_WINDOW);
    const nmiOpsWindow &w = node->u.window;
    bool indexed = false;
    int shared = -1; // the loop's host register the accesses add (see sharedWindowIndex)
    if (w.flags & 2) {
        stackWindow(node);
    } else {
        int64_t size = w.high - w.low;
        I86_ASSERT(size >= 0 && size <= 4095, "window size %u too large", (unsigned)size);
        unsigned accessBytes = w.windowBits >= 8 ? w.windowBits / 8 : 1;
        uint32_t d = (uint32_t)w.low & (accessBytes - 1);
        uint32_t flags = nodeWindowFlags(w, accessBytes);
        if (!size)
            flags |= I86_WF_ONE_BYTE;
        if (d)
            flags |= I86_WF_MISALIGNED;
        i86MemTag *tag = inlineWindowAllowed(flags) ? i86NewMemTag() : nullptr;
        indexed = indexedWindow(node, tag != nullptr);
        if (!tag)
            raWriteBackAllNonTemp();
        shared = indexed ? sharedWindowIndex(node) : -1;
        i86Reg index = shared >= 0 ? raSlotReg((unsigned)shared, 64) : I86_RBX;
        // Indexed, RBX takes a copy of the address: the address register stays where it is
        // cached, and may change while the window is open. A shared index stays in the loop's
        // register; RBX takes it only for the stub.
        if (shared >= 0) {
            raTouch(w.addrReg, w.addrBits);
            raClaim(I86_RBX);
        } else {
            emitAddressCommon(w.addrBits, w.low, w.addrReg, indexed);
        }
        raInvalidateOverlapInt(w.base, 8, -1);
        raClaim(I86_R12);
        raClaim(I86_R13);
        raClaim(I86_R11);
        raClaim(I86_R14);
        // The stub call; on a miss of the entry, the stub fills it.
        auto callStub = [=] {
            // Only the path that calls the stub stores the dirty registers: the stub may send
            // the block to its pair translation, which reads them from memory.
            if (tag)
                storeDirtyRegisters();
            if (index != I86_RBX)
                I86_mov_reg_reg(I86_RBX, index);
            if (d)
                I86_mov_literal_gpr(-(int64_t)d, I86_R11);
            if (size)
                I86_mov_literal_gpr(size, I86_R12);
            // The stub fills the site's entry through R15 (0: none).
            raResetTmpGPRLiteral();
            I86_mov_literal_gpr((int64_t)(uintptr_t)tag, i86Gpr32(15));
            raResetTmpGPRLiteral();
            emitMemCallSite(node->platformData, w.domain,
                            i86GetWindowCB(node->platformData, flags, 0));
            raResetTmpGPRLiteral();
            // The stub leaves the whole pointer in R11 and keeps RBX.
            if (indexed)
                I86_binop_gpr_gpr(I86_OP_SUB, I86_R11, I86_RBX);
        };
        if (!tag) {
            callStub();
        } else {
            nmiLocalLabel *miss = newLocalLabel(node);
            nmiLocalLabel *done = newLocalLabel(node);
            emitWindowEntryCheck(tag, flags, miss, indexed, index);
            // The miss goes after the block's last instruction where it can, so that a hit falls
            // through.
            if (i86ColdAvailable()) {
                i86ColdDefer(node->nativeOffset, miss, [=] {
                    callStub();
                    I86_jmp_label(done);
                });
            } else {
                I86_jmp_label_32(done);
                insertLocalLabel(miss);
                callStub();
            }
            insertLocalLabel(done);
            raResetTmpGPRLiteral();
        }
    }
    raDstRequire(w.base, 64, I86_R11, (int)raHostSlot(I86_R11));
    if (shared >= 0)
        raIndexBaseShared(raHostSlot(I86_R11), (unsigned)shared);
    else if (indexed)
        raIndexBase(raHostSlot(I86_R11), raHostSlot(I86_RBX));
    if (w.flags & 8) {
        unsigned bits = w.addrBits <= 16 ? 16 : w.addrBits <= 32 ? 32 : 64;
        raDstRequire(w.addrReg, bits, i86RegMake(I86_RBX_N, 64), (int)raHostSlot(I86_RBX));
    }
}

void emit_OPT_MEM_KILL(nmiNode *node) {
    checkNodeType(node, NMI_OPT_MEM_KILL);
    raTouch(node->u.window.base, 64);
    raReleaseIndex(regClass(node->u.window.base.info) != 2);
}
