/*
 * Thin access to the environment, process id and host name, plus text forms for dates and numbers.
 * The number printers share roundDecimal to choose between decimal and hexadecimal.
 */
#include "host/tos_system.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <unistd.h>

const char *tosGetenv(const char *name) { return getenv(name); }
pid_t tosGetPID(void) { return getpid(); }

const char *tosUser(void) { return tosGetenv("USER"); }

bool tosGetHostName(char *buffer, size_t size) {
    if (size == 0 || gethostname(buffer, size) != 0) {
        return false;
    }
    // gethostname may leave a truncated name without its terminator.
    buffer[size - 1] = 0;
    return true;
}

const char *tosGetHostDateTime(void) {
    static char text[32];
    time_t now = time(nullptr);
    struct tm utc;
    gmtime_r(&now, &utc);
    snprintf(text, sizeof(text), "%4d%02d%02d%02d%02d%02d", utc.tm_year + 1900, utc.tm_mon + 1,
             utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec);
    return text;
}

namespace {

// One non-zero digit followed only by zeros.
bool roundDecimal(uint64_t value) {
    // 20000 shrinks to 2 and passes; 1500 stops at 15 and fails.
    while (value >= 10 && value % 10 == 0) {
        value /= 10;
    }
    return value < 10;
}

}  // namespace

// So 255 and 3000 print in decimal, while 4096 prints as 0x1000.
int tosSPrintfU32(char *buffer, uint32_t value) {
    return (value < 256 || roundDecimal(value)) ? sprintf(buffer, "%u", value)
                                                : sprintf(buffer, "0x%x", value);
}

int tosSPrintfU64(char *buffer, uint64_t value) {
    return (value < 256 || roundDecimal(value)) ? sprintf(buffer, "%lu", (unsigned long)value)
                                                : sprintf(buffer, "0x%lx", (unsigned long)value);
}
