// The harness: brings the engine up once per process, loads and binds model libraries, fills
// binding tables, and offers models the host's dynamic loading and the run-time library table.
#pragma once

#include "common/pool.h"
#include "vmi/model_attrs.h"
#include "vmi/vmi_stubs.h"

extern "C" {

// Fills a binding table with the engine's functions (the four reserved slots keep what they
// hold), stores the run-time table's address at byte 3856 and returns that address.
const vmiRunTimeFn *harConfigureVmiStubs(vmiStubsP table);

// The run-time function table: 80 entries and a null.
const vmiRunTimeFn *harInitRT(void);

// Dynamic loading offered to models: immediate binding, symbols visible to later loads.
void *dlOpen(const char *path);
void *dlSymbol(void *handle, const char *name);
const char *dlError(void);
Int32 dlClose(void *handle);

// Whether a model should keep quiet on standard output.
Bool suppressStdout(void);

} // extern "C"

// Initialises the engine's subsystems in their fixed order; called once by session start after
// the engine's own binding table is filled. The result is the peripheral engine's.
bool harInit(memoryPoolP pool);

// Loads, checks and binds one model library; its attribute record, or NULL.
void *harLoadModel(const char *path, mdlModelType kind, const char *requiredVersion, bool quiet);
