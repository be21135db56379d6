// The guard process of the model directory.
#include "product/model_dir_guard.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <cstdint>
#include <fcntl.h>
#include <initializer_list>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

// Only the flat directory the session made is removed: its entries, then itself. Nothing is
// followed through links. The guard may be forked from a process with threads, so it allocates
// nothing: the entries are read with getdents64 into a buffer on the stack.
struct linuxDirent64 {
    uint64_t inode;
    int64_t offset;
    unsigned short length;
    unsigned char type;
    char name[1];
};

void removeDirectory(const char *path) {
    int dirFd = open(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
    if (dirFd < 0) {
        return;
    }
    alignas(8) char buffer[4096];
    for (;;) {
        long n = syscall(SYS_getdents64, dirFd, buffer, sizeof buffer);
        if (n <= 0) {
            break;
        }
        for (long at = 0; at < n;) {
            auto entry = reinterpret_cast<linuxDirent64 *>(buffer + at);
            if (strcmp(entry->name, ".") != 0 && strcmp(entry->name, "..") != 0) {
                unlinkat(dirFd, entry->name, 0);
            }
            at += entry->length;
        }
    }
    close(dirFd);
    rmdir(path);
}

// Closes every descriptor from first up except keep: with one system call per side of keep
// where the host has close_range, else one call per descriptor up to the limit.
void closeAllFrom(int first, int keep) {
#ifdef SYS_close_range
    bool below = keep <= first || syscall(SYS_close_range, first, keep - 1, 0) == 0;
    if (below && syscall(SYS_close_range, (keep < first ? first : keep + 1), ~0u, 0) == 0) {
        return;
    }
#endif
    long maxFd = sysconf(_SC_OPEN_MAX);
    for (int fd = first; fd < (maxFd > 0 ? maxFd : 1024); fd++) {
        if (fd != keep) {
            close(fd);
        }
    }
}

[[noreturn]] void guard(int readEnd, const char *directory) {
    // Interrupts aimed at the product's process group must not end the guard first.
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGTSTP, SIGTTIN, SIGTTOU}) {
        signal(sig, SIG_IGN);
    }
    // The pipe may have taken a standard descriptor (the product started with one closed):
    // moved out of their way, it is not replaced by /dev/null below.
    if (readEnd < 3) {
        int moved = fcntl(readEnd, F_DUPFD, 3);
        if (moved >= 0) {
            readEnd = moved;
        }
    }
    // Hold no descriptor of the product's: a reader of its output sees the end when it ends.
    int null = open("/dev/null", O_RDWR);
    for (int fd = 0; fd < 3; fd++) {
        if (fd != readEnd) {
            dup2(null, fd);
        }
    }
    closeAllFrom(3, readEnd);
    for (;;) {
        char byte;
        ssize_t n = read(readEnd, &byte, 1);
        if (n == 0 || (n < 0 && errno != EINTR)) {
            break;
        }
    }
    removeDirectory(directory);
    _exit(0);
}

} // namespace

void productGuardModelDirectory(const char *directory) {
    if (!directory || !*directory) {
        return;
    }
    int ends[2];
    if (pipe(ends) != 0) {
        return;
    }
    pid_t pid = fork();
    if (pid == 0) {
        close(ends[1]);
        guard(ends[0], directory);
    }
    close(ends[0]);
    if (pid < 0) {
        close(ends[1]);
        return;
    }
    // Programs the product starts do not inherit the product's end.
    fcntl(ends[1], F_SETFD, FD_CLOEXEC);
}
