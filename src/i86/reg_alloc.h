// Register allocator: 13 host registers cache simulated registers across the nodes of a block, and
// R15 holds a literal. Emitters ask for a host register holding a source, for one that receives a
// destination, for a particular host register, or for a scratch register; the allocator loads,
// writes back, moves and exchanges as needed.
#pragma once

#include "i86/encoder.h"

#include "nmi/nmi_reg.h"

#include <cstdint>

enum i86SlotStatus : uint8_t { RA_FREE = 0, RA_CLEAN, RA_DIRTY, RA_TEMP, RA_LOCKED };

enum : unsigned { RA_NUM_SLOTS = 13 };

// Slots 0-12 hold RAX, RDX, RCX, RBX, RSI, RDI, R8-R14 in this order.
extern const uint8_t raSlotToHost[RA_NUM_SLOTS];
enum : unsigned {
    RA_SLOT_RAX = 0,
    RA_SLOT_RDX,
    RA_SLOT_RCX,
    RA_SLOT_RBX,
    RA_SLOT_RSI,
    RA_SLOT_RDI,
    RA_SLOT_R8,
    RA_SLOT_R9,
    RA_SLOT_R10,
    RA_SLOT_R11,
    RA_SLOT_R12,
    RA_SLOT_R13,
    RA_SLOT_R14,
};

struct i86RASlot {
    int64_t offset;
    uint64_t info;
    uint8_t status, size, age, topZero;
    // A base pointer holding its region's delta: the context's index register adds the address.
    uint8_t indexed;
    uint8_t pad[3];
};

// Copies of FP registers in XMM1-XMM13 (XMM0, XMM14 and XMM15 stay scratch for the emitters):
// registers at plain homes (no key), single or double. The home is always current (every write
// of such a register also goes to memory), so a copy is dropped, never written back.
enum : unsigned { RA_NUM_XMM = 13 };
struct i86RAXmm {
    int64_t offset;
    uint8_t bytes; // 0: free
    uint8_t age;
};

struct i86RACxt {
    i86RASlot slots[RA_NUM_SLOTS];
    i86RAXmm xmm[RA_NUM_XMM]; // XMM1-XMM13: copies of FP registers' homes
    int64_t rmOffset; // cached rounding-mode register (0/0: none)
    uint64_t rmInfo;
    uint64_t r15Literal; // 0: R15 holds nothing known
    uint32_t fpWord;
    uint8_t fpState;
    // A run of native FP operations whose flags accrue in MXCSR is open (the core knows where
    // they go); no code since the last of them can have run C code (MXCSR is as it left it).
    uint8_t fpRun, fpSure;
    uint16_t restrictMask;
    uint16_t pinnedMask;
    uint8_t indexSlot; // 1 + the locked slot an indexed base adds (0: none)
    uint8_t indexShared; // the index slot keeps caching its register (raIndexBaseShared)
    i86RACxt *nextFree;
};

extern i86RACxt raCurrent;
extern i86RACxt raSaved;
// Set while a node's 32-bit result is about to be extended over the whole register by the next
// node: a dirty 64-bit copy the result narrows need not reach memory first.
extern bool raWholeWriteFollows;

// nmiReg info word fields.
inline unsigned regKey(uint64_t info) { return info & 0xf; }
inline unsigned regBaseKey(uint64_t info) { return (info >> 4) & 0xf; }
inline unsigned regKind(uint64_t info) { return (info >> 8) & 3; }
inline unsigned regClass(uint64_t info) { return (info >> 10) & 3; }
inline bool regIsTemp(uint64_t info) { return info & (1u << 12); }
inline bool regWriteThrough(uint64_t info) { return info & (1u << 15); }
// A register with a memory home (kind 1).
inline bool regHasHome(nmiReg r) { return regKind(r.info) == 1; }

// Register class of an allocation.
enum : unsigned { RA_GPR = 1, RA_XMM = 2, RA_ANY = 3 };

// How a source is loaded from memory.
enum raLoadMode { RA_LOAD_ZX, RA_LOAD_SX32, RA_LOAD_SX64, RA_LOAD_PLAIN };

i86Reg raSlotReg(unsigned slot, unsigned bits);
// The slot of a host register; RSP, RBP and R15 are never allocated.
unsigned raHostSlot(i86Reg host);
void raEmptyContext(i86RACxt *cxt);
i86RACxt *i86AllocRACxt();
void i86FreeRACxt(i86RACxt *cxt);

// The register that starts delta bytes after r.
nmiReg raRegDelta(nmiReg r, int64_t delta);

// The R15 literal.
i86Reg raTmpGPRLiteral(uint64_t value);
void raLargeDisplacement(i86Mem &mem);
inline void raResetTmpGPRLiteral() { raCurrent.r15Literal = 0; }

// Finding and choosing slots.
int raMatchReg(int64_t offset, uint64_t info, unsigned bytes);
int raTryAllocate(uint64_t info, unsigned bytes, unsigned cls);
unsigned raAllocate(uint64_t info, unsigned bytes, unsigned cls);
unsigned raAllocateReuse(nmiReg r, unsigned bytes, unsigned cls);

