// Emitters of the memory nodes: every load, store and probe is a call site of a memory stub.
#include "i86/emit_memory.h"

#include "i86/code_area.h"
#include "i86/cold_area.h"
#include "i86/emit_driver.h"
#include "i86/emitters.h"
#include "i86/i86_support.h"
#include "i86/int_emit.h"
#include "i86/mem_stubs.h"
#include "i86/mem_tags.h"
#include "i86/reg_alloc.h"

#include "core/pc_proc_core.h"
#include "i86/statics.h"
#include "memory/mem_records.h"
#include "nmi/nmi_node.h"

#include <cstddef>
#include <functional>

namespace {

inline uint64_t widthMask(unsigned bits) { return bits >= 64 ? ~0ull : (1ull << bits) - 1; }

bool isLoadStoreWidth(unsigned bits) { return bits == 8 || bits == 16 || bits == 32 || bits == 64; }

void checkWidth(unsigned bits, const char *name) {
    if (!isLoadStoreWidth(bits))
        i86Fatal("I86_UBW", "'%s' unimplemented for bits=%u", name, bits);
}

// Host registers that a slow-path call may change, beside the ones the access claims.
bool callerSaved(unsigned slot) {
    return slot != RA_SLOT_RBX && slot != RA_SLOT_R12 && slot != RA_SLOT_R13 &&
           slot != RA_SLOT_R14;
}

// A simulated register cached at a plain home in the processor record: the out-of-line path
// stores it when dirty and reloads it after the call, so that the slow path sees the exact
// state and whatever it changes is seen after it.
bool reloadable(const i86RASlot &sl) {
    return (sl.status == RA_CLEAN || sl.status == RA_DIRTY) && !regIsTemp(sl.info) &&
           regClass(sl.info) != 2 && (sl.size == 4 || sl.size == 8);
}

// A register without a home, or one at a plain home in the processor record (no key, near
// enough for a 32-bit displacement): what the out-of-line path can store and reload.
bool plainHome(nmiReg r) {
    return !regHasHome(r) ||
           (!regKey(r.info) && !regBaseKey(r.info) && i86FitsS32(r.offset));
}

// Whether an access may take the inline fast path: a plain load or store of 1-8 bytes with no
// domain check, little-endian, with the allocator holding only what the out-of-line path can
// store, save and restore. A register-preserving access (one inside a memory window) keeps its
// stub for the out-of-line path: the inline path changes no register the allocator does not
// know of, and the out-of-line path saves the rest, so that a miss still reaches the block
// without windows from the stub's call, with every register in memory.
bool inlineAccessAllowed(const nmiLoadStoreInfo &lsi, uint32_t flags) {
    if (!i86Statics.inlineMemory)
        return false;
    if (flags & I86_MAF_BIG_ENDIAN)
        return false;
    // The current-domain check is made inline; a given domain's ASID check is not.
    unsigned cd = (flags & I86_MAF_DOMAIN_MASK) >> I86_MAF_DOMAIN_SHIFT;
    if (cd > 1 || (cd && !i86Statics.inlineDomainCheck))
        return false;
    if ((flags & I86_MAF_PRESERVE) && !i86Statics.inlinePending)
        return false;
    unsigned bits = i86AccessBits(flags);
    if (bits != 8 && bits != 16 && bits != 32 && bits != 64)
        return false;
    if (lsi.addrBits && lsi.addrBits != 32 && lsi.addrBits != 64)
        return false;
    if (!plainHome(lsi.base))
        return false;
    for (const i86RASlot &sl : raCurrent.slots) {
        if (sl.status == RA_FREE)
            continue;
        if (sl.status == RA_LOCKED)
            return false;
        // A window's base has a plain home of its own: the out-of-line path stores, saves and
        // reloads it like any register there.
        bool baseOk = !regBaseKey(sl.info) || i86Statics.inlinePending;
        if (sl.status != RA_TEMP && (regKey(sl.info) || !baseOk || !i86FitsS32(sl.offset)))
            return false;
    }
    return true;
}

// Whether the instruction after the node's starts at a no-merge point (a place where the block
// may be cut because this instruction may change code).
bool nextInstructionIsNoMerge(const nmiNode *node) {
    for (const nmiNode *n = node->next; n; n = n->next)
        if (n->thisPC != node->thisPC)
            return n->type == NMI_NOMERGE;
    return false;
}

// Whether the address of an inline access is its base register unchanged, which the access then
// uses where the allocator holds it: a plain 32- or 64-bit simulated register (a 32-bit address
// needs a register cached at 4 bytes, whose upper host half may be cleared).
bool keepBaseAsAddress(const nmiLoadStoreInfo &lsi, bool forceCopy) {
    const nmiReg &b = lsi.base;
    if (forceCopy || lsi.offset || !regHasHome(b) || regIsTemp(b.info) || regKey(b.info) ||
        regBaseKey(b.info) || regWriteThrough(b.info))
        return false;
    if (lsi.addrBits == 64 || lsi.addrBits == 0)
        return true;
    if (lsi.addrBits != 32)
        return false;
    int s = raMatchReg(b.offset, b.info, 4);
    return s < 0 || raCurrent.slots[s].size == 4;
}

// Whether the address of an inline access can be formed in a scratch register of the allocator's
// choice: a 32- or 64-bit address from a base register of the processor record.
bool addressInScratch(const nmiLoadStoreInfo &lsi) {
    const nmiReg &b = lsi.base;
    unsigned w = lsi.addrBits ? lsi.addrBits : 64;
    return (w == 32 || w == 64) && regHasHome(b) && !regKey(b.info) && !regBaseKey(b.info);
}

// The host load of an inline access into register `reg` (little-endian, extended as the flags
// say).
void emitInlineRead(unsigned w, uint32_t flags, i86Mem mem, unsigned reg) {
    bool se = flags & I86_MAF_SIGN_EXTEND;
    if (se && w < 64) {
        bool to64 = flags & I86_MAF_EXTEND_64;
        I86_movsx_mem_gpr(mem, w, i86RegMake(reg, to64 ? 64 : 32));
    } else if (w < 32) {
        I86_movzx_mem_gpr(mem, w, i86RegMake(reg, 32));
    } else {
        I86_mov_mem_gpr(mem, i86RegMake(reg, w));
    }
}

// Frame bytes at the top of the native call frame that the out-of-line path saves registers in
// (argument words of native calls sit at its bottom).
constexpr int32_t SAVE_AREA_TOP = 256;

// The quick-table retry of an inline access whose slot region missed (R13 holds it, `a` the
// address at 64 bits): R12 and R15 are free. It starts with a move of the distance to callStub into R15,
// which i86DisableInlineAccesses turns into a jump there. A region enters the slot only when its
// access class lets this access be made inline (plainMask clear): the class is fixed for the
// life of a region record, so the fast path need not test it again.
void emitQuickRegionRetry(i86Reg a, uint32_t plainMask, uint32_t slot, nmiLocalLabel *recheck,
                          nmiLocalLabel *callStub) {
    raResetTmpGPRLiteral();
    I86_mov_label_distance_r15d(callStub);
    I86_mov_mem_gpr(newMemRef((int64_t)offsetof(memRegion, domain), I86_R13), I86_R15);
    I86_mov_reg_reg(i86Gpr32(12), i86RegWidth(a, 32));
    I86_shiftop_literal_gpr(I86_OP_SHR, MEM_QUICK_SHIFT, i86Gpr32(12));
    I86_binop_literal_gpr(I86_OP_AND, MEM_QUICK_ENTRIES - 1, i86Gpr32(12));
    I86_mov_mem_gpr(newMemRefSIB((int64_t)offsetof(memDomain, quickRegions), 8, I86_R15, I86_R12), I86_R12);
    I86_test_gpr_gpr(I86_R12, I86_R12);
    I86_jmp_cond_label_32(I86_CC_E, callStub);
    I86_binop_gpr_gpr(I86_OP_CMP, I86_R12, I86_R13);
    I86_jmp_cond_label_32(I86_CC_E, callStub);
    // Bounds in 64 bits: a 32-bit address has its upper half clear.
    I86_binop_gpr_mem(I86_OP_CMP, a, newMemRef((int64_t)offsetof(memRegion, low), I86_R12));
    I86_jmp_cond_label_32(I86_CC_A, callStub);
    I86_binop_gpr_mem(I86_OP_CMP, a, newMemRef((int64_t)offsetof(memRegion, high), I86_R12));
    I86_jmp_cond_label_32(I86_CC_B, callStub);
    i86Mem attrs12 = newMemRef((int64_t)offsetof(memRegion, attrs), I86_R12);
    I86_mov_mem_gpr(attrs12, i86Gpr32(15));
    I86_binop_literal_gpr(I86_OP_AND, (int64_t)(MR_MAPPED | MR_MEM_INACTIVE_BIT), i86Gpr32(15));
    I86_binop_literal_gpr(I86_OP_CMP, MR_MAPPED, i86Gpr32(15));
    I86_jmp_cond_label_32(I86_CC_NE, callStub);
    I86_test_literal_mem(plainMask, attrs12, 8);
    I86_jmp_cond_label_32(I86_CC_NE, callStub);
    I86_slot_gpr(0x8D, slot, I86_R15);
    I86_mov_gpr_mem(I86_R12, newMemRef(0, I86_R15));
    I86_mov_mem_gpr(newMemRef((int64_t)offsetof(memRegion, domain), I86_R12), I86_R15);
    I86_binop_literal_mem(I86_OP_ADD, 1, newMemRef((int64_t)offsetof(memDomain, counters[MEM_CNT_FAST_LOOKUP]), I86_R15), 64);
    I86_mov_reg_reg(I86_R13, I86_R12);
    raResetTmpGPRLiteral();
    I86_jmp_label(recheck);
}

// The inline access: the region of the call site's slot is checked here and, when it serves the
// access as plain host memory (no callbacks, no MRU set, aligned, within its optimised bounds),
// the access is made with a host load or store; everything else goes to the stub out of line,
// with the cached registers stored, saved and restored around it. The allocator keeps its
// registers across the access. The address lives in whatever register the allocator gives it
// (the base register itself when the address is that register unchanged); only the stub call
// moves it to RBX.
unsigned inlineAccess(nmiNode *node, const nmiLoadStoreInfo &lsi, void *stub, uint32_t flags,
                      bool load, bool forceCopy, nmiReg dst, unsigned dstBits,
                      nmiReg value = NMI_NOREG) {
    unsigned w = i86AccessBits(flags);
    unsigned bytes = w / 8;
    bool a64 = flags & I86_MAF_ADDR64;
    bool write = !load;

    // The registers the access uses are claimed before the address is formed, so that nothing
    // moves into them afterwards.
    raResetTmpGPRLiteral();
    uint16_t owned = 1u << RA_SLOT_R12 | 1u << RA_SLOT_R13 | 1u << RA_SLOT_R14;
    // A load goes to RAX, or to a free register when RAX holds a value: the stub's result is
    // moved there on the slow path only.
    int into = -1;
    // A destination that a host loop keeps in a host register of its own is loaded there: it
    // then needs no move at the back edge. The old value stays there until the access is done.
    bool intoDst = false;
    if (load && i86Statics.loopLoadPin && regHasHome(dst) && dstBits <= 64 &&
        !regsOverlap(dst, (dstBits + 7) / 8, lsi.base, 8)) {
        int held = raMatchReg(dst.offset, dst.info, (dstBits + 7) / 8);
        if (held >= 0 && raCurrent.slots[held].size == (dstBits + 7) / 8 &&
            raCurrent.slots[held].offset == dst.offset && i86LoopPinInPlace((unsigned)held)) {
            into = held;
            intoDst = true;
        }
    }
    if (load && !intoDst) {
        const i86RASlot &ax = raCurrent.slots[RA_SLOT_RAX];
        if (ax.status == RA_CLEAN || ax.status == RA_DIRTY) {
            raRestrictSlots(owned | 1u << RA_SLOT_RAX);
            int f = raTryAllocate(0, 8, RA_GPR);
            if (f >= 0 && raCurrent.slots[f].status == RA_FREE && callerSaved((unsigned)f))
                into = f;
            raCurrent.restrictMask &= (uint16_t)~(1u << RA_SLOT_RAX);
        }
        if (into < 0)
            into = RA_SLOT_RAX;
        owned |= (uint16_t)(1u << into);
    }
    raRestrictSlots(owned);
    // Simulated registers in them move elsewhere rather than go to memory.
    for (unsigned s = 0; s < RA_NUM_SLOTS; s++) {
        const i86RASlot &sl = raCurrent.slots[s];
        if ((owned & (1u << s)) && (sl.status == RA_CLEAN || sl.status == RA_DIRTY) &&
            !(intoDst && (int)s == into) && raTryAllocate(0, 8, RA_GPR) >= 0)
            raPreserve(s);
    }
    raClaim(I86_R12);
    raClaim(I86_R13);
    raClaim(I86_R14);
    i86Reg intoReg = load ? raSlotReg((unsigned)into, 64) : I86_RAX;
    if (load && !intoDst)
        raClaim(intoReg);

    // The site's range entry, tried before the region check (null: the region check alone).
    i86MemTag *tag = nullptr;
    void *fill = nullptr;
    // A stepping access of a host loop has its entry already, with the bound beside it.
    const i86LoopLimit *limit = i86LoopAccessLimit(node);
    if (limit && (limit->bytes != bytes || limit->write != write || limit->a64 != a64))
        limit = nullptr;
    // Where the domain's memory sits at the host addresses equal to its simulated ones, the
    // entry is only ever filled from such memory and the access adds no host offset.
    bool atHost = false;
    if (i86Statics.memoryTags) {
        atHost = i86ExtDomainAtHostAddresses(lsi.domain);
        fill = i86GetTagFillStub(i86CurrentPD, write, !a64, bytes, atHost);
        tag = !fill ? nullptr : limit ? limit->tag : i86NewMemTag();
    }
    if (!tag)
        limit = nullptr;

    // The address: the base register where it is cached, or a scratch register formed from it,
    // or (narrow addresses, constants) RBX. Where the range entry is tried with the base register
    // and the offset folded into its operands, the scratch address is formed only on the region
    // check's path.
    unsigned aw = a64 ? 64 : 32;
    unsigned aslot;
    bool addressTemp = true;
    unsigned foldBase = RA_NUM_SLOTS;
    int64_t foldAdd = 0;
    bool baseFolded = false; // foldBase holds the base register itself, zero-extended
    std::function<void()> formScratch;
    if (keepBaseAsAddress(lsi, forceCopy)) {
        aslot = raSrc(lsi.base, lsi.addrBits == 32 ? 32 : 64);
        if (lsi.addrBits == 32 && !raCurrent.slots[aslot].topZero) {
            i86Reg r = raSlotReg(aslot, 32);
            I86_mov_reg_reg(r, r);
            raCurrent.slots[aslot].topZero = 1;
        }
        addressTemp = false;
        foldBase = aslot;
        baseFolded = true;
    } else if (addressInScratch(lsi)) {
        unsigned tw = lsi.addrBits == 32 ? 32 : 64;
        int64_t add = tw == 32 ? (int32_t)lsi.offset : lsi.offset;
        unsigned b = raSrc(lsi.base, tw);
        aslot = raTmp(64);
        i86Reg target = raSlotReg(aslot, tw);
        formScratch = [=] {
            if (add && i86FitsS32(add)) {
                I86_lea_mem_gpr(newMemRef(add, raSlotReg(b, 64)), target);
            } else {
                I86_mov_reg_reg(target, raSlotReg(b, tw));
                if (add)
                    I86_binop_literal_gpr(I86_OP_ADD, add, target);
            }
        };
        // A 32-bit sum is made in 64 bits: a sum past 4 GB or below 0 misses every entry (the
        // ranges of 32-bit sites stop at 4 GB), so the base needs its upper half clear.
        bool clear = tw == 64 || raCurrent.slots[b].topZero || raCurrent.slots[b].size == 4;
        if (tag && i86FitsS32(add) && clear) {
            if (tw == 32 && !raCurrent.slots[b].topZero) {
                i86Reg r = raSlotReg(b, 32);
                I86_mov_reg_reg(r, r);
                raCurrent.slots[b].topZero = 1;
            }
            foldBase = b;
            foldAdd = add;
            baseFolded = true;
        } else {
            formScratch();
            formScratch = nullptr;
            foldBase = aslot;
        }
    } else {
        emitAddressKeep(lsi.addrBits, lsi.offset, lsi.base);
        aslot = RA_SLOT_RBX;
        foldBase = aslot;
    }
    i86Reg a64Reg = raSlotReg(aslot, 64);
    i86Reg a = raSlotReg(aslot, aw);
    // A store takes its value where the allocator holds it (constants come in RAX); only the
    // stub call moves it to RAX.
    unsigned vslot = RA_SLOT_RAX;
    if (write && regHasHome(value))
        vslot = raSrc(value, w);
    // A dirty copy of the destination stays where it is: only the path that calls the stub
    // stores it (that path stores every dirty register, so a fault there finds the value the
    // destination had before the load), and the loaded value replaces it once the access is
    // done. Wider destinations take their upper part separately: their copies go first.
    if (load && regHasHome(dst) && dstBits > 64)
        raWriteBackInvalidateOverlapRange(dst, (dstBits + 7) / 8);
    // Where the store may eject its own block, the partial block that finishes the instruction
    // must find the registers in memory: the write-back code it could carry is kept small. The
    // registers a host loop carries stay dirty: the loop's exits, which come after, store each of
    // them, so that the code left after the instruction has room for the same stores.
    if (write && nextInstructionIsNoMerge(node)) {
        for (int s = RA_NUM_SLOTS - 1; s >= 0; s--) {
            const i86RASlot &sl = raCurrent.slots[s];
            if (sl.status == RA_DIRTY && regClass(sl.info) != 2 && !regIsTemp(sl.info) &&
                !(i86Statics.loopStoreCarry && i86LoopCarriesInPlace((unsigned)s)))
                raWriteBackSlot((unsigned)s);
        }
    }

    size_t low = write ? offsetof(memRegion, writeLow) : offsetof(memRegion, readLow);
    size_t high = write ? offsetof(memRegion, writeHigh) : offsetof(memRegion, readHigh);
    // Two region caches: the inline path's, which only ever holds regions whose class lets this
    // access be made inline, and the stub's, which caches whatever region the stub last used.
    uint64_t empty = reinterpret_cast<uint64_t>(i86ExtDefaultRegion(lsi.domain));
    uint32_t slot = i86NewObjectMapSlot(empty);
    uint32_t stubSlot = i86NewObjectMapSlot(empty);
    uint32_t plainMask = MC_MRU | (write ? MC_SLOW_WRITE : MC_SLOW_READ);
    // The paths past the first check either go after the block's last instruction, so that the
    // fast path falls through to what follows the access, or stay here, jumped over.
    bool cold = i86ColdAvailable();
    nmiLocalLabel *done = newLocalLabel(node);
    // With the current-domain check, a region of another domain than the processor's current
    // data domain goes to the stub, which looks the address up in the current one. The range
    // entries need no check: they are emptied whenever a block may run in another domain than
    // the one its entries were filled in.
    bool checkDomain = flags & I86_MAF_DOMAIN_MASK;

    // The region check, with its own host access; returns the label at which the out-of-line
    // path checks again after the quick table found a region.
    auto regionPath = [=](nmiLocalLabel *slow, nmiLocalLabel *callStub) {
        if (formScratch)
            formScratch();
        // The first three instructions keep this form: i86DisableInlineAccesses finds them.
        I86_slot_gpr(0x8B, slot, I86_R13);
        I86_binop_gpr_mem(I86_OP_CMP, a, newMemRef((int64_t)low, I86_R13));
        I86_jmp_cond_label_32(I86_CC_A, slow);
        nmiLocalLabel *recheck = newLocalLabel(node);
        insertLocalLabel(recheck);
        // After the quick table too: it finds regions of the slot region's domain.
        if (checkDomain) {
            I86_mov_mem_gpr(newMemRef((int64_t)offsetof(memRegion, domain), I86_R13), I86_R12);
            I86_binop_gpr_mem(I86_OP_CMP, I86_R12, newMemRef(PC_CORE_OFF(dataDomain), I86_RBP));
            I86_jmp_cond_label_32(I86_CC_NE, callStub);
        }
        i86Reg last = a;
        if (bytes > 1) {
            // Aligned, the access cannot wrap and its last byte is in the same region.
            I86_test_literal_gpr(bytes - 1, raSlotReg(aslot, 8));
            I86_jmp_cond_label_32(I86_CC_NE, slow);
            last = i86RegWidth(I86_R12, aw);
            I86_lea_mem_gpr(newMemRef(bytes - 1, a64Reg), last);
        }
        I86_binop_gpr_mem(I86_OP_CMP, last, newMemRef((int64_t)high, I86_R13));
        I86_jmp_cond_label_32(I86_CC_B, slow);
        I86_mov_mem_gpr(newMemRef(0, I86_R13), I86_R15);
        i86Mem host = newMemRefSIB(0, 1, I86_R15, a64Reg);
        if (load)
            emitInlineRead(w, flags, host, i86RegNum(intoReg));
        else
            I86_mov_gpr_mem(raSlotReg(vslot, w), host);
        // The region served the access: the entry takes the region's range for the next ones.
        if (tag) {
            I86_mov_literal_gpr((int64_t)(uintptr_t)tag, i86Gpr32(I86_R14_N));
            I86_call_absolute_common(i86CurrentPD, fill, 0, false, false);
        }
        return recheck;
    };

    // The out-of-line path, entered at slow, ending where the access is done.
    auto slowPath = [=](nmiLocalLabel *slow, nmiLocalLabel *recheck, nmiLocalLabel *callStub) {
        // First the domain's quick table: a region that served another call site for this 4 KB
        // page, when it is active, mapped, of the slot region's class and holds the address,
        // enters the slot and the checks run again. Sites that reach several regions in turn
        // (data across 256 KB granules) thus stay off the stub and the lookup routine.
        if (slow->position == NMI_LABEL_UNPLACED_LONG)
            insertLocalLabel(slow);
        emitQuickRegionRetry(a64Reg, plainMask, slot, recheck, callStub);

        // Then the stub: dirty simulated registers are stored (the slow path may fault, or look
        // at them), registers the call may change are saved or reloaded afterwards. The stub
        // takes the address in RBX and may change it; a scratch address is dead once the stub
        // has it.
        insertLocalLabel(callStub);
        auto skipped = [&](unsigned s) {
            return (load && (int)s == into) || (addressTemp && s == aslot);
        };
        auto clobbered = [&](unsigned s) { return callerSaved(s) || s == RA_SLOT_RBX; };
        unsigned saved[RA_NUM_SLOTS];
        unsigned nSaved = 0;
        for (unsigned s = 0; s < RA_NUM_SLOTS; s++) {
            const i86RASlot &sl = raCurrent.slots[s];
            // A destination loaded in place keeps its old value in memory for the slow path.
            bool oldDst = intoDst && (int)s == into;
            if (sl.status == RA_FREE || (skipped(s) && !oldDst))
                continue;
            if (sl.status == RA_DIRTY && !regIsTemp(sl.info) && regClass(sl.info) != 2)
                I86_mov_gpr_mem(raSlotReg(s, sl.size * 8u), newMemRef(sl.offset, I86_RBP));
            if (!clobbered(s) || oldDst)
                continue;
            if (!reloadable(sl)) {
                I86_mov_gpr_mem(raSlotReg(s, 64),
                                newMemRef(SAVE_AREA_TOP - 8 * (int32_t)(nSaved + 1), I86_RSP));
                saved[nSaved++] = s;
            }
        }
        // The stub's operands: the address to RBX, a store's value to RAX.
        i86Reg rbx = a64 ? I86_RBX : I86_EBX;
        if (vslot == RA_SLOT_RAX) {
            if (aslot != RA_SLOT_RBX)
                I86_mov_reg_reg(rbx, a);
        } else if (aslot == RA_SLOT_RAX && vslot == RA_SLOT_RBX) {
            I86_xchg_gpr_gpr(I86_RAX, I86_RBX);
        } else if (aslot == RA_SLOT_RAX) {
            I86_mov_reg_reg(rbx, a);
            I86_mov_reg_reg(I86_RAX, raSlotReg(vslot, 64));
        } else {
            I86_mov_reg_reg(I86_RAX, raSlotReg(vslot, 64));
            if (aslot != RA_SLOT_RBX)
                I86_mov_reg_reg(rbx, a);
        }
        emitMemCallSiteSlot(stubSlot, stub);
        raResetTmpGPRLiteral();
        // The region the stub found serves the inline path next time when its class allows.
        nmiLocalLabel *keep = newLocalLabel(node);
        I86_slot_gpr(0x8B, stubSlot, I86_R13);
        I86_test_literal_mem(plainMask, newMemRef((int64_t)offsetof(memRegion, attrs), I86_R13), 8);
        I86_jmp_cond_label(I86_CC_NE, keep);
        I86_slot_gpr(0x8D, slot, I86_R12);
        I86_mov_gpr_mem(I86_R13, newMemRef(0, I86_R12));
        insertLocalLabel(keep);
        if (load && into != RA_SLOT_RAX)
            I86_mov_reg_reg(intoReg, I86_RAX);
        for (unsigned i = 0; i < nSaved; i++)
            I86_mov_mem_gpr(newMemRef(SAVE_AREA_TOP - 8 * (int32_t)(i + 1), I86_RSP),
                            raSlotReg(saved[i], 64));
        for (unsigned s = 0; s < RA_NUM_SLOTS; s++) {
            const i86RASlot &sl = raCurrent.slots[s];
            if (clobbered(s) && !skipped(s) && reloadable(sl))
                I86_mov_mem_gpr(newMemRef(sl.offset, I86_RBP), raSlotReg(s, sl.size * 8u));
        }
    };

    // The range entry: the address (base plus offset) less the range's base, rotated right by
    // the width's bits, is below the count only for an aligned access inside the range the entry
    // was filled for; the access then goes straight to host memory through the entry's delta, or
    // at the address itself.
    if (tag) {
        nmiLocalLabel *regionCheck = newLocalLabel(node);
        i86Reg base = raSlotReg(foldBase, 64);
        uint32_t entry = (uint32_t)(uintptr_t)tag;
        auto direct = [=] {
            i86Mem host = newMemRef(foldAdd, base);
            if (!atHost) {
                I86_mov_mem_gpr(newMemRefAbs(entry + offsetof(i86MemTag, delta)), I86_R12);
                host = newMemRefSIB(foldAdd, 1, I86_R12, base);
            }
            if (load)
                emitInlineRead(w, flags, host, i86RegNum(intoReg));
            else
                I86_mov_gpr_mem(raSlotReg(vslot, w), host);
        };
        auto check = [=] {
            if (foldAdd) {
                I86_lea_mem_gpr(newMemRef(foldAdd, base), I86_R12);
                emitRangeEntryTest(entry, I86_R12, bytes);
            } else {
                emitRangeEntryTestFrom(entry, I86_R12, base, bytes);
            }
            I86_jmp_cond_label_32(I86_CC_AE, regionCheck);
        };
        // Everything past the entry is out of line.
        auto rest = [=] {
            nmiLocalLabel *slow = newLocalLabel(node);
            nmiLocalLabel *callStub = newLocalLabel(node);
            nmiLocalLabel *recheck = regionPath(slow, callStub);
            // The out-of-line code is longer than a short jump reaches.
            I86_jmp_label_32(done);
            slowPath(slow, recheck, callStub);
        };
        bool bounded = limit && baseFolded && foldAdd == limit->add;
        if (!bounded)
            i86LoopCopyNeedsCheck();
        if (bounded && i86LoopUncheckedCopy()) {
            // The loop's entry found every base of the run below the bound.
            direct();
        } else if (bounded) {
            // Below the bound (above it, stepping down) the entry serves the access; at or past
            // it (the first access of the loop's run finds it empty unless the loop's entry kept
            // it) the bound is emptied and the entry checked in full; when the entry serves the
            // access, the bound is set from there.
            i86Mem bound = newMemRefAbs(entry + offsetof(i86MemTag, spare));
            i86LoopLimit lim = *limit;
            nmiLocalLabel *past = newLocalLabel(node);
            I86_binop_mem_gpr(I86_OP_CMP, bound, base);
            I86_jmp_cond_label_32(lim.down ? I86_CC_BE : I86_CC_AE, past);
            direct();
            auto beyond = [=] {
                I86_mov_literal_mem(lim.down ? -1 : 0, bound, 64);
                check();
                i86EmitLoopAccessBound(lim, base);
                direct();
                I86_jmp_label_32(done);
                insertLocalLabel(regionCheck);
                rest();
            };
            if (cold) {
                i86ColdDefer(node->nativeOffset, past, [=] {
                    beyond();
                    I86_jmp_label(done);
                });
            } else {
                I86_jmp_label_32(done);
                insertLocalLabel(past);
                beyond();
            }
        } else if (cold) {
            check();
            direct();
            i86ColdDefer(node->nativeOffset, regionCheck, [=] {
                rest();
                I86_jmp_label(done);
            });
        } else {
            check();
            direct();
            I86_jmp_label_32(done);
            insertLocalLabel(regionCheck);
            rest();
        }
    } else {
        i86LoopCopyNeedsCheck();
        nmiLocalLabel *slow = newLocalLabel(node);
        nmiLocalLabel *callStub = newLocalLabel(node);
        nmiLocalLabel *recheck = regionPath(slow, callStub);
        if (cold) {
            i86ColdDefer(node->nativeOffset, slow, [=] {
                slowPath(slow, recheck, callStub);
                I86_jmp_label(done);
            });
        } else {
            I86_jmp_label_32(done);
            slowPath(slow, recheck, callStub);
        }
    }
    insertLocalLabel(done);
    raResetTmpGPRLiteral();
    return load ? (unsigned)into : RA_SLOT_RAX;
}

// The access of a node through the stub: address into EBX/RBX, the allocator flushed (or, for
// a register-preserving access, only its dirty registers stored), then the call site.
// A load names its destination, whose cached copies are stored and dropped once the address
// is formed.
// Returns the slot of a load's value.
unsigned readWriteCommon(nmiNode *node, const nmiLoadStoreInfo &lsi, void *stub, bool load,
                         bool bigEndianStore, bool forceCopy, nmiReg dst = NMI_NOREG,
                         unsigned dstBits = 0, uint32_t inlineFlags = 0) {
    if (inlineFlags && inlineAccessAllowed(lsi, inlineFlags))
        return inlineAccess(node, lsi, stub, inlineFlags, load, forceCopy, dst, dstBits);
    i86LoopCopyNeedsCheck();
    bool preserve = lsi.flags & I86_MAF_PRESERVE;
    if (preserve)
        raWriteBackAllNonTemp();
    raResetTmpGPRLiteral();
    emitAddressCommon(lsi.addrBits, lsi.offset, lsi.base, forceCopy);
    // A dirty copy of the destination is stored first: if the access faults, the destination
    // keeps the value it had before the load.
    if (load && regHasHome(dst))
        raWriteBackInvalidateOverlapRange(dst, (dstBits + 7) / 8);
    if (preserve) {
        // The stub keeps every register but these.
        if (load || bigEndianStore)
            raClaim(I86_RAX);
        raClaim(I86_R12);
        raClaim(I86_R13);
        raClaim(I86_R14);
    } else {
        // Temporaries too: the instruction may read them after the access.
        raFlushAll();
    }
    emitMemCallSite(node->platformData, lsi.domain, stub);
    raResetTmpGPRLiteral();
    return RA_SLOT_RAX;
}

uint32_t accessFlags(const nmiLoadStoreInfo &lsi, unsigned bits) {
    return (lsi.flags & 0x3ff & ~I86_MAF_EXTEND_64) | bits << I86_MAF_WIDTH_SHIFT;
}

// A store of a constant of one of the stub widths at base + offset.
void storeConstant(nmiNode *node, const nmiLoadStoreInfo &lsi, int64_t offset, nmiReg base,
                   uint64_t value, unsigned bits) {
    nmiLoadStoreInfo piece = lsi;
    piece.offset = offset;
    piece.base = base;
    raClaim(I86_RAX);
    // Set in AL or AX alone, the constant would merge with what RAX held and wait for whatever
    // wrote RAX last (in a loop, the same constant set the iteration before): the whole of EAX
    // takes it with no such wait.
    unsigned set = bits < 32 && i86Statics.wholeStoreConstants ? 32 : bits;
    I86_mov_literal_gpr_opt((int64_t)(value & widthMask(bits)), i86RegMake(I86_RAX_N, set));
    bool be = (lsi.flags & I86_MAF_BIG_ENDIAN) && bits > 8;
    void *stub = i86GetWriteCB(node->platformData, accessFlags(lsi, bits), 0);
    readWriteCommon(node, piece, stub, false, be, false, NMI_NOREG, 0, accessFlags(lsi, bits));
}

// Stores of constants of other widths: the address is kept in the core's scratch field and the
// constant stored in pieces at ascending addresses (every 64-bit chunk gets the same constant).
void storeWideConstant(nmiNode *node, const nmiLoadStoreInfo &lsi, uint64_t value, unsigned bits) {
    i86Reg a = emitAddressCommon(lsi.addrBits, lsi.offset, lsi.base, true);
    I86_mov_gpr_mem(a, newMemRef(PC_CORE_OFF(scratch), I86_RBP));
    raFlushAll();
    nmiReg scratch = nmiRegMake(PC_CORE_OFF(scratch));
    nmiLoadStoreInfo piece = lsi;
    piece.flags &= ~I86_MAF_PRESERVE;
    int64_t offset = 0;
    for (unsigned done = 0; done + 64 <= bits; done += 64, offset += 8)
        storeConstant(node, piece, offset, scratch, value, 64);
    unsigned shift = 0;
    for (unsigned size = 32; size >= 8; size /= 2) {
        if ((bits % 64) & size) {
            storeConstant(node, piece, offset, scratch, value >> shift, size);
            offset += size / 8;
            shift += size;
        }
    }
    raFlushAll();
}

} // namespace

