#include "i86/mem_stubs.h"

#include "i86/block_exits.h"
#include "i86/code_area.h"
#include "i86/host_decoder.h"
#include "i86/i86_ext.h"
#include "i86/i86_init.h"
#include "i86/i86_support.h"
#include "i86/int_emit.h"
#include "i86/jump_link.h"
#include "i86/mem_tags.h"
#include "i86/mem_windows.h"
#include "i86/reg_alloc.h"
#include "i86/statics.h"
#include "i86/stub_cache.h"

#include "core/pc_proc_core.h"
#include "memory/mem_records.h"

#include <cstddef>
#include <cstring>
#include <string>

namespace {

enum : unsigned {
    SLOT_READ = 2,
    SLOT_WRITE = 10,
    SLOT_TRY_READ = 18,
    SLOT_TRY_WRITE = 34,
    SLOT_READ_REGION = 50,
    SLOT_WRITE_REGION = 54,
    PRIM_REFRESH_ASID = 22,
    PRIM_LOOKUP_REGION = 23,
};

// Flag bits that select the code of each kind of stub (the rest only travel to the slow path).
const uint32_t flagsIndexMask[] = {0x3ff, 0xff, 0x7f, 0x7f, 0x3ff};
const char *const prefixes[] = {"i86Read", "i86Write", "i86TryRead", "i86TryWrite", "memWindow"};

inline i86Mem region(size_t offset) { return newMemRef((int64_t)offset, I86_R13); }
inline i86Mem core(int32_t offset) { return newMemRef(offset, I86_RBP); }

inline uint64_t stubKey(i86MemStubKind kind, unsigned byteIndex, uint32_t flagsIndex,
                        uint32_t attrs) {
    return (uint64_t)kind << 48 | (uint64_t)byteIndex << 40 | (uint64_t)flagsIndex << 8 | attrs;
}

inline void callOut(i86PlatformData *pd, const void *target, int32_t adjust) {
    i86StubCall(pd, target, adjust);
}
inline void jumpOut(i86PlatformData *pd, const void *target) { i86StubJump(pd, target); }

std::string stubName(i86MemStubKind kind, uint32_t flags, uint32_t attrs) {
    std::string n = prefixes[kind];
    unsigned bytes = (i86AccessBits(flags) + 7) / 8;
    n += "_B" + std::to_string(bytes);
    n += (flags & I86_MAF_BIG_ENDIAN) ? "_EB" : "_EL";
    n += ((flags & I86_MAF_ALIGN) || (attrs & I86_MSA_ALIGN)) ? "_ALY" : "_ALN";
    n += (flags & I86_MAF_PRESERVE) ? "_SPY" : "_SPN";
    if (kind == I86_MS_READ) {
        n += (flags & I86_MAF_SIGN_EXTEND) ? "_SEY" : "_SEN";
        n += (flags & I86_MAF_EXTEND_64) ? "_X64Y" : "_X64N";
    }
    return n + i86StubNameTail(flags);
}

struct AccessStub {
    i86PlatformData *pd;
    i86MemStubKind kind;
    uint32_t flags, attrs;
    i86StubLabels labels;
};

// Loads of w bits from mem into RAX, extended as the flags ask.
void emitSignExtend(unsigned w, uint32_t flags) {
    if (!(flags & I86_MAF_SIGN_EXTEND) || w >= 64)
        return;
    bool to64 = flags & I86_MAF_EXTEND_64;
    if (w == 32) {
        if (to64)
            I86_movsx_gpr_gpr(I86_RAX, I86_EAX);
        return;
    }
    I86_movsx_gpr_gpr(to64 ? I86_RAX : I86_EAX, i86RegMake(I86_RAX_N, w));
}

void emitSwap(unsigned w) {
    if (w > 8)
        I86_bswap_gpr(i86RegMake(I86_RAX_N, w));
}

void emitFastReadCore(unsigned w, uint32_t flags, i86Mem mem) {
    bool be = (flags & I86_MAF_BIG_ENDIAN) && w > 8;
    bool se = flags & I86_MAF_SIGN_EXTEND;
    if (!be) {
        if (se && w < 64) {
            bool to64 = flags & I86_MAF_EXTEND_64;
            if (w == 32)
                I86_ASSERT(to64, "32-bit sign extension without extension to 64 bits");
            I86_movsx_mem_gpr(mem, w, to64 ? I86_RAX : I86_EAX);
        } else if (w < 32) {
            I86_movzx_mem_gpr(mem, w, I86_EAX);
        } else {
            I86_mov_mem_gpr(mem, i86RegMake(I86_RAX_N, w));
        }
        return;
    }
    if (i86HasFeature(I86_FEAT_MOVBE)) {
        if (w < 32)
            I86_zero_gpr_opt(I86_EAX);
        emitOp3GPRMemREX(i86RegMake(I86_RAX_N, w), mem);
    } else {
        if (w < 32)
            I86_movzx_mem_gpr(mem, w, I86_EAX);
        else
            I86_mov_mem_gpr(mem, i86RegMake(I86_RAX_N, w));
        emitSwap(w);
    }
    emitSignExtend(w, flags);
}

void emitSwapExtendRead(unsigned w, uint32_t flags) {
    if ((flags & I86_MAF_BIG_ENDIAN) && w > 8)
        emitSwap(w);
    emitSignExtend(w, flags);
}

inline unsigned byteIndexOf(uint32_t flags) { return getMemAttrByteIndex(i86AccessBits(flags)); }

// The MRU set is stepped only on a hit of the slot's region (R13 holds it there).
void emitAccessStep(AccessStub &s, unsigned w, i86Mem mem, bool regionHit) {
    bool preserve = s.flags & I86_MAF_PRESERVE;
    bool mru = regionHit && (s.attrs & I86_MSA_MRU) && !(s.attrs & I86_MSA_CALLBACK);
    auto mruStep = [&] {
        if (!mru)
            return;
        // A register-preserving site keeps RCX and RDX live.
        if (preserve) {
            I86_push_gpr(I86_RCX);
            I86_push_gpr(I86_RDX);
            if (s.kind == I86_MS_WRITE)
                I86_push_gpr(I86_RAX);
        }
        emitMRUUpdate();
        if (preserve) {
            if (s.kind == I86_MS_WRITE)
                I86_pop_gpr(I86_RAX);
            I86_pop_gpr(I86_RDX);
            I86_pop_gpr(I86_RCX);
        }
    };
    if (s.kind == I86_MS_READ) {
        mruStep();
        emitFastReadCore(w, s.flags, mem);
    } else if (s.kind == I86_MS_WRITE) {
        I86_mov_gpr_mem(i86RegMake(I86_RAX_N, w), mem);
        mruStep();
    }
}

void emitCallbackAccess(AccessStub &s, unsigned w) {
    unsigned bi = byteIndexOf(s.flags);
    bool a64 = s.flags & I86_MAF_ADDR64;
    I86_mov_reg_reg(I86_RDI, I86_R13);
    I86_mov_reg_reg(a64 ? I86_RSI : I86_ESI, a64 ? I86_RBX : I86_EBX);
    if (s.kind == I86_MS_READ) {
        callOut(s.pd, i86GetCallback(SLOT_READ_REGION + bi), 8);
        emitSwapExtendRead(w, s.flags);
    } else {
        I86_mov_reg_reg(I86_RDX, I86_RAX);
        callOut(s.pd, i86GetCallback(SLOT_WRITE_REGION + bi), 8);
    }
}

// One region match: the region in R13 serves [A, R12] (or [A, A] for one byte).
void emitMatch(bool write, unsigned bytes, i86Reg a, nmiLocalLabel *fail) {
    i86Reg last = bytes > 1 ? i86RegWidth(I86_R12, i86RegBits(a)) : a;
    size_t low = write ? offsetof(memRegion, writeLow) : offsetof(memRegion, readLow);
    size_t high = write ? offsetof(memRegion, writeHigh) : offsetof(memRegion, readHigh);
    I86_binop_gpr_mem(I86_OP_CMP, a, region(low));
    I86_jmp_cond_label_32(I86_CC_A, fail);
    I86_binop_gpr_mem(I86_OP_CMP, last, region(high));
    I86_jmp_cond_label_32(I86_CC_B, fail);
}

uint32_t mapWord(i86MemStubKind kind, uint32_t flags) {
    unsigned bytes = (i86AccessBits(flags) + 7) / 8;
    uint32_t kindCode = (uint32_t)kind + 1; // 1 read, 2 write, 3 try-read, 4 try-write
    bool write = kind == I86_MS_WRITE || kind == I86_MS_TRY_WRITE;
    uint32_t w = (flags & 0x3f) | (write ? 0x100 : 0x80) | (bytes & 0xff) << 14 | kindCode << 23;
    if (flags & I86_MAF_BIG_ENDIAN)
        w |= 1u << 26;
    if (flags & I86_MAF_SIGN_EXTEND)
        w |= 1u << 27;
    if (flags & I86_MAF_EXTEND_64)
        w |= 1u << 28;
    return w;
}

// The register-preserving miss path: the mapping routine returns the host address of the access
// in R15, or 0 when it switched the block to its pair translation.
void emitPreservingMiss(AccessStub &s, unsigned w, unsigned bytes) {
    if (bytes > 1)
        I86_lea_mem_gpr(newMemRef(bytes - 1, I86_RBX), I86_R12);
    else
        I86_mov_reg_reg(I86_R12, I86_RBX);
    I86_mov_literal_gpr(mapWord(s.kind, s.flags), i86Gpr32(I86_R13_N));
    callOut(s.pd, s.pd->rwBase, 8);
    if (s.kind == I86_MS_READ || s.kind == I86_MS_WRITE) {
        nmiLocalLabel *done = s.labels.make();
        I86_binop_gpr_gpr(I86_OP_OR, I86_R15, I86_R15);
        I86_jmp_cond_label_32(I86_CC_E, done);
        emitAccessStep(s, w, newMemRef(0, I86_R15), false);
        insertLocalLabel(done);
    }
    I86_ret();
}

void emitSlowPath(AccessStub &s, unsigned w) {
    bool a64 = s.flags & I86_MAF_ADDR64;
    I86_mov_reg_reg(a64 ? I86_RDI : I86_EDI, a64 ? I86_RBX : I86_EBX);
    I86_mov_literal_gpr(s.flags, I86_ESI);
    unsigned slot = 2 * byteIndexOf(s.flags) + ((s.flags & I86_MAF_ALIGN) ? 1 : 0);
    switch (s.kind) {
    case I86_MS_READ:
        callOut(s.pd, i86GetCallback(SLOT_READ + slot), 8);
        emitSwapExtendRead(w, s.flags);
        break;
    case I86_MS_WRITE:
        I86_mov_reg_reg(I86_RDX, I86_RAX);
        callOut(s.pd, i86GetCallback(SLOT_WRITE + slot), 8);
        break;
    case I86_MS_TRY_READ:
        callOut(s.pd, i86GetCallback(SLOT_TRY_READ + slot), 8);
        break;
    default:
        callOut(s.pd, i86GetCallback(SLOT_TRY_WRITE + slot), 8);
        break;
    }
    I86_ret();
}

// The hit path of an attempt, after the match.
void emitHit(AccessStub &s, unsigned w) {
    bool probe = s.kind == I86_MS_TRY_READ || s.kind == I86_MS_TRY_WRITE;
    if (!probe) {
        if (s.attrs & I86_MSA_CALLBACK)
            emitCallbackAccess(s, w);
        else
            emitAccessStep(s, w, newMemRefSIB(0, 1, I86_R15, I86_RBX), true);
    }
    I86_ret();
}

void generateAccessStub(nmiNode *, void *data) {
    auto &s = *static_cast<AccessStub *>(data);
    unsigned w = i86AccessBits(s.flags);
    unsigned bytes = (w + 7) / 8;
    bool a64 = s.flags & I86_MAF_ADDR64;
    i86Reg a = a64 ? I86_RBX : I86_EBX;
    bool write = s.kind == I86_MS_WRITE || s.kind == I86_MS_TRY_WRITE;
    bool probe = s.kind == I86_MS_TRY_READ || s.kind == I86_MS_TRY_WRITE;
    bool callback = s.attrs & I86_MSA_CALLBACK;
    bool preserve = s.flags & I86_MAF_PRESERVE;
    bool align = (s.flags & I86_MAF_ALIGN) || (s.attrs & I86_MSA_ALIGN);
    nmiLocalLabel *refused = s.labels.make(); // misaligned or wrapping
    nmiLocalLabel *failed = s.labels.make();  // no region serves it

    if (s.kind == I86_MS_WRITE && (s.flags & I86_MAF_BIG_ENDIAN))
        emitSwap(w);
    I86_mov_mem_gpr(newMemRef(0, I86_R14), I86_R13);
    emitCheckDomain(s.pd, s.flags, I86_R12, s.labels);
    if (bytes > 1) {
        if (align) {
            I86_test_literal_gpr(bytes - 1, I86_BL);
            I86_jmp_cond_label_32(I86_CC_NE, refused);
        } else {
            I86_binop_literal_gpr(I86_OP_CMP, -(int64_t)(bytes - 1), a);
            I86_jmp_cond_label_32(I86_CC_AE, refused);
        }
    }
    // A register-preserving site on a callback region always asks the mapping routine.
    if (!(preserve && callback)) {
        bool delta = !probe && !callback;
        nmiLocalLabel *access = s.labels.make();
        for (unsigned attempt = 0; attempt < 3; attempt++) {
            nmiLocalLabel *next = attempt < 2 ? s.labels.make() : failed;
            if (attempt == 1)
                I86_mov_mem_gpr(region(offsetof(memRegion, hint)), I86_R13);
            else if (attempt == 2)
                callOut(s.pd, i86GetPrimLibFn(PRIM_LOOKUP_REGION), 0);
            if (delta)
                I86_mov_mem_gpr(region(offsetof(memRegion, delta)), I86_R15);
            if (attempt == 0 && bytes > 1)
                I86_lea_mem_gpr(newMemRef(bytes - 1, I86_RBX), i86RegWidth(I86_R12, a64 ? 64 : 32));
            emitMatch(write, bytes, a, next);
            if (attempt == 0) {
                insertLocalLabel(access);
                emitHit(s, w);
            } else {
                if (attempt == 1)
                    I86_mov_gpr_mem(I86_R13, newMemRef(0, I86_R14));
                I86_jmp_label(access);
            }
            if (attempt < 2)
                insertLocalLabel(next);
        }
    }
    insertLocalLabel(failed);
    if (preserve) {
        emitPreservingMiss(s, w, bytes);
        insertLocalLabel(refused);
        jumpOut(s.pd, s.pd->windowMiss);
        return;
    }
    insertLocalLabel(refused);
    emitSlowPath(s, w);
}

struct TagFill {
    bool write;
    bool a32;
    unsigned bytes;
    bool atHost;
    i86StubLabels labels;
};

// Lowers the upper bound in R12 to 4 GB less one (scratch: a 64-bit register).
void clampTo4G(TagFill &f, i86Reg scratch) {
    nmiLocalLabel *within = f.labels.make();
    I86_mov_literal_gpr(0xffffffff, i86Gpr32(i86RegNum(scratch)));
    I86_binop_gpr_gpr(I86_OP_CMP, I86_R12, scratch);
    I86_jmp_cond_label(I86_CC_BE, within);
    I86_mov_reg_reg(I86_R12, scratch);
    insertLocalLabel(within);
}

// How many neighbouring regions, each way, a range entry may take in.
constexpr unsigned JOINED_TAG_REGIONS = 128;

// The bounds of a range entry that goes on through the neighbours of the region in R13 (R14
// the entry, its delta already stored): see i86EmitJoinedSide. Leaves the upper bound in R12
// (clamped to 4 GB for 32-bit addresses) and the lower in R15; RAX, RCX and R13 are kept.
// Only an entry that served a range before and missed it goes on through neighbours: an entry
// emptied by a change of the regions (one for every page a supervisor maps) takes its region
// alone, so that a program touching new pages does not pay the walk for every page.
void emitJoinedBounds(TagFill &f, size_t low, size_t high) {
    i86Mem tagDelta = newMemRef((int64_t)offsetof(i86MemTag, delta), I86_R14);
    const i86JoinedKind kind{low, high};
    I86_push_gpr(I86_RAX);
    I86_push_gpr(I86_RCX);
    I86_push_gpr(I86_R13);
    i86EmitJoinedLimit(newMemRef((int64_t)offsetof(i86MemTag, count), I86_R14), f.labels);
    for (int upward = 1; upward >= 0; upward--) {
        I86_push_gpr(I86_RCX);
        i86EmitJoinedSide(f.labels, {&kind, 1}, tagDelta, upward, I86_R15);
        I86_pop_gpr(I86_RCX);
        if (upward) {
            I86_mov_mem_gpr(newMemRef((int64_t)high, I86_R13), I86_R12);
            I86_pop_gpr(I86_R13);
            I86_push_gpr(I86_R13);
        } else {
            I86_mov_mem_gpr(newMemRef((int64_t)low, I86_R13), I86_R15);
        }
    }
    I86_pop_gpr(I86_R13);
    I86_pop_gpr(I86_RCX);
    if (f.a32) {
        clampTo4G(f, I86_RAX);
    }
    I86_pop_gpr(I86_RAX);
}

// Fills the site range entry in R14 from the region in R13, whose optimised range has just
// served an aligned access of the site: base is the region's first address rounded up to the
// width, count the aligned addresses from there whose whole access the region serves. For
// 32-bit addresses the range stops at 4 GB, so that an address sum that ran past 32 bits never
// falls in it. Clobbers R12, R15 and the flags.
void generateTagFill(nmiNode *, void *data) {
    auto &f = *static_cast<TagFill *>(data);
    size_t low = f.write ? offsetof(memRegion, writeLow) : offsetof(memRegion, readLow);
    size_t high = f.write ? offsetof(memRegion, writeHigh) : offsetof(memRegion, readHigh);
    unsigned k = f.bytes >= 8 ? 3 : f.bytes >= 4 ? 2 : f.bytes >= 2 ? 1 : 0;
    I86_mov_mem_gpr(region(offsetof(memRegion, delta)), I86_R15);
    if (f.atHost) {
        // The site adds no host offset: a region with one never enters its entry (the region
        // check serves the site's accesses there).
        nmiLocalLabel *atHost = f.labels.make();
        I86_test_gpr_gpr(I86_R15, I86_R15);
        I86_jmp_cond_label(I86_CC_E, atHost);
        I86_ret();
        insertLocalLabel(atHost);
    }
    I86_mov_gpr_mem(I86_R15, newMemRef((int64_t)offsetof(i86MemTag, delta), I86_R14));
    if (i86Statics.joinedTags) {
        emitJoinedBounds(f, low, high);
    } else {
        I86_mov_mem_gpr(region(high), I86_R12);
        if (f.a32) {
            clampTo4G(f, I86_R15);
        }
        I86_mov_mem_gpr(region(low), I86_R15);
    }
    // The access just made lies in [low, high], so neither step below wraps.
    if (f.bytes > 1) {
        I86_binop_literal_gpr(I86_OP_ADD, f.bytes - 1, I86_R15);
        I86_binop_literal_gpr(I86_OP_AND, -(int64_t)f.bytes, I86_R15);
    }
    I86_binop_gpr_gpr(I86_OP_SUB, I86_R12, I86_R15);
    if (f.bytes > 1) {
        I86_binop_literal_gpr(I86_OP_SUB, f.bytes - 1, I86_R12);
        I86_shiftop_literal_gpr(I86_OP_SHR, k, I86_R12);
        I86_shiftop_literal_gpr(I86_OP_SHR, k, I86_R15);
    }
    // The entry's base is the index of its first unit, stored before the count as it was.
    I86_mov_gpr_mem(I86_R15, newMemRef((int64_t)offsetof(i86MemTag, base), I86_R14));
    // A range of all 2^64 byte addresses leaves the entry empty (the count wraps to 0).
    I86_binop_literal_gpr(I86_OP_ADD, 1, I86_R12);
    I86_mov_gpr_mem(I86_R12, newMemRef((int64_t)offsetof(i86MemTag, count), I86_R14));
    I86_mov_literal_mem(1, newMemRefAbs((uint32_t)(uintptr_t)i86MemTagDirtyWord()), 64);
    I86_ret();
}

} // namespace

