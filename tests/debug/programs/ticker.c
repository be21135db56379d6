/*
 * A peripheral for the debugger tests: a thread counts ticks every 10 us, and the read callback
 * of its register COUNT answers the count. The lines the tests break at carry the markers in
 * their comments. It also prints a line with the kit's formatter.
 */
#include "peripheral.h"

static Uns32 window[1];
volatile Uns32 ticks;
volatile Uns32 reads;

static Uns32 countRead(void *address, Uns32 bytes, void *userData, Uns32 artifact) {
    reads = reads + 1; /* callback line */
    return ticks;
}

static void ticker(void *userData) {
    for (;;) {
        bhmWaitDelay(10);
        ticks = ticks + 1; /* thread line */
    }
}

int main(void) {
    ppmOpenSlaveBusPort("bport1", window, sizeof window);
    ppmCreateRegister("COUNT", "ticks so far", window, 0, 4, countRead, 0, 0, 0, 1);
    bhmCreateThread(ticker, 0, "ticker", 0);
    bhmPrintf("%.6s|%s|%d\n", "tickers", "started", 1);
    return 0;
}

static const ppmBusPort busPorts[] = {
    {.highAddress = sizeof window - 1, .name = "bport1", .type = ppm_BP_SLAVE,
     .description = "the count", .mustBeConnected = 1},
    {0},
};
static const ppmBusPort *nextBusPort(const ppmBusPort *p) { return p ? p + 1 : busPorts; }

const ppmModelAttrs modelAttrs = {
    .versionString = PPM_INTERFACE_VERSION,
    .modelType = PPM_MODEL_TYPE_PERIPHERAL,
    .busPorts = nextBusPort,
    .vendor = "zlk.org",
    .library = "peripheral",
    .name = "ticker",
    .version = "1.0",
};
