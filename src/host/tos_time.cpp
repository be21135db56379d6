#include "host/tos_time.h"

#include <unistd.h>

long double tosGetTimestamp(void) {
    struct timespec ts;
    if (clock_gettime(CLOCK_MONOTONIC, &ts) == 0) {
        return (long double)ts.tv_sec + (long double)ts.tv_nsec / 1e9L;
    }
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    return (long double)tv.tv_sec + (long double)tv.tv_usec / 1e6L;
}

int tosGetTimeOfDay(struct timeval *tv, struct timezone *tz) { return gettimeofday(tv, tz); }
time_t tosTime(void) { return time(nullptr); }
unsigned tosSleep(unsigned seconds) { return sleep(seconds); }
int tosUSleep(unsigned microseconds) { return usleep(microseconds); }
