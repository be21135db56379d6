// File tests, source-path substitution, port files and version comparison.

#include "common/file_util.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

#include "common/log.h"
#include "common/message.h"
#include "common/pool.h"
#include "common/strings.h"
#include "host/tos_file.h"

namespace {

// A rule owns both strings, which are normalised copies; freeRule releases them with the record.
struct substRule {
    substRule *next;
    char *pattern;
    char *replacement;
};

// One record for each port file written, with its own copy of the path, kept so that plfTidy can
// delete the file.
struct portFile {
    portFile *next;
    char *path;
};

// Kept in the order of adding, which matters because pstSubstPath takes the first rule that
// matches.
substRule *rules = nullptr;
portFile *portFiles = nullptr;
// Created on first use and then reused, so each pstSubstPath call overwrites the text returned by
// the previous one.
stringVar substResult = nullptr;

// A null path counts as missing. stat follows symbolic links, so the tests built on this describe
// the link's target.
bool statOf(const char *path, struct stat *st) { return path && stat(path, st) == 0; }

// Each run of backslashes becomes one '/'.
char *normalised(const char *path) {
    // The text can only shrink, so the source length is enough. Runs of '/' are copied as they
    // are. The caller releases the copy with freeString.
    auto *copy = (char *)memoryAlloc(nullptr, strlen(path) + 1, 1);
    char *d = copy;
    for (const char *p = path; *p;) {
        if (*p == '\\') {
            while (*p == '\\') {
                p++;
            }
            *d++ = '/';
        } else {
            *d++ = *p++;
        }
    }
    *d = 0;
    return copy;
}

void freeString(char *text) { memoryStrFree(nullptr, text); }

void freeRule(substRule *r) {
    freeString(r->pattern);
    freeString(r->replacement);
    memoryFree(nullptr, r, sizeof(substRule));
}

} // namespace

bool ftFileExists(const char *path) {
    struct stat st;
    return statOf(path, &st);
}

bool ftRegularFileExists(const char *path) {
    struct stat st;
    return statOf(path, &st) && S_ISREG(st.st_mode);
}

bool ftRegularReadFileExists(const char *path) {
    struct stat st;
    // Tests the owner's read bit in the mode, not whether this process may open the file.
    return statOf(path, &st) && S_ISREG(st.st_mode) && (st.st_mode & S_IRUSR);
}

bool ftDirectoryExists(const char *path) {
    struct stat st;
    return statOf(path, &st) && S_ISDIR(st.st_mode) && (st.st_mode & S_IRUSR);
}

bool ftFifoExists(const char *path) {
    struct stat st;
    return statOf(path, &st) && S_ISFIFO(st.st_mode);
}

// A missing file also gives 0, so the result alone does not tell it from an empty one.
uint64_t ftFilesize(const char *path) {
    struct stat st;
    return statOf(path, &st) ? (uint64_t)st.st_size : 0;
}

// Walks a tree, using up one level of depth per directory: depth 1 on a directory reaches only the
// files directly in it, and depth 0 none. If path is itself a file, depth is not consulted. A null
// suffix accepts every regular file.
int ftAllFilesMatching(const char *path, const char *suffix, ftFileCallbackFn callback, int depth,
                       void *user) {
    if (ftDirectoryExists(path)) {
        if (depth <= 0) {
            return 0;
        }
        struct dirent **entries;
        int n = tosScanDir(path, &entries);
        if (n < 0) {
            return n;
        }
        int result = 0;
        for (int i = 0; i < n; i++) {
            // Skips hidden entries and also "." and "..", which would otherwise lead the recursion
            // back into this directory and its parent.
            if (entries[i]->d_name[0] != '.') {
                stringVar child = svNew(256);
                svPrintf(child, "%s/%s", path, entries[i]->d_name);
                result = ftAllFilesMatching(svString(child), suffix, callback, depth - 1, user);
                svOld(child);
            }
            // Entries are freed one by one, skipped ones included, before the array that holds
            // them.
            free(entries[i]);
        }
        free(entries);
        return result;
    }
    if (ftRegularFileExists(path)) {
        if (suffix && !strEndsWith(suffix, path)) {
            return 0;
        }
        return callback(path, user);
    }
    return 0;
}

// Returns true only when a rule was added. A pattern already present keeps its first replacement,
// and a message appears only if the new replacement differs. Otherwise the loop leaves tail at the
// null link that ends the list, so the new rule goes last.
bool pstSubstAdd(const char *from, const char *to) {
    char *pattern = normalised(from);
    char *replacement = normalised(to);
    substRule **tail = &rules;
    for (; *tail; tail = &(*tail)->next) {
        substRule *r = *tail;
        if (strcmp(r->pattern, pattern) == 0) {
            if (strcmp(r->replacement, replacement) != 0) {
                iMessage("W", "SUB_CF", "conflicting substitute path : '%s'", pattern);
                iMessage("I", "SUB_CF", "first  substitute : '%s'", r->replacement);
                iMessage("I", "SUB_CF", "second substitute : '%s' (ignored)", replacement);
            }
            // No rule took over these copies, so they are released here.
            freeString(pattern);
            freeString(replacement);
            return false;
        }
    }
    auto *rule = (substRule *)memoryAlloc(nullptr, sizeof(substRule), 8);
    *rule = {nullptr, pattern, replacement};
    *tail = rule;
    return true;
}

