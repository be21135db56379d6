// An interval timer on the host's monotonic clock that delivers the profiling signal. One timer
// is current at a time; on every expiry its callback runs (in signal context) with its user data.
#pragma once

#include <cstdint>
#include <ctime>

typedef void (*tosTimerFn)(void *user);

struct tosTimer {
    timer_t id;
    tosTimerFn callback;
    void *user;
};

// Failure to create the host timer is fatal (PRF_TCF).
void tosTimerCreate(tosTimer *timer);
// Stops the current timer if there is one, makes this one current and arms it with the period
// as first expiry and interval. Needs tosSigInit.
void tosTimerStart(tosTimer *timer, tosTimerFn callback, void *user, uint64_t periodNs);
void tosTimerStop(tosTimer *timer);
void tosTimerDelete(tosTimer *timer);
