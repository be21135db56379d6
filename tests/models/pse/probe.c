/*
 * A peripheral program that probes the calling convention of its processor model: functions the
 * test calls with many arguments of mixed widths, interface calls with many arguments, results
 * of each kind, and faults.
 */
#include "peripheral.h"

static Uns64 mix(Uns64 h, Uns64 v) { return (h ^ v) * 0x100000001b3ull + 7; }

/* Ten arguments: on RV32 the 64-bit ones take register pairs and, on the stack, 8-byte slots. */
Uns32 probeMix(Uns32 a, Uns64 b, void *c, Uns32 d, Uns64 e, Uns32 f, Uns32 g, Uns64 h, Uns32 i,
               Uns64 j) {
    Uns64 x = 1;
    x = mix(x, a);
    x = mix(x, b);
    x = mix(x, (Uns64)(size_t)c);
    x = mix(x, d);
    x = mix(x, e);
    x = mix(x, f);
    x = mix(x, g);
    x = mix(x, h);
    x = mix(x, i);
    x = mix(x, j);
    return (Uns32)(x ^ (x >> 32));
}

/* On RV32 the last argument is split between a7 and the stack. */
Uns32 probeSplit(Uns32 a, Uns32 b, Uns32 c, Uns32 d, Uns32 e, Uns32 f, Uns32 g, Uns64 h) {
    Uns64 x = 1;
    x = mix(x, a);
    x = mix(x, b);
    x = mix(x, c);
    x = mix(x, d);
    x = mix(x, e);
    x = mix(x, f);
    x = mix(x, g);
    x = mix(x, h);
    return (Uns32)(x ^ (x >> 32));
}

/* A buffer the caller reserved: fills it and returns its address. */
void *probeFill(Uns8 *buffer, Uns32 bytes, Uns32 seed) {
    for (Uns32 k = 0; k < bytes; k++)
        buffer[k] = (Uns8)(seed + k);
    return buffer;
}

/* A 32-bit result with its top bit set (sign-extended in RV64 registers). */
Uns32 probeHigh(Uns32 v) { return v | 0x80000000u; }

volatile Uns64 seen64;
volatile double seenTime;

/* Interface calls of many arguments and of every result kind. */
Uns8 probeStorage[8];

Uns32 probeCalls(void) {
    ppmRegisterHandle r =
        ppmCreateNByteRegister("wide", "an 8-byte register", (void *)0x20000, 0x10, 8, 0, 0, 0,
                               probeStorage, (void *)0x1234, 1, 1, 0, 3);
    ppmCreateRegisterField(r, "low", "the low half", 0, 32, 1, 0);
    ppmCreateDynamicBridge("sp", 0x1122334455667788ull, 0x1000, "mp", 0x99aabbccddeeff00ull);
    bhmEventHandle e = bhmCreateEvent();
    bhmTriggerAfter(e, 2.5);
    seenTime = bhmGetCurrentTime();
    seen64 = ppmReadNet(7);
    bhmMessage("I", "PROBE_M", "event 0x%x time %u net 0x%llx", e, (Uns32)(seenTime * 4),
               (unsigned long long)seen64);
    return bhmWaitEvent(e);
}

/* Intercepted by the test (their bodies never run): 64-bit arguments on the stack, 8-byte aligned
   after a 32-bit one, and split between a7 and the stack. */
__attribute__((noinline, noipa)) Uns32 probeStackArgs(Uns32 a, Uns32 b, Uns32 c, Uns32 d, Uns32 e,
                                                      Uns32 f, Uns32 g, Uns32 h, Uns32 i, Uns64 j) {
    return 0;
}
__attribute__((noinline, noipa)) Uns32 probeSplitArgs(Uns32 a, Uns32 b, Uns32 c, Uns32 d, Uns32 e,
                                                      Uns32 f, Uns32 g, Uns64 h) {
    return 1;
}

Uns32 probeStackCalls(void) {
    return probeStackArgs(1, 2, 3, 4, 5, 6, 7, 8, 9, 0x1020304050607080ull) +
           probeSplitArgs(11, 12, 13, 14, 15, 16, 17, 0xa0b0c0d0e0f01020ull);
}

void probeIllegal(void) { __asm__ volatile(".2byte 0"); }
Uns32 *volatile nowhere = (Uns32 *)0x100; /* in the page the simulator keeps inaccessible */
Uns32 probeBadLoad(void) { return *nowhere; }
void probeEcall(void) { __asm__ volatile("ecall"); }

int main(void) {
    bhmPrintf("probe %d %u 0x%08x %s %c %5s|%-4d|\n", -42, 7u, 0xbeefu, "ok", '!', "ab", 3);
    return 0;
}

const ppmModelAttrs modelAttrs = {
    .versionString = PPM_INTERFACE_VERSION,
    .modelType = PPM_MODEL_TYPE_PERIPHERAL,
    .vendor = "zlk.org",
    .library = "peripheral",
    .name = "probe",
    .version = "1.0",
};
