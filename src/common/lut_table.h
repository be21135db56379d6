// Ordered lookup tables: unsigned integer keys mapped to caller-owned elements.
//
// Key bytes above the leaf bits are resolved through radix pages of 256 pointers; the last page
// level points at a sorted leaf vector. A lut256Table sorts its leaves on the low 8 bits of the
// key, a lut64kTable on the low 16 bits. The table stores one pointer per entry and reads each
// element's key from the element itself, at a byte offset the caller gives on every call.
//
// Four key forms exist for every operation: lut25632, lut25664, lut64k32, lut64k64. The
// address-width forms lut256Addr and lut64kAddr take 64-bit keys and a trailing address width:
// bits <= 32 selects the 32-bit form (whose key fields are read as 32-bit words, so the low half
// of a 64-bit field serves), anything larger the 64-bit form.
//
// Pair elements span key1..key2 (key1 <= key2) and are entered under both keys, once when they
// are equal; the spans of one pair table never overlap.
//
// Lookups allocate nothing, but the ascending and descending scans (FindNext, FindPrev and all
// built on them) release pages that they find empty. Tables and the page pool belong to the
// main simulation thread and take no locks.
#pragma once

#include <cstdint>

// A radix page of 256 slots: NULL, a lower page or, at the last level, a leaf vector.
struct lutPage {
    void *slot[256];
};

struct lut256Table {
    void *root;  // root page, NULL while the table is empty
};

struct lut64kTable {
    void *root;
};

// Page pool shared by every table (and by the code-block store's own radix tree).
void lutAllocPage(void **slot);  // stores a zero-filled page in *slot
void lutFreePage(void **slot);   // returns *slot's page to the pool and clears the slot
void lut256Init(void);
void lut64kInit(void);

// Positions of the count (0) and of the first element pointer (8) inside a lut64k leaf.
void lut64kGetStructureOffsets(uint32_t *countOffset, uint32_t *elementOffset);

#define LUT_DECLARE_FORM(P, TABLE, KEY)                                                            \
    void P##Alloc(TABLE *table);                                                                   \
    void P##Free(TABLE *table, uint32_t keyOffset);                                                \
    void *P##Find(TABLE *table, KEY key);                                                          \
    void *P##FindNext(TABLE *table, KEY key);                                                      \
    void *P##FindPrev(TABLE *table, KEY key);                                                      \
    void *P##IterNext(TABLE *table, void *element, uint32_t keyOffset);                            \
    void *P##IterPrev(TABLE *table, void *element, uint32_t keyOffset);                            \
    void *P##FindRemove(TABLE *table, KEY key);                                                    \
    void *P##Remove(TABLE *table, void *element, uint32_t keyOffset);                              \
    void P##InsertOrReplace(TABLE *table, void *element, uint32_t keyOffset, bool insertOnly);     \
    void *P##FindPair(TABLE *table, KEY address, uint32_t key1Offset);                             \
    void P##InsertPair(TABLE *table, void *element, uint32_t key1Offset, uint32_t key2Offset);     \
    void P##ReplacePair(TABLE *table, void *element, uint32_t key1Offset, uint32_t key2Offset);    \
    void *P##RemovePair(TABLE *table, void *element, uint32_t key1Offset, uint32_t key2Offset);    \
    void *P##FindRemovePair(TABLE *table, KEY key, uint32_t key1Offset, uint32_t key2Offset);

LUT_DECLARE_FORM(lut25632, lut256Table, uint32_t)
LUT_DECLARE_FORM(lut25664, lut256Table, uint64_t)
LUT_DECLARE_FORM(lut64k32, lut64kTable, uint32_t)
LUT_DECLARE_FORM(lut64k64, lut64kTable, uint64_t)

// Re-keying a pair element in place (64K forms only).
void lut64k32SetPairKey1(lut64kTable *table, void *element, uint32_t newKey, uint32_t key1Offset,
                         uint32_t key2Offset);
void lut64k32SetPairKey2(lut64kTable *table, void *element, uint32_t newKey, uint32_t key1Offset,
                         uint32_t key2Offset);
void lut64k64SetPairKey1(lut64kTable *table, void *element, uint64_t newKey, uint32_t key1Offset,
                         uint32_t key2Offset);
