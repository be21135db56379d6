// Forwarders of the debugger launchers: the control-file entries they read.
// Each calls the one function that serves the request; one whose service is not built yet ends
// the run with "Abort reached" naming it.
#pragma once

#include "vmi/ext/extern_handles.h"

// Control-file entries the debugger launchers read; "next" takes the previous entry (NULL: the
// first).
cfEntryP dbcExtNextSearchpath(cfEntryP previous);
const char *dbcExtSearchpathString(cfEntryP entry);
void dbcExtUseSearchpath(cfEntryP entry);
cfEntryP dbcExtNextBatchFile(cfEntryP previous);
const char *dbcExtBatchFilePath(cfEntryP entry);
cfEntryP dbcExtNextSubstPath(cfEntryP previous);
const char *dbcExtSubstPath(cfEntryP entry);
cfEntryP dbcExtNextCmdfile(cfEntryP previous);
const char *dbcExtCmdfile(cfEntryP entry);
const char *dbcExtCmdfileTarget(cfEntryP entry);
void dbcExtUseCmdfile(cfEntryP entry);
