/*
 * Caches simulated registers in x86 host registers during code generation and emits the loads,
 * stores and moves this takes. The state is raCurrent, a table of slots recording which register
 * each host register holds, how wide, whether newer than memory, and how recently used. raSrc and
 * its relatives find or load a value. raDst and its relatives mark a slot dirty and drop
 * overlapping copies; write-back later stores it at RBP plus offset or through a base pointer that
 * occupies a slot itself. raNewNode has to run between nodes, because age 0 protects what the
 * current node uses. At labels, updateLabelRA intersects the states of the incoming paths,
 * emitWriteBackLabel stores what the label cannot take dirty, and raAtLabel adopts the result.
 */
#include "i86/reg_alloc.h"

#include "i86/host_decoder.h"
#include "i86/emit_fp_native.h"
#include "i86/i86_alloc.h"
#include "i86/i86_ext.h"
#include "i86/i86_support.h"
#include "i86/statics.h"

#include "common/message.h"
#include "nmi/nmi_node.h"

#include <cstring>

// The order is the allocation order, since tryAllocateFirst scans upward. RSP, RBP and R15 have no
// slot: RBP addresses the homes and R15 carries literals. The map in raHostSlot is the inverse of
// this table, so both have to change together.
const uint8_t raSlotToHost[RA_NUM_SLOTS] = {I86_RAX_N, I86_RDX_N, I86_RCX_N, I86_RBX_N, I86_RSI_N,
                                            I86_RDI_N, I86_R8_N,  I86_R9_N,  I86_R10_N, I86_R11_N,
                                            I86_R12_N, I86_R13_N, I86_R14_N};

// The state at the point where code is being emitted; nearly every function here reads or changes
// it.
i86RACxt raCurrent;
i86RACxt raSaved;
// Lets fillDstReg skip storing a dirty 8-byte register before a 4-byte write to it. If it is set
// and the whole register is not written next, the upper half is lost.
bool raWholeWriteFollows;

