// The published entries of the session and the simulation driver (opSessionInit2, opRootModule*,
// ...): each forwards to the opi function of the same name after the prefix and names itself as
// the context of the messages reported while it runs.
#pragma once

#include "session/driver.h"
#include "session/session.h"

extern "C" {
#define OP_ENTRY(result, name, parameters, arguments) result op##name parameters;
#include "session/op_session_entries.def"
#undef OP_ENTRY
}
