#include "i86/reg_alloc.h"

#include "i86/i86_alloc.h"
#include "i86/i86_ext.h"
#include "i86/i86_support.h"

#include <cstring>

const uint8_t raSlotToHost[RA_NUM_SLOTS] = {I86_RAX_N, I86_RDX_N, I86_RCX_N, I86_RBX_N, I86_RSI_N,
                                            I86_RDI_N, I86_R8_N,  I86_R9_N,  I86_R10_N, I86_R11_N,
                                            I86_R12_N, I86_R13_N, I86_R14_N};

i86RACxt raCurrent;
i86RACxt raSaved;

namespace {

enum : unsigned { SLOT_R11 = 9 };

i86RACxt *freeContexts;

inline i86RASlot &slotOf(unsigned s) { return raCurrent.slots[s]; }

void clearSlot(i86RASlot &sl) {
    sl.offset = 0;
    sl.info = 0;
    sl.status = RA_FREE;
    sl.size = 0;
    sl.topZero = 0;
    sl.age = 255;
}

// The slot caching the base pointer of key k, or -1.
int baseSlot(unsigned key) {
    int64_t offset = i86ExtGetKeyIndex(key);
    for (unsigned s = 0; s < RA_NUM_SLOTS; s++) {
        const i86RASlot &sl = slotOf(s);
        if (sl.status != RA_FREE && regKind(sl.info) == 1 && regKey(sl.info) == 0 &&
            regBaseKey(sl.info) == key && sl.offset == offset && sl.size == 8)
            return (int)s;
    }
    return -1;
}

void writeBackBase(unsigned key) {
    for (unsigned s = 0; s < RA_NUM_SLOTS; s++) {
        const i86RASlot &sl = slotOf(s);
        if (sl.status == RA_DIRTY && regKey(sl.info) == key)
            raWriteBackSlot(s);
    }
}

// Empties a slot for reuse: its value reaches memory first when it is newer.
void emptySlot(unsigned s) {
    i86RASlot &sl = slotOf(s);
    if (sl.status == RA_DIRTY && regClass(sl.info) != 2)
        raWriteBackSlot(s);
    raForgetSlot(s);
}

int tryAllocateFirst(unsigned start) {
    int best = -1;
    for (unsigned s = start; s < RA_NUM_SLOTS; s++) {
        const i86RASlot &sl = slotOf(s);
        if (sl.status == RA_LOCKED || (raCurrent.restrictMask & (1u << s)))
            continue;
        if (sl.status == RA_FREE)
            return (int)s;
        if (sl.age > 0 && (best < 0 || sl.age > slotOf(best).age))
            best = (int)s;
    }
    return best;
}

// A host register for the base pointer of key k, loading it when it is not cached.
i86Reg baseRegister(unsigned key) {
    int s = baseSlot(key);
    if (s < 0) {
        const i86RASlot &r11 = slotOf(SLOT_R11);
        if (r11.age != 0 && r11.status != RA_LOCKED) {
            s = SLOT_R11;
        } else {
            s = tryAllocateFirst(4);
            if (s < 0)
                s = tryAllocateFirst(0);
            if (s < 0)
                I86_ABORT("no more registers to allocate");
        }
        emptySlot((unsigned)s);
        int64_t offset = i86ExtGetKeyIndex(key);
        i86RASlot &sl = slotOf((unsigned)s);
        sl.offset = offset;
        sl.info = (uint64_t)key << 4 | 1u << 8;
        sl.status = RA_CLEAN;
        sl.size = 8;
        sl.age = 0;
        I86_mov_mem_gpr(newMemRef(offset, I86_RBP), raSlotReg((unsigned)s, 64));
    }
    return raSlotReg((unsigned)s, 64);
}

} // namespace

i86Reg raSlotReg(unsigned slot, unsigned bits) { return i86RegMake(raSlotToHost[slot], bits); }

void raEmptyContext(i86RACxt *cxt) {
    i86RACxt *link = cxt->nextFree;
    memset(cxt, 0, sizeof *cxt);
    for (auto &sl : cxt->slots)
        sl.age = 255;
    cxt->nextFree = link;
}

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

void i86FreeRACxt(i86RACxt *cxt) {
    if (!cxt)
        return;
    cxt->nextFree = freeContexts;
    freeContexts = cxt;
}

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
    if (memHasIndex(mem)) {
        raTmpGPRLiteral((uint64_t)mem.disp);
        I86_lea_mem_gpr(newMemRefSIB(0, memScale(mem), I86_R15, i86Gpr64(memIndex(mem))), I86_R15);
        raResetTmpGPRLiteral();
        mem = base ? newMemRefSIB(0, 1, base, I86_R15) : newMemRef(0, I86_R15);
        return;
    }
    uint64_t held = raCurrent.r15Literal;
    int64_t rest = 0;
    if (held && i86FitsS32(mem.disp - (int64_t)held))
        rest = mem.disp - (int64_t)held;
    else
        raTmpGPRLiteral((uint64_t)mem.disp);
    mem = base ? newMemRefSIB(rest, 1, base, I86_R15) : newMemRef(rest, I86_R15);
}

void raNewNode() {
    raCurrent.restrictMask = 0;
    for (unsigned s = 0; s < RA_NUM_SLOTS; s++) {
        i86RASlot &sl = slotOf(s);
        if (sl.status == RA_TEMP)
            raForgetSlot(s);
        else if (sl.age < 255)
            sl.age++;
    }
}

void raWriteBackSlot(unsigned s) {
    i86RASlot &sl = slotOf(s);
    unsigned key = regKey(sl.info);
    i86Reg base = key ? baseRegister(key) : I86_RBP;
    I86_mov_gpr_mem(raSlotReg(s, sl.size * 8u), newMemRef(sl.offset, base));
    sl.status = RA_CLEAN;
}

void raForgetSlot(unsigned s) {
    i86RASlot &sl = slotOf(s);
    if (sl.status != RA_FREE && regBaseKey(sl.info))
        writeBackBase(regBaseKey(sl.info));
    clearSlot(sl);
}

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

void raKillTempsInvalidateAll() {
    raWriteBackAllNonTemp();
    for (unsigned s = 0; s < RA_NUM_SLOTS; s++)
        if (slotOf(s).status != RA_LOCKED)
            raForgetSlot(s);
}

void raFlushAll() {
    raWriteBackAll();
    for (unsigned s = 0; s < RA_NUM_SLOTS; s++)
        if (slotOf(s).status != RA_LOCKED)
            raForgetSlot(s);
}

void raForgetRoundingRegister() {
    raCurrent.rmOffset = 0;
    raCurrent.rmInfo = 0;
}

bool raAnyDirty() {
    for (const auto &sl : raCurrent.slots)
        if (sl.status == RA_DIRTY)
            return true;
    return false;
}
