// Log file, rc result file, product name and banner, trace file, semihost output.

#include "common/log.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/time.h>
#include <unistd.h>

#include "common/env.h"
#include "common/message_state.h"
#include "common/pool.h"

namespace {

// Set by the first rcFileUpdate that has a file to update, so an explicit update followed by the
// exit handler counts the run once.
bool rcUpdated = false;
// Mark of the last damage seen: 600 for a foreign character before a number, 700 for a missing
// number, 800 for a foreign character right after one. It is added to both counts, so the damage
// shows in the result.
uint32_t rcReadError = 0;

void closeLogAtExit(void) { iCloseLogFile(); }

// Drops the text when no log file is open. A null prefix writes the text bare, and the lock keeps
// prefix and text together.
void logVWrite(const char *prefix, const char *format, va_list ap) {
    messageLock lock;
    if (!msgState.logFile) {
        return;
    }
    if (prefix) {
        fputs(prefix, msgState.logFile);
    }
    vfprintf(msgState.logFile, format, ap);
}

// Reads one count of the rc file; a damaged file leaves its mark in rcReadError.
uint32_t rcReadNumber(int fd) {
    char c;
    ssize_t got;
    // Skips blanks and line ends quietly up to the first digit; other characters are skipped too
    // but leave mark 600.
    while ((got = read(fd, &c, 1)) == 1) {
        if (c >= '0' && c <= '9') {
            break;
        }
        if (c != ' ' && c != '\r' && c != '\t' && c != '\n') {
            rcReadError = 600;
        }
    }
    // The input ended or failed before a digit. An existing but empty file comes here for both
    // counts, so a passing run then writes 700 and 701.
    if (got != 1) {
        rcReadError = 700;
        return 0;
    }
    uint32_t n = 0;
    for (;;) {
        // Builds the value digit by digit: "012" gives 0, 1, 12. The character that ends the
        // number is consumed, so the next call starts after it.
        n = n * 10 + (uint32_t)(c - '0');
        got = read(fd, &c, 1);
        if (got != 1) {
            return n;
        }
        if (c < '0' || c > '9') {
            break;
        }
    }
    if (c != ' ' && c != '\r' && c != '\t' && c != '\n') {
        rcReadError = 800;
    }
    return n;
}

// The host passes the real exit status, so a run that ends through exit() with a failure
// status (for example after an allocation failure) is not recorded as a pass.
void rcAtExit(int status, void *) { rcFileUpdate(status); }

} // namespace

