// Host files, directories and paths.
#pragma once

#include <cstddef>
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

int tosAccess(const char *path, int mode);  // access
// The POSIX basename and dirname: they may write into path.
char *tosBaseName(char *path);
char *tosDirName(char *path);
bool tosAbsolutePath(const char *path);  // begins with '/'
// Host forms of a path: the path itself on this host.
const char *tosGetShortPathName(const char *path);
const char *tosGetLongPathName(const char *path);
// Copy the path unchanged (at most size bytes, terminated); 0.
int tosCygifyPath(const char *source, char *destination, size_t size);
int tosDeCygifyPath(const char *source, char *destination, size_t size);

char *tosCWD(char *buffer, size_t size);  // getcwd
bool tosSetCWD(const char *path);         // chdir
// The program's own path, at most size - 1 characters and terminated; empty when unreadable.
void tosExeName(char *buffer, size_t size);