void i86EmitJoinedLimit(i86Mem count, i86StubLabels &labels) {
    I86_mov_literal_gpr(JOINED_TAG_REGIONS, i86Gpr32(1));
    I86_binop_literal_mem(I86_OP_CMP, 0, count, 64);
    nmiLocalLabel *walk = labels.make();
    I86_jmp_cond_label(I86_CC_NE, walk);
    I86_mov_literal_gpr(1, i86Gpr32(1));
    insertLocalLabel(walk);
}

void i86EmitJoinedSide(i86StubLabels &labels, std::span<const i86JoinedKind> kinds,
                       i86Mem tagDelta, bool upward, i86Reg neighbour) {
    auto at = [](i86Reg base, size_t offset) { return newMemRef((int64_t)offset, base); };
    size_t near = upward ? offsetof(memRegion, high) : offsetof(memRegion, low);
    size_t far = upward ? offsetof(memRegion, low) : offsetof(memRegion, high);
    size_t link = upward ? offsetof(memRegion, next) : offsetof(memRegion, prev);
    auto nearBound = [&](const i86JoinedKind &k) { return upward ? k.high : k.low; };
    auto farBound = [&](const i86JoinedKind &k) { return upward ? k.low : k.high; };
    nmiLocalLabel *loop = labels.make();
    nmiLocalLabel *done = labels.make();
    // ECX: the regions this side may still take, plus one (one: none).
    I86_binop_literal_gpr(I86_OP_SUB, 1, i86Gpr32(1));
    I86_jmp_cond_label(I86_CC_E, done);
    insertLocalLabel(loop);
    // The region taken last serves up to its edge on this side.
    I86_mov_mem_gpr(at(I86_R13, near), I86_RAX);
    for (const i86JoinedKind &k : kinds) {
        I86_binop_mem_gpr(I86_OP_CMP, at(I86_R13, nearBound(k)), I86_RAX);
        I86_jmp_cond_label(I86_CC_NE, done);
    }
    I86_mov_mem_gpr(at(I86_R13, link), neighbour);
    I86_test_gpr_gpr(neighbour, neighbour);
    I86_jmp_cond_label(I86_CC_E, done);
    I86_binop_literal_gpr(upward ? I86_OP_ADD : I86_OP_SUB, 1, I86_RAX);
    I86_jmp_cond_label(I86_CC_B, done);
    // The neighbour starts there and is served whole, with the same delta.
    I86_binop_mem_gpr(I86_OP_CMP, at(neighbour, far), I86_RAX);
    I86_jmp_cond_label(I86_CC_NE, done);
    for (const i86JoinedKind &k : kinds) {
        I86_binop_mem_gpr(I86_OP_CMP, at(neighbour, farBound(k)), I86_RAX);
        I86_jmp_cond_label(I86_CC_NE, done);
    }
    I86_mov_mem_gpr(at(neighbour, near), I86_RAX);
    for (const i86JoinedKind &k : kinds) {
        I86_binop_mem_gpr(I86_OP_CMP, at(neighbour, nearBound(k)), I86_RAX);
        I86_jmp_cond_label(I86_CC_NE, done);
    }
    I86_mov_mem_gpr(at(neighbour, offsetof(memRegion, delta)), I86_RAX);
    I86_binop_mem_gpr(I86_OP_CMP, tagDelta, I86_RAX);
    I86_jmp_cond_label(I86_CC_NE, done);
    // And it is of the same access class: callbacks (a watchpoint's), an MRU set or other
    // rights send its accesses out of line, whatever its optimised bounds.
    I86_mov_mem_gpr(at(neighbour, offsetof(memRegion, attrs)), i86Gpr32(0));
    I86_binop_mem_gpr(I86_OP_XOR, at(I86_R13, offsetof(memRegion, attrs)), i86Gpr32(0));
    I86_test_literal_gpr(MR_CLASS_MASK, i86Gpr32(0));
    I86_jmp_cond_label(I86_CC_NE, done);
    I86_mov_reg_reg(I86_R13, neighbour);
    I86_binop_literal_gpr(I86_OP_SUB, 1, i86Gpr32(1));
    I86_jmp_cond_label(I86_CC_NE, loop);
    insertLocalLabel(done);
}

