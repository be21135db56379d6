// Serial channels of peripheral programs: the channel list of a peripheral, the states of a serial
// channel (file, listening server, connected server, client) and the program's serial functions.
#include "pse/pse_serial.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/env.h"
#include "common/file_util.h"
#include "common/log.h"
#include "common/message.h"
#include "common/strings.h"
#include "host/tos_file.h"
#include "host/tos_process.h"
#include "host/tos_socket.h"
#include "pse/pse_ext.h"
#include "pse/pse_internal.h"
#include "pse/pse_record.h"
#include "vmi/ext/pse_extern.h"

// Gives peripheral programs serial channels that carry bytes over a TCP connection, files or both.
// Each peripheral has a list of numbered channels, and a serial entry owns a pseSerialChannel
// until closeSerial deletes it. The two open functions gather options and pass them to
// pseSerialChOpen, which sets up a client, a listening server or a file channel. A socket channel
// without a connection tries to get one at each read or write. Reads also go through the record
// and replay state, so a replayed run takes its input from there. The blocking calls are the plain
// transfers followed by pseWaitAndRetry when nothing moved.
void pseWaitAndRetry(vmiProcessorP instance, const char *functionName);

namespace {

// State of one channel, owned by the list entry whose state pointer refers to it. The socket
// fields are -1 when not open. A server keeps listenSocket for its whole life, while socket comes
// and goes with each connected peer.
struct pseSerialChannel {
    std::string name;
    vmiProcessorP base = nullptr;
    int socket = -1;
    FILE *out = nullptr;
    FILE *in = nullptr;
    // For a server this is the port really in use, which differs from the requested one when 0 was
    // asked for. For a client it is the remote port.
    uint32_t port = 0;
    bool client = false;
    bool connected = false;
    // When set, the loss of the peer ends the simulation, and so does the end of a replayed
    // record.
    bool finishOnDisconnect = false;
    bool log = false;
    // Decides whether opening a server waits for the first client, and whether a client's failed
    // connection attempt is reported or passed over until the next transfer.
    bool nonBlocking = false;
    sockaddr_in server{};
    std::string host = "localhost";
    std::string portFile;
    int listenSocket = -1;
    uint32_t xchars = 0, ychars = 0;
};

const char *kindName(uint32_t kind) { return kind == PSE_CHANNEL_SERIAL ? "serial" : "Ethernet"; }

pseSerialChannel *serialState(vmiProcessorP base, uint32_t id, pseChannel **entry = nullptr) {
    pseChannel *channel = pseChannelFind(base, id, PSE_CHANNEL_SERIAL);
    // The entry is stored even when the lookup fails, as null, so the caller needs to test only
    // the returned state before using either.
    if (entry) {
        *entry = channel;
    }
    return channel ? static_cast<pseSerialChannel *>(channel->state) : nullptr;
}

bool hasSocket(const pseSerialChannel *s) {
    // A client counts even while its socket is -1, because clientConnect creates the socket on
    // demand and closes it after a failed attempt. A server whose terminal could not be started
    // has no socket at all and is treated as a file channel.
    return s->client || s->listenSocket >= 0 || s->socket >= 0;
}

// ---------------------------------------------------------------------------------------------
// Sockets.

void closeWorkingSocket(pseSerialChannel *s) {
    // Only the connection is closed. A server's listening socket stays open, so the next read or
    // write can accept another client through acceptWaiting.
    if (s->socket < 0) {
        return;
    }
    shutdown(s->socket, SHUT_RDWR);
    close(s->socket);
    s->socket = -1;
    s->connected = false;
    iMessage("I", "PSE_SER", "'%s' Disconnected from port %d", s->name.c_str(), int(s->port));
}

void finishSimulation(pseSerialChannel *s) {
    iMessage("I", "PSE_SER", "'%s' Socket disconnected - terminating simulation", s->name.c_str());
    pseExtFinishNext(0);
}

void acceptConnection(pseSerialChannel *s) {
    // This blocks until a client arrives if none is queued. Opening a blocking server relies on
    // that; acceptWaiting calls it only when a client is there.
    int fd = tosAcceptWithIntr(s->listenSocket, nullptr, nullptr);
    if (fd < 0) {
        iMessage("FS", "PSE_AAS", "Failed to establish serial connection");
        return;
    }
    // From here on a transfer must not stall the simulator when the peer is slow or silent.
    // NODELAY below makes the small writes typical of a console leave at once instead of being
    // gathered.
    tosSocketSetNB(fd, true);
    int on = 1;
    if (setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) != 0) {
        iMessage("WS", "PSE_NDL", "Failed to set NODELAY socket option for GDB RSP connection");
    }
    s->socket = fd;
    s->connected = true;
    if (s->port) {
        iMessage("I", "PSE_SER", "'%s' Server connected to %u", s->name.c_str(), s->port);
    }
}

