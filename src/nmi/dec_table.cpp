// Decode tables: entries are collected, then elaborated once into a primary index whose slots
// hold a value or a decoder for the slot's entries in priority order.
#include "nmi/dec_table.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "common/env.h"
#include "common/message.h"
#include "common/pool.h"

namespace {

// Turns mask and pattern entries into a table that maps an instruction word to a value.
// decNewEntry collects entries and narrows the mask of bits common to them; the first decode, or
// an explicit call, elaborates the table and closes it to new entries. Up to eight adjacent common
// bits become the index, and the entries sharing an index are sorted, checked for conflicts and
// reduced to stored values, a generated decoder or an interpreted chain. The shared state here
// supplies the account for these allocations, so decConfigure must run before a table is made.
struct DecState {
    memoryAccountS *account = nullptr;
    bool debug = false;
    bool printEntries = false;
    FILE *coverage = nullptr;
    bool coverageRefused = false; // reported once, then entries are not written
};
DecState dec;

// The coverage file goes into the directory named by OUTDIR; without one it is not written, so
// that a debug setting never leaves files in whatever directory the run started from.
FILE *coverageFile() {
    // After the first attempt this returns at once, with the open file or, following a refusal,
    // with null.
    if (dec.coverage || dec.coverageRefused) {
        return dec.coverage;
    }
    const char *dir = iGetEnvString(OUTDIR);
    if (!dir || !*dir) {
        dec.coverageRefused = true;
        iMessage("W", "DEC_CNW",
                 "decode coverage file 'cover.dat' not written: OUTDIR names no directory for it");
        return nullptr;
    }
    std::string path = std::string(dir) + "/cover.dat";
    dec.coverage = fopen(path.c_str(), "w");
    if (!dec.coverage) {
        dec.coverageRefused = true;
        iMessage("WS", "DEC_COF", "cannot open decode coverage file '%s' for writing",
                 path.c_str());
    }
    return dec.coverage;
}

void writeCoverage(const decDecodeTable *table, const decEntry *entry) {
    FILE *f = coverageFile();
    if (!f) {
        return;
    }
    std::string bits;
    // Runs from the most significant bit down, a notation decNewEntryFmtBin can read back: mask
    // 0xc3 with pattern 0x43 in an 8-bit table gives 01....11.
    for (int32_t bit = table->bits - 1; bit >= 0; bit--) {
        uint64_t b = 1ULL << bit;
        bits += !(entry->mask & b) ? '.' : (entry->pattern & b) ? '1' : '0';
    }
    fprintf(f, "DECODE: %s %s %d\n", bits.c_str(), entry->name, entry->priority);
    fflush(f);
}

// Adds the number of mask bits to an automatic priority, so a more specific entry ranks higher:
// 0x80000001 with mask 0xff00 gives 1 + 8 = 9, and 0x7fffffff gives -1 + 8 = 7. Other priorities
// are just reinterpreted as signed.
int32_t finalPriority(uint32_t priority, uint64_t mask) {
    // Automatic priorities lie within 32 of 0x80000000; the distance keeps its sign, so the
    // result stays small whatever the mask.
    if (priority - 0x7fffffe0u <= 0x40u) {
        return (int32_t)(priority - 0x80000000u) + __builtin_popcountll(mask);
    }
    return (int32_t)priority;
}

// The values array doubles as the mark of elaboration; createPrimaryDecoder allocates it even for
// a table without entries.
bool elaborated(const decDecodeTable *table) { return table->values != nullptr; }

uint32_t slotCount(const decDecodeTable *table) { return table->primaryMask + 1; }

// Takes the lowest run of common bits, at most eight, as the index. A common mask of 0xfc000000
// gives shift 26 and six bits, thus 64 slots; 0xfff0 gives shift 4 and eight bits, leaving the top
// four to the slot decoders. With no common bit there is a single slot.
void createPrimaryDecoder(decDecodeTable *table) {
    uint64_t common = table->commonMask;
    uint32_t k = 0, s = 0;
    if (common) {
        s = (uint32_t)__builtin_ctzll(common);
        while (k < 8 && s + k < 64 && (common >> (s + k)) & 1) {
            k++;
        }
    }
    table->primaryMask = (1u << k) - 1;
    table->primaryShift = s;
    // From here commonMask covers just the index bits, which is what fillSlot compares an entry's
    // mask with.
    table->commonMask = (uint64_t)table->primaryMask << s;
    for (decEntry *e = table->entries; e; e = e->next) {
        e->primaryIndex = (uint32_t)(e->pattern >> s) & table->primaryMask;
    }
    // An 8-bit table is looked up by the whole byte, so it gets 256 values whatever its index
    // width; decDecode recognises it by the null decoders.
    uint32_t values = table->bits == 8 ? 256 : slotCount(table);
    table->values = (uint32_t *)memoryAlloc(dec.account, values * sizeof(uint32_t), 8);
    std::fill(table->values, table->values + values, table->defaultValue);
    if (table->bits != 8) {
        size_t slots = slotCount(table);
        table->decoders = (decDecoderFn *)memoryCalloc(dec.account, slots * sizeof(decDecoderFn), 8);
        table->chains = (decEntry **)memoryCalloc(dec.account, slots * sizeof(decEntry *), 8);
    }
}

void reportConflicts(const char *name, const std::vector<decEntry *> &slot) {
    for (decEntry *a : slot) {
        for (decEntry *b : slot) {
            if (a == b || a->priority != b->priority || b->reported) {
                continue;
            }
            // Equals b's pattern when the entries agree on the bits both masks test, so that one
            // word can match both. With a as mask 0xf0, pattern 0x10 and b as mask 0x0f, pattern
            // 0x03, this is 0x0f & 0x13 = 0x03, and word 0x13 matches both. It relies on patterns
            // staying within their masks, which decNewEntry ensures.
            uint64_t combined = b->mask & (a->pattern | (b->pattern & ~a->mask));
            if (b->pattern != combined) {
                continue;
            }
            // Keeps the pair from being reported again with the roles swapped.
            a->reported = 1;
            iMessage("E", "DEC_DTEC",
                     "%s: decode table entry conflict (specify different priorities if both "
                     "entries are required)",
                     name);
            iMessage("E", "DEC_DTEC1", "    %-10s mask : 0x%08lx pattern : 0x%08lx) ", a->name,
                     a->mask, a->pattern);
            iMessage("E", "DEC_DTEC2", "    %-10s mask : 0x%08lx pattern : 0x%08lx) ", b->name,
                     b->mask, combined);
        }
    }
}

void freeEntries(const std::vector<decEntry *> &entries) {
    for (decEntry *e : entries) {
        memoryFree(dec.account, e, sizeof(decEntry));
    }
}

void fillSlot(decDecodeTable *table, uint32_t index, const std::vector<decEntry *> &slot) {
    if (table->bits == 8) {
        // Goes from lowest to highest rank, so where entries overlap the first one in the sorted
        // slot is written last and wins.
        for (auto it = slot.rbegin(); it != slot.rend(); ++it) {
            const decEntry *e = *it;
            for (uint32_t b = 0; b < 256; b++) {
                if ((b & e->mask) == e->pattern) {
                    table->values[b] = e->value;
                }
            }
        }
        freeEntries(slot);
        return;
    }
    if (slot.empty()) {
        return;
    }
    // A lone entry that tests nothing beyond the index bits is settled by reaching the slot. With
    // further mask bits it still needs a decoder, since words that do not match it reach the slot
    // too.
    if (slot.size() == 1 && slot[0]->mask == table->commonMask) {
        table->values[index] = slot[0]->value;
        freeEntries(slot);
        return;
    }
    for (size_t i = 0; i < slot.size(); i++) {
        slot[i]->next = i + 1 < slot.size() ? slot[i + 1] : nullptr;
    }
    table->decoders[index] = decExtGenerateDecodeFunction(slot[0], table->bytes,
                                                          table->defaultValue,
                                                          table->printDecoders);
    if (table->decoders[index]) {
        // The entries go away here, so a generated decoder must not refer to them.
        freeEntries(slot);
    } else {
        // No generated decoder: the slot keeps its sorted entries and is interpreted.
        table->chains[index] = slot[0];
    }
}

void createSecondaryDecoders(const char *name, decDecodeTable *table) {
    if (dec.debug) {
        iPrintf("Primary table entries: %u\n", table->entryCount);
        iPrintf("Primary table size:    %u\n", slotCount(table));
        iPrintf("Primary table shift:   %u\n", table->primaryShift);
    }
    std::vector<decEntry *> sorted;
    for (decEntry *e = table->entries; e; e = e->next) {
        sorted.push_back(e);
    }
    // The slots take over the entries, and fillSlot either frees them or keeps them in a chain, so
    // the list must let go of them.
    table->entries = nullptr;
    // Sorting by index lets the loop below consume the entries in one pass; within a slot the
    // highest priority comes first. Entries with identical keys keep list order, newest first,
    // because decNewEntry prepends.
    std::stable_sort(sorted.begin(), sorted.end(), [](const decEntry *a, const decEntry *b) {
        if (a->primaryIndex != b->primaryIndex) {
            return a->primaryIndex < b->primaryIndex;
        }
        if (a->priority != b->priority) {
            return a->priority > b->priority;
        }
        if (a->mask != b->mask) {
            return a->mask > b->mask;
        }
        return a->pattern > b->pattern;
    });
    size_t next = 0;
    for (uint32_t index = 0; index < slotCount(table); index++) {
        std::vector<decEntry *> slot;
        while (next < sorted.size() && sorted[next]->primaryIndex == index) {
            slot.push_back(sorted[next++]);
        }
        if (dec.debug) {
            iPrintf("Primary index %u (entries: %u)\n", index, (uint32_t)slot.size());
            for (const decEntry *e : slot) {
                iPrintf("  %-10s: mask=0x%08lx pattern=0x%08lx priority=%d\n", e->name, e->mask,
                        e->pattern, e->priority);
            }
        }
        reportConflicts(name, slot);
        fillSlot(table, index, slot);
    }
}

} // namespace