void i86StubCall(i86PlatformData *pd, const void *target, int32_t adjust) {
    raResetTmpGPRLiteral();
    I86_call_absolute_common(pd, target, adjust, false, false);
    raResetTmpGPRLiteral();
}

void i86StubJump(i86PlatformData *pd, const void *target) {
    raResetTmpGPRLiteral();
    I86_jmp_absolute(pd, target);
}

const char *i86StubNameTail(uint32_t flags) {
    static const char *const tails[2][3] = {{"_AD32", "_AD32_CD_CURRENT", "_AD32_CD_GIVEN"},
                                            {"_AD64", "_AD64_CD_CURRENT", "_AD64_CD_GIVEN"}};
    unsigned cd = (flags & I86_MAF_DOMAIN_MASK) >> I86_MAF_DOMAIN_SHIFT;
    return tails[(flags & I86_MAF_ADDR64) ? 1 : 0][cd > 2 ? 0 : cd];
}

unsigned getMemAttrByteIndex(unsigned bits) {
    if (bits >= 9 && bits <= 16)
        return 1;
    if (bits >= 25 && bits <= 32)
        return 2;
    if (bits >= 57 && bits <= 64)
        return 3;
    if (bits >= 121 && bits <= 128)
        return 4;
    if (bits >= 249 && bits <= 256)
        return 5;
    if (bits >= 505 && bits <= 512)
        return 6;
    if (bits >= 1017 && bits <= 1024)
        return 7;
    return 0;
}

