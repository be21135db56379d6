// GDB/MI record trees: the name map and its lookup, nodes, the record parser, the indented
// serialiser, comparison, search and the typed queries.
#include "debug/mi_tree.h"

#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>

#include "common/message.h"
#include "common/symtab.h"

namespace {

// Turns a line of GDB/MI output into a tree of nodes, writes trees out again as text and answers
// questions about both. miTreeInit must run first: it loads this table into a symbol table that
// the parser asks for each field name, so a node keeps a row number. miParseString moves one
// shared cursor along the line while parseResult, parseMembers and parseValue call one another for
// nested values; the caller gets a sibling chain to free with miTreeDelete. A row's position must
// equal its index, and the MI_N_ constants repeat some of these numbers, so rows cannot be moved
// freely.
const miNameMapEntry nameMap[MI_NAME_COUNT] = {
    {0, nullptr, 1, MI_TUPLE},
    {1, nullptr, 1, MI_TUPLE},
    {2, "action", 1, MI_VALUE},
    {3, "addr", 1, MI_VALUE},
    {4, "address", 1, MI_VALUE},
    {5, "addressable-size", 1, MI_VALUE},
    {6, "address-size", 1, MI_VALUE},
    {7, "addrh", 1, MI_VALUE},
    {8, "alignment", 0, MI_VALUE},
    {9, "arch", 1, MI_VALUE},
    {10, "argname", 1, MI_VALUE},
    {11, "args", 1, MI_LIST},
    {12, "arguments", 1, MI_LIST},
    {13, "asm_insns", 1, MI_LIST},
    {14, "at", 0, MI_VALUE},
    {15, "attr", 1, MI_VALUE},
    {16, "begin", 1, MI_VALUE},
    {17, "bkpt", 1, MI_TUPLE},
    {18, "bkptno", 1, MI_VALUE},
    {19, "body", 1, MI_LIST},
    {20, "BreakpointTable", 1, MI_TUPLE},
    {21, "build-directory", 1, MI_VALUE},
    {22, "changed-registers", 1, MI_LIST},
    {23, "changelist", 1, MI_LIST},
    {24, "children", 1, MI_LIST},
    {25, "class", 1, MI_VALUE},
    {26, "cmdname", 1, MI_VALUE},
    {27, "colhdr", 0, MI_VALUE},
    {28, "col_name", 0, MI_VALUE},
    {29, "commands", 1, MI_LIST},
    {30, "cond", 1, MI_VALUE},
    {31, "contents", 1, MI_VALUE},
    {32, "current-thread", 1, MI_VALUE},
    {33, "cwd", 1, MI_VALUE},
    {34, "depth", 1, MI_VALUE},
    {35, "description", 1, MI_VALUE},
    {36, "disp", 1, MI_VALUE},
    {37, "enabled", 1, MI_VALUE},
    {38, "end", 1, MI_VALUE},
    {39, "endian", 1, MI_VALUE},
    {40, "exception", 1, MI_VALUE},
    {41, "exceptions", 1, MI_LIST},
    {42, "executable", 1, MI_VALUE},
    {43, "executableoffset", 1, MI_VALUE},
    {44, "exit-code", 1, MI_VALUE},
    {45, "exp", 1, MI_VALUE},
    {46, "expression", 1, MI_VALUE},
    {47, "file", 1, MI_VALUE},
    {48, "files", 1, MI_LIST},
    {49, "format", 1, MI_VALUE},
    {50, "frame", 1, MI_TUPLE},
    {51, "fullname", 1, MI_VALUE},
    {52, "func", 1, MI_VALUE},
    {53, "func-name", 1, MI_VALUE},
    {54, "get", 1, MI_VALUE},
    {55, "group", 1, MI_VALUE},
    {56, "group-id", 1, MI_VALUE},
    {57, "groups", 1, MI_LIST},
    {58, "handle", 1, MI_VALUE},
    {59, "has_more", 1, MI_VALUE},
    {60, "hdr", 1, MI_VALUE},
    {61, "help", 1, MI_VALUE},
    {62, "host-exec", 1, MI_VALUE},
    {63, "host-hostname", 1, MI_VALUE},
    {64, "host-pid", 1, MI_VALUE},
    {65, "icount", 1, MI_VALUE},
    {66, "id", 1, MI_VALUE},
    {67, "ident", 1, MI_VALUE},
    {68, "ignore", 1, MI_VALUE},
    {69, "index", 1, MI_VALUE},
    {70, "inst", 1, MI_VALUE},
    {71, "lang", 1, MI_VALUE},
    {72, "level", 1, MI_VALUE},
    {73, "line", 1, MI_VALUE},
    {74, "line_asm_insn", 1, MI_VALUE},
    {75, "locals", 1, MI_LIST},
    {76, "macro-info", 1, MI_VALUE},
    {77, "maxArgs", 1, MI_VALUE},
    {78, "members", 1, MI_LIST},
    {79, "memory", 1, MI_LIST},
    {80, "message", 1, MI_VALUE},
    {81, "minArgs", 1, MI_VALUE},
    {82, "mode", 1, MI_VALUE},
    {83, "modes", 1, MI_LIST},
    {84, "qdx-connection-info", 1, MI_TUPLE},
    {85, "qdx-context-info", 1, MI_TUPLE},
    {86, "qdx-exec", 1, MI_VALUE},
    {87, "qdx-help", 1, MI_LIST},
    {88, "qdx-hostname", 1, MI_VALUE},
    {89, "qdx-label-address", 1, MI_TUPLE},
    {90, "qdx-list-command-args", 1, MI_VALUE},
    {91, "qdx-list-commands", 1, MI_LIST},
    {92, "qdx-list-events", 1, MI_LIST},
    {93, "qdx-list-exceptions", 1, MI_TUPLE},
    {94, "qdx-list-executables", 1, MI_LIST},
    {95, "qdx-list-modes", 1, MI_TUPLE},
    {96, "qdx-list-processor-info", 1, MI_LIST},
    {97, "qdx-list-processors", 1, MI_LIST},
    {98, "qdx-list-register-group-names", 1, MI_TUPLE},
    {99, "qdx-list-register-groups", 1, MI_TUPLE},
    {100, "qdx-list-register-group-values", 1, MI_VALUE},
    {101, "qdx-mi-version", 1, MI_TUPLE},
    {102, "qdx-pid", 1, MI_VALUE},
    {103, "qdx-read-net", 1, MI_TUPLE},
    {104, "qdx-read-register", 1, MI_TUPLE},
    {105, "qdx-read-pse-register", 1, MI_TUPLE},
    {106, "qdx-value-label", 1, MI_TUPLE},
    {107, "msg", 1, MI_VALUE},
    {108, "name", 1, MI_VALUE},
    {109, "new-thread-id", 1, MI_VALUE},
    {110, "nr_cols", 0, MI_VALUE},
    {111, "nr_rows", 0, MI_VALUE},
    {112, "number", 1, MI_VALUE},
    {113, "number-of-threads", 1, MI_VALUE},
    {114, "numchild", 1, MI_VALUE},
    {115, "object", 1, MI_VALUE},
    {116, "offset", 1, MI_VALUE},
    {117, "opcodes", 1, MI_VALUE},
    {118, "option", 1, MI_VALUE},
    {119, "optionlist", 1, MI_VALUE},
    {120, "original-location", 1, MI_VALUE},
    {121, "pid", 1, MI_VALUE},
    {122, "param", 1, MI_VALUE},
    {123, "path", 1, MI_VALUE},
    {124, "path_expr", 1, MI_VALUE},
    {125, "platform", 1, MI_VALUE},
    {126, "prefix", 1, MI_VALUE},
    {127, "processor", 1, MI_VALUE},
    {128, "protocol-version", 1, MI_VALUE},
    {129, "pse", 1, MI_VALUE},
    {130, "reason", 1, MI_VALUE},
    {131, "recurring", 1, MI_VALUE},
    {132, "register-names", 1, MI_LIST},
    {133, "register-values", 1, MI_LIST},
    {134, "severity", 1, MI_VALUE},
    {135, "showlist", 1, MI_VALUE},
    {136, "hard", 1, MI_VALUE},
    {137, "source-path", 1, MI_VALUE},
    {138, "src_and_asm_line", 1, MI_VALUE},
    {139, "stack", 1, MI_LIST},
    {140, "stack-args", 1, MI_LIST},
    {141, "stopped-threads", 1, MI_VALUE},
    {142, "symbol", 1, MI_VALUE},
    {143, "tclcmd", 1, MI_VALUE},
    {144, "thread-groups", 1, MI_VALUE},
    {145, "thread-id", 1, MI_VALUE},
    {146, "thread-ids", 1, MI_VALUE},
    {147, "thread-type", 1, MI_VALUE},
    {148, "time", 1, MI_VALUE},
    {149, "times", 1, MI_VALUE},
    {150, "toolname", 1, MI_VALUE},
    {151, "type", 1, MI_VALUE},
    {152, "unset", 1, MI_VALUE},
    {153, "value", 1, MI_VALUE},
    {154, "variant", 1, MI_VALUE},
    {155, "what", 1, MI_VALUE},
    {156, "width", 0, MI_VALUE},
    {157, "without-gdb", 1, MI_VALUE},
    {158, "wpt", 1, MI_TUPLE},
};

// State shared by the whole unit: the lookup that miNameIndex reads, the account that
// miParseResult passes on, and the names already reported. miTreeShutDown drops the lookup alone,
// so a name reported before it stays reported.
struct miTreeStatics {
    symbolTableP names;
    memoryAccountP account;
    // Names met in records that the map lacks: each is reported once.
    std::set<std::string> missing;
};

miTreeStatics statics;

} // namespace

