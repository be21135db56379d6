/*
 * Keeps two kinds of debug tables: labels, found by name or address, and source lines, found by
 * address or by file and line. Adding a record puts it both in an address index and in a second
 * structure, the name table for labels or a per-file line index for lines. The indexes hold only
 * the first record of a key, and records with the same key hang off it in linked chains, so
 * lookups return a chain head and the next and previous walks step through the chain before moving
 * to another key. Records belong to their table and live until it is deleted, which releases the
 * indexes first because they read keys out of the records.
 */
#include "objfile/labels.h"

#include <cstddef>
#include <cstring>

#include "common/lut_table.h"
#include "common/message.h"
#include "common/pool.h"
#include "common/symtab.h"

// One definition of a name. It sits in two lists at once: the table-wide definition list and the
// chain of labels sharing its address.
struct labSimLabelS {
    labSimProgTableS *table;
    uint64_t address; // key of the address index
    uint64_t loadAddress;
    uint64_t size;
    symbolEntryP nameEntry;
    const char *file; // interned in the table's file-name table
    uint32_t type;
    uint32_t binding;
    labSimLabelS *nextByName; // definition order
    // Ordered by descending type; among equal types the newest comes first.
    labSimLabelS *nextAtAddr;
};

struct labSimProgTableS {
    // Each entry's value is the newest label defined under that name.
    symbolTableP files;
    symbolTableP names;
    lut256Table byAddr;
    labSimLabelS *first;
    // The link the next label is written to: first while the table is empty, afterwards the last
    // label's nextByName. Appending therefore needs no walk and no empty case.
    labSimLabelS **tail;
};

// One address attributed to a file and line. It is chained with the records of the same address
// and, separately, with those of the same file and line; both chains keep the order of addition.
struct labSimLineS {
    labSimProgLineTableS *table;
    uint64_t address; // key of the address index
    symbolEntryP file;
    uint32_t line; // key of the file's line index
    labSimLineS *nextAtAddr;
    labSimLineS *nextSameLine;
    labSimLineS *lastSameLine; // kept in the first record of a file-and-line chain
};

namespace {

// Per-file data, stored as the value of the file's byPath entry. Its index holds the first record
// of each line number.
struct labFile {
    symbolEntryP entry;
    lut64kTable lines;
};

} // namespace

struct labSimProgLineTableS {
    lut256Table byAddr;
    symbolTableP byPath;
    // Values are the same labFile records that byPath holds, so teardown frees them through byPath
    // only.
    symbolTableP byBase;
    symbolEntryP lastPath; // the file of the last line added: lines come in runs of one file
};

namespace {

// The indexes find keys inside the records through these offsets. The address keys are 64 bits
// wide and the line key 32, so a field's width must stay in step with the index that uses it.
constexpr uint32_t LABEL_KEY = offsetof(labSimLabelS, address);
constexpr uint32_t LINE_KEY = offsetof(labSimLineS, address);
constexpr uint32_t LINE_NUMBER_KEY = offsetof(labSimLineS, line);
constexpr size_t BASE_NAME_MAX = 4096;

// The maximum label type a table keeps (function).
constexpr uint32_t LABEL_TYPE_MAX = 4;

struct labAccounts {
    memoryAccountP table;
    memoryAccountP tables;
    memoryAccountP strings;
};

// Built on first use and shared by all label and line tables.
labAccounts &accounts() {
    static labAccounts a = [] {
        memoryPoolP pool = memoryPoolCreate("labelTables", 0);
        memoryPoolSetBucket(pool, 256);
        labAccounts made;
        made.table = memoryAccountCreate(pool, "table");
        made.tables = memoryAccountCreate(pool, "tables");
        made.strings = memoryAccountCreate(pool, "strings");
        return made;
    }();
    return a;
}

// Records start zeroed, and the code relies on it: chain links, the list head and lastPath are not
// set to null anywhere else.
template <typename T> T *newRecord() {
    return static_cast<T *>(memoryCalloc(accounts().table, sizeof(T), alignof(T)));
}

// The size handed back comes from the pointer's static type, so the pointer must have the type the
// record was allocated with.
template <typename T> void freeRecord(T *record) {
    memoryFree(accounts().table, record, sizeof(T));
}

labSimLabelS *checkedLabel(labSimLabelP label, const char *function) {
    ZLK_ASSERT(label, "Null argument to %s", function);
    return label;
}

// The base name of a path with directories, or NULL when it has none.
const char *baseName(const char *path) {
    const char *slash = strrchr(path, '/');
    const char *backslash = strrchr(path, '\\');
    // The later separator wins, so "src\lib/a.cu" gives "a.cu".
    const char *last = slash > backslash ? slash : backslash;
    return last ? last + 1 : nullptr;
}

} // namespace

