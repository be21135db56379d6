// The process-wide state shared by the message system and its outputs (log, rc file, banner,
// trace and semihost files). Private to src/common.
#pragma once

#include "common/message.h"
#include "common/strings.h"
#include "host/tos_thread.h"

#include <atomic>
#include <cstdint>
#include <cstdio>

struct messageRedirectS {
    messageRedirectS *next;
    iRedirectLineFn line;
    iRedirectExitFn exitFn;
    void *user;
    bool keep;
};

struct messageFilter {
    uint32_t id;
    bool enabled;
    bool triggered;
    char *severityGlob;
    char *idGlob;
    char *textGlob;
    uint32_t ignoreCount;
    messageFilter *next;
};

constexpr int EXIT_SLOTS = 8;

struct messageStatics {
    const char *productName;
    const char *version;
    const char *shortBanner;
    char *rcFile;
    FILE *logFile;
    int semihostFd;
    FILE *traceFile;

    std::atomic<uint32_t> errors;
    std::atomic<uint32_t> warnings;

    std::atomic<bool> fatal;
    std::atomic<bool> enabled;
    bool logFlush;
    bool sessionStamps;
    bool noWarn;
    bool quiet;
    bool noBanner;
    bool memoryStats;
    bool warnError;
    bool exiting;
    bool traceRedirect;

    argRepString ignoreHead;
    iNotifyFn notify;
    void *notifyUser;

    iExitFn atExit[EXIT_SLOTS];
    iExitFn atFatalExit[EXIT_SLOTS];

    messageFilter *filters;
    uint32_t lastFilterId;
    bool filtering;

    messageRedirectS *redirects;

    iFilterTriggerFn trigger;
    void *triggerUser;

    bool initDone;
    uint32_t debugMask;
    char *plimmInfo;

    // Held while a line is built and written, so that lines and counts from several threads do
    // not mix. Recursive: a redirect callback may print on its own thread.
    tosMutex outputMutex;
    bool envRecorded;

    uint32_t lineLength;
    char line[MESSAGE_LINE_MAX + 1];
};

extern messageStatics msgState;

// RAII holder of the output mutex.
struct messageLock {
    messageLock() { tosMutexLock(&msgState.outputMutex); }
    ~messageLock() { tosMutexUnlock(&msgState.outputMutex); }
    messageLock(const messageLock &) = delete;
    messageLock &operator=(const messageLock &) = delete;
};

// Severity classification shared by iMessage and iLogOnlyMsg: updates the counts and the fatal
// flag; returns the word and whether the message is built and printed.
struct severityClass {
    const char *word;
    bool build;
    bool print;
};
severityClass messageClassify(const char *severity);

// Updates the rc file once per process with the final status.
void rcFileUpdate(int status);
