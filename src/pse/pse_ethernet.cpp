// Ethernet devices of peripheral programs and the intercepted bhmEthernet... functions.
#include "pse/pse_ethernet.h"
#include "pse/pse_record.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/if_tun.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "common/message.h"
#include "common/save_restore.h"
#include "pse/pse_ext.h"
#include "pse/pse_internal.h"
#include "pse/pse_pcap.h"
#include "pse/slirp_adapter.h"
#include "vmi/ext/pse_extern.h"

// Connects the Ethernet calls of a peripheral program to a user-mode network, a TAP interface or a
// packetnet, chosen when the device is opened. Outgoing frames are copied from program memory and
// passed to the backend. Incoming ones wait in a queue filled by rxPacket, are read straight from
// the TAP descriptor, or arrive through a callback registered with the packetnet. In the first two
// modes, installing a callback starts a chain of poll events, each delivering at most one frame
// before scheduling the next. A callback may close the device, so the polling code has to learn
// whether it survived before using it again.
void pseWaitAndRetry(vmiProcessorP instance, const char *functionName);

namespace {

// MODE_USER is zero, the value a new Device starts with. The switches on the mode handle
// MODE_PACKETNET as their default case.
enum : uint32_t { MODE_USER, MODE_TAP, MODE_PACKETNET };

// Size of the stack buffers that hold one polled or replayed frame; explicit reads size their
// buffer from the program's request instead.
constexpr uint32_t TAP_FRAME = 1600;
// No frame of any mode is longer; the bound keeps a wild size from the program from becoming a
// huge host allocation.
constexpr uint32_t FRAME_LIMIT = 0x20000;
constexpr uint32_t FIELD_MAX = 255;

// One received frame. An entry is in a device's queue or in the free list, linked through next in
// both cases, so it must leave the one before it joins the other.
struct QueueEntry {
    QueueEntry *next;
    uint32_t length;
    // Allocated size of buffer, fixed for the life of the entry, while length is that of the frame
    // held now. An entry allocated for 1500 bytes and reused for a frame of 60 has capacity 1500
    // and length 60.
    uint32_t capacity;
    uint32_t sequence;
    uint8_t *buffer;
};

// State of one open device, reached through the devices map until pseEthernetCloseDevice deletes
// it. Fields without an initializer rely on creation with new Device{}, which zeroes them.
struct Device {
    uint32_t mode;
    // Set at the open when events come from a replay file. The host side is then not opened, so
    // tap stays -1 and slirp stays null.
    uint8_t replay;
    uint32_t packetnet;
    // Two bits of the diagnostic level, 0 to 3. Non-zero enables messages; 3 adds frame dumps and
    // a message for each TAP transfer.
    uint32_t debug;
    // -1 while no interface is attached; reads then give no frame and writes are dropped.
    int tap = -1;
    pseSlirp *slirp;
    uint64_t polls;
    // Queue in order of arrival. Both are null when it is empty: whoever takes the final entry
    // must clear last too, or rxPacket would append to an entry that has left the queue.
    QueueEntry *first, *last;
    vmiProcessorP base;
    vmiProcessorP instance;
    uint32_t callback, userData;
    // The pending poll; null when none is scheduled and while a poll is being run by its event.
    pcSchedEvent *pollEvent;
    // Simulated time, in seconds, of the latest poll scheduled. It is zero until polling first
    // starts, which pseEthernetRestore takes to mean that there is no poll to schedule.
    long double nextPoll;
    wsFileP capture;
};

// Shared by every device of the process.
QueueEntry *freeList;
// Numbers received frames across devices, so that the debug messages for queueing and dequeuing a
// frame can be matched.
uint32_t sequence;
std::map<vmiProcessorP, Device *> devices;

// The map is keyed by the base instance, so a call made from a thread of the peripheral finds the
// same device.
Device *deviceOf(vmiProcessorP instance) {
    auto found = devices.find(pseGetPeripheralBase(instance));
    return found == devices.end() ? nullptr : found->second;
}

const char *name(Device *d) { return pseName(d->base); }

// ---------------------------------------------------------------------------------------------
// The receive queue.

void rxPacket(void *opaque, const uint8_t *frame, uint32_t bytes) {
    // opaque is the device that pseEthernetOpenWith gave to pseSlirpInit. The frame is copied, so
    // the caller keeps its own buffer.
    auto *d = static_cast<Device *>(opaque);
    QueueEntry *e = nullptr;
    // First fit: with spare capacities of 60, 1514 and 90, a frame of 80 bytes takes the 1514
    // entry. p points at the link rather than the entry, so removing the head needs no special
    // case.
    for (QueueEntry **p = &freeList; *p; p = &(*p)->next) {
        if ((*p)->capacity >= bytes) {
            e = *p;
            *p = e->next;
            break;
        }
    }
    if (!e) {
        e = new QueueEntry{};
        e->capacity = bytes;
        // malloc(0) may return null, so an empty frame still gets one byte of storage.
        e->buffer = static_cast<uint8_t *>(malloc(bytes ? bytes : 1));
    }
    e->next = nullptr;
    e->length = bytes;
    e->sequence = ++sequence;
    memcpy(e->buffer, frame, bytes);
    (d->last ? d->last->next : d->first) = e;
    d->last = e;
    if (d->debug) {
        uint32_t queued = 0;
        for (QueueEntry *q = d->first; q; q = q->next) {
            queued++;
        }
        iPrintf("enQueue %u\n", e->sequence);
        iMessage("I", "PSE_ETH_RXQ", "rxPacket bytes:%u   Queued:%u   poll:%ld", bytes, queued,
                 int64_t(d->polls));
    }
}

// Drops the first queued frame by moving its entry to the free list, where rxPacket can reuse it.
// The storage itself is kept until a device is closed.
void deQueue(Device *d) {
    QueueEntry *e = d->first;
    if (!e) {
        return;
    }
    d->first = e->next;
    if (!d->first) {
        d->last = nullptr;
    }
    if (d->debug) {
        iPrintf("deQueue %u\n", e->sequence);
    }
    e->next = freeList;
    freeList = e;
}

// Frees a whole chain, reading next before each entry is deleted. The caller's own pointer is left
// as it was and must be reset if it is used again.
void freeEntries(QueueEntry *e) {
    while (e) {
        QueueEntry *next = e->next;
        free(e->buffer);
        delete e;
        e = next;
    }
}

// The first queued frame, cut to the space offered; its length, 0 when none.
uint32_t readFrameFromQueue(Device *d, uint8_t *buffer, uint32_t space) {
    QueueEntry *e = d->first;
    if (!e) {
        return 0;
    }
    uint32_t bytes = e->length;
    // The entry is dropped whole below, so what does not fit is lost: a frame of 1514 bytes read
    // into a space of 1000 gives 1000, and the other 514 cannot be read later.
    if (bytes > space) {
        iMessage("W", "PSE_ETH_OVR",
                 "Reading a frame of %u bytes which is too large for the allocated space of %u",
                 bytes, space);
        bytes = space;
    }
    memcpy(buffer, e->buffer, bytes);
    if (d->debug) {
        iMessage("I", "PSE_ETH_DQ", "Readframe de-queued one packet of %u bytes", bytes);
        iMessage("I", "PSE_SLR_RF", "%s: read frame. bytes:%u", name(d), bytes);
    }
    deQueue(d);
    return bytes;
}

// ---------------------------------------------------------------------------------------------
// TAP interfaces.

int tapAttach(int fd, const char *interface) {
    // The zeroed request and a copy of at most IFNAMSIZ - 1 characters keep the name terminated; a
    // longer name is cut. IFF_NO_PI leaves out the packet information header, so reads and writes
    // carry bare Ethernet frames.
    struct ifreq request = {};
    request.ifr_flags = IFF_TAP | IFF_NO_PI;
    strncpy(request.ifr_name, interface, IFNAMSIZ - 1);
    return ioctl(fd, TUNSETIFF, &request);
}

// Returns a descriptor attached to the named interface, or to tap1 as a fallback, or -1.
// O_NONBLOCK matters to the polls, which would otherwise stall the simulation whenever no frame is
// pending.
int tapInit(const char *interface) {
    int fd = open("/dev/net/tun", O_RDWR | O_NONBLOCK);
    if (fd < 0) {
        iMessage("W", "PSE_ETHERNET_TAP", "Semihost: Couldn't open TAP interface");
        return -1;
    }
    if (tapAttach(fd, interface) < 0) {
        iMessage("W", "PSE_ETHERNET_TAP", "Semihost: Couldn't open TAP interface '%s'; trying tap1",
                 interface);
        // Only an interface tap1 that exists already: attaching would create one the user did
        // not name.
        if (!if_nametoindex("tap1") || tapAttach(fd, "tap1") < 0) {
            iMessage("W", "PSE_ETHERNET_TAP", "Semihost: Couldn't open TAP interface 'tap1'");
            close(fd);
            return -1;
        }
    }
    // Discards a frame already waiting on the interface. With none pending the non-blocking read
    // fails at once, which is not an error here.
    static uint8_t drop[0xffff];
    if (read(fd, drop, sizeof drop) < 0) {
        // Nothing pending.
    }
    return fd;
}

// Reads one frame straight into buffer. A missing interface, nothing pending and a read error all
// come back as 0, so callers cannot tell them apart.
uint32_t tapRead(Device *d, uint8_t *buffer, uint32_t space) {
    if (d->tap < 0) {
        return 0;
    }
    ssize_t got = read(d->tap, buffer, space);
    if (got <= 0) {
        return 0;
    }
    if (d->debug == 3) {
        iMessage("I", "PSE_ETHERNET_TAP", "Read tap frame len='%d'", int(got));
    }
    return uint32_t(got);
}

void tapWrite(Device *d, const uint8_t *frame, uint32_t bytes) {
    if (d->tap < 0) {
        return;
    }
    if (d->debug == 3) {
        iMessage("I", "PSE_ETHERNET_TAP", "Semihost: Write tap header '%d'", int(bytes));
    }
    if (write(d->tap, frame, bytes) < 0) {
        // A frame the interface refuses is lost, as on a wire.
    }
}

// ---------------------------------------------------------------------------------------------
// Redirections: "tcp|udp:hostPort:guestAddress:guestPort", comma separated.

void redirError(const char *what) {
    iMessage("F", "PSE_SLIRP", "Error parsing redirection : %s", what);
}

// The text up to the next ':' (cut to 255 characters); false when there is no ':'.
bool field(const char *&p, const char *end, std::string &out) {
    // The search stops at end, so an entry with too few fields cannot borrow a colon from the
    // entry after the comma.
    const char *colon = static_cast<const char *>(memchr(p, ':', size_t(end - p)));
    if (!colon) {
        return false;
    }
    out.assign(p, size_t(colon - p) > FIELD_MAX ? FIELD_MAX : size_t(colon - p));
    p = colon + 1;
    return true;
}

// Accepts a port number from 0 to 65535. Base 0 lets strtol take hexadecimal and octal, so 0x50 is
// 80 and 010 is 8. Empty text is refused up front, because strtol would turn it into a plausible
// 0.
bool number(const std::string &text, uint32_t &value) {
    if (text.empty()) {
        return false;
    }
    char *end = nullptr;
    // strtol does not reset errno on success, so an older error would make the check below refuse
    // a good number.
    errno = 0;
    long v = strtol(text.c_str(), &end, 0);
    if (*end || errno || v < 0 || v > 0xffff) {
        return false;
    }
    value = uint32_t(v);
    return true;
}

// Sets up the entries one at a time, in order: tcp:5000::80 forwards host port 5000 to port 80 of
// the default guest address. A malformed entry ends the parsing, but forwards made from earlier
// entries stay in place.
void redirPort(Device *d, const char *redirections) {
    if (d->debug) {
        iMessage("I", "PSE_SLR_REDR", "pseEtherSlirpRedirPort %s:%s", name(d), redirections);
    }
    const char *p = redirections;
    while (*p) {
        const char *end = strchr(p, ',');
        if (!end) {
            end = p + strlen(p);
        }
        std::string protocol, hostPort, guestAddress, guestPort;
        if (!field(p, end, protocol)) {
            return redirError("expected tcp: or udp:");
        }
        bool udp = protocol == "udp";
        if (!udp && protocol != "tcp") {
            iMessage("F", "PSE_SLIRP", "expected tcp: or udp:");
            return;
        }
        uint32_t host = 0, guest = 0;
        if (!field(p, end, hostPort) || !number(hostPort, host)) {
            return redirError("expected host port number");
        }
        // Default for an empty guest address field; inet_aton overwrites it when the field holds
        // an address.
        struct in_addr address = pseSlirpGuestAddress(d->slirp);
        if (!field(p, end, guestAddress) ||
            (!guestAddress.empty() && !inet_aton(guestAddress.c_str(), &address))) {
            return redirError("expected guest ip address");
        }
        // The last field has no colon after it, so it is whatever remains up to end.
        guestPort.assign(p, size_t(end - p));
        if (!number(guestPort, guest)) {
            return redirError("expected guest port number");
        }
        // A negative result concerns this entry alone and the loop goes on; otherwise the result
        // is the host port reported as listening.
        int bound = pseSlirpAddHostForward(d->slirp, udp, host, address, guest);
        if (bound < 0) {
            iMessage("E", "PSE_SLIRP", "Failed to set up redirection on port %d", int(guest));
        } else {
            iMessage("I", "PSE_SLIRP", "%s Listening on host %s port:%d. Redirecting to guest port:%d",
                     name(d), udp ? "udp" : "tcp", bound, int(guest));
        }
        // Steps over the comma, or stays on the terminator, which ends the loop. A trailing comma
        // therefore ends the list without an error.
        p = *end ? end + 1 : end;
    }
}

// ---------------------------------------------------------------------------------------------
// Polling.

uint64_t milliseconds(long double seconds) { return uint64_t(seconds * 1000.0L + 0.5L); }

void captureFrame(Device *d, const uint8_t *frame, uint32_t bytes) {
    if (d->capture) {
        wsWrite(d->capture, bytes, frame);
    }
}

// Formats at most 65 bytes, indexes 0 to 64. The dots are added when more bytes follow, so a frame
// of exactly 65 is shown without them.
void dumpFrame(const uint8_t *frame, uint32_t bytes) {
    std::string text = "BUFFER: ";
    char byte[8];
    for (uint32_t i = 0; i < bytes; i++) {
        snprintf(byte, sizeof byte, " %02x", frame[i]);
        text += byte;
        if (i == 64 && i + 1 < bytes) {
            text += " ...";
            break;
        }
    }
    iPrintf("%s)\n", text.c_str());
}

// Whether the device is still open: a receive callback may close it.
bool stillOpen(vmiProcessorP base, Device *d) {
    // The pointer is compared as well as the key, since the callback may have closed the device
    // and opened another for the same peripheral.
    auto found = devices.find(base);
    return found != devices.end() && found->second == d;
}

// Runs the receive callback with a frame; false when the callback closed the device.
bool deliver(Device *d, const uint8_t *frame, uint32_t bytes) {
    // Saved before the callback, because d may have been deleted by the time it returns.
    vmiProcessorP base = d->base;
    pseCallEthernetCB(d->instance, d->callback, d->userData, frame, bytes);
    return stillOpen(base, d);
}

// While replaying, the frames the program received come from the replay file: the next one (none
// when it holds an empty event) goes to the callback.
bool deliverReplayed(Device *d) {
    uint8_t frame[TAP_FRAME] = {};
    uint32_t bytes = pseReplayNativeEvent(d->base, frame, sizeof frame);
    return !bytes || deliver(d, frame, bytes);
}

// Delivers the first queued frame; false when the callback closed the device.
bool oneFromQueue(Device *d) {
    // pseEthernetInstallCB stores the callback before it starts the first poll.
    ZLK_ASSERT(d->callback, "Poll in use with no CB");
    if (d->replay) {
        return deliverReplayed(d);
    }
    QueueEntry *e = d->first;
    if (!e) {
        // A poll that finds nothing is recorded too, so that a replay, which consumes one event
        // per poll, stays in step.
        pseRecordNativeEvent(d->base, nullptr, 0);
        return true;
    }
    if (d->debug) {
        iMessage("I", "PSE_SLR_PDQ", "de-queue bytes:%u   calling CB   poll:%lu", e->length,
                 d->polls);
        if (d->debug == 3) {
            dumpFrame(e->buffer, e->length);
        }
    }
    // Taken off the queue first: the callback may read or write frames itself.
    d->first = e->next;
    if (!d->first) {
        d->last = nullptr;
    }
    e->next = nullptr;
    // Recorded before the callback runs, because the callback may record events of its own, and a
    // replay fetches the frame before it makes the call.
    pseRecordNativeEvent(d->base, e->buffer, e->length);
    bool open = deliver(d, e->buffer, e->length);
    // After a close d no longer exists, so nothing that needs it may run.
    if (open) {
        captureFrame(d, e->buffer, e->length);
        if (d->debug) {
            iPrintf("deQueue %u\n", e->sequence);
        }
    }
    // The entry was already unlinked from the device, so a close inside the callback has not freed
    // it. It goes back to the free list in either case.
    e->next = freeList;
    freeList = e;
    return open;
}

// TAP counterpart of oneFromQueue: takes at most one frame directly from the interface, without
// the queue, and returns false when the callback closed the device.
bool tapPollFrame(Device *d) {
    if (d->replay) {
        return deliverReplayed(d);
    }
    uint8_t frame[TAP_FRAME] = {};
    uint32_t bytes = tapRead(d, frame, sizeof frame);
    pseRecordNativeEvent(d->base, frame, bytes);
    if (bytes) {
        if (!deliver(d, frame, bytes)) {
            return false;
        }
        captureFrame(d, frame, bytes);
    }
    return true;
}

// Declared ahead because the two functions refer to each other: the event runs a poll, and the
// poll schedules the event.
void pollEvent(void *userData, void *, long double time);

// One poll at simulated time "time", in seconds. With one frame per poll and a poll each
// millisecond, the callback gets at most 1000 frames per simulated second.
void schedulePoll(Device *d, long double time) {
    if (d->mode == MODE_USER) {
        if (!oneFromQueue(d)) {
            // The callback closed the device: d must not be touched, and no further event may be
            // scheduled with it as user data.
            return;
        }
        if (!d->replay) {
            // Runs after the delivery, so a frame queued here waits for the next poll or an
            // explicit read.
            pseSlirpPoll(d->slirp, milliseconds(time));
        }
    } else if (!tapPollFrame(d)) {
        return;
    }
    d->polls++;
    d->nextPoll = time + 0.001L;
    d->pollEvent = pseExtAllocEvent(pseExtSchedRoot(d->base), pollEvent, d, nullptr, d->nextPoll);
}

void pollEvent(void *userData, void *, long double time) {
    auto *d = static_cast<Device *>(userData);
    // This event has fired. Clearing the pointer keeps stopPolling from deleting it if the
    // callback closes the device.
    d->pollEvent = nullptr;
    schedulePoll(d, time);
}

// Has to run before a device is deleted, because the pending event holds the device as its user
// data.
void stopPolling(Device *d) {
    if (d->pollEvent) {
        pseExtDeleteEvent(pseExtSchedRoot(d->base), d->pollEvent);
        d->pollEvent = nullptr;
    }
}

// Still returns null after the message when no device was opened, so callers make their own check.
Device *requireDevice(vmiProcessorP instance, const char *functionName) {
    Device *d = deviceOf(instance);
    if (!d) {
        iMessage("F", "PSE_ETH_CB", "%s: calling %s before ethernet was initialised",
                 pseName(instance), functionName);
    }
    return d;
}

// A null address and a string that cannot be fetched both give an empty string, which nonEmpty
// turns into the null that stands for an option not given.
std::string programString(vmiProcessorP instance, uint64_t address) {
    const char *s = address ? pseExtGetString(pseExtDataDomain(instance), address) : nullptr;
    return s ? s : "";
}

// The result points into s, so s must stay alive and unchanged while it is used; pseEthernetOpen
// keeps its strings for the whole open.
const char *nonEmpty(const std::string &s) { return s.empty() ? nullptr : s.c_str(); }

// ---------------------------------------------------------------------------------------------
// Sending and receiving.

uint32_t writeFrameDevice(Device *d, const uint8_t *frame, uint32_t bytes) {
    captureFrame(d, frame, bytes);
    switch (d->mode) {
    case MODE_TAP:
        tapWrite(d, frame, bytes);
        break;
    case MODE_USER:
        if (d->debug) {
            iMessage("I", "PSE_SLR_WF", "%s: write frame. bytes:%d   poll:%ld", name(d),
                     int(bytes), int64_t(d->polls));
        }
        pseSlirpInput(d->slirp, frame, bytes);
        break;
    default:
        pseExtWriteEthernet(d->base, d->packetnet, frame, bytes);
        break;
    }
    // The full length is reported in each mode, whatever the backend did with the frame.
    return bytes;
}

uint32_t readFrameDevice(Device *d, uint8_t *buffer, uint32_t space) {
    uint32_t bytes = 0;
    switch (d->mode) {
    case MODE_TAP:
        bytes = tapRead(d, buffer, space);
        break;
    case MODE_USER:
        // Lets the network run up to the current time first, so that a frame it queues now can be
        // returned by this very call.
        pseSlirpPoll(d->slirp, milliseconds(pseExtGetCurrentTime(pseExtSchedRoot(d->base))));
        d->polls++;
        bytes = readFrameFromQueue(d, buffer, space);
        break;
    default:
        iMessage("F", "PSE_ETHERNET",
                 "Ethernet device '%s': packetnet mode does not support bhmEthernetRead()",
                 name(d));
        break;
    }
    captureFrame(d, buffer, bytes);
    return bytes;
}

uint32_t ethernetReadFrameInt(vmiProcessorP instance, const char *functionName, uint64_t address,
                              uint32_t size) {
    Device *d = requireDevice(instance, functionName);
    if (!d) {
        return 0;
    }
    // Limits the host buffer without refusing the call: a size of 0xffffffff leads to a buffer of
    // FRAME_LIMIT, 131072 bytes.
    uint32_t space = size < FRAME_LIMIT ? size : FRAME_LIMIT;
    std::vector<uint8_t> buffer(space ? space : 1);
    uint32_t bytes = d->replay ? pseReplayNativeEvent(d->base, buffer.data(), space)
                               : readFrameDevice(d, buffer.data(), space);
    // Recorded before the copy to program memory, so a failed copy does not leave the recording
    // one event short.
    pseRecordNativeEvent(d->base, buffer.data(), bytes);
    // The frame has already left the queue or the interface, so it is lost if the copy fails, and
    // the program sees 0 as if none had come.
    if (bytes && !pseWriteNBytePSEDomain(instance, address, buffer.data(), bytes)) {
        return 0;
    }
    return bytes;
}

uint32_t ethernetWriteFrameInt(vmiProcessorP instance, const char *functionName, uint64_t address,
                               uint32_t bytes) {
    if (pseGetDiagnosticLevel(instance) > 15) {
        iMessage("I", "PP_EWF", "%s: bhmEthernetWriteFrame bytes:%u", pseName(instance), bytes);
    }
    Device *d = requireDevice(instance, functionName);
    if (!d) {
        return 0;
    }
    // Checked ahead of the replay branch, so a refused call neither records nor consumes an event.
    if (bytes > FRAME_LIMIT) {
        iMessage("W", "PSE_ETH_LEN", "%s: %s of %u bytes is too long for a frame; not sent",
                 pseName(instance), functionName, bytes);
        return 0;
    }
    uint32_t sent = 0;
    if (d->replay) {
        // Nothing is sent while replaying; the program gets the count that the recorded call
        // returned.
        pseReplayNativeEvent(d->base, &sent, sizeof sent);
    } else {
        std::vector<uint8_t> frame(bytes ? bytes : 1);
        if (!pseReadNBytePSEDomain(instance, address, frame.data(), bytes)) {
            return 0;
        }
        sent = writeFrameDevice(d, frame.data(), bytes);
    }
    pseRecordNativeEvent(d->base, &sent, sizeof sent);
    return sent;
}

} // namespace

