/*
 * An example peripheral: a down-counting timer with four registers on its slave port and an
 * interrupt output.
 *   0x0 CTRL    bit 0 counts, bit 1 raises the interrupt when the count expires
 *   0x4 LOAD    the count the timer restarts from
 *   0x8 COUNT   the current count (read only)
 *   0xc STATUS  bit 0 the count expired (write 1 to clear; clearing lowers the interrupt)
 * The count falls by one every "period" microseconds.
 */
#include "peripheral.h"

enum { CTRL, LOAD, COUNT, STATUS, REGISTERS };

static Uns32 period = 10;
static Uns32 regs[REGISTERS];
static ppmNetHandle irq;
static bhmEventHandle started;
static Uns32 window[REGISTERS]; /* the slave port's window in the program's memory */

static void setIrq(Uns32 level) {
    if (irq)
        ppmWriteNet(irq, level);
}

static Uns32 readReg(void *address, Uns32 bytes, void *userData, Uns32 artifact) {
    return *(Uns32 *)userData;
}

static void writeReg(void *address, Uns32 bytes, void *userData, Uns32 value, Uns32 artifact) {
    Uns32 *reg = userData;
    if (reg == &regs[STATUS]) {
        regs[STATUS] &= ~value;
        if (!(regs[STATUS] & 1))
            setIrq(0);
        return;
    }
    Uns32 was = regs[CTRL];
    *reg = value;
    if (reg == &regs[LOAD])
        regs[COUNT] = value;
    if (reg == &regs[CTRL] && (value & 1) && !(was & 1))
        bhmTriggerEvent(started);
}

static void count(void *userData) {
    for (;;) {
        if (!(regs[CTRL] & 1)) {
            bhmWaitEvent(started);
            continue;
        }
        bhmWaitDelay(period);
        if (regs[COUNT] && --regs[COUNT] == 0) {
            regs[STATUS] |= 1;
            regs[COUNT] = regs[LOAD];
            if (regs[CTRL] & 2)
                setIrq(1);
        }
    }
}

static const char *const names[REGISTERS] = {"CTRL", "LOAD", "COUNT", "STATUS"};

int main(void) {
    ppmOpenSlaveBusPort("bport1", window, sizeof window);
    for (Uns32 i = 0; i < REGISTERS; i++)
        ppmCreateRegister(names[i], "timer register", window, 4 * i, 4, readReg,
                          i == COUNT ? 0 : writeReg, 0, &regs[i], i == COUNT || i == STATUS);
    irq = ppmOpenNetPort("irq");
    started = bhmCreateEvent();
    bhmCreateThread(count, 0, "counter", 0);
    bhmPrintf("timer: period %u us\n", period);
    return 0;
}

/* The description the simulator reads. */
static const ppmBusPort busPorts[] = {
    {.highAddress = sizeof window - 1, .name = "bport1", .type = ppm_BP_SLAVE,
     .description = "the timer's registers", .mustBeConnected = 1},
    {0},
};
static const ppmNetPort netPorts[] = {
    {.name = "irq", .type = ppm_NP_OUTPUT, .description = "high while an expired count is "
     "not cleared and CTRL bit 1 is set", .handle = &irq},
    {0},
};
static const ppmParameter parameters[] = {
    {.name = "period", .type = ppm_PT_UNS32, .description = "microseconds per count",
     .u.uns32Spec = {10, 1, 1000000}, .variable = &period},
    {0},
};

static const ppmBusPort *nextBusPort(const ppmBusPort *p) { return p ? p + 1 : busPorts; }
static const ppmNetPort *nextNetPort(const ppmNetPort *p) { return p ? p + 1 : netPorts; }
static const ppmParameter *nextParameter(const ppmParameter *p) { return p ? p + 1 : parameters; }

const ppmModelAttrs modelAttrs = {
    .versionString = PPM_INTERFACE_VERSION,
    .modelType = PPM_MODEL_TYPE_PERIPHERAL,
    .busPorts = nextBusPort,
    .netPorts = nextNetPort,
    .parameters = nextParameter,
    .vendor = "zlk.org",
    .library = "peripheral",
    .name = "timer",
    .version = "1.0",
};