// The result is the replacement followed by what strSubGlob returns as the rest, or the normalised
// path when no rule matches. It is never the caller's own pointer.
const char *pstSubstPath(const char *path) {
    if (!substResult) {
        substResult = svNew(128);
    }
    char *norm = normalised(path);
    svTruncate(substResult, 0);
    const char *rest = nullptr;
    substRule *r = rules;
    for (; r && !(rest = strSubGlob(norm, r->pattern)); r = r->next) {
    }
    if (rest) {
        svAppendS(substResult, r->replacement);
        svAppendS(substResult, rest);
    } else {
        svAppendS(substResult, norm);
    }
    // Freed only after the appends, because rest may point into norm.
    freeString(norm);
    return svString(substResult);
}

bool pstDeletePath(const char *from) {
    char *pattern = normalised(from);
    bool removed = false;
    // Walking the links rather than the records lets the first rule be removed like any other. One
    // removal is enough, since pstSubstAdd keeps patterns unique.
    for (substRule **p = &rules; *p; p = &(*p)->next) {
        if (strcmp((*p)->pattern, pattern) == 0) {
            substRule *r = *p;
            *p = r->next;
            freeRule(r);
            removed = true;
            break;
        }
    }
    freeString(pattern);
    return removed;
}

void pstDelete(void) {
    while (substRule *r = rules) {
        rules = r->next;
        freeRule(r);
    }
}

// The next link is read after the callback returns, so the callback must not delete the rule it is
// given.
void pstAll(pstRuleFn callback, void *user) {
    for (substRule *r = rules; r; r = r->next) {
        callback(r->pattern, r->replacement, user);
    }
}

void pstShowSubstPaths(void) {
    int width = 0;
    for (substRule *r = rules; r; r = r->next) {
        width = std::max(width, (int)strlen(r->pattern));
    }
    iPrintf("List of all source path substitution rules:\n");
    for (substRule *r = rules; r; r = r->next) {
        iPrintf("%-*s -> %s\n", width, r->pattern, r->replacement);
    }
}

// The path is the first set variable of the list, then defaultPath, then a fixed name if plimm
// info or test mode is on; failing all these, nothing is written. A 0 ends the variable list, so
// the registry's first row cannot be named in it.
void plfWrite(uint32_t port, const envIndex *variables, const char *defaultPath) {
    const char *path = nullptr;
    for (const envIndex *v = variables; v && *v && !path; v++) {
        path = iGetEnvString(*v);
    }
    if (!path) {
        path = defaultPath;
    }
    if (!path && (iMessagePlimmInfo() || tmTestMode())) {
        path = "INFRA.portnumber";
    }
    if (!path) {
        return;
    }
    // The number goes to a temporary file beside the target and is then renamed, so a process
    // polling for path does not see a half-written file.
    stringVar tmp = svNew(256);
    svPrintf(tmp, "%s.tmp", path);
    FILE *f = fopen(svString(tmp), "w");
    if (!f) {
        iMessage("W", "PLF_FOPF", "Failed to open file '%s' for writing", svString(tmp));
        svOld(tmp);
        return;
    }
    fprintf(f, "%u", port);
    fclose(f);
    rename(svString(tmp), path);
    svOld(tmp);
    auto *record = (portFile *)memoryAlloc(nullptr, sizeof(portFile), 8);
    *record = {portFiles, memoryStralloc(nullptr, path)};
    portFiles = record;
}

void plfTidy(void) {
    while (portFile *p = portFiles) {
        portFiles = p->next;
        // The file may already have been removed by someone else; its record is released either
        // way.
        if (ftFileExists(p->path)) {
            unlink(p->path);
        }
        memoryStrFree(nullptr, p->path);
        memoryFree(nullptr, p, sizeof(portFile));
    }
}

// Compares text, not numbers: "1.2.3" and "1.2.9" agree because the scan stops at the second '.',
// while "1.2" and "1.2.3" differ where one ends and the other has a '.'.
bool verCompare(const char *a, const char *b) {
    ZLK_ASSERT(a && b, "Null string passed to verCompare");
    if (strcmp(a, b) == 0) {
        return true;
    }
    // Equal up to and including the second '.': major and minor agree.
    int dots = 0;
    for (size_t i = 0;; i++) {
        // Testing for a difference first also keeps the scan inside both strings, as neither can
        // end before the other unnoticed.
        if (a[i] != b[i]) {
            return false;
        }
        if (a[i] == 0) {
            return true;
        }
        if (a[i] == '.' && ++dots == 2) {
            return true;
        }
    }
}

void sanChecks(void) {}