// Accepts a client that is already waiting, without blocking.
void acceptWaiting(pseSerialChannel *s) {
    if (s->listenSocket < 0) {
        return;
    }
    pollfd p = {s->listenSocket, POLLIN, 0};
    // The timeout of 0 only asks for the present state. The accept runs only if the listening
    // socket is readable, since it would otherwise hold up the simulation until somebody connects.
    if (poll(&p, 1, 0) == 1 && (p.revents & POLLIN)) {
        acceptConnection(s);
    }
}

bool resolveHost(pseSerialChannel *s) {
    addrinfo hints{};
    // Only IPv4 addresses are requested, because the result is kept in a sockaddr_in and the
    // client's socket is AF_INET.
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *found = nullptr;
    int error = getaddrinfo(s->host.c_str(), nullptr, &hints, &found);
    if (error || !found) {
        iMessage("F", "PSE_SER", "Cannot find a host called '%s' %s", s->host.c_str(),
                 gai_strerror(error));
        return false;
    }
    // The first address is copied out before freeaddrinfo releases the list. No service name was
    // given to the lookup, so the port is filled in by hand, in network byte order.
    s->server = *reinterpret_cast<sockaddr_in *>(found->ai_addr);
    s->server.sin_port = htons(uint16_t(s->port));
    freeaddrinfo(found);
    return true;
}

void clientConnect(pseSerialChannel *s) {
    if (s->socket < 0) {
        s->socket = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (s->socket < 0) {
            iMessage("FS", "PSE_SER", "Unable to connect to remote listening socket");
            return;
        }
    }
    resolveHost(s);
    int result;
    // A signal can interrupt connect before it finishes, which is not a refusal by the peer, so
    // that case alone is tried again.
    do {
        result = connect(s->socket, reinterpret_cast<sockaddr *>(&s->server), sizeof s->server);
    } while (result < 0 && errno == EINTR);
    if (result == 0) {
        int on = 1;
        if (setsockopt(s->socket, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) != 0) {
            iMessage("F", "PSE_SER", "Failed to set TCP options on socket \n");
        }
        s->connected = true;
        // The socket becomes non-blocking only after the connection stands. Had it been so before,
        // connect would return with the attempt still in progress and the test above would take
        // that for a failure.
        tosSocketSetNB(s->socket, true);
        if (s->port) {
            iMessage("I", "PSE_SER", "'%s' Client connected to %u", s->name.c_str(), s->port);
        }
        return;
    }
    // A socket whose connection failed is not used again.
    close(s->socket);
    s->socket = -1;
    // In non-blocking mode a missing server is an expected state: the channel stays unconnected,
    // and the next read or write makes a new socket and tries again.
    if (!s->nonBlocking) {
        iMessage("F", "PSE_SER", "Failed to connect to %s:%d \n", s->host.c_str(), int(s->port));
    }
}

void tryConnect(pseSerialChannel *s) {
    if (s->client) {
        clientConnect(s);
    } else {
        acceptWaiting(s);
    }
}

// The judgement of one socket transfer: true when it moved bytes.
bool transactionOK(pseChannel *channel, pseSerialChannel *s, ssize_t count) {
    // A positive count is success. A negative one with an error such as EAGAIN keeps the
    // connection and only records the error. ECONNRESET, EPIPE or a count of 0, which recv gives
    // when the peer has closed in an orderly way, lead to the disconnect steps below.
    if (count > 0) {
        channel->lastError = 0;
        return true;
    }
    if (count < 0) {
        int error = tosGetSocketError();
        channel->lastError = uint32_t(error);
        if (error != ECONNRESET && error != EPIPE) {
            return false;
        }
    } else {
        channel->lastError = 0;
    }
    // The peer has gone.
    s->connected = false;
    if (s->finishOnDisconnect) {
        finishSimulation(s);
    }
    closeWorkingSocket(s);
    return false;
}