// ---------------------------------------------------------------------------------------------

uint32_t pseEthernetOpenWith(vmiProcessorP instance, const char *functionName,
                             const char *tapDevice, const char *redir, const char *tftpPrefix,
                             const char *logfile) {
    vmiProcessorP base = pseGetPeripheralBase(instance);
    const char *peripheral = pseName(base);
    // A non-zero handle means that the peripheral is connected to a packetnet, which rules out the
    // other two modes.
    uint32_t packetnet = pseExtEtherPacketnetHandleByName(base, "phy");
    // User mode is what remains when neither a TAP device nor a packetnet is given, so redir
    // counts as a request for it.
    if ((redir && tapDevice) || (packetnet && (redir || tapDevice))) {
        iMessage("F", "PPM_EM",
                 "%s: Trying to specify too many ethernet modes. Please enable TAP, user mode or "
                 "packetnet",
                 peripheral);
        return 0;
    }
    const char *record = pseExtStringAttribute(functionName, base, "record");
    const char *replay = pseExtStringAttribute(functionName, base, "replay");
    const char *network = pseExtStringAttribute(functionName, base, "network");
    if (packetnet) {
        if (record || replay) {
            iMessage("W", "PPM_RRI",
                     "%s: Record and Replay ignored when using packetnet to model ethernet",
                     peripheral);
        }
        if (logfile) {
            iMessage("F", "PPM_PHYLG",
                     "Ethernet model '%s' is connected to a packetnet. To get a wireshark log, set "
                     "the 'wiresharkfile' parameter on the packetnet.  Do not use the 'logfile' "
                     "parameter on this model",
                     peripheral);
            return 0;
        }
    }
    // The result of the open is recorded, and replayed in place of opening the host's side.
    uint32_t opened = 1;
    bool replaying = false;
    // Packetnet devices take no part in recording, so replaying stays false for them and their
    // record and replay attributes have no effect.
    if (!packetnet) {
        pseStartNativeRecordReplay(base, functionName, peripheral, pseGetDiagnosticLevel(base) > 1);
        replaying = pseReplayActive(base);
        if (replaying) {
            pseReplayNativeEvent(base, &opened, sizeof opened);
        } else {
            pseRecordNativeEvent(base, &opened, sizeof opened);
        }
    }
    // The map holds one device per base; storing a second one would lose the pointer to the first.
    if (devices.count(base)) {
        iMessage("F", "PSE_ETH_ONE", "%s: can have only one ethernet device", peripheral);
        return 0;
    }
    auto *d = new Device{};
    d->base = base;
    d->replay = replaying;
    // Bits 2 and 3 of the diagnostic level: a level of 4 gives 1, and 12 gives 3.
    d->debug = (pseGetDiagnosticLevel(base) >> 2) & 3;
    devices[base] = d;
    if (logfile) {
        d->capture = wsOpen(logfile);
    }
    if (tapDevice) {
        d->mode = MODE_TAP;
        if (!d->replay) {
            d->tap = tapInit(tapDevice);
            // Not a failed open: the device stays usable with tap at -1, so the program receives
            // no frames and those it sends are dropped.
            if (d->tap < 0) {
                iMessage("W", "PSE_ETHERNET", "Ethernet device '%s': Couldn't open tap interface.",
                         peripheral);
            } else if (d->debug) {
                iMessage("I", "PSE_ETHERNET",
                         "Ethernet device '%s': Opened ethernet using tap device '%s'.", peripheral,
                         tapDevice);
            }
        }
        if (redir) {
            iMessage("W", "PSE_ETHERNET",
                     "Ethernet device '%s': Port redirect option not supported with tap interface.",
                     peripheral);
        }
        if (tftpPrefix) {
            iMessage("W", "PSE_ETHERNET",
                     "Ethernet device '%s': Local tftp server not supported with tap interface.",
                     peripheral);
        }
    } else if (packetnet) {
        d->mode = MODE_PACKETNET;
        d->packetnet = packetnet;
        if (d->debug) {
            iMessage("I", "PSE_ETHERNET", "Ethernet device '%s': using packetnet.", peripheral);
        }
    } else {
        d->mode = MODE_USER;
        if (!d->replay) {
            d->slirp = pseSlirpInit(network ? network : "10.0.2.0", tftpPrefix, d, rxPacket);
            if (!d->slirp) {
                // The device was entered in the map before the network was started, so it has to
                // be taken out before it is deleted.
                devices.erase(base);
                wsClose(d->capture);
                delete d;
                iMessage("F", "PSE_SLR_US", "Unable to start user-mode networking");
                return 0;
            }
            if (d->debug) {
                iMessage("I", "PSE_ETHERNET",
                         "Ethernet device '%s': Opened ethernet using user-mode interface.",
                         peripheral);
            }
            if (redir) {
                // Needs the network to be running, since redirPort asks it for the default guest
                // address and adds the forwards to it.
                redirPort(d, redir);
            }
            if (tftpPrefix && d->debug) {
                iMessage("I", "PSE_ETHERNET",
                         "Ethernet device '%s': Local tftp server is active. Root directory is '%s'",
                         peripheral, tftpPrefix);
            }
        }
    }
    return opened;
}

