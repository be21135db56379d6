// Forwarders of the debugger launchers.
#include "vmi/ext/debug_console_extern.h"
#include "session/control_file.h"

// Control-file entries the debugger launchers read; "next" takes the previous entry (NULL: the
// first).
cfEntryP dbcExtNextSearchpath(cfEntryP previous) {
    return cfNextEntryOfType(previous, CFC_SEARCHPATH);
}
const char *dbcExtSearchpathString(cfEntryP entry) { return cfEntryString(entry); }
// Kept apart from reading the string, so a launcher can walk and inspect entries without these
// forwarders passing them to cfUse.
void dbcExtUseSearchpath(cfEntryP entry) { cfUse(entry); }
cfEntryP dbcExtNextBatchFile(cfEntryP previous) { return cfNextEntryOfType(previous, CFC_BATCH); }
// The accessor goes with the entry type: batch files are read with cfRootValue, search paths and
// substitutions with cfEntryString, command files with cfProcValue. Pass in an entry from the
// matching next function.
const char *dbcExtBatchFilePath(cfEntryP entry) { return cfRootValue(entry); }
cfEntryP dbcExtNextSubstPath(cfEntryP previous) { return cfNextEntryOfType(previous, CFC_SUBST); }
const char *dbcExtSubstPath(cfEntryP entry) { return cfEntryString(entry); }
cfEntryP dbcExtNextCmdfile(cfEntryP previous) {
    return cfNextEntryOfType(previous, CFC_GDB_CMD_FILE);
}
const char *dbcExtCmdfile(cfEntryP entry) { return cfProcValue(entry); }
const char *dbcExtCmdfileTarget(cfEntryP entry) { return cfProcTargetString(entry); }
void dbcExtUseCmdfile(cfEntryP entry) { cfUse(entry); }
