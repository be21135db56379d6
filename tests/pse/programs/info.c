/*
 * A peripheral that describes itself fully and records what the simulator tells it: formals of
 * every type (some written into variables before main), bus, net, packetnet and FIFO ports, view
 * objects with a constant, a value callback, an action and events, documentation, and nets that
 * it writes and watches.
 */
#include "peripheral.h"

/* Written from the parameters before main runs; all that the test reads is global, so that the
   compiler keeps it. */
Uns32 period = 1;
/* Each start value differs from the default of the parameter stored here, for example 0 against 5
   for wide, 7 against 1 for enabled and 99 against the declared mode values 3 and 7. A variable
   that the simulator never wrote therefore shows. */
Int64 wide = 0;
Uns8 enabled = 7;
double scale = 0;
Uns32 mode = 99;
/* Four Zs with no terminator, so bytes that a store leaves alone stay visible. The default
   "abcdef" is longer than label, while "xy" and its terminator take 3 of the 4 bytes of tag. */
char label[4] = {'Z', 'Z', 'Z', 'Z'};
char tag[4] = {'Z', 'Z', 'Z', 'Z'};

/* What main's own parameter calls gave. */
Uns32 results[16];
/* The 0xdead marks tell a call that stored nothing from one that stored a value, even 0. unsetAttr
   and unsetParam read the same parameter, count, through two different calls. */
Uns32 periodAttr = 0xdead, unsetAttr = 0xdead, unsetParam = 0xdead;
Int64 wideParam;
double scaleParam;
Uns32 modeParam;
Uns8 enabledParam = 0xaa;
/* Eight dashes fill each array exactly, without a terminator. "12345678" needs 9 bytes with its
   terminator and so does not fit in text8; "1234567" needs exactly the 8 bytes of text7. */
char text8[8] = "--------", text7[8] = "--------";

/* Nets. */
ppmNetHandle irq, intin, spare;
Uns32 inCount, spareCount;
Uns64 lastIn, lastSpare, readBack;

/* FIFOs: out0 and in0 are joined by one FIFO. */
ppmConnHandle fifoHandles[3];
/* fifoEmptyGet starts at 7 so that a result of 0 or 1 can be told from a call that was never made. */
Uns32 fifoPutOk, fifoGot, fifoGotOk, fifoSize, fifoRegistered, fifoEmptyGet = 7;
Uns32 fifoInfo[6];
static bhmEventHandle fifoArrived;

/* View objects. */
ppmViewObjectHandle status, detail, temp;
ppmViewEventHandle tick, gone, firstEvent, afterTick;
Uns32 constValue = 0x1234abcd;
Uns32 valueCalls, actions;
char longText[200];
ppmViewValue longValue;

/* Attached through the callback member of the intin port description; main does not install it. */
static void netIn(Uns64 value, void *user) {
    lastIn = value;
    inCount++;
}

/* Adds the number that user points to instead of a fixed 1, so the count is right only if the
   pointer given at installation arrives here. */
static void spareIn(Uns64 value, void *user) {
    lastSpare = value;
    spareCount += *(Uns32 *)user;
}
static Uns32 spareStep = 1;

/* Hands out the address of a static value that points to a static text, since both must outlive
   the call. Each call rewrites the same storage and adds one to the counter behind user, which is
   valueCalls. */
static void *longValueCB(void *user) {
    (*(Uns32 *)user)++;
    /* Writes 199 letters, indexes 0 to 198, repeating the alphabet; the last is 'q' because 198 %
       26 is 16. Index 199 is left for the terminator, and the byte count of 200 includes it. */
    for (Uns32 i = 0; i < sizeof longText - 1; i++)
        longText[i] = 'a' + i % 26;
    longText[sizeof longText - 1] = 0;
    longValue.value = longText;
    longValue.type = PPM_VIEW_STRING;
    longValue.bytes = sizeof longText;
    return &longValue;
}

static void *resetAction(void *user) {
    (*(Uns32 *)user)++;
    return 0;
}

/* Takes what arrives in the FIFO. */
static void consumer(void *user) {
    fifoArrived = bhmCreateEvent();
    /* Registered before the wait below, and before pulse puts its word at 100 us, so that the
       arrival can end the wait. */
    fifoRegistered = ppmRegisterConnInputEvent(fifoHandles[0], fifoArrived);
    fifoSize = ppmGetConnOutputValueSize(fifoHandles[2]);
    /* Nothing has been put yet, as pulse is still in its delay, so this asks an empty FIFO. The
       get after the wait reuses fifoGot. */
    fifoEmptyGet = ppmConnGet(fifoHandles[0], &fifoGot, 0);
    bhmWaitEvent(fifoArrived);
    /* Read before the get, while the word is still in the FIFO; the other order would describe the
       state after its removal. */
    ppmConnGetInputInfo(fifoHandles[0], fifoInfo);
    fifoGotOk = ppmConnGet(fifoHandles[0], &fifoGot, 0);
}