// ---------------------------------------------------------------------------------------------
// Announcing a listening port.

bool manualConnectListen(pseSerialChannel *s) {
    // The environment variable takes precedence over the channel's own port file. With neither of
    // them set, the port is only reported in a message.
    const char *file = iGetEnvString(CORVANE_SOCKET_FILE);
    if (!file && !s->portFile.empty()) {
        file = s->portFile.c_str();
    }
    if (file) {
        // The number is written under a temporary name, for example "port.txt__", and then
        // renamed. A script waiting for "port.txt" thus sees either no new file or a complete one,
        // never a half-written number.
        std::string temporary = std::string(file) + "__";
        FILE *f = fopen(temporary.c_str(), "w");
        if (f) {
            fprintf(f, "%u", s->port);
            fclose(f);
            rename(temporary.c_str(), file);
            iMessage("I", "PSE_SER", "Created file '%s' for socket %d", file, int(s->port));
        } else {
            iMessage("W", "PSE_SER", "Failed to create temp file '%s' for socket %d",
                     temporary.c_str(), int(s->port));
        }
    }
    iMessage("I", "PSE_SER", "'%s' %s for connection on port %d", s->name.c_str(),
             s->nonBlocking ? "Listening" : "Waiting", int(s->port));
    // A port file that could not be created gives a warning but does not undo the listening
    // socket; a client can still connect using the port in the message.
    return true;
}

std::string terminalProgram(pseSerialChannel *s) {
    // If the variable is set but names no regular file, the search ends with an error and does not
    // fall back to the other places. Only without the variable are the home directory and then the
    // simulator's own directory tried.
    if (const char *command = iGetEnvString(CORVANE_TERMINAL_COMMAND)) {
        if (ftRegularFileExists(command)) {
            return command;
        }
        iMessage("E", "PSE_SER", "Environment variable %s set to '%s' which is not a valid executable",
                 "CORVANE_TERMINAL_COMMAND", command);
    } else {
        if (const char *home = iGetEnvString(CORVANE_HOME)) {
            std::string path = std::string(home) + "/bin/Linux64/terminal.exe";
            if (ftRegularFileExists(path.c_str())) {
                return path;
            }
        }
        char exe[4096];
        tosExeName(exe, sizeof exe);
        std::string path = exe;
        size_t slash = path.rfind('/');
        // A path of "/opt/sim/run" gives "/opt/sim/terminal.exe"; a name without a slash gives
        // "./terminal.exe".
        path = (slash == std::string::npos ? std::string(".") : path.substr(0, slash)) +
               "/terminal.exe";
        if (ftRegularFileExists(path.c_str())) {
            return path;
        }
    }
    iMessage("W", "PSE_SER", "Unable to locate terminal program. '%s' will not have the requested console",
             s->name.c_str());
    return "";
}

bool autoConnect(pseSerialChannel *s) {
    std::string program = terminalProgram(s);
    if (program.empty()) {
        return false;
    }
    std::string port = std::to_string(s->port);
    // The array points into the local strings program and port, so both have to live until
    // tosCreateWindow returns.
    char *argv[] = {program.data(), const_cast<char *>("localhost"), port.data(), nullptr};
    return tosCreateWindow(s->name.c_str(), s->xchars, s->ychars, argv) > 0;
}

