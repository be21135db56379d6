/*
 * A register block on a slave port and a master port into the same bus, for the bus tests.
 * Registers (offsets in the slave window):
 *   0x00 ABORT    a read raises a bus abort
 *   0x04 SCRATCH  holds what is written
 *   0x08 SLOW     a read waits 500 us before the peripheral answers 0x5107
 *   0x0c NOW      the current time in microseconds
 *   0x10 SELF     its read callback reads its own register through the bus
 *   0x14 FAULT    its read callback reads an inaccessible address
 *   0x18 BE       4 bytes kept byte-reversed in storage
 *   0x20 NB       8 bytes in storage with fields lo (rw), mid (read only), hi (write only), top
 * A thread uses the master port: an address space and a window onto the bus.
 */
#include "peripheral.h"

static Uns32 window[0x100 / 4];
static Uns32 scratch, ready, selfCalls;
Uns8 nbStorage[8] = {0x11, 0x11, 0x22, 0x22, 0x33, 0x33, 0x44, 0x44};
Uns8 beStorage[4];

/* What the master thread found, for the test. */
Uns32 spaceWrite, spaceRead, abortedRead, tryInside, tryBeyond, windowValue, windowAfterDelete;
Uns64 abortAddress;
Uns8 probe[10000];
Uns32 masterWindow[1024] __attribute__((aligned(4096)));

static Uns32 abortRead(void *address, Uns32 bytes, void *userData, Uns32 artifact) {
    ppmReadAbort();
    return 0xdead;
}

static Uns32 scratchRead(void *address, Uns32 bytes, void *userData, Uns32 artifact) {
    return scratch;
}

static void scratchWrite(void *address, Uns32 bytes, void *userData, Uns32 value,
                         Uns32 artifact) {
    scratch = value;
}

/* The first read waits and prepares the answer; the processor, held meanwhile, reads again. */
static Uns32 slowRead(void *address, Uns32 bytes, void *userData, Uns32 artifact) {
    if (!ready) {
        bhmWaitDelay(500);
        ready = 1;
        return 0;
    }
    ready = 0;
    return 0x5107;
}

static Uns32 nowRead(void *address, Uns32 bytes, void *userData, Uns32 artifact) {
    return (Uns32)bhmGetCurrentTime();
}

static Uns32 selfRead(void *address, Uns32 bytes, void *userData, Uns32 artifact) {
    selfCalls++;
    Uns32 own = *(volatile Uns32 *)&window[0x10 / 4];
    return 0x5e1f0000 + selfCalls + own;
}

static volatile Uns32 *volatile nowhere = (Uns32 *)0x100; /* below 0x10000: inaccessible */

static Uns32 faultRead(void *address, Uns32 bytes, void *userData, Uns32 artifact) {
    return *nowhere;
}

static void master(void *userData) {
    ppmAddressSpaceHandle space = ppmOpenAddressSpace("mport");
    Uns32 value = 0xcafe;
    spaceWrite = ppmWriteAddressSpace(space, 0x2000, 4, &value);
    Uns32 back = 0;
    spaceRead = ppmReadAddressSpace(space, 0x2000, 4, &back) && back == 0xcafe;
    /* The second chunk of this read ends with the register window, whose first register aborts. */
    abortedRead = ppmReadAddressSpace(space, 0x0fffe100, sizeof probe, probe);
    abortAddress = ppmGetAbortAddress();
    tryInside = ppmTryReadAddressSpace(space, 0x2000, 4);
    tryBeyond = ppmTryReadAddressSpace(space, 0xffffffff, 2);
    ppmCloseAddressSpace(space);

    ppmExternalBusHandle bus = ppmOpenMasterBusPort("mport", masterWindow, sizeof masterWindow,
                                                    0x3000);
    windowValue = masterWindow[0];
    ppmDeleteExternalBusHandle(bus);
    windowAfterDelete = masterWindow[0];
}

int main(void) {
    ppmOpenSlaveBusPort("bport1", window, sizeof window);
    ppmCreateRegister("ABORT", "aborts reads", window, 0x00, 4, abortRead, 0, 0, 0, 1);
    ppmCreateRegister("SCRATCH", "holds a value", window, 0x04, 4, scratchRead, scratchWrite, 0,
                      0, 0);
    ppmCreateRegister("SLOW", "answers late", window, 0x08, 4, slowRead, 0, 0, 0, 1);
    ppmCreateRegister("NOW", "time", window, 0x0c, 4, nowRead, 0, 0, 0, 1);
    ppmCreateRegister("SELF", "reads itself", window, 0x10, 4, selfRead, 0, 0, 0, 1);
    ppmCreateRegister("FAULT", "faults", window, 0x14, 4, faultRead, 0, 0, 0, 1);
    ppmCreateNByteRegister("BE", "byte reversed", window, 0x18, 4, 0, 0, 0, beStorage, 0, 0, 1,
                           1, 1);
    ppmRegisterHandle nb = ppmCreateNByteRegister("NB", "masked", window, 0x20, 8, 0, 0, 0,
                                                  nbStorage, 0, 0, 1, 1, 0);
    ppmCreateRegisterField(nb, "lo", "read and write", 0, 16, 1, 1);
    ppmCreateRegisterField(nb, "mid", "read only", 16, 16, 1, 0);
    ppmCreateRegisterField(nb, "hi", "write only", 32, 16, 0, 1);
    ppmCreateRegisterField(nb, "top", "read and write", 48, 16, 1, 1);
    bhmCreateThread(master, 0, "master", 0);
    return 0;
}

static const ppmBusPort busPorts[] = {
    {.highAddress = sizeof window - 1, .name = "bport1", .type = ppm_BP_SLAVE,
     .description = "the registers", .mustBeConnected = 1},
    {.name = "mport", .type = ppm_BP_MASTER, .defaultAddressBits = 32, .minAddressBits = 32,
     .maxAddressBits = 32, .description = "reaches the bus"},
    {.highAddress = 0xfff, .name = "dport", .type = ppm_BP_SLAVE, .remappable = 1,
     .description = "a window the peripheral's library places"},
    {0},
};

static ppmNetHandle irqHandle;
static const ppmNetPort netPorts[] = {
    {.name = "irq", .type = ppm_NP_OUTPUT, .description = "driven by the peripheral's library",
     .handle = &irqHandle},
    {0},
};
static const ppmNetPort *nextNetPort(const ppmNetPort *p) { return p ? p + 1 : netPorts; }
static const ppmBusPort *nextBusPort(const ppmBusPort *p) { return p ? p + 1 : busPorts; }

const ppmModelAttrs modelAttrs = {
    .versionString = PPM_INTERFACE_VERSION,
    .modelType = PPM_MODEL_TYPE_PERIPHERAL,
    .busPorts = nextBusPort,
    .netPorts = nextNetPort,
    .vendor = "zlk.org",
    .library = "peripheral",
    .name = "busregs",
    .version = "1.0",
};
