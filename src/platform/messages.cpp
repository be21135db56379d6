// Message and session-output functions of the platform interface.
#include "common/arg_parser.h"
#include "common/log.h"
#include "platform/nl_messages.h"

extern "C" {

// Takes a va_list although the name has no V, so it does the same as opiVMessage. The caller keeps
// charge of va_start and va_end.
const char *opiMessage(const char *severity, const char *id, const char *format, va_list ap) {
    return iVMessage(severity, id, format, ap);
}

const char *opiVMessage(const char *severity, const char *id, const char *format, va_list ap) {
    return iVMessage(severity, id, format, ap);
}

// The form for direct calls with variable arguments. The result is held in a local so that va_end
// runs before the return.
const char *opiMessage2(const char *severity, const char *id, const char *format, ...) {
    va_list ap;
    va_start(ap, format);
    const char *text = iVMessage(severity, id, format, ap);
    va_end(ap);
    return text;
}

// Both printing functions here expect a started va_list; opiPrintf2 is the variadic one.
void opiPrintf(const char *format, va_list ap) { iVPrintf(format, ap); }
void opiVPrintf(const char *format, va_list ap) { iVPrintf(format, ap); }

void opiPrintf2(const char *format, ...) {
    va_list ap;
    va_start(ap, format);
    iVPrintf(format, ap);
    va_end(ap);
}

void opiPrintfTrace(const char *format, va_list ap) { ipcVTrace(format, ap); }
void opiVAbort(const char *format, va_list ap) { iVUserAbort("ABRT", format, ap); }
void opiMessageDisable(const char *id) { iMessageIgnore(id); }
void opiMessageEnable(const char *id) { iMessageUnignore(id); }

// The returned handle is what opiSessionCancelTextRedirect needs to end the redirection. The last
// argument is fixed to false, so callers of this interface can't choose it.
messageRedirectP opiSessionTextRedirect(iRedirectLineFn function, iRedirectExitFn exitFunction,
                                        void *user) {
    return iMessageRedirect(function, exitFunction, user, false);
}

void opiSessionCancelTextRedirect(messageRedirectP handle) { iMessageCancelRedirect(handle); }
void opiMessageSetQuiet(bool flag) { iMessageSetQuiet(flag); }
void opiMessageSetNoWarn(bool flag) { iMessageSetNoWarn(flag); }
bool opiMessageQuiet(void) { return iMessageQuiet(); }
// The verbose setting comes from the argument parser, while the quiet setting above is kept by the
// message code.
bool opiMessageVerbose(void) { return argVerbose(); }
void opiSessionExit(int status) { iExit(status); }
void opiSessionAtExit(iExitFn function) { iAtExit(function); }
void opiBanner(void) { iBanner(); }
void opiNoBanner(void) { iMessageSetNoBanner(true); }
uint32_t opiErrors(void) { return iErrors(); }
uint32_t opiResetErrors(uint32_t count) { return iResetErrors(count); }
const char *opiLastMessage(void) { return iGetLastMessage(); }
void hdrCheck(void) {}
}
