// The published entries of the session and the simulation driver (opSessionInit2, opRootModule*,
// ...): each forwards to the opi function of the same name after the prefix and names itself as
// the context of the messages reported while it runs.
#pragma once

#include "session/commands.h"
#include "session/debug_attach.h"
#include "session/driver.h"
#include "session/runtime_control.h"
#include "session/session.h"

// The memory-domain report of a module tree (of every root module with NULL).
extern "C" void opiModuleDomainDebug(nlModuleP module);

extern "C" {
#define OP_ENTRY(result, name, parameters, arguments) result op##name parameters;
#include "platform/op_session_entries.def"
#undef OP_ENTRY
}
