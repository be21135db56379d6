// The op entries of nets, packet networks and the connectivity reports, named through the
// platform's entry context.
#include "session/op_net.h"

#include "platform/op_context.h"

extern "C" {
#define OP_ENTRY(result, name, parameters, arguments)                                              \
    result op##name parameters {                                                                   \
        opEntryContext context("op" #name);                                                        \
        return opi##name arguments;                                                                \
    }
#include "platform/op_net_entries.def"
#undef OP_ENTRY
}
