// The multiprocessor-debug layer: a debugger-side record for every simulated processor,
// peripheral program and peripheral thread, each able to borrow a GDB process from the pool. On
// top of them: source-level expressions (with {{path}} references to view objects), code
// locations resolved with or without GDB, frames, symbol files, and running one processor alone
// while GDB evaluates a call in the target. The simulator is reached only through the qdxExt
// forwarders, GDB only through the driver's forwarders.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/strings.h"
#include "debug/gdb_wrapper.h"
#include "vmi/ext/extern_handles.h"
#include "vmi/vmi_types.h"

typedef struct qdxPlatformS *qdxPlatformP;
typedef struct qdxProcessorS *qdxProcessorP;
typedef struct qdxGdbPoolS *qdxGdbPoolP;

// Whether a record debugs through GDB.
enum qdxGdbState : uint32_t {
    QDX_GDB_NOT_PROBED = 0,
    QDX_GDB_NONE = 1, // assembler-level debugging only
    QDX_GDB_AVAILABLE = 2,
};

// What a processor's stop reason says about it.
enum qdxProcessorState : uint32_t {
    QDX_PS_UNKNOWN = 0,
    QDX_PS_RUNNABLE = 1,
    QDX_PS_FROZEN = 2,
    QDX_PS_EXCEPTION = 3,
    QDX_PS_FINISHED = 4,
};

// Receives console text in place of standard output.
typedef void (*qdxConsoleFn)(void *user, qdxProcessorP record, const char *text, bool isError);

struct qdxSymbolFile {
    uint32_t kind; // 0: added at an offset; any other: replaces the symbol file
    std::string path;
    std::string offset;
    std::string sections;
};

struct qdxProcessorS {
    std::string name;
    std::string shortName;
    bool haveShortName;
    vmiProcessorP processor; // the processor or peripheral program
    qdxPlatformP platform;
    uint32_t gdbState;
    gdbwProcessP mainGdb;
    gdbwProcessP tempGdb;
    bool gdbDirty;           // the simulated state may have changed since GDB last read it
    bool symbolFilesPending; // symbol files were recorded while GDB ran the target
    bool isPSE;
    bool isPSEThread;
    std::vector<std::string> sourcePaths; // newest first
    std::vector<qdxSymbolFile> symbolFiles;
    qdxProcessorP basePSE; // of a peripheral thread
    qdxProcessorP next;
};

struct qdxPlatformS {
    qdxProcessorP head;
    qdxProcessorP tail;
    qdxGdbPoolP pool;
    qdxConsoleFn console;
    void *consoleUser;
    bool consoleQuiet; // GDB console output is dropped while set
    bool dbgStep, dbgSource, dbgEvaluate, dbgRun, dbgBreakpoints, dbgStepSim;
    stringVar result;      // the last expression value
    std::string expansion; // the last view-object expansion
};

// Platform and records.
qdxPlatformP qdxNewPlatform(void);
qdxProcessorP qdxNewProcessor(qdxPlatformP platform, vmiProcessorP processor, bool isPSE,
                              bool isThread);
// The current platform, made once: every leaf processor in scheduling order, then every base
// peripheral program, then every peripheral thread.
qdxPlatformP qdxMakePlatform(void);
qdxPlatformP qdxCurrentPlatform(void);
// Forgets the current platform without freeing it.
void qdxNullPlatform(void);
void qdxFreePlatform(void);
void qdxSetConsoleCallback(qdxPlatformP platform, qdxConsoleFn callback, void *user);

qdxProcessorP qdxGetProcessorByModel(qdxPlatformP platform, vmiProcessorP processor);
qdxProcessorP qdxGetNextProcessor(qdxPlatformP platform, qdxProcessorP previous);
const char *qdxGetShortName(qdxProcessorP record);

// Console.
void qdxConsolePrint(qdxPlatformP platform, qdxProcessorP record, bool isError, const char *text);
void qdxConsolePrintf(qdxPlatformP platform, qdxProcessorP record, bool isError,
                      const char *format, ...) ZLK_PRINTF(4, 5);
// GDB console output, routed here by the driver; the owner is a record or null.
void qdxConsoleOutput(qdxProcessorP record, const char *text, bool isError);

// GDB access.
uint32_t qdxProbeGdb(qdxProcessorP record);
bool qdxUseGdb(qdxProcessorP record);
gdbwProcessP qdxGetGdb(qdxProcessorP record);
gdbwProcessP qdxGetCleanGdb(qdxProcessorP record);
gdbwProcessP qdxGetTemporaryPoolGdb(qdxProcessorP record);
void qdxMarkGdbDirty(qdxProcessorP record);
void qdxConfigureGdb(gdbwProcessP gdb, qdxProcessorP record);
void qdxProcessorPoolDisconnect(qdxProcessorP record, gdbwProcessP gdb);

// Expressions, code locations, frames.
const char *qdxEvaluateExpressionGDBOnly(qdxProcessorP record, const char *expression, bool quiet);
const char *qdxExpandViewObjects(qdxPlatformP platform, const char *text);
uint32_t qdxEvaluateCodeLocations(qdxProcessorP record, const char *location, void *account,
                                  uint64_t *addresses, uint32_t maximum, stringVar fileName,
                                  stringVar fullName, stringVar function, uint32_t *line,
                                  bool quiet);
uint32_t qdxFrameInfo(qdxProcessorP record, gdbwFrameInfoS *frames, uint32_t maximum);
uint32_t qdxFrameInfoWithoutGDB(qdxProcessorP record, gdbwFrameInfoS *frames, uint32_t maximum);
uint32_t qdxLineRefByAddress(qdxProcessorP record, uint64_t address, const char **file,
                             uint32_t *line);
uint32_t qdxAddrByFileLine(qdxProcessorP record, const char *file, uint32_t line,
                           uint64_t *addresses, uint32_t maximum, uint32_t *actualLine);
bool qdxGetInterceptAddress(qdxProcessorP record, const char *name, uint64_t *address);

// Symbol files and source paths.
bool qdxAddSymbolFile(qdxProcessorP record, const char *path, const char *offset,
                      const char *sections);
void qdxSflAppend(qdxProcessorP record, uint32_t kind, const char *path, const char *offset,
                  const char *sections);
void qdxSLAddString(qdxProcessorP record, const char *path);
void qdxSLFree(qdxProcessorP record);

// Running.
void qdxRunStandaloneProcessor(gdbwProcessP gdb, qdxProcessorP record);
uint32_t qdxStopStateToStopType(uint32_t state);
uint32_t qdxGetProcessorState(qdxProcessorP record);
bool qdxIsRunnable(qdxProcessorP record);
