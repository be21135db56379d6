// Host clocks and sleeping.
#pragma once

#include <sys/time.h>
#include <ctime>

// Seconds of the host's monotonic clock (time of day when that clock cannot be read); every
// elapsed-time measure of the system is taken from it.
long double tosGetTimestamp(void);

int tosGetTimeOfDay(struct timeval *tv, struct timezone *tz);
time_t tosTime(void);
unsigned tosSleep(unsigned seconds);
int tosUSleep(unsigned microseconds);
