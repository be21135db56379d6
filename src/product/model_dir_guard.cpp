// The guard process of the model directory.
#include "product/model_dir_guard.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace {

// Only the flat directory the session made is removed: its entries, then itself. Nothing is
// followed through links.
void removeDirectory(const std::string &path) {
    int dirFd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
    if (dirFd < 0) {
        return;
    }
    if (DIR *dir = fdopendir(dirFd)) {
        while (dirent *entry = readdir(dir)) {
            if (strcmp(entry->d_name, ".") != 0 && strcmp(entry->d_name, "..") != 0) {
                unlinkat(dirFd, entry->d_name, 0);
            }
        }
        closedir(dir);
    } else {
        close(dirFd);
    }
    rmdir(path.c_str());
}

[[noreturn]] void guard(int readEnd, const std::string &directory) {
    // Interrupts aimed at the product's process group must not end the guard first.
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGTSTP, SIGTTIN, SIGTTOU}) {
        signal(sig, SIG_IGN);
    }
    // Hold no descriptor of the product's: a reader of its output sees the end when it ends.
    int null = open("/dev/null", O_RDWR);
    for (int fd = 0; fd < 3; fd++) {
        dup2(null, fd);
    }
    long maxFd = sysconf(_SC_OPEN_MAX);
    for (int fd = 3; fd < (maxFd > 0 ? maxFd : 1024); fd++) {
        if (fd != readEnd) {
            close(fd);
        }
    }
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
    std::string path = directory;
    pid_t pid = fork();
    if (pid == 0) {
        close(ends[1]);
        guard(ends[0], path);
    }
    close(ends[0]);
    if (pid < 0) {
        close(ends[1]);
        return;
    }
    // Programs the product starts do not inherit the product's end.
    fcntl(ends[1], F_SETFD, FD_CLOEXEC);
}
