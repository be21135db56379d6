// Test stand-in for the control-file entries the debugger launchers read.
#include "fake_debug_console_ext.h"

#include "vmi/ext/debug_console_extern.h"

// Hands out search paths, batch files, substitute paths and command files from four vectors in one
// global that a test fills. The Next functions walk a list: null starts it, the previous handle
// continues it, and null comes back at the end. The string getters and Use functions turn the
// handle back into an index, so a handle only makes sense with the list it came from.
fakeEntries fakeControlFile;

namespace {

// Index 0 becomes handle 1, because a null handle already means the start or end of a walk.
cfEntryP handle(size_t index) { return reinterpret_cast<cfEntryP>(index + 1); }
size_t indexOf(cfEntryP entry) { return reinterpret_cast<size_t>(entry) - 1; }

cfEntryP next(const std::vector<fakeEntry> &list, cfEntryP previous) {
    size_t i = previous ? indexOf(previous) + 1 : 0;
    return i < list.size() ? handle(i) : nullptr;
}

} // namespace

cfEntryP dbcExtNextSearchpath(cfEntryP previous) { return next(fakeControlFile.searchPaths, previous); }
const char *dbcExtSearchpathString(cfEntryP e) {
    return fakeControlFile.searchPaths[indexOf(e)].value.c_str();
}
void dbcExtUseSearchpath(cfEntryP e) { fakeControlFile.searchPaths[indexOf(e)].used = true; }
cfEntryP dbcExtNextBatchFile(cfEntryP previous) { return next(fakeControlFile.batchFiles, previous); }
const char *dbcExtBatchFilePath(cfEntryP e) {
    return fakeControlFile.batchFiles[indexOf(e)].value.c_str();
}
cfEntryP dbcExtNextSubstPath(cfEntryP previous) { return next(fakeControlFile.substPaths, previous); }
const char *dbcExtSubstPath(cfEntryP e) { return fakeControlFile.substPaths[indexOf(e)].value.c_str(); }
cfEntryP dbcExtNextCmdfile(cfEntryP previous) { return next(fakeControlFile.cmdFiles, previous); }
const char *dbcExtCmdfile(cfEntryP e) { return fakeControlFile.cmdFiles[indexOf(e)].value.c_str(); }
const char *dbcExtCmdfileTarget(cfEntryP e) {
    return fakeControlFile.cmdFiles[indexOf(e)].target.c_str();
}
void dbcExtUseCmdfile(cfEntryP e) { fakeControlFile.cmdFiles[indexOf(e)].used = true; }