void pseEthernetCloseDevice(vmiProcessorP peripheral) {
    auto found = devices.find(pseGetPeripheralBase(peripheral));
    if (found == devices.end()) {
        return;
    }
    Device *d = found->second;
    if (d->capture) {
        wsClose(d->capture);
    }
    stopPolling(d);
    if (d->mode == MODE_USER) {
        if (d->debug) {
            iMessage("I", "PSE_SLR_CLS", "Close SLIRP");
        }
        pseSlirpCleanup(d->slirp);
    } else if (d->mode == MODE_TAP && d->tap >= 0) {
        close(d->tap);
    }
    freeEntries(d->first);
    // The free list is shared, but its entries are in no queue, so other devices lose nothing but
    // spare storage. With the head cleared, rxPacket goes back to allocating.
    freeEntries(freeList);
    freeList = nullptr;
    devices.erase(found);
    delete d;
}

// Gives 0 without a device. Frames pending on a TAP interface are not counted, because they do not
// pass through the queue.
uint32_t pseEthernetQueued(vmiProcessorP peripheral) {
    Device *d = deviceOf(peripheral);
    uint32_t n = 0;
    for (QueueEntry *e = d ? d->first : nullptr; e; e = e->next) {
        n++;
    }
    return n;
}

void pseCallEthernetCB(vmiProcessorP processor, uint32_t callback, uint32_t userData,
                       const void *frame, uint32_t bytes) {
    // The callback receives the user data, the frame and its length, in that order. The frame is
    // host memory here, unlike in psePacketnetTrigger, which passes an address in the program's
    // memory.
    pseArg args[] = {{pseArg::ADDR, userData, nullptr},
                     {pseArg::BUFFER, bytes, frame},
                     {pseArg::U32, bytes, nullptr}};
    pseCallback(processor, PSE_WRITE, callback, args, 3, false, 0, bytes, 0, nullptr, false, true);
}

