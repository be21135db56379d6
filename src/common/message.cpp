// Message reporting, the output path, filters and the exit path.

#include "common/message.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <execinfo.h>
#include <utility>
#include <unistd.h>

#include "common/env.h"
#include "common/log.h"
#include "common/message_state.h"
#include "common/pool.h"
#include "common/strings.h"
#include "host/tos_thread.h"
#include "host/tos_time.h"

// Turns each report into one text line, counts it by severity and sends it to the console, the
// callbacks and the log. iVMessage classifies the severity, builds the line in the buffer shared
// through msgState, offers it to the filters and passes it to iOutputPath; free text takes the
// same path from a stack buffer of its own. The lock is taken again at each level of that path, so
// it has to be recursive. Fatal and abort severities do not return: they end in iExit, which picks
// the exit callbacks from the status, the fatal flag and the error count.
messageStatics msgState = {
    .productName = nullptr,
    .version = "20211019.0",
    .shortBanner = nullptr,
    .rcFile = nullptr,
    .logFile = nullptr,
    .semihostFd = -1,
    .traceFile = nullptr,
    .errors = 0,
    .warnings = 0,
    .fatal = false,
    .enabled = true,
    .logFlush = false,
    .sessionStamps = false,
    .noWarn = false,
    .quiet = false,
    .noBanner = false,
    .memoryStats = false,
    .warnError = false,
    .exiting = false,
    .traceRedirect = false,
    .ignoreHead = {},
    .notify = nullptr,
    .notifyUser = nullptr,
    .atExit = {},
    .atFatalExit = {},
    .filters = nullptr,
    .lastFilterId = 0,
    .filtering = false,
    .redirects = nullptr,
    .trigger = nullptr,
    .triggerUser = nullptr,
    .initDone = false,
    .debugMask = 0,
    .plimmInfo = nullptr,
    .outputMutex = PTHREAD_RECURSIVE_MUTEX_INITIALIZER_NP,
    .envRecorded = false,
    .lineLength = 0,
    .line = {},
};