void miTreeInit(memoryAccountP account) {
    // Assigned before the early return, because a repeated call must still replace the account.
    statics.account = account;
    if (statics.names) {
        return;
    }
    statics.names = symbolTableCreate(account);
    for (uint32_t i = 0; i < MI_NAME_COUNT; i++) {
        const miNameMapEntry &row = nameMap[i];
        // Position and index must agree, since miNameRow and miGetNodeName subscript the table
        // directly. If row 50 were left out, the row numbered 51 would sit at position 50 and this
        // check would report 51 vs 50.
        if (row.index != i) {
            iMessage("F", "MIT_BE",
                     "MI table bad entry : %u vs %u. Please report miTree:nameMap error to Corvane",
                     row.index, i);
        }
        // Rows 0 and 1 have no name and stay out of the lookup. The symbol's value is a pointer
        // into nameMap itself; the cast drops const for storage, and miNameIndex reads it back as
        // const.
        if (row.name && !symbolAdd(statics.names, row.name, const_cast<miNameMapEntry *>(&row))) {
            iMessage("F", "MIT_DE",
                     "MI table duplicate entry '%s'. Please report miTree:nameMap error to Corvane",
                     row.name);
        }
    }
}

void miTreeShutDown(void) {
    if (statics.names) {
        symbolTableDestroy(statics.names);
        // The null pointer marks the lookup as absent: miNameIndex then answers MI_NAME_UNKNOWN,
        // and the next miTreeInit builds it anew.
        statics.names = nullptr;
    }
}