uint32_t psePacketnetTrigger(vmiProcessorP processor, uint32_t callback, uint32_t userData,
                             uint64_t bufferAddress, uint32_t bytes, const char *portName) {
    if (pseGetDiagnosticLevel(processor) > 15) {
        iMessage("I", "PP_PKT", "PacketnetPort %s/%s", pseName(processor), portName);
    }
    // The order differs from that of the Ethernet callback: a constant 0, the length, the buffer
    // address and then the user data.
    pseArg args[] = {{pseArg::U32, 0, nullptr},
                     {pseArg::U32, bytes, nullptr},
                     {pseArg::ADDR, bufferAddress, nullptr},
                     {pseArg::ADDR, userData, nullptr}};
    return uint32_t(pseCallback(processor, PSE_INTERRUPT, callback, args, 4, false, 0, 0, 0,
                                nullptr, false, true));
}

void psePacketnetEthernetTrigger(vmiProcessorP processor, uint32_t callback, uint32_t userData,
                                 const void *frame, uint32_t bytes) {
    pseCallEthernetCB(processor, callback, userData, frame, bytes);
}

void pseEthernetSave(srSaveCxt *cxt, vmiProcessorP instance) {
    Device *d = deviceOf(instance);
    if (!d) {
        return;
    }
    long double next;
    memset(&next, 0, sizeof next); // the padding bytes are saved too
    next = d->nextPoll;
    // The name comes before the value, and pseEthernetRestore reads them in the same order, so
    // both functions have to change together.
    srWriteString(cxt, pseName(d->base));
    srSaveValue(cxt, "PSE_ETH_POLL", &next, sizeof next);
}

