// The session: the one-per-process frame in which platforms are built and simulated. Every
// platform opens it before anything else and closes it at the end. It also keeps the session's
// small shared state: the holder of all root modules, the current root module, the product name
// and version, and temporary formatting.
#pragma once

#include <cstdarg>
#include <cstdint>

#include "common/message.h"
#include "platform/nl_enums.h"
#include "platform/nl_module.h"
#include "platform/nl_object.h"
#include "vmi/vfs_image.h"

extern "C" {

// Session start returns an nlSessionStatus code (NL_SESSION_OK, NL_SESSION_VERSION,
// NL_SESSION_CONTROL_FILE), but only with CORVANE_SESSION_ERROR_RETURN set; otherwise a failure
// ends the process with status 1.
// Registers the built-in model images, then starts the session.
uint32_t opiSessionInit2(const char *version, const vfsImage *images);
// Starts the session (nothing when it is started already).
uint32_t opiSessionInit(const char *version);
// Ends the session: post-simulation of every root module, the unused-entry checks, destruction
// of every object, removal of the temporary model files. Nothing when it is not started.
void opiSessionTerminate(void);
bool nlSessionStarted(void);
// Ends the process with status 0 after an information-only request (a library listing), without
// the reminder that the session was not terminated.
[[noreturn]] void nlSessionExitInformationOnly(void);

// The holder of all root modules; fatal (OP_NINI) before session start.
nlModuleP opiRoot(void);
uint32_t nlCountRoots(void);
// The current root module, set by the phase entry points.
nlModuleP opiCurrentModule(void);
void opiCurrentModuleSet(nlModuleP module);
// Clears the session record.
void nlRootReset(void);

void opiProductSet(const char *name);
const char *opiSessionProductName(void);
const char *opiSessionProductVersion(void);
const char *opiSessionBuildDate(bool english);
// Queues a further control file.
void *opiSessionControlFileRead(const char *path);

// Temporary texts: valid until 64 further temporaries are made.
const char *opiSprintf(const char *format, va_list ap) ZLK_PRINTF(1, 0);
const char *opiVSprintf(const char *format, va_list ap) ZLK_PRINTF(1, 0);
const char *opiSprintf2(const char *format, ...) ZLK_PRINTF(1, 2);
const char *opiMSprintf(const char *format, ...) ZLK_PRINTF(1, 2);

// Fatal OP_NIP: the interface function running has no feature in this product.
[[noreturn]] void nlFatalNotSupported(void);
void olxLoadModelHook(void);
// Ends the process with status 0 through the exit path.
[[noreturn]] void exitWithoutError(void);
}
