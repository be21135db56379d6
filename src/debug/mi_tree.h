// GDB/MI record trees: parsing the output records of GDB's machine interface, building trees to
// send, serialising, comparing and querying them. Every field name that the system knows is a
// row of one fixed table, and nodes keep the row's index instead of the text.
#pragma once

#include <cstdint>

#include "common/pool.h"
#include "common/strings.h"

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

// One node of a tree: a value (a constant text), a tuple ({...}) or a list ([...]). A tree is a
// chain of siblings; the top level of a parsed record is the chain of its results.
typedef struct miNodeS *miNodeP;
struct miNodeS {
    miNodeP next;
    uint32_t kind;  // miNodeKind
    uint32_t name;  // row of the name map
    char *value;    // own copy, values only (may be NULL)
    miNodeP first;  // tuples and lists
    miNodeP *last;  // where the next child goes
};

// Result classes of miGetResultClass.
enum miResultClass : uint32_t {
    MI_RC_NONE = 0,
    MI_RC_EMPTY = 1,
    MI_RC_DONE = 2,
    MI_RC_RUNNING = 3,
    MI_RC_CONNECTED = 4,
    MI_RC_ERROR = 5,
    MI_RC_EXIT = 6,
};

// The size of the caller's buffer for the class word of a record.
constexpr uint32_t MI_CLASS_BYTES = 136;

// Building.
miNodeP miNodeCreateValue(uint32_t name, const char *text);
miNodeP miNodeCreateFmt(uint32_t name, const char *format, ...) __attribute__((format(printf, 2, 3)));
miNodeP miNodeCreateTuple(uint32_t name);
miNodeP miNodeCreateList(uint32_t name);
void miNodeAdd(miNodeP parent, miNodeP child);
void miNodeAppend(miNodeP node, miNodeP sibling);
void miNodeReplaceValue(miNodeP node, const char *text);
// Frees the node and its children, not its siblings.
void miNodeDelete(miNodeP node);
// Frees a whole sibling chain.
void miTreeDelete(miNodeP node);

// Parsing. The prefix is the record's first character after its token (0 when none), the class
// word goes into a buffer of MI_CLASS_BYTES, the tree is the chain of results (NULL when none).
bool miParseString(const char *line, memoryAccountP account, char *prefix, char *classWord,
                   miNodeP *tree);
// The result chain of a result record ("^"), else NULL.
miNodeP miParseResult(const char *line);

// Serialising in the indented form (layout bytes have bit 7 set: 0xA0 indents, 0x8A line ends).
void miTreeSerializeIndented(stringVar out, miNodeP node);
void miBranchSerializeIndented(stringVar out, miNodeP node);
void miTreeDump(miNodeP node);

// Queries; NULL nodes answer false or NULL.
const char *miGetNodeName(miNodeP node);
miNodeP miGetSibling(miNodeP node);
bool miIsConst(miNodeP node);
bool miIsTuple(miNodeP node);
bool miIsList(miNodeP node);
bool miNodeHasName(miNodeP node, uint32_t name);
miNodeP miGetTupleMember(miNodeP tuple, uint32_t name);
miNodeP miGetNextMember(miNodeP node, miNodeP member);
miNodeP miGetNextListMember(miNodeP list, miNodeP member);
const char *miGetStringValue(miNodeP node);
char *miAllocStringValue(miNodeP node, memoryAccountP account);
bool miGetUns32Value(miNodeP node, uint32_t *value);
bool miGetAddrValue(miNodeP node, uint64_t *value);

// Comparing and searching.
typedef bool (*miValueCompareFn)(miNodeP a, miNodeP b);
bool miDeepCompareTrees(miNodeP a, miNodeP b, miValueCompareFn compare);
bool miDeepCompareIgnoreLine(miNodeP a, miNodeP b);
typedef bool (*miFindFn)(miNodeP node, void *user);
bool miFindNodes(miNodeP node, uint32_t name, miFindFn function, void *user);

// Record classification.
bool miIsResultPrefix(char c);
bool miIsConsoleOutputPrefix(char c);
bool miIsTargetOutputPrefix(char c);
bool miIsLogOutputPrefix(char c);
bool miIsExecAsyncOutputPrefix(char c);
bool miIsExecAsyncInfoPrefix(char c);
bool miIsLoadAsyncInfoPrefix(char c);
bool miIsOutOfBandPrefix(char c);
bool miIsPrefix(char c);
bool miIsResult(const char *line);
bool miIsResultExit(const char *line);
uint32_t miGetResultClass(const char *line);
bool miGetAsyncClass(const char *line);
bool miIsAnnotation(const char *line);
const char *miSkipAnnotationPrefix(const char *line);
bool miIsValidVariableChar(char c);
void miCleanString(stringVar out, const char *text);

// Rows of the name map that callers test.
enum miName : uint32_t {
    MI_N_ADDR = 3,
    MI_N_ARGS = 11,
    MI_N_BKPT = 17,
    MI_N_FILE = 47,
    MI_N_FRAME = 50,
    MI_N_FULLNAME = 51,
    MI_N_FUNC = 52,
    MI_N_LEVEL = 72,
    MI_N_LINE = 73,
    MI_N_MSG = 107,
    MI_N_NAME = 108,
    MI_N_NUMBER = 112,
    MI_N_OPTION = 118,
    MI_N_OPTIONLIST = 119,
    MI_N_PREFIX = 126,
    MI_N_SHOWLIST = 135,
    MI_N_SOURCE_PATH = 137,
    MI_N_STACK = 139,
    MI_N_STACK_ARGS = 140,
    MI_N_VALUE = 153,
};