void pseEthernetRestore(srRestoreCxt *cxt, vmiProcessorP instance) {
    Device *d = deviceOf(instance);
    if (!d) {
        return;
    }
    srReadString(cxt, pseName(d->base));
    long double next = 0;
    if (!srRestoreValue(cxt, "PSE_ETH_POLL", &next, sizeof next)) {
        return;
    }
    // Done once the saved value has been read, so a failed restore leaves the current polling as
    // it was.
    stopPolling(d);
    d->nextPoll = next;
    if (next != 0) {
        d->pollEvent = pseExtAllocEvent(pseExtSchedRoot(d->base), pollEvent, d, nullptr, next);
    }
}

// ---------------------------------------------------------------------------------------------
// Handlers of the intercepted functions (the first u32 argument of reads and writes is not
// used).

uint32_t pseEthernetOpenAuto(vmiProcessorP instance, const char *functionName) {
    vmiProcessorP base = pseGetPeripheralBase(instance);
    auto param = [&](const char *name) -> const char * {
        return pseExtStringAttribute(functionName, base, name);
    };
    return pseEthernetOpenWith(instance, functionName, param("tapDevice"), param("redir"),
                               param("tftpPrefix"), param("logfile"));
}

// The options come as string addresses in program memory, where pseEthernetOpenAuto takes them
// from attributes. This form has no log file, so no capture is made.
uint32_t pseEthernetOpen(vmiProcessorP instance, const char *functionName, uint64_t tapAddress,
                  uint64_t redirAddress, uint64_t tftpAddress) {
    std::string tap = programString(instance, tapAddress);
    std::string redir = programString(instance, redirAddress);
    std::string tftp = programString(instance, tftpAddress);
    return pseEthernetOpenWith(instance, functionName, nonEmpty(tap), nonEmpty(redir),
                               nonEmpty(tftp), nullptr);
}