void rcFileUpdate(int status) {
    if (rcUpdated || !msgState.rcFile) {
        return;
    }
    // Set before the file is opened, so a failed open is not tried again later in the run.
    rcUpdated = true;
    // Read, count and rewrite under a lock so that parallel runs sharing the file keep every
    // count.
    int fd = open(msgState.rcFile, O_RDWR | O_CLOEXEC);
    // A file just created has no counts to read; reading it anyway would leave mark 700.
    bool existed = fd >= 0;
    if (!existed) {
        fd = open(msgState.rcFile, O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    }
    if (fd < 0) {
        return;
    }
    flock(fd, LOCK_EX);
    uint32_t failed = 0, passed = 0;
    if (existed) {
        failed = rcReadNumber(fd);
        passed = rcReadNumber(fd);
    }
    if (status) {
        failed++;
    } else {
        passed++;
    }
    failed += rcReadError;
    passed += rcReadError;
    char text[16];
    // Failed 2 and passed 15 give "002" and "015" on two lines. A count of 1000 or more is written
    // as 900, which keeps each number at three digits and the text within the buffer.
    int n = snprintf(text, sizeof(text), "%03u\n%03u\n", failed >= 1000 ? 900 : failed,
                     passed >= 1000 ? 900 : passed);
    // The old text may be longer than the new one, so it is cut off first. Reading moved the file
    // offset, hence the seek back to 0 before the write.
    if (ftruncate(fd, 0) == 0) {
        lseek(fd, 0, SEEK_SET);
        ssize_t w = write(fd, text, (size_t)n);
        (void)w;
    }
    flock(fd, LOCK_UN);
    close(fd);
}

bool iOpenLogFile(const char *path, bool stamps) {
    {
        messageLock lock;
        // A log that is already open stays in use, and the caller gets false without a message.
        if (msgState.logFile) {
            return false;
        }
        msgState.logFile = fopen(path, "w");
    }
    if (!msgState.logFile) {
        iMessage("ES", "MS_NLF", "Failed to open log file '%s' for writing\n", path);
        return false;
    }
    static bool closerRegistered = false;
    // The log can be closed and opened again, but the exit handler needs to be registered just
    // once.
    if (!closerRegistered) {
        closerRegistered = true;
        if (atexit(closeLogAtExit) != 0) {
            iMessage("F", "MS_ATXT", "Out of atexit functions");
        }
    }
    if (msgState.logFlush) {
        // Has to come before the first output, as setvbuf must be called before other operations
        // on the stream.
        setvbuf(msgState.logFile, nullptr, _IONBF, 0);
    }
    msgState.sessionStamps = stamps;
    if (stamps) {
        iLogOnly("Session started: %s\n", iTimeDateString());
    }
    return true;
}

// Takes effect at the next iOpenLogFile; a log already open keeps its buffering.
void iLogFlushSet(void) { msgState.logFlush = true; }
bool iLogFlush(void) { return msgState.logFlush; }

void iFlushLogFile(void) {
    messageLock lock;
    if (msgState.logFile) {
        fflush(msgState.logFile);
    }
}

FILE *iLogFile(void) { return msgState.logFile; }

void iLogOnly(const char *format, ...) {
    va_list ap;
    va_start(ap, format);
    logVWrite("Info ", format, ap);
    va_end(ap);
}

void iLogOnlyPrintf(const char *format, ...) {
    va_list ap;
    va_start(ap, format);
    logVWrite(nullptr, format, ap);
    va_end(ap);
}

// Holds the lock from the heading to the newline, so the record stays in one piece. Severities
// that messageClassify marks as not printed leave no trace in the log.
void iLogOnlyMsg(const char *severity, const char *id, const char *format, ...) {
    messageLock lock;
    if (!msgState.logFile) {
        return;
    }
    severityClass c = messageClassify(severity);
    if (!c.print) {
        return;
    }
    fprintf(msgState.logFile, "%s (%s) ", c.word, id ? id : "");
    va_list ap;
    va_start(ap, format);
    vfprintf(msgState.logFile, format, ap);
    va_end(ap);
    fputc('\n', msgState.logFile);
}

void iLogRecordEnvironment(void) {
    messageLock lock;
    if (msgState.envRecorded || !msgState.logFile) {
        return;
    }
    // Set only once a log file is open, so a call made too early does not use up the single
    // recording.
    msgState.envRecorded = true;
    iEnvRecord(msgState.logFile);
}

void iCloseLogFile(void) {
    messageLock lock;
    if (msgState.logFile) {
        if (msgState.sessionStamps) {
            // iLogOnly takes messageLock again while this function holds it, so the lock has to
            // allow nesting in one thread. The stamp must precede fclose, since logVWrite drops
            // text once the file is gone.
            iLogOnly("Session ended: %s\n", iTimeDateString());
        }
        fclose(msgState.logFile);
        msgState.logFile = nullptr;
    }
    if (msgState.semihostFd >= 0) {
        close(msgState.semihostFd);
        msgState.semihostFd = -1;
    }
}

void iSetupRcFileHandler(const char *name) {
    const char *dir = iGetEnvString(OUTDIR);
    if (!dir || msgState.rcFile) {
        return;
    }
    // The 2 covers the '/' and the closing NUL: "/tmp" and "rc" need 4 + 2 + 2 = 8 bytes.
    size_t size = strlen(dir) + strlen(name) + 2;
    msgState.rcFile = (char *)memoryAlloc(nullptr, size, 1);
    snprintf(msgState.rcFile, size, "%s/%s", dir, name);
    on_exit(rcAtExit, nullptr);
}

void iSetProductName(const char *name) {
    iInit();
    // The session names its default first and the product its own after: the first copy goes.
    memoryStrFree(nullptr, msgState.productName);
    msgState.productName = name ? memoryStralloc(nullptr, name) : nullptr;
}

void iSetShortBanner(const char *text) {
    iInit();
    memoryStrFree(nullptr, msgState.shortBanner);
    msgState.shortBanner = text ? memoryStralloc(nullptr, text) : nullptr;
}

const char *iProductName(void) {
    ZLK_ASSERT(msgState.productName, "Product name not set");
    return msgState.productName;
}

void iBanner(void) {
    if (msgState.noBanner) {
        return;
    }
    if (msgState.shortBanner) {
        // Passed as an argument and not as the format, so a '%' in the banner prints as written.
        iPrintf("%s", msgState.shortBanner);
        return;
    }
    // Built in the message line buffer, as the banner is one long line of output.
    messageLock lock;
    snprintf(msgState.line, sizeof(msgState.line),
             "\n%s (%d-Bit) %s%s. An instruction-set simulator of RISC-V processors.\n"
             "riscvZLKsim is free software for simulating RISC-V programs on this host.\n"
             "It comes with no warranty; see the riscvZLKsim documentation for the terms\n"
             "under which it may be used and distributed.\n"
             "\n",
             iProductName(), 64, msgState.version, "");
    msgState.lineLength = (uint32_t)strlen(msgState.line);
    iPrintf("%s", msgState.line);
}

const char *iGetVersion(void) { return msgState.version; }
const char *iBuildDate(void) { return "20211020 18920"; }
const char *iBuildDateEnglish(void) { return "20 Oct 2021"; }

void ipcTraceOpen(const char *path) {
    FILE *f = fopen(path, "w");
    if (!f) {
        iMessage("F", "PC_TFF", "Failed to open '%s' for writing", path);
    }
    messageLock lock;
    if (msgState.traceFile) {
        fclose(msgState.traceFile);
    }
    msgState.traceFile = f;
}

void ipcTraceClose(void) {
    messageLock lock;
    if (msgState.traceFile) {
        fclose(msgState.traceFile);
        msgState.traceFile = nullptr;
    }
}

// Returns true when the text went to the trace file. Otherwise it goes to the normal output, and
// fflush(nullptr) flushes every open output stream. The lock is released before that second path.
bool ipcVTrace(const char *format, va_list ap) {
    {
        messageLock lock;
        if (msgState.traceFile) {
            vfprintf(msgState.traceFile, format, ap);
            return true;
        }
    }
    iVPrintf(format, ap);
    fflush(nullptr);
    return false;
}

bool ipcTrace(const char *format, ...) {
    va_list ap;
    va_start(ap, format);
    bool toFile = ipcVTrace(format, ap);
    va_end(ap);
    return toFile;
}

void ipcRedirectVMI(bool flag) { msgState.traceRedirect = flag; }

void iSemihostOpen(const char *path) {
    int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        iMessage("F", "PC_TFF", "Failed to open '%s' for writing", path);
    }
    messageLock lock;
    if (msgState.semihostFd >= 0) {
        close(msgState.semihostFd);
    }
    msgState.semihostFd = fd;
}

