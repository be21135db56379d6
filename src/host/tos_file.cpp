#include "host/tos_file.h"

#include <cstdlib>
#include <cstring>
#include <sys/stat.h>

int tosTmpDir(char *buffer) {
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

bool tosNotRegularFile(const char *path) {
    struct stat st;
    return stat(path, &st) == 0 && !S_ISREG(st.st_mode);
}

bool tosIsDirectory(const char *path) {
    struct stat st;
    return stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}
