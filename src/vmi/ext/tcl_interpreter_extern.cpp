// Forwarders of the command-interpreter layer to the system that hosts it.
#include "common/message.h"
#include "session/tcl_host.h"
#include "session/tcl_interp.h"
#include "vmi/ext/harness_extern.h"

// Hands each request of the interpreter layer to the message or host function that serves it. Text
// goes through as an argument of "%s", so a percent sign in it is printed rather than read as a
// conversion.
void tclExtMessage(const char *severity, const char *id, const char *text) {
    iMessage(severity, id, "%s", text);
}
void tclExtPrintf(const char *text) { iPrintf("%s", text); }
void tclExtAbort(const char *text) { iAbort("ASRT", "%s", text); }
uint32_t tclExtErrors(void) { return iErrors(); }
void *tclExtAllCommands(void) { return tclHostRoot(); }
const char *tclExtCurrentProcName(void) { return tclHostCurrentProcName(); }
void tclExtSigHandlerInstall(void) { tclHostSigHandlerInstall(); }
void tclExtCacheCommands(void) { tclHostCacheCommands(); }
