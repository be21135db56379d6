// Reading GDB's result records into values, and the console text of MI-1 GDBs: frame lines,
// source lines, source listings and show lists.
#include "debug/gdb_mi.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "common/env.h"
#include "common/message.h"

namespace {

// The listing position of GDB's list command, shared by every GDB.
struct listingPosition {
    // File of the latest listing request; together with askedLine it tells whether a request
    // repeats the one before.
    std::string file;
    // The line as requested, not the line reached. It stays the same while repeated requests move
    // nextLine forward.
    uint32_t askedLine = 0;
    uint32_t nextLine = 0;
};
listingPosition listing;

// Includes room for a terminator, so a frame line is cut to 2047 characters.
constexpr size_t FRAME_LINE_BYTES = 2048;
constexpr size_t LISTING_LINE_BYTES = 512;

// The results of a record of the given class, or NULL.
miNodeP resultsOf(const char *record, uint32_t resultClass) {
    // The class is checked before parsing, so a missing record and one of another class both give
    // null. A tree that is returned belongs to the caller, who releases it with miTreeDelete.
    if (!record || miGetResultClass(record) != resultClass) {
        return nullptr;
    }
    return miParseResult(record);
}

// Looks at the first result of the record only, which must be a plain value with the given name;
// otherwise the answer is null. The text is allocated from the account before the tree is deleted,
// so it does not depend on the tree.
char *copyFirstValue(const char *record, uint32_t resultClass, uint32_t name,
                     memoryAccountP account) {
    miNodeP tree = resultsOf(record, resultClass);
    char *copy = nullptr;
    if (miIsConst(tree) && miNodeHasName(tree, name)) {
        copy = miAllocStringValue(tree, account);
    }
    miTreeDelete(tree);
    return copy;
}

// A null text gives an empty field. For "main" in a field of 4 bytes, terminate stores "mai" and a
// zero, while without it all four letters are stored and no zero follows.
void copyField(char *destination, size_t size, const char *text, bool terminate) {
    if (!text) {
        destination[0] = 0;
        return;
    }
    if (terminate) {
        snprintf(destination, size, "%s", text);
    } else {
        // The whole field is used; a text that fills it has no terminator.
        size_t n = std::min(strlen(text), size);
        memcpy(destination, text, n);
        if (n < size) {
            destination[n] = 0;
        }
    }
}

std::string trimRight(std::string text) {
    // The cast is needed because isspace is undefined for negative char values. Besides blanks
    // this removes the carriage return that getline leaves on lines from DOS files.
    while (!text.empty() && isspace((unsigned char)text.back())) {
        text.pop_back();
    }
    return text;
}

// One frame line: "#level addr in func (a=1, b=2) at file:line".
std::string frameLine(miNodeP frame, bool withLevel) {
    // Parts missing from the record are left out one by one. A full frame gives "#1 0x80 in main
    // (n=3) at a.c:12"; without the level the text starts at the address.
    std::string text;
    const char *level = miGetStringValue(miGetTupleMember(frame, MI_N_LEVEL));
    const char *addr = miGetStringValue(miGetTupleMember(frame, MI_N_ADDR));
    const char *func = miGetStringValue(miGetTupleMember(frame, MI_N_FUNC));
    const char *file = miGetStringValue(miGetTupleMember(frame, MI_N_FILE));
    const char *line = miGetStringValue(miGetTupleMember(frame, MI_N_LINE));
    miNodeP args = miGetTupleMember(frame, MI_N_ARGS);
    if (withLevel && level) {
        text += std::string("#") + level + " ";
    }
    if (addr) {
        text += std::string(addr) + " ";
        // "in" joins an address to a function, so it appears only when both are there.
        if (func) {
            text += "in ";
        }
    }
    if (func) {
        text += std::string(func) + " ";
    }
    // An argument list without entries still prints as "()"; a frame with no argument list prints
    // no parentheses.
    if (args && !miIsConst(args)) {
        text += "(";
        bool first = true;
        for (miNodeP a = miGetNextMember(args, nullptr); a; a = miGetNextMember(args, a)) {
            const char *name = miIsTuple(a) ? miGetStringValue(miGetTupleMember(a, MI_N_NAME)) : nullptr;
            const char *value = miIsTuple(a) ? miGetStringValue(miGetTupleMember(a, MI_N_VALUE)) : nullptr;
            // An argument lacking its name or value is skipped before first changes, so no stray
            // comma appears.
            if (!name || !value) {
                continue;
            }
            text += std::string(first ? "" : ", ") + name + "=" + value;
            first = false;
        }
        text += ") ";
    }
    if (file && line) {
        text += std::string("at ") + file + ":" + line;
    }
    if (text.size() > FRAME_LINE_BYTES - 1) {
        text.resize(FRAME_LINE_BYTES - 1);
    }
    return text;
}

// Opens the file, removing leading directories one at a time until it opens.
bool openSource(std::ifstream &in, const std::string &path) {
    // For "/a/b/c.c" the tries are "/a/b/c.c", "a/b/c.c", "b/c.c" and "c.c", the last three
    // relative to the working directory. This finds sources whose tree was moved after the build.
    bool trace = iGetEnvBool(CORVANE_DBG_QDX_SEARCH_SRC);
    std::string tried = path;
    for (;;) {
        if (trace) {
            iPrintf("QDX looking for source file '%s'\n", tried.c_str());
        }
        // A successful open clears the failure state left by the tries before it, so the one
        // stream can be used again.
        in.open(tried);
        if (in.is_open()) {
            if (trace) {
                iPrintf("    -found file.\n");
            }
            return true;
        }
        if (trace) {
            iPrintf("    -did not find file.\n");
        }
        size_t slash = tried.find_first_of("/\\");
        // No separator left means that the bare file name has been tried too, which ends the loop.
        if (slash == std::string::npos) {
            return false;
        }
        tried.erase(0, slash + 1);
    }
}

// The source line of the last annotation ("file:line:offset:..."); false when it cannot be read.
bool annotatedSourceLine(const char *annotation, std::string &out) {
    if (!annotation || !miIsAnnotation(annotation)) {
        return false;
    }
    std::string text = miSkipAnnotationPrefix(annotation);
    // file:line:offset:...; the file may itself hold no ':' on this host.
    size_t c1 = text.find(':');
    // A missing colon is passed along as npos, so the one test below covers all three positions.
    size_t c2 = c1 == std::string::npos ? c1 : text.find(':', c1 + 1);
    size_t c3 = c2 == std::string::npos ? c2 : text.find(':', c2 + 1);
    if (c3 == std::string::npos) {
        return false;
    }
    std::string file = text.substr(0, c1);
    std::string lineText = text.substr(c1 + 1, c2 - c1 - 1);
    std::string offsetText = text.substr(c2 + 1, c3 - c2 - 1);
    char *end;
    unsigned long offset = strtoul(offsetText.c_str(), &end, 10);
    // The line number is printed as text and need only be non-empty, but the offset must be a
    // number to its last character, because it is used to seek.
    if (lineText.empty() || offsetText.empty() || *end) {
        return false;
    }
    std::ifstream in;
    if (!openSource(in, file)) {
        return false;
    }
    // The offset is a byte position in the file, so the line is read directly without counting the
    // lines before it.
    in.seekg(std::streamoff(offset));
    std::string source;
    if (!std::getline(in, source)) {
        return false;
    }
    out = lineText + "    " + trimRight(source);
    return true;
}

// Prints the source text named by the annotation. When that cannot be read, it falls back to the
// two results after the frame, which must be line and then file, and prints for example "12
// in a.c". If they are absent too, nothing is printed.
void sourceLine(gdbwProcessP gdb, miNodeP frame, const char *annotation) {
    std::string text;
    if (annotatedSourceLine(annotation, text)) {
        gdbwConsoleOutput(gdb, text.c_str());
        return;
    }
    miNodeP next = miGetSibling(frame);
    miNodeP after = miGetSibling(next);
    if (miNodeHasName(next, MI_N_LINE) && miNodeHasName(after, MI_N_FILE)) {
        text = std::string(miGetStringValue(next)) + "      in " + miGetStringValue(after);
        gdbwConsoleOutput(gdb, text.c_str());
    }
}

// Calls itself for nested lists and hands down the prefix collected so far: prefix "print " with
// option "address" set to "on" prints "print address: on". The list must be the last result of its
// parent.
void showList(gdbwProcessP gdb, miNodeP list, const std::string &prefix) {
    ZLK_ASSERT(!miGetSibling(list), "Unexpected sibling for showlist node");
    for (miNodeP m = miGetNextMember(list, nullptr); m; m = miGetNextMember(list, m)) {
        miNodeP first = miIsTuple(m) ? miGetNextMember(m, nullptr) : nullptr;
        // The members are recognised by position as well as by name: the value must directly
        // follow the name, and a nested list its prefix. Entries of another shape are skipped
        // without a message.
        if (miNodeHasName(m, MI_N_OPTION) && miNodeHasName(first, MI_N_NAME) &&
            miNodeHasName(miGetSibling(first), MI_N_VALUE)) {
            std::string line = prefix + miGetStringValue(first) + ": " +
                               miGetStringValue(miGetSibling(first));
            gdbwConsoleOutput(gdb, line.c_str());
        } else if (miNodeHasName(m, MI_N_OPTIONLIST) && miNodeHasName(first, MI_N_PREFIX) &&
                   miNodeHasName(miGetSibling(first), MI_N_SHOWLIST)) {
            showList(gdb, miGetSibling(first), prefix + miGetStringValue(first));
        }
    }
}

void sourceListing(gdbwProcessP gdb, const char *file, uint32_t line) {
    uint32_t start = line;
    if (listing.file == file && listing.askedLine == line) {
        start = listing.nextLine;
    } else {
        listing.file = std::string(file).substr(0, 511);
        listing.askedLine = line;
    }
    listing.nextLine = start + 10;
    std::ifstream in(file);
    if (!in.is_open()) {
        return;
    }
    std::string text;
    // Reads from the top of the file, as line starts are not known, and drops lines before start.
    // A file that ends early just gives a shorter listing.
    for (uint32_t number = 1; number < start + 10 && std::getline(in, text); number++) {
        if (number < start) {
            continue;
        }
        if (text.size() > LISTING_LINE_BYTES - 1) {
            text.resize(LISTING_LINE_BYTES - 1);
        }
        char head[32];
        // The number is padded to six columns and followed by two blanks; 32 bytes are ample for
        // the ten digits of the largest value.
        snprintf(head, sizeof head, "%-6u  ", number);
        gdbwConsoleOutput(gdb, (head + trimRight(text)).c_str());
    }
}

} // namespace

