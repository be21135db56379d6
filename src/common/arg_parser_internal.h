// The records of the command-line parser, shared by the parser, the argument-file reader and the
// help printers. Private to src/common.
#pragma once

#include "common/arg_parser.h"
#include "common/pool.h"
#include "common/symtab.h"

struct argGroup {
    symbolEntryP nameEntry;
    bool enabled;       // union of its flags' enabled bytes
    uint32_t classMask; // union of its flags' class masks
};

struct argFlag {
    char *argText; // how help names the value; may be NULL
    char *shortName;
    nlFlagType type;
    void *target;
    char *description;
    uint32_t classMask;
    uint32_t userData;
    uint32_t useCount;
    symbolEntryP nameEntry; // under the long name
    argGroup *group;
    bool mandatory;
    bool enabled;
    union {
        uint64_t number; // the number, the double's bits, or 1 for a switch
        char *text;      // the copy of the last string value
    } last;
};

struct argParserS {
    symbolTableP flags;  // lower-case names and short names to flags
    symbolTableP groups; // group names to groups
    char *program;
    uint32_t usageMask;

    // The arguments being parsed and the current token.
    int index;
    int tokenStart;
    int argc;
    const char *const *argv;
    stringVar token;
    uint32_t dashes; // 0 value, 1 "-x", 2 "--x"
    const char *current;
    const char *flagText; // the current flag as written, NULL before the first flag
    bool stop;            // an error that ends the parse was reported

    argUnknownFn unknown;
    void *unknownUser;
    stringVar usage; // NULL until a usage message is added
    uint32_t errors;
    uint32_t position;
    argDescFn descCB;
};

memoryAccountP argAccount(void);

// Parses the parser's argv from index 1 and applies the standard flags with the given source
// name; the result of argParse.
bool argParseVector(argParserP parser, int argc, const char *const *argv, const char *source);

// The description of a flag's value as help and messages show it (a temporary string).
const char *argFlagArgDescription(argParserP parser, argFlag *flag);
