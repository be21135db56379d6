// The product run in a child process.
#include "product_runner.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

scratchDir::scratchDir() {
    char pattern[] = "/tmp/product_testXXXXXX";
    // mkdtemp fills in the X's in place, so the pattern has to be a writable array. The result
    // points into that local array and is copied into path_ before it goes away; a failure leaves
    // path_ empty.
    const char *made = mkdtemp(pattern);
    path_ = made ? made : "";
}

scratchDir::~scratchDir() {
    // An empty path means that no directory was made. The error_code overload keeps a failed
    // removal from throwing out of the destructor.
    if (!path_.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
}

namespace {

// Forks the product with both output streams on one pipe and gathers the text until the pipe ends
// or the time-out kills the run. A timeoutSeconds of 0 sets no limit, and an interruptAfterMs of 0
// sends no SIGINT. If the pipe cannot be made, the default result comes back with status -1.
productRun runChild(const std::vector<std::string> &args, const std::string &directory,
                    const std::vector<std::string> &env, int timeoutSeconds,
                    int interruptAfterMs = 0) {
    productRun run;
    int out[2];
    if (pipe(out) != 0) {
        return run;
    }
    pid_t pid = fork();
    if (pid == 0) {
        setpgid(0, 0); // a group of its own, so that a time-out ends everything it started
        // Never the terminal: a run that reads its input (--console) sees the end of it.
        int none = open("/dev/null", O_RDONLY);
        dup2(none, 0);
        close(none);
        dup2(out[1], 1);
        dup2(out[1], 2);
        close(out[0]);
        close(out[1]);
        if (chdir(directory.c_str()) != 0) {
            _exit(127);
        }
        // Models outside the product are searched for in the tests' own library only.
        setenv("CORVANE_VLNV", ZLK_PRODUCT_LIBRARY, 1);
        for (const std::string &e : env) {
            // putenv keeps the pointer it is given, so it gets a copy that lives until execv.
            putenv(strdup(e.c_str()));
        }
        std::vector<char *> argv;
        argv.push_back(const_cast<char *>(ZLK_PRODUCT));
        for (const std::string &a : args) {
            argv.push_back(const_cast<char *>(a.c_str()));
        }
        argv.push_back(nullptr);
        execv(ZLK_PRODUCT, argv.data());
        _exit(127);
    }
    // The parent has to drop its own write end, or read would never report the end of the output.
    close(out[1]);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
    auto interruptAt =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(interruptAfterMs);
    bool interrupted = interruptAfterMs <= 0;
    char buffer[4096];
    for (;;) {
        int wait = -1;
        if (timeoutSeconds > 0) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            // Clamped to 0 because poll takes a negative wait as no limit at all.
            wait = int(std::max<int64_t>(left.count(), 0));
        }
        if (!interrupted) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                interruptAt - std::chrono::steady_clock::now());
            // The nearer of the two moments bounds the wait: with a 30 s limit and an interrupt
            // after 200 ms, the first poll gets about 200 ms.
            int64_t until = wait < 0 ? left.count() : std::min<int64_t>(left.count(), wait);
            wait = int(std::max<int64_t>(until, 0));
        }
        pollfd p = {out[0], POLLIN, 0};
        int ready = poll(&p, 1, wait);
        if (ready == 0 && !interrupted && std::chrono::steady_clock::now() >= interruptAt) {
            kill(pid, SIGINT); // as control-C at a terminal
            interrupted = true;
            continue;
        }
        if (ready == 0) {
            run.timedOut = true;
            // The negative pid reaches the whole group the child made with setpgid; the plain pid
            // still reaches a child that has not got that far.
            kill(-pid, SIGKILL);
            kill(pid, SIGKILL);
            break;
        }
        if (ready < 0) {
            if (errno == EINTR) {
                continue;
            }
            break;
        }
        ssize_t n = read(out[0], buffer, sizeof buffer);
        // Zero means that every holder of the write end has closed it, including processes the
        // product started.
        if (n <= 0) {
            break;
        }
        run.output.append(buffer, static_cast<size_t>(n));
    }
    close(out[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    return run;
}

} // namespace

productRun runProduct(const std::vector<std::string> &args, const std::string &directory,
                      const std::vector<std::string> &env) {
    return runChild(args, directory, env, 0);
}

productRun runProductFor(const std::vector<std::string> &args, const std::string &directory,
                         int timeoutSeconds) {
    return runChild(args, directory, {}, timeoutSeconds);
}

productRun runProductInterrupted(const std::vector<std::string> &args,
                                 const std::string &directory, int afterMs, int timeoutSeconds) {
    return runChild(args, directory, {}, timeoutSeconds, afterMs);
}

std::vector<std::string> withTestProcessor(std::vector<std::string> args) {
    // Placed in front, so the caller's options follow in their own order.
    args.insert(args.begin(), {"--vlnvmap",
                               "partner.zlk.org/processor/riscv/1.0=test.zlk.org/processor/testcpu/1.0"});
    return args;
}

std::string testProgram(const char *name) {
    return std::string(ZLK_PRODUCT_PROGRAMS) + "/" + name + ".elf";
}

std::string readFile(const std::string &path) {
    // A file that cannot be opened gives an empty string, not an error.
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}