namespace {

// Set through iSuppressLog. While true, this thread's output skips both the notify callback and
// the filters.
thread_local bool notifySuppressed = false;
// True while a redirect callback runs on this thread, so that text printed by the callback is not
// fed back into the redirects without end.
thread_local bool redirectInProgress = false;
iExitFn exitHook = nullptr;

const char *const faultAdvice =
    "This could be due to an error in your native code (for example the platform, semihost "
    "library etc.) or an error in the simulator.\n"
    "Use the following approaches to try to find the source of the error:\n"
    "1. Rerun the simulation under a debugger.\n"
    "2. Set environment variable CORVANE_BACKTRACE=1 to generate a backtrace (Linux only).\n"
    "3. Set environment variable CORVANE_LOOP_ON_FAULT=1 to cause the simulator to enter a wait "
    "loop, so that a debugger can be attached.\n"
    "Please report errors in riscvZLKsim itself to the riscvZLKsim maintainers with the command "
    "line and this output.\n"
    "\n";

// A line being built in a fixed buffer of MESSAGE_LINE_MAX characters.
struct lineBuffer {
    // Must have room for MESSAGE_LINE_MAX characters plus the terminating NUL.
    char *text;
    // Points at the owner's counter, so appends through a const lineBuffer still advance the
    // length.
    uint32_t *length;
};

// Ends the process after printing what fitted into the buffer. It uses iOutputPath directly
// because building another message would need the line buffer that has just run full.
[[noreturn]] void lineOverflow(const lineBuffer &b) {
    if (msgState.enabled) {
        iOutputPath(stdout, b.text, *b.length);
        iOutputPath(stdout, "\n\n", 2);
        const char *report =
            "Failed while trying to print an unreasonably long message (> 32000 characters).\n\n";
        iOutputPath(stdout, report, strlen(report));
    }
    msgState.errors++;
    iExit(1);
}

void lineVAppend(const lineBuffer &b, const char *format, va_list ap) {
    // Includes the byte for the NUL, so at least 1 remains even when the line is exactly full.
    uint32_t room = MESSAGE_LINE_MAX + 1 - *b.length;
    int n = vsnprintf(b.text + *b.length, room, format, ap);
    // vsnprintf returns the length the whole text would need, not what it stored. With 65530
    // characters present, n = 6 just fits, while n = 10 gives 65540 and overflows. The 64-bit sum
    // cannot wrap, and a formatting error (n < 0) is handled like an overflow.
    if (n < 0 || (uint64_t)*b.length + (uint64_t)n > MESSAGE_LINE_MAX) {
        *b.length = MESSAGE_LINE_MAX;
        b.text[MESSAGE_LINE_MAX] = 0;
        lineOverflow(b);
    }
    *b.length += (uint32_t)n;
}

void lineAppend(const lineBuffer &b, const char *format, ...) ZLK_PRINTF(2, 3);
void lineAppend(const lineBuffer &b, const char *format, ...) {
    va_list ap;
    va_start(ap, format);
    lineVAppend(b, format, ap);
    va_end(ap);
}

void lineAppendChar(const lineBuffer &b, char c) {
    if (*b.length + 1 > MESSAGE_LINE_MAX) {
        lineOverflow(b);
    }
    b.text[(*b.length)++] = c;
    b.text[*b.length] = 0;
}

// Offers a line to every enabled filter whose globs all match, without stopping at the first hit.
// A null glob matches anything, but a severity or id glob cannot match free text, which comes with
// a null word and id.
void offerToFilters(const char *word, const char *id, const char *text) {
    if (!msgState.filtering || !msgState.trigger || notifySuppressed) {
        return;
    }
    for (messageFilter *f = msgState.filters; f; f = f->next) {
        if (!f->enabled) {
            continue;
        }
        if (f->severityGlob && !(word && strGlob(word, f->severityGlob))) {
            continue;
        }
        if (f->idGlob && !(id && strGlob(id, f->idGlob))) {
            continue;
        }
        if (f->textGlob && !strContainsGlob(text, f->textGlob)) {
            continue;
        }
        // The callback decides whether the match counts, and may change the filter's ignore count
        // through the pointer. The triggered mark stays until iMessageNextTriggeredFilter clears
        // it.
        if (msgState.trigger(msgState.triggerUser, &f->ignoreCount)) {
            f->triggered = true;
        }
    }
}

// Entries are prefixes: "MS_" covers the id "MS_ATEX". An empty entry would cover every id.
bool isIgnored(const char *id) {
    for (argRepStringP n = msgState.ignoreHead.next; n; n = n->next) {
        if (strncmp(id, n->value, strlen(n->value)) == 0) {
            return true;
        }
    }
    return false;
}

// Runs the functions in order of registration and stops at the first empty slot, which relies on
// registerSlot filling the array without gaps.
void callSlots(iExitFn *slots) {
    for (int i = 0; i < EXIT_SLOTS && slots[i]; i++) {
        slots[i]();
    }
}

void registerSlot(iExitFn *slots, iExitFn function) {
    int i = 0;
    for (; i < EXIT_SLOTS && slots[i]; i++) {
        ZLK_ASSERT(slots[i] != function, "Same function installed more than once.");
    }
    // The fatal message ends the process, so the store below is reached only with i inside the
    // array.
    if (i == EXIT_SLOTS) {
        iMessage("F", "MS_ATEX", "Too many calls to iAtExit()");
    }
    slots[i] = function;
}

// Never returns null: an unknown id aborts, so callers use the result unchecked. Id 0 is unknown
// too, as numbering starts at 1.
messageFilter *findFilter(uint32_t id) {
    for (messageFilter *f = msgState.filters; f; f = f->next) {
        if (f->id == id) {
            return f;
        }
    }
    ZLK_ABORT("Unknown filter id %d", (int)id);
}

char *copyOrNull(const char *text) { return text ? memoryStralloc(nullptr, text) : nullptr; }

void freeOrNull(char *text) {
    if (text) {
        memoryStrFree(nullptr, text);
    }
}

void runExitHook(void) {
    if (exitHook) {
        exitHook();
    }
}

// Free text of iPrintf/iVPrintf, formatted into a buffer on the caller's stack.
void printText(bool mayTrace, const char *format, va_list ap) {
    int savedErrno = errno;
    if (!msgState.enabled) {
        errno = savedErrno;
        return;
    }
    // A buffer of its own keeps free text from overwriting the line that iGetLastMessage returns.
    // It takes over 64 KB of the calling thread's stack.
    char text[MESSAGE_LINE_MAX + 1];
    uint32_t length = 0;
    text[0] = 0;
    lineBuffer b = {text, &length};
    messageLock lock;
    lineVAppend(b, format, ap);
    offerToFilters(nullptr, nullptr, text);
    // Text sent to the trace file bypasses iOutputPath, so the notify callback, the redirects and
    // the log file do not see it. Only iVPrintf allows this.
    if (mayTrace && msgState.traceRedirect && msgState.traceFile) {
        fwrite(text, 1, length, msgState.traceFile);
    } else {
        iOutputPath(stdout, text, length);
    }
    errno = savedErrno;
}

} // namespace