i86Reg emitAddressCommon(unsigned addrBits, int64_t offset, nmiReg base, bool forceCopy) {
    unsigned w = addrBits ? addrBits : 64;
    i86Reg target = w <= 32 ? I86_EBX : I86_RBX;
    if (!regHasHome(base)) {
        raClaim(I86_RBX);
        I86_mov_literal_gpr_opt((int64_t)((uint64_t)offset & widthMask(w)), target);
        return target;
    }
    // The address goes straight into RBX: a base register that is not cached is read from its
    // home, since the call site forgets every register anyway.
    auto cached = [&](unsigned bits) {
        int s = raMatchReg(base.offset, base.info, bits / 8);
        if (s >= 0)
            raTouch(base, bits);
        else
            raTouchBase(base);
        return s;
    };
    if (w <= 16) {
        raClaim(I86_RBX);
        int s = cached(16);
        if (s >= 0)
            I86_movzx_gpr_gpr(I86_EBX, raSlotReg((unsigned)s, 16));
        else
            I86_movzx_mem_gpr(raHomeMem(base, 16), 16, I86_EBX);
        if (offset)
            I86_binop_literal_gpr(I86_OP_ADD, (int16_t)offset, i86Gpr16(I86_RBX_N));
        if (w < 16)
            I86_binop_literal_gpr(I86_OP_AND, (int64_t)widthMask(w), I86_EBX);
        return target;
    }
    unsigned tw = w <= 32 ? 32 : 64;
    if (!offset && !forceCopy && w == tw && !regIsTemp(base.info)) {
        unsigned s = raSrcRequire(base, w, target);
        if (tw == 32 && !raCurrent.slots[s].topZero) {
            I86_mov_reg_reg(I86_EBX, I86_EBX);
            raCurrent.slots[s].topZero = 1;
        }
        return target;
    }
    raClaim(I86_RBX);
    int64_t add = tw == 32 ? (int32_t)offset : offset;
    int s = cached(tw);
    if (s >= 0 && add && i86FitsS32(add)) {
        I86_lea_mem_gpr(newMemRef(add, raSlotReg((unsigned)s, 64)), target);
        add = 0;
    } else if (s >= 0) {
        I86_mov_reg_reg(target, raSlotReg((unsigned)s, tw));
    } else {
        I86_mov_mem_gpr(raHomeMem(base, tw), target);
    }
    if (add)
        I86_binop_literal_gpr(I86_OP_ADD, add, target);
    if (w != 32 && w != 64)
        I86_binop_literal_gpr(I86_OP_AND, (int64_t)widthMask(w), target);
    return target;
}

