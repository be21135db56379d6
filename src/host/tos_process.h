// Child processes: starting, waiting, polling, interrupting and killing them; terminal windows;
// the record of started processes that test runs keep.
#pragma once

#include <cstdint>

// A child process: its process id.
typedef int32_t tosProcess;

// Starts argv[0], searched on PATH, as a child in a process group of its own. With a log file,
// the child's standard output and error go to it (created or truncated). With wait set, waits
// for this child to end. Returns the child's process id; a failed fork is fatal (TOS_FFL). When
// the child cannot open the log file or run the program it says so on its standard output and
// ends with status 1 without touching the parent's exit path.
tosProcess tosForkExec(char *const argv[], const char *logFile, bool wait);

// True once the child has exited or been killed, or is no child of ours; false after 100 other
// state reports, 1 ms apart.
bool tosWaitForProcess(tosProcess process);
// Polls without blocking: true while running, stopped or continued.
bool tosProcessAlive(tosProcess process);
bool tosProcessDoesNotExist(tosProcess process);
bool tosInterruptProcess(tosProcess process);  // SIGUSR1
bool tosKillProcess(tosProcess process);       // SIGKILL

// Runs argv in a terminal window titled title, of columns x rows characters (0 gives 80 x 24).
// The terminal program is CORVANE_XTERM_PATH or "/usr/bin/xterm" and must accept xterm's
// options; a missing one is fatal (TOS_XTE). Does not wait.
tosProcess tosCreateWindow(const char *title, uint32_t columns, uint32_t rows, char *const argv[]);

// In test mode with OUTDIR set, appends "<pid> <program>" to OUTDIR/glenvar.fork.
void trcProcessTracker(tosProcess pid, const char *program);