uint32_t miNameIndex(const char *name) {
    if (!statics.names) {
        return MI_NAME_UNKNOWN;
    }
    symbolEntryP entry = symbolFind(statics.names, name);
    return entry ? static_cast<const miNameMapEntry *>(symbolValue(entry))->index : MI_NAME_UNKNOWN;
}

// Indexes 0 and 1 are accepted and give rows whose name is null, so a caller has to test the name
// before using it.
const miNameMapEntry *miNameRow(uint32_t index) {
    ZLK_ASSERT(index < MI_NAME_COUNT, "MI name index %u out of range", index);
    return &nameMap[index];
}

// Nodes ---------------------------------------------------------------------------------------

namespace {

// Common start of the three kinds. The braces zero the fields, then last is aimed at the node's
// own first, so that the first miNodeAdd needs no special case. Because of this pointer into
// itself, a node must not be copied by value.
miNodeP newNode(uint32_t kind, uint32_t name) {
    auto *node = new miNodeS{};
    node->kind = kind;
    node->name = name;
    node->last = &node->first;
    return node;
}

// strdup allocates with malloc, which is why values are released with free while nodes use delete.
// A null text stays null.
char *copyText(const char *text) { return text ? strdup(text) : nullptr; }

} // namespace

miNodeP miNodeCreateValue(uint32_t name, const char *text) {
    miNodeP node = newNode(MI_VALUE, name);
    node->value = copyText(text);
    return node;
}

// Formats into a fixed buffer, so the value is cut after 1023 characters; a longer text has to go
// through miNodeCreateValue.
miNodeP miNodeCreateFmt(uint32_t name, const char *format, ...) {
    char text[1024];
    va_list ap;
    va_start(ap, format);
    vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    return miNodeCreateValue(name, text);
}