/* After 100 us: puts into the FIFO, raises irq and triggers the view event. */
static void pulse(void *user) {
    /* Leaves consumer the time to register its event and start waiting before the word is put. */
    bhmWaitDelay(100);
    Uns32 word = 0xfeedbeef;
    fifoPutOk = ppmConnPut(fifoHandles[2], &word);
    ppmWriteNet(irq, 1);
    /* No wait separates the write from this read, so readBack holds what the net reports at once. */
    readBack = ppmReadNet(irq);
    ppmTriggerViewEvent(tick);
    ppmTriggerViewEvent(gone); /* deleted with its object: nothing happens */
}

int main(void) {
    /* Index n of results belongs to the nth call, counted from 0; entries 10 to 15 stay 0. */
    results[0] = bhmUns32Attribute("period", &periodAttr);
    results[1] = bhmUns32Attribute("count", &unsetAttr);
    results[2] = bhmUns32ParamValue("count", &unsetParam);
    results[3] = bhmStringParamValue("name8", text8, sizeof text8);
    results[4] = bhmStringParamValue("name7", text7, sizeof text7);
    results[5] = bhmBoolAttribute("enabled");
    results[6] = bhmInt64ParamValue("wide", &wideParam);
    results[7] = bhmDoubleParamValue("scale", &scaleParam);
    results[8] = bhmEnumParamValue("mode", &modeParam);
    results[9] = bhmBoolParamValue("enabled", &enabledParam);

    irq = ppmOpenNetPort("irq");
    intin = ppmOpenNetPort("intin");
    spare = ppmOpenNetPort("spare");
    /* spare has neither a handle nor a callback in its port description, so the open above must
       come first to supply the handle. */
    ppmInstallNetCallback(spare, spareIn, &spareStep);

    status = ppmAddViewObject(0, "status", "the peripheral's status");
    ppmSetViewObjectConstValue(status, PPM_VIEW_UNS32, &constValue);
    detail = ppmAddViewObject(status, "detail", "a long text");
    ppmSetViewObjectValueCallbackInt(detail, longValueCB, &valueCalls);
    ppmAddViewAction(status, "reset", "counts its calls", resetAction, &actions);
    tick = ppmAddViewEvent(status, "tick", "raised with irq");
    /* Passing 0 asks for the first event and passing an event asks for the one after it. tick is
       the only event added to status, so afterTick records what lies past the end. */
    firstEvent = ppmNextViewEvent(status, 0);
    afterTick = ppmNextViewEvent(status, tick);
    temp = ppmAddViewObject(status, "temp", "deleted at once");
    gone = ppmAddViewEvent(temp, "gone", "an event of the deleted object");
    ppmDeleteViewObject(temp);

    bhmCreateThread(consumer, 0, "consumer", 0);
    bhmCreateThread(pulse, 0, "pulse", 0);
    return 0;
}

/* Called by the test: a port the description does not declare. */
ppmNetHandle openUndeclared(void) {
    return ppmOpenNetPort("nosuchport");
}

/* Called by the test: parameters may not be read once the simulation runs. */
void lateParameter(void) {
    bhmUns32Attribute("period", &periodAttr);
}

/* Called by the test: a documentation node under a parent that is no node. */
void badDocParent(void) {
    ppmDocAddText(0x06000063, "orphan");
}

static void documentation(void) {
    ppmDocNodeHandle root = ppmDocAddSection(0, "Description");
    ppmDocAddText(root, "A peripheral that reports what it is told.");
    ppmDocNodeHandle regs = ppmDocAddFields(root, "CTRL", 32);
    ppmDocAddField(regs, "EN", 0, 1);
    ppmDocAddConstField(regs, 0x1234, 1, 16);
}

/* The description the simulator reads. */
static const ppmEnumValue modes[] = {
    {.name = "slow", .description = "the slow mode", .value = 3},
    {.name = "fast", .description = "the fast mode", .value = 7},
    {0},
};
/* Holds the end mark alone, for an enumeration without a single value to default to. */
static const ppmEnumValue noModes[] = {{0}};

/* Entries with a variable are stored there without a call from main. count, name8 and name7 have
   none, so main fetches them by name. The size in a string's entry is that of its variable, and 0
   where there is no variable. */
