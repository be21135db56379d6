// libslirp 4.x asks its user for a clock, timers and a poll loop; the engine polls the stack
// once per millisecond of simulated time. The clock is that simulated time, so the stack's
// own timers (TCP retransmission and so on) follow the simulation.
#include "pse/slirp_adapter.h"

#include <arpa/inet.h>
#include <poll.h>
#include <slirp/libslirp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// Gives the engine a network stack that moves only when it is called. Guest frames enter through
// pseSlirpInput, and frames for the guest leave through sendPacket to the device's receive
// function. pseSlirpPoll sets the clock, lets the stack list its sockets, asks the host which are
// ready, hands the answers back and then runs the timers that are due. The pseSlirp object is the
// opaque pointer given to the stack, so the callbacks share its clock, timers and poll list.
struct Timer {
    SlirpTimerCb callback;
    void *opaque;
    int64_t expire; // milliseconds, -1 when not armed
};

} // namespace

struct pseSlirp {
    Slirp *stack;
    void *device;
    pseSlirpReceiveFn receive;
    int64_t now; // milliseconds
    // Owned here: timerNew adds, timerFree removes and deletes, and pseSlirpCleanup deletes what
    // is left.
    std::vector<Timer *> timers;
    // Rebuilt on each poll; a position in it is the handle that addPoll returns and getEvents
    // looks up.
    std::vector<struct pollfd> fds;
    std::string tftpRoot;
    struct in_addr guest;
};

namespace {

ssize_t sendPacket(const void *buffer, size_t bytes, void *opaque) {
    auto *s = static_cast<pseSlirp *>(opaque);
    s->receive(s->device, static_cast<const uint8_t *>(buffer), uint32_t(bytes));
    return ssize_t(bytes);
}

void guestError(const char *, void *) {}

// At 5 ms of simulated time this returns 5000000. The clock stands still between polls, so a frame
// put in meanwhile is handled at the time of the last poll.
int64_t clockNs(void *opaque) { return static_cast<pseSlirp *>(opaque)->now * 1000000; }

void *timerNew(SlirpTimerCb callback, void *cbOpaque, void *opaque) {
    auto *t = new Timer{callback, cbOpaque, -1};
    static_cast<pseSlirp *>(opaque)->timers.push_back(t);
    return t;
}

void timerFree(void *timer, void *opaque) {
    auto &timers = static_cast<pseSlirp *>(opaque)->timers;
    // The pointer must leave the list before the delete, or pseSlirpCleanup would delete it again.
    for (auto i = timers.begin(); i != timers.end(); ++i) {
        if (*i == timer) {
            timers.erase(i);
            break;
        }
    }
    delete static_cast<Timer *>(timer);
}

// The deadline is an absolute time in milliseconds and replaces any earlier one.
void timerMod(void *timer, int64_t expire, void *) { static_cast<Timer *>(timer)->expire = expire; }

// Descriptors need no registration because pseSlirpPoll asks for the full list each time.
void registerFd(int, void *) {}
void unregisterFd(int, void *) {}
void notify(void *) {}

// The initialiser is positional, so its order must follow the fields of SlirpCb.
const SlirpCb callbacks = {
    sendPacket, guestError, clockNs, timerNew, timerFree, timerMod, registerFd, unregisterFd,
    notify,     nullptr,    nullptr,
};

short toPoll(int events) {
    short e = 0;
    e |= (events & SLIRP_POLL_IN) ? POLLIN : 0;
    e |= (events & SLIRP_POLL_OUT) ? POLLOUT : 0;
    e |= (events & SLIRP_POLL_PRI) ? POLLPRI : 0;
    e |= (events & SLIRP_POLL_ERR) ? POLLERR : 0;
    e |= (events & SLIRP_POLL_HUP) ? POLLHUP : 0;
    return e;
}

int fromPoll(short events) {
    int e = 0;
    e |= (events & POLLIN) ? SLIRP_POLL_IN : 0;
    e |= (events & POLLOUT) ? SLIRP_POLL_OUT : 0;
    e |= (events & POLLPRI) ? SLIRP_POLL_PRI : 0;
    e |= (events & POLLERR) ? SLIRP_POLL_ERR : 0;
    e |= (events & POLLHUP) ? SLIRP_POLL_HUP : 0;
    return e;
}

int addPoll(int fd, int events, void *opaque) {
    auto &fds = static_cast<pseSlirp *>(opaque)->fds;
    fds.push_back({fd, toPoll(events), 0});
    return int(fds.size() - 1);
}

int getEvents(int index, void *opaque) {
    auto &fds = static_cast<pseSlirp *>(opaque)->fds;
    // An index outside the list, such as -1, reads as no events.
    return index >= 0 && size_t(index) < fds.size() ? fromPoll(fds[size_t(index)].revents) : 0;
}

struct in_addr hostOrder(uint32_t value) {
    struct in_addr a;
    a.s_addr = htonl(value);
    return a;
}

// A port the host has free now on 127.0.0.1 (the forward binds it right after).
int freePort(bool udp) {
    int fd = socket(AF_INET, udp ? SOCK_DGRAM : SOCK_STREAM, 0);
    if (fd < 0) {
        return -1;
    }
    // The port stays zero, which makes bind choose a free one; getsockname then reads it back.
    struct sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof a;
    int port = -1;
    if (bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr *>(&a), &length) == 0) {
        port = ntohs(a.sin_port);
    }
    close(fd);
    return port;
}

} // namespace