miNodeP miNodeCreateTuple(uint32_t name) { return newNode(MI_TUPLE, name); }

miNodeP miNodeCreateList(uint32_t name) { return newNode(MI_LIST, name); }

// Appends without a walk: last holds the address of the link to fill, either the parent's first or
// the previous child's next. The child must be a single node, because last moves to its next and
// not to the end of a chain. The parent then owns it, as miNodeDelete frees children; with a null
// parent it stays with the caller.
void miNodeAdd(miNodeP parent, miNodeP child) {
    if (!parent) {
        return;
    }
    ZLK_ASSERT(parent->kind != MI_VALUE, "miNodeAdd: adding to wrong type of node");
    *parent->last = child;
    parent->last = &child->next;
}

// Walks to the end of the chain, so node must not be null and the cost grows with the length. A
// parent's last pointer is not moved, so children are to be added with miNodeAdd.
void miNodeAppend(miNodeP node, miNodeP sibling) {
    while (node->next) {
        node = node->next;
    }
    node->next = sibling;
}

void miNodeReplaceValue(miNodeP node, const char *text) {
    ZLK_ASSERT(node->kind == MI_VALUE, "miNodeReplaceValue : must be a leaf");
    // A null text means keep the current value, not clear it.
    if (!text) {
        return;
    }
    free(node->value);
    node->value = copyText(text);
}

// Children go first through miTreeDelete, which calls back here for each one, so the recursion is
// as deep as the tree. Nothing is unlinked: a parent or an earlier sibling that still points to
// the node has to be corrected by the caller.
void miNodeDelete(miNodeP node) {
    if (!node) {
        return;
    }
    miTreeDelete(node->first);
    free(node->value);
    delete node;
}

void miTreeDelete(miNodeP node) {
    while (node) {
        // Read before the delete, since the link lives in the node that is about to be freed.
        miNodeP next = node->next;
        miNodeDelete(node);
        node = next;
    }
}

// Parsing -------------------------------------------------------------------------------------

namespace {

// Each format takes the whole input line as its one %s. The abort after the message keeps the
// noreturn promise, on which parseValue depends: it has no return after its last call.
[[noreturn]] void parseFailure(const char *id, const char *format, const char *line) {
    iMessage("F", id, format, line);
    ZLK_ABORT("%s", "unexpected return");
}

// Newline and carriage return count as the end too, so a record may be passed with its line ending
// still attached.
bool isLineEnd(char c) { return c == 0 || c == '\n' || c == '\r'; }

uint32_t lookupName(const std::string &name) {
    uint32_t index = miNameIndex(name.c_str());
    // insert gives second as true only for a name not yet in the set, so the warning comes once
    // per name. The node built for such a name keeps its value, but the text of its name is lost.
    if (index == MI_NAME_UNKNOWN && statics.missing.insert(name).second) {
        iMessage("W", "MI_TME",
                 "MI table missing entry '%s'. Please report miTree:nameMap error to Corvane",
                 name.c_str());
    }
    return index;
}

miNodeP parseValue(const char *&p, uint32_t name, const char *line);

// A result (name=value) or, in lists and tuples, a bare value.
miNodeP parseResult(const char *&p, const char *line) {
    // Names cannot start with a quote, bracket or brace, so one character tells a bare value from
    // a named one. In ["a","b"] both members take this branch and get MI_NAME_NONE.
    if (*p == '"' || *p == '[' || *p == '{') {
        return parseValue(p, MI_NAME_NONE, line);
    }
    const char *start = p;
    while (miIsValidVariableChar(*p)) {
        p++;
    }
    // A wrong closing character ends here too: in [line="1"} parseMembers waits for ], passes the
    // } on, and no name character is found.
    if (p == start) {
        parseFailure("MI_MIMN", "Invalid name token in GDB/MI response: %s", line);
    }
    std::string name(start, p);
    if (*p != '=') {
        parseFailure("MI_MIME", "Missing '=' token in GDB/MI response: %s", line);
    }
    p++;
    // For frame={level="0"} the cursor now stands on the brace and the name becomes row 50. The
    // nested call for level arrives here again with row 72 and the cursor on the quote.
    return parseValue(p, lookupName(name), line);
}

// The members of a tuple or list up to its closing character; a record cut short ends them.
void parseMembers(const char *&p, miNodeP node, char close, const char *line) {
    // Each turn has to move the cursor: a comma is skipped, and otherwise parseResult consumes
    // something or does not return. Commas are neither counted nor demanded, so a trailing one
    // adds no member.
    while (!isLineEnd(*p) && *p != close) {
        if (*p == ',') {
            p++;
            continue;
        }
        miNodeAdd(node, parseResult(p, line));
    }
    // Tested again because the loop also stops at the end of the line, where there is no closing
    // character to step over.
    if (*p == close) {
        p++;
    }
}

// Leaves the cursor just past the value, which is where parseMembers and miParseString go on. The
// opening character alone fixes the node's kind; the kind given in the name map is not consulted.
miNodeP parseValue(const char *&p, uint32_t name, const char *line) {
    if (*p == '"') {
        std::string text;
        p++;
        for (;; p++) {
            if (*p == 0) {
                parseFailure("GDBW_MICQ",
                             "Missing closing '\"' at end of GDB/MI response value: %s", line);
            }
            if (*p == '"') {
                p++;
                break;
            }
            // An escaped quote adds a quote without ending the value, and \n and \t become control
            // characters. The p[1] test keeps a backslash at the very end from stepping over the
            // NUL; the next turn then reports the missing quote.
            if (*p == '\\' && p[1]) {
                p++;
                text += *p == 'n' ? '\n' : *p == 't' ? '\t' : *p;
            } else {
                text += *p;
            }
        }
        return miNodeCreateValue(name, text.c_str());
    }
    if (*p == '[' || *p == '{') {
        bool list = *p == '[';
        miNodeP node = list ? miNodeCreateList(name) : miNodeCreateTuple(name);
        p++;
        parseMembers(p, node, list ? ']' : '}', line);
        return node;
    }
    parseFailure("MI_MIVT", "Invalid token at start of GDB/MI response value: %s", line);
}

// The token is the run of digits a client may put before a command and GDB repeats in its answer:
// 12^done becomes ^done.
const char *skipToken(const char *line) {
    while (isdigit((unsigned char)*line)) {
        line++;
    }
    return line;
}

} // namespace

