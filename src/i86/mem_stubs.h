// Memory stubs: the generated host routines through which translated code reads, writes and
// probes simulated memory. A call site names a region-cache slot; the stub serves a hit on the
// slot's region directly on host memory and sends a miss to the memory model's slow path, which
// refreshes the slot and re-targets the call when the region wants another stub.
#pragma once

#include "i86/encoder.h"

#include <cstddef>
#include <cstdint>
#include <span>

struct i86PlatformData;
struct i86StubLabels;
struct memDomain;

// Bits of the access-flags word of a call site.
enum : uint32_t {
    I86_MAF_ADDR64 = 0x001,
    I86_MAF_ALIGN = 0x002,
    I86_MAF_DOMAIN_SHIFT = 4, // 2-bit code-domain check: 1 current, 2 and 3 given
    I86_MAF_DOMAIN_MASK = 0x030,
    I86_MAF_PRESERVE = 0x040, // register-preserving access
    I86_MAF_BIG_ENDIAN = 0x080,
    I86_MAF_SIGN_EXTEND = 0x100,
    I86_MAF_EXTEND_64 = 0x200,
    I86_MAF_WIDTH_SHIFT = 11,
    I86_MAF_WIDTH_MASK = 0xfffu << 11,
};

// Bits of a region's stub attributes.
enum : uint32_t { I86_MSA_MRU = 0x1, I86_MSA_CALLBACK = 0x2, I86_MSA_ALIGN = 0x4 };

enum i86MemStubKind : uint32_t {
    I86_MS_READ,
    I86_MS_WRITE,
    I86_MS_TRY_READ,
    I86_MS_TRY_WRITE,
    I86_MS_WINDOW,
};

// The tail of a stub's name that access and window stubs share: address width, then the
// code-domain check.
const char *i86StubNameTail(uint32_t flags);

// 1, 2, 4, 8 ... 128 bytes give 0-7; every other width 0.
unsigned getMemAttrByteIndex(unsigned bits);
inline unsigned i86AccessBits(uint32_t flags) {
    return (flags & I86_MAF_WIDTH_MASK) >> I86_MAF_WIDTH_SHIFT;
}

void *i86GetReadCB(i86PlatformData *pd, uint32_t flags, uint32_t attrs);
void *i86GetWriteCB(i86PlatformData *pd, uint32_t flags, uint32_t attrs);
void *i86GetTryReadCB(i86PlatformData *pd, uint32_t flags, uint32_t attrs);
void *i86GetTryWriteCB(i86PlatformData *pd, uint32_t flags, uint32_t attrs);
// Stubs of any kind through one door: the window kind is built by the window generator.
void *i86GetMemStub(i86PlatformData *pd, i86MemStubKind kind, uint32_t flags, uint32_t attrs);

// The routine that fills an inline site's range entry (R14) from the region in R13 after the
// region served an aligned access of `bytes`; null when no entry table exists. For a site that
// addresses host memory with the simulated address itself (atHost), the routine leaves the entry
// as it is where the region's memory is not at the host addresses equal to its simulated ones.
void *i86GetTagFillStub(i86PlatformData *pd, bool write, bool a32, unsigned bytes,
                        bool atHost = false);

// One access kind's optimised bounds in a region (offsets of its low and high fields).
struct i86JoinedKind {
    size_t low, high;
};

// Sets ECX to the regions each side of a range entry may take in, plus one: one (none) for an
// entry whose count is 0, which served no range since it was emptied.
void i86EmitJoinedLimit(i86Mem count, i86StubLabels &labels);

// One side (upward or downward) of a range entry that goes on through the neighbours of the
// region in R13: a neighbour joins while it starts right after (ends right before) the regions
// taken so far, its optimised range for every access kind given is the whole region, as theirs
// is at the side it joins, and it has the host delta in tagDelta and the same access class.
// Such regions are one stretch of host memory served alike, as the pages of a virtual domain
// that map contiguous physical memory with the same rights are; the entry is emptied with every
// change of any region's bounds, rights or delta, as it is for one region. ECX: the regions the
// side may take, plus one (clobbered). Leaves the last region taken in R13; RAX and neighbour
// are clobbered.
void i86EmitJoinedSide(i86StubLabels &labels, std::span<const i86JoinedKind> kinds,
                       i86Mem tagDelta, bool upward, i86Reg neighbour);

// Call-site services for the memory model and the processor core.
struct memRegion;
memRegion **i86GetRegionCache(i86PlatformData *pd, void *returnAddress);
void i86SetCall(void *stub, void *returnAddress);
void i86EnableCheckDomain(i86PlatformData *pd, uint8_t *code, uint32_t length);

// Emits a call site: LEA R14 of a new region-cache slot holding the domain's empty region, then
// the call of the stub.
void emitMemCallSite(i86PlatformData *pd, memDomain *domain, void *stub);

// A call site on a region-cache slot made earlier (i86NewObjectMapSlot).
void emitMemCallSiteSlot(uint32_t slot, void *stub);
// The hit path of a load: w bits from mem into RAX, extended as the flags ask.
void i86EmitFastRead(unsigned w, uint32_t flags, i86Mem mem);

// The inline fast path of a load or store starts with MOV R13,[RIP+slot]; CMP [R13+low],address;
// JA rel32 to its out-of-line path. Turning that JA into NOP; JMP sends every access of the code
// range through its stub.
void i86DisableInlineAccesses(uint8_t *code, uint32_t length);

// Pieces shared with the window stubs.
// The code-domain check of a stub with R13 holding the slot's region; scratch is R12 or R11, or
// 0 to push and pop RAX around the check.
void emitCheckDomain(i86PlatformData *pd, uint32_t flags, i86Reg scratch, i86StubLabels &labels);
// Steps the region's MRU set (clobbers RAX, RCX, RDX).
void emitMRUUpdate();
// Calls and jumps out of a generated stub, where R15 never holds a known literal (a stub keeps a
// region delta there); adjust is the stack adjustment around a call.
void i86StubCall(i86PlatformData *pd, const void *target, int32_t adjust);
void i86StubJump(i86PlatformData *pd, const void *target);
// The block that owns the return address of the current call out of translated code, into reg;
// clobbers RBX.
void emitGetCurrentBlock(i86PlatformData *pd, i86Reg reg);