void pseEthernetInstallCB(vmiProcessorP instance, const char *functionName, uint32_t, uint64_t callback,
               uint64_t userData) {
    Device *d = requireDevice(instance, functionName);
    if (!d) {
        return;
    }
    // The packetnet brings frames to the callback by itself, so nothing is stored in the device
    // and no poll is started.
    if (d->mode == MODE_PACKETNET) {
        pseExtAddEtherCB(d->base, d->packetnet, callback, userData);
        return;
    }
    d->callback = uint32_t(callback);
    d->userData = uint32_t(userData);
    d->instance = d->base;
    // Removes the poll left from an earlier callback. The new first poll runs within this call, so
    // the callback may be entered before the install returns.
    stopPolling(d);
    schedulePoll(d, pseExtGetCurrentTime(pseExtSchedRoot(d->base)));
}

uint32_t pseEthernetReadFrameN(vmiProcessorP instance, const char *functionName, uint32_t, uint64_t address,
                    uint32_t size) {
    return ethernetReadFrameInt(instance, functionName, address, size);
}

// Blocking form of the read: when no frame is available, pseWaitAndRetry parks the calling thread.
// Each attempt records or replays an event of its own, including the empty ones.
uint32_t pseEthernetReadFrameB(vmiProcessorP instance, const char *functionName, uint32_t, uint64_t address,
                    uint32_t size) {
    uint32_t bytes = ethernetReadFrameInt(instance, functionName, address, size);
    if (!bytes) {
        pseWaitAndRetry(instance, functionName);
    }
    return bytes;
}

