// Messages, the output path and the one exit path of the process.
//
// Every line printed for a user goes through iMessage or iPrintf: the line is built once, counted,
// filtered, handed to the notify callback and the redirects, written to the console and copied to
// the log file. Internal consistency failures go through iAbort and end the process.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <cstdio>

#define ZLK_PRINTF(f, a) __attribute__((format(printf, f, a)))

// Longest message line, without its terminating NUL.
constexpr uint32_t MESSAGE_LINE_MAX = 65536;

// Reporting. The severity's first letter selects the behaviour: A abort, D debug (hex mask after
// it), E error, F fatal, I info, P processor exception, S no word, T trace, W warning,
// a assertion failed, e/w build the line only. A second letter S or N appends the host's error
// text. Returns the text of the last line built.
const char *iMessage(const char *severity, const char *id, const char *format, ...) ZLK_PRINTF(3, 4);
const char *iVMessage(const char *severity, const char *id, const char *format, va_list ap)
    ZLK_PRINTF(3, 0);

[[noreturn]] void iAbort(const char *id, const char *format, ...) ZLK_PRINTF(2, 3);
[[noreturn]] void iVAbort(const char *id, const char *format, va_list ap) ZLK_PRINTF(2, 0);
[[noreturn]] void iUserAbort(const char *id, const char *format, ...) ZLK_PRINTF(2, 3);
[[noreturn]] void iVUserAbort(const char *id, const char *format, va_list ap) ZLK_PRINTF(2, 0);

// Free text through the output path: no severity, no identifier, no counting.
void iPrintf(const char *format, ...) ZLK_PRINTF(1, 2);
void iVPrintf(const char *format, va_list ap) ZLK_PRINTF(1, 0);

void iBacktraceN(int maximum);
void iBacktrace(void);

// Switches; each setter returns the previous value.
bool iMessageSetQuiet(bool flag);
bool iMessageQuiet(void);
bool iMessageSetNoWarn(bool flag);
bool iMessageSetWarnError(bool flag);
bool iMessageSetNoBanner(bool flag);
bool iMessageNoBanner(void);
uint32_t iSetDebugMask(uint32_t mask);
uint32_t iMessageDebugMask(void);
bool iEnable(bool flag);
bool iEnabled(void);
void iMessageIgnore(const char *prefix);
void iMessageUnignore(const char *prefix);
void iSetPlimmInfo(const char *text);
const char *iMessagePlimmInfo(void);
bool iSetMemoryStats(bool flag);

// Counters.
uint32_t iErrors(void);
uint32_t iWarnings(void);
bool iFatal(void);
uint32_t iResetErrors(uint32_t count);
const char *iGetLastMessage(void);

// Output routing.
typedef void (*iNotifyFn)(void *user, const char *text);
typedef void (*iRedirectLineFn)(const char *text, void *user);
typedef void (*iRedirectExitFn)(int status, void *user);
typedef struct messageRedirectS *messageRedirectP;

void iMessageSetNotify(iNotifyFn callback, void *user);
messageRedirectP iMessageRedirect(iRedirectLineFn line, iRedirectExitFn exitFn, void *user,
                                  bool keep);
void iMessageCancelRedirect(messageRedirectP handle);
bool *iSuppressLog(void);

// Filters of the debugger's message breaks.
typedef bool (*iFilterTriggerFn)(void *user, uint32_t *ignoreCount);
void iMessageSetFilterTrigger(iFilterTriggerFn callback, void *user);
uint32_t iMessageAddFilter(const char *severityGlob, const char *idGlob, const char *textGlob);
void iMessageEnableFilter(uint32_t id);
void iMessageDisableFilter(uint32_t id);
void iMessageDeleteFilter(uint32_t id);
void iMessageIgnoreFilter(uint32_t id, uint32_t count);
uint32_t iMessageNextTriggeredFilter(bool clear);

// Exit.
typedef void (*iExitFn)(void);
void iAtExit(iExitFn function);
void iAtFatalExit(iExitFn function);
[[noreturn]] void iExit(int status);
void onExitCall(iExitFn function);
void iInit(void);

// Writes text through the output path to the given stream (stdout or stderr): notify callback,
// redirects, the stream, the log file. Used by the semihost output; the text is not cut at NUL.
void iOutputPath(FILE *stream, const char *text, size_t length);

// The source path used in assertion and abort lines: the path inside the source tree, without
// its extension (".../src/common/pool.cpp" gives "src/common/pool").
const char *iSourcePath(const char *file);

// Internal consistency checks. They print "<path>:<line> : Assertion failure : <text>" (ASRT) or
// "<path>:<line> : Abort reached. <text>" (ABRT) and end the process.
#define ZLK_ASSERT(cond, fmt, ...)                                                                 \
    do {                                                                                           \
        if (!(cond)) [[unlikely]]                                                                  \
            iAbort("ASRT", "%s:%d : Assertion failure : " fmt, iSourcePath(__FILE__),              \
                   __LINE__ __VA_OPT__(, ) __VA_ARGS__);                                           \
    } while (0)

#define ZLK_ABORT(fmt, ...)                                                                        \
    iAbort("ABRT", "%s:%d : Abort reached. " fmt, iSourcePath(__FILE__),                          \
           __LINE__ __VA_OPT__(, ) __VA_ARGS__)

// For the allocator and the tables below the message system: the assertion line goes straight
// to standard error (without newline) and processing goes on.
void iAssertToStderr(const char *file, int line, const char *format, ...) ZLK_PRINTF(3, 4);
#define ZLK_ASSERT_STDERR(fmt, ...)                                                                \
    iAssertToStderr(__FILE__, __LINE__, fmt __VA_OPT__(, ) __VA_ARGS__)
