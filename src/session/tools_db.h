// The tools database: which tool extension libraries belong to which processor models. The
// platform builder asks it, for each processor it builds, for the entries that match the model,
// and attaches the tool library each one names. Four entries are built in; an XML file named by
// CORVANE_TOOL_DATA_FILE adds more.
#pragma once

#include <cstdint>

#include "common/pool.h"

// One entry: patterns for the model (NULL matches anything) and the tool's VLNV.
typedef struct tiEntryS {
    struct tiEntryS *next;
    const char *vendor;
    const char *library;
    const char *name;
    const char *version;
    const char *variant;
    const char *toolVendor;
    const char *toolLibrary;
    const char *toolName;
    const char *toolVersion;
    uint8_t allocated; // read from the file: the texts belong to the database
} tiEntry, *tiEntryP;

// What the builder asks about: each text NULL when it is not to be tested.
typedef struct tiQueryS {
    const char *vendor;
    const char *library;
    const char *name;
    const char *version;
    const char *variant;
} tiQuery;

// The vendor of the maker's own intercept libraries, which the built-in entries name.
#define TI_MAKER_VENDOR "corvane.com"

// Links the built-in entries and, on the first call in the process, reads the file. A spec of the
// file without a processor and a tool, or a file without any entry, is fatal (XC_IF).
void tiInit(memoryAccountP account);
// The next entry after previous (the first for NULL) that the query matches, or NULL.
tiEntryP tiNextEntryMatching(tiEntryP previous, const tiQuery *query);
// Frees the entries read from the file and empties the list.
void tiFree(memoryAccountP account);
