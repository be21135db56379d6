// Fakes of the decode-table builder that the host decoder is built on.
#include "fake_decode.h"

#include "i86/i86_ext.h"

std::vector<std::string> fakeDecodeErrors;

// An interpreted decode table: the matching entry of highest priority, then numerically highest
// mask, then highest pattern, as the decode-table builder orders a slot's entries.
struct decDecodeTable {
    std::string name;
    unsigned bits;
    uint32_t defaultValue;
    std::vector<FakeDecodeEntry> entries;
};

decDecodeTable *i86ExtNewDecodeTable(const char *name, uint32_t bits, uint32_t defaultValue,
                                     uint8_t, uint8_t) {
    // Like the real tables, these last as long as the process.
    static auto &made = *new std::vector<decDecodeTable *>;
    made.push_back(new decDecodeTable{name, bits, defaultValue, {}});
    return made.back();
}

int i86ExtNewEntryFmtBin(const char *, decDecodeTable *table, const char *label, uint32_t value,
                         const char *format, int32_t priority) {
    uint64_t mask = 0, pattern = 0;
    unsigned n = 0;
    for (const char *f = format; *f; f++) {
        char c = *f;
        if (c == ' ' || c == '\t' || c == ',' || c == '/' || c == '|')
            continue;
        mask <<= 1;
        pattern <<= 1;
        if (c == '0' || c == '1') {
            mask |= 1;
            pattern |= c == '1';
        }
        n++;
    }
    if (n != table->bits) {
        fakeDecodeErrors.push_back(std::string(label) + ": " + format);
        return 0;
    }
    table->entries.push_back({label, value, mask, pattern, priority});
    return 1;
}

int i86ExtElaborateDecodeTable(const char *, decDecodeTable *) { return 1; }

uint32_t i86ExtDecode(const char *, decDecodeTable *table, uint64_t word) {
    const FakeDecodeEntry *e = fakeFirstMatch(table->entries, word);
    return e ? e->value : table->defaultValue;
}

const FakeDecodeEntry *fakeFirstMatch(const std::vector<FakeDecodeEntry> &entries, uint64_t word) {
    const FakeDecodeEntry *best = nullptr;
    for (const auto &e : entries) {
        if ((word & e.mask) != e.pattern)
            continue;
        if (!best || e.priority > best->priority ||
            (e.priority == best->priority &&
             (e.mask > best->mask || (e.mask == best->mask && e.pattern > best->pattern))))
            best = &e;
    }
    return best;
}