// Listens on the port (0: any free one). Serial servers listen on the loopback address only, so
// that nothing outside the host reaches a simulated device.
void createServerSocket(pseChannel *channel, pseSerialChannel *s, uint32_t port,
                        bool (*announce)(pseSerialChannel *)) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        iMessage("FS", "PSE_SER", "Unable to bind address for socket connection");
        return;
    }
    int on = 1;
    // Lets a new run bind a fixed port again while old connections of an earlier run are still in
    // TIME_WAIT.
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in where{};
    where.sin_family = AF_INET;
    where.sin_port = htons(uint16_t(port));
    where.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(fd, reinterpret_cast<sockaddr *>(&where), sizeof where) != 0) {
        iMessage("FS", "PSE_SER", "Unable to bind address for socket connection");
        return;
    }
    // With port 0 the system chooses a port during bind. The real number is read back at this
    // point because the announcement and the caller need it.
    if (!port && !(port = tosSocketGetPort(fd))) {
        iMessage("FS", "PSE_SER", "Unable to get socket name");
        return;
    }
    // Listening starts before the port is announced, so a terminal or script that reacts at once
    // finds the port open and is queued until the accept below.
    if (listen(fd, 2) != 0) {
        iMessage("FS", "PSE_SER", "Unable to listen for remote socket connection");
        return;
    }
    // Both fields are set before the announcement because the announcing functions read the port
    // from the channel state.
    s->listenSocket = fd;
    s->port = port;
    // Without a terminal the channel stays usable: it has no socket, so writes count as complete,
    // and logging is switched on to let the output appear in the simulator's log.
    if (!announce(s)) {
        close(fd);
        s->listenSocket = -1;
        s->log = true;
        return;
    }
    pseExtSerialConnect(s->base, channel->id, port);
    // In blocking mode opening does not return until a client has connected. In the other mode
    // only a client that is already queued is taken, and later ones are picked up by reads and
    // writes.
    if (s->nonBlocking) {
        acceptWaiting(s);
    } else {
        acceptConnection(s);
    }
}

// ---------------------------------------------------------------------------------------------
// Files and the log.

FILE *openOutput(const char *path) {
    FILE *f = fopen(path, "wb");
    if (!f) {
        iMessage("F", "PSE_SER", "Serial device failed to create log file '%s'", path);
        return nullptr;
    }
    // When the log is to be flushed, the output file gets no buffer either, so its content is up
    // to date while the simulation is still running.
    if (iLogFlush()) {
        setvbuf(f, nullptr, _IONBF, 0);
    }
    return f;
}

std::string legalName(const std::string &name) {
    // The legal name gets as much room as the original plus the terminating zero.
    std::vector<char> buffer(name.size() + 1);
    strLegalFileName(name.c_str(), buffer.data(), buffer.size());
    return buffer.data();
}

void writeToSimulatorLog(const char *direction, const void *data, uint32_t bytes) {
    // Makes each byte visible on one line of the log. The five bytes "a b", carriage return and
    // newline appear as aSPb\r\n with the backslashes spelled out. Other unprintable bytes are
    // shown in octal after "\0": 27 becomes \033 and 255 becomes \0377, which fits the buffer of
    // eight.
    std::string text;
    auto *p = static_cast<const uint8_t *>(data);
    for (uint32_t i = 0; i < bytes; i++) {
        uint8_t c = p[i];
        if (c == '\r') {
            text += "\\r";
        } else if (c == '\n') {
            text += "\\n";
        } else if (c == '\t') {
            text += "TAB";
        } else if (c == ' ') {
            text += "SP";
        } else if (c >= 33 && c <= 126) {
            text += char(c);
        } else {
            char octal[8];
            snprintf(octal, sizeof octal, "\\0%o", c);
            text += octal;
        }
    }
    iMessage("I", "PSE_SERD", "%s: %s", direction, text.c_str());
}

// Runs as the close function of the list entry, called by pseChannelClose. It releases the state
// and what it owns but not the entry itself, which stays in the list for reuse.
void closeSerial(pseChannel *channel) {
    auto *s = static_cast<pseSerialChannel *>(channel->state);
    closeWorkingSocket(s);
    if (s->listenSocket >= 0) {
        close(s->listenSocket);
    }
    if (s->out) {
        fclose(s->out);
    }
    if (s->in) {
        fclose(s->in);
    }
    delete s;
    channel->state = nullptr;
}

std::string programString(vmiProcessorP instance, uint64_t address) {
    const char *s = address ? pseExtGetString(pseExtDataDomain(instance), address) : nullptr;
    return s ? s : "";
}

// Turns an option that was not given into a null pointer, which is what pseSerialChOpen tests for.
// The pointer is valid only as long as the string it came from.
const char *orNull(const std::string &s) { return s.empty() ? nullptr : s.c_str(); }

