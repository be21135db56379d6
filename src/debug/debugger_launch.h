// Starting gdb for a processor: its command file, its argument vector (never a shell command
// line) and the process, in a terminal window or, in a batch run, in the background.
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
