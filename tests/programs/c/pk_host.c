/* What a program may not reach through pk: the simulator's own process and the host's devices,
   however the path is written (and through the links named by its arguments), clocks Linux does
   not have, and transfers longer than the memory they name. A transfer's length is never cut to
   32 bits. Exits with the number of the first failing check, 0 when all pass. */
#include "sys.h"

#define EACCES 13
#define EFAULT 14
#define EINVAL 22
#define O_RDONLY 0
#define O_RDWR 2
#define O_CREAT_WRONLY 0x41
#define O_CREAT_TRUNC_RDWR 0x242

static long openPath(const char *path, long flags) {
    return sysCall(SYS_openat, SYS_AT_FDCWD, (long)path, flags, 0600);
}

static char buffer[64];

int main(int argc, char **argv) {
    static const struct {
        const char *path;
        long flags;
        long result;
    } opens[] = {
        /* /proc calls its files regular: they are refused by where they are. */
        {"/proc/self/mem", O_RDWR, -EACCES},
        {"/proc/self/environ", O_RDONLY, -EACCES},
        {"//proc/./self/../self/mem", O_RDWR, -EACCES},
        {"/proc/self/root/proc/self/mem", O_CREAT_TRUNC_RDWR, -EACCES},
        {"/proc/zlk_made_by_a_program", O_CREAT_WRONLY, -EACCES},
        /* Devices and directories are no regular files. */
        {"/dev/null", O_RDWR, -EINVAL},
        {"/dev/zero", O_RDONLY, -EINVAL},
        {"/proc", O_RDONLY, -EINVAL},
        {".", O_RDONLY, -EINVAL},
    };
    int check = 1;
    for (unsigned i = 0; i < sizeof opens / sizeof opens[0]; i++, check++) {
        if (openPath(opens[i].path, opens[i].flags) != opens[i].result) {
            return check;
        }
    }
    /* Links the test made in the working directory, to the same places. */
    for (int i = 1; i < argc; i++, check++) {
        if (openPath(argv[i], O_RDWR) >= 0) {
            return check;
        }
    }
    check = 20;
    /* Clocks: Linux's, and numbers it has none for. */
    static const struct {
        long clock, result;
    } clocks[] = {{0, 0},
                  {1, 0},
                  {11, 0},
                  {-1, -EINVAL},
                  {10, -EINVAL},
                  {12, -EINVAL},
                  {0x7fffffff, -EINVAL}};
    for (unsigned i = 0; i < sizeof clocks / sizeof clocks[0]; i++, check++) {
        if (sysCall(SYS_clock_gettime, clocks[i].clock, (long)buffer, 0, 0) != clocks[i].result) {
            return check;
        }
    }
    check = 30;
    /* Lengths that run past the memory: -EFAULT, never a transfer of their low 32 bits. */
    unsigned long past = sizeof(long) == 8 ? 0x100000000ul : 0xfffffff0ul;
    if (sysCall(SYS_write, 1, (long)buffer, (long)past, 0) != -EFAULT) {
        return check;
    }
    if (sysCall(SYS_read, 0, (long)buffer, (long)past, 0) != -EFAULT) {
        return check + 1;
    }
    /* A length the memory holds still works. */
    if (sysWrite(1, "ok\n", 3) != 3) {
        return check + 2;
    }
    return 0;
}