////////////////////////////////////////////////////////////////////////////////////////////////////
// Labels
////////////////////////////////////////////////////////////////////////////////////////////////////

labSimProgTableP labSimProgTableNew(void) {
    auto *table = newRecord<labSimProgTableS>();
    table->files = symbolTableCreate(accounts().tables);
    table->names = symbolTableCreate(accounts().tables);
    lut25664Alloc(&table->byAddr);
    // The tail points into the table itself, so a table must not be copied or moved by value.
    table->tail = &table->first;
    return table;
}

void labSimProgTableDelete(labSimProgTableP table) {
    if (!table) {
        return;
    }
    // The index reads each head's key while it is released, so the labels go after it.
    lut25664Free(&table->byAddr, LABEL_KEY);
    for (labSimLabelS *label = table->first, *next; label; label = next) {
        next = label->nextByName;
        freeRecord(label);
    }
    symbolTableDestroy(table->names);
    symbolTableDestroy(table->files);
    freeRecord(table);
}

labSimLabelP labSimProgLabelNew(labSimProgTableP table, const char *name, const char *file,
                                uint64_t address, uint64_t loadAddress, uint64_t size,
                                uint32_t type, uint32_t binding) {
    // Rejected before anything is stored, so the name is not entered either. Callers must expect
    // null for types above 4.
    if (type > LABEL_TYPE_MAX) {
        return nullptr;
    }
    symbolEntryP entry = symbolFindAdd(table->names, name, nullptr);
    auto *newest = static_cast<labSimLabelS *>(symbolValue(entry));
    // Repeating a definition returns the existing label. Only the newest label of the name is
    // compared, and size and file are not part of the test, so a repeat that differs only in size
    // keeps the first size.
    if (newest && newest->address == address && newest->loadAddress == loadAddress &&
        newest->type == type && newest->binding == binding) {
        return newest;
    }

    auto *label = newRecord<labSimLabelS>();
    label->table = table;
    label->address = address;
    label->loadAddress = loadAddress;
    label->size = size;
    label->nameEntry = entry;
    // The label keeps the interned name, not the caller's string, so the caller may release its
    // own copy afterwards.
    label->file = file ? symbolName(symbolFindAdd(table->files, file, nullptr)) : nullptr;
    label->type = type;
    label->binding = binding;
    *table->tail = label;
    table->tail = &label->nextByName;
    // From here on a lookup by name gives this label; earlier ones of the same name remain
    // reachable through the definition list and their address chain.
    symbolSet(entry, label);

    auto *head = static_cast<labSimLabelS *>(lut25664Find(&table->byAddr, address));
    labSimLabelS *before = nullptr;
    labSimLabelS *at = head;
    // Skips only strictly higher types. With types 4, 2 in the chain, a new 2 lands between them,
    // ahead of the older 2, while a new 4 becomes the head.
    while (at && at->type > type) {
        before = at;
        at = at->nextAtAddr;
    }
    label->nextAtAddr = at;
    if (before) {
        before->nextAtAddr = label;
    } else {
        // The new label takes over the index slot. Its nextAtAddr was set to the old head just
        // above, so the rest of the chain stays reachable.
        lut25664InsertOrReplace(&table->byAddr, label, LABEL_KEY, false);
    }
    return label;
}

labSimLabelP labSimProgGetByName(labSimProgTableP table, const char *name) {
    symbolEntryP entry = symbolFind(table->names, name);
    return entry ? static_cast<labSimLabelS *>(symbolValue(entry)) : nullptr;
}

// Gives the head of the nearest chain, the label with the highest type there. Size is not checked,
// so the address may lie beyond the label's end.
labSimLabelP labSimProgLookupByAddr(labSimProgTableP table, uint64_t address) {
    return static_cast<labSimLabelS *>(lut25664FindPrev(&table->byAddr, address));
}

labSimLabelP labSimProgLookupByAddrFS(labSimProgTableP table, uint64_t address) {
    return labSimProgLookupByAddr(table, address);
}

labSimLabelP labSimProgLookupByLoadAddr(labSimProgTableP table, uint64_t loadAddress) {
    return labSimProgLookupByAddr(table, loadAddress);
}

// Walks in definition order, not alphabetically; a null label starts at the first one.
labSimLabelP labSimProgNextName(labSimProgTableP table, labSimLabelP label) {
    if (label) {
        return label->nextByName;
    }
    return table ? table->first : nullptr;
}

labSimLabelP labSimProgNextAddr(labSimProgTableP table, labSimLabelP label) {
    if (label && label->nextAtAddr) {
        return label->nextAtAddr;
    }
    // Reached at the end of a chain. Its last label can stand in for the head because both carry
    // the same address, the only thing the key offset refers to.
    return static_cast<labSimLabelS *>(lut25664IterNext(&table->byAddr, label, LABEL_KEY));
}