// Returns how many addresses were stored. The array must have room for maximum entries and number
// must not be null, while line and the three strings may be.
uint32_t gdbwParseBreakpointResult(const char *record, uint32_t *number, uint64_t *addresses,
                                   uint32_t maximum, stringVar file, stringVar fullName,
                                   stringVar function, uint32_t *line, memoryAccountP account) {
    (void)account;
    *number = 0;
    if (line) {
        *line = 0;
    }
    uint32_t found = 0;
    miNodeP tree = resultsOf(record, MI_RC_DONE);
    // The breakpoint must be the first result; otherwise the caller gets 0 locations and a
    // breakpoint number of 0.
    if (!miIsTuple(tree) || !miNodeHasName(tree, MI_N_BKPT)) {
        miTreeDelete(tree);
        return 0;
    }
    miGetUns32Value(miGetTupleMember(tree, MI_N_NUMBER), number);
    // The breakpoint, then the tuples of its locations when it has several.
    std::vector<miNodeP> candidates;
    // Collects both layouts into one list: locations that follow the breakpoint as siblings, and
    // locations in a list inside it. The loop below then treats them alike.
    for (miNodeP t = tree; t; t = miGetSibling(t)) {
        candidates.push_back(t);
        // GDB 13 lists the locations of a breakpoint inside it.
        if (miIsTuple(t)) {
            for (miNodeP m = miGetNextMember(t, nullptr); m; m = miGetNextMember(t, m)) {
                if (miIsList(m)) {
                    for (miNodeP l = miGetNextListMember(m, nullptr); l;
                         l = miGetNextListMember(m, l)) {
                        if (miIsTuple(l)) {
                            candidates.push_back(l);
                        }
                    }
                }
            }
        }
    }
    for (miNodeP t : candidates) {
        // Tested before a candidate is read, so once the array is full the file, line and function
        // stay those of earlier locations.
        if (found >= maximum) {
            break;
        }
        if (!miIsTuple(t)) {
            continue;
        }
        miNodeP addr = miGetTupleMember(t, MI_N_ADDR);
        const char *addrText = miGetStringValue(addr);
        // GDB writes texts such as <MULTIPLE> or <PENDING> where there is no single address. Such
        // a candidate is passed over whole, names included.
        if (!addrText || addrText[0] == '<') {
            continue;
        }
        miNodeP fileNode = miGetTupleMember(t, MI_N_FILE);
        miNodeP lineNode = miGetTupleMember(t, MI_N_LINE);
        // Taken only as a pair, so that a line is not combined with the file of another location.
        // Later candidates overwrite earlier ones.
        if (fileNode && lineNode) {
            if (line) {
                miGetUns32Value(lineNode, line);
            }
            if (file) {
                svReplaceS(file, miGetStringValue(fileNode));
            }
        }
        if (const char *text = miGetStringValue(miGetTupleMember(t, MI_N_FULLNAME)); text && fullName) {
            svReplaceS(fullName, text);
        }
        if (const char *text = miGetStringValue(miGetTupleMember(t, MI_N_FUNC)); text && function) {
            svReplaceS(function, text);
        }
        uint64_t address;
        if (miGetAddrValue(addr, &address)) {
            addresses[found++] = address;
        }
    }
    // The candidates point into this tree, so it can be deleted only after the loop.
    miTreeDelete(tree);
    return found;
}

