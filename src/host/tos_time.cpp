/*
 * Reads the host's clocks, processor times and time-stamp counter, and wraps its sleeping calls.
 * The counter helpers work in raw counts, which rdtscTicksPerSecond relates to seconds.
 */
#include "host/tos_time.h"

#include <sys/times.h>
#include <unistd.h>
#include <x86intrin.h>

long double tosGetTimestamp(void) {
    struct timespec ts;
    if (clock_gettime(CLOCK_MONOTONIC, &ts) == 0) {
        // The wider type matters: after 10,000,000 seconds the nanosecond count is 10^16, more
        // than the 53 bits of a double can hold exactly.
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

char *tosCTime(const time_t *time, char *buffer) { return ctime_r(time, buffer); }

void tosGetTimes(double *user, double *system, long double *timestamp) {
    struct tms t;
    times(&t);
    // times counts in clock ticks: at 100 per second, 250 ticks are 2.5 seconds.
    double ticks = double(sysconf(_SC_CLK_TCK));
    if (user) {
        *user = double(t.tms_utime + t.tms_cutime) / ticks;
    }
    if (system) {
        *system = double(t.tms_stime + t.tms_cstime) / ticks;
    }
    if (timestamp) {
        *timestamp = tosGetTimestamp();
    }
}

int tosGetPageSize(void) { return getpagesize(); }
long tosSysConf(int name) { return sysconf(name); }

double rdtscTicksPerSecond(void) {
    static double rate;
    if (rate == 0) {
        uint64_t start = __rdtsc();
        usleep(10000);
        // 10 ms is a hundredth of a second: 30,000,000 counts give 3,000,000,000 per second. Later
        // calls return the kept rate without sleeping.
        rate = double(__rdtsc() - start) * 100;
    }
    return rate;
}

bool rdtscElapsed(uint64_t *last, uint64_t ticks) {
    uint64_t now = __rdtsc();
    if (now - *last > ticks) {
        *last = now;
        return true;
    }
    return false;
}