// Sources and destinations. Widths are in bits; slots are returned.
void raTouch(nmiReg r, unsigned bits);
void raTouchBase(nmiReg r);
unsigned raSrc(nmiReg r, unsigned bits, unsigned cls = RA_GPR);
unsigned raSrcMode(nmiReg r, unsigned bits, raLoadMode mode);
unsigned raDst(nmiReg r, unsigned bits, int src = -1, unsigned cls = RA_GPR);
void raReassignDst(nmiReg r, unsigned bits, unsigned slot);
unsigned raDstKeepTopZero(nmiReg r, unsigned bits, int src);
unsigned raSrcRequire(nmiReg r, unsigned bits, i86Reg host);
unsigned raDstRequire(nmiReg r, unsigned bits, i86Reg host, int src = -1);
// Claims a host register as scratch for the current node (its value is kept elsewhere when the
// node still uses it).
unsigned raClaim(i86Reg host);
unsigned raTmp(unsigned bits, int src = -1, unsigned cls = RA_GPR);
unsigned raPreserve(unsigned slot);
void raRestrict(unsigned slot, unsigned bits);
// Turns a slot into scratch: its register, written back when dirty, is no longer cached there.
void raMakeScratch(unsigned slot);
// Keeps further allocations of this node away from these slots.
inline void raRestrictSlots(uint16_t mask) { raCurrent.restrictMask |= mask; }

// Puts a register into the given slot, whatever the slot held (written back first when dirty),
// from a clean copy in another slot or else from its home: the host register a loop keeps it in.
void raLoadIntoSlot(unsigned slot, nmiReg r, unsigned bytes);

// Memory home of a register; overlapping dirty slots are written back first so that memory is
// current.
i86Mem raHomeMem(nmiReg r, unsigned bits);
// Home of a register without any write-back (for stores that follow an invalidation).
i86Mem raHomeAddress(nmiReg r);

void raSetRegConst(nmiReg r, unsigned bits, uint64_t value, bool forceMemory, bool keepFlags);
void raSetRegReg(nmiReg r, unsigned bits, i86Reg host, bool forceMemory);
void raSetCondReg8(nmiReg r, unsigned cond, bool forceMemory);

// Base registers.
nmiReg getBaseReg(unsigned key);
i86Reg raGetBaseGPR(unsigned key);
// The memory at offset from the base pointer cached in slot `base` (with the index register added
// when the slot is indexed).
i86Mem raBaseMem(unsigned base, int64_t offset);
// The base pointer in slot `base` holds a delta to which the host register of slot `index` (locked
// until raReleaseIndex) adds the address: its registers are reached in one addressing mode.
void raIndexBase(unsigned base, unsigned index);
// The same with an index register that caches a simulated register and keeps caching it: the slot
// is left out of every allocation and never takes another register's result in place until
// raReleaseIndex; the caller makes sure that nothing writes the register while the base needs it.
void raIndexBaseShared(unsigned base, unsigned index);
// Whether slot s is a shared index (see raIndexBaseShared).
inline bool raSharedIndex(unsigned s) {
    return raCurrent.indexShared && raCurrent.indexSlot == s + 1;
}
// Ends an indexed base: a base still live takes the whole pointer (flags are kept), a dead one is
// forgotten; the index register is freed.
void raReleaseIndex(bool baseLive);
inline bool raIndexActive() { return raCurrent.indexSlot != 0; }

// Writing back and forgetting.
void raNewNode();
void raWriteBackSlot(unsigned slot);
void raForgetSlot(unsigned slot);
void raWriteBackAll();
void raWriteBackAllNonTemp();
// Writes back every dirty slot but temporaries and the pointers of memory windows.
void raWriteBackAllButPointers();
void raWriteBackBase(unsigned key);
void raWriteBackOverlapRange(nmiReg r, unsigned bytes);
void raInvalidateOverlapInt(nmiReg r, unsigned bytes, int excluded);
void raWriteBackInvalidateOverlapRange(nmiReg r, unsigned bytes);
// Writes back and forgets the general registers that overlap the bytes (written in memory next),
// keeping XMM copies and the prepared FP environment.
void raWriteBackForgetGPR(nmiReg r, unsigned bytes);
void raInvalidateBase(uint64_t info);
void raKillTempsInvalidateAll();
// Writes back every dirty slot and forgets every slot that is not locked.
void raFlushAll();
// Writes back every dirty slot and forgets the values of memory reached through a base pointer
// (window values), keeping the registers of the processor record where they are. With pointers
// false, dirty temporaries and window pointers stay dirty in their host registers.
void raFlushKeyed(bool pointers = true);
void raForgetRoundingRegister();
bool raAnyDirty();

// The XMM copies (see i86RAXmm). Registers are XMM numbers 1-13.
int raXmmFind(nmiReg r, unsigned bytes);
// A register for a new copy, none of those in avoid (a mask of XMM numbers): a free one, else
// the oldest copy's.
unsigned raXmmAllocate(uint16_t avoid);
void raXmmSet(unsigned x, nmiReg r, unsigned bytes);
void raXmmForget(unsigned x);
// Drops the copies that overlap bytes from r's home (about to be written elsewhere).
void raXmmForgetOverlap(nmiReg r, unsigned bytes);
void raXmmForgetAll();
// Loads every copy again from its home (after a call that may have changed XMM registers).
void raXmmReloadAll();
// Ages the copies: a node starts.
void raXmmNewNode();

// Label contexts.
struct nmiLabel;
void updateLabelRA(nmiLabel *label);
void emitWriteBackLabel(nmiLabel *label, bool reload);
// The register state at a label: either the label's context, or the fall-through state reconciled
// with it.
void raAtLabel(nmiLabel *label);

void raDebug();
