// Interned operation descriptors: a table row bound to the choices of a call site. Equal
// requests give the same descriptor, so translated code can embed its address.
#include <mutex>

#include "fp/fp_emulate.h"
#include "fp/fp_ext.h"
#include "fp/fp_internal.h"

namespace {

// Models may ask for descriptors at run time from parallel processor threads while another
// thread translates; one lock keeps the shared chains consistent.
std::mutex descLock;

// The zero test is needed because shifting a 32-bit value right by 32 is undefined in C++.
uint32_t rotl(uint32_t v, unsigned n) { return n ? (v << n) | (v >> (32 - n)) : v; }

// Folds both pointers, half by half, and the small choices into 32 bits. Fields overlap, so
// different requests can share a key: 4 lanes give 4 << 5 = 0x80 and quiet gives 1 << 7 = 0x80,
// which cancel out. The key therefore only selects a chain, and sameRequest decides the match.
uint32_t descKey(const pcFPOpDesc &d) {
    auto row = (uint64_t)(uintptr_t)d.entry;
    auto cfg = (uint64_t)(uintptr_t)d.config;
    return rotl((uint32_t)row, 1) ^ rotl((uint32_t)(row >> 32), 2) ^ rotl((uint32_t)cfg, 3) ^
           rotl((uint32_t)(cfg >> 32), 4) ^ (uint32_t)d.lanes << 5 ^ (uint32_t)d.rounding << 6 ^
           (uint32_t)d.quiet << 7 ^ (uint32_t)d.compound << 8 ^ (d.tininess ? 0x200u : 0u) ^
           rotl(d.valueUN, 10) ^ rotl(d.valueEQ, 11) ^ rotl(d.valueLT, 12) ^
           rotl(d.valueGT, 13);
}

// Settles identity inside a chain. The link and the dispatch pointer are left out, since both
// getters that build requests copy dispatch from the row. A new field that changes how an
// operation runs must be compared here, or two different requests would share one descriptor.
// Configurations count by address, not by content.
bool sameRequest(const pcFPOpDesc &a, const pcFPOpDesc &b) {
    return a.entry == b.entry && a.config == b.config && a.lanes == b.lanes &&
           a.rounding == b.rounding && a.quiet == b.quiet && a.compound == b.compound &&
           a.tininess == b.tininess && a.valueUN == b.valueUN && a.valueEQ == b.valueEQ &&
           a.valueLT == b.valueLT && a.valueGT == b.valueGT;
}

// The row of a unary, binary or ternary table for a type: first tables for class 1, x87 tables
// for class 2.
template <typename IEEE, typename X87>
const pcFPOpEntry *rowOf(uint32_t type, uint32_t code, const IEEE &ieee, const X87 &x87) {
    // The size of the first table bounds the code for both sets, so the x87 tables need at least
    // as many rows per type.
    if (code >= ieee[0].size()) {
        return nullptr;
    }
    const pcFPOpEntry *row = nullptr;
    switch (type) {
    case FT_F16: row = &ieee[0][code]; break;
    case FT_F32: row = &ieee[1][code]; break;
    case FT_F64: row = &ieee[2][code]; break;
    case FT_BF16: row = &ieee[3][code]; break;
    case FT_X32: row = &x87[0][code]; break;
    case FT_X64: row = &x87[1][code]; break;
    case FT_X80: row = &x87[2][code]; break;
    default: return nullptr;
    }
    // A row without a dispatcher marks a combination that is not served, and it becomes null like
    // an unknown type or code.
    return row->dispatch ? row : nullptr;
}

// Gives the column of the compare tables for a result width, so 32 bits select column 2. Other
// widths give -1, which pcGetFCompareDesc turns into a null descriptor.
int widthIndex(uint8_t bits) {
    switch (bits) {
    case 8: return 0;
    case 16: return 1;
    case 32: return 2;
    case 64: return 3;
    default: return -1;
    }
}

} // namespace

