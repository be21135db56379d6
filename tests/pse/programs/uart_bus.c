/*
 * A UART on the bus: a serial channel (opened from the peripheral's parameters) behind two
 * registers that a processor drives.
 *   0x0 DATA    a read takes the oldest received byte (0 when there is none); a write sends
 *               the low byte on the channel
 *   0x4 STATUS  bit 0: a received byte is waiting; bit 1: a byte can be sent (always)
 * A thread reads the channel into a receive ring; what is sent is also kept in "sent".
 */
#include "peripheral.h"

enum { RING = 256 };

static Uns32 window[2];
static Uns32 channel;
static Uns8 ring[RING];
static volatile Uns32 head, tail; /* bytes in: head - tail */

/* For the test. */
Uns8 sent[RING];
Uns32 sentBytes, receivedBytes;

static Uns32 readData(void *address, Uns32 bytes, void *userData, Uns32 artifact) {
    if (head == tail)
        return 0;
    return ring[tail++ % RING];
}

static void writeData(void *address, Uns32 bytes, void *userData, Uns32 value, Uns32 artifact) {
    Uns8 byte = (Uns8)value;
    bhmSerWriteN(channel, &byte, 1);
    if (sentBytes < RING)
        sent[sentBytes] = byte;
    sentBytes++;
}

static Uns32 readStatus(void *address, Uns32 bytes, void *userData, Uns32 artifact) {
    return (head != tail ? 1 : 0) | 2;
}

static void receive(void *userData) {
    Uns8 chunk[RING];
    for (;;) {
        Uns32 room = RING - (head - tail);
        if (!room) {
            bhmWaitDelay(100);
            continue;
        }
        Uns32 n = bhmSerReadB(channel, chunk, room);
        for (Uns32 i = 0; i < n; i++)
            ring[head++ % RING] = chunk[i];
        receivedBytes += n;
    }
}

int main(void) {
    ppmOpenSlaveBusPort("bport1", window, sizeof window);
    ppmCreateRegister("DATA", "receive and send a byte", window, 0, 4, readData, writeData, 0, 0,
                      1);
    ppmCreateRegister("STATUS", "receive and send readiness", window, 4, 4, readStatus, 0, 0, 0,
                      1);
    channel = bhmSerOpenAuto();
    bhmCreateThread(receive, 0, "receive", 0);
    return 0;
}

/* The description the simulator reads: the slave port and the serial channel's parameters. */
static const ppmBusPort busPorts[] = {
    {.highAddress = sizeof window - 1, .name = "bport1", .type = ppm_BP_SLAVE,
     .description = "the UART's registers", .mustBeConnected = 1},
    {0},
};

#define STRING(n, d) {.name = n, .type = ppm_PT_STRING, .description = d}
#define BOOL(n, d) {.name = n, .type = ppm_PT_BOOL, .description = d}
#define UNS32(n, d) {.name = n, .type = ppm_PT_UNS32, .description = d, .u.uns32Spec = {0, 0, 0xffffffff}}
static const ppmParameter parameters[] = {
    UNS32("portnum", "listen on this port (0: one the host chooses)"),
    STRING("portFile", "write the port number to this file"),
    STRING("hostname", "connect to this host"),
    BOOL("client", "connect to a server instead of listening"),
    BOOL("connectnonblocking", "do not wait for a connection at the start"),
    STRING("infile", "read input from this file"),
    STRING("outfile", "write output to this file"),
    BOOL("log", "log the traffic"),
    BOOL("console", "open a terminal window"),
    BOOL("finishOnDisconnect", "finish the simulation when the client leaves"),
    UNS32("xchars", "terminal columns"),
    UNS32("ychars", "terminal rows"),
    STRING("record", "record the input to this file"),
    STRING("replay", "replay the input from this file"),
    {0},
};

static const ppmBusPort *nextBusPort(const ppmBusPort *p) { return p ? p + 1 : busPorts; }
static const ppmParameter *nextParameter(const ppmParameter *p) { return p ? p + 1 : parameters; }

const ppmModelAttrs modelAttrs = {
    .versionString = PPM_INTERFACE_VERSION,
    .modelType = PPM_MODEL_TYPE_PERIPHERAL,
    .busPorts = nextBusPort,
    .parameters = nextParameter,
    .vendor = "zlk.org",
    .library = "peripheral",
    .name = "uart",
    .version = "1.0",
};