static const ppmParameter parameters[] = {
    {.name = "period", .type = ppm_PT_UNS32, .description = "microseconds per count",
     .u.uns32Spec = {10, 1, 1000}, .variable = &period},
    {.name = "count", .type = ppm_PT_UNS32, .description = "not set anywhere",
     .u.uns32Spec = {42, 0, 0}},
    {.name = "wide", .type = ppm_PT_INT64, .description = "a 64-bit value",
     .u.int64Spec = {5, 1, 9}, .variable = &wide},
    {.name = "enabled", .type = ppm_PT_BOOL, .description = "a switch", .u.boolDefault = 1,
     .variable = &enabled},
    {.name = "scale", .type = ppm_PT_DOUBLE, .description = "a factor",
     .u.doubleSpec = {1.5, 0, 0}, .variable = &scale},
    {.name = "mode", .type = ppm_PT_ENUM, .description = "the mode", .u.enumValues = modes,
     .variable = &mode},
    {.name = "nomode", .type = ppm_PT_ENUM, .description = "no values", .u.enumValues = noModes},
    {.name = "label", .type = ppm_PT_STRING, .description = "cut to its buffer",
     .u.stringSpec = {"abcdef", sizeof label}, .variable = label},
    {.name = "tag", .type = ppm_PT_STRING, .description = "fits its buffer",
     .u.stringSpec = {"xy", sizeof tag}, .variable = tag},
    {.name = "name8", .type = ppm_PT_STRING, .u.stringSpec = {"12345678", 0}},
    {.name = "name7", .type = ppm_PT_STRING, .u.stringSpec = {"1234567", 0}},
    {0},
};

static const ppmBusPort busPorts[] = {
    {.highAddress = 0xfff, .name = "bport1", .type = ppm_BP_SLAVE,
     .description = "registers", .defaultAddressBits = 32, .minAddressBits = 32,
     .maxAddressBits = 32, .mustBeConnected = 1},
    {.highAddress = 0, .name = "mport", .type = ppm_BP_MASTER, .description = "dma",
     .defaultAddressBits = 32, .minAddressBits = 12, .maxAddressBits = 64, .remappable = 1},
    {0},
};
static const ppmNetPort netPorts[] = {
    {.name = "irq", .type = ppm_NP_OUTPUT, .description = "interrupt request", .handle = &irq},
    {.name = "intin", .type = ppm_NP_INPUT, .description = "watched input", .handle = &intin,
     .callback = netIn, .mustBeConnected = 1},
    {.name = "spare", .type = ppm_NP_INPUT, .description = "watched from main"},
    {0},
};
static Uns8 packetData[64];
static ppmPacketnetHandle packetHandle;
static const ppmPacketnetPort packetnetPorts[] = {
    {.name = "pkt", .description = "packets", .handle = &packetHandle,
     .sharedData = packetData, .sharedDataBytes = sizeof packetData},
    {0},
};
/* The handle indexes are fixed by use: consumer takes from 0 (in0) and pulse puts into 2 (out0).
   Both are 32 bits wide, matching the Uns32 word that passes between them. */
static const ppmFifoPort fifoInputs[] = {
    {.name = "in0", .description = "first input", .handle = &fifoHandles[0], .width = 32},
    {.name = "in1", .description = "second input", .handle = &fifoHandles[1], .width = 8},
    {0},
};
static const ppmFifoPort fifoOutputs[] = {
    {.name = "out0", .description = "output", .handle = &fifoHandles[2], .width = 32,
     .mustBeConnected = 1},
    {0},
};

/* A null p starts the walk and any other p moves on by one entry. The zeroed last entry is
   returned like the rest, never a null pointer, so the caller must stop there and not step beyond
   it. The other iterators below work the same way. */
static const ppmParameter *nextParameter(const ppmParameter *p) { return p ? p + 1 : parameters; }
static const ppmBusPort *nextBusPort(const ppmBusPort *p) { return p ? p + 1 : busPorts; }
static const ppmNetPort *nextNetPort(const ppmNetPort *p) { return p ? p + 1 : netPorts; }
static const ppmPacketnetPort *nextPacketnetPort(const ppmPacketnetPort *p) {
    return p ? p + 1 : packetnetPorts;
}
static const ppmFifoPort *nextFifoInput(const ppmFifoPort *p) { return p ? p + 1 : fifoInputs; }
static const ppmFifoPort *nextFifoOutput(const ppmFifoPort *p) { return p ? p + 1 : fifoOutputs; }

/* The port and parameter tables are static, so the simulator reaches them only through the
   iterators named here; a table whose iterator is dropped goes unseen. */
const ppmModelAttrs modelAttrs = {
    .versionString = PPM_INTERFACE_VERSION,
    .modelType = PPM_MODEL_TYPE_PERIPHERAL,
    .visibility = 1,
    .releaseStatus = 2,
    .saveRestore = 1,
    .busPorts = nextBusPort,
    .netPorts = nextNetPort,
    .packetnetPorts = nextPacketnetPort,
    .fifoInputPorts = nextFifoInput,
    .fifoOutputPorts = nextFifoOutput,
    .parameters = nextParameter,
    .docCB = documentation,
    .vendor = "zlk.org",
    .library = "peripheral",
    .name = "info",
    .version = "2.0",
};