// Addresses go downwards, but labels within one address still come in chain order, highest type
// first.
labSimLabelP labSimProgPrevAddr(labSimProgTableP table, labSimLabelP label) {
    if (label && label->nextAtAddr) {
        return label->nextAtAddr;
    }
    return static_cast<labSimLabelS *>(lut25664IterPrev(&table->byAddr, label, LABEL_KEY));
}

const char *labSimLabelName(labSimLabelP label) {
    return symbolName(checkedLabel(label, "labSimLabelName")->nameEntry);
}

uint64_t labSimLabelAddr(labSimLabelP label) {
    return checkedLabel(label, "labSimLabelAddr")->address;
}

uint64_t labSimLabelLoadAddr(labSimLabelP label) {
    return checkedLabel(label, "labSimLabelLoadAddr")->loadAddress;
}

uint32_t labSimLabelType(labSimLabelP label) {
    return checkedLabel(label, "labSimLabelType")->type;
}

uint32_t labSimLabelBinding(labSimLabelP label) {
    return checkedLabel(label, "labSimLabelBinding")->binding;
}

uint64_t labSimLabelSize(labSimLabelP label) {
    return checkedLabel(label, "labSimLabelSize")->size;
}

////////////////////////////////////////////////////////////////////////////////////////////////////
// Lines
////////////////////////////////////////////////////////////////////////////////////////////////////

labSimProgLineTableP labSimProgLineTableNew(void) {
    auto *table = newRecord<labSimProgLineTableS>();
    lut25664Alloc(&table->byAddr);
    table->byPath = symbolTableCreate(accounts().tables);
    table->byBase = symbolTableCreate(accounts().tables);
    return table;
}

namespace {

// Frees one file's line index and then its record. The index is given the key offset, so the line
// records must still be alive.
int freeFile(symbolEntryP entry, void *) {
    auto *file = static_cast<labFile *>(symbolValue(entry));
    if (file) {
        lut64k32Free(&file->lines, LINE_NUMBER_KEY);
        freeRecord(file);
    }
    return 0;
}

} // namespace

void labSimProgLineTableDelete(labSimProgLineTableP table) {
    if (!table) {
        return;
    }
    // Every record is in exactly one address chain; collect them before the index goes.
    labSimLineS *all = nullptr;
    // Gathers all records into one list without allocating. The iteration resumes from a head's
    // key, so nothing may be freed inside the loop.
    for (void *head = lut25664IterNext(&table->byAddr, nullptr, LINE_KEY); head;
         head = lut25664IterNext(&table->byAddr, head, LINE_KEY)) {
        for (auto *line = static_cast<labSimLineS *>(head); line; line = line->nextAtAddr) {
            line->lastSameLine = all; // the chains are no longer needed: reuse the link
            all = line;
        }
    }
    // Must come before the line records are freed and before byPath, whose entries lead to the
    // per-file data, is destroyed.
    symbolFindAll(table->byPath, freeFile, nullptr);
    lut25664Free(&table->byAddr, LINE_KEY);
    for (labSimLineS *line = all, *next; line; line = next) {
        next = line->lastSameLine;
        freeRecord(line);
    }
    symbolTableDestroy(table->byBase);
    symbolTableDestroy(table->byPath);
    freeRecord(table);
}

labSimLineP labSimProgLineNew(labSimProgLineTableP table, const char *file, uint32_t line,
                              uint32_t column, uint64_t address) {
    // A run of lines from one file costs one string comparison each instead of a table lookup.
    symbolEntryP entry = table->lastPath && strcmp(symbolName(table->lastPath), file) == 0
                             ? table->lastPath
                             : symbolFind(table->byPath, file);
    labFile *record = nullptr;
    if (entry) {
        record = static_cast<labFile *>(symbolValue(entry));
    } else {
        // First line of this path: create its record and index, then make it findable by base name
        // too. A path without directories gets no byBase entry, since byPath already holds that
        // exact name.
        entry = symbolAdd(table->byPath, file, nullptr);
        record = newRecord<labFile>();
        record->entry = entry;
        lut64k32Alloc(&record->lines);
        symbolSet(entry, record);
        if (const char *base = baseName(file)) {
            char buffer[BASE_NAME_MAX + 1];
            strncpy(buffer, base, BASE_NAME_MAX);
            buffer[BASE_NAME_MAX] = 0;
            symbolAdd(table->byBase, buffer, record); // the first file of a base name keeps it
        }
    }
    table->lastPath = entry;

    auto *added = newRecord<labSimLineS>();
    added->table = table;
    added->address = address;
    added->file = entry;
    added->line = line;

    auto *head = static_cast<labSimLineS *>(lut25664Find(&table->byAddr, address));
    if (!head) {
        lut25664InsertOrReplace(&table->byAddr, added, LINE_KEY, true);
    } else {
        // Appending leaves the first record added for an address as the head, so that is the one
        // an address lookup returns.
        labSimLineS *last = head;
        while (last->nextAtAddr) {
            last = last->nextAtAddr;
        }
        last->nextAtAddr = added;
    }

    auto *first = static_cast<labSimLineS *>(lut64k32Find(&record->lines, line));
    if (!first) {
        // The first record is its own last. Adding A, B, C for one line gives A.last = A, then
        // A.next = B with A.last = B, then B.next = C with A.last = C; only A's last link is kept
        // current.
        added->lastSameLine = added;
        lut64k32InsertOrReplace(&record->lines, added, LINE_NUMBER_KEY, true);
    } else {
        first->lastSameLine->nextSameLine = added;
        first->lastSameLine = added;
    }
    return added;
}

