#include "i86/i86_support.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// "i86/encoder" from ".../src/i86/encoder.cpp": cut before the top directory, no extension.
const char *sourcePath(const char *file, char *buf, size_t len) {
    const char *p = strstr(file, "/src/");
    p = p ? p + 5 : file;
    snprintf(buf, len, "%s", p);
    char *dot = strrchr(buf, '.');
    if (dot) *dot = 0;
    return buf;
}

[[noreturn]] void endInternal(const char *id, const char *prefix, const char *file, int line, const char *fmt,
                              va_list ap) {
    char text[1024];
    char path[256];
    vsnprintf(text, sizeof text, fmt, ap);
    fflush(stdout);
    fprintf(stderr, "Internal Abort (%s) %s:%d : %s%s\n", id, sourcePath(file, path, sizeof path), line, prefix,
            text);
    fflush(stderr);
    abort();
}

} // namespace

void i86AssertFailure(const char *file, int line, const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    endInternal("ASRT", "Assertion failure : ", file, line, fmt, ap);
}

void i86AbortReached(const char *file, int line, const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    endInternal("ABRT", "Abort reached. ", file, line, fmt, ap);
}

static void vmessage(const char *severity, const char *id, const char *fmt, va_list ap) {
    static const struct { char letter; const char *word; } words[] = {
        {'A', "Internal Abort"}, {'E', "Error"}, {'F', "Fatal"}, {'I', "Info"}, {'W', "Warning"}};
    const char *word = severity;
    for (auto &w : words)
        if (severity[0] == w.letter) word = w.word;
    char text[1024];
    vsnprintf(text, sizeof text, fmt, ap);
    FILE *out = severity[0] == 'I' ? stdout : stderr;
    fprintf(out, "%s (%s) %s\n", word, id, text);
    fflush(out);
}

void i86Message(const char *severity, const char *id, const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    vmessage(severity, id, fmt, ap);
    va_end(ap);
    if (severity[0] == 'F') exit(1);
}

void i86Fatal(const char *id, const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    vmessage("F", id, fmt, ap);
    va_end(ap);
    exit(1);
}

void i86Printf(const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    vprintf(fmt, ap);
    va_end(ap);
    fflush(stdout);
}

// Accounts ------------------------------------------------------------------------------------------

#include "i86/i86_alloc.h"

void *i86AccountAlloc(i86Account, size_t bytes) {
    void *p = calloc(1, bytes ? bytes : 1);
    if (!p) i86Fatal("I86_NOMEM", "out of memory allocating %zu bytes", bytes);
    return p;
}

void i86AccountFree(i86Account, void *p, size_t) { free(p); }

void i86CreateAccounts(void *) {}
