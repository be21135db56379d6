// The published entries of run-time nets, packet networks, FIFOs and the connectivity reports
// (opNetWrite, opBusShow, ...): each forwards to the opi function of the same name after the
// prefix and names itself as the context of the messages reported while it runs.
#pragma once

#include "session/nets.h"

extern "C" {
#define OP_ENTRY(result, name, parameters, arguments) result op##name parameters;
#include "platform/op_net_entries.def"
#undef OP_ENTRY
}
