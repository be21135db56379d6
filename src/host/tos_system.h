// The process and its environment as the host sees them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <sys/types.h>

const char *tosGetenv(const char *name);
pid_t tosGetPID(void);

const char *tosUser(void);  // the value of USER
// gethostname, terminated within size; true on success.
bool tosGetHostName(char *buffer, size_t size);
// The current UTC date and time as YYYYMMDDhhmmss, in one static buffer.
const char *tosGetHostDateTime(void);

// Decimal when below 256 or one non-zero digit followed only by zeros (1000, 20000), else
// hexadecimal with "0x"; the count of characters. The buffer needs 19 bytes.
int tosSPrintfU32(char *buffer, uint32_t value);
int tosSPrintfU64(char *buffer, uint64_t value);
