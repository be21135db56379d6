// Registers of a processor as its model and its intercept libraries describe them: iteration of
// groups and registers, lookup by name, usage, debugger index and ordinal, reads and writes
// (through callbacks or raw in the model state), and the register map of model-state offsets.
// The descriptions belong to their suppliers; the core keeps only lookup tables, built on first
// use.
#include <alloca.h>
#include <cstring>
#include <strings.h>
#include <unordered_map>
#include <vector>

#include "common/message.h"
#include "common/range_table.h"
#include "core/intercept_internal.h"
#include "core/pc_core.h"
#include "core/pc_core_info.h"
#include "core/pc_ext.h"
#include "core/pc_registers.h"
#include "core/proc_internal.h"
#include "nmi/block_request.h"

// Steps through the registers and groups that callbacks supply, and builds lookups and accesses on
// those steps. The model's items come first, then those of one library after another; the origin
// recorded for a library item tells the next step where to resume. The per-processor
// pcRegisterState holds the origins and the index, ordinal and range tables, which are filled once
// and not refreshed. Reads and writes go to a callback if there is one, else to bytes in the model
// state. pcRegistersFree drops the tables.
struct pcRegisterState {
    // Limits the PC_NRI warning to one per processor, however often its registers are walked.
    bool warnedNoIterator = false;
    bool indexBuilt[3] = {};
    // One table for each register kind from 0 to 2, filled separately on the first lookup of that
    // kind.
    std::unordered_map<uint32_t, vmiRegInfoCP> byIndex[3];
    bool ordinalsBuilt = false;
    std::vector<vmiRegInfoCP> ordinals;
    // Register or group -> the library instance that supplied it.
    std::unordered_map<const void *, vmiosObjectP> origin;
    // Null until the first map query or pcRegImplRaw call allocates it.
    rangeTableP map = nullptr;
};