// Clears the refusal flag too, so the coverage file is tried again. Entries are freed into the
// current account, so no table may be awaiting elaboration across this call.
void decConfigure(memoryPoolS *pool) {
    if (dec.coverage) {
        fclose(dec.coverage);
    }
    dec = DecState();
    dec.account = memoryAccountCreate(pool, "decode");
    dec.debug = iGetEnvBool(CORVANE_DBG_DECODE);
    dec.printEntries = iGetEnvBool(CORVANE_DBG_PRINT_DECODE);
}

decDecodeTable *decNewDecodeTable(const char *name, uint32_t bits, uint32_t defaultValue,
                                  uint8_t printDecoders, uint8_t noCoverage) {
    if (bits == 0 || bits > 64 || bits % 8) {
        iMessage("E", "DEC_UBW", "%s: unsupported instruction bit width %u", name, bits);
        return nullptr;
    }
    ZLK_ASSERT(dec.account, "decode tables are not configured");
    auto *table = (decDecodeTable *)memoryCalloc(dec.account, sizeof(decDecodeTable), 8);
    table->printDecoders = printDecoders;
    table->noCoverage = noCoverage;
    table->bits = (uint8_t)bits;
    table->bytes = (uint8_t)(bits / 8);
    table->defaultValue = defaultValue;
    table->commonMask = ~0ULL;
    return table;
}

