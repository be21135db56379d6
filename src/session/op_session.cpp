// The session's op entries, named through the platform's entry context.
#include "session/op_session.h"

#include "platform/op_context.h"

extern "C" {
// Turns each line of the entry list into a function whose local context object carries its op name
// until the matching opi call has returned its result.
#define OP_ENTRY(result, name, parameters, arguments)                                              \
    result op##name parameters {                                                                   \
        opEntryContext context("op" #name);                                                        \
        return opi##name arguments;                                                                \
    }
#include "platform/op_session_entries.def"
#undef OP_ENTRY
}
