// Starting debuggers for the simulator: gdb for a processor (its command file, in a terminal
// window or, in a batch run, in the background), the multiprocessor debugger and the graphical
// debugger over either. Every debugger gets an argument vector, never a shell command line.
#pragma once

#include <cstdint>
#include <cstdio>

struct dbcGdbLaunch {
    const char *gdbPath;
    const char *gdbInit;      // may be NULL
    const char *gdbFlags;     // one argument, may be NULL
    const char *application;  // may be NULL
    const char *processorName;
    const char *initCommands; // may be NULL
    uint32_t port;
    uint32_t width, height;   // of the window, in characters
    FILE *log;                // may be NULL
    bool batchRun;
    bool miMode;
};

void dbcPopupGdb(const dbcGdbLaunch *launch);
// Deletes the command file and the init file of a processor's gdb.
void dbcRemoveGdbInitFile(const char *processorName);
// True when nothing was launched, else whether the last launched process still runs.
bool dbcLastLaunchedAlive(void);

struct dbcQdxLaunch {
    uint32_t port;
    int32_t consolePort;      // -1: none
    uint32_t width, height;   // of the window, in characters
    FILE *log;                // may be NULL
    bool miMode;
    bool batchFilesGiven;
    bool quiet;               // informational messages are suppressed
    bool noBanner;
    bool batchRun;
    const char *const *furtherArguments; // NULL-terminated, may be NULL
    const char *consoleLogFile;          // may be NULL
};

void dbcPopupQdx(const dbcQdxLaunch *launch);
// The graphical debugger driving a gdb or the multiprocessor debugger; options and commands may
// be NULL.
void dbcGdbTavlin(const dbcGdbLaunch *launch, const char *options, const char *commands);
void dbcQdxTavlin(const dbcQdxLaunch *launch, const char *options, const char *commands);