int decNewEntry(const char *tableName, decDecodeTable *table, const char *entryName, uint32_t value,
                uint64_t mask, uint64_t pattern, uint32_t priority) {
    int32_t final = finalPriority(priority, mask);
    if ((int32_t)value < 0) {
        iMessage("E", "DEC_MNG", "%s: entry %s matchValue %d must be positive", tableName,
                 entryName, (int32_t)value);
        return 0;
    }
    // An 8-bit table has no decoders, but it is just as unable to take a new entry once
    // elaborated: the entry would be silently lost.
    if (elaborated(table)) {
        iMessage("E", "DEC_TIU",
                 "%s: entry %s cannot be added to a decode table that is already in use",
                 tableName, entryName);
        return 0;
    }
    // Such an entry could not match, since a word ANDed with the mask has no bits outside it.
    if (pattern & ~mask) {
        iMessage("E", "DEC_VNZP",
                 "%s: entry %s pattern value (0x%lx) contains non-zero bits not present in mask "
                 "(0x%lx)",
                 tableName, entryName, pattern, mask);
        return 0;
    }
    auto *entry = (decEntry *)memoryCalloc(dec.account, sizeof(decEntry), 8);
    // The pointer is kept, not copied, and elaboration messages read it, so the string must live
    // as long as the entry.
    entry->name = entryName;
    entry->value = value;
    entry->mask = mask;
    entry->pattern = pattern;
    entry->priority = final;
    entry->next = table->entries;
    table->entries = entry;
    table->commonMask &= mask;
    table->entryCount++;
    if (dec.printEntries && !table->noCoverage) {
        writeCoverage(table, entry);
    }
    return 1;
}