// Not a pure lookup: it also updates the counters and the fatal flag, so it must run once per
// message. The two flags of the result tell whether the line is built and whether it is printed.
severityClass messageClassify(const char *severity) {
    switch (severity[0]) {
    case 'A':
        msgState.fatal = true;
        return {"Internal Abort", true, true};
    case 'D': {
        bool print;
        if (severity[1]) {
            // The digits after D are a hex mask: "D10" gives 0x10 and prints if the debug mask has
            // that bit set. A plain "D" prints if any bit is set.
            uint32_t mask = (uint32_t)strtoul(severity + 1, nullptr, 16);
            print = (msgState.debugMask & mask) != 0;
        } else {
            print = msgState.debugMask != 0;
        }
        return {"Debug", print, print};
    }
    case 'E':
        msgState.errors++;
        return {"Error", true, true};
    case 'F':
        msgState.fatal = true;
        return {"Fatal", true, true};
    case 'I':
        return {"Info", !msgState.quiet, !msgState.quiet};
    case 'P':
        msgState.errors++;
        return {"Processor Exception", true, true};
    case 'S':
        return {"", true, true};
    case 'T':
        return {"TRC", true, true};
    case 'W':
        // Tested before noWarn, so a warning raised to an error is counted and printed even when
        // warnings are switched off.
        if (msgState.warnError) {
            msgState.errors++;
            return {"Warning", true, true};
        }
        // A suppressed warning is neither built nor counted.
        if (msgState.noWarn) {
            return {"Warning", false, false};
        }
        msgState.warnings++;
        return {"Warning", true, true};
    case 'a':
        return {"Assertion Failed", true, true};
    case 'e':
        return {"Error", true, false};
    case 'w':
        return {"Warning", true, false};
    default:
        return {"Unknown Severity", true, true};
    }
}

void iOutputPath(FILE *stream, const char *text, size_t length) {
    messageLock lock;
    if (msgState.notify && !notifySuppressed) {
        // The callback gets no length, so it depends on a terminating NUL, while the writes below
        // use the length.
        msgState.notify(msgState.notifyUser, text);
    }
    bool write = true;
    if (msgState.redirects && !redirectInProgress) {
        bool anyCalled = false;
        bool anyKeep = false;
        for (messageRedirectS *r = msgState.redirects; r; r = r->next) {
            // An entry with only an exit function takes no text and has no say in whether the
            // console gets the line.
            if (!r->line) {
                continue;
            }
            redirectInProgress = true;
            r->line(text, r->user);
            redirectInProgress = false;
            anyCalled = true;
            anyKeep = anyKeep || r->keep;
        }
        // The console is skipped only if at least one callback took the text and none of them
        // asked to keep it. With two redirects, one keeping and one not, the line is still
        // written.
        write = !anyCalled || anyKeep;
    }
    if (write) {
        fwrite(text, 1, length, stream);
    }
    // The log file gets the text even when the redirects kept it from the console.
    if (msgState.logFile) {
        fwrite(text, 1, length, msgState.logFile);
    }
}

