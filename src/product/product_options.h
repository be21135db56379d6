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

// The command interpreter: a script to run and the interactive console, over the built platform.
struct interpreterOptions {
    char *script = nullptr;
    bool console = false;
};

struct productOptions {
    coverOptions cover;
    platformOptions platform;
    interpreterOptions interpreter;
    // Every use of --memory and --priv, joined by ','; NULL when the option was not given.
    char *memory = nullptr;
    char *priv = nullptr;
};

// Declares the coverage group, the platform group, then the interpreter group; the writer options exist only when the
// process environment has CORVANE_FP_ALLOW_WRITER.
void productOptionsDeclare(argParserP parser, productOptions *options);
// Frees the accumulated --memory and --priv texts.
void productOptionsRelease(productOptions *options);
