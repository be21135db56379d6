/*
 * A peripheral that acts as a network guest through its Ethernet device: it resolves the
 * user-mode network's host address with ARP, sends a datagram to a UDP service on the host's
 * loopback (reached as 10.0.2.2, its port set by the test in echoPort) and keeps the answer.
 * Its "record" and "replay" parameters record the device's traffic and play it back.
 */
#include "peripheral.h"

volatile Uns32 echoPort;   /* set by the test before the simulation starts */
volatile Uns32 done;       /* 1 when the answer came back, 2 when it did not */
Uns8 echoed[64];
volatile Uns32 echoedBytes;
volatile Uns32 framesSeen;

static volatile Uns32 stage;
static Uns8 hostMac[6];
static Uns8 frame[128];
static const Uns8 guestMac[6] = {0x52, 0x54, 0x00, 0x12, 0x34, 0x56};
static const Uns8 guestIp[4] = {10, 0, 2, 15};
static const Uns8 hostIp[4] = {10, 0, 2, 2};
static const char payload[] = "hello from a peripheral";

static void copy(Uns8 *to, const Uns8 *from, Uns32 bytes) {
    for (Uns32 i = 0; i < bytes; i++)
        to[i] = from[i];
}

static void put16(Uns8 *at, Uns32 value) {
    at[0] = (Uns8)(value >> 8);
    at[1] = (Uns8)value;
}

static void received(void *userData, const void *data, Uns32 bytes) {
    const Uns8 *f = data;
    framesSeen++;
    if (stage == 0 && bytes >= 42 && f[12] == 0x08 && f[13] == 0x06 && f[21] == 2) {
        copy(hostMac, f + 22, 6);
        stage = 1;
    } else if (stage == 1 && bytes > 42 && f[12] == 0x08 && f[13] == 0x00 && f[23] == 17) {
        Uns32 n = bytes - 42 < sizeof echoed ? bytes - 42 : sizeof echoed;
        copy(echoed, f + 42, n);
        echoedBytes = n;
        stage = 2;
    }
}

static Uns32 arpRequest(void) {
    for (Uns32 i = 0; i < 6; i++)
        frame[i] = 0xff;
    copy(frame + 6, guestMac, 6);
    put16(frame + 12, 0x0806);
    put16(frame + 14, 1);
    put16(frame + 16, 0x0800);
    frame[18] = 6;
    frame[19] = 4;
    put16(frame + 20, 1);
    copy(frame + 22, guestMac, 6);
    copy(frame + 28, guestIp, 4);
    for (Uns32 i = 32; i < 38; i++)
        frame[i] = 0;
    copy(frame + 38, hostIp, 4);
    return 42;
}

static Uns32 udpDatagram(void) {
    Uns32 data = sizeof payload - 1;
    copy(frame, hostMac, 6);
    copy(frame + 6, guestMac, 6);
    put16(frame + 12, 0x0800);
    Uns8 *ip = frame + 14;
    ip[0] = 0x45;
    ip[1] = 0;
    put16(ip + 2, 20 + 8 + data);
    put16(ip + 4, 1);
    put16(ip + 6, 0x4000);
    ip[8] = 64;
    ip[9] = 17;
    put16(ip + 10, 0);
    copy(ip + 12, guestIp, 4);
    copy(ip + 16, hostIp, 4);
    Uns32 sum = 0;
    for (Uns32 i = 0; i < 20; i += 2)
        sum += (Uns32)ip[i] << 8 | ip[i + 1];
    while (sum >> 16)
        sum = (sum & 0xffff) + (sum >> 16);
    put16(ip + 10, ~sum & 0xffff);
    Uns8 *udp = ip + 20;
    put16(udp, 5555);
    put16(udp + 2, echoPort);
    put16(udp + 4, 8 + data);
    put16(udp + 6, 0);
    copy(udp + 8, (const Uns8 *)payload, data);
    return 42 + data;
}

static void guest(void *userData) {
    bhmEthernetWriteFrameN(0, frame, arpRequest());
    for (Uns32 i = 0; i < 2000 && stage == 0; i++)
        bhmWaitDelay(1000);
    if (stage == 1) {
        bhmEthernetWriteFrameN(0, frame, udpDatagram());
        for (Uns32 i = 0; i < 4000 && stage == 1; i++)
            bhmWaitDelay(1000);
    }
    done = stage == 2 ? 1 : 2;
    bhmEthernetClose(0);
    bhmFinish();
}

int main(void) {
    bhmEthernetOpen(0, 0, 0);
    bhmEthernetInstallCB(0, received, 0);
    bhmCreateThread(guest, 0, "guest", 0);
    return 0;
}

static const ppmParameter parameters[] = {
    {.name = "record", .type = ppm_PT_STRING, .description = "record the traffic to this file"},
    {.name = "replay", .type = ppm_PT_STRING, .description = "replay the traffic from this file"},
    {0},
};

static const ppmParameter *nextParameter(const ppmParameter *p) { return p ? p + 1 : parameters; }

const ppmModelAttrs modelAttrs = {
    .versionString = PPM_INTERFACE_VERSION,
    .modelType = PPM_MODEL_TYPE_PERIPHERAL,
    .parameters = nextParameter,
    .vendor = "zlk.org",
    .library = "peripheral",
    .name = "etherguest",
    .version = "1.0",
};
