// The op entries of the debug interface's control of processors, each naming itself as the
// context of the messages reported while it runs.
#include "platform/op_context.h"
#include "session/debug_control.h"

extern "C" {

#define OP_ENTRY(result, name, parameters, arguments)                                              \
    result op##name parameters {                                                                   \
        opEntryContext context("op" #name);                                                        \
        return opi##name arguments;                                                                \
    }
#include "platform/debug_control_entries.def"
#undef OP_ENTRY
}
