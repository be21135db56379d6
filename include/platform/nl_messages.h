// Messages and session output for platforms and module models: forwards to the message system.
#pragma once

#include <stdarg.h>
#include <stdint.h>

#include "platform/op_types.h"
#ifdef __cplusplus
#include "common/message.h"
#endif

// Gives platforms and module models C-callable entry points for reporting messages, printing text,
// redirecting output and ending the session. Message calls take a severity, an id and a
// printf-style format, and the id is also the key for disabling or enabling a message. Redirection
// is paired: the handle from installing one is what cancels it.
NL_EXTERN_C_BEGIN

const char *opiMessage(const char *severity, const char *id, const char *format, va_list ap)
    ZLK_PRINTF(3, 0);
// Takes a va_list just as opiMessage does; callers with plain arguments need opiMessage2. A
// va_list that has been consumed must not be passed on again, so take a va_copy first.
const char *opiVMessage(const char *severity, const char *id, const char *format, va_list ap)
    ZLK_PRINTF(3, 0);
const char *opiMessage2(const char *severity, const char *id, const char *format, ...)
    ZLK_PRINTF(3, 4);
void opiPrintf(const char *format, va_list ap) ZLK_PRINTF(1, 0);
void opiVPrintf(const char *format, va_list ap) ZLK_PRINTF(1, 0);
void opiPrintf2(const char *format, ...) ZLK_PRINTF(1, 2);
void opiPrintfTrace(const char *format, va_list ap) ZLK_PRINTF(1, 0);
// Does not return, so any cleanup the caller needs must come before the call.
NL_NORETURN void opiVAbort(const char *format, va_list ap) ZLK_PRINTF(1, 0);
void opiMessageDisable(const char *id);
void opiMessageEnable(const char *id);
messageRedirectP opiSessionTextRedirect(iRedirectLineFn function, iRedirectExitFn exitFunction,
                                        void *user);
void opiSessionCancelTextRedirect(messageRedirectP handle);
void opiMessageSetQuiet(bool flag);
void opiMessageSetNoWarn(bool flag);
bool opiMessageQuiet(void);
// The command-line parser's general verbose setting.
bool opiMessageVerbose(void);
NL_NORETURN void opiSessionExit(int status);
void opiSessionAtExit(iExitFn function);
void opiBanner(void);
void opiNoBanner(void);
uint32_t opiErrors(void);
uint32_t opiResetErrors(uint32_t count);
const char *opiLastMessage(void);
void hdrCheck(void);
NL_EXTERN_C_END