void *i86GetMemStub(i86PlatformData *pd, i86MemStubKind kind, uint32_t flags, uint32_t attrs) {
    unsigned bi = byteIndexOf(flags);
    uint32_t index = flags & flagsIndexMask[kind];
    if (kind == I86_MS_WINDOW)
        attrs &= 0x1c;
    else
        attrs &= 0x1f;
    uint64_t key = stubKey(kind, bi, index, attrs);
    i86StubCache &c = *pd->stubs;
    auto found = c.memStubs.find(key);
    if (found != c.memStubs.end())
        return found->second;
    // The stub is built for the cache row: the width of its byte index, only the flag bits of
    // its index.
    uint32_t rowFlags = index | (8u << bi) << I86_MAF_WIDTH_SHIFT;
    std::string name = stubName(kind, rowFlags, attrs);
    void *stub;
    if (kind == I86_MS_WINDOW) {
        stub = i86GenerateWindowStub(pd, rowFlags, attrs, name.c_str());
    } else {
        AccessStub s{pd, kind, rowFlags, attrs, {}};
        stub = i86MorphFuncCreate(pd, pd->library, generateAccessStub, &s, name.c_str(), true);
    }
    c.memStubs.emplace(key, stub);
    c.memStubKeys.emplace(stub, key);
    return stub;
}