namespace {

// holdsReg tests for this kind, so a slot set up for a base pointer has to carry it to be found
// again.
constexpr uint64_t INFO_HOME = 1u << 8;              // kind 1
constexpr uint64_t INFO_USE_MASK = 0xc00 | 1u << 15; // class bits and the write-through mark
// The two preferences are hints: raTryAllocate follows them when RBX or RAX is free, and never
// evicts a value for them.
constexpr uint64_t INFO_PREFER_B = 1u << 13;
constexpr uint64_t INFO_PREFER_A = 1u << 14;
// A label context has been recorded (label flag).
constexpr uint8_t LF_CXT_INIT = NMI_LF_PASS;

// Released contexts, linked through nextFree and reused before new memory is requested.
i86RACxt *freeContexts;

// raSetRegConst asks this about R15 before loading a constant there, which would destroy an
// address built on it.
bool memUses(const i86Mem &m, unsigned n) {
    return (memHasBase(m) && memBase(m) == n) || (memHasIndex(m) && memIndex(m) == n);
}
// Slots being written back or emptied: no allocation may pick them meanwhile.
uint16_t busyMask;

// Marks a slot busy for the current scope. The old mask is restored rather than the bit cleared,
// so nesting on one slot works: with slot 3 busy twice the mask stays 0x08 after the inner scope
// ends.
struct Busy {
    uint16_t saved;
    explicit Busy(unsigned s) : saved(busyMask) { busyMask |= (uint16_t)(1u << s); }
    ~Busy() { busyMask = saved; }
};

inline i86RASlot &slotOf(unsigned s) { return raCurrent.slots[s]; }

// Temporary and locked slots do not count as caching a register, so the searches and overlap tests
// below pass over them.
inline bool holdsReg(const i86RASlot &sl) {
    return (sl.status == RA_CLEAN || sl.status == RA_DIRTY) && regKind(sl.info) == 1;
}

inline bool sizeOK(unsigned bytes) { return bytes == 1 || bytes == 2 || bytes == 4 || bytes == 8; }

// Rounds up to bytes and accepts 1, 2, 4 and 8: 1 bit gives 1 byte, 32 bits give 4, while 24 bits
// give 3 and abort.
inline unsigned bytesOf(unsigned bits) {
    unsigned bytes = (bits + 7) / 8;
    if (!sizeOK(bytes))
        I86_ABORT("no more registers to allocate");
    return bytes;
}

// Ignores the size, so a caller that needs a certain width has to check it as raMatchReg does.
inline bool sameReg(const i86RASlot &sl, int64_t offset, uint64_t info) {
    return holdsReg(sl) && regKey(sl.info) == regKey(info) && sl.offset == offset;
}

// Compares half-open byte ranges: a slot of 8 bytes at offset 8 overlaps a 4-byte access at 12 but
// not one at 16. Offsets count from a base pointer, so they compare only under the same key.
inline bool overlaps(const i86RASlot &sl, int64_t offset, unsigned key, unsigned bytes) {
    return holdsReg(sl) && regKey(sl.info) == key && sl.offset < offset + (int64_t)bytes &&
           offset < sl.offset + (int64_t)sl.size;
}

// Changes the record alone: nothing is stored and the host register keeps its value, which several
// callers rely on. A dirty value that still matters has to be written back first.
void clearSlot(i86RASlot &sl) {
    sl.offset = 0;
    sl.info = 0;
    sl.status = RA_FREE;
    sl.size = 0;
    sl.topZero = 0;
    sl.age = 255;
    sl.indexed = 0;
}

// A slot the current node has used keeps its host value out of reach of further allocations in
// this node even when it no longer caches its register.
void forgetKeepValue(unsigned s) {
    i86RASlot &sl = slotOf(s);
    // Values addressed through this base pointer are stored while the pointer is still cached.
    if (sl.status != RA_FREE && regBaseKey(sl.info))
        raWriteBackBase(regBaseKey(sl.info));
    // As a temporary of age 0 the slot is skipped by tryAllocateFirst until raNewNode releases it.
    if (sl.age == 0) {
        sl.status = RA_TEMP;
        sl.offset = 0;
        sl.info = 0;
        sl.indexed = 0;
    } else {
        clearSlot(sl);
    }
}

void updateUse(unsigned s, nmiReg r, unsigned bytes) {
    i86RASlot &sl = slotOf(s);
    // Dirty slots of class 2 are dropped without a store. A class 2 use of another width must not
    // mark the whole slot so: after such a 4-byte read of a dirty 8-byte slot, the other four
    // bytes still have to reach memory.
    if (regClass(r.info) == 2 && bytes != sl.size)
        return;
    sl.info = (sl.info & ~INFO_USE_MASK) | (r.info & INFO_USE_MASK);
}

// The slot caching the base pointer of key k, or -1.
int baseSlot(unsigned key) {
    // The pointer is itself a register without a key, at the offset the key maps to. A cached
    // piece narrower than 8 bytes cannot serve as an address, so it does not match.
    int64_t offset = i86ExtGetKeyIndex(key);
    for (unsigned s = 0; s < RA_NUM_SLOTS; s++) {
        const i86RASlot &sl = slotOf(s);
        if (holdsReg(sl) && regKey(sl.info) == 0 && sl.offset == offset && sl.size == 8)
            return (int)s;
    }
    return -1;
}

// Empties a slot for reuse: its value reaches memory first when it is newer.
void emptySlot(unsigned s) {
    // The mark covers both steps: storing a keyed value may need a slot for its base pointer, and
    // forgetting a base pointer stores the values that depend on it.
    Busy busy(s);
    i86RASlot &sl = slotOf(s);
    if (sl.status == RA_DIRTY && regClass(sl.info) != 2)
        raWriteBackSlot(s);
    raForgetSlot(s);
}

// The slot of a shared index, as a mask (see raIndexBaseShared).
inline uint16_t sharedIndexMask() {
    // indexSlot is the slot number plus one, so that 0 can mean none: slot 9 is kept as 10 and
    // gives the mask 1 << 9.
    return raCurrent.indexShared ? (uint16_t)(1u << (raCurrent.indexSlot - 1u)) : 0;
}

// Picks the first free slot from start upward, else the one with the greatest age, the lower slot
// winning a tie; with ages 3, 7 and 7 the second is chosen. Slots of age 0 belong to the current
// node and are not evicted. The slot is merely chosen: the caller has to empty it, and -1 means
// none qualifies.
int tryAllocateFirst(unsigned start, unsigned bytes) {
    int best = -1;
    uint16_t excluded = raCurrent.restrictMask | busyMask | sharedIndexMask();
    for (unsigned s = start; s < RA_NUM_SLOTS; s++) {
        const i86RASlot &sl = slotOf(s);
        if (sl.status == RA_LOCKED || (excluded & (1u << s)) || !sizeOK(bytes))
            continue;
        if (sl.status == RA_FREE)
            return (int)s;
        if (sl.age > 0 && (best < 0 || sl.age > slotOf(best).age))
            best = (int)s;
    }
    return best;
}

// Unlike tryAllocateFirst, accepts nothing that would need an eviction.
inline bool allocatable(unsigned s) {
    const i86RASlot &sl = slotOf(s);
    return sl.status == RA_FREE &&
           !((raCurrent.restrictMask | busyMask | sharedIndexMask()) & (1u << s));
}

// A host register for the base pointer of key k, loading it when it is not cached; -1 when no
// slot can take it.
int baseRegister(unsigned key) {
    int s = baseSlot(key);
    if (s >= 0) {
        i86RASlot &sl = slotOf((unsigned)s);
        sl.age = 0;
        // Bits 4 to 7 name the key the pointer serves. A pointer loaded as an ordinary register
        // lacks them, and without them forgetting the slot would not store the values addressed
        // through it.
        sl.info = (sl.info & ~(uint64_t)0xf0) | (uint64_t)key << 4;
        return s;
    }
    // R11 is preferred even if it holds a value from an earlier node, which emptySlot below then
    // saves. It is passed over when this node uses it or when it is locked, restricted, busy or a
    // shared index.
    const i86RASlot &r11 = slotOf(RA_SLOT_R11);
    if (r11.age != 0 && r11.status != RA_LOCKED &&
        !((raCurrent.restrictMask | busyMask | sharedIndexMask()) & (1u << RA_SLOT_R11))) {
        s = RA_SLOT_R11;
    } else {
        s = raTryAllocate((uint64_t)key << 4 | INFO_HOME, 8, RA_GPR);
        if (s < 0)
            return -1;
    }
    // A newer copy of the pointer, or of a part of it, may sit in another slot, for instance after
    // a 4-byte write. It has to reach memory before the 8-byte load below.
    int64_t offset = i86ExtGetKeyIndex(key);
    nmiReg base = {offset, INFO_HOME};
    raWriteBackOverlapRange(base, 8);
    emptySlot((unsigned)s);
    i86RASlot &sl = slotOf((unsigned)s);
    sl.offset = offset;
    sl.info = (uint64_t)key << 4 | INFO_HOME;
    sl.status = RA_CLEAN;
    sl.size = 8;
    sl.age = 0;
    sl.topZero = 0;
    I86_mov_mem_gpr(newMemRef(offset, I86_RBP), raSlotReg((unsigned)s, 64));
    return s;
}

// The home of r, without any write-back or dropping of copies (for reads).
i86Mem homeAddress(nmiReg r) {
    unsigned key = regKey(r.info);
    // Key 0 is a register in the state block itself. For any other key the base pointer may have
    // to be loaded here, which can evict a slot.
    if (!key)
        return newMemRef(r.offset, I86_RBP);
    int s = baseRegister(key);
    if (s < 0)
        I86_ABORT("no more registers to allocate");
    return raBaseMem((unsigned)s, r.offset);
}

// Writes back every dirty slot addressed through key k and forgets it (their home moves when the
// base pointer changes).
void invalidateKeyed(unsigned key) {
    for (unsigned s = 0; s < RA_NUM_SLOTS; s++) {
        const i86RASlot &sl = slotOf(s);
        if (holdsReg(sl) && regKey(sl.info) == key) {
            // The store goes through the base pointer as it is now, so this has to run before the
            // emitter changes the pointer.
            if (sl.status == RA_DIRTY && regClass(sl.info) != 2)
                raWriteBackSlot(s);
            forgetKeepValue(s);
        }
    }
}

// Registers addressed through a base pointer whose bytes the write covers.
void invalidateDependents(nmiReg r, unsigned bytes) {
    if (regKey(r.info))
        return;
    // A register marked as a base pointer names its key directly. Otherwise the write may still
    // hit a pointer's home, which the loop below checks.
    if (regBaseKey(r.info)) {
        invalidateKeyed(regBaseKey(r.info));
        return;
    }
    // Checks each key in use once against the 8 bytes of its pointer's home. With a home at 64, a
    // 4-byte write at 68 overlaps it (64 < 72 and 68 < 72), so the values of that key are written
    // back and forgotten.
    uint16_t seen = 0;
    for (unsigned s = 0; s < RA_NUM_SLOTS; s++) {
        const i86RASlot &sl = slotOf(s);
        unsigned key = regKey(sl.info);
        if (!holdsReg(sl) || !key || (seen & (1u << key)))
            continue;
        seen |= (uint16_t)(1u << key);
        int64_t base = i86ExtGetKeyIndex(key);
        if (base < r.offset + (int64_t)bytes && r.offset < base + 8)
            invalidateKeyed(key);
    }
}

// Forgets the slots other than `keep` that overlap the bytes about to be written: one lying inside
// them without write-back, one only partly inside after writing it back.
void forgetOverlapping(nmiReg r, unsigned bytes, int keep) {
    unsigned key = regKey(r.info);
    for (unsigned s = 0; s < RA_NUM_SLOTS; s++) {
        if ((int)s == keep)
            continue;
        const i86RASlot &sl = slotOf(s);
        if (!overlaps(sl, r.offset, key, bytes))
            continue;
        // For a 4-byte write at 16, an 8-byte slot at 16 sticks out and is stored first, which
        // saves bytes 20 to 23. For an 8-byte write at 16, a 4-byte slot at 16 lies inside and is
        // dropped, since all of it is replaced.
        bool inside = sl.offset >= r.offset && sl.offset + sl.size <= r.offset + (int64_t)bytes;
        if (!inside && sl.status == RA_DIRTY && regClass(sl.info) != 2)
            raWriteBackSlot(s);
        forgetKeepValue(s);
    }
    // The recorded rounding register counts as 8 bytes wide. Once any of them is written, the host
    // FP state prepared from it can no longer be relied on.
    if (raCurrent.rmInfo && regKey(raCurrent.rmInfo) == key &&
        raCurrent.rmOffset < r.offset + (int64_t)bytes && r.offset < raCurrent.rmOffset + 8)
        raForgetRoundingRegister();
    raXmmForgetOverlap(r, bytes);
}

// Keeps topZero in step with the move: a 32-bit move clears the upper half of an x86-64 register,
// and a 64-bit move copies the source's mark. For 8 and 16 bits the mark is left to the caller.
void emitMove(unsigned dst, unsigned src, unsigned bits) {
    if (bits == 8 || bits == 16) {
        I86_mov_reg_reg(raSlotReg(dst, bits), raSlotReg(src, bits));
        return;
    }
    I86_mov_reg_reg(raSlotReg(dst, bits), raSlotReg(src, bits));
    if (bits == 32)
        slotOf(dst).topZero = 1;
    else
        slotOf(dst).topZero = slotOf(src).topZero;
}

// Loads a source register into slot s.
void fillSrcReg(unsigned s, nmiReg r, unsigned bytes, raLoadMode mode) {
    Busy busySlot(s);
    bool home = regHasHome(r);
    // Dirty slots covering part of these bytes are stored first, because the load below reads
    // memory. This includes slot s itself when it holds a narrower version of r.
    if (home)
        raWriteBackOverlapRange(r, bytes);
    emptySlot(s);
    i86RASlot &sl = slotOf(s);
    sl.offset = r.offset;
    sl.info = r.info;
    sl.size = (uint8_t)bytes;
    sl.age = 0;
    sl.status = home ? RA_CLEAN : RA_TEMP;
    i86Reg r32 = raSlotReg(s, 32), r64 = raSlotReg(s, 64);
    // A register without a home reads as zero. The slot becomes a temporary with no identity, so
    // no later read can match it.
    if (!home) {
        sl.offset = 0;
        sl.info = 0;
        sl.topZero = 1;
        I86_mov_literal_gpr(0, r32); // the host flags may be live
        return;
    }
    // Slot s is busy and has age 0 by now, so loading the base pointer cannot take it.
    i86Mem mem = homeAddress(r);
    unsigned bits = bytes * 8;
    if (bytes == 8) {
        I86_mov_mem_gpr(mem, r64);
        sl.topZero = 0;
        return;
    }
    // topZero tells whether bits 32 to 63 of the host register are zero. Writing a 32-bit register
    // clears them, so both extensions to 32 bits set it, while sign extension to 64 bits does not.
    // A plain load sets it for 4 bytes alone.
    switch (mode) {
    case RA_LOAD_ZX:
        I86_movzx_mem_gpr(mem, bits, r32);
        sl.topZero = 1;
        break;
    case RA_LOAD_SX32:
        I86_movsx_mem_gpr(mem, bits, r32);
        sl.topZero = 1;
        break;
    case RA_LOAD_SX64:
        I86_movsx_mem_gpr(mem, bits, r64);
        sl.topZero = 0;
        break;
    case RA_LOAD_PLAIN:
        I86_mov_mem_gpr(mem, raSlotReg(s, bits));
        sl.topZero = bytes == 4;
        break;
    }
}

// Makes slot s the destination of r, bytes wide.
void fillDstReg(unsigned s, nmiReg r, unsigned bytes) {
    // Emits no code for the new value: the caller writes the host register afterwards. Whatever
    // the old contents are still needed for has to be stored in here.
    Busy busySlot(s);
    i86RASlot &sl = slotOf(s);
    // A result without a home goes into a temporary, which raNewNode discards.
    if (!regHasHome(r)) {
        emptySlot(s);
        sl.status = RA_TEMP;
        sl.size = (uint8_t)bytes;
        sl.age = 0;
        sl.topZero = bytes == 4;
        return;
    }
    // Comes first, because values addressed through r have to be stored while its old value is
    // still in place.
    invalidateDependents(r, bytes);
    bool same = sameReg(sl, r.offset, r.info);
    uint8_t size = (uint8_t)bytes;
    bool keepTop = false;
    if (!same) {
        emptySlot(s);
    } else if (sl.size > bytes) {
        // A clean slot just shrinks, as memory has the remaining bytes. A dirty 8-byte slot
        // written with 4 bytes is stored first, because the 32-bit write clears the upper half.
        // Writes of 1 or 2 bytes leave the other host bits alone, so the slot keeps its size of 4
        // or 8 and stays dirty as a whole.
        if (sl.status == RA_CLEAN) {
            size = (uint8_t)bytes;
        } else if (bytes == 4) {
            // The upper half reaches memory unless the whole register is written next.
            if (!raWholeWriteFollows)
                raWriteBackSlot(s);
        } else if (bytes < 4) {
            size = sl.size; // the rest of the host register is kept
            keepTop = true;
        }
    }
    uint8_t top = keepTop ? sl.topZero : 0;
    sl.indexed = 0;
    sl.offset = r.offset;
    sl.info = r.info;
    sl.size = size;
    sl.age = 0;
    sl.status = RA_DIRTY;
    // Relies on the caller writing a 4-byte value through the 32-bit form of the register.
    sl.topZero = bytes == 4 ? 1 : top;
    forgetOverlapping(r, bytes, (int)s);
    // Brings the base pointer into a slot, or marks it as used, ready for the write-back through
    // it.
    if (regKey(r.info))
        raGetBaseGPR(regKey(r.info));
}

// Brings the value of one slot into another together with its record. If the target is occupied,
// its value ends up in the source slot, so slot numbers obtained earlier may now name the other
// value. A shared index may be the source of a plain move, which leaves its host register intact,
// but not part of an exchange.
void moveOrExchange(unsigned from, unsigned to) {
    i86RASlot &a = slotOf(from), &b = slotOf(to);
    I86_ASSERT(b.status != RA_LOCKED && !raSharedIndex(to) &&
                   (b.status == RA_FREE || !raSharedIndex(from)),
               "register unexpectedly locked");
    if (b.status != RA_FREE) {
        I86_ASSERT(from != to, "exchanging a register with itself");
        // The 32-bit exchange needs both values to be at most 4 bytes wide. It clears both upper
        // halves, hence the two marks below.
        bool narrow = a.size <= 4 && b.size <= 4;
        I86_xchg_gpr_gpr(raSlotReg(to, narrow ? 32 : 64), raSlotReg(from, narrow ? 32 : 64));
        i86RASlot t = a;
        a = b;
        b = t;
        if (narrow)
            a.topZero = b.topZero = 1;
        return;
    }
    I86_ASSERT(from != to, "moving a register to itself");
    bool narrow = a.size <= 4;
    I86_mov_reg_reg(raSlotReg(to, narrow ? 32 : 64), raSlotReg(from, narrow ? 32 : 64));
    b = a;
    if (narrow)
        b.topZero = 1;
    clearSlot(a);
}

// The slot of another register than r that holds r in any size, or -1.
int holderOf(nmiReg r) {
    // raAllocateReuse takes this slot even when its copy is too narrow for the request, so that r
    // does not end up cached in two slots there.
    if (!regHasHome(r))
        return -1;
    for (unsigned s = 0; s < RA_NUM_SLOTS; s++)
        if (sameReg(slotOf(s), r.offset, r.info))
            return (int)s;
    return -1;
}

// Tells values the current node still needs, which have to be moved elsewhere, from older ones,
// which can simply be written back.
inline bool inUse(unsigned s) {
    const i86RASlot &sl = slotOf(s);
    return sl.status == RA_TEMP ||
           ((sl.status == RA_CLEAN || sl.status == RA_DIRTY) && sl.age == 0);
}

// XMM copy i loaded from its home: MOVSS/MOVSD xmm(i + 1), [RBP + offset].
void emitXmmLoad(unsigned i) {
    const i86RAXmm &x = raCurrent.xmm[i];
    i86Mem m = newMemRef(x.offset, I86_RBP);
    // The scalar prefix has to come before REX, and REX directly before the opcode. ModRM has room
    // for three register bits; the fourth is REX.R in 0x44. Copy 7 lives in XMM8 and so gets the
    // prefix and field 0.
    emit1(x.bytes == 8 ? 0xF2 : 0xF3);
    if (i + 1 >= 8)
        emit1(0x44);
    emit1(0x0F);
    emit1(0x10);
    emitModRMMem(m.disp, m.desc, (i + 1) & 7);
}

} // namespace