// The result tells whether the line is a record, not whether it carried results. prefix, classWord
// and tree may each be null, and those given are cleared first. Malformed results do not answer
// false; they end in parseFailure.
bool miParseString(const char *line, memoryAccountP account, char *prefix, char *classWord,
                   miNodeP *tree) {
    (void)account;
    if (prefix) {
        *prefix = 0;
    }
    if (classWord) {
        *classWord = 0;
    }
    if (tree) {
        *tree = nullptr;
    }
    const char *p = skipToken(line);
    if (!*p || !miIsPrefix(*p)) {
        return false;
    }
    char kind = *p++;
    if (prefix) {
        *prefix = kind;
    }
    // Records starting with ~, @, & or * stop here with only the prefix set. Those starting with
    // +, = or ^ go on to a class word and results.
    if (miIsOutOfBandPrefix(kind) && kind != '+' && kind != '=') {
        return true;
    }
    const char *word = p;
    while (*p && *p != ',' && !isspace((unsigned char)*p)) {
        p++;
    }
    if (classWord) {
        // The copy is cut to 135 characters plus the NUL, so MI_CLASS_BYTES is enough for a word
        // of any length. The cursor has passed the whole word all the same.
        size_t n = std::min<size_t>(p - word, MI_CLASS_BYTES - 1);
        memcpy(classWord, word, n);
        classWord[n] = 0;
    }
    if (isLineEnd(*p)) {
        return true;
    }
    // The word ended at a blank, so no result list follows and the line is refused, although
    // prefix and classWord are already filled.
    if (*p != ',') {
        return false;
    }
    miNodeP first = nullptr;
    // For ^done,level="0",line="7" the first turn makes level the head of the chain and a later
    // one hangs line behind it, so the chain keeps the order of the text.
    while (!isLineEnd(*p)) {
        if (*p == ',') {
            p++;
            continue;
        }
        miNodeP result = parseResult(p, line);
        if (first) {
            miNodeAppend(first, result);
        } else {
            first = result;
        }
    }
    if (tree) {
        *tree = first;
    } else {
        // Results are parsed even when the caller wants no tree, so the chain has to be freed
        // here.
        miTreeDelete(first);
    }
    return true;
}