// A transfer moves at most this many bytes, so that a size the program got wrong cannot exhaust
// the host's memory.
constexpr uint32_t TRANSFER_MAX = 1u << 20;

// The program's reads: replayed inputs when replaying, else the channel's; recorded either way.
uint32_t serReadInt(vmiProcessorP instance, uint32_t channel, uint64_t bufferAddress,
                    uint32_t bytes) {
    // A request for 3145728 bytes is cut to 1048576. The returned count tells the program how much
    // it got, so it can ask again for the rest.
    bytes = std::min(bytes, TRANSFER_MAX);
    vmiProcessorP base = pseGetPeripheralBase(instance);
    pseBaseInfo *info = pseGetBaseInfo(base);
    std::vector<uint8_t> buffer(bytes);
    uint32_t got = 0;
    if (recReplayActive(info->recState)) {
        recEvent event;
        // The replayed event brings both the bytes and their count, and the real channel is not
        // touched. If no event is delivered, the program sees an empty read, and only a record
        // that has ended leads to the disconnect handling.
        if (recReplayEvent(info->recState, &event, buffer.data(), bytes)) {
            got = event.bytes;
        } else if (recReplayEnded(info->recState)) {
            pseSerialChFinishReplay(base, channel);
        }
    } else {
        got = pseSerialChRead(base, channel, buffer.data(), bytes);
        if (got && info->diagLevel > 16) {
            iMessage("I", "PPM_SER", "sockRead: %u bytes", got);
        }
        pseRecordNativeEvent(base, buffer.data(), got);
    }
    if (got) {
        pseWriteNBytePSEDomain(instance, bufferAddress, buffer.data(), got);
    }
    return got;
}

uint32_t serWriteInt(vmiProcessorP instance, uint32_t channel, uint64_t bufferAddress,
                     uint32_t bytes) {
    vmiProcessorP base = pseGetPeripheralBase(instance);
    bytes = std::min(bytes, TRANSFER_MAX);
    if (pseGetBaseInfo(base)->diagLevel > 16) {
        iMessage("I", "PPM_SER", "sockWrite: %u bytes", bytes);
    }
    std::vector<uint8_t> buffer(bytes);
    // If the program's buffer cannot be read, nothing is sent and the count is 0. Unlike reads,
    // writes take no part in replay and go to the channel in a replayed run too.
    if (bytes && !pseReadNBytePSEDomain(instance, bufferAddress, buffer.data(), bytes)) {
        return 0;
    }
    return pseSerialChWrite(base, channel, buffer.data(), bytes);
}

} // namespace

// -------------------------------------------------------------------------------------------------
// The channel list.

pseChannel *pseChannelNew(vmiProcessorP instance, uint32_t kind, pseChannelCloseFn close,
                          void *state) {
    pseBaseInfo *info = pseGetBaseInfo(instance);
    pseChannel **link = &info->channels;
    uint32_t id = 1;
    // Stops at the first closed entry or at the end of the list while id counts the position.
    // Entries stay in the list until pseChannelsFree, so position and id always agree. With 1, 2
    // and 3 in the list and 2 closed, the next channel reuses entry 2; with all three open a new
    // entry 4 is appended. An id is never 0, which leaves 0 free to report failure.
    for (; *link && (*link)->inUse; link = &(*link)->next, id++) {
    }
    pseChannel *channel = *link;
    if (!channel) {
        channel = new pseChannel{};
        channel->id = id;
        *link = channel;
    }
    channel->kind = kind;
    channel->lastError = 0;
    channel->inUse = true;
    channel->close = close;
    channel->state = state;
    return channel;
}

pseChannel *pseChannelFind(vmiProcessorP instance, uint32_t id, uint32_t kind) {
    for (pseChannel *c = pseGetBaseInfo(instance)->channels; c; c = c->next) {
        if (c->inUse && c->id == id) {
            // Ids are shared by all kinds of channel, so an id found with another kind is an error
            // and the search does not go on.
            if (c->kind != kind) {
                iMessage("E", "PSE_CHN", "Channel %u is not of %s type", id, kindName(kind));
                return nullptr;
            }
            return c;
        }
    }
    iMessage("E", "PSE_CHN", "No channel found with id %u", id);
    return nullptr;
}