i86Reg raSlotReg(unsigned slot, unsigned bits) { return i86RegMake(raSlotToHost[slot], bits); }

// The entries of -1 are RSP, RBP and R15, which cannot be allocated; asking for one of them
// aborts.
unsigned raHostSlot(i86Reg host) {
    static const int8_t map[16] = {0, 2, 1, 3, -1, -1, 4, 5, 6, 7, 8, 9, 10, 11, 12, -1};
    unsigned n = i86RegNum(host);
    if (n >= 16 || map[n] < 0)
        I86_ABORT("register %u not implemented in register allocator", n);
    return (unsigned)map[n];
}

// The free-list link survives the clearing. Ages start at 255, the value clearSlot also gives,
// instead of the 0 left by memset, which would make the slots look used by the current node.
void raEmptyContext(i86RACxt *cxt) {
    i86RACxt *link = cxt->nextFree;
    memset(cxt, 0, sizeof *cxt);
    for (auto &sl : cxt->slots)
        sl.age = 255;
    cxt->nextFree = link;
}

// Takes a released context if there is one. Contexts stay on the free list for reuse and are not
// handed back to the allocator here.
i86RACxt *i86AllocRACxt() {
    i86RACxt *cxt = freeContexts;
    if (cxt)
        freeContexts = cxt->nextFree;
    else
        cxt = static_cast<i86RACxt *>(i86AccountAlloc(I86_ACC_REG_ALLOC, sizeof(i86RACxt)));
    cxt->nextFree = nullptr;
    raEmptyContext(cxt);
    return cxt;
}

// Accepts null. The context must not be in use any more, nor already be on the list, which would
// then run in a circle.
void i86FreeRACxt(i86RACxt *cxt) {
    if (!cxt)
        return;
    cxt->nextFree = freeContexts;
    freeContexts = cxt;
}

// The register delta bytes further on. Bits 16 to 31 of a register that is not a temporary shrink
// by the same amount: a field of 32 becomes 24 for a delta of 8. The result is masked to 16 bits,
// so a borrow does not spill into the other fields. Registers without a home come back unchanged.
nmiReg raRegDelta(nmiReg r, int64_t delta) {
    if (!delta || !regHasHome(r))
        return r;
    nmiReg d = r;
    d.offset += delta;
    if (!regIsTemp(r.info)) {
        uint64_t part = ((r.info >> 16) - (uint64_t)delta) & 0xffff;
        d.info = (r.info & ~0xffff0000ull) | part << 16;
    }
    return d;
}

// Remembers what R15 holds to save loads. 0 means unknown, so the value 0 is loaded each time. A
// large value near the held one comes from LEA: with 0x100000000 held, 0x100000010 is R15 plus 16.
// Code that changes R15 in another way has to call raResetTmpGPRLiteral.
i86Reg raTmpGPRLiteral(uint64_t value) {
    uint64_t held = raCurrent.r15Literal;
    if (!held || held != value) {
        if (!held || i86FitsS32((int64_t)value) || !i86FitsS32((int64_t)(value - held)))
            I86_mov_literal_gpr((int64_t)value, I86_R15);
        else
            I86_lea_mem_gpr(newMemRef((int64_t)(value - held), I86_R15), I86_R15);
        raCurrent.r15Literal = value;
    }
    return I86_R15;
}

