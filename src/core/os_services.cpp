// Host file and time services of intercept libraries: a semihosting library performs the
// simulated program's file input and output through these, in the library-facing encoding of
// open flags and status records. Files are what the program names, with the user's access; the
// services refuse what is not a regular file, and the host's views of processes and devices.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <linux/magic.h>
#include <string>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/time.h>
#include <unistd.h>

#include "common/message.h"
#include "core/intercept_ext.h"
#include "core/pc_intercept.h"
#include "core/pc_os.h"
#include "host/tos_time.h"

namespace {

constexpr uint32_t CHUNK = 8192;
// Output to the standard streams that ends a test-harness run as a runaway.
constexpr uint64_t RUNAWAY_BYTES = 0x6400000;

uint64_t standardBytesWritten;

int hostFlags(int32_t flags) {
    int host = flags & 3;
    if (flags & VMIOS_O_APPEND) {
        host |= O_APPEND;
    }
    if (flags & VMIOS_O_CREAT) {
        host |= O_CREAT;
    }
    if (flags & VMIOS_O_TRUNC) {
        host |= O_TRUNC;
    }
    return host;
}

void fillStatus(const struct stat &s, vmiosStatBufP out) {
    uint32_t kind = S_ISDIR(s.st_mode) ? 0x4000 : S_ISREG(s.st_mode) ? 0x1000 : 0;
    *out = {};
    out->mode = kind | (s.st_mode & 0777);
    out->size = uint64_t(s.st_size);
    out->blksize = uint32_t(s.st_blksize);
    out->blocks = uint32_t(s.st_blocks);
    out->atime = uint32_t(s.st_atime);
    out->mtime = uint32_t(s.st_mtime);
    out->ctime = uint32_t(s.st_ctime);
}

// The simulator's own process, the host's devices and the kernel's settings are not files a
// program may open, although /proc and /sys call theirs regular: /proc/self/mem would let it
// write over the simulator.
bool hostView(const std::string &path) {
    for (const char *top : {"/proc", "/dev", "/sys"}) {
        size_t n = strlen(top);
        if (path.compare(0, n, top) == 0 && (path.size() == n || path[n] == '/')) {
            return true;
        }
    }
    return false;
}

bool hostViewFileSystem(const struct statfs &fs) {
    return fs.f_type == PROC_SUPER_MAGIC || fs.f_type == SYSFS_MAGIC;
}

// The path with its links resolved; for a file still to be made, its directory's.
std::string resolvedForOpen(const char *path) {
    std::string resolved;
    if (char *full = realpath(path, nullptr)) {
        resolved = full;
        free(full);
        return resolved;
    }
    std::string text = path;
    size_t slash = text.rfind('/');
    std::string directory = slash == std::string::npos ? "." : slash ? text.substr(0, slash) : "/";
    if (char *full = realpath(directory.c_str(), nullptr)) {
        resolved =
            std::string(full) + "/" + text.substr(slash == std::string::npos ? 0 : slash + 1);
        free(full);
    }
    return resolved;
}

void refuseHostView(const char *path) {
    iMessage("W", "OS_HVR",
             "Attempting to open '%s' which is not a regular file of the host's file system "
             "(files under /proc, /sys and /dev are refused)",
             path);
    errno = EACCES;
}

memDomain *domainOf(vmiProcessorP processor, memDomain *domain) {
    return domain ? domain : osExtGetDataDomain(processor);
}

} // namespace

