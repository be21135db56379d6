/*
 * Keeps generated code as a linked list of entries and turns it into bytes in one pass.
 * i86SetCodeBuffer must select a buffer before emitEntry can append to it; emitCode later walks
 * the list it is given, works out the displacements and hands the entries back. Entries and
 * object-map things are recycled through two free lists that serve whichever buffer is current,
 * and refill tops them up when they run dry. A buffer's nativeSize grows with each append and is
 * the byte count emitCode must reach exactly.
 */
#include "i86/code_buffer.h"

#include "i86/i86_alloc.h"
#include "i86/i86_support.h"

#include <cstring>

i86CodeBuffer *i86CurrentCB;

namespace {

i86CodeEntry *freeEntries;
i86Thing *freeThings;

// Entries come in slabs from their account; recycled entries never go back to it.
template <typename T> T *refill(i86Account account, T *&freeList) {
    constexpr unsigned perSlab = 256;
    T *slab = static_cast<T *>(i86AccountAlloc(account, sizeof(T) * perSlab));
    // Element 0 goes straight to the caller, so only elements 1 to 255 are linked into the list.
    for (unsigned i = 1; i < perSlab; i++) {
        slab[i].next = freeList;
        freeList = &slab[i];
    }
    return &slab[0];
}

} // namespace

void i86SetCodeBuffer(void *context) { i86CurrentCB = static_cast<i86CodeBuffer *>(context); }

// A recycled entry keeps its old contents, so the caller must set next, kind and value, as
// emitEntry does.
i86CodeEntry *i86NewCodeEntry() {
    i86CodeEntry *e = freeEntries;
    if (e)
        freeEntries = e->next;
    else
        e = refill(I86_ACC_CODE_ENTRY, freeEntries);
    return e;
}

// Splices the whole chain in without walking it: last must be the tail reached from first, and its
// next is overwritten.
void i86FreeCodeEntryList(i86CodeEntry *first, i86CodeEntry *last) {
    if (!first)
        return;
    last->next = freeEntries;
    freeEntries = first;
}

i86Thing *i86NewThing() {
    i86Thing *t = freeThings;
    if (t)
        freeThings = t->next;
    else
        t = refill(I86_ACC_THING_MAP, freeThings);
    return t;
}

void i86FreeThingList(i86Thing *first, i86Thing *last) {
    if (!first)
        return;
    last->next = freeThings;
    freeThings = first;
}

// bytes must equal what emitCode writes for this kind (1 for ICET_LABEL8, 4 for the other
// references), or its final size check fails.
void emitEntry(uint32_t kind, uint64_t value, uint32_t bytes) {
    i86CodeBuffer *cb = i86CurrentCB;
    i86CodeEntry *e = i86NewCodeEntry();
    e->next = nullptr;
    e->kind = kind;
    e->value = value;
    if (cb->last)
        cb->last->next = e;
    else
        cb->first = e;
    cb->last = e;
    cb->nativeSize += bytes;
}

void i86CloseLiteral() {
    i86CodeEntry *l = i86CurrentCB ? i86CurrentCB->last : nullptr;
    // A 4-byte literal goes from kind 4 to 20, which emit1 no longer extends; emitCode takes the
    // 16 off again.
    if (l && l->kind >= ICET_U8 && l->kind <= ICET_U64)
        l->kind += ICET_CLOSED;
}

i86CodeEntry *i86LastU32Entry() {
    i86CodeEntry *l = i86CurrentCB->last;
    I86_ASSERT(l && (l->kind == ICET_U32 || l->kind == ICET_U32 + ICET_CLOSED),
               "expected ICET_U32 element");
    return l;
}

void emitCode(i86CodeBuffer *cb, uint8_t *dest, uint8_t *libBase) {
    uint8_t *p = dest;
    for (i86CodeEntry *e = cb->first; e; e = e->next) {
        uint32_t kind = e->kind;
        if (kind > ICET_CLOSED && kind <= ICET_CLOSED + ICET_U64)
            kind -= ICET_CLOSED;
        if (kind >= ICET_U8 && kind <= ICET_U64) {
            memcpy(p, &e->value, kind);
            p += kind;
            continue;
        }
        switch (kind) {
        case ICET_LABEL8:
        case ICET_LABEL32: {
            // The label's offset is read only now, so a label placed after the jump was emitted is
            // resolved too.
            uint32_t target = *reinterpret_cast<const uint32_t *>(e->value);
            uint32_t width = kind == ICET_LABEL8 ? 1 : 4;
            if (target == 0xF0000000u || target == 0xF0000001u) {
                if (width == 1)
                    I86_ASSERT_FAIL("unexpected unresolved 1-byte target");
                I86_ASSERT_FAIL("unexpected unresolved 4-byte target");
            }
            int64_t after = (p - dest) + width;
            // Relative to the end of the field: a rel8 at offset 10 with its label at 30 gets 30 -
            // 11 = 19.
            int64_t delta = (int64_t)target - after;
            I86_ASSERT(delta >= 0, "unexpected backwards offset");
            if (width == 1) {
                if (delta > 127)
                    i86Fatal("I86CGSZ1", "offset %d too large for 1 byte", (int)delta);
                *p++ = (uint8_t)delta;
            } else {
                int32_t d = (int32_t)delta;
                memcpy(p, &d, 4);
                p += 4;
            }
            break;
        }
        case ICET_ABS32:
        case ICET_LIB32: {
            uint64_t target = e->value;
            if (kind == ICET_LIB32) {
                I86_ASSERT(libBase, "unexpected code entry type %u", kind);
                target += (uint64_t)libBase;
            }
            // Unlike label offsets, this target is an absolute address, so the result depends on
            // dest.
            int64_t delta = (int64_t)(target - (uint64_t)(p + 4));
            if (!i86FitsS32(delta))
                i86Fatal("I86CGSZ1", "offset %ld too large for 4 byte", (long)delta);
            int32_t d = (int32_t)delta;
            memcpy(p, &d, 4);
            p += 4;
            break;
        }
        default:
            I86_ABORT("unexpected code entry type %u", e->kind);
        }
    }
    uint32_t actual = (uint32_t)(p - dest);
    I86_ASSERT(actual == cb->nativeSize, "code generator size mismatch (expected:%u actual:%u)",
               cb->nativeSize, actual);
    i86FreeCodeEntryList(cb->first, cb->last);
    cb->first = cb->last = nullptr;
}