// Rotating first and taking the base's index after gives what taking the base first and rotating
// after would: the base is aligned, so that the low bits of the address rotate up unchanged, and
// an address below the base, or one that is misaligned, leaves a value of at least 2^(64-k) less
// the base's index, which is no less than the count of a range that ends within 2^64.
void emitRangeEntryTestFrom(uint32_t entry, i86Reg r, i86Reg from, unsigned unit) {
    unsigned k = unit == 8 ? 3 : unit == 4 ? 2 : unit == 2 ? 1 : 0;
    if (k && from != r && i86Statics.rorxChecks) {
        I86_rorx_literal_gpr_gpr(k, from, r);
    } else {
        if (from != r)
            I86_mov_reg_reg(r, from);
        I86_shiftop_literal_gpr(I86_OP_ROR, k, r);
    }
    I86_binop_mem_gpr(I86_OP_SUB, newMemRefAbs(entry + offsetof(i86MemTag, base)), r);
    I86_binop_mem_gpr(I86_OP_CMP, newMemRefAbs(entry + offsetof(i86MemTag, count)), r);
}

void emitRangeEntryTest(uint32_t entry, i86Reg r, unsigned unit) {
    emitRangeEntryTestFrom(entry, r, r, unit);
}

i86Reg emitAddressKeep(unsigned addrBits, int64_t offset, nmiReg base) {
    unsigned w = addrBits ? addrBits : 64;
    if (w <= 16 || !regHasHome(base))
        return emitAddressCommon(addrBits, offset, base, true);
    i86Reg target = w <= 32 ? I86_EBX : I86_RBX;
    unsigned tw = w <= 32 ? 32 : 64;
    raClaim(I86_RBX);
    unsigned s = raSrc(base, tw);
    int64_t add = tw == 32 ? (int32_t)offset : offset;
    if (add && i86FitsS32(add)) {
        I86_lea_mem_gpr(newMemRef(add, raSlotReg(s, 64)), target);
        add = 0;
    } else {
        I86_mov_reg_reg(target, raSlotReg(s, tw));
    }
    if (add)
        I86_binop_literal_gpr(I86_OP_ADD, add, target);
    if (w != 32 && w != 64)
        I86_binop_literal_gpr(I86_OP_AND, (int64_t)widthMask(w), target);
    return target;
}