// Reads a tree that stays the caller's. Level, address and function are required; without one of
// them the result is false and info is left untouched.
bool gdbwParseParseFrameInfo(miNodeP tree, gdbwFrameInfoS *info) {
    if (!miIsTuple(tree) || !miNodeHasName(tree, MI_N_FRAME)) {
        return false;
    }
    miNodeP level = miGetTupleMember(tree, MI_N_LEVEL);
    miNodeP addr = miGetTupleMember(tree, MI_N_ADDR);
    miNodeP func = miGetTupleMember(tree, MI_N_FUNC);
    if (!level || !addr || !func) {
        return false;
    }
    // Set beforehand so that a conversion that stores nothing leaves zero rather than an old
    // value.
    info->level = 0;
    info->address = 0;
    miGetUns32Value(level, &info->level);
    miGetAddrValue(addr, &info->address);
    // The function name may fill its field without a terminator, so readers must limit themselves
    // to the field's size; file and fullName below do end with a zero.
    copyField(info->function, sizeof info->function, miGetStringValue(func), false);
    info->line = 0;
    miNodeP line = miGetTupleMember(tree, MI_N_LINE);
    const char *lineText = miGetStringValue(line);
    if (lineText) {
        char *end;
        // Base 0 accepts decimal and 0x forms. The whole text must be a number: "12" gives 12,
        // while "12x" and an empty text give 0.
        unsigned long value = strtoul(lineText, &end, 0);
        info->line = *lineText && !*end ? uint32_t(value) : 0;
    }
    copyField(info->file, sizeof info->file, miGetStringValue(miGetTupleMember(tree, MI_N_FILE)), true);
    copyField(info->fullName, sizeof info->fullName,
              miGetStringValue(miGetTupleMember(tree, MI_N_FULLNAME)), true);
    return true;
}

