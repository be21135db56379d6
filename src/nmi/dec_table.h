// Instruction decode tables: entries of mask, pattern, value and priority, elaborated on first use
// into a primary index of at most 8 bits whose slots hold a value or a generated decoder.
#pragma once

#include <cstdint>

struct memoryPoolS;

// A decode entry. Its leading fields (next to priority) are the record the code generator's
// decoder generator reads; their order is shared with it.
struct decEntry {
    decEntry *next;
    const char *name; // kept by reference
    uint32_t value;
    uint64_t mask;
    uint64_t pattern; // only bits inside the mask
    int32_t priority;
    uint32_t primaryIndex;
    uint8_t reported; // already named in a conflict report
};

typedef uint32_t (*decDecoderFn)(uint64_t word);

struct decDecodeTable {
    decDecoderFn *decoders; // per primary slot; null for 8-bit tables and before elaboration
    uint32_t *values;       // per primary slot (256 for 8-bit tables); null before elaboration
    uint8_t printDecoders;
    uint8_t noCoverage;
    uint8_t bits;
    uint8_t bytes;
    uint32_t defaultValue;
    uint64_t commonMask; // AND of all entry masks; after elaboration the primary mask in place
    uint32_t primaryMask;
    uint32_t primaryShift;
    uint32_t entryCount;
    decEntry *entries; // newest first; freed at elaboration
    decEntry **chains; // per slot, the sorted entries of a slot left without a generated decoder
};

void decConfigure(memoryPoolS *pool);
decDecodeTable *decNewDecodeTable(const char *name, uint32_t bits, uint32_t defaultValue,
                                  uint8_t printDecoders, uint8_t noCoverage);
// Priorities from 0x7fffffe0 to 0x80000020 are automatic: their distance from 0x80000000 plus
// the number of bits the mask fixes.
int decNewEntry(const char *tableName, decDecodeTable *table, const char *entryName, uint32_t value,
                uint64_t mask, uint64_t pattern, uint32_t priority);
// The entry as a binary picture, top bit first: '0' and '1' fixed, blanks, tabs, ',', '/' and
// '|' ignored, anything else free.
int decNewEntryFmtBin(const char *tableName, decDecodeTable *table, const char *entryName,
                      uint32_t value, const char *format, uint32_t priority);
int decElaborateDecodeTable(const char *tableName, decDecodeTable *table);
uint32_t decDecode(const char *tableName, decDecodeTable *table, uint64_t word);

// The value the entries of one slot give a word, in their sorted order, without generated code.
uint32_t decInterpretSlot(const decEntry *first, uint64_t word, uint32_t defaultValue);

// Forwarder to the code generator: a native decoder for one slot's sorted entries.
decDecoderFn decExtGenerateDecodeFunction(const decEntry *entries, uint32_t bytes,
                                          uint32_t defaultValue, uint8_t print);