void *i86GetTagFillStub(i86PlatformData *pd, bool write, bool a32, unsigned bytes, bool atHost) {
    if (!i86MemTagDirtyWord())
        return nullptr;
    // Kept among the memory stubs under a kind no access stub has, and not in the reverse map,
    // so that domain-check retargeting never takes it for an access stub.
    uint64_t key =
        stubKey((i86MemStubKind)7, bytes, 0, (write ? 1 : 0) | (a32 ? 2 : 0) | (atHost ? 4 : 0));
    i86StubCache &c = *pd->stubs;
    auto found = c.memStubs.find(key);
    if (found != c.memStubs.end())
        return found->second;
    std::string name = std::string(write ? "i86RangeFillWrite" : "i86RangeFillRead") + "_B" +
                       std::to_string(bytes) + (a32 ? "_AD32" : "_AD64") + (atHost ? "_HA" : "");
    TagFill f{write, a32, bytes, atHost, {}};
    void *stub = i86MorphFuncCreate(pd, pd->library, generateTagFill, &f, name.c_str(), true);
    c.memStubs.emplace(key, stub);
    return stub;
}

void *i86GetReadCB(i86PlatformData *pd, uint32_t flags, uint32_t attrs) {
    return i86GetMemStub(pd, I86_MS_READ, flags, attrs);
}
void *i86GetWriteCB(i86PlatformData *pd, uint32_t flags, uint32_t attrs) {
    return i86GetMemStub(pd, I86_MS_WRITE, flags, attrs);
}
void *i86GetTryReadCB(i86PlatformData *pd, uint32_t flags, uint32_t attrs) {
    return i86GetMemStub(pd, I86_MS_TRY_READ, flags, attrs);
}
void *i86GetTryWriteCB(i86PlatformData *pd, uint32_t flags, uint32_t attrs) {
    return i86GetMemStub(pd, I86_MS_TRY_WRITE, flags, attrs);
}