void pseChannelClose(pseChannel *channel) {
    if (channel->close) {
        channel->close(channel);
    }
    // The entry is kept and only marked as free, so the ids of the channels behind it do not
    // change.
    channel->inUse = false;
}

void pseChannelsFree(vmiProcessorP base) {
    pseBaseInfo *info = pseGetBaseInfo(base);
    while (pseChannel *c = info->channels) {
        info->channels = c->next;
        // A closed entry has already given up its state, so its close function must not run again;
        // the entry itself is still deleted.
        if (c->inUse) {
            pseChannelClose(c);
        }
        delete c;
    }
}

// -------------------------------------------------------------------------------------------------
// Serial channels.

uint32_t pseSerialChOpen(vmiProcessorP instance, const char *name, const char *hostName,
                         bool client, uint32_t *portPointer, const char *outfile,
                         const char *infile, const char *portFile, bool log, bool console,
                         bool finishOnDisconnect, bool connectNonBlocking, uint32_t xchars,
                         uint32_t ychars) {
    vmiProcessorP base = pseGetPeripheralBase(instance);
    // Without simulation a server channel must not wait for a client that will never be served.
    // Port and console are dropped, and the named output file and port file are not created.
    if (pseExtNoSimulation(base)) {
        outfile = nullptr;
        console = false;
        portPointer = nullptr;
        portFile = nullptr;
        connectNonBlocking = true;
    } else if (console) {
        // A console implies waiting: the terminal started for it has to be connected before the
        // open returns, or the first output could miss it.
        connectNonBlocking = false;
    }
    auto *s = new pseSerialChannel;
    s->name = name ? name : "";
    s->base = base;
    s->client = client;
    s->finishOnDisconnect = finishOnDisconnect;
    s->log = log;
    s->nonBlocking = connectNonBlocking;
    s->portFile = portFile ? portFile : "";
    s->xchars = xchars;
    s->ychars = ychars;
    // The entry is made before any socket work because createServerSocket reports the channel's id
    // together with the port.
    pseChannel *channel = pseChannelNew(base, PSE_CHANNEL_SERIAL, closeSerial, s);

    if (client) {
        if (hostName && *hostName) {
            s->host = hostName;
        }
        if (!portPointer || !*portPointer) {
            iMessage("F", "PSE_SER", "%s: Port number must be specified", s->name.c_str());
            return 0;
        }
        s->port = *portPointer;
        // The host is resolved now to report a wrong name early, but the connection itself is made
        // by the first read or write.
        resolveHost(s);
    } else if (console && !tmTestMode()) {
        // A console takes precedence over a given port and listens on any free one, which
        // autoConnect passes to the terminal. In test mode no window is opened, and the port or
        // the files are used instead.
        createServerSocket(channel, s, 0, autoConnect);
    } else if (portPointer) {
        createServerSocket(channel, s, *portPointer, manualConnectListen);
    } else {
        if (infile) {
            s->in = fopen(infile, "rb");
            if (!s->in) {
                iMessage("F", "PSE_SER", "Serial device '%s' cannot find source file '%s'",
                         s->name.c_str(), infile);
                return 0;
            }
        } else if (tmTestMode()) {
            std::string path = legalName(s->name) + ".infile";
            // This file is optional: if it does not exist, the channel simply has no input and
            // reads return 0.
            s->in = fopen(path.c_str(), "rb");
        }
    }
    // A server can have an output file beside its socket, so a copy of the output is kept; a
    // client gets none.
    if (!client) {
        if (outfile) {
            s->out = openOutput(outfile);
        } else if (tmTestMode()) {
            s->out = openOutput((legalName(s->name) + ".outfile").c_str());
        }
    }
    // Hands the real port back to the caller. If 0 was passed in and the system chose 40001, the
    // caller's variable now holds 40001, and pseSerOpen writes it on to the program.
    if (portPointer && s->port) {
        *portPointer = s->port;
    }
    if (s->log) {
        iMessage("I", "PSE_SERO", "Opened PSE serial channel %d", int(channel->id));
    }
    return channel->id;
}

