// The system's side of the command interpreter layer: which platform's model commands the
// interpreter offers, and the services the layer asks of its host.
#pragma once

#include "platform/nl_object.h"

extern "C" {

// The root module whose model commands become interpreter commands (NULL: none).
void tclHostSetRoot(nlModuleP root);
nlModuleP tclHostRoot(void);
// Makes every model command of the root not yet offered an interpreter command.
void tclHostCacheCommands(void);
// The hierarchical name of the processor being run, NULL when none runs.
const char *tclHostCurrentProcName(void);
// Makes a keyboard interrupt stop the simulation instead of ending the process.
void tclHostSigHandlerInstall(void);
}