void raLargeDisplacement(i86Mem &mem) {
    i86Reg base = memHasBase(mem) ? i86Gpr64(memBase(mem)) : 0;
    // The displacement and the scaled index are added up in R15, which then no longer holds a pure
    // literal, so the record is reset. The rewritten operand is valid as long as R15 stays
    // untouched.
    if (memHasIndex(mem)) {
        raTmpGPRLiteral((uint64_t)mem.disp);
        I86_lea_mem_gpr(newMemRefSIB(0, memScale(mem), I86_R15, i86Gpr64(memIndex(mem))), I86_R15);
        raResetTmpGPRLiteral();
        mem = base ? newMemRefSIB(0, 1, base, I86_R15) : newMemRef(0, I86_R15);
        return;
    }
    // Without an index, a literal close to the displacement is reused: with 0x200000000 held,
    // 0x200000040 needs no load and leaves a displacement of 0x40.
    uint64_t held = raCurrent.r15Literal;
    int64_t rest = 0;
    if (held && i86FitsS32(mem.disp - (int64_t)held))
        rest = mem.disp - (int64_t)held;
    else
        raTmpGPRLiteral((uint64_t)mem.disp);
    mem = base ? newMemRefSIB(rest, 1, base, I86_R15) : newMemRef(rest, I86_R15);
}

// Finding and choosing slots
// ---------------------------------------------------------------------------------------------

int raMatchReg(int64_t offset, uint64_t info, unsigned bytes) {
    // A wider copy also serves, because the low part of a host register is the value at the same
    // offset: an 8-byte slot at 16 answers a 4-byte read at 16, but not one at 20.
    if (regKind(info) != 1 || !sizeOK(bytes))
        return -1;
    for (unsigned s = 0; s < RA_NUM_SLOTS; s++) {
        const i86RASlot &sl = slotOf(s);
        if (sameReg(sl, offset, info) && sl.size >= bytes)
            return (int)s;
    }
    return -1;
}

int raTryAllocate(uint64_t info, unsigned bytes, unsigned cls) {
    if (cls & RA_GPR) {
        if ((info & INFO_PREFER_B) && allocatable(RA_SLOT_RBX))
            return RA_SLOT_RBX;
        if ((info & INFO_PREFER_A) && allocatable(RA_SLOT_RAX))
            return RA_SLOT_RAX;
    }
    // Base pointers look from RSI upward first, so RAX, RDX, RCX and RBX are taken for them only
    // when no other slot is available.
    if (regBaseKey(info)) {
        int s = tryAllocateFirst(RA_SLOT_RSI, bytes);
        if (s >= 0)
            return s;
    }
    return tryAllocateFirst(0, bytes);
}

// Returns an emptied slot that is still marked free. The caller has to give it a status and age 0
// before allocating again, or the same slot may be chosen twice.
unsigned raAllocate(uint64_t info, unsigned bytes, unsigned cls) {
    int s = raTryAllocate(info, bytes, cls);
    if (s < 0)
        I86_ABORT("no more registers to allocate");
    emptySlot((unsigned)s);
    return (unsigned)s;
}

// A reused slot is returned with its old contents and may be dirty. fillSrcReg and fillDstReg deal
// with that.
unsigned raAllocateReuse(nmiReg r, unsigned bytes, unsigned cls) {
    if (cls & RA_GPR) {
        int s = holderOf(r);
        if (s >= 0)
            return (unsigned)s;
    }
    return raAllocate(r.info, bytes, cls);
}

// Sources and destinations
// ---------------------------------------------------------------------------------------------

void raTouchBase(nmiReg r) {
    // Age 0 keeps the base pointer from being evicted by an allocation that follows in the same
    // node.
    if (unsigned key = regKey(r.info)) {
        int s = baseSlot(key);
        if (s >= 0)
            slotOf((unsigned)s).age = 0;
    }
}

void raTouch(nmiReg r, unsigned bits) {
    int s = holderOf(r);
    if (s < 0) {
        raTouchBase(r);
        return;
    }
    slotOf((unsigned)s).age = 0;
    updateUse((unsigned)s, r, (bits + 7) / 8);
}

// The mode matters for a miss only. On a hit the upper bits are whatever an earlier load or
// operation left there, so a caller that depends on them has to look at topZero.
unsigned raSrcMode(nmiReg r, unsigned bits, raLoadMode mode) {
    unsigned bytes = bytesOf(bits);
    int s = raMatchReg(r.offset, r.info, bytes);
    if (s < 0) {
        raTouchBase(r);
        s = (int)raAllocateReuse(r, bytes, RA_GPR);
        fillSrcReg((unsigned)s, r, bytes, mode);
    }
    slotOf((unsigned)s).age = 0;
    updateUse((unsigned)s, r, bytes);
    return (unsigned)s;
}

void raLoadIntoSlot(unsigned slot, nmiReg r, unsigned bytes) {
    // A move is possible from a clean copy of exactly this width. In the other cases fillSrcReg
    // stores what is dirty and loads from the home, or does both for r itself.
    int holder = raMatchReg(r.offset, r.info, bytes);
    if (holder < 0 || (unsigned)holder == slot || slotOf((unsigned)holder).size != bytes ||
        slotOf((unsigned)holder).status != RA_CLEAN) {
        fillSrcReg(slot, r, bytes, RA_LOAD_PLAIN);
        return;
    }
    // A clean copy in another host register: a move, not a reload of what was just stored.
    emptySlot(slot);
    emitMove(slot, (unsigned)holder, bytes * 8);
    i86RASlot &sl = slotOf(slot);
    sl.offset = r.offset;
    sl.info = r.info;
    sl.size = (uint8_t)bytes;
    sl.age = 0;
    sl.status = RA_CLEAN;
}

unsigned raSrc(nmiReg r, unsigned bits, unsigned cls) { return raSrcMode(r, bits, RA_LOAD_ZX); }

// Turns the slot of an operand into the destination. The slot's old value is written back if
// necessary, but the host register still contains it, so a two-operand instruction can work in
// place.
void raReassignDst(nmiReg r, unsigned bits, unsigned slot) {
    unsigned bytes = bytesOf(bits);
    fillDstReg(slot, r, bytes);
    updateUse(slot, r, bytes);
}

unsigned raDst(nmiReg r, unsigned bits, int src, unsigned cls) {
    unsigned bytes = bytesOf(bits);
    // A source whose class is not 0 gives up its slot to the result, which saves a move. Otherwise
    // the source is copied below and stays cached. A shared index is excluded because the result
    // would overwrite part of an address.
    if (src >= 0 && regClass(slotOf((unsigned)src).info) != 0 && regHasHome(r) &&
        !raSharedIndex((unsigned)src)) {
        raReassignDst(r, bits, (unsigned)src);
        return (unsigned)src;
    }
    unsigned s = raAllocateReuse(r, bytes, cls);
    fillDstReg(s, r, bytes);
    if (src >= 0 && (unsigned)src != s)
        emitMove(s, (unsigned)src, bits);
    updateUse(s, r, bytes);
    return s;
}

// For operations that leave zero upper bits zero. The mark is read first because raDst resets it
// when it takes over the source's slot; when raDst copies, emitMove has set the mark already.
unsigned raDstKeepTopZero(nmiReg r, unsigned bits, int src) {
    uint8_t top = src >= 0 ? slotOf((unsigned)src).topZero : 0;
    unsigned s = raDst(r, bits, src);
    if ((int)s == src)
        slotOf(s).topZero = top;
    return s;
}

// Moves a value to another host register to free this one. Its record goes along and the old slot
// is free afterwards, so the caller has to use the returned number for the value.
unsigned raPreserve(unsigned slot) {
    i86RASlot &from = slotOf(slot);
    unsigned t;
    {
        // Without the mark, raAllocate could choose the very slot that is being vacated.
        Busy busy(slot);
        t = raAllocate(0, 8, RA_GPR);
    }
    bool narrow = from.size <= 4 && from.size;
    I86_mov_reg_reg(raSlotReg(t, narrow ? 32 : 64), raSlotReg(slot, narrow ? 32 : 64));
    slotOf(t) = from;
    if (narrow)
        slotOf(t).topZero = 1;
    clearSlot(from);
    return t;
}

