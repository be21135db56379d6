/*
 * Drives one periodic callback from SIGPROF. tosTimerStart publishes the timer in current, and
 * timerHandler finds it there on each signal. The SIGPROF handler stays installed after a stop, so
 * a late signal finds no current timer and is dropped.
 */
#include "host/tos_timer.h"

#include <csignal>
#include <cstring>

#include "common/message.h"
#include "host/tos_signal.h"

namespace {

tosTimer *volatile current;

bool timerHandler(tosSignal, tosSigContextP) {
    if (tosTimer *timer = current) {
        timer->callback(timer->user);
    }
    // Claims the signal even without a timer; false would pass it on to the saved host
    // disposition.
    return true;
}

void arm(tosTimer *timer, uint64_t periodNs) {
    struct itimerspec spec;
    spec.it_interval.tv_sec = time_t(periodNs / 1000000000u);
    spec.it_interval.tv_nsec = long(periodNs % 1000000000u);
    // A zero first expiry disarms the timer, which is how tosTimerStop uses a period of 0.
    spec.it_value = spec.it_interval;
    timer_settime(timer->id, 0, &spec, nullptr);
}

}  // namespace

void tosTimerCreate(tosTimer *timer) {
    struct sigevent event;
    memset(&event, 0, sizeof(event));
    event.sigev_notify = SIGEV_SIGNAL;
    event.sigev_signo = SIGPROF;
    memset(timer, 0, sizeof(*timer));
    if (timer_create(CLOCK_MONOTONIC, &event, &timer->id) != 0) {
        iMessage("F", "PRF_TCF", "timer_create failed");
    }
}

void tosTimerStart(tosTimer *timer, tosTimerFn callback, void *user, uint64_t periodNs) {
    if (current) {
        tosTimerStop(current);
    }
    timer->callback = callback;
    timer->user = user;
    current = timer;
    // Must precede arming: SIGPROF's default action ends the process.
    tosSigHandlerInstall(TOS_SIGPROF, timerHandler);
    arm(timer, periodNs);
}

void tosTimerStop(tosTimer *timer) {
    arm(timer, 0);
    if (current == timer) {
        current = nullptr;
    }
}

void tosTimerDelete(tosTimer *timer) {
    if (current == timer) {
        current = nullptr;
    }
    timer_delete(timer->id);
}
