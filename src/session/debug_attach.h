// Debugger attach: whether a root module's simulation is to be served to a debugger, the
// processors a debugger may attach to, and the services the debug layer asks of the session.
#pragma once

#include "platform/nl_object.h"
#include "vmi/vmi_types.h"

extern "C" {

// Starts debugging a root module when a port, an environment variable, a launch flag or a batch
// file asks for it; otherwise does nothing.
void nlStartDebug(nlModuleP root);
// Ends the debug connection and forgets the debugged root.
void nlStopDebug(void);
nlModuleP nlDebugPlatform(void);
// With a debugger server: stops every running target ("all frozen"); false without one.
bool nlDebugAllFrozen(void *user);
// The processors a debugger may attach to (the debug list, else every processor).
vmiProcessorP *nlCandidateProcList(void);
uint32_t nlCandidateProcs(void);
// The next leaf processor below a processor, depth first; the first one without previous.
vmiProcessorP nlNextThread(vmiProcessorP processor, vmiProcessorP previous);

// Selects a processor or peripheral program for debugging.
void opiProcessorDebug(nlProcessorP processor);
void opiPeripheralDebug(nlPeripheralP peripheral);
// True when the root has no debug list, else only for listed processors.
bool nlIsDebugVisible(vmiProcessorP processor);
// Prints the processors (and peripherals) a debugger may attach to and exits with status 1.
[[noreturn]] void nlShowDebugCandidates(nlModuleP root, bool withPeripherals);
// False once the root's peripheral programs were started; otherwise asks for a stop after
// their constructors and answers true.
bool nlStopAfterPSEConstruction(void);
// A symbol file for a processor: unless quiet, the multiprocessor debugger is told of it; then its
// symbols and lines are read into the processor's chain. The new descriptor, or null.
struct ofdObjDescS *nlGdbAddSymbolFile(vmiProcessorP processor, const char *path,
                                       uint64_t loadAddress, const char *sections, bool quiet);
// Source-level questions answered by the multiprocessor-debug layer for the processor. The value
// of an expression (through the processor's GDB, refreshed first), or null.
const char *nlEvaluateGDBExpression(vmiProcessorP processor, const char *expression, bool quiet);
// A code location resolved to one address; the file and function texts stay valid until the next
// call. False when it does not resolve.
bool nlEvaluateCodeLocation(vmiProcessorP processor, const char *location, uint64_t *address,
                            const char **file, const char **function, uint32_t *line);
}