int32_t osOpen(vmiProcessorP, const char *path, int32_t flags, int32_t mode) {
    errno = 0;
    struct stat s;
    if (stat(path, &s) == 0 && !S_ISREG(s.st_mode)) {
        iMessage("W", "OS_IFT", "Attempting to open '%s' which is not a regular file", path);
        errno = EINVAL;
        return -1;
    }
    if (hostView(resolvedForOpen(path))) {
        refuseHostView(path);
        return -1;
    }
    errno = 0;
    // Not blocking on a FIFO put in the file's place meanwhile; what was opened is checked again.
    int fd = open(path, hostFlags(flags) | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, mode);
    if (fd < 0) {
        return -1;
    }
    struct statfs fs;
    if (fstat(fd, &s) != 0 || !S_ISREG(s.st_mode) || fstatfs(fd, &fs) != 0 ||
        hostViewFileSystem(fs)) {
        close(fd);
        refuseHostView(path);
        return -1;
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    errno = 0;
    return fd;
}

int32_t osClose(vmiProcessorP, int32_t fd) {
    errno = 0;
    return fd <= 2 && fd >= 0 ? 0 : close(fd);
}

int64_t osRead(vmiProcessorP processor, int32_t fd, memDomain *domain, uint64_t address,
               uint64_t bytes) {
    domain = domainOf(processor, domain);
    uint8_t buffer[CHUNK];
    uint64_t total = 0;
    while (total < bytes) {
        uint32_t want = bytes - total < CHUNK ? uint32_t(bytes - total) : CHUNK;
        errno = 0;
        ssize_t got = read(fd, buffer, want);
        if (got < 0) {
            return total ? int64_t(total) : int64_t(got);
        }
        ZLK_ASSERT(uint32_t(got) <= want, "Read more bytes than requested. Req:%d. Got:%d",
                   int32_t(want), int32_t(got));
        if (got && !osExtWriteNByteDomain(domain, address, buffer, uint32_t(got))) {
            errno = EFAULT;
            return total ? int64_t(total) : -1;
        }
        address += uint64_t(got);
        total += uint64_t(got);
        if (uint32_t(got) < want) {
            break; // end of file or a short read
        }
    }
    return int64_t(total);
}

int64_t osWrite(vmiProcessorP processor, int32_t fd, memDomain *domain, uint64_t address,
                uint64_t bytes) {
    domain = domainOf(processor, domain);
    if (iMessagePlimmInfo() && (fd == 1 || fd == 2)) {
        standardBytesWritten += bytes;
        if (standardBytesWritten > RUNAWAY_BYTES || bytes > RUNAWAY_BYTES) {
            ZLK_ABORT("%s: Too much written to semihosted stdout/stderr. Runaway test?",
                      "osWrite");
        }
    }
    uint8_t buffer[CHUNK];
    uint64_t total = 0;
    while (total < bytes) {
        uint32_t chunk = bytes - total < CHUNK ? uint32_t(bytes - total) : CHUNK;
        if (!osExtReadNByteDomain(domain, address, buffer, chunk)) {
            errno = EFAULT;
            return total ? int64_t(total) : -1;
        }
        errno = 0;
        ssize_t written = osExtSemihostWrite(fd, buffer, chunk);
        if (written < 0) {
            return total ? int64_t(total) : int64_t(written);
        }
        ZLK_ASSERT(uint32_t(written) <= chunk, "Write more bytes (%d) than requested (%d)",
                   int32_t(written), int32_t(chunk));
        // A host that accepts nothing would otherwise be asked again for ever.
        if (written == 0) {
            break;
        }
        address += uint64_t(written);
        total += uint64_t(written);
    }
    return int64_t(total);
}

int32_t osUnlink(vmiProcessorP, const char *path) {
    errno = 0;
    return unlink(path);
}

int32_t osStat(vmiProcessorP, const char *path, vmiosStatBufP status) {
    errno = 0;
    struct stat s;
    int r = stat(path, &s);
    if (r == 0) {
        fillStatus(s, status);
    }
    return r;
}

int32_t osLStat(vmiProcessorP, const char *path, vmiosStatBufP status) {
    errno = 0;
    struct stat s;
    int r = lstat(path, &s);
    if (r == 0) {
        fillStatus(s, status);
    }
    return r;
}

int32_t osFStat(vmiProcessorP, int32_t fd, vmiosStatBufP status) {
    errno = 0;
    struct stat s;
    int r = fstat(fd, &s);
    if (r == 0) {
        fillStatus(s, status);
    }
    return r;
}

int64_t osLSeek(vmiProcessorP, int32_t fd, int64_t offset, int32_t whence) {
    errno = 0;
    return lseek(fd, off_t(offset), whence);
}

int32_t osGetTimeOfDay(vmiProcessorP, vmiosTimeBufP time) {
    errno = 0;
    struct timeval tv;
    int r = tosGetTimeOfDay(&tv, nullptr);
    if (r == 0) {
        time->sec = uint32_t(tv.tv_sec);
        time->usec = uint32_t(tv.tv_usec);
    }
    return r;
}

int32_t pcGetStdin(void) { return ossGetStdin(); }
int32_t pcGetStdout(void) { return ossGetStdout(); }
int32_t pcGetStderr(void) { return ossGetStderr(); }