const char *iVMessage(const char *severity, const char *id, const char *format, va_list ap) {
    // Taken before any other call can change errno, both for the error text appended below and to
    // hand the caller its value back.
    int savedErrno = errno;
    char first = severity[0];
    bool ends = first == 'A' || first == 'F';
    {
        // The lock lasts only for this block, so the waiting and exit steps further down run after
        // this level has released it.
        messageLock lock;
        if (!msgState.enabled) {
            if (!ends) {
                errno = savedErrno;
                return msgState.line;
            }
            // Output is switched back on so that the message that ends the process is seen, along
            // with the lines that follow it.
            msgState.enabled = true;
        }
        severityClass c = messageClassify(severity);
        // Nothing was built, so the caller gets the text of an earlier message.
        if (!c.build) {
            errno = savedErrno;
            return msgState.line;
        }
        lineBuffer b = {msgState.line, &msgState.lineLength};
        msgState.lineLength = 0;
        msgState.line[0] = 0;
        lineAppend(b, "%s ", c.word);
        if (id) {
            lineAppend(b, "(%s) ", id);
        }
        // Text globs are matched from here on, without the severity word and the id.
        uint32_t textStart = msgState.lineLength;
        lineVAppend(b, format, ap);
        // One trailing newline of the caller is dropped so that the error text lands on the same
        // line; the newline is put back afterwards.
        if (msgState.lineLength > textStart && msgState.line[msgState.lineLength - 1] == '\n') {
            msgState.line[--msgState.lineLength] = 0;
        }
        if (strlen(severity) == 2 && (severity[1] == 'S' || severity[1] == 'N') && savedErrno) {
            lineAppend(b, " (%s)", strerror(savedErrno));
        }
        lineAppendChar(b, '\n');

        // Comes before the ignore test, so ignored messages and the build-only severities can
        // still trigger a filter.
        offerToFilters(c.word, id, msgState.line + textStart);
        // Ignoring affects printing only: an ignored error has already been counted and still
        // influences the exit status. Messages that end the process cannot be ignored.
        bool ignored = id && !ends && isIgnored(id);
        if (!ignored && c.print && msgState.enabled) {
            iOutputPath(stdout, msgState.line, msgState.lineLength);
        }
    }
    if (first == 'F') {
        if (iGetEnvBool(CORVANE_LOOP_ON_FAULT) && !tmTestMode()) {
            // Waits 20 times 0.5 s, about 10 seconds, and then goes on to exit, unlike the abort
            // case below, which waits forever.
            for (int i = 0; i < 20; i++) {
                tosUSleep(500000);
            }
        }
        iMessage("I", nullptr, "Exiting");
        iExit(1);
    }
    if (first == 'A') {
        bool backtrace = iGetEnvBool(CORVANE_BACKTRACE);
        if (backtrace) {
            iBacktrace();
        }
        if (iGetEnvBool(CORVANE_LOOP_ON_FAULT)) {
            iMessage("I", nullptr, "Waiting for debugger to attach...");
            for (;;) {
                tosSleep(1);
            }
        }
        // The advice suggests asking for a backtrace, so it is left out when one was just printed.
        if (!backtrace && msgState.enabled) {
            iOutputPath(stdout, faultAdvice, strlen(faultAdvice));
        }
        iMessage("I", nullptr, "Exiting");
        iExit(1);
    }
    errno = savedErrno;
    return msgState.line;
}

const char *iMessage(const char *severity, const char *id, const char *format, ...) {
    va_list ap;
    va_start(ap, format);
    const char *line = iVMessage(severity, id, format, ap);
    va_end(ap);
    return line;
}

