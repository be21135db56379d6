/*
 * Starts child programs with fork and exec, then waits for them, probes them or signals them by
 * pid. tosCreateWindow builds an xterm command line and goes through tosForkExec like other
 * launches, and in test mode each launch is also recorded in a file.
 */
#include "host/tos_process.h"

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <pthread.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "common/env.h"
#include "common/file_util.h"
#include "common/log.h"
#include "common/message.h"

namespace {

// A forked child must not run the parent's exit path (exit callbacks, result file, redirects):
// it writes its line straight to its standard output and ends at once.
[[noreturn]] ZLK_PRINTF(2, 3) void childFail(int error, const char *format, ...) {
    char text[4096];
    va_list ap;
    va_start(ap, format);
    int n = vsnprintf(text, sizeof(text) - 1, format, ap);
    va_end(ap);
    // vsnprintf returns the length it wanted, not what fitted. A result of 5000 is cut to 4094,
    // which leaves room for the newline at index 4094.
    size_t length = n < 0 ? 0 : std::min(size_t(n), sizeof(text) - 2);
    if (error) {
        int m = snprintf(text + length, sizeof(text) - 1 - length, " (%s)", strerror(error));
        length = std::min(length + size_t(m < 0 ? 0 : m), sizeof(text) - 2);
    }
    text[length] = '\n';
    ssize_t ignored = write(1, text, length + 1);
    (void)ignored;
    _exit(1);
}

// The log is opened before the redirection, so a failure to open it shows on the inherited output,
// while a later exec failure lands in the log.
[[noreturn]] void runChild(char *const argv[], const char *logFile) {
    if (logFile) {
        int fd = open(logFile, O_WRONLY | O_CREAT | O_TRUNC, 0666);
        if (fd < 0) {
            childFail(errno, "Fatal (TOS_FOL) Failed to open log file '%s'", logFile);
        }
        if (dup2(fd, 1) < 0) {
            childFail(0, "Internal Abort (ASRT) %s:%d : Assertion failure : DUP STDOUT",
                      iSourcePath(__FILE__), __LINE__);
        }
        if (dup2(fd, 2) < 0) {
            childFail(0, "Internal Abort (ASRT) %s:%d : Assertion failure : DUP STDERR",
                      iSourcePath(__FILE__), __LINE__);
        }
        close(fd);
    }
    // In its own process group the child does not receive the signals the terminal sends to the
    // parent's group, such as the one for Ctrl-C.
    setpgid(0, 0);
    execvp(argv[0], argv);
    childFail(errno, "Fatal (TOS_FEL) Failed to exec '%s'", argv[0]);
}

}  // namespace

tosProcess tosForkExec(char *const argv[], const char *logFile, bool wait) {
    sigset_t none, callers;
    sigemptyset(&none);
    // The signal mask survives both fork and exec, so it is cleared first to start the child with
    // nothing blocked; the parent then restores the caller's mask.
    pthread_sigmask(SIG_SETMASK, &none, &callers);
    pid_t pid = fork();
    if (pid == 0) {
        runChild(argv, logFile);
    }
    pthread_sigmask(SIG_SETMASK, &callers, nullptr);
    if (pid < 0) {
        iMessage("FS", "TOS_FFL", "Failed to fork '%s'", argv[0]);
    }
    trcProcessTracker(pid, argv[0]);
    if (wait) {
        int status;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }
    return pid;
}

// ECHILD counts as finished, because the child was already reaped or is not ours. Each waitpid
// blocks, so the 100 attempts limit failed waits, not the total time.
bool tosWaitForProcess(tosProcess process) {
    for (int attempt = 0; attempt < 100; attempt++) {
        int status;
        pid_t r = waitpid(process, &status, 0);
        if ((r == process && (WIFEXITED(status) || WIFSIGNALED(status))) ||
            (r < 0 && errno == ECHILD)) {
            return true;
        }
        usleep(1000);
    }
    return false;
}

// A result of 0 means no change of state, so the child still runs. A finished child is reaped by
// this call, and later calls get an error and also answer false.
bool tosProcessAlive(tosProcess process) {
    int status;
    pid_t r = waitpid(process, &status, WNOHANG | WUNTRACED | WCONTINUED);
    if (r == 0) {
        return true;
    }
    if (r == process) {
        return WIFSTOPPED(status) || WIFCONTINUED(status);
    }
    return false;
}

// Signal 0 delivers nothing and only checks the pid. A finished child not yet reaped still exists
// here.
bool tosProcessDoesNotExist(tosProcess process) { return kill(process, 0) < 0 && errno == ESRCH; }

bool tosInterruptProcess(tosProcess process) { return kill(process, SIGUSR1) == 0; }

bool tosKillProcess(tosProcess process) {
    iMessage("D", "PROCESS_KILL", "attempting to kill process (pid %d)", process);
    // kill treats zero and negative numbers as process groups or, for -1, as every process it may
    // signal.
    if (process <= 0) {
        return false;
    }
    if (tosProcessDoesNotExist(process)) {
        iMessage("D", "NOT_ALIVE", "process is not alive");
        return false;
    }
    return kill(process, SIGKILL) == 0;
}

tosProcess tosCreateWindow(const char *title, uint32_t columns, uint32_t rows,
                           char *const argv[]) {
    const char *program = iGetEnvString(CORVANE_XTERM_PATH);
    if (!program) {
        program = "/usr/bin/xterm";
    }
    if (!ftRegularFileExists(program)) {
        iMessage("F", "TOS_XTE",
                 "Unable to locate xterm at '%s'. Please set the environment variable "
                 "CORVANE_XTERM_PATH to the full path to your xterm program",
                 program);
    }
    char geometry[32];
    // Zero selects the default for that dimension alone: columns 0 and rows 50 give "80x50".
    snprintf(geometry, sizeof(geometry), "%ux%u", columns ? columns : 80, rows ? rows : 24);
    std::vector<const char *> args = {program, "-T", title, "-geometry", geometry, "-e"};
    // xterm takes everything after -e as the command to run, so these arguments must come last.
    for (char *const *a = argv; a && *a; a++) {
        args.push_back(*a);
    }
    args.push_back(nullptr);
    return tosForkExec(const_cast<char *const *>(args.data()), "/dev/null", false);
}

void trcProcessTracker(tosProcess pid, const char *program) {
    const char *outdir = iGetEnvString(OUTDIR);
    if (!tmTestMode() || !outdir) {
        return;
    }
    std::string path = std::string(outdir) + "/glenvar.fork";
    // Append mode keeps the lines of earlier launches.
    FILE *f = fopen(path.c_str(), "a");
    if (!f) {
        iMessage("W", "PROC_TRC", "File %s cannot be opened\n", path.c_str());
        return;
    }
    fprintf(f, "%d %s\n", pid, program);
    fclose(f);
}
