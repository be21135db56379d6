/*
 * Turns one slot's entry list into a native matcher, emitted by a callback that i86MorphFuncCreate
 * receives. For words of up to four bytes, neighbouring entries with equal masks form a group, and
 * each group becomes a chain of compares or a table lookup; wider words get compares only. A miss
 * falls through to the next group in list order, so the earliest match wins, and the default is
 * returned after the last. EDI keeps the word throughout; EDX, ECX and ESI are scratch, but for
 * wide words ESI keeps the upper half.
 */
#include "i86/decode_gen.h"

#include "i86/code_area.h"
#include "i86/encoder.h"
#include "i86/i86_alloc.h"
#include "i86/i86_support.h"
#include "i86/statics.h"

#include "common/pool.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <vector>

namespace {

// Limit on the mask bits that vary within a group. It bounds a table at 2^10 cells of at most 4
// bytes.
constexpr unsigned MAX_DISAGREE = 10;

struct DecoderContext {
    const i86DecodeEntry *entries;
    uint32_t widthBytes;
    uint32_t defaultValue;
    // Forward-label offsets; they must stay put until the code is placed.
    std::deque<uint32_t> labels;
};

// push_back on a deque leaves earlier elements where they are, so label addresses recorded by
// earlier jumps survive later calls.
uint32_t *newLabel(DecoderContext &cx) {
    cx.labels.push_back(0xF0000001u);
    return &cx.labels.back();
}

// The displacement is one signed byte, so the label must be placed within 127 bytes after the
// jump.
void jumpShort(unsigned cond, uint32_t *label) {
    emit1(0x70 + cond);
    emitEntry(ICET_LABEL8, reinterpret_cast<uint64_t>(label), 1);
}

void jumpLong(unsigned cond, uint32_t *label) {
    emit1(0x0F);
    emit1(0x80 + cond);
    emitEntry(ICET_LABEL32, reinterpret_cast<uint64_t>(label), 4);
}

void place(uint32_t *label) { *label = i86NativeOffset(); }

// mask & v as an n-bit index: the bits of v selected by mask, packed from the lowest.
uint32_t gather(uint64_t v, uint64_t mask) {
    uint32_t index = 0;
    unsigned i = 0;
    // mask & -mask isolates the lowest remaining bit. With mask 0b1010 and v 0b1000, bit 1 is
    // clear and bit 3 is set, giving index 0b10.
    for (; mask; mask &= mask - 1, i++)
        if (v & mask & -mask)
            index |= 1u << i;
    return index;
}

bool useTable(unsigned count, unsigned n) {
    // Entries that agree in every bit (duplicates) leave nothing to index by: the first wins.
    if (count <= 3 || n == 0)
        return false;
    if (count > 14)
        return true;
    // Between 4 and 14 entries the table must be dense enough: 16 cells always pass, 64 need 8
    // entries, and 256 or more are refused.
    uint64_t size = 1ull << n;
    return size <= 16 || (size == 32 && count >= 6) || (size == 64 && count >= 8) ||
           (size == 128 && count >= 10);
}

const i86DecodeEntry *emitCompares(DecoderContext &cx, const i86DecodeEntry *e,
                                   const i86DecodeEntry *previous, unsigned count) {
    for (unsigned k = 0; k < count; k++, e = e->next) {
        uint32_t low = (uint32_t)e->mask, high = (uint32_t)(e->mask >> 32);
        // CMP leaves its operands intact, so an entry with its predecessor's mask reuses the
        // masked halves in EDX and ECX.
        if (!previous || previous->mask != e->mask) {
            if (low) {
                I86_mov_reg_reg(I86_EDX, I86_EDI);
                if (low != UINT32_MAX)
                    I86_binop_literal_gpr(I86_OP_AND, low, I86_EDX);
            }
            if (high) {
                I86_mov_reg_reg(I86_ECX, I86_ESI);
                if (high != UINT32_MAX)
                    I86_binop_literal_gpr(I86_OP_AND, high, I86_ECX);
            }
        }
        // At most a second compare, a load and a return lie before this label, so short jumps
        // reach it.
        uint32_t *next = newLabel(cx);
        if (low) {
            I86_binop_literal_gpr(I86_OP_CMP, (uint32_t)e->pattern, I86_EDX);
            jumpShort(I86_CC_NE, next);
        }
        if (high) {
            I86_binop_literal_gpr(I86_OP_CMP, (uint32_t)(e->pattern >> 32), I86_ECX);
            jumpShort(I86_CC_NE, next);
        }
        I86_mov_literal_gpr(e->value, I86_EAX);
        I86_ret();
        place(next);
        previous = e;
    }
    return previous;
}

// Checks the bits in agree against common, packs the vary bits into an index and loads the value
// from a cell. vary must not be zero, since __builtin_ctz is undefined there; useTable refuses
// that case.
void emitTable(DecoderContext &cx, const i86DecodeEntry *first, unsigned count, uint32_t agree,
               uint32_t common, uint32_t vary) {
    unsigned n = (unsigned)__builtin_popcount(vary);
    uint32_t bound = 1u << n;
    uint32_t largest = 0;
    const i86DecodeEntry *e = first;
    for (unsigned k = 0; k < count; k++, e = e->next)
        largest = std::max(largest, e->value);
    // An empty cell is all ones and is recognised by its sign after a sign-extending load. The
    // narrow sizes are therefore used only while the largest value leaves the sign bit clear: 127
    // fits one byte, 128 takes two.
    unsigned size = largest < 128 ? 1 : largest <= 0x7FFF ? 2 : 4;

    // Filled from the last entry to the first so that the first of entries sharing a cell wins, as
    // with compares.
    auto *table =
        static_cast<uint8_t *>(i86AccountAlloc(I86_ACC_MORPHLIB_OBJECTS, (size_t)bound * size));
    memset(table, 0xFF, (size_t)bound * size);
    std::vector<const i86DecodeEntry *> group;
    for (e = first; group.size() < count; e = e->next)
        group.push_back(e);
    for (auto it = group.rbegin(); it != group.rend(); ++it) {
        uint32_t index = gather((*it)->pattern, vary);
        I86_ASSERT(index < bound, "index %u exceeds bound %u", index, bound);
        uint32_t v = (*it)->value;
        memcpy(table + (size_t)index * size, &v, size);
    }

    uint32_t *miss = newLabel(cx);
    I86_mov_reg_reg(I86_EDX, I86_EDI);
    I86_binop_literal_gpr(I86_OP_AND, agree, I86_EDX);
    // AND already sets ZF from its result, so a zero common needs no compare.
    if (common)
        I86_binop_literal_gpr(I86_OP_CMP, common, I86_EDX);
    jumpLong(I86_CC_NE, miss);

    // Gather the varying bits into EDX, run by run from the lowest.
    unsigned t = (unsigned)__builtin_ctz(vary);
    uint32_t v = vary >> t;
    I86_mov_reg_reg(I86_EDX, I86_EDI);
    I86_shiftop_literal_gpr(I86_OP_SHR, t, I86_EDX);
    I86_binop_literal_gpr(I86_OP_AND, v, I86_EDX);
    unsigned packed = (unsigned)__builtin_ctz(~v); // the lowest run is in place
    uint32_t rest = v & ~((1u << packed) - 1);
    // Example: vary 0x1B0 gives t = 4 and v = 0b11011. Bits 0 and 1 are in place, so packed is 2;
    // the run at position 3, length 2, shifts right by 1 and lands under runMask 0b1100,
    // completing a 4-bit index.
    while (rest) {
        unsigned position = (unsigned)__builtin_ctz(rest);
        unsigned length = (unsigned)__builtin_ctz(~(rest >> position));
        if (position + length < 32)
            rest &= ~(((1u << length) - 1) << position);
        else
            rest = 0;
        uint32_t runMask = ((1u << length) - 1) << packed;
        // ESI is free as scratch because tables are built only for words of up to four bytes.
        I86_mov_reg_reg(I86_ESI, I86_EDX);
        I86_shiftop_literal_gpr(I86_OP_SHR, position - packed, I86_ESI);
        I86_binop_literal_gpr(I86_OP_AND, runMask, I86_ESI);
        // While runs remain, only the landing bits are cleared, since higher bits still wait in
        // EDX. After the last run everything above the packed bits must go, or the index would
        // leave the table.
        if (rest)
            I86_binop_literal_gpr(I86_OP_AND, ~runMask, I86_EDX);
        else
            I86_binop_literal_gpr(I86_OP_AND, (1u << packed) - 1, I86_EDX);
        I86_binop_gpr_gpr(I86_OP_OR, I86_EDX, I86_ESI);
        packed += length;
    }

    // The address is built into the code, so the table must stay allocated as long as the function
    // is in use.
    I86_mov_literal_gpr((int64_t)(uintptr_t)table, I86_RSI);
    i86Mem cell = newMemRefSIB(0, size, I86_RSI, I86_RDX);
    if (size == 4)
        I86_mov_mem_gpr(cell, I86_EDX);
    else
        I86_movsx_mem_gpr(cell, size * 8, I86_EDX);
    // The load sets no flags; this OR sets SF, which sends an empty cell to the next group.
    I86_binop_gpr_gpr(I86_OP_OR, I86_EDX, I86_EDX);
    jumpShort(I86_CC_S, miss);
    I86_mov_reg_reg(I86_EAX, I86_EDX);
    I86_ret();
    place(miss);
}

// Emits one group; returns the last entry emitted by compares (whose masked word EDX/ECX still
// hold), or none after a table.
const i86DecodeEntry *emitNDecodeEntries(DecoderContext &cx, const i86DecodeEntry *first,
                                         const i86DecodeEntry *previous, unsigned count,
                                         uint64_t agree, uint64_t common) {
    uint64_t vary = first->mask & ~agree;
    unsigned n = (unsigned)__builtin_popcountll(vary);
    // The index is packed from EDI alone, so wide words cannot use a table.
    if (cx.widthBytes > 4 || !useTable(count, n))
        return emitCompares(cx, first, previous, count);
    emitTable(cx, first, count, (uint32_t)agree, (uint32_t)common, (uint32_t)vary);
    return nullptr;
}

void generateDecoderFn(nmiNode *, void *data) {
    DecoderContext &cx = *static_cast<DecoderContext *>(data);
    const i86DecodeEntry *previous = nullptr;
    if (cx.widthBytes > 4) {
        I86_mov_reg_reg(I86_RSI, I86_RDI);
        I86_shiftop_literal_gpr(I86_OP_SHR, 32, I86_RSI);
        // Passing the entry's own mask as agree leaves no varying bits: each entry is a group of
        // one.
        for (const i86DecodeEntry *e = cx.entries; e; e = e->next)
            previous = emitNDecodeEntries(cx, e, previous, 1, e->mask, e->pattern);
    } else {
        const i86DecodeEntry *first = cx.entries;
        while (first) {
            uint64_t agree = first->mask, common = first->pattern & agree;
            unsigned count = 1;
            const i86DecodeEntry *e = first->next;
            for (; e && e->mask == first->mask; e = e->next, count++) {
                // Drops the bits in which this pattern differs from the group. With mask 0xF0,
                // patterns 0x10 and 0x30 leave agree 0xD0 and common 0x10. An entry that would
                // exceed the limit starts the next group, which keeps the order.
                uint64_t joined = agree & ~(e->pattern ^ common);
                if ((unsigned)__builtin_popcountll(first->mask & ~joined) > MAX_DISAGREE)
                    break;
                agree = joined;
                common &= joined;
            }
            previous = emitNDecodeEntries(cx, first, previous, count, agree, common);
            first = e;
        }
    }
    I86_mov_literal_gpr(cx.defaultValue, I86_EAX);
    I86_ret();
}

} // namespace

void *i86GenerateDecodeFunction(const i86DecodeEntry *entries, uint32_t widthBytes,
                                uint32_t defaultValue, bool print) {
    // The labels live in this stack frame, so their addresses must not be used once the create
    // call has returned.
    DecoderContext cx{entries, widthBytes, defaultValue, {}};
    return i86MorphFuncCreate(nullptr, i86Statics.morphTimeLib, generateDecoderFn, &cx, "decoder",
                              print);
}