// Narrows a slot without losing data: a dirty 8-byte value restricted to 32 bits is stored whole
// first, then counts as a clean 4-byte one.
void raRestrict(unsigned slot, unsigned bits) {
    i86RASlot &sl = slotOf(slot);
    unsigned bytes = (bits + 7) / 8;
    if (sl.size <= bytes)
        return;
    if (sl.status == RA_DIRTY && regClass(sl.info) != 2)
        raWriteBackSlot(slot);
    sl.size = (uint8_t)bytes;
    sl.topZero = 0;
}

// Allows the emitter to destroy a host register. The cached value is stored if needed and the
// record dropped, but the register still contains the value for the instruction to read.
void raMakeScratch(unsigned slot) {
    i86RASlot &sl = slotOf(slot);
    if (sl.status == RA_FREE || sl.status == RA_TEMP) {
        sl.status = RA_TEMP;
        sl.age = 0;
        return;
    }
    I86_ASSERT(sl.status != RA_LOCKED, "register unexpectedly locked");
    if (sl.status == RA_DIRTY && regClass(sl.info) != 2)
        raWriteBackSlot(slot);
    // Read before raForgetSlot clears it, so that the temporary keeps the width of its value.
    uint8_t size = sl.size;
    raForgetSlot(slot);
    sl.status = RA_TEMP;
    sl.size = size ? size : 8;
    sl.age = 0;
}

unsigned raSrcRequire(nmiReg r, unsigned bits, i86Reg host) {
    unsigned R = raHostSlot(host);
    unsigned bytes = bytesOf(bits);
    // Age 0 protects the present holder of r while room is being made in the required register.
    raTouch(r, bits);
    int s = raMatchReg(r.offset, r.info, bytes);
    if (s == (int)R)
        return R;
    if (s >= 0) {
        moveOrExchange((unsigned)s, R);
    } else {
        // R's value is moved away if this node still needs it; otherwise fillSrcReg writes it back
        // and replaces it.
        if (inUse(R))
            raPreserve(R);
        raTouchBase(r);
        fillSrcReg(R, r, bytes, RA_LOAD_ZX);
    }
    slotOf(R).age = 0;
    updateUse(R, r, bytes);
    return R;
}

// Takes a host register as a temporary until raNewNode. Its contents are undefined for the caller,
// since the previous value has been moved or written back.
unsigned raClaim(i86Reg host) {
    unsigned R = raHostSlot(host);
    i86RASlot &sl = slotOf(R);
    I86_ASSERT(sl.status != RA_LOCKED && !raSharedIndex(R), "register unexpectedly locked");
    if (inUse(R))
        raPreserve(R);
    else
        emptySlot(R);
    sl.status = RA_TEMP;
    sl.size = 8;
    sl.age = 0;
    sl.topZero = 0;
    return R;
}

unsigned raDstRequire(nmiReg r, unsigned bits, i86Reg host, int src) {
    unsigned R = raHostSlot(host);
    unsigned bytes = bytesOf(bits);
    if (!regHasHome(r)) {
        if (src == (int)R) {
            raMakeScratch(R);
            return R;
        }
        if (src >= 0) {
            // raClaim may move R's value to another slot, which must not be the source's, since
            // the source is read afterwards.
            Busy busy((unsigned)src);
            raClaim(host);
        } else {
            raClaim(host);
        }
        if (src >= 0)
            emitMove(R, (unsigned)src, bits);
        return R;
    }
    if (src == (int)R) {
        raReassignDst(r, bits, R);
        return R;
    }
    bool loaded = false;
    int holder = holderOf(r);
    if (holder >= 0 && holder != (int)R) {
        // The holder is cut to the width of the result first, so that wider dirty bytes are
        // stored. If it is also the source, its value arrives in R with the exchange and no copy
        // is needed.
        raRestrict((unsigned)holder, bits);
        if (src == holder)
            loaded = true;
        moveOrExchange((unsigned)holder, R);
    } else if (holder < 0) {
        if (inUse(R)) {
            if (src >= 0) {
                // The source takes R and R's value moves to the source's register.
                moveOrExchange((unsigned)src, R);
                src = -1;
                loaded = true;
            } else {
                raPreserve(R);
            }
        } else {
            emptySlot(R);
        }
    }
    // Updates the records and stores what is overwritten. The source value already in R is not
    // disturbed by this.
    fillDstReg(R, r, bytes);
    if (src >= 0 && !loaded && src != (int)R)
        emitMove(R, (unsigned)src, bits);
    updateUse(R, r, bytes);
    return R;
}

unsigned raTmp(unsigned bits, int src, unsigned cls) {
    unsigned s;
    if (src >= 0) {
        Busy busy((unsigned)src);
        s = raAllocate(0, 8, cls);
    } else {
        s = raAllocate(0, 8, cls);
    }
    i86RASlot &sl = slotOf(s);
    sl.status = RA_TEMP;
    sl.size = (uint8_t)bytesOf(bits);
    sl.age = 0;
    sl.topZero = 0;
    // Narrow sources are copied with a 32-bit move, which writes the whole host register and so
    // makes topZero true.
    if (src >= 0)
        emitMove(s, (unsigned)src, bits == 8 || bits == 16 ? 32 : bits);
    return s;
}

// The emitter may write through these: XMM copies of the bytes go (whatever the width, a vector
// register's worth).
i86Mem raHomeAddress(nmiReg r) {
    raXmmForgetOverlap(r, 16);
    return homeAddress(r);
}

i86Mem raHomeMem(nmiReg r, unsigned bits) {
    // For operands read directly from memory: newer copies are stored first. General copies stay
    // cached, so a caller that writes the operand has to drop them as well, or later reads would
    // find old values.
    raWriteBackOverlapRange(r, (bits + 7) / 8);
    raXmmForgetOverlap(r, (bits + 7) / 8);
    return homeAddress(r);
}

void raSetRegConst(nmiReg r, unsigned bits, uint64_t value, bool forceMemory, bool keepFlags) {
    if (!regHasHome(r))
        return;
    unsigned bytes = bytesOf(bits);
    // A value whose class is not 0 goes straight to memory, as does one for which no slot can be
    // had, instead of aborting.
    bool inMemory = forceMemory || regClass(r.info) != 0;
    if (!inMemory && holderOf(r) < 0 && raTryAllocate(r.info, bytes, RA_GPR) < 0)
        inMemory = true;
    if (inMemory) {
        // Has to come before the address is formed: dropping copies may also forget slots, and the
        // address may need a base pointer loaded.
        raWriteBackInvalidateOverlapRange(r, bytes);
        i86Mem mem = raHomeAddress(r);
        // Stored as two bytes, the low one first: 0x1234 puts 0x34 at the offset and 0x12 at the
        // next.
        if (bytes == 2) {
            I86_mov_literal_mem((int64_t)(value & 0xff), mem, 8);
            mem.disp++;
            I86_mov_literal_mem((int64_t)((value >> 8) & 0xff), mem, 8);
        } else if (bits == 64 && !i86FitsS32((int64_t)value) && i86Statics.wholeConstants &&
                   !memUses(mem, I86_R15_N)) {
            // One store through R15, not two halves: a later 8-byte read of the register (a
            // call's link register saved by the callee's prologue) cannot take its data from two
            // stores and would wait for both to reach the cache.
            I86_mov_gpr_mem(raTmpGPRLiteral(value), mem);
        } else {
            I86_mov_literal_mem((int64_t)value, mem, bits);
        }
        return;
    }
    unsigned s = raDst(r, bits);
    i86RASlot &sl = slotOf(s);
    // With just 2 valid bytes in the slot, the whole register may be written: 0xFFFE is loaded as
    // a 32-bit -2. A slot that stayed wider still holds live upper bytes and gets a 16-bit write.
    if (bytes == 2 && sl.size == 2)
        bits = 32, value = (uint64_t)(int64_t)(int16_t)value;
    i86Reg reg = raSlotReg(s, bits);
    // The plain form is the one fillSrcReg uses where host flags may be live; it has to be kept
    // for code that tests flags later.
    if (keepFlags)
        I86_mov_literal_gpr((int64_t)value, reg);
    else
        I86_mov_literal_gpr_opt((int64_t)value, reg);
    if (bits == 64)
        sl.topZero = value <= UINT32_MAX;
    else if (bits == 32)
        sl.topZero = 1;
}

