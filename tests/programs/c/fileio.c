/* File I/O through the system calls: create, write, seek, read back, status, remove. */
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

int main(void) {
    const char *path = "zlk_fileio_test.txt";
    /* A file left by an earlier run would change the sizes and line counts; a failure because none
       exists is ignored. */
    unlink(path);
    int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) {
        printf("open for writing failed: %d\n", errno);
        return 1;
    }
    const char *text = "0123456789abcdefghijklmnopqrstuvwxyz\n";
    /* Writes 100 lines of 37 bytes, 3700 in all. A short write counts as a failure. */
    for (int i = 0; i < 100; i++)
        if (write(fd, text, strlen(text)) != (ssize_t)strlen(text)) {
            printf("write failed\n");
            return 1;
        }
    struct stat st;
    printf("fstat: %d size %ld regular %d\n", fstat(fd, &st), (long)st.st_size,
           S_ISREG(st.st_mode));
    close(fd);

    fd = open(path, O_RDONLY);
    char buffer[16];
    /* Offset 1860 skips 50 whole lines and 10 digits, so the five bytes read next are "abcde". */
    printf("seek: %ld\n", (long)lseek(fd, 37 * 50 + 10, SEEK_SET));
    ssize_t n = read(fd, buffer, 5);
    /* At most 5 bytes were read, so the terminator fits; a failed or empty read leaves an empty
       string. */
    buffer[n > 0 ? n : 0] = 0;
    printf("read %ld: %s\n", (long)n, buffer);
    /* Moves to 3697, where only "yz\n" remains: the next read returns 3 and the one after it 0. */
    printf("seek end: %ld\n", (long)lseek(fd, -3, SEEK_END));
    n = read(fd, buffer, sizeof buffer);
    printf("read at end: %ld\n", (long)n);
    printf("read past end: %ld\n", (long)read(fd, buffer, sizeof buffer));
    close(fd);

    FILE *f = fopen(path, "a");
    fprintf(f, "appended %d\n", 42);
    fclose(f);
    f = fopen(path, "r");
    char line[64];
    unsigned lines = 0;
    /* Lines fit the buffer, so one fgets takes one line: 100 plus the appended one. The final
       call, at end of file, leaves the last line in the buffer. */
    while (fgets(line, sizeof line, f))
        lines++;
    fclose(f);
    printf("lines %u last %s", lines, line);

    printf("stat: %d size %ld\n", stat(path, &st), (long)st.st_size);
    printf("unlink: %d\n", unlink(path));
    errno = 0;
    printf("open missing: %d errno %d\n", open(path, O_RDONLY), errno);
    printf("close bad: %d errno %d\n", close(1234), errno);
    return 0;
}
