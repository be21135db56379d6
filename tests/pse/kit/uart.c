/*
 * A UART-like peripheral for the serial-channel tests: it opens a serial channel (from its
 * parameters, or from the settings below, which the test writes before the simulation starts),
 * echoes every byte it reads until it has echoed "expect" bytes, then closes the channel and
 * finishes the simulation.
 */
#include "peripheral.h"

/* Settings. */
Uns32 mode;      /* 0: bhmSerOpenAuto; 1: bhmSerOpen with the fields below */
Uns32 usePort;   /* pass &port */
Uns32 port;      /* the port asked for; the port used afterwards */
char outfile[256];
char infile[256];
char portFile[256];
Uns32 client;
Uns32 nonBlocking;
Uns32 logOn;
Uns32 console;
Uns32 finishOnDisconnect;
Uns32 polled;    /* bhmSerReadN every 1000 us instead of bhmSerReadB */
Uns32 expect = 5;

/* Results. */
Uns32 channel;
Uns32 received;
Uns32 reads;
Uns32 lastError;
Uns8 data[256];
double doneTime;

static const char *text(const char *s) { return s[0] ? s : 0; }

static void echo(void *user) {
    (void)user;
    while (received < expect) {
        Uns32 n;
        if (polled) {
            n = bhmSerReadN(channel, data + received, sizeof(data) - received);
            if (!n) {
                bhmWaitDelay(1000);
                continue;
            }
        } else {
            n = bhmSerReadB(channel, data + received, sizeof(data) - received);
        }
        bhmSerWriteN(channel, data + received, n);
        received += n;
        reads++;
    }
    doneTime = bhmGetCurrentTime();
    lastError = bhmSerLastError(channel);
    bhmSerClose(channel);
    bhmFinish();
}

int main(void) {
    if (mode == 0) {
        channel = bhmSerOpenAuto();
    } else {
        channel = bhmSerOpen(usePort ? &port : 0, text(outfile), 0, text(infile), text(portFile),
                             client, nonBlocking, logOn, console, finishOnDisconnect, 0, 0);
    }
    bhmCreateThread(echo, 0, "echo", 0);
    return 0;
}

/* The program's own events, recorded and replayed through the peripheral's record state. */
double replayTime;
Uns32 replayType;
Uns8 replayData[8];
Uns32 replayBytes[3];

Uns32 recordOwn(void) {
    if (!bhmRecordStart()) {
        return 0;
    }
    bhmRecordEvent(5, 3, "abc");
    bhmRecordEvent(6, 0, 0);
    bhmRecordFinish();
    return 1;
}

Uns32 replayOwn(void) {
    if (!bhmReplayStart()) {
        return 0;
    }
    replayBytes[0] = bhmReplayEvent(&replayTime, &replayType, sizeof(replayData), replayData);
    replayBytes[1] = bhmReplayEvent(0, &replayType, 0, 0);
    replayBytes[2] = bhmReplayEvent(0, 0, 0, 0);
    bhmReplayFinish();
    return 1;
}

/* A read whose size is far larger than the program's buffer. */
Uns32 hugeRead(void) {
    Uns32 ch = bhmSerOpen(0, 0, 0, infile, 0, 0, 0, 0, 0, 0, 0, 0);
    return bhmSerReadN(ch, data, 0xFFFFFFFFu);
}
