// Host clocks and sleeping.
#pragma once

#include <cstdint>
#include <sys/time.h>
#include <ctime>

// Seconds of the host's monotonic clock (time of day when that clock cannot be read); every
// elapsed-time measure of the system is taken from it.
long double tosGetTimestamp(void);

int tosGetTimeOfDay(struct timeval *tv, struct timezone *tz);
time_t tosTime(void);
unsigned tosSleep(unsigned seconds);
int tosUSleep(unsigned microseconds);

char *tosCTime(const time_t *time, char *buffer);  // ctime_r
// User and system processor seconds of the process and its waited-for children, and the
// timestamp; each output may be NULL.
void tosGetTimes(double *user, double *system, long double *timestamp);
int tosGetPageSize(void);
long tosSysConf(int name);

// The processor's time-stamp counter rate, measured once over a 10 ms sleep.
double rdtscTicksPerSecond(void);
// True, with *last restarted at the current count, when more than ticks counts have passed
// since *last.
bool rdtscElapsed(uint64_t *last, uint64_t ticks);
