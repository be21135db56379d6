// Harness initialisation, model loading and the host services offered to models.
#include "vmi/harness.h"

#include <dlfcn.h>

#include "host/tos_dl.h"
#include "pse/pse.h"
#include "vmi/har_ext.h"
#include "vmi/model_loader.h"

// Brings the subsystems up in sequence, then serves model loading and dynamic-library calls by
// forwarding them. Of the start-up steps only pseInit reports a result, which becomes harInit's.
bool harInit(memoryPoolP pool) {
    harExtDecConfigure(pool);
    harExtLut256Init(pool);
    harExtLut64kInit(pool);
    harExtMemInit();
    harExtNmiInit(pool);
    harExtI86Init(pool);
    harExtI86InitPrimLib();
    harExtAmInit();
    harExtPcInit();
    return pseInit();
}

void *harLoadModel(const char *path, mdlModelType kind, const char *requiredVersion, bool quiet) {
    return mdlLoadFile(path, harConfigureVmiStubs, kind, requiredVersion, quiet);
}

// RTLD_NOW makes an unresolved symbol fail here, where dlError can explain it, rather than at its
// first call.
void *dlOpen(const char *path) { return tosDLOpen(path, RTLD_NOW | RTLD_GLOBAL); }

void *dlSymbol(void *handle, const char *name) { return tosDLSym(handle, name); }

const char *dlError(void) { return tosDLError(); }

Int32 dlClose(void *handle) { return tosDLClose(handle); }

Bool suppressStdout(void) { return true; }
