// Forwarders of the processor core to the platform's whole-state save and restore. They live in a
// unit of their own so that a program replacing the core's forwarders does not link them twice.
#include "session/save_restore.h"
#include "session/session.h"
#include "vmi/ext/harness_extern.h"

bool pcExtRootModuleStateSaveCxt(void *stream, void *rootModule) {
    return nlRootModuleStateSaveCxt(static_cast<nlModuleP>(rootModule),
                                    static_cast<srSaveCxt *>(stream));
}
bool pcExtRootModuleStateRestoreCxt(void *stream, void *rootModule) {
    return nlRootModuleStateRestoreCxt(static_cast<nlModuleP>(rootModule),
                                       static_cast<srRestoreCxt *>(stream));
}
