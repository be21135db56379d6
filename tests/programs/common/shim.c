/*
 * The system layer picolibc needs, over the Linux system calls that the simulator's
 * semihosting library and qemu's user mode both serve: standard streams, file I/O, the heap
 * through brk, time and exit. Start-up sets up the thread-local block and the constructors.
 */
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/times.h>
#include <unistd.h>

#include "sys.h"

/* Only -4095 to -1 are error numbers: -2 sets errno to 2 and returns -1. Anything else passes
   through unchanged, even a value that is negative when read as a long. */
static long check(long result) {
    if (result < 0 && result > -4096) {
        errno = (int)-result;
        return -1;
    }
    return result;
}

/* Standard output is line-buffered so that a printf is not one system call per character. */
static char outBuffer[256];
/* Bytes waiting in outBuffer. It stays below 256 between calls, because putOut flushes as soon as
   the buffer is full; that is why putOut can store before it tests. */
static unsigned outCount;

/* Repeats after a short write, continuing at the first byte not yet taken. */
static void flushOut(void) {
    unsigned done = 0;
    while (done < outCount) {
        long n = sysWrite(1, outBuffer + done, outCount - done);
        /* A write that fails or makes no progress ends the loop, which could otherwise run
           forever. The count is cleared even then, so that putOut has room again. */
        if (n <= 0)
            break;
        done += (unsigned)n;
    }
    outCount = 0;
}

static int putOut(char c, FILE *file) {
    (void)file;
    outBuffer[outCount++] = c;
    if (c == '\n' || outCount == sizeof outBuffer)
        flushOut();
    /* Returned as unsigned char, so that byte 0xff gives 255 and is not taken for EOF. */
    return (unsigned char)c;
}

static int putErr(char c, FILE *file) {
    (void)file;
    /* Standard error is unbuffered; pending standard output goes first to keep the two in the
       order the program wrote them. */
    flushOut();
    return sysWrite(2, &c, 1) == 1 ? (unsigned char)c : EOF;
}

/* End of input and a failed read are told apart: stdio keeps a partial last line at the end. */
static int getIn(FILE *file) {
    (void)file;
    unsigned char c;
    /* A prompt without a newline must be visible before the read waits for input. */
    flushOut();
    long n = sysCall(SYS_read, 0, (long)&c, 1, 0);
    return n == 1 ? c : n == 0 ? _FDEV_EOF : _FDEV_ERR;
}

static int flushStream(FILE *file) {
    (void)file;
    flushOut();
    return 0;
}

static FILE shimStdin = FDEV_SETUP_STREAM(NULL, getIn, NULL, _FDEV_SETUP_READ);
static FILE shimStdout = FDEV_SETUP_STREAM(putOut, NULL, flushStream, _FDEV_SETUP_WRITE);
/* Needs no flush function, as putErr leaves nothing pending. */
static FILE shimStderr = FDEV_SETUP_STREAM(putErr, NULL, NULL, _FDEV_SETUP_WRITE);
FILE *const stdin = &shimStdin;
FILE *const stdout = &shimStdout;
FILE *const stderr = &shimStderr;

ssize_t read(int fd, void *buffer, size_t bytes) {
    if (fd == 0)
        flushOut();
    return check(sysCall(SYS_read, fd, (long)buffer, (long)bytes, 0));
}

ssize_t write(int fd, const void *buffer, size_t bytes) {
    /* Direct writes bypass outBuffer, so text printed earlier has to leave it first. */
    if (fd == 1 || fd == 2)
        flushOut();
    return check(sysWrite(fd, buffer, bytes));
}

/* picolibc's open flags to the Linux values the system calls take. */
static long linuxOpenFlags(int flags) {
    /* The access mode passes through as it is, the four flags below are translated one by one, and
       other flags are dropped. O_WRONLY | O_CREAT | O_TRUNC becomes 0x241. */
    long result = flags & O_ACCMODE;
    if (flags & O_CREAT)
        result |= 0x40;
    if (flags & O_EXCL)
        result |= 0x80;
    if (flags & O_TRUNC)
        result |= 0x200;
    if (flags & O_APPEND)
        result |= 0x400;
    return result;
}

int open(const char *path, int flags, ...) {
    int mode = 0;
    /* The caller passes a mode only with O_CREAT; reading an argument that was not passed is
       undefined. */
    if (flags & O_CREAT) {
        va_list ap;
        va_start(ap, flags);
        mode = va_arg(ap, int);
        va_end(ap);
    }
    return (int)check(sysCall(SYS_openat, SYS_AT_FDCWD, (long)path, linuxOpenFlags(flags), mode));
}

int close(int fd) { return (int)check(sysCall(SYS_close, fd, 0, 0, 0)); }

off_t lseek(int fd, off_t offset, int whence) {
    return (off_t)check(sysCall(SYS_lseek, fd, (long)offset, whence, 0));
}

int unlink(const char *path) {
    return (int)check(sysCall(SYS_unlinkat, SYS_AT_FDCWD, (long)path, 0, 0));
}

