// Text reports of a platform: the object tree dump, the formals listing and the explanation of
// instance qualifiers in the command-line help. All output goes through the message layer's
// plain print.
#pragma once

#include <stdint.h>

#include "platform/nl_object.h"

NL_EXTERN_C_BEGIN

// With a module its tree from indentation 0; with NULL every root module from indentation 4.
void opiModuleShow(nlModuleP module);
// The formals of the module's tree (which: NL_PARAM_ALL, NL_PARAM_SYSTEM or NL_PARAM_MODEL;
// any other value lists none), as command-line overrides (or, for the legacy interface, their
// names alone); with NULL those of every root module with their types and limits. An empty
// line ends the listing.
void opiModuleFormalsShow(nlModuleP module, uint32_t which);
// How "[processor]", "[peripheral]" and "[module]" in the command-line help are qualified.
void nlShowInstances(void);
NL_EXTERN_C_END
