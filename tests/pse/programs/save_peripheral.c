/*
 * A peripheral whose state lives in its threads, its events and its memory, for the checkpoint
 * tests. A thread ticks every 100 us, wakes two threads through an event every third tick and
 * arms a delayed trigger that wakes a third. Registers (offsets in the slave window):
 *   0x00 TICKS  the ticks so far
 *   0x04 SLOW   a read waits 300 us before the peripheral answers 0x5000 + ticks
 * The save callback saves values of its own through bhmSave and bhmSaveElement; the restore
 * callback reads them back into variables that hold nothing at the save, and prints what it got.
 */
#include "peripheral.h"

static Uns32 window[0x10 / 4];
static bhmEventHandle tickEvent, lateEvent;

/* State the test compares. */
Uns32 ticks, wakesA, wakesB, lateWakes, slowReads, stamp;
Uns32 outsideSave, outsideRestore;
Uns32 restoredTicks, restoredStamp, presentResult, absentResult, absentBuffer = 0xabcd;
static Uns32 answerReady, answer;

static void ticker(void *userData) {
    Uns32 count = 0; /* kept in a register across the waits */
    for (;;) {
        bhmWaitDelay(100);
        ticks = ++count;
        stamp = stamp * 31 + (Uns32)bhmGetCurrentTime();
        bhmPrintf("tick %u at %u\n", ticks, (Uns32)bhmGetCurrentTime());
        if (ticks == 1) {
            /* Outside the callbacks these are refused. */
            outsideSave = bhmSave("ticks", &ticks, sizeof ticks);
            outsideRestore = bhmRestore("ticks", &ticks, sizeof ticks);
        }
        if (ticks % 3 == 0) {
            bhmTriggerEvent(tickEvent);
        }
        if (ticks % 4 == 0) {
            bhmTriggerAfter(lateEvent, 250);
        }
    }
}

static void waiter(void *userData) {
    Uns32 *wakes = userData;
    for (;;) {
        bhmWaitEvent(tickEvent);
        (*wakes)++;
        bhmPrintf("wake %c %u\n", wakes == &wakesA ? 'A' : 'B', *wakes);
        /* B comes back to the event first: from the first wake on, B waits ahead of A. */
        bhmWaitDelay(wakes == &wakesA ? 10 : 5);
    }
}

static void lateWaiter(void *userData) {
    for (;;) {
        bhmWaitEvent(lateEvent);
        lateWakes++;
        bhmPrintf("late %u at %u\n", lateWakes, (Uns32)bhmGetCurrentTime());
    }
}

static Uns32 ticksRead(void *address, Uns32 bytes, void *userData, Uns32 artifact) {
    return ticks;
}

/* The first read waits and prepares the answer; the processor, held meanwhile, reads again. */
static Uns32 slowRead(void *address, Uns32 bytes, void *userData, Uns32 artifact) {
    if (!answerReady) {
        bhmWaitDelay(300);
        answer = 0x5000 + ticks;
        answerReady = 1;
        return 0;
    }
    answerReady = 0;
    slowReads++;
    return answer;
}

static void saveState(Uns32 phase) {
    if (phase == PPM_SAVE_RESTORE_FIRST) {
        bhmSave("ticks", &ticks, sizeof ticks);
    } else {
        bhmSaveElement("stamp", "noStamp", &stamp, sizeof stamp);
        bhmSaveElement("spare", "noSpare", 0, sizeof stamp);
    }
}

static void restoreState(Uns32 phase) {
    if (phase == PPM_SAVE_RESTORE_FIRST) {
        /* Memory is restored after this phase: what the program keeps must be printed. */
        Uns32 value = 0;
        Uns32 result = bhmRestore("ticks", &value, sizeof value);
        bhmPrintf("restore first: %u ticks (result %u)\n", value, result);
    } else {
        restoredTicks = ticks;
        presentResult = bhmRestoreElement("stamp", "noStamp", &restoredStamp, sizeof restoredStamp);
        absentResult = bhmRestoreElement("spare", "noSpare", &absentBuffer, sizeof absentBuffer);
        bhmPrintf("restore second: stamp %u, results %u %u\n", restoredStamp, presentResult,
                  absentResult);
    }
}

int main(void) {
    ppmOpenSlaveBusPort("bport1", window, sizeof window);
    ppmCreateRegister("TICKS", "ticks so far", window, 0x00, 4, ticksRead, 0, 0, 0, 1);
    ppmCreateRegister("SLOW", "answers late", window, 0x04, 4, slowRead, 0, 0, 0, 1);
    tickEvent = bhmCreateEvent();
    lateEvent = bhmCreateEvent();
    bhmCreateThread(ticker, 0, "ticker", 0);
    bhmCreateThread(waiter, &wakesA, "waiterA", 0);
    bhmCreateThread(waiter, &wakesB, "waiterB", 0);
    bhmCreateThread(lateWaiter, 0, "late", 0);
    return 0;
}

static const ppmBusPort busPorts[] = {
    {.highAddress = sizeof window - 1, .name = "bport1", .type = ppm_BP_SLAVE,
     .description = "the registers", .mustBeConnected = 1},
    {0},
};
static const ppmBusPort *nextBusPort(const ppmBusPort *p) { return p ? p + 1 : busPorts; }

const ppmModelAttrs modelAttrs = {
    .versionString = PPM_INTERFACE_VERSION,
    .modelType = PPM_MODEL_TYPE_PERIPHERAL,
    .saveRestore = 1,
    .busPorts = nextBusPort,
    .saveCB = saveState,
    .restoreCB = restoreState,
    .vendor = "zlk.org",
    .library = "peripheral",
    .name = "saver",
    .version = "1.0",
};