// Copies a host register, which need not belong to any slot, into r. It goes to memory under the
// same conditions as in raSetRegConst.
void raSetRegReg(nmiReg r, unsigned bits, i86Reg host, bool forceMemory) {
    if (!regHasHome(r))
        return;
    unsigned bytes = bytesOf(bits);
    if (forceMemory || regClass(r.info) != 0 ||
        (holderOf(r) < 0 && raTryAllocate(r.info, bytes, RA_GPR) < 0)) {
        raWriteBackInvalidateOverlapRange(r, bytes);
        I86_mov_gpr_mem(i86RegWidth(host, bits), raHomeAddress(r));
        return;
    }
    unsigned s = raDst(r, bits);
    I86_mov_reg_reg(raSlotReg(s, bits), i86RegWidth(host, bits));
    if (bits == 32)
        slotOf(s).topZero = 1;
}

// The condition is read after room has been made, so what is emitted on the way must leave the
// flags alone; moves, exchanges and LEA do.
void raSetCondReg8(nmiReg r, unsigned cond, bool forceMemory) {
    if (!regHasHome(r))
        return;
    if (forceMemory || regClass(r.info) != 0 ||
        (holderOf(r) < 0 && raTryAllocate(r.info, 1, RA_GPR) < 0)) {
        raWriteBackInvalidateOverlapRange(r, 1);
        I86_setcc_mem(cond, raHomeAddress(r));
        return;
    }
    unsigned s = raDst(r, 8);
    I86_setcc_gpr(cond, raSlotReg(s, 8));
}

// Base registers
// ---------------------------------------------------------------------------------------------

nmiReg getBaseReg(unsigned key) {
    // Describes the pointer as a register without a key of its own, with the key it serves in bits
    // 4 to 7, where regBaseKey finds it.
    I86_ASSERT(key, "require base-indexed register");
    return nmiReg{i86ExtGetKeyIndex(key), (uint64_t)key << 4 | INFO_HOME};
}

i86Reg raGetBaseGPR(unsigned key) {
    if (!key)
        return I86_RBP;
    int s = baseRegister(key);
    if (s < 0)
        I86_ABORT("no more registers to allocate");
    return raSlotReg((unsigned)s, 64);
}

i86Mem raBaseMem(unsigned base, int64_t offset) {
    // An indexed base is split over two registers, so each address formed through it has to
    // include the index.
    if (!slotOf(base).indexed)
        return newMemRef(offset, raSlotReg(base, 64));
    I86_ASSERT(raCurrent.indexSlot, "indexed base without an index");
    return newMemRefSIB(offset, 1, raSlotReg(base, 64), raSlotReg(raCurrent.indexSlot - 1u, 64));
}

// Makes the pointer the sum of two registers and locks the index, since losing it would leave the
// base wrong. There is one indexSlot, hence one indexed base at a time. Clearing the record leaves
// the index value in its host register.
void raIndexBase(unsigned base, unsigned index) {
    I86_ASSERT(!raCurrent.indexSlot, "a second indexed base");
    i86RASlot &ix = slotOf(index);
    I86_ASSERT(ix.status == RA_TEMP || ix.status == RA_FREE, "index register holds a register");
    clearSlot(ix);
    ix.status = RA_LOCKED;
    ix.size = 8;
    raCurrent.indexSlot = (uint8_t)(index + 1);
    slotOf(base).indexed = 1;
}

// Here the index slot goes on caching its own register. It is not locked but kept out of
// allocation by sharedIndexMask.
void raIndexBaseShared(unsigned base, unsigned index) {
    I86_ASSERT(!raCurrent.indexSlot, "a second indexed base");
    raCurrent.indexSlot = (uint8_t)(index + 1);
    raCurrent.indexShared = 1;
    slotOf(base).indexed = 1;
}

// Ends the split: a live base takes in the index by LEA, a dead one is forgotten. Forgetting may
// store values through base plus index, so indexSlot is cleared last.
void raReleaseIndex(bool baseLive) {
    if (!raCurrent.indexSlot)
        return;
    unsigned index = raCurrent.indexSlot - 1u;
    for (unsigned s = 0; s < RA_NUM_SLOTS; s++) {
        i86RASlot &sl = slotOf(s);
        if (!sl.indexed)
            continue;
        if (baseLive) {
            I86_lea_mem_gpr(newMemRefSIB(0, 1, raSlotReg(s, 64), raSlotReg(index, 64)),
                            raSlotReg(s, 64));
            sl.indexed = 0;
        } else {
            raForgetSlot(s);
        }
    }
    // A shared index still caches a valid register and so keeps its record.
    if (!raCurrent.indexShared)
        clearSlot(slotOf(index));
    raCurrent.indexSlot = 0;
    raCurrent.indexShared = 0;
}

// Writing back and forgetting
// ---------------------------------------------------------------------------------------------

void raNewNode() {
    raCurrent.restrictMask = 0;
    raXmmNewNode();
    for (unsigned s = 0; s < RA_NUM_SLOTS; s++) {
        i86RASlot &sl = slotOf(s);
        if (sl.status == RA_TEMP)
            raForgetSlot(s);
        else if (sl.age < 255)
            sl.age++;
    }
}

void raWriteBackSlot(unsigned s) {
    // The value stays cached and becomes clean. Class 2 is not tested here: callers skip such
    // slots.
    Busy busy(s);
    i86RASlot &sl = slotOf(s);
    i86Reg reg = raSlotReg(s, sl.size * 8u);
    unsigned key = regKey(sl.info);
    if (!key) {
        // An indexed base goes to memory whole: its register takes the whole pointer.
        if (sl.indexed) {
            I86_lea_mem_gpr(raBaseMem(s, 0), raSlotReg(s, 64));
            sl.indexed = 0;
        }
        I86_mov_gpr_mem(reg, newMemRef(sl.offset, I86_RBP));
    } else if (int b = baseRegister(key); b >= 0) {
        I86_mov_gpr_mem(reg, raBaseMem((unsigned)b, sl.offset));
    } else {
        // No slot can take the base pointer: R15 carries it for this one store.
        I86_ASSERT(i86FitsS32(sl.offset), "register offset out of range");
        I86_mov_mem_gpr(newMemRef(i86ExtGetKeyIndex(key), I86_RBP), I86_R15);
        // R15 now holds a pointer, which raTmpGPRLiteral would otherwise hand out as the recorded
        // literal.
        raResetTmpGPRLiteral();
        I86_mov_gpr_mem(reg, newMemRef(sl.offset, I86_R15));
    }
    sl.status = RA_CLEAN;
}

void raForgetSlot(unsigned s) {
    // Does not store the slot's own value. Unlike forgetKeepValue, it frees the host register even
    // if the current node has used it.
    i86RASlot &sl = slotOf(s);
    if (sl.status != RA_FREE && regBaseKey(sl.info))
        raWriteBackBase(regBaseKey(sl.info));
    clearSlot(sl);
}

// Values remain cached as clean. Dirty slots of class 2 are passed over and stay dirty.
void raWriteBackAll() {
    for (int s = RA_NUM_SLOTS - 1; s >= 0; s--) {
        const i86RASlot &sl = slotOf((unsigned)s);
        if (sl.status == RA_DIRTY && regClass(sl.info) != 2)
            raWriteBackSlot((unsigned)s);
    }
}

void raWriteBackAllNonTemp() {
    for (int s = RA_NUM_SLOTS - 1; s >= 0; s--) {
        const i86RASlot &sl = slotOf((unsigned)s);
        if (sl.status == RA_DIRTY && regClass(sl.info) != 2 && !regIsTemp(sl.info))
            raWriteBackSlot((unsigned)s);
    }
}

// Also leaves base pointers dirty in their slots, for callers that do not need them in memory.
void raWriteBackAllButPointers() {
    for (int s = RA_NUM_SLOTS - 1; s >= 0; s--) {
        const i86RASlot &sl = slotOf((unsigned)s);
        if (sl.status == RA_DIRTY && regClass(sl.info) != 2 && !regIsTemp(sl.info) &&
            !regBaseKey(sl.info))
            raWriteBackSlot((unsigned)s);
    }
}

void raWriteBackBase(unsigned key) {
    for (unsigned s = 0; s < RA_NUM_SLOTS; s++) {
        const i86RASlot &sl = slotOf(s);
        if (sl.status == RA_DIRTY && regKey(sl.info) == key && regClass(sl.info) != 2)
            raWriteBackSlot(s);
    }
}

// Stores whole slots even if they overlap only partly, so that memory is current for all the bytes
// asked for.
void raWriteBackOverlapRange(nmiReg r, unsigned bytes) {
    if (!regHasHome(r))
        return;
    unsigned key = regKey(r.info);
    for (unsigned s = 0; s < RA_NUM_SLOTS; s++) {
        const i86RASlot &sl = slotOf(s);
        if (sl.status == RA_DIRTY && regClass(sl.info) != 2 && overlaps(sl, r.offset, key, bytes))
            raWriteBackSlot(s);
    }
}

