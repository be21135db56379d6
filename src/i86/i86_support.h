// The code generator's way to the foundation's message and fatal paths.
// Internal checks end the run with "ASRT"/"ABRT" and the source path of the failing check.
#pragma once

#include <cstdarg>
#include <cstdint>

[[noreturn]] void i86AssertFailure(const char *file, int line, const char *fmt, ...)
    __attribute__((format(printf, 3, 4)));
[[noreturn]] void i86AbortReached(const char *file, int line, const char *fmt, ...)
    __attribute__((format(printf, 3, 4)));
// A message with a severity letter ("F" ends the run with status 1).
void i86Message(const char *severity, const char *id, const char *fmt, ...) __attribute__((format(printf, 3, 4)));
[[noreturn]] void i86Fatal(const char *id, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
// Plain text through the message output path, without severity.
void i86Printf(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

#define I86_ASSERT(cond, ...)                                                                                     \
    do {                                                                                                          \
        if (__builtin_expect(!(cond), 0)) i86AssertFailure(__FILE__, __LINE__, __VA_ARGS__);                      \
    } while (0)
#define I86_ASSERT_FAIL(...) i86AssertFailure(__FILE__, __LINE__, __VA_ARGS__)
#define I86_ABORT(...) i86AbortReached(__FILE__, __LINE__, __VA_ARGS__)

inline bool i86FitsS8(int64_t v) { return v >= -128 && v <= 127; }
inline bool i86FitsS32(int64_t v) { return v >= INT32_MIN && v <= INT32_MAX; }
inline bool i86FitsU32(uint64_t v) { return v <= UINT32_MAX; }
