// Forwarders of the GDB process driver. A line ZLK_EXT_ABORTS(...) ends the run naming the
// forwarder until the functions it names are built; landing them replaces the line with the call.
#include "vmi/ext/gdb_wrapper_extern.h"
#include "debug/mp_debug.h"
#include "debug/rsp_server.h"
#include "session/control_file.h"
#include "vmi/ext/abort_forwarder.h"

// The RSP server ends a connection through this function of its own.
void gdbtDeleteConnection(gdbtTargetP target);

// The RSP connection of one GDB process.
ZLK_EXT_ABORTS(gdbtTargetP, gdbwExtAcceptGdbConnection,
               (bool, memoryAccountP, FILE *, gdbwExtPortAnnounceFn, void *, vmiProcessorP),
               "gdbtAcceptConnection, gdbtProcessRspCommand (flags 0), gdbtSetDebugProcessor");
ZLK_EXT_ABORTS(void, gdbwExtInstallMemNotifier, (gdbtTargetP, gdbwExtMemNotifierFn),
               "gdbtInstallMemNotifier");
const char *gdbwExtGetTargetName(gdbtTargetP target) { return gdbtGetTargetName(target); }
ZLK_EXT_ABORTS(int, gdbwExtGetRspSocket, (gdbtTargetP), "gdbtGetRspSocket");
ZLK_EXT_ABORTS(bool, gdbwExtProcessRspCommand, (gdbtTargetP, bool, uint8_t, bool, bool),
               "gdbtProcessRspCommand");
bool gdbwExtIsTargetRunning(gdbtTargetP target) { return gdbtIsRunning(target); }
void gdbwExtStopTarget(gdbtTargetP target, uint32_t reason) { gdbtStopTarget(target, reason); }
ZLK_EXT_ABORTS(void, gdbwExtServicingMI, (gdbtTargetP, bool), "gdbtServicingMI");
ZLK_EXT_ABORTS(bool, gdbwExtTargetError, (gdbtTargetP), "gdbtTargetError");
void gdbwExtCloseGdbConnection(gdbtTargetP target) { gdbtDeleteConnection(target); }

// This product has no way to ask whether a target steps one instruction.
ZLK_EXT_ABORTS(bool, gdbwExtIsTargetSingleSteppingInstruction, (gdbtTargetP), "");

// The multiprocessor debugger.
void gdbwExtRunSingleProcessor(gdbwProcessP gdb, void *owner) {
    qdxRunStandaloneProcessor(gdb, static_cast<qdxProcessorP>(owner));
}
void gdbwExtConsoleOutput(void *owner, const char *text, bool isError) {
    qdxConsoleOutput(static_cast<qdxProcessorP>(owner), text, isError);
}
bool gdbwExtIsConsole(void) { return false; }

// Search-path entries of the control files.
cfEntryP gdbwExtNextCFE(cfEntryP previous) { return cfNextEntryOfType(previous, CFC_SEARCHPATH); }
const char *gdbwExtNextCFETargetString(cfEntryP) { return nullptr; }
const char *gdbwExtCFEValue(cfEntryP) { return nullptr; }
void gdbwExtCFUse(cfEntryP) {}
