// The command-line parser. A parser holds a table of flags; each flag has a type (nlFlagType) that
// says how many values it takes, how they are converted and where they go: a variable or a
// callback. The same parser reads argument files, whose text is cut into tokens at white space
// with '#' comments. After every parse the standard flags that every parser carries (help,
// version, log file, quiet, verbose, ...) are applied.
//
// Tokens: "-x" and "--x" are flags; a name of one character is case-sensitive, a longer one is
// not. A '-' followed by a digit is a value (a negative number). A quoted value may span several
// arguments, joined by single blanks.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/nl_names.h"
#include "common/strings.h"

typedef struct argParserS *argParserP;

// Callbacks of the function-call flag types; position is the parser's position counter and user
// the flag's user data.
typedef void (*argBoolFn)(uint32_t user, uint32_t position);
typedef void (*argInt32Fn)(int32_t value, uint32_t user, uint32_t position);
typedef void (*argInt64Fn)(int64_t value, uint32_t user, uint32_t position);
typedef void (*argUns32Fn)(uint32_t value, uint32_t user, uint32_t position);
typedef void (*argUns64Fn)(uint64_t value, uint32_t user, uint32_t position);
typedef void (*argDoubleFn)(double value, uint32_t user, uint32_t position);
typedef void (*argStringFn)(const char *value, uint32_t user, uint32_t position);
typedef void (*argPairFn)(const char *name, const char *value, uint32_t user, uint32_t position);
// The vectors hold copies and end with NULL; the callee may keep them.
typedef void (*argArgvFn)(uint32_t count, const char **values, uint32_t user, uint32_t position);
typedef void (*argArgvPairFn)(uint32_t count, const char **names, const char **values,
                              uint32_t user, uint32_t position);

// Offered each flag that is not in the table (as written) and each value that no flag precedes;
// returns true when it accepted the argument.
typedef bool (*argUnknownFn)(const char *text, void *user, uint32_t position);

// Given a flag's name, may return a prefix for the flag's argument description in help.
typedef const char *(*argDescFn)(const char *flagName);

// Where a flag's values go. By type: bool* (BOOLVAL), int32_t*, int64_t*, uint32_t*, uint64_t*,
// double*, char** (STRINGVAL, receives a copy), argRepStringP list head (STRINGLIST,
// STRINGSLAST, PAIRLIST, GLOBSTRING), or the callback of an FC_ type.
struct argTarget {
    void *address = nullptr;
    argTarget() = default;
    argTarget(std::nullptr_t) {}
    argTarget(void *variable) : address(variable) {}
    template <class R, class... A>
    argTarget(R (*callback)(A...)) : address(reinterpret_cast<void *>(callback)) {}
};

// One row of a flag table for argAddFlags; a row without name ends the table.
struct argFlagSpec {
    const char *name;
    const char *argText;
    const char *shortName;
    const char *group;
    nlFlagType type;
    argTarget target;
    const char *description;
    uint32_t classMask;
    uint32_t userData;
    bool mandatory;
};

// Usage-mask bit that also switches verbose output on when the parser is created.
constexpr uint32_t ARG_MASK_VERBOSE = 0x40000000;

argParserP argParseInit(const char *programName, uint32_t usageMask);
void argParseOld(argParserP parser);

// Adds a flag, or with replace refills the flag of that name. A name or short name already in use
// (without replace) is an error that prints the full help and ends the process. A flag without
// group belongs to "platform". A disabled flag is still accepted but never listed in help.
void argAddFlag(argParserP parser, const char *name, const char *shortName, const char *argText,
                const char *group, nlFlagType type, argTarget target, const char *description,
                uint32_t classMask, uint32_t userData, bool mandatory, bool replace);
void argAddFlag(argParserP parser, const char *name, const char *shortName, const char *argText,
                const char *group, nlFlagType type, argTarget target, const char *description,
                uint32_t classMask, uint32_t userData, bool mandatory, bool enabled, bool replace);
void argAddFlags(argParserP parser, const argFlagSpec *table);

void argAddErrorHandler(argParserP parser, argUnknownFn handler, void *user);
// Appends to the usage message printed after a failed parse and at the end of the help text;
// "%E" becomes the base name of the running executable.
void argAddUsageMessage(argParserP parser, const char *text);
void argParseSetArgDescCB(argParserP parser, argDescFn callback);

// Parses argv[1] to argv[argc - 1], then applies the standard flags. False (after printing the
// usage message, with one more error counted) when this parser has ever counted errors.
bool argParse(argParserP parser, int argc, const char *const *argv);
// Reads an argument file and parses its tokens like a command line.
bool argParseFile(argParserP parser, const char *path);

// The name of the flag whose callback runs, or NULL outside a callback.
const char *argDispatchingFlag(void);
// The use count of a flag (0 for an unknown one), and the last value of a string flag.
uint32_t argUsed(argParserP parser, const char *name);
const char *argValueString(argParserP parser, const char *name);

void argAddVerboseOption(const char *name);
bool argVerboseOption(const char *name);
bool argVerbose(void);
void argSetVerbose(void);
bool argHTMLOption(void);