// NULL covers several outcomes: no record at all, a record of another type, and a result record
// without results such as a bare ^done. A chain that is returned belongs to the caller.
miNodeP miParseResult(const char *line) {
    char prefix;
    char classWord[MI_CLASS_BYTES];
    miNodeP tree;
    if (!miParseString(line, statics.account, &prefix, classWord, &tree)) {
        return nullptr;
    }
    if (prefix != '^') {
        // Records starting with + or = also produce chains, so the tree must be released before it
        // is dropped.
        miTreeDelete(tree);
        return nullptr;
    }
    return tree;
}

// Serialising ---------------------------------------------------------------------------------

namespace {

// A blank with bit 7 added, 0x20 + 0x80, just as LINE_END is 0x0A + 0x80. This keeps the layout
// distinct from ordinary blanks inside a value.
constexpr char INDENT = char(0xA0);
constexpr char LINE_END = char(0x8A);

void indent(stringVar out, uint32_t depth) {
    for (uint32_t i = 0; i < depth * 4; i++) {
        svAppendC(out, INDENT);
    }
}

// Writes the node and its later siblings. A frame that holds level="0" comes out at depth 0 as
// frame={ and a line end, four indent bytes, level="0" and a line end, then } and a line end.
void serializeChain(stringVar out, miNodeP node, uint32_t depth) {
    for (; node; node = node->next) {
        const char *name = miGetNodeName(node);
        if (name) {
            indent(out, depth);
            svAppendS(out, name);
            svAppendC(out, '=');
        } else {
            indent(out, depth);
        }
        if (node->kind == MI_VALUE) {
            svAppendC(out, '"');
            miCleanString(out, node->value ? node->value : "");
            svAppendC(out, '"');
        } else {
            bool list = node->kind == MI_LIST;
            svAppendC(out, list ? '[' : '{');
            // An empty tuple or list skips the line end and the second indent and stays on one
            // line as {} or [].
            if (node->first) {
                svAppendC(out, LINE_END);
                serializeChain(out, node->first, depth + 1);
                indent(out, depth);
            }
            svAppendC(out, list ? ']' : '}');
        }
        if (node->next) {
            svAppendC(out, ',');
        }
        svAppendC(out, LINE_END);
    }
}

} // namespace

void miTreeSerializeIndented(stringVar out, miNodeP node) {
    serializeChain(out, node, 0);
    // This last byte is a plain newline, unlike the layout line ends before it. A null node yields
    // nothing else.
    svAppendC(out, '\n');
}

// Leaves out the node's own name and brackets and starts its children at depth 0. A null or
// childless node gives just the final newline.
void miBranchSerializeIndented(stringVar out, miNodeP node) {
    serializeChain(out, node ? node->first : nullptr, 0);
    svAppendC(out, '\n');
}

void miTreeDump(miNodeP node) {
    stringVar out = svNew(256);
    miTreeSerializeIndented(out, node);
    iPrintf("%s\n", svString(out));
    svOld(out);
}

// Queries -------------------------------------------------------------------------------------

const char *miGetNodeName(miNodeP node) {
    // Both reserved indexes and anything beyond the table answer null, which keeps the subscript
    // in range. serializeChain takes null as a sign to write the value without a name.
    if (!node || node->name <= MI_NAME_NONE || node->name >= MI_NAME_COUNT) {
        return nullptr;
    }
    return nameMap[node->name].name;
}

miNodeP miGetSibling(miNodeP node) { return node ? node->next : nullptr; }
bool miIsConst(miNodeP node) { return node && node->kind == MI_VALUE; }
bool miIsTuple(miNodeP node) { return node && node->kind == MI_TUPLE; }
bool miIsList(miNodeP node) { return node && node->kind == MI_LIST; }
bool miNodeHasName(miNodeP node, uint32_t name) { return node && node->name == name; }

// The first match wins when a name occurs twice. Members whose names the map lacks share
// MI_NAME_UNKNOWN, so they cannot be told apart here.
miNodeP miGetTupleMember(miNodeP tuple, uint32_t name) {
    if (!tuple) {
        return nullptr;
    }
    ZLK_ASSERT(tuple->kind == MI_TUPLE, "miGetTupleMember is not a tuple");
    for (miNodeP child = tuple->first; child; child = child->next) {
        if (child->name == name) {
            return child;
        }
    }
    return nullptr;
}