uint32_t pseSerialChRead(vmiProcessorP base, uint32_t id, void *buffer, uint32_t bytes) {
    pseChannel *channel = nullptr;
    pseSerialChannel *s = serialState(base, id, &channel);
    if (!s) {
        return 0;
    }
    uint32_t got = 0;
    // Tried again at each read, so a client that connects late, or returns after a disconnect, is
    // picked up without any action by the program.
    if (hasSocket(s) && !s->connected) {
        tryConnect(s);
    }
    if (s->connected) {
        ssize_t n = tosRecvWithIntr(s->socket, buffer, bytes, MSG_DONTWAIT);
        if (transactionOK(channel, s, n)) {
            got = uint32_t(n);
        }
    } else if (s->in) {
        // The input file is used only while there is no connection. At its end fread gives 0,
        // which the program sees as no data.
        got = uint32_t(fread(buffer, 1, bytes, s->in));
    }
    if (s->log && got) {
        writeToSimulatorLog("Read", buffer, got);
    }
    return got;
}

uint32_t pseSerialChWrite(vmiProcessorP base, uint32_t id, const void *data, uint32_t bytes) {
    pseChannel *channel = nullptr;
    pseSerialChannel *s = serialState(base, id, &channel);
    if (!s) {
        return 0;
    }
    uint32_t written = 0;
    if (!hasSocket(s)) {
        // A channel without a socket takes everything at once. A smaller count would make the
        // program repeat the write, and pseSerWriteB would wait although no peer exists.
        written = bytes;
    } else {
        if (!s->connected) {
            tryConnect(s);
        }
        if (s->connected) {
            // MSG_NOSIGNAL: a peer that has gone is a state change, not a signal to the process.
            ssize_t n = tosSendWithIntr(s->socket, data, bytes, MSG_DONTWAIT | MSG_NOSIGNAL);
            if (transactionOK(channel, s, n)) {
                // The socket may accept only part of the data: 100 of 300 bytes, for example,
                // return 100, and the program has to send the other 200 itself.
                written = uint32_t(n);
            }
        }
    }
    if (s->out) {
        fwrite(data, 1, written ? written : bytes, s->out);
    }
    if (s->log && bytes) {
        writeToSimulatorLog("Write", data, bytes);
    }
    return written;
}

void pseSerialChClose(vmiProcessorP base, uint32_t id) {
    if (pseChannel *channel = pseChannelFind(base, id, PSE_CHANNEL_SERIAL)) {
        pseChannelClose(channel);
    }
}

void pseSerialChFinishReplay(vmiProcessorP base, uint32_t id) {
    pseSerialChannel *s = serialState(base, id);
    // The end of the record stands for the peer going away, so the option has the same effect as
    // in transactionOK although no real connection was lost.
    if (s && s->finishOnDisconnect) {
        finishSimulation(s);
    }
}

uint32_t pseSerialChLastError(vmiProcessorP base, uint32_t id) {
    pseChannel *channel = pseChannelFind(base, id, PSE_CHANNEL_SERIAL);
    // Holds the error number of the latest failed transfer, for instance EAGAIN when no data was
    // waiting. It is 0 after a success or an orderly close, and also for an id that was not found.
    return channel ? channel->lastError : 0;
}

// -------------------------------------------------------------------------------------------------
// The program's serial functions.

uint32_t pseSerOpenAuto(vmiProcessorP instance, const char *functionName) {
    vmiProcessorP base = pseGetPeripheralBase(instance);
    auto text = [&](const char *name) {
        const char *value = pseExtStringAttribute(functionName, base, name);
        // The value is copied into a string at once, so it does not depend on what the later
        // attribute lookups do with their storage.
        return std::string(value ? value : "");
    };
    auto flag = [&](const char *name) {
        return pseExtBoolAttribute(functionName, base, name, nullptr);
    };
    std::string outfile = text("outfile"), infile = text("infile"), portFile = text("portFile"),
                hostname = text("hostname");
    bool client = flag("client"), log = flag("log"), console = flag("console"),
         finishOnDisconnect = flag("finishOnDisconnect"),
         nonBlocking = flag("connectnonblocking");
    uint32_t xchars = pseExtUns32Attribute(functionName, base, "xchars", nullptr);
    uint32_t ychars = pseExtUns32Attribute(functionName, base, "ychars", nullptr);
    bool portSet = false;
    uint32_t port = pseExtUns32Attribute(functionName, base, "portnum", &portSet);
    // A port file without a port number means that any free port will do: 0 requests one, and the
    // number chosen is what ends up in the file.
    if (!portFile.empty() && !portSet) {
        port = 0;
        portSet = true;
    }
    // Record or replay is set up before the channel is opened, so that it is in place for the
    // program's first read.
    pseStartNativeRecordReplay(instance, functionName, pseName(base),
                               pseGetBaseInfo(base)->diagLevel > 1);
    uint32_t id = pseSerialChOpen(instance, pseName(base), orNull(hostname), client,
                                  portSet ? &port : nullptr, orNull(outfile), orNull(infile),
                                  orNull(portFile), log, console, finishOnDisconnect, nonBlocking,
                                  xchars, ychars);
    if (!id) {
        iMessage("F", "PPM_SFF", "Failed to open a serial device for '%s'", pseName(base));
    }
    return id;
}

