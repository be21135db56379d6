// The user-mode network of Ethernet devices: libslirp (the 4.x interface) behind the few calls
// the engine makes. The stack runs only when polled, on the simulation thread.
#pragma once

#include <netinet/in.h>

#include <cstdint>

struct pseSlirp;

// Receives every frame the stack sends to the guest.
typedef void (*pseSlirpReceiveFn)(void *device, const uint8_t *frame, uint32_t bytes);

// Starts a stack for the private network (dotted address of a /24; the host is .2, the name
// server .3, the guest's default address .15) with an optional TFTP root; null on failure.
pseSlirp *pseSlirpInit(const char *network, const char *tftpRoot, void *device,
                       pseSlirpReceiveFn receive);
void pseSlirpCleanup(pseSlirp *slirp);
// A frame from the guest.
void pseSlirpInput(pseSlirp *slirp, const uint8_t *frame, uint32_t bytes);
// Serves the host sockets that are ready, without waiting, and the stack's timers; the time is
// the simulated time in milliseconds.
void pseSlirpPoll(pseSlirp *slirp, uint64_t milliseconds);
// The guest's default address.
struct in_addr pseSlirpGuestAddress(pseSlirp *slirp);
// Forwards connections to a host port on 127.0.0.1 to a guest port; host port 0 takes a free
// one. The host port bound, or -1 on failure.
int pseSlirpAddHostForward(pseSlirp *slirp, bool udp, uint32_t hostPort, struct in_addr guest,
                           uint32_t guestPort);