memRegion **i86GetRegionCache(i86PlatformData *, void *returnAddress) {
    if (returnAddress == i86GetNullNatPC())
        return nullptr;
    const uint8_t *lea = static_cast<const uint8_t *>(returnAddress) - 12;
    bool ok = (lea[0] & 0xF4) == 0x44 && (lea[0] & 0x08) && lea[1] == 0x8D && lea[2] == 0x35;
    I86_ASSERT(ok, "no move to region cache found");
    int32_t disp;
    memcpy(&disp, lea + 3, 4);
    return reinterpret_cast<memRegion **>(const_cast<uint8_t *>(lea) + 7 + disp);
}

void i86SetCall(void *stub, void *returnAddress) {
    if (returnAddress == i86GetNullNatPC())
        return;
    i86CheckPatchAllowed();
    uint8_t *site = static_cast<uint8_t *>(returnAddress) - 5;
    I86_ASSERT(site[0] == 0xE8, "not call");
    int64_t delta = static_cast<uint8_t *>(stub) - static_cast<uint8_t *>(returnAddress);
    I86_ASSERT(i86FitsS32(delta), "jump offset %ld out of range", (long)delta);
    i86PatchField32(site + 1, (int32_t)delta);
}

namespace {

struct DomainCheckRetarget {
    i86PlatformData *pd;
};

void retargetDomainCheck(const uint8_t *instruction, void *user) {
    i86PlatformData *pd = static_cast<DomainCheckRetarget *>(user)->pd;
    if (instruction[0] != 0xE8)
        return;
    const void *target = i86GetJumpTarget(instruction);
    auto found = pd->stubs->memStubKeys.find(target);
    if (found == pd->stubs->memStubKeys.end())
        return;
    uint64_t key = found->second;
    auto kind = (i86MemStubKind)(key >> 48);
    unsigned bi = (key >> 40) & 0xff;
    uint32_t index = (uint32_t)(key >> 8) & 0xffffffffu;
    uint32_t attrs = key & 0xff;
    uint32_t flags = (index | 1u << I86_MAF_DOMAIN_SHIFT) | (8u << bi) << I86_MAF_WIDTH_SHIFT;
    void *stub = i86GetMemStub(pd, kind, flags, attrs);
    i86PatchCall(const_cast<uint8_t *>(instruction), stub);
}

} // namespace