// Copies lying inside the range are lost without a store, so the caller has to replace those bytes
// or write them back beforehand. An excluded slot of -1 spares none.
void raInvalidateOverlapInt(nmiReg r, unsigned bytes, int excluded) {
    if (!regHasHome(r))
        return;
    forgetOverlapping(r, bytes, excluded);
}

// Prepares a direct store to the home: newer bytes reach memory, then the copies go, so that no
// stale one is found later or overwrites the store. Values addressed through r go too, as their
// address may change.
void raWriteBackInvalidateOverlapRange(nmiReg r, unsigned bytes) {
    raWriteBackOverlapRange(r, bytes);
    raInvalidateOverlapInt(r, bytes, -1);
    invalidateDependents(r, bytes);
}

// Frees the slots even if this node has used them, and leaves XMM copies alone.
void raWriteBackForgetGPR(nmiReg r, unsigned bytes) {
    if (!regHasHome(r))
        return;
    raWriteBackOverlapRange(r, bytes);
    unsigned key = regKey(r.info);
    for (unsigned s = 0; s < RA_NUM_SLOTS; s++)
        if (slotOf(s).status != RA_LOCKED && overlaps(slotOf(s), r.offset, key, bytes))
            raForgetSlot(s);
}

// Drops the values addressed through a base pointer, storing the dirty ones through its present
// value. So it belongs before the change of the pointer.
void raInvalidateBase(uint64_t info) {
    unsigned key = regBaseKey(info);
    I86_ASSERT(key, "require base register");
    for (unsigned s = 0; s < RA_NUM_SLOTS; s++) {
        const i86RASlot &sl = slotOf(s);
        if (sl.status != RA_LOCKED && holdsReg(sl) && regKey(sl.info) == key) {
            if (sl.status == RA_DIRTY && regClass(sl.info) != 2)
                raWriteBackSlot(s);
            raForgetSlot(s);
        }
    }
}

// These three come before calls, which may change every XMM register.
void raKillTempsInvalidateAll() {
    // Unlike raFlushAll, temporaries are left out of this write-back, so their values must not be
    // needed afterwards.
    raWriteBackAllNonTemp();
    for (unsigned s = 0; s < RA_NUM_SLOTS; s++)
        if (slotOf(s).status != RA_LOCKED)
            raForgetSlot(s);
    raXmmForgetAll();
}

void raFlushAll() {
    raWriteBackAll();
    for (unsigned s = 0; s < RA_NUM_SLOTS; s++)
        if (slotOf(s).status != RA_LOCKED)
            raForgetSlot(s);
    raXmmForgetAll();
}

void raFlushKeyed(bool pointers) {
    raXmmForgetAll();
    if (pointers)
        raWriteBackAll();
    else
        raWriteBackAllButPointers();
    // Registers without a key stay cached. With pointers false, a base pointer may even stay dirty
    // in its slot.
    for (unsigned s = 0; s < RA_NUM_SLOTS; s++) {
        const i86RASlot &sl = slotOf(s);
        if (sl.status != RA_LOCKED && holdsReg(sl) && regKey(sl.info))
            raForgetSlot(s);
    }
}

// An rmInfo of 0 means that no rounding register is recorded, which is what forgetOverlapping and
// raAtLabel test.
void raForgetRoundingRegister() {
    raCurrent.rmOffset = 0;
    raCurrent.rmInfo = 0;
    raCurrent.fpRun = 0;
    raCurrent.fpSure = 0;
}

// XMM copies
// ---------------------------------------------------------------------------------------------

int raXmmFind(nmiReg r, unsigned bytes) {
    // Registers with a key have no XMM copies. The width has to match exactly, and the result is
    // the XMM number, one more than the index.
    if (!regHasHome(r) || regKey(r.info))
        return -1;
    for (unsigned i = 0; i < RA_NUM_XMM; i++) {
        i86RAXmm &x = raCurrent.xmm[i];
        if (x.bytes == bytes && x.offset == r.offset) {
            x.age = 0;
            return (int)i + 1;
        }
    }
    return -1;
}

// avoid has one bit per XMM number, so bit 1 stands for index 0. The oldest copy is evicted
// without a store, so a copy must not be the sole holder of a value.
unsigned raXmmAllocate(uint16_t avoid) {
    int best = -1;
    for (unsigned i = 0; i < RA_NUM_XMM; i++) {
        const i86RAXmm &x = raCurrent.xmm[i];
        if (avoid & (1u << (i + 1)))
            continue;
        if (!x.bytes)
            return i + 1;
        if (best < 0 || x.age > raCurrent.xmm[best].age)
            best = (int)i;
    }
    I86_ASSERT(best >= 0, "no XMM register left");
    raCurrent.xmm[best].bytes = 0;
    return (unsigned)best + 1;
}

void raXmmSet(unsigned x, nmiReg r, unsigned bytes) {
    I86_ASSERT(x >= 1 && x <= RA_NUM_XMM && !regKey(r.info), "invalid XMM copy");
    // Also drops an earlier copy of the same register in another XMM register, which raXmmFind
    // might otherwise return.
    raXmmForgetOverlap(r, bytes);
    raCurrent.xmm[x - 1] = i86RAXmm{r.offset, (uint8_t)bytes, 0};
}

void raXmmForget(unsigned x) { raCurrent.xmm[x - 1].bytes = 0; }

void raXmmForgetOverlap(nmiReg r, unsigned bytes) {
    if (!regHasHome(r) || regKey(r.info))
        return;
    for (auto &x : raCurrent.xmm)
        if (x.bytes && x.offset < r.offset + (int64_t)bytes && r.offset < x.offset + x.bytes)
            x.bytes = 0;
}

void raXmmForgetAll() {
    for (auto &x : raCurrent.xmm)
        x.bytes = 0;
}

// Refills the host registers for all recorded copies. The homes have to be current, as newer
// values in general slots are not considered.
void raXmmReloadAll() {
    for (unsigned i = 0; i < RA_NUM_XMM; i++)
        if (raCurrent.xmm[i].bytes)
            emitXmmLoad(i);
}

void raXmmNewNode() {
    for (auto &x : raCurrent.xmm)
        if (x.bytes && x.age < 255)
            x.age++;
}

// Counts class 2 slots too, so it can be true even directly after raWriteBackAll.
bool raAnyDirty() {
    for (const auto &sl : raCurrent.slots)
        if (sl.status == RA_DIRTY)
            return true;
    return false;
}

// Label contexts
// ---------------------------------------------------------------------------------------------

namespace {

inline bool isLoopLabel(const nmiLabel *label) { return label->djnz != nullptr; }

// Copies what is known about register contents. Left out are the free-list link, pinnedMask, the
// restriction mask and the index fields, which keep their values in the target.
void copyState(i86RACxt &to, const i86RACxt &from) {
    memcpy(to.slots, from.slots, sizeof to.slots);
    to.rmOffset = from.rmOffset;
    to.rmInfo = from.rmInfo;
    to.r15Literal = from.r15Literal;
    to.fpWord = from.fpWord;
    to.fpState = from.fpState;
    to.fpRun = from.fpRun;
    to.fpSure = from.fpSure;
    memcpy(to.xmm, from.xmm, sizeof to.xmm);
}

inline bool sameXmm(const i86RAXmm &a, const i86RAXmm &b) {
    return a.bytes && a.bytes == b.bytes && a.offset == b.offset;
}

// Status and size are not compared; callers check them where they matter.
inline bool sameSlotReg(const i86RASlot &a, const i86RASlot &b) {
    return holdsReg(a) && holdsReg(b) && regKey(a.info) == regKey(b.info) && a.offset == b.offset;
}

} // namespace