void emit_LOAD_RRC(nmiNode *node) {
    checkNodeType(node, NMI_LOAD_RRC);
    const nmiOpsMem &m = node->u.mem;
    const nmiLoadStoreInfo &lsi = m.lsi;
    checkWidth(lsi.memBits, "emit_LOAD_RRC");
    uint32_t flags = accessFlags(lsi, lsi.memBits);
    bool sign = flags & I86_MAF_SIGN_EXTEND;
    if (lsi.dstBits != lsi.memBits && (lsi.dstBits > 64 || (lsi.dstBits > 32 && sign)))
        flags |= I86_MAF_EXTEND_64;
    void *stub = i86GetReadCB(node->platformData, flags, 0);
    unsigned dstBits = lsi.dstBits;
    unsigned low = dstBits > 64 ? 64 : dstBits;
    unsigned into = readWriteCommon(node, lsi, stub, true, false, false, m.r, dstBits, flags);
    if (!regHasHome(m.r))
        return;
    unsigned rax = raDstRequire(m.r, low, raSlotReg(into, 64), (int)into);
    if (dstBits > 64) {
        // The upper part of a wide destination is the extension of the loaded value.
        nmiReg high = raRegDelta(m.r, 8);
        if (sign) {
            unsigned t = raTmp(64, (int)rax);
            I86_shiftop_literal_gpr(I86_OP_SAR, 63, raSlotReg(t, 64));
            raDst(high, 64, (int)t);
        } else {
            raSetRegConst(high, 64, 0, false, false);
        }
    }
}

