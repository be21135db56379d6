// Forwarders of the GDB process driver. A line ZLK_EXT_ABORTS(...) ends the run naming the
// forwarder until the functions it names are built; landing them replaces the line with the call.
#include "vmi/ext/gdb_wrapper_extern.h"
#include "session/control_file.h"
#include "vmi/ext/abort_forwarder.h"

// The RSP connection of one GDB process.
ZLK_EXT_ABORTS(gdbtTargetP, gdbwExtAcceptGdbConnection,
               (bool, memoryAccountP, FILE *, gdbwExtPortAnnounceFn, void *, vmiProcessorP),
               "gdbtAcceptConnection, gdbtProcessRspCommand (flags 0), gdbtSetDebugProcessor");
ZLK_EXT_ABORTS(void, gdbwExtInstallMemNotifier, (gdbtTargetP, gdbwExtMemNotifierFn),
               "gdbtInstallMemNotifier");
ZLK_EXT_ABORTS(const char *, gdbwExtGetTargetName, (gdbtTargetP), "gdbtGetTargetName");
ZLK_EXT_ABORTS(int, gdbwExtGetRspSocket, (gdbtTargetP), "gdbtGetRspSocket");
ZLK_EXT_ABORTS(bool, gdbwExtProcessRspCommand, (gdbtTargetP, bool, uint8_t, bool, bool),
               "gdbtProcessRspCommand");
ZLK_EXT_ABORTS(bool, gdbwExtIsTargetRunning, (gdbtTargetP), "gdbtIsRunning");
ZLK_EXT_ABORTS(void, gdbwExtStopTarget, (gdbtTargetP, uint32_t), "gdbtStopTarget");
ZLK_EXT_ABORTS(void, gdbwExtServicingMI, (gdbtTargetP, bool), "gdbtServicingMI");
ZLK_EXT_ABORTS(bool, gdbwExtTargetError, (gdbtTargetP), "gdbtTargetError");
ZLK_EXT_ABORTS(void, gdbwExtCloseGdbConnection, (gdbtTargetP), "gdbtDeleteConnection");

// This product has no way to ask whether a target steps one instruction.
ZLK_EXT_ABORTS(bool, gdbwExtIsTargetSingleSteppingInstruction, (gdbtTargetP), "");

// The multiprocessor debugger.
ZLK_EXT_ABORTS(void, gdbwExtRunSingleProcessor, (gdbwProcessP, void *),
               "qdxRunStandaloneProcessor");
ZLK_EXT_ABORTS(void, gdbwExtConsoleOutput, (void *, const char *, bool), "qdxConsoleOutput");
bool gdbwExtIsConsole(void) { return false; }

// Search-path entries of the control files.
cfEntryP gdbwExtNextCFE(cfEntryP previous) { return cfNextEntryOfType(previous, CFC_SEARCHPATH); }
const char *gdbwExtNextCFETargetString(cfEntryP) { return nullptr; }
const char *gdbwExtCFEValue(cfEntryP) { return nullptr; }
void gdbwExtCFUse(cfEntryP) {}
