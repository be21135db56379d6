// File tests and recursive search, source-path substitution, port files, interface version
// comparison and the start-up sanity checks.
#pragma once

#include <cstdint>

#include "common/env.h"

bool ftFileExists(const char *path);
bool ftRegularFileExists(const char *path);
bool ftRegularReadFileExists(const char *path);
bool ftDirectoryExists(const char *path);
bool ftFifoExists(const char *path);
uint64_t ftFilesize(const char *path);
// Visits the regular files under path (to depth levels of directories) whose name ends with
// suffix; returns the result of the last callback made, or of the directory scan.
typedef int (*ftFileCallbackFn)(const char *path, void *user);
int ftAllFilesMatching(const char *path, const char *suffix, ftFileCallbackFn callback,
                       int depth, void *user);

// Source-path substitution rules, applied in order of addition.
bool pstSubstAdd(const char *from, const char *to);
const char *pstSubstPath(const char *path);
bool pstDeletePath(const char *from);
void pstDelete(void);
typedef void (*pstRuleFn)(const char *pattern, const char *replacement, void *user);
void pstAll(pstRuleFn callback, void *user);
void pstShowSubstPaths(void);

// Port files. variables is a list of registry rows ended by 0 naming variables that may hold
// the path; else defaultPath; else "INFRA.portnumber" in test mode.
void plfWrite(uint32_t port, const envIndex *variables, const char *defaultPath);
void plfTidy(void);

// True when the two version strings agree up to their second '.', or as a whole.
bool verCompare(const char *a, const char *b);

void sanChecks(void);