uint32_t pseSerOpen(vmiProcessorP instance, const char *, uint64_t portAddress,
                    uint64_t outfileAddress, uint64_t hostnameAddress, uint64_t infileAddress,
                    uint64_t portFileAddress, uint32_t client, uint32_t connectNonBlocking,
                    uint32_t log, uint32_t console, uint32_t finishOnDisconnect, uint32_t xchars,
                    uint32_t ychars) {
    vmiProcessorP base = pseGetPeripheralBase(instance);
    uint32_t port = 0;
    // A port address that cannot be read fails the call before anything is opened. Address 0 is
    // allowed and means that no port is wanted, which leads to a console or file channel.
    if (portAddress && !pseReadNBytePSEDomain(instance, portAddress, &port, sizeof port)) {
        return 0;
    }
    std::string outfile = programString(instance, outfileAddress),
                hostname = programString(instance, hostnameAddress),
                infile = programString(instance, infileAddress),
                portFile = programString(instance, portFileAddress);
    uint32_t id = pseSerialChOpen(instance, pseName(base), orNull(hostname), client,
                                  portAddress ? &port : nullptr, orNull(outfile), orNull(infile),
                                  orNull(portFile), log, console, finishOnDisconnect,
                                  connectNonBlocking, xchars, ychars);
    // The variable is read and written: it carries the requested port in and the port really used
    // out.
    if (portAddress) {
        pseWriteNBytePSEDomain(instance, portAddress, &port, sizeof port);
    }
    return id;
}

uint32_t pseSerReadN(vmiProcessorP instance, const char *, uint32_t channel,
                     uint64_t bufferAddress, uint32_t bytes) {
    return serReadInt(instance, channel, bufferAddress, bytes);
}

uint32_t pseSerWriteN(vmiProcessorP instance, const char *, uint32_t channel,
                      uint64_t bufferAddress, uint32_t bytes) {
    return serWriteInt(instance, channel, bufferAddress, bytes);
}

uint32_t pseSerReadB(vmiProcessorP instance, const char *functionName, uint32_t channel,
                     uint64_t bufferAddress, uint32_t bytes) {
    uint32_t got = serReadInt(instance, channel, bufferAddress, bytes);
    // An empty read is not simply handed to the program as an answer: the call goes to
    // pseWaitAndRetry, while the simulator itself never blocks in the socket.
    if (!got) {
        pseWaitAndRetry(instance, functionName);
    }
    return got;
}

uint32_t pseSerWriteB(vmiProcessorP instance, const char *functionName, uint32_t channel,
                      uint64_t bufferAddress, uint32_t bytes) {
    uint32_t written = serWriteInt(instance, channel, bufferAddress, bytes);
    // A write of 0 bytes also returns 0 but is already complete. Without the second test it would
    // wait for progress that can never come.
    if (!written && bytes) {
        pseWaitAndRetry(instance, functionName);
    }
    return written;
}

void pseSerClose(vmiProcessorP instance, uint32_t channel) {
    // Recording and replay are finished first, while the channel still exists, and only then is
    // the channel closed.
    pseRecordFinish(instance);
    pseReplayFinish(instance);
    pseSerialChClose(pseGetPeripheralBase(instance), channel);
}

uint32_t pseSerlastError(vmiProcessorP instance, uint32_t channel) {
    return pseSerialChLastError(pseGetPeripheralBase(instance), channel);
}