void emit_STORE_RRC(nmiNode *node) {
    checkNodeType(node, NMI_STORE_RRC);
    const nmiOpsMem &m = node->u.mem;
    const nmiLoadStoreInfo &lsi = m.lsi;
    checkWidth(lsi.memBits, "emit_STORE_RRC");
    uint32_t flags = accessFlags(lsi, lsi.memBits);
    void *stub = i86GetWriteCB(node->platformData, flags, 0);
    unsigned bytes = lsi.memBits / 8;
    bool forceCopy = regsOverlap(m.r, bytes, lsi.base, (lsi.addrBits + 7) / 8);
    // Stored inline, the value stays where the allocator holds it.
    if (regHasHome(m.r) && plainHome(m.r) && inlineAccessAllowed(lsi, flags)) {
        inlineAccess(node, lsi, stub, flags, false, forceCopy, NMI_NOREG, 0, m.r);
        return;
    }
    if (regHasHome(m.r)) {
        raSrcRequire(m.r, lsi.memBits, I86_RAX);
    } else {
        raClaim(I86_RAX);
        I86_zero_gpr_opt(I86_EAX);
    }
    bool be = (flags & I86_MAF_BIG_ENDIAN) && lsi.memBits > 8;
    readWriteCommon(node, lsi, stub, false, be, forceCopy, NMI_NOREG, 0, flags);
}

