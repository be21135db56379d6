// The GDB/MI name map and its lookup.
#include "debug/mi_tree.h"

#include "common/message.h"
#include "common/symtab.h"

namespace {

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

struct miTreeStatics {
    symbolTableP names;
    memoryAccountP account;
};

miTreeStatics statics;

} // namespace

void miTreeInit(memoryAccountP account) {
    statics.account = account;
    if (statics.names) {
        return;
    }
    statics.names = symbolTableCreate(account);
    for (uint32_t i = 0; i < MI_NAME_COUNT; i++) {
        const miNameMapEntry &row = nameMap[i];
        if (row.index != i) {
            iMessage("F", "MIT_BE",
                     "MI table bad entry : %u vs %u. Please report miTree:nameMap error to Corvane",
                     row.index, i);
        }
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

const miNameMapEntry *miNameRow(uint32_t index) {
    ZLK_ASSERT(index < MI_NAME_COUNT, "MI name index %u out of range", index);
    return &nameMap[index];
}
