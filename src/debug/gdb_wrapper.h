// A GDB child process driven through its machine interface (GDB/MI) on three pipes. GDB reaches
// the simulated processor through a private RSP connection to the simulator's own RSP server, set
// up on every attachment; the simulator stays in charge of execution and answers GDB's register
// and memory packets while the driver waits for GDB.
#pragma once

#include <cstdint>

#include "common/strings.h"
#include "vmi/ext/extern_handles.h"
#include "vmi/vmi_types.h"

constexpr uint32_t GDBW_FUNCTION_CHARS = 128;
constexpr uint32_t GDBW_FILE_BYTES = 4096;

// The frame GDB reports (-stack-info-frame).
struct gdbwFrameInfoS {
    uint32_t level;
    uint64_t address;
    char function[GDBW_FUNCTION_CHARS]; // not terminated when exactly 128 long
    char file[GDBW_FILE_BYTES];
    char fullName[GDBW_FILE_BYTES];
    uint32_t line;
};

// Where a GDB process is in the exchange of one command.
enum gdbwMIState : uint32_t {
    GDBW_MI_IDLE = 0,
    GDBW_MI_COMMAND_SENT = 1, // its result record is awaited
    GDBW_MI_RUNNING = 2,      // GDB started the target; its stop is awaited
    GDBW_MI_STOPPED = 3,      // the stop record came; the closing prompt is awaited
};

// Starting and ending. A missing or non-regular GDB executable gives a warning and NULL, as does a
// GDB whose machine interface this driver does not know.
gdbwProcessP gdbwCreateProcess(const char *gdbPath, const char *gdbFlags, const char *initCommands,
                               const char *executable, const char *processorName,
                               uint64_t loadOffset);
// Connects GDB to the processor over a private RSP connection; the console owner receives GDB's
// console output (the multiprocessor-debug processor record).
bool gdbwAttachTarget(gdbwProcessP gdb, vmiProcessorP processor, void *consoleOwner);
void gdbwDetachTarget(gdbwProcessP gdb);
// Detaches, asks GDB to exit, kills and awaits the child and frees the record.
void gdbwExit(gdbwProcessP gdb);

// State.
bool gdbwIsTargetRunning(gdbwProcessP gdb);
// Reports the stop to GDB and collects its stop record; answers the MI state when GDB has started
// the target again, else GDBW_MI_IDLE.
uint32_t gdbwStopTarget(gdbwProcessP gdb, uint32_t reason, bool quiet);
// Continues and at once stops the target so that GDB re-reads the processor state.
void gdbwRefresh(gdbwProcessP gdb, bool quiet);
// True when more commands than CORVANE_GDB_MAX_COMMANDS were written.
bool gdbwExpired(gdbwProcessP gdb);
int gdbwGetPID(gdbwProcessP gdb);
uint32_t gdbwGetMILevel(gdbwProcessP gdb);
uint32_t gdbwGetMIState(gdbwProcessP gdb);
void gdbwInstallMemNotifier(gdbwProcessP gdb, gdbwExtMemNotifierFn notifier);
bool gdbwIsTargetSingleSteppingInstruction(gdbwProcessP gdb);
// The stop record of the last stop (an MI line), NULL when none is held.
const char *gdbwGetStopRecord(gdbwProcessP gdb);

// Execution: each returns true when GDB answered or started the target, which then runs in the
// simulator until gdbwStopTarget.
bool gdbwContinue(gdbwProcessP gdb, const char *argument);
bool gdbwStep(gdbwProcessP gdb, const char *argument);
bool gdbwNext(gdbwProcessP gdb, const char *argument);
bool gdbwStepInstruction(gdbwProcessP gdb, const char *argument);
bool gdbwNextInstruction(gdbwProcessP gdb, const char *argument);
bool gdbwAdvance(gdbwProcessP gdb, const char *argument);
bool gdbwUntil(gdbwProcessP gdb, const char *argument);
bool gdbwFinish(gdbwProcessP gdb, const char *argument);
bool gdbwJump(gdbwProcessP gdb, const char *argument);

// Queries.
bool gdbwEvaluateExpression(gdbwProcessP gdb, const char *expression, stringVar result,
                            bool quietErrors);
// The number of addresses of a code location (at most maximum).
uint32_t gdbwEvaluateCodeLocation(gdbwProcessP gdb, const char *location, uint32_t ignored,
                                  uint64_t *addresses, uint32_t maximum, stringVar fileName,
                                  stringVar fullName, stringVar function, uint32_t *line,
                                  bool quiet);
bool gdbwFrameInfo(gdbwProcessP gdb, gdbwFrameInfoS *info);
void gdbwBacktrace(gdbwProcessP gdb, bool stopAtTopOfStack);
bool gdbwGetDisassemblyAddressRange(gdbwProcessP gdb, const char *command, uint64_t *low,
                                    uint64_t *high);

// Symbols and sources.
bool gdbwAddSymbolFile(gdbwProcessP gdb, const char *path, const char *offset,
                       const char *sections, bool quiet);
bool gdbwLoadSymbolFile(gdbwProcessP gdb, const char *path, bool quiet);
void gdbwAddSourcePath(gdbwProcessP gdb, const char *directory);
void gdbwClearSourcePath(gdbwProcessP gdb);

// Commands. Texts handed out through the out arguments are freed with gdbwFreeResponseString.
bool gdbwExecuteCommand(gdbwProcessP gdb, const char *text, bool rawMI, bool noWriteNotify,
                        bool readErrors, char **consoleText);
bool gdbwExecuteMICommand(gdbwProcessP gdb, const char *text, char **record, char **consoleText);
void gdbwShowRegisters(gdbwProcessP gdb);
void gdbwDisassemble(gdbwProcessP gdb, const char *from, const char *to);
void gdbwShowMemory(gdbwProcessP gdb, const char *arguments);
void gdbwFreeResponseString(char *text);

// Output to the console owner; errors are dropped while errors are quiet or the RSP connection
// reported its own.
void gdbwConsoleOutput(gdbwProcessP gdb, const char *text);
void gdbwErrorOutput(gdbwProcessP gdb, const char *text);