namespace {

// Creates the state on first use. The reference holds until pcRegistersFree.
pcRegisterState &regState(vmiProcessorP processor) {
    pcCoreInfo *info = pcInfo(processor);
    if (!info->registers) {
        info->registers = new pcRegisterState();
    }
    return *info->registers;
}

const char *warnName(vmiProcessorP processor) { return pcGetHierName(processor); }

// Lookups compare names without a null test and accesses copy a size derived from bits, so a
// register lacking either must not leave the iterators.
bool validReg(vmiProcessorP processor, vmiRegInfoCP reg) {
    if (!reg->name) {
        iMessage("W", "PC_IRD1", "Register definition with no name ignored for processor '%s'",
                 warnName(processor));
        return false;
    }
    if (!reg->bits) {
        iMessage("W", "PC_IRD2", "Register '%s' with illegal bits %u ignored for processor '%s'",
                 reg->name, reg->bits, warnName(processor));
        return false;
    }
    return true;
}

bool validGroup(vmiProcessorP processor, vmiRegGroupCP group) {
    if (!group->name) {
        iMessage("W", "PC_IRG1", "Register group with no name ignored for processor '%s'",
                 warnName(processor));
        return false;
    }
    return true;
}

// The library instances of the processor and its ancestors, in order, that supply a callback.
template <typename Pick> std::vector<vmiosObjectP> suppliers(vmiProcessorP processor, Pick pick) {
    std::vector<vmiosObjectP> out;
    for (pcInterceptLibrary *l = getNextInterceptHier(processor, nullptr); l;
         l = getNextInterceptHier(processor, l)) {
        if (!pick(l->attrs)) {
            continue;
        }
        // A library can have the callback and yet no instance for this processor; it is left out
        // then.
        if (vmiosObjectP object = getInterceptObject(processor, l)) {
            out.push_back(object);
        }
    }
    return out;
}

// Next in the libraries from (the library of) previous on; previous null starts at `from`.
template <typename T, typename Call, typename Pick, typename Valid>
T nextFromLibraries(vmiProcessorP processor, T previous, vmiosObjectP from, Pick pick, Call call,
                    Valid valid) {
    pcRegisterState &state = regState(processor);
    std::vector<vmiosObjectP> libs = suppliers(processor, pick);
    size_t i = 0;
    // Resumes in the library that supplied the previous item. If that library is no longer among
    // the suppliers, the index runs to the end and the walk is over.
    if (from) {
        while (i < libs.size() && libs[i] != from) {
            i++;
        }
    }
    for (; i < libs.size(); i++) {
        // A rejected item is passed back as the previous one, so the walk steps over it instead of
        // ending there.
        T r = previous;
        do {
            r = call(libs[i], r);
        } while (r && !valid(r));
        if (r) {
            // The next step finds its library through this entry; without it the item would be
            // taken for one of the model's.
            state.origin[r] = libs[i];
            setInterceptContext(processor, r, libs[i]);
            return r;
        }
        // The item belongs to the library just exhausted, so the next library has to start from
        // its own first item.
        previous = nullptr;
    }
    return nullptr;
}

// One step of the walk that the lookups here rest on. Without warn the same two conditions are
// tested silently, and a missing model callback is neither reported nor marked as reported, so a
// later step with warn still tells the user.
vmiRegInfoCP nextReg(vmiProcessorP processor, vmiRegInfoCP previous, uint32_t kind, bool warn) {
    pcRegisterState &state = regState(processor);
    auto validFn = [&](vmiRegInfoCP r) { return !warn ? r->name && r->bits : validReg(processor, r); };
    // No origin means that the previous register is the model's, or that the walk is starting;
    // both go to the model first.
    vmiosObjectP from = previous ? pcGetRegisterOrigin(processor, previous) : nullptr;
    if (!from) {
        const pcIASAttrs *model = pcAttrs(processor);
        if (model->regInfoCB) {
            vmiRegInfoCP r = previous;
            do {
                r = model->regInfoCB(processor, r, kind);
            } while (r && !validFn(r));
            if (r) {
                return r;
            }
        } else if (warn && !state.warnedNoIterator) {
            state.warnedNoIterator = true;
            iMessage("W", "PC_NRI", "No register information callback given for processor '%s'",
                     warnName(processor));
        }
        // The model has no more registers, and its last one means nothing to a library.
        previous = nullptr;
    }
    return nextFromLibraries<vmiRegInfoCP>(
        processor, previous, from, [](const ossAttrs *a) { return a->regInfoCB != nullptr; },
        [&](vmiosObjectP o, vmiRegInfoCP r) {
            return ossGetAttrs(o)->regInfoCB(processor, o, r, kind);
        },
        validFn);
}

// Rounds up to whole bytes: 1 bit takes 1 byte, 12 bits take 2 and 64 bits take 8.
uint32_t regBytes(vmiRegInfoCP reg) { return (reg->bits + 7) / 8; }

vmiRegAccessFn effectiveRead(vmiProcessorP processor, vmiRegInfoCP reg) {
    return reg->readCB ? reg->readCB : pcAttrs(processor)->regReadDefaultCB;
}
vmiRegAccessFn effectiveWrite(vmiProcessorP processor, vmiRegInfoCP reg) {
    return reg->writeCB ? reg->writeCB : pcAttrs(processor)->regWriteDefaultCB;
}
// Null here means that neither the register nor the model's default names a callback, which counts
// as raw access just as the marker does.
bool isRaw(vmiRegAccessFn cb) { return !cb || cb == VMI_REG_RAW_CB; }

// The register's storage in the model state: its raw offset when it lives there, else the second
// raw offset when its own callback field marks raw access.
uint8_t *rawStorage(vmiProcessorP processor, vmiRegInfoCP reg, vmiRegAccessFn own) {
    // The processor pointer is also the base of the model state, so raw offsets are added to it
    // directly.
    auto *state = reinterpret_cast<uint8_t *>(processor);
    if ((reg->raw.info & VMI_REG_KIND_MASK) == VMI_REG_KIND_REG) {
        return state + reg->raw.offset;
    }
    // This tests the register's own field, not the model's default, so a default that marks raw
    // access does not bring the second offset into use.
    if (own == VMI_REG_RAW_CB) {
        return state + reg->raw2;
    }
    return nullptr;
}

void copyBytes(void *to, const void *from, uint32_t bytes) {
    if (bytes == 4) {
        *static_cast<uint32_t *>(to) = *static_cast<const uint32_t *>(from);
    } else if (bytes == 8) {
        *static_cast<uint64_t *>(to) = *static_cast<const uint64_t *>(from);
    } else {
        memcpy(to, from, bytes);
    }
}

// Fills the table of one kind, settling registers that claim the same debugger index. The first in
// walk order holds the index unless it alone is flagged to give way.
void buildIndex(vmiProcessorP processor, uint32_t kind) {
    pcRegisterState &state = regState(processor);
    state.indexBuilt[kind] = true;
    auto &table = state.byIndex[kind];
    for (vmiRegInfoCP r = nextReg(processor, nullptr, kind, false); r;
         r = nextReg(processor, r, kind, false)) {
        auto [slot, added] = table.emplace(r->gdbIndex, r);
        if (added) {
            continue;
        }
        vmiRegInfoCP holder = slot->second;
        // A newcomer that gives way loses without a message, even to a holder that would give way
        // as well.
        if (r->flags2 & VMI_REG_GIVE_WAY) {
            continue;
        }
        // The holder gives way and the newcomer does not, so the entry changes hands silently. If
        // neither gives way, the holder stays and the user is warned.
        if (holder->flags2 & VMI_REG_GIVE_WAY) {
            slot->second = r;
            continue;
        }
        iMessage("W", "PC_DRIX",
                 "Processor '%s' register '%s' has the same index (%u) as register '%s', so will "
                 "not be accessible from the debugger",
                 pcGetName(processor), r->name, r->gdbIndex, holder->name);
    }
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Enumeration and lookup.

vmiRegGroupCP pcGetNextRegGroup(vmiProcessorP processor, vmiRegGroupCP previous) {
    // The order is that of nextReg, the model's groups and then each library's, but unnamed groups
    // are always reported here.
    auto valid = [&](vmiRegGroupCP g) { return validGroup(processor, g); };
    vmiosObjectP from = previous ? pcGetRegisterOrigin(processor, previous) : nullptr;
    if (!from) {
        if (vmiRegGroupFn cb = pcAttrs(processor)->regGroupCB) {
            vmiRegGroupCP g = previous;
            do {
                g = cb(processor, g);
            } while (g && !valid(g));
            if (g) {
                return g;
            }
        }
        previous = nullptr;
    }
    return nextFromLibraries<vmiRegGroupCP>(
        processor, previous, from, [](const ossAttrs *a) { return a->regGroupCB != nullptr; },
        [&](vmiosObjectP o, vmiRegGroupCP g) {
            return ossGetAttrs(o)->regGroupCB(processor, o, g);
        },
        valid);
}

// Names are compared without regard to case, and the first match wins, so a model's group hides a
// library's group of the same name.
vmiRegGroupCP pcGetRegGroupByName(vmiProcessorP processor, const char *name) {
    for (vmiRegGroupCP g = pcGetNextRegGroup(processor, nullptr); g;
         g = pcGetNextRegGroup(processor, g)) {
        if (!strcasecmp(g->name, name)) {
            return g;
        }
    }
    return nullptr;
}

// A group restricts the walk by pointer comparison, so it must be the very description the
// registers point to; null lets registers of all groups through.
vmiRegInfoCP pcGetNextRegInfo(vmiProcessorP processor, vmiRegGroupCP group, vmiRegInfoCP previous,
                              uint32_t kind) {
    vmiRegInfoCP r = previous;
    do {
        r = nextReg(processor, r, kind, true);
    } while (r && group && r->group != group);
    return r;
}

vmiRegInfoCP pcGetNextRegInfoNoWarn(vmiProcessorP processor, vmiRegInfoCP previous,
                                    uint32_t kind) {
    return nextReg(processor, previous, kind, false);
}

vmiRegInfoCP pcGetRegDescByName(vmiProcessorP processor, const char *name, uint32_t kind) {
    // The model may translate the name into one of its register names; a null answer keeps the
    // name as given.
    if (vmiRegNameMapFn map = pcAttrs(processor)->regNameMapCB) {
        if (const char *mapped = map(processor, name)) {
            name = mapped;
        }
    }
    for (vmiRegInfoCP r = pcGetNextRegInfo(processor, nullptr, nullptr, kind); r;
         r = pcGetNextRegInfo(processor, nullptr, r, kind)) {
        if (!strcasecmp(r->name, name)) {
            return r;
        }
    }
    return nullptr;
}

// Searches from the start on each call and returns the first register with this usage, the model's
// before those of libraries.
vmiRegInfoCP pcGetRegDescByUsage(vmiProcessorP processor, uint32_t usage, uint32_t kind) {
    for (vmiRegInfoCP r = pcGetNextRegInfo(processor, nullptr, nullptr, kind); r;
         r = pcGetNextRegInfo(processor, nullptr, r, kind)) {
        if (VMI_REG_USAGE(r) == usage) {
            return r;
        }
    }
    return nullptr;
}

vmiRegInfoCP pcGetIndexedRegInfo(vmiProcessorP processor, uint32_t index, uint32_t kind) {
    // There are tables for three kinds only, so a higher kind must be turned away before it is
    // used as a subscript.
    if (kind > 2) {
        return nullptr;
    }
    pcRegisterState &state = regState(processor);
    if (!state.indexBuilt[kind]) {
        buildIndex(processor, kind);
    }
    auto found = state.byIndex[kind].find(index);
    return found == state.byIndex[kind].end() ? nullptr : found->second;
}

// Ordinals count from 0 over the registers of kind 0 in walk order. The list is made on the first
// call, and an ordinal past its end gives null.
vmiRegInfoCP pcGetNthRegInfo(vmiProcessorP processor, uint32_t n) {
    pcRegisterState &state = regState(processor);
    if (!state.ordinalsBuilt) {
        state.ordinalsBuilt = true;
        for (vmiRegInfoCP r = nextReg(processor, nullptr, 0, false); r;
             r = nextReg(processor, r, 0, false)) {
            state.ordinals.push_back(r);
        }
    }
    return n < state.ordinals.size() ? state.ordinals[n] : nullptr;
}

vmiRegGroupCP pcGetRegGroup(vmiRegInfoCP reg) { return reg->group; }
uint32_t pcRegUsage(vmiRegInfoCP reg) { return VMI_REG_USAGE(reg); }
uint32_t pcGetRegisterBytes(vmiRegInfoCP reg) { return regBytes(reg); }
uint32_t pcGetRegIndex(vmiRegInfoCP reg) { return reg->gdbIndex; }
const char *pcGetRegDesc(vmiRegInfoCP reg) { return reg->description; }
bool pcIsRegReadOnly(vmiProcessorP, vmiRegInfoCP reg) {
    return !(reg->flags & VMI_REG_ACCESS_W);
}

// The index can be set once, from 0. It has to happen before the first pcGetIndexedRegInfo for the
// register's kind, since the finished table keeps the register under its old index.
void pcSetRegIndex(vmiRegInfoCP reg, uint32_t index) {
    ZLK_ASSERT(reg->gdbIndex == 0, "Setting a non-zero gdb index");
    const_cast<vmiRegInfo *>(reg)->gdbIndex = index;
}

// Null stands for an item of the model as well as for one that no walk has reached yet, because
// only steps into libraries record an origin.
vmiosObjectP pcGetRegisterOrigin(vmiProcessorP processor, const void *regOrGroup) {
    pcRegisterState &state = regState(processor);
    auto found = state.origin.find(regOrGroup);
    return found == state.origin.end() ? nullptr : found->second;
}

// ---------------------------------------------------------------------------------------------
// Access.

bool pcReadReg(vmiProcessorP processor, vmiRegInfoCP reg, void *buffer) {
    vmiRegAccessFn cb = effectiveRead(processor, reg);
    // A real callback decides the result on its own, and is used for processors that are not
    // leaves too.
    if (!isRaw(cb)) {
        return cb(processor, reg, buffer);
    }
    // Only a leaf is read directly from its model state. The buffer must hold the register's size
    // rounded up to whole bytes.
    uint8_t *storage = pcIsLeaf(processor) ? rawStorage(processor, reg, reg->readCB) : nullptr;
    if (!storage) {
        return false;
    }
    copyBytes(buffer, storage, regBytes(reg));
    return true;
}

bool pcWriteReg(vmiProcessorP processor, vmiRegInfoCP reg, const void *buffer) {
    vmiRegAccessFn cb = effectiveWrite(processor, reg);
    if (!isRaw(cb)) {
        return cb(processor, reg, const_cast<void *>(buffer));
    }
    // The access flag guards raw storage only; a callback above is called whatever the flag says.
    if (!(reg->flags & VMI_REG_ACCESS_W)) {
        return false;
    }
    uint8_t *storage = pcIsLeaf(processor) ? rawStorage(processor, reg, reg->writeCB) : nullptr;
    if (!storage) {
        return false;
    }
    copyBytes(storage, buffer, regBytes(reg));
    return true;
}

// Uses the model's PC register if it describes one, so that the model's write callback runs, and
// otherwise changes the core's own PC.
bool pcWritePCRegister(vmiProcessorP processor, uint64_t pc) {
    if (vmiRegInfoCP reg = pcGetRegDescByUsage(processor, vmi_REG_PC, 0)) {
        return pcWriteReg(processor, reg, &pc);
    }
    // Moving the PC by hand also clears the delay state and puts the null native address in the
    // resume slot, so that execution does not continue in the translated code of the old PC.
    pcProcCore *core = pcGetProcCore(processor);
    core->pc = pc;
    core->delayByte = 0;
    *pcResumeSlot(core) = pcCoreStats.nullNative;
    return true;
}

// Null tells the caller that access is raw, after the model's default has been considered.
vmiRegAccessFn pcGetRegReadCB(vmiProcessorP processor, vmiRegInfoCP reg) {
    vmiRegAccessFn cb = effectiveRead(processor, reg);
    return isRaw(cb) ? nullptr : cb;
}
vmiRegAccessFn pcGetRegWriteCB(vmiProcessorP processor, vmiRegInfoCP reg) {
    vmiRegAccessFn cb = effectiveWrite(processor, reg);
    return isRaw(cb) ? nullptr : cb;
}
// Looks for storage alone: a register with a read callback still gets a pointer when its raw kind
// places it in the model state.
void *pcGetRegReadRawPtr(vmiProcessorP processor, vmiRegInfoCP reg) {
    return rawStorage(processor, reg, reg->readCB);
}
void *pcGetRegWriteRawPtr(vmiProcessorP processor, vmiRegInfoCP reg) {
    // A register without the write flag gets null, which keeps callers from writing around that
    // rule.
    return (reg->flags & VMI_REG_ACCESS_W) ? rawStorage(processor, reg, reg->writeCB) : nullptr;
}

// ---------------------------------------------------------------------------------------------
// Register map.

namespace {

// Both bounds are inclusive. Negative offsets become large unsigned keys, so -1 turns into
// 0xffffffffffffffff and the core's range lies above the offsets of the model state.
void addRange(pcRegisterState &state, int64_t low, int64_t high, vmiRegInfoCP reg) {
    rangeInsert(state.map, uint64_t(low), uint64_t(high), const_cast<vmiRegInfo *>(reg));
}

void buildMap(vmiProcessorP processor) {
    pcRegisterState &state = regState(processor);
    rangeTableAlloc(&state.map, nullptr);
    // The core sits just below the model state. Its bytes are entered with a null register, so a
    // query finds them covered but owned by none.
    addRange(state, -int64_t(sizeof(pcProcCore)), -1, nullptr);
    for (vmiRegInfoCP r = nextReg(processor, nullptr, 0, false); r;
         r = nextReg(processor, r, 0, false)) {
        if ((r->raw.info & VMI_REG_KIND_MASK) == VMI_REG_KIND_REG && !(r->flags & VMI_REG_NO_MAP)) {
            // A 32-bit register at offset 16 covers 16 to 19.
            addRange(state, r->raw.offset, r->raw.offset + regBytes(r) - 1, r);
        }
    }
    if (vmiRegImplFn impl = pcAttrs(processor)->regImplCB) {
        // The table is allocated by now, so whatever the callbacks add with pcRegImplRaw joins the
        // ranges entered above.
        impl(processor);
        for (pcInterceptLibrary *l = getNextInterceptHier(processor, nullptr); l;
             l = getNextInterceptHier(processor, l)) {
            vmiosObjectP object = l->attrs->regImplCB ? getInterceptObject(processor, l) : nullptr;
            if (object) {
                l->attrs->regImplCB(processor, object);
            }
        }
    }
}

} // namespace

// Adds storage that a register's own raw field does not describe. 12 bits at offset 40 enter the
// range 40 to 41.
void pcRegImplRaw(vmiProcessorP processor, vmiRegInfoCP reg, vmiReg raw, uint32_t bits) {
    pcRegisterState &state = regState(processor);
    if (!state.map) {
        rangeTableAlloc(&state.map, nullptr);
    }
    addRange(state, raw.offset, raw.offset + (bits + 7) / 8 - 1, reg);
}

rangeEntryP pcGetNextRegMapEntry(vmiProcessorP processor, rangeEntryP previous, uint64_t low,
                                 uint64_t high) {
    pcRegisterState &state = regState(processor);
    if (!state.map) {
        buildMap(processor);
    }
    // The previous entry only tells a first call from a later one; it is not passed on, so the
    // caller must give the same bounds throughout a walk.
    return previous ? rangeFindNext(state.map, low, high) : rangeFindFirst(state.map, low, high);
}

// Condition 0 always holds, and so does any condition when the model has no callback to judge it.
bool pcEvaluateInstructionCondition(vmiProcessorP processor, uint32_t condition) {
    vmiConditionFn cb = pcAttrs(processor)->conditionCB;
    return !condition || !cb || cb(processor, condition);
}

uint64_t pcCacheRegister(vmiProcessorP processor, uint8_t command, void *data) {
    if (vmiRegCacheFn cb = pcAttrs(processor)->regCacheCB) {
        return cb(processor, command, data);
    }
    iMessage("W", "PC_NCR", "No cache callback for processor '%s'", pcGetName(processor));
    return 0;
}

void *pcGetInstructionAttrs(vmiProcessorP processor, uint64_t address, uint32_t slotOffset,
                            uint32_t slotState, uint32_t kind, uint32_t flags) {
    const pcIASAttrs *model = pcAttrs(processor);
    if (!model->regImplCB) {
        iMessage("W", "PC_IANS", "Processor '%s' does not support instruction attributes",
                 pcGetName(processor));
        return nullptr;
    }
    // The instruction is translated as the first of a block of its own, with the model's block
    // state fresh for it; a block being translated keeps its own.
    void *blockState = nullptr;
    if (model->blockStateSize) {
        // This stack memory is gone when the function returns, so the processor must not keep
        // pointing to it afterwards.
        blockState = alloca(model->blockStateSize);
        memset(blockState, 0, model->blockStateSize);
    }
    pcCoreInfo *info = pcInfo(processor);
    // The request names the processor's dictionary, made with its memory.
    if (!(info->stateFlags & PC_STATE_MEMORY_INIT)) {
        pcInitMemoryRoot(processor);
    }
    // Kept for the case where a block is being translated at this moment; its state has to be back
    // in place before returning.
    void *previous = info->blockState;
    info->blockState = blockState;
    amBlockRequest request = {};
    request.dict = pcExtGetVirtualDict(pcGetProcCore(processor)->dict);
    request.start = address;
    // Packs the slot state into bits 4 and 5 above a four-bit offset: state 2 with offset 4 gives
    // 0x24.
    request.slotDelta = uint8_t((slotState & 3) << 4 | (slotOffset & 0xf));
    const Bool alias = true;
    if (model->startBlockCB) {
        model->startBlockCB(processor, address, uint8_t(slotOffset), alias, blockState);
    }
    void *attrs = pcExtGetInstructionAttrs(processor, &request, kind, flags);
    if (model->endBlockCB) {
        model->endBlockCB(processor, address, uint8_t(slotOffset), alias, blockState);
    }
    info->blockState = previous;
    return attrs;
}

// The descriptions stay with their suppliers; only the tables go. Clearing the pointer makes a
// second call harmless and lets regState start afresh.
void pcRegistersFree(vmiProcessorP processor) {
    pcCoreInfo *info = pcInfo(processor);
    if (info->registers) {
        if (info->registers->map) {
            rangeTableFree(&info->registers->map);
        }
        delete info->registers;
        info->registers = nullptr;
    }
}