namespace {

bool isInlineAccessStart(const uint8_t *p) {
    if (p[0] != 0x4C || p[1] != 0x8B || p[2] != 0x2D)
        return false;
    const uint8_t *cmp = p + 7;
    // CMP [R13+disp8],reg with any address register: REX with B, W and R as the register needs.
    bool rex = (cmp[0] & 0xF2) == 0x40 && (cmp[0] & 0x01);
    bool low = cmp[3] == offsetof(memRegion, readLow) || cmp[3] == offsetof(memRegion, writeLow);
    return rex && cmp[1] == 0x39 && (cmp[2] & 0xC7) == 0x45 && low && cmp[4] == 0x0F &&
           cmp[5] == 0x87;
}

void disableInlineAccess(uint8_t *instruction, void *) {
    if (!isInlineAccessStart(instruction))
        return;
    uint8_t *ja = instruction + 7 + 4;
    // Both forms end at the same byte, so the displacement stays.
    uint8_t jump[2] = {0x90, 0xE9};
    memcpy(ja, jump, 2);
    // The out-of-line path starts with the quick-table retry, which would take the inline path
    // again: its marker (mov $d,%r15d) becomes a jump over it to the stub call.
    int32_t rel;
    memcpy(&rel, ja + 2, 4);
    uint8_t *retry = ja + 6 + rel;
    if (retry[0] == 0x41 && retry[1] == 0xBF) {
        int32_t distance;
        memcpy(&distance, retry + 2, 4);
        uint8_t over[6] = {0xE9, 0, 0, 0, 0, 0x90};
        int32_t d = distance + 1;
        memcpy(over + 1, &d, 4);
        memcpy(retry, over, 6);
    }
}

} // namespace

