// Test stand-in for the RSP server and the multiprocessor debugger behind the GDB process
// driver's forwarders. The private RSP connection is replaced by a stub that an RSP peer started
// by the test (qemu's gdbstub) serves: the driver is told the peer's port, and its own RSP socket
// is one end of a socket pair that never carries data.
#include "fake_gdb_wrapper_ext.h"

#include <sys/socket.h>
#include <unistd.h>

#include "vmi/ext/gdb_wrapper_extern.h"

fakeGdbwState fakeGdbw;

namespace {
struct fakeTarget {
    int dummy;
} target;
} // namespace

gdbtTargetP gdbwExtAcceptGdbConnection(bool, memoryAccountP, FILE *, gdbwExtPortAnnounceFn announce,
                                       void *user, vmiProcessorP) {
    fakeGdbw.accepts++;
    if (!fakeGdbw.peerPort) {
        return nullptr;
    }
    announce(user, fakeGdbw.peerPort);
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, fakeGdbw.sockets) < 0) {
        return nullptr;
    }
    fakeGdbw.open = true;
    return reinterpret_cast<gdbtTargetP>(&target);
}
void gdbwExtInstallMemNotifier(gdbtTargetP, gdbwExtMemNotifierFn) {}
const char *gdbwExtGetTargetName(gdbtTargetP) { return "top/cpu0"; }
int gdbwExtGetRspSocket(gdbtTargetP) { return fakeGdbw.open ? fakeGdbw.sockets[0] : -1; }
bool gdbwExtProcessRspCommand(gdbtTargetP, bool, uint8_t, bool, bool) { return true; }
bool gdbwExtIsTargetRunning(gdbtTargetP) { return fakeGdbw.running; }
void gdbwExtStopTarget(gdbtTargetP, uint32_t reason) {
    fakeGdbw.running = false;
    fakeGdbw.stopReasons.push_back(reason);
}
void gdbwExtServicingMI(gdbtTargetP, bool) {}
bool gdbwExtTargetError(gdbtTargetP) { return false; }
void gdbwExtCloseGdbConnection(gdbtTargetP) {
    if (fakeGdbw.open) {
        close(fakeGdbw.sockets[0]);
        close(fakeGdbw.sockets[1]);
        fakeGdbw.open = false;
    }
    fakeGdbw.closes++;
}
bool gdbwExtIsTargetSingleSteppingInstruction(gdbtTargetP) { return false; }
void gdbwExtRunSingleProcessor(gdbwProcessP, void *) {}
void gdbwExtConsoleOutput(void *, const char *text, bool isError) {
    (isError ? fakeGdbw.errors : fakeGdbw.console).push_back(text);
}
bool gdbwExtIsConsole(void) { return false; }
cfEntryP gdbwExtNextCFE(cfEntryP) { return nullptr; }
const char *gdbwExtNextCFETargetString(cfEntryP) { return nullptr; }
const char *gdbwExtCFEValue(cfEntryP) { return nullptr; }
void gdbwExtCFUse(cfEntryP) {}