// Begin with a null member to get the first child, then pass each result back in. Null marks the
// end as well as the start, so a loop has to stop on it or it begins again.
miNodeP miGetNextMember(miNodeP node, miNodeP member) {
    ZLK_ASSERT(node && node->kind != MI_VALUE, "miGetNextMember given a constant");
    return member ? member->next : node->first;
}

// The same walk as miGetNextMember, but here a tuple fails the assertion as well.
miNodeP miGetNextListMember(miNodeP list, miNodeP member) {
    ZLK_ASSERT(list && list->kind == MI_LIST, "miGetNextListMember is not a list");
    return member ? member->next : list->first;
}

// The pointer belongs to the node and ends with it or with the next miNodeReplaceValue. Null can
// also mean a value node that was created without text.
const char *miGetStringValue(miNodeP node) { return miIsConst(node) ? node->value : nullptr; }

char *miAllocStringValue(miNodeP node, memoryAccountP account) {
    const char *text = miGetStringValue(node);
    return text ? memoryStralloc(account, text) : nullptr;
}

namespace {

// The whole text as a number with C's base detection.
bool convertNumber(miNodeP node, uint64_t *value, uint64_t maximum, const char *id,
                   const char *format) {
    // A null node, tuple or list fails silently; the message below is kept for text that is not a
    // number.
    if (!miIsConst(node)) {
        return false;
    }
    ZLK_ASSERT(node->value, "%s: Missing const value", miGetNodeName(node));
    const char *text = node->value;
    char *end = nullptr;
    // strtoull sets errno on overflow but does not clear it on success, so an old error would
    // otherwise be taken for a new one.
    errno = 0;
    unsigned long long number = strtoull(text, &end, 0);
    // strtoull alone would accept an empty text, stop quietly at the first foreign character and
    // wrap a negative number to a large one. With base 0, 0x10 gives 16 and 010 gives 8, while
    // 12abc is refused because end stands on the a.
    if (!*text || *end || errno || number > maximum || strchr(text, '-')) {
        iMessage("E", id, format, text);
        return false;
    }
    *value = number;
    return true;
}

} // namespace

// The value is written only on success. 4294967295 still passes, and 4294967296 gets the message.
bool miGetUns32Value(miNodeP node, uint32_t *value) {
    uint64_t number;
    if (!convertNumber(node, &number, UINT32_MAX, "GDBW_MIVV",
                       "Expecting numeric value in GDB/MI response, got '%s'")) {
        return false;
    }
    *value = uint32_t(number);
    return true;
}

bool miGetAddrValue(miNodeP node, uint64_t *value) {
    return convertNumber(node, value, UINT64_MAX, "GDBW_MIVA",
                         "Expecting address value in GDB/MI response, got '%s'");
}

// Comparing and searching ---------------------------------------------------------------------

bool miDeepCompareTrees(miNodeP a, miNodeP b, miValueCompareFn compare) {
    // Two chains that end together are equal so far; if only one has ended, the other has more
    // members.
    if (!a || !b) {
        return !a && !b;
    }
    if (a->kind != b->kind || a->name != b->name) {
        return false;
    }
    // Later siblings are compared before this node's own content, so a callback sees the last
    // value of a chain first, and the recursion goes one level deeper per sibling. Order counts:
    // the same fields in another order are unequal.
    if (!miDeepCompareTrees(a->next, b->next, compare)) {
        return false;
    }
    if (a->kind == MI_VALUE) {
        if (compare) {
            // The callback is asked only about values whose kind and name already agree, so it has
            // just the texts to judge.
            return compare(a, b);
        }
        ZLK_ASSERT(a->value && b->value, "%s: Missing value string for const variable",
                   miGetNodeName(a));
        return strcmp(a->value, b->value) == 0;
    }
    return miDeepCompareTrees(a->first, b->first, compare);
}

namespace {

bool compareIgnoringLine(miNodeP a, miNodeP b) {
    // Testing one side is enough, as the names have been found equal by now. Two frames that
    // differ only in line="10" and line="20" therefore compare as equal.
    if (a->name == MI_N_LINE) {
        return true;
    }
    ZLK_ASSERT(a->value && b->value, "%s: Missing value string for const variable",
               miGetNodeName(a));
    return strcmp(a->value, b->value) == 0;
}

} // namespace