void i86DisableInlineAccesses(uint8_t *code, uint32_t length) {
    i86CheckPatchAllowed();
    i86IterateInstructions(disableInlineAccess, code, length, nullptr);
    // A range entry filled before would still serve the site; with the region check's hit path
    // cut off, no entry of these sites is filled again.
    i86InvalidateMemTags();
}

void i86EnableCheckDomain(i86PlatformData *pd, uint8_t *code, uint32_t length) {
    DomainCheckRetarget r{pd};
    i86IterateCalls(retargetDomainCheck, code, length, &r);
    // The inline paths check no domain: the stubs, now checking, take every access.
    i86DisableInlineAccesses(code, length);
}

void emitMemCallSite(i86PlatformData *pd, memDomain *domain, void *stub) {
    I86_lea_handle_gpr(reinterpret_cast<uint64_t>(i86ExtDefaultRegion(domain)), I86_R14);
    emit1(0xE8);
    emitEntry(ICET_ABS32, reinterpret_cast<uint64_t>(stub), 4);
}

void emitMemCallSiteSlot(uint32_t slot, void *stub) {
    I86_slot_gpr(0x8D, slot, I86_R14);
    emit1(0xE8);
    emitEntry(ICET_ABS32, reinterpret_cast<uint64_t>(stub), 4);
}

void i86EmitFastRead(unsigned w, uint32_t flags, i86Mem mem) { emitFastReadCore(w, flags, mem); }

void emitCheckDomain(i86PlatformData *pd, uint32_t flags, i86Reg scratch, i86StubLabels &labels) {
    unsigned cd = (flags & I86_MAF_DOMAIN_MASK) >> I86_MAF_DOMAIN_SHIFT;
    if (!cd)
        return;
    bool pushed = !scratch;
    i86Reg r = pushed ? I86_RAX : scratch;
    nmiLocalLabel *ok = labels.make();
    if (pushed)
        I86_push_gpr(I86_RAX);
    if (cd == 1) {
        // Another data domain than the region's: every attempt misses, the lookup and the slow
        // path work in the current domain.
        I86_mov_mem_gpr(core(PC_CORE_OFF(dataDomain)), r);
        I86_binop_gpr_mem(I86_OP_CMP, r, region(offsetof(memRegion, domain)));
        I86_jmp_cond_label(I86_CC_E, ok);
        I86_lea_mem_gpr(newMemRef((int64_t)offsetof(memDomain, emptyRegion), r), I86_R13);
        I86_mov_gpr_mem(I86_R13, newMemRef(0, I86_R14));
    } else {
        I86_mov_mem_gpr(region(offsetof(memRegion, domain)), r);
        I86_mov_mem_gpr(newMemRef((int64_t)offsetof(memDomain, currentASID), r), r);
        I86_binop_mem_gpr(I86_OP_CMP, core(PC_CORE_OFF(asid)), r);
        I86_jmp_cond_label(I86_CC_E, ok);
        callOut(pd, i86GetPrimLibFn(PRIM_REFRESH_ASID), pushed ? 16 : 8);
    }
    insertLocalLabel(ok);
    if (pushed)
        I86_pop_gpr(I86_RAX);
}

void emitMRUUpdate() {
    I86_mov_mem_gpr(region(offsetof(memRegion, mruSet)), I86_RAX);
    I86_mov_mem_gpr(newMemRef((int64_t)offsetof(memMRUSet, state), I86_RAX), I86_RCX);
    I86_mov_mem_gpr(newMemRef((int64_t)offsetof(memMRUSet, table), I86_RAX), I86_RDX);
    I86_mov_mem_gpr(newMemRef(0, I86_RCX), I86_EAX);
    I86_mov_mem_gpr(newMemRefSIB(0, 4, I86_RDX, I86_RAX), I86_EAX);
    I86_mov_gpr_mem(I86_EAX, newMemRef(0, I86_RCX));
}

void emitGetCurrentBlock(i86PlatformData *pd, i86Reg reg) {
    I86_mov_mem_gpr(core(PC_CORE_OFF(liveResume)), I86_RBX);
    I86_mov_mem_gpr(newMemRef(0, I86_RBX), I86_RBX);
    I86_binop_literal_gpr(I86_OP_AND, -8, I86_RBX);
    I86_binop_literal_gpr(I86_OP_ADD, (int64_t)pd->capacity * 8, I86_RBX);
    uint32_t loop = i86NativeOffset();
    I86_mov_mem_gpr(newMemRef(0, I86_RBX), reg);
    I86_binop_literal_gpr(I86_OP_SUB, 8, I86_RBX);
    I86_test_literal_gpr(1, i86RegWidth(reg, 8));
    I86_jmp_cond_offset(I86_CC_E, loop);
    I86_binop_literal_gpr(I86_OP_AND, -2, reg);
}