void updateLabelRA(nmiLabel *label) {
    if (label->flags & NMI_LF_BACKWARD)
        return;
    i86RACxt *cxt = label->raCxt;
    // The first path to arrive sets the whole context, and later ones can only take away from it.
    if (!(label->flags & LF_CXT_INIT)) {
        copyState(*cxt, raCurrent);
        cxt->pinnedMask = 0;
        label->flags |= LF_CXT_INIT;
        return;
    }
    for (unsigned s = 0; s < RA_NUM_SLOTS; s++) {
        i86RASlot &c = cxt->slots[s];
        const i86RASlot &cur = raCurrent.slots[s];
        if (c.status == RA_FREE || cur.status == RA_LOCKED)
            continue;
        // A slot survives if all paths have the same register there in the same width. One path
        // with 8 bytes and another with 4 clears it, since code after the label could not tell
        // which it got.
        if (!sameSlotReg(c, cur) || c.size != cur.size) {
            if (c.status != RA_LOCKED)
                clearSlot(c);
            continue;
        }
        if (cur.age < c.age)
            c.age = cur.age;
        // The upper half counts as zero only if it is so on both paths.
        c.topZero = c.topZero && cur.topZero;
    }
    if (cxt->rmOffset != raCurrent.rmOffset || cxt->rmInfo != raCurrent.rmInfo ||
        cxt->fpState != raCurrent.fpState) {
        cxt->rmOffset = 0;
        cxt->rmInfo = 0;
    }
    cxt->fpRun = cxt->fpRun && raCurrent.fpRun;
    cxt->fpSure = cxt->fpSure && raCurrent.fpSure;
    // An XMM copy stays where every path has it.
    for (unsigned i = 0; i < RA_NUM_XMM; i++)
        if (!sameXmm(cxt->xmm[i], raCurrent.xmm[i]))
            cxt->xmm[i].bytes = 0;
    if (cxt->r15Literal != raCurrent.r15Literal)
        cxt->r15Literal = 0;
}

void emitWriteBackLabel(nmiLabel *label, bool reload) {
    if (!isLoopLabel(label)) {
        // With fewer than two references at the start of a block there is no second path to agree
        // with. raAtLabel copies the recorded state, dirty slots included, so nothing needs
        // storing.
        if (label->refCount < 2 && (label->flags & NMI_LF_START_BASIC) &&
            !(label->flags & NMI_LF_BACKWARD))
            return;
        raWriteBackAll();
        return;
    }
    const i86RACxt *cxt = label->raCxt;
    for (unsigned s = 0; s < RA_NUM_SLOTS; s++) {
        const i86RASlot &sl = slotOf(s);
        if (sl.status != RA_DIRTY || regClass(sl.info) == 2)
            continue;
        // A slot may stay dirty on the way to a loop label if the loop head expects the same
        // register there and also counts it as dirty. Otherwise the head would take memory to be
        // current.
        bool pinned = cxt->pinnedMask & (1u << s);
        if (!pinned || !sameSlotReg(sl, cxt->slots[s]) || cxt->slots[s].status != RA_DIRTY)
            raWriteBackSlot(s);
    }
    if (!reload)
        return;
    // Puts each pinned register back into the slot where the code at the loop head expects it, by
    // exchange if another slot has it, else by a load.
    for (unsigned s = 0; s < RA_NUM_SLOTS; s++) {
        if (!(cxt->pinnedMask & (1u << s)))
            continue;
        const i86RASlot &want = cxt->slots[s];
        if (sameSlotReg(slotOf(s), want))
            continue;
        nmiReg r = {want.offset, want.info};
        int holder = raMatchReg(want.offset, want.info, want.size);
        if (holder >= 0)
            moveOrExchange((unsigned)holder, s);
        else
            fillSrcReg(s, r, want.size, RA_LOAD_PLAIN);
    }
}

void raAtLabel(nmiLabel *label) {
    i86RACxt *cxt = label->raCxt;
    // The state is replaced without any write-back, so this is right only where no path falls into
    // the label from above.
    if (label->flags & NMI_LF_START_BASIC) {
        copyState(raCurrent, *cxt);
        return;
    }
    // A path falling into a label that jumps reached first takes on their FP state: the host FP
    // environment they prepared and the XMM copies they hold (loaded from their homes, written
    // back first), so that a rarely taken path that gave them up (a call) does not cost the
    // others theirs.
    if ((label->flags & LF_CXT_INIT) && !(label->flags & NMI_LF_BACKWARD) && !isLoopLabel(label)) {
        if (cxt->rmInfo && (cxt->rmInfo != raCurrent.rmInfo || cxt->rmOffset != raCurrent.rmOffset ||
                            cxt->fpState != raCurrent.fpState)) {
            // fpState is one more than the argument used here, which leaves 0 for no prepared
            // state.
            i86PrepareFPEnvironment(cxt->fpState - 1u);
            raCurrent.rmInfo = cxt->rmInfo;
            raCurrent.rmOffset = cxt->rmOffset;
            raCurrent.fpState = cxt->fpState;
            raCurrent.fpRun = 0;
        }
        for (unsigned i = 0; i < RA_NUM_XMM; i++) {
            if (cxt->xmm[i].bytes && !sameXmm(cxt->xmm[i], raCurrent.xmm[i])) {
                // This path may hold the value in a general register, not yet in its home.
                nmiReg home{cxt->xmm[i].offset, (uint64_t)NMI_KIND_REG << NMI_REG_KIND_SHIFT};
                raWriteBackOverlapRange(home, cxt->xmm[i].bytes);
                raCurrent.xmm[i] = cxt->xmm[i];
                emitXmmLoad(i);
            }
        }
    }
    // The path falling in is merged as well, so the context now describes what holds on all paths
    // recorded.
    updateLabelRA(label);
    if (isLoopLabel(label)) {
        const nmiNode *djnz = label->djnz;
        nmiReg counter = djnz->u.labelJump.rs1;
        for (unsigned s = 0; s < RA_NUM_SLOTS; s++) {
            i86RASlot &cur = slotOf(s);
            if (!holdsReg(cur))
                continue;
            // A loop keeps its counter and the cached base pointers in fixed slots all the way
            // round.
            if (!regBaseKey(cur.info) && !sameReg(cur, counter.offset, counter.info))
                continue;
            // Clears the class, so that a pinned value is neither dropped without a store nor
            // given up to a result.
            cur.info &= ~(uint64_t)0xc00;
            // The loop decrements its counter in place: it is dirty on every edge.
            if (sameReg(cur, counter.offset, counter.info))
                cur.status = RA_DIRTY;
            cxt->slots[s] = cur;
            cxt->pinnedMask |= (uint16_t)(1u << s);
        }
    }
    for (unsigned s = 0; s < RA_NUM_SLOTS; s++) {
        i86RASlot &cur = slotOf(s);
        const i86RASlot &c = cxt->slots[s];
        I86_ASSERT((cur.status == RA_LOCKED) == (c.status == RA_LOCKED), "locked status mismatch");
        if (cur.status == RA_LOCKED || (cxt->pinnedMask & (1u << s)))
            continue;
        // A slot stays if the context has it clean in the same width. It may be dirty on this
        // path: the host register is equal on all paths, so a later store is merely redundant on
        // the others.
        if (sameSlotReg(cur, c) && c.status == RA_CLEAN && c.size == cur.size) {
            if (c.age < cur.age)
                cur.age = c.age;
            cur.topZero = cur.topZero && c.topZero;
            continue;
        }
        if (cur.status == RA_FREE)
            continue;
        // Other paths do not have this value in the slot, so it goes to memory, where they have
        // theirs.
        emptySlot(s);
    }
    // The remaining state follows the context, which has already been reduced to what the recorded
    // paths share.
    raCurrent.rmOffset = cxt->rmOffset;
    raCurrent.rmInfo = cxt->rmInfo;
    raCurrent.fpState = cxt->fpState;
    raCurrent.fpWord = cxt->fpWord;
    raCurrent.fpRun = raCurrent.fpRun && cxt->fpRun;
    raCurrent.fpSure = raCurrent.fpSure && cxt->fpSure;
    raCurrent.r15Literal = cxt->r15Literal;
    // A loop's copies may change on its way round: none is kept at its head.
    if ((label->flags & NMI_LF_BACKWARD) || isLoopLabel(label))
        raXmmForgetAll();
    else
        memcpy(raCurrent.xmm, cxt->xmm, sizeof raCurrent.xmm);
}

// Debug listing
// ---------------------------------------------------------------------------------------------

void raDebug() {
    // Indexed by status, so the order has to follow the status values. Slots without a register,
    // such as temporaries, are not listed.
    static const char *const statusNames[] = {"FREE", "CLEAN", "DIRTY", "TEMP", "LOCKED"};
    for (unsigned s = 0; s < RA_NUM_SLOTS; s++) {
        const i86RASlot &sl = slotOf(s);
        if (regKind(sl.info) != 1)
            continue;
        unsigned bits = sl.size * 8u;
        char based[64] = "";
        if (unsigned key = regKey(sl.info))
            snprintf(based, sizeof based, "(B:%ld,S:%u)", (long)i86ExtGetKeyIndex(key),
                     (unsigned)((sl.info >> 16) & 0xffff));
        iPrintf("%2u: %-6s AGE:%-3u %-6s TZ:%u: %c%u:%ld%s\n", s,
                i86GetGPRName(raSlotToHost[s], bits, true), sl.age, statusNames[sl.status],
                sl.topZero, regIsTemp(sl.info) ? 'T' : 'R', bits, (long)sl.offset, based);
    }
}