bool miDeepCompareIgnoreLine(miNodeP a, miNodeP b) {
    return miDeepCompareTrees(a, b, compareIgnoringLine);
}

bool miFindNodes(miNodeP node, uint32_t name, miFindFn function, void *user) {
    if (!node) {
        return false;
    }
    if (node->name == name) {
        return function(node, user);
    }
    if (node->kind == MI_VALUE) {
        return true;
    }
    bool result = false;
    for (miNodeP child = node->first; child; child = child->next) {
        result = miFindNodes(child, name, function, user);
    }
    return result;
}

// Record classification -----------------------------------------------------------------------

bool miIsResultPrefix(char c) { return c == '^'; }
bool miIsConsoleOutputPrefix(char c) { return c == '~'; }
bool miIsTargetOutputPrefix(char c) { return c == '@'; }
bool miIsLogOutputPrefix(char c) { return c == '&'; }
bool miIsExecAsyncOutputPrefix(char c) { return c == '*'; }
bool miIsExecAsyncInfoPrefix(char c) { return c == '='; }
bool miIsLoadAsyncInfoPrefix(char c) { return c == '+'; }
// The test of c comes first because strchr also finds the terminating NUL and would take the end
// of a text for a prefix.
bool miIsOutOfBandPrefix(char c) { return c && strchr("&*+=@~", c); }
bool miIsPrefix(char c) { return miIsOutOfBandPrefix(c) || miIsResultPrefix(c); }

bool miIsResult(const char *line) { return !*line || *line == '^'; }

bool miIsResultExit(const char *line) { return *line == '^' && strstr(line + 1, "exit"); }

// In 7^error,msg="x" the token is skipped and the word stops at the comma, giving MI_RC_ERROR.
// MI_RC_NONE stands both for a line that is no result record and for a class word missing from the
// list.
uint32_t miGetResultClass(const char *line) {
    if (!*line) {
        return MI_RC_EMPTY;
    }
    const char *p = skipToken(line);
    if (*p != '^') {
        return MI_RC_NONE;
    }
    p++;
    size_t n = strcspn(p, ", \t\r\n");
    std::string word(p, n);
    // The empty word is listed so that a bare ^ counts as done.
    static const struct {
        const char *word;
        uint32_t resultClass;
    } classes[] = {{"", MI_RC_DONE},          {"done", MI_RC_DONE},   {"running", MI_RC_RUNNING},
                   {"connected", MI_RC_CONNECTED}, {"error", MI_RC_ERROR}, {"exit", MI_RC_EXIT}};
    for (const auto &c : classes) {
        if (word == c.word) {
            return c.resultClass;
        }
    }
    return MI_RC_NONE;
}

bool miGetAsyncClass(const char *line) {
    const char *p = skipToken(line);
    return *p == '*' && strstr(p + 1, "stopped");
}

namespace {
// The backslashes are doubled because the record spells out \032 as four characters instead of
// holding the byte itself. The prefix is thus ten characters long, which is the array size less
// its NUL.
const char ANNOTATION[] = "~\"\\032\\032";
constexpr size_t ANNOTATION_CHARS = sizeof ANNOTATION - 1;
} // namespace

bool miIsAnnotation(const char *line) { return strncmp(line, ANNOTATION, ANNOTATION_CHARS) == 0; }

// The result points into the caller's line, so it lives no longer than that line.
const char *miSkipAnnotationPrefix(const char *line) {
    ZLK_ASSERT(miIsAnnotation(line), "%s: Expecting MI annotation record prefix. Got %s", __func__,
               line);
    return line + ANNOTATION_CHARS;
}

// The cast matters because isalnum is undefined for a negative char, which bytes above 0x7F can
// be.
bool miIsValidVariableChar(char c) { return isalnum((unsigned char)c) || c == '-' || c == '_'; }

// Appends to whatever out already holds. A quote inside a value becomes \", so it cannot be read
// as the end of the value; bytes without a case of their own pass unchanged.
void miCleanString(stringVar out, const char *text) {
    for (; *text; text++) {
        switch (*text) {
        case '\t': svAppendS(out, "\\t"); break;
        case '\n': svAppendS(out, "\\n"); break;
        case '\r': svAppendS(out, "\\r"); break;
        case '"': svAppendS(out, "\\\""); break;
        case '\\': svAppendS(out, "\\\\"); break;
        default: svAppendC(out, *text); break;
        }
    }
}