// Descriptors other than 1 and 2 are written straight to the host. For 1 and 2 an open semihost
// file comes first, even when message output is disabled, and it receives both streams mixed in
// order of writing.
ssize_t iSemihostWrite(int descriptor, const void *data, size_t length) {
    if (descriptor != 1 && descriptor != 2) {
        return write(descriptor, data, length);
    }
    messageLock lock;
    if (msgState.semihostFd >= 0) {
        return write(msgState.semihostFd, data, length);
    }
    if (!msgState.enabled) {
        // Claims the full length, so the simulated program sees a successful write though nothing
        // was printed.
        return (ssize_t)length;
    }
    // Written by length: the program's output may hold NUL bytes. The notify and redirect
    // callbacks take C strings and see the text up to the first NUL.
    char small[256];
    // The test is strict to leave room for the closing NUL: 255 bytes fit the local buffer, 256
    // bytes take an allocation of 257.
    char *text = length < sizeof(small) ? small : (char *)memoryAlloc(nullptr, length + 1, 1);
    memcpy(text, data, length);
    text[length] = 0;
    iOutputPath(descriptor == 1 ? stdout : stderr, text, length);
    if (text != small) {
        memoryFree(nullptr, text, length + 1);
    }
    return (ssize_t)length;
}

const char *iTimeDateString(void) {
    // One buffer per thread: the next call in the same thread overwrites the text returned before.
    thread_local char text[64];
    time_t now = time(nullptr);
    struct tm local;
    localtime_r(&now, &local);
    asctime_r(&local, text);
    return text;
}

// Milliseconds since the first successful call, which itself returns 0. The count is kept modulo
// 2^32, and the unsigned subtraction stays right across one wrap: origin 4294967000 and a later
// reading of 704 give 1000.
uint32_t iNow(void) {
    static bool started = false;
    static uint32_t origin = 0;
    struct timeval tv;
    if (gettimeofday(&tv, nullptr) != 0) {
        return 0;
    }
    uint32_t ms = (uint32_t)tv.tv_sec * 1000u + (uint32_t)(tv.tv_usec / 1000);
    if (!started) {
        started = true;
        origin = ms;
    }
    return ms - origin;
}

bool tmTestMode(void) { return iGetEnvBool(PLIMM_PID); }
