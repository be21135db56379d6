// Forwarders of the RSP server to the platform's save and restore. They live apart so that only a
// program that saves or restores links the save and restore front end.
#include "session/save_restore.h"
#include "session/session.h"
#include "vmi/ext/gdb_target_extern.h"
#include "vmi/ext/harness_extern.h"

bool gdbtExtSaveCheckpoint(const char *path) {
    return nlRootModuleStateSaveFile(opiCurrentModule(), path);
}
bool gdbtExtRestoreCheckpoint(const char *path) {
    return nlRootModuleStateRestoreFile(opiCurrentModule(), path);
}
