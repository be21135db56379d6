// Forwarders of the debugger launchers. A line ZLK_EXT_ABORTS(...) ends the run naming the
// forwarder until the functions it names are built; landing them replaces the line with the call.
#include "vmi/ext/debug_console_extern.h"
#include "vmi/ext/abort_forwarder.h"

// Control-file entries the debugger launchers read; "next" takes the previous entry (NULL: the
// first).
ZLK_EXT_ABORTS(cfEntryP, dbcExtNextSearchpath, (cfEntryP),
               "cfNextEntryOfType, flag \"searchpath\"");
ZLK_EXT_ABORTS(const char *, dbcExtSearchpathString, (cfEntryP), "cfEntryString");
ZLK_EXT_ABORTS(void, dbcExtUseSearchpath, (cfEntryP), "cfUse");
ZLK_EXT_ABORTS(cfEntryP, dbcExtNextBatchFile, (cfEntryP), "cfNextEntryOfType, flag \"batch\"");
ZLK_EXT_ABORTS(const char *, dbcExtBatchFilePath, (cfEntryP), "cfRootValue");
ZLK_EXT_ABORTS(cfEntryP, dbcExtNextSubstPath, (cfEntryP),
               "cfNextEntryOfType, flag \"substitutepath\"");
ZLK_EXT_ABORTS(const char *, dbcExtSubstPath, (cfEntryP), "cfEntryString");
ZLK_EXT_ABORTS(cfEntryP, dbcExtNextCmdfile, (cfEntryP),
               "cfNextEntryOfType, flag \"gdbcommandfile\"");
ZLK_EXT_ABORTS(const char *, dbcExtCmdfile, (cfEntryP), "cfProcValue");
ZLK_EXT_ABORTS(const char *, dbcExtCmdfileTarget, (cfEntryP), "cfProcTargetString");
ZLK_EXT_ABORTS(void, dbcExtUseCmdfile, (cfEntryP), "cfUse");