void lut64k64SetPairKey2(lut64kTable *table, void *element, uint64_t newKey, uint32_t key1Offset,
                         uint32_t key2Offset);

#define LUT_DECLARE_ADDR_FORM(P, TABLE)                                                            \
    void P##Alloc(TABLE *table, uint32_t bits);                                                    \
    void P##Free(TABLE *table, uint32_t keyOffset, uint32_t bits);                                 \
    void *P##Find(TABLE *table, uint64_t key, uint32_t bits);                                      \
    void *P##FindNext(TABLE *table, uint64_t key, uint32_t bits);                                  \
    void *P##FindPrev(TABLE *table, uint64_t key, uint32_t bits);                                  \
    void *P##IterNext(TABLE *table, void *element, uint32_t keyOffset, uint32_t bits);             \
    void *P##IterPrev(TABLE *table, void *element, uint32_t keyOffset, uint32_t bits);             \
    void *P##FindRemove(TABLE *table, uint64_t key, uint32_t bits);                                \
    void *P##Remove(TABLE *table, void *element, uint32_t keyOffset, uint32_t bits);               \
    void P##Insert(TABLE *table, void *element, uint32_t keyOffset, uint32_t bits);                \
    void P##Replace(TABLE *table, void *element, uint32_t keyOffset, uint32_t bits);               \
    void *P##FindPair(TABLE *table, uint64_t address, uint32_t key1Offset, uint32_t key2Offset,    \
                      uint32_t bits);                                                              \
    void *P##FindNextPair(TABLE *table, uint64_t address, uint32_t bits);                          \
    void *P##FindPrevPair(TABLE *table, uint64_t address, uint32_t bits);                          \
    void *P##IterNextPair(TABLE *table, void *element, uint32_t key1Offset, uint32_t key2Offset,   \
                          uint32_t bits);                                                          \
    void *P##IterPrevPair(TABLE *table, void *element, uint32_t key1Offset, uint32_t key2Offset,   \
                          uint32_t bits);                                                          \
    void P##InsertPair(TABLE *table, void *element, uint32_t key1Offset, uint32_t key2Offset,      \
                       uint32_t bits);                                                             \
    void P##ReplacePair(TABLE *table, void *element, uint32_t key1Offset, uint32_t key2Offset,     \
                        uint32_t bits);                                                            \
    void *P##RemovePair(TABLE *table, void *element, uint32_t key1Offset, uint32_t key2Offset,     \
                        uint32_t bits);                                                            \
    void *P##FindRemovePair(TABLE *table, uint64_t key, uint32_t key1Offset, uint32_t key2Offset,  \
                            uint32_t bits);

LUT_DECLARE_ADDR_FORM(lut256Addr, lut256Table)
LUT_DECLARE_ADDR_FORM(lut64kAddr, lut64kTable)

void lut64kAddrSetPairKey1(lut64kTable *table, void *element, uint64_t newKey, uint32_t key1Offset,
                           uint32_t key2Offset, uint32_t bits);
void lut64kAddrSetPairKey2(lut64kTable *table, void *element, uint64_t newKey, uint32_t key1Offset,
                           uint32_t key2Offset, uint32_t bits);

// Linked forms: beside the table, the elements are kept in key order in a list threaded through
// pointer fields of the elements (prevOffset/nextOffset give their byte positions).
void lut256AddrInsertLinked(lut256Table *table, void *element, uint32_t keyOffset, uint32_t bits,
                            uint32_t prevOffset, uint32_t nextOffset, void **head, void **tail);
void lut256AddrRemoveLinked(lut256Table *table, void *element, uint32_t keyOffset, uint32_t bits,
                            uint32_t prevOffset, uint32_t nextOffset, void **head, void **tail);
void lut256AddrInsertPairLinked(lut256Table *table, void *element, uint32_t key1Offset,
                                uint32_t key2Offset, uint32_t bits, uint32_t nextOffset,
                                void **head);
void lut256AddrRemovePairLinked(lut256Table *table, void *element, uint32_t key1Offset,
                                uint32_t key2Offset, uint32_t bits, uint32_t nextOffset,
                                void **head);

#undef LUT_DECLARE_FORM
#undef LUT_DECLARE_ADDR_FORM
