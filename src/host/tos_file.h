// Host files, directories and paths.
#pragma once

#include <dirent.h>

// Creates a new private directory from "/tmp/tempXXXXXX" (mode 0700) and leaves its path in buffer
// (at least 16 bytes). 0 on success, -1 when it cannot be created.
int tosTmpDir(char *buffer);

// realpath: the canonical absolute path in buffer (PATH_MAX bytes), or NULL.
char *tosRealPath(const char *path, char *buffer);

// The directory's entries sorted with alphasort; the count or -1. Free each entry and the list.
int tosScanDir(const char *directory, struct dirent ***list);
int tosAlphaSort(const struct dirent **a, const struct dirent **b);

bool tosRegularFile(const char *path);
bool tosNotRegularFile(const char *path);
bool tosIsDirectory(const char *path);