/* The kernel's status record for system call 80 (asm-generic stat, and stat64 on RV32). */
struct kernelStat {
    uint64_t dev;
    uint64_t ino;
    uint32_t mode;
    uint32_t nlink;
    uint32_t uid;
    uint32_t gid;
    uint64_t rdev;
    /* The padding fields hold the layout: this one puts size at byte 48. */
    uint64_t pad1;
    int64_t size;
    int32_t blksize;
    int32_t pad2;
    int64_t blocks;
    /* The time fields are as wide as a register, so the record takes 128 bytes on RV64 and 104 on
       RV32. */
    long atime;
    unsigned long atimeNsec;
    long mtime;
    unsigned long mtimeNsec;
    long ctime;
    unsigned long ctimeNsec;
    uint32_t unused4;
    uint32_t unused5;
};

int fstat(int fd, struct stat *status) {
    struct kernelStat k;
    memset(&k, 0, sizeof k);
    if (check(sysCall(SYS_fstat, fd, (long)&k, 0, 0)) < 0)
        return -1;
    /* Fields not copied below, such as the owner and the nanoseconds, read as zero. On failure the
       caller's record has not been touched. */
    memset(status, 0, sizeof *status);
    status->st_dev = (dev_t)k.dev;
    status->st_ino = (ino_t)k.ino;
    status->st_mode = (mode_t)k.mode;
    status->st_nlink = (nlink_t)k.nlink;
    status->st_size = (off_t)k.size;
    status->st_blksize = (blksize_t)k.blksize;
    status->st_blocks = (blkcnt_t)k.blocks;
    status->st_atim.tv_sec = k.atime;
    status->st_mtim.tv_sec = k.mtime;
    status->st_ctim.tv_sec = k.ctime;
    return 0;
}

/* Works through a descriptor opened for reading, so a path that cannot be opened that way fails
   with the errno from open. */
int stat(const char *path, struct stat *status) {
    int fd = open(path, O_RDONLY);
    if (fd < 0)
        return -1;
    int result = fstat(fd, status);
    close(fd);
    return result;
}

int isatty(int fd) { return fd >= 0 && fd <= 2; }

/* Keeps the break in a static variable, asking the system for it on first use with brk(0). A
   negative increment lowers it. */
void *sbrk(ptrdiff_t increment) {
    static long current;
    if (!current)
        current = sysCall(SYS_brk, 0, 0, 0, 0);
    long want = current + increment;
    /* Linux's brk reports failure by returning the unchanged break, not a negative errno, so
       success is tested by equality and check() is not used. The stored break changes only after
       success. */
    if (sysCall(SYS_brk, want, 0, 0, 0) != want) {
        errno = ENOMEM;
        return (void *)-1;
    }
    long old = current;
    current = want;
    return (void *)old;
}

int gettimeofday(struct timeval *tv, void *tz) {
    (void)tz;
    struct {
        long sec;
        long usec;
    } k;
    /* The system fills two longs; they are copied field by field because the library's timeval may
       have wider members. */
    if (check(sysCall(SYS_gettimeofday, (long)&k, 0, 0, 0)) < 0)
        return -1;
    if (tv) {
        tv->tv_sec = k.sec;
        tv->tv_usec = k.usec;
    }
    return 0;
}

clock_t times(struct tms *buffer) {
    struct {
        long utime, stime, cutime, cstime;
    } k;
    long result = check(sysCall(SYS_times, (long)&k, 0, 0, 0));
    if (buffer && result >= 0) {
        buffer->tms_utime = k.utime;
        buffer->tms_stime = k.stime;
        buffer->tms_cutime = k.cutime;
        buffer->tms_cstime = k.cstime;
    }
    return (clock_t)result;
}

pid_t getpid(void) { return 1; }

int kill(pid_t pid, int signal) {
    (void)pid;
    (void)signal;
    errno = ENOSYS;
    return -1;
}

int sigprocmask(int how, const void *set, void *old) {
    (void)how;
    (void)set;
    (void)old;
    return 0;
}

int getentropy(void *buffer, size_t bytes) {
    /* Repeatable: tests must give the same output on every run. */
    memset(buffer, 0x5a, bytes);
    return 0;
}

void _exit(int status) {
    /* A last line without a newline is still in outBuffer and would be lost. */
    flushOut();
    sysExit(status);
}

extern char __tls_base[];
extern void _set_tls(void *);
extern void _init_tls(void *);
extern void __libc_init_array(void);
extern int main(int, char **, char **);

char **environ;

/* The order matters: the thread-local block is filled and made current first, since library state
   such as errno may live there. environ is set before the constructors, which may read it, and
   main runs last. exit() then runs the exit handlers and ends in _exit, which flushes the output. */
void shimStart(int argc, char **argv, char **envp) {
    _init_tls(__tls_base);
    _set_tls(__tls_base);
    environ = envp;
    __libc_init_array();
    exit(main(argc, argv, envp));
}