void iVAbort(const char *id, const char *format, va_list ap) {
    iVMessage("A", id, format, ap);
    iExit(1); // not reached: the abort ends the process
}

void iAbort(const char *id, const char *format, ...) {
    va_list ap;
    va_start(ap, format);
    iVAbort(id, format, ap);
}

void iVUserAbort(const char *id, const char *format, va_list ap) { iVAbort(id, format, ap); }

void iUserAbort(const char *id, const char *format, ...) {
    va_list ap;
    va_start(ap, format);
    iVAbort(id, format, ap);
}

void iPrintf(const char *format, ...) {
    va_list ap;
    va_start(ap, format);
    printText(false, format, ap);
    va_end(ap);
}

void iVPrintf(const char *format, va_list ap) { printText(true, format, ap); }

void iBacktraceN(int maximum) {
    if (maximum <= 0) {
        maximum = 1;
    }
    // Lives on the stack, so a large maximum costs stack space in proportion.
    void **frames = (void **)alloca(sizeof(void *) * (size_t)maximum);
    int n = backtrace(frames, maximum);
    char **symbols = backtrace_symbols(frames, n);
    if (!symbols) {
        iPrintf("\n*** backtrace not available - symbols not found\n");
        return;
    }
    iPrintf("\n*** backtrace %zd stack frames:\n", (ssize_t)n);
    iPrintf("-------------------------------\n");
    for (int i = 0; i < n; i++) {
        iPrintf("%s\n", symbols[i]);
    }
    iPrintf("\n");
    // backtrace_symbols returns a single allocation holding both the array and the strings, so the
    // strings must not be freed one by one.
    free(symbols);
}

void iBacktrace(void) { iBacktraceN(20); }

bool iMessageSetQuiet(bool flag) { return std::exchange(msgState.quiet, flag); }
bool iMessageQuiet(void) { return msgState.quiet; }
bool iMessageSetNoWarn(bool flag) { return std::exchange(msgState.noWarn, flag); }
bool iMessageSetWarnError(bool flag) { return std::exchange(msgState.warnError, flag); }
bool iMessageSetNoBanner(bool flag) { return std::exchange(msgState.noBanner, flag); }
bool iMessageNoBanner(void) { return msgState.noBanner; }
uint32_t iSetDebugMask(uint32_t mask) { return std::exchange(msgState.debugMask, mask); }

uint32_t iMessageDebugMask(void) {
    // Makes sure a mask given in the environment has been read before the value is returned.
    iInit();
    return msgState.debugMask;
}

bool iEnable(bool flag) { return msgState.enabled.exchange(flag); }
bool iEnabled(void) { return msgState.enabled; }

void iMessageIgnore(const char *prefix) {
    messageLock lock;
    for (argRepStringP n = msgState.ignoreHead.next; n; n = n->next) {
        // A prefix already in the list is not added twice.
        if (strcmp(n->value, prefix) == 0) {
            return;
        }
    }
    argRepeatedStringAdd(&msgState.ignoreHead, nullptr, prefix);
}

void iMessageUnignore(const char *prefix) {
    messageLock lock;
    argRepeatedStringRemove(&msgState.ignoreHead, prefix);
}

void iSetPlimmInfo(const char *text) {
    // The old copy is released first, so a pointer obtained from iMessagePlimmInfo is invalid
    // after this call and must not be passed in as text.
    freeOrNull(msgState.plimmInfo);
    msgState.plimmInfo = copyOrNull(text);
}

const char *iMessagePlimmInfo(void) { return msgState.plimmInfo; }
bool iSetMemoryStats(bool flag) { return std::exchange(msgState.memoryStats, flag); }

uint32_t iErrors(void) { return msgState.errors; }
uint32_t iWarnings(void) { return msgState.warnings; }
bool iFatal(void) { return msgState.fatal; }
uint32_t iResetErrors(uint32_t count) { return msgState.errors.exchange(count); }
// Points into the shared buffer; the next message built overwrites it.
const char *iGetLastMessage(void) { return msgState.line; }

