// The product's command interpreter: a Tcl script given with --script and the interactive
// console of --console, over the built platform. Besides the model commands of the processor and
// its libraries they have the product's own commands to run the processor and read its state.
#pragma once

#include "product/fixed_platform.h"

// Runs the script, then the console, as asked; false when the script failed.
bool productInterpreterRun(const char *argv0, const char *script, bool console,
                           const productPlatform &platform);
