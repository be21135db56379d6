// The op entries: thin exported forwarders to the opi functions, each naming itself as the
// context of the messages reported while it runs.
#include "platform/op.h"
#include "platform/op_context.h"

// Gives each exported op entry a body that records its name and forwards to the opi function. This
// is the one variable that opEntryContext sets on entry and restores on exit. Entries with
// variable arguments are written by hand, since they must pass a va_list.
const char *currentOpEntry;

extern "C" {

// The context is destroyed only after the forwarded call returns, so the name holds throughout.
// The return form also suits void results.
#define OP_ENTRY(result, name, parameters, arguments)                                              \
    result op##name parameters {                                                                   \
        opEntryContext context("op" #name);                                                        \
        return opi##name arguments;                                                                \
    }
#include "platform/op_entries.def"
#undef OP_ENTRY

const char *opMessage(const char *severity, const char *id, const char *format, ...) {
    opEntryContext context("opMessage");
    va_list ap;
    va_start(ap, format);
    const char *text = opiVMessage(severity, id, format, ap);
    va_end(ap);
    return text;
}

void opPrintf(const char *format, ...) {
    opEntryContext context("opPrintf");
    va_list ap;
    va_start(ap, format);
    opiPrintf(format, ap);
    va_end(ap);
}

void opPrintfTrace(const char *format, ...) {
    opEntryContext context("opPrintfTrace");
    va_list ap;
    va_start(ap, format);
    opiPrintfTrace(format, ap);
    va_end(ap);
}
}