void iMessageSetNotify(iNotifyFn callback, void *user) {
    messageLock lock;
    msgState.notify = callback;
    msgState.notifyUser = user;
}

// New entries go to the head of the list, so the latest redirect is called first. With neither
// function given there is nothing to register and the handle is null.
messageRedirectP iMessageRedirect(iRedirectLineFn line, iRedirectExitFn exitFn, void *user,
                                  bool keep) {
    if (!line && !exitFn) {
        return nullptr;
    }
    auto *r = (messageRedirectS *)memoryCalloc(nullptr, sizeof(messageRedirectS), 8);
    *r = {msgState.redirects, line, exitFn, user, keep};
    messageLock lock;
    msgState.redirects = r;
    return r;
}

void iMessageCancelRedirect(messageRedirectP handle) {
    ZLK_ASSERT(handle, "null redirect)");
    messageLock lock;
    // Walking the links rather than the entries lets the head be unlinked like any other entry. A
    // handle that is not in the list aborts.
    for (messageRedirectS **p = &msgState.redirects; *p; p = &(*p)->next) {
        if (*p == handle) {
            *p = handle->next;
            memoryFree(nullptr, handle, sizeof(messageRedirectS));
            return;
        }
    }
    ZLK_ABORT("iMessageCancelRedirect: invalid handle");
}

// Turns suppression on and returns the flag, so the caller ends it by storing false. The flag
// belongs to the calling thread.
bool *iSuppressLog(void) {
    notifySuppressed = true;
    return &notifySuppressed;
}

void iMessageSetFilterTrigger(iFilterTriggerFn callback, void *user) {
    messageLock lock;
    msgState.trigger = callback;
    msgState.triggerUser = user;
}

uint32_t iMessageAddFilter(const char *severityGlob, const char *idGlob, const char *textGlob) {
    messageLock lock;
    auto *f = (messageFilter *)memoryCalloc(nullptr, sizeof(messageFilter), 8);
    // Counting up before use makes the first id 1, which leaves 0 free to mean "no filter" or "all
    // filters".
    f->id = ++msgState.lastFilterId;
    f->enabled = true;
    f->severityGlob = copyOrNull(severityGlob);
    f->idGlob = copyOrNull(idGlob);
    f->textGlob = copyOrNull(textGlob);
    // Appended at the end, so filters are offered lines and reported in the order they were added.
    messageFilter **tail = &msgState.filters;
    while (*tail) {
        tail = &(*tail)->next;
    }
    *tail = f;
    msgState.filtering = true;
    return f->id;
}

// Any call turns filtering on as a whole; a nonzero id also enables that one filter.
void iMessageEnableFilter(uint32_t id) {
    messageLock lock;
    msgState.filtering = true;
    if (id) {
        findFilter(id)->enabled = true;
    }
}

void iMessageDisableFilter(uint32_t id) {
    messageLock lock;
    if (id) {
        findFilter(id)->enabled = false;
    } else {
        // Id 0 stops all filtering but leaves each filter's own flag alone, so
        // iMessageEnableFilter(0) restores the earlier selection.
        msgState.filtering = false;
    }
}

void iMessageDeleteFilter(uint32_t id) {
    messageLock lock;
    messageFilter *f = findFilter(id);
    for (messageFilter **p = &msgState.filters; *p; p = &(*p)->next) {
        if (*p == f) {
            *p = f->next;
            break;
        }
    }
    freeOrNull(f->severityGlob);
    freeOrNull(f->idGlob);
    freeOrNull(f->textGlob);
    memoryFree(nullptr, f, sizeof(messageFilter));
}

void iMessageIgnoreFilter(uint32_t id, uint32_t count) {
    messageLock lock;
    findFilter(id)->ignoreCount = count;
}

