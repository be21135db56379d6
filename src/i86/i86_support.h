// Checks and messages of the code generator. Internal checks end the run through iAbort with
// "ASRT"/"ABRT" and the source path of the failing check.
#pragma once

#include "common/message.h"

#include <cstdint>

#define I86_ASSERT(cond, ...) ZLK_ASSERT(cond, __VA_ARGS__)
#define I86_ASSERT_FAIL(fmt, ...)                                                                  \
    iAbort("ASRT", "%s:%d : Assertion failure : " fmt, iSourcePath(__FILE__),                      \
           __LINE__ __VA_OPT__(, ) __VA_ARGS__)
#define I86_ABORT(...) ZLK_ABORT(__VA_ARGS__)

// A fatal message: the run ends with status 1.
[[noreturn]] void i86Fatal(const char *id, const char *fmt, ...) ZLK_PRINTF(2, 3);

inline bool i86FitsS8(int64_t v) { return v >= -128 && v <= 127; }
inline bool i86FitsS32(int64_t v) { return v >= INT32_MIN && v <= INT32_MAX; }
inline bool i86FitsU32(uint64_t v) { return v <= UINT32_MAX; }