// Reads the format from the most significant bit down. Apart from separators, characters other
// than 0 and 1 are don't-care bits: 01.. ..11 gives mask 0xc3 and pattern 0x43. The length check
// also catches formats so long that leading bits were shifted out.
int decNewEntryFmtBin(const char *tableName, decDecodeTable *table, const char *entryName,
                      uint32_t value, const char *format, uint32_t priority) {
    uint64_t mask = 0, pattern = 0;
    uint32_t found = 0;
    for (const char *p = format; *p; p++) {
        char c = *p;
        if (c == ' ' || c == '\t' || c == ',' || c == '/' || c == '|') {
            continue;
        }
        mask <<= 1;
        pattern <<= 1;
        if (c == '0' || c == '1') {
            mask |= 1;
            pattern |= (uint64_t)(c == '1');
        }
        found++;
    }
    if (found != table->bits) {
        iMessage("E", "DEC_IPL",
                 "%s: entry %s format '%s' has incorrect length (found %u bits, require %u bits)",
                 tableName, entryName, format, found, (uint32_t)table->bits);
        return 0;
    }
    return decNewEntry(tableName, table, entryName, value, mask, pattern, priority);
}

int decElaborateDecodeTable(const char *tableName, decDecodeTable *table) {
    if (!elaborated(table)) {
        createPrimaryDecoder(table);
        createSecondaryDecoders(tableName, table);
    }
    return 1;
}

// The first match wins, so the chain must be in the order createSecondaryDecoders sorted it.
uint32_t decInterpretSlot(const decEntry *first, uint64_t word, uint32_t defaultValue) {
    for (const decEntry *e = first; e; e = e->next) {
        if ((word & e->mask) == e->pattern) {
            return e->value;
        }
    }
    return defaultValue;
}

uint32_t decDecode(const char *tableName, decDecodeTable *table, uint64_t word) {
    if (!elaborated(table)) {
        decElaborateDecodeTable(tableName, table);
    }
    if (!table->decoders) {
        return table->values[word & 0xff];
    }
    // With shift 26 and mask 0x3f, word 0x7c000214 picks slot 31. A slot with neither decoder nor
    // chain holds its lone entry's value, or the default if it was empty.
    uint32_t i = (uint32_t)(word >> table->primaryShift) & table->primaryMask;
    if (decDecoderFn fn = table->decoders[i]) {
        return fn(word);
    }
    if (const decEntry *chain = table->chains[i]) {
        return decInterpretSlot(chain, word, table->defaultValue);
    }
    return table->values[i];
}
