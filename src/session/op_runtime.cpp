// The op entries of the run-time interface, each forwarding to its opi function under the
// platform's entry context.
#include "platform/op.h"
#include "platform/op_context.h"
#include "session/op_session.h"
#include "session/save_restore.h"
#include "vmi/shared_data.h"

extern "C" {

#define OP_ENTRY(result, name, parameters, arguments)                                              \
    result op##name parameters {                                                                   \
        opEntryContext context("op" #name);                                                        \
        return opi##name arguments;                                                                \
    }
#include "platform/op_runtime_entries.def"
#undef OP_ENTRY

const char *opSprintf(const char *format, ...) {
    opEntryContext context("opSprintf");
    va_list ap;
    va_start(ap, format);
    const char *text = opiSprintf(format, ap);
    va_end(ap);
    return text;
}
}
