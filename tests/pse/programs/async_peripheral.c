/*
 * A peripheral whose threads hand host work to the test's intercept library. The library serves
 * hostSleep, hostUntilTicks and hostForever asynchronously (on host threads of their own when
 * the simulation runs in parallel), and hostTick, hostProbeDelayed and hostProbeQuantum on the
 * simulation thread. The functions' own bodies never run.
 */
#include "peripheral.h"

#define HOST __attribute__((noipa))
HOST void hostSleep(void) {}
HOST void hostUntilTicks(void) {}
HOST void hostForever(void) {}
HOST void hostTick(void) {}
HOST void hostProbeDelayed(void) {}
HOST void hostProbeQuantum(void) {}

/* What the program saw, for the test. */
Uns32 deleted, foreverEnded, quantumResumed;

static bhmThreadHandle foreverThread;

/* Waits for a delay while its host work is outstanding. */
static void delayed(void *userData) {
    hostSleep();
    bhmWaitDelay(10);
    hostProbeDelayed();
}

/* Waits for the next quantum while its host work is outstanding. */
static void quantum(void *userData) {
    hostUntilTicks();
    bhmWaitDelay(-1);
    quantumResumed = 1;
    hostProbeQuantum();
}

static void ticker(void *userData) {
    for (;;) {
        bhmWaitDelay(100);
        hostTick();
    }
}

/* Its host work never ends by itself. */
static void forever(void *userData) {
    hostForever();
    bhmWaitEvent(bhmCreateEvent());
    foreverEnded = 1;
}

static void killer(void *userData) {
    bhmWaitDelay(300);
    deleted = bhmDeleteThread(foreverThread);
}

int main(void) {
    bhmCreateThread(delayed, 0, "delayed", 0);
    bhmCreateThread(quantum, 0, "quantum", 0);
    bhmCreateThread(ticker, 0, "ticker", 0);
    foreverThread = bhmCreateThread(forever, 0, "forever", 0);
    bhmCreateThread(killer, 0, "killer", 0);
    return 0;
}
