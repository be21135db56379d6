// The records behind the standard flags and control files, shared by the files of this folder.
#pragma once

#include "common/pool.h"
#include "session/control_file.h"

struct cfOption {
    cfOption *next;
    char *keyword;
    char *value; // NULL for "@keyword" alone
};

struct cfFile {
    cfFile *next;
    char *path;
    bool read;
};

struct cfEntryS {
    cfEntryS *next;
    uint32_t type;
    char *value; // the raw value, or NULL
    bool used;
    bool reported;
    cfFile *file; // NULL for the command line
    uint32_t number;

    // Parsed forms, by kind of flag.
    char *target; // the target text, or NULL
    char **parts; // the target split at '/', ending with NULL
    uint32_t partCount;
    char *parsed; // the value after target and options, or NULL
    char **words; // callcommand
    uint32_t wordCount;
    char **callParts; // callcommand: its first word split at '/'
    uint32_t callPartCount;
    cfOption *options; // newest first
    cfVlnv vlnv;       // extlib by VLNV; vlnvmap: the pattern
    cfVlnv mapTo;      // vlnvmap: the replacement
    bool byVlnv;
};

memoryAccountP cfAccount(void);
char *cfCopy(const char *text);
void cfFree(char *text);

// The kind of a flag's value parsing, from its entry type.
uint32_t cfCategoryOf(uint32_t type);

// The current control file, recorded by the entries made while it is read.
extern cfFile *cfCurrentFile;

// Makes and parses one entry (the flag callbacks).
cfEntryP cfNewEntryAndParse(uint32_t type, const char *value, uint32_t number);
// Frees every entry.
void cfFreeEntries(void);