pseSlirp *pseSlirpInit(const char *network, const char *tftpRoot, void *device,
                       pseSlirpReceiveFn receive) {
    struct in_addr net;
    if (!network || !inet_aton(network, &net)) {
        return nullptr;
    }
    uint32_t base = ntohl(net.s_addr) & 0xffffff00u;
    auto *s = new pseSlirp{};
    s->device = device;
    s->receive = receive;
    s->guest = hostOrder(base | 15);
    SlirpConfig config = {};
    config.version = 1;
    config.in_enabled = true;
    config.vnetwork = hostOrder(base);
    config.vnetmask = hostOrder(0xffffff00u);
    config.vhost = hostOrder(base | 2);
    config.vdhcp_start = hostOrder(base | 15);
    config.vnameserver = hostOrder(base | 3);
    if (tftpRoot && *tftpRoot) {
        s->tftpRoot = tftpRoot;
        config.tftp_path = s->tftpRoot.c_str();
    }
    // The device and receive function are set before this call, since the stack gets s here.
    s->stack = slirp_new(&config, &callbacks, s);
    if (!s->stack) {
        delete s;
        return nullptr;
    }
    return s;
}

void pseSlirpCleanup(pseSlirp *slirp) {
    if (!slirp) {
        return;
    }
    // The stack goes first because it may still call timerFree, which needs the list and the
    // object.
    slirp_cleanup(slirp->stack);
    for (Timer *t : slirp->timers) {
        delete t;
    }
    delete slirp;
}

void pseSlirpInput(pseSlirp *slirp, const uint8_t *frame, uint32_t bytes) {
    slirp_input(slirp->stack, frame, int(bytes));
}

void pseSlirpPoll(pseSlirp *slirp, uint64_t milliseconds) {
    slirp->now = int64_t(milliseconds);
    slirp->fds.clear();
    uint32_t timeout = 0;
    slirp_pollfds_fill(slirp->stack, &timeout, addPoll, slirp);
    // A zero timeout keeps the simulation from waiting, so the timeout the stack asked for is not
    // used.
    int ready = slirp->fds.empty() ? 0 : poll(slirp->fds.data(), slirp->fds.size(), 0);
    slirp_pollfds_poll(slirp->stack, ready < 0, getEvents, slirp);
    // Timers may free or re-arm themselves while they run.
    std::vector<Timer *> due;
    // The due timers are collected first because a callback may change the list. At 100 ms,
    // deadlines 40 and 100 are due, while 101 and -1 are not.
    for (Timer *t : slirp->timers) {
        if (t->expire >= 0 && t->expire <= slirp->now) {
            due.push_back(t);
        }
    }
    for (Timer *t : due) {
        // Disarmed before the call, so that a deadline set by the callback itself survives.
        t->expire = -1;
        t->callback(t->opaque);
    }
}

struct in_addr pseSlirpGuestAddress(pseSlirp *slirp) { return slirp->guest; }

int pseSlirpAddHostForward(pseSlirp *slirp, bool udp, uint32_t hostPort, struct in_addr guest,
                           uint32_t guestPort) {
    // The protocol matters because TCP and UDP ports are taken separately.
    int port = hostPort ? int(hostPort) : freePort(udp);
    if (port <= 0 || port > 0xffff) {
        return -1;
    }
    if (slirp_add_hostfwd(slirp->stack, udp, hostOrder(INADDR_LOOPBACK), port, guest,
                          int(guestPort)) < 0) {
        return -1;
    }
    return port;
}