// Translates a type code into an index of the conversion table. pcGetFConvertDesc indexes with the
// result unchecked, so TI_NONE has to be a valid position there too.
uint32_t getEmulatedType(uint32_t type) {
    switch (type) {
    case FT_F16: return TI_F16;
    case FT_F32: return TI_F32;
    case FT_F64: return TI_F64;
    case FT_X32: return TI_X32;
    case FT_X64: return TI_X64;
    case FT_X80: return TI_X80;
    case FT_I8: return TI_I8;
    case FT_I16: return TI_I16;
    case FT_I32: return TI_I32;
    case FT_I64: return TI_I64;
    case FT_U8: return TI_U8;
    case FT_U16: return TI_U16;
    case FT_U32: return TI_U32;
    case FT_U64: return TI_U64;
    case FT_BF16: return TI_BF16;
    default: return TI_NONE;
    }
}

// Finds or creates the shared descriptor for a request. The request is copied first, so it may
// live on the caller's stack. A returned descriptor must stay unchanged and allocated, because its
// address may already be embedded in translated code.
const pcFPOpDesc *getEmulatedOpDesc(vmiProcessorP processor, const pcFPOpDesc *request) {
    pcFPOpDesc want = *request;
    want.next = nullptr;
    want.tininess = 0;
    // Tininess becomes part of the identity only for rows that depend on it. For the others it
    // stays 0, so that equal requests do not split. With no configuration in the request, the
    // processor's own one decides at this moment.
    if (want.entry->ieeeTininess) {
        const pcFPUConfig *config = want.config ? want.config : fpExtGetFPUConfig(processor);
        want.tininess = config && config->tininessBeforeRounding ? 1 : 0;
    }
    uint32_t key = descKey(want);

    // The lock spans both search and insertion. Released in between, two threads could both miss
    // and add the same request twice, giving it two addresses.
    std::lock_guard<std::mutex> guard(descLock);
    hash64EntryP slot = hash64FindAdd(fpExtGetFPOpDescTable(processor), key);
    auto *head = static_cast<pcFPOpDesc *>(hash64GetValue(slot));
    // The slot holds the head of a chain of descriptors with equal keys, and null ends it.
    for (pcFPOpDesc *d = head; d; d = d->next) {
        if (sameRequest(*d, want)) {
            return d;
        }
    }
    auto *d = static_cast<pcFPOpDesc *>(
        memoryCalloc(fpExtGetOtherAccount(processor), sizeof(pcFPOpDesc), alignof(pcFPOpDesc)));
    *d = want;
    // Linking must follow the structure copy, which has just set next to null, and must precede
    // the slot update, or the older descriptors of this key would be lost.
    d->next = head;
    hash64SetValue(slot, d);
    return d;
}

// Common last step of the getters for conversions and for one, two and three operands. A missing
// row, an empty row or zero lanes gives null.
const pcFPOpDesc *getGenericOpDesc(vmiProcessorP processor, const pcFPOpEntry *entry,
                                   uint8_t lanes, const pcFPUConfig *config, uint8_t rounding,
                                   uint8_t compound) {
    if (!entry || !entry->dispatch || !lanes) {
        return nullptr;
    }
    // Zero initialisation matters for interning: the quiet and compare values take part in the
    // match, so they must be equal for operations that do not use them.
    pcFPOpDesc t{};
    t.dispatch = entry->dispatch;
    t.entry = entry;
    t.config = config;
    t.lanes = lanes;
    t.rounding = rounding;
    // Reduced to 0 or 1, so that callers passing 1 and 2 for true still get the same descriptor.
    t.compound = compound ? 1 : 0;
    return getEmulatedOpDesc(processor, &t);
}

const pcFPOpDesc *pcGetFConvertDesc(vmiProcessorP processor, uint8_t lanes, uint32_t destType,
                                    uint32_t srcType, const pcFPUConfig *config, uint8_t rounding,
                                    uint8_t compound) {
    uint32_t dst = getEmulatedType(destType);
    uint32_t src = getEmulatedType(srcType);
    // Only the destination is remapped: a result in either of these x87 formats uses the row of
    // the plain format, while the source keeps its own index.
    if (dst == TI_X32) {
        dst = TI_F32;
    } else if (dst == TI_X64) {
        dst = TI_F64;
    }
    // Bit 4 of the rounding argument selects the half of the table and is then removed. With 0x13,
    // half 1 is used and mode 3 is stored.
    const pcFPOpEntry *row = &convertEntries[(rounding >> 4) & 1][dst][src];
    return getGenericOpDesc(processor, row, lanes, config, rounding & ~0x10, compound);
}