// Offset is the distance from the found line's address: 0x108 with a line at 0x100 gives 8. It is
// left untouched when nothing is found.
labSimLineP labSimProgLineByAddr(labSimProgLineTableP table, uint64_t address, uint64_t *offset) {
    if (!table) {
        return nullptr;
    }
    auto *line = static_cast<labSimLineS *>(lut25664FindPrev(&table->byAddr, address));
    if (line && offset) {
        *offset = address - line->address;
    }
    return line;
}

// Fills in the addresses of the requested line or, if it has no code, of the nearest line that
// does, and returns how many were written. The full path is tried before the base name. Zero means
// an unknown file, no lines, or a maximum of zero.
uint32_t labSimProgLineByFileLine(labSimProgLineTableP table, const char *file, uint32_t line,
                                  uint64_t *addresses, uint32_t *actualLine, uint32_t maximum) {
    if (!table || !file) {
        return 0;
    }
    symbolEntryP entry = symbolFind(table->byPath, file);
    if (!entry) {
        entry = symbolFind(table->byBase, file);
    }
    auto *record = entry ? static_cast<labFile *>(symbolValue(entry)) : nullptr;
    if (!record) {
        return 0;
    }
    auto *next = static_cast<labSimLineS *>(lut64k32FindNext(&record->lines, line));
    auto *prev = static_cast<labSimLineS *>(lut64k32FindPrev(&record->lines, line));
    labSimLineS *chosen;
    if (next && next->line == line) {
        chosen = next;
    } else if (!next) {
        chosen = prev;
    } else if (!prev) {
        chosen = next;
    } else {
        ZLK_ASSERT(next != prev, "Debug line information incorrectly loaded");
        // A tie goes to the later line: for 12 between 10 and 14 both distances are 2, so 14 is
        // chosen; between 11 and 14 it is 11.
        chosen = (line - prev->line) < (next->line - line) ? prev : next;
    }
    if (!chosen) {
        return 0;
    }
    if (actualLine) {
        *actualLine = chosen->line;
    }
    uint32_t count = 0;
    // Addresses come in order of addition and are cut off at the maximum; the count does not tell
    // whether more exist.
    for (labSimLineS *at = chosen; at && count < maximum; at = at->nextSameLine) {
        addresses[count++] = at->address;
    }
    return count;
}

labSimLineP labSimProgNextLine(labSimProgLineTableP table, labSimLineP line) {
    if (line && line->nextAtAddr) {
        return line->nextAtAddr;
    }
    return table ? static_cast<labSimLineS *>(lut25664IterNext(&table->byAddr, line, LINE_KEY))
                 : nullptr;
}

labSimLineP labSimProgPrevLine(labSimProgLineTableP table, labSimLineP line) {
    if (line && line->nextAtAddr) {
        return line->nextAtAddr;
    }
    return table ? static_cast<labSimLineS *>(lut25664IterPrev(&table->byAddr, line, LINE_KEY))
                 : nullptr;
}

// These read the record directly, so the line must not be null. The file name belongs to the line
// table and goes away with it.
const char *labSimLineFile(labSimLineP line) { return symbolName(line->file); }
uint32_t labSimLineNumber(labSimLineP line) { return line->line; }
uint64_t labSimLineAddr(labSimLineP line) { return line->address; }

namespace {

// Carries the caller's function and its user pointer through the symbol table's single user
// argument.
struct allFilesContext {
    labFileFn function;
    void *user;
};

int callForFile(symbolEntryP entry, void *user) {
    auto *context = static_cast<allFilesContext *>(user);
    context->function(symbolName(entry), context->user);
    return 0;
}

} // namespace

// Reports each full path once, in the symbol table's sorted order, however many lines it has. A
// null table makes no calls.
void labSimProgAllFiles(labSimProgLineTableP table, labFileFn function, void *user) {
    if (!table) {
        return;
    }
    allFilesContext context = {function, user};
    symbolFindAllSorted(table->byPath, callForFile, &context);
}