uint32_t pseEthernetWriteFrameN(vmiProcessorP instance, const char *functionName, uint32_t, uint64_t address,
                     uint32_t bytes) {
    return ethernetWriteFrameInt(instance, functionName, address, bytes);
}

uint32_t pseEthernetWriteFrameB(vmiProcessorP instance, const char *functionName, uint32_t, uint64_t address,
                     uint32_t bytes) {
    uint32_t sent = ethernetWriteFrameInt(instance, functionName, address, bytes);
    if (!sent) {
        pseWaitAndRetry(instance, functionName);
    }
    return sent;
}

uint32_t pseEthernetGetStatus(const char *, uint32_t, uint64_t) {
    iMessage("F", "PSE", "Unsupported call to pseEthernetGetStatus");
    return 0;
}

uint32_t pseEthernetClose(vmiProcessorP instance, const char *, uint32_t) {
    Device *d = deviceOf(instance);
    if (d && !d->replay) {
        pseEthernetCloseDevice(d->base);
    }
    // Recording and replay are ended after the device is closed, and also when the peripheral had
    // no device.
    pseRecordFinish(pseGetPeripheralBase(instance));
    pseReplayFinish(pseGetPeripheralBase(instance));
    return 0;
}

uint32_t psePacketnetWrite(vmiProcessorP instance, uint32_t handle, uint64_t address,
                        uint32_t bytes) {
    return pseExtWritePacketnet(pseGetPeripheralBase(instance), handle, address, bytes);
}