// Null when the record is not of the error class or does not begin with a message.
char *gdbwParseErrorResult(const char *record, memoryAccountP account) {
    return copyFirstValue(record, MI_RC_ERROR, MI_N_MSG, account);
}

// The record ^done,value="5" gives the text 5; an error record gives null.
char *gdbwParseValueResult(const char *record, memoryAccountP account) {
    return copyFirstValue(record, MI_RC_DONE, MI_N_VALUE, account);
}

char *gdbwParseSourcePathResult(const char *record, memoryAccountP account) {
    return copyFirstValue(record, MI_RC_DONE, MI_N_SOURCE_PATH, account);
}

// The name and kind of the first result decide what is printed: frames, a show list, a single
// value or a source listing. A successful record of another shape prints nothing.
void gdbwGenerateMi1ResultOutput(gdbwProcessP gdb, const char *record, const char *lastAnnotation,
                                 memoryAccountP account) {
    (void)account;
    uint32_t resultClass = miGetResultClass(record);
    if (resultClass == MI_RC_ERROR) {
        miNodeP tree = miParseResult(record);
        if (!miNodeHasName(tree, MI_N_MSG) || !miIsConst(tree)) {
            iMessage("E", "GDBW_MI1E", "Invalid MI1 error response: %s", record);
        } else {
            gdbwErrorOutput(gdb, "");
            gdbwErrorOutput(gdb, miGetStringValue(tree));
        }
        miTreeDelete(tree);
        return;
    }
    if (resultClass != MI_RC_DONE) {
        iMessage("E", "GDBW_MI1I", "Invalid MI1 response: %s", record);
        return;
    }
    miNodeP tree = miParseResult(record);
    if (miIsTuple(tree) && miNodeHasName(tree, MI_N_FRAME)) {
        // A backtrace arrives as sibling frames, which are printed in the record's order.
        for (miNodeP f = tree; f; f = miGetSibling(f)) {
            if (miIsTuple(f) && miNodeHasName(f, MI_N_FRAME)) {
                gdbwConsoleOutput(gdb, frameLine(f, true).c_str());
            }
        }
        // Source text is shown for the first frame only, and only when an annotation was given.
        if (lastAnnotation && *lastAnnotation) {
            sourceLine(gdb, tree, lastAnnotation);
        }
    } else if (miIsTuple(tree) && miNodeHasName(tree, MI_N_SHOWLIST)) {
        showList(gdb, tree, "");
    } else if (miIsConst(tree) && miNodeHasName(tree, MI_N_VALUE)) {
        ZLK_ASSERT(!miGetSibling(tree), "Unexpected sibling for value node");
        const char *value = miGetStringValue(tree);
        // An empty value is shown as a pair of quotes, as an empty line would look like no answer.
        gdbwConsoleOutput(gdb, *value ? value : "\"\"");
    } else if (miNodeHasName(tree, MI_N_LINE) && miNodeHasName(miGetSibling(tree), MI_N_FILE)) {
        char *end;
        const char *lineText = miGetStringValue(tree);
        unsigned long line = strtoul(lineText ? lineText : "", &end, 10);
        // A line that is not wholly a number prints no listing and leaves the listing position as
        // it was.
        if (lineText && *lineText && !*end) {
            sourceListing(gdb, miGetStringValue(miGetSibling(tree)), uint32_t(line));
        }
    }
    miTreeDelete(tree);
}

// Takes over the tree in *lastFrame and replaces it with the new one, so the pointer must be null
// or hold a tree from an earlier call. The caller must not delete the old tree itself.
void gdbwGenerateMi1StopOutput(gdbwProcessP gdb, const char *record, const char *lastAnnotation,
                               miNodeP *lastFrame) {
    miNodeP tree = resultsOf(record, MI_RC_DONE);
    if (!miIsTuple(tree) || !miNodeHasName(tree, MI_N_FRAME)) {
        // Without a frame the remembered one is dropped as well, so the next stop that has a frame
        // prints its frame line again.
        miTreeDelete(tree);
        miTreeDelete(*lastFrame);
        *lastFrame = nullptr;
        return;
    }
    // The comparison ignores the line, so a step within the same frame prints just the source
    // line, and the frame line returns when something else in the frame differs.
    if (!*lastFrame || !miDeepCompareIgnoreLine(tree, *lastFrame)) {
        gdbwConsoleOutput(gdb, frameLine(tree, false).c_str());
    }
    sourceLine(gdb, tree, lastAnnotation);
    // The old tree is deleted only now, after the comparison. The new one is kept for the next
    // stop, which is why this path does not delete it.
    miTreeDelete(*lastFrame);
    *lastFrame = tree;
}
