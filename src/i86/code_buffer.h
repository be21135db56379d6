// Code entries: emission appends typed entries to the current code buffer instead of bytes, so the
// native size is known before memory is taken and forward references are filled once, at placement.
#pragma once

#include <cstdint>

// Entry kinds: 1-8 literal bytes (open), 17-24 the same closed; the rest are references filled at
// placement.
enum : uint32_t {
    ICET_U8 = 1,
    ICET_U16 = 2,
    ICET_U32 = 4,
    ICET_U64 = 8,
    ICET_CLOSED = 16,
    ICET_LABEL8 = 25,  // value: address of a label's 32-bit offset field; rel8
    ICET_LABEL32 = 26, // same, rel32
    ICET_ABS32 = 27,   // value: absolute target; rel32
    ICET_LIB32 = 30,   // value: offset in the run-time intrinsics library; rel32
};

struct i86CodeEntry {
    i86CodeEntry *next;
    uint32_t kind;
    uint64_t value;
};

// Object-map entry: a 64-bit constant placed in the block's own block-map words.
struct i86Thing {
    i86Thing *next;
    uint32_t slot;
    uint64_t value;
};

// The leading fields of every code-generation context.
struct i86CodeBuffer {
    uint32_t nativeSize;
    i86Thing *thingFirst, *thingLast;
    i86CodeEntry *first, *last;
};

extern i86CodeBuffer *i86CurrentCB;

// Makes the code buffer at the start of a code-generation context current (null: none).
void i86SetCodeBuffer(void *context);
inline i86CodeBuffer *i86GetCodeBuffer() { return i86CurrentCB; }
inline uint32_t i86NativeOffset() { return i86CurrentCB->nativeSize; }

i86CodeEntry *i86NewCodeEntry();
void i86FreeCodeEntryList(i86CodeEntry *first, i86CodeEntry *last);
i86Thing *i86NewThing();
void i86FreeThingList(i86Thing *first, i86Thing *last);

void emitEntry(uint32_t kind, uint64_t value, uint32_t bytes);

inline void emit1(uint8_t b) {
    i86CodeBuffer *cb = i86CurrentCB;
    i86CodeEntry *l = cb->last;
    if (l && l->kind < ICET_U64 && l->kind >= ICET_U8) {
        l->value |= (uint64_t)b << (8 * l->kind);
        l->kind++;
        cb->nativeSize++;
    } else {
        emitEntry(ICET_U8, b, 1);
    }
}
inline void emit2(uint16_t v) { emitEntry(ICET_U16, v, 2); }
inline void emit4(uint32_t v) { emitEntry(ICET_U32, v, 4); }
inline void emit8(uint64_t v) { emitEntry(ICET_U64, v, 8); }

// Closes the last literal entry so that later bytes start a new one (instruction boundaries).
void i86CloseLiteral();

// The last entry must be a 4-byte literal (a displacement field); it is adjusted or retyped.
i86CodeEntry *i86LastU32Entry();

// Writes the buffer's entries as bytes at dest and returns them to the free list; libBase serves
// library-offset entries (null when there are none).
void emitCode(i86CodeBuffer *cb, uint8_t *dest, uint8_t *libBase);
