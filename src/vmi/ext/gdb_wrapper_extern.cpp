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
gdbtTargetP gdbwExtAcceptGdbConnection(bool isGdb, memoryAccountP account, FILE *log,
                                       gdbwExtPortAnnounceFn announce, void *user,
                                       vmiProcessorP processor) {
    gdbtTargetP target = gdbtAcceptConnection(isGdb, account, log, announce, user);
    if (target) {
        gdbtProcessRspCommand(target, false, 0, false, false);
        gdbtSetDebugProcessor(target, processor);
    }
    return target;
}
void gdbwExtInstallMemNotifier(gdbtTargetP target, gdbwExtMemNotifierFn notifier) {
    gdbtInstallMemNotifier(target, notifier);
}
const char *gdbwExtGetTargetName(gdbtTargetP target) { return gdbtGetTargetName(target); }
int gdbwExtGetRspSocket(gdbtTargetP target) { return gdbtGetRspSocket(target); }
bool gdbwExtProcessRspCommand(gdbtTargetP target, bool haveFirstByte, uint8_t firstByte,
                              bool noWriteNotify, bool readErrors) {
    return gdbtProcessRspCommand(target, haveFirstByte, firstByte, noWriteNotify, readErrors);
}
bool gdbwExtIsTargetRunning(gdbtTargetP target) { return gdbtIsRunning(target); }
void gdbwExtStopTarget(gdbtTargetP target, uint32_t reason) { gdbtStopTarget(target, reason); }
void gdbwExtServicingMI(gdbtTargetP target, bool flag) { gdbtServicingMI(target, flag); }
bool gdbwExtTargetError(gdbtTargetP target) { return gdbtTargetError(target); }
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
