/*
 * Answers questions about host files and paths through thin calls to the C library, while the
 * path-form conversions leave the text as it is.
 */
#include "host/tos_file.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <libgen.h>
#include <sys/stat.h>
#include <unistd.h>

int tosTmpDir(char *buffer) {
    // mkdtemp overwrites the six X characters in place, so the template must sit in writable
    // memory; its 15 characters and terminator fill 16 bytes.
    strcpy(buffer, "/tmp/tempXXXXXX");
    return mkdtemp(buffer) ? 0 : -1;
}

char *tosRealPath(const char *path, char *buffer) { return realpath(path, buffer); }

int tosAlphaSort(const struct dirent **a, const struct dirent **b) { return alphasort(a, b); }

int tosScanDir(const char *directory, struct dirent ***list) {
    return scandir(directory, list, nullptr, alphasort);
}

bool tosRegularFile(const char *path) {
    struct stat st;
    return stat(path, &st) == 0 && S_ISREG(st.st_mode);
}

// Not the negation of tosRegularFile: a path that stat cannot reach gives false from both.
bool tosNotRegularFile(const char *path) {
    struct stat st;
    return stat(path, &st) == 0 && !S_ISREG(st.st_mode);
}

bool tosIsDirectory(const char *path) {
    struct stat st;
    return stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

int tosAccess(const char *path, int mode) { return access(path, mode); }
char *tosBaseName(char *path) { return basename(path); }
char *tosDirName(char *path) { return dirname(path); }
bool tosAbsolutePath(const char *path) { return path && path[0] == '/'; }
const char *tosGetShortPathName(const char *path) { return path; }
const char *tosGetLongPathName(const char *path) { return path; }

int tosCygifyPath(const char *source, char *destination, size_t size) {
    // With size 0 the destination is not touched, not even to terminate it.
    if (size) {
        snprintf(destination, size, "%s", source);
    }
    return 0;
}

int tosDeCygifyPath(const char *source, char *destination, size_t size) {
    return tosCygifyPath(source, destination, size);
}

char *tosCWD(char *buffer, size_t size) { return getcwd(buffer, size); }
bool tosSetCWD(const char *path) { return chdir(path) == 0; }

void tosExeName(char *buffer, size_t size) {
    if (size == 0) {
        return;
    }
    // readlink writes no terminator, so one byte is held back for it; a failure puts the zero at
    // index 0.
    ssize_t n = readlink("/proc/self/exe", buffer, size - 1);
    buffer[n < 0 ? 0 : n] = 0;
}