void emit_STORE_CRC(nmiNode *node) {
    checkNodeType(node, NMI_STORE_CRC);
    const nmiOpsMem &m = node->u.mem;
    const nmiLoadStoreInfo &lsi = m.lsi;
    if (isLoadStoreWidth(lsi.memBits))
        storeConstant(node, lsi, lsi.offset, lsi.base, (uint64_t)m.c, lsi.memBits);
    else
        storeWideConstant(node, lsi, (uint64_t)m.c, lsi.memBits);
}

namespace {

void probe(nmiNode *node, bool write) {
    const nmiLoadStoreInfo &lsi = node->u.mem.lsi;
    unsigned bits = lsi.memBits;
    if (bits < 8 || bits > 1024 || (bits & (bits - 1)))
        i86Fatal("I86_UBW", "'%s' unimplemented for bits=%u",
                 write ? "emit_TRYSTORE_RC" : "emit_TRYLOAD_RC", bits);
    uint32_t flags = accessFlags(lsi, bits);
    void *stub = write ? i86GetTryWriteCB(node->platformData, flags, 0)
                       : i86GetTryReadCB(node->platformData, flags, 0);
    readWriteCommon(node, lsi, stub, false, false, false);
}

} // namespace

void emit_TRYLOAD_RC(nmiNode *node) {
    checkNodeType(node, NMI_TRYLOAD_RC);
    probe(node, false);
}