const pcFPOpDesc *pcGetFUnopDesc(vmiProcessorP processor, uint32_t type, uint8_t lanes,
                                 uint32_t op, const pcFPUConfig *config, uint8_t rounding,
                                 uint8_t compound) {
    // The rounding-to-integer family shares the current-mode row with a fixed mode.
    static const uint8_t fixedMode[] = {FPR_POS_INF, FPR_NEG_INF, FPR_NEAREST, FPR_ZERO,
                                        FPR_CURRENT, FPR_AWAY};
    // The caller's rounding is replaced here. Operation 9, for example, becomes operation 12 with
    // FPR_NEG_INF, and operation 12 itself takes FPR_CURRENT.
    if (op >= 8 && op <= 13) {
        rounding = fixedMode[op - 8];
        op = 12;
    }
    return getGenericOpDesc(processor, rowOf(type, op, unopEntries, x87UnopEntries), lanes, config,
                            rounding, compound);
}

const pcFPOpDesc *pcGetFBinopDesc(vmiProcessorP processor, uint32_t type, uint8_t lanes,
                                  uint32_t op, const pcFPUConfig *config, uint8_t rounding,
                                  uint8_t compound) {
    return getGenericOpDesc(processor, rowOf(type, op, binopEntries, x87BinopEntries), lanes,
                            config, rounding, compound);
}

const pcFPOpDesc *pcGetFTernopDesc(vmiProcessorP processor, uint32_t type, uint8_t lanes,
                                   uint32_t op, const pcFPUConfig *config, uint8_t rounding,
                                   uint8_t unfused, uint8_t compound) {
    // The same half index applies to both table sets, so the unfused choice lives in the row and
    // needs no field in the descriptor.
    unsigned half = unfused ? 1 : 0;
    return getGenericOpDesc(processor,
                            rowOf(type, op, ternopEntries[half], x87TernopEntries[half]), lanes,
                            config, rounding, compound);
}

// Builds its request directly instead of through getGenericOpDesc, because it must also fill the
// quiet choice and the four relation values. Rounding stays 0, as comparisons do not use it.
const pcFPOpDesc *pcGetFCompareDesc(vmiProcessorP processor, uint8_t resultBits, uint32_t type,
                                    uint8_t lanes, uint8_t quiet, uint32_t valueUN,
                                    uint32_t valueEQ, uint32_t valueLT, uint32_t valueGT,
                                    const pcFPUConfig *config, uint8_t compound) {
    int w = widthIndex(resultBits);
    if (w < 0 || !lanes) {
        return nullptr;
    }
    const pcFPOpEntry *row = nullptr;
    switch (type) {
    case FT_F16: row = &compareEntries[0][w]; break;
    case FT_F32: row = &compareEntries[1][w]; break;
    case FT_F64: row = &compareEntries[2][w]; break;
    case FT_BF16: row = &compareEntries[3][w]; break;
    case FT_X32: row = &x87CompareEntries[0][w]; break;
    case FT_X64: row = &x87CompareEntries[1][w]; break;
    case FT_X80: row = &x87CompareEntries[2][w]; break;
    default: return nullptr;
    }
    if (!row->dispatch) {
        return nullptr;
    }
    pcFPOpDesc t{};
    t.dispatch = row->dispatch;
    t.entry = row;
    t.config = config;
    t.lanes = lanes;
    t.quiet = quiet ? 1 : 0;
    t.compound = compound ? 1 : 0;
    // These are the values runLanes stores in the result element for relation index 0, 1, 2 and 3,
    // in this order.
    t.valueUN = valueUN;
    t.valueEQ = valueEQ;
    t.valueLT = valueLT;
    t.valueGT = valueGT;
    return getEmulatedOpDesc(processor, &t);
}
