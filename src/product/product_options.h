// The product's own command-line options beside the simulator's standard flags: the coverage
// group and the platform group, and what the parse left in them.
#pragma once

#include <cstdint>

#include "common/arg_parser.h"

struct coverOptions {
    uint32_t countthreshold = 1;
    char *cover = nullptr;
    char *extensions = nullptr;
    char *instructions = nullptr;
    char *finishcover = nullptr;
    char *startcover = nullptr;
    char *inputfiles = nullptr;
    char *outputfile = nullptr;
    char *reportfile = nullptr;
    char *readmefile = nullptr;
    char *versionsfile = nullptr;
    bool showuncovered = false;
};

struct platformOptions {
    bool signaturedump = false;
    bool signaturedumphelp = false;
    bool customcontrol = false;
    bool finishonterminate = false;
    bool finishonwritetohost = false;
    char *exitsymbol = nullptr;    // exitonsymbol and finishonsymbol
    uint64_t exitaddress = 0;      // exitonaddress and finishonaddress
    uint64_t finishonopcode = 0;
    uint32_t ecallresultreg = 0;
    uint32_t addressbits = 32;
};

// Saving the platform at an instruction count, and starting from a saved platform.
struct stateOptions {
    char *savestate = nullptr;
    uint64_t saveafter = 0;
    double savetime = 0;
    char *restorestate = nullptr;
    // Where a debugger may save and restore (NULL: the working directory), and whether it may
    // replace an existing file.
    char *rspstatedir = nullptr;
    bool rspstatereplace = false;
};

// The command interpreter: a script to run and the interactive console, over the built platform.
struct interpreterOptions {
    char *script = nullptr;
    bool console = false;
};

struct productOptions {
    coverOptions cover;
    platformOptions platform;
    stateOptions state;
    interpreterOptions interpreter;
    // Every use of --memory and --priv, joined by ','; NULL when the option was not given.
    char *memory = nullptr;
    char *priv = nullptr;
};

// Declares the coverage group, the platform group, the state group, then the interpreter group;
// the writer options exist only when the process environment has CORVANE_FP_ALLOW_WRITER.
void productOptionsDeclare(argParserP parser, productOptions *options);
// Frees the accumulated --memory and --priv texts.
void productOptionsRelease(productOptions *options);
