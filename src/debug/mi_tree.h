// The GDB/MI record tree's name map: every field name of GDB's machine interface that the system
// knows is a row of one fixed table, and nodes keep the row's index instead of the text.
#pragma once

#include <cstdint>

#include "common/pool.h"

enum miNodeKind : uint32_t {
    MI_VALUE = 1,
    MI_TUPLE = 2,
    MI_LIST = 3,
};

// Name indexes with a meaning of their own.
constexpr uint32_t MI_NAME_UNKNOWN = 0;
constexpr uint32_t MI_NAME_NONE = 1;
constexpr uint32_t MI_NAME_COUNT = 159;

typedef struct miNameMapEntryS {
    uint32_t index;
    const char *name; // NULL for rows 0 and 1
    uint8_t flag;     // clear only for the table-layout names
    uint32_t kind;    // miNodeKind the field is expected to have
} miNameMapEntry;

// Builds the name lookup once (later calls only change the account) and takes nodes and texts
// from the account. A row out of place (MIT_BE) or a name given twice (MIT_DE) is fatal.
void miTreeInit(memoryAccountP account);
// Destroys the lookup.
void miTreeShutDown(void);

// The row of a name, MI_NAME_UNKNOWN when the map has none; NULL before miTreeInit.
uint32_t miNameIndex(const char *name);
// The row of an index (below MI_NAME_COUNT).
const miNameMapEntry *miNameRow(uint32_t index);