// Returns the first triggered filter, or 0 if there is none. With clear set, repeated calls step
// through all of them; without it, they keep returning the same id.
uint32_t iMessageNextTriggeredFilter(bool clear) {
    messageLock lock;
    for (messageFilter *f = msgState.filters; f; f = f->next) {
        if (f->triggered) {
            if (clear) {
                f->triggered = false;
            }
            return f->id;
        }
    }
    return 0;
}

void iAtExit(iExitFn function) {
    messageLock lock;
    registerSlot(msgState.atExit, function);
}

void iAtFatalExit(iExitFn function) {
    messageLock lock;
    registerSlot(msgState.atFatalExit, function);
}

void iExit(int status) {
    // Reached when an exit callback calls iExit itself: the callbacks are not started a second
    // time.
    if (msgState.exiting) {
        exit(status);
    }
    msgState.exiting = true;
    if (msgState.memoryStats) {
        memoryUsage(nullptr);
    }
    if (status == 1 || msgState.fatal) {
        callSlots(msgState.atFatalExit);
    } else {
        // Redirects see the status as passed in, before errors change it. For iExit(0) with 3
        // errors they get 0, the atExit functions are skipped, and the process ends with 1.
        for (messageRedirectS *r = msgState.redirects; r; r = r->next) {
            if (r->exitFn) {
                r->exitFn(status, r->user);
            }
        }
        if (msgState.errors == 0) {
            callSlots(msgState.atExit);
        }
    }
    if (status == 0 && msgState.errors) {
        status = 1;
    }
    // Comes after the adjustment, so it receives the status the process really ends with.
    rcFileUpdate(status);
    fflush(nullptr);
    exit(status);
}

// Holds a single function: a later call replaces the earlier one, and null removes it. Being run
// through atexit, it also covers exits that do not go through iExit.
void onExitCall(iExitFn function) {
    static bool registered = false;
    exitHook = function;
    if (!registered) {
        registered = true;
        atexit(runExitHook);
    }
}

void iInit(void) {
    messageLock lock;
    if (msgState.initDone) {
        return;
    }
    msgState.initDone = true;
    // The environment replaces a mask set before the first iInit; one set afterwards stays,
    // because later calls return early.
    if (iGetEnvIsSet(CORVANE_DBG_MASK)) {
        msgState.debugMask = iGetEnvUns32(CORVANE_DBG_MASK);
    }
    // Unbuffered streams keep stdout and stderr output in the order it was written. The C standard
    // wants this done before any other operation on the stream.
    setvbuf(stdout, nullptr, _IONBF, 0);
    setvbuf(stderr, nullptr, _IONBF, 0);
}

const char *iSourcePath(const char *file) {
    // One buffer per thread: the next call on the same thread overwrites the result, and paths
    // over 511 characters are cut.
    thread_local char path[512];
    const char *start = file;
    for (const char *p = file; (p = strstr(p, "src/")); p++) {
        // Accepts "src/" only as a whole directory name, so "mysrc/a.cpp" does not match. The last
        // match wins.
        if (p == file || p[-1] == '/') {
            start = p;
        }
    }
    // An absolute path without a src directory is reduced to its file name: "/opt/lib/foo.cpp"
    // gives "foo".
    if (start == file && file[0] == '/') {
        const char *slash = strrchr(file, '/');
        start = slash ? slash + 1 : file;
    }
    snprintf(path, sizeof(path), "%s", start);
    char *dot = strrchr(path, '.');
    // A dot followed by a slash belongs to a directory name and is kept.
    if (dot && !strchr(dot, '/')) {
        *dot = 0;
    }
    return path;
}

// Touches neither the lock, the shared line nor the error count, so it does not depend on the
// message path being usable.
void iAssertToStderr(const char *file, int line, const char *format, ...) {
    int savedErrno = errno;
    fprintf(stderr, "ASRT");
    fprintf(stderr, "%s:%d : Assertion failure : ", iSourcePath(file), line);
    va_list ap;
    va_start(ap, format);
    vfprintf(stderr, format, ap);
    va_end(ap);
    errno = savedErrno;
}