void emit_TRYSTORE_RC(nmiNode *node) {
    checkNodeType(node, NMI_TRYSTORE_RC);
    probe(node, true);
}

void emit_PRELOAD_RC(nmiNode *node) { checkNodeType(node, NMI_PRELOAD_RC); }

void emit_NOFLUSH_RC(nmiNode *node) { checkNodeType(node, NMI_NOFLUSH_RC); }

void emit_MRU_SET(nmiNode *node) {
    checkNodeType(node, NMI_MRU_SET);
    const auto *set = static_cast<const memMRUSet *>(node->u.mru.set);
    unsigned stateAddr = raTmp(64);
    unsigned table = raTmp(64);
    unsigned state = raTmp(32);
    I86_mov_literal_gpr((int64_t)(uintptr_t)set->state, raSlotReg(stateAddr, 64));
    I86_mov_literal_gpr((int64_t)(uintptr_t)set->table, raSlotReg(table, 64));
    I86_mov_mem_gpr(newMemRef(0, raSlotReg(stateAddr, 64)), raSlotReg(state, 32));
    I86_mov_mem_gpr(newMemRefSIB(0, 4, raSlotReg(table, 64), raSlotReg(state, 64)),
                    raSlotReg(state, 32));
    I86_mov_gpr_mem(raSlotReg(state, 32), newMemRef(0, raSlotReg(stateAddr, 64)));
}

void emitMemBlockArg() {
    raClaim(I86_RDI);
    I86_lea_mem_gpr(newMemRef(0, I86_RSP), I86_RDI);
}
